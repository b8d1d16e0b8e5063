/*
 * Gives the screen group controller tests scripted ends of each conversation: command clients, TCP
 * listeners, beat senders and recorders of call-backs. A Peer connects to the process's one
 * command server, and what it receives is decoded under its own key into a list that Expect
 * searches and Seen prints. Socket waits are bounded, so a missing message or connection shows up
 * as null, false or -1 rather than a hang. The recorders turn call-backs, which may arrive on
 * other threads, into strings kept under one mutex, which tests count or wait for.
 */
#include "tests/screengroup/ControllerRig.h"

#include <poll.h>

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "common/AppState.h"
#include "tests/support/TestSupport.h"

namespace sgctest {

unsigned short CommandPort()
{
    // The initializer runs once, even with concurrent first callers, so the server is opened once
    // and later calls return the same port.
    static const unsigned short port = [] {
        CmdTcpManager* server = CmdTcpManager::GetInstance();
        server->OpenTcpServer();
        server->StartTcpServer();
        return static_cast<unsigned short>(AppState::GetInstance()->GetCmdServerPort());
    }();
    return port;
}

void EnsureApplication()
{
    if (QApplication::instance())
        return;
    // Qt chooses its platform plugin while QApplication is constructed, so this must be set before
    // that.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to argc and argv, so they must live as long as it does; hence
    // the statics.
    static int argc = 1;
    static char name[] = "groupcast_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// ---- Peer ------------------------------------------------------------------

Peer::Peer(std::string uuid, std::string source)
    : m_uuid(std::move(uuid)), m_source(std::move(source)), m_key("sgc-peer-" + m_uuid)
{
}

// The key is built from the uuid, so a later Peer with the same uuid decodes under the same key.
Peer::~Peer() { DifferentProtocol::DropKey(m_key); }

bool Peer::Join(int deviceType, const std::string& name)
{
    if (!m_client.Connect(CommandPort(), 0, "127.0.0.1", m_source.c_str()))
        return false;
    Send(ProtocolManager::SessionConnectRequest(1, name, deviceType, "", 0, "66", {1, 4, 6, 7, 19, 666}, m_uuid,
                                                m_source));
    // Replies reach the peer once the server has learnt its uuid.
    return kstest::WaitUntil([&] { return CmdTcpManager::GetInstance()->HasConnection(m_uuid); });
}

void Peer::Send(const std::shared_ptr<DataBuffer>& bytes)
{
    // A failed ASSERT returns from this function only: the test is marked failed, nothing is sent
    // and the caller carries on.
    ASSERT_TRUE(bytes && bytes->length > 0);
    m_client.Send(std::string(bytes->data, static_cast<size_t>(bytes->length)));
}

bool Peer::Read()
{
    char buf[65536];
    const ssize_t n = recv(m_client.fd(), buf, sizeof(buf), 0);  // bounded by the client's time-out
    if (n <= 0)
        return false;
    auto chunk = std::make_shared<DataBuffer>(buf, static_cast<int32_t>(n));
    // One chunk may complete no message or several, so true means that bytes came, not that a
    // message did.
    for (auto& message : DifferentProtocol::Deserialize(m_key, chunk, true)) {
        m_messages.push_back(message);
        m_taken.push_back(false);
    }
    return true;
}

Message Peer::Expect(int cmdType, int cmdNum)
{
    // Each call scans from the start, so order of asking is free: with 4/107 then 19/2 received,
    // Expect(19, 2) takes index 1 and a later Expect(4, 107) still finds index 0. The time-out
    // bounds each read, not the whole call.
    for (size_t i = 0;; ++i) {
        while (i >= m_messages.size()) {
            if (!Read())
                return nullptr;
        }
        if (!m_taken[i] && m_messages[i]->cmdType == cmdType && m_messages[i]->cmdNum == cmdNum) {
            m_taken[i] = true;
            return m_messages[i];
        }
    }
}

std::vector<std::string> Peer::Seen()
{
    std::vector<std::string> out;
    for (const auto& m : m_messages)
        out.push_back(std::to_string(m->cmdType) + "/" + std::to_string(static_cast<unsigned char>(m->cmdNum)));
    return out;
}

// ---- BoundListener -------------------------------------------------------------

BoundListener::BoundListener(const std::string& address, unsigned short port)
    : m_fd(kstest::BindTo(SOCK_STREAM | SOCK_CLOEXEC, address.c_str(), port, 5)), m_port(kstest::LocalPort(m_fd))
{
}

BoundListener::~BoundListener()
{
    if (m_fd >= 0)
        close(m_fd);
}

int BoundListener::AcceptWithin(int milliseconds)
{
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) != 1)
        return -1;
    // The caller owns the returned descriptor and must close it.
    return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int BoundListener::AcceptPending() { return AcceptWithin(0); }

Message ExpectOn(int fd, const std::string& key, int cmdType, int cmdNum)
{
    // Unlike Peer::Expect, this keeps nothing it passes over, nor messages behind the match in the
    // same chunk. The ten seconds start again after each chunk.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return nullptr;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return nullptr;
        auto chunk = std::make_shared<DataBuffer>(buf, static_cast<int32_t>(n));
        for (auto& message : DifferentProtocol::Deserialize(key, chunk, true))
            if (message->cmdType == cmdType && message->cmdNum == cmdNum)
                return message;
    }
}

