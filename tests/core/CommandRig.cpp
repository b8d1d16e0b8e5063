/*
 * Runs one live command server for the tests and gives them the means to drive and watch it. Rig()
 * builds the controllers and starts the server, and TestSender connects to the port it reports.
 * Send writes length-prefixed envelopes and Next reads the answers, while calls made to the device
 * list observer collect in ObserverRecord. Family 3 messages end in WorkerGate::Pass, so a test
 * can close the gate, send such messages, watch Waiting rise and then open it. The record and the
 * gate each guard their state with their own mutex.
 */
#include "tests/core/CommandRig.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "command/dispatch/MessageDispatcher.h"
#include "command/sdk_serialize/EnvelopeCodec.h"
#include "common/AppState.h"
#include "tests/core/CoreTestRig.h"
#include "tests/support/CommandRecords.h"
#include "tests/support/TestSupport.h"

namespace coretest {

// A device "tester" of type 2 that is not remembered is kept as "add tester 2 0".
void ObserverRecord::AddItem(std::string deviceUuid, std::string deviceName, int deviceType, bool remembered)
{
    Record(deviceUuid, "add " + deviceName + " " + std::to_string(deviceType) + " " + (remembered ? "1" : "0"));
}

void ObserverRecord::RemoveItem(std::string deviceUuid)
{
    Record(deviceUuid, "remove");
}

void ObserverRecord::ChangeItem(std::string deviceUuid, DeviceItem::DeviceState state)
{
    Record(deviceUuid, "state " + std::to_string(static_cast<int>(state)));
}

void ObserverRecord::Record(const std::string& uuid, std::string call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back(uuid, std::move(call));
}

// Returns a copy in order of arrival, so the caller can compare it without holding the lock.
std::vector<std::string> ObserverRecord::Of(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [who, call] : m_calls)
        if (who == uuid)
            out.push_back(call);
    return out;
}

// Of takes and frees the lock on each poll, which lets Record add calls in between. More than
// `count` calls also pass.
bool ObserverRecord::WaitFor(const std::string& uuid, size_t count)
{
    return kstest::WaitUntil([&] { return Of(uuid).size() >= count; });
}

// Never deleted, so a worker still inside Pass at program exit does not touch a destroyed mutex.
WorkerGate& WorkerGate::Instance()
{
    static WorkerGate* gate = new WorkerGate;
    return *gate;
}

void WorkerGate::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
}

// The lock is released before the notification, so a woken worker can take it at once.
void WorkerGate::Open()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
    }
    m_changed.notify_all();
}

int WorkerGate::Waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

// The wait gives up the mutex, so Close, Open and Waiting work while workers are held. With the
// gate open the predicate is true at once and nobody waits.
void WorkerGate::Pass()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    // Bounded, so a failing test cannot hold the workers for ever.
    m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_closed; });
    --m_waiting;
}

CommandRig& Rig()
{
    static CommandRig* rig = [] {
        auto* r = new CommandRig;
        // In the hub's order: the device controller first (it starts the
        // dispatcher), then the session controller, which binds the port.
        r->devices = new DeviceController;
        MarkDatabaseInUse();
        r->observed = new ObserverRecord;
        // The observer and the gate's call-back are registered before the server starts, so no
        // message can arrive ahead of them.
        r->devices->RegisterObserver(r->observed);
        MessageDispatcher::GetInstance()->RegisterMessageCallback(
            3, [](std::string, std::string, char, char, std::shared_ptr<SDK_Message::MessageHeader>) {
                WorkerGate::Instance().Pass();
            });
        r->session = new SessionController;
        r->port = static_cast<unsigned short>(AppState::GetInstance()->GetCmdServerPort());
        r->session->StartTcpServer();
        return r;
    }();
    return *rig;
}

std::string EncodeEnvelope(int cmdType, int cmdNum, uint32_t sequence, const std::string& payload)
{
    return kstest::CommandRecord(cmdType, cmdNum, sequence, payload);
}

std::string ConnectRequest(const std::string& uuid, int deviceType, uint32_t sequence, const std::string& name)
{
    Json::Value payload;
    payload["deviceName"] = name;
    payload["deviceType"] = deviceType;
    payload["deviceUuid"] = uuid;
    payload["deviceVersion"] = "1.0.0";
    return EncodeEnvelope(1, 1, sequence, Json::FastWriter().write(payload));
}

bool TestSender::Connect()
{
    return Rig().port != 0 && m_client.Connect(Rig().port);
}

bool TestSender::Send(const std::string& bytes)
{
    return m_client.Send(bytes);
}

bool TestSender::Send(int cmdType, int cmdNum, uint32_t sequence, const std::string& payload)
{
    return Send(EncodeEnvelope(cmdType, cmdNum, sequence, payload));
}

// Every early return hands back `out` with cmdType still -1, because the fields are filled only
// once the whole envelope has parsed.
Envelope TestSender::Next()
{
    Envelope out;
    uint64_t length = 0;
    // Seven bits per byte, lowest group first, the top bit meaning more follow: 0xAC 0x02 gives 44
    // + (2 << 7) = 300. Shifts run from 0 to 28, so a sixth byte is refused.
    for (int shift = 0;; shift += 7) {
        const std::string byte = m_client.Receive(1);
        if (byte.size() != 1 || shift > 28)
            return out;
        length |= static_cast<uint64_t>(static_cast<uint8_t>(byte[0]) & 0x7f) << shift;
        if ((static_cast<uint8_t>(byte[0]) & 0x80) == 0)
            break;
    }
    // Checked before the body is read, so a corrupt length cannot ask for more than 1 MiB.
    if (length > (1u << 20))
        return out;
    const std::string body = m_client.Receive(static_cast<size_t>(length));
    KavroMessage envelope;
    if (body.size() != length || !envelope.ParseFromString(body))
        return out;
    out.cmdType = envelope.cmdtype();
    out.cmdNum = envelope.cmdnum();
    out.sequence = static_cast<uint32_t>(envelope.sequence());
    out.payload = envelope.payload();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // A payload that is not JSON does not fail the envelope: the raw text stays and `json` is
    // reset to null, dropping any partial result.
    if (!reader->parse(out.payload.data(), out.payload.data() + out.payload.size(), &out.json, &errors))
        out.json = Json::Value();
    return out;
}

}  // namespace coretest
