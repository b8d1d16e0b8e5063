// The file chain's two wrappers on real files: retention by age and total
// size (own files only, the open file kept), and the daily byte budget.
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/log/LogSinks.h"
#include "tests/support/TestSupport.h"

namespace {
namespace fs = std::filesystem;
using ks::log::FileCleaner;
using ks::log::SizeLimiter;

constexpr uint64_t kMB = 1048576;
constexpr uint64_t kGB = 1024 * kMB;

// A file to create: MakeFile dates it ageDays before now and gives it the stated length.
struct FileSpec {
    std::string name;
    int ageDays;
    uint64_t size;
};

struct RetentionCase {
    const char* what;
    std::vector<FileSpec> files;
    uint32_t keepDays;
    uint64_t totalBytes;
    std::string openFile;  // one of `files`, or empty
    std::set<std::string> kept;
};

std::string Own(const char* stamp)
{
    return std::string("Prog-") + stamp + "-4242.log";
}

// Sparse files: a size of gigabytes costs no disk.
void MakeFile(const fs::path& path, uint64_t size, int ageDays)
{
    // The temporary stream closes at the end of this statement, so the byte is written out before
    // the size and time are set.
    std::ofstream(path).put('x');
    // A size of 0 cuts the byte off again, which is how the table gets its empty files.
    fs::resize_file(path, size);
    // Must come last: writing and resizing both refresh the modification time and would make the
    // file look new.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24) * ageDays);
}

// The instantiated cases run under the suite name Files/Retention, so the plain TESTs named
// Retention below form a separate suite without a parameter.
class Retention : public ::testing::TestWithParam<RetentionCase> {};

TEST_P(Retention, DeletesOwnFilesByAgeThenSizeAndKeepsTheOpenOne)
{
    const RetentionCase& c = GetParam();
    kstest::TempFolders folders;
    const fs::path dir = folders.path("logs");
    fs::create_directories(dir);
    for (const FileSpec& f : c.files)
        MakeFile(dir / f.name, f.size, f.ageDays);
    fs::create_directory(dir / "Prog-20200101_00_00_00-1.log.d");  // not a regular file
    // An empty openFile has to stay an empty string; joining it to dir would give the folder's own
    // path instead of "no open file".
    const std::string open = c.openFile.empty() ? std::string() : (dir / c.openFile).string();
    // The trimming is expected to be finished when the constructor returns: nothing is logged and
    // the folder is listed right after. That is also why a null sink is enough here.
    FileCleaner cleaner(nullptr, dir.string(), c.keepDays, c.totalBytes, "Prog", open);
    std::set<std::string> left;
    // Directory order is unspecified, so the names are collected in a set before comparing.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file())
            left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, c.kept) << c.what;
}

const std::string kForeign1 = "Other-20200101_00_00_00-1.log";
const std::string kForeign2 = "notes.txt";
const std::string kForeign3 = "Prog-2020-01-01.log";

// The limit 7168 * kMB is 7 GB. In the second case three 3 GB files make 9 GB; dropping the oldest
// leaves 6 GB, which fits, so two stay. In the third case the total of 0 is met as soon as the 100
// byte file is gone, so the empty two-day-old file stays even though it is not the open one.
INSTANTIATE_TEST_SUITE_P(
    Files, Retention,
    ::testing::Values(
        RetentionCase{"older than the keep days go, the walk stops at the first young file",
                      {{Own("20240101_00_00_00"), 10, 10}, {Own("20240103_00_00_00"), 8, 10},
                       {Own("20240110_00_00_00"), 1, 10}},
                      7, 7168 * kMB, "", {Own("20240110_00_00_00")}},
        RetentionCase{"the oldest go until the total fits",
                      {{Own("20240101_00_00_00"), 3, 3 * kGB}, {Own("20240102_00_00_00"), 2, 3 * kGB},
                       {Own("20240103_00_00_00"), 1, 3 * kGB}},
                      7, 7168 * kMB, "", {Own("20240102_00_00_00"), Own("20240103_00_00_00")}},
        RetentionCase{"a total of 0 leaves only empty files once the sizes are spent",
                      {{Own("20240101_00_00_00"), 3, 100}, {Own("20240102_00_00_00"), 2, 0},
                       {Own("20240103_00_00_00"), 1, 0}},
                      7, 0, Own("20240103_00_00_00"),
                      {Own("20240102_00_00_00"), Own("20240103_00_00_00")}},
        RetentionCase{"keep days 0 deletes every own file but the open one",
                      {{Own("20240101_00_00_00"), 3, 100}, {Own("20240103_00_00_00"), 0, 100}},
                      0, 7168 * kMB, Own("20240103_00_00_00"), {Own("20240103_00_00_00")}},
        RetentionCase{"other programs' files and other names are never touched",
                      {{kForeign1, 30, 3 * kGB}, {kForeign2, 30, 3 * kGB}, {kForeign3, 30, 3 * kGB},
                       {Own("20240101_00_00_00"), 30, 10}},
                      0, 0, "", {kForeign1, kForeign2, kForeign3}}));

