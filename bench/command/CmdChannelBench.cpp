// Command channel latency on this machine, printed beside the floor of the
// kernel path (a plain echo server on loopback in the same run):
//   - Ping round trip with 1, 9 and 50 connected senders, against the goals
//     (p50 within 1.5x of the echo at each count, p99 below 1 ms);
//   - Ping round trip of one sender while another floods zero bytes (each a
//     whole Ping) as fast as the server takes them;
//   - worker reply: a request through the dispatcher to a worker that answers
//     through MessageToClient, until the answer is on the sender's socket;
//   - queued send: SendMessageToClient on another thread until the bytes are
//     on the sender's socket (the network thread must not sleep on them).
// Every figure is measured in several rounds (default 5), ours and the echo
// one after the other in each, and quoted as the median of the rounds with
// the lowest and highest round as its range; a ratio is taken within each
// round, so a busy spell of the machine falls on both sides of it.
//
//   cmdhub_bench [rounds, at least 3]
//
// Run as root it uses a network namespace of its own so the fixed command
// ports are free.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/RunSpread.h"
#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "command/transport/MessageToClient.h"
#include "common/AppState.h"
#include "tests/support/LoopbackClient.h"

#include <glog/logging.h>

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

std::string Bytes(const std::shared_ptr<DataBuffer>& b)
{
    return b && b->length > 0 ? std::string(b->data, static_cast<size_t>(b->length)) : std::string();
}

void PrivateNetwork()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &req) == 0) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        ioctl(fd, SIOCSIFFLAGS, &req);
    }
    close(fd);
}

int Connect(unsigned short port) { return kstest::ConnectLoopback(port); }

bool ReadExactly(int fd, size_t count)
{
    char buf[4096];
    size_t got = 0;
    while (got < count) {
        const ssize_t n = recv(fd, buf, std::min(sizeof(buf), count - got), 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The floor: a single-threaded poll echo server.
class EchoServer {
public:
    EchoServer()
    {
        listener_ = kstest::BindLoopback(SOCK_STREAM, 0, 64);
        port_ = kstest::LocalPort(listener_);
        thread_ = std::thread([this] { Run(); });
    }
    ~EchoServer()
    {
        stop_ = true;
        thread_.join();
        for (int fd : clients_)
            close(fd);
        close(listener_);
    }
    unsigned short port() const { return port_; }

private:
    void Run()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int fd : clients_)
                fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 25) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int c = accept(listener_, nullptr, nullptr);
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                clients_.push_back(c);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buf[4096];
                const ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
                if (n > 0) {
                    send(fds[i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
                } else {
                    // A closed client stays readable for good: polled on, it
                    // would make every later wait return at once.
                    close(fds[i].fd);
                    clients_.erase(std::find(clients_.begin(), clients_.end(), fds[i].fd));
                }
            }
        }
    }
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> clients_;
    std::thread thread_;
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures Summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    Figures f;
    if (samples.empty())
        return f;
    f.p50 = samples[samples.size() / 2];
    f.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return f;
}

// What every connection sends first, as a sender does: the receiver closes
// a connection that has not identified itself within a few seconds, and 50
// connections can take longer than that to get through a short listen
// backlog. The echo floor gets it too and sends it back.
struct Hello {
    std::string (*request)(int connection) = nullptr;
    bool echoed = false;  // it comes back whole
};

std::string ConnectRequest(int connection)
{
    return Bytes(ProtocolManager::SessionConnectRequest(1, "bench", 1, "", 0, "1", {},
                                                        "bench-ping-" + std::to_string(connection), "127.0.0.1"));
}

