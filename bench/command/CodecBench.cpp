// Figures of the command codec, printed; nothing is asserted.
//
//   decode, whole chunks: a stream of mixed records (Ping, session, AirPlay,
//     file-transfer, quiz, picture and desktop-cast messages as the builders
//     make them) fed to DifferentProtocol::Deserialize in 64 KiB chunks;
//   decode, byte by byte: the same stream one byte per call, at two stream
//     lengths: the time per byte must stay flat (no re-scan of the buffer);
//   peer: a plain loop over the same records doing the same work without our
//     codec: varint length, KavroMessage parse, and a jsoncpp parse of each
//     payload with one reader built beforehand; the figure our decoder is
//     compared with as a ratio (goal: at least 0.9 of the peer's records/s);
//   builds/s of a bare mouse-move datagram, with the frame log written to a
//     log file as in the receiver (touch-back sends one per mouse event; a
//     1 kHz mouse needs 1,000/s).
//
// Decode figures count the thread's CPU time, not the wall clock.
//
// Usage: cmdhub_codec_bench [records]   (default 20000)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <json/json.h>

#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "platform/log/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Append(std::string& stream, const std::shared_ptr<DataBuffer>& b)
{
    if (b && b->length > 0)
        stream.append(b->data, static_cast<size_t>(b->length));
}

// `records` delimited records of several families, as the builders make them.
std::string MixedStream(int records)
{
    std::string s;
    for (int i = 0; i < records; ++i) {
        switch (i % 8) {
        case 0: Append(s, ProtocolManager::Ping()); break;
        case 1: Append(s, ProtocolManager::SessionFullScreenReport(i, true)); break;
        case 2: Append(s, ProtocolManager::SessionDisplayCountReport(i, 4)); break;
        case 3:
            Append(s, ProtocolManager::AirplayConfigResponse(i, 1, 7000, "Room 4", "deviceid=58:55:CA:1A:E2:88",
                                                             "5855CA1AE288@Room 4", "txtvers=1 ch=2"));
            break;
        case 4:
            Append(s, ProtocolManager::DocFileLcxFileshareResponse(i, 9000, 123456789, "application/pdf",
                                                                   "quarterly report.pdf",
                                                                   "d41d8cd98f00b204e9800998ecf8427e", "Phone X", 1));
            break;
        case 5: Append(s, ProtocolManager::PictureScaleRequest(i, 10.0, 20.0, 1.5, "img-1")); break;
        case 6: Append(s, ProtocolManager::DesktopCastRequest(i, true, "room-42", "10.0.0.4", 8000, 3)); break;
        default: Append(s, ProtocolManager::WebRTCCandidateRequest(i, "0", 1, "candidate:1 1 udp 2122 10.0.0.5 51874 typ host"));
        }
    }
    return s;
}

struct Figure {
    double seconds;
    size_t messages;
};

// CPU seconds of the calling thread: on a busy machine the wall clock also
// counts the time other programs had the core.
double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs one pass over the stream again and again for at least a quarter of a
// second of this thread's CPU time, so that short passes still give a steady
// figure.
template <class Pass>
Figure Repeat(Pass pass)
{
    Figure total{0.0, 0};
    do {
        const double start = ThreadSeconds();
        total.messages += pass();
        total.seconds += ThreadSeconds() - start;
    } while (total.seconds < 0.25);
    return total;
}

double PerSecond(const Figure& f) { return static_cast<double>(f.messages) / f.seconds; }

// The faster of two figures.
Figure Best(const Figure& a, const Figure& b) { return PerSecond(a) >= PerSecond(b) ? a : b; }

// The stream cut into buffers of `chunk` bytes, as the network thread hands
// them to the decoder.
std::vector<std::shared_ptr<DataBuffer>> Chunks(const std::string& stream, size_t chunk)
{
    std::vector<std::shared_ptr<DataBuffer>> chunks;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
        const size_t n = std::min(chunk, stream.size() - pos);
        chunks.push_back(std::make_shared<DataBuffer>(stream.data() + pos, static_cast<int32_t>(n)));
    }
    return chunks;
}

// Decodes buffers made beforehand: the peer reads the stream in place, so
// neither side counts copying the bytes in.
Figure DecodeInChunks(std::vector<std::shared_ptr<DataBuffer>>& chunks, const std::string& key)
{
    return Repeat([&] {
        size_t messages = 0;
        for (auto& buffer : chunks)
            messages += DifferentProtocol::Deserialize(key, buffer, true).size();
        return messages;
    });
}

