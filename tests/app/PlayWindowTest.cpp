// The play window with the real hub, the real command server and the real
// projection display on a 1920 x 1080 Xvfb: senders that ask to project are
// laid out in the grid, every relayout posts 1054 or 1055, a sender asking
// twice has one entry, and the views go when their senders quit. Two
// senders streaming real H.264 are also looked at on the screen itself.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/PlayWindow.h"
#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "command/messages/AVStreamMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "common/AppState.h"
#include "projection/MainWindow.h"
#include "qtwidgets/QtCustomEvent.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ViewdeckTestSupport.h"

// The program's resources (its style sheet) live in its static library, whose
// resource object is linked only when named.
static void InitProgramResources() { Q_INIT_RESOURCE(KavroShare); }

// Rectangles in failure messages as x,y wxh (found by argument lookup).
static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

// The last multi-view event posted (1054, 1055), 0 before any.
class MultiViewEvents : public QObject {
public:
    MultiViewEvents() { QCoreApplication::instance()->installEventFilter(this); }
    int last = 0;
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const int type = static_cast<int>(event->type());
        if (watched == QCoreApplication::instance() &&
            (type == QtCustomEvent::MultiViewControlsShown || type == QtCustomEvent::MultiViewControlsHidden)) {
            last = type;
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// One receiver per test process: the hub is made once and never destroyed.
struct Receiver {
    PlayWindow* play = nullptr;
    uint16_t port = 0;
};

// Waits until every event posted to the GUI thread so far (the multi-view
// events a relayout posts among them) has been delivered: posted events are
// delivered in the order they were posted, so all of them have been once a
// call queued now has run. False when it never ran.
bool DeliverPostedEvents()
{
    auto delivered = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
    return vdtest::PumpUntil([&delivered] { return *delivered; });
}

Receiver* TheReceiver()
{
    static Receiver* receiver = [] {
        static kstest::TempFolders folders;  // the receiver's settings and database
        auto* r = new Receiver;
        r->play = new PlayWindow;
        ServerHub::GetInstance()->SetPlayWindow(r->play);
        ServerHub::GetInstance()->StartTcpServer();
        r->port = static_cast<uint16_t>(AppState::GetInstance()->GetCmdServerPort());
        return r;
    }();
    return receiver;
}

class PlayWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!vdtest::StartXvfb(&why))
            GTEST_SKIP() << why;
        vdtest::App();
        m_events = std::make_unique<MultiViewEvents>();
        m_receiver = TheReceiver();
        if (m_receiver->port == 0)
            GTEST_SKIP() << "no command port free";
    }

    std::unique_ptr<vdtest::TestSender> Project(const std::string& uuid, int sequence)
    {
        auto sender = std::make_unique<vdtest::TestSender>(uuid);
        EXPECT_TRUE(sender->Connect(m_receiver->port, 2));
        // As a sender does: the start request only once the connect is answered.
        EXPECT_NE(sender->Expect(1, 101), nullptr) << uuid << ": the connect request was not answered";
        sender->Send(ProtocolManager::AVStreamStartRequest(sequence, 0, 0));
        return sender;
    }

    size_t Entries() const { return m_receiver->play->Entries().size(); }

    Receiver* m_receiver = nullptr;
    std::unique_ptr<MultiViewEvents> m_events;
};

