/*
 * Gives tests an environment they can change and then drop: redirected folders and variables,
 * captured log lines, a private network namespace and views of the kernel's socket table. Log
 * lines flow from glog into one process-wide sink, which a gtest listener empties when a test
 * starts and again when it ends, printing them on failure. The namespace runner forks, sets up a
 * veth pair in the child, runs the body there and learns the outcome through a pipe and the exit
 * status.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <glog/logging.h>
#include <gtest/gtest.h>

namespace kstest {
namespace fs = std::filesystem;

namespace {
// Marks a variable that was not set at all; an empty string could not, since a variable may be set
// and empty.
const char* const kUnset = "\x01";
const char* const kFolderVars[] = {"APPDATA", "PROGRAMDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                   "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR",
                                   "XDG_DOWNLOAD_DIR", "XDG_DOCUMENTS_DIR", "XDG_PICTURES_DIR",
                                   "XDG_DESKTOP_DIR"};
}  // namespace

TempFolders::TempFolders()
{
    std::string tmpl = (fs::temp_directory_path() / "kstest-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    const std::pair<const char*, const char*> layout[] = {
        {"APPDATA", "appdata"},          {"PROGRAMDATA", "programdata"},
        {"XDG_CONFIG_HOME", "config"},   {"XDG_DATA_HOME", "data"},
        {"XDG_RUNTIME_DIR", "runtime"},  {"XDG_CACHE_HOME", "cache"},
        {"HOME", "home"},                {"XDG_DOWNLOAD_DIR", "home/Downloads"},
        {"XDG_DOCUMENTS_DIR", "home/Documents"}, {"XDG_PICTURES_DIR", "home/Pictures"},
        {"XDG_DESKTOP_DIR", "home/Desktop"}};
    // The old values are saved before the first setenv below, so the destructor has the originals
    // to go back to.
    for (const char* name : kFolderVars) {
        const char* old = getenv(name);
        saved_.emplace_back(name, old ? old : kUnset);
    }
    for (const auto& [name, sub] : layout) {
        const std::string p = root_ + "/" + sub;
        fs::create_directories(p);
        // A real runtime folder is the user's alone; code that keeps private
        // files there refuses one that others may enter.
        if (std::string(name) == "XDG_RUNTIME_DIR")
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
        setenv(name, p.c_str(), 1);
    }
    fs::permissions(root_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
}

TempFolders::~TempFolders()
{
    for (const auto& [name, value] : saved_) {
        if (value == kUnset)
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Binds to port 0 so that the kernel picks an unused port, then reads the number back. Returns 0
// when the socket cannot be made or bound. Nothing holds the port after the close, so the caller
// should bind it soon.
int FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        socklen_t len = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0)
        close(fd);
    return port;
}

// ---- log capture -----------------------------------------------------------

namespace {
// Several threads may log while a test reads the lines, so every access to lines_ takes the mutex.
class CaptureSink : public google::LogSink {
public:
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const struct ::tm* tmTime, const char* message, size_t messageLen) override
    {
        (void)fullFilename;
        (void)tmTime;
        std::string text = std::string(1, "IWEF"[severity & 3]) + " " + baseFilename + ":" + std::to_string(line) +
                           "] " + std::string(message, messageLen);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(text));
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

CaptureSink& Sink()
{
    static CaptureSink* sink = new CaptureSink();  // lives for the whole process
    return *sink;
}

// Dropping lines at the start keeps output from between tests out of the next test's log; taking
// them at the end empties the sink for passed tests too.
class LogCaptureListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { Sink().take(); }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        auto lines = Sink().take();
        if (info.result() && info.result()->Failed() && !lines.empty()) {
            fprintf(stderr, "---- log of the failed test (%zu lines) ----\n", lines.size());
            for (const auto& l : lines)
                fprintf(stderr, "%s\n", l.c_str());
            fprintf(stderr, "---- end of log ----\n");
        }
    }
};
}  // namespace

// Call it once, before the tests run: a second call would register the sink again and store lines
// twice.
void InstallLogCapture()
{
    // Keep glog quiet on stderr; the sink keeps every line for failed tests.
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    FLAGS_minloglevel = google::GLOG_INFO;
    if (!google::IsGoogleLoggingInitialized())
        google::InitGoogleLogging("kstest");
    for (int sev = google::GLOG_INFO; sev < google::NUM_SEVERITIES; ++sev)
        google::SetLogDestination(sev, "");  // no log files from tests unless a test asks
    google::AddLogSink(&Sink());
    ::testing::UnitTest::GetInstance()->listeners().Append(new LogCaptureListener());
}

std::vector<std::string> CapturedLogLines() { return Sink().copy(); }

bool LogContains(const std::string& text)
{
    for (const auto& l : Sink().copy())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// ---- network namespace -----------------------------------------------------

namespace {
// Returns the command's exit code, or -1 when the shell did not exit normally. A program that is
// not installed gives the shell's 127, so callers need test for 0 alone.
int Run(const std::string& cmd)
{
    int rc = system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

// A veth end reports its carrier a moment after "ip link set up" (later on a
// busy machine); bodies that look at the adapters need both ends running.
bool AdaptersRunning(const std::string& a, const std::string& b)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    // Counts IPv4 entries, of which getifaddrs gives one per address; the veth ends carry one
    // address each, so 2 means both are running.
    int running = 0;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
            (i->ifa_flags & IFF_RUNNING) && (a == i->ifa_name || b == i->ifa_name))
            ++running;
    }
    freeifaddrs(list);
    return running == 2;
}

// True means the body ran, even if it failed; childStatus tells which. The body works on the
// child's copy of memory, so variables it changes keep their old values in the parent.
bool RunInNetworkNamespace(const std::function<int(const NamespaceAddresses&)>& body, int* childStatus,
                           std::string* whyNot)
{
    if (geteuid() != 0) {
        if (whyNot)
            *whyNot = "not running as root";
        return false;
    }
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        if (whyNot)
            *whyNot = "pipe failed";
        return false;
    }
    // Text still buffered at the fork would be printed twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        if (whyNot)
            *whyNot = "fork failed";
        return false;
    }
    if (pid == 0) {
        close(pipefd[0]);
        char ok = 0;
        if (unshare(CLONE_NEWNET) != 0) {
            ok = 'n';
            (void)!write(pipefd[1], &ok, 1);
            _exit(0);
        }
        // /sys/class/net shows the network namespace of whoever mounted sysfs:
        // give the child a private mount namespace with a sysfs of its own, so
        // code reading adapter facts from sysfs sees the namespace's links.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            (void)mount("sysfs", "/sys", "sysfs", 0, nullptr);
        NamespaceAddresses a{"10.77.0.1", "10.77.0.2", "ksveth0", "ksveth1"};
        bool up = Run("ip link set lo up") == 0 &&
                  Run("ip link add " + a.ifname + " type veth peer name " + a.peerIfname) == 0 &&
                  Run("ip addr add " + a.local + "/24 dev " + a.ifname) == 0 &&
                  Run("ip addr add " + a.peer + "/24 dev " + a.peerIfname) == 0 &&
                  Run("ip link set " + a.ifname + " up") == 0 && Run("ip link set " + a.peerIfname + " up") == 0 &&
                  WaitUntil([&] { return AdaptersRunning(a.ifname, a.peerIfname); });
        // One byte tells the parent how the setup went: n for no namespace, v for no veth pair, y
        // for ready. It is sent before the body runs, so a failing body is not taken for a failed
        // setup.
        ok = up ? 'y' : 'v';
        (void)!write(pipefd[1], &ok, 1);
        close(pipefd[1]);
        if (!up)
            _exit(0);
        int rc = 1;
        // A gtest failure recorded in the child is lost with the child's memory, so it turns a
        // result of 0 into 1.
        try {
            rc = body(a);
            if (::testing::Test::HasFailure())
                rc = rc ? rc : 1;
        } catch (const std::exception& e) {
            fprintf(stderr, "exception in namespace body: %s\n", e.what());
            rc = 1;
        }
        fflush(stdout);
        fflush(stderr);
        // _exit skips the exit handlers and static destructors inherited from the parent. It does
        // not flush stdio either, hence the two calls before it.
        _exit(rc);
    }
    // With its own write end still open, the parent would block in read if the child died before
    // writing. Closed, read returns 0 and ok stays 0, which counts as a failed setup.
    close(pipefd[1]);
    char ok = 0;
    if (read(pipefd[0], &ok, 1) != 1)
        ok = 0;
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (ok != 'y') {
        if (whyNot)
            *whyNot = ok == 'n' ? "unshare(CLONE_NEWNET) refused" : "veth pair could not be created";
        return false;
    }
    // A child ended by a signal gives 128 plus the signal number, so signal 11 becomes 139.
    if (childStatus)
        *childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The condition may have come true during the last sleep, and a bound of zero still gets one
    // check.
    return condition();
}

std::vector<ProcSocket> ReadProcSockets(const std::string& path)
{
    std::vector<ProcSocket> sockets;
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);  // the heading
    // The port is the hexadecimal part after the colon: 0100007F:1F90 gives 8080.
    const auto portOf = [](const std::string& address) {
        const auto colon = address.find(':');
        return colon == std::string::npos ? 0u
                                          : static_cast<unsigned>(std::stoul(address.substr(colon + 1), nullptr, 16));
    };
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        ProcSocket socket{portOf(local), portOf(remote), state, inode};
        const auto hex = [](const std::string& text) {
            return text.empty() ? 0ul : std::stoul(text, nullptr, 16);
        };
        // The column holds the send and receive queues in hexadecimal; 00000010:00000000 gives 16
        // unacknowledged bytes.
        socket.unacknowledged = hex(queues.substr(0, queues.find(':')));
        socket.retransmits = static_cast<unsigned>(hex(retransmits));
        // This column is decimal, unlike the ports, queues and retransmits.
        socket.probes = static_cast<unsigned>(timeout.empty() ? 0ul : std::stoul(timeout));
        sockets.push_back(socket);
    }
    return sockets;
}

// The table covers the whole namespace, other processes included, so its inodes are matched
// against this process's descriptors, whose links read like socket:[12345]. The table read here
// lists IPv4 sockets.
bool ListensHere(unsigned short port)
{
    // The listening sockets of the namespace on that port, by inode...
    std::vector<std::string> inodes;
    for (const ProcSocket& socket : ReadProcSockets("/proc/self/net/tcp"))
        if (socket.state == "0A" && socket.localPort == port)
            inodes.push_back("socket:[" + socket.inode + "]");
    // ...and whether one of them is this process's.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        // A descriptor may close between the listing and this call; the path is then empty and
        // matches no inode.
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        for (const std::string& inode : inodes)
            if (target == inode)
                return true;
    }
    return false;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held. The folder must exist already, and a failed write is not reported.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name)
{
    if (const char* old = std::getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

// had_ tells a variable that was set but empty from one that was not set. Nested scopes on one
// name must end in reverse order, as local objects do.
ScopedEnv::~ScopedEnv()
{
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace kstest
