// The member command client against a scripted host on loopback: the join
// request, the host's answer, the broadcast (video connection and view), the
// invitation to share, the stop commands, leaving, a lost host and hostile
// input. The member's own screen is a dispatcher over a test source; the
// host's broadcast comes from a real group video server.
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/DesktopMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "screengroup/Groupcast.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "screengroup/ScreenGroupCmdTcpClient.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/UDPClientManager.h"
#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/screengroup/GroupViewer.h"
#include "tests/screengroup/LoopbackListener.h"
#include "tests/screengroup/MemberRig.h"
#include "tests/support/GroupNet.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestDesktopSource.h"
#include "tests/support/TestSupport.h"

namespace {

using sgtest::Message;

const char kHostUuid[] = "host-uuid-7f3a";
const char kPin[] = "482915";

std::shared_ptr<DataBuffer> ConnectResponse(int result, const std::string& name, const std::string& uuid,
                                            const std::string& reason = "")
{
    return ProtocolManager::SessionConnectResponse(1, result, reason, 0, name, "1.0", uuid, 4, 0, {}, "", false,
                                                   false, 0, 0, false, true);
}

// A stream start; the host's own uuid is its broadcast.
std::shared_ptr<DataBuffer> Notify(std::string ip, int port, std::string id = kHostUuid, std::string name = "Sharer")
{
    return ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(7, ip, port, id, name);
}

// A member client over the socket `host` accepted, its page `observer`.
std::unique_ptr<ScreenGroupCmdTcpClient> StartedMember(sgtest::ScriptedHost& host, sgtest::Recorder& observer,
                                                       Avhub::VideoSourceDispatcher* dispatcher)
{
    ksnet::SOCKET sock = ksnet::kInvalidSocket;
    sockaddr address{};
    if (!host.Connect(&sock, &address))
        return nullptr;
    auto client = std::make_unique<ScreenGroupCmdTcpClient>(sock, address, kPin, dispatcher);
    client->RegisterObserver(&observer);
    client->RegisterCallback(observer.Callback());
    if (!client->Start())
        return nullptr;
    return client;
}

// The host read the member's request and accepted it.
bool Accepted(sgtest::ScriptedHost& host, sgtest::Recorder& observer)
{
    if (!host.Expect(1, 1))
        return false;
    host.Send(ConnectResponse(1, "Room A", kHostUuid));
    return observer.WaitFor("success:Room A");
}

// A member client over the socket `host` accepted, joined: the host read its
// request and accepted it. Null otherwise.
std::unique_ptr<ScreenGroupCmdTcpClient> JoinedMember(sgtest::ScriptedHost& host, sgtest::Recorder& observer,
                                                      Avhub::VideoSourceDispatcher* dispatcher)
{
    auto client = StartedMember(host, observer, dispatcher);
    if (!client || !Accepted(host, observer))
        return nullptr;
    return client;
}

// Log lines so far that contain `text`.
size_t LogLinesWith(const std::string& text)
{
    const auto lines = kstest::CapturedLogLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// The member's answer to an invitation: its group server's port, 0 when
// none came.
unsigned short Invite(sgtest::ScriptedHost& host, int sequence)
{
    host.Send(ProtocolManager::DesktopPrepareRequest(sequence, 1920, 1080));
    const Message m = host.Expect(4, 101);
    const auto* answer = dynamic_cast<SDK_Desktop::RDResponseMessage*>(m.get());
    return answer ? static_cast<unsigned short>(answer->videoPort) : 0;
}

// A listening socket of a scripted server on `address`, made in the node
// the calling thread is in.
class NodeListener {
public:
    explicit NodeListener(const std::string& address)
        : fd_(kstest::BindTo(SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, address.c_str(), 0, 5)),
          port_(fd_ >= 0 ? kstest::LocalPort(fd_) : 0)
    {
    }
    ~NodeListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    NodeListener(const NodeListener&) = delete;
    NodeListener& operator=(const NodeListener&) = delete;
    unsigned short port() const { return port_; }
    // One pending connection as a non-blocking socket, -1 when none.
    int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

class MemberClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!sgtest::HaveDisplay(&why))
            GTEST_SKIP() << why;
        parent = std::make_unique<QWidget>();
        auto owned = std::make_unique<avtest::TestDesktopSource>();
        source = owned.get();
        dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>(std::move(owned));
    }
    void TearDown() override
    {
        client.reset();
        dispatcher.reset();
    }

    void StartMember() { StartMemberWith(recorder); }
    void StartMemberWith(sgtest::Recorder& observer)
    {
        client = StartedMember(host, observer, dispatcher.get());
        ASSERT_TRUE(client);
    }

    // Joined: the host read the request and accepted it.
    void Join()
    {
        StartMember();
        ASSERT_TRUE(Accepted(host, recorder));
    }

    // The host's broadcast server, with its own test source.
    struct Broadcast {
        Broadcast()
        {
            auto owned = std::make_unique<avtest::TestDesktopSource>();
            source = owned.get();
            dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>(std::move(owned));
            server = std::make_unique<ScreenGroupTcpServerManager>(dispatcher.get());
            server->SetAllowedAddresses({"127.0.0.1"});
            server->Start(GroupVideoPorts(), kGroupVideoPortCount);
        }
        ~Broadcast()
        {
            server.reset();
            dispatcher.reset();
        }
        avtest::TestDesktopSource* source;
        std::unique_ptr<Avhub::VideoSourceDispatcher> dispatcher;
        std::unique_ptr<ScreenGroupTcpServerManager> server;
    };

    // Announces the broadcast and waits for the member's video connection.
    void ViewBroadcast(Broadcast& broadcast)
    {
        ASSERT_NE(broadcast.server->GetServerPort(), 0);
        host.Send(Notify("127.0.0.1", broadcast.server->GetServerPort()));
        ASSERT_TRUE(recorder.WaitFor(std::string("kind0:") + kHostUuid + ":true"));
        ASSERT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().size() == 1; }));
    }

    sgtest::ScriptedHost host;
    sgtest::Recorder recorder;
    avtest::TestDesktopSource* source = nullptr;
    std::unique_ptr<Avhub::VideoSourceDispatcher> dispatcher;
    std::unique_ptr<ScreenGroupCmdTcpClient> client;
    std::unique_ptr<QWidget> parent;  // of the views
};

TEST_F(MemberClientTest, JoinRequestNamesAScreenGroupMemberWithItsPinCode)
{
    StartMember();
    const Message m = host.Expect(1, 1);
    const auto* request = dynamic_cast<SDK_Session::ConnectRequestMessage*>(m.get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->deviceType, 13);
    EXPECT_EQ(request->deviceVersion, "66");
    EXPECT_EQ(request->functions, (std::vector<int>{1, 4, 6, 7, 19, 666}));
    EXPECT_EQ(request->pinCode, kPin);
    EXPECT_EQ(request->connectType, 0);
    EXPECT_EQ(request->deviceUuid, ConfigSys::GetUUID());
    EXPECT_EQ(request->deviceName, AppState::GetInstance()->GetClientName());
    // While joined the member says it is there.
    EXPECT_TRUE(host.Expect(0, 0));
}

