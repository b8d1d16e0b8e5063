// The on-screen keyboard is the first known program found in an absolute
// PATH folder; stand-in programs leave a mark when they run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/input/InputSimulator.h"
#include "tests/support/LogCaptureSink.h"
#include "tests/support/TestSupport.h"

namespace {

// Children of this process that have ended but were not reaped.
int ZombieChildren()
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = kstest::ReadFile(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
            ++n;
    }
    return n;
}

class OnScreenKeyboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        footingtest::FacadeCapture().Clear();
    }
    void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    // A program `name` in folder `dir` that writes its name to `mark`.
    std::string Program(const std::string& dir, const std::string& name, bool executable = true)
    {
        std::filesystem::create_directories(folders_.path(dir));
        const std::string file = folders_.path(dir + "/" + name);
        kstest::WriteFile(file, "#!/bin/sh\necho " + name + " > '" + folders_.path("mark") + "'\n");
        ::chmod(file.c_str(), executable ? 0755 : 0644);
        return folders_.path(dir);
    }
    std::string Mark() { return folders_.path("mark"); }

    kstest::TempFolders folders_;
    std::string savedPath_;
};

TEST_F(OnScreenKeyboardTest, FirstKnownProgramInPathOrderStarts)
{
    const std::string a = Program("a", "xvkbd");
    const std::string b = Program("b", "florence");
    const std::string c = Program("c", "onboard", false);  // not executable
    ::setenv("PATH", (c + ":" + a + ":" + b).c_str(), 1);
    ASSERT_TRUE(ks::device::OpenOnScreenKeyboard());
    ASSERT_TRUE(kstest::WaitUntil([&] { return kstest::ReadFile(Mark()) == "florence\n"; }));
    // The keyboard program is reaped when it ends.
    EXPECT_TRUE(kstest::WaitUntil([] { return ZombieChildren() == 0; }));
}

TEST_F(OnScreenKeyboardTest, NoProgramIsAFailure)
{
    const std::string folder = Program("rel", "onboard");
    // Only a relative folder and an empty entry name the working folder.
    ASSERT_EQ(::chdir(folders_.root().c_str()), 0);
    ::setenv("PATH", ("rel::" + folders_.path("empty")).c_str(), 1);
    EXPECT_FALSE(ks::device::OpenOnScreenKeyboard());
    EXPECT_EQ(footingtest::FacadeCapture().Count("when open soft keyboard"), 1u);
    ::unsetenv("PATH");
    EXPECT_FALSE(ks::device::OpenOnScreenKeyboard());
    EXPECT_FALSE(std::filesystem::exists(Mark()));
}

}  // namespace
