// One projection end to end: a sender on the real command port (a session
// connect request, then start, touch, pause, full-screen and quit requests),
// its real video and audio stream connections, and a small stand-in for the
// play window that asks for views the way the main program does. Windows
// live on a real Xvfb; mouse clicks are injected with XTest.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command/messages/AVStreamMessages.h"
#include "command/messages/MessageHeader.h"
#include "command/messages/RemoteControlMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "common/AppState.h"
#include "projection/MainWindow.h"
#include "projection/ScreenController.h"
#include "projection/ScreenItem.h"
#include "projection/UDPClientManager.h"
#include "qtwidgets/QtCustomEvent.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ViewdeckTestSupport.h"

namespace {

using ScreenServerRouter::MessageType;

struct Event {
    MessageType type;
    std::string uuid;
    bool status;
};

// The play window's part: on a stream start it asks for the sender's view and
// lays the views out in its grid; on a stream end it deletes the view. The
// router's call-backs arrive on library threads and are queued to the GUI
// thread, as the main program's bridge does.
class PlayStandIn : public QWidget {
public:
    explicit PlayStandIn(ScreenController* controller) : m_controller(controller)
    {
        resize(1920, 1080);
        move(0, 0);
        show();
        controller->SetCallbackServerRouter([this](MessageType type, void* payload) {
            Event event{type, "", false};
            if (type == MessageType::ClientDisconnect) {
                std::unique_ptr<std::string> uuid(static_cast<std::string*>(payload));
                event.uuid = *uuid;
            } else {
                std::unique_ptr<ScreenStatusData> data(static_cast<ScreenStatusData*>(payload));
                event.uuid = data->uuid;
                event.status = data->status;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.push_back(event);
            }
            QMetaObject::invokeMethod(this, [this, event] { Handle(event); }, Qt::QueuedConnection);
        });
    }

    int Count(MessageType type, const std::string& uuid, bool status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const Event& e : m_events)
            if (e.type == type && e.uuid == uuid && (type == MessageType::ClientDisconnect || e.status == status))
                ++n;
        return n;
    }
    MainWindow* View(const std::string& uuid)
    {
        auto it = m_views.find(uuid);
        return it == m_views.end() ? nullptr : it->second;
    }
    size_t ViewCount() const { return m_views.size(); }

private:
    void Handle(const Event& event)
    {
        if (event.type != MessageType::AVStartStatus)
            return;
        if (event.status) {
            m_controller->CreateView(event.uuid, true, this);
            auto* view = static_cast<MainWindow*>(m_controller->GetView(event.uuid));
            if (!view)
                return;  // refused
            view->setObjectName(QString::fromStdString(event.uuid));
            m_views[event.uuid] = view;
        } else {
            m_views.erase(event.uuid);
            m_controller->CreateView(event.uuid, false, this);
        }
        Relayout();
    }

    void Relayout()
    {
        if (m_views.empty())
            return;
        const int n = int(m_views.size());
        const int columns = n == 1 ? 1 : n <= 4 ? 2 : 3;
        const int rows = (n + columns - 1) / columns;
        int i = 0;
        for (auto& entry : m_views) {
            entry.second->setGeometry((i % columns) * width() / columns, (i / columns) * height() / rows,
                                      width() / columns, height() / rows);
            entry.second->show();
            ++i;
        }
        AppState::GetInstance()->SetShowingWindowCount(n);
        m_controller->NotifyScreenCount();
    }

    ScreenController* m_controller;
    std::mutex m_mutex;
    std::vector<Event> m_events;  // under m_mutex
    std::map<std::string, MainWindow*> m_views;  // GUI thread
};

// The custom events posted to the application object.
class CustomEvents : public QObject {
public:
    CustomEvents() { QCoreApplication::instance()->installEventFilter(this); }
    ~CustomEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    int Count(int type, const std::string& data)
    {
        int n = 0;
        for (auto& e : m_seen)
            if (e.first == type && e.second == data)
                ++n;
        return n;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() >= QEvent::User + 25 &&
            event->type() <= QEvent::User + 56)
            m_seen.emplace_back(int(event->type()), static_cast<QtCustomEvent*>(event)->GetData().toStdString());
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<std::pair<int, std::string>> m_seen;
};

