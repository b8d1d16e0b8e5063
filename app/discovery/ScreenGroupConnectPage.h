// Page 3 of the screen-group container, shown while this receiver, as a
// second screen, connects to its main screen and while it stays connected: a
// spinner and connecting texts until the main screen accepts, then the main
// screen's name, and a label that leaves the group. The page is the group
// controller's member observer (through the hub's bridge): it records each
// outcome as "ScreenGroupSecondStatus" and passes each report on to the
// container as a signal.
//
// Threads: the observer overrides run on the controller's threads; they only
// store the second status (the settings serialise their writes) and emit
// signals, which reach the container and OnConnectSuccess queued on the GUI
// thread with their own copies. Everything else runs on the GUI thread.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "screengroup/ScreenGroupTypes.h"

class Ui_ScreenGroupConnectPage;

class ScreenGroupConnectPage : public QWidget, public ScreenGroupCmdTcpClientObserver {
    Q_OBJECT
public:
    explicit ScreenGroupConnectPage(QWidget* parent = nullptr);
    // Withdraws the page from the controller.
    ~ScreenGroupConnectPage() override;

    // Connecting (spinner; the name is empty) or connected to that main
    // screen (its picture and name).
    void SetConnectState(bool connected, std::string name);
    bool IsConnected() const { return connected; }

    // ScreenGroupCmdTcpClientObserver, on the controller's threads.
    void ConnectionSuccess(std::string receiverName) override;
    void ConnectionFail() override;
    void ConnectionExit() override;
    void ConnectionReconnect(std::string ip, int port) override;

signals:
    void ConnectFail();
    // The group ended, by the main screen or by the user.
    void ExitSgl();
    // The connection was lost and is to be made again to that main screen.
    void ReconnectSgl(std::string ip, ushort port);
    void ConnectSuccessSgl(std::string deviceName);

public slots:
    void OnConnectSuccess(std::string deviceName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Init();
    void UpdateTexts(bool connected, const std::string& name);
    void SetOwnName(const QString& name);

    std::unique_ptr<Ui_ScreenGroupConnectPage> m_ui;
    bool connected = false;
};
