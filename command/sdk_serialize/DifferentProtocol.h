// The single entry point between command messages and bytes.
//
// With m_IsNewVersion true (always, in this system) messages travel as
// KavroMessage envelopes: on a TCP stream each one preceded by its length as a
// varint (delimited), in a datagram one bare envelope. With it false both
// directions go to the legacy frame codec (TQSTProtocol).
//
// Threads: Serialize runs on any thread and keeps no state. Deserialize keeps
// one reassembly buffer per key, in a table under one lock; each connection
// passes a key of its own and the calls for one key come from one thread at a
// time (the thread that reads that connection, which is also the one that
// calls DropKey when the connection closes).
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

class CMDHUB_EXPORT DifferentProtocol {
public:
    // Largest envelope a stream may announce. The biggest real messages (a
    // file share request listing many files, a control grant with its device
    // list) stay far below; a length above it means the stream is broken.
    static constexpr size_t kMaxEnvelopeBytes = 4 * 1024 * 1024;

    DifferentProtocol() = default;
    ~DifferentProtocol() = default;
    DifferentProtocol(const DifferentProtocol&) = default;
    DifferentProtocol& operator=(const DifferentProtocol&) = default;

    static bool m_IsNewVersion;  // initially true; read without a lock
    static void SetupEnv(bool isNewVersion);

    // The message's bytes (with the varint length when delimited), or an empty
    // pointer when it cannot be serialised. Sets the message's text to the
    // payload text it wrote.
    static std::shared_ptr<DataBuffer> Serialize(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                 bool delimited);

    // The messages that these bytes complete, in order of arrival. With
    // m_IsNewVersion false the bytes are legacy frames (delimited is ignored)
    // and *streamBroken is set on a frame length the decoder cannot step over.
    //
    // Delimited: bytes are appended to the key's reassembly buffer. A complete
    // record that does not parse is skipped by its length (and logged); the
    // records after it are still decoded. A length prefix longer than 5 bytes
    // or above kMaxEnvelopeBytes cannot be resynchronised: the key's buffer is
    // dropped, *streamBroken is set, and the caller should close the
    // connection. Messages completed before that point are still returned.
    static std::list<std::shared_ptr<SDK_Message::MessageHeader>> Deserialize(std::string key,
                                                                              std::shared_ptr<DataBuffer>& buffer,
                                                                              bool delimited,
                                                                              bool* streamBroken = nullptr);

    // A key for a new stream: "<owner>#<serial>@<peer>". The peer's address
    // text alone could name a later connection from the same address and
    // port; the process-wide serial keeps every stream's key apart for good.
    // Any thread.
    static std::string NewKey(const std::string& owner, const std::string& peer);
    // Forgets the key's buffered bytes and its legacy frame decoder (call when
    // its connection closes), so that a later stream with the same key starts
    // clean.
    static void DropKey(const std::string& key);
    // Bytes buffered for the key, 0 when it has no entry.
    static size_t PendingBytes(const std::string& key);

    // The envelope branches of Serialize and Deserialize.
    static std::shared_ptr<DataBuffer> MsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                     bool delimited);
    static std::list<std::shared_ptr<SDK_Message::MessageHeader>> EnvelopeToMsg(const std::string& key,
                                                                                 const std::shared_ptr<DataBuffer>& buffer,
                                                                                 bool delimited,
                                                                                 bool* streamBroken = nullptr);
};
