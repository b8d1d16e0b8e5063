// The video sink's own logging: LOGSINKS and LOGLEVEL parsing, which sinks
// result, the purge of old files, the byte budget, and the syslog-style
// datagrams captured on a loopback UDP socket.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "VsTestSupport.h"
#include "platform/media/ThreadName.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"
#include "videosink/SinkLog.h"
#include "videosink/SyslogSink.h"
#include "videosink/Utils.h"
#include "videosink/VideoFrame.h"

namespace {

// One LOGSINKS text with the flag word it must parse to and the sinks that word must build. The
// two stages are listed separately because the sinks do not mirror the bits one to one: flags 0
// still gives a daily file, and flags 4 gives the console.
struct SinksCase {
    const char* logsinks;  // null: unset
    int flags;
    bool console, daily, syslog;
};

class LogSinks : public ::testing::TestWithParam<SinksCase> {};

TEST_P(LogSinks, NamesAnywhereInTheTextChooseTheSinks)
{
    const SinksCase c = GetParam();
    kstest::TempFolders folders;  // APPDATA into a temporary folder
    vstest::ScopedEnv env("LOGSINKS", c.logsinks);
    // The argument is the value expected back when no name is recognised, so both the unset
    // variable and "files" give 0.
    EXPECT_EQ(videosink::ParseSinkFlags(0), c.flags);
    // BuildLogSinks reports its flags and the daily file's path on stdout, and the checks below
    // read them there. The console sink writes to stderr, so it does not mix with this text.
    testing::internal::CaptureStdout();
    const auto sinks = videosink::BuildLogSinks(c.flags);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("sink_flags: " + std::to_string(c.flags)), std::string::npos);
    // The probe is a null pointer that is never dereferenced; it just carries the sink type into
    // decltype. The dynamic_cast gives null for a sink of another type, so the loop moves on to
    // the next.
    auto has = [&](auto* probe) {
        for (const auto& s : sinks)
            if (dynamic_cast<decltype(probe)>(s.get()))
                return true;
        return false;
    };
    EXPECT_EQ(has(static_cast<spdlog::sinks::stderr_color_sink_mt*>(nullptr)), c.console);
    EXPECT_EQ(has(static_cast<spdlog::sinks::daily_file_sink_mt*>(nullptr)), c.daily);
    EXPECT_EQ(has(static_cast<halvix::utils::SyslogSink*>(nullptr)), c.syslog);
    if (c.daily) {
        const std::string folder = folders.root() + "/appdata/" + halvix::utils::Utils::GetInstance().GetAppName() + "/log/";
        EXPECT_NE(out.find("daily file path: " + folder), std::string::npos) << out;
    }
}

// The rows show the bits adding up: console 1, daily 2, msvc 4, syslog 8. "Console+SYSLOG" is 1 +
// 8 = 9 and "daily,console" is 2 + 1 = 3, whatever the case, separator or order of the names.
INSTANTIATE_TEST_SUITE_P(Table, LogSinks,
                         ::testing::Values(SinksCase{nullptr, 0, false, true, false},
                                           SinksCase{"Console+SYSLOG", 9, true, false, true},
                                           SinksCase{"files", 0, false, true, false},
                                           SinksCase{"daily,console", 3, true, true, false},
                                           SinksCase{"msvc", 4, true, false, false}));

TEST(LogSinks, NoFolderAndNoNamesFallBackToTheConsole)
{
    // No usable folder: the roaming folder lies below a file, so no log
    // folder can be made there.
    vstest::ScopedEnv appData("APPDATA", nullptr);
    // /dev/null is a device, not a directory, so creating anything below it fails even for root,
    // which a folder without write permission would not guarantee.
    vstest::ScopedEnv config("XDG_CONFIG_HOME", "/dev/null/config");
    vstest::ScopedEnv sinks("LOGSINKS", nullptr);
    testing::internal::CaptureStdout();
    const auto built = videosink::BuildLogSinks(0);
    // The text is not needed, but this call also ends the capture and gives stdout back.
    testing::internal::GetCapturedStdout();
    // An assertion rather than an expectation, because the next line indexes the first element.
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(dynamic_cast<spdlog::sinks::stderr_color_sink_mt*>(built[0].get()));
}

