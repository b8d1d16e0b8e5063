#include "screengroup/ScreenGroupRelay.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/log/Logger.h"
#include "projection/KeyFrameBacklog.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "stream_dispatch/VideoSourceDispatcher.h"

namespace screengroup {

namespace {

// Where the next relay begins to look for a port: after the last relay's.
std::atomic<int> g_nextRelayPortIndex{0};

// The group video ports from the one after the last relay's on, wrapping. A
// member that dials a share's relay again after its link came back, before
// the host's word of that share's end reached it, then finds nothing there
// rather than the next share under the old one's name.
std::array<unsigned short, kGroupVideoPortCount> RelayPorts()
{
    std::array<unsigned short, kGroupVideoPortCount> ports{};
    const unsigned short* all = GroupVideoPorts();
    const int first = g_nextRelayPortIndex.load() % kGroupVideoPortCount;
    for (int i = 0; i < kGroupVideoPortCount; ++i)
        ports[static_cast<std::size_t>(i)] = all[(first + i) % kGroupVideoPortCount];
    return ports;
}

void RelayPortTaken(unsigned short port)
{
    const unsigned short* all = GroupVideoPorts();
    for (int i = 0; i < kGroupVideoPortCount; ++i)
        if (all[i] == port)
            g_nextRelayPortIndex.store((i + 1) % kGroupVideoPortCount);
}

}  // namespace

// The sharer's packets as a desktop source: each picture goes out as one
// access unit, with the parameter sets that came before it.
class ScreenGroupRelay::Source : public Avhub::DesktopSource {
public:
    explicit Source(std::function<void()> askKeyFrame) : m_askKeyFrame(std::move(askKeyFrame)) {}

    bool Start() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        return true;
    }
    void Stop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_joiner.Clear();
    }
    void RequestKeyFrame() override { m_askKeyFrame(); }
    void SetOutput(Output output) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_output = std::move(output);
    }

    void Feed(const unsigned char* data, int len)
    {
        if (!data || len <= 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || !m_output) {
            m_joiner.Clear();
            return;
        }
        const unsigned char* bytes = data;
        std::size_t size = static_cast<std::size_t>(len);
        if (!m_joiner.Join(bytes, size))
            return;
        Avhub::DesktopFrame frame;
        frame.data = bytes;
        frame.size = static_cast<uint32_t>(size);
        frame.timestamp = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now().time_since_epoch())
                                                    .count());
        m_output(frame);
    }

private:
    const std::function<void()> m_askKeyFrame;
    std::mutex m_mutex;  // held while a frame goes out, so Stop returns after it
    bool m_running = false;
    Output m_output;
    PictureJoiner m_joiner;  // parameter sets wait for the picture they come with
};

ScreenGroupRelay::ScreenGroupRelay(std::function<void()> askKeyFrame)
{
    auto source = std::make_unique<Source>(std::move(askKeyFrame));
    m_source = source.get();
    m_dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>(std::move(source));
    m_server = std::make_unique<ScreenGroupTcpServerManager>(m_dispatcher.get());
    Avhub::VideoSourceDispatcher* dispatcher = m_dispatcher.get();
    // The server's worker, with its item mutex held: a new viewer starts the
    // stream (the dispatcher then asks the sharer for a key frame for it).
    m_server->RegisterConnectCallback([dispatcher](std::string key) {
        KSLOG(1) << "relay viewer " << key << " connected";
        dispatcher->StartDispatch();
    });
    m_server->RegisterDisconnectCallback([](std::string key) { KSLOG(1) << "relay viewer " << key << " left"; });
    const auto ports = RelayPorts();
    m_server->Start(ports.data(), kGroupVideoPortCount);
    if (m_server->GetServerPort() != 0)
        RelayPortTaken(m_server->GetServerPort());
}

ScreenGroupRelay::~ScreenGroupRelay()
{
    // The server first: its viewers unregister from the dispatcher.
    m_server.reset();
    m_dispatcher.reset();
}

unsigned short ScreenGroupRelay::Port() const { return m_server->GetServerPort(); }

void ScreenGroupRelay::SetAllowedViewers(GroupViewerCounts viewers) { m_server->SetAllowedViewers(std::move(viewers)); }

void ScreenGroupRelay::Feed(const unsigned char* data, int len) { m_source->Feed(data, len); }

void ScreenGroupRelay::KeyFrameWanted()
{
    // Without a port nobody but the host watches, and no worker would serve
    // a held request.
    const auto pacer = m_server->KeyFramePacer();
    if (pacer && m_server->GetServerPort() != 0)
        pacer->Ask(std::chrono::steady_clock::now());
    else
        m_dispatcher->GenerateMainKey();
}

}  // namespace screengroup
