// The facade as a program sees it. The options are read once per process, so
// each case runs footing_probe as a child with its own environment.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "tests/support/LoopbackClient.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {
namespace fs = std::filesystem;

using Env = std::map<std::string, std::string>;

// The leading control character keeps this marker apart from real values, and above all from the
// empty string, which is a case of its own: a variable that is present but empty.
constexpr const char* kUnset = "\x01unset";

// Every KSLOG_ variable and short name cleared, so that this process's own
// environment does not leak into a case; the probe removes the variables
// named in FOOTING_PROBE_UNSET before anything else, and so does a value of
// kUnset.
Env Clean(Env extra)
{
    std::string unset;
    for (const char* name : {"KSLOG_APP_NAME", "app_name", "KSLOG_FILE_DIR", "log_dir", "KSLOG_FILE_MAX_KEEP_DAYS",
                             "KSLOG_FILE_MAX_MEGABYTES", "KSLOG_FILE_TOTAL_MAX_MEGABYTES", "KSLOG_LEVEL", "LOGLEVEL",
                             "KSLOG_SINKS", "LOGSINKS", "KSLOG_REMOTE_HOST", "KSLOG_REMOTE_PORT", "KSLOG_EXTRA_DATA"}) {
        // A name the case sets itself keeps its value, including an empty one.
        if (!extra.count(name))
            extra[name] = kUnset;
    }
    // Erasing returns the next element, so the iterator is advanced by hand only when the entry
    // stays.
    for (auto it = extra.begin(); it != extra.end();) {
        if (it->second == kUnset) {
            // The names are joined as "A,B", the form the probe splits at its commas.
            unset += (unset.empty() ? "" : ",") + it->first;
            it = extra.erase(it);
        } else {
            ++it;
        }
    }
    extra["FOOTING_PROBE_UNSET"] = unset;
    return extra;
}

struct ProbeRun {
    int exitCode;
    std::string output;
};

// The program can be replaced by a copy of the probe under another name, since the process name
// and the autostart entry depend on the file that runs.
ProbeRun RunProbe(const std::vector<std::string>& args, const Env& env, const std::string& program = KS_FOOTING_PROBE)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    kstest::ChildProcess child(argv, env);
    // The child is waited for before its output is read, so the text is taken from a finished run.
    const int code = child.Wait();
    return {code, child.output()};
}

std::map<std::string, std::string> Parse(const std::string& output)
{
    std::map<std::string, std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first equals sign splits, so a value may contain more of them. A line such as
        // "host=" yields a key with an empty value, which is different from a missing key; lines
        // without the sign are skipped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// One row of the table: a label for failure messages, the variables to set and only those result
// keys the row is about. Values starting with "@" stand for paths below the test's temporary
// folder.
struct OptionCase {
    const char* what;
    Env env;
    std::map<std::string, std::string> expected;
};

class LogOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LogOptions, AreReadFromTheEnvironmentWithTheirDefaults)
{
    const OptionCase& c = GetParam();
    kstest::TempFolders folders;
    Env env = c.env;
    // The table is built before any temporary folder exists, so its paths are completed here:
    // "@config/App/log/" becomes the folder's own path for "config/App/log/".
    for (auto& [name, value] : env) {
        if (value.rfind("@", 0) == 0)
            value = folders.path(value.substr(1));
    }
    const ProbeRun run = RunProbe({"options"}, Clean(env));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto got = Parse(run.output);
    for (const auto& [key, value] : c.expected) {
        std::string want = value;
        if (want.rfind("@", 0) == 0)
            want = folders.path(want.substr(1));
        // A key the probe did not print shows up as "(missing)" in the failure text instead of
        // throwing from at().
        EXPECT_EQ(got.count(key) ? got.at(key) : "(missing)", want) << c.what << ": " << key;
    }
}

