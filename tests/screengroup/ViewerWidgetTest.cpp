// The viewer widget on a private Xvfb: a real H.264 picture (made by ffmpeg)
// reaches the screen in the colours of ffmpeg's own decode, over the real
// group video server and client or fed before the widget was first shown;
// mouse input on the picture becomes coordinate datagrams; the buttons
// follow the main program's events; a sink that failed to open drops
// packets instead of holding the stream; a decoder without a key frame asks
// the stream's source for one through the member's command connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/RemoteControlMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "qtwidgets/QtCustomEvent.h"
#include "screengroup/Groupcast.h"
#include "screengroup/ScreenGroupCmdTcpClient.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "screengroup/UDPClientManager.h"
#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/screengroup/MemberRig.h"
#include "tests/screengroup/MemberX11.h"
#include "tests/support/Processes.h"
#include "tests/support/TestDesktopSource.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ViewdeckTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kClipWidth = 320;
constexpr int kClipHeight = 240;
// How far a shown channel may be from ffmpeg's decode (the renderer's YUV
// conversion and scaling round differently).
constexpr int kLevels = 10;
// Centres of the four quadrants of the clip.
const int kProbes[4][2] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};

// One picture of four flat quadrants, encoded by x264, and ffmpeg's own
// decode of it as RGB.
struct Clip {
    Bytes h264;
    std::string rgb;
    std::string why;
};

const Clip& TheClip()
{
    static const Clip clip = [] {
        Clip c;
        char folder[] = "/tmp/sgm-clip-XXXXXX";
        if (!mkdtemp(folder)) {
            c.why = "no temporary folder";
            return c;
        }
        const std::string h264 = std::string(folder) + "/quadrants.h264";
        const std::string rgb = std::string(folder) + "/quadrants.rgb";
        std::vector<std::string> encode = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
        for (const char* colour : {"0xC83C28", "0x28B45A", "0x3246C8", "0xE6E6E6"})
            for (const std::string& a :
                 {std::string("-f"), std::string("lavfi"), std::string("-i"),
                  std::string("color=c=") + colour + ":s=160x120:r=30"})
                encode.push_back(a);
        for (const char* a : {"-filter_complex", "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack,format=yuv420p",
                              "-frames:v", "1", "-c:v", "libx264", "-bf", "0", "-f", "h264"})
            encode.push_back(a);
        encode.push_back(h264);
        kstest::ChildProcess encoder(encode);
        if (encoder.Wait() != 0) {
            c.why = "ffmpeg could not encode: " + encoder.output();
            return c;
        }
        kstest::ChildProcess decoder({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", h264, "-frames:v",
                                      "1", "-f", "rawvideo", "-pix_fmt", "rgb24", rgb});
        if (decoder.Wait() != 0) {
            c.why = "ffmpeg could not decode: " + decoder.output();
            return c;
        }
        const std::string bytes = kstest::ReadFile(h264);
        c.h264.assign(bytes.begin(), bytes.end());
        c.rgb = kstest::ReadFile(rgb);
        unlink(h264.c_str());
        unlink(rgb.c_str());
        rmdir(folder);
        if (c.rgb.size() != static_cast<size_t>(kClipWidth * kClipHeight * 3))
            c.why = "unexpected reference size";
        return c;
    }();
    return clip;
}

uint32_t ReferencePixel(int x, int y)
{
    const auto* p = reinterpret_cast<const unsigned char*>(TheClip().rgb.data()) + (y * kClipWidth + x) * 3;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

bool Near(uint32_t a, uint32_t b)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > kLevels)
            return false;
    return true;
}

