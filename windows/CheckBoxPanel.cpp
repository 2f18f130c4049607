/*
 * Gives each settings panel a single check box that fills the panel edge to edge through a
 * zero-margin layout, so the box follows whatever geometry the panel's owner sets.
 */
#include "windows/CheckBoxPanel.h"

#include "platform/DesignFont.h"

#include <QCheckBox>
#include <QHBoxLayout>

namespace {
// Starting size until the owner places the panel; PreferencesWindow gives it 380x30.
constexpr QSize designSize(500, 20);
}

CheckBoxPanel::CheckBoxPanel(QWidget* parent)
    : QWidget(parent) {
    resize(designSize);
    setFocusPolicy(Qt::NoFocus);
}

QCheckBox* CheckBoxPanel::addCheckBox(const char* name, const QString& caption) {
    auto* box = new QCheckBox(caption, this);
    box->setObjectName(QLatin1String(name));
    box->setFont(designFont(12));
    // Starts unticked; subclasses then load their setting into the box.
    box->setChecked(false);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Locked to all four edges of the panel.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    return box;
}
