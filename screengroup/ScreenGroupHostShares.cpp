#include "screengroup/ScreenGroupHostShares.h"

#include <QWidget>
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "command/messages/DesktopMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"
#include "screengroup/Groupcast.h"
#include "command/transport/CmdTcpManager.h"
#include "command/transport/PeerLog.h"
#include "screengroup/ScreenGroupHostRole.h"
#include "screengroup/ScreenGroupRelay.h"
#include "screengroup/SerialWorker.h"
#include "screengroup/UDPClientManager.h"

namespace screengroup {

namespace {

// The size a member is asked to prepare its shared screen at.
constexpr int kShareWidth = 1920;
constexpr int kShareHeight = 1080;
constexpr int kVideoConnectSeconds = 3;

// Result codes of a desktop prepare answer: 0 an error, these a refusal,
// anything else an acceptance (members send 1).
bool IsRefusal(int resultType) { return resultType == -100 || resultType == -101 || resultType == -102; }

}  // namespace

void ScreenGroupHostShares::SharerTap::OnVideoData(unsigned char* data, int len)
{
    if (relay)
        relay->Feed(data, len);
    view->OnVideoData(data, len);
}

// Ends the shares whose streams ended, one at a time on a worker of its
// own: the report comes on the stream's worker, which ending the share joins.
// Stopping drops the reports still queued.
class ScreenGroupHostShares::StreamEndQueue : public SerialWorker<StreamEndReport> {
public:
    using SerialWorker::SerialWorker;
};

ScreenGroupHostShares::ScreenGroupHostShares(ScreenGroupHostRole* members, ScreenGroupUIObserver* viewObserver,
                                             ISocketBuilder* connectorObserver)
    : m_members(members),
      m_viewObserver(viewObserver),
      m_connectorObserver(connectorObserver),
      m_streamEnds(std::make_unique<StreamEndQueue>([this](const StreamEndReport& report) { StreamEnded(report); }))
{
}

ScreenGroupHostShares::~ScreenGroupHostShares()
{
    Close();
    // No stream is left to report: every one was joined by Close.
    m_streamEnds.reset();
}

void ScreenGroupHostShares::Close()
{
    // Connectors first: a report in progress may still add a share.
    std::vector<std::unique_ptr<ConnectAttempt>> attempts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [uuid, share] : m_shares)
            if (share.connector)
                attempts.push_back(std::move(share.connector));
    }
    for (auto& attempt : attempts)
        attempt->builder->ShutDownConnnection();
    attempts.clear();

    std::vector<std::pair<std::string, EndedShare>> ended;
    std::map<std::string, std::shared_ptr<GroupViewHandle>> loose;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [uuid, share] : m_shares)
            ended.emplace_back(uuid, TakeShareLocked(uuid, share, ShareKind::Either, false));
        m_shares.clear();
        loose.swap(m_looseViews);
    }
    for (auto& [uuid, view] : loose)
        view->EndSource();
    for (auto& [uuid, share] : ended)
        FinishShare(uuid, std::move(share));
}

void ScreenGroupHostShares::RegisterCallback(ScreenGroupMessageCallback callback) { m_callback.Set(std::move(callback)); }

ControllerStatus ScreenGroupHostShares::GetControllerStatu()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = StatusLocked();
    return m_status;
}

int ScreenGroupHostShares::GetInvitingShareToMeNums()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return InvitedToMeLocked();
}

void ScreenGroupHostShares::MemberLeft(const std::string& uuid)
{
    EndedShare ended;
    std::shared_ptr<GroupViewHandle> loose;
    {
        // Whatever is left of the member's record goes with it, also a share
        // that connected while the member was leaving.
        std::lock_guard<std::mutex> lock(m_mutex);
        loose = TakeLooseViewLocked(uuid);
        auto found = m_shares.find(uuid);
        if (found != m_shares.end()) {
            ended = TakeShareLocked(uuid, found->second, ShareKind::Either, false);
            m_shares.erase(found);
        }
    }
    if (loose)
        loose->EndSource();
    // The member is gone: only the others hear of its share's end.
    ended.closeTo.erase(std::remove(ended.closeTo.begin(), ended.closeTo.end(), uuid), ended.closeTo.end());
    FinishShare(uuid, std::move(ended));
}

