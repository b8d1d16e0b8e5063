// The one owner of the receiver's controllers and of the bridges whose
// call-backs must reach windows. Creating it brings the receiver to life:
// every controller registers its command and disconnect call-backs, the
// command port is bound and the pin code timer starts; the command network
// thread starts only with StartTcpServer, once every window exists, so no
// command arrives before its receivers do.
//
// Created on first use and never destroyed. GUI thread only; the getters
// hand out shared copies.
#pragma once

#include <memory>

class DesktopSyncServer;
class DeviceController;
class FileTransferController;
class PinCodeController;
class PlayWindow;
class ScreenGroupServer;
class ScreenServer;
class SessionServer;

class ServerHub {
public:
    static ServerHub* GetInstance();

    // Hands the play window to the display bridge, then to the screen-group
    // bridge.
    void SetPlayWindow(PlayWindow* playWindow);
    void StartTcpServer();

    std::shared_ptr<DeviceController> GetDeviceController();
    std::shared_ptr<PinCodeController> GetPinCodeController();
    std::shared_ptr<ScreenGroupServer> GetScreenGroupServer();
    std::shared_ptr<FileTransferController> GetFileTransferController();

private:
    ServerHub();
    ~ServerHub();
    ServerHub(const ServerHub&) = delete;
    ServerHub& operator=(const ServerHub&) = delete;
    void CreateControllers();

    static ServerHub* s_instance;

    std::shared_ptr<SessionServer> m_sessionServer;
    std::shared_ptr<PinCodeController> m_pinCodeController;
    std::shared_ptr<ScreenServer> m_screenServer;
    std::shared_ptr<DesktopSyncServer> m_desktopSyncServer;
    std::shared_ptr<DeviceController> m_deviceController;
    std::shared_ptr<ScreenGroupServer> m_screenGroupServer;
    std::shared_ptr<FileTransferController> m_fileTransferController;
};
