#include "screengroup/ScreenGroupHostShares.h"

#include <QWidget>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>

#include "command/messages/DesktopMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"
#include "projection/KeyFrameBacklog.h"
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

// What may wait for the host's own view of a relayed share: several 1080p
// key frames, seconds of a moving desktop. Its view takes a frame within
// StreamView::kFullSinkWait or drops it, so only a feeding thread that does
// not run at all lets this much gather.
constexpr std::size_t kViewFeedBytes = 4u * 1024u * 1024u;

}  // namespace

// The host's own view of a relayed share, fed on a thread of its own (see the
// header). Packets beyond kViewFeedBytes are dropped up to the next one a
// decoder can start from (parameter sets or an IDR picture); the view resumes
// there at the stream's next key frame, and nothing is asked of the sharer
// for it. Push on the video connection's worker; the destructor drops what
// waits and joins the thread, so no packet reaches the view afterwards.
class ScreenGroupHostShares::ViewFeeder {
public:
    explicit ViewFeeder(std::shared_ptr<GroupViewHandle> view) : m_view(std::move(view))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~ViewFeeder()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
            m_queue.clear();
        }
        m_wake.notify_all();
        m_thread.join();
        if (m_dropped != 0)
            KSLOG(2) << "the host's view of " << m_view->Uuid() << " missed " << m_dropped
                     << " packets while it could not keep up";
    }
    ViewFeeder(const ViewFeeder&) = delete;
    ViewFeeder& operator=(const ViewFeeder&) = delete;

    void Push(const unsigned char* data, int len)
    {
        if (!data || len <= 0)
            return;
        const auto size = static_cast<std::size_t>(len);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_dropping && !ClassifyAccessUnit(data, size).StartsGroup()) {
                ++m_dropped;
                return;
            }
            m_dropping = false;
            if (m_queuedBytes + size > kViewFeedBytes) {
                m_dropping = true;
                m_dropped += m_queue.size() + 1;
                m_queue.clear();
                m_queuedBytes = 0;
                return;
            }
            m_queue.emplace_back(data, data + size);
            m_queuedBytes += size;
        }
        m_wake.notify_one();
    }

private:
    void Run()
    {
        for (;;) {
            std::vector<unsigned char> packet;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_running || !m_queue.empty(); });
                if (!m_running)
                    return;
                packet = std::move(m_queue.front());
                m_queue.pop_front();
                m_queuedBytes -= packet.size();
            }
            try {
                m_view->OnVideoData(packet.data(), static_cast<int>(packet.size()));
            } catch (const std::exception& e) {
                KSLOG(3) << "the host's view of " << m_view->Uuid() << " dropped a packet: " << e.what();
            }
        }
    }

    const std::shared_ptr<GroupViewHandle> m_view;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_running = true;                          // under m_mutex
    std::deque<std::vector<unsigned char>> m_queue;  // under m_mutex
    std::size_t m_queuedBytes = 0;                  // under m_mutex
    bool m_dropping = false;                        // under m_mutex: up to the next group start
    unsigned long long m_dropped = 0;               // under m_mutex, then the destructor's
    std::thread m_thread;
};

ScreenGroupHostShares::SharerTap::SharerTap() = default;

ScreenGroupHostShares::SharerTap::~SharerTap() = default;

void ScreenGroupHostShares::SharerTap::OnVideoData(unsigned char* data, int len)
{
    // The members' stream first, and never behind what the host's own view
    // does with the packet.
    if (relay)
        relay->Feed(data, len);
    if (feeder)
        feeder->Push(data, len);
    else
        view->OnVideoData(data, len);
}

// Ends the shares whose streams ended or whose connections could not be
// built, one at a time on a worker of its own: the report comes on the
// thread (the stream's worker, the connector's) that ending the share joins.
// Stopping drops the reports still queued.
class ScreenGroupHostShares::EndQueue : public SerialWorker<EndReport> {
public:
    using SerialWorker::SerialWorker;
};

ScreenGroupHostShares::ScreenGroupHostShares(ScreenGroupHostRole* members, ScreenGroupUIObserver* viewObserver,
                                             ISocketBuilder* connectorObserver)
    : m_members(members),
      m_viewObserver(viewObserver),
      m_connectorObserver(connectorObserver),
      m_ends(std::make_unique<EndQueue>([this](const EndReport& report) { Ended(report); }))
{
}