TEST_F(PlayWindowTest, GridOnA1920x1080Screen)
{
    struct Step {
        int views;
        std::vector<QRect> expected;
        int event;
    };
    const std::vector<Step> steps = {
        {1, {{1, 0, 1920, 1080}}, 1055},
        {2, {{0, 0, 959, 1080}, {960, 0, 960, 1080}}, 1054},
        {3, {{0, 0, 959, 540}, {960, 0, 960, 540}, {478, 541, 962, 539}}, 1054},
        {5, {{0, 0, 639, 540}, {640, 0, 639, 540}, {1280, 0, 640, 540}, {320, 541, 639, 539}, {960, 541, 640, 539}},
         1054},
        {7,
         {{0, 0, 639, 360}, {640, 0, 639, 360}, {1280, 0, 640, 360}, {0, 361, 639, 359}, {640, 361, 639, 359},
          {1280, 361, 640, 359}, {638, 721, 642, 359}},
         1054},
        {9,
         {{0, 0, 639, 360}, {640, 0, 639, 360}, {1280, 0, 640, 360}, {0, 361, 639, 359}, {640, 361, 639, 359},
          {1280, 361, 640, 359}, {0, 721, 639, 359}, {640, 721, 639, 359}, {1280, 721, 640, 359}},
         1054},
    };
    std::vector<std::unique_ptr<vdtest::TestSender>> senders;
    for (const Step& step : steps) {
        while (static_cast<int>(senders.size()) < step.views) {
            const int i = static_cast<int>(senders.size());
            senders.push_back(Project("grid-" + std::to_string(i), 1000 + i));
            ASSERT_NE(senders.back()->Expect(6, 102), nullptr) << "sender " << i << " not answered";
        }
        ASSERT_TRUE(vdtest::PumpUntil([&] { return static_cast<int>(Entries()) == step.views; })) << step.views;
        ASSERT_TRUE(DeliverPostedEvents());
        SCOPED_TRACE(step.views);
        EXPECT_TRUE(m_receiver->play->isVisible());
        EXPECT_EQ(m_receiver->play->geometry(), QRect(0, 0, 1920, 1080));
        EXPECT_EQ(AppState::GetInstance()->GetShowingWindowCount(), step.views);
        EXPECT_EQ(m_events->last, step.event);
        const auto& entries = m_receiver->play->Entries();
        for (int i = 0; i < step.views; ++i) {
            ASSERT_TRUE(entries[static_cast<size_t>(i)].view);
            EXPECT_EQ(entries[static_cast<size_t>(i)].view->geometry(), step.expected[static_cast<size_t>(i)])
                << "view " << i;
        }
    }

    // A tenth sender is refused by the display; the nine stay as they are.
    auto tenth = Project("grid-9", 1009);
    auto refused = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(tenth->Expect(6, 102));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->resultType, -101);
    EXPECT_EQ(Entries(), 9u);

    // Every sender quits; the last view leaving hides the window and keeps
    // the count at 1.
    for (size_t i = 0; i < senders.size(); ++i)
        senders[i]->Send(ProtocolManager::AVStreamQuitRequest(2000 + static_cast<int>(i)));
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 0; }));
    vdtest::Pump(50);
    EXPECT_FALSE(m_receiver->play->isVisible());
    EXPECT_EQ(AppState::GetInstance()->GetShowingWindowCount(), 1);
}

TEST_F(PlayWindowTest, ASenderAskingTwiceHasOneEntryAndItsStopRemovesIt)
{
    auto twice = Project("twice", 3000);
    ASSERT_NE(twice->Expect(6, 102), nullptr);
    auto other = Project("other", 3001);
    ASSERT_NE(other->Expect(6, 102), nullptr);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 2; }));
    // The same stream start reported again (a second start request).
    emit m_receiver->play->AVStartStatusSgl("twice", true);
    vdtest::Pump(100);
    EXPECT_EQ(Entries(), 2u);

    twice->Send(ProtocolManager::AVStreamQuitRequest(3002));
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 1; }));
    // The next relayouts touch only the view that is left.
    emit m_receiver->play->FullScreenSgl("other", false);
    ASSERT_TRUE(DeliverPostedEvents());
    ASSERT_EQ(Entries(), 1u);
    EXPECT_EQ(m_receiver->play->Entries()[0].id, "other");
    EXPECT_EQ(m_receiver->play->Entries()[0].view->geometry(), QRect(1, 0, 1920, 1080));
    EXPECT_EQ(m_events->last, QtCustomEvent::MultiViewControlsHidden);

    // A closed command connection removes the entry and deletes the window,
    // also when the sender never opened its streams.
    QPointer<QWidget> otherView = m_receiver->play->Entries()[0].view;
    other->Close();
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 0 && otherView.isNull(); }));
    EXPECT_FALSE(m_receiver->play->isVisible());
}

// A still picture of `fill` framed by an 8-pixel white border, `size`, as
// H.264 access units; empty when ffmpeg fails. The border shows on the
// screen whether the whole picture is shown and exactly where.
std::vector<vdtest::Bytes> FramedClip(const std::string& folder, const std::string& fill, QSize size)
{
    const std::string dims = std::to_string(size.width()) + "x" + std::to_string(size.height());
    const std::string path = folder + "/framed_" + fill + "_" + dims + ".h264";
    const int rc = vdtest::RunProgram(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "color=c=" + fill + ":s=" + dims + ":r=30,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=8", "-frames:v", "30",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-tune", "zerolatency", "-bf", "0",
         "-x264-params", "aud=1:keyint=10", "-f", "h264", path});
    return rc == 0 ? vdtest::SplitAccessUnits(vdtest::ReadBytes(path)) : std::vector<vdtest::Bytes>();
}

