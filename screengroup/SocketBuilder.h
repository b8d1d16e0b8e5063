// The screen group's outgoing TCP connector: a one-shot worker that connects
// to the first address of its list that answers, within a time budget, and
// hands the connected socket (or the failure) to an observer.
//
// A connection counts only when the socket's pending error (SO_ERROR) is
// clear: on Linux a refused non-blocking connect also shows as writable, so
// a refusal moves on to the next address at once instead of passing for a
// connection. Waits last at most kWaitSeconds each and the budget shrinks by
// that much per wait, once for the whole run; after it is spent a later
// address gets one immediate attempt.
//
// Threads: the configuration calls come from the creating thread before
// Start. ShutDownConnnection, IsAlive and IP may come from any thread.
// SocketBuilt runs on the worker thread. A stop (ShutDownConnnection or the
// destructor) wakes a wait at once and suppresses the report; a connection
// that completes after the stop is closed, never reported. The destructor
// waits for the worker.
#pragma once

#include <atomic>
#include <list>
#include <string>
#include <vector>

#include "command/transport/Thread.h"
#include "groupcast_export.h"
#include "platform/net/Socket.h"

class GROUPCAST_EXPORT ISocketBuilder {
public:
    virtual ~ISocketBuilder() = default;
    // ok: `sock` is a connected, non-blocking TCP socket (no delay) now owned
    // by the observer and `peer` the address reached. Otherwise `sock` is
    // kInvalidSocket and `peer` all zero. `userData` as given to
    // PutDataToCallBack. Worker thread.
    virtual void SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void* userData) = 0;
};

class GROUPCAST_EXPORT SocketBuilder : public Thread {
public:
    static constexpr int kDefaultBudgetSeconds = 6;
    static constexpr int kWaitSeconds = 3;

    SocketBuilder();
    ~SocketBuilder();

    void SetPeerAddr(const sockaddr& addr, bool flag);
    void SetPeerAddrList(const std::list<sockaddr>& list);
    // Every attempt binds to this local IPv4 address first.
    void OrderClientAddr(std::string ip);
    void RegisterObserver(ISocketBuilder* observer);
    void PutDataToCallBack(void* data);

    // A positive `seconds` becomes the budget; false when started before.
    bool Start(int seconds);
    // Ends the run without a report; does not wait.
    void ShutDownConnnection();
    bool IsAlive() const { return m_alive.load(); }
    // The local address of the built connection ("" until one completed).
    std::string IP();

    // Index of the local address that shares the longest leading text with
    // the peer's dotted address (the earlier one on a tie), -1 when none
    // shares a character.
    static int PickSameLanAddress(const std::vector<std::string>& locals, const std::string& peer);

private:
    enum class Outcome { Connected, NextAddress, Fatal };

    void WorkingThread() override;
    Outcome Attempt(const sockaddr_in& peer);
    void SaveConnectionIp(ksnet::SOCKET sock);
    void BindToSameLAN(const sockaddr& peer);
    void Report(bool ok, const sockaddr_in* peer);

    std::list<sockaddr> m_peers;
    ISocketBuilder* m_observer = nullptr;
    int m_budget = kDefaultBudgetSeconds;
    std::mutex m_ipMutex;
    std::string m_localIp;  // under m_ipMutex
    bool m_flag = false;
    ksnet::SOCKET m_socket = ksnet::kInvalidSocket;  // worker thread
    std::string m_chosenIp;
    void* m_userData = nullptr;
    std::atomic<bool> m_alive{false};
    ksnet::WakeEvent m_wake;  // signalled by a stop; never drained
};
