// The facade's lines as they are written, for tests in this process: a sink
// added to the "kslog" logger, holding the bodies (level letter and text).
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

namespace footingtest {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> Lines();
    void Clear();
    size_t Count(const std::string& text);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<std::string> lines_;  // under base_sink's mutex_
};

// Initialises the facade (file sink into a private temporary folder, level
// trace) once and attaches one shared capture sink.
CaptureSink& FacadeCapture();

}  // namespace footingtest
