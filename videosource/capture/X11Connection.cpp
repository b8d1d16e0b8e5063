#include "videosource/capture/X11Connection.h"

#include <X11/Xatom.h>

#include <cstdlib>
#include <map>

#include "videosource/capture/Log.h"

namespace videosource {

namespace {

struct ErrorState {
    std::mutex mutex;                  // guards the two maps
    std::map<Display*, int> errors;    // first trapped error per open trap
    std::map<Display*, bool> lost;     // connections of ours and whether they broke
    XErrorHandler previous = nullptr;  // the handler before ours, for displays not ours
    XIOErrorHandler previous_io = nullptr;
};

ErrorState& Errors()
{
    static ErrorState* state = new ErrorState;  // used by Xlib call-backs to the end of the process
    return *state;
}

int OnXError(Display* display, XErrorEvent* event)
{
    ErrorState& state = Errors();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.errors.find(display);
        if (it != state.errors.end()) {
            if (it->second == 0)
                it->second = event->error_code;
            return 0;
        }
        if (state.lost.count(display))
            return 0;  // an untrapped error of ours: the call's own result tells
        previous = state.previous;
    }
    return previous ? previous(display, event) : 0;
}

void OnIoErrorExit(Display* display, void*)
{
    ErrorState& state = Errors();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lost[display] = true;
}

// Xlib's default handler of a broken connection ends the process before the
// connection's own exit handler is asked; for our connections it only marks
// them lost, and the exit handler then lets the failed call return.
int OnIoError(Display* display)
{
    ErrorState& state = Errors();
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.lost.find(display);
        if (it != state.lost.end()) {
            it->second = true;
            return 0;
        }
        previous = state.previous_io;
    }
    return previous ? previous(display) : 0;
}

void InstallHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XErrorHandler previous = XSetErrorHandler(OnXError);
        XIOErrorHandler previousIo = XSetIOErrorHandler(OnIoError);
        std::lock_guard<std::mutex> lock(Errors().mutex);
        Errors().previous = previous;
        Errors().previous_io = previousIo;
    });
}

}  // namespace

X11Connection::X11Connection(Display* display, std::string name) : display_(display), name_(std::move(name)) {}

std::shared_ptr<X11Connection> X11Connection::Open()
{
    InstallHandlers();
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) {
        VS_LOGE("Open", "Cannot open X display \"{}\"", name);
        return nullptr;
    }
    XSetIOErrorExitHandler(display, OnIoErrorExit, nullptr);
    {
        std::lock_guard<std::mutex> lock(Errors().mutex);
        Errors().lost[display] = false;
    }
    return std::shared_ptr<X11Connection>(new X11Connection(display, name));
}

std::shared_ptr<X11Connection> X11Connection::Shared()
{
    static std::mutex mutex;
    static auto* connections = new std::map<std::string, std::shared_ptr<X11Connection>>;
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections->find(name);
    if (it != connections->end() && !it->second->lost())
        return it->second;
    auto connection = Open();
    if (connection)
        (*connections)[name] = connection;
    return connection;
}

X11Connection::~X11Connection()
{
    const bool broken = lost();
    {
        std::lock_guard<std::mutex> lock(Errors().mutex);
        Errors().lost.erase(display_);
        Errors().errors.erase(display_);
    }
    // A broken connection is not closed: XCloseDisplay would talk to the dead
    // server. Its memory stays behind, once per lost server.
    if (!broken)
        XCloseDisplay(display_);
}

bool X11Connection::lost() const
{
    std::lock_guard<std::mutex> lock(Errors().mutex);
    auto it = Errors().lost.find(display_);
    return it != Errors().lost.end() && it->second;
}

Atom X11Connection::GetAtom(const char* name)
{
    return XInternAtom(display_, name, False);
}

std::vector<unsigned long> X11Connection::GetCardinals(Window window, Atom property, Atom type, long maxItems)
{
    std::vector<unsigned long> result;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    X11ErrorTrap trap(display_);
    const int rc = XGetWindowProperty(display_, window, property, 0, maxItems, False, type, &actualType,
                                      &actualFormat, &count, &after, &data);
    if (trap.Failed() || rc != Success || !data) {
        if (data)
            XFree(data);
        return result;
    }
    if (actualType == type && actualFormat == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        result.assign(values, values + count);
    }
    XFree(data);
    return result;
}

std::string X11Connection::GetText(Window window, Atom property)
{
    std::string result;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    X11ErrorTrap trap(display_);
    // 4096 bytes: more than any title that is shown.
    const int rc = XGetWindowProperty(display_, window, property, 0, 1024, False, AnyPropertyType, &actualType,
                                      &actualFormat, &count, &after, &data);
    if (!trap.Failed() && rc == Success && data && actualFormat == 8 &&
        (actualType == GetAtom("UTF8_STRING") || actualType == XA_STRING))
        result.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return result;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display)
{
    std::lock_guard<std::mutex> lock(Errors().mutex);
    auto it = Errors().errors.find(display_);
    if (it != Errors().errors.end()) {
        nested_ = true;
        outer_ = it->second;
        it->second = 0;
    } else {
        Errors().errors[display_] = 0;
    }
}

X11ErrorTrap::~X11ErrorTrap()
{
    XSync(display_, False);
    std::lock_guard<std::mutex> lock(Errors().mutex);
    if (nested_) {
        // The outer trap keeps its own first error.
        int& code = Errors().errors[display_];
        code = outer_ ? outer_ : code;
    } else {
        Errors().errors.erase(display_);
    }
}

int X11ErrorTrap::Error()
{
    XSync(display_, False);
    std::lock_guard<std::mutex> lock(Errors().mutex);
    auto it = Errors().errors.find(display_);
    return it == Errors().errors.end() ? 0 : it->second;
}

}  // namespace videosource