// Several expected values are derived. Without an explicit total it is keep days times file size:
// 7 x 1024 = 7168, 12 x 1024 = 12288 and 7 x 10 = 70. Sinks form a bit set in which the file is 1
// and the console 4, so both give 5 and all four words give 15. Port 70000 minus 65536 leaves
// 4464. 4294967296 no longer fits 32 bits and falls back to 7 days, while -1 wraps to the largest
// value. An unknown level name gives 6, but an empty one gives the default 2.
INSTANTIATE_TEST_SUITE_P(
    Table, LogOptions,
    ::testing::Values(
        OptionCase{"defaults",
                   {},
                   {{"app", "footing_probe"},
                    {"dir", "@appdata/footing_probe/log/"},
                    {"keep", "7"},
                    {"filemb", "1024"},
                    {"totalmb", "7168"},
                    {"level", "2"},
                    {"sinks", "1"},
                    {"host", ""},
                    {"port", "7431"},
                    {"extra", "(none)"}}},
        OptionCase{"short names", {{"app_name", "Short"}, {"log_dir", "/x/y"}, {"LOGLEVEL", "debug"}, {"LOGSINKS", "console"}},
                   {{"app", "Short"}, {"dir", "/x/y"}, {"level", "1"}, {"sinks", "4"}}},
        OptionCase{"a present but empty first name hides the short one",
                   {{"KSLOG_LEVEL", ""}, {"LOGLEVEL", "debug"}, {"KSLOG_APP_NAME", ""}, {"app_name", "Other"}},
                   {{"level", "2"}, {"app", "footing_probe"}}},
        OptionCase{"without APPDATA the roaming folder falls back to XDG_CONFIG_HOME",
                   {{"APPDATA", kUnset}, {"KSLOG_APP_NAME", "App"}},
                   {{"dir", "@config/App/log/"}}},
        OptionCase{"level names are exact", {{"KSLOG_LEVEL", "Info"}}, {{"level", "6"}}},
        OptionCase{"warn", {{"KSLOG_LEVEL", "warn"}}, {{"level", "3"}}},
        OptionCase{"warning", {{"KSLOG_LEVEL", "warning"}}, {{"level", "3"}}},
        OptionCase{"err", {{"KSLOG_LEVEL", "err"}}, {{"level", "4"}}},
        OptionCase{"a digit is no level name", {{"KSLOG_LEVEL", "3"}}, {{"level", "6"}}},
        OptionCase{"sink words anywhere", {{"KSLOG_SINKS", "console,file"}}, {{"sinks", "5"}}},
        OptionCase{"all sink words", {{"KSLOG_SINKS", "remote|ide|fileconsole"}}, {{"sinks", "15"}}},
        OptionCase{"no sink word gives the file", {{"KSLOG_SINKS", "nothing"}}, {{"sinks", "1"}}},
        OptionCase{"keep days not a number", {{"KSLOG_FILE_MAX_KEEP_DAYS", "abc"}}, {{"keep", "7"}}},
        OptionCase{"keep days then words", {{"KSLOG_FILE_MAX_KEEP_DAYS", "  12 days"}}, {{"keep", "12"}, {"totalmb", "12288"}}},
        OptionCase{"negative keep days wrap like strtoul", {{"KSLOG_FILE_MAX_KEEP_DAYS", "-1"}}, {{"keep", "4294967295"}}},
        OptionCase{"keep days beyond 32 bits", {{"KSLOG_FILE_MAX_KEEP_DAYS", "4294967296"}}, {{"keep", "7"}}},
        OptionCase{"the total follows the file size", {{"KSLOG_FILE_MAX_MEGABYTES", "10"}}, {{"totalmb", "70"}}},
        OptionCase{"an explicit total", {{"KSLOG_FILE_TOTAL_MAX_MEGABYTES", "+25"}}, {{"totalmb", "25"}}},
        OptionCase{"port keeps its low 16 bits", {{"KSLOG_REMOTE_PORT", "70000"}}, {{"port", "4464"}}},
        OptionCase{"port without digits", {{"KSLOG_REMOTE_PORT", "port"}}, {{"port", "7431"}}},
        OptionCase{"remote host and extra data", {{"KSLOG_REMOTE_HOST", "127.0.0.1"}, {"KSLOG_EXTRA_DATA", "room-7"}},
                   {{"host", "127.0.0.1"}, {"extra", "room-7"}}}));

