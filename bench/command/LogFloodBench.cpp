// What a flood of command messages from one peer writes into a running
// receiver's log: lines and bytes added to its log folder per second and per
// message, while one connection sends the same message as fast as the
// receiver takes it.
//
//   cmdhub_log_flood <command port> <log folder> <scenario> [seconds, default 5]
//
// Scenarios (each connection first sends its connect request 1/1):
//   keyframe  an ordinary sender that never joins the screen group: 4/4 "{}"
//   large     the same with a 512 KiB payload
//   prepare   a group member (device type 13): 4/101
//   startsync a group member: 4/7
//   T/N       an ordinary sender: T/N "{}" (member:T/N, a group member)
//
// Start the receiver first (scripts/run.sh, or the screen-group tests'
// groupcast_receiver told "host" so that members may join; PROGRAMDATA
// pointing at an empty folder so that its log folder holds only this run),
// then this on the same machine; it talks to 127.0.0.1. The figures count
// every line the flood caused: the run ends once the receiver has answered a
// Ping sent behind the flood and its log has stopped growing.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/support/CommandRecords.h"
#include "tests/support/LoopbackClient.h"

#include <glog/logging.h>

namespace {

using Clock = std::chrono::steady_clock;

// A screen-group member's device type in its connect request.
constexpr int kMemberDeviceType = 13;
constexpr int kSenderDeviceType = 1;
constexpr std::size_t kLargePayloadBytes = 512u * 1024u;

struct Scenario {
    const char* name;
    int deviceType;
    int type;
    int num;
    std::size_t payloadBytes;  // 0: "{}"
};

constexpr Scenario kScenarios[] = {
    {"keyframe", kSenderDeviceType, 4, 4, 0},
    {"large", kSenderDeviceType, 4, 4, kLargePayloadBytes},
    {"prepare", kMemberDeviceType, 4, 101, 0},
    {"startsync", kMemberDeviceType, 4, 7, 0},
};

struct Growth {
    unsigned long long bytes = 0;
    unsigned long long lines = 0;  // of the INFO files, which hold every line
};

using Sizes = std::map<std::string, std::uintmax_t>;

Sizes SizesIn(const std::string& folder)
{
    Sizes sizes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec))
            sizes[entry.path().string()] = entry.file_size(ec);
    return sizes;
}

// What the files gained since `before`; a file that is new counts whole.
Growth GrowthSince(const Sizes& before, const std::string& folder)
{
    Growth g;
    for (const auto& [path, size] : SizesIn(folder)) {
        const auto it = before.find(path);
        const std::uintmax_t from = it == before.end() ? 0 : std::min(it->second, size);
        g.bytes += size - from;
        if (path.find(".INFO.") == std::string::npos)
            continue;
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        char buf[65536];
        while (in.read(buf, sizeof(buf)) || in.gcount() > 0)
            for (std::streamsize i = 0; i < in.gcount(); ++i)
                g.lines += buf[i] == '\n';
    }
    return g;
}

std::string Bytes(const std::shared_ptr<DataBuffer>& b)
{
    return b && b->length > 0 ? std::string(b->data, static_cast<std::size_t>(b->length)) : std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    FLAGS_minloglevel = google::GLOG_ERROR;  // the builders' own frame lines
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <command port> <log folder> <keyframe|large|prepare|startsync|T/N> [seconds]\n",
                     argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const std::string folder = argv[2];
    const std::string name = argv[3];
    const Scenario* scenario = nullptr;
    for (const auto& s : kScenarios)
        if (name == s.name)
            scenario = &s;
    Scenario given{argv[3], kSenderDeviceType, 0, 0, 0};
    const std::string memberPrefix = "member:";
    const bool member = name.compare(0, memberPrefix.size(), memberPrefix) == 0;
    const char* numbers = name.c_str() + (member ? memberPrefix.size() : 0);
    if (!scenario && std::sscanf(numbers, "%d/%d", &given.type, &given.num) == 2) {
        given.deviceType = member ? kMemberDeviceType : kSenderDeviceType;
        scenario = &given;
    }
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 5;
    if (!scenario || seconds <= 0) {
        std::fprintf(stderr, "unknown scenario or seconds\n");
        return 2;
    }

    kstest::LoopbackClient client;
    if (!client.Connect(port)) {
        std::fprintf(stderr, "cannot connect to 127.0.0.1:%u\n", port);
        return 1;
    }
    const std::string uuid = "log-flood-" + name;
    client.Send(Bytes(ProtocolManager::SessionConnectRequest(1, "log flood", scenario->deviceType, "", 0, "1.0.0", {},
                                                             uuid, "127.0.0.1")));
    // Whatever the receiver answers is read, so that its send queue for this
    // connection never fills; its answer to a Ping says that it has taken
    // every record sent before it.
    std::atomic<bool> done{false};
    std::atomic<int> pings{0};
    std::thread reader([&] {
        client.SetReceiveTimeout(200);
        char buf[65536];
        std::string pending;
        while (!done.load()) {
            const ssize_t n = recv(client.fd(), buf, sizeof(buf), 0);
            if (n <= 0)
                continue;
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::string body; kstest::TakeRecord(&pending, &body);) {
                KavroMessage envelope;
                if (envelope.ParseFromString(body) && envelope.cmdtype() == 0 && envelope.cmdnum() == 0)
                    pings.fetch_add(1);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const std::string payload = scenario->payloadBytes ? std::string(scenario->payloadBytes, 'x') : "{}";
    std::string batch;
    const int perBatch = scenario->payloadBytes ? 1 : 64;
    for (int i = 0; i < perBatch; ++i)
        batch += kstest::CommandRecord(scenario->type, scenario->num, 1000 + i, payload);

    const Sizes before = SizesIn(folder);
    const auto start = Clock::now();
    unsigned long long sent = 0;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        if (!client.Send(batch)) {
            std::fprintf(stderr, "the receiver closed the connection after %llu messages\n", sent);
            break;
        }
        sent += static_cast<unsigned long long>(perBatch);
    }
    // Handled once the Ping behind the flood is answered and the log has
    // stopped growing (the dispatcher's workers finish what they took).
    client.Send(Bytes(ProtocolManager::Ping()));
    while (pings.load() == 0 && Clock::now() - start < std::chrono::seconds(seconds + 120))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    Growth g = GrowthSince(before, folder);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Growth later = GrowthSince(before, folder);
        if (later.bytes == g.bytes)
            break;
        g = later;
    }
    done.store(true);
    client.Close();
    reader.join();

    std::printf("%s: %llu messages of %d/%d handled in %.1f s (%.0f a second)\n", scenario->name, sent, scenario->type,
                scenario->num, took, sent / took);
    std::printf("  log: %llu lines, %llu bytes: %.0f lines/s, %.0f bytes/s; %.2f lines and %.0f bytes a message\n",
                g.lines, g.bytes, g.lines / took, g.bytes / took, sent ? double(g.lines) / sent : 0.0,
                sent ? double(g.bytes) / sent : 0.0);
    return 0;
}
