#include "videosource/capture/capturers/GdiCapturer.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/media/ProcessInfo.h"
#include "videosource/capture/Log.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowContent.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/capture/X11Connection.h"

namespace videosource {

namespace {

constexpr int64_t kProcessCheckNs = 3000000000;
// The desktop's video player that takes exclusive control of its window; a
// running one makes the factory try another capturer.
constexpr const char* kMovieApp = "Video.UI.exe";

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// XFixes hands premultiplied ARGB in longs; the blend takes straight alpha.
std::shared_ptr<VectorPixmap> CursorPixmap(const XFixesCursorImage& cursor)
{
    auto pixmap = std::make_shared<VectorPixmap>(nullptr, cursor.width, cursor.height, kFourccBGRA, 1);
    uint8_t* out = pixmap->GetData();
    const size_t count = static_cast<size_t>(cursor.width) * cursor.height;
    for (size_t i = 0; i < count; ++i) {
        const auto argb = static_cast<uint32_t>(cursor.pixels[i]);
        const uint32_t a = argb >> 24;
        uint32_t rgb[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};
        for (uint32_t& c : rgb)
            c = a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a);
        out[i * 4 + 0] = static_cast<uint8_t>(rgb[0]);
        out[i * 4 + 1] = static_cast<uint8_t>(rgb[1]);
        out[i * 4 + 2] = static_cast<uint8_t>(rgb[2]);
        out[i * 4 + 3] = static_cast<uint8_t>(a);
    }
    return pixmap;
}

}  // namespace

bool IsProcessRunning(const std::string& name)
{
    return ks::platform::ProcessWithShortNameRuns(name);
}

GdiCapturer::GdiCapturer(std::shared_ptr<WindowsResource> resource) : resource_(std::move(resource)) {}

GdiCapturer::~GdiCapturer()
{
    if (src_dc_ && redirected_ && !src_dc_->lost()) {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        X11ErrorTrap trap(src_dc_->display());
        XCompositeUnredirectWindow(src_dc_->display(), window_, CompositeRedirectAutomatic);
    }
}

bool GdiCapturer::Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option)
{
    content_ = std::move(content);
    if (auto screen = std::dynamic_pointer_cast<ScreenContent>(content_))
        if (!screen->GetExcludeApps().empty() || !screen->GetExcludePids().empty())
            return false;
    option_ = option;
    src_dc_ = X11Connection::Open();
    if (!src_dc_)
        return false;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        Display* display = src_dc_->display();
        has_shm_ = XShmQueryExtension(display);
        int eventBase = 0, errorBase = 0;
        has_xfixes_ = XFixesQueryExtension(display, &eventBase, &errorBase);
        if (has_xfixes_) {
            int major = 4, minor = 0;
            XFixesQueryVersion(display, &major, &minor);
        }
    }
    if (content_->GetType() != kContentTypeWindow)
        return true;

    window_ = static_cast<Window>(content_->GetId());
    if (content_->GetRect().IsZero())
        return false;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        Display* display = src_dc_->display();
        int eventBase = 0, errorBase = 0, major = 0, minor = 2;
        if (!XCompositeQueryExtension(display, &eventBase, &errorBase) ||
            !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) {
            VS_LOGE("Init", "Error({}) when test PrintWindow", BadImplementation);
            return false;
        }
        // Automatic redirection: the server keeps drawing the window on the
        // screen, and its own pixmap holds its contents even when covered.
        X11ErrorTrap trap(display);
        XCompositeRedirectWindow(display, window_, CompositeRedirectAutomatic);
        if (trap.Failed()) {
            VS_LOGE("Init", "Error({}) when test PrintWindow", trap.Error());
            return false;
        }
        redirected_ = true;
    }
    return CaptureWindow(true) != nullptr;
}

bool GdiCapturer::SetCaptureCursor(bool capture)
{
    option_.capture_cursor = capture;
    return true;
}

bool GdiCapturer::QueryContentAvailability()
{
    if (auto window = std::dynamic_pointer_cast<WindowsWindowContent>(content_))
        return window->IsVisible() && !window->IsMinimized();
    if (content_ && content_->GetType() == kContentTypeScreen)
        return !content_->GetRect().IsZero();
    return false;
}

bool GdiCapturer::QueryCapturerAvailability()
{
    return !(movie_app_flag_ && *movie_app_flag_) && src_dc_ && !src_dc_->lost();
}

bool GdiCapturer::MovieAppGivesWay()
{
    const int64_t now = NowNs();
    if (now - last_process_check_ <= kProcessCheckNs)
        return false;
    last_process_check_ = now;
    if (IsProcessRunning(kMovieApp)) {
        if (movie_app_flag_) {
            VS_LOGI("Capture", "Detect MovieAndTV app is running, try to create another capturer");
            movie_app_flag_ = true;
            return true;
        }
        return false;
    }
    movie_app_flag_ = false;
    return false;
}

std::shared_ptr<IPixmap> GdiCapturer::Capture()
{
    if (!src_dc_ || src_dc_->lost())
        return nullptr;
    auto window = std::dynamic_pointer_cast<WindowsWindowContent>(content_);
    if (window && window->IsMinimized()) {
        VS_LOGI("Capture", "Window is minimized");
        return nullptr;
    }
    if (MovieAppGivesWay())
        return nullptr;
    const Rect rect = content_->GetRect();
    if (rect.IsZero() || rect.width <= 0 || rect.height <= 0)
        return nullptr;
    std::shared_ptr<IPixmap> picture = window ? CaptureWindow(false) : CaptureScreen(rect);
    if (!picture)
        return nullptr;
    picture->SetTimestamp(NowNs());
    if (option_.capture_cursor)
        DrawCursor(*picture, rect);
    return picture;
}

