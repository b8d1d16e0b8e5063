/*
 * Makes and releases the X resources used for capture, turning X errors into null results or error
 * codes. The factories send their requests under an XErrorTrap and hand out an owner only once the
 * server has accepted; the destructors undo the work. A shared-memory image goes through layout,
 * segment, attach and removal mark in that order, and Fill then refills it in place. A window's
 * pixmap can be named only while the window is redirected.
 */
#include "platform/display/XResources.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include "platform/display/SysvSegment.h"

namespace ks::platform {

XVisualFormat DefaultFormat(XDisplay& display)
{
    Display* d = display.get();
    return {DefaultVisual(d, display.screen()), DefaultDepth(d, display.screen())};
}

bool HasShm(XDisplay& display)
{
    return XShmQueryExtension(display.get());
}

bool InitXFixes(XDisplay& display)
{
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display.get(), &eventBase, &errorBase))
        return false;
    int major = 4, minor = 0;
    XFixesQueryVersion(display.get(), &major, &minor);
    return true;
}

bool HasComposite(XDisplay& display)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 2;
    return XCompositeQueryExtension(display.get(), &eventBase, &errorBase) &&
           XCompositeQueryVersion(display.get(), &major, &minor) && !(major == 0 && minor < 2);
}

// --- client-side image -------------------------------------------------------

std::unique_ptr<XImageCopy> XImageCopy::Get(XDisplay& display, XId drawable, int x, int y, unsigned width,
                                            unsigned height)
{
    XErrorTrap trap(display);
    XImage* image = XGetImage(display.get(), drawable, x, y, width, height, AllPlanes, ZPixmap);
    if (trap.Failed() && image) {
        XDestroyImage(image);
        image = nullptr;
    }
    if (!image)
        return nullptr;
    return std::unique_ptr<XImageCopy>(new XImageCopy(image));
}

XImageCopy::~XImageCopy()
{
    XDestroyImage(image_);
}

const uint8_t* XImageCopy::data() const
{
    return reinterpret_cast<const uint8_t*>(image_->data);
}

int XImageCopy::bitsPerPixel() const
{
    return image_->bits_per_pixel;
}

int XImageCopy::bytesPerLine() const
{
    return image_->bytes_per_line;
}

// --- shared-memory image -----------------------------------------------------

struct XShmImage::Info {
    // The image made by XShmCreateImage keeps a pointer to this structure, so it must stay at one
    // address until the image is destroyed.
    XShmSegmentInfo shm{};
};

XShmImage::XShmImage() : shm_(std::make_unique<Info>()) {}

std::shared_ptr<XShmImage> XShmImage::Create(std::shared_ptr<XDisplay> display, XVisualFormat format,
                                             uint16_t width, uint16_t height, CallError* error)
{
    *error = {};
    if (!display || width == 0 || height == 0)
        return nullptr;
    Display* d = display->get();
    // Taken before the image object exists, so an early return destroys the half-made image with
    // the lock still held. That works because attached_ is false until the end, and the destructor
    // then does not lock the mutex a second time.
    std::lock_guard<std::mutex> lock(display->mutex());
    if (!XShmQueryExtension(d))
        return nullptr;
    std::shared_ptr<XShmImage> result(new XShmImage);
    result->display_ = display;
    XShmSegmentInfo& shm = result->shm_->shm;
    shm.shmid = -1;
    // Made without data first: the row length, and so the size of the segment, is known only once
    // Xlib has laid out the image.
    result->image_ = XShmCreateImage(d, static_cast<Visual*>(format.visual), static_cast<unsigned>(format.depth),
                                     ZPixmap, nullptr, &shm, width, height);
    if (!result->image_)
        return nullptr;
    if (result->image_->bits_per_pixel != 32) {
        *error = {result->image_->bits_per_pixel, kUnsupportedLayout};
        return nullptr;
    }
    // Widened before multiplying so that the product is not computed as an int. 1920x1080 at 7680
    // bytes a row takes 8294400 bytes.
    const size_t bytes = static_cast<size_t>(result->image_->bytes_per_line) * result->image_->height;
    result->segment_ = SysvSegment::Create(bytes, error);
    if (!result->segment_)
        return nullptr;
    shm.shmid = result->segment_->Id();
    shm.shmaddr = result->segment_->Address();
    // Xlib sends the server the distance between this pointer and shmaddr as the offset into the
    // segment, here 0.
    result->image_->data = shm.shmaddr;
    shm.readOnly = False;
    {
        XErrorTrap trap(d);
        XShmAttach(d, &shm);
        // XShmAttach only queues the request; Failed() waits for the server, so past this block
        // the server has the segment attached.
        if (trap.Failed()) {
            *error = {trap.Error(), "XShmAttach"};
            return nullptr;
        }
    }
    result->attached_ = true;
    // Comes after the confirmed attach because some systems refuse to attach a segment already
    // marked for removal.
    result->segment_->RemoveWhenDetached();
    return result;
}