// spdlog's flusher thread would take the name of whichever thread logged
// first; it has its own, and that thread keeps its name.
TEST(LogSinks, TheFlusherThreadHasANameOfItsOwn)
{
    vstest::ScopedEnv sinks("LOGSINKS", "console");
    std::string callerAfter;
    pid_t callerTid = 0;
    // The logger is created on a thread of its own, so the renaming leaves the test's main thread
    // alone. On Linux a new thread starts with its creator's name, so a flusher that did not name
    // itself would show up as "first-logger" too.
    std::thread caller([&] {
        callerTid = gettid();
        ks::platform::SetCurrentThreadName("first-logger");
        testing::internal::CaptureStdout();
        ASSERT_NE(videosink::CreateSinkLogger(0), nullptr);
        testing::internal::GetCapturedStdout();
        callerAfter = ks::platform::CurrentThreadName();
    });
    // Joining comes before any read of callerTid and callerAfter, which the thread writes without
    // a lock.
    caller.join();
    EXPECT_EQ(callerAfter, "first-logger");
    std::vector<std::string> names;
    // Linux lists each thread of the process as a directory here, with its name in the file comm.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // The joined caller can still be listed: join returns once the
        // kernel clears its thread id, a moment before it leaves the group.
        if (task.path().filename() == std::to_string(callerTid))
            continue;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end between being listed and being read; its name is then skipped instead
        // of failing the test.
        if (std::getline(comm, name))
            names.push_back(name);
    }
    // The flusher must still be running after the thread that started it has ended, and there must
    // be exactly one.
    EXPECT_EQ(std::count(names.begin(), names.end(), videosink::kFlushThreadName), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "first-logger"), 0);
}

// Without APPDATA the log folder follows the roaming folder's chain, as every
// other folder of the receiver does, and the daily file goes there.
struct FolderCase {
    // Used as the test's name suffix, so it may hold only characters that GoogleTest accepts
    // there.
    const char* name;
    // True leaves the variable as the temporary folders set it; false unsets it for the test.
    bool appData, configHome;
    const char* expected;  // below the temporary root
};

class LogFolderFallback : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LogFolderFallback, FollowsTheRoamingFolder)
{
    const FolderCase c = GetParam();
    kstest::TempFolders folders;
    // Held by pointer because each override is made inside an if and must last until the test
    // ends. Declared after the folders, they are destroyed before them.
    std::unique_ptr<vstest::ScopedEnv> appData, configHome;
    if (!c.appData)
        appData = std::make_unique<vstest::ScopedEnv>("APPDATA", nullptr);
    if (!c.configHome)
        configHome = std::make_unique<vstest::ScopedEnv>("XDG_CONFIG_HOME", nullptr);
    vstest::ScopedEnv sinks("LOGSINKS", nullptr);
    auto& utils = halvix::utils::Utils::GetInstance();
    const std::string folder = folders.root() + "/" + c.expected + "/" + utils.GetAppName() + "/log";
    EXPECT_EQ(utils.GetLogDir(), folder);
    testing::internal::CaptureStdout();
    const auto built = videosink::BuildLogSinks(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("daily file path: " + folder + "/"), std::string::npos) << out;
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(dynamic_cast<spdlog::sinks::daily_file_sink_mt*>(built[0].get()));
}

