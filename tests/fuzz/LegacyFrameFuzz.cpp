// libFuzzer target for the legacy frame decoder behind DifferentProtocol (the
// codec chosen with m_IsNewVersion false).
//
// Input: byte 0 chooses the piece size (1 to 64 bytes; long inputs are cut in
// a bounded number of pieces), the rest is the wire data. Besides the
// sanitizers it checks that decoding does not depend on how the stream is
// cut: the data fed in one chunk and in pieces must give the same messages in
// the same order and the same broken verdict. Decoded messages are serialised
// again (that must not crash; the result is not compared).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/DifferentProtocol.h"

namespace {

using fuzzsupport::Summary;

// Feeds [wire, wire + n) under key in pieces of `piece` bytes; stops at a
// broken verdict, as the command server closes the connection then.
bool Feed(const std::string& key, const char* wire, size_t n, size_t piece, bool reserialise, Summary& out)
{
    bool broken = false;
    for (size_t pos = 0; pos < n && !broken; pos += piece) {
        auto buffer = std::make_shared<DataBuffer>(wire + pos, static_cast<int32_t>(std::min(piece, n - pos)));
        fuzzsupport::Summarise(DifferentProtocol::Deserialize(key, buffer, true, &broken), out, reserialise);
    }
    return broken;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::SilenceCodecs();
    DifferentProtocol::SetupEnv(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* wire = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;

    Summary whole, pieces;
    const bool wholeBroken = Feed("legacy-whole", wire, n, std::max<size_t>(n, 1), true, whole);
    const bool piecesBroken = Feed("legacy-pieces", wire, n, fuzzsupport::PieceSize(data[0], n), false, pieces);
    if (wholeBroken != piecesBroken)
        fuzzsupport::Finding("legacy_frame_fuzz", "broken verdict depends on how the stream is cut");
    if (whole != pieces)
        fuzzsupport::Finding("legacy_frame_fuzz", "decoded messages depend on how the stream is cut");
    DifferentProtocol::DropKey("legacy-whole");
    DifferentProtocol::DropKey("legacy-pieces");
    return 0;
}
