// How fast the discovery service answers a sender's search, idle and while
// another host floods its port with junk, beside a plain UDP echo peer that
// does the same receive-and-answer (no pauses, no budgets) in the same run:
//
//   discovery_bench [searches per figure, default 32] [junk datagrams per second, default 50000]
//
// Each search comes from a fresh socket on an address of its own
// (127.0.1.n) 220 ms after the previous one's answer, so no other search
// came in the 200 ms before it and no answer budget is spent. Goal: every
// search answered within 50 ms. The junk comes from 127.0.0.2, 512 bytes a
// datagram, paced to the given rate. Needs root: the service binds the
// fixed discovery port and multicasts, so everything runs in a network
// namespace of its own with only its loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/discovery/SSDPService.h"
#include "bench/discovery/LoopbackNet.h"
#include "platform/log/Logger.h"

namespace {

using discbench::Address;
using discbench::BoundSocket;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kDiscoveryPort = 1990;
const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1990\r\nMAN: \"ssdp:discover\"\r\nST: _pxmcast._tcp\r\n"
    "USER-AGENT: Windows\r\n\r\n";
const char kEchoAnswer[] =
    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: 127.0.0.1:7385\r\nST: _pxmcast._tcp\r\n"
    "USN: bench-uuid\r\nNAME: Bench\r\nPXM-DATA: {\"pv\":\"60\",\"dv\":\"1.2.3.4\",\"ps\":\"\"}\r\n\r\n";
constexpr int kSpacingMs = 220;
constexpr int kAnswerWaitMs = 1000;
constexpr double kGoalMs = 50;

// The floor: receive, answer a search, drop the rest.
class EchoPeer {
public:
    EchoPeer() : m_fd(BoundSocket("127.0.0.1", 0))
    {
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        timeval tv{0, 100000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoPeer()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    uint16_t Port() const { return m_port; }

private:
    void Run()
    {
        char buffer[512];
        while (!m_stop) {
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n = recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n >= 8 && std::memcmp(buffer, "M-SEARCH", 8) == 0)
                sendto(m_fd, kEchoAnswer, sizeof(kEchoAnswer) - 1, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    const int m_fd;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Junk at a steady rate to 127.0.0.1:port until destroyed.
class Flood {
public:
    Flood(uint16_t port, int perSecond) : m_fd(BoundSocket("127.0.0.2", 0)), m_to(Address("127.0.0.1", port))
    {
        m_thread = std::thread([this, perSecond] { Run(perSecond); });
    }
    ~Flood()
    {
        Stop();
        close(m_fd);
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    double Rate() const { return m_rate; }  // after Stop

private:
    void Run(int perSecond)
    {
        std::string junk(512, '\0');
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = static_cast<char>(i * 37 + 11);
        const auto start = Clock::now();
        long long sent = 0;
        while (!m_stop) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const long long due = static_cast<long long>(elapsed * perSecond);
            for (; sent < due && !m_stop; ++sent)
                sendto(m_fd, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof(m_to));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        m_rate = static_cast<double>(sent) / std::chrono::duration<double>(Clock::now() - start).count();
    }
    const int m_fd;
    const sockaddr_in m_to;
    std::atomic<bool> m_stop{false};
    double m_rate = 0;
    std::thread m_thread;
};

struct Figures {
    std::vector<double> ms;  // answered searches
    int asked = 0;
    double P(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, static_cast<size_t>(q * static_cast<double>(s.size())))];
    }
    double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// `count` searches to 127.0.0.1:port, each from its own address.
Figures Searches(uint16_t port, int count)
{
    Figures f;
    const sockaddr_in to = Address("127.0.0.1", port);
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSpacingMs));
        const std::string from = "127.0.1." + std::to_string(1 + i % 250);
        const int fd = BoundSocket(from.c_str(), 0);
        if (fd < 0)
            continue;
        ++f.asked;
        const auto asked = Clock::now();
        sendto(fd, kSearch, sizeof(kSearch) - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        for (;;) {
            const int left = kAnswerWaitMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  Clock::now() - asked)
                                                                  .count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                break;
            char buffer[1024];
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n >= 15 && std::memcmp(buffer, "HTTP/1.1 200 OK", 15) == 0) {
                f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                break;
            }
        }
        close(fd);
    }
    return f;
}

void Print(const char* what, const Figures& ours, const Figures& echo)
{
    std::printf("%-30s answered %2zu/%-2d p50 %7.3f ms  max %7.3f ms | echo peer %2zu/%-2d p50 %7.3f ms  max %7.3f ms"
                "  (p50 x%.2f)\n",
                what, ours.ms.size(), ours.asked, ours.P(0.5), ours.Max(), echo.ms.size(), echo.asked, echo.P(0.5),
                echo.Max(), echo.P(0.5) > 0 ? ours.P(0.5) / echo.P(0.5) : 0.0);
}

bool Goal(const Figures& f) { return f.asked > 0 && static_cast<int>(f.ms.size()) == f.asked && f.Max() <= kGoalMs; }

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
    const int rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50000;
    if (!discbench::PrivateNetwork()) {
        std::fprintf(stderr, "needs root for a network namespace of its own (the discovery port is fixed)\n");
        return 1;
    }
    char tmpl[] = "/tmp/discovery-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    kslog::InitLogger("DiscoveryBench", std::string(tmpl) + "/log", 10, 10);

    SSDPService* service = SSDPService::GetInstance();
    service->Alive("127.0.0.1", "7385", "bench-uuid", "Bench", "60", "1.2.3.4", "");
    EchoPeer echo;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the service's socket is set up

    std::printf("%d searches per figure, one every %d ms from its own address\n", count, kSpacingMs);
    const Figures idle = Searches(kDiscoveryPort, count);
    const Figures idleEcho = Searches(echo.Port(), count);
    Print("search answer, idle", idle, idleEcho);

    // Searches to `port` while junk floods it; the junk rate reached.
    auto underFlood = [&](uint16_t port, double* reached) {
        Flood flood(port, rate);
        Figures f = Searches(port, count);
        flood.Stop();
        *reached = flood.Rate();
        return f;
    };
    double floodRate = 0, echoFloodRate = 0;
    const Figures flooded = underFlood(kDiscoveryPort, &floodRate);
    const Figures floodedEcho = underFlood(echo.Port(), &echoFloodRate);
    std::printf("junk datagrams per second: %.0f to the service, %.0f to the echo peer\n", floodRate, echoFloodRate);
    Print("search answer, junk flood", flooded, floodedEcho);
    const bool met = Goal(idle) && Goal(flooded);
    std::printf("goal: every search answered within %.0f ms when no other search came in the previous 200 ms: %s\n",
                kGoalMs, met ? "met" : "MISSED");
    kslog::ReleaseLogger();
    std::filesystem::remove_all(tmpl);
    std::fflush(stdout);
    _exit(0);  // the service's threads run until the process ends
}
