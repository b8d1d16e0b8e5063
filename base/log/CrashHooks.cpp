// Out-of-memory and terminate hooks: the last lines before such an end reach
// the log. The C runtime's invalid-parameter handler and the vectored
// exception handler have no Linux counterpart; fatal signals are the crash
// report's business (platform/crash).
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "base/log/Internal.h"
#include "base/log/KsLog.h"
#include "platform/sys/System.h"

namespace ks::log {

namespace {

std::new_handler gPreviousNewHandler = nullptr;
std::terminate_handler gPreviousTerminate = nullptr;
thread_local bool tInNewHandler = false;

void HookLine(int line, const std::string& text)
{
    ks::v3::Loge("", line, "", "KSLOG", text.c_str());
}

// Kilobytes of a "Name:   123 kB" line of /proc/self/status.
unsigned long long StatusKb(const std::string& status, const char* name)
{
    const size_t at = status.find(std::string(name) + ":");
    if (at == std::string::npos)
        return 0;
    return std::strtoull(status.c_str() + at + std::char_traits<char>::length(name) + 1, nullptr, 10);
}

void LogMemoryDetails()
{
    ks::platform::MemoryFacts memory;
    if (ks::platform::ReadMemoryFacts(&memory)) {
        const unsigned long long total = memory.totalBytes, free = memory.freeBytes;
        const unsigned long long swap = memory.swapBytes, freeSwap = memory.freeSwapBytes;
        const unsigned percent = total ? static_cast<unsigned>((total - free) * 100 / total) : 0;
        HookLine(62, fmt::format("System memory detail by sysinfo: percent = {}%, totoal physical = {}kb, available "
                                 "physical = {}kb, totoal page file = {}kb, available page file = {}kb",
                                 percent, total / 1024, free / 1024, swap / 1024, freeSwap / 1024));
    }
    std::ifstream in("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!status.empty()) {
        HookLine(81, fmt::format("Current process detail by /proc/self/status: peak working set = {}kb, working set "
                                 "= {}kb, peak virtual = {}kb, virtual = {}kb, private = {}kb",
                                 StatusKb(status, "VmHWM"), StatusKb(status, "VmRSS"), StatusKb(status, "VmPeak"),
                                 StatusKb(status, "VmSize"), StatusKb(status, "RssAnon")));
    }
}

// std::new_handler receives no size; the runtime retries the allocation
// after it returns, so with no earlier handler it removes itself and the
// allocation fails as usual (bad_alloc).
void OutOfMemory()
{
    if (!tInNewHandler) {
        tInNewHandler = true;
        try {
            LogMemoryDetails();
            HookLine(101, "KSLOG detech a new/malloc exception");
            ks::v3::FlushLog();
        } catch (...) {
        }
        tInNewHandler = false;
    }
    if (gPreviousNewHandler) {
        gPreviousNewHandler();
        return;
    }
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

void Terminate()
{
    HookLine(151, "KSLOG detech a terminate exception");
    ks::v3::FlushLog();
    if (gPreviousTerminate)
        gPreviousTerminate();
    std::_Exit(1);
}

}  // namespace

void InstallCrashHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gPreviousNewHandler = std::set_new_handler(OutOfMemory);
        gPreviousTerminate = std::set_terminate(Terminate);
        // The C++ runtime's own default only prints and aborts; like no
        // handler at all, it gives way to the exit code 1.
        if (gPreviousTerminate == &__gnu_cxx::__verbose_terminate_handler)
            gPreviousTerminate = nullptr;
    });
}

}  // namespace ks::log
