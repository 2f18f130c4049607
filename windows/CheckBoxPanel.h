#pragma once

#include <QWidget>

class QCheckBox;

// A panel that holds one check box covering all of it, so that the box follows the size the
// panel is given where it is placed.
class CheckBoxPanel : public QWidget {
    Q_OBJECT
public:
    explicit CheckBoxPanel(QWidget* parent = nullptr);

protected:
    // Makes the panel's check box, unticked, under the given name.
    QCheckBox* addCheckBox(const char* name, const QString& caption);
};
