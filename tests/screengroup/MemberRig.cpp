/*
 * Supplies the two ends that member tests talk between: a shared Qt application on a virtual
 * display, loopback sockets, a scripted TCP host and a recorder of callback events. A test
 * connects a member socket to the scripted host, sends it bytes, and waits for parsed replies or
 * recorded events. The waits go through one polling loop that also runs Qt events, so code under
 * test that depends on the event loop keeps moving while the test blocks. Without a display the
 * application is not created, and the stored reason is available to tests.
 */
#include "tests/screengroup/MemberRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "command/sdk_serialize/DifferentProtocol.h"
#include "common/AppState.h"
#include "projection/ScreenStatusData.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace sgtest {
namespace {

// The process's display, application and settings folder, for every test.
class MemberApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        folders_ = std::make_unique<kstest::TempFolders>();
        if (kstest::ProgramXvfb(1280, 720, &why_).empty())
            return;
        // Must be set before QApplication is constructed, since Qt picks its platform plugin then.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this method.
        static int argc = 1;
        static char name[] = "groupcast_member_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // Otherwise a test that closes its last window would ask the shared application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        // The member's own address comes from the network monitor's first
        // report (none on a machine without an adapter).
        kstest::WaitUntil([] { return !AppState::GetInstance()->GetNetworkInfo().ip.empty(); },
                          std::chrono::milliseconds(5000));
    }
    void TearDown() override
    {
        // The application goes first, so the folders still exist while it shuts down.
        app_.reset();
        folders_.reset();
    }
    bool Ready(std::string* whyNot) const
    {
        if (!app_ && whyNot)
            *whyNot = why_;
        return app_ != nullptr;
    }

private:
    std::unique_ptr<kstest::TempFolders> folders_;
    std::unique_ptr<QApplication> app_;
    std::string why_;
};

// GoogleTest owns and deletes the environment; this pointer only lets HaveDisplay query it.
// Registration happens during static initialisation, ahead of the test run.
MemberApp* const kApp = static_cast<MemberApp*>(::testing::AddGlobalTestEnvironment(new MemberApp));

}  // namespace

bool HaveDisplay(std::string* whyNot) { return kApp->Ready(whyNot); }

// The condition is tested before the deadline, so even a zero bound gives it one try. It runs
// repeatedly on the calling thread and may have side effects, as the socket reads below do.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(5000);
    }
    return true;
}

// Returns a non-blocking socket that the caller must close. On a failed connection, peer is left
// untouched.
ksnet::SOCKET ConnectLoopback(unsigned short port, sockaddr* peer, int sendBuffer)
{
    const int fd = kstest::ConnectLoopback(port, sendBuffer);
    if (fd < 0)
        return ksnet::kInvalidSocket;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memset(peer, 0, sizeof(*peer));
    std::memcpy(peer, &a, sizeof(a));
    return fd;
}

UdpPort::UdpPort()
{
    m_fd = kstest::BindLoopback(SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK);
    m_port = kstest::LocalPort(m_fd);
}

UdpPort::~UdpPort() { close(m_fd); }

// Takes one datagram, cut to 4096 bytes if longer. A zero-length datagram is consumed and the wait
// goes on, so an empty result means the bound ran out.
std::string UdpPort::Receive(std::chrono::milliseconds bound)
{
    std::string out;
    PumpUntil(
        [&] {
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
            if (n > 0)
                out.assign(buffer, static_cast<size_t>(n));
            return n > 0;
        },
        bound);
    return out;
}

// Peeking leaves a waiting datagram for Receive. A zero-length one makes recv return 0, which
// counts as not empty.
bool UdpPort::Empty()
{
    char byte = 0;
    return recv(m_fd, &byte, 1, MSG_PEEK) < 0;
}

ScriptedHost::ScriptedHost(int receiveBuffer)
{
    static std::atomic<int> serial{0};
    // A separate key per host keeps the parser input of one host apart from another's; the first
    // is "sgtest-host-1".
    m_key = "sgtest-host-" + std::to_string(++serial);
    m_listener = kstest::BindLoopback(SOCK_STREAM | SOCK_CLOEXEC, 0, 4, receiveBuffer);
    m_port = kstest::LocalPort(m_listener);
}

ScriptedHost::~ScriptedHost()
{
    Close();
    close(m_listener);
    DifferentProtocol::DropKey(m_key);
}

