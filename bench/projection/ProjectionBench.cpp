// Projection display timings on this machine: from the first byte of a start
// request to the first picture on screen (p50/p99 over repeated starts of a
// sender that sends one key frame only, first thing, and answers a key-frame
// request with another), frame latency from the stream socket to the rendered
// picture for a 1080p30 clip (p50/p99), nine 640x360p30 senders at once (the
// frame rate each is shown at), resident memory while 100 senders come and
// go, and audio latency from packet in to PCM out. Runs on its own Xvfb, over
// loopback. The start is measured beside its plain reference
// (viewdeck_projection_peer: listen, map a window, GLX and libavcodec with
// the sink's threads, each picture drawn at once), start by start in turns,
// with the ratio of the two.
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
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
#include "bench/support/StampWindow.h"
#include "platform/sys/Memory.h"
#include "tests/support/Processes.h"
#include "tests/support/ViewdeckTestSupport.h"
#include "videosink/VidsinkApi.h"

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

// Frames alternate red and blue, so each one is seen arriving on screen. One
// key frame, the first: the sender's key-frame interval never runs out.
std::vector<vdtest::Bytes> AlternatingClip(const std::string& folder, int frames, const std::string& size)
{
    const std::string path = folder + "/alternating_" + size + ".h264";
    const int rc = vdtest::RunProgram(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "color=c=red:s=" + size + ":r=30,drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='eq(mod(n\\,2)\\,1)'",
         "-frames:v", std::to_string(frames), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast",
         "-tune", "zerolatency", "-bf", "0", "-x264-params", "aud=1:keyint=infinite:scenecut=0", "-f", "h264",
         path});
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
    // As the receiver program does, before any thread.
    ks::platform::BoundAllocatorArenas();
    std::string why;
    if (!vdtest::StartXvfb(&why)) {
        std::printf("no display: %s\n", why.c_str());
        return 1;
    }
    vdtest::App();
    VidsinkApi::KeepRendererAhead();  // as the receiver program does
    char folderTemplate[] = "/tmp/viewdeck-bench-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    // The view and its sink stamp their stages of a start (nothing has
    // stamped yet: the first stamp reads the variable), the plain reference
    // its own.
    const std::string stampFile = folder + "/projection.stamps", plainStampFile = folder + "/plain.stamps";
    setenv("KS_STAGE_STAMPS", stampFile.c_str(), 1);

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
    const std::vector<vdtest::Bytes> units = AlternatingClip(folder, 300, "1920x1080");
    const std::vector<vdtest::Bytes> smallUnits = AlternatingClip(folder, 300, "640x360");
    if (commandPort == 0 || units.empty() || smallUnits.empty()) {
        std::printf("no command port or no clip\n");
        return 1;
    }
    ScreenController controller;
    QWidget play;
    play.resize(1920, 1080);
    play.show();
    // Where each sender's view goes: the whole play widget, or a cell of
    // the 3 x 3 grid while nine are shown.
    std::map<std::string, QRect> places;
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
                    auto place = places.find(uuid);
                    view->setGeometry(place == places.end() ? QRect(0, 0, 1920, 1080) : place->second);
                    view->show();
                }
            }, Qt::QueuedConnection);
        }
    });
    ScreenProbe probe;
    auto colourShown = [&](const std::string& uuid, int x, int y) {
        auto* view = static_cast<MainWindow*>(controller.GetView(uuid));
        if (!view)
            return 0;
        const uint32_t rgb = probe.Pixel(view->VideoFrame()->winId(), x, y);
        return IsRed(rgb) ? 1 : IsBlue(rgb) ? 2 : 0;
    };
    struct Projection {
        std::unique_ptr<vdtest::TestSender> sender;
        vdtest::TcpClient video;
        size_t next = 0;
        bool keyFrameAnswered = false;
    };
    // A sender on the command port that asked to project and has its video
    // connection; null when it was not answered.
    auto project = [&](const std::string& uuid) {
        auto p = std::make_unique<Projection>();
        p->sender = std::make_unique<vdtest::TestSender>(uuid);
        p->sender->Connect(commandPort, 2);
        vdtest::Pump(100);
        return p;
    };
    auto answered = [&](Projection& p) {
        auto answer = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(p.sender->Expect(6, 102));
        return answer && answer->resultType == 1 && p.video.Connect(uint16_t(answer->videoPort));
    };
    // The next frame of the clip; a key-frame request is answered with the
    // clip's key frame, as a sender does.
    auto sendNext = [&](Projection& p, const std::vector<vdtest::Bytes>& clip) {
        size_t unit = p.next % clip.size();
        if (!p.keyFrameAnswered && p.sender->HasReceived(6, 113)) {
            p.keyFrameAnswered = true;
            unit = 0;
        }
        const vdtest::Bytes packet = vdtest::VideoPacket(clip[unit], uint32_t(p.next + 1), 0);
        p.video.Send(packet.data(), packet.size());
        ++p.next;
    };
    auto end = [&](const std::string& uuid) {
        controller.CreateView(uuid, false, &play);
        vdtest::Pump(50);
    };

    // The plain reference, started once; it says its start port when ready.
    kstest::ChildProcess peer({KS_PROJECTION_PEER}, {{"KS_STAGE_STAMPS", plainStampFile}});
    uint16_t peerPort = 0;
    vdtest::PumpUntil(
        [&] {
            std::istringstream said(peer.output());
            std::string word;
            int port = 0;
            if (said >> word >> port && word == "ready")
                peerPort = uint16_t(port);
            return peerPort != 0 || !peer.Running();
        },
        std::chrono::milliseconds(10000));
    if (peerPort == 0) {
        std::printf("the plain reference did not start: %s\n", peer.output().c_str());
        return 1;
    }
    // One start of the plain reference, as a sender does it: the start
    // connection is made first (as the command connection is), then the
    // clock runs from the start line; the video connection follows the port
    // answer, with the key frame first and then a frame every 33 ms, and the
    // picture is read from the window it names. The time to the first
    // picture, or a negative one when none showed in 5 s.
    auto plainStart = [&]() -> double {
        vdtest::TcpClient control, video;
        if (!control.Connect(peerPort))
            return -1;
        const Clock::time_point startSent = Clock::now();
        control.Send("start\n", 6);
        vdtest::Bytes said;
        unsigned long plainWindow = 0;
        bool connected = false;
        size_t sent = 0;
        Clock::time_point lastSent;
        auto lineValue = [&](const std::string& word) -> unsigned long {
            const std::string text(said.begin(), said.end());
            const size_t at = text.find(word + " ");
            const size_t end = at == std::string::npos ? at : text.find('\n', at);
            const size_t from = at + word.size() + 1;
            return end == std::string::npos ? 0 : std::stoul(text.substr(from, end - from));
        };
        const bool shown = vdtest::PumpUntil(
            [&] {
                control.ReadAvailable(&said);
                if (!connected) {
                    const unsigned long port = lineValue("port");
                    if (port == 0)
                        return false;
                    connected = video.Connect(uint16_t(port));
                    lastSent = Clock::now() - std::chrono::seconds(1);
                }
                if (connected && Clock::now() - lastSent >= std::chrono::milliseconds(33)) {
                    const vdtest::Bytes packet = vdtest::VideoPacket(units[sent % units.size()], uint32_t(sent + 1), 0);
                    video.Send(packet.data(), packet.size());
                    ++sent;
                    lastSent = Clock::now();
                }
                if (plainWindow == 0)
                    plainWindow = lineValue("window");
                if (plainWindow == 0)
                    return false;
                const uint32_t rgb = probe.Pixel(plainWindow, 960, 540);
                return IsRed(rgb) || IsBlue(rgb);
            },
            std::chrono::milliseconds(5000));
        return shown ? Ms(Clock::now() - startSent) : -1;
    };

    // Start request to first picture: the sender sends its key frame first
    // and then only predicted frames, 30 a second from its start answer on.
    // Each start is followed by one of the plain reference.
    std::vector<double> firstPicture, plainFirstPicture;
    std::vector<int64_t> starts, plainStarts;  // steady ns of each start request
    std::vector<double> startAnswer;
    int requested = 0;
    const int kStarts = 20;
    std::unique_ptr<Projection> last;
    std::string lastUuid;
    for (int run = 0; run < kStarts; ++run) {
        const std::string uuid = "first-" + std::to_string(run);
        auto p = project(uuid);
        const Clock::time_point startSent = Clock::now();
        starts.push_back(startSent.time_since_epoch().count());
        p->sender->Send(ProtocolManager::AVStreamStartRequest(1, 0, 0));
        if (!answered(*p)) {
            std::printf("no start answer\n");
            return 1;
        }
        startAnswer.push_back(Ms(Clock::now() - startSent));
        Clock::time_point lastSent = Clock::now() - std::chrono::seconds(1);
        const bool shown = vdtest::PumpUntil(
            [&] {
                if (Clock::now() - lastSent >= std::chrono::milliseconds(33)) {
                    sendNext(*p, units);
                    lastSent = Clock::now();
                }
                return colourShown(uuid, 960, 540) != 0;
            },
            std::chrono::milliseconds(5000));
        if (shown)
            firstPicture.push_back(Ms(Clock::now() - startSent));
        requested += p->keyFrameAnswered ? 1 : 0;
        if (run + 1 < kStarts) {
            end(uuid);
        } else {
            last = std::move(p);
            lastUuid = uuid;
        }
        // The renderer the receiver makes ahead for its next window is made
        // meanwhile (a second after a window took the last one, as between
        // two senders in a meeting room); the plain start then runs on a
        // machine as quiet as the projection's did.
        vdtest::Pump(1500);
        plainStarts.push_back(Clock::now().time_since_epoch().count());
        const double plain = plainStart();
        if (plain >= 0)
            plainFirstPicture.push_back(plain);
    }
    const double firstP50 = Percentile(firstPicture, 0.5), firstP99 = Percentile(firstPicture, 0.99);
    const double plainP50 = Percentile(plainFirstPicture, 0.5), plainP99 = Percentile(plainFirstPicture, 0.99);
    const double firstMax = firstPicture.empty() ? 0 : *std::max_element(firstPicture.begin(), firstPicture.end());
    std::printf("start request to first picture, %zu of %d starts shown: p50 %.1f ms, p99 %.1f ms, max %.1f ms;"
                " %d asked for a key frame\n",
                firstPicture.size(), kStarts, firstP50, firstP99, firstMax, requested);
    std::printf("  plain reference, %zu of %d starts shown: p50 %.1f ms, p99 %.1f ms; projection / plain: p50 %.2f,"
                " p99 %.2f (goal p50 <= 1.2 and never over 300 ms: %s)\n",
                plainFirstPicture.size(), kStarts, plainP50, plainP99, plainP50 > 0 ? firstP50 / plainP50 : 0,
                plainP99 > 0 ? firstP99 / plainP99 : 0,
                plainP50 > 0 && firstP50 <= 1.2 * plainP50 && firstMax <= 300 &&
                        firstPicture.size() == size_t(kStarts)
                    ? "met"
                    : "not met");
    std::printf("  of which start request to start answer read: p50 %.1f ms, p99 %.1f ms\n",
                Percentile(startAnswer, 0.5), Percentile(startAnswer, 0.99));
    {
        // Each start's way to its first picture: ms from the start request to
        // each stage's first stamp before the next start, p50 over the starts.
        namespace stamps = ks::platform::stamps;
        using stamps::Stage;
        const auto records = stamps::ReadFile(stampFile), plainRecords = stamps::ReadFile(plainStampFile);
        auto p50 = [](const std::vector<stamps::Record>& r, const std::vector<int64_t>& t0s, Stage stage) {
            std::vector<double> ms;
            for (size_t i = 0; i < t0s.size(); ++i) {
                const int64_t first =
                    ksbench::FirstStamp(r, stage, t0s[i], i + 1 < t0s.size() ? t0s[i + 1] : INT64_MAX);
                if (first >= 0)
                    ms.push_back(double(first - t0s[i]) / 1e6);
            }
            char text[32] = "n/a";
            if (!ms.empty())
                std::snprintf(text, sizeof text, "%.1f", Percentile(ms, 0.5));
            return std::string(text);
        };
        const struct {
            const char* name;
            Stage stage;
        } kStartStages[] = {
            {"view asked to open its sink (plain: window opening)", Stage::kViewOpen},
            {"sink made, its open starts", Stage::kSinkOpening},
            {"sink open (plain: window, GL and decoder ready)", Stage::kSinkOpened},
            {"first packet read (plain)", Stage::kRead},
            {"first frame in the sink", Stage::kSinkQueued},
            {"first decoded", Stage::kDecoded},
            {"first drawn (the picture shows once the sink's window has its size)", Stage::kDrawn},
        };
        std::printf("  start's stages, ms from the start request, p50: %-38s %-10s %-10s\n", "", "projection",
                    "plain");
        for (const auto& s : kStartStages)
            std::printf("    %-82s %-10s %-10s\n", s.name, p50(records, starts, s.stage).c_str(),
                        p50(plainRecords, plainStarts, s.stage).c_str());
    }
    auto* view = static_cast<MainWindow*>(controller.GetView(lastUuid));
    if (!view) {
        std::printf("no view\n");
        return 1;
    }
    const bool shown = !firstPicture.empty();
    const unsigned long window = view->VideoFrame()->winId();
    size_t& next = last->next;
    auto sendFrame = [&] { sendNext(*last, units); };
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
    last->video.Close();
    end(lastUuid);
    last.reset();

    // ---- nine 640x360p30 senders at once -------------------------------------
    {
        const int kSenders = 9;
        std::vector<std::unique_ptr<Projection>> nine;
        std::vector<std::string> uuids;
        for (int i = 0; i < kSenders; ++i) {
            uuids.push_back("nine-" + std::to_string(i));
            places[uuids.back()] = QRect((i % 3) * 640, (i / 3) * 360, 640, 360);
            nine.push_back(project(uuids.back()));
        }
        for (auto& p : nine)
            p->sender->Send(ProtocolManager::AVStreamStartRequest(1, 0, 0));
        bool all = true;
        for (auto& p : nine)
            all = answered(*p) && all;
        if (!all) {
            std::printf("nine senders: not all answered\n");
        } else {
            // Each sender sends 30 frames a second; every window's middle
            // pixel is read over and over, and each change of colour is a new
            // frame on screen. Counted over 10 s after a 1 s start.
            const auto kWarm = std::chrono::seconds(1);
            const auto kMeasure = std::chrono::seconds(10);
            const Clock::time_point begin = Clock::now();
            std::vector<int> lastColour(kSenders, 0), changes(kSenders, 0);
            int sentInWindow = 0;
            Clock::time_point nextSend = begin;
            while (Clock::now() < begin + kWarm + kMeasure) {
                const bool measuring = Clock::now() >= begin + kWarm;
                if (Clock::now() >= nextSend) {
                    for (auto& p : nine)
                        sendNext(*p, smallUnits);
                    if (measuring)
                        ++sentInWindow;
                    nextSend += std::chrono::microseconds(33333);
                }
                for (int i = 0; i < kSenders; ++i) {
                    const int colour = colourShown(uuids[i], 320, 180);
                    if (colour != 0 && colour != lastColour[i]) {
                        if (measuring && lastColour[i] != 0)
                            ++changes[i];
                        lastColour[i] = colour;
                    }
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
            double lowest = 1e9;
            std::printf("nine 640x360p30 senders, frames shown / frames sent over %lld s:",
                        static_cast<long long>(kMeasure.count()));
            for (int i = 0; i < kSenders; ++i) {
                const double ratio = sentInWindow ? double(changes[i]) / sentInWindow : 0;
                lowest = std::min(lowest, ratio);
                std::printf(" %.3f", ratio);
            }
            std::printf("\n  lowest %.3f (goal >= 0.99: %s)\n", lowest, lowest >= 0.99 ? "met" : "not met");
        }
        for (const std::string& uuid : uuids)
            end(uuid);
        places.clear();
    }

    // ---- resident memory while 100 senders come and go -----------------------
    {
        size_t afterFirst = 0;
        const int kSenders = 100;
        for (int i = 0; i < kSenders; ++i) {
            const std::string uuid = "memory-" + std::to_string(i);
            auto p = project(uuid);
            p->sender->Send(ProtocolManager::AVStreamStartRequest(1, 0, 0));
            if (answered(*p)) {
                for (int f = 0; f < 30; ++f)
                    sendNext(*p, smallUnits);
                vdtest::PumpUntil([&] { return colourShown(uuid, 320, 180) != 0; }, std::chrono::milliseconds(3000));
            }
            p->video.Close();
            end(uuid);
            p.reset();
            vdtest::Pump(20);
            if (i == 0)
                afterFirst = ks::platform::ResidentBytes();
        }
        vdtest::Pump(500);
        const size_t afterAll = ks::platform::ResidentBytes();
        const double growth = (double(afterAll) - double(afterFirst)) / (1024.0 * 1024.0);
        std::printf("resident memory: %.1f MB after the first sender, %.1f MB after %d came and went: %+.1f MB "
                    "(goal within 30 MB: %s)\n",
                    afterFirst / (1024.0 * 1024.0), afterAll / (1024.0 * 1024.0), kSenders, growth,
                    growth <= 30 ? "met" : "not met");
    }
    VidsinkApi::EndRendererAhead();
    vdtest::RunProgram({"rm", "-rf", folder});
    return 0;
}