bool ClosedByPeer(int fd)
{
    // Data still queued ahead of the close is read and discarded; only end of stream or a reset
    // counts as closed.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return false;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0)
            return true;
        if (n < 0)
            return errno == ECONNRESET;
    }
}

bool SendBeats(const std::string& from, unsigned short beatPort)
{
    kstest::UdpSender sender(from);
    sender.Aim("127.0.0.1", beatPort);
    const std::string beat(1024, '\0');
    bool ok = sender.bound();
    for (int i = 0; ok && i < 5; ++i)
        ok = sender.Send(beat);
    return ok;
}

// ---- recorders -------------------------------------------------------------

void PageRecorder::OnClientAdded(std::string uuid, std::string name, bool flag)
{
    // EXPECT does not return, so the event is recorded even when the flag is wrong.
    EXPECT_FALSE(flag);
    Add("added:" + uuid + ":" + name);
}

void PageRecorder::Add(std::string event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(event));
}

std::vector<std::string> PageRecorder::Events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

size_t PageRecorder::Count(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event));
}

bool PageRecorder::WaitFor(const std::string& event, size_t times)
{
    // Counts cover the recorder's whole life, so waiting for a second occurrence takes times = 2,
    // not another call with 1.
    return kstest::WaitUntil([&] { return Count(event) >= times; }, std::chrono::milliseconds(20000));
}

ScreenGroupMessageCallback CallbackRecorder::Callback()
{
    // The call-back holds a bare pointer to this recorder, which must outlive whoever may still
    // call it.
    return [this](ScreenGroupCallback::MessageType kind, void* payload) { OnMessage(kind, payload); };
}

void CallbackRecorder::OnMessage(ScreenGroupCallback::MessageType kind, void* payload)
{
    std::string event;
    switch (kind) {
    case ScreenGroupCallback::StreamStarted:
    case ScreenGroupCallback::FullScreenRequested: {
        // Takes ownership, so the payload is deleted when the case block ends. The cast relies on
        // the kind alone to tell the type.
        std::unique_ptr<ScreenStatusData> data(static_cast<ScreenStatusData*>(payload));
        event = "kind" + std::to_string(static_cast<int>(kind)) + ":" + data->uuid + ":" + (data->status ? "1" : "0");
        break;
    }
    case ScreenGroupCallback::StreamEnded: {
        std::unique_ptr<std::string> uuid(static_cast<std::string*>(payload));
        event = "kind2:" + *uuid;
        break;
    }
    default:
        ADD_FAILURE() << "unknown kind " << static_cast<int>(kind);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // The payload is already deleted here, so the count covers completed frees.
    ++m_freed;
    m_events.push_back(event);
    // The event is recorded before the block, so a test can see it while the caller is held.
    // Waiting releases the mutex, which lets Blocked, Count and Release run meanwhile.
    if (kind == ScreenGroupCallback::StreamEnded && m_hold) {
        m_blocked = true;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return !m_hold; });
        m_blocked = false;
    }
}

void CallbackRecorder::HoldStreamEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = true;
}

bool CallbackRecorder::Blocked()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocked;
}

void CallbackRecorder::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changed under the mutex so the waiter cannot miss the wake-up. Later kind-2 calls pass
    // straight through until HoldStreamEnded is called again.
    m_hold = false;
    m_wake.notify_all();
}

}  // namespace sgctest
