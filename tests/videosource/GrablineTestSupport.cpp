/*
 * Gives a test process its own X server and the means to act on it. Registering g_env during
 * static initialisation makes GoogleTest run SetUp before the tests, which starts the server and
 * points DISPLAY at it. Display() then passes that name to TestDisplay and to the openbox child
 * process. WindowManager opens a TestDisplay of its own to learn when openbox answers, so a test
 * should check ready() before it maps windows. LogLines stands apart: it gathers lines from the
 * library's log observer under a mutex, because they may come from threads other than the test's.
 */
#include <gtest/gtest.h>  // before X11, whose macros clash with its names
#include "tests/videosource/GrablineTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/TestSupport.h"

namespace grltest {

namespace {

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        server_ = std::make_unique<kstest::XvfbServer>(kScreenWidth, kScreenHeight);
        if (!server_->display().empty())
            setenv("DISPLAY", server_->display().c_str(), 1);
    }
    // The server goes with the process: contents and capturers keep
    // process-wide connections to it until the end.
    std::unique_ptr<kstest::XvfbServer> server_;
};

// GoogleTest takes ownership of the environment, so nothing here deletes it. Registration has to
// come before RUN_ALL_TESTS, which static initialisation ensures.
XvfbEnvironment* g_env = static_cast<XvfbEnvironment*>(::testing::AddGlobalTestEnvironment(new XvfbEnvironment));

}  // namespace

const std::string& Display()
{
    // Gives the returned reference something to refer to before SetUp has made the server.
    static const std::string none;
    return g_env->server_ ? g_env->server_->display() : none;
}

TestDisplay::TestDisplay() : display_(XOpenDisplay(Display().c_str())) {}

TestDisplay::~TestDisplay()
{
    if (display_)
        XCloseDisplay(display_);
}

