#pragma once

#include "backup/MainWindow.h"
#include "settings/PreferencesModule.h"

#include <QCoreApplication>
#include <QEvent>

// The settings as on a first launch: nothing stored, nothing chosen.
inline void resetSettings() {
    using namespace PreferencesModule;
    mainWindowLeft_ = -1;
    mainWindowTop_ = -1;
    source_.clear();
    destination_.clear();
    afterAction_ = 0;
    lastBackup_.clear();
}

// A main window made afresh from the settings as they are now, the way the first use makes it.
inline MainWindow* freshWindow() {
    delete MainWindow::existing();
    return MainWindow::instance();
}

// Carries out the deletions that closing windows asked for, so a released window is gone.
inline void releaseClosedWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
