#include "command/transport/PeerLog.h"

#include <chrono>
#include <utility>

#include "platform/log/Logger.h"

namespace {

thread_local PeerLog* t_current = nullptr;

}  // namespace

PeerLog::PeerLog(std::string name, std::string leftOutWhat)
    : m_name(std::move(name)), m_leftOutWhat(std::move(leftOutWhat)), m_pace(std::chrono::seconds(1), kLinesPerSecond)
{
}

PeerLog::~PeerLog()
{
    if (const unsigned long long leftOut = m_pace.TakeLeftOut())
        KSLOG(2) << leftOut << " lines of " << m_name << " left out before it ended";
}

bool PeerLog::Admit(unsigned long long* leftOut, const char** leftOutWhat)
{
    *leftOutWhat = m_leftOutWhat.c_str();
    return m_pace.Admit(leftOut);
}

bool PeerLog::AdmitCurrent(unsigned long long* leftOut, const char** leftOutWhat)
{
    if (!t_current) {
        *leftOut = 0;
        *leftOutWhat = "";
        return true;
    }
    return t_current->Admit(leftOut, leftOutWhat);
}

std::shared_ptr<PeerLog> PeerLog::Current()
{
    return t_current ? t_current->weak_from_this().lock() : nullptr;
}

PeerLog::Scope::Scope(std::shared_ptr<PeerLog> log) : m_log(std::move(log)), m_previous(t_current)
{
    t_current = m_log.get();
}

PeerLog::Scope::~Scope()
{
    t_current = m_previous;
}
