// The process's connections to X displays: every part that talks to an X
// server (capture, the video windows, input injection, monitor facts) opens
// its connection here.
//
// Xlib locks each connection itself (libX11 1.8 initialises its threads on
// the first XOpenDisplay), but X errors arrive asynchronously: whoever traps
// errors on a connection that other threads share holds its mutex() for the
// trapped calls. Xlib's error handler is process-wide: ours is installed once
// and records an error for the trap open on that connection; errors of
// displays not opened here go to the handler that was there before.
//
// A connection made with SurviveServerLoss never ends the process when its
// server goes away: it is marked lost and later calls fail. Other connections
// keep Xlib's default, which ends the process.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace ks::platform {

// Xlib's XID: windows, pixmaps, atoms and the like.
using XId = unsigned long;

class XDisplay {
public:
    enum class Loss { EndProcess, SurviveServerLoss };

    // Opens the display `name` ("" opens $DISPLAY); empty when it cannot be
    // opened.
    static std::unique_ptr<XDisplay> Open(const std::string& name, Loss loss = Loss::EndProcess);
    // $DISPLAY as the calling thread reads it now; empty when unset.
    static std::string NameFromEnvironment();
    // A connection to $DISPLAY for short queries (monitor lists, window facts),
    // shared by the process per display name, surviving server loss and
    // serialised by mutex(). A lost one is replaced on the next call.
    static std::shared_ptr<XDisplay> Shared();

    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    _XDisplay* get() const { return display_; }
    XId root() const;
    int screen() const;
    const std::string& name() const { return name_; }
    bool lost() const;
    std::mutex& mutex() { return mutex_; }

    XId GetAtom(const char* name);

    // Property reads: empty results when the window or property is missing or
    // of another type. Formats of 32 bits arrive as longs (Xlib's rule).
    std::vector<unsigned long> GetCardinals(XId window, XId property, XId type, long maxItems = 1 << 20);
    std::string GetText(XId window, XId property);  // UTF8_STRING or STRING

    // Sends what is buffered and waits until the server has handled it.
    void Sync();
    void Flush();

private:
    XDisplay(_XDisplay* display, std::string name);

    _XDisplay* display_;
    std::string name_;
    std::mutex mutex_;
};

// Collects the X errors of the calls made while it lives (on one connection).
// Traps may nest: an inner trap sees only its own errors and the outer one
// keeps its first.
class XErrorTrap {
public:
    explicit XErrorTrap(_XDisplay* display);
    explicit XErrorTrap(XDisplay& display) : XErrorTrap(display.get()) {}
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // Waits for the server to answer everything sent so far; the first error
    // code seen since the trap was set (0: none).
    int Error();
    bool Failed() { return Error() != 0; }

private:
    _XDisplay* display_;
    bool nested_ = false;
    int outer_ = 0;
};

}  // namespace ks::platform