bool Near(const QColor& got, const QColor& want, int tolerance)
{
    return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
           std::abs(got.blue() - want.blue()) <= tolerance;
}

bool IsBlack(const QColor& c) { return c.red() < 24 && c.green() < 24 && c.blue() < 24; }

// The ids of the views that went as QtCustomEvent 1051 (a group view closed).
class GroupViewsClosed : public QObject {
public:
    GroupViewsClosed() { QCoreApplication::instance()->installEventFilter(this); }
    std::vector<std::string> ids;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() &&
            static_cast<int>(event->type()) == QtCustomEvent::GroupClientDisconnected)
            if (const auto* custom = dynamic_cast<const QtCustomEvent*>(event))
                ids.push_back(custom->GetData().toStdString());
        return QObject::eventFilter(watched, event);
    }
};

// A report of the screen-group controller, made as it makes them: on a
// thread of its own, with a payload the bridge owns from then on.
void Report(int kind, const std::string& uuid, bool status = false)
{
    std::shared_ptr<ScreenGroupServer> bridge = ServerHub::GetInstance()->GetScreenGroupServer();
    ASSERT_NE(bridge, nullptr);
    void* payload = kind == 2 ? static_cast<void*>(new std::string(uuid))
                              : static_cast<void*>(new ScreenStatusData{uuid, status});
    std::thread([&] {
        bridge->OnScreenGroupMessage(static_cast<ScreenGroupCallback::MessageType>(kind), payload);
    }).join();
}

