#include "platform/display/XDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <map>

namespace ks::platform {

namespace {

struct Connection {
    bool survivesLoss = false;
    bool lost = false;
};

struct ErrorState {
    std::mutex mutex;                       // guards the two maps
    std::map<Display*, int> errors;         // first trapped error per open trap
    std::map<Display*, Connection> opened;  // connections of ours
    XErrorHandler previous = nullptr;       // the handler before ours, for displays not ours
    XIOErrorHandler previousIo = nullptr;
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
        auto opened = state.opened.find(display);
        if (opened != state.opened.end() && opened->second.survivesLoss)
            return 0;  // an untrapped error of a shared connection: the call's own result tells
        previous = state.previous;
    }
    return previous ? previous(display, event) : 0;
}

void OnIoErrorExit(Display* display, void*)
{
    ErrorState& state = Errors();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.opened[display].lost = true;
}

// Xlib's default handler of a broken connection ends the process before the
// connection's own exit handler is asked; for connections that survive it
// only marks them lost, and the exit handler then lets the failed call return.
int OnIoError(Display* display)
{
    ErrorState& state = Errors();
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.opened.find(display);
        if (it != state.opened.end() && it->second.survivesLoss) {
            it->second.lost = true;
            return 0;
        }
        previous = state.previousIo;
    }
    return previous ? previous(display) : 0;
}

// Ours stays the handler while it is needed: a library that sets its own
// after us (Qt's X connection does) becomes the handler for the displays
// that are not ours.
void InstallHandlers()
{
    const XErrorHandler previous = XSetErrorHandler(OnXError);
    const XIOErrorHandler previousIo = XSetIOErrorHandler(OnIoError);
    std::lock_guard<std::mutex> lock(Errors().mutex);
    if (previous != OnXError)
        Errors().previous = previous;
    if (previousIo != OnIoError)
        Errors().previousIo = previousIo;
}

}  // namespace

XDisplay::XDisplay(Display* display, std::string name) : display_(display), name_(std::move(name)) {}

std::unique_ptr<XDisplay> XDisplay::Open(const std::string& name, Loss loss)
{
    InstallHandlers();
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display)
        return nullptr;
    const bool survives = loss == Loss::SurviveServerLoss;
    if (survives)
        XSetIOErrorExitHandler(display, OnIoErrorExit, nullptr);
    {
        std::lock_guard<std::mutex> lock(Errors().mutex);
        Errors().opened[display] = Connection{survives, false};
    }
    return std::unique_ptr<XDisplay>(new XDisplay(display, name));
}

std::string XDisplay::NameFromEnvironment()
{
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

std::shared_ptr<XDisplay> XDisplay::Shared()
{
    static std::mutex mutex;
    static auto* connections = new std::map<std::string, std::shared_ptr<XDisplay>>;
    const std::string name = NameFromEnvironment();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections->find(name);
    if (it != connections->end() && !it->second->lost())
        return it->second;
    std::shared_ptr<XDisplay> connection = Open(name, Loss::SurviveServerLoss);
    if (connection)
        (*connections)[name] = connection;
    return connection;
}

XDisplay::~XDisplay()
{
    const bool broken = lost();
    {
        std::lock_guard<std::mutex> lock(Errors().mutex);
        Errors().opened.erase(display_);
        Errors().errors.erase(display_);
    }
    // A broken connection is not closed: XCloseDisplay would talk to the dead
    // server. Its memory stays behind, once per lost server.
    if (!broken)
        XCloseDisplay(display_);
}

XId XDisplay::root() const
{
    return DefaultRootWindow(display_);
}

int XDisplay::screen() const
{
    return DefaultScreen(display_);
}

bool XDisplay::lost() const
{
    std::lock_guard<std::mutex> lock(Errors().mutex);
    auto it = Errors().opened.find(display_);
    return it != Errors().opened.end() && it->second.lost;
}

XId XDisplay::GetAtom(const char* name)
{
    return XInternAtom(display_, name, False);
}

std::vector<unsigned long> XDisplay::GetCardinals(XId window, XId property, XId type, long maxItems)
{
    std::vector<unsigned long> result;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XErrorTrap trap(display_);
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

std::string XDisplay::GetText(XId window, XId property)
{
    std::string result;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XErrorTrap trap(display_);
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

void XDisplay::Sync()
{
    XSync(display_, False);
}

void XDisplay::Flush()
{
    XFlush(display_);
}

XErrorTrap::XErrorTrap(Display* display) : display_(display)
{
    InstallHandlers();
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

XErrorTrap::~XErrorTrap()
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

int XErrorTrap::Error()
{
    XSync(display_, False);
    std::lock_guard<std::mutex> lock(Errors().mutex);
    auto it = Errors().errors.find(display_);
    return it == Errors().errors.end() ? 0 : it->second;
}

}  // namespace ks::platform