void ScreenGroupHostShares::MembersChanged()
{
    const MemberList members = m_members->Members();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Two changes reported on two threads may arrive in either order.
    if (members.version < m_membersVersion)
        return;
    m_membersVersion = members.version;
    for (auto& [uuid, share] : m_shares)
        if (share.relay)
            AllowMembersLocked(*share.relay, share.memberIp, members);
}

void ScreenGroupHostShares::RelayKeyFrameWanted(const std::string& uuid)
{
    std::vector<std::shared_ptr<ScreenGroupRelay>> relays;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [sharer, share] : m_shares)
            if (share.relay && std::find(share.told.begin(), share.told.end(), uuid) != share.told.end())
                relays.push_back(share.relay);
    }
    for (const auto& relay : relays)
        relay->KeyFrameWanted();
}

void ScreenGroupHostShares::AllowMembersLocked(ScreenGroupRelay& relay, const std::string& sharerIp,
                                               const MemberList& members)
{
    m_membersVersion = std::max(m_membersVersion, members.version);
    std::set<std::string> addresses;
    for (const auto& member : members.members)
        if (member.GetIp() != sharerIp)
            addresses.insert(member.GetIp());
    relay.SetAllowedAddresses(std::move(addresses));
}

void ScreenGroupHostShares::InviteClientShareToMe(const std::string& uuid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Share& share = m_shares[uuid];
        share.inviteToMe = true;
        share.pending = true;
        m_isInviteToMe = true;
    }
    SendToMember(uuid, ProtocolManager::DesktopPrepareRequest(NewSequence(), kShareWidth, kShareHeight));
}

void ScreenGroupHostShares::InviteClientShareToGroup(const std::string& uuid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shares[uuid].pending = false;
        m_isInviteToMe = false;
    }
    SendToMember(uuid, ProtocolManager::DesktopPrepareRequest(NewSequence(), kShareWidth, kShareHeight));
}

