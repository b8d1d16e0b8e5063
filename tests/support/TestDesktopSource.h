// Desktop stream sources for tests and benchmarks of the dispatcher and the
// group video server: the test (or a pacing thread) decides when a frame is
// made; the frames are real H.264 from the openh264 wrapper, so key-frame
// requests become real IDR pictures, or bytes the test hands in.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "stream_dispatch/DesktopSource.h"
#include "stream_dispatch/Openh264Encoder.h"

namespace avtest {

// NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(const unsigned char* data, std::size_t size);
bool HasNal(const std::vector<int>& types, int type);

class TestDesktopSource : public Avhub::DesktopSource {
public:
    TestDesktopSource(int width = 320, int height = 240);
    ~TestDesktopSource() override;

    bool Start() override;
    void Stop() override;
    void RequestKeyFrame() override { m_keyRequests.fetch_add(1); m_keyPending.store(true); }
    void SetOutput(Output output) override;

    // Encodes the next picture (a key frame when one was asked for since the
    // last) and hands it to the output while running; false when stopped or
    // nothing came out. `types` receives its NAL types.
    bool Emit(std::vector<int>* types = nullptr);
    // Hands these bytes out as one frame while running.
    bool EmitBytes(const std::vector<unsigned char>& bytes, uint32_t timestamp);

    bool running() const { return m_running.load(); }
    int starts() const { return m_starts.load(); }
    int stops() const { return m_stops.load(); }
    int keyRequests() const { return m_keyRequests.load(); }
    // Start or Stop found the other one in progress.
    bool overlapped() const { return m_overlap.load(); }
    // CPU time of this source's encoding, in nanoseconds (benchmarks).
    long long encodeCpuNs() const { return m_encodeCpuNs.load(); }
    // Start and Stop take this long, to widen any window between them.
    void SetControlDelayMicros(int micros) { m_delayMicros = micros; }

private:
    void Deliver(const unsigned char* data, uint32_t size, uint32_t timestamp);

    const int m_width;
    const int m_height;
    std::mutex m_outputMutex;  // output, encoder and the picture; held while delivering
    Output m_output;
    Openh264Encoder m_encoder;
    std::vector<unsigned char> m_picture;
    int m_frame = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_keyPending{false};
    std::atomic<int> m_starts{0};
    std::atomic<int> m_stops{0};
    std::atomic<int> m_keyRequests{0};
    std::atomic<int> m_inControl{0};
    std::atomic<bool> m_overlap{false};
    std::atomic<long long> m_encodeCpuNs{0};
    int m_delayMicros = 0;
};

}  // namespace avtest
