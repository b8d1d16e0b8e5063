// The monitors for the coordinate corrector, from XRandR.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "device/input/VmultiInputSimulator.h"

namespace ks::device {

namespace {

// One deleter for every Xlib and XRandR free function.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const
    {
        Free(p);
    }
};
using DisplayClose = Deleter<XCloseDisplay>;
using MonitorsFree = Deleter<XRRFreeMonitors>;
using ResourcesFree = Deleter<XRRFreeScreenResources>;
using OutputFree = Deleter<XRRFreeOutputInfo>;
using CrtcFree = Deleter<XRRFreeCrtcInfo>;

uint32_t Orientation(Rotation rotation)
{
    switch (rotation & 0x0F) {
    case RR_Rotate_90: return 1;
    case RR_Rotate_180: return 2;
    case RR_Rotate_270: return 3;
    default: return 0;
    }
}

// The rotation and mode of the monitor's first output's CRTC; false when unknown.
bool OutputMode(Display* d, XRRScreenResources* res, RROutput output, MonitorPlacement* m)
{
    std::unique_ptr<XRROutputInfo, OutputFree> out(XRRGetOutputInfo(d, res, output));
    if (!out || out->crtc == 0)
        return false;
    std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(d, res, out->crtc));
    if (!crtc)
        return false;
    m->orientation = Orientation(crtc->rotation);
    for (int i = 0; i < res->nmode; ++i) {
        if (res->modes[i].id == crtc->mode) {
            m->modeWidth = static_cast<int32_t>(res->modes[i].width);
            m->modeHeight = static_cast<int32_t>(res->modes[i].height);
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<MonitorPlacement> QueryMonitors()
{
    std::vector<MonitorPlacement> result;
    std::unique_ptr<Display, DisplayClose> d(XOpenDisplay(nullptr));
    if (!d)
        return result;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(d.get(), &eventBase, &errorBase))
        return result;
    const Window root = DefaultRootWindow(d.get());
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(XRRGetMonitors(d.get(), root, True, &count));
    if (!monitors)
        return result;
    std::unique_ptr<XRRScreenResources, ResourcesFree> res(XRRGetScreenResourcesCurrent(d.get(), root));
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = monitors.get()[i];
        MonitorPlacement m;
        m.x = info.x;
        m.y = info.y;
        m.width = info.width;
        m.height = info.height;
        m.primary = info.primary != 0;
        if (!res || info.noutput < 1 || !OutputMode(d.get(), res.get(), info.outputs[0], &m)) {
            // Without a mode the picture is taken to fill the panel.
            const bool sideways = m.orientation == 1 || m.orientation == 3;
            m.modeWidth = sideways ? m.height : m.width;
            m.modeHeight = sideways ? m.width : m.height;
        }
        result.push_back(m);
    }
    return result;
}

}  // namespace ks::device