// --- what the configured logger writes -------------------------------------------

std::vector<fs::path> LogFiles(const fs::path& dir)
{
    std::vector<fs::path> out;
    // With an error code a folder that does not exist gives an empty list instead of an exception;
    // the tests that expect no log file depend on this.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path());
    return out;
}

TEST(LogFacade, DefaultsWriteOneDailyFileThatStartsWithTheBannerAndHoldsTheLineFormats)
{
    // The folders must exist before the probe starts, because the default log directory is
    // expected below them although the case sets no variable itself.
    kstest::TempFolders folders;
    const ProbeRun run = RunProbe({"log"}, Clean({}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const fs::path dir = folders.path("appdata/footing_probe/log");
    EXPECT_NE(run.output.find("dir=" + dir.string() + "/"), std::string::npos) << run.output;
    const auto files = LogFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    // After the program name come date, time of day and a number; matching the whole name also
    // rules out any further suffix.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(footing_probe-\d{8}_\d\d_\d\d_\d\d-\d+\.log)")))
        << files[0];
    const std::string text = kstest::ReadFile(files[0].string());
    // The caret ties the banner to the very start of the file, so no ordinary line may come before
    // it.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[pid \d+\]\[tid \d+\] kslog\(R\.0\.5\.0-\) )"
                         R"(initialized, system info: \ndevice model: .*\nos: Linux \d+\.\d+\.\d+\narch: x64\n)")))
        << text.substr(0, 400);
    EXPECT_NE(text.find("\nRAM size: "), std::string::npos);
    EXPECT_NE(text.find("\nGPU: "), std::string::npos);
    // The working format: time, level letter, thread id and name, body; braces
    // and % signs in the message stay as they are; a null text is "(null)".
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\n\d\d:\d\d:\d\d\.\d{3} \[I\]\[tid \d+-None\]\[mod:Probe\.cpp:12:Func\(\)\] hello \{\} %v\r\n)")))
        << text;
    EXPECT_EQ(text.find("a debug line"), std::string::npos) << "info is the default level";
    // This is the line the probe logs with a null message pointer.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[W\]\[tid \d+-None\]\[mod:Probe\.cpp:14:Func\(\)\] \(null\)\r\n)")));
    // The probe writes this one through Log, which takes no module or source position, so the text
    // follows the thread field directly.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[O\]\[tid \d+-None\]an off line\r\n)")));
    // The thread name shows in full up to 32 bytes, not the kernel's 15.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\[E\]\[tid \d+-a-worker-thread-with-a-long-name\]\[mod:Probe\.cpp:15:Worker\(\)\] from the worker)")))
        << text;
}

