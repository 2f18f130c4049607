/*
 * Builds the About window's labels and timers and runs its life as a chain of three timers that
 * share one opacity counter. The constructor lays out the backdrop, creates the controls, starts
 * the fade-in, fills in the name, and places the window at opacity zero. The fade-in timer raises
 * the counter ten percent per tick until it passes 100. It then starts the single-shot hold timer,
 * which starts the fade-out. The fade-out lowers the counter until it drops below zero, then
 * closes the window. A click during the hold goes straight to the fade-out.
 */
#include "windows/AboutWindow.h"

#include "app/App.h"
#include "app/Website.h"
#include "platform/Bundle.h"
#include "platform/DesignFont.h"
#include "platform/Guard.h"
#include "platform/Localization.h"
#include "platform/PictureLoader.h"
#include "platform/ShowURL.h"
#include "platform/WindowAlpha.h"
#include "windows/LinkLabel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace {

// Guarded pointer that turns null once the window, released on close, is destroyed, so instance()
// then builds a new one.
QPointer<AboutWindow> theWindow;

constexpr int windowWidth = 300;
constexpr int windowHeight = 100;
constexpr int fadeStepInterval = 50; // ms between two fade steps
constexpr int holdInterval = 10000;  // ms the window stays fully shown
// With 50 ms steps of 10 percent, each fade applies 0, 10 and so on up to 100 (11 steps), plus one
// tick to switch over: 12 ticks, about 600 ms.
constexpr int fadeStep = 10;         // percent of opacity per step

QString DevelopedLabelText() {
    return Localization::text("AboutWindow.DevelopedLabelText",
                              QStringLiteral("Developed by \"Talvenor Software\""));
}

// Gives every label of the window the same look: plain text, so a '<' in a name is not read as
// markup; centred; not selectable. It returns the label so creation can be chained.
QLabel* makeLabel(QLabel* label, const QRect& geometry, const QFont& font, const QColor& colour) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setGeometry(geometry);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// Precise: Qt's default coarse kind may fire 5 % of the interval early or late.
QTimer* makeTimer(QObject* parent, const char* name, int interval, bool singleShot) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    timer->setSingleShot(singleShot);
    return timer;
}

} // namespace

// The function-local loader is built on the first call only, so the file is read once per run; a
// failed read leaves the picture null and Layout keeps the default background.
QPixmap AboutWindowMetalPicture() {
    static PictureLoader loader(Bundle::resourcesFolder()
                                    .child(QStringLiteral("AboutWindowMetalPicture.png"))
                                    .nativePath());
    return loader.picture();
}

AboutWindow* AboutWindow::instance() {
    if (!theWindow)
        theWindow = new AboutWindow;
    return theWindow;
}

AboutWindow* AboutWindow::existing() {
    return theWindow;
}

// Integer halves: a 1920x1080 screen at the origin and a 300x100 window give (810, 490); an odd
// margin such as 1365 - 300 = 1065 gives 532.
QPoint AboutWindow::centredOn(const QRect& screen, QSize window) {
    return {screen.x() + (screen.width() - window.width()) / 2,
            screen.y() + (screen.height() - window.height()) / 2};
}

// The fade-in timer started in CreateControls first fires only once control is back in the event
// loop, after Open has centred the window and made it fully transparent. The fade therefore counts
// from construction, not from when the caller shows the window.
AboutWindow::AboutWindow() {
    setAttribute(Qt::WA_DeleteOnClose);
    Layout();
    CreateControls();
    NameLabel_Open();
    Open();
}

void AboutWindow::Layout() {
    const QPixmap backdrop = AboutWindowMetalPicture();
    if (!backdrop.isNull()) {
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, backdrop);
        setPalette(palette);
        setAutoFillBackground(true);
    }
    // Frameless, so the backdrop picture forms the whole window, with no title bar to drag or
    // close it by.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QString());
    setFixedSize(windowWidth, windowHeight);
}

