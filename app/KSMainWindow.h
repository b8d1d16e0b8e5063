// The receiver's home screen: product name, the network, the receiver's
// display name and, in large digits, the pin code; at the bottom the menu,
// the device list (with the number of connected senders) and the guide.
// Every other screen of the program is a page of this window, one shown at
// a time. It follows application-wide custom events, comes to the front
// whenever it is shown and hides itself when the user turns to another
// window. One per process, never closed.
//
// Pages: home, settings, connection guide, about, device list and screen
// group. The settings page is built first of them: it is the first user of
// the controller hub. The screen-group page, built last, resumes the stored
// screen-group role.
//
// At the end of construction the window asks for the privacy policy (when
// its version changed) or the user experience plan (when it must be asked
// again) with a dialog drawn over its pages; refusing the privacy policy
// ends the program.
//
// Threads: GUI thread, except OnNetworkInfoCallback (the network monitor's
// thread, under AppState's call-back lock), which touches no widget.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

#include "app/NetworkInfoMetaType.h"

class AboutWidget;
class DeviceManageWidget;
class MoreDialog;
class QLabel;
class QStackedWidget;
class QtIconButton;
class ScreenGroupWidget;
class SettingWidget;
class SystemTray;
class UserExperiencePlanDialog;
class UserGuideWidget;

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
    void OnUserExperiencePlanConfirmSgl(int type);
    void OnUserExperiencePlanCancelSgl(int type);
    void OnNetworkChange(int netType);
    void OnShowUpdateDialog(QString version, QString description, bool downloaded);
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
    void ShowUserExperiencePlanDialog();
    // Replaces the plan dialog held before (deleted later: this may run in
    // a slot of its own signal) by a new one of that type, shown over the
    // pages without blocking.
    void ShowPlanDialog(int type);
    void HidePlanDialog();
    void SetUserExperiencePlanAgreed(bool agreed);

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
    SettingWidget* m_settingPageWidget = nullptr;
    UserGuideWidget* m_userGuidePageWidget = nullptr;
    AboutWidget* m_aboutPageWidget = nullptr;
    DeviceManageWidget* m_deviceManagePageWidget = nullptr;
    ScreenGroupWidget* m_screenCopyPageWidget = nullptr;

    // Destroyed in reverse order: the plan dialog, the menu, the tray icon.
    std::unique_ptr<SystemTray> m_systemTray;
    std::unique_ptr<MoreDialog> m_moreDialog;
    std::unique_ptr<UserExperiencePlanDialog> m_planDialog;
};
