/*
 * Decides for each log line a peer causes whether it is written, and keeps count of those that are
 * not. A line passes the connection's own pace first and then, if an address was given, the budget
 * shared by that address. Counts move from the pace to m_heldBack when the budget refuses, and
 * into the next admitted line or the closing line. A Scope makes a log the thread's current one,
 * which the static forms look up.
 */
#include "command/transport/PeerLog.h"

#include <chrono>
#include <utility>

#include "platform/log/Logger.h"

namespace {

// A plain pointer is enough: the Scope that sets it holds a shared pointer to the log until it has
// put the previous one back.
thread_local PeerLog* t_current = nullptr;

}  // namespace

kslog::LogBudget& PeerLog::Budget()
{
    // Never destroyed: connections may close while the process ends.
    static kslog::LogBudget* const budget = new kslog::LogBudget(kslog::LogBudget::kPeerLines);
    return *budget;
}

PeerLog::PeerLog(std::string name, std::string leftOutWhat, const std::string& address)
    : m_name(std::move(name)), m_leftOutWhat(std::move(leftOutWhat)), m_pace(std::chrono::seconds(1), kLinesPerSecond),
      m_source(address.empty() ? nullptr : Budget().SourceOf(address))
{
}

PeerLog::~PeerLog()
{
    // Collects both counts: lines the pace stopped, and lines that passed it but were stopped by
    // the budget.
    const unsigned long long leftOut = m_pace.TakeLeftOut() + m_heldBack.exchange(0);
    if (leftOut == 0)
        return;
    if (!m_source) {
        KSLOG(2) << leftOut << " lines of " << m_name << " left out before it ended";
        return;
    }
    // The closing line is one of the address's lines; when the address is out
    // of budget, its next line tells the count.
    unsigned long long ofAddress = 0;
    if (!Budget().Admit(*m_source, &ofAddress)) {
        Budget().LeaveOut(*m_source, leftOut);
        return;
    }
    const std::string line = std::to_string(leftOut) + " lines of " + m_name + " left out before it ended" +
                             (ofAddress != 0 ? "; " + std::to_string(ofAddress) + " " + m_source->leftOutWhat() +
                                                   " left out"
                                             : std::string());
    KSLOG(2) << line;
    Budget().Charge(*m_source, kslog::LogBudget::LineCost(__FILE__, line.size() + 20, kslog::kWarning));
}

// On success the words may point into this object's own string, so they are to be used while the
// log is alive.
bool PeerLog::Admit(unsigned long long* leftOut, const char** leftOutWhat)
{
    unsigned long long paced = 0;
    // The pace comes first, so a line it refuses takes nothing from the address's share of the
    // budget.
    if (!m_pace.Admit(&paced))
        return false;
    if (!m_source) {
        *leftOut = paced;
        *leftOutWhat = m_leftOutWhat.c_str();
        return true;
    }
    unsigned long long ofAddress = 0;
    if (!Budget().Admit(*m_source, &ofAddress)) {
        // The pace has already handed over its count, which would be lost here. With 3 lines paced
        // out before this one, 4 are added: those and the refused line itself.
        m_heldBack.fetch_add(paced + 1);
        return false;
    }
    *leftOut = paced + m_heldBack.exchange(0) + ofAddress;
    // Lines of closed connections of the address are in the count: it names
    // the address's lines then.
    *leftOutWhat = ofAddress != 0 ? m_source->leftOutWhat() : m_leftOutWhat.c_str();
    return true;
}

void PeerLog::Charge(std::size_t bytes)
{
    if (m_source)
        Budget().Charge(*m_source, bytes);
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

void PeerLog::ChargeCurrent(std::size_t bytes)
{
    if (t_current)
        t_current->Charge(bytes);
}

std::shared_ptr<PeerLog> PeerLog::Current()
{
    // Gives an empty pointer, where shared_from_this would throw, if no shared pointer holds the
    // log any more.
    return t_current ? t_current->weak_from_this().lock() : nullptr;
}

// The previous log is read before the body replaces it, so scopes can nest. A null log inside
// another scope switches pacing off until the inner one ends.
PeerLog::Scope::Scope(std::shared_ptr<PeerLog> log) : m_log(std::move(log)), m_previous(t_current)
{
    t_current = m_log.get();
}

PeerLog::Scope::~Scope()
{
    // Runs before m_log is released, so the thread no longer points at the log if this was its
    // last holder and its closing line is written.
    t_current = m_previous;
}
