// The desktop stream dispatcher over a stream source that encodes real
// H.264 with openh264 when the test asks for a frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/support/TestDesktopSource.h"
#include "tests/support/TestSupport.h"

namespace {

using avtest::HasNal;
using avtest::TestDesktopSource;

constexpr int kSps = 7;
constexpr int kIdr = 5;

struct Rig {
    Rig()
    {
        auto owned = std::make_unique<TestDesktopSource>();
        source = owned.get();
        dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>(std::move(owned));
    }
    TestDesktopSource* source;
    std::unique_ptr<Avhub::VideoSourceDispatcher> dispatcher;
};

// Records which consumer got which frame, as "key:frame".
struct Journal {
    std::vector<std::string> calls;
    std::vector<std::vector<int>> nals;  // per call
    Avhub::DataCallback For(const std::string& key)
    {
        return [this, key](char* data, unsigned int len, unsigned int) {
            calls.push_back(key);
            nals.push_back(avtest::NalTypes(reinterpret_cast<unsigned char*>(data), len));
        };
    }
};

TEST(VideoSourceDispatcherTest, RunsOnlyWithConsumersAndOnRequest)
{
    Rig rig;
    rig.dispatcher->StartDispatch();
    EXPECT_EQ(rig.source->starts(), 0) << "an empty table starts nothing";

    Journal journal;
    rig.dispatcher->RejesterDataCallback("a", journal.For("a"));
    EXPECT_EQ(rig.source->starts(), 0) << "registering alone starts nothing";
    rig.dispatcher->StartDispatch();
    EXPECT_TRUE(rig.source->running());

    const int stopsBefore = rig.source->stops();
    rig.dispatcher->UnRejsterDataCallback("a");
    EXPECT_FALSE(rig.source->running()) << "the last consumer leaving stops the source";
    EXPECT_GT(rig.source->stops(), stopsBefore);

    rig.dispatcher->RejesterDataCallback("b", journal.For("b"));
    EXPECT_FALSE(rig.source->running()) << "a new consumer does not restart it";
    rig.dispatcher->StartDispatch();
    EXPECT_TRUE(rig.source->running());

    // A key that is not registered leaves the table as it is, so the source runs on.
    rig.dispatcher->UnRejsterDataCallback("nobody");
    EXPECT_TRUE(rig.source->running());
    rig.dispatcher->StopDispatch();
    EXPECT_FALSE(rig.source->running());
}

TEST(VideoSourceDispatcherTest, UnknownKeyOnAnEmptyTableStillStops)
{
    Rig rig;
    const int before = rig.source->stops();
    rig.dispatcher->UnRejsterDataCallback("nobody");
    EXPECT_EQ(rig.source->stops(), before + 1);
    EXPECT_FALSE(kstest::LogContains("stop: nobody"));
}

// What a peer's quit asks: a source that serves anyone runs on and keeps
// every consumer; one that serves nobody stops.
TEST(VideoSourceDispatcherTest, AStopIfIdleRemovesNoConsumerAndStopsOnlyAnIdleSource)
{
    Rig rig;
    Journal journal;
    rig.dispatcher->RejesterDataCallback("127.0.0.2:7", journal.For("viewer"));
    rig.dispatcher->StartDispatch();
    rig.dispatcher->StopDispatchIfIdle();
    EXPECT_TRUE(rig.source->running());
    ASSERT_TRUE(rig.source->Emit());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"viewer"}));

    rig.dispatcher->UnRejsterDataCallback("127.0.0.2:7");
    rig.dispatcher->StartDispatch();
    EXPECT_FALSE(rig.source->running());
    // A source that runs with nobody registered is stopped.
    rig.source->Start();
    ASSERT_TRUE(rig.source->running());
    rig.dispatcher->StopDispatchIfIdle();
    EXPECT_FALSE(rig.source->running());
}

TEST(VideoSourceDispatcherTest, CallsConsumersInKeyOrderAndTheFirstRegistrationWins)
{
    Rig rig;
    Journal journal;
    bool secondCalled = false;
    rig.dispatcher->RejesterDataCallback("b", journal.For("b"));
    rig.dispatcher->RejesterDataCallback("a", journal.For("a"));
    rig.dispatcher->RejesterDataCallback("c", journal.For("c"));
    rig.dispatcher->RejesterDataCallback("a", [&](char*, unsigned int, unsigned int) { secondCalled = true; });
    EXPECT_TRUE(kstest::LogContains("ScreenSync Start: a ,Size = 2"));
    EXPECT_FALSE(kstest::LogContains("ScreenSync Start: a ,Size = 4"));

    EXPECT_EQ(rig.dispatcher->GetEncoderWidth(), 1920);
    EXPECT_EQ(rig.dispatcher->GetEncoderHeight(), 1080);
    rig.dispatcher->StartDispatch();
    ASSERT_TRUE(rig.source->Emit());
    ASSERT_TRUE(rig.source->Emit());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(rig.dispatcher->GetEncoderWidth(), 320);
    EXPECT_EQ(rig.dispatcher->GetEncoderHeight(), 240);
}

