// Records the X errors of a connection's requests instead of ending the
// process (Xlib's default handler does on BadWindow, BadMatch and the like).
//
// Xlib's handler is process-wide: the trap installs one that only notes the
// error for the thread that syncs, and puts the previous one back when it
// goes. Used on one thread, around requests of that thread's own connection.
#pragma once

#include <X11/Xlib.h>

namespace ks::platform {

class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : display_(display)
    {
        LastError() = 0;
        previous_ = XSetErrorHandler(Record);
    }
    ~XErrorTrap() { XSetErrorHandler(previous_); }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; the code
    // of the last error among them (since the trap was set), or 0.
    int Sync()
    {
        XSync(display_, False);
        return LastError();
    }

    int lastError() const { return LastError(); }

private:
    static int& LastError()
    {
        thread_local int error = 0;  // written only by Record, on the thread that syncs
        return error;
    }
    static int Record(Display*, XErrorEvent* event)
    {
        LastError() = event->error_code;
        return 0;
    }

    Display* display_;
    XErrorHandler previous_;
};

}  // namespace ks::platform