TEST_F(MemberClientTest, ConnectResponseReachesTheConnectPage)
{
    struct Case {
        int result;
        std::string name;
        std::string expected;
    };
    const std::string longName(500, 'n');
    const std::vector<Case> cases = {
        {1, "Room A", "success:Room A"},
        {1, "<b>Room</b>\n\x01" "B", "success:<b>Room</b>  B"},
        {1, longName, "success:" + std::string(ScreenGroupCmdTcpClient::kMaxHostNameChars, 'n') + "\u2026"},
        {1, "Caf\xC3\xA9 \xFF", "success:Caf\xC3\xA9 \uFFFD"},
        {0, "Room A", "fail"},
        {-3, "Room A", "fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        sgtest::Recorder page;
        StartMemberWith(page);
        ASSERT_TRUE(host.Expect(1, 1));
        host.Send(ConnectResponse(c.result, c.name, kHostUuid, "wrong pin"));
        ASSERT_TRUE(page.WaitFor(c.expected));
        EXPECT_EQ(client->GetHostUuid(), kHostUuid);
        EXPECT_EQ(page.Events().size(), 1u);
        client.reset();
    }
}

TEST_F(MemberClientTest, BroadcastOpensTheVideoConnectionAndTheViewAndItsEndEndsTheView)
{
    Join();
    auto broadcast = std::make_unique<Broadcast>();
    ViewBroadcast(*broadcast);

    client->CreateView(kHostUuid, true, parent.get());
    ASSERT_NE(client->GetView(kHostUuid), nullptr);
    // A key-frame request and the start of the desktop sync with the video
    // connection's own port.
    EXPECT_TRUE(host.Expect(4, 4));
    const Message sync = host.Expect(4, 7);
    const auto* start = dynamic_cast<SDK_Desktop::ScreenGroupStartDeskTopSyncMessage*>(sync.get());
    ASSERT_NE(start, nullptr);
    EXPECT_GT(start->port, 0);
    EXPECT_EQ(start->deviceId, ConfigSys::GetUUID());
    EXPECT_EQ(start->clientIp, AppState::GetInstance()->GetNetworkInfo().ip);

    // A second announcement replaces the connection: the first server loses
    // its viewer, and its end no longer concerns the member.
    const std::string started = std::string("kind0:") + kHostUuid + ":true";
    const std::string ended = std::string("kind2:") + kHostUuid;
    auto second = std::make_unique<Broadcast>();
    host.Send(Notify("127.0.0.1", second->server->GetServerPort()));
    ASSERT_TRUE(recorder.WaitFor(started, 2));
    EXPECT_TRUE(sgtest::PumpUntil([&] { return broadcast->server->GetViewerStats().empty(); }));
    EXPECT_TRUE(sgtest::PumpUntil([&] { return second->server->GetViewerStats().size() == 1; }));
    delete client->GetView(kHostUuid);
    client->CreateView(kHostUuid, true, parent.get());
    broadcast.reset();

    // The host's server goes away: the view ends.
    EXPECT_EQ(recorder.Count(ended), 0u);
    second.reset();
    EXPECT_TRUE(recorder.WaitFor(ended));
    // The main program deletes the view now (here its parent does, later).
    EXPECT_EQ(client->GetView(kHostUuid), nullptr);
}

// Two stream starts that reach the member before the GUI thread handles the
// first (the host announced twice, a few milliseconds apart): the main
// program asks for a view once per report and replaces the view it got
// before by the one it gets now, deleting the old one at once, as the play
// window does. The view left is the one the stream feeds, and the one
// deleted is fed no more.
TEST_F(MemberClientTest, StreamStartsQueuedBeforeTheViewIsMadeFeedTheViewThatIsShown)
{
    Join();
    const std::string started = std::string("kind0:") + kHostUuid + ":true";
    Broadcast first;
    Broadcast second;
    host.Send(Notify("127.0.0.1", first.server->GetServerPort()));
    ASSERT_TRUE(recorder.WaitFor(started));
    host.Send(Notify("127.0.0.1", second.server->GetServerPort()));
    ASSERT_TRUE(recorder.WaitFor(started, 2));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return second.server->GetViewerStats().size() == 1; }));

    parent->resize(640, 480);
    parent->show();
    Groupcast* shown = nullptr;
    for (int report = 0; report < 2; ++report) {
        client->CreateView(kHostUuid, true, parent.get());
        Groupcast* view = client->GetView(kHostUuid);
        ASSERT_NE(view, nullptr);
        if (shown && shown != view)
            delete shown;
        shown = view;
    }
    shown->resize(640, 480);
    shown->show();
    // Pictures of the second connection reach the view that is left.
    second.dispatcher->StartDispatch();
    EXPECT_TRUE(sgtest::PumpUntil([&] {
        second.source->Emit();
        return shown->RenderArea().width > 0;
    })) << "the view shown got no picture";
    second.dispatcher->StopDispatch();
    parent->hide();
}

// The viewer outlives its member client (the main program deletes it only
// when it handles the end of its stream): a click or a picture that comes
// to it meanwhile reaches nothing of the client, whether the member left or
// lost its host and was replaced by a new connection.
TEST_F(MemberClientTest, AViewThatOutlivesItsMemberClientReachesNothingOfIt)
{
    const char* const ways[] = {"leave", "lost host"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        sgtest::ScriptedHost viewedHost;
        sgtest::Recorder page;
        auto member = JoinedMember(viewedHost, page, dispatcher.get());
        ASSERT_TRUE(member);
        Broadcast broadcast;
        viewedHost.Send(Notify("127.0.0.1", broadcast.server->GetServerPort()));
        ASSERT_TRUE(page.WaitFor(std::string("kind0:") + kHostUuid + ":true"));
        parent->resize(320, 240);
        parent->show();
        member->CreateView(kHostUuid, true, parent.get());
        std::unique_ptr<Groupcast> view(member->GetView(kHostUuid));
        ASSERT_NE(view, nullptr);
        view->resize(320, 240);
        view->show();
        ASSERT_TRUE(sgtest::PumpUntil([&] { return view->IsSinkOpen(); }));

        if (std::string(way) == "leave") {
            member->DisConnect();
        } else {
            viewedHost.Close();
            ASSERT_TRUE(page.WaitFor("reconnect:127.0.0.1:" + std::to_string(viewedHost.port())));
        }
        member.reset();
        const size_t events = page.Events().size();
        for (const char* name : {"fullScreenButton", "keyboardButton"}) {
            auto* button = view->findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr) << name;
            button->click();
        }
        // A predicted picture without a key frame makes the viewer ask its
        // source for one.
        std::vector<unsigned char> delta = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x04};
        delta.resize(64, 0x5A);
        for (int i = 0; i < 3; ++i)
            view->OnVideoData(delta.data(), static_cast<int>(delta.size()));
        EXPECT_EQ(page.Events().size(), events) << "a click reached the member client";
        view.reset();
        parent->hide();
    }
}

// A member's share shown to the group is announced under the sharer's uuid
// (the host relays it): a stream of its own beside the host's broadcast,
// reported under the sharer's uuid, with a view and a video connection of
// its own. The end of the share (19/2) ends it alone, and a share of
// another member takes its place.
TEST_F(MemberClientTest, AShareToTheGroupIsShownBesideTheBroadcastUnderTheSharersUuid)
{
    Join();
    // The host announces its broadcast as a host does: under its persistent
    // uuid (not the one of its connect answer) and its receiver name.
    Broadcast broadcast;
    host.Send(Notify("127.0.0.1", broadcast.server->GetServerPort(), "host-persistent-uuid", "Room A"));
    ASSERT_TRUE(recorder.WaitFor(std::string("kind0:") + kHostUuid + ":true"));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().size() == 1; }));
    client->CreateView(kHostUuid, true, parent.get());
    Groupcast* hostView = client->GetView(kHostUuid);
    ASSERT_NE(hostView, nullptr);

    Broadcast share;
    host.Send(Notify("127.0.0.1", share.server->GetServerPort(), "sharer-a"));
    ASSERT_TRUE(recorder.WaitFor("kind0:sharer-a:true"));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return share.server->GetViewerStats().size() == 1; }));
    client->CreateView("sharer-a", true, parent.get());
    Groupcast* shareView = client->GetView("sharer-a");
    ASSERT_NE(shareView, nullptr);
    EXPECT_NE(shareView, hostView);
    EXPECT_EQ(client->GetView(kHostUuid), hostView);
    EXPECT_EQ(broadcast.server->GetViewerStats().size(), 1u);
    auto* full = shareView->findChild<QPushButton*>("fullScreenButton");
    ASSERT_NE(full, nullptr);
    full->click();
    EXPECT_TRUE(recorder.WaitFor("kind1:sharer-a:true"));

    Broadcast other;
    host.Send(Notify("127.0.0.1", other.server->GetServerPort(), "sharer-b"));
    ASSERT_TRUE(recorder.WaitFor("kind0:sharer-b:true"));
    EXPECT_EQ(recorder.Count("kind2:sharer-a"), 1u);
    EXPECT_TRUE(sgtest::PumpUntil([&] { return share.server->GetViewerStats().empty(); }));
    EXPECT_EQ(client->GetView("sharer-a"), nullptr);
    delete shareView;  // as the main program does on the report of its end

    host.Send(ProtocolManager::ScreenGroupServerCloseShareRequest(60, "", "", ""));
    ASSERT_TRUE(recorder.WaitFor("kind2:sharer-b"));
    EXPECT_TRUE(sgtest::PumpUntil([&] { return other.server->GetViewerStats().empty(); }));
    EXPECT_EQ(recorder.Count(std::string("kind2:") + kHostUuid), 0u);
    EXPECT_EQ(client->GetView(kHostUuid), hostView);
    EXPECT_EQ(broadcast.server->GetViewerStats().size(), 1u);
}

