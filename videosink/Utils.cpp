#include "videosink/Utils.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "platform/fs/KnownFolders.h"
#include "platform/media/ProcessInfo.h"

namespace halvix::utils {

namespace {

std::string EnvText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::mutex& Settings::Mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::string>& Settings::Table()
{
    static std::map<std::string, std::string> table;
    return table;
}

std::string Settings::Get(const std::string& key)
{
    std::lock_guard<std::mutex> lock(Mutex());
    auto it = Table().find(key);
    return it == Table().end() ? std::string() : it->second;
}

void Settings::Set(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(Mutex());
    Table()[key] = value;
}

Utils& Utils::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: the log of any thread
    // may still ask it for its folder while the process ends.
    static Utils* const instance = new Utils();
    return *instance;
}

std::string Utils::GetLogDir()
{
    std::string dir = Settings::Get("log_dir");
    if (!dir.empty())
        return dir;
    // The roaming folder ($APPDATA, else $XDG_CONFIG_HOME, else ~/.config), as
    // every other folder of the receiver; without a home folder at all, the
    // temporary folder, so the daily file always has a place.
    std::string base = ks::platform::KnownFolderPath(ks::platform::KnownFolder::RoamingAppData, false);
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec).string();
        if (ec || base.empty())
            base = "/tmp";
    }
    return base + "/" + GetAppName() + "/log";
}

std::string Utils::GetLogLevelText()
{
    return EnvText("LOGLEVEL");
}

std::string Utils::GetLogSinksText()
{
    return EnvText("LOGSINKS");
}

std::string Utils::GetAppName()
{
    std::string name = Settings::Get("app_name");
    if (!name.empty())
        return name;
    std::string path = ks::platform::ExecutablePath();
    if (path.empty())
        return "logger";
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string::npos)
        path = path.substr(slash + 1);
    const auto dot = path.find_last_of('.');
    if (dot != std::string::npos)
        path = path.substr(0, dot);
    return path;
}

std::string Utils::GetProcessIdText()
{
    return std::to_string(ks::platform::ProcessId());
}

int64_t Utils::GetReservePeriod()
{
    const std::string text = Settings::Get("reserve_days");
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long days = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || days > std::numeric_limits<int64_t>::max() / kDay100ns ||
        days < std::numeric_limits<int64_t>::min() / kDay100ns)
        return 5 * kDay100ns;
    return static_cast<int64_t>(days) * kDay100ns;
}

void Utils::RemoveExpiredFiles(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    const int64_t period = GetReservePeriod();
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        std::error_code entryError;
        if (it->is_directory(entryError))
            continue;
        const auto written = it->last_write_time(entryError);
        if (entryError)
            continue;
        const int64_t age100ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - written).count() / 100;
        if (age100ns > period)
            fs::remove(it->path(), entryError);  // a file in use stays; nothing to report
    }
}

}  // namespace halvix::utils
