// The whole pipeline on the test display: requests validated and logged, the
// screen's pictures reaching the call-back through the raw encoder, pause
// repeating the last picture, the debug file output, and the three threads.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names

#include <dirent.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/pipeline/VideoSource.h"

using namespace videosource;

namespace {

// With this as the one capability on offer, the call-back gets uncompressed pictures of four bytes
// per pixel, which the tests can compare byte by byte and measure by size.
constexpr EncoderCapability kRawBgra{kFourccRAW0, kFourccBGRA, 1920, 1080, 30};

// Reads the comm file of each entry under /proc/self/task. A thread that ends between the listing
// and the open gives no line and is left out, and threads of the same name appear once. Linux
// keeps at most 15 characters of a thread name, so callers must look for the shortened form.
std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name))
                names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

class VideoSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests need no
        // display check of their own.
        if (grltest::Display().empty())
            GTEST_SKIP() << "no Xvfb";
    }
};

TEST_F(VideoSourceTest, RequestsAreCheckedBeforeTheyReachTheDirectors)
{
    auto source = CreateVideoSource({kRawBgra});
    grltest::LogLines log;
    // No content has been set yet, so Start has to fail and say why in the log.
    EXPECT_FALSE(source->Start());
    EXPECT_TRUE(log.Contains("video content is nullptr"));

    const EncodeOption before = source->GetEncodeOption();
    // A refused option must leave the current one untouched, while a valid one is taken over. Both
    // are derived from the source's own option, so the frame rate is the only difference: 145 is
    // turned down, 15 accepted.
    EncodeOption tooFast = before;
    tooFast.frame_rate = 145;
    source->ChangeEncodeOption(tooFast);
    EXPECT_EQ(log.Count("Invalid encode option: " + tooFast.ToString()), 1u);
    EXPECT_EQ(source->GetEncodeOption(), before);
    EncodeOption slower = before;
    slower.frame_rate = 15;
    source->ChangeEncodeOption(slower);
    EXPECT_EQ(source->GetEncodeOption(), slower);

    // Capturing without the cursor is refused the same way: one log line, and the option read back
    // still has the cursor on.
    CaptureOption noCursor = source->GetCaptureOption();
    noCursor.capture_cursor = false;
    source->ChangeCaptureOption(noCursor);
    EXPECT_EQ(log.Count("Invalid capture option: " + noCursor.ToString()), 1u);
    EXPECT_TRUE(source->GetCaptureOption().capture_cursor);

    source->ChangeContent(nullptr);
    EXPECT_TRUE(log.Contains("Change content to nullptr"));
    // A source made without any encoder capability reports an empty one instead of failing.
    EXPECT_TRUE(IsEmptyCapability(CreateVideoSource({})->GetEncoderCapability()));
    EXPECT_EQ(source->GetEncoderCapability().codec, kFourccRAW0);
}