void AboutWindow::CreateControls() {
    // Label rows at y 10, 40 and 70, each 280 wide inside a 10-pixel margin of the 300-wide
    // window.
    nameLabel_ = makeLabel(new QLabel(this), QRect(10, 10, 280, 20), designFont(12), Qt::black);
    nameLabel_->setObjectName(QStringLiteral("NameLabel"));
    QFont bold = nameLabel_->font();
    bold.setBold(true);
    nameLabel_->setFont(bold);

    developedLabel_ = makeLabel(new QLabel(DevelopedLabelText(), this), QRect(10, 40, 280, 20),
                                designFont(12), Qt::black);
    developedLabel_->setObjectName(QStringLiteral("DevelopedLabel"));

    QFont underlined = designFont(10);
    underlined.setUnderline(true);
    urlLabel_ = new LinkLabel(Website::host(), this);
    makeLabel(urlLabel_, QRect(10, 70, 280, 20), underlined, QColor(0, 0, 255));
    urlLabel_->setObjectName(QStringLiteral("URLLabel"));
    Guard::connect(urlLabel_, &LinkLabel::mouseEntered, this, [this] { URLLabel_MouseEnter(); });
    Guard::connect(urlLabel_, &LinkLabel::mouseExited, this, [this] { URLLabel_MouseExit(); });
    Guard::connect(urlLabel_, &LinkLabel::mousePressed, this, [this] { URLLabel_MouseDown(); });

    fadeInTimer_ = makeTimer(this, "FadeInTimer", fadeStepInterval, false);
    Guard::connect(fadeInTimer_, &QTimer::timeout, this, [this] { FadeInTimer_Action(); });
    aboutTimer_ = makeTimer(this, "AboutTimer", holdInterval, true);
    Guard::connect(aboutTimer_, &QTimer::timeout, this, [this] { AboutTimer_Action(); });
    fadeOutTimer_ = makeTimer(this, "FadeOutTimer", fadeStepInterval, false);
    Guard::connect(fadeOutTimer_, &QTimer::timeout, this, [this] { FadeOutTimer_Action(); });
    // The fade-in runs from the moment the window is built.
    fadeInTimer_->start();
}

void AboutWindow::NameLabel_Open() {
    nameLabel_->setText(App::getName() + QLatin1Char(' ') + App::version());
}

void AboutWindow::Open() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(centredOn(screen->geometry(), size()));
    timerCounter_ = 0;
    setOpacity(timerCounter_);
}

// Maps percent to the 0.0 to 1.0 alpha that the platform call takes: 30 becomes 0.3.
void AboutWindow::setOpacity(int percent) {
    setWindowAlpha(this, percent / 100.0);
}

// Applies the counter, then raises it, so every value from 0 to 100 is shown. The tick that finds
// 110 stops the fade, pins the counter to 100 for the fade-out and starts the hold.
void AboutWindow::FadeInTimer_Action() {
    if (timerCounter_ <= 100) {
        setOpacity(timerCounter_);
        timerCounter_ += fadeStep;
        return;
    }
    fadeInTimer_->stop();
    timerCounter_ = 100;
    aboutTimer_->start();
}

void AboutWindow::AboutTimer_Action() {
    fadeOutTimer_->start();
}

// Mirror of the fade-in: it applies 100 down to 0, and the tick that finds -10 stops the timer and
// closes the window, which deletes it.
void AboutWindow::FadeOutTimer_Action() {
    if (timerCounter_ >= 0) {
        setOpacity(timerCounter_);
        timerCounter_ -= fadeStep;
        return;
    }
    fadeOutTimer_->stop();
    close();
}

bool AboutWindow::MouseDown() {
    // Only the hold gives way to a click; a fade runs to its end.
    if (aboutTimer_->isActive()) {
        // Stopping the hold first keeps it from firing and starting the fade-out a second time.
        aboutTimer_->stop();
        AboutTimer_Action();
    }
    return true;
}

void AboutWindow::mousePressEvent(QMouseEvent* event) {
    // Accepted so the press ends here; a press on the link label is accepted by that label and
    // never arrives here.
    event->accept();
    Guard::guarded([this] { MouseDown(); });
}

void AboutWindow::URLLabel_MouseEnter() {
    // Pointing hand only while the mouse is over the link; leaving sets the arrow back.
    urlLabel_->setCursor(Qt::PointingHandCursor);
}

void AboutWindow::URLLabel_MouseExit() {
    urlLabel_->setCursor(Qt::ArrowCursor);
}

bool AboutWindow::URLLabel_MouseDown() {
    // Opens the same host the label shows.
    ShowURL(Website::host());
    return true;
}