TEST(VideoSourceDispatcherTest, StopKeyClearsEveryConsumer)
{
    Rig rig;
    Journal journal;
    for (const char* key : {"x", "y", "z"})
        rig.dispatcher->RejesterDataCallback(key, journal.For(key));
    rig.dispatcher->StartDispatch();
    rig.dispatcher->UnRejsterDataCallback("stop");
    EXPECT_FALSE(rig.source->running());
    EXPECT_FALSE(kstest::LogContains("stop: stop")) << "no consumer had the key \"stop\" itself";
    rig.dispatcher->StartDispatch();
    EXPECT_FALSE(rig.source->running()) << "the table is empty";

    // A consumer that registered as "stop" is named in the line.
    rig.dispatcher->RejesterDataCallback("stop", journal.For("stop"));
    rig.dispatcher->RejesterDataCallback("w", journal.For("w"));
    rig.dispatcher->UnRejsterDataCallback("stop");
    EXPECT_TRUE(kstest::LogContains("stop: stop ,size = 1"));
    rig.dispatcher->StartDispatch();
    EXPECT_FALSE(rig.source->running());
}

// A consumer added since the previous frame makes that frame ask for a key
// frame, which the encoder makes of the next picture: the new consumer
// decodes from there. Frames with as many consumers as before ask nothing.
TEST(VideoSourceDispatcherTest, AddedConsumerGetsAnIdrPicture)
{
    Rig rig;
    Journal journal;
    rig.dispatcher->RejesterDataCallback("first", journal.For("first"));
    rig.dispatcher->StartDispatch();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(rig.source->Emit());
    EXPECT_EQ(rig.source->keyRequests(), 1);
    EXPECT_TRUE(HasNal(journal.nals[0], kIdr));
    EXPECT_FALSE(HasNal(journal.nals[3], kIdr));

    // A newcomer's first frame is its key frame: asked for when it
    // registers, not a frame later.
    Journal late;
    rig.dispatcher->RejesterDataCallback("second", late.For("second"));
    ASSERT_TRUE(rig.source->Emit());
    ASSERT_TRUE(rig.source->Emit());
    EXPECT_EQ(rig.source->keyRequests(), 2);
    ASSERT_EQ(late.nals.size(), 2u);
    EXPECT_TRUE(HasNal(late.nals[0], kSps));
    EXPECT_TRUE(HasNal(late.nals[0], kIdr));
    EXPECT_FALSE(HasNal(late.nals[1], kIdr));

    // A removal and an addition between two frames: the count stays, but the
    // newcomer still needs its key frame.
    rig.dispatcher->UnRejsterDataCallback("first");
    Journal third;
    rig.dispatcher->RejesterDataCallback("third", third.For("third"));
    ASSERT_TRUE(rig.source->Emit());
    EXPECT_EQ(rig.source->keyRequests(), 3);
    ASSERT_EQ(third.nals.size(), 1u);
    EXPECT_TRUE(HasNal(third.nals[0], kIdr));
}

// A consumer whose owner paces the key frames its consumers cause registers
// without one: the stream goes on as it was until the owner asks.
TEST(VideoSourceDispatcherTest, AConsumerThatAsksForItsOwnKeyFrameCostsNoneByRegistering)
{
    Rig rig;
    Journal journal;
    rig.dispatcher->RejesterDataCallback("first", journal.For("first"));
    rig.dispatcher->StartDispatch();
    ASSERT_TRUE(rig.source->Emit());
    const int asked = rig.source->keyRequests();
    Journal late;
    for (const char* key : {"second", "third", "fourth"})
        rig.dispatcher->RejesterDataCallback(key, late.For(key),
                                             Avhub::VideoSourceDispatcher::KeyFrameStart::ByCaller);
    ASSERT_TRUE(rig.source->Emit());
    ASSERT_TRUE(rig.source->Emit());
    EXPECT_EQ(rig.source->keyRequests(), asked);
    ASSERT_EQ(late.nals.size(), 6u);
    EXPECT_FALSE(HasNal(late.nals[0], kIdr));
    rig.dispatcher->GenerateMainKey();
    ASSERT_TRUE(kstest::WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return rig.source->Emit() && HasNal(late.nals.back(), kIdr);
    }));
}