// Microseconds of each of `samples` round trips of `request`, answered by
// `answerSize` bytes, on one connection; now and then idle for a moment, as
// a sender is between its requests.
std::vector<double> TimedRoundTrips(int fd, const std::string& request, size_t answerSize, int samples)
{
    std::vector<double> t;
    for (int i = 0; i < samples; ++i) {
        const auto start = Clock::now();
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (!ReadExactly(fd, answerSize))
            break;
        t.push_back(Micros(Clock::now() - start));
        if (i % 16 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return t;
}

// Round trips of `request` (answered by `answerSize` bytes) on the first of
// `clients` connections to `port`, each of which identified itself with
// `hello`; the others stay connected and idle.
Figures RoundTrips(unsigned short port, int clients, const std::string& request, size_t answerSize, int samples,
                   const Hello& hello)
{
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = Connect(port);
        if (fd >= 0 && hello.request) {
            const std::string bytes = hello.request(i);
            if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()) ||
                !ReadExactly(fd, hello.echoed ? bytes.size() : 0)) {
                close(fd);
                fds.push_back(-1);
                continue;
            }
        }
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // every connect request handled
    std::vector<double> t;
    if (fds[0] >= 0)
        t = TimedRoundTrips(fds[0], request, answerSize, samples);
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the server drop them
    return Summarise(t);
}

// One figure over the rounds: ours and the echo's p50 and p99, and ours
// over the echo's p50 within each round.
struct Rounds {
    std::vector<double> p50, p99, echoP50, echoP99, ratio;
    void Add(const Figures& ours, const Figures& echo)
    {
        p50.push_back(ours.p50);
        p99.push_back(ours.p99);
        echoP50.push_back(echo.p50);
        echoP99.push_back(echo.p99);
        ratio.push_back(echo.p50 > 0 ? ours.p50 / echo.p50 : 0.0);
    }
};

