// The notification-area icon: brings the main window back (click, double
// click, menu "show"), hides it, and is the program's one exit. Owned by the
// main window. GUI thread only.
#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

class SystemTray : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit SystemTray(QWidget* mainWindow);
    ~SystemTray() override;

    QMenu* Menu() const { return m_menu; }

public slots:
    void ShowWindow();
    void HideWindow();
    // Ends this process only, at once: nothing is torn down and nothing
    // relies on a teardown.
    void QuitApplication();

private slots:
    void OnTrayiconActivated(QSystemTrayIcon::ActivationReason reason);

private:
    QMenu* m_menu = nullptr;  // child of the main window
    QAction* m_showAction = nullptr;
    QAction* m_hideAction = nullptr;
    QAction* m_exitAction = nullptr;
    QPointer<QWidget> m_mainWindow;  // not owned; may be null
};
