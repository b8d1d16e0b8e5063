/*
 * Reads the monitor layout and the root window's size from the X server. ListMonitors checks the
 * XRandR version, takes the server's monitor array and fills one XMonitor for each entry, with
 * ReadOutput adding what only the first output and its CRTC know. What XRandR allocates is held by
 * a unique_ptr whose deleter calls the matching free function, so early returns release it too.
 */
#include "platform/display/XMonitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "platform/display/XDisplay.h"

namespace ks::platform {

namespace {

// One deleter for every XRandR free function.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const
    {
        Free(p);
    }
};
using MonitorsFree = Deleter<XRRFreeMonitors>;
using ResourcesFree = Deleter<XRRFreeScreenResources>;
using OutputFree = Deleter<XRRFreeOutputInfo>;
using CrtcFree = Deleter<XRRFreeCrtcInfo>;

uint32_t Orientation(Rotation rotation)
{
    // The low four bits hold the rotation; the mask drops the reflection bits above them, which
    // would otherwise match no case. A mirrored quarter turn, 2 | 16 = 18, becomes 2 and gives 1.
    switch (rotation & 0x0F) {
    case RR_Rotate_90: return 1;
    case RR_Rotate_180: return 2;
    case RR_Rotate_270: return 3;
    default: return 0;
    }
}

// The physical size, rotation and mode of the output.
void ReadOutput(Display* d, XRRScreenResources* res, RROutput output, XMonitor* m)
{
    std::unique_ptr<XRROutputInfo, OutputFree> out(XRRGetOutputInfo(d, res, output));
    if (!out)
        return;
    m->mmWidth = out->mm_width;
    m->mmHeight = out->mm_height;
    if (out->crtc == 0)
        return;
    std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(d, res, out->crtc));
    if (!crtc)
        return;
    m->orientation = Orientation(crtc->rotation);
    for (int i = 0; i < res->nmode; ++i) {
        // The CRTC names its mode only by id; the size found here is the one before rotation. A
        // 1920x1080 mode turned by 90 degrees stays 1920x1080 while the monitor itself is
        // 1080x1920.
        if (res->modes[i].id == crtc->mode) {
            m->modeWidth = static_cast<int32_t>(res->modes[i].width);
            m->modeHeight = static_cast<int32_t>(res->modes[i].height);
            return;
        }
    }
}

}  // namespace

std::optional<std::vector<XMonitor>> ListMonitors(XDisplay& display)
{
    Display* d = display.get();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XRRGetMonitors needs 1.5: version 1.4 is turned away, 1.5 and 2.0 pass.
    if (!XRRQueryExtension(d, &eventBase, &errorBase) || !XRRQueryVersion(d, &major, &minor) ||
        !(major > 1 || (major == 1 && minor >= 5)))
        return std::nullopt;
    std::vector<XMonitor> result;
    const Window root = display.root();
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(XRRGetMonitors(d, root, True, &count));
    if (!monitors)
        return result;
    // May be null; the monitors are then still listed, with orientation and mode at 0 and the
    // screen's physical size.
    std::unique_ptr<XRRScreenResources, ResourcesFree> res(XRRGetScreenResourcesCurrent(d, root));
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = monitors.get()[i];
        XMonitor m;
        if (char* name = XGetAtomName(d, info.name)) {
            m.name = name;
            XFree(name);
        }
        m.x = info.x;
        m.y = info.y;
        m.width = info.width;
        m.height = info.height;
        m.primary = info.primary != 0;
        if (res && info.noutput > 0)
            ReadOutput(d, res.get(), info.outputs[0], &m);
        // One zero side replaces both, so width and height come from the same source.
        if (!m.mmWidth || !m.mmHeight) {
            m.mmWidth = static_cast<unsigned long>(DisplayWidthMM(d, display.screen()));
            m.mmHeight = static_cast<unsigned long>(DisplayHeightMM(d, display.screen()));
        }
        result.push_back(std::move(m));
    }
    return result;
}

XSize RootSize(XDisplay& display)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), display.root(), &attributes))
        return {};
    return {attributes.width, attributes.height};
}

}  // namespace ks::platform
