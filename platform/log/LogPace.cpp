#include "platform/log/LogPace.h"

namespace kslog {

bool LogPace::Admit(Clock::time_point now, unsigned long long* leftOut)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
{
    if (!admit || admit(&m_leftOut, &m_leftOutWhat))
        m_message.emplace(file, line, MethodName(prettyFunction), severity);
}

PacedLine::~PacedLine()
{
    // Before the message's own destructor writes it.
    if (m_message)
        m_message->stream() << LeftOut(m_leftOut, m_leftOutWhat);
}

}  // namespace kslog