// Streams of the screen group shown here take their places in the one grid
// after the senders' windows, in order of arrival; the grid, the shown count
// and the multi-view events count them like senders. A group view asks for
// full screen and leaves it, and when its stream stops it is deleted and
// announced (1051) while the senders keep their windows.
TEST_F(PlayWindowTest, GroupViewsTakeTheirPlacesBesideSenders)
{
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 0; })) << "views of an earlier test are left";
    // The host role, whose members' shares the reports below stand for (a
    // receiver in neither role makes no group view).
    ServerHub::GetInstance()->GetScreenGroupServer()->Start();
    std::vector<std::unique_ptr<vdtest::TestSender>> senders;
    for (int i = 0; i < 2; ++i) {
        senders.push_back(Project("beside-" + std::to_string(i), 5000 + i));
        ASSERT_NE(senders.back()->Expect(6, 102), nullptr);
        ASSERT_TRUE(vdtest::PumpUntil([&] { return static_cast<int>(Entries()) == i + 1; }));
    }
    GroupViewsClosed closed;
    Report(0, "member-x", true);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 3; })) << "no group view";
    ASSERT_TRUE(DeliverPostedEvents());
    const auto& entries = m_receiver->play->Entries();
    QPointer<QWidget> groupView = entries[2].view;
    ASSERT_TRUE(groupView);
    EXPECT_EQ(entries[2].id, "member-x");
    EXPECT_EQ(groupView->parentWidget(), m_receiver->play);
    EXPECT_TRUE(groupView->isVisible());
    const std::vector<QRect> three = {{0, 0, 959, 540}, {960, 0, 960, 540}, {478, 541, 962, 539}};
    auto grid = [&](const std::vector<QRect>& places) {
        std::vector<QRect> got;
        for (const PlayWindowEntry& e : m_receiver->play->Entries())
            got.push_back(e.view ? e.view->geometry() : QRect());
        EXPECT_EQ(got, places);
        for (const PlayWindowEntry& e : m_receiver->play->Entries())
            EXPECT_TRUE(e.view && e.view->isVisible()) << e.id;
    };
    grid(three);
    EXPECT_EQ(AppState::GetInstance()->GetShowingWindowCount(), 3);
    EXPECT_EQ(m_events->last, QtCustomEvent::MultiViewControlsShown);
    // The separator between the two rows shows in the gap above the group
    // view, on the screen.
    if (QGuiApplication::primaryScreen()->geometry() == QRect(0, 0, 1920, 1080)) {
        std::string wrong;
        EXPECT_TRUE(vdtest::PumpUntil([&] {
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(m_receiver->play->winId()).toImage();
            wrong.clear();
            for (int x : {10, 478, 960, 1439, 1900})
                if (!Near(shot.pixelColor(x, 540), QColor(QStringLiteral("#52555A")), 6))
                    wrong += " x " + std::to_string(x) + ": " + shot.pixelColor(x, 540).name().toStdString();
            return wrong.empty();
        })) << "no separator line at y = 540:" << wrong;
    }

    // A sender's closed command connection under the same id is not the
    // group view's end.
    emit m_receiver->play->ClientDisconnect("member-x");
    vdtest::Pump(50);
    EXPECT_EQ(Entries(), 3u);
    EXPECT_TRUE(groupView);

    // The viewer's own full-screen button, shown while several views are.
    auto* full = groupView->findChild<QPushButton*>(QStringLiteral("fullScreenButton"));
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return full->isVisible(); }));
    full->click();
    ASSERT_TRUE(vdtest::PumpUntil([&] { return groupView->geometry() == QRect(0, 0, 1920, 1080); }));
    EXPECT_TRUE(groupView->isVisible());
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(entries[static_cast<size_t>(i)].view->isVisible()) << i;
    EXPECT_EQ(Entries(), 3u);
    EXPECT_EQ(AppState::GetInstance()->GetShowingWindowCount(), 3);
    full->click();
    ASSERT_TRUE(vdtest::PumpUntil([&] { return groupView->geometry() == three[2]; }));
    grid(three);
    // A full-screen request reported from another thread does the same.
    Report(1, "member-x", true);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return groupView->geometry() == QRect(0, 0, 1920, 1080); }));
    Report(1, "member-x", false);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return groupView->geometry() == three[2]; }));

    // A second group stream: the 2 x 2 grid.
    Report(0, "member-y", true);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 4; }));
    grid({{0, 0, 959, 540}, {960, 0, 960, 540}, {0, 541, 959, 539}, {960, 541, 960, 539}});

    // The first group stream stops: its view goes and is announced once,
    // the others close up.
    Report(2, "member-x");
    ASSERT_TRUE(vdtest::PumpUntil([&] { return groupView.isNull(); })) << "the group view was not deleted";
    ASSERT_EQ(Entries(), 3u);
    EXPECT_EQ(m_receiver->play->Entries()[2].id, "member-y");
    grid(three);
    EXPECT_EQ(closed.ids, std::vector<std::string>{"member-x"});
    // A stop for a view that is not shown announces nothing.
    Report(2, "member-x");
    vdtest::Pump(50);
    EXPECT_EQ(closed.ids, std::vector<std::string>{"member-x"});

    Report(2, "member-y");
    for (size_t i = 0; i < senders.size(); ++i)
        senders[i]->Send(ProtocolManager::AVStreamQuitRequest(5100 + static_cast<int>(i)));
    // The close is announced by a posted event: when the group view is the
    // last entry to go, the entries are empty before the event is delivered.
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 0 && closed.ids.size() >= 2; }))
        << Entries() << " entries left, " << closed.ids.size() << " closes announced";
    EXPECT_EQ(closed.ids, (std::vector<std::string>{"member-x", "member-y"}));
    EXPECT_FALSE(m_receiver->play->isVisible());

    // A stream reported as ended by its start report (create false) hides
    // its view and takes it out of the grid without a viewer made anew for
    // it; the view goes when the share ends.
    Report(0, "member-z", true);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 1; }));
    QPointer<QWidget> lastView = m_receiver->play->Entries()[0].view;
    auto children = [this] {
        return m_receiver->play->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
    };
    const int before = children();
    Report(0, "member-z", false);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 0; }));
    vdtest::Pump(50);
    EXPECT_EQ(children(), before);
    ASSERT_TRUE(lastView);
    EXPECT_FALSE(lastView->isVisible());
    EXPECT_FALSE(m_receiver->play->isVisible());
    Report(2, "member-z");
    EXPECT_TRUE(vdtest::PumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return lastView.isNull();
    })) << "the hidden view outlived its share";
    EXPECT_EQ(closed.ids, (std::vector<std::string>{"member-x", "member-y"}));
}

