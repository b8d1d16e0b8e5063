#include "platform/log/Logger.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace kslog {
namespace {
std::mutex g_initMutex;
bool g_initialised = false;
// glog keeps the pointer given to InitGoogleLogging: the name must outlive it.
std::string g_logName;

namespace fs = std::filesystem;

constexpr std::uintmax_t kMiB = 1024u * 1024u;

bool AllDigits(const std::string& s, std::size_t from, std::size_t to)
{
    if (from >= to)
        return false;
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// "<name>.<SEVERITY>" of a glog file name "<name>.<SEVERITY>.<yyyymmdd>-<hhmmss>.<pid>";
// empty for any other name.
std::string LogKind(const std::string& name)
{
    const std::size_t pidDot = name.rfind('.');
    if (pidDot == std::string::npos || pidDot == 0 || !AllDigits(name, pidDot + 1, name.size()))
        return std::string();
    const std::size_t stampDot = name.rfind('.', pidDot - 1);
    constexpr std::size_t kStampLength = 15;  // yyyymmdd-hhmmss
    if (stampDot == std::string::npos || pidDot - stampDot - 1 != kStampLength || name[stampDot + 9] != '-' ||
        !AllDigits(name, stampDot + 1, stampDot + 9) || !AllDigits(name, stampDot + 10, pidDot))
        return std::string();
    return name.substr(0, stampDot);
}

// Keeps the log folder to its cap while glog writes: it counts what the
// lines cost on disk and trims the folder each time a step of it has been
// written, down to the cap less a step, so the folder stays under the cap
// until the next trim. glog calls it for every line, on the writing thread,
// holding its own lock: it logs nothing.
class FolderBound : public google::LogSink {
public:
    void Set(const std::string& folder, std::uintmax_t maxBytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_folder = folder;
        m_maxBytes = maxBytes;
        m_step.store(std::max<std::uintmax_t>(maxBytes / kStepsPerCap, 1));
        m_written.store(0);
        TrimLocked();
    }

    void send(google::LogSeverity severity, const char*, const char* baseFilename, int, const struct ::tm*,
              const char*, size_t messageLength) override
    {
        // A line goes into the file of its severity and of each one below it.
        const std::uintmax_t copies = severity >= google::GLOG_INFO && severity < google::NUM_SEVERITIES
                                          ? static_cast<std::uintmax_t>(severity) + 1
                                          : 1;
        const std::uintmax_t bytes =
            (messageLength + (baseFilename ? std::strlen(baseFilename) : 0) + kLineHeadBytes) * copies;
        if (m_written.fetch_add(bytes) + bytes < m_step.load())
            return;
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;  // another thread trims just now
        m_written.store(0);
        TrimLocked();
    }

private:
    static constexpr std::uintmax_t kStepsPerCap = 16;
    // glog's head of a line ("I20240101 12:00:00.123456 1234567 " and ":1234] ")
    // and its line end, rounded up: the count may run ahead of the files, never behind.
    static constexpr std::size_t kLineHeadBytes = 48;

    // The other programs may each write almost a step before they trim.
    void TrimLocked()
    {
        const std::uintmax_t room = kProgramsSharingFolder * m_step.load();
        if (!m_folder.empty())
            TrimLogFolder(m_folder, m_maxBytes > room ? m_maxBytes - room : 0);
    }

    std::mutex m_mutex;
    std::string m_folder;               // under m_mutex
    std::uintmax_t m_maxBytes = 0;      // under m_mutex
    std::atomic<std::uintmax_t> m_step{1};
    std::atomic<std::uintmax_t> m_written{0};  // since the last trim
};

// Added to glog with the first folder and kept until ReleaseLogger: glog
// holds the pointer.
FolderBound* g_folderBound = nullptr;  // under g_initMutex
bool g_folderBoundAdded = false;       // under g_initMutex
}  // namespace

std::uintmax_t TrimLogFolder(const std::string& folder, std::uintmax_t maxBytes)
{
    struct File {
        fs::path path;
        std::uintmax_t size = 0;
        fs::file_time_type modified;
        std::string kind;
        bool crashReport = false;
    };
    std::vector<File> files;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (it->is_symlink(fileError) || !it->is_regular_file(fileError))
            continue;
        File file;
        file.path = it->path();
        file.size = it->file_size(fileError);
        file.modified = it->last_write_time(fileError);
        if (fileError)
            continue;
        const std::string name = file.path.filename().string();
        file.kind = LogKind(name);
        file.crashReport = name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0;
        total += file.size;
        files.push_back(std::move(file));
    }
    if (total <= maxBytes)
        return total;
    // Crash reports last, each part oldest first.
    const auto older = [](const File& a, const File& b) {
        if (a.crashReport != b.crashReport)
            return b.crashReport;
        return a.modified != b.modified ? a.modified < b.modified : a.path.filename() < b.path.filename();
    };
    std::sort(files.begin(), files.end(), older);
    // Sorted oldest first: the last file of a kind is the one being written.
    std::map<std::string, std::size_t> newest;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i].kind.empty())
            newest[files[i].kind] = i;
    for (std::size_t i = 0; i < files.size() && total > maxBytes; ++i) {
        const auto it = newest.find(files[i].kind);
        if (it != newest.end() && it->second == i)
            continue;
        std::error_code removeError;
        if (fs::remove(files[i].path, removeError))
            total -= files[i].size;
    }
    return total;
}