ScreenGroupHostShares::~ScreenGroupHostShares()
{
    Close();
    // No stream or connector is left to report: Close joined them all.
    m_ends.reset();
}

void ScreenGroupHostShares::Close()
{
    // Connectors first: a report in progress may still install a stream.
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

    std::vector<std::pair<std::string, Share>> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_shares.empty()) {
            std::string uuid = m_shares.begin()->first;
            ended.emplace_back(std::move(uuid), TakeEndingLocked(m_shares.begin()));
        }
    }
    for (auto& [uuid, share] : ended)
        Finish(uuid, std::move(share));
}

void ScreenGroupHostShares::RegisterCallback(ScreenGroupMessageCallback callback) { m_callback.Set(std::move(callback)); }

ControllerStatus ScreenGroupHostShares::GetControllerStatu()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return StatusLocked();
}

int ScreenGroupHostShares::GetInvitingShareToMeNums()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return InvitedToMeLocked();
}

// ---- the end ------------------------------------------------------------------

ScreenGroupHostShares::Share ScreenGroupHostShares::TakeEndingLocked(Shares::iterator found, bool sharerGone)
{
    const std::string uuid = found->first;
    Share ended = std::move(found->second);
    m_shares.erase(found);
    if (ended.stage == Stage::Ending)
        return ended;  // a view after the end: nothing more to tell
    ended.stage = Stage::Ending;
    // A started stream (kind 0 reported) ends with kind 2 even when the main
    // program made no view for it; one whose kind 0 is still being reported
    // leaves its kind 2 to that report (Announce).
    ended.reportEnd = ended.view || (ended.link && ended.link->announced);
    // A share to this screen ends for its sharer once it was shown; one to
    // the group ends for the sharer (which answered, or was asked) and for
    // every member told of it.
    if (!ended.toMe || ended.link || ended.view)
        ended.closeTo.push_back(uuid);
    if (!ended.toMe)
        ended.closeTo.insert(ended.closeTo.end(), ended.told.begin(), ended.told.end());
    if (sharerGone)
        ended.closeTo.erase(std::remove(ended.closeTo.begin(), ended.closeTo.end(), uuid), ended.closeTo.end());
    return ended;
}

void ScreenGroupHostShares::Finish(const std::string& uuid, Share ended)
{
    if (ended.connector)
        ended.connector->builder->ShutDownConnnection();
    if (ended.counted)
        AppState::GetInstance()->DecScreenGroupShowingWindowCount();
    if (!ended.closeTo.empty()) {
        auto close = ProtocolManager::ScreenGroupServerCloseShareRequest(NewSequence(), "", "", "");
        // After the share's start, if TellMembers is sending it now.
        std::lock_guard<std::mutex> tell(m_tellMutex);
        for (const auto& member : ended.closeTo)
            SendToMember(member, close);
    }
    // Joins its worker: the view and the relay get no packet after this.
    ended.link.reset();
    if (ended.view)
        ended.view->EndSource();  // nor reaches the view this class
    ended.relay.reset();  // its viewers' connections close
    if (ended.reportEnd)
        m_callback.ReportStreamEnded(uuid);
    // Removing the item also wakes the share's starters from their wait.
    if (ended.reportEnd || !ended.starters.empty())
        UDPClientManager::GetInstance()->RemoveClient(uuid);
    for (auto& starter : ended.starters)
        starter->thread.join();
    ended.connector.reset();  // joins its worker, which finds no attempt of the share any more
}

void ScreenGroupHostShares::EndShare(const std::string& uuid, const std::function<bool(const Share&)>& ends)
{
    std::optional<Share> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        if (found == m_shares.end() || found->second.stage == Stage::Ending || !ends(found->second))
            return;
        ended = TakeEndingLocked(found);
    }
    Finish(uuid, std::move(*ended));
}

void ScreenGroupHostShares::FinishRefused(const std::string& uuid, Share ended)
{
    if (ScreenGroupServerObserver* observer = m_members->ServerObserver())
        observer->OnClientRejectProjection(uuid, ended.toMe);
    Finish(uuid, std::move(ended));
}

void ScreenGroupHostShares::StopClientShareToMe(const std::string& uuid)
{
    EndShare(uuid, [](const Share& share) { return share.toMe; });
}

