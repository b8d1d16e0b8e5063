/*
 * Passes the pages' calls down to one group controller and brings its reports up as signals of the
 * play window. Create makes the controller and hooks OnScreenGroupMessage to it; before that the
 * forwarders have nothing to call. A report arrives as an untyped pointer whose real type follows
 * from its kind, and while no play window is set it is freed without a signal.
 */
#include "app/ScreenGroupServer.h"

#include <exception>

#include "app/PlayWindow.h"
#include "platform/log/Logger.h"
#include "screengroup/ScreenGroupController.h"

// Defined here, where the controller's header is included, because deleting needs the complete
// type; a null pointer does nothing.
void ScreenGroupControllerDeleter::operator()(ScreenGroupController* controller) const
{
    std::unique_ptr<ScreenGroupController> owned(controller);
}

ScreenGroupServer::ScreenGroupServer() = default;

ScreenGroupServer::~ScreenGroupServer()
{
    // The controller reports its last views ended while it is destroyed; the
    // play window may be gone by then, so those reports are only freed.
    m_playWindow = nullptr;
    m_controller.reset();
}

void ScreenGroupServer::ResetController(ScreenGroupController* controller)
{
    // The deleter is stored with the shared count, so whichever copy is released last destroys the
    // controller through it.
    m_controller.reset(controller, ScreenGroupControllerDeleter());
}

void ScreenGroupServer::Create()
{
    // A second call keeps the controller and its registered call-back, so Start can call this
    // freely after the hub has already done so.
    if (m_controller)
        return;
    ResetController(new ScreenGroupController);
    // The call-back holds a bare this. The bridge never hands m_controller out, so the reset in
    // the destructor ends the controller while the bridge still exists.
    m_controller->RegisterCallback([this](ScreenGroupCallback::MessageType kind, void* payload) {
        OnScreenGroupMessage(kind, payload);
    });
}

void ScreenGroupServer::Start()
{
    Create();
    m_controller->StartScreenGroupServer();
}

void ScreenGroupServer::SetPlayWindow(PlayWindow* playWindow)
{
    // Null leaves an earlier window in place, while another window would replace it, unlike in
    // ScreenServer, which keeps its first.
    if (!playWindow)
        return;
    m_playWindow = playWindow;
    m_playWindow->SetScreenGroupServer(this);
}

bool ScreenGroupServer::StartConnectToMainScreen(std::string ip, unsigned short port, std::string pinCode)
{
    // The && stops at an empty pointer, so a caller cannot tell a false for "no controller" from a
    // false given by the controller itself.
    return m_controller && m_controller->StartConnectToMainScreen(ip, port, pinCode);
}

bool ScreenGroupServer::ClientDisConnect()
{
    return m_controller && m_controller->ClientDisConnect();
}

void ScreenGroupServer::StopScreenGroupServer()
{
    if (m_controller)
        m_controller->StopScreenGroupServer();
}

bool ScreenGroupServer::StartBroadCast()
{
    return m_controller && m_controller->StartBroadCast();
}

bool ScreenGroupServer::StopBroadCast()
{
    return m_controller && m_controller->StopBroadCast();
}

void ScreenGroupServer::SendDisconnectCmd(std::string uuid)
{
    if (m_controller)
        m_controller->SendDisconnectCmd(std::move(uuid));
}

ControllerStatus ScreenGroupServer::GetControllerStatu()
{
    // Without a controller nothing runs: idle, as a new controller reports.
    return m_controller ? m_controller->GetControllerStatu() : ControllerIdle;
}

int ScreenGroupServer::GetConnectingNums()
{
    return m_controller ? m_controller->GetConnectingNums() : 0;
}

int ScreenGroupServer::GetInvitingShareToMeNums()
{
    return m_controller ? m_controller->GetInvitingShareToMeNums() : 0;
}

void ScreenGroupServer::InviteClientShareToMe(std::string uuid)
{
    if (m_controller)
        m_controller->InviteClientShareToMe(std::move(uuid));
}

void ScreenGroupServer::InviteClientShareToGroup(std::string uuid)
{
    if (m_controller)
        m_controller->InviteClientShareToGroup(std::move(uuid));
}

void ScreenGroupServer::StopClientShareToMe(std::string uuid)
{
    if (m_controller)
        m_controller->StopClientShareToMe(std::move(uuid));
}

void ScreenGroupServer::StopClientShareToGroup(std::string uuid)
{
    if (m_controller)
        m_controller->StopClientShareToGroup(std::move(uuid));
}

void ScreenGroupServer::RegisterObserver(ScreenGroupCmdTcpClientObserver* observer)
{
    // An observer passed in before Create is not remembered for later, so registration has to come
    // after it.
    if (m_controller)
        m_controller->RegisterObserver(observer);
}

void ScreenGroupServer::RegisterServerObserver(ScreenGroupServerObserver* observer)
{
    if (m_controller)
        m_controller->RegisterServerObserver(observer);
}

void ScreenGroupServer::CreateView(std::string uuid, bool create, void* parent)
{
    if (m_controller)
        m_controller->CreateView(std::move(uuid), create, parent);
}

void* ScreenGroupServer::GetView(std::string uuid)
{
    return m_controller ? m_controller->GetView(std::move(uuid)) : nullptr;
}

void ScreenGroupServer::OnScreenGroupMessage(ScreenGroupCallback::MessageType kind, void* payload)
{
    // Ownership is taken before anything can fail, so every path below, an
    // exception included, frees the payload once. Nothing may escape into
    // the controller's threads.
    std::unique_ptr<ScreenStatusData> status;
    // At most one of the two holders is filled; which one it is tells the code after the switch
    // what arrived.
    std::unique_ptr<std::string> uuid;
    switch (kind) {
    case ScreenGroupCallback::StreamStarted:
    case ScreenGroupCallback::FullScreenRequested:
        status.reset(static_cast<ScreenStatusData*>(payload));
        break;
    case ScreenGroupCallback::StreamEnded:
        uuid.reset(static_cast<std::string*>(payload));
        break;
    default:
        // Not a kind the controller sends: its payload is of no known type
        // and is left alone.
        break;
    }
    try {
        if (!status && !uuid) {
            KSLOG(2) << "call-back of kind " << static_cast<int>(kind) << " dropped: unknown kind or no payload";
            return;
        }
        if (!m_playWindow)
            return;
        // Both status kinds carry the same type, so the kind picks the signal, not the flag:
        // StreamStarted with status false still goes out as ScreenGroupAVStartStatusSgl, with
        // create false.
        if (status && kind == ScreenGroupCallback::StreamStarted)
            emit m_playWindow->ScreenGroupAVStartStatusSgl(status->uuid, status->status);
        else if (status)
            emit m_playWindow->ScreenGroupFullScreenSgl(status->uuid, status->status);
        else if (uuid)
            emit m_playWindow->ScreenGroupStopBroadCastSgl(*uuid);
    } catch (const std::exception& e) {
        KSLOG(3) << "call-back failed: " << e.what();
    }
}
