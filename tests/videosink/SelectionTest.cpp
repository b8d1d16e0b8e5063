// Choosing sinks, decoders and renderers by priority, with the environment
// overrides, as seen in the log; and every registered builder tried for real,
// skipping what cannot exist here while the software path must work.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "videosink/VideoDecoderSet.h"
#include "videosink/VideoSinkDirector.h"
#include "videosink/VideoSinkFactory.h"

namespace {

// Overrides walks exactly this list, so a switch left out here would neither be cleared before a
// case runs nor be set when a case names it.
const char* const kSwitches[] = {"VIDEO_SINK_USE_QSV", "VIDEO_SINK_USE_COMPOSITE", "VIDEO_SINK_DECODER_USE_FFMPEG",
                                 "VIDEO_SINK_RENDERER_USE_OPENGL", "VIDEO_SINK_RENDERER_USE_FILE",
                                 "VIDEO_SINK_USE_D3D9"};

// Clears every override for the test and sets the given ones (empty values
// count as set).
class Overrides {
public:
    // A name in the set that kSwitches lacks is ignored without an error, so a misspelt switch
    // makes a case run with the defaults.
    explicit Overrides(const std::vector<std::string>& set)
    {
        // The loop goes over all the switches and not just the requested ones, so that a variable
        // set in the developer's shell cannot change the expected order.
        for (const char* name : kSwitches) {
            bool on = std::find(set.begin(), set.end(), name) != set.end();
            envs_.push_back(std::make_unique<vstest::ScopedEnv>(name, on ? "" : nullptr));
        }
    }

private:
    // The settings are tied to the life of these objects, so a test keeps its Overrides as a named
    // local until the last registry has been built.
    std::vector<std::unique_ptr<vstest::ScopedEnv>> envs_;
};

// A template, because sinks, decoders and renderers have different builder types; it needs only
// pointers whose target has Name(). The order is kept, so comparing the result checks the ranking
// as well as the content.
template <typename Builders>
std::vector<std::string> Names(const Builders& builders)
{
    std::vector<std::string> names;
    for (const auto& b : builders)
        names.push_back(b->Name());
    return names;
}

// The three lists are complete and in trial order: an extra, missing or misplaced builder fails
// the case.
struct OrderCase {
    std::vector<std::string> env;
    std::vector<std::string> sinks, decoders, renderers;
};

class TrialOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TrialOrder, FollowsPrioritiesAndOverrides)
{
    const OrderCase& c = GetParam();
    Overrides overrides(c.env);
    // Cleared before the registries are built, so the searches below cannot hit lines from an
    // earlier case.
    vstest::SinkLogCapture::Get().Clear();
    // Each registry is a fresh temporary made after the overrides are in place, so its order
    // reflects this case's environment.
    EXPECT_EQ(Names(videosink::VideoSinkFactory().GetBuilders()), c.sinks);
    EXPECT_EQ(Names(videosink::VideoDecoderSet().GetBuilders()), c.decoders);
    EXPECT_EQ(Names(videosink::VideoRendererSet().GetBuilders()), c.renderers);
    // The registries announce their builders in the sorted order.
    int at = -1;
    for (const auto& name : c.decoders) {
        // Find looks strictly after `at`, so each hit must lie below the one before. With
        // {"FFmpeg", "Null"}, a Null line above the FFmpeg line is not found and gives -1. The
        // trailing ", priority: " pins the whole name.
        at = vstest::SinkLogCapture::Get().Find("Load Decoder " + name + ", priority: ", at);
        EXPECT_GE(at, 0) << name;
    }
    // `at` is carried over from the decoder loop: the renderer set was built after the decoder
    // set, so its lines must come after the last decoder line.
    for (const auto& name : c.renderers) {
        at = vstest::SinkLogCapture::Get().Find("Load player " + name + ", priority: ", at);
        EXPECT_GE(at, 0) << name;
    }
}

