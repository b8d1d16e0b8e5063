/*
 * Keeps the log folder and the log volume bounded around a wrapped spdlog sink, and supplies the
 * thread name for the line pattern. FileCleaner does its work once, while it is constructed, and
 * is a plain pass-through afterwards. SizeLimiter works on each line: it formats the line with its
 * own formatter copy just to count the bytes, then hands the original message on for the wrapped
 * sink to format again. Its mutex covers the counting but is released before the wrapped sink is
 * called.
 */
#include "base/log/LogSinks.h"

#include <spdlog/details/log_msg.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/kssystem/KsSystem.h"

namespace ks::log {
namespace fs = std::filesystem;

namespace {

// True when `count` digits start at `pos`. A range running past the end is false, so a caller may
// step through a short name without checking its length first.
bool Digits(const std::string& text, size_t pos, size_t count)
{
    if (pos + count > text.size())
        return false;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// <prefix>-YYYYMMDD_HH_MM_SS-<pid>.log
bool IsOwnLogFile(const std::string& name, const std::string& prefix)
{
    // An empty prefix would let names that merely start with "-" take part, so it matches nothing.
    if (prefix.empty() || name.compare(0, prefix.size() + 1, prefix + "-") != 0)
        return false;
    size_t p = prefix.size() + 1;
    // The checks run left to right and each Digits call proves the name long enough for the
    // compare after it, which would throw if its position lay beyond the end.
    if (!Digits(name, p, 8) || name.compare(p + 8, 1, "_") != 0 || !Digits(name, p + 9, 2) ||
        name.compare(p + 11, 1, "_") != 0 || !Digits(name, p + 12, 2) || name.compare(p + 14, 1, "_") != 0 ||
        !Digits(name, p + 15, 2) || name.compare(p + 17, 1, "-") != 0)
        return false;
    // Date, time and separators take 8+1+2+1+2+1+2+1 = 18 characters. With prefix "app" and pid
    // 42, p goes from 4 to 22, the dot is at 24 and two digits are checked. A dot at p would mean
    // an empty pid and is refused.
    p += 18;
    const size_t dot = name.size() >= 4 ? name.size() - 4 : 0;
    if (dot <= p || name.compare(dot, 4, ".log") != 0)
        return false;
    return Digits(name, p, dot - p);
}

bool NeverTrimmed(const fs::path& folder)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(folder, ec);
    // A folder that cannot be resolved counts as protected, so doubt leads to keeping files.
    if (ec || canonical.empty() || canonical == canonical.root_path())
        return true;
    const char* home = std::getenv("HOME");
    if (home && *home && fs::weakly_canonical(home, ec) == canonical)
        return true;
    return false;
}

struct Entry {
    fs::path path;
    int64_t ageSeconds;
    uint64_t size;
    bool open;
};

// One pass over the files, oldest first, serves both rules. With 7 days, a limit of 100 bytes and
// files of 30, 60 and 60 bytes aged 9, 3 and 1 days, the excess starts at 50. The first goes for
// its age (excess 20), the second for the total (excess -40), and the third stays.
void Trim(const std::string& directory, uint32_t keepDays, uint64_t totalBytes, const std::string& prefix,
          const std::string& openFile)
{
    if (directory.empty() || NeverTrimmed(directory))
        return;
    std::error_code ec;
    // Both sides of the later comparison are canonical, so a relative path or a link still matches
    // the open file. An empty `openFile` marks no entry as open.
    const fs::path openPath = openFile.empty() ? fs::path() : fs::weakly_canonical(openFile, ec);
    std::vector<Entry> entries;
    fs::directory_iterator it(directory, ec);
    if (ec)
        return;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        const fs::directory_entry& entry = *it;
        // A separate error code per entry: a file that vanishes or cannot be read is skipped
        // without ending the listing.
        std::error_code e;
        if (!entry.is_regular_file(e) || !IsOwnLogFile(entry.path().filename().string(), prefix))
            continue;
        const uintmax_t size = entry.file_size(e);
        if (e)
            continue;
        // An unreadable write time counts as new, so it never goes for its age.
        int64_t age = 0;
        const auto written = entry.last_write_time(e);
        if (!e)
            age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
        const bool open = !openPath.empty() && fs::weakly_canonical(entry.path(), e) == openPath;
        entries.push_back({entry.path(), age, static_cast<uint64_t>(size), open});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.ageSeconds > b.ageSeconds; });
    uint64_t sum = 0;
    for (const Entry& e : entries)
        sum += e.size;
    // Signed, because a folder below its limit gives a negative excess.
    int64_t excess = static_cast<int64_t>(sum) - static_cast<int64_t>(totalBytes);
    const int64_t keepSeconds = int64_t{keepDays} * 86400;
    for (const Entry& e : entries) {
        // Stopping is correct only because of the sort: the remaining files are no older than this
        // one, and the excess does not grow.
        if (e.ageSeconds < keepSeconds && excess <= 0)
            break;
        // The open file stays: on Linux unlinking it succeeds and the rest of
        // the run would be written into a deleted file.
        if (e.open)
            continue;
        std::error_code removeError;
        fs::remove(e.path, removeError);
        excess -= static_cast<int64_t>(e.size);
    }
}

}  // namespace