// Key-frame requests as a member's flood of 4/4 makes them, from another
// thread while frames are encoded: over the flood's span at most one key
// frame per interval (plus the one a request at its start may make), a
// request is never lost, and a consumer that registers right after a key
// frame still starts from a key frame at its first.
TEST(VideoSourceDispatcherTest, KeyFrameRequestsAreLimitedButNewConsumersStartAtOnce)
{
    using Clock = std::chrono::steady_clock;
    const auto interval = Avhub::VideoSourceDispatcher::kKeyFrameInterval;
    Rig rig;
    Journal journal;
    rig.dispatcher->RejesterDataCallback("first", journal.For("first"));
    rig.dispatcher->StartDispatch();
    ASSERT_TRUE(rig.source->Emit());
    ASSERT_TRUE(rig.source->Emit());
    ASSERT_TRUE(HasNal(journal.nals[0], kIdr)) << "the first consumer's key frame";
    const std::size_t flooded = journal.nals.size();

    std::atomic<bool> flooding{true};
    const auto start = Clock::now();
    std::thread flood([&] {
        while (flooding.load())
            rig.dispatcher->GenerateMainKey();
    });
    bool emitted = true;
    for (int i = 0; i < 60 && emitted; ++i)
        emitted = rig.source->Emit();
    const auto elapsed = Clock::now() - start;
    flooding.store(false);
    flood.join();
    ASSERT_TRUE(emitted);
    const auto keys = std::count_if(journal.nals.begin() + static_cast<std::ptrdiff_t>(flooded), journal.nals.end(),
                                    [](const std::vector<int>& nals) { return HasNal(nals, kIdr); });
    EXPECT_LE(keys, elapsed / interval + 1) << "over " << std::chrono::duration<double>(elapsed).count() << " s";

    // The last request is served, held or not.
    rig.dispatcher->GenerateMainKey();
    ASSERT_TRUE(kstest::WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return rig.source->Emit() && HasNal(journal.nals.back(), kIdr);
        },
        std::chrono::seconds(60)));

    // A key frame was just asked for; a new consumer's is not held back.
    Journal late;
    rig.dispatcher->RejesterDataCallback("second", late.For("second"));
    ASSERT_TRUE(rig.source->Emit());
    ASSERT_EQ(late.nals.size(), 1u);
    EXPECT_TRUE(HasNal(late.nals[0], kSps));
    EXPECT_TRUE(HasNal(late.nals[0], kIdr));
}

// Registering, unregistering, starting or stopping from inside a call-back
// would deadlock on the table mutex or join the delivering thread: each is
// refused with a line, and the delivery goes on. A key-frame request is fine.
TEST(VideoSourceDispatcherTest, CallbackReentryIsRefused)
{
    Rig rig;
    Avhub::VideoSourceDispatcher* d = rig.dispatcher.get();
    int calls = 0;
    const int requestsBefore = rig.source->keyRequests();
    d->RejesterDataCallback("a", [&](char*, unsigned int, unsigned int) {
        ++calls;
        d->RejesterDataCallback("b", [](char*, unsigned int, unsigned int) {});
        d->UnRejsterDataCallback("a");
        d->StartDispatch();
        d->StopDispatch();
        d->GenerateMainKey();
    });
    d->StartDispatch();
    ASSERT_TRUE(rig.source->Emit());
    ASSERT_TRUE(rig.source->Emit());
    EXPECT_EQ(calls, 2) << "\"a\" stayed registered and \"b\" was never added";
    EXPECT_TRUE(rig.source->running());
    EXPECT_GE(rig.source->keyRequests(), requestsBefore + 1);
    EXPECT_FALSE(kstest::LogContains("GenerateMainKey refused"));
    for (const char* op : {"RejesterDataCallback refused", "UnRejsterDataCallback refused", "StartDispatch refused",
                           "StopDispatch refused"})
        EXPECT_TRUE(kstest::LogContains(op)) << op;
}

// One thread keeps registering and starting, another keeps unregistering:
// the source's Start and Stop never overlap, and once the last word is a
// registration and a start, the stream runs.
TEST(VideoSourceDispatcherTest, StartAndStopFromTwoThreadsStaySerialised)
{
    Rig rig;
    rig.source->SetControlDelayMicros(200);
    std::atomic<bool> go{true};
    std::thread starter([&] {
        for (int i = 0; i < 300; ++i) {
            rig.dispatcher->RejesterDataCallback("viewer", [](char*, unsigned int, unsigned int) {});
            rig.dispatcher->StartDispatch();
        }
        go.store(false);
    });
    std::thread stopper([&] {
        while (go.load())
            rig.dispatcher->UnRejsterDataCallback("viewer");
    });
    std::thread frames([&] {
        while (go.load())
            rig.source->Emit();
    });
    starter.join();
    stopper.join();
    frames.join();
    EXPECT_FALSE(rig.source->overlapped());

    rig.dispatcher->RejesterDataCallback("viewer", [](char*, unsigned int, unsigned int) {});
    rig.dispatcher->StartDispatch();
    EXPECT_TRUE(rig.source->running());
}

}  // namespace
