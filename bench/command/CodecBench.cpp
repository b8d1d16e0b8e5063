// Figures of the command codec, printed; nothing is asserted.
//
//   decode, whole chunks: a stream of mixed records (Ping, session, AirPlay,
//     document transfer, picture, WebRTC and desktop-cast messages as the
//     builders make them) fed to DifferentProtocol::Deserialize in 64 KiB
//     chunks;
//   decode, byte by byte: the same stream one byte per call, at two stream
//     lengths: the time per byte must stay flat (no re-scan of the buffer);
//   two peers, plain loops over the same records without our codec:
//     parse only: varint length, KavroMessage parse and a jsoncpp parse of
//       each payload with one reader built beforehand;
//     parse and build: the same, and then what the decoder also does with
//       each record: the message object of its kind, its header from the
//       envelope, the payload as its text, and every key of the kind read
//       with a type check into its member;
//     our decoder is compared with each as a ratio; the one that does the
//     same work is parse and build (goal: at least 0.9 of its records/s);
//   builds/s of a bare mouse-move datagram, with the frame log written to a
//     log file as in the receiver (touch-back sends one per mouse event; a
//     1 kHz mouse needs 1,000/s).
//
// Decode figures count the thread's CPU time, not the wall clock. Each figure
// is measured in several rounds (the sides one after the other within a
// round, in turns) and quoted as the median of the rounds with the lowest
// and the highest as its range; ratios are taken within each round.
//
// Usage: cmdhub_codec_bench [records] [rounds]   (default 20000 and 5; at least 3 rounds)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <json/json.h>

#include "bench/support/RunSpread.h"
#include "command/messages/AirPlayMessages.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/DesktopCastMessages.h"
#include "command/messages/DocFileMessages.h"
#include "command/messages/PictureMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/messages/WebRTCMessages.h"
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

// Typed reads as a plain reader does them: a value of another kind, or a
// root that is not an object, reads as the member's zero.
const Json::Value& KeyOf(const Json::Value& root, const char* key)
{
    return root.isObject() ? root[key] : Json::Value::nullSingleton();
}
int32_t IntOf(const Json::Value& root, const char* key)
{
    const Json::Value& v = KeyOf(root, key);
    return v.isInt() ? v.asInt() : 0;
}
int64_t Int64Of(const Json::Value& root, const char* key)
{
    const Json::Value& v = KeyOf(root, key);
    return v.isInt64() ? v.asInt64() : 0;
}
double DoubleOf(const Json::Value& root, const char* key)
{
    const Json::Value& v = KeyOf(root, key);
    return v.isNumeric() ? v.asDouble() : 0.0;
}
bool BoolOf(const Json::Value& root, const char* key, bool missing = false)
{
    const Json::Value& v = KeyOf(root, key);
    return v.isBool() ? v.asBool() : (v.isNull() ? missing : false);
}
std::string StringOf(const Json::Value& root, const char* key)
{
    const Json::Value& v = KeyOf(root, key);
    return v.isString() ? v.asString() : std::string();
}

// The message of each record kind of MixedStream, built by hand from its
// parsed payload.
std::shared_ptr<SDK_Message::MessageHeader> BuildByHand(const KavroMessage& envelope, const Json::Value& root)
{
    std::shared_ptr<SDK_Message::MessageHeader> m;
    switch (envelope.cmdtype()) {
    case 1:
        if (envelope.cmdnum() == 105) {
            auto full = std::make_shared<SDK_Session::FullScreenMessage>();
            full->fullScreen = BoolOf(root, "fullScreen", true);
            m = full;
        } else {
            auto count = std::make_shared<SDK_Session::DisplayCountMessage>();
            count->numOfWindows = IntOf(root, "numOfWindows");
            m = count;
        }
        break;
    case 5: {
        auto bonjour = std::make_shared<SDK_AirPlay::BonjourResponseMessage>();
        bonjour->resultType = IntOf(root, "resultType");
        bonjour->failReason = StringOf(root, "failReason");
        bonjour->port = IntOf(root, "port");
        bonjour->airplayName = StringOf(root, "airplayName");
        bonjour->airplayTxt = StringOf(root, "airplayTxt");
        bonjour->airtunesName = StringOf(root, "airtunesName");
        bonjour->airtunesTxt = StringOf(root, "airtunesTxt");
        m = bonjour;
        break;
    }
    case 9: {
        auto scale = std::make_shared<SDK_Picture::PictrueScaleMessage>();
        scale->scale = DoubleOf(root, "scale");
        scale->centerX = DoubleOf(root, "centerX");
        scale->centerY = DoubleOf(root, "centerY");
        scale->imageId = StringOf(root, "imageId");
        m = scale;
        break;
    }
    case 10: {
        auto candidate = std::make_shared<SDK_WebRTC::SdpCandidateMessage>();
        candidate->sdpMid = StringOf(root, "sdpMid");
        candidate->sdpMLineIndex = IntOf(root, "sdpMLineIndex");
        candidate->candidate = StringOf(root, "candidate");
        m = candidate;
        break;
    }
    case 11: {
        auto transfer = std::make_shared<SDK_DocFile::DLFileTransferMessage>();
        transfer->serverPort = IntOf(root, "serverPort");
        transfer->fileSize = Int64Of(root, "fileSize");
        transfer->mimeType = StringOf(root, "mimeType");
        transfer->fileName = StringOf(root, "fileName");
        transfer->fileMd5 = StringOf(root, "fileMd5");
        transfer->modelName = StringOf(root, "modelName");
        transfer->state = IntOf(root, "state");
        transfer->clientIp = StringOf(root, "clientIp");
        transfer->clientPort = IntOf(root, "clientPort");
        transfer->source = IntOf(root, "source");
        m = transfer;
        break;
    }
    case 12: {
        auto cast = std::make_shared<SDK_DesktopCast::DesktopCastMessage>();
        cast->isCasting = BoolOf(root, "isCasting");
        cast->roomId = StringOf(root, "roomId");
        cast->ip = StringOf(root, "ip");
        cast->port = IntOf(root, "port");
        cast->count = IntOf(root, "count");
        m = cast;
        break;
    }
    default:
        m = std::make_shared<SDK_Message::MessageHeader>();
        m->timestamp = Int64Of(root, "timestamp");
    }
    m->version = static_cast<char>(envelope.version());
    m->cmdType = static_cast<char>(envelope.cmdtype());
    m->cmdNum = static_cast<char>(envelope.cmdnum());
    m->sequence = static_cast<uint32_t>(envelope.sequence());
    if (envelope.cmdtype() != 0)
        m->timestamp = envelope.timestamp();
    return m;
}