void ScreenGroupHostShares::DealPrepareResponse(const std::string& clientIp, const std::string& clientUuid,
                                              const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    KSLOG_PEER(1) << "REMOTE_SCREEN_PREPARE_RESPONSE";
    auto response = std::dynamic_pointer_cast<SDK_Desktop::RDResponseMessage>(message);
    if (!response)
        return;
    const bool refused = IsRefusal(response->resultType);
    const bool portOk = response->videoPort > 0 && response->videoPort <= 65535;
    const auto port = static_cast<unsigned short>(portOk ? response->videoPort : 0);

    bool toMe = false;
    std::string memberIp;
    std::string memberName;
    std::unique_ptr<ConnectAttempt> previous;
    std::shared_ptr<ScreenGroupRelay> previousRelay;
    unsigned short relayPort = 0;
    EndedShare refusal;
    // The member list first, without this class's lock; a member that
    // leaves from here on ends its record after this answer.
    const MemberList members = m_members->Members();
    const ScreenGroupDeskTopSync* sharer = nullptr;
    for (const auto& member : members.members)
        if (member.GetUuid() == clientUuid)
            sharer = &member;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(clientUuid);
        if (!sharer || found == m_shares.end() || !found->second.pending) {
            KSLOG_PEER(2) << "desktop prepare answer from " << clientIp << " without an invitation, ignored";
            return;
        }
        if (response->resultType == 0) {
            KSLOG_PEER(3) << "recv wrong result type";
            return;
        }
        Share& share = found->second;
        toMe = *share.pending;
        share.pending.reset();
        memberIp = sharer->GetIp();
        memberName = sharer->GetDeviceName();
        if (!refused && portOk) {
            // The stream is fetched from the member that answered, at the
            // address of its command connection: an answer names its video
            // address itself, and any other host there would receive this
            // host's connection and, on a share to the group, every member's.
            if (response->videoIp != memberIp)
                KSLOG_PEER(2) << "member " << clientUuid << " named " << LoggedPeerText(response->videoIp)
                              << " as its video address; using " << memberIp;
            // Accepted and connecting in one step, so that a stop from the
            // page either comes first or shuts this connector down.
            m_isWaitingVideoSocket = true;
            share.accepted = toMe;
            share.memberIp = memberIp;
            previous = std::move(share.connector);
            share.connector =
                MakeConnectAttempt(memberIp, port, ConnectPurpose::MemberVideo, clientUuid, m_connectorObserver);
            share.connector->builder->Start(kVideoConnectSeconds);
            // A share to the group goes to the other members through this
            // host: its relay is in place before the connection can report.
            if (!toMe) {
                previousRelay = std::move(share.relay);
                share.relay = std::make_shared<ScreenGroupRelay>([sharerUuid = clientUuid] {
                    SendToMember(sharerUuid, ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
                });
                AllowMembersLocked(*share.relay, memberIp, members);
                relayPort = share.relay->Port();
            }
        } else {
            // Ended with the answer, so that an invitation the page sends
            // from here on is a fresh one that nothing of this ends.
            refusal = TakeRefusedLocked(clientUuid, share, toMe);
        }
    }
    previousRelay.reset();  // joins its server's worker
    // The relay was given the member list read before the lock: a change
    // reported meanwhile found no relay to update.
    if (relayPort != 0)
        MembersChanged();

    if (refused) {
        KSLOG_PEER(2) << "The Client Reject Screen clientip=" << clientIp;
        FinishRefusedShare(clientUuid, toMe, std::move(refusal));
        return;
    }
    if (!portOk) {
        KSLOG_PEER(3) << "member " << clientUuid << " answered video port " << response->videoPort;
        FinishRefusedShare(clientUuid, toMe, std::move(refusal));
        return;
    }
    if (previous) {
        previous->builder->ShutDownConnnection();
        previous.reset();  // joins its worker, outside the lock its report takes
    }
    if (toMe)
        return;

    if (relayPort == 0) {
        KSLOG_PEER(3) << "no group video port for the relay of " << clientUuid << "'s share; the members are not told";
        return;
    }
    // Each member is told of the relay at this receiver's address as its own
    // command connection reaches it. Only members whose message was built
    // are told, and only they hear of the share's end; one that could not
    // be built leaves the others told all the same.
    const std::string ownAddress = AppState::GetInstance()->GetNetworkInfo().ip;
    std::string sharerUuid = clientUuid;
    std::vector<std::pair<std::string, std::shared_ptr<DataBuffer>>> notices;
    for (const auto& member : members.members) {
        if (member.GetIp() == memberIp)
            continue;
        std::string hostIp = CmdTcpManager::GetInstance()->LocalAddressOf(member.GetUuid());
        if (hostIp.empty())
            hostIp = ownAddress;
        auto notify = ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(NewSequence(), hostIp, relayPort,
                                                                           sharerUuid, memberName);
        if (!notify || notify->length <= 0) {
            KSLOG_PEER(3) << "Error Dont find the right client client ip=" << memberIp << " (the share's start for "
                     << member.GetUuid() << " could not be built; that member is not told)";
            continue;
        }
        notices.emplace_back(member.GetUuid(), std::move(notify));
    }
    {
        // They hear of the share's end, also of an end that comes before
        // they are told of the share itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(clientUuid);
        const bool running = found != m_shares.end() &&
                             (found->second.accepted == false || (found->second.video && !found->second.video->toMe));
        if (!running)
            return;  // ended meanwhile
        found->second.told.clear();
        for (const auto& notice : notices)
            found->second.told.push_back(notice.first);
    }
    for (const auto& [uuid, notify] : notices)
        SendToMember(uuid, notify);
}

