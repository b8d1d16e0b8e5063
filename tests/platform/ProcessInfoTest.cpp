// Facts about processes as /proc tells them, asked of this test process.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/media/ProcessInfo.h"

namespace {

TEST(ProcessInfoTest, ExecutablePathOfAProcess)
{
    const std::string self = ks::platform::ExecutablePath();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(self)) << self;
    EXPECT_EQ(ks::platform::ExecutablePathOf(ks::platform::ProcessId()), self);
    EXPECT_EQ(ks::platform::ExecutablePathOf(0), "");
}

TEST(ProcessInfoTest, FindsAProcessByItsShortName)
{
    // The kernel keeps at most 15 characters of the program's file name.
    const std::string file = std::filesystem::path(ks::platform::ExecutablePath()).filename().string();
    EXPECT_TRUE(ks::platform::ProcessWithShortNameRuns(file.substr(0, 15))) << file;
    EXPECT_FALSE(ks::platform::ProcessWithShortNameRuns("no-such-program"));
    EXPECT_FALSE(ks::platform::ProcessWithShortNameRuns(""));
}

}  // namespace
