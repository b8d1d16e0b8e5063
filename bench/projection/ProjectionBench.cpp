// Projection display timings on this machine: from the first byte of a start
// request to the first picture on screen, frame latency from the stream
// socket to the rendered picture for a 1080p30 clip (p50/p99), and audio
// latency from packet in to PCM out. Runs on its own Xvfb, over loopback.
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "command/messages/AVStreamMessages.h"
#include "common/AppState.h"
#include "projection/AudioController.h"
#include "projection/MainWindow.h"
#include "projection/ScreenController.h"
#include "bench/projection/ScreenProbe.h"
#include "tests/projection/ViewdeckTestSupport.h"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

bool IsBlue(uint32_t rgb) { return (rgb & 0xFF) > 150 && ((rgb >> 16) & 0xFF) < 100; }
bool IsRed(uint32_t rgb) { return ((rgb >> 16) & 0xFF) > 150 && (rgb & 0xFF) < 100; }

// Frames alternate red and blue, so each one is seen arriving on screen.
std::vector<vdtest::Bytes> AlternatingClip(const std::string& folder, int frames)
{
    const std::string path = folder + "/alternating.h264";
    const int rc = vdtest::RunProgram(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "color=c=red:s=1920x1080:r=30,drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='eq(mod(n\\,2)\\,1)'",
         "-frames:v", std::to_string(frames), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast",
         "-tune", "zerolatency", "-bf", "0", "-x264-params", "aud=1:keyint=30", "-f", "h264", path});
    return rc == 0 ? vdtest::SplitAccessUnits(vdtest::ReadBytes(path)) : std::vector<vdtest::Bytes>();
}

class Client : public ITQAudioStreamPlayClient {
public:
    void OnPlayerInit(int, int, int) override {}
    void OnPlayerRelease() override {}
    void OnPcmData(const char*, int) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        out.push_back(Clock::now());
    }
    void SetVolume(float) override {}
    std::mutex mutex;
    std::vector<Clock::time_point> out;
};

}  // namespace

