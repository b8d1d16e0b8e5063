// A sink shows the newest picture it has: frames that newer ones wait behind
// are decoded (each picture needs the ones before it) but not drawn, and a
// sink that keeps up draws every picture. Real FFmpeg decoding and real
// OpenGL on Xvfb; the decoder and the renderer are wrapped only to count
// their calls and, for the sink that falls behind, to hold the first draw
// until frames have queued behind it.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "videosink/CompositeVideoSink.h"
#include "videosink/FfmpegDecoder.h"
#include "videosink/OpenGlRenderer.h"
#include "videosink/VideoSinkDirector.h"
#include "videosink/VideoSinkFactory.h"

namespace {

// Shared between the test thread and the thread that decodes and draws, which must differ because
// a held draw blocks until the test calls Release. The wrappers and their builders keep only
// references to it, so it has to outlive the sink.
struct Counts {
    std::atomic<int> decodes{0};
    std::atomic<int> draws{0};
    // The first draw waits here while `holdFirstDraw` until Release.
    bool holdFirstDraw = false;
    // Guards drawHeld and released. The two counters are atomic and are read without it.
    std::mutex mutex;
    std::condition_variable changed;
    bool drawHeld = false;
    bool released = false;

    void WaitUntilDrawHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate makes this return at once if the draw was held before the wait began.
        // There is no timeout, so a first draw that never happens blocks the test here.
        changed.wait(lock, [this] { return drawHeld; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class CountingDecoder : public videosink::IVideoDecoder {
public:
    CountingDecoder(std::unique_ptr<videosink::IVideoDecoder> real, Counts& counts)
        : real_(std::move(real)), counts_(counts)
    {
    }
    std::string Name() override { return "Counting FFmpeg"; }
    // The callback goes straight to the real decoder, so decoded pictures do not pass through this
    // wrapper.
    void SetFrameCallback(videosink::FrameCallback callback) override { real_->SetFrameCallback(std::move(callback)); }
    bool Init(const std::string& codec) override { return real_->Init(codec); }
    bool Decode(const uint8_t* data, uint32_t size) override
    {
        const bool ok = real_->Decode(data, size);
        // Counted once the real decoder has returned, and counted for failures too, so N means
        // that N units have been dealt with.
        ++counts_.decodes;
        return ok;
    }

    class Builder : public videosink::IVideoDecoder::IBuilder {
    public:
        explicit Builder(Counts& counts) : counts_(counts) {}
        std::string Name() override { return "Counting FFmpeg"; }
        std::vector<std::string> SupportedCodecs() override { return {"h264"}; }
        int32_t Priority() override { return 100; }
        std::unique_ptr<videosink::IVideoDecoder> Create(const std::string& codec) override
        {
            // A real decoder that cannot be created is passed on as null instead of being wrapped.
            auto real = videosink::FfmpegDecoder::Builder().Create(codec);
            if (!real)
                return nullptr;
            return std::make_unique<CountingDecoder>(std::move(real), counts_);
        }

    private:
        Counts& counts_;
    };

private:
    std::unique_ptr<videosink::IVideoDecoder> real_;
    Counts& counts_;
};

class CountingRenderer : public videosink::IVideoRenderer {
public:
    CountingRenderer(std::unique_ptr<videosink::IVideoRenderer> real, Counts& counts)
        : real_(std::move(real)), counts_(counts)
    {
    }
    std::string Name() override { return "Counting OpenGL"; }
    videosink::Rect GetRenderRect() override { return real_->GetRenderRect(); }
    void SetAspectRatioMode(int32_t mode) override { real_->SetAspectRatioMode(mode); }
    bool Render(const videosink::VideoFrame& frame) override
    {
        const bool ok = real_->Render(frame);
        // The increment stands first so that every draw is counted even when nothing is held; with
        // the operands swapped, draws would stay 0 in the tests that leave the flag off. Only the
        // draw that brings the count to 1 can wait, and by then the real renderer has already
        // drawn it.
        if (++counts_.draws == 1 && counts_.holdFirstDraw) {
            std::unique_lock<std::mutex> lock(counts_.mutex);
            counts_.drawHeld = true;
            counts_.changed.notify_all();
            // Waiting gives up the mutex, which lets WaitUntilDrawHeld see the flag and Release
            // set its own.
            counts_.changed.wait(lock, [this] { return counts_.released; });
        }
        return ok;
    }
    // Not counted, so repainting the picture already shown does not disturb the expected number of
    // draws.
    void Refresh() override { real_->Refresh(); }
    const videosink::VideoFrame& GetLastFrame() override { return real_->GetLastFrame(); }

    class Builder : public videosink::IVideoRenderer::IBuilder {
    public:
        explicit Builder(Counts& counts) : counts_(counts) {}
        std::string Name() override { return "Counting OpenGL"; }
        int32_t Priority() override { return 100; }
        std::unique_ptr<videosink::IVideoRenderer> Create(uint32_t windowId) override
        {
            auto real = videosink::OpenGlRenderer::Builder().Create(windowId);
            if (!real)
                return nullptr;
            return std::make_unique<CountingRenderer>(std::move(real), counts_);
        }

    private:
        Counts& counts_;
    };

private:
    std::unique_ptr<videosink::IVideoRenderer> real_;
    Counts& counts_;
};

// The composite sink over the counting decoder and renderer.
class CountingSinkBuilder : public videosink::IVideoSink::IBuilder {
public:
    explicit CountingSinkBuilder(Counts& counts) : counts_(counts) {}
    std::string Name() override { return "Composite"; }
    std::vector<std::string> SupportedCodecs() override { return {"h264"}; }
    int32_t Priority() override { return 100; }
    std::unique_ptr<videosink::IVideoSink> Create(const std::string& codec, uint32_t windowId) override
    {
        // Each set holds just the counting builder, and both builders share one Counts, so decodes
        // and draws of the same sink end up side by side.
        auto sink = std::make_unique<videosink::CompositeVideoSink>(
            videosink::VideoDecoderSet({std::make_shared<CountingDecoder::Builder>(counts_)}),
            videosink::VideoRendererSet({std::make_shared<CountingRenderer::Builder>(counts_)}));
        if (!sink->Init(codec, windowId))
            return nullptr;
        return sink;
    }

private:
    Counts& counts_;
};

constexpr int kFrames = 12;

// Builds a sink whose only factory entry is the counting one and leaves it unopened, so that a
// test can set the hold flag before Open.
class CatchUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        vstest::Xvfb* x = vstest::Xvfb::Get(&why);
        if (!x)
            GTEST_SKIP() << "no X server: " << why;
        // One key frame, then pictures that each need the one before.
        const std::string clip = vstest::MakeQuadrantClip(folders_.root(), 320, 240, kFrames, 1000);
        ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
        units_ = vstest::SplitAccessUnits(vstest::ReadBytes(clip));
        // One unit per picture lets the tests use unit indexes as frame numbers and compare decode
        // counts with kFrames.
        ASSERT_EQ(units_.size(), size_t(kFrames));
        log_ = &vstest::SinkLogCapture::Get();
        // The capture is obtained through a shared accessor, so lines left from an earlier test
        // could otherwise satisfy Contains.
        log_->Clear();
        director_ = std::make_unique<videosink::VideoSinkDirector>(std::make_unique<videosink::VideoSinkFactory>(
            std::vector<std::shared_ptr<videosink::IVideoSink::IBuilder>>{
                std::make_shared<CountingSinkBuilder>(counts_)}));
        director_->SetCodec("h264");
        director_->SetWindowId(x->CreateWindow(320, 240));
    }

    void Feed(int unit) { director_->ForceFeedData(units_[unit].data(), uint32_t(units_[unit].size())); }

    // Waits until every frame fed has been decoded, then closes: the
    // picture of the last frame, if it is drawn at all, is drawn inside the
    // step that decoded it, which Close lets finish.
    void CloseAfterDecoding(int frames)
    {
        // A timeout is reported without leaving the method, so Close still runs.
        EXPECT_TRUE(kstest::WaitUntil([&] { return counts_.decodes.load() == frames; })) << counts_.decodes.load();
        director_->Close();
    }

    // Must match the sink's log line word for word. In these tests the two numbers add up to
    // kFrames.
    std::string Summary(int drawn, int notDrawn)
    {
        return "Pictures drawn: " + std::to_string(drawn) +
               ", not drawn (a newer one was waiting): " + std::to_string(notDrawn);
    }

    kstest::TempFolders folders_;
    std::vector<std::vector<uint8_t>> units_;
    vstest::SinkLogCapture* log_ = nullptr;
    // Declared before director_ and therefore destroyed after it, which keeps the references
    // inside the sink valid during teardown.
    Counts counts_;
    std::unique_ptr<videosink::VideoSinkDirector> director_;
};

// With 12 frames, frame 0 is drawn and held while 1 to 11 queue; after the release, 1 to 10 are
// only decoded and 11 is drawn, giving 2 drawn and 10 not drawn.
TEST_F(CatchUp, SinkThatFellBehindDecodesEveryWaitingFrameAndDrawsOnlyTheNewest)
{
    // Set before Open because the flag is a plain bool that the drawing thread reads without the
    // mutex.
    counts_.holdFirstDraw = true;
    ASSERT_TRUE(director_->Open());
    Feed(0);
    // Without this wait, later frames could queue before frame 0 is drawn, and it might be skipped
    // too.
    counts_.WaitUntilDrawHeld();
    // The rest of the clip queues while the first picture is being drawn.
    for (int i = 1; i < kFrames; ++i)
        Feed(i);
    counts_.Release();
    CloseAfterDecoding(kFrames);
    EXPECT_EQ(counts_.draws.load(), 2) << "the first picture and the newest one";
    // The director is destroyed before the log is searched, so anything logged during teardown is
    // included.
    director_.reset();
    EXPECT_TRUE(log_->Contains(Summary(2, kFrames - 2)));
}

// All 12 frames are handed over in one call and nothing is held, so the expected result is 1 drawn
// and 11 not drawn.
TEST_F(CatchUp, FramesKeptBeforeTheSinkOpenedShowOnlyTheirNewestPicture)
{
    ASSERT_TRUE(director_->Open());
    director_->ForceFeedFrames(units_);
    CloseAfterDecoding(kFrames);
    EXPECT_EQ(counts_.draws.load(), 1);
    director_.reset();
    EXPECT_TRUE(log_->Contains(Summary(1, kFrames - 1)));
}

TEST_F(CatchUp, SinkThatKeepsUpDrawsEveryPicture)
{
    ASSERT_TRUE(director_->Open());
    for (int i = 0; i < kFrames; ++i) {
        Feed(i);
        // Feeding the next frame only after this one is drawn means no newer frame is ever
        // waiting, so none may be skipped.
        ASSERT_TRUE(kstest::WaitUntil([&] { return counts_.draws.load() == i + 1; })) << "frame " << i;
    }
    CloseAfterDecoding(kFrames);
    EXPECT_EQ(counts_.draws.load(), kFrames);
    director_.reset();
    EXPECT_TRUE(log_->Contains(Summary(kFrames, 0)));
}

}  // namespace
