// libFuzzer target for DifferentProtocol::Deserialize, the first code that
// touches bytes from any host on the LAN.
//
// Input: byte 0 chooses the form (bit 0: bare datagram, else a delimited
// stream), byte 1 the chunk size for the delimited form (1 to 64 bytes; long
// inputs are cut in at most 128 pieces, so that one input costs a bounded
// number of calls), the rest is the wire data. Besides the sanitizers, the delimited form checks
// that reassembly does not depend on how the stream is cut: the data fed in
// one chunk and fed in small chunks must give the same messages in the same
// order and the same broken verdict, and a key holds no more bytes than it
// was given. Every decoded message is serialised again (it must not crash;
// the result is not compared, since a sender's payload may carry values that
// do not survive a second trip, such as an escaped lone surrogate).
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
#include <google/protobuf/stubs/logging.h>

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
    std::fprintf(stderr, "cmdhub_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The codec's own stdout texts and the log lines of skipped records would
    // drown the fuzzer's output and slow it down.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    FLAGS_minloglevel = google::GLOG_FATAL;
    FLAGS_logtostderr = false;
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool bare = data[0] & 1;
    const size_t n = size - 2;
    const size_t chunk = std::max<size_t>(1 + data[1] % 64, n / 128);
    const char* wire = reinterpret_cast<const char*>(data + 2);

    if (bare) {
        auto buffer = std::make_shared<DataBuffer>(wire, static_cast<int32_t>(n));
        Summary ignored;
        Summarise(DifferentProtocol::Deserialize("fuzz-bare", buffer, false), ignored);
        if (DifferentProtocol::PendingBytes("fuzz-bare") != 0)
            Finding("a bare datagram left bytes in the reassembly table");
        return 0;
    }

    Summary whole, pieces;
    bool wholeBroken = false, piecesBroken = false;
    {
        auto buffer = std::make_shared<DataBuffer>(wire, static_cast<int32_t>(n));
        Summarise(DifferentProtocol::Deserialize("fuzz-whole", buffer, true, &wholeBroken), whole);
        if (DifferentProtocol::PendingBytes("fuzz-whole") > n)
            Finding("a key holds more bytes than it was given");
    }
    for (size_t pos = 0; pos < n && !piecesBroken; pos += chunk) {
        const size_t len = n - pos < chunk ? n - pos : chunk;
        auto buffer = std::make_shared<DataBuffer>(wire + pos, static_cast<int32_t>(len));
        Summarise(DifferentProtocol::Deserialize("fuzz-pieces", buffer, true, &piecesBroken), pieces);
    }
    if (wholeBroken != piecesBroken)
        Finding("broken verdict depends on how the stream is cut");
    if (whole != pieces)
        Finding("decoded messages depend on how the stream is cut");
    if (DifferentProtocol::PendingBytes("fuzz-whole") != DifferentProtocol::PendingBytes("fuzz-pieces"))
        Finding("buffered tail depends on how the stream is cut");
    DifferentProtocol::DropKey("fuzz-whole");
    DifferentProtocol::DropKey("fuzz-pieces");
    return 0;
}
