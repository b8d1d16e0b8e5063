// The file renderer records a sender's screen, so it writes only when its
// variable names it; then every picture lands in ./out.yuv as I420.
#include <filesystem>

#include <gtest/gtest.h>

#include "VsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "videosink/VidsinkApi.h"

namespace {

class FileRenderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        vstest::SinkLogCapture::Get().Clear();
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(folders_.root());
    }
    void TearDown() override { std::filesystem::current_path(cwd_); }

    // Opens a raw sink on window 0 (no window: no on-screen renderer works)
    // and feeds a geometry and two 64x48 pictures.
    bool Run()
    {
        VidsinkApi api;
        api.SetCodec("i420");
        api.SetWindowId(0);
        if (!api.Open())
            return false;
        const unsigned char geometry[10] = {64, 0, 48, 0, 64, 0, 32, 0, 32, 0};
        std::vector<unsigned char> picture(64 * 48 * 3 / 2, 77);
        api.ForceFeedData(geometry, 10);
        api.ForceFeedData(picture.data(), static_cast<uint32_t>(picture.size()));
        api.ForceFeedData(picture.data(), static_cast<uint32_t>(picture.size()));
        kstest::WaitUntil([&] { return std::filesystem::exists("out.yuv") && std::filesystem::file_size("out.yuv") >= 2 * 4608; });
        api.Close();
        return true;
    }

    kstest::TempFolders folders_;
    std::filesystem::path cwd_;
};

TEST_F(FileRenderer, WithoutItsVariableNothingIsRecorded)
{
    vstest::ScopedEnv file("VIDEO_SINK_RENDERER_USE_FILE", nullptr);
    vstest::ScopedEnv display("DISPLAY", nullptr);
    EXPECT_FALSE(Run());
    EXPECT_FALSE(std::filesystem::exists("out.yuv"));
    EXPECT_TRUE(vstest::SinkLogCapture::Get().Contains("Not recording pictures"));
    EXPECT_TRUE(vstest::SinkLogCapture::Get().Contains("No renderer is created"));
}

TEST_F(FileRenderer, WithItsVariableEveryPictureIsAppended)
{
    vstest::ScopedEnv file("VIDEO_SINK_RENDERER_USE_FILE", "");
    ASSERT_TRUE(Run());
    EXPECT_TRUE(vstest::SinkLogCapture::Get().Contains("Created FileSaver renderer"));
    ASSERT_TRUE(std::filesystem::exists("out.yuv"));
    EXPECT_EQ(std::filesystem::file_size("out.yuv"), 2u * 4608u);
    const std::string bytes = kstest::ReadFile("out.yuv");
    EXPECT_EQ(bytes.find_first_not_of('\x4d'), std::string::npos);
}

}  // namespace