// A member invited to share its screen to this one: its view has a close
// button, and a click on it ends the share (the member is told) and deletes
// the view, from inside the click that reports it.
TEST_F(PlayWindowTest, TheCloseButtonOfASharedScreenEndsTheShareAndItsView)
{
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 0; })) << "views of an earlier test are left";
    std::shared_ptr<ScreenGroupServer> group = ServerHub::GetInstance()->GetScreenGroupServer();
    group->Start();  // the host role, in which members are admitted
    vdtest::TestSender member("member-sharing");
    ASSERT_TRUE(member.Connect(m_receiver->port, 13));
    ASSERT_TRUE(vdtest::PumpUntil([&] { return group->GetConnectingNums() >= 1; })) << "no member";
    group->InviteClientShareToMe("member-sharing");
    EXPECT_EQ(group->GetControllerStatu(), ControllerInvitingShareToMe);
    GroupViewsClosed closed;
    Report(0, "member-sharing", true);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 1; }));
    QPointer<QWidget> view = m_receiver->play->Entries()[0].view;
    ASSERT_TRUE(view);
    EXPECT_EQ(view->geometry(), QRect(1, 0, 1920, 1080));
    auto* close = view->findChild<QPushButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return close->isVisible(); }));
    close->click();
    // The view goes once the click is over, when the event loop deletes it
    // (the test body runs outside any event loop, so it asks for that).
    ASSERT_TRUE(view);
    ASSERT_TRUE(vdtest::PumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view.isNull();
    })) << "the view stayed";
    EXPECT_EQ(Entries(), 0u);
    EXPECT_FALSE(m_receiver->play->isVisible());
    EXPECT_TRUE(vdtest::PumpUntil([&] { return !closed.ids.empty(); }));
    EXPECT_EQ(closed.ids, std::vector<std::string>{"member-sharing"});
    EXPECT_EQ(group->GetControllerStatu(), ControllerIdle);
    EXPECT_EQ(group->GetInvitingShareToMeNums(), 0);
    EXPECT_NE(member.Expect(19, 2), nullptr) << "the member was not told its share ended";
}

// Where a picture of `picture`'s shape lands in a box when it keeps its
// ratio: as large as fits, centred, the other direction left black.
QRect KeptRatio(const QSize& box, const QSize& picture)
{
    if (qint64(box.width()) * picture.height() > qint64(box.height()) * picture.width()) {
        const int w = int(qint64(box.height()) * picture.width() / picture.height());
        return QRect((box.width() - w) / 2, 0, w, box.height());
    }
    const int h = int(qint64(box.width()) * picture.height() / picture.width());
    return QRect(0, (box.height() - h) / 2, box.width(), h);
}

bool WithinAPixel(const QRect& got, const QRect& want)
{
    return std::abs(got.x() - want.x()) <= 1 && std::abs(got.y() - want.y()) <= 1 &&
           std::abs(got.width() - want.width()) <= 1 && std::abs(got.height() - want.height()) <= 1;
}

QColor ScreenPixel(int x, int y)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
}

// Two laptops streaming real H.264 to the receiver, shown on the 1920 x 1080
// screen as the program shows them (with its style sheet): a wide red
// picture from the first and a 4:3 blue one from the second, each framed in
// white. Frames keep coming, as a sender's do.
class TwoSendersTest : public PlayWindowTest {
protected:
    struct Stream {
        std::string uuid;
        QColor colour;
        QSize picture;
        std::vector<vdtest::Bytes> units;
        std::unique_ptr<vdtest::TestSender> sender;
        vdtest::TcpClient video;
        uint32_t sequence = 1;
        MainWindow* view = nullptr;
    };

    // Two views: two columns of 960, the left one a pixel narrower for the
    // separator line at x = 959.
    static constexpr QRect kHalves[2] = {QRect(0, 0, 959, 1080), QRect(960, 0, 960, 1080)};

