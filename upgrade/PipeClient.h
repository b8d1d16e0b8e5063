// The upgrade service's end of the update pipe: connects to the main
// program's PipeServer (over the same platform pipe code, so both ends agree
// on the path and the limits), hands every received message that is not a
// heartbeat to its PipeCallback, and writes queued messages one per pipe
// message with a 100 ms pause after each; with nothing to send it writes the
// 9-byte "heartbeat" after 101 idle rounds of 10 ms. Any failure ends only the
// connection; the client reconnects after 200 ms, and a message that was not
// written stays first in the queue. A received message over the pipe's read
// size is skipped whole (and logged), never delivered in pieces. A pipe the
// platform refuses (no private runtime folder, a server of another user) is
// logged once per cause and retried like a missing server.
//
// Threads: the connection thread, started by Start and stopped and joined by
// the destructor (within one round of its loop, at most the 200 ms pause),
// alone reads and writes the pipe and calls PipeCallback::Receice.
// InsertData, ClearData and RemoveData run on any thread; m_queueMutex guards
// the queue, m_startMutex the start.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "command/transport/Thread.h"
#include "core/PipeServer.h"

namespace ks::platform {
class PipeConnection;
}

class PipeClient : private Thread {
public:
    PipeClient();
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    void Register(PipeCallback* callback);
    // The name must outlive the client. A second call while running does nothing.
    void Start(const char* pipeName);
    // 3 when it started the client anew, 2 when its thread already runs.
    int ReStart();
    void SetType(PipeType type);
    PipeType GetType();
    void InsertData(std::string message);
    void ClearData();
    // Drops the queued messages for which `which` is true; the rest keep their order.
    void RemoveData(const std::function<bool(const std::string&)>& which);

private:
    // Connects, serves the connection, reconnects after a pause; until stopped.
    void WorkingThread() override;
    static void ProcessPipe(PipeClient* client, ks::platform::PipeConnection* pipe);
    // One writing round; false when the connection has to end.
    static bool ProcessPipeWrite(PipeClient* client, ks::platform::PipeConnection* pipe, int* heartbeat);

    std::atomic<PipeCallback*> m_callback{nullptr};
    const char* m_pipeName = nullptr;  // set by Start before the connection thread runs
    std::mutex m_startMutex;
    std::mutex m_queueMutex;
    std::deque<std::string> m_queue;  // under m_queueMutex
    std::atomic<int> m_type{kPipeTypeUpdate};
};
