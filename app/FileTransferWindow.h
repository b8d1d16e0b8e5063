// The receiver's file sharing panel: how a sender sends files here (the
// download page address with its QR code, the network name, the device name
// and the pin code), and the notices of every incoming transfer: one
// progress notice per sending device, then a success or failure notice for
// 5 seconds. The transfers themselves belong to FileTransferController; the
// panel only follows its two signals and can abort a sender's transfer.
// Created once, hidden, never destroyed by the program; its notices are
// windows of their own, so transfers are reported while it is hidden.
//
// Threads: GUI thread. The controller's signals arrive queued from its
// upload servers' threads. The network call-back runs on the registering
// thread once and then on the network monitor's thread, where it only
// queues a call of OnNetworkInfoCallback to the GUI thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/NetworkInfoMetaType.h"

class NotifyWindow;

class Ui_FileTransferWindow;
class Ui_QRCodeDisplay;

// The full-screen layer that shows the QR code enlarged; a left click hides
// it. Its form names the bundled picture; the code shown is drawn from the
// deployment's download page address, so the two can never disagree.
class QRCodeDisplay : public QWidget {
    Q_OBJECT
public:
    explicit QRCodeDisplay(QWidget* parent = nullptr);
    ~QRCodeDisplay() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui_QRCodeDisplay> m_ui;
    QByteArray m_address;  // what the code encodes
    QImage m_code;         // drawn for the code frame's current size
};

class FileTransferWindow : public QWidget {
    Q_OBJECT
public:
    explicit FileTransferWindow(QWidget* parent = nullptr);
    ~FileTransferWindow() override;

public slots:
    void OnReceiveProgress(std::string uuid, std::string deviceName, int fileNum, int progress);
    void OnReceiveError(std::string uuid, std::string deviceName, int fileNum, std::string errStr);
    void OnNetworkInfoCallback(NetworkInfo info);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The network monitor's call-back (any thread).
    void OnNetworkInfo(NetworkInfo info);
    QString HintText(const std::string& deviceName, int fileNum) const;
    void ShowResult(const QString& title, const QString& hint, const char* icon);

    std::unique_ptr<Ui_FileTransferWindow> m_ui;

    int m_pressX = 0;
    int m_pressY = 0;
    bool m_dragging = false;

    QString m_failedTitle;
    QString m_successTitle;
    QString m_transferHint;
    QString m_progressLine;

    // Progress notices by sender uuid, from the first progress report to the
    // completion or failure report.
    std::map<std::string, std::shared_ptr<NotifyWindow>> m_notices;
    // Result notices during their 5 seconds.
    std::vector<std::shared_ptr<NotifyWindow>> m_results;
    std::shared_ptr<QRCodeDisplay> m_qrCodeDisplay;
    // The deployment's download page, read once: shown, opened on a click
    // and encoded in both QR codes.
    QString m_downloadAddress;
};
