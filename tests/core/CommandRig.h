// The command channel as the controller hub sets it up, for the Corelet
// tests: one DeviceController (observed by a recorder), one SessionController
// (which binds the real command port) and the running command server, made
// once per test program and never destroyed, as in the receiver. Each test
// uses device uuids of its own.
//
// TestSender is a sender written for the tests: a blocking TCP client on
// 127.0.0.1 that writes and reads envelopes itself (varint length, then the
// protobuf envelope with its JSON payload).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "core/DeviceController.h"
#include "core/SessionController.h"
#include "tests/support/LoopbackClient.h"

namespace coretest {

// What the device list heard, one text per call: "add <name> <type>
// <remembered 0|1>", "remove", "state <n>", kept per device uuid.
class ObserverRecord : public DeviceManageObserver {
public:
    void AddItem(std::string deviceUuid, std::string deviceName, int deviceType, bool remembered) override;
    void RemoveItem(std::string deviceUuid) override;
    void ChangeItem(std::string deviceUuid, DeviceItem::DeviceState state) override;

    std::vector<std::string> Of(const std::string& uuid);
    // Waits until the uuid has at least `count` calls; false when they never come.
    bool WaitFor(const std::string& uuid, size_t count);

private:
    void Record(const std::string& uuid, std::string call);
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_calls;  // under m_mutex
};

struct CommandRig {
    DeviceController* devices = nullptr;
    SessionController* session = nullptr;
    ObserverRecord* observed = nullptr;
    unsigned short port = 0;  // 0 when no candidate port could be bound
};

// Made on the first call.
CommandRig& Rig();

// Holds the dispatcher's workers: while closed, every RemoteControl (family 3)
// message, a family no Corelet module handles, keeps one worker waiting.
class WorkerGate {
public:
    static WorkerGate& Instance();
    void Close();
    void Open();
    // Workers waiting at the gate right now.
    int Waiting();
    // Called by the family-3 call-back on a worker.
    void Pass();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;  // under m_mutex
    int m_waiting = 0;      // under m_mutex
};

struct Envelope {
    int cmdType = -1;
    int cmdNum = -1;
    uint32_t sequence = 0;
    std::string payload;  // JSON text
    Json::Value json;     // payload parsed; null when it is not JSON
};

// One envelope as a sender writes it: varint length, then the envelope.
std::string EncodeEnvelope(int cmdType, int cmdNum, uint32_t sequence, const std::string& payload);
std::string ConnectRequest(const std::string& uuid, int deviceType, uint32_t sequence,
                           const std::string& name = "tester");

class TestSender {
public:
    bool Connect();
    bool Send(const std::string& bytes);
    bool Send(int cmdType, int cmdNum, uint32_t sequence = 1, const std::string& payload = "{}");
    // The next envelope from the receiver; cmdType -1 when none comes in time
    // or the stream is broken.
    Envelope Next();
    void Close() { m_client.Close(); }
    // True when the receiver closed the connection.
    bool WaitClosed() { return m_client.WaitClosedByPeer(); }

private:
    kstest::LoopbackClient m_client;
};

}  // namespace coretest