void ScreenGroupHostShares::StopClientShareToGroup(const std::string& uuid)
{
    EndShare(uuid, [](const Share& share) { return !share.toMe; });
}

void ScreenGroupHostShares::CloseView(const std::string& uuid)
{
    EndShare(uuid, [](const Share&) { return true; });
}

void ScreenGroupHostShares::MemberLeft(const std::string& uuid)
{
    std::optional<Share> ended;
    {
        // Also a share that connected while the member was leaving.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        if (found == m_shares.end())
            return;
        ended = TakeEndingLocked(found, true);
    }
    Finish(uuid, std::move(*ended));
}

void ScreenGroupHostShares::Ended(const EndReport& report)
{
    std::optional<Share> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(report.uuid);
        if (found != m_shares.end()) {
            const Share& share = found->second;
            // Only what this very report is about: a share ended meanwhile,
            // invited again or gone on over a newer connection stays as it is.
            const bool current = report.connected
                                     ? share.link && share.link->id == report.attempt
                                     : share.stage == Stage::Connecting && share.attempt == report.attempt;
            if (current)
                ended = TakeEndingLocked(found);
        }
    }
    if (!report.connected) {
        if (!ended)
            return;
        KSLOG(3) << "The Socket Build Faild! Server Ip=" << ended->memberIp << " (video of " << report.uuid << ")";
        FinishRefused(report.uuid, std::move(*ended));
        return;
    }
    if (!ended) {
        KSLOG(1) << "an earlier stream of " << report.uuid << " ended (" << GroupStreamEndText(report.why)
                 << "); its share is not that stream's any more";
        return;
    }
    KSLOG(1) << "the share of " << report.uuid << " ends: its stream was " << GroupStreamEndText(report.why);
    // Also after a lost link: the sharer hears of the end as its link comes
    // back (the command connection bounds unacknowledged data, so a sharer
    // gone for good still leaves the list within seconds).
    Finish(report.uuid, std::move(*ended));
}

// ---- invitations and answers -----------------------------------------------------

void ScreenGroupHostShares::InviteClientShareToMe(const std::string& uuid) { Invite(uuid, true); }

void ScreenGroupHostShares::InviteClientShareToGroup(const std::string& uuid) { Invite(uuid, false); }

void ScreenGroupHostShares::Invite(const std::string& uuid, bool toMe)
{
    std::optional<Share> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        if (found != m_shares.end() && (found->second.stage == Stage::Ending || found->second.toMe != toMe)) {
            ended = TakeEndingLocked(found);
            found = m_shares.end();
        }
        if (found == m_shares.end())
            found = m_shares.emplace(uuid, Share{}).first;
        found->second.toMe = toMe;
        found->second.stage = Stage::Invited;
    }
    if (ended)
        Finish(uuid, std::move(*ended));
    SendToMember(uuid, ProtocolManager::DesktopPrepareRequest(NewSequence(), kShareWidth, kShareHeight));
}

void ScreenGroupHostShares::DealPrepareResponse(const std::string& clientIp, const std::string& clientUuid,
                                              const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    KSLOG_PEER(1) << "REMOTE_SCREEN_PREPARE_RESPONSE";
    auto response = std::dynamic_pointer_cast<SDK_Desktop::RDResponseMessage>(message);
    if (!response)
        return;
    // The member list first, without this class's lock; a member that
    // leaves from here on ends its share after this answer.
    const MemberList members = m_members->Members();
    const ScreenGroupDeskTopSync* sharer = nullptr;
    for (const auto& member : members.members)
        if (member.GetUuid() == clientUuid)
            sharer = &member;
    Answered answered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!AnswerLocked(clientIp, clientUuid, *response, sharer, members, &answered))
            return;
    }
    if (answered.refusal) {
        if (IsRefusal(response->resultType))
            KSLOG_PEER(2) << "The Client Reject Screen clientip=" << clientIp;
        else
            KSLOG_PEER(3) << "member " << clientUuid << " answered video port " << response->videoPort;
        FinishRefused(clientUuid, std::move(*answered.refusal));
        return;
    }
    // The stream is fetched from the member that answered, at the address
    // of its command connection: any other host there would receive this
    // host's connection and, on a share to the group, every member's.
    if (response->videoIp != sharer->GetIp())
        KSLOG_PEER(2) << "member " << clientUuid << " named " << LoggedPeerText(response->videoIp)
                      << " as its video address; using " << sharer->GetIp();
    Connected(clientUuid, std::move(answered), members, *sharer);
}

