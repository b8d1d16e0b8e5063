// The X11 side of capture: a connection to the display named by $DISPLAY,
// trapped X errors, and property reads. Xlib locks each connection itself
// (libX11 1.8 initialises its threads on the first XOpenDisplay), but X errors
// arrive asynchronously: whoever traps errors on a connection holds its
// mutex() for the trapped calls.
//
// A broken connection (the display server went away) never ends the process:
// the connection is marked lost and later calls fail.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace videosource {

class X11Connection {
public:
    // Opens $DISPLAY; empty when it cannot be opened.
    static std::shared_ptr<X11Connection> Open();
    // A connection for short queries (content lists, window facts), shared by
    // the process per display name and serialised by mutex().
    static std::shared_ptr<X11Connection> Shared();

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    const std::string& name() const { return name_; }
    bool lost() const;
    std::mutex& mutex() { return mutex_; }

    Atom GetAtom(const char* name);

    // Property reads: empty results when the window or property is missing or
    // of another type. Formats of 32 bits arrive as longs (Xlib's rule).
    std::vector<unsigned long> GetCardinals(Window window, Atom property, Atom type, long maxItems = 1 << 20);
    std::string GetText(Window window, Atom property);  // UTF8_STRING or STRING

private:
    explicit X11Connection(Display* display, std::string name);

    Display* display_;
    std::string name_;
    std::mutex mutex_;
};

// Collects the X errors of the calls made while it lives (on one connection).
// Failed() waits for the server to answer everything sent so far.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
    // The first error code seen (0: none).
    int Error();
    bool Failed() { return Error() != 0; }

private:
    Display* display_;
    bool nested_ = false;
    int outer_ = 0;
};

}  // namespace videosource