// Whether the widget shows the clip: each quadrant's centre, mapped into the
// render area, is within kLevels of ffmpeg's decode.
bool ShowsTheClip(Groupcast& view, std::string* detail = nullptr)
{
    const VskRect area = view.RenderArea();
    if (area.width <= 0 || area.height <= 0)
        return false;
    for (const auto& probe : kProbes) {
        const int x = area.x + probe[0] * area.width / kClipWidth;
        const int y = area.y + probe[1] * area.height / kClipHeight;
        const uint32_t shown = vdtest::WindowPixel(view.VideoFrame()->winId(), x, y);
        if (!Near(shown, ReferencePixel(probe[0], probe[1]))) {
            if (detail) {
                char text[96];
                snprintf(text, sizeof(text), "at %d,%d shown %06X, ffmpeg %06X", x, y, shown,
                         ReferencePixel(probe[0], probe[1]));
                *detail = text;
            }
            return false;
        }
    }
    return true;
}

// The clip's packets as the group video server cuts them.
std::vector<Bytes> Packets()
{
    const Bytes& h264 = TheClip().h264;
    std::vector<Bytes> out;
    for (const GroupPacketRun& run : CutGroupPackets(reinterpret_cast<const char*>(h264.data()), h264.size()))
        out.emplace_back(h264.begin() + run.begin, h264.begin() + run.end);
    return out;
}

void Feed(Groupcast& view)
{
    for (Bytes packet : Packets())
        view.OnVideoData(packet.data(), static_cast<int>(packet.size()));
}

// The next coordinate message the sharing receiver got; null when none.
std::shared_ptr<SDK_Control::CoordinateMessage> NextCoordinate(sgtest::UdpPort& sharer)
{
    const std::string datagram = sharer.Receive();
    auto bytes = std::make_shared<DataBuffer>(datagram.data(), static_cast<int32_t>(datagram.size()));
    std::shared_ptr<SDK_Control::CoordinateMessage> found;
    for (const auto& m : DifferentProtocol::Deserialize("sgtest-datagrams", bytes, false))
        found = std::dynamic_pointer_cast<SDK_Control::CoordinateMessage>(m);
    return found;
}

// Counts the mouse releases the video frame receives.
class ReleaseCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        return false;
    }
    std::atomic<int> releases{0};
};

class UiRecorder : public ScreenGroupUIObserver {
public:
    void FullButtonClicked(bool full, std::string uuid) override
    {
        events.push_back(uuid + (full ? ":full" : ":exit"));
    }
    void KeyBoardButtonClicked(std::string uuid) override { events.push_back(uuid + ":keyboard"); }
    void CloseButtonClicked(std::string uuid) override { events.push_back(uuid + ":close"); }
    void KeyFrameWanted(std::string uuid) override { keyFrameWanted.push_back(uuid); }
    std::vector<std::string> events;
    std::vector<std::string> keyFrameWanted;
};

class ViewerWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!sgtest::HaveDisplay(&why))
            GTEST_SKIP() << why;
        if (!TheClip().why.empty())
            GTEST_SKIP() << TheClip().why;
    }
};

TEST_F(ViewerWidgetTest, GroupStreamIsShownInTheColoursOfFfmpegsOwnDecode)
{
    auto owned = std::make_unique<avtest::TestDesktopSource>();
    avtest::TestDesktopSource* source = owned.get();
    Avhub::VideoSourceDispatcher dispatcher(std::move(owned));
    ScreenGroupTcpServerManager server(&dispatcher);
    server.SetAllowedAddresses({"127.0.0.1"});
    server.Start(GroupVideoPorts(), kGroupVideoPortCount);
    ASSERT_NE(server.GetServerPort(), 0);

    Groupcast view(nullptr, "host-1");
    view.resize(640, 480);
    view.show();
    ASSERT_TRUE(sgtest::PumpUntil([&] { return view.IsSinkOpen(); }));
    sockaddr peer{};
    const ksnet::SOCKET sock = sgtest::ConnectLoopback(server.GetServerPort(), &peer);
    ASSERT_NE(sock, ksnet::kInvalidSocket);
    {
        ScreenGroupVideoClient client(sock, peer);
        client.RegisterObserver(&view);
        client.Start();
        ASSERT_TRUE(sgtest::PumpUntil([&] { return server.GetViewerStats().size() == 1; }));
        dispatcher.StartDispatch();
        uint32_t timestamp = 0;
        std::string detail;
        EXPECT_TRUE(sgtest::PumpUntil([&] {
            source->EmitBytes(TheClip().h264, timestamp += 33);
            return ShowsTheClip(view, &detail);
        })) << detail;
    }
    dispatcher.StopDispatch();
}