bool InitLogger(const std::string& logName, const std::string& folder, int maxSizeMb, int keepDays, int maxFolderMb)
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const bool folderOk = !ec && std::filesystem::is_directory(folder, ec);
    if (folderOk) {
        FLAGS_log_dir = folder;
        FLAGS_logtostderr = false;
    } else {
        FLAGS_logtostderr = true;
    }
    const int capMb = maxFolderMb > 0 ? maxFolderMb : kDefaultMaxFolderMb;
    const int fileCapMb = std::max(1, capMb / (2 * 3 * kProgramsSharingFolder));
    FLAGS_max_log_size = static_cast<decltype(FLAGS_max_log_size)>(std::min(maxSizeMb > 0 ? maxSizeMb : 10, fileCapMb));
    FLAGS_logbufsecs = 0;
    FLAGS_stop_logging_if_full_disk = true;
    if (!google::IsGoogleLoggingInitialized()) {
        g_logName = logName;
        google::InitGoogleLogging(g_logName.c_str());
    }
    g_initialised = true;
    if (folderOk) {
        // One prefix for every severity: all lines end up in the INFO file too.
        const std::string base = folder + "/" + logName + ".";
        google::SetLogDestination(google::GLOG_INFO, (base + "INFO.").c_str());
        google::SetLogDestination(google::GLOG_WARNING, (base + "WARNING.").c_str());
        google::SetLogDestination(google::GLOG_ERROR, (base + "ERROR.").c_str());
    }
    if (keepDays > 0)
        google::EnableLogCleaner(static_cast<unsigned>(keepDays));
    if (folderOk) {
        if (!g_folderBound)
            g_folderBound = new FolderBound();
        g_folderBound->Set(folder, static_cast<std::uintmax_t>(capMb) * kMiB);
        if (!g_folderBoundAdded) {
            google::AddLogSink(g_folderBound);
            g_folderBoundAdded = true;
        }
    }
    return folderOk;
}

void ReleaseLogger()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (!g_initialised)
        return;
    google::FlushLogFiles(google::GLOG_INFO);
    if (g_folderBoundAdded) {
        google::RemoveLogSink(g_folderBound);
        g_folderBoundAdded = false;
    }
    google::ShutdownGoogleLogging();
    g_initialised = false;
}

void FlushLogger() { google::FlushLogFiles(google::GLOG_INFO); }

int ToGlogSeverity(int severity)
{
    switch (severity) {
    case kWarning:
        return google::GLOG_WARNING;
    case kError:
        return google::GLOG_ERROR;
    default:
        return google::GLOG_INFO;
    }
}

std::string MethodName(const char* prettyFunction)
{
    std::string s = prettyFunction ? prettyFunction : "";
    // Cut the parameter list: the first '(' at template depth 0.
    int depth = 0;
    size_t end = s.size();
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == '(' && depth <= 0) {
            // "operator()" keeps its own parentheses.
            if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && i + 1 < s.size() && s[i + 1] == ')') {
                i += 1;
                continue;
            }
            end = i;
            break;
        }
    }
    s.resize(end);
    // Cut the return type: the last space at template depth 0.
    depth = 0;
    size_t begin = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == ' ' && depth == 0)
            begin = i + 1;
    }
    s = s.substr(begin);
    // Keep the last two components: "Class::Method".
    size_t last = s.rfind("::");
    if (last != std::string::npos && last > 0) {
        size_t prev = s.rfind("::", last - 1);
        if (prev != std::string::npos)
            s = s.substr(prev + 2);
    }
    return s;
}

LogMessage::LogMessage(const char* file, int line, const std::string& function, int severity)
    : message_(file, line, ToGlogSeverity(severity))
{
    message_.stream() << function << ": ";
}

}  // namespace kslog
