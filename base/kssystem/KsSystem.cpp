/*
 * Answers questions about the machine, the process and the calling thread by reading /proc, /sys,
 * /etc and the platform layer anew on each call. A source that cannot be read turns into a plain
 * fall-back such as "Unknown", "0.0.0", 0 or an empty text, so callers check values rather than
 * errors. The autostart functions build on GetProcessName and GetProcessPath, the three screen
 * getters share one query, and the ANSI conversions all run through the UTF-8 ones. The only state
 * held here is the thread-local name that SetCurrentThreadName stores and GetCurrentThreadName
 * prefers.
 */
#include "base/kssystem/KsSystem.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gsl/narrow>
#include <memory>

#include "base/FootingLog.h"
#include "platform/autostart/AutostartEntry.h"
#include "platform/display/XDisplay.h"
#include "platform/display/XMonitors.h"
#include "platform/fs/KnownFolders.h"
#include "platform/media/ProcessInfo.h"
#include "platform/media/ThreadName.h"
#include "platform/sys/System.h"
#include "platform/text/Utf8.h"

namespace ks {

namespace {

std::string Trim(std::string text)
{
    const char* blanks = " \t\r\n";
    const size_t start = text.find_first_not_of(blanks);
    // Text of nothing but blanks has no start, and substr would throw for npos.
    if (start == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(blanks);
    return text.substr(start, end - start + 1);
}

// A missing or unreadable file fails in getline just like an empty one, so all of them give an
// empty text, which OrUnknown can then replace.
std::string ReadFirstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return {};
    return Trim(line);
}

std::string OrUnknown(std::string text)
{
    return text.empty() ? "Unknown" : text;
}

template <typename View>
View UpToNul(View text)
{
    // value_type{0} gives the NUL of the view's own character type, so one template serves char
    // and wchar_t. "ab", NUL, "cd" becomes "ab".
    const size_t nul = text.find(typename View::value_type{0});
    return nul == View::npos ? text : text.substr(0, nul);
}

// --- the primary X screen ---------------------------------------------------

struct PrimaryScreen {
    // Stays false when the display cannot be opened or lists no monitor; the sizes are then still
    // {0, 0}.
    bool found = false;
    unsigned long mmWidth = 0, mmHeight = 0;
    Size mode;
    Size desktop;
};

// The primary monitor, else the first one lit.
PrimaryScreen QueryPrimaryScreen(const char* caller)
{
    PrimaryScreen result;
    const std::unique_ptr<platform::XDisplay> display = platform::XDisplay::Open("");
    if (!display) {
        KS_FOOTING_LOG(Loge, caller, fmt::format("Error({}) when XOpenDisplay", 0));
        return result;
    }
    const auto monitors = platform::ListMonitors(*display);
    if (!monitors || monitors->empty())
        return result;
    // The first monitor stands unless one is flagged primary. The pointer refers into `monitors`,
    // so the values are copied out before that list goes away.
    const platform::XMonitor* chosen = &monitors->front();
    for (const platform::XMonitor& m : *monitors) {
        if (m.primary) {
            chosen = &m;
            break;
        }
    }
    result.found = true;
    result.mmWidth = chosen->mmWidth;
    result.mmHeight = chosen->mmHeight;
    result.desktop = {chosen->width, chosen->height};
    result.mode = {chosen->modeWidth, chosen->modeHeight};
    return result;
}

// The full name given on this thread, which the kernel keeps only 15 bytes of.
thread_local std::string tThreadName;
// Tells a thread named with an empty text from one never named; only the latter falls back to the
// kernel's name.
thread_local bool tThreadNamed = false;

bool Printable(const std::string& text)
{
    // The bytes must be unsigned: as signed char, the bytes of a non-ASCII UTF-8 name would be
    // negative, compare below 0x20 and make the name count as unprintable.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

// --- start at log on --------------------------------------------------------

bool AutoRunAtStartup(bool enable)
{
    const std::string name = GetProcessName();
    if (enable) {
        const std::string path = GetProcessPath();
        return !path.empty() && platform::WriteAutostartEntry(name, path);
    }
    // An empty program means that there is no entry to disable, so nothing is written.
    if (platform::ReadAutostartProgram(name).empty())
        return false;
    return platform::WriteAutostartEntry(name, std::string());
}

bool IsAutoRunAtStartup()
{
    const std::string path = GetProcessPath();
    // The check for an empty path comes first because a missing entry also reads as an empty
    // program, and two empty texts would compare equal.
    return !path.empty() && platform::ReadAutostartProgram(GetProcessName()) == path;
}

// --- environment ------------------------------------------------------------

std::optional<std::string> GetEnv(const char* name)
{
    if (!name)
        return std::nullopt;
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // Copied because the pointer from getenv refers to the environment itself, which a later
    // setenv or unsetenv may change.
    return std::string(value);
}

void SetEnv(const char* name, const char* value, bool overwrite)
{
    if (!name || !*name || std::strchr(name, '='))
        return;
    // A variable that is set but empty still counts as existing, since GetEnv then returns an
    // empty string and not nullopt.
    if (!overwrite && GetEnv(name))
        return;
    if (!value || !*value)
        ::unsetenv(name);
    else
        ::setenv(name, value, 1);
}

// --- machine and system -----------------------------------------------------

std::string GetCpuName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // A prefix test. In "model name : X" the value is what follows the first colon; a line
        // with an empty value is passed over, and without any usable line the CPUID text answers.
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = Trim(line.substr(colon + 1));
                if (!name.empty())
                    return name;
            }
        }
    }
    return platform::CpuBrand();
}