// --- FileCleaner --------------------------------------------------------------

FileCleaner::FileCleaner(std::shared_ptr<spdlog::sinks::sink> wrapped, const std::string& directory,
                         uint32_t keepDays, uint64_t totalBytes, const std::string& fileNamePrefix,
                         const std::string& openFile)
    : wrapped_(std::move(wrapped))
{
    // Runs on the constructing thread, so a large folder delays the logger's creation.
    Trim(directory, keepDays, totalBytes, fileNamePrefix, openFile);
}

FileCleaner::~FileCleaner() = default;

void FileCleaner::log(const spdlog::details::log_msg& msg)
{
    if (wrapped_)
        wrapped_->log(msg);
}

void FileCleaner::flush()
{
    if (wrapped_)
        wrapped_->flush();
}

void FileCleaner::set_pattern(const std::string& pattern)
{
    if (wrapped_)
        wrapped_->set_pattern(pattern);
}

void FileCleaner::set_formatter(std::unique_ptr<spdlog::formatter> formatter)
{
    if (wrapped_)
        wrapped_->set_formatter(std::move(formatter));
}

// --- SizeLimiter --------------------------------------------------------------

namespace {
// Measured from construction or from the line that opened the current window, not from midnight.
constexpr auto kWindow = std::chrono::hours(24);
}

SizeLimiter::SizeLimiter(std::shared_ptr<spdlog::sinks::sink> wrapped, uint64_t limitBytes)
    : wrapped_(std::move(wrapped)),
      formatter_(std::make_unique<spdlog::pattern_formatter>()),
      limit_(limitBytes),
      windowStart_(Clock::now())
{
}

SizeLimiter::~SizeLimiter() = default;

void SizeLimiter::log(const spdlog::details::log_msg& msg)
{
    if (!wrapped_)
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const uint64_t before = counted_;
    // Dropped lines are counted too, which is how the crossing line is told from later ones. With
    // a limit of 100 and lines of 40 bytes, 40 and 80 pass, 120 crosses with `before` at 80 and
    // gives the notice, and at 160 `before` is 120, so the line is dropped.
    counted_ += formatted.size();
    if (counted_ <= limit_) {
        lock.unlock();
        wrapped_->log(msg);
        return;
    }
    // The clock is read only once the budget is exceeded. If the window has run out by then, the
    // line passes and becomes the first one counted in the new window.
    const auto now = Clock::now();
    if (now - windowStart_ <= kWindow) {
        if (before > limit_)
            return;
        lock.unlock();
        // Held in a named string because log_msg keeps only a view of its text, which must live
        // until the wrapped sink returns.
        const std::string notice =
            fmt::format("log is disabled becase of size limit ({} MB)", limit_ / 1048576);
        spdlog::details::log_msg line(spdlog::log_clock::now(), spdlog::source_loc{}, msg.logger_name,
                                      spdlog::level::err, notice);
        wrapped_->log(line);
        return;
    }
    windowStart_ = now;
    counted_ = formatted.size();
    lock.unlock();
    wrapped_->log(msg);
}

void SizeLimiter::flush()
{
    if (wrapped_)
        wrapped_->flush();
}

void SizeLimiter::set_pattern(const std::string& pattern)
{
    if (wrapped_)
        wrapped_->set_pattern(pattern);
}

void SizeLimiter::set_formatter(std::unique_ptr<spdlog::formatter> formatter)
{
    if (!formatter)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cloned before the original is moved away below. The two sinks format under different
        // locks and so cannot share one formatter.
        formatter_ = formatter->clone();
    }
    if (wrapped_)
        wrapped_->set_formatter(std::move(formatter));
}

void SizeLimiter::ShiftWindowStartForTest(Clock::duration back)
{
    std::lock_guard<std::mutex> lock(mutex_);
    windowStart_ -= back;
}

// --- ThreadNameFlagFormatter --------------------------------------------------

namespace {
// Per thread, so no lock is needed; a thread renamed after its first formatted line keeps the old
// name in the log.
thread_local std::string tCachedName;
thread_local bool tNameCached = false;
}  // namespace

ThreadNameFlagFormatter::~ThreadNameFlagFormatter() = default;

void ThreadNameFlagFormatter::format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest)
{
    if (!tNameCached) {
        tCachedName = ks::GetCurrentThreadName();
        if (tCachedName.empty())
            tCachedName = "None";
        tCachedName.resize(std::min<size_t>(tCachedName.size(), 32));
        tNameCached = true;
    }
    dest.append(tCachedName.data(), tCachedName.data() + tCachedName.size());
}

std::unique_ptr<spdlog::custom_flag_formatter> ThreadNameFlagFormatter::clone() const
{
    // The cached name belongs to the thread, not to this object, so a clone does not fetch it
    // again.
    return std::make_unique<ThreadNameFlagFormatter>();
}

}  // namespace ks::log
