// The settings page of the main window: whether the receiver announces
// itself on the network, its display name, start at log-on, the pin code
// refresh period, the pin code window's mode and the user experience plan,
// plus the entry to the log feedback page, which it hosts as page 1 of its
// own stack. Every setting is read from ConfigSys (start at log-on from the
// autostart entry through Regedit) and written at once on every change;
// changes reach the discovery service, the pin code controller and, as
// QtCustomEvent objects posted to the application object, the other windows
// (1026 the new device name, 1028 the pin code window's mode).
//
// Building the page is the first use of the controller hub: loading the
// refresh period creates ServerHub, every controller and the bound command
// port. A stored "announce" setting is therefore announced twice while the
// page is built, first with port "0", then, from the network call-back
// registered afterwards, with the bound port.
//
// Threads: everything runs on the GUI thread except OnNetworkInfoCallback,
// which AppState calls once on the GUI thread at registration and then on
// its network monitor thread (under its call-back lock) at every adapter
// change; it touches no widget and reads only m_serviceDiscovery.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

#include "app/NetworkInfoMetaType.h"

class LogFeedbackWidget;

namespace Ui {
class SettingWidget;
}

class SettingWidget : public QWidget {
    Q_OBJECT
public:
    // The refresh period of each entry of codeRefreshComboBox, in minutes;
    // the last entry is "never".
    static constexpr int kRefreshMinutes[] = {10, 20, 30, 60};
    static constexpr int kRefreshNever = -1;

    explicit SettingWidget(QWidget* parent = nullptr);
    // Unregisters the network call-back: AppState outlives the page.
    ~SettingWidget() override;

    // The answer to the start-up plan question: stores it and sets the
    // plan switch to match.
    void SetUserExperiencePlanAgreed(bool agreed);

    // Re-announces with the current address when announcing is on; the
    // argument itself is not used (AnnounceService reads AppState).
    void OnNetworkInfoCallback(NetworkInfo info);

    // The refresh period for an entry of codeRefreshComboBox; an index that
    // names no entry gives the first entry's 10 minutes.
    static int RefreshMinutesForIndex(int index);

signals:
    void Close();

private slots:
    void OnServiceDiscoveryButtonClicked();
    void OnPermissionModeButtonClicked();
    void OnStartOnBootButtonClicked();
    void OnDeviceNameButtonClicked();
    void OnUserExperiencePlanButtonClicked();
    void OnLogFeedbackButtonClicked();
    void OnLogFeedbackWidgetPageClose();
    void OnUserExperiencePlanLabelLinkActivated(const QString& link);
    void OnCodeRefreshComboBoxIndexChange(int index);
    void OnFloatWindowComboBoxIndexChange(int index);

protected:
    // On the application object: 1028 stores and shows the pin code
    // window's mode, 1056 shows the log feedback page. Never consumes.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Shows the current device name every time the page comes up.
    void showEvent(QShowEvent* event) override;

private:
    void InitStyle();
    void InitUserExperiencePlanNotes();
    void InitCodeRefreshComboBox();
    void LoadSettings();
    void ConnectSlots();
    // Alive with the current address, command port, uuid, name and version.
    // GUI or network monitor thread.
    void AnnounceService();

    std::unique_ptr<Ui::SettingWidget> ui;
    LogFeedbackWidget* m_logFeedbackWidgetPage = nullptr;  // page 1 of ui->stackedWidget
    // The discovery switch's state for the network call-back; written on the
    // GUI thread only.
    std::atomic<bool> m_serviceDiscovery{false};
    bool m_netInfoRegistered = false;  // GUI thread only
};