std::string GetDeviceBrand()
{
    return OrUnknown(ReadFirstLine("/sys/class/dmi/id/sys_vendor"));
}

std::string GetDeviceModel()
{
    return OrUnknown(ReadFirstLine("/sys/class/dmi/id/product_name"));
}

std::string GetOsFullName()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string value = Trim(line.substr(12));
        // Quotes go only as a matching pair. The size check keeps a lone quote from being taken as
        // both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            return value;
    }
    return GetOsName();
}

std::string GetOsName()
{
    platform::KernelFacts kernel;
    if (platform::ReadKernelFacts(&kernel) && !kernel.name.empty())
        return kernel.name;
    return "Linux";
}

std::string GetOsVersion()
{
    platform::KernelFacts kernel;
    if (!platform::ReadKernelFacts(&kernel))
        return "0.0.0";
    unsigned v[3] = {0, 0, 0};
    const char* p = kernel.release.c_str();
    // Each number must be followed by a dot for the next to be read. "6.8.0-45-generic" stores 6,
    // 8 and 0 and stops at the dash; "6.8-rc1" stops after 8 and gives 6.8.0.
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        v[i] = static_cast<unsigned>(std::strtoul(p, &end, 10));
        if (end == p || *end != '.')
            break;
        p = end + 1;
    }
    return fmt::format("{}.{}.{}", v[0], v[1], v[2]);
}

Arch GetOsArch()
{
    platform::KernelFacts kernel;
    if (!platform::ReadKernelFacts(&kernel))
        return Arch::kUnknown;
    const std::string& m = kernel.machine;
    if (m == "x86_64")
        return Arch::kX64;
    if (m == "i386" || m == "i486" || m == "i586" || m == "i686")
        return Arch::kX86;
    if (m == "aarch64" || m == "arm64")
        return Arch::kArm64;
    // Must follow the test for "arm64", which this prefix would also match. It takes names such as
    // "armv7l".
    if (m.rfind("arm", 0) == 0)
        return Arch::kArm;
    return Arch::kUnknown;
}

int GetOsBit()
{
    const Arch arch = GetOsArch();
    return arch == Arch::kX64 || arch == Arch::kArm64 ? 64 : 32;
}

std::string GetDeviceName()
{
    return platform::HostName();
}