template <class T>
std::shared_ptr<T> As(const std::shared_ptr<SDK_Message::MessageHeader>& m)
{
    return std::dynamic_pointer_cast<T>(m);
}

class ScreenRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clip's temporary folders change the environment: that must be
        // done before any thread of the receiver runs (getenv on those
        // threads is not safe against setenv).
        ClipUnits();
        std::string why;
        if (!vdtest::StartXvfb(&why))
            GTEST_SKIP() << why;
        vdtest::App();
        static const uint16_t port = [] {
            CmdTcpManager::GetInstance()->OpenTcpServer();
            CmdTcpManager::GetInstance()->StartTcpServer();
            return uint16_t(AppState::GetInstance()->GetCmdServerPort());
        }();
        if (port == 0)
            GTEST_SKIP() << "no command port free";
        m_port = port;
        AppState::GetInstance()->SetShowingWindowCount(0);
        m_controller = std::make_unique<ScreenController>();
        m_play = std::make_unique<PlayStandIn>(m_controller.get());
        m_events = std::make_unique<CustomEvents>();
    }

    void TearDown() override
    {
        m_events.reset();
        m_controller.reset();  // tears every item down while the stand-in still exists
        m_play.reset();
        AppState::GetInstance()->SetShowingWindowCount(0);
    }

    // A sender that asked to project its screen (6/2) or camera (7/2) with
    // `sequence` and was answered (or refused) by the stand-in.
    std::unique_ptr<vdtest::TestSender> Project(const std::string& uuid, int family, uint32_t sequence,
                                                int deviceType = 2)
    {
        auto sender = std::make_unique<vdtest::TestSender>(uuid);
        EXPECT_TRUE(sender->Connect(m_port, deviceType));
        // The connect request reaches the dispatcher before the start request
        // only when it was handled: wait for the uuid to be known.
        vdtest::Pump(100);
        sender->Send(family == 6 ? ProtocolManager::AVStreamStartRequest(int(sequence), 0, 0)
                                 : ProtocolManager::CameraStartRequest(int(sequence), 0));
        return sender;
    }

    // A second of a moving test pattern: one key frame (the first access
    // unit), then only predicted frames, as from a sender whose key-frame
    // interval never runs out.
    static const std::vector<vdtest::Bytes>& ClipUnits()
    {
        static const std::vector<vdtest::Bytes> units = MakeClip(320, 240, 30);
        return units;
    }

    static std::vector<vdtest::Bytes> MakeClip(int width, int height, int frames)
    {
        static kstest::TempFolders folders;
        const std::string clip = vdtest::MakeH264Clip(folders.root(), width, height, frames);
        return clip.empty() ? std::vector<vdtest::Bytes>() : vdtest::SplitAccessUnits(vdtest::ReadBytes(clip));
    }

    static bool SendUnits(vdtest::TcpClient* video, size_t first, size_t last, uint32_t* sequence)
    {
        const std::vector<vdtest::Bytes>& units = ClipUnits();
        for (size_t i = first; i < last && i < units.size(); ++i) {
            const vdtest::Bytes packet = vdtest::VideoPacket(units[i], *sequence, *sequence);
            ++*sequence;
            if (!video->Send(packet.data(), packet.size()))
                return false;
        }
        return true;
    }

    bool Shown(const std::string& uuid)
    {
        MainWindow* view = m_play->View(uuid);
        return view && view->RenderArea().width > 0;
    }

    // Feeds the sender's video until its window shows a picture.
    bool StreamVideoUntilShown(const std::string& uuid, uint16_t videoPort, vdtest::TcpClient* video)
    {
        const std::vector<vdtest::Bytes>& units = ClipUnits();
        if (units.empty() || !video->Connect(videoPort))
            return false;
        uint32_t sequence = 1;
        return vdtest::PumpUntil([&] {
            const vdtest::Bytes packet = vdtest::VideoPacket(units[(sequence - 1) % units.size()], sequence, sequence);
            ++sequence;
            video->Send(packet.data(), packet.size());
            vdtest::Pump(30);
            MainWindow* view = m_play->View(uuid);
            return view && view->RenderArea().width > 0;
        });
    }

    // A phone (device type 3) projecting its screen, answered and shown;
    // null when it got no start answer or no picture.
    std::unique_ptr<vdtest::TestSender> ProjectAndShow(const std::string& uuid, uint32_t sequence,
                                                       vdtest::TcpClient* video)
    {
        auto sender = Project(uuid, 6, sequence, 3);
        auto start = As<SDK_AVStream::MediaPortMessage>(sender->Expect(6, 102));
        if (!start || !StreamVideoUntilShown(uuid, uint16_t(start->videoPort), video))
            return nullptr;
        return sender;
    }

    uint16_t m_port = 0;
    std::unique_ptr<ScreenController> m_controller;
    std::unique_ptr<PlayStandIn> m_play;
    std::unique_ptr<CustomEvents> m_events;
};

