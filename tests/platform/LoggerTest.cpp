#include "platform/log/Logger.h"

#include <chrono>
#include <filesystem>
#include <sstream>

#include "platform/log/LogPace.h"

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

// A paced line: written at its first call and then once an interval has
// passed since the last written one; the calls between are counted and
// handed to the next written line, or to the closing line.
TEST(LoggerTest, APacedLineIsWrittenOncePerIntervalWithTheCountLeftOutSinceTheLast)
{
    using ms = std::chrono::milliseconds;
    const struct {
        long at;     // ms after the start
        bool written;
        unsigned long long leftOut;  // told by a written line
    } calls[] = {
        {0, true, 0},     {1, false, 0},     {500, false, 0}, {999, false, 0},
        {1000, true, 3},  // the interval is up at once
        {1000, false, 0}, {1999, false, 0},
        {5000, true, 2},  // a quiet spell: the next line still tells the last ones
        {6000, true, 0},  // one a second with nothing between: nothing to tell
        {6001, false, 0},
    };
    kslog::LogPace pace(ms(1000));
    const auto start = kslog::LogPace::Clock::time_point() + std::chrono::hours(1);
    for (const auto& c : calls) {
        unsigned long long leftOut = 99;
        EXPECT_EQ(pace.Admit(start + ms(c.at), &leftOut), c.written) << c.at;
        if (c.written)
            EXPECT_EQ(leftOut, c.leftOut) << c.at;
        else
            EXPECT_EQ(leftOut, 99u) << c.at << ": a line held back hands out nothing";
    }
    EXPECT_EQ(pace.TakeLeftOut(), 1u) << "the closing line tells the last one";
    EXPECT_EQ(pace.TakeLeftOut(), 0u);
    unsigned long long leftOut = 99;
    EXPECT_TRUE(pace.Admit(start + ms(7001), &leftOut));
    EXPECT_EQ(leftOut, 0u) << "what the closing line told is not told again";

    std::ostringstream none, some;
    none << "line" << kslog::LeftOut(0);
    some << "line" << kslog::LeftOut(42);
    EXPECT_EQ(none.str(), "line");
    EXPECT_EQ(some.str(), "line; 42 more like it left out");
}

// A budget of lines: the first few of an interval are written, the rest of
// it counted and told by the first line of the next interval.
TEST(LoggerTest, APaceOfSeveralLinesAnIntervalWritesThatManyAndCountsTheRest)
{
    using ms = std::chrono::milliseconds;
    const struct {
        long at;
        bool written;
        unsigned long long leftOut;
    } calls[] = {
        {0, true, 0},    {1, true, 0},    {2, true, 0},    {3, false, 0},  {999, false, 0},
        {1000, true, 2},  // a new interval, telling the two held back
        {1001, true, 0}, {1002, true, 0}, {1003, false, 0},
        {5000, true, 1},
    };
    kslog::LogPace pace(ms(1000), 3);
    const auto start = kslog::LogPace::Clock::time_point() + std::chrono::hours(1);
    for (const auto& c : calls) {
        unsigned long long leftOut = 99;
        EXPECT_EQ(pace.Admit(start + ms(c.at), &leftOut), c.written) << c.at;
        if (c.written) {
            EXPECT_EQ(leftOut, c.leftOut) << c.at;
        }
    }
    EXPECT_EQ(pace.TakeLeftOut(), 0u);

    std::ostringstream named;
    named << "line" << kslog::LeftOut(7, "more lines of this connection");
    EXPECT_EQ(named.str(), "line; 7 more lines of this connection left out");
}

bool Admits(unsigned long long* leftOut, const char** what)
{
    *leftOut = 5;
    *what = "more lines";
    return true;
}

bool Refuses(unsigned long long*, const char**) { return false; }

int g_formatted = 0;

int Formatted()
{
    ++g_formatted;
    return 1;
}

// A paced line is built only when it is admitted: nothing after it is
// evaluated otherwise, and an admitted one ends with the count left out.
TEST(LoggerTest, APacedLineIsFormattedOnlyWhenAdmitted)
{
    g_formatted = 0;
    for (kslog::PacedLine line(&Refuses, __FILE__, __LINE__, __PRETTY_FUNCTION__, kslog::kEvent); line.Pending();
         line.Done())
        line.stream() << "refused line " << Formatted();
    EXPECT_EQ(g_formatted, 0);
    for (kslog::PacedLine line(&Admits, __FILE__, __LINE__, __PRETTY_FUNCTION__, kslog::kWarning); line.Pending();
         line.Done())
        line.stream() << "admitted line " << Formatted();
    EXPECT_EQ(g_formatted, 1);
    EXPECT_FALSE(kstest::LogContains("refused line"));
    EXPECT_TRUE(kstest::LogContains("admitted line 1; 5 more lines left out"));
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
