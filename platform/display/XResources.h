// Owners of the X resources that capture makes (client-side images,
// shared-memory images, window pixmaps, composite redirection, cursor
// images) and the calls that fill them. Each frees what it holds when it
// goes.
//
// Calls that talk to the server run under the connection's mutex() when the
// connection is shared; they trap their own X errors. Destructors that talk
// to the server (the shared-memory image, the redirection) take the mutex
// themselves; the others do not talk to it or are destroyed under the mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/display/XDisplay.h"
#include "platform/sys/CallError.h"

struct _XImage;

namespace ks::platform {

class SysvSegment;

// The visual (Xlib's Visual, opaque here) and depth that images of a
// drawable are made in.
struct XVisualFormat {
    void* visual = nullptr;
    int depth = 0;
};

// The default screen's format.
XVisualFormat DefaultFormat(XDisplay& display);

// Whether the display offers MIT-SHM, XFixes (its version asked, as XFixes
// requires before other requests) and XComposite 0.2 or later.
bool HasShm(XDisplay& display);
bool InitXFixes(XDisplay& display);
bool HasComposite(XDisplay& display);

// An image in client memory, read with XGetImage.
class XImageCopy {
public:
    // The area of `drawable`; null when the server refused (an X error).
    static std::unique_ptr<XImageCopy> Get(XDisplay& display, XId drawable, int x, int y, unsigned width,
                                           unsigned height);
    ~XImageCopy();
    XImageCopy(const XImageCopy&) = delete;
    XImageCopy& operator=(const XImageCopy&) = delete;

    const uint8_t* data() const;
    int bitsPerPixel() const;
    int bytesPerLine() const;

private:
    explicit XImageCopy(_XImage* image) : image_(image) {}
    _XImage* image_;
};

// An image in a System V shared-memory segment attached to one connection;
// XShmGetImage fills it without a copy through the socket. The segment is
// removed from the system as soon as both sides have attached it, so it
// cannot outlive the process.
class XShmImage {
public:
    // Takes the connection's mutex itself. Null when the display has no
    // MIT-SHM or Xlib cannot make the image (`error` empty), when the segment
    // cannot be made or attached (`error` names the call), or when the image
    // is not of 32 bits per pixel, the only layout pictures take (`error` is
    // kUnsupportedLayout with the bits per pixel).
    static constexpr const char* kUnsupportedLayout = "bits per pixel";
    static std::shared_ptr<XShmImage> Create(std::shared_ptr<XDisplay> display, XVisualFormat format,
                                             uint16_t width, uint16_t height, CallError* error);
    ~XShmImage();
    XShmImage(const XShmImage&) = delete;
    XShmImage& operator=(const XShmImage&) = delete;

    // Copies the area at (x, y) of `drawable` into the image, under the
    // mutex; false on an X error.
    bool Fill(XId drawable, int x, int y);

    uint8_t* data() const;
    uint16_t width() const;
    uint16_t height() const;
    uint16_t linesize() const;
    int depth() const;
    const XDisplay* display() const { return display_.get(); }

private:
    XShmImage();
    std::shared_ptr<XDisplay> display_;
    _XImage* image_ = nullptr;
    std::unique_ptr<SysvSegment> segment_;  // detached after the X server and the image let go
    struct Info;
    std::unique_ptr<Info> shm_;
    bool attached_ = false;
};

// The format of a window's contents; nothing (with the X error, else 0) when
// the window cannot be read.
std::optional<XVisualFormat> WindowFormat(XDisplay& display, XId window, int* error);

// A window's contents as a pixmap of its own (XCompositeNameWindowPixmap);
// freed when it goes, which must be under the mutex for a shared connection.
class XWindowPixmap {
public:
    // Null, with the X error (else 0), when the window has no such pixmap.
    static std::unique_ptr<XWindowPixmap> Name(XDisplay& display, XId window, int* error);
    ~XWindowPixmap();
    XWindowPixmap(const XWindowPixmap&) = delete;
    XWindowPixmap& operator=(const XWindowPixmap&) = delete;

    XId id() const { return pixmap_; }
    unsigned width() const { return width_; }
    unsigned height() const { return height_; }

private:
    XWindowPixmap(XDisplay& display, XId pixmap) : display_(display), pixmap_(pixmap) {}
    XDisplay& display_;
    XId pixmap_;
    unsigned width_ = 0;
    unsigned height_ = 0;
};

// Automatic composite redirection of one window: the server keeps drawing
// the window on the screen, and its own pixmap holds its contents even when
// covered. Undone when it goes, unless the server went away.
class XRedirectedWindow {
public:
    // Null, with the X error, when the server refused.
    static std::unique_ptr<XRedirectedWindow> Redirect(std::shared_ptr<XDisplay> display, XId window, int* error);
    ~XRedirectedWindow();
    XRedirectedWindow(const XRedirectedWindow&) = delete;
    XRedirectedWindow& operator=(const XRedirectedWindow&) = delete;

private:
    XRedirectedWindow(std::shared_ptr<XDisplay> display, XId window) : display_(std::move(display)), window_(window) {}
    std::shared_ptr<XDisplay> display_;
    XId window_;
};

// The pointer's picture from XFixes: premultiplied ARGB, one value a pixel,
// rows from the top.
struct XCursorImage {
    int x = 0;  // the pointer's position on the screen
    int y = 0;
    int xhot = 0;
    int yhot = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint32_t> argb;
};

// Nothing when XFixes has no picture (or refused).
std::optional<XCursorImage> ReadCursorImage(XDisplay& display);

}  // namespace ks::platform
