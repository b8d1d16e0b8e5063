// Audio output back ends of the projection windows, tried in the order of
// kAudioOutputBackends: "XAudio2" (not on this system: it reports itself
// unavailable) then "OpenAL" (OpenAL Soft).
//
// Threads: Open, SetMute, SetVolume and destruction on the GUI thread; Play
// on the player's play thread. The OpenAL calls are thread-safe on the one
// shared context; m_mutex guards the gain settings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AudioFormat {
    int channels = 2;
    int sampleRate = 44100;
    int bitsPerSample = 16;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // `bufferSamples` counts the samples of all channels of one buffer.
    virtual bool Open(const AudioFormat& format, int bufferSamples, int bufferCount, bool muted) = 0;
    // Queues one chunk; waits while every buffer is queued and unplayed, as long
    // as `keepWaiting` says so. False when the chunk was not queued.
    virtual bool Play(const char* bytes, int length, const std::function<bool()>& keepWaiting) = 0;
    virtual void SetMute(bool muted) = 0;
    virtual void SetVolume(float volume) = 0;
};

struct AudioOutputBackend {
    std::string name;
    // Null with `whyNot` set when the back end cannot run here.
    std::function<std::unique_ptr<AudioOutput>(std::string* whyNot)> create;
};

// The back ends in the order they are tried.
const std::vector<AudioOutputBackend>& AudioOutputBackends();