// Each row takes away one more variable: APPDATA wins while it is set, then XDG_CONFIG_HOME, and
// last .config below the home folder.
INSTANTIATE_TEST_SUITE_P(Table, LogFolderFallback,
                         ::testing::Values(FolderCase{"AppData", true, true, "appdata"},
                                           FolderCase{"ConfigHome", false, true, "config"},
                                           FolderCase{"HomeConfig", false, false, "home/.config"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogLevel, OnlyTheLevelNamesCount)
{
    // The numbers are spdlog's levels, trace 0 to off 6. Case does not matter, but the whole text
    // must be a level name: "warning" gives the default 2 although it contains "warn", unlike
    // LOGSINKS, where a name counts anywhere.
    const struct {
        const char* text;
        int level;
    } cases[] = {{nullptr, 2}, {"WARN", 3}, {"warning", 2}, {"trace", 0}, {"Error", 4}, {"critical", 5},
                 {"off", 6},  {"debug", 1}, {"", 2}};
    for (const auto& c : cases) {
        vstest::ScopedEnv env("LOGLEVEL", c.text);
        EXPECT_EQ(videosink::ParseLogLevel(2), c.level) << (c.text ? c.text : "(unset)");
    }
}

TEST(LogFolder, FilesOlderThanTheReservePeriodAreRemoved)
{
    namespace fs = std::filesystem;
    kstest::TempFolders folders;
    const std::string dir = folders.path("logs");
    fs::create_directories(dir + "/sub");
    const auto now = fs::file_time_type::clock::now();
    // With reserve_days empty the period is 5 days, or 120 hours. The young file stays a full
    // minute below it, because files go on ageing between taking `now` and the purge. A negative
    // age puts the file's time in the future, and it must be kept.
    const struct {
        const char* name;
        std::chrono::seconds age;
        bool kept;
    } files[] = {{"old.log", std::chrono::hours(120) + std::chrono::seconds(1), false},
                 {"old.txt", std::chrono::hours(200), false},
                 {"young.log", std::chrono::hours(120) - std::chrono::minutes(1), true},
                 {"future.log", -std::chrono::hours(48), true}};
    for (const auto& f : files) {
        kstest::WriteFile(dir + "/" + f.name, "x");
        fs::last_write_time(dir + "/" + f.name, now - f.age);
    }
    // Far past the period, yet it must survive: the purge takes files, not folders.
    fs::last_write_time(dir + "/sub", now - std::chrono::hours(300));
    halvix::utils::Utils::GetInstance().RemoveExpiredFiles(dir);
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(dir + "/" + f.name), f.kept) << f.name;
    EXPECT_TRUE(fs::exists(dir + "/sub"));

    // Leading blanks, a plus sign and trailing text are accepted around the number, so " +3days"
    // is 3. Text without a number, or a number too large to hold, falls back to 5.
    const struct {
        const char* text;
        int64_t period;
    } periods[] = {{"", 5}, {"2", 2}, {" +3days", 3}, {"x", 5}, {"99999999999999999999", 5}};
    for (const auto& p : periods) {
        halvix::utils::Settings::Set("reserve_days", p.text);
        EXPECT_EQ(halvix::utils::Utils::GetInstance().GetReservePeriod(), p.period * halvix::utils::Utils::kDay100ns)
            << p.text;
    }
    // Settings are shared by the whole process, so the default is put back for the tests that
    // follow.
    halvix::utils::Settings::Set("reserve_days", "");
}

TEST(LogBudget, OneNoticeWhenExhaustedThenNothingUntilTheWindowEnds)
{
    using Verdict = videosink::LogBudget::Verdict;
    // The time is passed to each Admit call, so a 24-hour window can be tested without waiting.
    videosink::LogBudget budget(1000, std::chrono::hours(24));
    const auto start = std::chrono::steady_clock::now();
    int written = 0;
    // The call that ends the loop is the 11th, and it uses up the single notice; the next check is
    // therefore the 12th line.
    while (budget.Admit(64, start) == Verdict::Write)
        ++written;
    EXPECT_EQ(written, 10);  // 10 x (64 + 36) = 1000
    EXPECT_EQ(budget.Admit(64, start), Verdict::Drop);  // the 11th line announced, the rest are silent
    EXPECT_EQ(budget.Admit(64, start + std::chrono::hours(23)), Verdict::Drop);
    EXPECT_EQ(budget.Admit(64, start + std::chrono::hours(25)), Verdict::Write);
}

// Syslog-style datagrams, received on a loopback UDP socket.
class Syslog : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd_ = kstest::BindLoopback(SOCK_DGRAM);
        ASSERT_GE(fd_, 0);
        port_ = kstest::LocalPort(fd_);
        // A datagram that never comes fails the test after five seconds instead of blocking it for
        // good.
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed its assertion, and the descriptor is then negative.
        if (fd_ >= 0)
            close(fd_);
    }
    // One recv returns exactly one datagram, so lines cannot run together. A timeout or error
    // gives an empty string, which matches no expected shape.
    std::string Receive()
    {
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(Syslog, EveryLineIsOneDatagramWithItsSeverity)
{
    halvix::utils::Settings::Set("syslog_port", std::to_string(port_));
    auto sink = videosink::CreateSyslogSink();
    // The sink has taken its port by now, so the shared setting can be cleared before anything is
    // logged.
    halvix::utils::Settings::Set("syslog_port", "");
    spdlog::logger logger("syslog-test", sink);
    logger.set_pattern("%^%H:%M:%S.%e [thread %t][%l] %v%$");
    // A logger starts at info, which would swallow the debug and trace lines and leave Receive
    // waiting for its timeout.
    logger.set_level(spdlog::level::trace);
    // The number in angle brackets is facility times 8 plus severity. With facility 1, info is 8 +
    // 6 = 14 and error 8 + 3 = 11; debug and trace share severity 7, hence 15 for both.
    const struct {
        spdlog::level::level_enum level;
        int pri;
        const char* name;
    } cases[] = {{spdlog::level::info, 14, "info"},       {spdlog::level::warn, 12, "warning"},
                 {spdlog::level::err, 11, "error"},       {spdlog::level::critical, 10, "critical"},
                 {spdlog::level::debug, 15, "debug"},     {spdlog::level::trace, 15, "trace"}};
    const std::string app = halvix::utils::Utils::GetInstance().GetAppName();
    for (const auto& c : cases) {
        logger.log(c.level, "[VIDEO_SINK::test][Op:1]: hello {}", c.pri);
        const std::string datagram = Receive();
        // regex_match must cover the whole datagram, so extra text or a second line end also
        // fails.
        const std::regex shape("<" + std::to_string(c.pri) +
                               R"(>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z - )" + app +
                               R"( - - \d\d:\d\d:\d\d\.\d{3} \[thread \d+\]\[)" + c.name +
                               R"(\] \[VIDEO_SINK::test\]\[Op:1\]: hello )" + std::to_string(c.pri) + "\n");
        EXPECT_TRUE(std::regex_match(datagram, shape)) << datagram;
    }
}

TEST(SyslogFormat, TimestampAndDefaults)
{
    using namespace std::chrono;
    const auto when = system_clock::time_point(seconds(1714979289) + milliseconds(7));
    EXPECT_EQ(halvix::utils::SyslogSink::Timestamp(when), "2024-05-06T07:08:09.007Z");
    // A level outside the known range counts as severity 6, the same as info.
    EXPECT_EQ(halvix::utils::SyslogSink::Severity(99), 6);
    EXPECT_EQ(halvix::utils::SyslogSink::Severity(6), 6);
    halvix::utils::SyslogSink sink("app", "127.0.0.1", 514, 1);
    // Level 2 is info, so the prefix is 1 * 8 + 6 = 14. The line brings its own line end and
    // Datagram adds no second one.
    EXPECT_EQ(sink.Datagram(2, when, "line\n"), "<14>1 2024-05-06T07:08:09.007Z - app - - line\n");
}

// The aspect-fit rule.
TEST(FitRenderRect, Table)
{
    using videosink::Rect;
    // Modes 0 and 1 keep the frame's shape and centre it, rounding down: 1920x1080 in 1000x1000
    // gets height 1000 * 1080 / 1920 = 562 and y = (1000 - 562) / 2 = 219. Mode 2 takes the whole
    // window, but an empty frame gives an empty rectangle even then.
    const struct {
        Rect frame, window;
        int mode;
        Rect expected;
    } cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1000, 1000}, 0, {0, 219, 1000, 562}},
        {{0, 0, 1280, 720}, {0, 0, 1920, 1200}, 1, {0, 60, 1920, 1080}},
        {{0, 0, 1080, 1920}, {0, 0, 1920, 1080}, 0, {656, 0, 607, 1080}},
        {{0, 0, 640, 480}, {0, 0, 800, 600}, 0, {0, 0, 800, 600}},
        {{0, 0, 640, 480}, {0, 0, 1234, 321}, 2, {0, 0, 1234, 321}},
        {{0, 0, 640, 480}, {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, {0, 0, 800, 600}, 2, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Rect r = videosink::FitRenderRect(c.frame, c.window, c.mode);
        EXPECT_TRUE(r == c.expected) << c.frame.width << "x" << c.frame.height << " in " << c.window.width << "x"
                                     << c.window.height << " mode " << c.mode << ": " << r.x << "," << r.y << " "
                                     << r.width << "x" << r.height;
    }
}

}  // namespace