// Whether a socket of this process listens on the TCP port. Asked of the
// kernel's socket table rather than by connecting: the stream ports come from
// fixed ranges, so another test program running beside this one may listen on
// a port this one has just closed.
bool ListensHere(uint16_t port)
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                inodes.insert("socket:[" + inode + "]");
        }
    }
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto target = std::filesystem::read_symlink(fd.path(), error);
        if (!error && inodes.count(target.string()))
            return true;
    }
    return false;
}

bool PortRefuses(uint16_t port) { return port != 0 && !ListensHere(port); }

// The start request is answered only once the main program shows the sender:
// display size 6/105 and start answer 6/102 with the start request's own
// sequence, the two stream ports, bitrate 512 and the feedback port beside
// the video port. The quit request ends it: the stand-in deletes the view and
// the item's ports refuse connections.
TEST_F(ScreenRouterTest, StartIsAnsweredWhenShownAndQuitTearsTheItemDown)
{
    const std::string uuid = "sender-start";
    auto sender = Project(uuid, 6, 777);
    auto size = As<SDK_AVStream::DisplaySizeMessage>(sender->Expect(6, 105));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->sequence, 777u);
    EXPECT_EQ(size->screenWidth, 1920);  // no window count yet: the whole play window
    EXPECT_EQ(size->screenHeight, 1080);
    EXPECT_TRUE(size->keepSending);
    EXPECT_EQ(size->desireFps, 30);
    auto start = As<SDK_AVStream::MediaPortMessage>(sender->Expect(6, 102));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->sequence, 777u);
    EXPECT_EQ(start->resultType, 1);
    EXPECT_EQ(start->failReason, "");
    EXPECT_GE(start->videoPort, 49200);
    EXPECT_LE(start->videoPort, 49249);
    EXPECT_GE(start->audioPort, 49300);
    EXPECT_LE(start->audioPort, 49349);
    EXPECT_EQ(start->bitrate, 512);
    if (start->ctcpPort != 0) {
        EXPECT_EQ(start->ctcpPort, start->videoPort + 1);
    }
    EXPECT_EQ(m_play->Count(MessageType::AVStartStatus, uuid, true), 1);
    EXPECT_TRUE(vdtest::PumpUntil([&] { return m_events->Count(QtCustomEvent::StreamStarted, uuid) == 1; }));
    auto count = As<SDK_Session::DisplayCountMessage>(sender->Expect(1, 106));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->numOfWindows, 1);

    vdtest::TcpClient video;
    ASSERT_TRUE(StreamVideoUntilShown(uuid, uint16_t(start->videoPort), &video)) << "no picture";
    vdtest::TcpClient audio;
    EXPECT_TRUE(audio.Connect(uint16_t(start->audioPort)));

    sender->Send(ProtocolManager::AVStreamQuitRequest(778));
    ASSERT_TRUE(vdtest::PumpUntil([&] { return m_controller->GetView(uuid) == nullptr; }));
    EXPECT_EQ(m_play->Count(MessageType::AVStartStatus, uuid, false), 1);
    EXPECT_TRUE(PortRefuses(uint16_t(start->videoPort)));
    EXPECT_TRUE(PortRefuses(uint16_t(start->audioPort)));
    EXPECT_EQ(m_controller->GetItem(uuid), nullptr);
}

