// The mouse-control daemon on a private desktop, for its tests and its
// benchmark: a 1920 x 1080 Xvfb, the real Remotd program, a watcher window on
// that display, and UDP senders bound to chosen local addresses. Made inside
// a network namespace: the daemon binds the namespace's adapter address.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "command/messages/DataBuffer.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PointerWatch.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace rdtest {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
using Point = std::pair<int, int>;
using Builder = std::shared_ptr<DataBuffer> (*)(int, int, int, double, double);

// Sender units (0 to 65535 over the screen) that land in the middle of pixel `px`.
double Units(int px, int extent);
std::string Text(const std::shared_ptr<DataBuffer>& bytes);

// A sender of the daemon's datagrams from a chosen local address.
class UdpSender : public kstest::UdpSender {
public:
    using kstest::UdpSender::UdpSender;
    bool Mouse(Builder build, double x, double y, int enable = 1);
    bool MoveTo(Point p);
};

// Every "Remotd.<severity>." file of the daemon's log folder, concatenated
// (the INFO files hold every line, the WARNING files the warnings and errors).
std::string DaemonLog(const std::string& severity = "INFO");
// Waits (bounded) until the log holds `text`.
bool LogHas(const std::string& text);
// The rest of the first log line after `prefix`.
std::string LoggedValue(const std::string& prefix);

struct Desk {
    explicit Desk(const kstest::NamespaceAddresses& net);
    bool ready() const { return watch && watch->ok() && port > 0; }
    bool PointerAt(Point p);

    kstest::XvfbServer xvfb;
    std::unique_ptr<PointerWatch> watch;
    std::unique_ptr<kstest::ChildProcess> daemon;
    std::string address;  // the adapter address the daemon bound
    std::string other;    // the other end of the veth pair: the granted sender
    int port = 0;
};

}  // namespace rdtest
