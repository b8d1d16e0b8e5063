// How long the GUI thread takes to answer while another host of the network
// makes up screen-group hosts that come and go, with the guest page shown
// and with it hidden, beside a plain QListWidget fed the same changes by the
// same discovery service (one item added or taken per change, nothing
// merged) in the same run:
//
//   guestpage_bench [changes per second, default 50] [seconds per figure, default 8]
//
// The made-up hosts (200, each said alive and later goodbye, in turn) come
// from 127.0.0.2 to the service on 127.0.0.1:1990. Every 50 ms a probe
// thread queues a call on the GUI thread and notes how late it runs. Goal:
// the page shown answers within 100 ms at p99. Needs root: the service binds
// the fixed discovery port, so everything runs in a network namespace of its
// own with only its loopback; Qt runs on its offscreen platform.
#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/discovery/SSDPService.h"
#include "app/discovery/ScreenGroupGuestPage.h"
#include "bench/discovery/LoopbackNet.h"
#include "platform/log/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kDiscoveryPort = 1990;
constexpr int kMadeUpHosts = 200;
constexpr int kProbeEveryMs = 50;
constexpr double kGoalMs = 100;

std::string Message(bool alive, int n)
{
    const std::string usn = "made-up-" + std::to_string(n);
    std::string text = "NOTIFY * HTTP/1.1\r\nCACHE-CONTROL: max-age=1800\r\n";
    if (alive)
        text += "LOCATION: 127.0.0.2:7385\r\nNTS: ssdp:alive\r\n";
    else
        text += "NTS: ssdp:bye\r\n";
    text += "ST: _screengroup._tcp.\r\nUSN: " + usn + "\r\nNAME: " + usn + "\r\n";
    if (alive)
        text += "PXM-DATA: {\"pv\":\"60\",\"dv\":\"1.0\",\"ps\":\"\"}\r\n";
    return text + "\r\n";
}

// Made-up hosts at a steady rate until destroyed.
class MadeUpHosts {
public:
    explicit MadeUpHosts(int perSecond)
        : m_fd(discbench::BoundSocket("127.0.0.2", 0)), m_to(discbench::Address("127.0.0.1", kDiscoveryPort))
    {
        m_thread = std::thread([this, perSecond] {
            const auto start = Clock::now();
            long long sent = 0;
            while (!m_stop) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                for (; sent < static_cast<long long>(elapsed * perSecond) && !m_stop; ++sent) {
                    const int n = static_cast<int>(sent % (2 * kMadeUpHosts));
                    const std::string d = Message(n < kMadeUpHosts, n % kMadeUpHosts);
                    sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof(m_to));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~MadeUpHosts()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }

private:
    const int m_fd;
    const sockaddr_in m_to;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The reference: one QListWidget item per host, each change applied as it
// comes (the service's whole list, diffed by usn and address).
class PlainList : public ISSDPObserver {
public:
    void OnSSDPRecordsChanged(int, std::vector<SSDPRecord>* records) override
    {
        if (!m_on)
            return;
        std::vector<std::string> keys;
        for (const SSDPRecord& r : *records)
            keys.push_back(r.usn + "@" + r.ip);
        QMetaObject::invokeMethod(
            &m_list, [this, keys] {
                for (int i = m_list.count() - 1; i >= 0; --i)
                    if (std::find(keys.begin(), keys.end(), m_list.item(i)->text().toStdString()) == keys.end())
                        delete m_list.takeItem(i);
                for (const std::string& k : keys)
                    if (m_list.findItems(QString::fromStdString(k), Qt::MatchExactly).isEmpty())
                        m_list.addItem(QString::fromStdString(k));
            },
            Qt::QueuedConnection);
    }
    std::atomic<bool> m_on{false};
    QListWidget m_list;
};

struct Figures {
    std::vector<double> ms;
    double P(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, static_cast<size_t>(q * static_cast<double>(s.size())))];
    }
};

// Runs the GUI thread for `seconds` while a probe thread measures how late
// its queued calls run; calls still queued at the end count as late as they
// are then.
Figures Measure(int seconds)
{
    struct Probe {
        std::mutex mutex;
        Figures f;                             // under mutex
        std::vector<Clock::time_point> pending;  // under mutex
    };
    // Calls still queued at the end run on a later loop: they keep the probe.
    auto p = std::make_shared<Probe>();
    std::atomic<bool> stop{false};
    std::thread probe([&stop, p] {
        while (!stop) {
            const auto asked = Clock::now();
            {
                std::lock_guard<std::mutex> lock(p->mutex);
                p->pending.push_back(asked);
            }
            QMetaObject::invokeMethod(
                qApp, [p, asked] {
                    std::lock_guard<std::mutex> lock(p->mutex);
                    auto it = std::find(p->pending.begin(), p->pending.end(), asked);
                    if (it == p->pending.end())
                        return;
                    p->pending.erase(it);
                    p->f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(kProbeEveryMs));
        }
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    probe.join();
    std::lock_guard<std::mutex> lock(p->mutex);
    for (const auto& asked : p->pending)
        p->f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    p->pending.clear();
    return p->f;
}

void Print(const char* what, const Figures& ours, const Figures& plain)
{
    std::printf("%-28s p50 %8.1f ms  p99 %8.1f ms | plain QListWidget p50 %8.1f ms  p99 %8.1f ms  (p99 x%.2f)\n",
                what, ours.P(0.5), ours.P(0.99), plain.P(0.5), plain.P(0.99),
                plain.P(0.99) > 0 ? ours.P(0.99) / plain.P(0.99) : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rate = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    if (!discbench::PrivateNetwork()) {
        std::fprintf(stderr, "needs root for a network namespace of its own (the discovery port is fixed)\n");
        return 1;
    }
    char tmpl[] = "/tmp/guestpage-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kslog::InitLogger("GuestPageBench", std::string(tmpl) + "/log", 10, 10);
    QApplication app(argc, argv);

    auto* page = new ScreenGroupGuestPage;
    page->resize(1078, 556);
    SSDPService* service = SSDPService::GetInstance();
    auto* plain = new PlainList;  // the service keeps its observers for good
    service->RegisterSSDPService(plain, "127.0.0.1");
    service->Alive("127.0.0.1", "7385", "bench-uuid", "Bench", "60", "1.2.3.4", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the service's socket is set up

    std::printf("%d made-up host changes a second, %d s per figure, a probe every %d ms\n", rate, seconds,
                kProbeEveryMs);
    page->show();
    const Figures idle = Measure(seconds);
    Figures shown, hidden;
    {
        MadeUpHosts flood(rate);
        shown = Measure(seconds);
        page->hide();
        hidden = Measure(seconds);
    }
    delete page;
    plain->m_list.show();
    plain->m_on = true;
    const Figures plainIdle = Measure(seconds);
    Figures plainFlooded;
    {
        MadeUpHosts flood(rate);
        plainFlooded = Measure(seconds);
    }
    Print("GUI answer, idle", idle, plainIdle);
    Print("GUI answer, page shown", shown, plainFlooded);
    Print("GUI answer, page hidden", hidden, plainFlooded);
    const bool met = shown.P(0.99) <= kGoalMs && hidden.P(0.99) <= kGoalMs;
    std::printf("goal: the GUI answers within %.0f ms (p99) while made-up hosts come and go: %s\n", kGoalMs,
                met ? "met" : "MISSED");
    kslog::ReleaseLogger();
    std::filesystem::remove_all(tmpl);
    std::fflush(stdout);
    _exit(0);  // the service's threads run until the process ends
}
