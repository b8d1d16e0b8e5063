/*
 * Counts log lines per interval and builds a line only once it is admitted. PacedLine asks its
 * admit callback on construction, gathers the streamed text, and on destruction adds the left-out
 * tail and lets the line be written. With a charge callback the text is buffered first, so that
 * its cost can be measured.
 */
#include "platform/log/LogPace.h"

#include "platform/log/LogBudget.h"

namespace kslog {

bool LogPace::Admit(Clock::time_point now, unsigned long long* leftOut)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Intervals start at the line that opens them: at 1000 ms, lines at 0, 900 and 1100 ms open
    // two, at 0 and 1100.
    if (!m_opened || now - m_intervalStart >= m_interval) {
        m_opened = true;
        m_intervalStart = now;
        m_writtenInInterval = 0;
    }
    if (m_writtenInInterval >= m_linesPerInterval) {
        ++m_leftOut;
        return false;
    }
    ++m_writtenInInterval;
    if (leftOut)
        *leftOut = m_leftOut;
    m_leftOut = 0;
    return true;
}

unsigned long long LogPace::TakeLeftOut()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned long long n = m_leftOut;
    m_leftOut = 0;
    return n;
}

std::ostream& operator<<(std::ostream& out, const LeftOut& leftOut)
{
    if (leftOut.count != 0)
        out << "; " << leftOut.count << " " << leftOut.what << " left out";
    return out;
}

PacedLine::PacedLine(Admission admit, const char* file, int line, const char* prettyFunction, int severity)
    : PacedLine(admit, nullptr, file, line, prettyFunction, severity)
{
}

PacedLine::PacedLine(Admission admit, Charge charge, const char* file, int line, const char* prettyFunction,
                     int severity)
    : m_charge(charge), m_file(file), m_line(line), m_prettyFunction(prettyFunction), m_severity(severity)
{
    m_admitted = !admit || admit(&m_leftOut, &m_leftOutWhat);
    if (!m_admitted)
        return;
    if (m_charge)
        m_text.emplace();
    else
        m_message.emplace(file, line, MethodName(prettyFunction), severity);
}

PacedLine::~PacedLine()
{
    if (!m_admitted)
        return;
    // Before the message's own destructor writes it.
    stream() << LeftOut(m_leftOut, m_leftOutWhat);
    if (!m_text)
        return;
    const std::string text = m_text->str();
    const std::string function = MethodName(m_prettyFunction);
    // The temporary message is written when this statement ends, before the charge is made.
    LogMessage(m_file, m_line, function, m_severity).stream() << text;
    // The 2 is the ": " LogMessage puts after the function name.
    m_charge(LogBudget::LineCost(m_file, function.size() + 2 + text.size(), m_severity));
}

}  // namespace kslog
