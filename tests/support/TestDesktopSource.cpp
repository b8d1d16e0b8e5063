/*
 * Plays a desktop capture source for tests: it draws a picture, encodes it to H.264 and passes the
 * result to the output callback on the thread that calls Emit. EmitBytes takes the same path with
 * bytes the test chooses. Both deliver only between Start and Stop, and hold m_outputMutex from
 * the running check to the end of the callback. Start and Stop also count their calls and note
 * when two of them overlap.
 */
#include "tests/support/TestDesktopSource.h"

#include <time.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace avtest {

// Looks for the start code 00 00 01 and keeps the low five bits of the byte after it. A four-byte
// start code matches at its last three bytes: 00 00 00 01 67 matches at i = 1 and gives 0x67 &
// 0x1F = 7.
std::vector<int> NalTypes(const unsigned char* d, std::size_t size)
{
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            types.push_back(d[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

bool HasNal(const std::vector<int>& types, int type)
{
    for (int t : types)
        if (t == type)
            return true;
    return false;
}

// The buffer holds a full-size luma plane and two quarter-size chroma planes, 460800 bytes for
// 640x480. Chroma stays at 128, neutral grey, as Emit redraws only the luma.
TestDesktopSource::TestDesktopSource(int width, int height)
    : m_width(width), m_height(height), m_picture(static_cast<std::size_t>(width * height * 3 / 2), 128)
{
    m_encoder.m_width = width;
    m_encoder.m_height = height;
    m_encoder.m_frameRate = 30;
    m_encoder.m_bitrate = 200;
    m_encoder.Open();
}

TestDesktopSource::~TestDesktopSource() = default;

bool TestDesktopSource::Start()
{
    // A previous value other than 0 means another thread is still inside Start or Stop. The
    // optional delay below widens that window, so that missing serialization in the caller shows
    // up.
    if (m_inControl.fetch_add(1) != 0)
        m_overlap.store(true);
    if (m_delayMicros > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(m_delayMicros));
    m_starts.fetch_add(1);
    m_running.store(true);
    m_inControl.fetch_sub(1);
    return true;
}

void TestDesktopSource::Stop()
{
    if (m_inControl.fetch_add(1) != 0)
        m_overlap.store(true);
    if (m_delayMicros > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(m_delayMicros));
    {
        // Returns only after a frame in delivery has been handed out.
        std::lock_guard<std::mutex> lock(m_outputMutex);
        m_running.store(false);
    }
    m_stops.fetch_add(1);
    m_inControl.fetch_sub(1);
}

// Waits for a delivery in progress, so the old callback is not running once this returns. The
// callback itself must not call SetOutput, Stop or an Emit method: the mutex is not recursive.
void TestDesktopSource::SetOutput(Output output)
{
    std::lock_guard<std::mutex> lock(m_outputMutex);
    m_output = std::move(output);
}

// The caller holds m_outputMutex. The frame only borrows the data, so a callback that needs it
// later must copy it.
void TestDesktopSource::Deliver(const unsigned char* data, uint32_t size, uint32_t timestamp)
{
    Avhub::DesktopFrame frame;
    frame.data = data;
    frame.width = static_cast<uint16_t>(m_width);
    frame.height = static_cast<uint16_t>(m_height);
    frame.size = size;
    frame.timestamp = timestamp;
    if (m_output)
        m_output(frame);
}

bool TestDesktopSource::Emit(std::vector<int>* types)
{
    std::lock_guard<std::mutex> lock(m_outputMutex);
    if (!m_running.load())
        return false;
    // A moving bar, so that every picture differs from the one before.
    const int luma = m_width * m_height;
    std::memset(m_picture.data(), 60, static_cast<std::size_t>(luma));
    // The bar moves 8 pixels a picture and wraps: at width 640, picture 80 starts at 0 again.
    const int bar = (m_frame * 8) % m_width;
    for (int y = 0; y < m_height; ++y)
        for (int x = bar; x < bar + 16 && x < m_width; ++x)
            m_picture[static_cast<std::size_t>(y * m_width + x)] = 230;
    unsigned char* nals[Openh264Encoder::kNalArrayEntries] = {};
    unsigned int sizes[Openh264Encoder::kNalArrayEntries] = {};
    const bool key = m_keyPending.exchange(false);
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    const int rc = m_encoder.RequestEncodedFrame(m_picture.data(), nals, sizes, key);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    // Thread CPU time leaves out time spent waiting. The nanosecond difference may be negative:
    // from 1.9 s to 2.1 s it is 1000000000 - 800000000 = 200000000.
    m_encodeCpuNs.fetch_add((after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec));
    ++m_frame;
    if (rc != ITQH264ENC_SUCCESS)
        return false;
    std::vector<unsigned char> unit;
    // The list ends at the first null entry. Each buffer belongs to this method once encoded, so
    // it is copied into one contiguous unit and freed.
    for (int k = 0; nals[k]; ++k) {
        unit.insert(unit.end(), nals[k], nals[k] + sizes[k]);
        delete[] nals[k];
    }
    if (types)
        *types = NalTypes(unit.data(), unit.size());
    // m_frame has already advanced, so the first picture is stamped 33 and the second 66, close to
    // 30 pictures a second in milliseconds.
    Deliver(unit.data(), static_cast<uint32_t>(unit.size()), static_cast<uint32_t>(m_frame * 33));
    return true;
}

bool TestDesktopSource::EmitBytes(const std::vector<unsigned char>& bytes, uint32_t timestamp)
{
    std::lock_guard<std::mutex> lock(m_outputMutex);
    if (!m_running.load())
        return false;
    Deliver(bytes.data(), static_cast<uint32_t>(bytes.size()), timestamp);
    return true;
}

}  // namespace avtest