TEST(LogFacade, LevelOffKeepsOnlyOffLinesAndExtraDataIsPartOfThePattern)
{
    kstest::TempFolders folders;
    // The extra data contains "%v" on purpose: as part of the pattern it is expanded to the
    // message, so the line carries "[<an off line>]" ahead of its text.
    const ProbeRun run = RunProbe({"log"}, Clean({{"KSLOG_LEVEL", "off"}, {"KSLOG_EXTRA_DATA", "<%v>"},
                                                  {"KSLOG_FILE_DIR", folders.path("logs")}}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto files = LogFiles(folders.path("logs"));
    ASSERT_EQ(files.size(), 1u);
    const std::string text = kstest::ReadFile(files[0].string());
    EXPECT_EQ(text.find("initialized"), std::string::npos);
    EXPECT_EQ(text.find("hello"), std::string::npos);
    // Anchored at both ends, the expression covers the whole file: this single line and nothing
    // else, neither banner nor errors.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d\d:\d\d:\d\d\.\d{3} \[O\]\[tid \d+-None\]\[<an off line>\]an off line\r\n$)")))
        << text;
}

TEST(LogFacade, ConsoleSinkWritesToStandardErrorAndRemoteWithoutHostFallsBackToIt)
{
    // Clean removes the remote host, so the second pass asks for a remote sink that has no
    // destination and must behave exactly like the console pass.
    for (const char* sinks : {"console", "remote"}) {
        kstest::TempFolders folders;
        const ProbeRun run = RunProbe({"log"}, Clean({{"KSLOG_SINKS", sinks}}));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[mod:Probe.cpp:12:Func()] hello {} %v"), std::string::npos) << sinks;
        // Standing in with the console must not create a log file as well.
        EXPECT_TRUE(LogFiles(folders.path("appdata/footing_probe/log")).empty()) << sinks;
    }
}

TEST(LogFacade, ASinkThatCannotBeMadeIsReportedAndTheOthersStillWork)
{
    kstest::TempFolders folders;
    // The bad sink is named first, so the file sink has to be made after a failure.
    const ProbeRun run = RunProbe(
        {"log"}, Clean({{"KSLOG_SINKS", "remote,file"}, {"KSLOG_REMOTE_HOST", "not-an-address"},
                        {"KSLOG_FILE_DIR", folders.path("logs")}}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Exception when create sink: error: Invalid address!"), std::string::npos) << run.output;
    const auto files = LogFiles(folders.path("logs"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(kstest::ReadFile(files[0].string()).find("hello {} %v"), std::string::npos);

    // An unwritable folder: the file is left out and the console stands in.
    kstest::WriteFile(folders.path("plainfile"), "x");
    // The parent of the requested folder is a regular file, so creating the folder fails whatever
    // rights the test's user has; permission bits alone would not stop a privileged user.
    const ProbeRun blocked = RunProbe({"log"}, Clean({{"KSLOG_FILE_DIR", folders.path("plainfile/logs")}}));
    ASSERT_EQ(blocked.exitCode, 0) << blocked.output;
    EXPECT_NE(blocked.output.find("Exception when create sink: "), std::string::npos) << blocked.output;
    EXPECT_NE(blocked.output.find("hello {} %v"), std::string::npos) << blocked.output;
}

TEST(LogFacade, RemoteSinkSendsEveryLineAsOneDatagram)
{
    // The socket is bound before the probe starts, so what is sent during the run waits in its
    // receive buffer and can be read after the probe has ended.
    const int fd = kstest::BindLoopback(SOCK_DGRAM);
    ASSERT_GE(fd, 0);
    kstest::TempFolders folders;
    const ProbeRun run = RunProbe({"log"}, Clean({{"KSLOG_SINKS", "remote"}, {"KSLOG_REMOTE_HOST", "127.0.0.1"},
                                                  {"KSLOG_REMOTE_PORT", std::to_string(kstest::LocalPort(fd))}}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> datagrams;
    pollfd p{fd, POLLIN, 0};
    // Each wait is limited to two seconds, so a lost datagram ends in a failed count below rather
    // than a hang.
    while (::poll(&p, 1, 2000) > 0) {
        // Larger than any UDP datagram can be, so a line is never cut and one recv is exactly one
        // datagram.
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        datagrams.emplace_back(buf, static_cast<size_t>(n));
        // Stopping at the fifth spares a successful run the final time-out.
        if (datagrams.size() == 5)
            break;
    }
    ::close(fd);
    ASSERT_EQ(datagrams.size(), 5u);  // the start line, info, warning, off, worker error
    EXPECT_NE(datagrams[0].find("kslog(R.0.5.0-) initialized"), std::string::npos);
    EXPECT_TRUE(std::regex_match(datagrams[1], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[I\]\[tid \d+-None\]\[mod:Probe\.cpp:12:Func\(\)\] hello \{\} %v\r\n)")))
        << datagrams[1];
}

TEST(LogFacade, TerminateHookLogsFlushesAndExitsWithOneOrCallsTheEarlierHandler)
{
    kstest::TempFolders folders;
    const Env env = Clean({{"KSLOG_FILE_DIR", folders.path("logs")}});
    // The probe does not flush before it terminates, so the line can be in the file only if the
    // hook itself writes it out.
    const ProbeRun run = RunProbe({"terminate"}, env);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    auto files = LogFiles(folders.path("logs"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_search(kstest::ReadFile(files[0].string()),
                                  std::regex(R"(\[E\]\[tid \d+-None\]\[KSLOG::151:\(\)\] KSLOG detech a terminate exception\r\n)")));

    // With "own" the probe installs its handler before InitLog, so the logger finds it as the
    // earlier one. That handler exits with 3, which tells its path apart from the hook's own exit
    // with 1.
    const ProbeRun own = RunProbe({"terminate", "own"}, Clean({{"KSLOG_SINKS", "console"}}));
    EXPECT_EQ(own.exitCode, 3) << own.output;
    EXPECT_NE(own.output.find("[KSLOG::151:()] KSLOG detech a terminate exception"), std::string::npos) << own.output;
    EXPECT_NE(own.output.find("own terminate handler"), std::string::npos);
}

// --- the program's name, path and start-at-log-on entry ----------------------------

TEST(ProcessName, IsTheFileNameWithoutItsLastExtension)
{
    kstest::TempFolders folders;
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"bin/Prog.exe", "Prog"}, {"dir.x/prog", "prog"}, {"bin/.exe", ""}, {"bin/a.b.c", "a.b"}};
    // Only the last dot of the file name counts: "a.b.c" becomes "a.b", the dot in the folder
    // "dir.x" is ignored, and ".exe" leaves an empty name.
    for (const auto& c : cases) {
        const fs::path program = folders.path(c.path);
        fs::create_directories(program.parent_path());
        // The name comes from the program file, so each case runs a real copy of the probe rather
        // than passing a different first argument.
        fs::copy_file(KS_FOOTING_PROBE, program, fs::copy_options::overwrite_existing);
        const ProbeRun run = RunProbe({"name"}, Clean({}), program.string());
        ASSERT_EQ(run.exitCode, 0) << c.path << run.output;
        const auto got = Parse(run.output);
        EXPECT_EQ(got.at("name"), c.name) << c.path;
        EXPECT_EQ(got.at("path"), program.string());
    }
}

TEST(AutoRun, FollowsTheAutostartEntryOfThisProgramFile)
{
    kstest::TempFolders folders;
    // Both the folder and the file name contain a space, so the entry must store and recognise a
    // path that needs quoting.
    const fs::path program = folders.path("bin dir/Room App");
    fs::create_directories(program.parent_path());
    fs::copy_file(KS_FOOTING_PROBE, program);
    const Env env = Clean({});
    // The probe maps true to exit code 0 and false to 1, so 1 here means that no entry exists yet.
    EXPECT_EQ(RunProbe({"autorun", "is"}, env, program.string()).exitCode, 1);
    EXPECT_EQ(RunProbe({"autorun", "off"}, env, program.string()).exitCode, 1) << "nothing to remove";
    EXPECT_EQ(RunProbe({"autorun", "on"}, env, program.string()).exitCode, 0);
    EXPECT_TRUE(fs::exists(folders.path("config/autostart/Room App.desktop")));
    EXPECT_EQ(RunProbe({"autorun", "is"}, env, program.string()).exitCode, 0);

    // The copy keeps the file name and therefore the name of the entry file; only the path stored
    // inside can tell the two programs apart.
    const fs::path moved = folders.path("elsewhere/Room App");
    fs::create_directories(moved.parent_path());
    fs::copy_file(program, moved);
    EXPECT_EQ(RunProbe({"autorun", "is"}, env, moved.string()).exitCode, 1) << "the entry names the old path";

    // The original program can still remove its entry after the copy's query, so asking has
    // changed nothing.
    EXPECT_EQ(RunProbe({"autorun", "off"}, env, program.string()).exitCode, 0);
    EXPECT_EQ(RunProbe({"autorun", "is"}, env, program.string()).exitCode, 1);
    // A second removal reports failure again, just as before the entry was first made.
    EXPECT_EQ(RunProbe({"autorun", "off"}, env, program.string()).exitCode, 1);
}

}  // namespace