void ScreenGroupHostShares::VideoSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, const ConnectTag* tag)
{
    const std::string& uuid = tag->uuid;
    // The connection owns the socket from here on, whatever follows.
    std::unique_ptr<VideoLink> link;
    const unsigned long long linkId = m_nextLinkId.fetch_add(1);
    if (ok) {
        link = std::make_unique<VideoLink>();
        link->id = linkId;
        link->stream = std::make_unique<GroupStream>(sock, peer, uuid, m_viewObserver);
        ScreenGroupVideoClient& client = link->stream->Client();
        // The share ends with its stream: a FIN, an RST, or a link that
        // went away without either and did not come back (the link watch
        // dials the sharer again meanwhile, so a short outage ends
        // nothing). The report comes on the connection's own worker, which
        // ending the share joins: it is handed to the end worker, which ends
        // exactly this link if it still runs.
        client.SetLinkWatch(kGroupViewerWatch);
        client.SetEndCallback([this, report = StreamEndReport{uuid, link->id}](GroupStreamEnd why) mutable {
            report.why = why;
            m_streamEnds->Push(report);
        });
        link->ip = client.GetIP();
        sockaddr addr = client.GetClientAddr();
        sockaddr_in v4{};
        std::memcpy(&v4, &addr, sizeof(v4));
        link->port = ksnet::PortOf(v4);
        link->tap.view = link->stream->View().get();
        client.RegisterObserver(&link->tap);
    }

    bool current = false;  // the attempt is still the uuid's latest
    bool toMe = false;
    bool stopped = false;  // the share was stopped while its connection was being built
    std::string memberIp;
    std::unique_ptr<VideoLink> old;
    EndedShare failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        current = found != m_shares.end() && found->second.connector && found->second.connector->tag.get() == tag;
        if (current) {
            Share& share = found->second;
            m_isWaitingVideoSocket = false;
            stopped = !share.accepted;
            if (!stopped) {
                toMe = *share.accepted;
                share.accepted.reset();
                memberIp = share.memberIp;
            }
            if (!stopped && link) {
                link->toMe = toMe;
                link->relay = share.relay;
                link->tap.relay = link->relay.get();
                // Relayed, the host's own view never holds the members'
                // stream up: a full sink drops up to the next key frame.
                if (link->relay)
                    link->stream->View()->Stream()->SetDropWhenFull(true);
                old = std::move(share.video);
                if (old && m_pVideoClient == &old->stream->Client())
                    m_pVideoClient = nullptr;
                m_pVideoClient = &link->stream->Client();
                share.video = std::move(link);
                share.remoteGranted = false;
            } else if (!stopped) {
                // Ended at once, so that an invitation the page sends from
                // here on is a fresh one that nothing of this ends.
                failed = TakeRefusedLocked(uuid, share, toMe);
            }
        }
    }
    link.reset();  // not taken (a replaced attempt or a stopped share): closes the connection
    old.reset();
    if (!current || stopped)
        return;
    if (!ok) {
        KSLOG(3) << "The Socket Build Faild! Server Ip=" << memberIp << " (video of " << uuid << ")";
        FinishRefusedShare(uuid, toMe, std::move(failed));
        return;
    }
    KSLOG(1) << "InviteShareToMe Build VideoSocket Success";

    // Kind 0 goes out before the stream reads its first byte and before its
    // end can be told: an end that comes first (the page, the member's
    // leaving) leaves its kind 2 to this report (below), so the main program
    // hears of them in order and deletes what it made for the start.
    m_callback.ReportStatus(ScreenGroupCallback::StreamStarted, uuid, true);
    UDPClientManager* udp = UDPClientManager::GetInstance();
    udp->AddClient(uuid, "", 0);

    std::vector<std::unique_ptr<RemoteStarter>> finished;
    bool ended = false;
    std::shared_ptr<GroupViewHandle> loose;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        ended = found == m_shares.end() || !found->second.video;
        // Only the connection this report installed starts here; a newer
        // one of the uuid reports and starts itself.
        if (!ended && found->second.video->id == linkId) {
            VideoLink& video = *found->second.video;
            video.announced = true;
            video.stream->Start();
            loose = TakeLooseViewLocked(uuid);
            auto& starters = found->second.starters;
            for (auto it = starters.begin(); it != starters.end();) {
                if ((*it)->done.load()) {
                    finished.push_back(std::move(*it));
                    it = starters.erase(it);
                } else {
                    ++it;
                }
            }
            auto starter = std::make_unique<RemoteStarter>();
            RemoteStarter* raw = starter.get();
            raw->thread = std::thread([this, raw, uuid, memberIp] {
                StartRemoteControl(uuid, memberIp);
                raw->done.store(true);
            });
            starters.push_back(std::move(starter));
        }
    }
    if (loose)
        loose->EndSource();
    // Ended by the page or the member's leaving since kind 0 was reported:
    // its end may have come before the item above was added, and told no
    // kind 2 (this report's kind 0 was not out yet).
    if (ended) {
        udp->RemoveClient(uuid);
        m_callback.ReportStreamEnded(uuid);
    }
    for (auto& starter : finished)
        starter->thread.join();
}

