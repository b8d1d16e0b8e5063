// Helpers of the member client and viewer widget tests: one QApplication on a
// private Xvfb (with settings in a temporary folder) for the whole process, a
// scripted host that speaks the command envelope on a loopback socket, and a
// recorder for the member's observer and call-backs.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "platform/net/Socket.h"
#include "screengroup/ScreenGroupTypes.h"

namespace sgtest {

using Message = std::shared_ptr<SDK_Message::MessageHeader>;

// True when the process's Xvfb and QApplication are up (the reason otherwise).
bool HaveDisplay(std::string* whyNot);
// Runs the Qt event loop until the condition holds (bounded; never a timing
// assertion). True when it held.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::milliseconds(20000));

// A connected, non-blocking TCP socket to 127.0.0.1:port and that address
// (kInvalidSocket when refused). sendBuffer > 0 shrinks its send buffer.
ksnet::SOCKET ConnectLoopback(unsigned short port, sockaddr* peer, int sendBuffer = 0);

// A UDP socket on 127.0.0.1 with a port of its own.
class UdpPort {
public:
    UdpPort();
    ~UdpPort();
    UdpPort(const UdpPort&) = delete;
    UdpPort& operator=(const UdpPort&) = delete;
    unsigned short port() const { return m_port; }
    // The next datagram, waiting (pumping the event loop); empty when none
    // comes within the bound.
    std::string Receive(std::chrono::milliseconds bound = std::chrono::milliseconds(10000));
    // No datagram waits.
    bool Empty();

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A host's command port: accepts the member's connection, sends it envelopes
// and decodes what it sends back.
class ScriptedHost {
public:
    // receiveBuffer > 0 shrinks the receive buffer of the host's end.
    explicit ScriptedHost(int receiveBuffer = 0);
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // A connected non-blocking member socket and the host's address as the
    // member sees it; the host's end is accepted. sendBuffer as for
    // ConnectLoopback.
    bool Connect(ksnet::SOCKET* memberSocket, sockaddr* hostAddress, int sendBuffer = 0);
    void Send(const std::shared_ptr<DataBuffer>& bytes);
    void SendRaw(const std::string& bytes);
    // The first message of that family and number (earlier ones of other
    // kinds are kept); null when none comes within the bound.
    Message Expect(int cmdType, int cmdNum, std::chrono::milliseconds bound = std::chrono::milliseconds(10000));
    // True once the member closed the connection (bytes before it are kept).
    bool WaitClosed(std::chrono::milliseconds bound = std::chrono::milliseconds(10000));
    void Close();
    unsigned short port() const { return m_port; }

private:
    // Reads what arrived within `ms`; false once the member closed.
    bool Read(int ms);

    int m_listener = -1;
    int m_fd = -1;
    unsigned short m_port = 0;
    std::string m_key;
    bool m_closed = false;
    std::list<Message> m_pending;
};

// What the member reported to its connect page and to the main program.
// Payloads are checked and freed here, each exactly once.
class Recorder : public ScreenGroupCmdTcpClientObserver {
public:
    void ConnectionSuccess(std::string receiverName) override { Add("success:" + receiverName); }
    void ConnectionFail() override { Add("fail"); }
    void ConnectionExit() override { Add("exit"); }
    void ConnectionReconnect(std::string ip, int port) override
    {
        Add("reconnect:" + ip + ":" + std::to_string(port));
    }
    ScreenGroupMessageCallback Callback();

    // "success:<name>", "fail", "exit", "reconnect:<ip>:<port>", and the
    // call-backs as "kind0:<uuid>:<status>", "kind1:<uuid>:<status>",
    // "kind2:<uuid>", in the order they came.
    std::vector<std::string> Events();
    size_t Count(const std::string& event);
    // Waits (pumping the event loop) until the event has come `times` times.
    bool WaitFor(const std::string& event, size_t times = 1);

private:
    void Add(std::string event);
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

}  // namespace sgtest
