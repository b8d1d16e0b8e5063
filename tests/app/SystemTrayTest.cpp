// The tray icon on a real Xvfb: clicks bring the main window back, the menu
// holds show, hide, a separator and exit, and hiding touches no other window.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/SystemTray.h"
#include "tests/support/ViewdeckTestSupport.h"

namespace {

TEST(SystemTray, ClicksShowTheMainWindowAndTheMenuHidesIt)
{
    std::string why;
    if (!vdtest::StartXvfb(&why))
        GTEST_SKIP() << why;
    vdtest::App();
    QWidget mainWindow;
    QWidget otherWindow;
    otherWindow.show();
    SystemTray tray(&mainWindow);

    const QList<QAction*> actions = tray.Menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "app_show");
    EXPECT_EQ(actions[1]->text(), "app_hide");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "app_exit");
    EXPECT_EQ(tray.contextMenu(), nullptr);  // opened by the activation, at the cursor

    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool shows;
    };
    const Case cases[] = {{QSystemTrayIcon::Trigger, true},
                          {QSystemTrayIcon::DoubleClick, true},
                          {QSystemTrayIcon::MiddleClick, false},
                          {QSystemTrayIcon::Unknown, false}};
    for (const Case& c : cases) {
        mainWindow.hide();
        emit tray.activated(c.reason);
        vdtest::Pump(20);
        EXPECT_EQ(mainWindow.isVisible(), c.shows) << c.reason;
    }

    mainWindow.show();
    actions[1]->trigger();
    EXPECT_FALSE(mainWindow.isVisible());
    EXPECT_TRUE(otherWindow.isVisible());
    actions[0]->trigger();
    EXPECT_TRUE(mainWindow.isVisible());
}

}  // namespace
