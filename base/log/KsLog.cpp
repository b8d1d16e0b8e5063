/*
 * Keeps one logger for the whole process and sets it up on first use. Logging, SetLogLevel and
 * FlushLog all go through Logger(), which runs Initialise once and hands out spdlog's default
 * logger if that failed. Initialise builds the sinks, writes the system banner, switches to the
 * everyday line format and only then publishes the logger. InitLog stores the application name
 * before it triggers the same setup, so it belongs ahead of the first log call. Exceptions are
 * swallowed here, so logging does not throw into its caller.
 */
#include "base/log/KsLog.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/udp_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/kssystem/KsSystem.h"
#include "base/log/Internal.h"
#include "base/log/LogOptions.h"
#include "base/log/LogSinks.h"

namespace ks::v3 {

namespace {

constexpr const char* kVersion = "R.0.5.0-";
constexpr const char* kStartPattern = "%^%Y-%m-%d %H:%M:%S.%e [pid %P][tid %t] %v%$";

std::once_flag gInitOnce;
// Written once inside gInitOnce and never released: threads may still log
// while the process's static objects are destroyed.
std::shared_ptr<spdlog::logger>* gLogger = nullptr;
// True on the thread running the initialisation: its own facade calls (a
// hook firing meanwhile) go to spdlog's default logger instead of waiting
// for themselves.
thread_local bool tInitialising = false;

// Indexed by the number of a LogLevel and by options.level, so the order matters and both must
// stay within 0 to 6.
const spdlog::level::level_enum kLevels[7] = {spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                                              spdlog::level::warn,  spdlog::level::err,   spdlog::level::critical,
                                              spdlog::level::off};

void ReportSinkFailure(const std::exception& e)
{
    // Goes to stdout because the logger is still being built at this point.
    std::printf("Exception when create sink: %s\n", e.what());
    std::fflush(stdout);
}

// One sink that cannot be made is reported and left out; the others are
// still made.
template <typename Make>
void AddSink(std::vector<spdlog::sink_ptr>& sinks, Make make)
{
    try {
        // A null sink is skipped without a report. An exception not derived from std::exception
        // passes through and ends the whole setup.
        if (spdlog::sink_ptr sink = make())
            sinks.push_back(std::move(sink));
    } catch (const std::exception& e) {
        ReportSinkFailure(e);
    }
}

std::vector<spdlog::sink_ptr> MakeSinks(const ks::log::LogOptions& o)
{
    std::vector<spdlog::sink_ptr> sinks;
    if (o.sinks & ks::log::kSinkConsole)
        AddSink(sinks, [] { return std::make_shared<spdlog::sinks::stderr_color_sink_mt>(); });
    // kSinkIde: there is no debugger output channel to write to here.
    if ((o.sinks & ks::log::kSinkRemote) && !o.remoteHost.empty()) {
        AddSink(sinks, [&] {
            return std::make_shared<spdlog::sinks::udp_sink_mt>(spdlog::sinks::udp_sink_config(o.remoteHost, o.remotePort));
        });
    }
    if (o.sinks & ks::log::kSinkFile)
        AddSink(sinks, [&] { return ks::log::MakeFileChain(o); });
    // Reached when no sink was chosen and also when every chosen one failed: with only the file
    // sink asked for and its file not opening, the lines go to stderr.
    if (sinks.empty())
        AddSink(sinks, [] { return std::make_shared<spdlog::sinks::stderr_color_sink_mt>(); });
    return sinks;
}

void Initialise()
{
    // Set before anything that might log. A nested call_once on the same flag from this thread
    // would never return.
    tInitialising = true;
    try {
        ks::log::InstallCrashHooks();
        const ks::log::LogOptions options = ks::log::ReadLogOptions();
        std::vector<spdlog::sink_ptr> sinks = MakeSinks(options);
        auto logger = std::make_shared<spdlog::logger>("kslog", sinks.begin(), sinks.end());
        try {
            spdlog::register_logger(logger);
        } catch (const std::exception&) {
            // Another "kslog" in the process's registry: ours still works unregistered.
        }
        // The periodic flush walks the registry, so it reaches this logger only if it was
        // registered above. flush_on and FlushLog act on the logger directly.
        spdlog::flush_every(std::chrono::seconds(2));
        // Only our own logger is configured: the registry is shared with
        // every other spdlog user of the process.
        logger->flush_on(spdlog::level::warn);
        logger->set_level(kLevels[options.level]);
        // Used for the banner alone, which carries the date and the process id; the later lines
        // show just the time and the thread.
        logger->set_pattern(kStartPattern);
        const std::string banner = ks::log::SystemBanner();
        // Written at info, after the level was set, so a stricter level leaves the banner out.
        logger->info("kslog({}) initialized, system info: {}", kVersion, banner);

        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\r\n");
        // The flag must be known before set_pattern, which compiles the pattern and would take %N
        // for plain text otherwise.
        formatter->add_flag<ks::log::ThreadNameFlagFormatter>('N');
        std::string pattern = "%^%H:%M:%S.%e [%L][tid %t-%N]";
        if (options.extraData)
            pattern += "[" + *options.extraData + "]";
        pattern += "%v%$";
        formatter->set_pattern(pattern);
        logger->set_formatter(std::move(formatter));
        // The last step, so other threads see either no logger or a fully configured one. If
        // anything above throws, the pointer stays null.
        gLogger = new std::shared_ptr<spdlog::logger>(std::move(logger));
    } catch (const std::exception& e) {
        std::printf("Exception when initialize kslog: %s\n", e.what());
        std::fflush(stdout);
    } catch (...) {
    }
    tInitialising = false;
}

spdlog::logger* Logger()
{
    if (!tInitialising) {
        // Other threads wait here until the setup is done, which also makes gLogger visible to
        // them. Initialise lets no exception out, so a failed setup counts as done and is not
        // tried again.
        std::call_once(gInitOnce, Initialise);
        if (gLogger)
            return gLogger->get();
    }
    // May be null if the process has dropped spdlog's default logger, hence the checks in the
    // callers.
    return spdlog::default_logger_raw();
}

const char* Text(const char* text)
{
    // Neither fmt nor a string view accepts a null pointer as text.
    return text ? text : "(null)";
}

void Write(spdlog::level::level_enum level, const char* file, int line, const char* function, const char* module,
           const char* message)
{
    try {
        spdlog::logger* logger = Logger();
        // Asked before formatting, so a line below the level costs no string work.
        if (!logger || !logger->should_log(level))
            return;
        const std::string body =
            fmt::format("[{}:{}:{}:{}()] {}", Text(module), Text(file), line, Text(function), Text(message));
        // Passed as finished text and not as a format, so braces in the message are printed as
        // they are. A whole body looks like "[KSLOG:a.cpp:12:Run()] text".
        logger->log(level, spdlog::string_view_t(body));
    } catch (...) {
    }
}

}  // namespace

void InitLog(const char* appName)
{
    try {
        // A null or empty name leaves the variable as it was, while a given one replaces an
        // earlier value.
        if (appName && *appName)
            ks::SetEnv("KSLOG_APP_NAME", appName, true);
        Logger();
    } catch (...) {
    }
}

void Log(LogLevel level, const char* message)
{
    const int index = static_cast<int>(level);
    // Keeps the index inside kLevels; a number outside the enum is ignored.
    if (index < 0 || index > 6)
        return;
    try {
        // The message goes out without the module, file and function prefix that Write adds.
        if (spdlog::logger* logger = Logger())
            logger->log(kLevels[index], spdlog::string_view_t(Text(message)));
    } catch (...) {
    }
}

void Logt(const char* file, int line, const char* function, const char* module, const char* message)
{
    Write(spdlog::level::trace, file, line, function, module, message);
}

void Logd(const char* file, int line, const char* function, const char* module, const char* message)
{
    Write(spdlog::level::debug, file, line, function, module, message);
}

void Logi(const char* file, int line, const char* function, const char* module, const char* message)
{
    Write(spdlog::level::info, file, line, function, module, message);
}

// From this level up, the logger flushes after each line, as set by flush_on.
void Logw(const char* file, int line, const char* function, const char* module, const char* message)
{
    Write(spdlog::level::warn, file, line, function, module, message);
}

void Loge(const char* file, int line, const char* function, const char* module, const char* message)
{
    Write(spdlog::level::err, file, line, function, module, message);
}

void Logc(const char* file, int line, const char* function, const char* module, const char* message)
{
    Write(spdlog::level::critical, file, line, function, module, message);
}

void SetLogLevel(LogLevel level)
{
    const int index = static_cast<int>(level);
    if (index < 0 || index > 6)
        return;
    try {
        // If this is the first use, the setup runs first, so the level given here replaces the one
        // from the options.
        if (spdlog::logger* logger = Logger())
            logger->set_level(kLevels[index]);
    } catch (...) {
    }
}

void FlushLog()
{
    try {
        if (spdlog::logger* logger = Logger())
            logger->flush();
    } catch (...) {
    }
}

// Does not start the logger. The folder is read once and kept in a static string, so the returned
// pointer stays valid after the call and later changes of the settings do not show. If reading
// throws, the result is an empty text, and the next call tries again because the flag is not yet
// set.
const char* GetLogFileDirectory()
{
    static std::once_flag once;
    static std::string directory;
    try {
        std::call_once(once, [] { directory = ks::log::ReadLogDirectory(ks::log::ReadAppName()); });
    } catch (...) {
    }
    return directory.c_str();
}

}  // namespace ks::v3
