/*
 * Opens the X connections used for capture: one function makes a new connection on each call, the
 * other hands out the process's shared one. Both log a failure and return null, so callers must
 * test the result.
 */
#include "videosource/capture/X11Connection.h"

#include "videosource/capture/Log.h"

namespace videosource {

using ks::platform::XDisplay;

std::shared_ptr<XDisplay> OpenX11Connection()
{
    const std::string name = XDisplay::NameFromEnvironment();
    std::shared_ptr<XDisplay> display = XDisplay::Open(name, XDisplay::Loss::SurviveServerLoss);
    if (!display)
        VS_LOGE("Open", "Cannot open X display \"{}\"", name);
    return display;
}

std::shared_ptr<XDisplay> SharedX11Connection()
{
    std::shared_ptr<XDisplay> display = XDisplay::Shared();
    if (!display)
        VS_LOGE("Open", "Cannot open X display \"{}\"", XDisplay::NameFromEnvironment());
    return display;
}

}  // namespace videosource
