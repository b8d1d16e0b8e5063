#include "app/ServerHub.h"

#include "app/DesktopSyncServer.h"
#include "app/ScreenGroupServer.h"
#include "app/ScreenServer.h"
#include "app/SessionServer.h"
#include "core/DeviceController.h"
#include "core/FileTransferController.h"
#include "core/PinCodeController.h"
#include "platform/log/Logger.h"

ServerHub* ServerHub::s_instance = nullptr;

ServerHub* ServerHub::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static ServerHub* const instance = s_instance = new ServerHub;
    return instance;
}

ServerHub::ServerHub()
{
    CreateControllers();
}

ServerHub::~ServerHub() = default;

void ServerHub::CreateControllers()
{
    // The order is the order of the disconnect call-backs: device list,
    // session, file transfer, the screen group (its controller is made by
    // Create), then the projection display.
    m_pinCodeController = std::make_shared<PinCodeController>();
    m_screenServer = std::make_shared<ScreenServer>();
    m_desktopSyncServer = std::make_shared<DesktopSyncServer>();
    m_deviceController = std::make_shared<DeviceController>();
    m_screenGroupServer = std::make_shared<ScreenGroupServer>();
    m_sessionServer = std::make_shared<SessionServer>();
    m_fileTransferController = std::make_shared<FileTransferController>();

    // Members are accepted only once the pages take the host role.
    m_screenGroupServer->Create();
    m_pinCodeController->StartServer();
    m_screenServer->Start();
    m_desktopSyncServer->Start();
    KSLOG(1) << "controllers created";
}

void ServerHub::SetPlayWindow(PlayWindow* playWindow)
{
    m_screenServer->SetPlayWindow(playWindow);
    m_screenGroupServer->SetPlayWindow(playWindow);
}

void ServerHub::StartTcpServer()
{
    m_sessionServer->StartTcpServer();
}

std::shared_ptr<DeviceController> ServerHub::GetDeviceController()
{
    return m_deviceController;
}

std::shared_ptr<PinCodeController> ServerHub::GetPinCodeController()
{
    return m_pinCodeController;
}

std::shared_ptr<ScreenGroupServer> ServerHub::GetScreenGroupServer()
{
    return m_screenGroupServer;
}

std::shared_ptr<FileTransferController> ServerHub::GetFileTransferController()
{
    return m_fileTransferController;
}