TEST_F(ViewerWidgetTest, PacketsBeforeTheFirstShowAreShownWithoutAnotherKeyFrame)
{
    Groupcast view(nullptr, "host-2");
    view.resize(480, 360);
    Feed(view);  // the one key frame, before the sink exists
    view.show();
    std::string detail;
    EXPECT_TRUE(sgtest::PumpUntil([&] { return ShowsTheClip(view, &detail); })) << detail;
}

// A stream's owner makes the viewer's handle with the video connection and
// the viewer only when the main program answers the stream's start (the
// host's view of a share, the member's of a broadcast): what the connection
// read before waits in the handle, and the viewer made later shows it
// without another key frame.
TEST_F(ViewerWidgetTest, PacketsBeforeTheViewerIsMadeAreShownByTheViewerMadeLater)
{
    UiRecorder owner;
    auto handle = std::make_shared<GroupViewHandle>("sharer-7", &owner);
    for (Bytes packet : Packets())
        handle->OnVideoData(packet.data(), static_cast<int>(packet.size()));
    Groupcast view(nullptr, "sharer-7", handle);
    view.resize(480, 360);
    view.show();
    std::string detail;
    EXPECT_TRUE(sgtest::PumpUntil([&] { return ShowsTheClip(view, &detail); })) << detail;
    EXPECT_TRUE(owner.keyFrameWanted.empty()) << "asked for a key frame it had";
}

TEST_F(ViewerWidgetTest, MouseOnThePictureBecomesCoordinateDatagrams)
{
    const std::string uuid = "sharer-3";
    sgtest::UdpPort sharer;
    UDPClientManager::GetInstance()->AddClient(uuid, "127.0.0.1", sharer.port());
    Groupcast view(nullptr, uuid);
    view.resize(640, 480);
    view.show();
    ASSERT_TRUE(sgtest::PumpUntil([&] {
        Feed(view);
        return view.RenderArea().width > 0;
    }));
    view.SetRemoteControl(true);
    const VskRect area = view.RenderArea();
    const QPoint topLeft = view.VideoFrame()->mapToGlobal(QPoint(area.x, area.y));
    const QPoint bottomRight = view.VideoFrame()->mapToGlobal(QPoint(area.x + area.width, area.y + area.height));
    const QPoint centre = view.VideoFrame()->mapToGlobal(QPoint(area.x + area.width / 2, area.y + area.height / 2));

    struct Expected {
        int num;
        double x;
        double y;
    };
    auto expect = [&](const std::vector<Expected>& wanted) {
        for (const Expected& w : wanted) {
            const auto m = NextCoordinate(sharer);
            ASSERT_TRUE(m) << "no datagram for 3/" << w.num;
            EXPECT_EQ(m->cmdType, 3);
            EXPECT_EQ(m->cmdNum, w.num);
            EXPECT_TRUE(m->enable);
            EXPECT_NEAR(m->x, w.x, 1.0);
            EXPECT_NEAR(m->y, w.y, 1.0);
        }
    };
    // Press at the picture's top-left corner, drag to its bottom-right
    // corner, release: each event once, from 0 to 65535.
    ASSERT_TRUE(sgtest::FakePointer({{topLeft.x(), topLeft.y(), 0}, {0, 0, 1, true}}));
    expect({{21, 0, 0}});
    ASSERT_TRUE(sgtest::FakePointer({{bottomRight.x(), bottomRight.y(), 0}, {0, 0, 1, false}}));
    expect({{25, 65535, 65535}, {22, 65535, 65535}});
    // A middle click sends nothing; the right click after it comes next.
    const double half = 32767.5;
    ASSERT_TRUE(sgtest::FakePointer({{centre.x(), centre.y(), 0},
                                     {0, 0, 2, true},
                                     {0, 0, 2, false},
                                     {0, 0, 3, true},
                                     {0, 0, 3, false}}));
    expect({{23, half, half}, {24, half, half}});
    // Remote control off: clicks reach the widget and go nowhere.
    view.SetRemoteControl(false);
    ReleaseCounter counter;
    view.VideoFrame()->installEventFilter(&counter);
    ASSERT_TRUE(sgtest::FakePointer({{0, 0, 1, true}, {0, 0, 1, false}}));
    ASSERT_TRUE(sgtest::PumpUntil([&] { return counter.releases.load() == 1; }));
    EXPECT_TRUE(sharer.Empty());
    UDPClientManager::GetInstance()->RemoveClient(uuid);
}