TEST_F(MemberClientTest, StopCommandsEndTheViewOnlyWhileOneRuns)
{
    Join();
    struct Case {
        const char* name;
        std::shared_ptr<DataBuffer> bytes;
    };
    const std::vector<Case> cases = {
        {"4/103", ProtocolManager::DesktopQuitResponse(3, 0)},
        {"19/2", ProtocolManager::ScreenGroupServerCloseShareRequest(4, kHostUuid, "", "")},
    };
    const std::string ended = std::string("kind2:") + kHostUuid;
    size_t reported = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a video connection: nothing. The 4/1 answer shows the
        // command before it was worked off.
        host.Send(c.bytes);
        host.Send(ProtocolManager::DesktopPrepareRequest(9, 1920, 1080));
        ASSERT_TRUE(host.Expect(4, 101));
        EXPECT_EQ(recorder.Count(ended), reported);
        // With one: the view ends.
        Broadcast broadcast;
        ViewBroadcast(broadcast);
        host.Send(c.bytes);
        ASSERT_TRUE(recorder.WaitFor(ended, ++reported));
        ASSERT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().empty(); }));
    }
    // 1/102: the host ends the group.
    host.Send(ProtocolManager::SessionDisconnectResponse(5));
    EXPECT_TRUE(recorder.WaitFor(ended, ++reported));
    EXPECT_TRUE(recorder.WaitFor("exit"));
}

TEST_F(MemberClientTest, InvitationStartsTheGroupServerAndStreamsThisScreen)
{
    Join();
    host.Send(ProtocolManager::DesktopPrepareRequest(31, 1280, 720));
    const Message m = host.Expect(4, 101);
    const auto* answer = dynamic_cast<SDK_Desktop::RDResponseMessage*>(m.get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sequence, 31u);
    EXPECT_EQ(answer->resultType, 1);
    EXPECT_EQ(answer->screenWidth, 1920);  // the dispatcher's size before its first frame
    EXPECT_EQ(answer->screenHeight, 1080);
    EXPECT_EQ(answer->videoIp, AppState::GetInstance()->GetNetworkInfo().ip);
    const unsigned short port = client->GetGroupServerPort();
    EXPECT_EQ(answer->videoPort, port);
    EXPECT_GE(port, kGroupVideoFirstPort);
    EXPECT_LT(port, kGroupVideoFirstPort + kGroupVideoPortCount);

    // A second invitation reuses the running server.
    host.Send(ProtocolManager::DesktopPrepareRequest(32, 1280, 720));
    const Message again = host.Expect(4, 101);
    ASSERT_TRUE(again);
    EXPECT_EQ(dynamic_cast<SDK_Desktop::RDResponseMessage*>(again.get())->videoPort, port);

    // The host starts the cast, and its video connection reaches the
    // member's server only afterwards (it may well be accepted later).
    {
        host.Send(ProtocolManager::DesktopStartRequest(33, "127.0.0.1", port));
        host.Send(ProtocolManager::DesktopPrepareRequest(34, 1280, 720));
        ASSERT_TRUE(host.Expect(4, 101));
        EXPECT_FALSE(source->running());
        sgtest::GroupViewer viewer;
        ASSERT_TRUE(viewer.Connect(port));
        ASSERT_TRUE(sgtest::PumpUntil([&] { return source->running(); }));
        ASSERT_TRUE(sgtest::PumpUntil([&] {
            source->Emit();
            return viewer.Count() >= 3;
        }));
    }
    // The host's viewer left: its stream stops.
    EXPECT_TRUE(sgtest::PumpUntil([&] { return !source->running(); }));
}

// While this member shares (to the group, for all the host knows), its one
// stream is the room's: a host that floods it with key-frame requests (4/4)
// gets at most one key frame every kViewerKeyFrameGap, together with the
// ones the share's own viewer and the Ping cycle ask for.
TEST_F(MemberClientTest, ASharerObeysAKeyFrameRequestFloodOnlyAtTheViewersPace)
{
    using Clock = std::chrono::steady_clock;
    Join();
    const unsigned short port = Invite(host, 31);
    ASSERT_NE(port, 0);
    host.Send(ProtocolManager::DesktopStartRequest(33, "127.0.0.1", port));
    sgtest::GroupViewer viewer;
    ASSERT_TRUE(viewer.Connect(port));
    ASSERT_TRUE(sgtest::PumpUntil([&] {
        source->Emit();
        return viewer.Count() >= 3;
    }));

    const int before = source->keyRequests();
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < 3 * kViewerKeyFrameGap; ++i) {
        host.Send(ProtocolManager::DesktopKeyFrameRequest(100 + i));
        source->Emit();
        sgtest::PumpUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    const auto elapsed = Clock::now() - start;
    const int asked = source->keyRequests() - before;
    // One more for a request held from before the span.
    EXPECT_LE(asked, elapsed / kViewerKeyFrameGap + 2)
        << asked << " key frames in " << std::chrono::duration<double>(elapsed).count() << " s";
    EXPECT_GE(asked, 2) << "the host's requests were not obeyed at all";
}

// Invited, the member serves its screen to the inviting host's address and
// to no other, and only until the share ends: by the host's end of the share
// (its 19/2, once no viewer of the host is connected; the host's viewer
// leaving after the 19/2 is the other way round, in the broadcast stop test
// below) or by the end of the host's connection.
TEST_F(MemberClientTest, TheSharedScreenGoesOnlyToTheInvitingHostWhileTheShareLasts)
{
    enum class End { kCloseWithoutViewer, kConnectionEnds };
    const std::pair<const char*, End> cases[] = {
        {"19/2 while no viewer of the host is connected", End::kCloseWithoutViewer},
        {"the host's connection closes", End::kConnectionEnds},
    };
    for (const auto& [name, end] : cases) {
        SCOPED_TRACE(name);
        sgtest::ScriptedHost inviting;
        sgtest::Recorder page;
        auto member = JoinedMember(inviting, page, dispatcher.get());
        ASSERT_TRUE(member);
        const unsigned short port = Invite(inviting, 31);
        ASSERT_NE(port, 0);
        inviting.Send(ProtocolManager::DesktopStartRequest(33, "127.0.0.1", port));

        // The host's command connection comes from 127.0.0.1; another
        // address of this machine plays a third receiver.
        auto hostViewer = std::make_unique<sgtest::GroupViewer>();
        sgtest::GroupViewer third;
        ASSERT_TRUE(hostViewer->Connect(port));
        ASSERT_TRUE(third.Connect(port, "127.0.0.1", "127.0.0.2"));
        ASSERT_TRUE(sgtest::PumpUntil([&] {
            source->Emit();
            return hostViewer->Count() >= 3;
        }));
        EXPECT_TRUE(sgtest::PumpUntil([&] { return third.Ended(); }));
        EXPECT_EQ(third.Count(), 0u);

        if (end == End::kCloseWithoutViewer) {
            const size_t left = LogLinesWith("ScreenGroupTcpDisconnect,");
            hostViewer.reset();
            ASSERT_TRUE(sgtest::PumpUntil([&] { return LogLinesWith("ScreenGroupTcpDisconnect,") > left; }));
            inviting.Send(ProtocolManager::ScreenGroupServerCloseShareRequest(40, "", "", ""));
        } else {
            inviting.Close();
        }
        ASSERT_TRUE(sgtest::PumpUntil([&] { return member->GetGroupServerPort() == 0; }));
        EXPECT_TRUE(sgtest::PumpUntil([&] { return (!hostViewer || hostViewer->Ended()) && !source->running(); }));
        // Nothing is served there any more, not even to the host: the
        // member's server listens no more (the freed port may well be
        // another test's by now).
        EXPECT_TRUE(sgtest::PumpUntil([&] { return !kstest::ListensHere(port); }));
        member.reset();
    }
}

