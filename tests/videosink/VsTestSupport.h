// Helpers of the video sink tests: a real Xvfb (with GLX) and X windows on it,
// H.264 clips made by ffmpeg/x264 at test time, and the lines the video sink
// logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

struct _XDisplay;

namespace vstest {

// A connection to the test program's Xvfb (kstest::ProgramXvfb, 1280x720),
// made once and closed at exit before the server ends. Null (with the
// reason) when the server cannot start.
class Xvfb {
public:
    static Xvfb* Get(std::string* whyNot);
    _XDisplay* display() const { return display_; }
    // A mapped top-level window of the default visual, at (0, 0).
    uint32_t CreateWindow(int width, int height);
    void ResizeWindow(uint32_t window, int width, int height);
    // The window's pixel at (x, y) as 0xRRGGBB.
    uint32_t Pixel(uint32_t window, int x, int y);
    ~Xvfb();

private:
    _XDisplay* display_ = nullptr;
};

// A 4-quadrant test pattern (red, green, blue, white from top left, row by
// row), `frames` frames at 30 fps, encoded by x264 without B-frames with a
// key frame every `gop` frames and access unit delimiters, as raw Annex-B.
// Empty when ffmpeg fails.
std::string MakeQuadrantClip(const std::string& folder, int width, int height, int frames, int gop,
                             const std::string& pixelFormat = "yuv420p", const std::string& encoder = "libx264");

std::vector<uint8_t> ReadBytes(const std::string& path);

// Splits an Annex-B stream into access units at its delimiters (NAL type 9).
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream);

// Whether the access unit holds an IDR slice.
bool IsKeyFrame(const std::vector<uint8_t>& accessUnit);

// Lines the video sink logged since the last Clear ("[category][location]: message").
class SinkLogCapture {
public:
    // Attaches the capture as the logger's only sink (creating the logger).
    static SinkLogCapture& Get();
    void Clear();
    std::vector<std::string> Lines();
    bool Contains(const std::string& text);
    int Count(const std::string& text);
    // Index of the first line containing text after `from`, or -1.
    int Find(const std::string& text, int from = -1);
};

// Colour of an RGB565 pixel as 0xRRGGBB.
uint32_t Rgb565At(const std::vector<unsigned char>& bytes, int stride, int x, int y);

// Whether a 0xRRGGBB colour is the named primary: the expected channels above
// 150, the others below 100.
bool LooksLike(uint32_t rgb, const std::string& colour);

using kstest::ScopedEnv;

}  // namespace vstest