    void SetUp() override
    {
        PlayWindowTest::SetUp();
        if (IsSkipped())
            return;
        if (QGuiApplication::primaryScreen()->geometry() != QRect(0, 0, 1920, 1080))
            GTEST_SKIP() << "needs the 1920 x 1080 Xvfb screen";
        ASSERT_TRUE(vdtest::PumpUntil([&] { return Entries() == 0; })) << "views of an earlier test are left";
        ASSERT_TRUE(m_folder.isValid());
        InitProgramResources();
        QFile sheet(QStringLiteral(":/Resources/qss/KavroShareServer.qss"));
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));

        m_streams[0].uuid = "left-sender";
        m_streams[0].colour = QColor(QStringLiteral("#D03030"));
        m_streams[0].picture = QSize(640, 360);
        m_streams[1].uuid = "right-sender";
        m_streams[1].colour = QColor(QStringLiteral("#3050D0"));
        m_streams[1].picture = QSize(320, 240);
        for (int i = 0; i < 2; ++i) {
            Stream& s = m_streams[i];
            s.units = FramedClip(m_folder.path().toStdString(), s.colour.name().mid(1).prepend("0x").toStdString(),
                                 s.picture);
            ASSERT_FALSE(s.units.empty()) << "ffmpeg made no clip";
            s.sender = Project(s.uuid, 4000 + i);
            auto start = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(s.sender->Expect(6, 102));
            ASSERT_NE(start, nullptr) << s.uuid;
            ASSERT_EQ(start->resultType, 1) << s.uuid;
            ASSERT_TRUE(s.video.Connect(uint16_t(start->videoPort))) << s.uuid;
            // The second sender comes after the first: the views keep that order.
            ASSERT_TRUE(vdtest::PumpUntil([&] { return static_cast<int>(Entries()) == i + 1; }));
        }
        const auto& entries = m_receiver->play->Entries();
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(entries[size_t(i)].id, m_streams[i].uuid);
            m_streams[i].view = qobject_cast<MainWindow*>(entries[size_t(i)].view.data());
            ASSERT_NE(m_streams[i].view, nullptr);
        }
    }

    void TearDown() override
    {
        if (m_receiver == nullptr)
            return;  // no screen
        for (int i = 0; i < 2; ++i) {
            if (m_streams[i].sender)
                m_streams[i].sender->Send(ProtocolManager::AVStreamQuitRequest(4100 + i));
        }
        EXPECT_TRUE(vdtest::PumpUntil([&] { return Entries() == 0; }));
        qApp->setStyleSheet(QString());
    }

    // One more frame to each sender's stream.
    void Feed()
    {
        for (Stream& s : m_streams) {
            const vdtest::Bytes packet =
                vdtest::VideoPacket(s.units[(s.sequence - 1) % s.units.size()], s.sequence, s.sequence * 33);
            ++s.sequence;
            s.video.Send(packet.data(), packet.size());
        }
        vdtest::Pump(30);
    }

    // Where the sink draws a sender's picture, in screen coordinates.
    QRect PictureOf(const Stream& s) const
    {
        const VskRect a = s.view->RenderArea();
        return QRect(a.x, a.y, a.width, a.height).translated(s.view->geometry().topLeft());
    }

    // Streams until each listed sender's picture keeps its ratio in its
    // place and its middle shows on the screen in its colour.
    bool StreamUntilShown(const std::vector<std::pair<int, QRect>>& places)
    {
        return vdtest::PumpUntil(
            [&] {
                Feed();
                for (const auto& [i, place] : places) {
                    const Stream& s = m_streams[i];
                    const QRect picture = PictureOf(s);
                    if (!WithinAPixel(picture, KeptRatio(place.size(), s.picture).translated(place.topLeft())) ||
                        !Near(ScreenPixel(picture.center().x(), picture.center().y()), s.colour, 48))
                        return false;
                }
                return true;
            },
            std::chrono::milliseconds(30000));
    }

    QPushButton* Button(int i, const char* name) const
    {
        return m_streams[i].view->findChild<QPushButton*>(QLatin1String(name));
    }

    QTemporaryDir m_folder;
    Stream m_streams[2];
};