// The host stops its broadcast (4/103, then a 19/2 naming the host) while
// this member views it and shares its own screen to the host with remote
// control on: the view of the broadcast ends, and the share goes on (the
// host's viewer keeps getting pictures, the remote control stays). The
// host's end of the share, a 19/2 naming nobody and then its viewer closing,
// ends the share and leaves nothing of it.
TEST_F(MemberClientTest, ABroadcastStopEndsOnlyTheViewOfTheBroadcast)
{
    Join();
    Broadcast broadcast;
    ViewBroadcast(broadcast);
    client->CreateView(kHostUuid, true, parent.get());
    Groupcast* hostView = client->GetView(kHostUuid);
    ASSERT_NE(hostView, nullptr);
    const unsigned short port = Invite(host, 50);
    ASSERT_NE(port, 0);
    host.Send(ProtocolManager::DesktopStartRequest(51, "127.0.0.1", port));
    auto hostViewer = std::make_unique<sgtest::GroupViewer>();
    ASSERT_TRUE(hostViewer->Connect(port));
    ASSERT_TRUE(sgtest::PumpUntil([&] {
        source->Emit();
        return hostViewer->Count() >= 3;
    }));
    sgtest::UdpPort beats;
    host.Send(ProtocolManager::ScreenGroupServerStartRemoteControl(52, std::to_string(beats.port())));
    for (int i = 0; i < ScreenGroupCmdTcpClient::kBeatCount; ++i)
        ASSERT_FALSE(beats.Receive().empty()) << i;
    ASSERT_NE(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);

    const std::string ended = std::string("kind2:") + kHostUuid;
    const size_t stops = LogLinesWith("stopped its broadcast");
    host.Send(ProtocolManager::DesktopQuitResponse(53, 1));
    host.Send(ProtocolManager::ScreenGroupServerCloseShareRequest(54, "host-persistent-uuid", "", ""));
    ASSERT_TRUE(recorder.WaitFor(ended));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return LogLinesWith("stopped its broadcast") > stops; }));
    EXPECT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().empty(); }));
    EXPECT_EQ(client->GetView(kHostUuid), nullptr);
    delete hostView;  // as the main program does on the report of its end

    const size_t before = hostViewer->Count();
    EXPECT_TRUE(sgtest::PumpUntil([&] {
        source->Emit();
        return hostViewer->Count() >= before + 3;
    })) << "the share froze with the broadcast's stop";
    EXPECT_FALSE(hostViewer->Ended());
    EXPECT_EQ(client->GetGroupServerPort(), port);
    EXPECT_TRUE(source->running());
    EXPECT_NE(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
    // A broadcast announced where nothing listens any more cannot be
    // viewed; the share's remote control is no part of that view.
    unsigned short closedPort = 0;
    {
        Broadcast gone;
        closedPort = gone.server->GetServerPort();
    }
    const size_t failed = LogLinesWith("broadcast failed connection cant be built");
    host.Send(Notify("127.0.0.1", closedPort, "host-persistent-uuid", "Room A"));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return LogLinesWith("broadcast failed connection cant be built") > failed; }));
    EXPECT_NE(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);

    // The host's end of the share: the 19/2 first, its viewer after it.
    const size_t told = LogLinesWith("ended the share");
    host.Send(ProtocolManager::ScreenGroupServerCloseShareRequest(55, "", "", ""));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return LogLinesWith("ended the share") > told; }));
    EXPECT_EQ(client->GetGroupServerPort(), port) << "the share ended before the host's viewer left";
    hostViewer.reset();
    EXPECT_TRUE(sgtest::PumpUntil([&] { return client->GetGroupServerPort() == 0; }));
    EXPECT_TRUE(sgtest::PumpUntil([&] { return !source->running(); }));
    EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
    EXPECT_TRUE(sgtest::PumpUntil([&] { return !kstest::ListensHere(port); }));
    EXPECT_EQ(recorder.Count(ended), 1u) << "the share's end is no view's end here";
}

// A member views the host's broadcast and shares its own screen with remote
// control on. A connection from another address that comes and goes on the
// group video port, a second connection from the host's address while its
// viewer is healthy (served beside it), and the host's viewer leaving and
// coming back at once end neither the view nor the share nor its remote
// control.
TEST_F(MemberClientTest, AViewerThatComesBackOrAStrangerOnTheSharePortEndsNothing)
{
    Join();
    Broadcast broadcast;
    ViewBroadcast(broadcast);
    client->CreateView(kHostUuid, true, parent.get());
    ASSERT_NE(client->GetView(kHostUuid), nullptr);
    const unsigned short port = Invite(host, 50);
    ASSERT_NE(port, 0);
    host.Send(ProtocolManager::DesktopStartRequest(51, "127.0.0.1", port));
    auto hostViewer = std::make_unique<sgtest::GroupViewer>();
    ASSERT_TRUE(hostViewer->Connect(port));
    sgtest::UdpPort beats;
    host.Send(ProtocolManager::ScreenGroupServerStartRemoteControl(52, std::to_string(beats.port())));
    for (int i = 0; i < ScreenGroupCmdTcpClient::kBeatCount; ++i)
        ASSERT_FALSE(beats.Receive().empty()) << i;
    ASSERT_NE(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);

    struct Case {
        const char* what;
        const char* logged;  // the server's line once it dealt with the connection
        bool replaces;       // the connection is the host's viewer from now on
        bool leaveFirst;     // the host's viewer left before it
        const char* from;    // the connection's own address
    };
    const Case cases[] = {
        {"another address comes and goes", "refusing group video viewer 127.0.0.2:", false, false, "127.0.0.2"},
        {"a second connection from the host's address comes and goes", "is served beside 127.0.0.1:", false, false,
         "127.0.0.1"},
        {"the host's viewer leaves and comes back", "ScreenGroupTcpConnect,127.0.0.1:", true, true, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = LogLinesWith(c.logged);
        if (c.leaveFirst) {
            const size_t left = LogLinesWith("ScreenGroupTcpDisconnect,");
            hostViewer.reset();
            ASSERT_TRUE(sgtest::PumpUntil([&] { return LogLinesWith("ScreenGroupTcpDisconnect,") > left; }));
        }
        if (c.replaces) {
            auto next = std::make_unique<sgtest::GroupViewer>();
            ASSERT_TRUE(next->Connect(port));
            if (hostViewer) {
                EXPECT_TRUE(sgtest::PumpUntil([&] { return hostViewer->Ended(); })) << "the old connection stayed";
            }
            hostViewer = std::move(next);
        } else {
            sgtest::GroupViewer passing;
            ASSERT_TRUE(passing.Connect(port, "127.0.0.1", c.from));
        }
        ASSERT_TRUE(sgtest::PumpUntil([&] { return LogLinesWith(c.logged) > before; }));
        // Two Ping cycles later (longer than a viewer gets to come back) the
        // member has had every chance to end something.
        const int keyRequests = source->keyRequests();
        ASSERT_TRUE(sgtest::PumpUntil([&] { return source->keyRequests() >= keyRequests + 2; }));
        EXPECT_EQ(recorder.Count(std::string("kind2:") + kHostUuid), 0u);
        EXPECT_NE(client->GetView(kHostUuid), nullptr);
        EXPECT_EQ(broadcast.server->GetViewerStats().size(), 1u);
        EXPECT_EQ(client->GetGroupServerPort(), port);
        EXPECT_NE(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
        // The share still flows to the host's viewer.
        const size_t got = hostViewer->Count();
        EXPECT_TRUE(sgtest::PumpUntil([&] {
            source->Emit();
            return hostViewer->Count() > got;
        }));
    }
    // The end of the member's own connection to its host ends them.
    host.Close();
    EXPECT_TRUE(recorder.WaitFor(std::string("kind2:") + kHostUuid));
    EXPECT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().empty(); }));
    EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
}

