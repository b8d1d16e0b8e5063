#include "platform/log/LogPace.h"

namespace kslog {

bool LogPace::Admit(Clock::time_point now, unsigned long long* leftOut)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wrote && now - m_lastWritten < m_interval) {
        ++m_leftOut;
        return false;
    }
    m_wrote = true;
    m_lastWritten = now;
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
        out << "; " << leftOut.count << " more like it left out";
    return out;
}

}  // namespace kslog