ScreenGroupHostShares::EndedShare ScreenGroupHostShares::TakeRefusedLocked(const std::string& uuid, Share& share,
                                                                       bool toMe)
{
    if (toMe)
        share.inviteToMe = false;
    EndedShare ended = TakeShareLocked(uuid, share, toMe ? ShareKind::ToMe : ShareKind::ToGroup, true);
    ForgetIfEmptyLocked(uuid);  // `share` may be gone from here on
    return ended;
}

void ScreenGroupHostShares::FinishRefusedShare(const std::string& uuid, bool toMe, EndedShare ended)
{
    if (ScreenGroupServerObserver* observer = m_members->ServerObserver())
        observer->OnClientRejectProjection(uuid, toMe);
    FinishShare(uuid, std::move(ended));
}

void ScreenGroupHostShares::StartRemoteControl(std::string uuid, std::string memberAddress)
{
    UDPClientManager* udp = UDPClientManager::GetInstance();
    SendToMember(uuid, ProtocolManager::ScreenGroupServerStartRemoteControl(
                           NewSequence(), std::to_string(udp->GetBeatPort(uuid))));
    if (!udp->WaitPeerBeat(uuid, memberAddress))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_shares.find(uuid);
    if (found == m_shares.end() || !found->second.video)
        return;  // the share ended meanwhile
    Share& share = found->second;
    if (share.view && share.view->With([](Groupcast& view) { view.SetRemoteControl(true); })) {
        KSLOG(1) << "remote control of " << uuid << " on";
    } else {
        share.remoteGranted = true;  // applied by CreateView
        KSLOG(1) << "remote control of " << uuid << " waits for its view";
    }
}

void ScreenGroupHostShares::CreateView(const std::string& uuid, void* parent)
{
    // The view is made on the handle its stream feeds (what came before is
    // kept there), or on one of its own while the uuid's invitation has no
    // stream yet; once.
    std::shared_ptr<GroupViewHandle> handle;
    bool invited = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        if (found != m_shares.end()) {
            const Share& share = found->second;
            handle = share.video ? share.video->stream->View() : share.view;
            invited = share.inviteToMe || share.pending || share.accepted;
        }
    }
    if (!handle && !invited) {
        // Nothing of it runs (its share ended before the main program got to
        // its start, and that end follows): a view that no share keeps; the
        // main program deletes it with that end.
        auto loose = std::make_shared<GroupViewHandle>(uuid, m_viewObserver);
        new Groupcast(static_cast<QWidget*>(parent), uuid, loose);
        std::shared_ptr<GroupViewHandle> previous;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            previous = std::exchange(m_looseViews[uuid], loose);
        }
        if (previous)
            previous->EndSource();
        KSLOG(2) << "a view of " << uuid << " without a share";
        SendToMember(uuid, ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
        return;
    }
    if (!handle)
        handle = std::make_shared<GroupViewHandle>(uuid, m_viewObserver);
    Groupcast* view = handle->GuiWindow();
    const bool made = view == nullptr;
    if (made)
        view = new Groupcast(static_cast<QWidget*>(parent), uuid, handle);
    bool counted = false;
    bool linked = false;
    bool remote = false;
    std::string ip;
    unsigned short port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        const bool current = found != m_shares.end() &&
                             (found->second.video ? found->second.video->stream->View() == handle
                                                  : found->second.inviteToMe || found->second.pending ||
                                                        found->second.accepted);
        if (!current) {
            // Ended (or replaced) while the view was made: nobody would
            // find or end it.
            KSLOG(2) << "the share of " << uuid << " ended while its view was made";
            if (made)
                view->deleteLater();
            return;
        }
        Share& share = found->second;
        linked = share.video != nullptr;
        // The share's own kind; a view without a stream takes its invitation's.
        const bool toMe = linked ? share.video->toMe : share.inviteToMe;
        share.viewToMe = toMe;
        if (toMe) {
            view->ShowCloseButton(true);
            counted = !share.counted;
            share.counted = true;
        }
        if (linked) {
            ip = share.video->ip;
            port = share.video->port;
        }
        share.view = handle;
        remote = share.remoteGranted;
        share.remoteGranted = false;
    }
    if (remote)
        view->SetRemoteControl(true);
    if (counted)
        AppState::GetInstance()->AddScreenGroupShowingWindowCount();
    if (!made)
        return;

    SendToMember(uuid, ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
    if (!linked)
        return;
    std::string hostUuid = ConfigSys::GetUUID();
    SendToMember(uuid, ProtocolManager::ScreenGroupStartDeskTopSyncMsg(NewSequence(), ip, port, hostUuid));
    SendToMember(uuid, ProtocolManager::DesktopStartRequest(NewSequence(), ip, port));
}