// However the host ends a share it tells its sharer about (its 19/2, naming
// nobody or the sharer), and also when the host's link went away and it
// could not tell: its viewer left and did not come back, or never came to
// the invitation's server. The share ends on this side: the group server
// listens no more, the remote control goes, and the next share's remote
// control (a new beat port) is the one used.
TEST_F(MemberClientTest, TheShareEndsHereHoweverItEndsAtTheHost)
{
    using Stage = ScreenGroupCmdTcpClient::ShareStage;
    enum class End { CloseNamingNobody, CloseNamingTheSharer, ViewerLeftForGood, ViewerNeverCame };
    const std::pair<const char*, End> cases[] = {
        {"19/2 naming nobody", End::CloseNamingNobody},
        {"19/2 naming the sharer", End::CloseNamingTheSharer},
        {"the host's viewer left and did not come back", End::ViewerLeftForGood},
        {"no viewer of the host came", End::ViewerNeverCame},
    };
    Join();
    Broadcast broadcast;
    ViewBroadcast(broadcast);
    int sequence = 60;
    for (const auto& [name, end] : cases) {
        SCOPED_TRACE(name);
        const unsigned short port = Invite(host, sequence++);
        ASSERT_NE(port, 0);
        EXPECT_EQ(client->GetShareStage(), Stage::Offered);
        sgtest::UdpPort beats;
        host.Send(ProtocolManager::ScreenGroupServerStartRemoteControl(sequence++, std::to_string(beats.port())));
        for (int i = 0; i < ScreenGroupCmdTcpClient::kBeatCount; ++i)
            ASSERT_FALSE(beats.Receive().empty()) << "the beats went elsewhere, " << i;
        auto viewer = std::make_unique<sgtest::GroupViewer>();
        if (end != End::ViewerNeverCame) {
            host.Send(ProtocolManager::DesktopStartRequest(sequence++, "127.0.0.1", port));
            ASSERT_TRUE(viewer->Connect(port));
            ASSERT_TRUE(sgtest::PumpUntil([&] {
                source->Emit();
                return viewer->Count() >= 3;
            }));
            EXPECT_EQ(client->GetShareStage(), Stage::Serving);
        }
        const auto since = std::chrono::steady_clock::now();
        switch (end) {
        case End::CloseNamingNobody:
            host.Send(ProtocolManager::ScreenGroupServerCloseShareRequest(sequence++, "", "", ""));
            EXPECT_TRUE(sgtest::PumpUntil([&] { return client->GetShareStage() == Stage::Ending; }));
            viewer.reset();
            break;
        case End::CloseNamingTheSharer:
            viewer.reset();
            host.Send(ProtocolManager::ScreenGroupServerCloseShareRequest(sequence++, ConfigSys::GetUUID(), "", ""));
            break;
        case End::ViewerLeftForGood: viewer.reset(); break;
        case End::ViewerNeverCame: break;
        }
        ASSERT_TRUE(sgtest::PumpUntil([&] { return client->GetGroupServerPort() == 0; }, std::chrono::seconds(30)));
        if (end == End::ViewerLeftForGood) {
            EXPECT_GE(std::chrono::steady_clock::now() - since, ScreenGroupCmdTcpClient::kViewerReturnWait);
        }
        if (end == End::ViewerNeverCame) {
            EXPECT_GE(std::chrono::steady_clock::now() - since, ScreenGroupCmdTcpClient::kOfferWait / 2);
        }
        EXPECT_EQ(client->GetShareStage(), Stage::None);
        EXPECT_TRUE(sgtest::PumpUntil([&] { return !kstest::ListensHere(port) && !source->running(); }));
        EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
        // A share's end is no end of the broadcast shown here.
        EXPECT_EQ(recorder.Count(std::string("kind2:") + kHostUuid), 0u);
        EXPECT_EQ(broadcast.server->GetViewerStats().size(), 1u);
    }
}

