// Helpers of the screen group controller tests. Each test runs in a network
// namespace of its own (the command server and the group video server bind
// their fixed port lists), where every 127.0.0.0/8 address is a host of its
// own: members are plain sockets that speak the real command envelope to the
// real command server of the process.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "screengroup/ScreenGroupTypes.h"
#include "tests/support/LoopbackClient.h"

namespace sgctest {

using Message = std::shared_ptr<SDK_Message::MessageHeader>;

// The command server of this process (started on first use) and its port.
unsigned short CommandPort();
// An offscreen QApplication for the viewer widgets (made on first use).
void EnsureApplication();

// One command client of the receiver: a member, or any other peer.
class Peer {
public:
    explicit Peer(std::string uuid, std::string source = "127.0.0.1");
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Connects from the source address and sends a session connect request;
    // true once the command server knows the peer's uuid.
    bool Join(int deviceType = 13, const std::string& name = "member");
    void Send(const std::shared_ptr<DataBuffer>& bytes);
    // The first message of that family and number not taken yet; the
    // messages before it are kept (Seen). Null when none comes in time.
    Message Expect(int cmdType, int cmdNum);
    // Every message received so far, in order, as "type/num".
    std::vector<std::string> Seen();
    void Close() { m_client.Close(); }
    const std::string& uuid() const { return m_uuid; }
    const std::string& source() const { return m_source; }

private:
    bool Read();

    std::string m_uuid;
    std::string m_source;
    std::string m_key;
    kstest::LoopbackClient m_client;
    std::vector<Message> m_messages;  // all received, in order
    std::vector<bool> m_taken;
};

// A TCP listener on one address: a member's group video server.
class BoundListener {
public:
    explicit BoundListener(const std::string& address, unsigned short port = 0);
    ~BoundListener();
    BoundListener(const BoundListener&) = delete;
    BoundListener& operator=(const BoundListener&) = delete;
    bool ok() const { return m_fd >= 0; }
    unsigned short port() const { return m_port; }
    // An accepted connection within the bound, -1 otherwise.
    int AcceptWithin(int milliseconds);
    // A connection that is already waiting, -1 otherwise.
    int AcceptPending();

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// The first message of that family and number on an accepted connection
// (a scripted host's end); null when the stream ends or nothing comes in time.
Message ExpectOn(int fd, const std::string& key, int cmdType, int cmdNum);
// True when the peer closed the connection within the bound.
bool ClosedByPeer(int fd);

// Five beats of a member's remote-control item, from its address.
bool SendBeats(const std::string& from, unsigned short beatPort);

// The host page: its calls as "added:<uuid>:<name>", "removed:<uuid>",
// "reject:<uuid>:<0|1>".
class PageRecorder : public ScreenGroupServerObserver, public ScreenGroupCmdTcpClientObserver {
public:
    void OnClientAdded(std::string uuid, std::string name, bool flag) override;
    void OnClientRemoved(std::string uuid) override { Add("removed:" + uuid); }
    void OnClientRejectProjection(std::string uuid, bool toMe) override
    {
        Add("reject:" + uuid + ":" + (toMe ? "1" : "0"));
    }
    void ConnectionSuccess(std::string name) override { Add("success:" + name); }
    void ConnectionFail() override { Add("fail"); }
    void ConnectionExit() override { Add("exit"); }
    void ConnectionReconnect(std::string ip, int port) override { Add("reconnect:" + ip + ":" + std::to_string(port)); }

    std::vector<std::string> Events();
    size_t Count(const std::string& event);
    bool WaitFor(const std::string& event, size_t times = 1);

protected:
    void Add(std::string event);
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// The main program's call-back: takes every payload, checks its type by kind,
// records it as "kind0:<uuid>:<0|1>", "kind1:<uuid>:<0|1>", "kind2:<uuid>"
// and frees it, once. `hold` makes a kind-2 call wait until Release.
class CallbackRecorder : public PageRecorder {
public:
    ScreenGroupMessageCallback Callback();
    // Kind-2 calls block until Release; Blocked tells one is waiting.
    void HoldStreamEnded();
    bool Blocked();
    void Release();
    int payloadsFreed() { std::lock_guard<std::mutex> lock(m_mutex); return m_freed; }

private:
    void OnMessage(ScreenGroupCallback::MessageType kind, void* payload);
    std::condition_variable m_wake;
    bool m_hold = false;
    bool m_blocked = false;
    int m_freed = 0;
};

}  // namespace sgctest
