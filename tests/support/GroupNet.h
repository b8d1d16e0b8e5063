// A meeting-room network of our own for tests and benchmarks that run several
// receivers at once: one network namespace per receiver ("node"), each with
// one veth link into a switch namespace whose bridge joins them all, so every
// node reaches every other on <prefix>.0/24 (node i is <prefix>.<10 + i>) and
// sees exactly one adapter besides loopback. Nothing of it touches the
// machine's own network; it all goes when the object does.
//
// The prefix is three dotted octets from KS_GROUPNET_PREFIX, default
// "10.78.0": two runs on one machine each take their own. A value that is not
// three octets of 0 to 255 (no leading zeros, which some tools read as octal)
// leaves the network unmade, and why() names the variable.
//
// NodeProcess starts a program inside a node's namespace, with a sysfs of its
// own (adapter facts read from /sys then describe the node's links), its
// stdin and stdout a line channel to the test and its stderr kept in a file.
// X displays are reached from any namespace through their socket files.
//
// Needs root (CI runs as root); without it ready() is false and why() says
// why, and the caller skips (as root it fails: the network is to be had).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kstest {

// The prefix a value of KS_GROUPNET_PREFIX gives: "10.78.0" for null or
// empty (unset), the value itself when it is three dotted octets, else "".
std::string GroupNetPrefix(const char* text);

class GroupNet {
public:
    explicit GroupNet(int nodes);
    ~GroupNet();
    GroupNet(const GroupNet&) = delete;
    GroupNet& operator=(const GroupNet&) = delete;

    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }
    int size() const { return static_cast<int>(m_nodes.size()); }
    // The node's address ("10.78.0.10" for node 0 with the default prefix)
    // and its adapter's name.
    const std::string& Address(int node) const { return m_nodes.at(node).address; }
    const std::string& Adapter(int node) const { return m_nodes.at(node).ifname; }
    int NamespaceFd(int node) const { return m_nodes.at(node).netns; }
    // Runs `body` with the calling thread inside the node's namespace.
    void Within(int node, const std::function<void()>& body);

    // How a node's link breaks, as links of a meeting room break: Silent,
    // its port on the bridge stops forwarding (the carrier stays up and every
    // frame is dropped, as in a radio loss); Down, its adapter goes down in
    // its namespace (a cable pulled). Restoring waits until the link runs
    // again. True when the commands succeeded.
    enum class Break { Silent, Down };
    bool BreakLink(int node, Break how);
    bool RestoreLink(int node, Break how);
    // Runs `body` with the calling thread inside the switch's namespace,
    // where every node's link meets the bridge.
    void WithinSwitch(const std::function<void()>& body);
    // Every TCP connection made on the link from now on uses the congestion
    // control `name` ("cubic"), whatever the machine's default, as the
    // route of each node's link says (an adapter taken down and up again
    // gets the kernel's route back, without it). True when every node took it.
    bool UseCongestionControl(const std::string& name);

private:
    struct Node {
        std::string address;
        std::string ifname;
        int netns = -1;
    };
    bool WithinFd(int fd, const std::function<void()>& body);

    int m_home = -1;
    int m_switch = -1;
    std::vector<Node> m_nodes;
    bool m_ready = false;
    std::string m_why;
};

// A node's link narrowed to `bytesPerSecond` both ways (0: as wide as the
// machine carries it) and each way `delay` late, for as long as the object
// lives, as a slow or far Wi-Fi is (the kernel here has no netem): the
// node's port moves off the group's bridge onto a bridge of its own with a
// tap, a hub (vde_switch) serves that tap, and a filter (wirefilter) passes
// the frames between the hub and a second tap on the group's bridge at that
// rate and that late, queueing what waits. Set changes both while the link
// runs (through the filter's management socket), as a Wi-Fi's rate changes.
// Needs Debian's vde2; without it, or when a step fails, ready() is false
// and why() says why. The destructor ends both programs and puts the port
// back.
class NarrowLink {
public:
    NarrowLink(GroupNet& net, int node, long bytesPerSecond,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~NarrowLink();
    NarrowLink(const NarrowLink&) = delete;
    NarrowLink& operator=(const NarrowLink&) = delete;
    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }
    // The link's rate (0: unlimited) and one-way delay from now on, each
    // frame's delay `jitter` more or less at random (uniformly; frames keep
    // their order, as on a busy Wi-Fi); true when the filter took both.
    bool Set(long bytesPerSecond, std::chrono::milliseconds delay,
             std::chrono::milliseconds jitter = std::chrono::milliseconds(0));

private:
    GroupNet& m_net;
    const int m_node;
    std::string m_folder;
    bool m_moved = false;
    bool m_ready = false;
    std::string m_why;
};

class NodeProcess {
public:
    // `netns` -1: the test's own namespace. `argv[0]` is searched on PATH.
    NodeProcess(int netns, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& extraEnv = {});
    // Closes stdin, gives the program `quitMs` to end, then kills it.
    ~NodeProcess();
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    bool started() const { return m_pid > 0; }
    int pid() const { return m_pid; }
    void SetQuitBound(int ms) { m_quitMs = ms; }

    // One line to the program's stdin.
    bool Send(const std::string& line);
    // The first output line not taken yet that is `prefix` or begins with
    // `prefix` and a blank (lines before it stay for later calls); its rest
    // after the blank in `rest`.
    // False when none came within `bound` or the output ended.
    bool Expect(const std::string& prefix, std::string* rest = nullptr,
                std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Sends `line` and expects the answer "<word> ..." where word is the
    // line's first word; the rest of the answer in `rest`.
    bool Ask(const std::string& line, std::string* rest = nullptr,
             std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Every output line so far, then the program's stderr.
    std::string Transcript();
    // Waits (bounded) for the end: exit code, 128 + signal, -1 when still running.
    int Wait(int boundMs);
    void Signal(int sig);

private:
    void ReadAvailable(int waitMs);

    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
    bool m_reaped = false;
    int m_quitMs = 10000;
    std::string m_partial;
    std::vector<std::string> m_lines;
    std::vector<bool> m_taken;
    std::string m_errPath;
};

}  // namespace kstest
