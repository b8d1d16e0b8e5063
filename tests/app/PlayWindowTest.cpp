// The play window with the real hub, the real command server and the real
// projection display on a 1920 x 1080 Xvfb: senders that ask to project are
// laid out in the grid, every relayout posts 1054 or 1055, a sender asking
// twice has one entry, and the views go when their senders quit.
#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/PlayWindow.h"
#include "app/ServerHub.h"
#include "command/messages/AVStreamMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "common/AppState.h"
#include "qtwidgets/QtCustomEvent.h"
#include "tests/projection/ViewdeckTestSupport.h"
#include "tests/support/TestSupport.h"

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
        vdtest::Pump(100);  // the connect request is handled before the start request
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
        vdtest::Pump(50);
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
    vdtest::Pump(50);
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

}  // namespace
