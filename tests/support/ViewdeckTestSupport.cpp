/*
 * Lets a test play both the sending and the receiving end over loopback, with synthetic clips, a
 * virtual display and a Qt application. Clips come from ffmpeg and are cut into frames, from which
 * the packet helpers build what is sent. Waiting for a reply goes through PumpUntil, which runs Qt
 * events between polls so that work on the same thread can go on. StartXvfb must come before the
 * first App call, because Qt chooses its platform when the application object is built.
 */
#include "tests/support/ViewdeckTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Processes.h"
#include "tests/support/StreamPackets.h"

namespace vdtest {
namespace {

// Before main, so no OpenAL device opens on another back end first.
const bool kWaveConfigured = !WaveFile().empty();

}  // namespace

// Sets up OpenAL Soft on the first call and returns the same path afterwards. The process id in
// the names keeps test programs running side by side from sharing a file.
const std::string& WaveFile()
{
    static const std::string wave = [] {
        const std::string base = "/tmp/viewdeck-wave-" + std::to_string(getpid());
        {
            std::ofstream conf(base + ".conf");
            conf << "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n"
                    "[wave]\nfile = " << base << ".wav\n";
        }
        setenv("ALSOFT_CONF", (base + ".conf").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
        // atexit takes a plain function, which cannot capture base, so the paths are built again.
        std::atexit([] {
            const std::string b = "/tmp/viewdeck-wave-" + std::to_string(getpid());
            std::remove((b + ".conf").c_str());
            std::remove((b + ".wav").c_str());
        });
        return base + ".wav";
    }();
    return wave;
}

int RunProgram(const std::vector<std::string>& argv) { return kstest::RunProgram(argv); }

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool StartXvfb(std::string* whyNot)
{
    static const bool started = [] {
        if (kstest::ProgramXvfb(1920, 1080).empty())
            return false;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }();
    // The first attempt passed no place for a reason, so after a failure the call is repeated to
    // fill whyNot.
    if (!started)
        kstest::ProgramXvfb(1920, 1080, whyNot);
    return started;
}

QApplication* App()
{
    // QApplication keeps referring to argc and argv, so they are static and stay valid as long as
    // it does.
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "viewdeck_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives as long as the process
    }();
    return app;
}

// The condition is checked before the deadline, so one that already holds succeeds even with a
// bound of zero. Call it on the thread whose Qt events are to run.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Pump(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The file name leaves out tone and duration, so clips that differ just in those overwrite each
// other within one folder. Returns an empty string when ffmpeg fails.
std::string MakeAacClip(const std::string& folder, int sampleRate, int channels, double seconds, int frequency)
{
    const std::string path = folder + "/tone_" + std::to_string(sampleRate) + "_" + std::to_string(channels) + ".aac";
    const std::string source = "sine=frequency=" + std::to_string(frequency) +
                               ":sample_rate=" + std::to_string(sampleRate) + ":duration=" + std::to_string(seconds);
    const int rc = kstest::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               source, "-ac", std::to_string(channels), "-c:a", "aac", "-b:a", "128k", "-f", "adts",
                               path});
    return rc == 0 ? path : std::string();
}

// Returns frames with their headers, and stops at the first bad sync word or cut-off frame,
// keeping those found before it.
std::vector<Bytes> SplitAdts(const Bytes& stream)
{
    std::vector<Bytes> frames;
    size_t at = 0;
    while (at + 7 <= stream.size()) {
        if (stream[at] != 0xFF || (stream[at + 1] & 0xF0) != 0xF0)
            break;
        // The 13-bit length is spread over three bytes and counts the header: 0x80, 0x2E and 0x7F
        // give 0 + 368 + 3 = 371. A length of zero would keep the loop in place, so values below 7
        // end it.
        const size_t length = (size_t(stream[at + 3] & 0x03) << 11) | (size_t(stream[at + 4]) << 3) |
                              (size_t(stream[at + 5]) >> 5);
        if (length < 7 || at + length > stream.size())
            break;
        frames.emplace_back(stream.begin() + long(at), stream.begin() + long(at + length));
        at += length;
    }
    return frames;
}

// x264's threads are fixed: with zerolatency it cuts each picture into one
// slice per thread, and would take their count from the machine's cores.
std::string MakeH264Clip(const std::string& folder, int width, int height, int frames)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string path = folder + "/clip_" + size + ".h264";
    // aud=1 puts a delimiter before each picture, which SplitAccessUnits needs to find the cuts.
    const int rc = kstest::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=" + size + ":rate=30", "-frames:v", std::to_string(frames), "-c:v",
                               "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-tune", "zerolatency",
                               "-bf", "0", "-x264-params", "aud=1:keyint=30:threads=4", "-f", "h264", path});
    return rc == 0 ? path : std::string();
}

