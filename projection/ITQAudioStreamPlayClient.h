// What the audio pipeline's player thread hands its PCM to (the window's
// audio controller). Every call comes from the player thread, under the
// player's client mutex; the PCM buffer is valid only during OnPcmData.
#pragma once

#include "viewdeck_export.h"

class VIEWDECK_EXPORT ITQAudioStreamPlayClient {
public:
    virtual ~ITQAudioStreamPlayClient() = default;
    // Once per player thread start, before any PCM.
    virtual void OnPlayerInit(int sampleRate, int channels, int bitsPerSample) = 0;
    // Once when the player thread ends.
    virtual void OnPlayerRelease() = 0;
    virtual void OnPcmData(const char* bytes, int count) = 0;
    virtual void SetVolume(float volume) = 0;
};