// A switch moves its builder to the front and leaves the others in their order, as OpenGL does
// ahead of D3D9 and FileSaver. With both sink switches set QSV still leads, and the FFmpeg switch
// changes nothing because FFmpeg is first anyway.
INSTANTIATE_TEST_SUITE_P(
    Table, TrialOrder,
    ::testing::Values(
        OrderCase{{}, {"QSV", "Composite"}, {"FFmpeg", "Null"}, {"D3D9", "OpenGL", "FileSaver"}},
        OrderCase{{"VIDEO_SINK_USE_COMPOSITE"}, {"Composite", "QSV"}, {"FFmpeg", "Null"}, {"D3D9", "OpenGL", "FileSaver"}},
        OrderCase{{"VIDEO_SINK_USE_QSV"}, {"QSV", "Composite"}, {"FFmpeg", "Null"}, {"D3D9", "OpenGL", "FileSaver"}},
        OrderCase{{"VIDEO_SINK_USE_QSV", "VIDEO_SINK_USE_COMPOSITE"}, {"QSV", "Composite"}, {"FFmpeg", "Null"},
                  {"D3D9", "OpenGL", "FileSaver"}},
        OrderCase{{"VIDEO_SINK_RENDERER_USE_OPENGL"}, {"QSV", "Composite"}, {"FFmpeg", "Null"},
                  {"OpenGL", "D3D9", "FileSaver"}},
        OrderCase{{"VIDEO_SINK_RENDERER_USE_FILE"}, {"QSV", "Composite"}, {"FFmpeg", "Null"},
                  {"FileSaver", "D3D9", "OpenGL"}},
        OrderCase{{"VIDEO_SINK_USE_D3D9", "VIDEO_SINK_RENDERER_USE_OPENGL"}, {"QSV", "Composite"}, {"FFmpeg", "Null"},
                  {"OpenGL", "D3D9", "FileSaver"}},
        OrderCase{{"VIDEO_SINK_DECODER_USE_FFMPEG"}, {"QSV", "Composite"}, {"FFmpeg", "Null"},
                  {"D3D9", "OpenGL", "FileSaver"}}));

// A builder of fixed name and priority that never creates a sink.
class FixedBuilder : public videosink::IVideoSink::IBuilder {
public:
    FixedBuilder(std::string name, int32_t priority) : name_(std::move(name)), priority_(priority) {}
    std::string Name() override { return name_; }
    // One codec of its own and one shared by all instances, so the merged list shows both that
    // each builder counts and that duplicates are dropped.
    std::vector<std::string> SupportedCodecs() override { return {name_ + "-codec", "h264"}; }
    int32_t Priority() override { return priority_; }
    // The null result makes the director move on to the next builder, which lets one Open() show
    // the whole trial order.
    std::unique_ptr<videosink::IVideoSink> Create(const std::string&, uint32_t) override { return nullptr; }

private:
    std::string name_;
    int32_t priority_;
};

TEST(SinkFactory, ZeroIsTriedLastNegativeNeverAndCodecsCountEveryBuilder)
{
    // Given in an order that differs from the expected one. "first" and "second" tie at 5 and keep
    // their given order, "zero" sinks to the end, and "never" with -1 drops out.
    videosink::VideoSinkFactory factory({std::make_shared<FixedBuilder>("zero", 0),
                                         std::make_shared<FixedBuilder>("never", -1),
                                         std::make_shared<FixedBuilder>("first", 5),
                                         std::make_shared<FixedBuilder>("second", 5)});
    EXPECT_EQ(Names(factory.GetBuilders()), (std::vector<std::string>{"first", "second", "zero"}));
    // The codecs follow the order in which the builders were given, not their priority. They
    // include those of the -1 builder, and "h264" stays where it first appeared.
    EXPECT_EQ(factory.GetSupportedCodecs(), (std::vector<std::string>{"zero-codec", "h264", "never-codec",
                                                                      "first-codec", "second-codec"}));

    vstest::SinkLogCapture::Get().Clear();
    // The director takes ownership of its factory, so it gets a copy.
    videosink::VideoSinkDirector director(std::make_unique<videosink::VideoSinkFactory>(factory));
    EXPECT_FALSE(director.Open());
    auto& log = vstest::SinkLogCapture::Get();
    // Each search starts below the previous hit. A missing line yields -1, which the comparisons
    // below turn into a failure.
    const int first = log.Find("Fail to create first sink");
    const int second = log.Find("Fail to create second sink", first);
    const int zero = log.Find("Fail to create zero sink", second);
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_GT(zero, second);
    // A failed trial would log "Fail to create never sink", so the absence of this text shows that
    // the builder was not even tried.
    EXPECT_FALSE(log.Contains("never sink"));
}

// The real selection in a real window: which sink, decoder and renderer
// serve, and in which order the log shows the attempts.
struct SelectCase {
    std::vector<std::string> env;
    std::string codec;
    // Other lines may stand between these, and lines that ought to be absent are not checked.
    std::vector<std::string> lines;  // in this order
};