// The host's link goes away while this member views its broadcast, for
// longer than the stream rides out: the view ends, and comes back by itself
// once the link does (a connection to the same server that brings the
// stream, reported as a new start), without anything from the host. A
// broadcast stop that comes meanwhile ends that: the server is dialled no
// more. A server that closes the new connection unanswered (it serves this
// member no more; the host's stop is still on its way) shows nothing, and
// is dialled no more either. The host's video server is a scripted one in
// a node of a group network whose link drops every frame while it is away,
// as a radio loss does (a server whose kernel still answers the member's
// probes would be a paused sender, not a lost link); the member and its
// command host are in another node, on its loopback, which stays up.
TEST_F(MemberClientTest, AViewALostLinkEndedComesBackWhenTheLinkDoes)
{
    kstest::GroupNet net(2);
    if (!net.ready()) {
        if (geteuid() == 0)
            FAIL() << "no group network, though root: " << net.why();
        GTEST_SKIP() << "needs a group network (root): " << net.why();
    }
    const int memberNode = 0;
    const int serverNode = 1;
    const std::string serverAddress = net.Address(serverNode);
    // The member's threads, and so every socket it makes, in its node.
    std::unique_ptr<sgtest::ScriptedHost> owned;
    net.Within(memberNode, [&] {
        owned = std::make_unique<sgtest::ScriptedHost>();
        client = StartedMember(*owned, recorder, dispatcher.get());
    });
    ASSERT_TRUE(client);
    sgtest::ScriptedHost& commands = *owned;
    ASSERT_TRUE(Accepted(commands, recorder));
    const std::string started = std::string("kind0:") + kHostUuid + ":true";
    const std::string ended = std::string("kind2:") + kHostUuid;
    enum class Then { Served, StoppedMeanwhile, ClosedUnanswered, MemberGoes };
    // The member client goes in the last case.
    const std::pair<const char*, Then> cases[] = {
        {"the link comes back", Then::Served},
        {"stopped meanwhile", Then::StoppedMeanwhile},
        {"the server closes the new connection unanswered", Then::ClosedUnanswered},
        {"the member client goes while the new connection waits for its answer", Then::MemberGoes},
    };
    for (const auto& [name, then] : cases) {
        SCOPED_TRACE(name);
        const bool stopped = then == Then::StoppedMeanwhile;
        std::unique_ptr<NodeListener> listener;
        net.Within(serverNode, [&] { listener = std::make_unique<NodeListener>(serverAddress); });
        NodeListener& server = *listener;
        ASSERT_NE(server.port(), 0);
        const size_t starts = recorder.Count(started);
        const size_t ends = recorder.Count(ended);
        commands.Send(Notify(serverAddress, server.port()));
        ASSERT_TRUE(recorder.WaitFor(started, starts + 1));
        int accepted = -1;
        ASSERT_TRUE(sgtest::PumpUntil([&] { return (accepted = server.Accept()) >= 0; }));
        const std::string picture = sgtest::Packet(std::string("\x00\x00\x00\x01\x41\x9a", 6), 1);
        ASSERT_EQ(::send(accepted, picture.data(), picture.size(), MSG_NOSIGNAL), static_cast<ssize_t>(picture.size()));
        // Silent from here on: nothing crosses the server's link, neither
        // way, nor does a new handshake.
        ASSERT_TRUE(net.BreakLink(serverNode, kstest::GroupNet::Break::Silent));
        ASSERT_TRUE(recorder.WaitFor(ended, ends + 1));
        if (stopped) {
            // Worked off before the link comes back: the 4/1 after the stop
            // is answered.
            commands.Send(ProtocolManager::DesktopQuitResponse(70, 1));
            commands.Send(ProtocolManager::DesktopPrepareRequest(71, 1920, 1080));
            ASSERT_TRUE(commands.Expect(4, 101));
        }
        // The link comes back.
        ASSERT_TRUE(net.RestoreLink(serverNode, kstest::GroupNet::Break::Silent));
        if (stopped) {
            const int keyRequests = source->keyRequests();
            ASSERT_TRUE(sgtest::PumpUntil([&] { return source->keyRequests() >= keyRequests + 1; }));
            EXPECT_EQ(server.Accept(), -1) << "a stopped broadcast was dialled again";
            EXPECT_EQ(recorder.Count(started), starts + 1);
        } else if (then == Then::MemberGoes) {
            int back = -1;
            ASSERT_TRUE(sgtest::PumpUntil([&] { return (back = server.Accept()) >= 0; })) << "not dialled again";
            // Well within the wait for the server's first byte: the member
            // holds the connection made and waits.
            sgtest::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
            client.reset();
            EXPECT_TRUE(sgtest::PumpUntil([&] {
                char byte = 0;
                const ssize_t n = ::recv(back, &byte, 1, MSG_DONTWAIT);
                return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            }, std::chrono::seconds(10))) << "the connection made for the view outlived its member client";
            ::close(back);
        } else if (then == Then::ClosedUnanswered) {
            int back = -1;
            ASSERT_TRUE(sgtest::PumpUntil([&] { return (back = server.Accept()) >= 0; })) << "not dialled again";
            const size_t refused = LogLinesWith("was refused when dialled again");
            ::close(back);
            ASSERT_TRUE(sgtest::PumpUntil([&] { return LogLinesWith("was refused when dialled again") > refused; }));
            const int keyRequests = source->keyRequests();
            ASSERT_TRUE(sgtest::PumpUntil([&] { return source->keyRequests() >= keyRequests + 1; }));
            EXPECT_EQ(server.Accept(), -1) << "a server that refused the view was dialled again";
            EXPECT_EQ(recorder.Count(started), starts + 1) << "a view was shown that its server refused";
            EXPECT_EQ(recorder.Count(ended), ends + 1);
        } else {
            int back = -1;
            EXPECT_TRUE(sgtest::PumpUntil([&] { return (back = server.Accept()) >= 0; })) << "not dialled again";
            // Connected, the view waits for what its server sends.
            const int keyRequests = source->keyRequests();
            ASSERT_TRUE(sgtest::PumpUntil([&] { return source->keyRequests() >= keyRequests + 1; }));
            EXPECT_EQ(recorder.Count(started), starts + 1) << "shown before its server sent anything";
            if (back >= 0) {
                EXPECT_EQ(::send(back, picture.data(), picture.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(picture.size()));
            }
            EXPECT_TRUE(recorder.WaitFor(started, starts + 2));
            client->CreateView(kHostUuid, true, parent.get());
            EXPECT_NE(client->GetView(kHostUuid), nullptr);
            EXPECT_TRUE(commands.Expect(4, 7)) << "the view that came back did not ask for the stream";
            if (back >= 0)
                ::close(back);
            commands.Send(ProtocolManager::DesktopQuitResponse(72, 1));
            ASSERT_TRUE(recorder.WaitFor(ended, ends + 2));
        }
        ::close(accepted);
    }
}

// A server that keeps the connection busy but sends no picture (an encoder
// that stopped, parameter sets and nothing else) is given up, and the view
// does not come back: dialling it again would only end the same way, over
// and over, for as long as the command connection stands.
TEST_F(MemberClientTest, AViewWhoseServerSendsNoPictureIsGivenUpAndNotDialledAgain)
{
    Join();
    const std::string started = std::string("kind0:") + kHostUuid + ":true";
    const std::string ended = std::string("kind2:") + kHostUuid;
    sgtest::Listener server(0);
    host.Send(Notify("127.0.0.1", server.port()));
    ASSERT_TRUE(recorder.WaitFor(started, 1));
    int accepted = -1;
    ASSERT_TRUE(sgtest::PumpUntil([&] { return (accepted = server.Accept()) >= 0; }));
    const std::string picture = sgtest::Packet(std::string("\x00\x00\x00\x01\x41\x9a", 6), 1);
    const std::string parameters = sgtest::Packet(std::string("\x00\x00\x00\x01\x67\x42\x00\x1f", 8), 2);
    ASSERT_EQ(::send(accepted, picture.data(), picture.size(), MSG_NOSIGNAL), static_cast<ssize_t>(picture.size()));
    // Bytes keep coming, a picture never again.
    ASSERT_TRUE(sgtest::PumpUntil(
        [&] {
            ::send(accepted, parameters.data(), parameters.size(), MSG_NOSIGNAL);
            return recorder.Count(ended) >= 1;
        },
        std::chrono::seconds(60)))
        << "a stream without pictures was never given up";
    EXPECT_GE(LogLinesWith("no picture"), 1u);
    // Long enough for several comeback attempts, had one been started.
    EXPECT_FALSE(sgtest::PumpUntil([&] { return server.Accept() >= 0; }, std::chrono::seconds(3)))
        << "a server that sent no picture was dialled again";
    EXPECT_EQ(recorder.Count(started), 1u);
    ::close(accepted);
}

// The host asks for remote control (19/103) in each stage of this member's
// share: the member sends it five beats, and takes its mouse datagrams,
// only while the share is offered or served; before it, once the host ended
// it and after its end the request is refused.
TEST_F(MemberClientTest, RemoteControlIsArmedOnlyWhileTheShareIsOfferedOrServed)
{
    using Stage = ScreenGroupCmdTcpClient::ShareStage;
    Join();
    int sequence = 20;
    const char refusal[] = "while no share of this screen is offered or served; refused";
    // Asks for remote control: the member's five beats came.
    const auto armed = [&]() {
        sgtest::UdpPort beats;
        host.Send(ProtocolManager::ScreenGroupServerStartRemoteControl(sequence++, std::to_string(beats.port())));
        for (int i = 0; i < ScreenGroupCmdTcpClient::kBeatCount; ++i)
            if (beats.Receive() != std::string(UDPClientItem::kBeatBytes, '\0'))
                return false;
        return true;
    };
    // Asks for remote control: the member refused it and sent no beat.
    const auto refused = [&]() {
        sgtest::UdpPort beats;
        const size_t before = LogLinesWith(refusal);
        host.Send(ProtocolManager::ScreenGroupServerStartRemoteControl(sequence++, std::to_string(beats.port())));
        return sgtest::PumpUntil([&] { return LogLinesWith(refusal) > before; }) && beats.Empty();
    };

    EXPECT_TRUE(refused()) << "armed with no share";
    EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);

    const unsigned short port = Invite(host, sequence++);
    ASSERT_NE(port, 0);
    ASSERT_EQ(client->GetShareStage(), Stage::Offered);
    EXPECT_TRUE(armed()) << "not armed while offered";
    EXPECT_NE(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);

    host.Send(ProtocolManager::DesktopStartRequest(sequence++, "127.0.0.1", port));
    auto viewer = std::make_unique<sgtest::GroupViewer>();
    ASSERT_TRUE(viewer->Connect(port));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return client->GetShareStage() == Stage::Serving; }));
    EXPECT_TRUE(armed()) << "not armed while served";

    host.Send(ProtocolManager::ScreenGroupServerCloseShareRequest(sequence++, "", "", ""));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return client->GetShareStage() == Stage::Ending; }));
    EXPECT_TRUE(refused()) << "armed once the host ended the share";

    viewer.reset();
    ASSERT_TRUE(sgtest::PumpUntil([&] { return client->GetShareStage() == Stage::None; }));
    EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
    EXPECT_TRUE(refused()) << "armed after the share";
    EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);

    // An armed remote control goes with the client.
    ASSERT_NE(Invite(host, sequence++), 0);
    EXPECT_TRUE(armed());
    client.reset();
    EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
}