bool ScreenGroupHostShares::AnswerLocked(const std::string& clientIp, const std::string& clientUuid,
                                         const SDK_Desktop::RDResponseMessage& response,
                                         const ScreenGroupDeskTopSync* sharer, const MemberList& members,
                                         Answered* answered)
{
    auto found = m_shares.find(clientUuid);
    if (!sharer || found == m_shares.end() || found->second.stage != Stage::Invited) {
        KSLOG_PEER(2) << "desktop prepare answer from " << clientIp << " without an invitation, ignored";
        return false;
    }
    if (response.resultType == 0) {
        KSLOG_PEER(3) << "recv wrong result type";
        return false;
    }
    answered->toMe = found->second.toMe;
    const bool portOk = response.videoPort > 0 && response.videoPort <= 65535;
    if (IsRefusal(response.resultType) || !portOk) {
        // Ended with the answer, so that an invitation the page sends from
        // here on is a fresh one that nothing of this ends.
        answered->refusal = TakeEndingLocked(found);
        return true;
    }
    answered->replaced = ConnectLocked(clientUuid, found->second, sharer->GetIp(),
                                       static_cast<unsigned short>(response.videoPort), members);
    answered->attempt = found->second.attempt;
    answered->relayPort = found->second.relay ? found->second.relay->Port() : 0;
    return true;
}

void ScreenGroupHostShares::Connected(const std::string& uuid, Answered answered, const MemberList& members,
                                      const ScreenGroupDeskTopSync& sharer)
{
    answered.replaced.relay.reset();  // joins its server's worker
    if (answered.replaced.connector) {
        answered.replaced.connector->builder->ShutDownConnnection();
        answered.replaced.connector.reset();  // joins its worker, outside the lock its report takes
    }
    if (answered.toMe)
        return;
    if (answered.relayPort == 0) {
        KSLOG_PEER(3) << "no group video port for the relay of " << uuid << "'s share; the members are not told";
        return;
    }
    // The relay was given the member list read before the lock: a change
    // reported meanwhile found no relay to update.
    MembersChanged();
    TellMembers(uuid, answered.attempt, members, sharer.GetIp(), sharer.GetDeviceName(), answered.relayPort);
}

ScreenGroupHostShares::Replaced ScreenGroupHostShares::ConnectLocked(const std::string& uuid, Share& share,
                                                                     const std::string& memberIp,
                                                                     unsigned short port, const MemberList& members)
{
    // Accepted and connecting in one step, so that a stop from the page
    // either comes first or shuts this connector down.
    Replaced replaced;
    share.stage = Stage::Connecting;
    share.memberIp = memberIp;
    share.attempt = m_nextAttempt++;
    replaced.connector = std::move(share.connector);
    share.connector = MakeConnectAttempt(memberIp, port, ConnectPurpose::MemberVideo, uuid, m_connectorObserver);
    share.connector->builder->Start(kVideoConnectSeconds);
    if (!share.toMe) {
        replaced.relay = std::move(share.relay);
        share.relay = std::make_shared<ScreenGroupRelay>(
            [uuid] { SendToMember(uuid, ProtocolManager::DesktopKeyFrameRequest(NewSequence())); });
        AllowMembersLocked(*share.relay, uuid, members);
    }
    return replaced;
}