// The display size is the play window's cell for the count of shown
// windows.
TEST_F(ScreenRouterTest, DisplaySizeIsTheGridCellForTheWindowCount)
{
    const std::string uuid = "sender-sizes";
    auto sender = Project(uuid, 6, 500);
    ASSERT_NE(sender->Expect(6, 105), nullptr);
    ASSERT_NE(sender->Expect(6, 102), nullptr);
    ASSERT_NE(sender->Expect(1, 106), nullptr);
    struct Row {
        int count, width, height;
    };
    for (const Row& row : {Row{1, 1920, 1080}, Row{2, 960, 1080}, Row{3, 960, 540}, Row{4, 960, 540},
                           Row{5, 640, 540}, Row{6, 640, 540}, Row{7, 640, 360}, Row{8, 640, 360},
                           Row{0, 1920, 1080}}) {
        AppState::GetInstance()->SetShowingWindowCount(row.count);
        m_controller->NotifyScreenCount();
        auto count = As<SDK_Session::DisplayCountMessage>(sender->Expect(1, 106));
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->numOfWindows, row.count);
        m_controller->CreateView(uuid, true, m_play.get());
        auto size = As<SDK_AVStream::DisplaySizeMessage>(sender->Expect(6, 105));
        ASSERT_NE(size, nullptr) << row.count;
        EXPECT_EQ(size->screenWidth, row.width) << row.count;
        EXPECT_EQ(size->screenHeight, row.height) << row.count;
        EXPECT_EQ(size->sequence, 500u);
        auto start = As<SDK_AVStream::MediaPortMessage>(sender->Expect(6, 102));
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->resultType, 1);
    }
}

// With nine windows shown a screen sender gets -101 "Max Screen Count" with
// its start request's sequence, a camera sender with a fresh one; no view is
// made. When the refused sender's command connection closes, its item goes:
// the ports it held refuse connections.
TEST_F(ScreenRouterTest, NinthWindowLimitRefusesAndADisconnectEndsTheRefusedItem)
{
    struct Case {
        const char* uuid;
        int family;
    };
    uint32_t sequence = 600;
    for (const Case& c : {Case{"refused-screen", 6}, Case{"refused-camera", 7}}) {
        AppState::GetInstance()->SetShowingWindowCount(9);
        auto sender = Project(c.uuid, c.family, ++sequence);
        auto answer = As<SDK_AVStream::MediaPortMessage>(sender->Expect(c.family, 102));
        ASSERT_NE(answer, nullptr) << c.uuid;
        EXPECT_EQ(answer->resultType, -101);
        EXPECT_EQ(answer->failReason, "Max Screen Count");
        EXPECT_EQ(answer->videoPort, 0);
        EXPECT_EQ(answer->audioPort, 0);
        EXPECT_EQ(answer->bitrate, 0);
        EXPECT_EQ(answer->ctcpPort, 0);
        if (c.family == 6)
            EXPECT_EQ(answer->sequence, sequence);
        else
            EXPECT_NE(answer->sequence, sequence);
        EXPECT_FALSE(sender->HasReceived(c.family, 105));
        EXPECT_EQ(m_controller->GetView(c.uuid), nullptr);
        std::shared_ptr<ScreenItem> item = m_controller->GetItem(c.uuid);
        ASSERT_NE(item, nullptr);
        const uint16_t videoPort = item->VideoPort();
        const uint16_t audioPort = item->AudioPort();
        ASSERT_NE(videoPort, 0);
        EXPECT_TRUE(ListensHere(videoPort));
        EXPECT_TRUE(ListensHere(audioPort));
        item.reset();

        sender->Close();
        ASSERT_TRUE(vdtest::PumpUntil([&] { return m_controller->GetItem(c.uuid) == nullptr; }))
            << "the refused item outlived its command connection";
        EXPECT_EQ(m_play->Count(MessageType::ClientDisconnect, c.uuid, false), 1);
        EXPECT_TRUE(PortRefuses(videoPort));
        EXPECT_TRUE(PortRefuses(audioPort));
    }
}

