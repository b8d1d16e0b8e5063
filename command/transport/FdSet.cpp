#include "command/transport/FdSet.h"

FdSet::FdSet() = default;

FdSet::~FdSet() = default;

void FdSet::Reset()
{
    m_maxSocket = 0;
    m_entries.clear();
}

void FdSet::Add(int socket, short bit)
{
    if (socket < 0)
        return;
    bool found = false;
    for (auto& e : m_entries) {
        if (e.socket == socket) {
            e.wanted |= bit;
            found = true;
            break;
        }
    }
    if (!found) {
        ksnet::PollEntry e;
        e.socket = socket;
        e.wanted = bit;
        m_entries.push_back(e);
    }
    if (m_maxSocket < socket + 1)
        m_maxSocket = socket + 1;
}

void FdSet::SetRead(int socket)
{
    Add(socket, ksnet::kPollRead);
}

void FdSet::SetWrite(int socket)
{
    Add(socket, ksnet::kPollWrite);
}

void FdSet::SetExcept(int socket)
{
    Add(socket, ksnet::kPollExcept);
}

void FdSet::Clear(int socket)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->socket == socket) {
            m_entries.erase(it);
            return;
        }
    }
}

short FdSet::Ready(int socket, short bit) const
{
    for (const auto& e : m_entries)
        if (e.socket == socket)
            return e.ready & bit;
    return 0;
}

bool FdSet::ReadyToRead(int socket) const
{
    return Ready(socket, ksnet::kPollRead) != 0;
}

bool FdSet::ReadyToWrite(int socket) const
{
    return Ready(socket, ksnet::kPollWrite) != 0;
}

bool FdSet::HasException(int socket) const
{
    return Ready(socket, ksnet::kPollExcept) != 0;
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
    return Select(nanoseconds / 1000000000UL, (nanoseconds % 1000000000UL) / 1000);
}

int FdSet::Select(unsigned long seconds, unsigned long microseconds)
{
    const long long timeout = static_cast<long long>(seconds) * 1000000LL + static_cast<long long>(microseconds);
    return ksnet::Poll(m_entries.data(), m_entries.size(), timeout);
}
