// One outgoing connection attempt at a time to a group video server, each
// given a time-out, from the local address of the connection it stands in
// for (the server knows a viewer by its address: its allow-list, and the
// viewer a new connection replaces). What a viewer uses to get its stream
// back over a link that went silent, and a member to get back a view that a
// lost link ended.
//
// Threads: not synchronised; one thread (a stream's worker, the member
// client's worker) uses it.
#pragma once

#include <chrono>

#include "command/transport/FdSet.h"
#include "platform/net/Socket.h"

namespace screengroup {

class GroupRedial {
public:
    using Clock = std::chrono::steady_clock;
    enum class Result {
        Idle,       // no attempt in flight
        Pending,    // the attempt waits for its connection
        Connected,  // Take() hands the socket over
        Refused,    // nothing listens at the server's port any more
        Failed,     // this attempt came to nothing (time-out, no route); try again later
    };

    GroupRedial() = default;
    ~GroupRedial() { Drop(); }
    GroupRedial(const GroupRedial&) = delete;
    GroupRedial& operator=(const GroupRedial&) = delete;

    // Where attempts go and, when `local` is set, leave from (its port is
    // ignored).
    void SetEnds(const sockaddr_in& server, const sockaddr_in* local);
    bool InFlight() const { return m_socket != ksnet::kInvalidSocket; }
    // Whether an attempt may begin at `now`: none in flight and the last one
    // began `spacing` or more ago (a link that fails at once is not dialled
    // in a busy loop).
    bool MayBegin(Clock::time_point now, Clock::duration spacing) const;
    // Begins an attempt: Pending, or at once Connected, Refused or Failed.
    Result Begin(Clock::time_point now);
    // Adds the attempt to the write set of the next wait.
    void AddTo(FdSet& set) const;
    // After a wait: what became of the attempt (Pending while it waits and
    // is younger than `timeout`; an attempt older is dropped as Failed
    // unless it connected just now).
    Result Check(const FdSet& set, Clock::time_point now, Clock::duration timeout);
    // The connected socket, the caller's from now on.
    ksnet::SOCKET Take();
    void Drop();

private:
    Result Finish();

    sockaddr_in m_server{};
    sockaddr_in m_local{};
    bool m_bindLocal = false;
    ksnet::SOCKET m_socket = ksnet::kInvalidSocket;
    ksnet::SOCKET m_connected = ksnet::kInvalidSocket;
    Clock::time_point m_began{};
    bool m_everBegan = false;
};

}  // namespace screengroup
