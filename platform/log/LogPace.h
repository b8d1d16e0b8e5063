// The pace of log lines whose cause a peer controls: of one recurring line
// (a line per packet of a stream, per refused connection), or of every line
// one peer's messages cause. At most so many lines per interval are written
// (one by default), the others are only counted, and the next line written
// says how many were left out before it. When the stream or the peer ends,
// its owner writes one closing line with what is still counted
// (TakeLeftOut), so no left-out line goes unmentioned.
//
//   unsigned long long leftOut = 0;
//   if (m_pace.Admit(&leftOut))
//       KSLOG(2) << "type==SPS" << kslog::LeftOut(leftOut);
//
// Any thread: the pace has a lock of its own, held only for the count.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>

#include "platform/log/Logger.h"

namespace kslog {

class LogPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultInterval{1000};

    // `linesPerInterval` below 1 counts as 1.
    explicit LogPace(Clock::duration interval = kDefaultInterval, unsigned linesPerInterval = 1)
        : m_interval(interval), m_linesPerInterval(linesPerInterval > 0 ? linesPerInterval : 1)
    {
    }
    LogPace(const LogPace&) = delete;
    LogPace& operator=(const LogPace&) = delete;

    // Whether a line may be written at `now`. An interval opens at the first
    // line and at the first one an interval or more after the last opened;
    // the first linesPerInterval lines of an interval may be written (with
    // one line an interval: the first line, and the first one an interval or
    // more after the last written).
    // A line that may be written gets in *leftOut (when given) the lines
    // held back since the last written one, and the count starts over; any
    // other is counted.
    bool Admit(Clock::time_point now, unsigned long long* leftOut = nullptr);
    bool Admit(unsigned long long* leftOut = nullptr) { return Admit(Clock::now(), leftOut); }
    // The lines held back since the last written one; the count starts over.
    unsigned long long TakeLeftOut();

private:
    const Clock::duration m_interval;
    const unsigned m_linesPerInterval;
    std::mutex m_mutex;
    bool m_opened = false;              // under m_mutex
    Clock::time_point m_intervalStart;  // under m_mutex, when m_opened
    unsigned m_writtenInInterval = 0;   // under m_mutex
    unsigned long long m_leftOut = 0;   // under m_mutex
};

// "; N more like it left out" when N is not 0, nothing otherwise: the tail
// of an admitted line. `what` names the lines left out when they are not
// all like this one.
struct LeftOut {
    explicit LeftOut(unsigned long long n, const char* what = "more like it") : count(n), what(what) {}
    unsigned long long count;
    const char* what;
};

std::ostream& operator<<(std::ostream& out, const LeftOut& leftOut);

// One line that is built only when `admit` lets it be written, for a macro
// that must decide before anything is formatted; it ends with the LeftOut
// tail `admit` handed out. `admit` answers as LogPace::Admit does and names
// the lines it counts (LeftOut's `what`, which must outlive the line); a null
// one admits every line. Given `charge`, the line is built apart and then
// written, and `charge` gets what it cost on disk (LogBudget::LineCost).
// Used on one thread, for one statement.
//
//   #define MY_LOG(sev) for (kslog::PacedLine l(Admit, __FILE__, __LINE__, __PRETTY_FUNCTION__, sev);
//                            l.Pending(); l.Done()) l.stream()
class PacedLine {
public:
    using Admission = bool (*)(unsigned long long* leftOut, const char** leftOutWhat);
    using Charge = void (*)(std::size_t bytes);

    PacedLine(Admission admit, const char* file, int line, const char* prettyFunction, int severity);
    PacedLine(Admission admit, Charge charge, const char* file, int line, const char* prettyFunction, int severity);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    // True until Done, and only when the line was admitted.
    bool Pending() const { return m_admitted && !m_done; }
    void Done() { m_done = true; }
    std::ostream& stream() { return m_text ? static_cast<std::ostream&>(*m_text) : m_message->stream(); }

private:
    std::optional<LogMessage> m_message;
    std::optional<std::ostringstream> m_text;  // with a charge, until the line is written
    Charge m_charge = nullptr;
    const char* m_file = nullptr;
    int m_line = 0;
    const char* m_prettyFunction = nullptr;
    int m_severity = 0;
    bool m_admitted = false;
    unsigned long long m_leftOut = 0;
    const char* m_leftOutWhat = "";
    bool m_done = false;
};

}  // namespace kslog
