// How a projection window reaches its screen item. Called on the GUI thread.
#pragma once

#include "viewdeck_export.h"

class VIEWDECK_EXPORT UIObserver {
public:
    virtual ~UIObserver() = default;
    // The close button was clicked.
    virtual void SendQuitResponse() = 0;
    // The full-screen state was switched.
    virtual void OnFullScreenSwitch(bool on) = 0;
    // The audio button was switched.
    virtual void SetAudioMute(bool muted) = 0;
};