// Walks the stream's records as a plain reader does: varint length,
// envelope, JSON payload; `onRecord(envelope, root, position)` gets each
// record whose payload parsed. Returns how many did.
template <class OnRecord>
size_t ParseRecords(const std::string& stream, Json::CharReader& reader, OnRecord onRecord)
{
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
            if (reader.parse(payload.data(), payload.data() + payload.size(), &root, nullptr)) {
                ++messages;
                onRecord(envelope, root, in.CurrentPosition());
            }
        }
        in.PopLimit(limit);
    }
    return messages;
}

// The peer: with `build`, each record also becomes its message, kept until
// the loop has passed 64 KiB of stream (the decoder's messages live as long
// as the list of one chunk).
Figure PlainProtobufLoop(const std::string& stream, bool build)
{
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::vector<std::shared_ptr<SDK_Message::MessageHeader>> kept;
    return Repeat([&] {
        int chunk = 0;
        const size_t messages = ParseRecords(stream, *reader, [&](KavroMessage& envelope, const Json::Value& root,
                                                                  int position) {
            if (!build)
                return;
            auto m = BuildByHand(envelope, root);
            m->text = std::move(*envelope.mutable_payload());
            kept.push_back(std::move(m));
            if (position / (64 * 1024) != chunk) {
                chunk = position / (64 * 1024);
                kept.clear();
            }
        });
        kept.clear();
        return messages;
    });
}

// Whether the peer builds what the decoder delivers: per record the same
// class, header and text. Prints the count of those that are.
void CheckPeerBuildsTheSame(const std::string& stream, int records)
{
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::vector<std::shared_ptr<SDK_Message::MessageHeader>> peer;
    ParseRecords(stream, *reader, [&](KavroMessage& envelope, const Json::Value& root, int) {
        auto m = BuildByHand(envelope, root);
        m->text = std::move(*envelope.mutable_payload());
        peer.push_back(std::move(m));
    });
    auto whole = std::make_shared<DataBuffer>(stream.data(), static_cast<int32_t>(stream.size()));
    const auto decoded = DifferentProtocol::Deserialize("bench-check", whole, true);
    size_t same = 0;
    auto it = decoded.begin();
    for (size_t i = 0; i < peer.size() && it != decoded.end(); ++i, ++it) {
        const auto& a = *peer[i];
        const auto& b = **it;
        same += typeid(a) == typeid(b) && a.version == b.version && a.cmdType == b.cmdType && a.cmdNum == b.cmdNum &&
                        a.sequence == b.sequence && a.timestamp == b.timestamp && a.text == b.text
                    ? 1
                    : 0;
    }
    std::printf("peer's messages: %zu of %d records of the same class, header and text as the decoder's\n", same,
                records);
}

