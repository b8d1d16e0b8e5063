// What the command codecs' fuzz targets share: the summary of decoded messages
// that two feeds of one stream must agree on, the second trip of decoded
// messages through the serialiser, and the end of a run on a finding.
#pragma once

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

#include "command/messages/MessageHeader.h"
#include "command/sdk_serialize/DifferentProtocol.h"

namespace fuzzsupport {

using Messages = std::list<std::shared_ptr<SDK_Message::MessageHeader>>;
using Summary = std::vector<std::tuple<int, int, uint32_t, int64_t, std::string>>;

// Messages of one input that are serialised again. A few KiB of input can
// hold thousands of one-byte records; writing each of them out again cost
// most of the run and reached no code the first few do not.
constexpr size_t kReserialisedPerInput = 4;

// Long inputs are cut in at most this many pieces, so that one input costs a
// bounded number of calls whatever its length.
constexpr size_t kMostPieces = 128;

// The piece size for an input of n wire bytes: `choice` picks 1 to 64 bytes
// for short inputs.
inline size_t PieceSize(uint8_t choice, size_t n) { return std::max<size_t>(1 + choice % 64, n / kMostPieces); }

// Appends the messages' header fields and texts to out; with reserialise,
// serialises up to kReserialisedPerInput of them again (that must not crash;
// the result is not compared, since a sender's payload may carry values that
// do not survive a second trip, such as an escaped lone surrogate).
inline void Summarise(const Messages& messages, Summary& out, bool reserialise)
{
    size_t serialised = 0;
    for (const auto& m : messages) {
        out.emplace_back(m->cmdType, m->cmdNum, m->sequence, m->timestamp, m->text);
        if (reserialise && serialised++ < kReserialisedPerInput)
            DifferentProtocol::Serialize(m, true);
    }
}

[[noreturn]] inline void Finding(const char* target, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

// The codecs' own stdout texts and the log lines of skipped records would
// drown the fuzzer's output and slow it down.
inline void SilenceCodecs()
{
    if (!std::freopen("/dev/null", "w", stdout))
        return;
    FLAGS_minloglevel = google::GLOG_FATAL;
    FLAGS_logtostderr = false;
}

}  // namespace fuzzsupport
