#include "videosink/SyslogSink.h"

#include <ctime>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <fmt/format.h>

namespace halvix::utils {

struct SyslogSink::Transport {
    explicit Transport(asio::io_context& io) : socket(io) { socket.open(asio::ip::udp::v4()); }
    asio::ip::udp::socket socket;
};

SyslogSink::SyslogSink(std::string appName, std::string address, uint16_t port, int facility)
    : io_(std::make_unique<asio::io_context>()),
      appName_(std::move(appName)),
      address_(std::move(address)),
      port_(port),
      facility_(facility)
{
    // Opening a UDP socket only fails when the process is out of descriptors;
    // asio then throws, and the logger's creation reports it.
    transport_ = std::make_unique<Transport>(*io_);
}

SyslogSink::~SyslogSink()
{
    io_->stop();
    std::error_code ignored;
    transport_->socket.close(ignored);
    transport_.reset();
}

int SyslogSink::Severity(int level)
{
    static const int kSeverity[] = {7, 7, 6, 4, 3, 2, 6};
    if (level < 0 || level >= static_cast<int>(sizeof(kSeverity) / sizeof(kSeverity[0])))
        return 6;
    return kSeverity[level];
}

std::string SyslogSink::Timestamp(std::chrono::system_clock::time_point when)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000);
    const int millis = static_cast<int>(sinceEpoch % 1000);
    std::tm utc{};
    char text[24];
    if (!gmtime_r(&seconds, &utc) || std::strftime(text, sizeof(text), "%FT%T", &utc) == 0)
        return "-";
    return fmt::format("{}.{:03d}Z", text, millis);
}

std::string SyslogSink::Datagram(int level, std::chrono::system_clock::time_point when, const std::string& line) const
{
    const int pri = facility_ * 8 + Severity(level);
    return fmt::format("<{}>{} {} {} {} {} {} {}", pri, 1, Timestamp(when), "-", appName_, "-", "-", line);
}

void SyslogSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string datagram =
        Datagram(static_cast<int>(msg.level), msg.time, std::string(formatted.data(), formatted.size()));
    // A text that is no IP address throws here; spdlog's logger catches it and
    // reports it through its error handler.
    const asio::ip::udp::endpoint target(asio::ip::make_address(address_), port_);
    std::error_code ignored;  // nobody listening is not an error of ours
    transport_->socket.send_to(asio::buffer(datagram), target, 0, ignored);
}

}  // namespace halvix::utils
