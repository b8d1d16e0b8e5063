// The read, write and exception sets of one wait of a server thread.
//
// Kept as one list of sockets with a wanted mask each, in the order they were
// added, and waited on with the platform's poll: there is no cap on the number
// of sockets (the old 64-socket set silently left connections unpolled).
// Beside the list, a table indexed by descriptor gives each socket's place in
// it, so that adding a socket and asking for its readiness cost the same with
// one connection as with hundreds (the server does both for every connection
// in every cycle).
// Used by one thread at a time (the server thread that owns it).
#pragma once

#include <cstddef>
#include <vector>

#include "cmdhub_export.h"
#include "platform/net/Socket.h"

class CMDHUB_EXPORT FdSet {
public:
    FdSet();
    ~FdSet();

    // Empties all three sets and the maximum.
    void Reset();

    // Adds the socket to that set unless it is already there; raises the
    // maximum to socket + 1.
    void SetRead(int socket) { Add(socket, ksnet::kPollRead); }
    void SetWrite(int socket) { Add(socket, ksnet::kPollWrite); }
    void SetExcept(int socket) { Add(socket, ksnet::kPollExcept); }
    // Removes the socket from every set; the others keep their order and the
    // maximum is not lowered.
    void Clear(int socket);

    // Whether the last wait left the socket ready in that set.
    bool ReadyToRead(int socket) const { return Ready(socket, ksnet::kPollRead) != 0; }
    bool ReadyToWrite(int socket) const { return Ready(socket, ksnet::kPollWrite) != 0; }
    bool HasException(int socket) const { return Ready(socket, ksnet::kPollExcept) != 0; }

    // Waits for readiness: number of ready sockets, 0 on time-out (or a
    // signal), kSocketError (-1) on failure.
    int SelectMilliSeconds(unsigned long milliseconds);
    int SelectNanoSeconds(unsigned long nanoseconds);

    // One more than the highest socket added since the last reset.
    int GetMaxSocket() const { return m_maxSocket; }
    // Sockets in the given set (kPollRead, kPollWrite or kPollExcept), in order.
    std::vector<int> SocketsIn(short set) const;

private:
    // In the header, like the calls above: a server makes five of them for
    // each connection in each cycle.
    void Add(int socket, short bit)
    {
        if (const unsigned int place = PlaceOf(socket))
            m_entries[place - 1].wanted |= bit;
        else
            Append(socket, bit);
    }
    short Ready(int socket, short bit) const
    {
        const unsigned int place = PlaceOf(socket);
        return place ? static_cast<short>(m_entries[place - 1].ready & bit) : 0;
    }
    // Place of `socket` in m_entries plus one; 0 when it is in no set.
    unsigned int PlaceOf(int socket) const
    {
        const auto index = static_cast<std::size_t>(socket);
        return socket >= 0 && index < m_places.size() ? m_places[index] : 0;
    }
    // Adds a socket that is in no set yet; a negative one is ignored.
    void Append(int socket, short bit);
    int Select(unsigned long seconds, unsigned long microseconds);

    int m_maxSocket = 0;
    std::vector<ksnet::PollEntry> m_entries;
    // By descriptor: its place in m_entries plus one, 0 when absent. Its size
    // follows the highest descriptor ever added, so it is no larger than the
    // process's own descriptor table; Reset clears only the places in use.
    std::vector<unsigned int> m_places;
};
