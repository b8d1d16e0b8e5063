/*
 * Builds a small virtual network from Linux network namespaces and runs programs inside it.
 * GroupNet makes one namespace holding a bridge and one for each node, joined to the bridge by a
 * veth pair; open descriptors keep the namespaces alive, and work happens in one by moving the
 * calling thread there and back home. NarrowLink reroutes one node's port through a user-space hub
 * and filter that limit rate and delay. NodeProcess starts a program, in a given namespace if
 * asked, and talks to it in lines over pipes. Set-up failures are recorded in a reason text, and
 * NarrowLink's destructor still enters the switch namespace, so the GroupNet has to outlive it.
 */
#include "tests/support/GroupNet.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace kstest {
namespace {

// Runs a program without a shell (from the calling thread, so in its
// namespace); its exit code or -1.
int Run(const std::vector<std::string>& args)
{
    ChildProcess program(args);
    return program.started() ? program.Wait() : -1;
}

// Stops at the first command that fails, since later ones build on the links made by earlier ones.
bool RunAll(const std::vector<std::vector<std::string>>& commands)
{
    for (const auto& c : commands)
        if (Run(c) != 0)
            return false;
    return true;
}

int OwnNamespace()
{
    // The calling thread's entry, not the process's: unshare and setns move one thread only, and
    // /proc/self would show the main thread's namespace. The open descriptor keeps the namespace
    // alive with no process in it.
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

// Lets a child such as ip open a descriptor it did not inherit. The path needs this process's id,
// because "self" would mean the child.
std::string FdPath(int fd)
{
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

}  // namespace

// Null or empty text gives the default prefix, malformed text gives an empty string.
std::string GroupNetPrefix(const char* text)
{
    if (!text || !*text)
        return "10.78.0";
    const std::string prefix = text;
    int octets = 0;
    // The bound includes the end of the text, so a trailing dot yields an empty octet and is
    // refused. "10.78.0" is cut at 0, 3 and 6; then at is 8, past the size of 7, and octets is 3.
    for (size_t at = 0; at <= prefix.size(); ++octets) {
        const size_t end = std::min(prefix.find('.', at), prefix.size());
        const std::string octet = prefix.substr(at, end - at);
        // The order matters: length and digits are checked before std::stoi, which would throw on
        // other characters or on a number too large. A leading zero as in "010" is refused, a
        // plain "0" is allowed.
        if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0') ||
            octet.find_first_not_of("0123456789") != std::string::npos || std::stoi(octet) > 255)
            return "";
        at = end + 1;
    }
    return octets == 3 ? prefix : "";
}

// Set-up goes in stages, and a failure leaves its reason in m_why and returns before m_ready is
// set. The destructor closes whatever descriptors were opened by then.
GroupNet::GroupNet(int nodes)
{
    const char* asked = std::getenv("KS_GROUPNET_PREFIX");
    const std::string prefix = GroupNetPrefix(asked);
    if (prefix.empty()) {
        // The variable is known to be set here: an unset or empty one gave the default prefix.
        m_why = std::string("KS_GROUPNET_PREFIX \"") + asked + "\" is not three dotted octets (such as 10.78.0)";
        return;
    }
    if (geteuid() != 0) {
        m_why = "not running as root";
        return;
    }
    // Has to be taken before the first unshare, as it is the only way back.
    m_home = OwnNamespace();
    if (m_home < 0) {
        m_why = "cannot open this namespace";
        return;
    }
    // Each namespace is made by this thread and left again at once.
    auto make = [&]() -> int {
        if (unshare(CLONE_NEWNET) != 0)
            return -1;
        const int fd = OwnNamespace();
        if (setns(m_home, CLONE_NEWNET) != 0) {
            // Never stay in a namespace of our own.
            std::abort();
        }
        return fd;
    };
    m_switch = make();
    if (m_switch < 0) {
        m_why = "unshare(CLONE_NEWNET) refused";
        return;
    }
    for (int i = 0; i < nodes; ++i) {
        Node n;
        n.address = prefix + "." + std::to_string(10 + i);
        // Numbered because all veth ends are created in the switch namespace, where names must
        // differ, before they move out.
        n.ifname = "sgn" + std::to_string(i);
        n.netns = make();
        if (n.netns < 0) {
            m_why = "unshare(CLONE_NEWNET) refused";
            return;
        }
        m_nodes.push_back(n);
    }
    bool ok = true;
    WithinFd(m_switch, [&] {
        ok = RunAll({{"ip", "link", "set", "lo", "up"},
                     {"ip", "link", "add", "sgbr0", "type", "bridge", "forward_delay", "0"},
                     {"ip", "link", "set", "sgbr0", "up"}});
        for (int i = 0; ok && i < nodes; ++i) {
            const std::string port = "sgp" + std::to_string(i);
            const Node& n = m_nodes[static_cast<size_t>(i)];
            // The pair is created beside the bridge; one end becomes a bridge port and the other
            // is pushed into the node's namespace.
            ok = RunAll({{"ip", "link", "add", port, "type", "veth", "peer", "name", n.ifname},
                         {"ip", "link", "set", port, "master", "sgbr0"},
                         {"ip", "link", "set", port, "up"},
                         {"ip", "link", "set", n.ifname, "netns", FdPath(n.netns)}});
        }
    });
    // Addresses come only now, because a link that moves to another namespace goes down and loses
    // the addresses it had.
    for (int i = 0; ok && i < nodes; ++i) {
        const Node& n = m_nodes[static_cast<size_t>(i)];
        WithinFd(n.netns, [&] {
            ok = RunAll({{"ip", "link", "set", "lo", "up"},
                         {"ip", "addr", "add", n.address + "/24", "dev", n.ifname},
                         {"ip", "link", "set", n.ifname, "multicast", "on"},
                         {"ip", "link", "set", n.ifname, "up"}});
        });
    }
    if (!ok) {
        m_why = "link set-up failed (ip link, veth or bridge)";
        return;
    }
    // A veth end reports its carrier a moment after it is set up.
    for (int i = 0; ok && i < nodes; ++i) {
        const Node& n = m_nodes[static_cast<size_t>(i)];
        WithinFd(n.netns, [&] {
            // Loopback is up already: the pair is running once the link is.
            ok = WaitUntil([&] { return AdaptersRunning(n.ifname, "lo"); });
        });
    }
    m_ready = ok;
    if (!ok)
        m_why = "links not running";
}

// With its last descriptor closed, a namespace goes away together with its links, unless a process
// or socket still uses it.
GroupNet::~GroupNet()
{
    for (const Node& n : m_nodes)
        if (n.netns >= 0)
            close(n.netns);
    if (m_switch >= 0)
        close(m_switch);
    if (m_home >= 0)
        close(m_home);
}

// Runs body on the calling thread. Sockets opened in it stay in the node's network afterwards, and
// child processes started in it inherit that network. A node number out of range throws from at().
void GroupNet::Within(int node, const std::function<void()>& body)
{
    (void)WithinFd(m_nodes.at(static_cast<size_t>(node)).netns, body);
}

void GroupNet::WithinSwitch(const std::function<void()>& body) { (void)WithinFd(m_switch, body); }

namespace {

// The process id a program wrote to `path`, 0 when there is none.
int PidIn(const std::string& path)
{
    std::ifstream in(path);
    int pid = 0;
    // Ids of 1 and below are refused because the result is handed to kill, also negated: kill(-1)
    // would signal every process it may, and kill(0) the test's own group.
    return (in >> pid) && pid > 1 ? pid : 0;
}

// The filter's options for a rate (0: none) and a one-way delay.
std::string FilterOptions(long bytesPerSecond, std::chrono::milliseconds delay)
{
    // Each option brings its own leading blank, so the text can be appended to a command: 125000
    // and 20 ms give " -b 125000 -d 20", and zeros give nothing.
    std::string options;
    if (bytesPerSecond > 0)
        options += " -b " + std::to_string(bytesPerSecond);
    if (delay.count() > 0)
        options += " -d " + std::to_string(delay.count());
    return options;
}

// Reads from the filter's management connection until `until` came (or
// the connection ended, or 5 s passed); what came.
std::string ReadUntil(int fd, const std::string& until)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Searches all the text so far, so a marker split over two reads is still found. A timeout
    // returns what came without the marker, which is why callers look for it themselves.
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The short poll brings the loop back to its deadline when the filter stays silent.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

// Puts a rate and delay between one node and the group. Traffic then runs from the node's port
// over a bridge of its own and the hub's tap into the hub, through the filter to the second tap,
// and on to the group's bridge; the way back is the same.
NarrowLink::NarrowLink(GroupNet& net, int node, long bytesPerSecond, std::chrono::milliseconds delay)
    : m_net(net), m_node(node)
{
    if (Run({"sh", "-c", "command -v vde_switch && command -v wirefilter"}) != 0) {
        m_why = "vde_switch or wirefilter missing (Debian's vde2)";
        return;
    }
    char folder[] = "/tmp/ks-narrow-XXXXXX";
    if (!mkdtemp(folder)) {
        m_why = "no folder for the hub's socket";
        return;
    }
    // From here on the destructor has something to clean up; an empty m_folder tells it there is
    // nothing.
    m_folder = folder;
    const std::string n = std::to_string(node);
    const std::string port = "sgp" + n, bridge = "sgnb" + n, hubTap = "sgna" + n, groupTap = "sgnt" + n;
    const std::string hub = m_folder + "/hub";
    bool ok = false;
    net.WithinSwitch([&] {
        ok = RunAll({{"ip", "tuntap", "add", "dev", hubTap, "mode", "tap"},
                     {"ip", "tuntap", "add", "dev", groupTap, "mode", "tap"},
                     {"ip", "link", "add", bridge, "type", "bridge", "forward_delay", "0"},
                     {"ip", "link", "set", bridge, "up"},
                     {"ip", "link", "set", port, "nomaster"}});
        // Detaching the port is the last command of the list, so success means it has left the
        // group's bridge and the destructor must put it back. After a failure the port was not
        // detached.
        m_moved = ok;
        ok = ok && RunAll({{"ip", "link", "set", port, "master", bridge},
                           {"ip", "link", "set", hubTap, "master", bridge},
                           {"ip", "link", "set", groupTap, "master", "sgbr0"},
                           {"ip", "link", "set", hubTap, "up"},
                           {"ip", "link", "set", groupTap, "up"}});
        // Both detached from the test (stdin, stdout and stderr their own
        // files), in sessions of their own; the filter reads commands from
        // its stdin and ends when it closes, so it is fed by a sleep.
        ok = ok &&
             Run({"sh", "-c",
                  "vde_switch --daemon --hub --tap " + hubTap + " --sock " + hub + " --pidfile " + m_folder +
                      "/hub.pid </dev/null >" + m_folder + "/hub.log 2>&1"}) == 0 &&
             WaitUntil([&] { return PidIn(m_folder + "/hub.pid") > 0 && access(hub.c_str(), F_OK) == 0; }) &&
             Run({"sh", "-c",
                  "setsid -f sh -c 'echo $$ >" + m_folder + "/filter.pid; sleep infinity | wirefilter -v " + hub +
                      ":tap://" + groupTap + " -M " + m_folder + "/filter.mgmt" + FilterOptions(bytesPerSecond, delay) +
                      "' </dev/null >" + m_folder + "/filter.log 2>&1"}) == 0 &&
             WaitUntil([&] {
                 // The launching shell returns at once, so readiness shows only in the pid file
                 // and the management socket. The id in the file is that of the session's leading
                 // shell, which is also its process group.
                 return PidIn(m_folder + "/filter.pid") > 0 && access((m_folder + "/filter.mgmt").c_str(), F_OK) == 0;
             });
    });
    if (!ok) {
        m_why = "narrow link set-up failed: " + ReadFile(m_folder + "/hub.log") + ReadFile(m_folder + "/filter.log");
        return;
    }
    // The filter attached to its tap: the tap has a carrier.
    net.WithinSwitch([&] {
        ok = WaitUntil([&] {
            return Run({"sh", "-c", "ip link show dev " + groupTap + " | grep -q LOWER_UP"}) == 0 &&
                   Run({"sh", "-c", "ip link show dev " + hubTap + " | grep -q LOWER_UP"}) == 0;
        });
    });
    m_ready = ok;
    if (!ok)
        m_why = "narrow link not running: " + ReadFile(m_folder + "/filter.log");
}

// Also undoes a set-up that stopped half way: a missing pid file reads as 0 and is skipped, and
// deleting a link that was never made just fails.
NarrowLink::~NarrowLink()
{
    if (m_folder.empty())
        return;
    // The filter's whole session (its shell, the sleep and the filter),
    // then the hub.
    if (const int filter = PidIn(m_folder + "/filter.pid"))
        kill(-filter, SIGTERM);
    if (const int hub = PidIn(m_folder + "/hub.pid"))
        kill(hub, SIGTERM);
    const std::string n = std::to_string(m_node);
    // The port goes back to the group's bridge before the links of the detour are deleted.
    m_net.WithinSwitch([&] {
        if (m_moved)
            RunAll({{"ip", "link", "set", "sgp" + n, "nomaster"}, {"ip", "link", "set", "sgp" + n, "master", "sgbr0"}});
        for (const std::string& link : {"sgnb" + n, "sgna" + n, "sgnt" + n})
            Run({"ip", "link", "del", link});
    });
    // Last, since the pid files in the folder were needed above.
    Run({"rm", "-rf", m_folder});
}

// Changes the running filter over its management socket. True means both commands were accepted;
// after a failure the rate may be changed already and the delay not.
bool NarrowLink::Set(long bytesPerSecond, std::chrono::milliseconds delay, std::chrono::milliseconds jitter)
{
    if (!m_ready)
        return false;
    const std::string path = m_folder + "/filter.mgmt";
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // A path as long as the array would leave no room for the closing null that the copy below
    // includes.
    if (path.size() >= sizeof at.sun_path)
        return false;
    std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The filter greets with its prompt and answers each command with a
    // status line, "1000 Success" when it took it.
    constexpr const char* kPrompt = "$ ";
    // The greeting's prompt is read away first, otherwise it would be taken for the end of the
    // first command's answer.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
              ReadUntil(fd, kPrompt).find(kPrompt) != std::string::npos;
    // Negative values are sent as 0. A delay of 40 ms with 5 ms of jitter becomes "delay 40+5U".
    for (const std::string& command : {"bandwidth " + std::to_string(std::max(bytesPerSecond, 0L)),
                                       "delay " + std::to_string(std::max<long long>(delay.count(), 0)) +
                                           (jitter.count() > 0 ? "+" + std::to_string(jitter.count()) + "U" : "")}) {
        const std::string line = command + "\n";
        // Once one step has failed, the short circuit sends nothing more.
        ok = ok && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
             ReadUntil(fd, kPrompt).find("1000 Success") != std::string::npos;
    }
    close(fd);
    return ok;
}

bool GroupNet::UseCongestionControl(const std::string& name)
{
    bool ok = true;
    for (const Node& n : m_nodes) {
        const std::string subnet = n.address.substr(0, n.address.rfind('.')) + ".0/24";
        WithinFd(n.netns, [&] {
            // Replaces that route with the same one plus a congestion control name, so the choice
            // holds for TCP connections over this route and not for the whole machine.
            ok = ok && RunAll({{"ip", "route", "replace", subnet, "dev", n.ifname, "proto", "kernel", "scope", "link",
                                "src", n.address, "congctl", name}});
        });
    }
    return ok;
}

// A silent break disables the port on the bridge side: the node's own link stays up and its frames
// just vanish. The other way takes the node's interface down, which programs on the node can see.
bool GroupNet::BreakLink(int node, Break how)
{
    bool ok = false;
    const Node& n = m_nodes.at(static_cast<size_t>(node));
    if (how == Break::Silent)
        WithinFd(m_switch, [&] {
            ok = RunAll({{"bridge", "link", "set", "dev", "sgp" + std::to_string(node), "state", "0"}});
        });
    else
        WithinFd(n.netns, [&] { ok = RunAll({{"ip", "link", "set", n.ifname, "down"}}); });
    return ok;
}

// Takes the same kind of break as BreakLink got, since each branch undoes only its own. Bringing
// the interface up also waits until it runs.
bool GroupNet::RestoreLink(int node, Break how)
{
    bool ok = false;
    const Node& n = m_nodes.at(static_cast<size_t>(node));
    if (how == Break::Silent)
        WithinFd(m_switch, [&] {
            // 3: forwarding, at once (the bridge has no forward delay).
            ok = RunAll({{"bridge", "link", "set", "dev", "sgp" + std::to_string(node), "state", "3"}});
        });
    else
        WithinFd(n.netns, [&] {
            ok = RunAll({{"ip", "link", "set", n.ifname, "up"}}) &&
                 WaitUntil([&] { return AdaptersRunning(n.ifname, "lo"); });
        });
    return ok;
}

// False means the namespace could not be entered and body did not run. The way back leads to
// m_home, not to where the caller was, so calls must not be nested, and body has to return
// normally for the step back to happen.
bool GroupNet::WithinFd(int fd, const std::function<void()>& body)
{
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
        return false;
    body();
    // A thread stranded in the wrong network would run everything after this there, so the process
    // ends instead.
    if (setns(m_home, CLONE_NEWNET) != 0)
        std::abort();
    return true;
}

// A negative netns leaves the child in the caller's network. On failure m_pid stays unset, and
// Send, Expect and Wait then report failure.
NodeProcess::NodeProcess(int netns, const std::vector<std::string>& argvIn,
                         const std::map<std::string, std::string>& extraEnv)
{
    char tmpl[] = "/tmp/kstest-node-XXXXXX";
    // Errors go to a file and not a pipe, so nobody has to drain them while the program runs;
    // Transcript reads them back.
    const int err = mkstemp(tmpl);
    if (err < 0)
        return;
    m_errPath = tmpl;
    int in[2], out[2];
    // Close-on-exec keeps other children from inheriting these ends; a stray copy of the write end
    // would keep this program from seeing its input close.
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(err);
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]), close(err);
        return;
    }
    // Everything the child needs is made before fork: between fork and exec
    // only system calls run.
    std::map<std::string, std::string> all;
    for (char** e = environ; e && *e; ++e)
        if (const char* eq = std::strchr(*e, '='))
            all[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    // Applied after the inherited environment, so an extra variable replaces one of the same name.
    for (const auto& [k, v] : extraEnv)
        all[k] = v;
    std::vector<std::string> envTexts, argTexts = argvIn;
    for (const auto& [k, v] : all)
        envTexts.push_back(k + "=" + v);
    // These point into envTexts and argTexts, which must not change from here until the exec.
    std::vector<char*> envp, argv;
    for (auto& t : envTexts)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    for (auto& t : argTexts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    // PATH is searched here, not in the child.
    std::string program = argTexts.at(0);
    // Uses the merged environment, so a PATH given in extraEnv counts. A name found nowhere is
    // left as it is for execve to refuse.
    if (program.find('/') == std::string::npos) {
        std::istringstream path(all.count("PATH") ? all["PATH"] : "/usr/bin:/bin");
        for (std::string dir; std::getline(path, dir, ':');)
            if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
                program = dir + "/" + program;
                break;
            }
    }
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Each step that fails ends the child with its own code: 121 for the network, 122 for the
        // mounts, 127 for the exec. Mounts are made private first, so the new /sys does not spread
        // to the rest of the system.
        if (netns >= 0) {
            if (setns(netns, CLONE_NEWNET) != 0)
                _exit(121);
            // /sys/class/net shows the links of whoever mounted sysfs.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
                _exit(122);
        }
        // The copies made by dup2 do not carry close-on-exec, so these three survive the exec
        // while the originals of the pipes close.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops the child's ends; with its own copy of the write end open it would never
    // read an end of output.
    close(in[0]);
    close(out[1]);
    close(err);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
}