TEST_F(ViewerWidgetTest, ButtonsFollowTheMainProgramsEventsAndTheFullScreenButtonToggles)
{
    Groupcast view(nullptr, "member-4");
    UiRecorder observer;
    view.RegisterObserver(&observer);
    view.resize(910, 517);
    view.show();
    auto* full = view.findChild<QPushButton*>("fullScreenButton");
    auto* close = view.findChild<QPushButton*>("closeButton");
    auto* keyboard = view.findChild<QPushButton*>("keyboardButton");
    ASSERT_TRUE(full && close && keyboard);
    EXPECT_TRUE(full->isHidden() && close->isHidden() && keyboard->isHidden());
    auto post = [](QtCustomEvent::EventType type) {
        QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(type));
        QCoreApplication::sendPostedEvents();
    };
    const int y = 517 - 80 - 24;
    post(QtCustomEvent::MultiViewControlsShown);
    EXPECT_FALSE(full->isHidden());
    EXPECT_EQ(full->pos(), QPoint(24, y));
    post(QtCustomEvent::GroupWidgetShown);
    EXPECT_FALSE(close->isHidden());
    EXPECT_EQ(close->pos(), QPoint(24, y));
    EXPECT_EQ(full->pos(), QPoint(110, y));
    post(QtCustomEvent::MultiViewControlsHidden);
    EXPECT_TRUE(full->isHidden());
    EXPECT_FALSE(close->isHidden());

    QSignalSpy fullSignals(&view, &Groupcast::FullButtonClicked);
    full->click();
    full->click();
    ASSERT_EQ(fullSignals.count(), 2);
    EXPECT_TRUE(fullSignals.at(0).at(0).toBool());
    EXPECT_FALSE(fullSignals.at(1).at(0).toBool());
    EXPECT_EQ(full->property("status").toString(), "full");

    // Close: the stop event for the main program, then the observer.
    QString stopped;
    struct StopWatch : QObject {
        QString* data;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (int(e->type()) == QtCustomEvent::ShareToMainStopped)
                *data = static_cast<QtCustomEvent*>(e)->GetData();
            return false;
        }
    } watch;
    watch.data = &stopped;
    QCoreApplication::instance()->installEventFilter(&watch);
    close->click();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::instance()->removeEventFilter(&watch);
    EXPECT_EQ(stopped, "member-4");
    EXPECT_EQ(observer.events, (std::vector<std::string>{"member-4:full", "member-4:exit", "member-4:close"}));
    EXPECT_TRUE(observer.keyFrameWanted.empty()) << "no packet came, so none was missed";
    view.ShowCloseButton(false);
    EXPECT_TRUE(close->isHidden());
}

TEST_F(ViewerWidgetTest, SinkThatFailedToOpenDropsPacketsInsteadOfHoldingTheStream)
{
    Groupcast view(nullptr, "host-5");
    view.resize(320, 240);
    {
        // The sink opens its own connection to this display, which does not exist.
        const std::string display = std::getenv("DISPLAY");
        setenv("DISPLAY", ":4242", 1);
        view.show();
        setenv("DISPLAY", display.c_str(), 1);
    }
    // The sink opens off the GUI thread: its failure is logged once it is known.
    ASSERT_TRUE(sgtest::PumpUntil([] { return kstest::LogContains("Open video codec failed."); }));
    ASSERT_FALSE(view.IsSinkOpen());
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 50; ++i)
            Feed(view);
        done.store(true);
    });
    EXPECT_TRUE(kstest::WaitUntil([&] { return done.load(); }));
    feeder.join();
}