// A camera is answered with fresh sequences (two different ones), without
// bitrate and feedback port; its window has no audio button, and its close
// button ends the stream at once.
TEST_F(ScreenRouterTest, CameraVariant)
{
    const std::string uuid = "sender-camera";
    auto sender = Project(uuid, 7, 300);
    auto size = As<SDK_AVStream::DisplaySizeMessage>(sender->Expect(7, 105));
    auto start = As<SDK_AVStream::MediaPortMessage>(sender->Expect(7, 102));
    ASSERT_NE(size, nullptr);
    ASSERT_NE(start, nullptr);
    EXPECT_NE(size->sequence, 300u);
    EXPECT_NE(start->sequence, 300u);
    EXPECT_NE(start->sequence, size->sequence);
    EXPECT_EQ(start->resultType, 1);
    EXPECT_GE(start->videoPort, 49200);
    EXPECT_GE(start->audioPort, 49300);
    EXPECT_EQ(start->bitrate, 0);
    EXPECT_EQ(start->ctcpPort, 0);
    MainWindow* view = nullptr;
    ASSERT_TRUE(vdtest::PumpUntil([&] { return (view = m_play->View(uuid)) != nullptr; }));
    auto* audioButton = view->findChild<QPushButton*>("audioScreenButton");
    ASSERT_NE(audioButton, nullptr);
    EXPECT_TRUE(audioButton->isHidden());

    view->findChild<QPushButton*>("closeScreenButton")->click();
    auto quit = As<SDK_Message::CloseResponseMessage>(sender->Expect(7, 103));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->type, 1);
    EXPECT_TRUE(vdtest::PumpUntil([&] { return m_controller->GetView(uuid) == nullptr; }));
    EXPECT_EQ(m_play->Count(MessageType::AVStartStatus, uuid, false), 1);
}

// The close button of a screen window only answers 6/103: the sender's quit
// request or closed streams end the projection.
TEST_F(ScreenRouterTest, CloseButtonOfAScreenWindowOnlySendsTheQuitAnswer)
{
    const std::string uuid = "sender-close";
    auto sender = Project(uuid, 6, 310);
    ASSERT_NE(sender->Expect(6, 102), nullptr);
    MainWindow* view = nullptr;
    ASSERT_TRUE(vdtest::PumpUntil([&] { return (view = m_play->View(uuid)) != nullptr; }));
    view->findChild<QPushButton*>("closeScreenButton")->click();
    auto quit = As<SDK_Message::CloseResponseMessage>(sender->Expect(6, 103));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->type, 1);
    vdtest::Pump(100);
    EXPECT_EQ(m_play->Count(MessageType::AVStartStatus, uuid, false), 0);
    EXPECT_NE(m_controller->GetView(uuid), nullptr);
}

// Touch on: 6/6 asks the sender for its UDP port (3/1), the sender's 3/101
// is answered with 6/106 carrying the touch request's sequence and the beat
// port; a left click on the picture then arrives as 3/21 (and 3/22) in the
// sender's coordinates. Touch off is answered at once with port 0.
TEST_F(ScreenRouterTest, TouchSwitchFlowAndAClickOnThePicture)
{
    const std::string uuid = "sender-touch";
    vdtest::TcpClient video;
    auto sender = ProjectAndShow(uuid, 900, &video);
    ASSERT_TRUE(sender) << "no picture";
    MainWindow* view = m_play->View(uuid);
    ASSERT_NE(view, nullptr);

    sender->Send(ProtocolManager::AVStreamTouchSwitchRequest(901, 1));
    auto request = As<SDK_Control::ControlRequestMessage>(sender->Expect(3, 1));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->requestType, 0);
    vdtest::UdpReceiver touchBack;
    sender->Send(ProtocolManager::RemoteControlPortResponse(int(request->sequence), 1, "", touchBack.port(), 1));
    auto answer = As<SDK_AVStream::TouchbackPortMessage>(sender->Expect(6, 106));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sequence, 901u);
    EXPECT_EQ(answer->resultType, 1);
    EXPECT_GE(answer->udpServerPort, 49400);
    EXPECT_LE(answer->udpServerPort, 49449);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return view->IsTouchMode(); }));

    // A real click on the middle of the picture, through the X server.
    const VskRect area = view->RenderArea();
    const QPoint at = view->VideoFrame()->mapToGlobal(QPoint(area.x + area.width / 2, area.y + area.height / 2));
    ASSERT_TRUE(vdtest::ClickLeftAt(at.x(), at.y())) << "no X display for XTest";
    // Datagrams until the release, each waited for (the sink's thread sends
    // them); a press without a release ends the wait at the bound.
    std::shared_ptr<SDK_Control::CoordinateMessage> press;
    bool released = false;
    for (int i = 0; i < 64 && !released; ++i) {
        const vdtest::Bytes datagram = touchBack.Receive(std::chrono::milliseconds(10000));
        if (datagram.empty())
            break;
        auto bytes = std::make_shared<DataBuffer>(reinterpret_cast<const char*>(datagram.data()),
                                                  int32_t(datagram.size()));
        for (auto& m : DifferentProtocol::Deserialize("touch-back", bytes, false)) {
            if (m->cmdType == 3 && m->cmdNum == 21 && !press)
                press = As<SDK_Control::CoordinateMessage>(m);
            if (m->cmdType == 3 && m->cmdNum == 22)
                released = true;
        }
    }
    ASSERT_NE(press, nullptr) << "no left press datagram";
    EXPECT_TRUE(released);
    EXPECT_EQ(press->sequence, 0u);
    EXPECT_EQ(press->timestamp, 1000);
    EXPECT_TRUE(press->enable);
    EXPECT_NEAR(press->x, 32767.5, 65535.0 * 2 / area.width);
    EXPECT_NEAR(press->y, 32767.5, 65535.0 * 2 / area.height);

    sender->Send(ProtocolManager::AVStreamTouchSwitchRequest(902, 0));
    auto off = As<SDK_AVStream::TouchbackPortMessage>(sender->Expect(6, 106));
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->sequence, 902u);
    EXPECT_EQ(off->resultType, 1);
    EXPECT_EQ(off->udpServerPort, 0);
    EXPECT_TRUE(vdtest::PumpUntil([&] { return !view->IsTouchMode(); }));
    EXPECT_EQ(UDPClientManager::GetInstance()->GetBeatPort(uuid), 0);
}