void ScreenGroupHostShares::TellMembers(const std::string& uuid, unsigned long long attempt,
                                        const MemberList& members, const std::string& sharerIp,
                                        const std::string& sharerName, unsigned short relayPort)
{
    // Each member is told of the relay at this receiver's address as its own
    // command connection reaches it. Only members whose message was built
    // are told, and only they hear of the share's end; one that could not
    // be built leaves the others told all the same.
    const std::string ownAddress = AppState::GetInstance()->GetNetworkInfo().ip;
    std::string sharerUuid = uuid;
    std::string name = sharerName;
    std::vector<std::pair<std::string, std::shared_ptr<DataBuffer>>> notices;
    for (const auto& member : members.members) {
        // Also a member at the sharer's address: a receiver beside it behind
        // one NAT watches the relay like any other.
        if (member.GetUuid() == uuid)
            continue;
        std::string hostIp = CmdTcpManager::GetInstance()->LocalAddressOf(member.GetUuid());
        if (hostIp.empty())
            hostIp = ownAddress;
        auto notify =
            ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(NewSequence(), hostIp, relayPort, sharerUuid, name);
        if (!notify || notify->length <= 0) {
            KSLOG_PEER(3) << "Error Dont find the right client client ip=" << sharerIp << " (the share's start for "
                          << member.GetUuid() << " could not be built; that member is not told)";
            continue;
        }
        notices.emplace_back(member.GetUuid(), std::move(notify));
    }
    // They hear of the share's end, also of an end that comes before they
    // are told of the share itself: that end's 19/2 waits for the tell lock
    // (Finish), so it follows these.
    std::lock_guard<std::mutex> tell(m_tellMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        if (found == m_shares.end() || found->second.attempt != attempt ||
            (found->second.stage != Stage::Connecting && found->second.stage != Stage::Running))
            return;  // ended or invited again meanwhile
        found->second.told.clear();
        for (const auto& notice : notices)
            found->second.told.push_back(notice.first);
    }
    for (const auto& [member, notify] : notices)
        SendToMember(member, notify);
}

// ---- the stream ---------------------------------------------------------------

void ScreenGroupHostShares::VideoSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, const ConnectTag* tag)
{
    const std::string& uuid = tag->uuid;
    // The link owns the socket from here on, whatever follows.
    std::unique_ptr<SharerLink> link = ok ? MakeLink(sock, peer, uuid) : nullptr;
    std::unique_ptr<SharerLink> replaced;
    unsigned long long linkId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        // Stopped, invited again or replaced meanwhile: the connection
        // closes unused.
        if (found == m_shares.end() || found->second.stage != Stage::Connecting || !found->second.connector ||
            found->second.connector->tag.get() != tag)
            return;
        if (!link) {
            m_ends->Push(EndReport{uuid, found->second.attempt, false});
            return;
        }
        linkId = found->second.attempt;
        replaced = InstallLocked(found->second, std::move(link));
    }
    replaced.reset();  // joins its worker
    KSLOG(1) << "InviteShareToMe Build VideoSocket Success";
    Announce(uuid, linkId);
}

std::unique_ptr<ScreenGroupHostShares::SharerLink> ScreenGroupHostShares::MakeLink(ksnet::SOCKET sock,
                                                                                   const sockaddr& peer,
                                                                                   const std::string& uuid)
{
    auto link = std::make_unique<SharerLink>();
    link->stream = std::make_unique<GroupStream>(sock, peer, uuid, m_viewObserver);
    ScreenGroupVideoClient& client = link->stream->Client();
    // The share ends with its stream, as the connection's watch judges it
    // (a short outage, or a sharer busy while its link answers, ends
    // nothing). The report comes on the connection's own worker, which
    // ending the share joins: the end worker ends exactly this link if it
    // still runs. The link outlives that worker; its id is set before Start.
    client.SetLinkWatch(kGroupViewerWatch);
    client.SetEndCallback([this, uuid, self = link.get()](GroupStreamEnd why) {
        m_ends->Push(EndReport{uuid, self->id, true, why});
    });
    link->ip = client.GetIP();
    sockaddr addr = client.GetClientAddr();
    sockaddr_in v4{};
    std::memcpy(&v4, &addr, sizeof(v4));
    link->port = ksnet::PortOf(v4);
    link->tap.view = link->stream->View().get();
    client.RegisterObserver(&link->tap);
    return link;
}

std::unique_ptr<ScreenGroupHostShares::SharerLink> ScreenGroupHostShares::InstallLocked(
    Share& share, std::unique_ptr<SharerLink> link)
{
    link->id = share.attempt;
    link->relay = share.relay;
    link->tap.relay = link->relay.get();
    // Relayed, the host's own view never holds the members' stream up: it
    // is fed apart from the relay, and a full sink drops up to the next key
    // frame.
    if (link->relay) {
        link->stream->View()->Stream()->SetDropWhenFull(true);
        link->tap.feeder = std::make_unique<ViewFeeder>(link->stream->View());
    }
    share.stage = Stage::Running;
    return std::exchange(share.link, std::move(link));
}

