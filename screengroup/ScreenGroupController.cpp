#include "screengroup/ScreenGroupController.h"

#include <QWidget>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/CmdType.h"
#include "command/messages/DesktopMessages.h"
#include "command/transport/PeerLog.h"
#include "common/AppState.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"
#include "screengroup/ScreenGroupCmdTcpClient.h"
#include "screengroup/ScreenGroupConnectAttempt.h"
#include "screengroup/ScreenGroupHostRole.h"
#include "screengroup/ScreenGroupHostShares.h"
#include "screengroup/ScreenGroupMemberRole.h"
#include "screengroup/SerialWorker.h"

namespace {

constexpr char kSessionFamily = static_cast<char>(CmdType::Session);
constexpr char kDesktopFamily = static_cast<char>(CmdType::Desktop);
constexpr char kScreenGroupFamily = static_cast<char>(CmdType::ScreenGroup);

}  // namespace

// Lets Cmdhub's call-backs, which cannot be withdrawn, reach the controller
// only while it lives: the destructor closes it, waiting for calls in progress.
class ScreenGroupController::CallGuard {
public:
    explicit CallGuard(ScreenGroupController* controller) : m_controller(controller) {}

    template <class F>
    void Call(F&& f)
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (m_controller)
            f(m_controller);
    }
    void Close()
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_controller = nullptr;
    }

private:
    std::shared_mutex m_mutex;
    ScreenGroupController* m_controller;  // under m_mutex
};

// Removes the members of closed command connections one at a time on a
// worker of its own. Stopping drops the uuids still queued.
class ScreenGroupController::DisconnectQueue : public screengroup::SerialWorker<std::string> {
public:
    using SerialWorker::SerialWorker;
};

ScreenGroupController::ScreenGroupController(Avhub::VideoSourceDispatcher* dispatcher)
    : m_guard(std::make_shared<CallGuard>(this)),
      m_host(std::make_unique<screengroup::ScreenGroupHostRole>(dispatcher)),
      m_shares(std::make_unique<screengroup::ScreenGroupHostShares>(m_host.get(), this, this)),
      m_member(std::make_unique<screengroup::ScreenGroupMemberRole>(dispatcher, this))
{
    m_disconnects = std::make_unique<DisconnectQueue>([this](const std::string& uuid) { RemoveLeftMember(uuid); });

    std::shared_ptr<CallGuard> guard = m_guard;
    auto parse = [guard](std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                         std::shared_ptr<SDK_Message::MessageHeader> message) {
        guard->Call([&](ScreenGroupController* self) {
            self->ParseCmdMessage(std::move(clientIp), std::move(clientUuid), cmdType, cmdNum, std::move(message));
        });
    };
    MessageDispatcher* dispatch = MessageDispatcher::GetInstance();
    dispatch->RegisterMessageCallback(kSessionFamily, parse);
    dispatch->RegisterMessageCallback(kDesktopFamily, parse);
    dispatch->RegisterMessageCallback(kScreenGroupFamily, parse);
    dispatch->RegisterDisconnectCallback([guard](std::string uuid) {
        guard->Call([&](ScreenGroupController* self) { self->CmdClientDisconnect(std::move(uuid)); });
    });

    AppState::GetInstance()->RegisterNetInfoCallback(
        std::bind(&ScreenGroupController::OnNewInfoChanged, this, std::placeholders::_1));
}

ScreenGroupController::~ScreenGroupController()
{
    m_guard->Close();
    m_disconnects.reset();
    AppState::GetInstance()->UnRegisterNetInfoCallback(
        std::bind(&ScreenGroupController::OnNewInfoChanged, this, std::placeholders::_1));
    // Each role's connectors report into this object: they are joined here,
    // while both roles still exist.
    m_member->Close();
    m_shares->Close();
    m_host->Close();
}

void ScreenGroupController::RegisterCallback(ScreenGroupMessageCallback callback)
{
    m_host->RegisterCallback(callback);
    m_shares->RegisterCallback(callback);
    m_member->RegisterCallback(std::move(callback));
}

void ScreenGroupController::RegisterObserver(ScreenGroupCmdTcpClientObserver* observer)
{
    m_member->RegisterObserver(observer);
}

void ScreenGroupController::RegisterServerObserver(ScreenGroupServerObserver* observer)
{
    m_host->RegisterServerObserver(observer);
}

ControllerStatus ScreenGroupController::GetControllerStatu()
{
    // A broadcast is what runs while it runs, whatever invitation is open.
    return m_host->BroadcastStarted() ? ControllerBroadcasting : m_shares->GetControllerStatu();
}

int ScreenGroupController::GetConnectingNums() { return m_host->GetConnectingNums(); }

int ScreenGroupController::GetInvitingShareToMeNums() { return m_shares->GetInvitingShareToMeNums(); }

void ScreenGroupController::ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                                            std::shared_ptr<SDK_Message::MessageHeader> message)
{
    // The message's text is in its frame line.
    KSLOG_PEER(1) << "[ScreenGroupController]--------icmdtype:" << static_cast<int>(cmdType)
                  << " , icmdNum:" << static_cast<int>(cmdNum);
    if (!message)
        return;
    if (cmdType == kSessionFamily)
        DealSession(std::move(clientIp), std::move(clientUuid), cmdType, cmdNum, std::move(message));
    else if (cmdType == kDesktopFamily)
        DealRemoteScreen(std::move(clientIp), std::move(clientUuid), cmdType, cmdNum, std::move(message));
}

