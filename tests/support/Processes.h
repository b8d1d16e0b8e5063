// Test helpers for real processes: a private Xvfb display of a chosen size,
// and child programs started without a shell, with extra environment, whose
// output and exit code the test reads.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kstest {

// An Xvfb server on a free display number ("-displayfd"), with GLX, no TCP.
// Ended (and waited for) by the destructor. display() is ":N", empty when it
// could not start (why() tells).
class XvfbServer {
public:
    XvfbServer(int width, int height);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    const std::string& display() const { return display_; }
    const std::string& why() const { return why_; }
    int pid() const { return pid_; }

private:
    // One start; false when another is of no use (it started, or it cannot).
    bool StartOnce(int width, int height);

    int pid_ = -1;
    std::string display_;
    std::string why_;
};

// A child program. Started with posix_spawn; stdout and stderr go to a file
// read by output(). Killed (SIGKILL) and reaped by the destructor if still
// running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Waits (bounded) for the exit; the exit code, 128 + signal, or -1 when it
    // did not end in time (it is then still running).
    int Wait(int boundMs = 60000);
    bool Running();
    void Signal(int sig);
    std::string output() const;

private:
    int pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string outputPath_;
};

// One Xvfb for the whole test program, started on the first call at the size
// that call asks for (later calls get the same one) and ended at exit;
// DISPLAY names it from then on. Mesa's software driver is kept loaded, so
// that the leak checker can match its one-time allocations by module (Mesa
// unloads it when a connection closes). The display, or empty when it could
// not start (whyNot tells).
std::string ProgramXvfb(int width, int height, std::string* whyNot = nullptr);
// The process of that server (to stop it, as a display that hangs); -1 when
// none runs.
int ProgramXvfbPid();

// Runs a program (searched in PATH, no shell) with the test's own output and
// waits for it: its exit code, -1 when it could not start or did not exit.
int RunProgram(const std::vector<std::string>& argv);

// Environment for a Qt program on the X display `display`: DISPLAY,
// QT_QPA_PLATFORM=xcb, ASAN_OPTIONS without strict string checks, which
// libxkbcommon-x11's strndup of a non-terminated keymap name trips as soon as
// Qt's xcb platform starts, and a session bus address that leads nowhere.
std::map<std::string, std::string> QtOnDisplayEnvironment(const std::string& display);

// Path of the running test program (for re-running it as a child).
std::string SelfPath();

}  // namespace kstest