class Selection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Selection, LogShowsTheTrialsInOrder)
{
    std::string why;
    vstest::Xvfb* x = vstest::Xvfb::Get(&why);
    if (!x)
        GTEST_SKIP() << "no X server: " << why;
    const SelectCase& c = GetParam();
    Overrides overrides(c.env);
    kstest::TempFolders folders;
    auto& log = vstest::SinkLogCapture::Get();
    log.Clear();
    // Declared after the overrides and therefore destroyed before them, so the director lives
    // entirely within this case's environment.
    videosink::VideoSinkDirector director;
    director.SetCodec(c.codec);
    director.SetWindowId(x->CreateWindow(64, 64));
    EXPECT_TRUE(director.Open());
    int at = -1;
    for (const auto& line : c.lines) {
        // Find returns either an index above `at` or -1. On a miss `at` stays put, so one missing
        // line gives one failure and the rest are still checked from the last hit.
        const int next = log.Find(line, at);
        EXPECT_GT(next, at) << "missing or out of order: " << line;
        if (next > at)
            at = next;
    }
    director.Close();
}

// The first row walks the whole fallback: QSV fails, then the Composite sink gets its decoder,
// loses D3D9, takes OpenGL and is reported last. With "i420" FFmpeg refuses the codec and the Null
// decoder takes over.
INSTANTIATE_TEST_SUITE_P(
    Table, Selection,
    ::testing::Values(
        SelectCase{{}, "h264",
                   {"Error(-3) when mfx_session_.Init(impl, &version)", "Fail to create QSV sink",
                    "Try create FFmpeg decoder", "Created FFmpeg decoder", "Try create D3D9 renderer",
                    "Fail to create D3D9 renderer", "Try create OpenGL renderer", "Created OpenGL renderer",
                    "Create Composite sink"}},
        SelectCase{{"VIDEO_SINK_USE_COMPOSITE"}, "h264",
                   {"Created FFmpeg decoder", "Created OpenGL renderer", "Create Composite sink"}},
        SelectCase{{}, "i420",
                   {"Fail to create QSV sink", "Unsupport codec i420", "Fail to create FFmpeg decoder",
                    "Try create Null decoder", "Created Null decoder", "Created OpenGL renderer",
                    "Create Composite sink"}},
        SelectCase{{"VIDEO_SINK_RENDERER_USE_OPENGL"}, "h264",
                   {"Try create OpenGL renderer", "Created OpenGL renderer", "Create Composite sink"}}));

// Every registered renderer is tried in a real window: those that cannot
// exist here say so and are skipped; OpenGL (the software path) must work.
class EveryRenderer : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryRenderer, DrawsOrReportsItselfUnavailable)
{
    std::string why;
    vstest::Xvfb* x = vstest::Xvfb::Get(&why);
    if (!x)
        GTEST_SKIP() << "no X server: " << why;
    Overrides overrides({"VIDEO_SINK_RENDERER_USE_FILE"});  // lets the file renderer be built at all
    vstest::SinkLogCapture::Get().Clear();
    kstest::TempFolders folders;
    const std::string cwd = std::filesystem::current_path();
    // The builder runs inside the temporary folder, so a file it creates under a relative path
    // lands there. The working directory belongs to the whole process, hence the return to the old
    // one right after Create.
    std::filesystem::current_path(folders.root());
    std::shared_ptr<videosink::IVideoRenderer::IBuilder> builder;
    for (const auto& b : videosink::VideoRendererSet().GetBuilders())
        if (b->Name() == GetParam())
            builder = b;
    ASSERT_TRUE(builder);
    auto renderer = builder->Create(x->CreateWindow(64, 64));
    std::filesystem::current_path(cwd);
    // The failure itself is checked first, a null renderer and its logged reason; the skip then
    // keeps the report from claiming that D3D9 drew something.
    if (GetParam() == "D3D9") {
        EXPECT_FALSE(renderer);
        EXPECT_TRUE(vstest::SinkLogCapture::Get().Contains("Direct3D 9Ex is unavailable"));
        GTEST_SKIP() << "D3D9 is unavailable here";
    }
    ASSERT_TRUE(renderer) << GetParam() << " must work here";
    // A mid-grey 4:2:0 picture: 64 * 64 = 4096 luma bytes, then two 32 x 32 chroma planes of 1024
    // bytes at offsets 4096 and 5120, 6144 in all. The frame only points into this buffer, which
    // must outlive Render.
    std::vector<uint8_t> planes(64 * 64 * 3 / 2, 128);
    videosink::VideoFrame frame{64, 64, planes.data(), 64, planes.data() + 4096, 32, planes.data() + 5120, 32};
    EXPECT_TRUE(renderer->Render(frame));
    EXPECT_EQ(renderer->GetLastFrame().width, 64u);
}

// These names are compared with Name(), so a renamed or unregistered builder fails at the
// ASSERT_TRUE on the builder.
INSTANTIATE_TEST_SUITE_P(Registry, EveryRenderer, ::testing::Values("D3D9", "OpenGL", "FileSaver"));

}  // namespace