void ScreenGroupHostShares::Announce(const std::string& uuid, unsigned long long linkId)
{
    // Kind 0 goes out before the stream reads its first byte and before its
    // end can be told: an end that comes first (the page, the member's
    // leaving) leaves its kind 2 to this report, so the main program hears
    // of them in order and deletes what it made for the start.
    m_callback.ReportStatus(ScreenGroupCallback::StreamStarted, uuid, true);
    UDPClientManager* udp = UDPClientManager::GetInstance();
    udp->AddClient(uuid, "", 0);

    std::vector<std::unique_ptr<RemoteStarter>> done;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        ended = found == m_shares.end() || !found->second.link;
        // A newer connection of the uuid reports and starts itself.
        if (!ended && found->second.link->id == linkId)
            StartLocked(uuid, found->second, done);
    }
    if (ended) {
        udp->RemoveClient(uuid);
        m_callback.ReportStreamEnded(uuid);
    }
    for (auto& starter : done)
        starter->thread.join();
}

void ScreenGroupHostShares::StartLocked(const std::string& uuid, Share& share,
                                        std::vector<std::unique_ptr<RemoteStarter>>& done)
{
    share.link->announced = true;
    share.link->stream->Start();
    auto& starters = share.starters;
    for (auto it = starters.begin(); it != starters.end();) {
        if ((*it)->done.load()) {
            done.push_back(std::move(*it));
            it = starters.erase(it);
        } else {
            ++it;
        }
    }
    auto starter = std::make_unique<RemoteStarter>();
    RemoteStarter* raw = starter.get();
    raw->thread = std::thread([this, raw, uuid, memberIp = share.memberIp] {
        StartRemoteControl(uuid, memberIp);
        raw->done.store(true);
    });
    starters.push_back(std::move(starter));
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
    if (found == m_shares.end() || !found->second.link)
        return;  // the share ended meanwhile
    Share& share = found->second;
    if (share.view && share.view->With([](Groupcast& view) { view.SetRemoteControl(true); })) {
        KSLOG(1) << "remote control of " << uuid << " on";
    } else {
        share.link->remoteGranted = true;  // applied by CreateView
        KSLOG(1) << "remote control of " << uuid << " waits for its view";
    }
}

// ---- the view -----------------------------------------------------------------

void ScreenGroupHostShares::CreateView(const std::string& uuid, void* parent)
{
    std::shared_ptr<GroupViewHandle> handle;
    if (!LiveShareView(uuid, &handle)) {
        CreateLateView(uuid, static_cast<QWidget*>(parent));
        return;
    }
    if (!handle)
        handle = std::make_shared<GroupViewHandle>(uuid, m_viewObserver);
    Groupcast* view = handle->GuiWindow();
    const bool made = view == nullptr;
    if (made)
        view = new Groupcast(static_cast<QWidget*>(parent), uuid, handle);
    ViewAttached attached;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!AttachViewLocked(uuid, handle, view, &attached)) {
            // Ended (or replaced) while the view was made: nobody would
            // find or end it.
            KSLOG(2) << "the share of " << uuid << " ended while its view was made";
            if (made)
                view->deleteLater();
            return;
        }
    }
    if (attached.previous)
        attached.previous->EndSource();  // a view made before the stream came
    if (attached.remote)
        view->SetRemoteControl(true);
    if (attached.counted)
        AppState::GetInstance()->AddScreenGroupShowingWindowCount();
    if (made)
        StartView(uuid, attached);
}

bool ScreenGroupHostShares::LiveShareView(const std::string& uuid, std::shared_ptr<GroupViewHandle>* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_shares.find(uuid);
    if (found == m_shares.end() || found->second.stage == Stage::Ending)
        return false;
    *handle = found->second.link ? found->second.link->stream->View() : found->second.view;
    return true;
}

