// What floods from many connections and addresses at once write into a
// running receiver's log: the bytes its log files gain a second (on
// average, and in the busiest second; a file the folder's bound deletes
// counts with what it had gained) beside the number of flooding connections
// and addresses, and beside what the floods themselves send, as the peer's
// figure: the log's bytes per byte sent.
//
//   cmdhub_log_flood_many <command port> <log folder> <connections> <addresses> [flood|loop] [seconds, default 10]
//
// The connections come from 127.0.0.10 on, spread evenly over the addresses
// (all of 127.0.0.0/8 is this machine's).
//   flood  each connection sends its connect request 1/1, then 4/4 with a
//          4 KiB payload and an envelope of an unknown family, as fast as
//          the receiver takes them; what the receiver answers is read
//   loop   each connection, again and again: connect, 1/1, close
//
// Start the receiver first (scripts/run.sh, PROGRAMDATA pointing at an
// empty folder so that its log folder holds only this run), then this on
// the same machine.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/support/CommandRecords.h"
#include "tests/support/LoopbackClient.h"

#include <glog/logging.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = 4096;
constexpr int kFirstHost = 10;

// What the folder's files have held since the first look, file by file: a
// file that the folder's bound deletes keeps the size it was last seen with,
// so what was written counts even when the folder does not grow.
class Written {
public:
    explicit Written(std::string folder) : folder_(std::move(folder)) { Look(); start_ = total_; }

    // Bytes written since the first look.
    std::uintmax_t Look()
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
            if (!entry.is_regular_file(ec) || entry.is_symlink(ec))
                continue;
            std::uintmax_t& seen = seen_[entry.path().string()];
            const std::uintmax_t size = entry.file_size(ec);
            if (size > seen) {
                total_ += size - seen;
                seen = size;
            }
        }
        return total_ - start_;
    }

private:
    const std::string folder_;
    std::map<std::string, std::uintmax_t> seen_;
    std::uintmax_t total_ = 0;
    std::uintmax_t start_ = 0;
};

std::string Bytes(const std::shared_ptr<DataBuffer>& b)
{
    return b && b->length > 0 ? std::string(b->data, static_cast<std::size_t>(b->length)) : std::string();
}

std::string ConnectRequest(const std::string& uuid)
{
    return Bytes(ProtocolManager::SessionConnectRequest(1, "log flood", 1, "", 0, "1.0.0", {}, uuid, "127.0.0.1"));
}

// One flooding connection: sends `batch` again and again while it may,
// reading whatever the receiver answers.
void Flood(unsigned short port, const std::string& source, const std::string& uuid, const std::string& batch,
           const std::atomic<bool>& stop, std::atomic<unsigned long long>& sent)
{
    kstest::LoopbackClient client;
    if (!client.Connect(port, 0, "127.0.0.1", source.c_str()) || !client.Send(ConnectRequest(uuid)))
        return;
    std::size_t done = 0;
    char buf[65536];
    while (!stop.load()) {
        pollfd p{client.fd(), POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP))
            return;
        if (p.revents & POLLIN) {
            const ssize_t n = recv(client.fd(), buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0)
                return;
        }
        if (p.revents & POLLOUT) {
            const ssize_t n =
                send(client.fd(), batch.data() + done, batch.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                sent.fetch_add(static_cast<unsigned long long>(n));
                if (done == batch.size())
                    done = 0;
            }
        }
    }
}

// One looping connection: connect, 1/1, close, until told to stop.
void Loop(unsigned short port, const std::string& source, const std::string& uuid, const std::atomic<bool>& stop,
          std::atomic<unsigned long long>& sent, std::atomic<unsigned long long>& rounds)
{
    const std::string request = ConnectRequest(uuid);
    while (!stop.load()) {
        kstest::LoopbackClient client;
        if (client.Connect(port, 0, "127.0.0.1", source.c_str()) && client.Send(request)) {
            sent.fetch_add(request.size());
            rounds.fetch_add(1);
        }
        client.Close();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    FLAGS_minloglevel = google::GLOG_ERROR;  // the builders' own frame lines
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <command port> <log folder> <connections> <addresses> [flood|loop] [seconds]\n",
                     argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const std::string folder = argv[2];
    const int connections = std::atoi(argv[3]);
    const int addresses = std::atoi(argv[4]);
    const std::string mode = argc > 5 ? argv[5] : "flood";
    const int seconds = argc > 6 ? std::atoi(argv[6]) : 10;
    if (connections <= 0 || addresses <= 0 || addresses > 200 || seconds <= 0 || (mode != "flood" && mode != "loop")) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }

    std::string batch;
    const std::string payload(kPayloadBytes, 'x');
    for (int i = 0; i < 8; ++i)
        batch += kstest::CommandRecord(4, 4, 1000 + i, payload);
    batch += kstest::CommandRecord(99, 1, 2000, "{}");  // a family nobody knows

    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> sent{0};
    std::atomic<unsigned long long> rounds{0};
    Written written(folder);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        const std::string source = "127.0.0." + std::to_string(kFirstHost + i % addresses);
        const std::string uuid = "log-flood-many-" + std::to_string(i);
        if (mode == "flood")
            threads.emplace_back(Flood, port, source, uuid, std::cref(batch), std::cref(stop), std::ref(sent));
        else
            threads.emplace_back(Loop, port, source, uuid, std::cref(stop), std::ref(sent), std::ref(rounds));
    }
    // The busiest second, sampled while the floods run.
    double busiest = 0;
    std::uintmax_t last = 0;
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::uintmax_t now = written.Look();
        busiest = std::max(busiest, static_cast<double>(now - last));
        last = now;
    }
    stop.store(true);
    for (auto& t : threads)
        t.join();
    const double flooded = std::chrono::duration<double>(Clock::now() - start).count();
    // What the floods left the receiver to write (its last messages and the
    // closes), until the log stops growing.
    std::uintmax_t grown = written.Look();
    auto end = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const std::uintmax_t later = written.Look();
        if (later == grown)
            break;
        grown = later;
        end = Clock::now();
    }
    const double took = std::chrono::duration<double>(end - start).count();
    const double bytes = static_cast<double>(grown);

    std::printf("%s: %d connections from %d addresses for %.1f s", mode.c_str(), connections, addresses, flooded);
    if (mode == "loop")
        std::printf(", %llu connections made (%.0f a second)", rounds.load(), rounds.load() / flooded);
    std::printf("\n  log: %.0f bytes in %.1f s: %.0f bytes/s, %.0f in the busiest second\n", bytes, took,
                bytes / took, busiest);
    std::printf("  sent: %llu bytes: %.0f bytes/s; log bytes per byte sent: %.5f\n", sent.load(),
                sent.load() / flooded, sent.load() ? bytes / static_cast<double>(sent.load()) : 0.0);
    return 0;
}
