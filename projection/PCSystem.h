// The system's master volume, for the main program's volume controls.
#pragma once

#include "viewdeck_export.h"

class VIEWDECK_EXPORT PCSystem {
public:
    // The master level as level x 100 + 1, truncated (0.5 gives 51, 1.0 gives
    // 101, 0 gives 1); 0 on any failure (no sound card, no "Master").
    static int GetSystemVolume();
    // -2 unmutes and -1 mutes (both return false); 0 to 100 sets the level to
    // value / 100 and returns true; other values change nothing and return
    // false; every failure returns false.
    static bool SetSystemVolum(int value);
};
