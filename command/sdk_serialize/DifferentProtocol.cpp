#include "command/sdk_serialize/DifferentProtocol.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "command/legacy/TQSTProtocol.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/FamilyTable.h"
#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

bool DifferentProtocol::m_IsNewVersion = true;

namespace {

// Reassembly buffers by key. The table is under g_streamsMutex; a buffer itself
// is only touched by the one thread that feeds its key, so decoding runs
// without the lock.
std::mutex g_streamsMutex;
std::unordered_map<std::string, std::shared_ptr<std::string>> g_streams;

enum class Record { Complete, Incomplete, Broken };

// Reads the varint length at p[0..n). Protobuf writes at most 5 bytes for a
// 32-bit length; a sixth continuation byte, or a value above the cap, means
// the stream is not a stream of envelopes any more.
Record ReadLength(const uint8_t* p, size_t n, size_t* prefixBytes, uint64_t* length)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (i == n)
            return Record::Incomplete;
        value |= static_cast<uint64_t>(p[i] & 0x7f) << (7 * i);
        if ((p[i] & 0x80) == 0) {
            if (value > DifferentProtocol::kMaxEnvelopeBytes)
                return Record::Broken;
            *prefixBytes = i + 1;
            *length = value;
            return Record::Complete;
        }
    }
    return Record::Broken;
}

using Messages = std::list<std::shared_ptr<SDK_Message::MessageHeader>>;

// Reads one envelope as its family's message and appends it to `out`; the
// payload moves into the message's text.
void Deliver(KavroMessage&& envelope, Messages& out)
{
    const auto* family = cmdcodec::FindFamilyConverter(envelope.cmdtype());
    if (!family) {
        cmdcodec::PrintUnknownCmdType(envelope.cmdtype());
        return;
    }
    try {
        if (auto message = cmdcodec::ReadEnvelopeFamily(*family->table, std::move(envelope)))
            out.push_back(std::move(message));
    } catch (const std::exception& e) {
        // A reader must not take the network thread down with it.
        KSLOG_PEER(3) << "envelope " << envelope.cmdtype() << "/" << envelope.cmdnum() << " not decoded: " << e.what();
    }
}

// Takes the records of p[0..n): each parsed envelope is read at once into
// `out`, through one envelope object reused from record to record. Returns
// how many bytes were taken; *broken is set on a length that cannot be a
// record.
size_t TakeRecords(const std::string& key, const uint8_t* p, size_t n, Messages& out, bool* broken)
{
    KavroMessage envelope;
    size_t pos = 0;
    while (pos < n) {
        size_t prefix = 0;
        uint64_t length = 0;
        const Record r = ReadLength(p + pos, n - pos, &prefix, &length);
        if (r == Record::Broken) {
            KSLOG(3) << "stream " << key << " broken: length prefix over " << DifferentProtocol::kMaxEnvelopeBytes
                     << " bytes or longer than 5 bytes";
            *broken = true;
            return pos;
        }
        if (r == Record::Incomplete || n - pos - prefix < length)
            break;
        if (envelope.ParseFromArray(p + pos + prefix, static_cast<int>(length)))
            Deliver(std::move(envelope), out);
        else
            KSLOG_PEER(2) << "stream " << key << ": skipped a record of " << length << " bytes that is not an envelope";
        pos += prefix + static_cast<size_t>(length);
    }
    return pos;
}

}  // namespace

void DifferentProtocol::SetupEnv(bool isNewVersion) { m_IsNewVersion = isNewVersion; }

std::shared_ptr<DataBuffer> DifferentProtocol::Serialize(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                         bool delimited)
{
    if (!m_IsNewVersion)
        return TQSTProtocol::Serialize(message);
    return MsgToEnvelope(message, delimited);
}

std::list<std::shared_ptr<SDK_Message::MessageHeader>> DifferentProtocol::Deserialize(
    std::string key, std::shared_ptr<DataBuffer>& buffer, bool delimited, bool* streamBroken)
{
    if (streamBroken)
        *streamBroken = false;
    if (!m_IsNewVersion)
        return TQSTProtocol::Deserialize(key, buffer, streamBroken);
    return EnvelopeToMsg(key, buffer, delimited, streamBroken);
}

std::shared_ptr<DataBuffer> DifferentProtocol::MsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                             bool delimited)
{
    if (!message)
        return {};
    const auto* family = cmdcodec::FindFamilyConverter(message->cmdType);
    if (!family) {
        cmdcodec::PrintUnknownCmdType(message->cmdType);
        return {};
    }
    return cmdcodec::WriteEnvelopeFamily(*family->table, message, delimited);
}

std::list<std::shared_ptr<SDK_Message::MessageHeader>> DifferentProtocol::EnvelopeToMsg(
    const std::string& key, const std::shared_ptr<DataBuffer>& buffer, bool delimited, bool* streamBroken)
{
    if (streamBroken)
        *streamBroken = false;
    if (!buffer)
        return {};
    const bool hasBytes = buffer->data && buffer->length > 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer->data);
    const size_t count = hasBytes ? static_cast<size_t>(buffer->length) : 0;

    Messages messages;
    if (!delimited) {
        KavroMessage envelope;
        if (count <= kMaxEnvelopeBytes && envelope.ParseFromArray(bytes, static_cast<int>(count)))
            Deliver(std::move(envelope), messages);
        return messages;
    }
    if (!hasBytes)
        return {};

    std::shared_ptr<std::string> pending;
    {
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        auto it = g_streams.find(key);
        if (it != g_streams.end())
            pending = it->second;
    }

    bool broken = false;
    if (!pending) {
        // Common case: nothing buffered, decode straight from the chunk and
        // keep only an unfinished tail.
        const size_t taken = TakeRecords(key, bytes, count, messages, &broken);
        if (!broken && taken < count) {
            auto rest = std::make_shared<std::string>(reinterpret_cast<const char*>(bytes + taken), count - taken);
            std::lock_guard<std::mutex> lock(g_streamsMutex);
            g_streams[key] = std::move(rest);
        }
    } else {
        pending->append(reinterpret_cast<const char*>(bytes), count);
        const size_t taken =
            TakeRecords(key, reinterpret_cast<const uint8_t*>(pending->data()), pending->size(), messages, &broken);
        if (!broken)
            pending->erase(0, taken);
        if (broken || pending->empty()) {
            std::lock_guard<std::mutex> lock(g_streamsMutex);
            g_streams.erase(key);
        }
    }
    if (broken && streamBroken)
        *streamBroken = true;
    return messages;
}

std::string DifferentProtocol::NewKey(const std::string& owner, const std::string& peer)
{
    static std::atomic<unsigned long long> serial{0};
    return owner + "#" + std::to_string(++serial) + "@" + peer;
}

void DifferentProtocol::DropKey(const std::string& key)
{
    {
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        g_streams.erase(key);
    }
    TQSTProtocol::Release(key);
}

size_t DifferentProtocol::PendingBytes(const std::string& key)
{
    std::lock_guard<std::mutex> lock(g_streamsMutex);
    auto it = g_streams.find(key);
    return it == g_streams.end() ? 0 : it->second->size();
}
