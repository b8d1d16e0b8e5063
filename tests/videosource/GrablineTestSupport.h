// Helpers of the capture tests: one Xvfb per test process (DISPLAY points at
// it before any test runs), a window manager on demand, windows with chosen
// properties and pixels, log lines kept per test, and scoped environment
// variables.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "videosource/capture/Log.h"

namespace grltest {

inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 720;

// The test process's display (":N"); empty when Xvfb could not start.
const std::string& Display();

// A connection of the test's own, for making windows.
class TestDisplay {
public:
    TestDisplay();
    ~TestDisplay();
    ::Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
    // A 32-bit property's values (Xlib hands them as longs); empty when it is
    // missing or of another type.
    std::vector<unsigned long> Property(Window window, const char* name, Atom type);

    struct WindowSpec {
        int x = 0, y = 0, width = 200, height = 100;
        std::string title = {};
        bool map = true;
        bool override_redirect = false;
        bool input_only = false;
        std::vector<std::string> types = {};  // _NET_WM_WINDOW_TYPE_* atom names
        std::vector<std::string> states = {};  // _NET_WM_STATE_* atom names, set before mapping
        long pid = -1;                    // _NET_WM_PID; -1: not set
    };
    Window Create(const WindowSpec& spec);
    // Fills a window with pixels 0xAARRGGBB (row by row, width x height).
    void Put(Window window, const std::vector<uint32_t>& pixels, int width, int height, int x = 0, int y = 0);
    void Sync() { XSync(display_, False); }

private:
    ::Display* display_;
};

// A pattern whose every pixel differs from its neighbours.
std::vector<uint32_t> Pattern(int width, int height, uint32_t seed);

// openbox on the test display while it lives; ready() once it manages.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    bool ready() const { return ready_; }

private:
    std::unique_ptr<kstest::ChildProcess> process_;
    bool ready_ = false;
};

struct LogLine {
    videosource::LogLevel level;
    std::string method;
    std::string text;
};

// Every line logged while it lives.
class LogLines {
public:
    LogLines();
    ~LogLines();
    std::vector<LogLine> All() const;
    std::vector<std::string> Texts(const std::string& method) const;
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

using kstest::ScopedEnv;

}  // namespace grltest
