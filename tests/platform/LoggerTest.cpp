#include "platform/log/Logger.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

using FileTime = std::filesystem::file_time_type;

// A file of `bytes` bytes whose last change was `age` ago.
void MakeFile(const std::string& path, std::size_t bytes, std::chrono::minutes age)
{
    kstest::WriteFile(path, std::string(bytes, 'x'));
    std::filesystem::last_write_time(path, FileTime::clock::now() - age);
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The folder's cap: the oldest files go first, a crash report only once no
// ordinary file may go, the file each log writes now (the newest of its name
// and severity) never, and only plain files in the folder itself count.
TEST(LoggerTest, TheFolderCapRemovesTheOldestFilesFirstCrashReportsLastAndNeverTheOnesBeingWritten)
{
    using std::chrono::minutes;
    const std::string crash = "2024_01_01_08_00_00_0.dmp";
    const std::string info1 = "KavroShareServer.INFO.20240101-100000.111";
    const std::string info2 = "KavroShareServer.INFO.20240102-100000.222";
    const std::string info3 = "KavroShareServer.INFO.20240103-100000.333";  // being written
    const std::string warning = "KavroShareServer.WARNING.20240101-100000.111";  // the only one: being written
    const std::string remotd = "Remotd.INFO.20231201-090000.50";  // the daemon's, being written
    const struct {
        std::uintmax_t cap;
        std::set<std::string> kept;
        std::uintmax_t left;
    } cases[] = {
        {6000, {crash, info1, info2, info3, warning, remotd}, 6000},
        {5500, {crash, info2, info3, warning, remotd}, 5000},
        {4500, {crash, info3, warning, remotd}, 4000},
        {3500, {info3, warning, remotd}, 3000},
        {0, {info3, warning, remotd}, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        kstest::TempFolders folders;
        const std::string dir = folders.path("log");
        std::filesystem::create_directories(dir + "/upload");
        MakeFile(dir + "/upload/old.zip", 5000, minutes(600));
        MakeFile(dir + "/" + remotd, 1000, minutes(500));
        MakeFile(dir + "/" + crash, 1000, minutes(400));
        MakeFile(dir + "/" + info1, 1000, minutes(300));
        MakeFile(dir + "/" + warning, 1000, minutes(300));
        MakeFile(dir + "/" + info2, 1000, minutes(200));
        MakeFile(dir + "/" + info3, 1000, minutes(100));
        std::filesystem::create_symlink(info3, dir + "/KavroShareServer.INFO");

        EXPECT_EQ(kslog::TrimLogFolder(dir, c.cap), c.left);
        std::set<std::string> expected = c.kept;
        expected.insert("upload");
        expected.insert("KavroShareServer.INFO");
        EXPECT_EQ(FilesIn(dir), expected);
        EXPECT_TRUE(std::filesystem::exists(dir + "/upload/old.zip"));
    }
}

// Through glog itself: files of an earlier run fill the folder past its cap;
// the logger trims them at its start and again while it writes, oldest
// first, and the file it writes stays.
TEST(LoggerTest, TheLoggerKeepsItsFolderToItsCapWhileItWrites)
{
    using std::chrono::minutes;
    constexpr std::uintmax_t kMiB = 1024 * 1024;
    constexpr int kCapMb = 3;
    kstest::TempFolders folders;
    const std::string dir = folders.path("programdata/PlexmiraServer/Log");
    std::filesystem::create_directories(dir);
    std::vector<std::string> earlier;
    for (int i = 1; i <= 5; ++i) {
        earlier.push_back("KavroShareServer.INFO.2024010" + std::to_string(i) + "-100000.1");
        MakeFile(dir + "/" + earlier.back(), kMiB, minutes(60 - i));
    }
    ASSERT_TRUE(kslog::InitLogger("KavroShareServer", dir, 1, 10, kCapMb));
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{earlier[3], earlier[4]})) << "trimmed at the start, oldest first";

    // Enough to fill the folder past its cap again, and less than one file's
    // size, so that glog writes one file throughout.
    const std::string text(900, 'y');
    for (int i = 0; i < 600; ++i)
        KSLOG(1) << "line " << i << " " << text;
    KSLOG(1) << "the last line";
    google::FlushLogFiles(google::GLOG_INFO);

    std::uintmax_t total = 0;
    std::string current;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_symlink() || !entry.is_regular_file())
            continue;
        total += entry.file_size();
        if (entry.path().filename().string().find("." + std::to_string(getpid())) != std::string::npos)
            current = entry.path().string();
    }
    EXPECT_LE(total, kCapMb * kMiB);
    ASSERT_FALSE(current.empty()) << "the file being written stays";
    EXPECT_NE(kstest::ReadFile(current).find("the last line"), std::string::npos);
    const auto names = FilesIn(dir);
    EXPECT_FALSE(names.count(earlier[3])) << "the older of the earlier run's two went when the folder filled";
    EXPECT_TRUE(names.count(earlier[4]));
    for (int sev = google::GLOG_INFO; sev < google::NUM_SEVERITIES; ++sev)
        google::SetLogDestination(sev, "");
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
