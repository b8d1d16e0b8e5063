// An spdlog sink that sends every line as one UDP datagram with a syslog
// header (RFC 5424 up to MSGID, no structured data) to a log collector:
//   "<PRI>1 TIMESTAMP - APP-NAME - - MSG"
// PRI = facility * 8 + severity; TIMESTAMP is UTC with milliseconds and "Z".
// Sending is synchronous on the logging thread (spdlog calls sink_it_ under
// the sink's mutex); a lost datagram is not reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace asio {
class io_context;
}

namespace halvix::utils {

class SyslogSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    SyslogSink(std::string appName, std::string address, uint16_t port, int facility);
    ~SyslogSink() override;

    // Severity of an spdlog level number (trace and debug 7, info 6, warn 4,
    // error 3, critical 2, anything else 6).
    static int Severity(int level);
    // "%FT%T" in UTC, a dot, three digits of milliseconds and "Z"; "-" when the
    // time cannot be formatted.
    static std::string Timestamp(std::chrono::system_clock::time_point when);
    // The whole datagram for one formatted line.
    std::string Datagram(int level, std::chrono::system_clock::time_point when, const std::string& line) const;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    struct Transport;
    std::unique_ptr<asio::io_context> io_;
    std::unique_ptr<Transport> transport_;
    std::string appName_;
    std::string address_;
    uint16_t port_;
    int facility_;
};

}  // namespace halvix::utils
