#include "platform/log/Logger.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(LoggerTest, SeveritiesMapToInfoWarningErrorAndNeverFatal)
{
    const struct {
        int ours;
        int glog;
    } cases[] = {{1, google::GLOG_INFO}, {2, google::GLOG_WARNING}, {3, google::GLOG_ERROR},
                 {4, google::GLOG_INFO}, {0, google::GLOG_INFO},    {-1, google::GLOG_INFO}};
    for (const auto& c : cases)
        EXPECT_EQ(kslog::ToGlogSeverity(c.ours), c.glog) << c.ours;
}

TEST(LoggerTest, MethodNameKeepsClassAndMethod)
{
    const struct {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"void CmdTcpManager::OpenTcpServer(int)", "CmdTcpManager::OpenTcpServer"},
        {"static std::shared_ptr<DataBuffer> ProtocolManager::PingRequest(uint32_t)", "ProtocolManager::PingRequest"},
        {"bool videosink::FfmpegDecoder::Open(const std::map<int, int>&) const", "FfmpegDecoder::Open"},
        {"int main(int, char**)", "main"},
        {"void Foo::operator()(int)", "Foo::operator()"},
        {"std::vector<std::pair<int, int> > A::B::C()", "B::C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kslog::MethodName(c.pretty), c.expected) << c.pretty;
}

struct Probe {
    void Method() { KSLOG(3) << "bind fail: " << 98; }
};

TEST(LoggerTest, LineCarriesMethodNameAndText)
{
    Probe().Method();
    EXPECT_TRUE(kstest::LogContains("Probe::Method: bind fail: 98"));
}

TEST(LoggerTest, InitLoggerWritesIntoItsFolder)
{
    kstest::TempFolders folders;
    const std::string dir = folders.path("programdata/PlexmiraServer/Log");
    ASSERT_TRUE(kslog::InitLogger("KavroShareServer", dir, 10, 10));
    KSLOG(1) << "hello from the log test";
    google::FlushLogFiles(google::GLOG_INFO);
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (kstest::ReadFile(entry.path().string()).find("hello from the log test") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
    // Back to the capture-only set-up of the test main.
    for (int sev = google::GLOG_INFO; sev < google::NUM_SEVERITIES; ++sev)
        google::SetLogDestination(sev, "");
}

}  // namespace
