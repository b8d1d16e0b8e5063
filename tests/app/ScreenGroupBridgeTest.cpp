// The screen-group bridge on its own (a bridge of the test's, never started,
// so it has no controller): the controller's reports of every kind, made on
// a thread of their own as the controller makes them, reach a play window
// as its signals on the GUI thread with the report's values, and each
// payload is freed exactly once, with or without a play window. The
// allocator's free hook counts the frees of each payload.
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/PlayWindow.h"
#include "app/ScreenGroupServer.h"
#include "tests/support/ViewdeckTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator hooks (its public interface; g++ ships
// the runtime without the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#define KS_HAVE_FREE_HOOK 1
#else
#define KS_HAVE_FREE_HOOK 0
#endif

namespace {

// Counts how often each watched address is freed. The hook runs inside the
// allocator on every thread, so it only reads and bumps atomics that need
// no construction.
struct FreeSlot {
    std::atomic<const void*> address{nullptr};
    std::atomic<int> frees{0};
};
FreeSlot g_freeSlots[8];

#if KS_HAVE_FREE_HOOK
// The sanitizer takes both hooks or none.
void OnMalloc(const volatile void*, size_t) {}

void OnFree(const volatile void* p)
{
    for (FreeSlot& slot : g_freeSlots)
        if (slot.address.load(std::memory_order_relaxed) == const_cast<const void*>(p))
            slot.frees.fetch_add(1, std::memory_order_relaxed);
}
#endif

class FreeCounter {
public:
    static FreeCounter& Get()
    {
        static FreeCounter counter;
        return counter;
    }

    bool Available() const { return m_installed; }

    void Watch(const void* p)
    {
        // p is not freed yet: no free is lost between the claim and the reset.
        for (FreeSlot& slot : g_freeSlots) {
            const void* expected = nullptr;
            if (slot.address.compare_exchange_strong(expected, p)) {
                slot.frees = 0;
                return;
            }
        }
        ADD_FAILURE() << "too many payloads watched at once";
    }

    // The frees of p since Watch; stops watching it.
    int Take(const void* p)
    {
        for (FreeSlot& slot : g_freeSlots) {
            if (slot.address.load() == p) {
                slot.address = nullptr;
                return slot.frees.load();
            }
        }
        return -1;
    }

private:
    FreeCounter()
    {
#if KS_HAVE_FREE_HOOK
        m_installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
#endif
    }

    bool m_installed = false;
};

// What reached the play window's signals, on the GUI thread.
struct Reports : QObject {
    explicit Reports(PlayWindow* play)
    {
        connect(play, &PlayWindow::ScreenGroupAVStartStatusSgl, this, [this](std::string id, bool on) {
            seen.push_back("start " + id + (on ? " true" : " false"));
            onGuiThread = onGuiThread && QThread::currentThread() == thread();
        });
        connect(play, &PlayWindow::ScreenGroupFullScreenSgl, this, [this](std::string id, bool on) {
            seen.push_back("full " + id + (on ? " true" : " false"));
        });
        connect(play, &PlayWindow::ScreenGroupStopBroadCastSgl, this,
                [this](std::string id) { seen.push_back("stop " + id); });
    }
    std::vector<std::string> seen;
    bool onGuiThread = true;
};

struct Report {
    int kind;
    std::string uuid;
    bool status;
    const char* expected;  // the signal it becomes
};

// Makes the report's payload as the controller does and hands it over on a
// thread of its own; the number of times the payload was freed.
int Deliver(ScreenGroupServer& bridge, const Report& r)
{
    void* payload = nullptr;
    if (r.kind == 2)
        payload = new std::string(r.uuid);
    else
        payload = new ScreenStatusData{r.uuid, r.status};
    FreeCounter::Get().Watch(payload);
    std::thread reporter(
        [&] { bridge.OnScreenGroupMessage(static_cast<ScreenGroupCallback::MessageType>(r.kind), payload); });
    reporter.join();
    return FreeCounter::Get().Take(payload);
}

const Report kReports[] = {
    {0, "member-a", true, "start member-a true"},
    {1, "member-a", true, "full member-a true"},
    {1, "member-a", false, "full member-a false"},
    {0, "member-a", false, "start member-a false"},
    {2, "member-a", false, "stop member-a"},
};

class ScreenGroupBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!vdtest::StartXvfb(&why))
            GTEST_SKIP() << why;
        vdtest::App();
        if (!FreeCounter::Get().Available())
            GTEST_SKIP() << "needs the address sanitizer's free hook";
    }
};

