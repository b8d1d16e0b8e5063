// libFuzzer target for DifferentProtocol::Deserialize, the first code that
// touches bytes from any host on the LAN.
//
// Input: byte 0 chooses the form (bit 0: bare datagram, else a delimited
// stream), byte 1 the piece size for the delimited form (1 to 64 bytes; long
// inputs are cut in a bounded number of pieces), the rest is the wire data.
// Besides the sanitizers, the delimited form checks that reassembly does not
// depend on how the stream is cut: the data fed in one chunk and fed in
// pieces must give the same messages in the same order and the same broken
// verdict, and a key holds no more bytes than it was given. Decoded messages
// are serialised again (that must not crash; the result is not compared).
#include <cstddef>
#include <cstdint>
#include <memory>

#include <google/protobuf/stubs/logging.h>

#include "FuzzSupport.h"
#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/DifferentProtocol.h"

using fuzzsupport::Finding;
using fuzzsupport::Summarise;
using fuzzsupport::Summary;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::SilenceCodecs();
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool bare = data[0] & 1;
    const size_t n = size - 2;
    const size_t chunk = fuzzsupport::PieceSize(data[1], n);
    const char* wire = reinterpret_cast<const char*>(data + 2);

    if (bare) {
        auto buffer = std::make_shared<DataBuffer>(wire, static_cast<int32_t>(n));
        Summary ignored;
        Summarise(DifferentProtocol::Deserialize("fuzz-bare", buffer, false), ignored, true);
        if (DifferentProtocol::PendingBytes("fuzz-bare") != 0)
            Finding("cmdhub_fuzz", "a bare datagram left bytes in the reassembly table");
        return 0;
    }

    Summary whole, pieces;
    bool wholeBroken = false, piecesBroken = false;
    {
        auto buffer = std::make_shared<DataBuffer>(wire, static_cast<int32_t>(n));
        Summarise(DifferentProtocol::Deserialize("fuzz-whole", buffer, true, &wholeBroken), whole, true);
        if (DifferentProtocol::PendingBytes("fuzz-whole") > n)
            Finding("cmdhub_fuzz", "a key holds more bytes than it was given");
    }
    for (size_t pos = 0; pos < n && !piecesBroken; pos += chunk) {
        const size_t len = n - pos < chunk ? n - pos : chunk;
        auto buffer = std::make_shared<DataBuffer>(wire + pos, static_cast<int32_t>(len));
        Summarise(DifferentProtocol::Deserialize("fuzz-pieces", buffer, true, &piecesBroken), pieces, false);
    }
    if (wholeBroken != piecesBroken)
        Finding("cmdhub_fuzz", "broken verdict depends on how the stream is cut");
    if (whole != pieces)
        Finding("cmdhub_fuzz", "decoded messages depend on how the stream is cut");
    if (DifferentProtocol::PendingBytes("fuzz-whole") != DifferentProtocol::PendingBytes("fuzz-pieces"))
        Finding("cmdhub_fuzz", "buffered tail depends on how the stream is cut");
    DifferentProtocol::DropKey("fuzz-whole");
    DifferentProtocol::DropKey("fuzz-pieces");
    return 0;
}
