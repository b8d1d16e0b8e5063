// Stream reassembly figures: framer throughput for 50 to 300 KB frames cut
// into random chunks, and the latency from a frame's last byte on a loopback
// socket to the server's data call-back, on a steady stream (one frame every
// 16 ms) and on one with gaps longer than the server's 25 ms wait.
//
//   viewdeck_stream_bench [frames]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "projection/AVTcpManager.h"
#include "projection/StreamPacket.h"

namespace {

using Clock = std::chrono::steady_clock;

void PutBe32(std::vector<char>& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(char(uint8_t(v >> (8 * i))));
}

std::vector<char> Frame(size_t size, uint32_t sequence, std::mt19937& rng)
{
    std::vector<char> b;
    b.reserve(size + 12);
    PutBe32(b, uint32_t(size));
    PutBe32(b, sequence);
    PutBe32(b, sequence * 40);
    for (size_t i = 0; i < size; ++i)
        b.push_back(char(rng()));
    return b;
}

void Throughput(int frames)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> frameSize(50 * 1024, 300 * 1024);
    std::uniform_int_distribution<size_t> chunkSize(1, 65536);
    std::vector<char> stream;
    for (int i = 0; i < frames; ++i) {
        const auto f = Frame(frameSize(rng), uint32_t(i), rng);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    std::vector<size_t> chunks;
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min(chunkSize(rng), stream.size() - at);
        chunks.push_back(n);
        at += n;
    }
    StreamFramer framer(true);
    size_t delivered = 0;
    uint64_t checksum = 0;
    const auto start = Clock::now();
    size_t at = 0;
    for (size_t n : chunks) {
        framer.Consume(stream.data() + at, n, [&](uint32_t, uint32_t, char* payload, int length) {
            ++delivered;
            checksum += uint8_t(payload[length - 1]);
        });
        at += n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("reassembly: %zu frames, %.1f MB in %zu chunks: %.0f MB/s, %.0f packets/s (checksum %llu)\n",
                delivered, stream.size() / 1e6, chunks.size(), stream.size() / 1e6 / seconds, delivered / seconds,
                static_cast<unsigned long long>(checksum));
}

int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

void Latency(const char* name, int frames, int gapMs)
{
    std::mutex mutex;
    std::vector<Clock::time_point> arrived;
    AVTcpManager server("bench", true, 3, "127.0.0.1");
    const unsigned short port = uint16_t(FreePort());
    if (!server.StartTcpServer(&port, 1)) {
        std::printf("latency: no port\n");
        return;
    }
    server.SetDataCallback([&](bool, std::string, char*, int, uint32_t) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        arrived.push_back(now);
    });
    server.SetDisconnectCallback([] {});

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.GetPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        std::printf("latency: connect failed\n");
        close(fd);
        return;
    }
    std::mt19937 rng(11);
    std::uniform_int_distribution<size_t> frameSize(50 * 1024, 300 * 1024);
    std::vector<double> micros;
    for (int i = 0; i < frames; ++i) {
        const auto f = Frame(frameSize(rng), uint32_t(i), rng);
        size_t sent = 0;
        while (sent < f.size() - 1) {
            const ssize_t n = send(fd, f.data() + sent, f.size() - 1 - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        // Let the bulk be read, so the wait is for the last byte only.
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const auto lastByte = Clock::now();
        if (send(fd, f.data() + f.size() - 1, 1, MSG_NOSIGNAL) != 1)
            break;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (arrived.size() == size_t(i) + 1) {
                    micros.push_back(std::chrono::duration<double, std::micro>(arrived.back() - lastByte).count());
                    break;
                }
            }
            std::this_thread::yield();
        }
    }
    close(fd);
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    auto pct = [&](double p) { return micros[std::min(micros.size() - 1, size_t(p * micros.size()))]; };
    std::printf("latency %s: %zu frames, last byte to call-back p50 %.0f us, p99 %.0f us, max %.0f us\n", name,
                micros.size(), pct(0.50), pct(0.99), micros.back());
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    Throughput(frames);
    Latency("steady (16 ms between frames)", frames, 16);
    Latency("with gaps (40 ms, past the 25 ms wait)", frames / 3, 40);
    return 0;
}