// Can be called again to simulate a reconnect: the old connection, queued messages and parser key
// are dropped first. On success the caller owns the member socket, while the host keeps the
// accepted end.
bool ScriptedHost::Connect(ksnet::SOCKET* memberSocket, sockaddr* hostAddress, int sendBuffer)
{
    Close();
    m_closed = false;
    m_pending.clear();
    DifferentProtocol::DropKey(m_key);
    // Connecting before accepting works on a single thread because the kernel completes the
    // handshake from the listen queue.
    const ksnet::SOCKET member = ConnectLoopback(m_port, hostAddress, sendBuffer);
    if (member == ksnet::kInvalidSocket)
        return false;
    m_fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_fd < 0) {
        close(member);
        return false;
    }
    *memberSocket = member;
    return true;
}

void ScriptedHost::Send(const std::shared_ptr<DataBuffer>& bytes)
{
    ASSERT_TRUE(bytes && bytes->length > 0);
    SendRaw(std::string(bytes->data, static_cast<size_t>(bytes->length)));
}

void ScriptedHost::SendRaw(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the data: if 4 of 10 bytes go, the next pass sends 6 from
        // offset 4. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
        // that would kill the test process.
        const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// The result tells whether the connection is still open, not whether data came: a quiet interval
// also returns true. End of stream or a receive error sets m_closed, which lasts until the next
// Connect.
bool ScriptedHost::Read(int ms)
{
    if (m_closed || m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return true;
    char buffer[65536];
    const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    auto chunk = std::make_shared<DataBuffer>(buffer, static_cast<int32_t>(n));
    // TCP keeps no message boundaries, so one chunk can yield no message or several.
    for (const Message& m : DifferentProtocol::Deserialize(m_key, chunk, true))
        if (m)
            m_pending.push_back(m);
    return true;
}

// Messages that don't match stay queued for later calls, so tests may expect them in a different
// order from their arrival. The result is null when nothing matched.
Message ScriptedHost::Expect(int cmdType, int cmdNum, std::chrono::milliseconds bound)
{
    Message found;
    PumpUntil(
        [&] {
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
                if ((*it)->cmdType == cmdType && (*it)->cmdNum == static_cast<char>(cmdNum)) {
                    found = *it;
                    m_pending.erase(it);
                    return true;
                }
            // Stops early only when the connection is closed and nothing is queued; found is then
            // still null.
            return !Read(5) && m_pending.empty();
        },
        bound);
    return found;
}

bool ScriptedHost::WaitClosed(std::chrono::milliseconds bound)
{
    // Messages that arrive during this wait are still parsed and queued, so Expect can fetch them
    // afterwards.
    return PumpUntil([&] { return !Read(5); }, bound);
}

void ScriptedHost::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    // Resetting to -1 lets the destructor or Connect call Close again without closing a descriptor
    // number since reused.
    m_fd = -1;
}

// The callback captures this, so the recorder must outlive whatever holds it. The kind decides the
// payload's type, and each handled case takes ownership of the payload and frees it after
// recording.
ScreenGroupMessageCallback Recorder::Callback()
{
    return [this](ScreenGroupCallback::MessageType kind, void* payload) {
        switch (kind) {
        case ScreenGroupCallback::StreamStarted:
        case ScreenGroupCallback::FullScreenRequested: {
            std::unique_ptr<ScreenStatusData> data(static_cast<ScreenStatusData*>(payload));
            Add("kind" + std::to_string(static_cast<int>(kind)) + ":" + data->uuid + ":" +
                (data->status ? "true" : "false"));
            break;
        }
        case ScreenGroupCallback::StreamEnded: {
            std::unique_ptr<std::string> uuid(static_cast<std::string*>(payload));
            Add("kind2:" + *uuid);
            break;
        }
        default: ADD_FAILURE() << "unknown call-back kind " << static_cast<int>(kind);
        }
    };
}

void Recorder::Add(std::string event)
{
    // The lock allows events to be recorded on one thread while a test polls on another.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(event));
}

std::vector<std::string> Recorder::Events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

size_t Recorder::Count(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const std::string& e : m_events)
        n += e == event;
    return n;
}

// Counts from the recorder's creation, as events are not removed: to wait for a second identical
// event, pass 2 for times.
bool Recorder::WaitFor(const std::string& event, size_t times)
{
    return PumpUntil([&] { return Count(event) >= times; });
}

}  // namespace sgtest