// 1/66 shows the pause overlay unless its payload is a JSON object whose
// "status" is true (or a non-zero number).
TEST_F(ScreenRouterTest, PauseOverlayFollowsTheFlexibleStatus)
{
    const std::string uuid = "sender-pause";
    auto sender = Project(uuid, 6, 320);
    ASSERT_NE(sender->Expect(6, 102), nullptr);
    MainWindow* view = nullptr;
    ASSERT_TRUE(vdtest::PumpUntil([&] { return (view = m_play->View(uuid)) != nullptr; }));
    struct Row {
        const char* payload;
        bool paused;
    };
    // Each row flips the overlay, so every row is seen to act.
    for (const Row& row : {Row{"{\"status\":false}", true}, Row{"{\"status\":true}", false}, Row{"[1,2]", true},
                           Row{"{\"status\":1}", false}, Row{"not json at all", true}, Row{"{\"status\":true}", false},
                           Row{"{\"other\":true}", true}, Row{"{\"status\":2.5}", false},
                           Row{"{\"status\":\"yes\"}", true}}) {
        sender->Send(ProtocolManager::SessionFlexibleMessageReport(321, row.payload));
        EXPECT_TRUE(vdtest::PumpUntil([&] { return view->IsPaused() == row.paused; })) << row.payload;
    }
}

// The screen item opens the sink before the play window places and shows the
// window. The place it is given before its first show is the video frame's
// size from that show on (the sink draws its first pictures there); a window
// resized once shown still takes its new size in two steps, 1 by 1 first.
TEST_F(ScreenRouterTest, VideoFrameHasThePlaceGivenBeforeTheFirstShow)
{
    auto* window = new MainWindow("sender-placed", 6, m_play.get());
    std::unique_ptr<MainWindow> owned(window);
    window->OpenSink();
    window->setGeometry(0, 0, 1280, 720);
    window->show();
    EXPECT_EQ(window->VideoFrame()->size(), QSize(1280, 720));

    window->resize(960, 540);
    EXPECT_EQ(window->VideoFrame()->size(), QSize(1, 1));
    EXPECT_TRUE(vdtest::PumpUntil([&] { return window->VideoFrame()->size() == QSize(960, 540); }));
}

