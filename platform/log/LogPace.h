// The pace of one recurring log line whose cause a peer controls (a line per
// packet of a stream, per refused connection): at most one line per
// interval is written, the others are only counted, and the next line
// written says how many were left out before it. When the stream ends, its
// owner writes one closing line with what is still counted (TakeLeftOut), so
// no left-out line goes unmentioned.
//
//   unsigned long long leftOut = 0;
//   if (m_pace.Admit(&leftOut))
//       KSLOG(2) << "type==SPS" << kslog::LeftOut(leftOut);
//
// Any thread: the pace has a lock of its own, held only for the count.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>

namespace kslog {

class LogPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultInterval{1000};

    explicit LogPace(Clock::duration interval = kDefaultInterval) : m_interval(interval) {}
    LogPace(const LogPace&) = delete;
    LogPace& operator=(const LogPace&) = delete;

    // Whether a line may be written at `now`: the first line, and the first
    // one an interval or more after the last written. A line that may be
    // written gets in *leftOut (when given) the lines held back since the
    // last written one, and the count starts over; any other is counted.
    bool Admit(Clock::time_point now, unsigned long long* leftOut = nullptr);
    bool Admit(unsigned long long* leftOut = nullptr) { return Admit(Clock::now(), leftOut); }
    // The lines held back since the last written one; the count starts over.
    unsigned long long TakeLeftOut();

private:
    const Clock::duration m_interval;
    std::mutex m_mutex;
    bool m_wrote = false;            // under m_mutex
    Clock::time_point m_lastWritten;  // under m_mutex, when m_wrote
    unsigned long long m_leftOut = 0;  // under m_mutex
};

// "; N more like it left out" when N is not 0, nothing otherwise: the tail
// of an admitted line.
struct LeftOut {
    explicit LeftOut(unsigned long long n) : count(n) {}
    unsigned long long count;
};

std::ostream& operator<<(std::ostream& out, const LeftOut& leftOut);

}  // namespace kslog
