/*
 * Gives tests a real X display, H.264 clips of known colours and the sink's log as searchable
 * text. One Xvfb connection is made on first use and shared from then on; windows created on it
 * can be resized and read back pixel by pixel. MakeQuadrantClip runs ffmpeg, ReadBytes loads the
 * file, and SplitAccessUnits and IsKeyFrame cut and classify the stream by its NAL headers. The
 * log methods work on one shared CaptureSink whose pointer is null until SinkLogCapture::Get has
 * run, so Get must come first.
 */
#include "VsTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "videosink/SinkLog.h"


namespace vstest {

namespace {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Returns a copy, so the caller can search it without the lock while other threads go on
    // logging.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    // base_sink calls this with mutex_ already held, so locking here would deadlock. The payload
    // is the message without spdlog's own pattern, and it is copied because the view is valid only
    // during the call.
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;  // under base_sink's mutex_
};

std::shared_ptr<CaptureSink>& Capture()
{
    static std::shared_ptr<CaptureSink> sink;
    return sink;
}

}  // namespace

Xvfb* Xvfb::Get(std::string* whyNot)
{
    // Static like the connection: the attempt is made once, and later callers still need the
    // reason it failed.
    static std::string reason;
    // The server first, so that it is ended after the connection is closed.
    static const std::string name = kstest::ProgramXvfb(1280, 720, &reason);
    // Initialised once even if threads race here. A failure is kept as well: later calls return
    // null without trying again.
    static const std::unique_ptr<Xvfb> instance = [] {
        if (name.empty())
            return std::unique_ptr<Xvfb>();
        auto x = std::make_unique<Xvfb>();
        x->display_ = XOpenDisplay(name.c_str());
        if (!x->display_) {
            reason = "cannot connect to Xvfb on " + name;
            return std::unique_ptr<Xvfb>();
        }
        return x;
    }();
    // whyNot is written only on failure and may be null.
    if (!instance && whyNot)
        *whyNot = reason;
    return instance.get();
}

Xvfb::~Xvfb()
{
    // Null when XOpenDisplay failed and Get threw the half-made object away.
    if (display_)
        XCloseDisplay(display_);
}

uint32_t Xvfb::CreateWindow(int width, int height)
{
    const int screen = DefaultScreen(display_);
    const Window window = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                              BlackPixel(display_, screen), BlackPixel(display_, screen));
    XMapWindow(display_, window);
    // Waits until the server has handled the requests, so that other connections can use the
    // window id at once.
    XSync(display_, False);
    return static_cast<uint32_t>(window);
}

void Xvfb::ResizeWindow(uint32_t window, int width, int height)
{
    XResizeWindow(display_, window, width, height);
    XSync(display_, False);
}

uint32_t Xvfb::Pixel(uint32_t window, int x, int y)
{
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    // The failure value cannot be mistaken for a pixel, since real results are masked to 24 bits.
    if (!image)
        return 0xFFFFFFFF;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<uint32_t>(pixel & 0xFFFFFF);
}

std::string MakeQuadrantClip(const std::string& folder, int width, int height, int frames, int gop,
                             const std::string& pixelFormat, const std::string& encoder)
{
    const int w = width / 2, h = height / 2;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The leading comma chains each box onto the filter before it.
    auto box = [&](int x, int y, const char* colour) {
        return ",drawbox=x=" + std::to_string(x) + ":y=" + std::to_string(y) + ":w=" + std::to_string(w) +
               ":h=" + std::to_string(h) + ":color=" + colour + ":t=fill";
    };
    // For 1280 x 720 the boxes are 640 x 360, starting at (0,0), (640,0), (0,360) and (640,360).
    // It is "lime" because ffmpeg's "green" has a green channel of only 128, which LooksLike would
    // not accept.
    const std::string source = "color=c=black:s=" + size + ":r=30" + box(0, 0, "red") + box(w, 0, "lime") +
                               box(0, h, "blue") + box(w, h, "white");
    // frames and gop are not part of the name and -y overwrites, so clips differing only in those
    // need separate folders.
    const std::string path = folder + "/clip_" + size + "_" + pixelFormat + "_" + encoder + ".h264";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i", source, "-frames:v", std::to_string(frames),
                                     "-c:v", encoder, "-pix_fmt", pixelFormat};
    if (encoder == "libx264") {
        // x264 cuts each picture into one slice per thread (zerolatency), and
        // left to itself takes its thread count from the cores it sees: fixed,
        // the clip is the same on every machine.
        for (const char* a : {"-preset", "ultrafast", "-tune", "zerolatency", "-bf", "0", "-x264-params"})
            argv.push_back(a);
        // Equal keyint and min-keyint without scene cuts put key frames at exact intervals: a gop
        // of 10 gives frames 0, 10, 20. The delimiters from aud=1 are what SplitAccessUnits cuts
        // at. Other encoders get neither setting.
        argv.push_back("aud=1:keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) +
                       ":scenecut=0:threads=4");
    }
    argv.push_back("-f");
    argv.push_back("h264");
    argv.push_back(path);
    return kstest::RunProgram(argv) == 0 ? path : std::string();
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// Offsets of NAL payloads (after 00 00 01) in an Annex-B stream.
std::vector<size_t> NalStarts(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // Equals s.size() when the stream ends in a start code, so callers check the offset
            // before reading.
            starts.push_back(i + 3);
            i += 2;
        }
    return starts;
}

}  // namespace

