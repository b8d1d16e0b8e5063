/*
 * Keeps the lines the logger hands to the sink in memory for tests to copy, count or clear; the
 * first FacadeCapture call sets up logging, and later calls return the same sink.
 */
#include "tests/support/LogCaptureSink.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>

#include "base/log/KsLog.h"

namespace footingtest {

std::vector<std::string> CaptureSink::Lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void CaptureSink::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

size_t CaptureSink::Count(const std::string& text)
{
    // Lines() locks mutex_ itself, so holding it here would deadlock; a line with the text twice
    // counts once.
    size_t n = 0;
    for (const std::string& line : Lines())
        n += line.find(text) != std::string::npos;
    return n;
}

void CaptureSink::sink_it_(const spdlog::details::log_msg& msg)
{
    // base_sink calls this with mutex_ already held.
    lines_.push_back(std::string(spdlog::level::to_short_c_str(msg.level)) + " " +
                     std::string(msg.payload.data(), msg.payload.size()));
}

CaptureSink& FacadeCapture()
{
    static std::shared_ptr<CaptureSink>* holder = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "footing-tests-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            std::abort();
        setenv("KSLOG_FILE_DIR", folder.c_str(), 1);
        setenv("KSLOG_SINKS", "file", 1);
        setenv("KSLOG_LEVEL", "trace", 1);
        ks::v3::InitLog("footing_tests");
        auto capture = std::make_shared<CaptureSink>();
        // spdlog does not lock this vector, so the first call must precede logging from other
        // threads.
        spdlog::get("kslog")->sinks().push_back(capture);
        // Never deleted, so the sink outlives static destruction.
        return new std::shared_ptr<CaptureSink>(capture);
    }();
    return **holder;
}

}  // namespace footingtest
