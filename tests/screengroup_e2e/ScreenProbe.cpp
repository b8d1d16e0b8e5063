/*
 * Paints test pictures on an X display, reads them back from the root window and injects mouse and
 * key events, so a test can tell which picture reached which screen. A counter value travels as a
 * row of black and white squares: CounterSquares encodes it with check bits, ScreenPainter draws
 * it, ScreenReader samples the square centres and ReadCounterSquares decodes them or gives -1.
 * Painter and reader each hold their own connection, made in the constructor; ok() must be true
 * before a painter draws, while the reader's methods check for themselves. The input functions
 * open a connection for each call.
 */
#include "tests/screengroup_e2e/ScreenProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace sge {

const uint32_t kBarColours[kBarCount] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                         0xFF00FF, 0xFF0000, 0x0000FF, 0x202020};

namespace {

// Its luma of 128 lies in the range ReadCounterSquares rejects, so a band painted in this grey
// alone does not read as a counter.
constexpr uint32_t kGrey = 0x808080;

// Folds three nibbles of the value into one and flips it with 0x5: 0x12 gives 2 ^ 1 ^ 0 ^ 5 = 6.
// The 0x5 makes an all-black row invalid, since value 0 needs check bits 5, not 0.
int CheckBits(int value)
{
    return (value ^ (value >> 4) ^ (value >> 8) ^ 0x5) & 0xF;
}

// The weights add up to 1000, so white gives 255 and black 0; pure red gives 76.
int Luma(uint32_t rgb)
{
    return static_cast<int>((((rgb >> 16) & 0xff) * 299 + ((rgb >> 8) & 0xff) * 587 + (rgb & 0xff) * 114) / 1000);
}

}  // namespace

// Lowest bit first, the value's bits before the check bits. ReadCounterSquares relies on this
// order, so the two change together.
std::vector<bool> CounterSquares(int value)
{
    // Wraps a larger value to the counter's range; the mask works as a modulo only while
    // kCounterModulo is a power of two.
    value &= kCounterModulo - 1;
    const int word = value | (CheckBits(value) << kCounterValueBits);
    std::vector<bool> squares;
    for (int bit = 0; bit < kCounterBits; ++bit)
        squares.push_back(((word >> bit) & 1) != 0);
    return squares;
}

int ReadCounterSquares(const std::vector<uint32_t>& centres)
{
    if (centres.size() != static_cast<size_t>(kCounterBits))
        return -1;
    int word = 0;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        const int y = Luma(centres[static_cast<size_t>(bit)]);
        // A square is clearly black or clearly white; anything between is a
        // picture in transit.
        if (y > 80 && y < 175)
            return -1;
        if (y >= 175)
            word |= 1 << bit;
    }
    const int value = word & (kCounterModulo - 1);
    // A misread square makes the check bits disagree, and the result is then -1 rather than a
    // wrong value.
    return (word >> kCounterValueBits) == CheckBits(value) ? value : -1;
}

// The largest difference in one channel, not a sum: 0x102030 and 0x132020 differ by 3, 0 and 16,
// so the distance is 16. The top byte is ignored.
int ColourDistance(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
    return most;
}

struct ScreenPainter::X {
    Display* dpy = nullptr;
    Window window = 0;
    Pixmap band = 0;
    GC gc = nullptr;
    int width = 0;
    int height = 0;

    // X wants 16 bits a channel; times 257 repeats the byte, so 0x80 becomes 0x8080 and 0xff
    // becomes 0xffff.
    unsigned long Colour(uint32_t rgb)
    {
        XColor c{};
        c.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
        c.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
        c.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
        c.flags = DoRed | DoGreen | DoBlue;
        XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c);
        return c.pixel;
    }
};

