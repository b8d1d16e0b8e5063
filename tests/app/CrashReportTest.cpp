// The crash report: a child of this test program installs the crash guard's
// filter and crashes; it ends by the signal, and the report names the
// signal and carries a backtrace, with the counter raised past files of the
// same second.
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/CrashGuard.h"
#include "platform/crash/CrashReport.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr char kChildFolder[] = "KS_CRASH_CHILD_FOLDER";

std::string NameAt(const std::string& folder, time_t t, int counter)
{
    struct tm local {};
    localtime_r(&t, &local);
    char name[128];
    std::snprintf(name, sizeof name, "/%04d_%02d_%02d_%02d_%02d_%02d_%d.dmp", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, counter);
    return folder + name;
}

TEST(CrashReport, ChildCrashesOnce)
{
    const char* folder = std::getenv(kChildFolder);
    if (!folder)
        GTEST_SKIP() << "runs only as the crashing child";
    ASSERT_TRUE(ks::platform::InstallCrashReporter(folder, &CrashGuard::OnUnhandledException));
    // Two threads crash; the report is written once.
    std::thread other([] { raise(SIGSEGV); });
    raise(SIGSEGV);
    other.join();
}

TEST(CrashReport, ReportWrittenFromTheHandlerThenTheSignalEndsTheProcess)
{
    if (std::getenv(kChildFolder))
        GTEST_SKIP() << "inside the child";
    kstest::TempFolders folders;
    const std::string folder = folders.path("crash");
    std::filesystem::create_directories(folder);
    // Reports of this second and the next few exist already.
    const time_t now = time(nullptr);
    for (time_t t = now; t < now + 5; ++t)
        kstest::WriteFile(NameAt(folder, t, 0), "earlier report\n");

    kstest::ChildProcess child({kstest::SelfPath(), "--gtest_filter=CrashReport.ChildCrashesOnce"},
                               {{kChildFolder, folder}});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Wait(), 128 + SIGSEGV) << child.output();

    int reports = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        const std::string text = kstest::ReadFile(file.path().string());
        if (text == "earlier report\n")
            continue;
        ++reports;
        EXPECT_NE(file.path().string().find("_1.dmp"), std::string::npos) << file.path();
        EXPECT_NE(text.find("signal 11 (SEGV)"), std::string::npos) << text;
        EXPECT_NE(text.find("backtrace:\n"), std::string::npos) << text;
        EXPECT_GT(text.size(), text.find("backtrace:\n") + 12) << "no frames: " << text;
    }
    EXPECT_EQ(reports, 1);
}

}  // namespace
