/*
 * Keeps one poll entry per socket and, beside the list, a table from descriptor to the entry's
 * position plus one. Whatever adds, removes or empties entries has to change both, or a lookup
 * would land on another socket's entry. The wait hands the entry array itself to the poll call,
 * and the readiness queries then look at those same entries.
 */
#include "command/transport/FdSet.h"

FdSet::FdSet() = default;

FdSet::~FdSet() = default;

void FdSet::Reset()
{
    m_maxSocket = 0;
    // The entries tell which places are in use, so this runs before the list is emptied.
    for (const auto& e : m_entries)
        m_places[static_cast<std::size_t>(e.socket)] = 0;
    m_entries.clear();
}

void FdSet::Append(int socket, short bit)
{
    if (socket < 0)
        return;
    const auto index = static_cast<std::size_t>(socket);
    if (index >= m_places.size())
        m_places.resize(index + 1, 0);
    ksnet::PollEntry entry;
    entry.socket = socket;
    entry.wanted = bit;
    m_entries.push_back(entry);
    // The size after the push is the position plus one: the first entry gets 1, which leaves 0
    // free to mean absent.
    m_places[index] = static_cast<unsigned int>(m_entries.size());
    if (m_maxSocket < socket + 1)
        m_maxSocket = socket + 1;
}

void FdSet::Clear(int socket)
{
    const unsigned int place = PlaceOf(socket);
    if (!place)
        return;
    // With sockets 5, 7 and 9 at places 1, 2 and 3, clearing 5 erases position 0, and the loop
    // below gives 7 place 1 and 9 place 2.
    const std::size_t at = place - 1;
    m_places[static_cast<std::size_t>(socket)] = 0;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
    // The sockets behind it moved up by one.
    for (std::size_t i = at; i < m_entries.size(); ++i)
        m_places[static_cast<std::size_t>(m_entries[i].socket)] = static_cast<unsigned int>(i + 1);
}

std::vector<int> FdSet::SocketsIn(short set) const
{
    std::vector<int> sockets;
    for (const auto& e : m_entries)
        if (e.wanted & set)
            sockets.push_back(e.socket);
    return sockets;
}

int FdSet::SelectMilliSeconds(unsigned long milliseconds)
{
    return Select(milliseconds / 1000, (milliseconds % 1000) * 1000);
}

int FdSet::SelectNanoSeconds(unsigned long nanoseconds)
{
    // Parts of a microsecond are dropped: 1500 ns waits 1 microsecond, and anything below 1000 ns
    // becomes a time-out of 0.
    return Select(nanoseconds / 1000000000UL, (nanoseconds % 1000000000UL) / 1000);
}

int FdSet::Select(unsigned long seconds, unsigned long microseconds)
{
    const long long timeout = static_cast<long long>(seconds) * 1000000LL + static_cast<long long>(microseconds);
    return ksnet::Poll(m_entries.data(), m_entries.size(), timeout);
}