int main()
{
    std::string why;
    if (!vdtest::StartXvfb(&why)) {
        std::printf("no display: %s\n", why.c_str());
        return 1;
    }
    vdtest::App();
    char folderTemplate[] = "/tmp/viewdeck-bench-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);

    // ---- audio: packet in to PCM out -----------------------------------------
    {
        const std::string clip = vdtest::MakeAacClip(folder, 48000, 2, 3.0, 1000);
        const std::vector<vdtest::Bytes> packets = vdtest::SplitAdts(vdtest::ReadBytes(clip));
        Client client;
        std::vector<Clock::time_point> in;
        {
            AudioController::Controller controller;
            controller.RegisterClient(&client);
            controller.Start();
            for (const vdtest::Bytes& p : packets) {
                in.push_back(Clock::now());
                controller.AddData(reinterpret_cast<const char*>(p.data()), int(p.size()), 0);
                std::this_thread::sleep_for(std::chrono::microseconds(21333));  // as a sender sends
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::vector<double> latency;
        for (size_t i = 0; i < in.size() && i < client.out.size(); ++i)
            latency.push_back(Ms(client.out[i] - in[i]));
        std::printf("audio packet in to PCM out: %zu packets, p50 %.2f ms, p99 %.2f ms\n", latency.size(),
                    Percentile(latency, 0.5), Percentile(latency, 0.99));
    }

    // ---- video: start request to first picture, then per-frame latency ------
    CmdTcpManager::GetInstance()->OpenTcpServer();
    CmdTcpManager::GetInstance()->StartTcpServer();
    const uint16_t commandPort = uint16_t(AppState::GetInstance()->GetCmdServerPort());
    const std::vector<vdtest::Bytes> units = AlternatingClip(folder, 300);
    if (commandPort == 0 || units.empty()) {
        std::printf("no command port or no clip\n");
        return 1;
    }
    ScreenController controller;
    QWidget play;
    play.resize(1920, 1080);
    play.show();
    std::string started;
    controller.SetCallbackServerRouter([&](ScreenServerRouter::MessageType type, void* payload) {
        if (type == ScreenServerRouter::MessageType::ClientDisconnect) {
            std::unique_ptr<std::string> owned(static_cast<std::string*>(payload));
            return;
        }
        std::unique_ptr<ScreenStatusData> data(static_cast<ScreenStatusData*>(payload));
        if (type == ScreenServerRouter::MessageType::AVStartStatus && data->status) {
            const std::string uuid = data->uuid;
            QMetaObject::invokeMethod(&play, [&, uuid] {
                controller.CreateView(uuid, true, &play);
                if (auto* view = static_cast<QWidget*>(controller.GetView(uuid))) {
                    view->setGeometry(0, 0, 1920, 1080);
                    view->show();
                }
            }, Qt::QueuedConnection);
        }
    });
    vdtest::TestSender sender("bench-sender");
    sender.Connect(commandPort, 2);
    vdtest::Pump(100);
    const Clock::time_point startSent = Clock::now();
    sender.Send(ProtocolManager::AVStreamStartRequest(1, 0, 0));
    auto answer = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(sender.Expect(6, 102));
    vdtest::TcpClient video;
    if (!answer || !video.Connect(uint16_t(answer->videoPort))) {
        std::printf("no start answer\n");
        return 1;
    }
    auto* view = static_cast<MainWindow*>(controller.GetView("bench-sender"));
    const unsigned long window = view->VideoFrame()->winId();
    ScreenProbe probe;
    size_t next = 0;
    auto sendFrame = [&] {
        const vdtest::Bytes packet = vdtest::VideoPacket(units[next % units.size()], uint32_t(next + 1), 0);
        video.Send(packet.data(), packet.size());
        ++next;
    };
    auto isBlueFrame = [&](size_t index) { return (index % units.size()) % 2 == 1; };
    // Polls the middle of the picture until it shows that colour, running
    // the event loop between reads; false at the deadline.
    auto waitForColour = [&](bool blue, Clock::time_point deadline) {
        for (;;) {
            const uint32_t rgb = probe.Pixel(window, 960, 540);
            if (blue ? IsBlue(rgb) : IsRed(rgb))
                return true;
            if (Clock::now() >= deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    // Frames at 30 fps until the first picture shows.
    Clock::time_point lastSent = Clock::now() - std::chrono::seconds(1);
    const bool shown = vdtest::PumpUntil([&] {
        if (Clock::now() - lastSent >= std::chrono::milliseconds(33)) {
            sendFrame();
            lastSent = Clock::now();
        }
        const uint32_t rgb = probe.Pixel(window, 960, 540);
        return IsRed(rgb) || IsBlue(rgb);
    });
    std::printf("start request to first picture: %s %.1f ms (goal < 1000 ms)\n", shown ? "" : "(not shown)",
                Ms(Clock::now() - startSent));

    // Per frame: the next one goes out once the previous one is on screen and
    // a frame interval has passed since it was sent, so no frame waits behind
    // another and each is seen when its colour replaces the other. The frames
    // sent before the first picture showed are let through first. Bounded by
    // a frame count, a wait per frame and a time for the whole section.
    const double interval = 1000.0 / 30;
    const int kFrames = 240;                                   // 8 s of the clip
    const auto kFrameWait = std::chrono::milliseconds(500);    // 15 frame intervals
    const auto kSectionTime = std::chrono::seconds(30);
    const bool settled = shown && waitForColour(isBlueFrame(next - 1), Clock::now() + std::chrono::seconds(2));
    std::vector<double> latency;
    int sentFrames = 0;
    const Clock::time_point sectionStart = Clock::now();
    const Clock::time_point sectionEnd = sectionStart + kSectionTime;
    while (settled && sentFrames < kFrames && Clock::now() < sectionEnd) {
        const bool blue = isBlueFrame(next);
        const Clock::time_point sent = Clock::now();
        sendFrame();
        ++sentFrames;
        if (waitForColour(blue, std::min(sent + kFrameWait, sectionEnd)))
            latency.push_back(Ms(Clock::now() - sent));
        const Clock::time_point due = sent + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double, std::milli>(interval));
        while (Clock::now() < due) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    const double p50 = Percentile(latency, 0.5);
    const double p99 = Percentile(latency, 0.99);
    std::printf("1080p30 frame latency socket to screen: %zu of %d frames seen on screen in %.1f s%s\n",
                latency.size(), sentFrames, Ms(Clock::now() - sectionStart) / 1000,
                settled ? "" : " (the picture never settled on the last frame sent)");
    if (!latency.empty())
        std::printf("  p50 %.1f ms = %.2f frame intervals, p99 %.1f ms = %.2f frame intervals"
                    " (interval %.1f ms; goal p99 < 2 intervals = %.1f ms: %s)\n",
                    p50, p50 / interval, p99, p99 / interval, interval, 2 * interval,
                    p99 < 2 * interval ? "met" : "not met");
    video.Close();
    controller.CreateView("bench-sender", false, &play);
    vdtest::RunProgram({"rm", "-rf", folder});
    return 0;
}