std::shared_ptr<IPixmap> GdiCapturer::CaptureScreen(const Rect& rect)
{
    Display* display = src_dc_->display();
    const auto width = static_cast<uint16_t>(rect.width);
    const auto height = static_cast<uint16_t>(rect.height);
    if (has_shm_) {
        auto image = resource_->GetShmImage(src_dc_, DefaultVisual(display, DefaultScreen(display)),
                                            DefaultDepth(display, DefaultScreen(display)), width, height);
        if (!image)
            return nullptr;
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        X11ErrorTrap trap(display);
        if (!XShmGetImage(display, src_dc_->root(), image->image(), rect.x, rect.y, AllPlanes) || trap.Failed())
            return nullptr;
        return std::make_shared<BitmapPixmap>(resource_, image);
    }
    XImage* image = nullptr;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        X11ErrorTrap trap(display);
        image = XGetImage(display, src_dc_->root(), rect.x, rect.y, width, height, AllPlanes, ZPixmap);
        if (trap.Failed() && image) {
            XDestroyImage(image);
            image = nullptr;
        }
    }
    if (!image)
        return nullptr;
    std::shared_ptr<IPixmap> result;
    if (image->bits_per_pixel == 32) {
        auto copy = std::make_shared<VectorPixmap>(resource_, width, height, kFourccBGRA, 1);
        for (uint16_t row = 0; row < height; ++row)
            std::memcpy(copy->GetData() + static_cast<size_t>(row) * copy->GetLinesize(),
                        image->data + static_cast<size_t>(row) * image->bytes_per_line, size_t{width} * 4);
        result = copy;
    }
    XDestroyImage(image);
    return result;
}

std::shared_ptr<IPixmap> GdiCapturer::CaptureWindow(bool test)
{
    Display* display = src_dc_->display();
    const char* failure = test ? "Error({}) when test PrintWindow" : "Error({}) when PrintWindow";
    const char* method = test ? "Init" : "Capture";
    XWindowAttributes attributes{};
    Pixmap pixmap = 0;
    unsigned int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        X11ErrorTrap trap(display);
        if (!XGetWindowAttributes(display, window_, &attributes) || trap.Failed()) {
            Loge(__FILE__, __LINE__, method, failure, trap.Error() ? trap.Error() : BadWindow);
            return nullptr;
        }
        // A fresh name every time: the server gives a window a new pixmap
        // whenever it is resized or mapped again.
        pixmap = XCompositeNameWindowPixmap(display, window_);
        Window root = 0;
        int x = 0, y = 0;
        unsigned int border = 0, depth = 0;
        if (trap.Failed() || !XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth) ||
            trap.Failed()) {
            Loge(__FILE__, __LINE__, method, failure, trap.Error());
            if (pixmap)
                XFreePixmap(display, pixmap);
            return nullptr;
        }
    }
    std::shared_ptr<IPixmap> result;
    auto image = has_shm_ ? resource_->GetShmImage(src_dc_, attributes.visual, attributes.depth,
                                                   static_cast<uint16_t>(width), static_cast<uint16_t>(height))
                          : nullptr;
    std::lock_guard<std::mutex> lock(src_dc_->mutex());
    X11ErrorTrap trap(display);
    if (image) {
        if (XShmGetImage(display, pixmap, image->image(), 0, 0, AllPlanes) && !trap.Failed())
            result = std::make_shared<BitmapPixmap>(resource_, image);
    } else if (XImage* plain = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap)) {
        if (plain->bits_per_pixel == 32 && !trap.Failed()) {
            auto copy = std::make_shared<VectorPixmap>(resource_, static_cast<uint16_t>(width),
                                                       static_cast<uint16_t>(height), kFourccBGRA, 1);
            for (unsigned int row = 0; row < height; ++row)
                std::memcpy(copy->GetData() + static_cast<size_t>(row) * copy->GetLinesize(),
                            plain->data + static_cast<size_t>(row) * plain->bytes_per_line, size_t{width} * 4);
            result = copy;
        }
        XDestroyImage(plain);
    }
    if (!result)
        Loge(__FILE__, __LINE__, method, failure, trap.Error());
    XFreePixmap(display, pixmap);
    return result;
}

void GdiCapturer::DrawCursor(IPixmap& picture, const Rect& rect)
{
    if (!has_xfixes_)
        return;
    XFixesCursorImage* cursor = nullptr;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        X11ErrorTrap trap(src_dc_->display());
        cursor = XFixesGetCursorImage(src_dc_->display());
        if (trap.Failed() && cursor) {
            XFree(cursor);
            cursor = nullptr;
        }
    }
    if (!cursor)
        return;
    const float s = content_->GetType() == kContentTypeScreen ? content_->GetScaleFactor() : 1.0f;
    const auto dx = static_cast<int32_t>(std::trunc(cursor->x * s - cursor->xhot - rect.x));
    const auto dy = static_cast<int32_t>(std::trunc(cursor->y * s - cursor->yhot - rect.y));
    if (dx <= rect.width && dy <= rect.height && cursor->width > 0 && cursor->height > 0)
        picture.Draw(*CursorPixmap(*cursor), dx, dy, kDrawAlphaBlend);
    XFree(cursor);
}

}  // namespace videosource
