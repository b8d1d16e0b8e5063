#include "platform/log/LogBudget.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/log/Logger.h"

namespace kslog {
namespace {

// glog's head of a line ("I20240101 12:00:00.123456 1234567 " and ":1234] ")
// and its line end, rounded up.
constexpr std::size_t kLineHeadBytes = 48;

double Seconds(LogBudget::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

LogBudget::Source::Source(std::string name)
    : m_name(std::move(name)), m_leftOutWhat("more lines from " + (m_name.empty() ? "other addresses" : m_name))
{
}

LogBudget::LogBudget(const Limits& limits)
    : m_limits(limits), m_pool(limits.sharedBurst), m_refilled(Clock::now()),
      m_overflow(std::make_shared<Source>(std::string()))
{
    m_overflow->m_burst = limits.sourceBurst;
    m_overflow->m_burstEnds = Clock::time_point::max();
    m_overflow->m_refilled = m_refilled;
}

LogBudget::~LogBudget()
{
    unsigned long long left = m_untold + m_overflow->m_leftOut;
    for (const auto& entry : m_sources)
        left += entry.second->m_leftOut;
    if (left != 0)
        KSLOG(2) << left << " lines of peers left out";
}

std::shared_ptr<LogBudget::Source> LogBudget::SourceOf(const std::string& name)
{
    return SourceOf(name, Clock::now());
}

std::shared_ptr<LogBudget::Source> LogBudget::SourceOf(const std::string& name, Clock::time_point now)
{
    std::vector<Forgotten> told;
    std::shared_ptr<Source> source;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sources.find(name);
        if (it != m_sources.end()) {
            source = it->second;
            Forget(now, false, &told);
        } else {
            Forget(now, m_sources.size() >= m_limits.maxSources, &told);
            if (m_sources.size() >= m_limits.maxSources) {
                source = m_overflow;
            } else {
                // Its share is what the others leave it from now on.
                source = std::make_shared<Source>(name);
                source->m_burst = m_limits.sourceBurst;
                source->m_burstEnds = now + m_limits.burstFor;
                source->m_refilled = now;
                source->m_used = now;
                m_sources.emplace(name, source);
            }
        }
    }
    Tell(told);
    return source;
}

void LogBudget::Forget(Clock::time_point now, bool makeRoom, std::vector<Forgotten>* told)
{
    auto oldest = m_sources.end();
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        // Only the table holds it: no connection of that address is open.
        const bool unheld = it->second.use_count() == 1;
        if (unheld && now - it->second->m_used >= m_limits.forgetAfter) {
            if (it->second->m_leftOut != 0)
                told->push_back({it->first, it->second->m_leftOut});
            it = m_sources.erase(it);
            makeRoom = false;
            continue;
        }
        if (unheld && (oldest == m_sources.end() || it->second->m_used < oldest->second->m_used))
            oldest = it;
        ++it;
    }
    if (makeRoom && oldest != m_sources.end()) {
        if (oldest->second->m_leftOut != 0)
            told->push_back({oldest->first, oldest->second->m_leftOut});
        m_sources.erase(oldest);
    }
}

void LogBudget::Tell(const std::vector<Forgotten>& told)
{
    for (const Forgotten& f : told) {
        unsigned long long others = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pool <= 0) {
                m_untold += f.leftOut;
                continue;
            }
            others = m_untold;
            m_untold = 0;
        }
        std::string line = std::to_string(f.leftOut) + " lines from " + f.name + " left out";
        if (others != 0)
            line += ", and " + std::to_string(others) + " from other addresses";
        KSLOG(2) << line;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pool -= static_cast<double>(LineCost(__FILE__, line.size() + 24, kWarning));
    }
}

void LogBudget::Refill(Source& source, Clock::time_point now)
{
    if (now > m_refilled) {
        m_pool = std::min(m_limits.sharedBurst, m_pool + Seconds(now - m_refilled) * m_limits.burstBytesPerSecond);
        m_refilled = now;
    }
    if (now > source.m_refilled) {
        // Every source refills at an equal part of the rate, so that all of
        // them together refill at the rate, however many there are.
        const double seconds = Seconds(now - source.m_refilled);
        const double share =
            m_limits.bytesPerSecond / static_cast<double>(std::max<std::size_t>(m_sources.size(), 1));
        source.m_share = std::min(share, source.m_share + seconds * share);
        // An address has its burst once, for its first lines: one that
        // refilled would let every flooding address draw the pool's refill
        // again, ahead of the newcomers it is for. The one source beyond
        // maxSources stands for addresses that come and go.
        if (&source == m_overflow.get())
            source.m_burst = std::min(m_limits.sourceBurst,
                                      source.m_burst + seconds * m_limits.sourceBurst / Seconds(m_limits.forgetAfter));
        source.m_refilled = now;
    }
}

bool LogBudget::Admit(Source& source, unsigned long long* leftOut)
{
    return Admit(source, Clock::now(), leftOut);
}

bool LogBudget::Admit(Source& source, Clock::time_point now, unsigned long long* leftOut)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Refill(source, now);
    source.m_used = std::max(source.m_used, now);
    // From the burst only in the source's first lines, and while the pool
    // keeps more than this source took of its own: what is left stays for
    // the sources that took less.
    if (source.m_share <= 0) {
        if (source.m_burst <= 0 || now >= source.m_burstEnds || m_pool <= m_limits.sourceBurst - source.m_burst)
            return false;
        ++source.m_fromBurst;
    }
    if (leftOut)
        *leftOut = source.m_leftOut;
    source.m_leftOut = 0;
    return true;
}

void LogBudget::Charge(Source& source, std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lines of one source are admitted on several threads at once (the
    // network thread's frame lines, the dispatcher's): each is paid from
    // where one was admitted, so that a line the share let through never
    // drains the pool, even when the others spent the share meanwhile.
    if (source.m_fromBurst == 0) {
        source.m_share -= static_cast<double>(bytes);
    } else {
        --source.m_fromBurst;
        source.m_burst -= static_cast<double>(bytes);
        m_pool -= static_cast<double>(bytes);
    }
}

void LogBudget::LeaveOut(Source& source, unsigned long long lines)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    source.m_leftOut += lines;
}

std::size_t LogBudget::LineCost(const char* file, std::size_t textBytes, int severity)
{
    const char* base = file ? std::strrchr(file, '/') : nullptr;
    const std::size_t fileBytes = base ? std::strlen(base + 1) : (file ? std::strlen(file) : 0);
    const std::size_t copies = severity == kError ? 3 : severity == kWarning ? 2 : 1;
    return (textBytes + fileBytes + kLineHeadBytes) * copies;
}

}  // namespace kslog
