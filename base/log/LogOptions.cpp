/*
 * Turns environment variables into a LogOptions, reading each through Lookup, which treats an
 * empty text as unset. ReadLogOptions settles the application name first because the default
 * folder is built from it, and the days and file size before the total, whose default is their
 * product. A number that cannot be parsed leaves the default in place, while an unknown level name
 * or a text without a known sink has a fixed outcome of its own.
 */
#include "base/log/LogOptions.h"

#include <cctype>
#include <filesystem>
#include <limits>

#include "base/kssystem/KsSystem.h"
#include "platform/fs/KnownFolders.h"

namespace ks::log {

namespace {

// The first of the names that exists gives the text, even an empty one;
// an empty text then counts as unset.
std::optional<std::string> Lookup(const char* first, const char* second = nullptr)
{
    std::optional<std::string> value = ks::GetEnv(first);
    // The second name is tried only when the first does not exist, so an empty KSLOG_LEVEL hides a
    // LOGLEVEL that is set.
    if (!value && second)
        value = ks::GetEnv(second);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

// Sign and magnitude of a strtol-style number; false when no digit follows.
bool ParseMagnitude(const std::string& text, bool* negative, uint64_t* magnitude)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    *negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        *negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return false;
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // At most 2^33 * 10 + 9 is formed before the cap below cuts it back, which fits 64 bits
        // however many digits follow. The capped value still lies outside both 32-bit ranges, so
        // the callers reject it.
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > (uint64_t{1} << 33))
            value = uint64_t{1} << 33;  // already out of range; keep it from wrapping
    }
    *magnitude = value;
    return true;
}

}  // namespace

std::optional<uint32_t> ParseUnsigned(const std::string& text)
{
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ParseMagnitude(text, &negative, &magnitude) || magnitude > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    const auto value = static_cast<uint32_t>(magnitude);
    // Negation wraps modulo 2^32 as strtoul does on 32 bits: "-1" becomes 4294967295.
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

std::optional<int32_t> ParseSigned(const std::string& text)
{
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ParseMagnitude(text, &negative, &magnitude))
        return std::nullopt;
    // The sign is applied in 64 bits so that "-2147483648" is accepted while "2147483648" is
    // rejected.
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

int ParseLevel(const std::string& text)
{
    static const char* const kNames[] = {"trace", "debug", "info", "warning", "error", "critical", "off"};
    for (int i = 0; i < 7; ++i) {
        if (text == kNames[i])
            return i;
    }
    if (text == "warn")
        return 3;
    if (text == "err")
        return 4;
    return 6;  // an unknown name switches logging off
}

// Names are found anywhere in the text, so separators and order do not matter: "file,remote" gives
// 1 | 8 = 9. The search is case-sensitive, and a text without a known name still logs to the file.
unsigned ParseSinks(const std::string& text)
{
    unsigned bits = 0;
    if (text.find("file") != std::string::npos)
        bits |= kSinkFile;
    if (text.find("ide") != std::string::npos)
        bits |= kSinkIde;
    if (text.find("console") != std::string::npos)
        bits |= kSinkConsole;
    if (text.find("remote") != std::string::npos)
        bits |= kSinkRemote;
    return bits == 0 ? kSinkFile : bits;
}

std::string ReadAppName()
{
    if (auto name = Lookup("KSLOG_APP_NAME", "app_name"))
        return *name;
    std::string name = ks::GetProcessName();
    return name.empty() ? "kslog" : name;
}

std::string ReadLogDirectory(const std::string& appName)
{
    // A folder from the environment is taken as it stands; neither the application name nor "log/"
    // is appended.
    if (auto dir = Lookup("KSLOG_FILE_DIR", "log_dir"))
        return *dir;
    // The roaming folder answers $APPDATA first and falls back like every
    // other folder of the program; without a home folder the temp folder
    // keeps the logs out of "/".
    std::string roaming = ks::platform::KnownFolderPath(ks::platform::KnownFolder::RoamingAppData, false);
    if (roaming.empty()) {
        std::error_code ec;
        roaming = std::filesystem::temp_directory_path(ec).string();
        if (roaming.empty())
            roaming = "/tmp";
    }
    return roaming + "/" + appName + "/log/";
}

LogOptions ReadLogOptions()
{
    LogOptions o;
    o.appName = ReadAppName();
    o.directory = ReadLogDirectory(o.appName);
    if (auto v = Lookup("KSLOG_FILE_MAX_KEEP_DAYS"))
        o.keepDays = ParseUnsigned(*v).value_or(o.keepDays);
    if (auto v = Lookup("KSLOG_FILE_MAX_MEGABYTES"))
        o.fileMegabytes = ParseUnsigned(*v).value_or(o.fileMegabytes);
    // Widened before multiplying, since the product of two 32-bit values can need 64 bits. With 3
    // days and 100 MB the total is 300 unless the variable below replaces it.
    o.totalMegabytes = uint64_t{o.keepDays} * o.fileMegabytes;
    if (auto v = Lookup("KSLOG_FILE_TOTAL_MAX_MEGABYTES"))
        o.totalMegabytes = ParseUnsigned(*v).value_or(o.totalMegabytes);
    if (auto v = Lookup("KSLOG_LEVEL", "LOGLEVEL"))
        o.level = ParseLevel(*v);
    if (auto v = Lookup("KSLOG_SINKS", "LOGSINKS"))
        o.sinks = ParseSinks(*v);
    if (auto v = Lookup("KSLOG_REMOTE_HOST"))
        o.remoteHost = *v;
    if (auto v = Lookup("KSLOG_REMOTE_PORT")) {
        // Only the low 16 bits are kept, so 7431 stays as it is and 70000 becomes 4464.
        if (auto port = ParseSigned(*v))
            o.remotePort = static_cast<uint16_t>(static_cast<uint32_t>(*port) & 0xFFFFu);
    }
    o.extraData = Lookup("KSLOG_EXTRA_DATA");
    return o;
}

}  // namespace ks::log
