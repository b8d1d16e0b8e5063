// A small program the Footing tests run with their own environment (the
// facade reads its options once per process) and copy under other names
// (what the process name functions report depends on the program file).
//
//   footing_probe options            the options as read, one "key=value" a line
//   footing_probe log                a few facade lines of every kind, then flush
//   footing_probe name               GetProcessName and GetProcessPath
//   footing_probe autorun on|off|is  AutoRunAtStartup / IsAutoRunAtStartup
//   footing_probe terminate [own]    std::terminate, after an own handler with "own"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "base/kssystem/KsSystem.h"
#include "base/log/KsLog.h"
#include "base/log/LogOptions.h"

namespace {

int PrintOptions()
{
    const ks::log::LogOptions o = ks::log::ReadLogOptions();
    std::printf("app=%s\ndir=%s\nkeep=%u\nfilemb=%u\ntotalmb=%llu\nlevel=%d\nsinks=%u\nhost=%s\nport=%u\nextra=%s\n",
                o.appName.c_str(), o.directory.c_str(), o.keepDays, o.fileMegabytes,
                static_cast<unsigned long long>(o.totalMegabytes), o.level, o.sinks, o.remoteHost.c_str(),
                unsigned{o.remotePort}, o.extraData ? o.extraData->c_str() : "(none)");
    return 0;
}

int WriteLines()
{
    ks::v3::InitLog(nullptr);
    ks::v3::Logi("Probe.cpp", 12, "Func", "mod", "hello {} %v");
    ks::v3::Logd("Probe.cpp", 13, "Func", "mod", "a debug line");
    ks::v3::Logw("Probe.cpp", 14, "Func", "mod", nullptr);
    ks::v3::Log(ks::v3::LogLevel::kOff, "an off line");
    std::thread([] {
        ks::SetCurrentThreadName("a-worker-thread-with-a-long-name-of-forty");
        ks::v3::Loge("Probe.cpp", 15, "Worker", "mod", "from the worker");
    }).join();
    ks::v3::FlushLog();
    std::printf("dir=%s\n", ks::v3::GetLogFileDirectory());
    return 0;
}

int Autorun(const char* what)
{
    if (!std::strcmp(what, "on"))
        return ks::AutoRunAtStartup(true) ? 0 : 1;
    if (!std::strcmp(what, "off"))
        return ks::AutoRunAtStartup(false) ? 0 : 1;
    return ks::IsAutoRunAtStartup() ? 0 : 1;
}

[[noreturn]] void OwnTerminate()
{
    std::printf("own terminate handler\n");
    std::fflush(stdout);
    std::_Exit(3);
}

}  // namespace

// The tests' way to remove variables from the environment they pass on.
void UnsetListedVariables()
{
    const char* list = std::getenv("FOOTING_PROBE_UNSET");
    if (!list)
        return;
    std::string names = list;
    size_t start = 0;
    while (start <= names.size()) {
        const size_t comma = std::min(names.find(',', start), names.size());
        if (comma > start)
            ::unsetenv(names.substr(start, comma - start).c_str());
        start = comma + 1;
    }
    ::unsetenv("FOOTING_PROBE_UNSET");
}

int main(int argc, char** argv)
{
    UnsetListedVariables();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "options")
        return PrintOptions();
    if (mode == "log")
        return WriteLines();
    if (mode == "name") {
        std::printf("name=%s\npath=%s\n", ks::GetProcessName().c_str(), ks::GetProcessPath().c_str());
        return 0;
    }
    if (mode == "autorun" && argc > 2)
        return Autorun(argv[2]);
    if (mode == "terminate") {
        if (argc > 2)
            std::set_terminate(OwnTerminate);
        ks::v3::InitLog(nullptr);
        std::terminate();
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
