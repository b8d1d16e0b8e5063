// The capture side's connections to the display named by $DISPLAY, both
// surviving the loss of their server: a capturer's own, and the process's
// shared one for short queries (content lists, window facts), serialised by
// its mutex(). A display that cannot be opened is logged.
#pragma once

#include <memory>

#include "platform/display/XDisplay.h"

namespace videosource {

std::shared_ptr<ks::platform::XDisplay> OpenX11Connection();
std::shared_ptr<ks::platform::XDisplay> SharedX11Connection();

}  // namespace videosource