TEST_F(VideoSourceTest, TheScreenReachesTheCallbackAndPauseKeepsFramesComing)
{
    grltest::TestDisplay display;
    const auto pattern = grltest::Pattern(64, 48, 9);
    // The window's place and size are repeated as numbers in showsPattern below, so change them
    // together. With override_redirect a window manager leaves the position alone.
    Window w = display.Create({.x = 200, .y = 100, .width = 64, .height = 48, .override_redirect = true});
    display.Put(w, pattern, 64, 48);

    auto source = CreateVideoSource({kRawBgra});
    source->ChangeContent(GetScreenContent(0));
    // Guards last and seen, which the call-back writes while the test body reads them. The frame's
    // bytes are copied out, so the comparison doesn't depend on how long f.data stays valid.
    std::mutex mutex;
    std::vector<uint8_t> last;
    std::atomic<int> frames{0};
    VideoFrame seen;
    source->SetOutput(
        [&](const VideoFrame& f) {
            std::lock_guard<std::mutex> lock(mutex);
            last.assign(f.data, f.data + f.size);
            seen = f;
            ++frames;
            return true;
        },
        nullptr);
    grltest::LogLines log;
    ASSERT_TRUE(source->Start());
    // Each thread names itself once it runs, which may be after Start returns.
    for (const char* name : {"VideoCapturerDi", "VideoEncoderDir", "VideoOutputDire"})
        EXPECT_TRUE(kstest::WaitUntil([&] { return ThreadNames().count(name) == 1; })) << name;

    // The window's pixels, as captured, in the frame.
    auto showsPattern = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // Before the first frame the vector is empty, and the size check keeps the pixel loop from
        // reading outside it.
        if (last.size() != size_t{grltest::kScreenWidth} * grltest::kScreenHeight * 4)
            return false;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // Four bytes per pixel, rows without padding. Window pixel x=3, y=2 lies at screen
                // column 203, row 102, so its offset is (102 * kScreenWidth + 203) * 4.
                const uint8_t* px = last.data() + (size_t(100 + y) * grltest::kScreenWidth + 200 + x) * 4;
                // The pattern holds blue in the lowest byte: 0x112233 must arrive as the bytes 33,
                // 22, 11. The fourth byte is not compared.
                const uint32_t p = pattern[size_t(y) * 64 + x];
                if (px[0] != (p & 0xFF) || px[1] != ((p >> 8) & 0xFF) || px[2] != ((p >> 16) & 0xFF))
                    return false;
            }
        return true;
    };
    // Early frames may not show the window yet, so the test waits for a matching one instead of
    // judging the first.
    ASSERT_TRUE(kstest::WaitUntil(showsPattern));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seen.width, grltest::kScreenWidth);
        EXPECT_EQ(seen.height, grltest::kScreenHeight);
        EXPECT_EQ(seen.capability.codec, kFourccRAW0);
    }

    source->Pause();
    const int paused = frames;
    EXPECT_TRUE(kstest::WaitUntil([&] { return frames >= paused + 3; }));  // repeats
    source->Resume();
    source->RequestKeyFrame();
    EXPECT_TRUE(kstest::WaitUntil([&] { return log.Count("Encode key frame") >= 2; }));
    source->Stop();
    const int stopped = frames;
    // Time for about three more frames at 30 per second; a thread still delivering after Stop
    // would change the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(frames, stopped);
    for (const char* line : {"Video source start", "Video source pause", "Video source resume", "Request key frame",
                             "Video source stop", "VideoEncoderDirector exit", "output thread exit"})
        EXPECT_TRUE(log.Contains(line)) << line;
    XDestroyWindow(display.get(), w);
    display.Sync();
}

TEST_F(VideoSourceTest, TheFileOutputGetsEveryFrameBesideTheCallback)
{
    kstest::TempFolders dir;
    const auto old = std::filesystem::current_path();
    // The file output is looked for in the working folder, so the test moves into a temporary one.
    // This and the environment variable have to be in place before the source gets its output.
    std::filesystem::current_path(dir.root());
    grltest::ScopedEnv file("VIDEO_SOURCE_OUTPUT_USE_FILE", "");
    std::atomic<int> frames{0};
    grltest::LogLines log;
    {
        auto source = CreateVideoSource({kRawBgra});
        source->ChangeContent(GetScreenContent(0));
        // The comma expression counts the frame and then returns true. The null second argument is
        // what the next line expects in the log.
        source->SetOutput([&](const VideoFrame&) { return ++frames, true; }, nullptr);
        EXPECT_TRUE(log.Contains("cursor output is null"));
        EXPECT_TRUE(log.Contains("Add file output"));
        ASSERT_TRUE(source->Start());
        ASSERT_TRUE(kstest::WaitUntil([&] { return frames >= 2; }));
        source->Stop();
    }
    std::filesystem::current_path(old);
    // Read only after the block above has destroyed the source, so the file is no longer being
    // written.
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.root()))
        if (e.path().filename().string().rfind("videosource_", 0) == 0)
            files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].filename().string().find("_1280x720.rgb"), std::string::npos) << files[0];
    // Each frame counted by the call-back adds 1280 * 720 * 4 = 3,686,400 bytes, so two frames
    // make 7,372,800.
    EXPECT_EQ(std::filesystem::file_size(files[0]), size_t(frames) * 1280 * 720 * 4);
}

TEST_F(VideoSourceTest, AnEmptyCallbackStillTakesEveryFrame)
{
    grltest::LogLines log;
    auto source = CreateVideoSource({kRawBgra});
    source->ChangeContent(GetScreenContent(0));
    source->SetOutput(nullptr, nullptr);
    EXPECT_TRUE(log.Contains("video output is null"));
    ASSERT_TRUE(source->Start());
    // No call-back counts frames here, so the log line about the picture size serves as the sign
    // that pictures flow.
    ASSERT_TRUE(kstest::WaitUntil([&] { return log.Count("Sample resolution changed to 1280x720") == 1; }));
    // Destroyed while running: the destructor stops the threads.
}

}  // namespace