// Cuts in front of access unit delimiters, NAL type 9. Bytes ahead of the first one are dropped,
// and a stream without delimiters gives an empty list.
std::vector<Bytes> SplitAccessUnits(const Bytes& s)
{
    std::vector<Bytes> units;
    size_t unitStart = 0;
    bool started = false;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (!(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) || (s[i + 3] & 0x1F) != 9)
            continue;
        // The extra zero of a four-byte start code belongs to the new unit: in 00 00 00 01 09 the
        // match is at 1 and the cut at 0.
        size_t codeStart = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
        if (started && codeStart > unitStart)
            units.emplace_back(s.begin() + long(unitStart), s.begin() + long(codeStart));
        unitStart = codeStart;
        started = true;
        i += 3;
    }
    if (started && unitStart < s.size())
        units.emplace_back(s.begin() + long(unitStart), s.end());
    return units;
}

TcpClient::~TcpClient() { Close(); }

bool TcpClient::Connect(uint16_t port)
{
    Close();
    m_fd = kstest::ConnectLoopback(port);
    return m_fd >= 0;
}

// send may take part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a closed
// peer into a false result instead of SIGPIPE.
bool TcpClient::Send(const void* bytes, size_t length)
{
    const char* p = static_cast<const char*>(bytes);
    while (length > 0 && m_fd >= 0) {
        const ssize_t n = send(m_fd, p, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return length == 0;
}

// Does not block. False means closed or failed, but bytes read before that are already in out;
// true with nothing added means no data yet.
bool TcpClient::ReadAvailable(Bytes* out)
{
    if (m_fd < 0)
        return false;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            out->insert(out->end(), buf, buf + n);
            continue;
        }
        if (n == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

void TcpClient::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

TestSender::TestSender(std::string uuid) : m_uuid(std::move(uuid))
{
    // The counter gives senders in one process separate keys, so their streams are not mixed when
    // deserialized.
    static int n = 0;
    m_key = "viewdeck-test-sender-" + std::to_string(++n);
}

TestSender::~TestSender() { DifferentProtocol::DropKey(m_key); }

bool TestSender::Connect(uint16_t commandPort, int deviceType)
{
    if (!m_client.Connect(commandPort))
        return false;
    Send(ProtocolManager::SessionConnectRequest(1, "Sender " + m_uuid, deviceType, "", 0, "1.0", {}, m_uuid,
                                                "127.0.0.1"));
    return true;
}

void TestSender::Send(const std::shared_ptr<DataBuffer>& bytes)
{
    if (bytes && bytes->length > 0)
        m_client.Send(bytes->data, size_t(bytes->length));
}

void TestSender::Poll()
{
    Bytes bytes;
    m_client.ReadAvailable(&bytes);
    if (bytes.empty())
        return;
    auto chunk = std::make_shared<DataBuffer>(reinterpret_cast<const char*>(bytes.data()), int32_t(bytes.size()));
    for (auto& m : DifferentProtocol::Deserialize(m_key, chunk, true))
        if (m && m->cmdType != 0)  // Pings
            m_pending.push_back(m);
}

// Takes the first match out of the queue and leaves the others, so replies can be expected in
// another order than they came. Returns null when the wait runs out.
std::shared_ptr<SDK_Message::MessageHeader> TestSender::Expect(int cmdType, int cmdNum)
{
    std::shared_ptr<SDK_Message::MessageHeader> found;
    PumpUntil([&] {
        Poll();
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            if ((*it)->cmdType == cmdType && (*it)->cmdNum == char(cmdNum)) {
                found = *it;
                m_pending.erase(it);
                return true;
            }
        return false;
    });
    return found;
}

// Does not wait, and leaves the match queued for a later Expect.
bool TestSender::HasReceived(int cmdType, int cmdNum)
{
    Poll();
    for (auto& m : m_pending)
        if (m->cmdType == cmdType && m->cmdNum == char(cmdNum))
            return true;
    return false;
}

Bytes VideoPacket(const Bytes& payload, uint32_t sequence, uint32_t timestamp)
{
    return kstest::VideoPacket(static_cast<int32_t>(payload.size()), sequence, timestamp, payload);
}

Bytes AudioPacket(const Bytes& payload, uint32_t timestamp)
{
    return kstest::AudioPacket(static_cast<int32_t>(payload.size()), timestamp, payload);
}

UdpReceiver::UdpReceiver()
{
    m_fd = kstest::BindLoopback(SOCK_DGRAM | SOCK_CLOEXEC);
    m_port = kstest::LocalPort(m_fd);
}

UdpReceiver::~UdpReceiver()
{
    if (m_fd >= 0)
        close(m_fd);
}

// Takes one datagram per call and cuts it off after 2048 bytes. An empty result means the bound
// passed.
Bytes UdpReceiver::Receive(std::chrono::milliseconds bound)
{
    Bytes datagram;
    PumpUntil(
        [&] {
            uint8_t buf[2048];
            const ssize_t n = recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0)
                datagram.assign(buf, buf + n);
            return n > 0;
        },
        bound);
    return datagram;
}

}  // namespace vdtest
