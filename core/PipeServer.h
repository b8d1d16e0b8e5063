// The main program's end of the update pipe: serves one upgrade-service client
// at a time, hands every received message that is not a heartbeat to the
// registered PipeCallback, sends queued messages one per pipe message, and
// writes "heartbeat" after about a second with nothing to send.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "command/transport/Thread.h"
#include "core/PipeDataMoudle.h"
#include "corelet_export.h"

namespace ks::platform {
class PipeConnection;
class PipeListener;
}  // namespace ks::platform

class PipeCallback {
public:
    // Called on the pipe's connection thread.
    virtual void Receice(PipeType type, int length, std::string text) = 0;

protected:
    ~PipeCallback() = default;  // never deleted through this interface
};

class CORELET_EXPORT PipeServer : private Thread {
public:
    PipeServer();
    // The accept thread runs for the life of the server; the one owner in the
    // program is never destroyed. Destruction stops and joins it.
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    void Register(PipeCallback* callback);
    void SetType(PipeType type);
    PipeType GetType();
    // Starts serving the pipe of this name; a second call does nothing.
    void Start(const char* pipeName);
    // Queues a message for the current or the next client (any thread).
    void InsertData(std::string message);

    // The sending and heartbeat half of the connection loop, for one round:
    // false when the connection has to end. `idle` counts rounds with nothing
    // to send. Called on the connection thread.
    static bool ProcessPipeWrite(PipeServer* server, ks::platform::PipeConnection* pipe, int* idle);

private:
    // The accept loop, until stopped or until no pipe can be made.
    void WorkingThread() override;
    static void ProcessPipe(PipeServer* server, ks::platform::PipeConnection* pipe);
    void ClearQueue();

    PipeCallback* m_callback = nullptr;  // not owned
    std::atomic<int> m_type{kPipeTypeUpdate};
    std::string m_pipeName;     // set by Start before the accept thread runs
    std::mutex m_startMutex;    // serialises Start
    std::mutex m_mutex;         // guards m_queue and the making and closing of m_listener
    std::deque<std::string> m_queue;
    std::unique_ptr<ks::platform::PipeListener> m_listener;  // used by the accept thread; closed by the stop
};
