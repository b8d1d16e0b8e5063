// The facade's options, read from the environment once per initialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ks::log {

enum SinkBits : unsigned { kSinkFile = 1, kSinkIde = 2, kSinkConsole = 4, kSinkRemote = 8 };

struct LogOptions {
    std::string appName;
    std::string directory;
    uint32_t keepDays = 7;
    uint32_t fileMegabytes = 1024;
    uint64_t totalMegabytes = 7168;
    int level = 2;  // spdlog's level numbers, which equal ks::v3::LogLevel
    unsigned sinks = kSinkFile;
    std::string remoteHost;
    uint16_t remotePort = 7431;
    std::optional<std::string> extraData;
};

LogOptions ReadLogOptions();

// The pieces, for the options read alone.
std::string ReadAppName();
std::string ReadLogDirectory(const std::string& appName);
int ParseLevel(const std::string& text);
unsigned ParseSinks(const std::string& text);
// strtoul / strtol style: leading blanks, a sign, digits, anything after
// them ignored; nullopt when no digit follows or the value leaves 32 bits.
std::optional<uint32_t> ParseUnsigned(const std::string& text);
std::optional<int32_t> ParseSigned(const std::string& text);

}  // namespace ks::log
