/*
 * Plays PCM through OpenAL by passing a fixed set of buffers round one source. A back end's create
 * function takes a share of the process-wide device and returns an unopened output; Open makes the
 * source and buffers, and Play fills a free buffer and queues it. Open has to succeed before the
 * first Play. Mute and volume are stored apart and meet in one source gain.
 */
#include "projection/AudioOutput.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/log/Logger.h"

namespace {

// One OpenAL device and context for every window of the process (the current
// context is process-wide); opened with the first output and closed with the
// last, so a device is not kept while nothing plays.
class SharedAlDevice {
public:
    // The lock covers the opening too, so two callers at once end up with one device. The static
    // pointer is weak: only the outputs keep the device open, and a call after the last has gone
    // opens it afresh.
    static std::shared_ptr<SharedAlDevice> Acquire(std::string* whyNot)
    {
        static std::mutex mutex;
        static std::weak_ptr<SharedAlDevice> current;
        std::lock_guard<std::mutex> lock(mutex);
        if (std::shared_ptr<SharedAlDevice> held = current.lock())
            return held;
        auto made = std::shared_ptr<SharedAlDevice>(new SharedAlDevice());
        // When either half is missing, the new object dies on return and its destructor closes
        // whatever did open. A context that could not be made current counts as missing.
        if (!made->m_device || !made->m_context) {
            if (whyNot)
                *whyNot = made->m_device ? "no OpenAL context" : "no OpenAL device";
            return nullptr;
        }
        current = made;
        return made;
    }

    ~SharedAlDevice()
    {
        if (m_context) {
            // A successor may already be current while this one is being destroyed, so only its
            // own context is detached.
            if (alcGetCurrentContext() == m_context)
                alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_context);
        }
        if (m_device)
            alcCloseDevice(m_device);
    }

private:
    SharedAlDevice()
    {
        m_device = alcOpenDevice(nullptr);
        if (!m_device)
            return;
        m_context = alcCreateContext(m_device, nullptr);
        if (m_context && alcMakeContextCurrent(m_context) != ALC_TRUE) {
            alcDestroyContext(m_context);
            m_context = nullptr;
        }
    }

    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
};

class OpenAlOutput : public AudioOutput {
public:
    explicit OpenAlOutput(std::shared_ptr<SharedAlDevice> device) : m_device(std::move(device)) {}

    // OpenAL refuses to delete a buffer still attached to a source, so the source is stopped,
    // emptied and deleted first. The device share is a member and goes after this body, so the
    // context still exists here.
    ~OpenAlOutput() override
    {
        if (m_source) {
            alSourceStop(m_source);
            alSourcei(m_source, AL_BUFFER, 0);
            alDeleteSources(1, &m_source);
        }
        if (!m_buffers.empty())
            alDeleteBuffers(ALsizei(m_buffers.size()), m_buffers.data());
    }

    bool Open(const AudioFormat& format, int bufferSamples, int bufferCount, bool muted) override
    {
        if (format.channels == 1)
            m_format = format.bitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
        else if (format.channels == 2)
            m_format = format.bitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
        else
            return false;
        // The choice above takes every depth but 8 for 16, so 24 bits, for example, is turned away
        // here, before anything is made.
        if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.sampleRate <= 0 || bufferCount <= 0 ||
            bufferSamples <= 0)
            return false;
        m_rate = format.sampleRate;
        // Clears an error left by an earlier call, so that the check below speaks for alGenSources
        // alone.
        alGetError();
        alGenSources(1, &m_source);
        if (alGetError() != AL_NO_ERROR) {
            m_source = 0;
            return false;
        }
        m_buffers.assign(size_t(bufferCount), 0);
        alGenBuffers(bufferCount, m_buffers.data());
        if (alGetError() != AL_NO_ERROR) {
            // Leaves the destructor no buffer names to delete; the source made above stays for it
            // to release.
            m_buffers.clear();
            return false;
        }
        m_free = m_buffers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_muted = muted;
            // A volume set before Open was only stored, for want of a source, and takes effect
            // here.
            ApplyGain();
        }
        return true;
    }

    bool Play(const char* bytes, int length, const std::function<bool()>& keepWaiting) override
    {
        if (!m_source || !bytes || length <= 0)
            return false;
        while (m_free.empty()) {
            ALint processed = 0;
            alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
            if (processed > 0) {
                // All played buffers come back together: with three processed, this call uses one
                // and the next two need not ask.
                std::vector<ALuint> done(size_t(processed), 0);
                alSourceUnqueueBuffers(m_source, processed, done.data());
                m_free.insert(m_free.end(), done.begin(), done.end());
                break;
            }
            if (!keepWaiting())
                return false;
            // A 40 ms buffer is playing; look again well within it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const ALuint buffer = m_free.back();
        m_free.pop_back();
        alBufferData(buffer, m_format, bytes, length, m_rate);
        alSourceQueueBuffers(m_source, 1, &buffer);
        ALint state = 0;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING)
            alSourcePlay(m_source);  // the first chunk, or after running dry
        return true;
    }

    void SetMute(bool muted) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_muted = muted;
        ApplyGain();
    }

    void SetVolume(float volume) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // OpenAL takes no negative gain; values above 1 pass unchanged.
        m_volume = volume < 0 ? 0 : volume;
        ApplyGain();
    }

private:
    void ApplyGain()  // under m_mutex
    {
        // Muting only sets the gain to 0: the source plays on and its buffers keep draining, and
        // unmuting brings back the stored volume.
        if (m_source)
            alSourcef(m_source, AL_GAIN, m_muted ? 0.0f : m_volume);
    }

    std::shared_ptr<SharedAlDevice> m_device;
    ALuint m_source = 0;
    std::vector<ALuint> m_buffers;
    std::vector<ALuint> m_free;  // play thread, after Open
    ALenum m_format = AL_FORMAT_STEREO16;
    ALsizei m_rate = 44100;
    std::mutex m_mutex;
    bool m_muted = false;  // under m_mutex
    float m_volume = 1.0f; // under m_mutex
};

}  // namespace

// Built on the first call and shared afterwards. A back end that cannot run stays listed and gives
// its reason through whyNot.
const std::vector<AudioOutputBackend>& AudioOutputBackends()
{
    static const std::vector<AudioOutputBackend> backends = {
        {"XAudio2",
         [](std::string* whyNot) -> std::unique_ptr<AudioOutput> {
             if (whyNot)
                 *whyNot = "unavailable: XAudio2 exists only on Windows";
             return nullptr;
         }},
        {"OpenAL",
         [](std::string* whyNot) -> std::unique_ptr<AudioOutput> {
             std::shared_ptr<SharedAlDevice> device = SharedAlDevice::Acquire(whyNot);
             if (!device)
                 return nullptr;
             return std::make_unique<OpenAlOutput>(std::move(device));
         }},
    };
    return backends;
}