// A sender asking for full screen: its window goes full screen, the sender
// gets 1/105 and a key-frame request, the main program hears kind 1 once, and
// every other sender is muted until it leaves full screen.
TEST_F(ScreenRouterTest, FullScreenMutesTheOtherSenders)
{
    std::vector<std::unique_ptr<vdtest::TestSender>> senders;
    const std::vector<std::string> uuids = {"full-a", "full-b", "full-c"};
    uint32_t sequence = 400;
    for (const std::string& uuid : uuids) {
        senders.push_back(Project(uuid, 6, ++sequence));
        ASSERT_NE(senders.back()->Expect(6, 102), nullptr);
    }
    ASSERT_TRUE(vdtest::PumpUntil([&] { return m_play->ViewCount() == 3; }));
    auto muted = [&](const std::string& uuid) { return m_controller->GetItem(uuid)->IsAudioMuted(); };

    senders[0]->Send(ProtocolManager::SessionFullScreenRequest(410, true));
    auto report = As<SDK_Session::FullScreenMessage>(senders[0]->Expect(1, 105));
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->fullScreen);
    EXPECT_NE(senders[0]->Expect(6, 113), nullptr);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return muted("full-b") && muted("full-c"); }));
    EXPECT_FALSE(muted("full-a"));
    EXPECT_TRUE(m_play->View("full-a")->IsFullScreen());
    EXPECT_EQ(m_play->Count(MessageType::FullScreen, "full-a", true), 1);

    senders[0]->Send(ProtocolManager::SessionFullScreenRequest(411, false));
    ASSERT_NE(senders[0]->Expect(1, 105), nullptr);
    EXPECT_TRUE(vdtest::PumpUntil([&] { return !muted("full-b") && !muted("full-c"); }));
    EXPECT_EQ(m_play->Count(MessageType::FullScreen, "full-a", false), 1);
}

// The sender sends its only key frame before its window exists (its streams
// are open from the start request on): the frames are kept from that key
// frame and shown once the window's sink is open, without asking the sender
// for another key frame.
TEST_F(ScreenRouterTest, KeyFrameSentBeforeTheWindowOpensIsShownWithoutASecondOne)
{
    ASSERT_FALSE(ClipUnits().empty()) << "ffmpeg made no clip";
    const std::string uuid = "sender-early";
    auto sender = Project(uuid, 6, 950);
    // The event loop does not run here, so the main program cannot ask for
    // the view yet; the item's listeners are open all the same.
    std::shared_ptr<ScreenItem> item;
    ASSERT_TRUE(kstest::WaitUntil([&] {
        item = m_controller->GetItem(uuid);
        return item && item->VideoPort() != 0;
    }));
    vdtest::TcpClient video;
    ASSERT_TRUE(video.Connect(item->VideoPort()));
    uint32_t sequence = 1;
    ASSERT_TRUE(SendUnits(&video, 0, ClipUnits().size(), &sequence));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // lets the frames arrive before the view
    EXPECT_FALSE(item->HasView());

    ASSERT_NE(sender->Expect(6, 102), nullptr);
    EXPECT_TRUE(vdtest::PumpUntil([&] { return Shown(uuid); })) << "no picture from the kept frames";
    vdtest::Pump(600);
    EXPECT_FALSE(sender->HasReceived(6, 113)) << "asked for a key frame it had";
}

// A sender that sends no further key frame, whose key frame the receiver
// never got (here it is simply left out), is asked for one with 6/113 and,
// after answering with a key frame, shown.
TEST_F(ScreenRouterTest, SenderWithoutFurtherKeyFramesIsAskedForOne)
{
    ASSERT_FALSE(ClipUnits().empty()) << "ffmpeg made no clip";
    const std::string uuid = "sender-no-key";
    auto sender = Project(uuid, 6, 960);
    auto start = As<SDK_AVStream::MediaPortMessage>(sender->Expect(6, 102));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return m_play->View(uuid) && m_play->View(uuid)->IsSinkOpen(); }));
    vdtest::TcpClient video;
    ASSERT_TRUE(video.Connect(uint16_t(start->videoPort)));
    uint32_t sequence = 1;
    ASSERT_TRUE(SendUnits(&video, 1, ClipUnits().size(), &sequence));
    ASSERT_NE(sender->Expect(6, 113), nullptr) << "no key-frame request";
    EXPECT_FALSE(Shown(uuid));

    ASSERT_TRUE(SendUnits(&video, 0, 10, &sequence));
    EXPECT_TRUE(vdtest::PumpUntil([&] { return Shown(uuid); })) << "no picture after the key frame";
}

