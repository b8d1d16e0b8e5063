// The about page of the main window and the receiver's update centre: the
// product name and version, the legal statement with links to the terms of
// service and the privacy policy, and the conversation with the upgrade
// service through CheckUpdateController (check, download with progress,
// cancel, install). It tells the main window when an update was found
// (ShowUpdateDialog) and marks the main menu (QtCustomEvent::UpdateAvailable).
// Building the page creates the update controller with its pipe server and
// starts the conversation.
//
// Threads: GUI thread, except OnNetworkInfoCallback (the network monitor's
// thread under AppState's call-back lock, and once on the GUI thread at
// registration), which touches no widget: it stores the flag in an atomic and
// emits NetworkChange, which reaches OnNetworkChange on the GUI thread. The
// controller's two signals come from its pipe thread and arrive queued.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

#include "app/NetworkInfoMetaType.h"
#include "core/CheckUpdateController.h"

namespace Ui {
class AboutWidget;
}

class AboutWidget : public QWidget {
    Q_OBJECT
public:
    explicit AboutWidget(QWidget* parent = nullptr);
    ~AboutWidget() override;

    // The user opened the page from the menu: check for an update when the
    // network is up, otherwise reset the progress display.
    void SetDoUpdate();
    // The user accepted the update dialog: install a downloaded package,
    // otherwise start the download (the progress page shows with the first
    // progress report).
    void SetShowUpdate();

    void OnNetworkInfoCallback(NetworkInfo info);

signals:
    void Close();
    void VisibleUpgradeIcon(bool visible);
    void ShowUpdateDialog(QString version, QString description, bool downloaded);
    void NetworkChange(bool connected);

public slots:
    void OnVersionButtonClick();
    void OnConfirmButtonClick();
    void OnCancelButtonClick();
    void OnPrivacyButtonClick();
    void OnTermsButtonClick();
    void OnOtaCheckResponseSgl(PXMOtaCheckDataResponse response);
    void OnOtaDownLoadDataProgressResponseSgl(PXMOtaDownLoadDataResponse response);
    void OnNetworkChange(bool connected);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // 0 checking, 1 no upgrade, 2 downloading, 3 new version; the text of
    // 4 ("network_error") is shown directly, never entered by index.
    void ShowUpdateState(int state);
    void ResetProgress();
    bool ConfirmReads(const char* key) const;

    std::unique_ptr<Ui::AboutWidget> ui;
    int m_updateState = 0;
    std::atomic<bool> m_networkUp{false};  // written by the network call-back
    bool m_packageDownloaded = false;
    int m_lastProgress = 0;
    bool m_progressShown = false;
    PXMOtaCheckDataResponse m_lastCheck;
    QString m_versionText;
};