// Records/s over the rounds, and the MB/s they make.
void Print(const char* what, const ksbench::RunSpread& rate, double mbPerRecord)
{
    std::printf("%-34s %10.0f records/s (%.0f-%.0f) %8.1f MB/s\n", what, rate.median, rate.low, rate.high,
                rate.median * mbPerRecord);
}

}  // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::max(8, std::atoi(argv[1])) : 20000;
    const int rounds = std::max(3, argc > 2 ? std::atoi(argv[2]) : 5);
    // The codec prints its own texts on stdout only for unknown families; the
    // builders' frame log goes to a log file, as in the receiver.
    const auto logDir = std::filesystem::temp_directory_path() / ("cmdhub_codec_bench_" + std::to_string(getpid()));
    kslog::InitLogger("cmdhub_codec_bench", logDir.string(), 10, 1);

    const std::string stream = MixedStream(records);
    std::printf("stream: %d records, %zu bytes (%.0f bytes a record)\n", records, stream.size(),
                double(stream.size()) / records);

    CheckPeerBuildsTheSame(stream, records);
    auto chunks = Chunks(stream, 64 * 1024);
    std::vector<double> parseRate, buildRate, decodeRate, overParse, overBuild;
    for (int round = 0; round < rounds; ++round) {
        // Whose turn comes first rotates, so that a slow spell of the machine
        // does not fall on one side only.
        Figure parse{}, build{}, whole{};
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
            case 0: parse = PlainProtobufLoop(stream, false); break;
            case 1: build = PlainProtobufLoop(stream, true); break;
            default: whole = DecodeInChunks(chunks, "bench-whole-" + std::to_string(round));
            }
        }
        parseRate.push_back(PerSecond(parse));
        buildRate.push_back(PerSecond(build));
        decodeRate.push_back(PerSecond(whole));
        overParse.push_back(PerSecond(whole) / PerSecond(parse));
        overBuild.push_back(PerSecond(whole) / PerSecond(build));
    }
    const double mbPerRecord = double(stream.size()) / records / 1e6;
    Print("peer: parse only", ksbench::SpreadOf(parseRate), mbPerRecord);
    Print("peer: parse and build", ksbench::SpreadOf(buildRate), mbPerRecord);
    Print("decode, 64 KiB chunks", ksbench::SpreadOf(decodeRate), mbPerRecord);
    const auto vsBuild = ksbench::SpreadOf(overBuild);
    const auto vsParse = ksbench::SpreadOf(overParse);
    std::printf("%-34s %10.2f (%.2f-%.2f) x parse and build's records/s (goal 0.9 or more: %s)\n", "", vsBuild.median,
                vsBuild.low, vsBuild.high, vsBuild.median >= 0.9 ? "met" : "MISSED");
    std::printf("%-34s %10.2f (%.2f-%.2f) x parse only's records/s (a peer that builds no messages)\n", "",
                vsParse.median, vsParse.low, vsParse.high);

    // Byte by byte at two lengths: a flat time per byte means no re-scan.
    const std::string quarterStream = MixedStream(records / 4);
    std::vector<double> nsSmall, nsLarge, overWhole;
    for (int round = 0; round < rounds; ++round) {
        const Figure small = DecodeByteByByte(quarterStream, "bench-bytes-small-" + std::to_string(round));
        const Figure large = DecodeByteByByte(stream, "bench-bytes-" + std::to_string(round));
        const Figure whole = DecodeInChunks(chunks, "bench-bytes-whole-" + std::to_string(round));
        nsSmall.push_back(small.seconds / (double(small.messages) / (records / 4) * quarterStream.size()) * 1e9);
        nsLarge.push_back(large.seconds / (double(large.messages) / records * stream.size()) * 1e9);
        overWhole.push_back(PerSecond(whole) / PerSecond(large));
    }
    const auto large = ksbench::SpreadOf(nsLarge), small = ksbench::SpreadOf(nsSmall);
    const auto slower = ksbench::SpreadOf(overWhole);
    std::printf("%-34s %10.1f (%.1f-%.1f) ns a byte; 1/4 stream %.1f (%.1f-%.1f) ns a byte\n",
                "decode, byte by byte", large.median, large.low, large.high, small.median, small.low, small.high);
    std::printf("%-34s %10.2f (%.2f-%.2f) x the whole-chunk time a record\n", "", slower.median, slower.low,
                slower.high);

    const int builds = 20000;
    size_t bytes = 0;
    std::vector<double> buildsPerSecond;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < builds; ++i) {
            auto b = ProtocolManager::RemoteControlMouseMoveRequest(0, 1000, 1, 100.0 + i % 1000, 200.5);
            bytes = b ? static_cast<size_t>(b->length) : 0;
        }
        buildsPerSecond.push_back(builds / Seconds(start));
    }
    const auto built = ksbench::SpreadOf(buildsPerSecond);
    std::printf("%-34s %10.0f (%.0f-%.0f) builds/s (%d datagrams of %zu bytes a round; 1 kHz mouse needs 1000/s)\n",
                "build bare mouse-move datagram", built.median, built.low, built.high, builds, bytes);

    kslog::ReleaseLogger();
    std::error_code ec;
    std::filesystem::remove_all(logDir, ec);
    return 0;
}
