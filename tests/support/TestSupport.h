// Shared helpers for every test executable.
//
// - TempFolders: a fresh temporary folder into which every known folder of the
//   platform layer points (APPDATA, PROGRAMDATA, XDG_* and the user folders),
//   removed again at the end of the test.
// - FreeLoopbackPort: a TCP port on 127.0.0.1 that was free a moment ago.
// - LogCapture: glog lines of the running test are kept in memory and printed
//   only when the test fails (installed by the test main for every test).
// - RunInNetworkNamespace: runs a function in a forked child inside a fresh
//   network namespace (unshare -n) with a veth pair carrying private
//   addresses; skips when the namespace cannot be made (not root).
// - WaitUntil: polls a condition with a generous bound; never a timing assertion.
// - ListensHere: whether a socket of this process listens on a TCP port.
// - ScopedEnv: one environment variable set (or unset) for a scope.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kstest {

class TempFolders {
public:
    TempFolders();
    ~TempFolders();
    TempFolders(const TempFolders&) = delete;
    TempFolders& operator=(const TempFolders&) = delete;
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
    std::vector<std::pair<std::string, std::string>> saved_;  // name, old value ("\x01" = unset)
};

int FreeLoopbackPort();

// Lines captured since the current test started (glog INFO and above).
std::vector<std::string> CapturedLogLines();
bool LogContains(const std::string& text);

struct NamespaceAddresses {
    std::string local;   // address on our side of the veth pair, e.g. "10.77.0.1"
    std::string peer;    // the other end, e.g. "10.77.0.2"
    std::string ifname;  // our interface name
    std::string peerIfname;
};

// Runs `body` in a child process inside a new network namespace. The child's
// gtest failures are reported back through its exit code and printed output.
// Returns false (and the caller should GTEST_SKIP) when the namespace cannot be
// created. `body` returns 0 on success.
bool RunInNetworkNamespace(const std::function<int(const NamespaceAddresses&)>& body, int* childStatus,
                           std::string* whyNot);

// True when both named adapters are up, running and carry an IPv4 address (a
// veth end reports its carrier a moment after "ip link set up").
bool AdaptersRunning(const std::string& a, const std::string& b);

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

// The rows of a /proc/<pid>/net/tcp (or udp) file: the namespace's sockets.
struct ProcSocket {
    unsigned localPort = 0;
    unsigned remotePort = 0;
    std::string state;  // hexadecimal, as the kernel writes it ("0A": listening)
    std::string inode;  // "0" for a socket no process holds any more
    unsigned long unacknowledged = 0;  // bytes sent and not acknowledged yet
    unsigned retransmits = 0;          // timeouts since the last acknowledgement
    unsigned probes = 0;               // keep-alive (or zero-window) probes unanswered
};
std::vector<ProcSocket> ReadProcSockets(const std::string& path);

// True while a TCP socket of this very process listens on `port`: whether a
// server of the test's own has closed, which a server another test starts on
// the freed port cannot fake.
bool ListensHere(unsigned short port);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Sets (or, with null, unsets) an environment variable for the scope; the
// destructor restores what was there before.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace kstest

// Use inside a TEST body: runs the block in its own network namespace, or skips.
#define KS_RUN_IN_NETNS(addrVar, ...)                                                   \
    do {                                                                                \
        int ks_status_ = 0;                                                             \
        std::string ks_why_;                                                            \
        if (!::kstest::RunInNetworkNamespace(                                           \
                [&](const ::kstest::NamespaceAddresses& addrVar) -> int { __VA_ARGS__ }, \
                &ks_status_, &ks_why_))                                                 \
            GTEST_SKIP() << "no network namespace: " << ks_why_;                        \
        EXPECT_EQ(ks_status_, 0) << "test body in the namespace failed";                \
    } while (0)

// Inside a KS_RUN_IN_NETNS block: a failed condition fails the test and ends
// the block (the child reports the failure through its exit code).
#define KS_NETNS_REQUIRE(condition)                   \
    do {                                              \
        if (!(condition)) {                           \
            ADD_FAILURE() << "required: " #condition; \
            return 1;                                 \
        }                                             \
    } while (0)