ScreenPainter::ScreenPainter(const std::string& display) : x_(std::make_unique<X>())
{
    x_->dpy = XOpenDisplay(display.c_str());
    if (!x_->dpy)
        return;
    const int screen = DefaultScreen(x_->dpy);
    x_->width = DisplayWidth(x_->dpy, screen);
    x_->height = DisplayHeight(x_->dpy, screen);
    XSetWindowAttributes a{};
    // Keeps a window manager from moving, resizing or framing the window, so window coordinates
    // equal screen coordinates, as the reader's fixed positions need.
    a.override_redirect = True;
    a.background_pixel = x_->Colour(kGrey);
    x_->window = XCreateWindow(x_->dpy, RootWindow(x_->dpy, screen), 0, 0, static_cast<unsigned>(x_->width),
                               static_cast<unsigned>(x_->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &a);
    x_->gc = XCreateGC(x_->dpy, x_->window, 0, nullptr);
    // The off-screen copy of the top strip, reaching one block below the squares. It has the
    // window's depth, which XCopyArea and the shared GC require.
    x_->band = XCreatePixmap(x_->dpy, x_->window, static_cast<unsigned>(x_->width),
                             static_cast<unsigned>(kCounterY + kCounterBlock * 2),
                             static_cast<unsigned>(DefaultDepth(x_->dpy, screen)));
    XMapRaised(x_->dpy, x_->window);
    XSync(x_->dpy, False);
}

ScreenPainter::~ScreenPainter()
{
    if (!x_->dpy)
        return;
    XFreePixmap(x_->dpy, x_->band);
    XFreeGC(x_->dpy, x_->gc);
    XDestroyWindow(x_->dpy, x_->window);
    XCloseDisplay(x_->dpy);
}

bool ScreenPainter::ok() const { return x_->dpy != nullptr; }
int ScreenPainter::width() const { return x_->width; }
int ScreenPainter::height() const { return x_->height; }

void ScreenPainter::ShowBars()
{
    const int bar = x_->width / kBarCount;
    for (int i = 0; i < kBarCount; ++i) {
        XSetForeground(x_->dpy, x_->gc, x_->Colour(kBarColours[i]));
        // The last bar takes the division's remainder: with 8 bars on 1366 pixels, seven are 170
        // wide and the last 176.
        const int w = i == kBarCount - 1 ? x_->width - bar * i : bar;
        XFillRectangle(x_->dpy, x_->window, x_->gc, bar * i, 0, static_cast<unsigned>(w),
                       static_cast<unsigned>(x_->height));
    }
    XSync(x_->dpy, False);
}

// Composes the whole strip off screen and copies it in one request, so that a capture does not
// meet squares of two values half drawn.
void ScreenPainter::ShowCounter(int value)
{
    const unsigned long black = x_->Colour(0x000000), white = x_->Colour(0xFFFFFF), grey = x_->Colour(kGrey);
    const int bandHeight = kCounterY + kCounterBlock * 2;
    XSetForeground(x_->dpy, x_->gc, grey);
    XFillRectangle(x_->dpy, x_->band, x_->gc, 0, 0, static_cast<unsigned>(x_->width),
                   static_cast<unsigned>(bandHeight));
    const std::vector<bool> squares = CounterSquares(value);
    for (int bit = 0; bit < kCounterBits; ++bit) {
        XSetForeground(x_->dpy, x_->gc, squares[static_cast<size_t>(bit)] ? white : black);
        XFillRectangle(x_->dpy, x_->band, x_->gc, kCounterX + bit * kCounterBlock, kCounterY, kCounterBlock,
                       kCounterBlock);
    }
    XCopyArea(x_->dpy, x_->band, x_->window, x_->gc, 0, 0, static_cast<unsigned>(x_->width),
              static_cast<unsigned>(bandHeight), 0, 0);
    XSync(x_->dpy, False);
}

namespace {

constexpr int kLevels = 8;

// Blocks of `block` pixels over the area, each given one of kLevels greys
// by a small LCG from `seed`: the same seed, the same picture.
void ShuffledBlocks(unsigned seed, int left, int top, int width, int height, int block,
                    std::vector<XRectangle> (&blocks)[kLevels])
{
    // Unsigned arithmetic wraps by definition, which keeps the sequence the same on every run.
    uint32_t state = seed * 2654435761u + 1u;
    const auto side = static_cast<unsigned short>(block);
    for (int y = 0; y < height; y += block)
        for (int x = 0; x < width; x += block) {
            state = state * 1664525u + 1013904223u;
            // The top three bits pick the list, 0 to 7, so the shift must change with kLevels.
            // Blocks keep their full side at the edges: a width of 100 with blocks of 8 paints up
            // to 104.
            blocks[state >> 29].push_back({static_cast<short>(left + x), static_cast<short>(top + y), side, side});
        }
}

}  // namespace

void ScreenPainter::ShowBlocks(unsigned seed, int left, int top, int width, int height, int block)
{
    std::vector<XRectangle> blocks[kLevels];
    // A block size of 0 would keep the loops from advancing, hence the minimum of 1.
    ShuffledBlocks(seed, left, top, width, height, std::max(block, 1), blocks);
    for (int level = 0; level < kLevels; ++level) {
        // Spreads the levels evenly from black to white: level 1 is 36, level 7 is 255.
        const uint32_t v = static_cast<uint32_t>(level * 255 / (kLevels - 1));
        XSetForeground(x_->dpy, x_->gc, x_->Colour((v << 16) | (v << 8) | v));
        XFillRectangles(x_->dpy, x_->window, x_->gc, blocks[level].data(), static_cast<int>(blocks[level].size()));
    }
    XSync(x_->dpy, False);
}

void ScreenPainter::ShowNoise(unsigned seed, int block)
{
    // Starts below the counter's strip, so noise leaves the current counter readable.
    const int top = kCounterY + kCounterBlock * 2;
    ShowBlocks(seed, 0, top, x_->width, x_->height - top, block);
}

void ScreenPainter::ShowMotion(unsigned phase) { ShowBlocks(phase, kMotionX, kMotionY, kMotionWidth, kMotionHeight, 8); }

void ScreenPainter::ShowSlide(unsigned seed) { ShowBlocks(seed, kSlideX, kSlideY, kSlideWidth, kSlideHeight, 4); }

struct ScreenReader::X {
    Display* dpy = nullptr;
    int width = 0;
    int height = 0;
};

ScreenReader::ScreenReader(const std::string& display) : x_(std::make_unique<X>())
{
    x_->dpy = XOpenDisplay(display.c_str());
    if (!x_->dpy)
        return;
    x_->width = DisplayWidth(x_->dpy, DefaultScreen(x_->dpy));
    x_->height = DisplayHeight(x_->dpy, DefaultScreen(x_->dpy));
}

ScreenReader::~ScreenReader()
{
    if (x_->dpy)
        XCloseDisplay(x_->dpy);
}

bool ScreenReader::ok() const { return x_->dpy != nullptr; }
int ScreenReader::width() const { return x_->width; }
int ScreenReader::height() const { return x_->height; }

// Gives 0xffffffff on failure, which no pixel read can equal because those are masked to 24 bits.
// The pixel is taken as RGB unconverted, which needs a visual with red in the high byte and blue
// in the low one.
uint32_t ScreenReader::Pixel(int x, int y)
{
    if (!x_->dpy)
        return 0xffffffffu;
    uint32_t rgb = 0xffffffffu;
    if (XImage* image = XGetImage(x_->dpy, DefaultRootWindow(x_->dpy), x, y, 1, 1, AllPlanes, ZPixmap)) {
        rgb = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffffu;
        XDestroyImage(image);
    }
    return rgb;
}

int ScreenReader::ReadCounter()
{
    if (!x_->dpy)
        return -1;
    // One request for the whole row of centres.
    const int y = kCounterY + kCounterBlock / 2;
    // A single image also means that the squares all come from the same moment. Its x starts at
    // kCounterX, so the centres below are relative to that.
    XImage* image = XGetImage(x_->dpy, DefaultRootWindow(x_->dpy), kCounterX, y,
                              static_cast<unsigned>(kCounterBits * kCounterBlock), 1, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    std::vector<uint32_t> centres;
    for (int bit = 0; bit < kCounterBits; ++bit)
        centres.push_back(static_cast<uint32_t>(XGetPixel(image, bit * kCounterBlock + kCounterBlock / 2, 0)) &
                          0xffffffu);
    XDestroyImage(image);
    return ReadCounterSquares(centres);
}

// True means the events were sent, not that a program reacted to them.
bool Drag(const std::string& display, int fromX, int fromY, int toX, int toY)
{
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    const int screen = DefaultScreen(dpy);
    XTestFakeMotionEvent(dpy, screen, fromX, fromY, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    constexpr int kSteps = 4;
    // Moves in steps with the button held, ending exactly on the target: from 100 to 110 goes by
    // 102, 105 and 107.
    for (int i = 1; i <= kSteps; ++i)
        XTestFakeMotionEvent(dpy, screen, fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps,
                             CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

bool Click(const std::string& display, int x, int y)
{
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

// Types without Shift, so "Ab" arrives as "ab". It stops at the first character without a key and
// returns false; the characters before it stay typed.
bool Type(const std::string& display, const std::string& text)
{
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    bool typed = true;
    for (const char c : text) {
        const char name[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(c))), 0};
        // Looks the key up by keysym name, which is the character itself for letters and digits
        // but not for punctuation, such as "period".
        const KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(name));
        if (key == 0) {
            typed = false;
            break;
        }
        XTestFakeKeyEvent(dpy, key, True, CurrentTime);
        XTestFakeKeyEvent(dpy, key, False, CurrentTime);
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
    return typed;
}

bool ScreenReader::Pointer(int* x, int* y)
{
    if (!x_->dpy)
        return false;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    // Asked of the root window, so x and y are screen coordinates. False also when the pointer is
    // on another screen of the display.
    return XQueryPointer(x_->dpy, DefaultRootWindow(x_->dpy), &root, &child, x, y, &wx, &wy, &mask) == True;
}

}  // namespace sge
