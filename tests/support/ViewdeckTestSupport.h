// Helpers of the projection display tests: a real Xvfb and one QApplication
// per process, clips made by ffmpeg at test time, a sender on the real
// command port and its stream connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"

class QApplication;

namespace vdtest {

using Bytes = std::vector<uint8_t>;

// The file OpenAL Soft's wave writer writes (44100 Hz, stereo, s16): every
// test of this executable plays through it, set up before main because
// OpenAL reads its configuration once per process. Each device that opens
// rewrites it; it is finished when the device closes.
const std::string& WaveFile();

// kstest::RunProgram, under the name the program's tests call it by.
int RunProgram(const std::vector<std::string>& argv);
Bytes ReadBytes(const std::string& path);

// Xvfb (1920x1080, GLX) on a free display, once per process; sets DISPLAY.
// False with the reason when it cannot start.
bool StartXvfb(std::string* whyNot);
// The process's QApplication on that display, made on first use.
QApplication* App();
// Runs the Qt event loop until the condition holds (bounded; never a timing
// assertion). True when it held.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::milliseconds(15000));
// Runs the event loop for a moment.
void Pump(int milliseconds);

// A left click at (x, y) of the screen, injected with XTest into the
// display of DISPLAY. False without a display or XTest.
bool ClickLeftAt(int x, int y);

// The pixel at (x, y) of an X window as 0xRRGGBB; all bits set when it
// cannot be read.
uint32_t WindowPixel(unsigned long window, int x, int y);

// A sine of `frequency` Hz, `seconds` long, AAC in ADTS frames. Empty when
// ffmpeg fails.
std::string MakeAacClip(const std::string& folder, int sampleRate, int channels, double seconds, int frequency);
// The ADTS frames of a stream, each with its 7- or 9-byte header.
std::vector<Bytes> SplitAdts(const Bytes& stream);

// A moving test pattern as Annex-B H.264 with access unit delimiters, no
// B-frames. Empty when ffmpeg fails.
std::string MakeH264Clip(const std::string& folder, int width, int height, int frames);
std::vector<Bytes> SplitAccessUnits(const Bytes& stream);

// A blocking TCP connection to 127.0.0.1; false when it is refused.
class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    bool Connect(uint16_t port);
    bool Send(const void* bytes, size_t length);
    // Bytes that arrived, without waiting; false once the peer closed.
    bool ReadAvailable(Bytes* out);
    void Close();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A sender on the receiver's command port: identified by a session connect
// request, then talks and reads decoded messages.
class TestSender {
public:
    explicit TestSender(std::string uuid);
    ~TestSender();
    bool Connect(uint16_t commandPort, int deviceType);
    void Send(const std::shared_ptr<DataBuffer>& bytes);
    // The first message of that family and number that arrives (earlier ones
    // of other kinds are kept); null when none comes. Pumps the event loop.
    std::shared_ptr<SDK_Message::MessageHeader> Expect(int cmdType, int cmdNum);
    // Whether a message of that kind has arrived so far (no waiting).
    bool HasReceived(int cmdType, int cmdNum);
    void Close() { m_client.Close(); }
    const std::string& uuid() const { return m_uuid; }

private:
    void Poll();
    std::string m_uuid;
    std::string m_key;
    TcpClient m_client;
    std::list<std::shared_ptr<SDK_Message::MessageHeader>> m_pending;
};

// A stream connection of a sender: video packets carry a 12-byte header
// (length, sequence, timestamp), audio packets an 8-byte one (length,
// timestamp), all big-endian.
Bytes VideoPacket(const Bytes& payload, uint32_t sequence, uint32_t timestamp);
Bytes AudioPacket(const Bytes& payload, uint32_t timestamp);

// A UDP socket on 127.0.0.1 with a free port, for the touch-back datagrams.
class UdpReceiver {
public:
    UdpReceiver();
    ~UdpReceiver();
    uint16_t port() const { return m_port; }
    // One datagram, waiting while pumping the event loop; empty when none.
    Bytes Receive(std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

}  // namespace vdtest