Window TestDisplay::Create(const WindowSpec& spec)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = spec.override_redirect;
    attributes.background_pixel = 0;
    // An InputOnly window must have depth 0 and no background, or the server answers BadMatch.
    // That is why the two calls differ in depth and in the attribute mask.
    Window w = spec.input_only
                   ? XCreateWindow(display_, root(), spec.x, spec.y, spec.width, spec.height, 0, 0, InputOnly,
                                   CopyFromParent, CWOverrideRedirect, &attributes)
                   : XCreateWindow(display_, root(), spec.x, spec.y, spec.width, spec.height, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (!spec.title.empty()) {
        XChangeProperty(display_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(spec.title.data()),
                        static_cast<int>(spec.title.size()));
        XStoreName(display_, w, spec.title.c_str());
    }
    // Keep the window manager from moving it: it asked for this place.
    XSizeHints hints{};
    hints.flags = PPosition | USPosition | PSize;
    hints.x = spec.x;
    hints.y = spec.y;
    hints.width = spec.width;
    hints.height = spec.height;
    if (!spec.input_only)
        XSetWMNormalHints(display_, w, &hints);
    // For format 32 Xlib reads an array of longs, which are 64 bits wide on 64-bit Linux. Atom is
    // an unsigned long and fits; a vector of uint32_t would be misread.
    std::vector<Atom> types;
    for (const auto& t : spec.types)
        types.push_back(atom(t.c_str()));
    if (!types.empty())
        XChangeProperty(display_, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
    std::vector<Atom> states;
    for (const auto& s : spec.states)
        states.push_back(atom(s.c_str()));
    if (!states.empty())
        XChangeProperty(display_, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    if (spec.pid >= 0) {
        long pid = spec.pid;
        XChangeProperty(display_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    if (spec.map)
        XMapRaised(display_, w);
    // Waits until the server has handled the requests, so other connections can see the window.
    // Under a window manager the mapping itself may still be pending, since the map request is
    // redirected to it.
    XSync(display_, False);
    return w;
}

void TestDisplay::Put(Window window, const std::vector<uint32_t>& pixels, int width, int height, int x, int y)
{
    const int screen = DefaultScreen(display_);
    // XCreateImage wants a non-const buffer, so the caller's pixels are copied. They must number
    // at least width * height.
    std::vector<uint32_t> copy = pixels;
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                 0, reinterpret_cast<char*>(copy.data()), width, height, 32, width * 4);
    GC gc = XCreateGC(display_, window, 0, nullptr);
    XPutImage(display_, window, gc, image, 0, 0, x, y, width, height);
    XFreeGC(display_, gc);
    // XDestroyImage would free the data pointer, but that memory belongs to the vector.
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display_, False);
}

std::vector<unsigned long> TestDisplay::Property(Window window, const char* name, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Reads at most 1024 values and leaves the property in place. A missing property, a wrong type
    // and a property without values all give an empty result.
    if (XGetWindowProperty(display_, window, atom(name), 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && actual == type && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return values;
}

// Blue steps by 7 per column and green by 5 per row, modulo 256, so direct neighbours differ; red
// mixes both through x ^ y, and the top byte stays 0. For x = 2, y = 3, seed = 1: blue 15, green
// 18, red 2, giving 0x0002120F.
std::vector<uint32_t> Pattern(int width, int height, uint32_t seed)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] =
                ((x * 7 + seed) & 0xFF) | (((y * 5 + seed * 3) & 0xFF) << 8) | ((((x ^ y) + seed) & 0xFF) << 16);
    return pixels;
}

WindowManager::WindowManager()
{
    // No session manager here; without --sm-disable openbox looks for one.
    process_ = std::make_unique<kstest::ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                      std::map<std::string, std::string>{{"DISPLAY", Display()}});
    TestDisplay display;
    if (!process_->started() || !display.get())
        return;
    if (!kstest::WaitUntil([&] {
            return !display.Property(display.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
        }))
        return;
    // openbox claims the screen (and sets the check window) before it reads
    // its configuration and theme, and a map request that arrives in between
    // is dropped: that window then stays unmapped for good. Ready means its
    // event loop answers: a frame-extents request for a probe window comes
    // back as _NET_FRAME_EXTENTS on it.
    Window probe = XCreateSimpleWindow(display.get(), display.root(), 0, 0, 1, 1, 0, 0, 0);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = display.atom("_NET_REQUEST_FRAME_EXTENTS");
    request.xclient.format = 32;
    // The request is sent again on every poll, so one that openbox missed while starting does no
    // harm. If this or an earlier step fails, ready_ stays false.
    ready_ = kstest::WaitUntil([&] {
        XSendEvent(display.get(), display.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &request);
        display.Sync();
        return !display.Property(probe, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty();
    });
    XDestroyWindow(display.get(), probe);
    display.Sync();
}

WindowManager::~WindowManager()
{
    // A SIGTERM lets openbox leave by itself; SIGKILL follows only when Wait reports a negative
    // result.
    if (process_ && process_->started()) {
        process_->Signal(SIGTERM);
        if (process_->Wait(5000) < 0)
            process_->Signal(SIGKILL);
    }
}

LogLines::LogLines()
{
    // The observer keeps a pointer to this object, so the destructor has to unregister it before
    // the lines go away.
    videosource::SetLogObserver([this](videosource::LogLevel level, const std::string& method, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({level, method, text});
    });
}

LogLines::~LogLines()
{
    videosource::SetLogObserver(nullptr);
}

std::vector<LogLine> LogLines::All() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogLines::Texts(const std::string& method) const
{
    std::vector<std::string> result;
    // All() returns a copy taken under the lock, so the loop runs without holding the mutex and
    // logging can go on. An empty method selects every line.
    for (const auto& line : All())
        if (method.empty() || line.method == method)
            result.push_back(line.text);
    return result;
}

bool LogLines::Contains(const std::string& text) const
{
    return Count(text) > 0;
}

// Counts lines, not occurrences: a line holding the text twice adds 1. An empty text matches every
// line.
size_t LogLines::Count(const std::string& text) const
{
    size_t n = 0;
    for (const auto& line : All())
        n += line.text.find(text) != std::string::npos;
    return n;
}

void LogLines::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace grltest