void Print(const char* what, const Rounds& r)
{
    const auto p50 = ksbench::SpreadOf(r.p50), p99 = ksbench::SpreadOf(r.p99);
    const auto e50 = ksbench::SpreadOf(r.echoP50), e99 = ksbench::SpreadOf(r.echoP99);
    const auto ratio = ksbench::SpreadOf(r.ratio);
    std::printf("%-30s p50 %6.1f us (%5.1f-%6.1f)  p99 %7.1f us (%6.1f-%7.1f)  | echo p50 %6.1f us (%5.1f-%6.1f)  p99 "
                "%7.1f us (%6.1f-%7.1f)  | p50 x%.2f (%.2f-%.2f)\n",
                what, p50.median, p50.low, p50.high, p99.median, p99.low, p99.high, e50.median, e50.low, e50.high,
                e99.median, e99.low, e99.high, ratio.median, ratio.low, ratio.high);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(3, argc > 1 ? std::atoi(argv[1]) : 5);
    PrivateNetwork();
    // Event lines would measure the terminal, not the channel.
    FLAGS_minloglevel = google::GLOG_WARNING;
    const std::string reply = Bytes(ProtocolManager::SessionDisconnectResponse(9));
    MessageDispatcher::GetInstance()->RegisterMessageCallback(
        1, [](std::string, std::string uuid, char, char num, std::shared_ptr<SDK_Message::MessageHeader> message) {
            if (num != 2)
                return;
            auto answer = ProtocolManager::SessionDisconnectResponse(static_cast<int>(message->sequence));
            MessageToClient::GetInstance()->SendMessageToClient(uuid, answer->data, answer->length);
        });
    CmdTcpManager* server = CmdTcpManager::GetInstance();
    server->OpenTcpServer();
    server->StartTcpServer();
    const unsigned short port = static_cast<unsigned short>(AppState::GetInstance()->GetCmdServerPort());
    if (port == 0) {
        std::fprintf(stderr, "no command port could be bound\n");
        return 1;
    }
    EchoServer echo;
    const std::string ping = Bytes(ProtocolManager::Ping());
    const int samples = 3000;
    const Hello identify{&ConnectRequest, false};
    const Hello echoed{&ConnectRequest, true};
    std::printf("command port %u, %d samples per figure and round, %d rounds; median (lowest-highest round)\n", port,
                samples, rounds);

    const int counts[] = {1, 9, 50};
    Rounds pings[3];
    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < 3; ++c) {
            // Which side goes first alternates, so neither always follows
            // the other's connections closing.
            const bool oursFirst = round % 2 == 0;
            Figures ours, floor;
            if (!oursFirst)
                floor = RoundTrips(echo.port(), counts[c], ping, ping.size(), samples, echoed);
            ours = RoundTrips(port, counts[c], ping, ping.size(), samples, identify);
            if (oursFirst)
                floor = RoundTrips(echo.port(), counts[c], ping, ping.size(), samples, echoed);
            pings[c].Add(ours, floor);
        }
    }
    bool met = true;
    for (int c = 0; c < 3; ++c) {
        const std::string what = "Ping round trip, " + std::to_string(counts[c]) + " connected";
        Print(what.c_str(), pings[c]);
        met = met && ksbench::SpreadOf(pings[c].ratio).median <= 1.5 && ksbench::SpreadOf(pings[c].p99).median < 1000;
    }
    std::printf("%-30s p50 at most x1.50 of the echo and p99 below 1000 us at 1, 9 and 50 connected (medians): %s\n",
                "Ping goals", met ? "met" : "MISSED");

    // A flooding sender: zero bytes without pause, its answers read and
    // dropped so its queue never reaches its budget.
    Rounds flooded;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> stop{false};
        const int flooder = Connect(port);
        const std::string hello = ConnectRequest(-1 - round);
        send(flooder, hello.data(), hello.size(), MSG_NOSIGNAL);
        std::thread flood([&] {
            const std::string zeros(64 * 1024, '\0');
            char sink[65536];
            while (!stop) {
                pollfd p{flooder, POLLIN | POLLOUT, 0};
                if (poll(&p, 1, 10) <= 0)
                    continue;
                if (p.revents & POLLIN)
                    (void)recv(flooder, sink, sizeof(sink), MSG_DONTWAIT);
                if (p.revents & POLLOUT)
                    (void)send(flooder, zeros.data(), zeros.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (p.revents & (POLLERR | POLLHUP))
                    break;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Figures ours = RoundTrips(port, 1, ping, ping.size(), samples, identify);
        stop = true;
        flood.join();
        close(flooder);
        flooded.Add(ours, RoundTrips(echo.port(), 1, ping, ping.size(), samples, echoed));
    }
    Print("Ping beside a zero-byte flood", flooded);

    // Worker reply: the request goes through the dispatcher and a worker.
    const std::string request = Bytes(ProtocolManager::SessionDisconnectRequest(9));
    Rounds worker;
    for (int round = 0; round < rounds; ++round) {
        const int fd = Connect(port);
        const std::string hello = Bytes(ProtocolManager::SessionConnectRequest(
            1, "bench", 1, "", 0, "1", {}, "bench-worker-" + std::to_string(round), "127.0.0.1"));
        send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Figures ours = Summarise(TimedRoundTrips(fd, request, reply.size(), samples));
        close(fd);
        worker.Add(ours, RoundTrips(echo.port(), 1, request, request.size(), samples, echoed));
    }
    Print("worker reply round trip", worker);

    // Queued send from another thread, with the network thread idle.
    std::vector<double> queuedP50, queuedP99;
    for (int round = 0; round < rounds; ++round) {
        const std::string uuid = "bench-queued-" + std::to_string(round);
        const int fd = Connect(port);
        const std::string hello =
            Bytes(ProtocolManager::SessionConnectRequest(1, "bench", 1, "", 0, "1", {}, uuid, "127.0.0.1"));
        send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<double> t;
        std::string bytes = reply;
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const auto start = Clock::now();
            MessageToClient::GetInstance()->SendMessageToClient(uuid, &bytes[0], static_cast<int>(bytes.size()));
            if (!ReadExactly(fd, bytes.size()))
                break;
            t.push_back(Micros(Clock::now() - start));
        }
        close(fd);
        const Figures f = Summarise(t);
        queuedP50.push_back(f.p50);
        queuedP99.push_back(f.p99);
    }
    const auto q50 = ksbench::SpreadOf(queuedP50), q99 = ksbench::SpreadOf(queuedP99);
    std::printf("%-30s p50 %6.1f us (%5.1f-%6.1f)  p99 %7.1f us (%6.1f-%7.1f)  (goal: p99 below 1000 us)\n",
                "SendMessageToClient to socket", q50.median, q50.low, q50.high, q99.median, q99.low, q99.high);
    std::fflush(stdout);
    _exit(0);  // the server and the dispatcher run until the process ends
}
