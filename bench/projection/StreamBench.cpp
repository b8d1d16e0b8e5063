// Stream reassembly figures: framer throughput for 50 to 300 KB frames cut
// into random chunks, and the latency from a frame's last byte on a loopback
// socket to the server's data call-back, on a steady stream (one frame every
// 16 ms) and on one with gaps longer than the server's 25 ms wait; and the
// share of frames acknowledged as received (not timed out) when each frame's
// acknowledgement record goes out 0, 5 or 20 ms before the frame itself.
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
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <vector>

#include "congestion_feedback/CTcpHandler.h"
#include "projection/AVTcpManager.h"
#include "projection/StreamPacket.h"
#include "tests/support/LoopbackClient.h"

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
    const int fd = kstest::BindLoopback(SOCK_STREAM);
    const int port = kstest::LocalPort(fd);
    close(fd);
    return port;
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

    const int fd = kstest::ConnectLoopback(server.GetPort());
    if (fd < 0) {
        std::printf("latency: connect failed\n");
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

int ConnectLoopback(int port) { return kstest::ConnectLoopback(uint16_t(port)); }

bool SendAll(int fd, const std::vector<char>& b)
{
    for (size_t at = 0; at < b.size();) {
        const ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// 30 frames a second of 5 to 40 KB, each announced on the feedback
// connection `leadMs` before it goes out on the video connection; the
// listener is acknowledged by the video server's data call-back, as the
// video connection does. Counts the acknowledgements that raised the
// acknowledged count (received) against those that did not (timed out).
void AcknowledgementRatio(int frames, int leadMs)
{
    auto feedback = CTcpHandler::Create("127.0.0.1", 0, "127.0.0.1");
    // The video server's own listener sits on the adapter's address; this
    // one, on loopback, is acknowledged from the data call-back instead,
    // which is where the connection acknowledges (just before it).
    AVTcpManager video("bench", true, 3, "127.0.0.1");
    const unsigned short videoPort = uint16_t(FreePort());
    if (!feedback || !video.StartTcpServer(&videoPort, 1)) {
        std::printf("acknowledgements: no port\n");
        return;
    }
    std::shared_ptr<CTcpHandler> handler = feedback;
    video.SetDataCallback([handler](bool, std::string, char*, int length, uint32_t timestamp) {
        handler->CTcpResponse(int(timestamp), false, length);  // the bench puts the sequence in the timestamp
    });
    video.SetDisconnectCallback([] {});
    const int records = ConnectLoopback(feedback->GetCTcpPort());
    const int stream = ConnectLoopback(video.GetPort());
    if (records < 0 || stream < 0) {
        std::printf("acknowledgements: connect failed\n");
        return;
    }
    std::atomic<int> received{0};
    std::atomic<int> timedOut{0};
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        uint32_t lastCount = 0;
        std::vector<uint8_t> reply(39);
        size_t got = 0;
        while (reading.load() || received + timedOut < frames) {
            pollfd p{records, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                if (!reading.load())
                    break;
                continue;
            }
            const ssize_t n = recv(records, reply.data() + got, reply.size() - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
            if (got < reply.size())
                continue;
            got = 0;
            const uint32_t count = (uint32_t(reply[27]) << 24) | (uint32_t(reply[28]) << 16) |
                                   (uint32_t(reply[29]) << 8) | uint32_t(reply[30]);
            if (count != lastCount)
                ++received;
            else
                ++timedOut;
            lastCount = count;
        }
    });
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> frameSize(5 * 1024, 40 * 1024);
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        const uint32_t sequence = uint32_t(i + 1);
        std::vector<char> record = {char(0x80), 0, 0};
        PutBe32(record, sequence);
        record.insert(record.end(), 16, char(0x5A));
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * i);
        SendAll(records, record);
        if (leadMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(leadMs));
        std::vector<char> f;
        const size_t size = frameSize(rng);
        PutBe32(f, uint32_t(size));
        PutBe32(f, sequence);
        PutBe32(f, sequence);
        for (size_t b = 0; b < size; ++b)
            f.push_back(char(rng()));
        SendAll(stream, f);
    }
    // Time-outs come 2 s after their record.
    const auto until = Clock::now() + std::chrono::milliseconds(2500);
    while (received + timedOut < frames && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reading = false;
    reader.join();
    close(records);
    close(stream);
    std::printf("acknowledgements, record %2d ms before its frame: %d of %d frames acknowledged as received "
                "(ratio %.3f), %d timed out\n",
                leadMs, received.load(), frames, double(received.load()) / frames, timedOut.load());
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    Throughput(frames);
    Latency("steady (16 ms between frames)", frames, 16);
    Latency("with gaps (40 ms, past the 25 ms wait)", frames / 3, 40);
    for (int lead : {0, 5, 20})
        AcknowledgementRatio(150, lead);
    return 0;
}
