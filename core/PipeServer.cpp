/*
 * Runs an accept thread that creates the listener, waits for a client and gives each client a
 * connection thread, which alternates the two halves of PipeRound until one of them fails or the
 * server stops. Received texts go to the callback; outgoing ones come from m_queue, which
 * InsertData fills under m_mutex. Register belongs before Start, because the connection thread
 * reads m_callback without a lock.
 */
#include "core/PipeServer.h"

#include <optional>
#include <thread>

#include "core/PipeRound.h"
#include "platform/log/Logger.h"
#include "platform/pipe/MessagePipe.h"

namespace {
// "，" of the GBK code page after a failed write, as the upgrade service's console expects.
const PipeEndTexts kServerTexts{"disconect ", "server WriteFile fail", "\xA3\xAC", "", false};
}  // namespace

PipeServer::PipeServer() = default;

PipeServer::~PipeServer()
{
    // Closing the listener ends a waiting accept.
    StopAndWake([this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Null when Start was never called.
        if (m_listener)
            m_listener->Close();
    });
}

void PipeServer::Register(PipeCallback* callback) { m_callback = callback; }

void PipeServer::SetType(PipeType type) { m_type = type; }

PipeType PipeServer::GetType() { return static_cast<PipeType>(m_type.load()); }

void PipeServer::Start(const char* pipeName)
{
    // Without this lock two callers could both find the server not running, and the second would
    // replace the listener under the first one's thread.
    std::lock_guard<std::mutex> start(m_startMutex);
    if (IsRunning() || !pipeName)
        return;
    m_pipeName = pipeName;
    {
        // The listener has to exist before the thread starts, since WorkingThread uses it without
        // a null check.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = std::make_unique<ks::platform::PipeListener>();
    }
    Thread::Start();
}

void PipeServer::InsertData(std::string message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(message));
}

void PipeServer::ClearQueue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
}

void PipeServer::WorkingThread()
{
    bool listening = false;
    while (m_running) {
        if (!listening) {
            int err = 0;
            if (!m_listener->Create(m_pipeName, &err)) {
                KSLOG(3) << "create pipe failed: " << err;
                break;
            }
            listening = true;
        }
        int err = 0;
        // Called without m_mutex: the wait may last until a client comes, and holding the lock
        // would stall InsertData and keep the destructor from closing the listener.
        std::unique_ptr<ks::platform::PipeConnection> pipe = m_listener->Accept(&err);
        if (!pipe) {
            if (!m_running)
                break;
            listening = false;  // the wait failed: make a new pipe
            continue;
        }
        KSLOG(1) << "new connect:" << static_cast<int>(GetType());
        // One client at a time: the connection loop runs on its own thread and
        // the next client is accepted only after it ended.
        std::thread connection(&PipeServer::ProcessPipe, this, pipe.get());
        // The connection thread holds only a raw pointer, so the pipe may be closed and freed only
        // after the join. `listening` stays true, so the next client is accepted on the same
        // listener.
        connection.join();
        pipe->Close();
        ClearQueue();  // messages queued for the lost client are discarded
    }
    // Matters after a failed Create, where the loop ends without a stop request.
    m_running = false;
}

void PipeServer::ProcessPipe(PipeServer* server, ks::platform::PipeConnection* pipe)
{
    int idle = 0;
    const auto deliver = [server](int length, std::string text) {
        if (server->m_callback)
            server->m_callback->Receice(server->GetType(), length, std::move(text));
    };
    while (server->m_running) {
        if (!ReadPipeRound(pipe, kServerTexts, deliver) || !ProcessPipeWrite(server, pipe, &idle))
            return;
    }
}

bool PipeServer::ProcessPipeWrite(PipeServer* server, ks::platform::PipeConnection* pipe, int* idle)
{
    // A copy, so that the write and its pause run without the lock and InsertData is not held up.
    std::optional<std::string> front;
    {
        std::lock_guard<std::mutex> lock(server->m_mutex);
        if (!server->m_queue.empty())
            front = server->m_queue.front();
    }
    return WritePipeRound(pipe, front ? &*front : nullptr, idle, kServerTexts, [server] {
        std::lock_guard<std::mutex> lock(server->m_mutex);
        // InsertData appends at the back only, so the front is still the message just written.
        if (!server->m_queue.empty())
            server->m_queue.pop_front();
    });
}