// Zero keep days and a zero total would delete this file in another folder, as the table above
// shows, so its survival is due to the folder alone.
TEST(Retention, NeverTrimsTheHomeFolder)
{
    kstest::TempFolders folders;  // HOME is its "home" folder
    const fs::path home = folders.path("home");
    MakeFile(home / Own("20200101_00_00_00"), 10, 100);
    // The trailing slash makes the path differ from HOME as text, so a plain string comparison
    // would not recognise it.
    FileCleaner cleaner(nullptr, home.string() + "/", 0, 0, "Prog", "");
    EXPECT_TRUE(fs::exists(home / Own("20200101_00_00_00")));
}

TEST(Retention, AMissingFolderIsLeftAloneAndTheSinkStillWorks)
{
    kstest::TempFolders folders;
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
    FileCleaner cleaner(ring, folders.path("missing"), 7, 0, "Prog", "");
    cleaner.log(spdlog::details::log_msg("kslog", spdlog::level::info, "still written"));
    // ASSERT rather than EXPECT, because indexing an empty result on the next line would be
    // undefined.
    ASSERT_EQ(ring->last_raw().size(), 1u);
    EXPECT_EQ(ring->last_raw()[0].payload, "still written");
}

// --- the daily byte budget ------------------------------------------------------

spdlog::details::log_msg Line(const std::string& text)
{
    // The log_msg holds a view of the text. Storing pointers keeps the strings in place when the
    // vector grows; short strings stored directly would move together with their characters.
    static std::vector<std::unique_ptr<std::string>> keep;  // payloads outlive the message views
    keep.push_back(std::make_unique<std::string>(text));
    return spdlog::details::log_msg("kslog", spdlog::level::info, *keep.back());
}

// Copies the payloads out, oldest first, because they are views into buffers that go away with the
// result of last_raw().
std::vector<std::string> Payloads(spdlog::sinks::ringbuffer_sink_mt& ring)
{
    std::vector<std::string> out;
    for (const auto& msg : ring.last_raw())
        out.emplace_back(msg.payload.data(), msg.payload.size());
    return out;
}

TEST(SizeLimiter, TheLineThatCrossesTheLimitBecomesOneNoticeThenSilenceUntilTheWindowEnds)
{
    // The ring must hold more than the 1051 messages expected, or it would drop the oldest and
    // spoil the counts.
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100000);
    SizeLimiter limiter(ring, 1 * kMB);
    // The empty last argument removes the line ending, so a line counts exactly 1000 bytes. With a
    // one-byte ending the 1048th line would reach 1,049,048 bytes and cross the limit of 1,048,576
    // inside the loop.
    limiter.set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
    const std::string line(1000, 'a');
    for (int i = 0; i < 1048; ++i)  // 1,048,000 bytes: under the limit
        limiter.log(Line(line));
    limiter.log(Line(std::string(1000, 'b')));  // crosses it
    for (int i = 0; i < 50; ++i)
        limiter.log(Line("dropped"));
    std::vector<std::string> written = Payloads(*ring);
    // 1048 lines plus one notice: the line of b's is replaced by the notice, and the 50 later
    // lines leave no trace.
    ASSERT_EQ(written.size(), 1049u);
    EXPECT_EQ(written.back(), "log is disabled becase of size limit (1 MB)");
    // The notice is an error although the line it replaces was info, but it carries that line's
    // logger name.
    EXPECT_EQ(ring->last_raw().back().level, spdlog::level::err);
    EXPECT_EQ(ring->last_raw().back().logger_name, "kslog");

    // Makes the window look just over a day old without waiting for it.
    limiter.ShiftWindowStartForTest(std::chrono::hours(24) + std::chrono::seconds(1));
    limiter.log(Line("a new day"));
    limiter.log(Line("and another line"));
    written = Payloads(*ring);
    // Two more than before: the new window neither replays dropped lines nor repeats the notice.
    ASSERT_EQ(written.size(), 1051u);
    EXPECT_EQ(written[1049], "a new day");
    EXPECT_EQ(written[1050], "and another line");
}

TEST(SizeLimiter, ALimitOfZeroReplacesTheFirstLine)
{
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10);
    SizeLimiter limiter(ring, 0);
    limiter.log(Line("first"));
    limiter.log(Line("second"));
    EXPECT_EQ(Payloads(*ring), std::vector<std::string>{"log is disabled becase of size limit (0 MB)"});
}

TEST(SizeLimiter, CountsWithTheFormatterItWasGivenNotThePattern)
{
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10);
    // Two lines of 5 bytes add up to exactly 10, so this also checks that reaching the limit is
    // still allowed; a line must go beyond it to be replaced.
    SizeLimiter limiter(ring, 10);
    limiter.set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
    // Were this pattern used for counting, its date and fixed text alone would exceed 10 bytes and
    // the first line would become the notice.
    limiter.set_pattern("%Y-%m-%d %H:%M:%S.%e a long pattern that would count far more %v");
    limiter.log(Line("12345"));
    limiter.log(Line("67890"));
    EXPECT_EQ(Payloads(*ring), (std::vector<std::string>{"12345", "67890"}));
}

}  // namespace