// However the connection to the host ends, with or without a view of the
// host's broadcast, the main program hears once that the host's stream
// ended: the client is let go later (by whichever thread holds it last, may
// be after a new client of the same host made its view, which the main
// program knows by the host's uuid alone), and that says nothing more.
TEST_F(MemberClientTest, TheEndOfTheHostsStreamIsReportedOnceHoweverTheClientEnds)
{
    enum class End { HostLost, Leave, HostSaysLeave };
    const std::pair<const char*, End> ends[] = {
        {"the connection to the host is lost", End::HostLost},
        {"the member leaves", End::Leave},
        {"the host tells the member to leave", End::HostSaysLeave},
    };
    const std::string ended = std::string("kind2:") + kHostUuid;
    for (const bool viewing : {true, false}) {
        for (const auto& [name, end] : ends) {
            SCOPED_TRACE(std::string(name) + (viewing ? ", viewing" : ", not viewing"));
            sgtest::ScriptedHost scripted;
            sgtest::Recorder page;
            auto member = JoinedMember(scripted, page, dispatcher.get());
            ASSERT_TRUE(member);
            Broadcast broadcast;
            if (viewing) {
                scripted.Send(Notify("127.0.0.1", broadcast.server->GetServerPort()));
                ASSERT_TRUE(page.WaitFor(std::string("kind0:") + kHostUuid + ":true"));
            }
            switch (end) {
            case End::HostLost: scripted.Close(); break;
            case End::Leave: member->DisConnect(); break;
            case End::HostSaysLeave: scripted.Send(ProtocolManager::SessionDisconnectResponse(9)); break;
            }
            ASSERT_TRUE(page.WaitFor(ended));
            member.reset();
            EXPECT_EQ(page.Count(ended), 1u);
        }
    }
}

TEST_F(MemberClientTest, LeavingSendsTheDisconnectRequestFirst)
{
    Join();
    Broadcast broadcast;
    ViewBroadcast(broadcast);
    EXPECT_TRUE(client->DisConnect());
    EXPECT_TRUE(host.Expect(1, 2));
    EXPECT_TRUE(host.WaitClosed());
    EXPECT_TRUE(recorder.WaitFor(std::string("kind2:") + kHostUuid));
    EXPECT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().empty(); }));
}

// The host lets this member go (1/102) while another receiver at the
// member's address keeps that address served: the member views nothing from
// then on, neither the stream it was watching, nor one announced just before
// the host's word (its video connection still being built), nor one
// announced after it.
TEST_F(MemberClientTest, AMemberTheHostLetGoViewsNothingMore)
{
    enum class Stream { Viewed, AnnouncedJustBefore, AnnouncedAfter };
    const std::pair<const char*, Stream> cases[] = {
        {"the stream it views", Stream::Viewed},
        {"a stream announced just before", Stream::AnnouncedJustBefore},
        {"a stream announced after", Stream::AnnouncedAfter},
    };
    const std::string started = std::string("kind0:") + kHostUuid + ":true";
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        sgtest::ScriptedHost scripted;
        sgtest::Recorder page;
        auto member = JoinedMember(scripted, page, dispatcher.get());
        ASSERT_TRUE(member);
        Broadcast broadcast;
        // The member and another receiver at its address.
        broadcast.server->SetAllowedViewers({{"127.0.0.1", 2u}});
        const unsigned short port = broadcast.server->GetServerPort();
        sgtest::GroupViewer neighbour;
        ASSERT_TRUE(neighbour.Connect(port, "127.0.0.1", "127.0.0.1"));
        ASSERT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().size() == 1; }));
        const auto letGo = ProtocolManager::SessionDisconnectResponse(9);
        switch (stream) {
        case Stream::Viewed:
            scripted.Send(Notify("127.0.0.1", port));
            ASSERT_TRUE(page.WaitFor(started));
            ASSERT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().size() == 2; }));
            scripted.Send(letGo);
            break;
        case Stream::AnnouncedJustBefore: {
            // Both in one segment, read in one go.
            const auto notify = Notify("127.0.0.1", port);
            scripted.SendRaw(std::string(notify->data, static_cast<size_t>(notify->length)) +
                             std::string(letGo->data, static_cast<size_t>(letGo->length)));
            break;
        }
        case Stream::AnnouncedAfter:
            scripted.Send(letGo);
            ASSERT_TRUE(page.WaitFor("exit"));
            scripted.Send(Notify("127.0.0.1", port));
            break;
        }
        ASSERT_TRUE(page.WaitFor("exit"));
        // Long enough for a video connection to be built and reported.
        EXPECT_FALSE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().size() > 1; },
                                       std::chrono::milliseconds(1500)))
            << "the member still has a video connection";
        EXPECT_EQ(broadcast.server->GetViewerStats().size(), 1u);
        const auto events = page.Events();
        const auto exit = std::find(events.begin(), events.end(), "exit");
        EXPECT_EQ(std::find(exit, events.end(), started), events.end()) << "a view started after the host's word";
        EXPECT_FALSE(neighbour.Ended());
        member.reset();
    }
}

// The host's receiver stops reading and sending its commands for longer
// than the member's silence bound (a paused or busy process) while its
// kernel still acknowledges, and its broadcast goes on: the member keeps its
// connection and its view, and speaks to the host as before once it reads
// again.
TEST_F(MemberClientTest, AHostThatPausesWhileItsLinkAnswersLosesNoMember)
{
    Join();
    Broadcast broadcast;
    ViewBroadcast(broadcast);
    broadcast.dispatcher->StartDispatch();
    const auto pause = ScreenGroupCmdTcpClient::kHostSilenceLimit + std::chrono::seconds(3);
    const auto until = std::chrono::steady_clock::now() + pause;
    // The host's end reads nothing meanwhile; the stream keeps its pictures
    // (about 15 a second).
    auto nextPicture = std::chrono::steady_clock::now();
    sgtest::PumpUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextPicture) {
                broadcast.source->Emit();
                nextPicture = now + std::chrono::milliseconds(66);
            }
            return now >= until;
        },
        pause + std::chrono::seconds(5));
    for (const std::string& event : recorder.Events())
        EXPECT_EQ(event.find("reconnect:"), std::string::npos) << "the paused host was taken for lost";
    EXPECT_EQ(recorder.Count(std::string("kind2:") + kHostUuid), 0u) << "the view ended during the pause";
    EXPECT_TRUE(client->IsOpen());
    EXPECT_EQ(broadcast.server->GetViewerStats().size(), 1u);
    // What waited is read now; the member is still there.
    EXPECT_TRUE(host.Expect(0, 0));
    broadcast.dispatcher->StopDispatch();
}

TEST_F(MemberClientTest, LostHostIsReportedForReconnectingAndPingsStop)
{
    Join();
    Broadcast broadcast;
    ViewBroadcast(broadcast);
    host.Close();
    EXPECT_TRUE(recorder.WaitFor("reconnect:127.0.0.1:" + std::to_string(host.port())));
    EXPECT_TRUE(recorder.WaitFor(std::string("kind2:") + kHostUuid));
    EXPECT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().empty(); }));
    EXPECT_EQ(client->GetView(kHostUuid), nullptr);
    // Two Ping cycles later (each asks the member's own stream for a key
    // frame) nothing was queued for the closed connection.
    const int keyRequests = source->keyRequests();
    ASSERT_TRUE(sgtest::PumpUntil([&] { return source->keyRequests() >= keyRequests + 2; }));
    EXPECT_EQ(client->QueuedBytes(), 0u);
    EXPECT_EQ(recorder.Count("reconnect:127.0.0.1:" + std::to_string(host.port())), 1u);
}

TEST_F(MemberClientTest, HostThatStopsReadingIsDroppedAtTheSendBudget)
{
    // Small socket buffers on both ends, so that the member's own queue
    // fills soon.
    sgtest::ScriptedHost stalled(4096);
    ksnet::SOCKET sock = ksnet::kInvalidSocket;
    sockaddr address{};
    ASSERT_TRUE(stalled.Connect(&sock, &address, 4096));
    client = std::make_unique<ScreenGroupCmdTcpClient>(sock, address, kPin, dispatcher.get());
    client->RegisterObserver(&recorder);
    client->RegisterCallback(recorder.Callback());
    client->Start();
    const std::string reconnect = "reconnect:127.0.0.1:" + std::to_string(stalled.port());
    // The host never reads: every keyboard press queues a command.
    size_t most = 0;
    for (int i = 0; i < 200000 && recorder.Count(reconnect) == 0; ++i) {
        client->KeyBoardButtonClicked(kHostUuid);
        most = std::max(most, client->QueuedBytes());
    }
    EXPECT_TRUE(recorder.WaitFor(reconnect));
    EXPECT_LE(most, ScreenGroupCmdTcpClient::kSendBudget);
    EXPECT_GT(most, ScreenGroupCmdTcpClient::kSendBudget / 2);
}

