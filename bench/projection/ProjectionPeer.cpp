// The projection benchmark's plain reference: one projection's start done
// with the libraries only, with nothing of ours in the path.
//
//   viewdeck_projection_peer
//     Listens on a free loopback port for senders' start connections and
//     prints "ready <port>". Per sender, one at a time: on its line "start"
//     it does a projection's work in the receiver's order: listens for the
//     video connection on a free loopback port and answers "port <n>"; maps
//     a window over the whole screen of $DISPLAY with a GLX context and
//     opens libavcodec's H.264 decoder with the sink's threads (low delay,
//     as many slice threads as cores, 1 to 4) and answers "window <id>";
//     then takes the video connection and decodes each packet of the
//     projection's framing (32-bit big-endian length, sequence and
//     timestamp, then the Annex B bytes) as it arrives and draws every
//     picture at once. No queue and no playback clock. The sender's end is
//     the close of its start connection; its window goes with it.
//
// Ends when it is signalled.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/PlainView.h"
#include "platform/stamps/StageStamps.h"

namespace {

using ksbench::Fd;

// The sender is ours, but a length is still checked before it sizes a buffer.
constexpr uint32_t kMaxPacketBytes = 16u << 20;
constexpr size_t kHeaderBytes = 12;

// A listening loopback socket on a free port; its port through *port.
Fd Listen(uint16_t* port)
{
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (fd.get() < 0 || bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(fd.get(), 4) != 0 || getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0)
        return Fd();
    *port = ntohs(at.sin_port);
    return fd;
}

bool SendLine(int fd, const std::string& line)
{
    const std::string text = line + "\n";
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Waits for "start" on the sender's start connection; false when it closed.
bool ReadStart(int fd)
{
    std::string got;
    char c = 0;
    while (got != "start") {
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c != '\n')
            got += c;
    }
    return true;
}

// One sender's projection, from its start line to the close of its start
// connection.
void Project(int control)
{
    if (!ReadStart(control))
        return;
    uint16_t videoPort = 0;
    const Fd listener = Listen(&videoPort);
    if (listener.get() < 0 || !SendLine(control, "port " + std::to_string(videoPort)))
        return;
    namespace stamps = ks::platform::stamps;
    stamps::Stamp(stamps::Stage::kViewOpen, 0);
    ksbench::GlView view;
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    ksbench::CodecContext decoder = ksbench::OpenDecoder(threads);
    ksbench::Frame picture(av_frame_alloc());
    ksbench::Packet packet(av_packet_alloc());
    if (!view.Open() || !decoder || !picture || !packet) {
        std::fprintf(stderr, "peer: no window or no decoder\n");
        return;
    }
    stamps::Stamp(stamps::Stage::kSinkOpened, 0);
    if (!SendLine(control, "window " + std::to_string(view.window())))
        return;

    std::optional<Fd> stream;  // the video connection, once taken
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> block(65536);
    std::vector<uint8_t> frame;
    for (;;) {
        const int watched = stream ? stream->get() : listener.get();
        pollfd p[2] = {{watched, POLLIN, 0}, {control, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents) {
            char c;
            if (recv(control, &c, 1, MSG_DONTWAIT) == 0)
                return;  // the sender ended
        }
        if (!p[0].revents)
            continue;
        if (!stream) {
            const int accepted = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0)
                stream.emplace(accepted);
            continue;
        }
        const ssize_t n = recv(stream->get(), block.data(), block.size(), 0);
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        buffer.insert(buffer.end(), block.begin(), block.begin() + n);
        size_t used = 0;
        while (buffer.size() - used >= kHeaderBytes) {
            const uint32_t length = ksbench::Big32(buffer.data() + used);
            if (length == 0 || length > kMaxPacketBytes) {
                std::fprintf(stderr, "peer: packet length %u out of range\n", length);
                return;
            }
            if (buffer.size() - used - kHeaderBytes < length)
                break;
            // Copied once, as the receiver does, with the zeroed tail the
            // decoder reads past the end.
            frame.assign(buffer.begin() + static_cast<long>(used + kHeaderBytes),
                         buffer.begin() + static_cast<long>(used + kHeaderBytes + length));
            frame.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            packet->data = frame.data();
            packet->size = static_cast<int>(length);
            stamps::Stamp(stamps::Stage::kRead, 0);
            if (avcodec_send_packet(decoder.get(), packet.get()) == 0)
                while (avcodec_receive_frame(decoder.get(), picture.get()) == 0) {
                    stamps::Stamp(stamps::Stage::kDecoded, 0);
                    view.Draw(*picture);
                    stamps::Stamp(stamps::Stage::kDrawn, 0);
                    av_frame_unref(picture.get());
                }
            used += kHeaderBytes + length;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(used));
    }
}

}  // namespace

int main()
{
    uint16_t port = 0;
    const Fd listener = Listen(&port);
    if (listener.get() < 0) {
        std::fprintf(stderr, "peer: cannot listen\n");
        return 1;
    }
    ksbench::Say(("ready " + std::to_string(port)).c_str());
    for (;;) {
        const Fd control(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (control.get() < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        const int on = 1;
        setsockopt(control.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Project(control.get());
    }
}
