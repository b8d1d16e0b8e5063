#include "core/PipeServer.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/log/Logger.h"
#include "platform/pipe/MessagePipe.h"

namespace {
// A 9-byte message from the peer is its heartbeat, whatever its content.
constexpr size_t kHeartbeatSize = 9;
const char kHeartbeat[] = "heartbeat";
// 100 idle rounds of at least 10 ms: the heartbeat goes out after about a second.
constexpr int kIdleRoundsBeforeHeartbeat = 100;
constexpr auto kRound = std::chrono::milliseconds(10);
constexpr auto kAfterWrite = std::chrono::milliseconds(100);
}  // namespace

PipeServer::PipeServer() = default;

PipeServer::~PipeServer()
{
    // Closing the listener ends a waiting accept.
    StopAndWake([this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listener)
            m_listener->Close();
    });
}

void PipeServer::Register(PipeCallback* callback) { m_callback = callback; }

void PipeServer::SetType(PipeType type) { m_type = type; }

PipeType PipeServer::GetType() { return static_cast<PipeType>(m_type.load()); }

void PipeServer::Start(const char* pipeName)
{
    std::lock_guard<std::mutex> start(m_startMutex);
    if (IsRunning() || !pipeName)
        return;
    m_pipeName = pipeName;
    {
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
        connection.join();
        pipe->Close();
        ClearQueue();  // messages queued for the lost client are discarded
    }
    m_running = false;
}

void PipeServer::ProcessPipe(PipeServer* server, ks::platform::PipeConnection* pipe)
{
    int idle = 0;
    while (server->m_running) {
        std::this_thread::sleep_for(kRound);
        if (pipe->WaitReadable(0)) {
            std::string message;
            int err = 0;
            const ks::platform::PipeIo io = pipe->Read(&message, &err);
            if (io == ks::platform::PipeIo::Closed) {
                printf("disconect ");
                fflush(stdout);
                return;
            }
            if (io != ks::platform::PipeIo::Ok) {
                printf("ReadFile Error:%d", io == ks::platform::PipeIo::TooLong ? EMSGSIZE : err);
                fflush(stdout);
                return;
            }
            if (message.size() != kHeartbeatSize && server->m_callback) {
                const int length = static_cast<int>(message.size());
                std::string text(message.c_str());  // up to the first zero byte
                server->m_callback->Receice(server->GetType(), length, std::move(text));
            }
        }
        if (!ProcessPipeWrite(server, pipe, &idle))
            return;
    }
}

bool PipeServer::ProcessPipeWrite(PipeServer* server, ks::platform::PipeConnection* pipe, int* idle)
{
    std::string message;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(server->m_mutex);
        if (!server->m_queue.empty()) {
            message = server->m_queue.front();
            have = true;
        }
    }
    if (!have) {
        if (++*idle <= kIdleRoundsBeforeHeartbeat)
            return true;
        *idle = 0;
        size_t written = 0;
        int err = 0;
        if (pipe->Write(std::string(kHeartbeat, kHeartbeatSize), &written, &err) != ks::platform::PipeIo::Ok) {
            printf("heartbeat fail%d", err);
            fflush(stdout);
            return false;
        }
        if (written == 0) {
            printf("heartbeat,fail0,");
            fflush(stdout);
            return false;
        }
        return true;
    }
    size_t written = 0;
    int err = 0;
    if (pipe->Write(message, &written, &err) != ks::platform::PipeIo::Ok) {
        // "，" of the GBK code page, as the upgrade service's console expects.
        printf("server WriteFile fail\xA3\xAC" "errorid:%d,%s", err, message.c_str());
        fflush(stdout);
        return false;
    }
    if (written == 0) {
        printf("server WriteFile fail,%s", message.c_str());
        fflush(stdout);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(server->m_mutex);
        if (!server->m_queue.empty())
            server->m_queue.pop_front();
    }
    std::this_thread::sleep_for(kAfterWrite);
    return true;
}
