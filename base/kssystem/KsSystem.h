// Machine, process and thread facts, the start-at-log-on entry, the
// environment and text conversions. Stateless; every function may be called
// from any thread. Texts are UTF-8; the "ANSI" code page is UTF-8 here and
// wide texts hold UTF-32 code points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "footing_export.h"

namespace ks {

struct Size {
    int32_t width = 0;
    int32_t height = 0;
};

enum class Arch { kUnknown = 0, kX86 = 1, kX64 = 2, kArm = 3, kArm64 = 4 };

// Start at log on: the desktop's autostart entry named after GetProcessName,
// starting GetProcessPath. Enabling writes the entry (true when written);
// disabling hides an existing entry (false when there was none).
FOOTING_EXPORT bool AutoRunAtStartup(bool enable);
// True only when the entry exists and names exactly this program's path.
FOOTING_EXPORT bool IsAutoRunAtStartup();

// Names are case-sensitive. SetEnv with a null or empty value removes the
// variable; with `overwrite` false an existing variable is left alone. The
// C library's environment is not guarded against concurrent writers: set
// variables before other threads read them.
FOOTING_EXPORT std::optional<std::string> GetEnv(const char* name);
FOOTING_EXPORT void SetEnv(const char* name, const char* value, bool overwrite);

// Each "Unknown" (or the noted fall-back) when the system does not say.
FOOTING_EXPORT std::string GetCpuName();       // /proc/cpuinfo, else the CPUID brand text
FOOTING_EXPORT std::string GetDeviceBrand();   // DMI system vendor
FOOTING_EXPORT std::string GetDeviceModel();   // DMI product name
FOOTING_EXPORT std::string GetOsFullName();    // os-release PRETTY_NAME, else GetOsName
FOOTING_EXPORT std::string GetOsName();        // the kernel's name, "Linux"
FOOTING_EXPORT std::string GetOsVersion();     // "major.minor.patch" of the kernel; "0.0.0"
FOOTING_EXPORT Arch GetOsArch();               // the machine's own architecture
FOOTING_EXPORT int GetOsBit();                 // 64 for x64 and ARM64, else 32
FOOTING_EXPORT std::string GetDeviceName();    // host name; empty when unreadable
// Total physical memory rounded to whole GiB (halves up), in bytes.
FOOTING_EXPORT uint64_t GetMemorySize();
FOOTING_EXPORT std::string GetUsername();      // display name, else login name, else empty

// The primary X screen (XRandR's primary output, else the first one lit).
// Inch: its diagonal from the reported millimetres, 0 without a display.
FOOTING_EXPORT int GetPrimaryScreenInch();
FOOTING_EXPORT Size GetPrimaryScreenPhysicalSize();  // its mode, {0, 0} when unknown
FOOTING_EXPORT Size GetPrimaryScreenVirtualSize();   // its place on the desktop

FOOTING_EXPORT int GetPid();
FOOTING_EXPORT int GetTid();
FOOTING_EXPORT std::string GetProcessPath();  // full path of the program file; empty on failure
// The last path component with everything from its last '.' removed.
FOOTING_EXPORT std::string GetProcessName();

// The calling thread's name: as given to SetCurrentThreadName on this thread
// (up to 63 bytes), else the kernel's name when it was set apart from the
// program's own; empty for a thread never named or a name with control
// characters. SetCurrentThreadName gives the kernel the first 15 bytes.
FOOTING_EXPORT std::string GetCurrentThreadName();
FOOTING_EXPORT void SetCurrentThreadName(const char* name);

// Each stops at the first NUL of the input; malformed input is replaced by
// U+FFFD, never rejected; empty gives empty.
FOOTING_EXPORT std::wstring ConvertAnsiToUnicode(std::string_view text);
FOOTING_EXPORT std::string ConvertAnsiToUtf8(std::string_view text);
FOOTING_EXPORT std::string ConvertUnicodeToAnsi(std::wstring_view text);
FOOTING_EXPORT std::string ConvertUnicodeToUtf8(std::wstring_view text);
FOOTING_EXPORT std::string ConvertUtf8ToAnsi(std::string_view text);
FOOTING_EXPORT std::wstring ConvertUtf8ToUnicode(std::string_view text);

}  // namespace ks