void* ScreenGroupHostShares::GetView(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_shares.find(uuid);
    if (found != m_shares.end() && found->second.view)
        return found->second.view->GuiWindow();
    auto loose = m_looseViews.find(uuid);
    return loose == m_looseViews.end() ? nullptr : loose->second->GuiWindow();
}

std::shared_ptr<GroupViewHandle> ScreenGroupHostShares::TakeLooseViewLocked(const std::string& uuid)
{
    auto found = m_looseViews.find(uuid);
    if (found == m_looseViews.end())
        return nullptr;
    std::shared_ptr<GroupViewHandle> loose = std::move(found->second);
    m_looseViews.erase(found);
    return loose;
}

void ScreenGroupHostShares::ReportFullScreen(const std::string& uuid, bool full)
{
    m_callback.ReportStatus(ScreenGroupCallback::FullScreenRequested, uuid, full);
}

void ScreenGroupHostShares::KeyFrameWanted(const std::string& uuid)
{
    SendToMember(uuid, ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
}

void ScreenGroupHostShares::StopClientShareToMe(const std::string& uuid) { EndShare(uuid, ShareKind::ToMe); }

void ScreenGroupHostShares::StopClientShareToGroup(const std::string& uuid) { EndShare(uuid, ShareKind::ToGroup); }

void ScreenGroupHostShares::CloseView(const std::string& uuid) { EndShare(uuid, ShareKind::Either); }

void ScreenGroupHostShares::EndShare(const std::string& uuid, ShareKind kind, bool answered)
{
    EndedShare ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        if (found == m_shares.end())
            return;
        ended = TakeShareLocked(uuid, found->second, kind, answered);
        ForgetIfEmptyLocked(uuid);
    }
    FinishShare(uuid, std::move(ended));
}

void ScreenGroupHostShares::StreamEnded(const StreamEndReport& report)
{
    EndedShare ended;
    {
        // Only the share this very connection runs: one ended meanwhile, or
        // replaced by a newer connection, stays as it is.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(report.uuid);
        if (found == m_shares.end() || !found->second.video || found->second.video->id != report.link) {
            KSLOG(1) << "an earlier stream of " << report.uuid << " ended (" << GroupStreamEndText(report.why)
                     << "); its share is not that stream's any more";
            return;
        }
        const ShareKind kind = found->second.video->toMe ? ShareKind::ToMe : ShareKind::ToGroup;
        ended = TakeShareLocked(report.uuid, found->second, kind, false);
        ForgetIfEmptyLocked(report.uuid);
    }
    KSLOG(1) << "the share of " << report.uuid << " ends: its stream was " << GroupStreamEndText(report.why);
    // Also after a lost link: the sharer hears of the end as its link comes
    // back (the command connection bounds unacknowledged data, so a sharer
    // gone for good still leaves the list within seconds).
    FinishShare(report.uuid, std::move(ended));
}

