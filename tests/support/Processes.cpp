#include "tests/support/Processes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kstest {
namespace {

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra)
{
    std::map<std::string, std::string> all;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            all[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    for (const auto& [k, v] : extra)
        all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all)
        out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Mesa's software driver (and the LLVM it loads) is unloaded when the last
// GLX client closes its display, which a Qt program does on the way out; the
// driver's one-time allocations are then reported as leaks of a module that no
// longer exists, and no suppression can name them. Kept loaded for the whole
// process, they are named and suppressed like every other library's.
void KeepGlDriverLoaded()
{
    static const bool kept = [] {
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)kept;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height)
{
    KeepGlDriverLoaded();
    // Xvfb servers started at once by test programs in network namespaces of
    // their own can pick the same free display number; the one that loses
    // exits before it reports a display, and another start picks another.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts && display_.empty(); ++attempt) {
        why_.clear();
        if (!StartOnce(width, height))
            return;
    }
}

bool XvfbServer::StartOnce(int width, int height)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why_ = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes descriptor 3 in the child (dup2 clears CLOEXEC).
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "+extension", "GLX", "-noreset"};
    auto argv = Pointers(args);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        why_ = std::string("Xvfb could not be started: ") + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (poll(&p, 1, 200) > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<size_t>(n));
            if (number.find('\n') != std::string::npos)
                break;
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    if (number.empty()) {
        why_ = "Xvfb did not report its display";
        // Worth another start only when it ended (it lost the display).
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    display_ = ":" + number;
    return true;
}

XvfbServer::~XvfbServer()
{
    if (pid_ <= 0)
        return;
    // Xvfb can miss a SIGTERM that comes just before it waits for its
    // clients (seen: one asleep in epoll_wait for minutes at a test's end),
    // so it is told again until it ends, and killed after some seconds.
    for (int i = 0; i < 100; ++i) {
        if (i % 10 == 0)
            kill(pid_, i < 50 ? SIGTERM : SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
}

namespace {
const XvfbServer* g_programXvfb = nullptr;
}  // namespace

int ProgramXvfbPid() { return g_programXvfb ? g_programXvfb->pid() : -1; }

std::string ProgramXvfb(int width, int height, std::string* whyNot)
{
    // Made once, ended by its destructor at exit.
    static const XvfbServer server(width, height);
    static const bool noted = (g_programXvfb = &server, true);
    (void)noted;
    static const bool named = !server.display().empty() && setenv("DISPLAY", server.display().c_str(), 1) == 0;
    if (!named && whyNot)
        *whyNot = server.why().empty() ? "DISPLAY cannot be set" : server.why();
    return named ? server.display() : std::string();
}

int RunProgram(const std::vector<std::string>& argvIn)
{
    std::vector<std::string> args = argvIn;
    auto argv = Pointers(args);
    pid_t pid = -1;
    if (args.empty() || posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argvIn, const std::map<std::string, std::string>& extraEnv)
{
    char tmpl[] = "/tmp/kstest-child-XXXXXX";
    const int out = mkstemp(tmpl);
    if (out < 0)
        return;
    outputPath_ = tmpl;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = argvIn;
    auto argv = Pointers(args);
    auto envTexts = MergedEnvironment(extraEnv);
    auto envp = Pointers(envTexts);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(out);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    if (!outputPath_.empty())
        unlink(outputPath_.c_str());
}

bool ChildProcess::Running()
{
    if (pid_ <= 0 || reaped_)
        return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

int ChildProcess::Wait(int boundMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped_)
        return -1;
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_))
        return 128 + WTERMSIG(status_);
    return -1;
}

void ChildProcess::Signal(int sig)
{
    if (pid_ > 0 && !reaped_)
        kill(pid_, sig);
}

std::string ChildProcess::output() const
{
    std::ifstream in(outputPath_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> QtOnDisplayEnvironment(const std::string& display)
{
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    const std::string strict = "strict_string_checks=1";
    for (size_t at = asan.find(strict); at != std::string::npos; at = asan.find(strict))
        asan.replace(at, strict.size(), "strict_string_checks=0");
    if (asan.find("strict_string_checks") == std::string::npos)
        asan += (asan.empty() ? "" : ":") + std::string("strict_string_checks=0");
    // No session bus: left unset, libdbus forks to launch one (there is none
    // to launch here), and a child forked from a threaded sanitizer build can
    // hang in the allocator before it execs, with the program's bus thread
    // waiting for it (seen: receivers that never answered again).
    return {{"DISPLAY", display},
            {"QT_QPA_PLATFORM", "xcb"},
            {"ASAN_OPTIONS", asan},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/no-session-bus"}};
}

std::string SelfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace kstest