// One byte a call, each byte's buffer made as the decoder goes (made
// beforehand they would take many times the stream's memory).
Figure DecodeByteByByte(const std::string& stream, const std::string& key)
{
    return Repeat([&] {
        size_t messages = 0;
        for (size_t pos = 0; pos < stream.size(); ++pos) {
            auto buffer = std::make_shared<DataBuffer>(stream.data() + pos, 1);
            messages += DifferentProtocol::Deserialize(key, buffer, true).size();
        }
        return messages;
    });
}

Figure PlainProtobufLoop(const std::string& stream)
{
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return Repeat([&] {
        size_t messages = 0;
        google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(stream.data()),
                                                  static_cast<int>(stream.size()));
        uint32_t length = 0;
        KavroMessage envelope;
        while (in.ReadVarint32(&length)) {
            auto limit = in.PushLimit(static_cast<int>(length));
            envelope.Clear();
            if (envelope.MergeFromCodedStream(&in)) {
                const std::string& payload = envelope.payload();
                Json::Value root;
                if (reader->parse(payload.data(), payload.data() + payload.size(), &root, nullptr))
                    ++messages;
            }
            in.PopLimit(limit);
        }
        return messages;
    });
}

// bytes: the bytes of one pass; f may hold several passes.
void Print(const char* what, const Figure& f, size_t bytes, size_t recordsPerPass)
{
    const double passes = double(f.messages) / double(recordsPerPass);
    std::printf("%-34s %10.0f records/s %9.1f MB/s  (%zu records, %.3f s)\n", what, f.messages / f.seconds,
                bytes * passes / f.seconds / 1e6, f.messages, f.seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::max(8, std::atoi(argv[1])) : 20000;
    // The codec prints its own texts on stdout only for unknown families; the
    // builders' frame log goes to a log file, as in the receiver.
    const auto logDir = std::filesystem::temp_directory_path() / ("cmdhub_codec_bench_" + std::to_string(getpid()));
    kslog::InitLogger("cmdhub_codec_bench", logDir.string(), 10, 1);

    const std::string stream = MixedStream(records);
    std::printf("stream: %d records, %zu bytes (%.0f bytes a record)\n", records, stream.size(),
                double(stream.size()) / records);

    // Alternating, best of three each, so that a slow spell of the machine
    // does not fall on one side only.
    auto chunks = Chunks(stream, 64 * 1024);
    Figure peer = PlainProtobufLoop(stream);
    Figure whole = DecodeInChunks(chunks, "bench-whole");
    for (int round = 1; round < 3; ++round) {
        peer = Best(peer, PlainProtobufLoop(stream));
        whole = Best(whole, DecodeInChunks(chunks, "bench-whole-" + std::to_string(round)));
    }
    Print("peer: protobuf and JSON loop", peer, stream.size(), records);
    Print("decode, 64 KiB chunks", whole, stream.size(), records);
    std::printf("%-34s %10.2f x the peer's records/s (goal 0.9 or more)\n", "",
                (whole.messages / whole.seconds) / (peer.messages / peer.seconds));

    // Byte by byte at two lengths: a flat time per byte means no re-scan.
    const std::string quarterStream = MixedStream(records / 4);
    const Figure small = DecodeByteByByte(quarterStream, "bench-bytes-small");
    const Figure large = DecodeByteByByte(stream, "bench-bytes");
    Print("decode, byte by byte (1/4 stream)", small, quarterStream.size(), records / 4);
    Print("decode, byte by byte", large, stream.size(), records);
    const double nsLarge = large.seconds / (double(large.messages) / records * stream.size()) * 1e9;
    const double nsSmall = small.seconds / (double(small.messages) / (records / 4) * quarterStream.size()) * 1e9;
    std::printf("%-34s %10.2f x the whole-chunk time a record; %.1f ns a byte (%.1f at 1/4 length)\n", "",
                (large.seconds / large.messages) / (whole.seconds / whole.messages), nsLarge, nsSmall);

    const int builds = 20000;
    size_t bytes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < builds; ++i) {
        auto b = ProtocolManager::RemoteControlMouseMoveRequest(0, 1000, 1, 100.0 + i % 1000, 200.5);
        bytes += b ? static_cast<size_t>(b->length) : 0;
    }
    const double t = Seconds(start);
    std::printf("%-34s %10.0f builds/s (%d datagrams of %zu bytes, %.3f s; 1 kHz mouse needs 1000/s)\n",
                "build bare mouse-move datagram", builds / t, builds, bytes / builds, t);

    kslog::ReleaseLogger();
    std::error_code ec;
    std::filesystem::remove_all(logDir, ec);
    return 0;
}