ScreenGroupHostShares::EndedShare ScreenGroupHostShares::TakeShareLocked(const std::string& uuid, Share& share,
                                                                     ShareKind kind, bool answered)
{
    const auto ofKind = [kind](bool toMe) { return kind == ShareKind::Either || toMe == (kind == ShareKind::ToMe); };
    EndedShare ended;
    bool toGroupSeen = answered && ofKind(false);
    if (ofKind(true))
        share.inviteToMe = false;
    if (share.pending && ofKind(*share.pending)) {
        toGroupSeen = toGroupSeen || !*share.pending;
        share.pending.reset();
    }
    if (share.accepted && ofKind(*share.accepted)) {
        toGroupSeen = toGroupSeen || !*share.accepted;
        share.accepted.reset();
        if (share.connector)
            share.connector->builder->ShutDownConnnection();
    }
    const bool shownToMe = share.video ? share.video->toMe : share.viewToMe;
    if ((share.view || share.video) && ofKind(shownToMe)) {
        // A started stream (kind 0 reported) ends with kind 2 even when the
        // main program made no view for it; one whose kind 0 is still being
        // reported leaves its kind 2 to that report.
        ended.shown = share.view || share.video->announced;
        if (shownToMe)
            ended.closeTo.push_back(uuid);
        else
            toGroupSeen = true;
        if (share.video && m_pVideoClient == &share.video->stream->Client())
            m_pVideoClient = nullptr;
        ended.video = std::move(share.video);
        ended.view = std::move(share.view);
        ended.starters = std::move(share.starters);
        share.starters.clear();
        ended.counted = share.counted;
        share.counted = false;
        share.viewToMe = false;
        share.remoteGranted = false;
    }
    // The whole record ends: its connector and the starters of a share
    // ended before go too.
    if (kind == ShareKind::Either) {
        ended.connector = std::move(share.connector);
        for (auto& starter : share.starters)
            ended.starters.push_back(std::move(starter));
        share.starters.clear();
    }
    // A share to the group ends for the sharer and for every member that
    // was told of it.
    if (toGroupSeen) {
        if (ended.closeTo.empty())
            ended.closeTo.push_back(uuid);
        ended.closeTo.insert(ended.closeTo.end(), share.told.begin(), share.told.end());
        share.told.clear();
    }
    if (toGroupSeen || kind == ShareKind::Either)
        ended.relay = std::move(share.relay);
    return ended;
}

void ScreenGroupHostShares::ForgetIfEmptyLocked(const std::string& uuid)
{
    auto found = m_shares.find(uuid);
    if (found == m_shares.end())
        return;
    const Share& share = found->second;
    // A connector stays until it is replaced or the member leaves: the
    // report that may be running on its thread cannot destroy it.
    if (share.inviteToMe || share.pending || share.accepted || share.connector || share.video || share.view ||
        share.counted || share.remoteGranted || !share.starters.empty() || !share.told.empty() || share.relay)
        return;
    m_shares.erase(found);
}

int ScreenGroupHostShares::InvitedToMeLocked() const
{
    int count = 0;
    for (const auto& [uuid, share] : m_shares)
        count += share.inviteToMe ? 1 : 0;
    return count;
}

ControllerStatus ScreenGroupHostShares::StatusLocked() const
{
    bool toGroup = false;
    for (const auto& [uuid, share] : m_shares) {
        if (share.inviteToMe)
            return ControllerInvitingShareToMe;
        const std::optional<bool> running =
            share.video ? std::optional<bool>(share.video->toMe) : std::optional<bool>();
        for (const std::optional<bool>& toMe : {share.pending, share.accepted, running}) {
            if (toMe && *toMe)
                return ControllerInvitingShareToMe;
            toGroup = toGroup || toMe.has_value();
        }
    }
    return toGroup ? ControllerInvitingShareToGroup : ControllerIdle;
}

void ScreenGroupHostShares::FinishShare(const std::string& uuid, EndedShare ended)
{
    if (ended.connector)
        ended.connector->builder->ShutDownConnnection();
    if (ended.counted)
        AppState::GetInstance()->DecScreenGroupShowingWindowCount();
    if (!ended.closeTo.empty()) {
        auto close = ProtocolManager::ScreenGroupServerCloseShareRequest(NewSequence(), "", "", "");
        for (const auto& member : ended.closeTo)
            SendToMember(member, close);
    }
    ended.video.reset();  // joins its worker: the view and the relay get no packet after this
    if (ended.view)
        ended.view->EndSource();  // nor reaches this class
    ended.relay.reset();  // its viewers' connections close
    if (ended.shown)
        m_callback.ReportStreamEnded(uuid);
    // Removing the item also wakes the share's starters from their wait.
    if (ended.shown || !ended.starters.empty())
        UDPClientManager::GetInstance()->RemoveClient(uuid);
    for (auto& starter : ended.starters)
        starter->thread.join();
    ended.connector.reset();  // joins its worker, which finds no attempt of the record any more
}

}  // namespace screengroup
