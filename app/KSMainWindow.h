// The receiver's home screen: product name, the network, the receiver's
// display name and, in large digits, the pin code; at the bottom the menu,
// the device list (with the number of connected senders) and the guide.
// Every other screen of the program is a page of this window, one shown at
// a time. It follows application-wide custom events, comes to the front
// whenever it is shown and hides itself when the user turns to another
// window. One per process, never closed.
//
// Pages: the home page and the device list are built here; the settings,
// guide, about and screen-group pages belong to the settings and screen
// group parts of the program, and until they exist their buttons and menu
// entries are hidden rather than left doing nothing.
//
// Threads: GUI thread, except OnNetworkInfoCallback (the network monitor's
// thread, under AppState's call-back lock), which touches no widget.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

#include "app/NetworkInfoMetaType.h"

class DeviceManageWidget;
class MoreDialog;
class QLabel;
class QStackedWidget;
class QtIconButton;
class SystemTray;

class KSMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit KSMainWindow(QWidget* parent = nullptr);
    ~KSMainWindow() override;

    // Shows the window normal and brings it to the front.
    void ShowOnTop();
    SystemTray* Tray() const { return m_systemTray.get(); }
    void OnNetworkInfoCallback(NetworkInfo info);

signals:
    void NetworkChange(int netType);

private slots:
    void OnMore();
    void OnDevice();
    void OnUserGuide();
    void OnMoreItemClicked(int index);
    void OnSubpageClose();
    void OnNetworkChange(int netType);
    void OnDeviceCountChange(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closing only hides: the program goes on behind its tray icon.
    void closeEvent(QCloseEvent* event) override;

private:
    void SetupUi();
    void ShowPinCode(const QString& code);
    void SetNetworkName(const QString& name);
    void ShowControlPermissionTip();
    void BringToFront();

    QStackedWidget* m_stackedWidget = nullptr;
    QWidget* m_homepageWidget = nullptr;
    QLabel* m_appNameLabel = nullptr;
    QLabel* m_netIconLabel = nullptr;
    QLabel* m_netNameLabel = nullptr;
    QLabel* m_deviceNameLabel = nullptr;
    QLabel* m_pinCode = nullptr;
    QtIconButton* m_morePushButton = nullptr;
    QtIconButton* m_devicePushButton = nullptr;
    QtIconButton* m_userGuidePushButton = nullptr;
    DeviceManageWidget* m_deviceManagePageWidget = nullptr;

    std::unique_ptr<SystemTray> m_systemTray;
    std::unique_ptr<MoreDialog> m_moreDialog;
};
