#include "upgrade/PipeClient.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/log/Logger.h"
#include "platform/pipe/MessagePipe.h"

namespace {

constexpr auto kRound = std::chrono::milliseconds(10);
constexpr auto kAfterWrite = std::chrono::milliseconds(100);
constexpr auto kReconnectPause = std::chrono::milliseconds(200);
constexpr int kIdleRoundsBeforeHeartbeat = 100;
const char kHeartbeat[] = "heartbeat";
constexpr size_t kHeartbeatSize = 9;

}  // namespace

PipeClient::PipeClient() = default;

PipeClient::~PipeClient()
{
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
    while (m_running) {
        if (std::unique_ptr<ks::platform::PipeConnection> pipe = ks::platform::ConnectPipe(m_pipeName)) {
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
    while (client->m_running) {
        std::this_thread::sleep_for(kRound);
        if (pipe->WaitReadable(0)) {
            std::string message;
            int err = 0;
            const ks::platform::PipeIo io = pipe->Read(&message, &err);
            if (io == ks::platform::PipeIo::Closed) {
                std::printf("disconect.\n");
                std::fflush(stdout);
                return;
            }
            if (io == ks::platform::PipeIo::TooLong) {
                KSLOG(2) << "skipped a pipe message longer than " << ks::platform::kPipeMaxMessage << " bytes";
            } else if (io != ks::platform::PipeIo::Ok) {
                std::printf("ReadFile Error:%d\n", err);
                std::fflush(stdout);
                return;
            } else if (message.size() != kHeartbeatSize) {
                if (PipeCallback* callback = client->m_callback.load()) {
                    const int length = static_cast<int>(message.size());
                    callback->Receice(client->GetType(), length, std::string(message.c_str()));
                }
            }
        }
        if (!ProcessPipeWrite(client, pipe, &heartbeat))
            return;
    }
}

bool PipeClient::ProcessPipeWrite(PipeClient* client, ks::platform::PipeConnection* pipe, int* heartbeat)
{
    std::string message;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(client->m_queueMutex);
        if (!client->m_queue.empty()) {
            message = client->m_queue.front();
            have = true;
        }
    }
    size_t written = 0;
    int err = 0;
    if (have) {
        if (pipe->Write(message, &written, &err) != ks::platform::PipeIo::Ok) {
            std::printf("client WriteFile fail,errorid:%d,%s\n", err, message.c_str());
            std::fflush(stdout);
            return false;
        }
        if (written == 0) {
            std::printf("client WriteFile fail,%s\n", message.c_str());
            std::fflush(stdout);
            return false;
        }
        {
            // The front may have been dropped meanwhile (a cancel): remove it
            // only when it is still the message that went out.
            std::lock_guard<std::mutex> lock(client->m_queueMutex);
            if (!client->m_queue.empty() && client->m_queue.front() == message)
                client->m_queue.pop_front();
        }
        std::this_thread::sleep_for(kAfterWrite);
        return true;
    }
    if (++*heartbeat <= kIdleRoundsBeforeHeartbeat)
        return true;
    *heartbeat = 0;
    if (pipe->Write(std::string(kHeartbeat, kHeartbeatSize), &written, &err) != ks::platform::PipeIo::Ok) {
        std::printf("heartbeat fail%d\n", err);
        std::fflush(stdout);
        return false;
    }
    if (written == 0) {
        std::printf("heartbeat,fail0,\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}
