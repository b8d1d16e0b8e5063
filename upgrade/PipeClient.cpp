/*
 * Keeps a client connection to a named pipe on a thread of its own, reconnecting whenever it ends.
 * While connected, the thread alternates a read round, whose texts go to the registered callback,
 * with a write round that sends the front of a queue. Other threads fill and filter that queue
 * under m_queueMutex, and it outlives a lost connection.
 */
#include "upgrade/PipeClient.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/PipeRound.h"
#include "platform/log/Logger.h"
#include "platform/pipe/MessagePipe.h"

namespace {

constexpr auto kReconnectPause = std::chrono::milliseconds(200);
const PipeEndTexts kClientTexts{"disconect.", "client WriteFile fail", ",", "\n", true};

}  // namespace

PipeClient::PipeClient() = default;

PipeClient::~PipeClient()
{
    // Held across Stop so that a concurrent Start cannot launch a new thread meanwhile.
    std::lock_guard<std::mutex> lock(m_startMutex);
    Stop();
    ClearData();
}

void PipeClient::Register(PipeCallback* callback) { m_callback = callback; }
void PipeClient::SetType(PipeType type) { m_type = type; }
PipeType PipeClient::GetType() { return static_cast<PipeType>(m_type.load()); }

void PipeClient::Start(const char* pipeName)
{
    std::lock_guard<std::mutex> lock(m_startMutex);
    if (IsRunning())
        return;
    m_pipeName = pipeName;
    Thread::Start();
}

int PipeClient::ReStart()
{
    // A second connection thread would share the queue.
    if (IsRunning())
        return 2;
    Start(m_pipeName);
    return 3;
}

void PipeClient::InsertData(std::string message)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.push_back(std::move(message));
}

void PipeClient::ClearData()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
}

// `which` runs with m_queueMutex held, so it must not call back into the queue's methods. The kept
// messages stay in order.
void PipeClient::RemoveData(const std::function<bool(const std::string&)>& which)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    std::deque<std::string> kept;
    for (std::string& m : m_queue)
        if (!which(m))
            kept.push_back(std::move(m));
    m_queue.swap(kept);
}

void PipeClient::WorkingThread()
{
    std::string lastRefusal;
    while (m_running) {
        std::string refusal;
        std::unique_ptr<ks::platform::PipeConnection> pipe = ks::platform::ConnectPipe(m_pipeName, nullptr, &refusal);
        // Once per cause, not every 200 ms: a refusal lasts until someone
        // mends the folder or ends the foreign server.
        if (refusal != lastRefusal && !refusal.empty())
            KSLOG(3) << "update pipe not used: " << refusal;
        // An attempt without a refusal clears this, so the same cause is logged again if it
        // returns later.
        lastRefusal = refusal;
        if (pipe) {
            KSLOG(1) << "new connect";
            ProcessPipe(this, pipe.get());
            pipe->Close();
        }
        if (m_running)
            std::this_thread::sleep_for(kReconnectPause);
    }
}

void PipeClient::ProcessPipe(PipeClient* client, ks::platform::PipeConnection* pipe)
{
    int heartbeat = 0;
    // Runs on the connection thread, so reading and writing wait until Receice returns. The
    // callback is loaded once, so the pointer tested is the pointer called.
    const auto deliver = [client](int length, std::string text) {
        if (PipeCallback* callback = client->m_callback.load())
            callback->Receice(client->GetType(), length, std::move(text));
    };
    while (client->m_running) {
        // A failed read skips the write; returning makes WorkingThread close the pipe and
        // reconnect.
        if (!ReadPipeRound(pipe, kClientTexts, deliver) || !ProcessPipeWrite(client, pipe, &heartbeat))
            return;
    }
}

bool PipeClient::ProcessPipeWrite(PipeClient* client, ks::platform::PipeConnection* pipe, int* heartbeat)
{
    std::optional<std::string> front;
    {
        std::lock_guard<std::mutex> lock(client->m_queueMutex);
        // Copied rather than popped, so a message whose sending fails stays first for the next
        // connection, and the lock is not held during the write.
        if (!client->m_queue.empty())
            front = client->m_queue.front();
    }
    return WritePipeRound(pipe, front ? &*front : nullptr, heartbeat, kClientTexts, [client, &front] {
        // The front may have been dropped meanwhile (a cancel): remove it
        // only when it is still the message that went out.
        std::lock_guard<std::mutex> lock(client->m_queueMutex);
        if (!client->m_queue.empty() && client->m_queue.front() == *front)
            client->m_queue.pop_front();
    });
}
