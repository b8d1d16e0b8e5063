/*
 * Runs one non-blocking TCP connect at a time, driven by the caller's wait loop: MayBegin, Begin,
 * AddTo before the wait, Check after it, then Take. m_socket holds the attempt, and Finish moves
 * it to m_connected once it succeeds.
 */
#include "screengroup/GroupRedial.h"

#include <cerrno>

namespace screengroup {

void GroupRedial::SetEnds(const sockaddr_in& server, const sockaddr_in* local)
{
    m_server = server;
    m_bindLocal = local != nullptr;
    if (local) {
        m_local = *local;
        // Port 0 lets the system pick a free port while the address stays fixed.
        m_local.sin_port = 0;
    }
}

bool GroupRedial::MayBegin(Clock::time_point now, Clock::duration spacing) const
{
    // The first attempt needs no spacing. With 5 s spacing, one begun at 100 s allows the next
    // from 105 s.
    return !InFlight() && (!m_everBegan || now - m_began >= spacing);
}

GroupRedial::Result GroupRedial::Begin(Clock::time_point now)
{
    // Also closes a connected socket that was never taken.
    Drop();
    m_began = now;
    m_everBegan = true;
    m_socket = ksnet::OpenTcpSocket();
    if (m_socket == ksnet::kInvalidSocket)
        return Result::Failed;
    if (!ksnet::SetNonBlocking(m_socket) || (m_bindLocal && !ksnet::Bind(m_socket, m_local))) {
        Drop();
        return Result::Failed;
    }
    const ksnet::IoResult r = ksnet::Connect(m_socket, m_server);
    if (r.status == ksnet::IoStatus::Done)
        return Finish();
    if (r.status == ksnet::IoStatus::WouldBlock)
        return Result::Pending;
    Drop();
    return r.error == ECONNREFUSED ? Result::Refused : Result::Failed;
}

void GroupRedial::AddTo(FdSet& set) const
{
    if (InFlight())
        set.SetWrite(m_socket);
}

GroupRedial::Result GroupRedial::Check(const FdSet& set, Clock::time_point now, Clock::duration timeout)
{
    if (!InFlight())
        return Result::Idle;
    // Writable means only that the attempt has ended, well or badly; Finish reads the socket's
    // error to tell which.
    if (set.ReadyToWrite(m_socket))
        return Finish();
    if (now - m_began < timeout)
        return Result::Pending;
    // One that connected since the wait still counts.
    ksnet::PollEntry entry{m_socket, ksnet::kPollWrite, 0};
    if (ksnet::Poll(&entry, 1, 0) > 0)
        return Finish();
    Drop();
    return Result::Failed;
}

GroupRedial::Result GroupRedial::Finish()
{
    const int error = ksnet::ConnectError(m_socket);
    if (error != 0) {
        Drop();
        return error == ECONNREFUSED ? Result::Refused : Result::Failed;
    }
    ksnet::CloseSocket(m_connected);
    m_connected = m_socket;
    m_socket = ksnet::kInvalidSocket;
    return Result::Connected;
}

ksnet::SOCKET GroupRedial::Take()
{
    const ksnet::SOCKET s = m_connected;
    // Giving up the handle keeps a later Drop from closing the caller's socket; a second Take
    // returns kInvalidSocket.
    m_connected = ksnet::kInvalidSocket;
    return s;
}

void GroupRedial::Drop()
{
    if (m_socket != ksnet::kInvalidSocket)
        ksnet::CloseSocket(m_socket);
    m_socket = ksnet::kInvalidSocket;
    if (m_connected != ksnet::kInvalidSocket)
        ksnet::CloseSocket(m_connected);
    m_connected = ksnet::kInvalidSocket;
}

}  // namespace screengroup