// What a person in the room sees with two senders streaming: two pictures
// side by side, each in its own half of the screen with a separator line
// between the halves, each picture whole, in its own sender's colours and
// keeping its ratio, and each view's buttons drawn over it in the bottom
// left corner. The screenshot is kept beside the test binary.
TEST_F(TwoSendersTest, SideBySideInTheirHalvesOfTheScreen)
{
    const bool shown = StreamUntilShown({{0, kHalves[0]}, {1, kHalves[1]}});
    for (int i = 0; i < 5; ++i)
        Feed();
    const QString file = m_folder.filePath(QStringLiteral("play_window_two_senders.png"));
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(m_receiver->play->winId()).save(file));
    const QString kept = QDir::current().absoluteFilePath(QStringLiteral("play_window_two_senders.png"));
    QFile::remove(kept);
    QFile::copy(file, kept);
    const QImage shot(file);
    ASSERT_EQ(shot.size(), QSize(1920, 1080));
    EXPECT_TRUE(shown) << "the pictures did not come up where they belong";

    // The play window covers the screen; the two views tile it but for the
    // separator column, without overlapping.
    EXPECT_TRUE(m_receiver->play->isVisible());
    EXPECT_EQ(m_receiver->play->geometry(), QRect(0, 0, 1920, 1080));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_streams[i].view->geometry(), kHalves[i]) << m_streams[i].uuid;
        EXPECT_TRUE(m_streams[i].view->isVisible()) << m_streams[i].uuid;
        EXPECT_FALSE(m_streams[i].view->IsPaused()) << m_streams[i].uuid;
    }
    EXPECT_FALSE(m_streams[0].view->geometry().intersects(m_streams[1].view->geometry()));
    EXPECT_EQ(m_streams[0].view->geometry().united(m_streams[1].view->geometry()), QRect(0, 0, 1920, 1080));
    // Between them, the column x = 959 shows the separator line.
    std::vector<std::string> notSeparator;
    for (int y = 0; y < 1080; y += 45) {
        if (!Near(shot.pixelColor(959, y), QColor(QStringLiteral("#52555A")), 6))
            notSeparator.push_back(std::to_string(y) + " " + shot.pixelColor(959, y).name().toStdString());
    }
    EXPECT_TRUE(notSeparator.empty()) << notSeparator.size() << " points of x = 959 without the line, the first at y "
                                      << notSeparator.front();

    for (int i = 0; i < 2; ++i) {
        const Stream& s = m_streams[i];
        SCOPED_TRACE(s.uuid);
        const QRect view = s.view->geometry();
        // The picture fills the whole view's video frame, keeping its ratio.
        const QRect frame(s.view->VideoFrame()->mapTo(m_receiver->play, QPoint(0, 0)), s.view->VideoFrame()->size());
        EXPECT_EQ(frame, view);
        const QRect picture = PictureOf(s);
        EXPECT_TRUE(WithinAPixel(picture, KeptRatio(view.size(), s.picture).translated(view.topLeft())))
            << ::testing::PrintToString(picture);

        // The buttons, in one row 24 pixels above the bottom from x = 24, 6
        // apart: close, full screen (two views are shown), audio; a laptop
        // has no keyboard button.
        const int row = view.height() - 80 - 24;
        std::vector<QRect> buttons;
        const struct {
            const char* name;
            int x;
        } shownButtons[] = {{"closeScreenButton", 24}, {"fullScreenButton", 110}, {"audioScreenButton", 196}};
        for (const auto& b : shownButtons) {
            QPushButton* button = Button(i, b.name);
            ASSERT_NE(button, nullptr) << b.name;
            EXPECT_TRUE(button->isVisible()) << b.name;
            const QRect at(button->mapTo(m_receiver->play, QPoint(0, 0)), button->size());
            EXPECT_EQ(at, QRect(view.x() + b.x, view.y() + row, 80, 80)) << b.name;
            buttons.push_back(at);
            // Drawn over the picture's native window, not hidden behind it.
            EXPECT_FALSE(IsBlack(shot.pixelColor(at.center()))) << b.name << " is not drawn";
        }
        EXPECT_FALSE(Button(i, "keyboardButton")->isVisible());

        // Inside the picture: the sender's colour everywhere but under the
        // buttons, and the white border along each edge, so nothing of the
        // picture is cut off or left black.
        auto underButton = [&](const QPoint& p) {
            return std::any_of(buttons.begin(), buttons.end(), [&p](const QRect& b) { return b.contains(p); });
        };
        const QRect inner = picture.adjusted(40, 40, -40, -40);
        std::vector<std::string> wrong;
        for (int gy = 0; gy <= 8; ++gy) {
            for (int gx = 0; gx <= 8; ++gx) {
                const QPoint p(inner.left() + gx * (inner.width() - 1) / 8,
                               inner.top() + gy * (inner.height() - 1) / 8);
                if (!underButton(p) && !Near(shot.pixelColor(p), s.colour, 48))
                    wrong.push_back(std::to_string(p.x()) + "," + std::to_string(p.y()) + " " +
                                    shot.pixelColor(p).name().toStdString());
            }
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " points not in the sender's colour, the first "
                                   << wrong.front();
        const QPoint edges[] = {{picture.center().x(), picture.top() + 3}, {picture.center().x(), picture.bottom() - 3},
                                {picture.left() + 3, picture.center().y()}, {picture.right() - 3, picture.center().y()}};
        for (const QPoint& p : edges)
            EXPECT_TRUE(Near(shot.pixelColor(p), QColor(Qt::white), 48))
                << "border at " << p.x() << "," << p.y() << ": " << shot.pixelColor(p).name().toStdString();
        // Above and below the picture the view stays black.
        if (picture.top() - view.top() > 20) {
            for (const QPoint& p : {QPoint(picture.center().x(), (view.top() + picture.top()) / 2),
                                    QPoint(picture.center().x(), (picture.bottom() + view.bottom()) / 2)}) {
                if (!underButton(p)) {
                    EXPECT_TRUE(IsBlack(shot.pixelColor(p)))
                        << "outside the picture at " << p.x() << "," << p.y() << ": "
                        << shot.pixelColor(p).name().toStdString();
                }
            }
        }
    }
}