// A predicted picture's slice (NAL type 1): nothing to start decoding from.
Bytes DeltaFrame()
{
    Bytes frame = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x04};
    frame.resize(64, 0x5A);
    return frame;
}

// A viewer fed predicted frames only asks the stream's source for a key
// frame: the 4/4 requests go out through the member's real command client
// and reach the host's socket, at most one per interval; once a key frame
// came, no more are made.
TEST_F(ViewerWidgetTest, DecoderWithoutAKeyFrameAsksTheSourceForOneAtMostEveryInterval)
{
    sgtest::ScriptedHost host;
    ksnet::SOCKET sock = ksnet::kInvalidSocket;
    sockaddr address{};
    ASSERT_TRUE(host.Connect(&sock, &address));
    Avhub::VideoSourceDispatcher dispatcher(std::make_unique<avtest::TestDesktopSource>());
    ScreenGroupCmdTcpClient member(sock, address, "482915", &dispatcher);
    ASSERT_TRUE(member.Start());
    ASSERT_TRUE(host.Expect(1, 1)) << "no join request";

    Groupcast view(nullptr, "host-6");
    view.RegisterObserver(&member);
    view.resize(320, 240);
    view.show();
    ASSERT_TRUE(sgtest::PumpUntil([&] { return view.IsSinkOpen(); }));

    // Predicted frames on a thread of their own, as the video client feeds.
    std::atomic<bool> stop{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread feeder([&] {
        while (!stop.load()) {
            Bytes frame = DeltaFrame();
            view.OnVideoData(frame.data(), static_cast<int>(frame.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int requests = 0;
    while (requests < 3 && host.Expect(4, 4))
        ++requests;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    stop.store(true);
    feeder.join();
    EXPECT_EQ(requests, 3) << "the viewer did not ask (again) for a key frame";
    // The first request may come at once, each further one only an interval
    // after the one before: however slow the machine, three took two.
    EXPECT_GE(elapsed, 2 * StreamView::kKeyFrameRequestInterval) << "asked faster than the limiter allows";

    // A command of the member's own marks the end of what was asked before
    // it on the same connection.
    auto marked = [&] {
        member.KeyBoardButtonClicked("host-6");
        return host.Expect(6, 108) != nullptr;
    };
    // A real stream from an encoder of its own: the key frame (parameter
    // sets and IDR picture), then predicted pictures that decode. What was
    // asked before, and what the undecodable frames above may still cause,
    // is set aside: the sink decodes in order, so once a picture is shown
    // (none of the frames above made one) it has been through all of them.
    avtest::TestDesktopSource encoder;
    encoder.SetOutput([&view](const Avhub::DesktopFrame& frame) {
        view.OnVideoData(const_cast<unsigned char*>(frame.data), static_cast<int>(frame.size));
    });
    ASSERT_TRUE(encoder.Start());
    encoder.RequestKeyFrame();
    auto predictedFor = [&](std::chrono::steady_clock::duration span) {
        const auto from = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - from < span) {
            encoder.Emit();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    ASSERT_TRUE(sgtest::PumpUntil([&] {
        encoder.Emit();
        return view.RenderArea().width > 0;
    })) << "the key frame was not shown";
    ASSERT_TRUE(marked());
    while (host.Expect(4, 4, std::chrono::milliseconds(0))) {
    }
    // Predicted pictures for longer than an interval, so the limiter would
    // let a request through: none is made.
    predictedFor(2 * StreamView::kKeyFrameRequestInterval);
    encoder.Stop();
    ASSERT_TRUE(marked());
    EXPECT_FALSE(host.Expect(4, 4, std::chrono::milliseconds(0))) << "asked for a key frame after one came";
}

}  // namespace
