// The read, write and exception sets of one wait of a server thread.
//
// Kept as one list of sockets with a wanted mask each, in the order they were
// added, and waited on with the platform's poll: there is no cap on the number
// of sockets (the old 64-socket set silently left connections unpolled).
// Used by one thread at a time (the server thread that owns it).
#pragma once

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
    void SetRead(int socket);
    void SetWrite(int socket);
    void SetExcept(int socket);
    // Removes the socket from every set; the others keep their order and the
    // maximum is not lowered.
    void Clear(int socket);

    // Whether the last wait left the socket ready in that set.
    bool ReadyToRead(int socket) const;
    bool ReadyToWrite(int socket) const;
    bool HasException(int socket) const;

    // Waits for readiness: number of ready sockets, 0 on time-out (or a
    // signal), kSocketError (-1) on failure.
    int SelectMilliSeconds(unsigned long milliseconds);
    int SelectNanoSeconds(unsigned long nanoseconds);

    // One more than the highest socket added since the last reset.
    int GetMaxSocket() const { return m_maxSocket; }
    // Sockets in the given set (kPollRead, kPollWrite or kPollExcept), in order.
    std::vector<int> SocketsIn(short set) const;

private:
    void Add(int socket, short bit);
    short Ready(int socket, short bit) const;
    int Select(unsigned long seconds, unsigned long microseconds);

    int m_maxSocket = 0;
    std::vector<ksnet::PollEntry> m_entries;
};
