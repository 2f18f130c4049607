#pragma once

#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QWidget>

class LinkLabel;
class QLabel;
class QTimer;

// A small borderless window over a brushed-metal picture with the program's name and version,
// its maker and a link to the maker's website. It fades in, holds ten seconds, fades out and
// closes itself; a click while it holds starts the fade-out at once. Closing releases it.
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    // The open About window, or a new one (placed, transparent, fading in; not yet shown).
    static AboutWindow* instance();
    // The open About window, or nullptr; never creates one.
    static AboutWindow* existing();

    // The top-left corner that centres a window on a screen; halves are truncated.
    static QPoint centredOn(const QRect& screen, QSize window);

    QLabel* NameLabel() const { return nameLabel_; }
    QLabel* DevelopedLabel() const { return developedLabel_; }
    LinkLabel* URLLabel() const { return urlLabel_; }
    QTimer* FadeInTimer() const { return fadeInTimer_; }
    QTimer* AboutTimer() const { return aboutTimer_; }
    QTimer* FadeOutTimer() const { return fadeOutTimer_; }

    // Control handlers and window events.
    void NameLabel_Open();
    void URLLabel_MouseEnter();
    void URLLabel_MouseExit();
    bool URLLabel_MouseDown();
    void FadeInTimer_Action();
    void AboutTimer_Action();
    void FadeOutTimer_Action();
    void Open();
    bool MouseDown();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    AboutWindow();

    void Layout();
    void CreateControls();
    // Opacity in percent, from 0 to 100.
    void setOpacity(int percent);

    QLabel* nameLabel_ = nullptr;
    QLabel* developedLabel_ = nullptr;
    LinkLabel* urlLabel_ = nullptr;
    QTimer* fadeInTimer_ = nullptr;
    QTimer* aboutTimer_ = nullptr;
    QTimer* fadeOutTimer_ = nullptr;

    // The opacity in percent that the next fade step applies.
    int timerCounter_ = 0;
};

// The About window's backdrop from the bundle's resources: read once per run and shared by
// every About window; a null pixmap while it cannot be read.
QPixmap AboutWindowMetalPicture();