XShmImage::~XShmImage()
{
    // With a lost connection there is no server left to detach from. The caller must not hold the
    // mutex, which is not recursive.
    if (attached_ && !display_->lost()) {
        std::lock_guard<std::mutex> lock(display_->mutex());
        XShmDetach(display_->get(), &shm_->shm);
        // Waits until the server has let go, before segment_ is released.
        XSync(display_->get(), False);
    }
    if (image_) {
        image_->data = nullptr;  // the segment is not Xlib's to free
        XDestroyImage(image_);
    }
}

// The image's own size sets the size of the area. An area reaching outside the drawable, or a
// drawable of another depth, is an X error and gives false.
bool XShmImage::Fill(XId drawable, int x, int y)
{
    XErrorTrap trap(*display_);
    return XShmGetImage(display_->get(), drawable, image_, x, y, AllPlanes) && !trap.Failed();
}

uint8_t* XShmImage::data() const
{
    return reinterpret_cast<uint8_t*>(image_->data);
}

uint16_t XShmImage::width() const
{
    return static_cast<uint16_t>(image_->width);
}

uint16_t XShmImage::height() const
{
    return static_cast<uint16_t>(image_->height);
}

uint16_t XShmImage::linesize() const
{
    return static_cast<uint16_t>(image_->bytes_per_line);
}

int XShmImage::depth() const
{
    return image_->depth;
}

// --- window contents ---------------------------------------------------------

std::optional<XVisualFormat> WindowFormat(XDisplay& display, XId window, int* error)
{
    XErrorTrap trap(display);
    XWindowAttributes attributes{};
    // A failed call without a recorded X error is reported as BadWindow, so a failure never comes
    // with code 0.
    if (!XGetWindowAttributes(display.get(), window, &attributes) || trap.Failed()) {
        *error = trap.Error() ? trap.Error() : BadWindow;
        return std::nullopt;
    }
    *error = 0;
    return XVisualFormat{attributes.visual, attributes.depth};
}

std::unique_ptr<XWindowPixmap> XWindowPixmap::Name(XDisplay& display, XId window, int* error)
{
    XErrorTrap trap(display);
    // A fresh name every time: the server gives a window a new pixmap
    // whenever it is resized or mapped again.
    const Pixmap pixmap = XCompositeNameWindowPixmap(display.get(), window);
    // Owned at once, so that each failure below also frees the id. Xlib picks the id itself, so a
    // non-zero one does not show that the pixmap exists; the trap does.
    std::unique_ptr<XWindowPixmap> result(pixmap ? new XWindowPixmap(display, pixmap) : nullptr);
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!result || trap.Failed() ||
        !XGetGeometry(display.get(), pixmap, &root, &x, &y, &width, &height, &border, &depth) || trap.Failed()) {
        *error = trap.Error();
        return nullptr;
    }
    *error = 0;
    result->width_ = width;
    result->height_ = height;
    return result;
}

XWindowPixmap::~XWindowPixmap()
{
    XFreePixmap(display_.get(), pixmap_);
}

std::unique_ptr<XRedirectedWindow> XRedirectedWindow::Redirect(std::shared_ptr<XDisplay> display, XId window,
                                                               int* error)
{
    XErrorTrap trap(*display);
    XCompositeRedirectWindow(display->get(), window, CompositeRedirectAutomatic);
    *error = trap.Error();
    if (*error)
        return nullptr;
    return std::unique_ptr<XRedirectedWindow>(new XRedirectedWindow(std::move(display), window));
}

XRedirectedWindow::~XRedirectedWindow()
{
    if (display_->lost())
        return;
    // Locked before the trap is set, so the trap also ends under the mutex. The window may be gone
    // by now, and the trap takes that error.
    std::lock_guard<std::mutex> lock(display_->mutex());
    XErrorTrap trap(*display_);
    XCompositeUnredirectWindow(display_->get(), window_, CompositeRedirectAutomatic);
}

// --- the pointer -------------------------------------------------------------

std::optional<XCursorImage> ReadCursorImage(XDisplay& display)
{
    struct Free {
        void operator()(XFixesCursorImage* image) const { XFree(image); }
    };
    std::unique_ptr<XFixesCursorImage, Free> cursor;
    {
        XErrorTrap trap(display);
        cursor.reset(XFixesGetCursorImage(display.get()));
        if (trap.Failed())
            cursor.reset();
    }
    if (!cursor)
        return std::nullopt;
    XCursorImage result;
    result.x = cursor->x;
    result.y = cursor->y;
    result.xhot = cursor->xhot;
    result.yhot = cursor->yhot;
    result.width = cursor->width;
    result.height = cursor->height;
    const size_t count = static_cast<size_t>(cursor->width) * cursor->height;
    // XFixes hands over each 32-bit pixel in an unsigned long, 8 bytes on 64-bit Linux, so the
    // values are narrowed one by one instead of copied as a block.
    result.argb.resize(count);
    for (size_t i = 0; i < count; ++i)
        result.argb[i] = static_cast<uint32_t>(cursor->pixels[i]);
    return result;
}

}  // namespace ks::platform
