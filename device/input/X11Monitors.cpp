// The monitors for the coordinate corrector, from the display's monitor list.
#include <memory>

#include "device/input/VmultiInputSimulator.h"
#include "platform/display/XDisplay.h"
#include "platform/display/XMonitors.h"

namespace ks::device {

std::vector<MonitorPlacement> QueryMonitors()
{
    std::vector<MonitorPlacement> result;
    const std::unique_ptr<platform::XDisplay> display = platform::XDisplay::Open("");
    if (!display)
        return result;
    const auto monitors = platform::ListMonitors(*display);
    if (!monitors)
        return result;
    for (const platform::XMonitor& info : *monitors) {
        MonitorPlacement m;
        m.x = info.x;
        m.y = info.y;
        m.width = info.width;
        m.height = info.height;
        m.primary = info.primary;
        m.orientation = info.orientation;
        m.modeWidth = info.modeWidth;
        m.modeHeight = info.modeHeight;
        if (info.modeWidth == 0 || info.modeHeight == 0) {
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