// Each unit runs from its delimiter's start code up to the next one. Bytes before the first
// delimiter are dropped, and a stream without delimiters gives no units.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> units;
    size_t unitStart = 0;
    bool started = false;
    for (size_t payload : NalStarts(stream)) {
        if (payload >= stream.size() || (stream[payload] & 0x1F) != 9)
            continue;
        // The delimiter's start code may be 4 bytes long.
        size_t codeStart = payload - 3;
        // In 00 00 00 01 09 the payload is at 4, so the three-byte code starts at 1 and the extra
        // zero moves it to 0. Otherwise that zero would end up on the previous unit.
        if (codeStart > 0 && stream[codeStart - 1] == 0)
            --codeStart;
        if (started && codeStart > unitStart)
            units.emplace_back(stream.begin() + static_cast<long>(unitStart), stream.begin() + static_cast<long>(codeStart));
        unitStart = codeStart;
        started = true;
    }
    if (started && unitStart < stream.size())
        units.emplace_back(stream.begin() + static_cast<long>(unitStart), stream.end());
    return units;
}

bool IsKeyFrame(const std::vector<uint8_t>& unit)
{
    // The low five bits of the header byte are the NAL type: 0x65 gives 5, an IDR slice, while
    // 0x41 gives 1.
    for (size_t payload : NalStarts(unit))
        if (payload < unit.size() && (unit[payload] & 0x1F) == 5)
            return true;
    return false;
}

SinkLogCapture& SinkLogCapture::Get()
{
    static SinkLogCapture capture;
    static std::once_flag once;
    std::call_once(once, [] {
        auto logger = videosink::GetSinkLogger();
        Capture() = std::make_shared<CaptureSink>();
        // Set once, before any worker thread of a test logs.
        logger->sinks().clear();
        logger->sinks().push_back(Capture());
    });
    return capture;
}

void SinkLogCapture::Clear()
{
    Capture()->Clear();
}

std::vector<std::string> SinkLogCapture::Lines()
{
    return Capture()->Lines();
}

bool SinkLogCapture::Contains(const std::string& text)
{
    return Find(text) >= 0;
}

// Counts lines, not occurrences: a line holding the text twice counts once.
int SinkLogCapture::Count(const std::string& text)
{
    int n = 0;
    for (const auto& line : Lines())
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

int SinkLogCapture::Find(const std::string& text, int from)
{
    const auto lines = Lines();
    for (int i = from + 1; i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<size_t>(i)].find(text) != std::string::npos)
            return i;
    return -1;
}

uint32_t Rgb565At(const std::vector<unsigned char>& bytes, int stride, int x, int y)
{
    const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 2;
    if (at + 1 >= bytes.size())
        return 0xFFFFFFFF;
    const uint16_t p = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    // Shifted without filling the low bits, so full white becomes 0xF8FCF8 and not 0xFFFFFF;
    // compare with LooksLike rather than for equality.
    const uint32_t r = ((p >> 11) & 0x1F) << 3, g = ((p >> 5) & 0x3F) << 2, b = (p & 0x1F) << 3;
    return (r << 16) | (g << 8) | b;
}

bool LooksLike(uint32_t rgb, const std::string& colour)
{
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Values from 100 to 150 are neither high nor low, so a pixel blended at a quadrant's edge
    // tends to match no primary.
    auto hi = [](int v) { return v > 150; };
    auto lo = [](int v) { return v < 100; };
    if (colour == "red")
        return hi(r) && lo(g) && lo(b);
    if (colour == "green")
        return lo(r) && hi(g) && lo(b);
    if (colour == "blue")
        return lo(r) && lo(g) && hi(b);
    if (colour == "white")
        return hi(r) && hi(g) && hi(b);
    if (colour == "black")
        return r < 40 && g < 40 && b < 40;
    // An unknown colour name matches nothing.
    return false;
}

}  // namespace vstest
