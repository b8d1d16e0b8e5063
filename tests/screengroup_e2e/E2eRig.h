// The pieces of the screen-group end-to-end tests: a receiver (its Xvfb,
// folders and program in its node's namespace), FFmpeg's own round trip of
// a screen as the colour reference, a scripted command peer that speaks the
// command channel from a node of its own, and a TCP listener in a node that
// counts who connects to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command/messages/DataBuffer.h"
#include "tests/support/GroupNet.h"
#include "tests/support/Processes.h"

namespace sge {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

// A display for a program in node `node`: an Xvfb whose socket file serves
// that namespace (a display number just given up by another server may
// lose its socket file to that server's late clean-up: then another one).
std::unique_ptr<kstest::XvfbServer> NodeDisplay(kstest::GroupNet& net, int node, int width, int height);

struct Receiver {
    // `program` runs in node `node` of `net` on a display of its own.
    Receiver(kstest::GroupNet& net, int node, const std::string& program);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    bool ready() const { return peer && peer->started(); }
    const std::string& display() const { return xvfb->display(); }
    const std::string& why() const { return xvfb->why(); }

    std::unique_ptr<kstest::XvfbServer> xvfb;
    std::string address;
    std::string folder;
    std::unique_ptr<kstest::NodeProcess> peer;
};

// The colours FFmpeg itself gets for the display's screen taken by its own
// grabber, coded by x264 and decoded again, at the points; empty on failure.
std::vector<uint32_t> FfmpegRoundTrip(const std::string& display, const std::string& folder,
                                      const std::vector<std::pair<int, int>>& points);

// The middle of each colour bar, half way down.
std::vector<std::pair<int, int>> BarCentres();

std::string Hex(uint32_t rgb);

// A command client of the receiver's command port from inside a node: it
// writes the envelopes it is given and decodes what the receiver sends.
class CommandPeer {
public:
    CommandPeer(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port);
    ~CommandPeer();
    CommandPeer(const CommandPeer&) = delete;
    CommandPeer& operator=(const CommandPeer&) = delete;
    bool connected() const { return m_fd >= 0; }
    bool Send(const std::shared_ptr<DataBuffer>& bytes);
    // Waits (bounded) until a message (family, number) came; its sequence.
    bool WaitFor(int cmdType, int cmdNum, uint32_t* sequence = nullptr);
    int Count(int cmdType, int cmdNum);

private:
    void Read();
    int m_fd = -1;
    std::string m_key;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<std::pair<int, uint32_t>> m_seen;  // (type * 256 + num, sequence), under m_mutex
};

// A TCP listener bound in a node (port 0: any), counting the connections it
// accepted; they are kept open.
class NodeListener {
public:
    NodeListener(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port = 0);
    ~NodeListener();
    NodeListener(const NodeListener&) = delete;
    NodeListener& operator=(const NodeListener&) = delete;
    unsigned short port() const { return m_port; }
    int Accepted();

private:
    int m_fd = -1;
    unsigned short m_port = 0;
    std::vector<int> m_accepted;
};

}  // namespace sge
