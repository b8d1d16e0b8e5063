// What the screen-group end-to-end tests and the glass-to-glass benchmark
// put on a receiver's display and read back from one, over plain Xlib (kept
// out of the gtest side: Xlib's macros clash with it).
//
// - ScreenPainter covers a display with a window of its own and shows a
//   known picture on it: colour bars, or a frame counter.
// - The frame counter is a band of kCounterBits black or white squares of
//   kCounterBlock pixels from (kCounterX, kCounterY): 12 bits of value and 4
//   check bits, read back by the centre of each square, so a half-decoded or
//   smeared picture reads as nothing instead of a wrong number.
// - Drag plays a user's mouse on a display.
// - ScreenReader reads pixels of a display's screen (XGetImage on the root
//   window: what is shown, whoever drew it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sge {

constexpr int kCounterBits = 16;
constexpr int kCounterValueBits = 12;
constexpr int kCounterBlock = 40;
constexpr int kCounterX = 40;
constexpr int kCounterY = 40;
constexpr int kCounterModulo = 1 << kCounterValueBits;

constexpr int kMotionX = 400;
constexpr int kMotionY = 200;
constexpr int kMotionWidth = 400;
constexpr int kMotionHeight = 300;

constexpr int kSlideX = 600;
constexpr int kSlideY = 200;
constexpr int kSlideWidth = 640;
constexpr int kSlideHeight = 480;

// The colour bars: kBarCount vertical bars over the whole screen.
constexpr int kBarCount = 8;
extern const uint32_t kBarColours[kBarCount];  // 0xRRGGBB

// Levels 0 or 255 per square of the band for a value (0 .. kCounterModulo-1).
std::vector<bool> CounterSquares(int value);
// The value the squares' centre colours (0xRRGGBB) say, or -1.
int ReadCounterSquares(const std::vector<uint32_t>& centres);

class ScreenPainter {
public:
    explicit ScreenPainter(const std::string& display);
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    bool ok() const;
    int width() const;
    int height() const;
    // The bars over the whole window; returns once the server has drawn them.
    void ShowBars();
    // A grey screen with the counter band; one copy request, so a capture
    // never sees half a counter. Returns once the server has drawn it.
    void ShowCounter(int value);
    // A moving picture below the counter band (a video playing in a window
    // of kMotionWidth x kMotionHeight): blocks of grey that `phase` shuffles,
    // so every phase looks new to an encoder. Returns once drawn.
    void ShowMotion(unsigned phase);

    // A busy picture that does not move (a photo, a dense spreadsheet) over
    // the whole window below the counter band: blocks of `block` pixels in
    // greys that `seed` picks, costly to code whole. Returns once drawn.
    void ShowNoise(unsigned seed, int block);
    // The next slide of a presentation in a window of kSlideWidth x
    // kSlideHeight below the counter band: blocks of 4 pixels in greys that
    // `seed` picks, a burst of stream for the encoder. Returns once drawn.
    void ShowSlide(unsigned seed);

private:
    // Blocks of `block` pixels over the area in greys that `seed` picks.
    void ShowBlocks(unsigned seed, int left, int top, int width, int height, int block);
    struct X;
    std::unique_ptr<X> x_;
};

class ScreenReader {
public:
    explicit ScreenReader(const std::string& display);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool ok() const;
    int width() const;
    int height() const;
    // The pixel at (x, y) as 0xRRGGBB; 0xffffffff when unreadable.
    uint32_t Pixel(int x, int y);
    // The counter band's value now, or -1.
    int ReadCounter();
    // Where the pointer is on this display.
    bool Pointer(int* x, int* y);

private:
    struct X;
    std::unique_ptr<X> x_;
};

// Drags the pointer of the display with the left button held, from one
// point to the other in a few steps, through XTest (as a user's mouse).
bool Drag(const std::string& display, int fromX, int fromY, int toX, int toY);
// Moves the pointer there and clicks the left button, through XTest.
bool Click(const std::string& display, int x, int y);
// Presses and releases the key of each character (digits and Latin
// letters, unshifted), through XTest, as a user's keyboard.
bool Type(const std::string& display, const std::string& text);

// The largest difference of one channel between two 0xRRGGBB colours.
int ColourDistance(uint32_t a, uint32_t b);

}  // namespace sge
