#pragma once

#include "app/Menu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

// Chooses an item of a window's menu bar with the mouse, as the user does: a click on the
// menu's title opens it, a click on the item chooses it. The clicks reach the windows the way
// the window system's do, so a window that a modal one blocks does not take them. A failure
// fails the calling test.
inline void chooseFromMenuBar(QMainWindow* window, const char* menuName, const char* itemName) {
    QMenuBar* bar = window->menuBar();
    QMenu* menu = Menu::instance()->Child(QLatin1String(menuName));
    QAction* item = Menu::instance()->item(QLatin1String(itemName));
    QVERIFY(menu && item && window->windowHandle());
    const QPoint title = bar->actionGeometry(menu->menuAction()).center();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, bar->mapTo(window, title));
    QTRY_VERIFY2(menu->isVisible() && menu->windowHandle(), "the menu did not open");
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                      menu->actionGeometry(item).center());
}
