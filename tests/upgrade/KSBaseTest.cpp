// The process and user helpers on this machine's own processes.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/CharacterSet.h"
#include "platform/fs/KnownFolders.h"
#include "tests/support/TestSupport.h"
#include "upgrade/KSBase.h"

namespace {

// The first call for a name reports that it was free and takes it, so the second call, even from
// the same process, finds it held. Another name is independent.
TEST(KSBaseTest, InstanceNameIsHeldByTheFirstCaller)
{
    kstest::TempFolders folders;
    EXPECT_FALSE(KSBase::CheckMutexExist(L"Test_Instance{1}"));
    EXPECT_TRUE(KSBase::CheckMutexExist(L"Test_Instance{1}"));
    EXPECT_FALSE(KSBase::CheckMutexExist(L"Test_Instance{2}"));
}

TEST(KSBaseTest, UsersAndProcessesOfThisProgram)
{
    const std::string me = KSBase::GetCurrentUserName();
    EXPECT_FALSE(me.empty());
    EXPECT_EQ(KSBase::GetUserNameFromProcessId(static_cast<unsigned long>(::getpid())), me);
    const std::string self = ks::platform::SplitProgramPath(ks::platform::ProgramFilePath()).fileName;
    // A lower bound, since other copies of this test program may be running at the same time.
    EXPECT_GE(KSBase::GetProcessCount(CharacterSet::StringToWstring(self)), 1);
    std::string upper = self;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_GE(KSBase::GetProcessCount(CharacterSet::StringToWstring(upper)), 1) << "compared in lower case";
    EXPECT_EQ(KSBase::GetProcessCount(L"no-such-program-anywhere"), 0);

    std::wstring folder;
    EXPECT_EQ(KSBase::GetCurrentPath(folder), 1);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'/');

    testing::internal::CaptureStderr();
    // Linux process ids stay far below 0x7ffffff0, so no process can have this one. The result is
    // an empty name and a message on stderr, which is why the capture starts before the call.
    EXPECT_EQ(KSBase::GetUserNameFromProcessId(0x7ffffff0), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("无法打开进程！错误码："), std::string::npos);
}

TEST(KSBaseTest, ProgramsStartWithoutAShell)
{
    kstest::TempFolders folders;
    // The blank-free words of the command line are the arguments, untouched
    // by any shell: ';' is part of the file name.
    const std::string file = folders.path("made;x");
    // A shell would end the command at ';' and create "made" instead. The stat follows at once, so
    // it also needs the file to exist by the time the call returns.
    EXPECT_TRUE(KSBase::CreateInteractiveProcessAsSystemUser(L"/usr/bin/touch",
                                                             CharacterSet::StringToWstring("touch " + file), true));
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    // The same program was started above, so the refusal is due to the 300-character command line;
    // the next call fails for the missing program instead.
    EXPECT_FALSE(KSBase::CreateInteractiveProcessAsSystemUser(L"/usr/bin/touch",
                                                              std::wstring(300, L'a'), true));
    EXPECT_FALSE(KSBase::CreateInteractiveProcessAsSystemUser(L"/no/such/program", L"x", true));
}

}  // namespace