uint64_t GetMemorySize()
{
    platform::MemoryFacts memory;
    if (!platform::ReadMemoryFacts(&memory))
        return 0;
    const uint64_t bytes = memory.totalBytes;
    // gsl::narrow throws if the count has no exact double, which cannot happen below 2^53 bytes.
    // 15.6 GiB rounds to 16 and returns 17179869184; less than half a GiB rounds to 0.
    const double gib = std::round(gsl::narrow<double>(bytes) / 1073741824.0);
    return static_cast<uint64_t>(gib) * 1073741824ull;
}

std::string GetUsername()
{
    return platform::UserDisplayName();
}

int GetPrimaryScreenInch()
{
    const PrimaryScreen screen = QueryPrimaryScreen("GetPrimaryScreenInch");
    if (!screen.found)
        return 0;
    // The factors are turned into double before they are multiplied. A 344 x 194 mm panel has a
    // diagonal of about 394.9 mm, or 15.55 inches, and is reported as 16.
    const double mm = std::sqrt(double(screen.mmWidth) * screen.mmWidth + double(screen.mmHeight) * screen.mmHeight);
    return static_cast<int>(std::lround(mm / 10.0 / 2.54));
}

Size GetPrimaryScreenPhysicalSize()
{
    return QueryPrimaryScreen("GetPrimaryScreenPhysicalSize").mode;
}

Size GetPrimaryScreenVirtualSize()
{
    return QueryPrimaryScreen("GetPrimaryScreenVirtualSize").desktop;
}

// --- process and thread -----------------------------------------------------

int GetPid()
{
    return platform::ProcessId();
}

int GetTid()
{
    return platform::CurrentThreadId();
}

std::string GetProcessPath()
{
    return platform::ProgramFilePath();
}

std::string GetProcessName()
{
    // The folder is cut off before the dot is looked for, so a dot in a folder name does no harm:
    // "/opt/a.b/tool.bin" gives "tool". The autostart entry is found by this name, so another
    // result would look for another entry.
    const std::string path = GetProcessPath();
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

std::string GetCurrentThreadName()
{
    std::string name;
    if (tThreadNamed) {
        name = tThreadName;
    } else {
        // A new thread inherits its creator's kernel name; only a name set
        // apart from the program's own counts as this thread's name.
        name = platform::CurrentThreadName();
        // /proc/self/comm holds the main thread's kernel name, here standing for the program's
        // own.
        if (name == ReadFirstLine("/proc/self/comm"))
            name.clear();
    }
    return Printable(name) ? name : std::string();
}

void SetCurrentThreadName(const char* name)
{
    if (!name)
        return;
    // The limit counts bytes, and strnlen looks no further than that. The longer copy is kept here
    // because the kernel's is shorter.
    tThreadName.assign(name, strnlen(name, 63));
    tThreadNamed = true;
    platform::SetCurrentThreadName(tThreadName);
}

// --- text conversion --------------------------------------------------------

std::wstring ConvertUtf8ToUnicode(std::string_view text)
{
    return platform::WideFromUtf8(UpToNul(text));
}

std::string ConvertUnicodeToUtf8(std::wstring_view text)
{
    return platform::Utf8FromWide(UpToNul(text));
}

std::wstring ConvertAnsiToUnicode(std::string_view text)
{
    return ConvertUtf8ToUnicode(text);
}

std::string ConvertUnicodeToAnsi(std::wstring_view text)
{
    return ConvertUnicodeToUtf8(text);
}

std::string ConvertAnsiToUtf8(std::string_view text)
{
    // Not a plain copy although both encodings are UTF-8: the way through wide text cuts at the
    // first NUL and replaces malformed input.
    return ConvertUnicodeToUtf8(ConvertAnsiToUnicode(text));
}

std::string ConvertUtf8ToAnsi(std::string_view text)
{
    return ConvertUnicodeToAnsi(ConvertUtf8ToUnicode(text));
}

}  // namespace ks