// A host answers the join on one worker and tells of its running broadcast
// on another, so the broadcast's start, or a remote control, may come
// before the connect answer that says who the host is. They are followed
// once the answer is in, in their order: the broadcast under the host's
// persistent uuid and its receiver name is shown as the broadcast, the
// remote control is the host's. A refused join follows none of them.
TEST_F(MemberClientTest, CommandsBeforeTheConnectAnswerAreFollowedOnceItCame)
{
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        sgtest::ScriptedHost early;
        sgtest::Recorder page;
        Broadcast broadcast;
        sgtest::UdpPort beats;
        auto member = StartedMember(early, page, dispatcher.get());
        ASSERT_TRUE(member);
        ASSERT_TRUE(early.Expect(1, 1));
        early.Send(Notify("127.0.0.1", broadcast.server->GetServerPort(), "host-persistent-uuid", "Room A"));
        early.Send(ProtocolManager::DesktopPrepareRequest(6, 1920, 1080));
        early.Send(ProtocolManager::ScreenGroupServerStartRemoteControl(8, std::to_string(beats.port())));
        early.Send(ConnectResponse(accepted ? 1 : 0, "Room A", kHostUuid));
        if (accepted) {
            ASSERT_TRUE(page.WaitFor(std::string("kind0:") + kHostUuid + ":true"));
            EXPECT_EQ(page.Events().front(), "success:Room A");
            EXPECT_EQ(beats.Receive(), std::string(UDPClientItem::kBeatBytes, '\0'));
            EXPECT_NE(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
            EXPECT_TRUE(sgtest::PumpUntil([&] { return broadcast.server->GetViewerStats().size() == 1; }));
        } else {
            ASSERT_TRUE(page.WaitFor("fail"));
            // Worked off in order: nothing the held commands asked for is
            // made by the time the connection serves a later one.
            early.Send(ProtocolManager::DesktopPrepareRequest(9, 1920, 1080));
            early.Send(ConnectResponse(1, "Room A", kHostUuid));
            ASSERT_TRUE(early.Expect(4, 101));
            EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
            EXPECT_EQ(broadcast.server->GetViewerStats().size(), 0u);
            EXPECT_EQ(page.Events(), (std::vector<std::string>{"fail", "success:Room A"}));
        }
        member.reset();
    }
}

TEST_F(MemberClientTest, TwoConnectionsDecodeTheirOwnStreams)
{
    // A second member connection in the same process, to another host.
    sgtest::ScriptedHost otherHost;
    sgtest::Recorder otherPage;
    ksnet::SOCKET sock = ksnet::kInvalidSocket;
    sockaddr address{};
    ASSERT_TRUE(otherHost.Connect(&sock, &address));
    ScreenGroupCmdTcpClient other(sock, address, kPin, dispatcher.get());
    other.RegisterObserver(&otherPage);
    other.RegisterCallback(otherPage.Callback());
    other.Start();
    ksnet::SOCKET own = ksnet::kInvalidSocket;
    ASSERT_TRUE(host.Connect(&own, &address));
    client = std::make_unique<ScreenGroupCmdTcpClient>(own, address, kPin, dispatcher.get());
    client->RegisterObserver(&recorder);
    client->RegisterCallback(recorder.Callback());
    client->Start();
    ASSERT_TRUE(host.Expect(1, 1));
    ASSERT_TRUE(otherHost.Expect(1, 1));
    // Half of one host's answer, all of the other's, then the rest: each
    // connection's bytes are reassembled apart from the other's. The half
    // is read (nothing waits in the member's socket) before the other
    // host answers.
    const std::shared_ptr<DataBuffer> first = ConnectResponse(1, "Room A", kHostUuid);
    const std::string bytes(first->data, static_cast<size_t>(first->length));
    host.SendRaw(bytes.substr(0, bytes.size() / 2));
    ASSERT_TRUE(kstest::WaitUntil([&] {
        int waiting = -1;
        return ::ioctl(own, FIONREAD, &waiting) == 0 && waiting == 0;
    }));
    otherHost.Send(ConnectResponse(1, "Room B", "host-uuid-other"));
    ASSERT_TRUE(otherPage.WaitFor("success:Room B"));
    host.SendRaw(bytes.substr(bytes.size() / 2));
    EXPECT_TRUE(recorder.WaitFor("success:Room A"));
    EXPECT_EQ(otherPage.Events(), (std::vector<std::string>{"success:Room B"}));
    EXPECT_EQ(client->GetHostUuid(), kHostUuid);
    EXPECT_EQ(other.GetHostUuid(), "host-uuid-other");
}

TEST_F(MemberClientTest, HostileCommandsChangeNothing)
{
    Join();
    const std::string own = AppState::GetInstance()->GetNetworkInfo().ip;
    struct Case {
        const char* name;
        std::shared_ptr<DataBuffer> bytes;
    };
    std::vector<Case> cases = {
        {"unknown family", ProtocolManager::AVStreamSoftKeyboardRequest(1)},
        {"unknown session number", ProtocolManager::SessionDisconnectRequest(2)},
        {"unknown desktop number", ProtocolManager::DesktopQuitRequest(3)},
        {"broadcast on port 0", Notify("127.0.0.1", 0)},
        {"broadcast on port 70000", Notify("127.0.0.1", 70000)},
        {"broadcast on a negative port", Notify("127.0.0.1", -5)},
        {"broadcast at no address", Notify("999.1.2.3", 49425)},
        {"broadcast at a name", Notify("host.example", 49425)},
        {"remote control on port 0", ProtocolManager::ScreenGroupServerStartRemoteControl(4, "0")},
        {"remote control on port 70000", ProtocolManager::ScreenGroupServerStartRemoteControl(5, "70000")},
    };
    if (!own.empty())
        cases.push_back({"broadcast of this member's own share", Notify(own, 49425)});
    cases.push_back({"this member's own share, relayed", Notify("127.0.0.1", 49425, ConfigSys::GetUUID())});
    cases.push_back({"a share under an overlong uuid", Notify("127.0.0.1", 49425, std::string(200, 'u'))});
    std::string garbage = "\x05" "ABCDE";  // a complete record that is no envelope
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Send(c.bytes);
        host.SendRaw(garbage);
        // Worked off in order: the answer to 4/1 comes after them.
        host.Send(ProtocolManager::DesktopPrepareRequest(9, 1920, 1080));
        ASSERT_TRUE(host.Expect(4, 101));
        EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(kHostUuid), 0);
    }
    // No connector was started for any of the broadcasts, nothing was
    // reported, and the connection still serves.
    EXPECT_FALSE(kstest::LogContains("The Video Port is"));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"success:Room A"}));
    Broadcast broadcast;
    ViewBroadcast(broadcast);
    const std::vector<std::string> events = recorder.Events();
    EXPECT_EQ(events, (std::vector<std::string>{"success:Room A", std::string("kind0:") + kHostUuid + ":true"}));
}

TEST_F(MemberClientTest, UndecodableStreamLengthClosesTheConnectionOnce)
{
    Join();
    // A length prefix of six bytes: no envelope can follow.
    host.SendRaw(std::string("\xFF\xFF\xFF\xFF\xFF\x01", 6));
    EXPECT_TRUE(host.WaitClosed());
    const std::string reconnect = "reconnect:127.0.0.1:" + std::to_string(host.port());
    EXPECT_TRUE(recorder.WaitFor(reconnect));
    EXPECT_TRUE(recorder.WaitFor(std::string("kind2:") + kHostUuid));
    client.reset();
    EXPECT_EQ(recorder.Count(reconnect), 1u);
}

}  // namespace