// A predicted frame garbled past its first bytes, as a damaged transfer would
// leave it.
vdtest::Bytes Garbled(vdtest::Bytes unit)
{
    uint32_t state = 12345;
    for (size_t b = 12; b < unit.size(); ++b) {
        state = state * 1103515245u + 12345u;
        unit[b] = uint8_t(state >> 16);
    }
    return unit;
}

// A stream damaged mid-way: the decoder drops the pictures of the damaged
// group, and the receiver asks for a key frame with 6/113 (the stream had
// one, so only the decoding error can ask). The answer, a key frame of a
// 16:9 picture, is shown.
TEST_F(ScreenRouterTest, DecodeErrorAsksForAKeyFrameAndItsAnswerIsShown)
{
    ASSERT_FALSE(ClipUnits().empty()) << "ffmpeg made no clip";
    const std::vector<vdtest::Bytes> wide = MakeClip(320, 180, 3);
    ASSERT_FALSE(wide.empty()) << "ffmpeg made no clip";
    const std::string uuid = "sender-damaged";
    auto sender = Project(uuid, 6, 990);
    auto start = As<SDK_AVStream::MediaPortMessage>(sender->Expect(6, 102));
    ASSERT_NE(start, nullptr);
    vdtest::TcpClient video;
    ASSERT_TRUE(video.Connect(uint16_t(start->videoPort)));
    uint32_t sequence = 1;
    ASSERT_TRUE(SendUnits(&video, 0, 3, &sequence));
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Shown(uuid); })) << "no picture";
    EXPECT_FALSE(sender->HasReceived(6, 113));

    const vdtest::Bytes damaged = vdtest::VideoPacket(Garbled(ClipUnits()[3]), sequence, sequence);
    ++sequence;
    ASSERT_TRUE(video.Send(damaged.data(), damaged.size()));
    ASSERT_TRUE(SendUnits(&video, 4, ClipUnits().size(), &sequence));
    ASSERT_NE(sender->Expect(6, 113), nullptr) << "no key-frame request after the decoding error";

    for (const vdtest::Bytes& unit : wide) {
        const vdtest::Bytes packet = vdtest::VideoPacket(unit, sequence, sequence);
        ++sequence;
        ASSERT_TRUE(video.Send(packet.data(), packet.size()));
    }
    EXPECT_TRUE(vdtest::PumpUntil([&] {
        const VskRect area = m_play->View(uuid) ? m_play->View(uuid)->RenderArea() : VskRect{};
        return area.width > 0 && std::abs(area.width * 9 - area.height * 16) <= 16;
    })) << "the key frame's 16:9 picture is not shown";
}

// A window that Qt deleted behind the item's back (its parent went first) is
// not reached any more: commands for it and further frames from the stream
// threads find no window instead of a freed one, and the sender is still
// answered and its projection still ends cleanly.
TEST_F(ScreenRouterTest, WindowDeletedWithItsParentIsNotReachedAnyMore)
{
    const std::string uuid = "sender-orphan";
    vdtest::TcpClient video;
    auto sender = ProjectAndShow(uuid, 970, &video);
    ASSERT_TRUE(sender) << "no picture";
    delete m_play->View(uuid);  // as its parent would
    EXPECT_EQ(m_controller->GetView(uuid), nullptr);

    uint32_t sequence = 100;
    ASSERT_TRUE(SendUnits(&video, 0, ClipUnits().size(), &sequence));
    sender->Send(ProtocolManager::AVStreamRationSwitchRequest(971, 1));
    sender->Send(ProtocolManager::SessionFlexibleMessageReport(972, "{\"status\":false}"));
    sender->Send(ProtocolManager::SessionFullScreenRequest(973, true));
    sender->Send(ProtocolManager::AVStreamTouchSwitchRequest(974, 0));
    auto touch = As<SDK_AVStream::TouchbackPortMessage>(sender->Expect(6, 106));
    ASSERT_NE(touch, nullptr);
    EXPECT_EQ(touch->sequence, 974u);

    sender->Send(ProtocolManager::AVStreamQuitRequest(975));
    EXPECT_TRUE(vdtest::PumpUntil([&] { return m_controller->GetItem(uuid) == nullptr; }));
}

}  // namespace
