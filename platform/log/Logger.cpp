#include "platform/log/Logger.h"

#include <mutex>
#include <system_error>
#include <filesystem>

namespace kslog {
namespace {
std::mutex g_initMutex;
bool g_initialised = false;
// glog keeps the pointer given to InitGoogleLogging: the name must outlive it.
std::string g_logName;
}  // namespace

bool InitLogger(const std::string& logName, const std::string& folder, int maxSizeMb, int keepDays)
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
    FLAGS_max_log_size = maxSizeMb > 0 ? maxSizeMb : 10;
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
    return folderOk;
}

void ReleaseLogger()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (!g_initialised)
        return;
    google::FlushLogFiles(google::GLOG_INFO);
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
