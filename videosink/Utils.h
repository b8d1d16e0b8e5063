// Answers to the logging set-up: folder, program name, process id, the
// environment values, and removal of old files from the log folder.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace halvix::utils {

// The library's process-wide settings (text keys, text values; a missing key
// reads as empty). Read by the logging set-up: "app_name", "log_dir",
// "reserve_days", "syslog_ip", "syslog_port".
class Settings {
public:
    static std::string Get(const std::string& key);
    static void Set(const std::string& key, const std::string& value);

private:
    static std::mutex& Mutex();
    static std::map<std::string, std::string>& Table();
};

class BasicUtils {
public:
    virtual ~BasicUtils() = default;
    virtual std::string GetLogDir() = 0;
    virtual std::string GetLogLevelText() = 0;
    virtual std::string GetLogSinksText() = 0;
    virtual std::string GetAppName() = 0;
    virtual std::string GetProcessIdText() = 0;
    virtual void RemoveExpiredFiles(const std::string& folder) = 0;
};

class Utils : public BasicUtils {
public:
    static Utils& GetInstance();

    // "log_dir"; else <roaming folder>/<app name>/log, the roaming folder being
    // $APPDATA, else $XDG_CONFIG_HOME, else ~/.config (the temporary folder
    // when no home is known); never empty.
    std::string GetLogDir() override;
    std::string GetLogLevelText() override;   // $LOGLEVEL or empty
    std::string GetLogSinksText() override;   // $LOGSINKS or empty
    // "app_name"; else the executable's file name without folder and
    // extension; "logger" when that cannot be read.
    std::string GetAppName() override;
    std::string GetProcessIdText() override;
    // Removes every plain file of the folder last written more than the
    // reserve period ago. Files dated in the future (clock set back) are kept.
    void RemoveExpiredFiles(const std::string& folder) override;

    // "reserve_days" in 100-nanosecond units; 5 days when not a number or out
    // of range.
    int64_t GetReservePeriod();

    static constexpr int64_t kDay100ns = 864000000000LL;
};

}  // namespace halvix::utils
