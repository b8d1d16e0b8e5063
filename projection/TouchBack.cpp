#include "projection/TouchBack.h"

namespace TouchBack {

bool MapToSender(const Area& area, double px, double py, double* x, double* y)
{
    if (area.width <= 0 || area.height <= 0)
        return false;
    const double right = double(area.x) + area.width;
    const double bottom = double(area.y) + area.height;
    if (px < area.x || px > right || py < area.y || py > bottom)
        return false;
    *x = (px - area.x) * kSenderRange / area.width;
    *y = (py - area.y) * kSenderRange / area.height;
    return true;
}

}  // namespace TouchBack