// The full-screen button of one of the two views: its picture takes the
// whole screen and the other view is hidden, while both stay in the list;
// the button again brings both halves back with their pictures.
TEST_F(TwoSendersTest, FullScreenOfOneViewAndBack)
{
    ASSERT_TRUE(StreamUntilShown({{0, kHalves[0]}, {1, kHalves[1]}}));
    const QRect screen(0, 0, 1920, 1080);
    Button(0, "fullScreenButton")->click();
    EXPECT_TRUE(StreamUntilShown({{0, screen}})) << ::testing::PrintToString(PictureOf(m_streams[0]));
    EXPECT_EQ(m_streams[0].view->geometry(), screen);
    EXPECT_TRUE(m_streams[0].view->isVisible());
    EXPECT_FALSE(m_streams[1].view->isVisible());
    EXPECT_EQ(Entries(), 2u);
    EXPECT_EQ(AppState::GetInstance()->GetShowingWindowCount(), 2);
    // Where the right picture was, the left one shows now.
    EXPECT_TRUE(Near(ScreenPixel(1440, 540), m_streams[0].colour, 48)) << ScreenPixel(1440, 540).name().toStdString();
    EXPECT_EQ(Button(0, "fullScreenButton")->property("status").toString(), QStringLiteral("exitFull"));

    Button(0, "fullScreenButton")->click();
    EXPECT_TRUE(StreamUntilShown({{0, kHalves[0]}, {1, kHalves[1]}}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_streams[i].view->geometry(), kHalves[i]) << m_streams[i].uuid;
        EXPECT_TRUE(m_streams[i].view->isVisible()) << m_streams[i].uuid;
    }
    EXPECT_EQ(m_events->last, QtCustomEvent::MultiViewControlsShown);
    EXPECT_EQ(Button(0, "fullScreenButton")->property("status").toString(), QStringLiteral("full"));
}

// The full-screen and audio buttons show the state they are in: in each
// "status" the style sheet gives the button a picture of its own (a dark
// tile, where an unstyled button paints its light grey bevel), a click
// changes it and a second click brings the first one back.
// The screen with the left view full screen and its sound off is kept
// beside the test binary.
TEST_F(TwoSendersTest, ButtonsShowTheirState)
{
    ASSERT_TRUE(StreamUntilShown({{0, kHalves[0]}, {1, kHalves[1]}}));
    auto look = [this](const char* name) {
        QPushButton* button = Button(0, name);
        const QImage image = button->grab().toImage();
        const std::string status = button->property("status").toString().toStdString();
        for (const QPoint& p : {QPoint(6, 6), QPoint(40, 14), QPoint(73, 73)})
            EXPECT_LT(qGray(image.pixel(p)), 96) << name << " " << status << " is not drawn by its own picture";
        return image;
    };
    const char* const switches[] = {"fullScreenButton", "audioScreenButton"};
    std::vector<QImage> first;
    for (const char* name : switches)
        first.push_back(look(name));
    for (const char* name : switches)
        Button(0, name)->click();
    EXPECT_TRUE(StreamUntilShown({{0, QRect(0, 0, 1920, 1080)}}));
    const QString kept = QDir::current().absoluteFilePath(QStringLiteral("play_window_full_screen_muted.png"));
    QFile::remove(kept);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(m_receiver->play->winId()).save(kept));
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(look(switches[i]), first[i]) << switches[i];
        Button(0, switches[i])->click();
        vdtest::Pump(30);
        EXPECT_EQ(look(switches[i]), first[i]) << switches[i];
    }
}

}  // namespace
