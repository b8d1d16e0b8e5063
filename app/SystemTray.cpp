/*
 * Builds a tray icon with a show, hide and exit menu around one main window. Menu actions and
 * clicks on the icon share the same slots, which test the window first because the guarded pointer
 * turns null once the window is destroyed. Exit withdraws the screen-group answer, flushes the log
 * and only then ends the process.
 */
#include "app/SystemTray.h"

#include <QCoreApplication>
#include <QCursor>
#include <QIcon>

#include "app/discovery/SSDPService.h"
#include "platform/log/Logger.h"
#include "platform/process/Process.h"

SystemTray::SystemTray(QWidget* mainWindow) : QSystemTrayIcon(mainWindow), m_mainWindow(mainWindow)
{
    connect(this, &QSystemTrayIcon::activated, this, &SystemTray::OnTrayiconActivated);
    m_showAction = new QAction(this);
    connect(m_showAction, &QAction::triggered, this, &SystemTray::ShowWindow);
    m_hideAction = new QAction(this);
    connect(m_hideAction, &QAction::triggered, this, &SystemTray::HideWindow);
    m_exitAction = new QAction(this);
    connect(m_exitAction, &QAction::triggered, this, &SystemTray::QuitApplication);
    // A tray icon is not a widget and cannot be the menu's parent, so the main window owns the
    // menu.
    m_menu = new QMenu(mainWindow);
    m_menu->addAction(m_showAction);
    m_menu->addAction(m_hideAction);
    m_menu->addSeparator();
    m_menu->addAction(m_exitAction);
    m_showAction->setText(QCoreApplication::translate("SystemTray", "app_show"));
    m_hideAction->setText(QCoreApplication::translate("SystemTray", "app_hide"));
    m_exitAction->setText(QCoreApplication::translate("SystemTray", "app_exit"));
    setToolTip(QCoreApplication::translate("QObject", "app_name"));
    setIcon(QIcon(QStringLiteral(":/Resources/Icon/trayicon.png")));
    setVisible(true);
}

SystemTray::~SystemTray() = default;

void SystemTray::ShowWindow()
{
    if (!m_mainWindow)
        return;
    // showNormal also restores a minimized window, which show alone would leave minimized;
    // activateWindow then asks for the keyboard focus.
    m_mainWindow->showNormal();
    m_mainWindow->activateWindow();
}

void SystemTray::HideWindow()
{
    if (m_mainWindow)
        m_mainWindow->hide();
}

void SystemTray::QuitApplication()
{
    KSLOG(1) << "exit";
    // Screen-group searchers hear that this receiver is gone before it ends.
    SSDPService::GetInstance()->StartScreenGroupResponse(false);
    // Only this process ends, never others of the same name.
    kslog::FlushLogger();
    ks::platform::EndThisProcess(0);
}

void SystemTray::OnTrayiconActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        // The menu was not handed to setContextMenu, so it is opened here at the pointer; exec
        // returns when it closes.
        m_menu->exec(QCursor::pos());
        break;
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
        ShowWindow();
        break;
    default:
        break;
    }
}