bool ScreenGroupHostShares::AttachViewLocked(const std::string& uuid, const std::shared_ptr<GroupViewHandle>& handle,
                                             Groupcast* view, ViewAttached* attached)
{
    auto found = m_shares.find(uuid);
    const bool current = found != m_shares.end() && found->second.stage != Stage::Ending &&
                         (!found->second.link || found->second.link->stream->View() == handle);
    if (!current)
        return false;
    Share& share = found->second;
    if (share.toMe) {
        view->ShowCloseButton(true);
        attached->counted = !share.counted;
        share.counted = true;
    }
    if (share.view != handle)
        attached->previous = std::exchange(share.view, handle);
    attached->relay = share.relay;
    attached->linked = share.link != nullptr;
    if (attached->linked) {
        attached->ip = share.link->ip;
        attached->port = share.link->port;
        attached->remote = std::exchange(share.link->remoteGranted, false);
    }
    return true;
}

void ScreenGroupHostShares::StartView(const std::string& uuid, const ViewAttached& attached)
{
    // A new view's first picture: through the relay's pacer on a share to
    // the group, so that it costs the room no more than a viewer's.
    if (attached.relay)
        attached.relay->KeyFrameWanted();
    else
        SendToMember(uuid, ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
    if (!attached.linked)
        return;
    std::string hostUuid = ConfigSys::GetUUID();
    std::string ip = attached.ip;
    SendToMember(uuid, ProtocolManager::ScreenGroupStartDeskTopSyncMsg(NewSequence(), ip, attached.port, hostUuid));
    SendToMember(uuid, ProtocolManager::DesktopStartRequest(NewSequence(), ip, attached.port));
}

void ScreenGroupHostShares::CreateLateView(const std::string& uuid, QWidget* parent)
{
    auto late = std::make_shared<GroupViewHandle>(uuid, m_viewObserver);
    auto* view = new Groupcast(parent, uuid, late);
    std::optional<Share> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        if (found != m_shares.end() && found->second.stage != Stage::Ending) {
            // Invited again meanwhile: the main program asks again after
            // that share's start.
            view->deleteLater();
            late->EndSource();
            return;
        }
        if (found != m_shares.end())
            previous = TakeEndingLocked(found);
        Share& share = m_shares[uuid];
        share.stage = Stage::Ending;
        share.view = late;
    }
    if (previous)
        Finish(uuid, std::move(*previous));
    KSLOG(2) << "a view of " << uuid << " without a share";
    SendToMember(uuid, ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
}

void* ScreenGroupHostShares::GetView(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_shares.find(uuid);
    if (found == m_shares.end() || !found->second.view)
        return nullptr;
    return found->second.view->GuiWindow();
}

void ScreenGroupHostShares::ReportFullScreen(const std::string& uuid, bool full)
{
    m_callback.ReportStatus(ScreenGroupCallback::FullScreenRequested, uuid, full);
}

void ScreenGroupHostShares::KeyFrameWanted(const std::string& uuid)
{
    // A share to the group: the whole room pays for the key frame.
    if (const auto relay = RelayOf(uuid))
        relay->KeyFrameWanted();
    else
        SendToMember(uuid, ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
}

std::shared_ptr<ScreenGroupRelay> ScreenGroupHostShares::RelayOf(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_shares.find(uuid);
    if (found == m_shares.end() || found->second.stage == Stage::Ending)
        return nullptr;
    return found->second.relay;
}

// ---- members and relays ----------------------------------------------------------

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
            AllowMembersLocked(*share.relay, uuid, members);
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

void ScreenGroupHostShares::AllowMembersLocked(ScreenGroupRelay& relay, const std::string& sharerUuid,
                                               const MemberList& members)
{
    m_membersVersion = std::max(m_membersVersion, members.version);
    // Counted per address: members behind one NAT each watch the relay,
    // also beside the sharer.
    GroupViewerCounts viewers;
    for (const auto& member : members.members)
        if (member.GetUuid() != sharerUuid)
            ++viewers[member.GetIp()];
    relay.SetAllowedViewers(std::move(viewers));
}

int ScreenGroupHostShares::InvitedToMeLocked() const
{
    int count = 0;
    for (const auto& [uuid, share] : m_shares)
        count += share.toMe && share.stage != Stage::Ending ? 1 : 0;
    return count;
}

ControllerStatus ScreenGroupHostShares::StatusLocked() const
{
    bool toGroup = false;
    for (const auto& [uuid, share] : m_shares) {
        if (share.stage == Stage::Ending)
            continue;
        if (share.toMe)
            return ControllerInvitingShareToMe;
        toGroup = true;
    }
    return toGroup ? ControllerInvitingShareToGroup : ControllerIdle;
}

}  // namespace screengroup