void ScreenGroupController::DealSession(std::string clientIp, std::string clientUuid, char, char,
                                        std::shared_ptr<SDK_Message::MessageHeader> message)
{
    if (m_host->DealSession(std::move(clientIp), std::move(clientUuid), message))
        m_shares->MembersChanged();
}

void ScreenGroupController::DealRemoteScreen(std::string clientIp, std::string clientUuid, char, char cmdNum,
                                             std::shared_ptr<SDK_Message::MessageHeader> message)
{
    if (cmdNum == static_cast<char>(SDK_Desktop::CmdNum::PrepareResponse))
        m_shares->DealPrepareResponse(clientIp, clientUuid, message);
    else if (m_host->DealRemoteScreen(clientIp, clientUuid, cmdNum) &&
             cmdNum == static_cast<char>(SDK_Desktop::CmdNum::KeyFrameRequest))
        m_shares->RelayKeyFrameWanted(clientUuid);
}

// ---- host role ---------------------------------------------------------------

void ScreenGroupController::StartScreenGroupServer() { m_host->StartScreenGroupServer(); }

void ScreenGroupController::StopScreenGroupServer()
{
    // No member joins from here on, so the loop ends with none.
    m_host->StopAccepting();
    for (std::string uuid; m_host->FirstMember(&uuid);) {
        m_host->SendDisconnectCmd(uuid);
        RemoveMember(uuid);
    }
}

void ScreenGroupController::RemoveMember(const std::string& uuid)
{
    // The list first: an answer of the member handled from here on finds no
    // member, and one handled before has its record ended below.
    if (m_host->RemoveMember(uuid))
        m_shares->MembersChanged();
    m_shares->MemberLeft(uuid);
}

void ScreenGroupController::RemoveLeftMember(const std::string& uuid)
{
    // A member back on a new connection stays; its shares ended with the
    // connection all the same.
    if (m_host->RemoveLeftMember(uuid))
        m_shares->MembersChanged();
    m_shares->MemberLeft(uuid);
}

void ScreenGroupController::SendDisconnectCmd(std::string uuid) { m_host->SendDisconnectCmd(uuid); }

void ScreenGroupController::CmdClientDisconnect(std::string uuid)
{
    KSLOG_PEER(1) << "CmdClientDisconnect:" << LoggedPeerText(uuid);
    m_disconnects->Push(std::move(uuid));
}

bool ScreenGroupController::StartBroadCast() { return m_host->StartBroadCast(); }

bool ScreenGroupController::StopBroadCast() { return m_host->StopBroadCast(); }

void ScreenGroupController::InviteClientShareToMe(std::string uuid) { m_shares->InviteClientShareToMe(uuid); }

void ScreenGroupController::InviteClientShareToGroup(std::string uuid) { m_shares->InviteClientShareToGroup(uuid); }

void ScreenGroupController::StopClientShareToMe(std::string uuid) { m_shares->StopClientShareToMe(uuid); }

void ScreenGroupController::StopClientShareToGroup(std::string uuid) { m_shares->StopClientShareToGroup(uuid); }

void ScreenGroupController::FullButtonClicked(bool full, std::string uuid) { m_shares->ReportFullScreen(uuid, full); }

void ScreenGroupController::KeyBoardButtonClicked(std::string) {}

void ScreenGroupController::CloseButtonClicked(std::string uuid) { m_shares->CloseView(uuid); }

void ScreenGroupController::KeyFrameWanted(std::string uuid) { m_shares->KeyFrameWanted(uuid); }

// ---- both roles ----------------------------------------------------------------

void ScreenGroupController::CreateView(std::string uuid, bool create, void* parent)
{
    // While this receiver is a member, the view is its host's stream.
    if (auto client = m_member->Client()) {
        client->CreateView(uuid, create, static_cast<QWidget*>(parent));
        return;
    }
    // The report this answers may come from a member client that has gone
    // since (the member left while its video connection was being built):
    // only the host role makes a view of a member's share.
    if (!m_host->Hosting()) {
        KSLOG(2) << "a view of " << uuid << " asked for with no member client and outside the host role; none made";
        return;
    }
    m_shares->CreateView(uuid, parent);
}

void* ScreenGroupController::GetView(std::string uuid)
{
    if (auto client = m_member->Client())
        return client->GetView(uuid);
    return m_shares->GetView(uuid);
}

void ScreenGroupController::SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void* userData)
{
    const auto* tag = static_cast<const screengroup::ConnectTag*>(userData);
    if (!tag) {
        if (ok)
            ksnet::CloseSocket(sock);
        return;
    }
    if (tag->purpose == screengroup::ConnectPurpose::MemberVideo)
        m_shares->VideoSocketBuilt(ok, sock, peer, tag);
    else
        m_member->CommandSocketBuilt(ok, sock, peer, tag);
}

// ---- member role -------------------------------------------------------------

bool ScreenGroupController::StartConnectToMainScreen(std::string& ip, unsigned short port, std::string& pinCode)
{
    return m_member->StartConnectToMainScreen(ip, port, pinCode);
}

bool ScreenGroupController::ClientDisConnect() { return m_member->ClientDisConnect(); }

void ScreenGroupController::OnNewInfoChanged(NetworkInfo) {}