TEST_F(ScreenGroupBridgeTest, EveryKindBecomesItsSignalOnTheGuiThreadAndItsPayloadIsFreedOnce)
{
    PlayWindow play;
    ScreenGroupServer bridge;
    bridge.SetPlayWindow(&play);
    Reports reports(&play);
    std::vector<std::string> expected;
    for (const Report& r : kReports) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(Deliver(bridge, r), 1);
        expected.push_back(r.expected);
    }
    ASSERT_TRUE(vdtest::PumpUntil([&] { return reports.seen.size() == expected.size(); }));
    EXPECT_EQ(reports.seen, expected);
    EXPECT_TRUE(reports.onGuiThread);
    // Without the controller the window makes no view of its own.
    EXPECT_TRUE(play.Entries().empty());
}

TEST_F(ScreenGroupBridgeTest, WithoutAPlayWindowReportsAreDroppedAndStillFreedOnce)
{
    PlayWindow play;
    Reports reports(&play);
    ScreenGroupServer bridge;
    bridge.SetPlayWindow(nullptr);
    for (const Report& r : kReports) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(Deliver(bridge, r), 1);
    }
    // A null window later keeps the one that was set.
    bridge.SetPlayWindow(&play);
    bridge.SetPlayWindow(nullptr);
    EXPECT_EQ(Deliver(bridge, kReports[4]), 1);
    ASSERT_TRUE(vdtest::PumpUntil([&] { return !reports.seen.empty(); }));
    vdtest::Pump(50);
    EXPECT_EQ(reports.seen, std::vector<std::string>{"stop member-a"});
}

TEST_F(ScreenGroupBridgeTest, AKindTheControllerDoesNotSendIsIgnoredAndItsPayloadLeftAlone)
{
    PlayWindow play;
    Reports reports(&play);
    ScreenGroupServer bridge;
    bridge.SetPlayWindow(&play);
    auto* payload = new ScreenStatusData{"member-b", true};
    FreeCounter::Get().Watch(payload);
    bridge.OnScreenGroupMessage(static_cast<ScreenGroupCallback::MessageType>(3), payload);
    EXPECT_EQ(FreeCounter::Get().Take(payload), 0);
    std::unique_ptr<ScreenStatusData> owned(payload);
    vdtest::Pump(50);
    EXPECT_TRUE(reports.seen.empty());
}

TEST(ScreenGroupBridge, WithoutAControllerTheForwardersCallNothingAndSayNo)
{
    ScreenGroupServer bridge;
    EXPECT_FALSE(bridge.StartConnectToMainScreen("127.0.0.1", 4000, "ABCDEF"));
    EXPECT_FALSE(bridge.ClientDisConnect());
    EXPECT_FALSE(bridge.StartBroadCast());
    EXPECT_FALSE(bridge.StopBroadCast());
    EXPECT_EQ(static_cast<int>(bridge.GetControllerStatu()), 3);
    EXPECT_EQ(bridge.GetConnectingNums(), 0);
    EXPECT_EQ(bridge.GetInvitingShareToMeNums(), 0);
    bridge.CreateView("member-c", true, nullptr);
    EXPECT_EQ(bridge.GetView("member-c"), nullptr);
    bridge.StopScreenGroupServer();
    bridge.SendDisconnectCmd("member-c");
    bridge.InviteClientShareToMe("member-c");
    bridge.InviteClientShareToGroup("member-c");
    bridge.StopClientShareToMe("member-c");
    bridge.StopClientShareToGroup("member-c");
    bridge.RegisterObserver(nullptr);
    bridge.RegisterServerObserver(nullptr);
}

}  // namespace
