// libFuzzer target for the legacy frame decoder behind DifferentProtocol (the
// codec chosen with m_IsNewVersion false).
//
// Input: byte 0 chooses the chunk size (1 to 64 bytes; long inputs are cut in
// at most 128 pieces), the rest is the wire data. Besides the sanitizers it
// checks that decoding does not depend on how the stream is cut: the data fed
// in one chunk and in pieces must give the same messages in the same order
// and the same broken verdict. Every decoded message is serialised again (it
// must not crash; the result is not compared).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <glog/logging.h>

#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/DifferentProtocol.h"

namespace {

using Messages = std::list<std::shared_ptr<SDK_Message::MessageHeader>>;
using Summary = std::vector<std::tuple<int, int, uint32_t, int64_t, std::string>>;

void Summarise(const Messages& messages, Summary& out)
{
    for (const auto& m : messages) {
        out.emplace_back(m->cmdType, m->cmdNum, m->sequence, m->timestamp, m->text);
        DifferentProtocol::Serialize(m, true);
    }
}

[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "legacy_frame_fuzz: %s\n", what);
    std::abort();
}

// Feeds [wire, wire + n) under key in pieces of `chunk` bytes; stops at a
// broken verdict, as the command server closes the connection then.
bool Feed(const std::string& key, const char* wire, size_t n, size_t chunk, Summary& out)
{
    bool broken = false;
    for (size_t pos = 0; pos < n && !broken; pos += chunk) {
        auto buffer = std::make_shared<DataBuffer>(wire + pos, static_cast<int32_t>(std::min(chunk, n - pos)));
        Summarise(DifferentProtocol::Deserialize(key, buffer, true, &broken), out);
    }
    return broken;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The codec's own stdout texts would drown the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    FLAGS_minloglevel = google::GLOG_FATAL;
    FLAGS_logtostderr = false;
    DifferentProtocol::SetupEnv(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* wire = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    const size_t chunk = std::max<size_t>(1 + data[0] % 64, n / 128);

    Summary whole, pieces;
    const bool wholeBroken = Feed("legacy-whole", wire, n, std::max<size_t>(n, 1), whole);
    const bool piecesBroken = Feed("legacy-pieces", wire, n, chunk, pieces);
    if (wholeBroken != piecesBroken)
        Finding("broken verdict depends on how the stream is cut");
    if (whole != pieces)
        Finding("decoded messages depend on how the stream is cut");
    DifferentProtocol::DropKey("legacy-whole");
    DifferentProtocol::DropKey("legacy-pieces");
    return 0;
}