// Closing the input is the request to quit, and only a program still running after m_quitMs is
// killed. The output stays open until then because Wait drains it.
NodeProcess::~NodeProcess()
{
    if (m_in >= 0)
        close(m_in);
    if (m_pid > 0 && !m_reaped && Wait(m_quitMs) == -1) {
        kill(m_pid, SIGKILL);
        Wait(10000);
    }
    if (m_out >= 0)
        close(m_out);
    if (!m_errPath.empty())
        unlink(m_errPath.c_str());
}

bool NodeProcess::Send(const std::string& line)
{
    if (m_in < 0)
        return false;
    const std::string text = line + "\n";
    size_t done = 0;
    // A pipe may take only part of the text, so writing goes on from where it stopped.
    while (done < text.size()) {
        const ssize_t n = write(m_in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Does at most one read and cuts it into lines. After "ready\nval" the line "ready" is stored and
// "val" waits in m_partial for its newline. End of output or an error sets m_out to -1.
void NodeProcess::ReadAvailable(int waitMs)
{
    if (m_out < 0)
        return;
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0)
        return;
    char buffer[4096];
    const ssize_t n = read(m_out, buffer, sizeof buffer);
    if (n <= 0) {
        close(m_out);
        m_out = -1;
        return;
    }
    m_partial.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
        m_lines.push_back(m_partial.substr(0, end));
        m_taken.push_back(false);
        m_partial.erase(0, end + 1);
    }
}

// Takes the oldest unused line whose first word or words are the prefix: "port" matches "port" and
// "port 5000" but not "ports 2". Lines passed over stay available to later calls, a taken one is
// not matched again.
bool NodeProcess::Expect(const std::string& prefix, std::string* rest, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    // Kept across reads, so within one call each line is looked at once.
    size_t looked = 0;
    for (;;) {
        for (; looked < m_lines.size(); ++looked) {
            const std::string& line = m_lines[looked];
            if (m_taken[looked] || line.rfind(prefix, 0) != 0 ||
                (line.size() > prefix.size() && line[prefix.size()] != ' '))
                continue;
            m_taken[looked] = true;
            if (rest) {
                std::string r = line.substr(prefix.size());
                if (!r.empty() && r[0] == ' ')
                    r.erase(0, 1);
                *rest = r;
            }
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Checked after the stored lines, so an answer that already arrived is found even when the
        // time is up or the output has ended.
        if (m_out < 0 || left.count() <= 0)
            return false;
        ReadAvailable(static_cast<int>(std::min<long long>(left.count(), 200)));
    }
}

// Relies on the program repeating the command's first word in its answer: "join 3" waits for a
// line starting with "join". An older unused line with that word would be taken first.
bool NodeProcess::Ask(const std::string& line, std::string* rest, std::chrono::milliseconds bound)
{
    const std::string word = line.substr(0, line.find(' '));
    return Send(line) && Expect(word, rest, bound);
}

std::string NodeProcess::Transcript()
{
    // Picks up output that is waiting, without blocking, so the text is useful in a failure
    // message while the program still runs.
    ReadAvailable(0);
    std::string all;
    for (const auto& l : m_lines)
        all += "> " + l + "\n";
    std::ifstream err(m_errPath);
    std::stringstream s;
    s << err.rdbuf();
    return all + s.str();
}

// Returns -1 both for a program that never started and for one still running at the bound. A bound
// of 0 still checks once.
int NodeProcess::Wait(int boundMs)
{
    if (m_pid <= 0)
        return -1;
    // A child can be reaped only once, so later calls answer from the stored status.
    if (m_reaped)
        return m_status;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            // A death by signal is reported as shells do: SIGKILL, 9, gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        // Drain the output meanwhile so a chatty program never blocks on it.
        if (m_out >= 0)
            ReadAvailable(20);
        else
            poll(nullptr, 0, 20);
    }
}

void NodeProcess::Signal(int sig)
{
    // Once the child is reaped its id may belong to another process, so nothing is sent.
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, sig);
}

}  // namespace kstest
