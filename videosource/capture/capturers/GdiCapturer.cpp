/*
 * Copies a screen or a single window from the X server into a pixmap and blends the cursor over
 * it. Init must succeed first: it opens the connection, records which extensions the server has
 * and, for a window, redirects it and makes a trial copy. Capture then rechecks the target, takes
 * the screen or window path, stamps the time and draws the cursor. Both paths use shared-memory
 * images from the resource cache if available, else a plain image copy, which must have 32 bits
 * per pixel.
 */
#include "videosource/capture/capturers/GdiCapturer.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/display/XResources.h"
#include "platform/media/ProcessInfo.h"
#include "videosource/capture/Log.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowContent.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/capture/X11Connection.h"

namespace videosource {

namespace {

using ks::platform::XErrorTrap;

constexpr int64_t kProcessCheckNs = 3000000000;
// The desktop's video player that takes exclusive control of its window; a
// running one makes the factory try another capturer.
constexpr const char* kMovieApp = "Video.UI.exe";
// X's BadImplementation: the server lacks what the window copy needs.
constexpr int kBadImplementation = 17;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// XFixes hands premultiplied ARGB; the blend takes straight alpha.
std::shared_ptr<VectorPixmap> CursorPixmap(const ks::platform::XCursorImage& cursor)
{
    auto pixmap = std::make_shared<VectorPixmap>(nullptr, cursor.width, cursor.height, kFourccBGRA, 1);
    uint8_t* out = pixmap->GetData();
    const size_t count = static_cast<size_t>(cursor.width) * cursor.height;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t argb = cursor.argb[i];
        const uint32_t a = argb >> 24;
        uint32_t rgb[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};
        // Dividing by alpha undoes the premultiplication, with a/2 added to round to nearest: c =
        // 64 at a = 128 gives (16320 + 64) / 128 = 128. The cap covers colours above their alpha,
        // and zero alpha skips the division.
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

GdiCapturer::~GdiCapturer() = default;

bool GdiCapturer::Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option)
{
    // The content must not be null, since its type is read below. Screens with exclusions are
    // refused because a copy of the root window shows whatever is on display.
    content_ = std::move(content);
    if (auto screen = std::dynamic_pointer_cast<ScreenContent>(content_))
        if (!screen->GetExcludeApps().empty() || !screen->GetExcludePids().empty())
            return false;
    option_ = option;
    src_dc_ = OpenX11Connection();
    if (!src_dc_)
        return false;
    {
        // The lock is held in short scopes because CaptureWindow takes the same non-recursive
        // mutex itself.
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        has_shm_ = ks::platform::HasShm(*src_dc_);
        has_xfixes_ = ks::platform::InitXFixes(*src_dc_);
    }
    if (content_->GetType() != kContentTypeWindow)
        return true;

    window_ = static_cast<ks::platform::XId>(content_->GetId());
    if (content_->GetRect().IsZero())
        return false;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        if (!ks::platform::HasComposite(*src_dc_)) {
            VS_LOGE("Init", "Error({}) when test PrintWindow", kBadImplementation);
            return false;
        }
        int error = 0;
        // Redirection makes the server keep the window's picture off screen, so parts covered by
        // other windows can be read too. The member holds it for later captures.
        redirected_ = ks::platform::XRedirectedWindow::Redirect(src_dc_, window_, &error);
        if (!redirected_) {
            VS_LOGE("Init", "Error({}) when test PrintWindow", error);
            return false;
        }
    }
    // The trial picture is dropped; it only proves that the window can be read.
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
    // Processes are scanned at most once in three seconds. Calls in between return false, even
    // while the flag is true.
    if (now - last_process_check_ <= kProcessCheckNs)
        return false;
    last_process_check_ = now;
    if (IsProcessRunning(kMovieApp)) {
        // The flag gets its first value only when a scan finds the app absent. An app already
        // running at the first scan therefore does not make this capturer give way, while one
        // started later does.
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
    // The same rectangle serves the screen copy and the cursor offset, so the two agree even if
    // the content moves meanwhile.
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
    const auto width = static_cast<uint16_t>(rect.width);
    const auto height = static_cast<uint16_t>(rect.height);
    if (has_shm_) {
        // Fetched before locking, since creating an image takes the connection's mutex and would
        // deadlock under it.
        auto image = resource_->GetShmImage(src_dc_, ks::platform::DefaultFormat(*src_dc_), width, height);
        if (!image)
            return nullptr;
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        if (!image->Fill(src_dc_->root(), rect.x, rect.y))
            return nullptr;
        return std::make_shared<BitmapPixmap>(resource_, image);
    }
    std::unique_ptr<ks::platform::XImageCopy> image;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        image = ks::platform::XImageCopy::Get(*src_dc_, src_dc_->root(), rect.x, rect.y, width, height);
    }
    // CopyRows copies four bytes per pixel, so other layouts are refused here.
    if (!image || image->bitsPerPixel() != 32)
        return nullptr;
    return CopyRows(*image, width, height);
}

std::shared_ptr<IPixmap> GdiCapturer::CaptureWindow(bool test)
{
    // The test flag changes only the log text, not the way the copy is made.
    const char* failure = test ? "Error({}) when test PrintWindow" : "Error({}) when PrintWindow";
    const char* method = test ? "Init" : "Capture";
    std::optional<ks::platform::XVisualFormat> format;
    std::unique_ptr<ks::platform::XWindowPixmap> pixmap;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        int error = 0;
        // If the format is unknown, pixmap stays null, so both failures share one log call and its
        // error code.
        format = ks::platform::WindowFormat(*src_dc_, window_, &error);
        if (format)
            pixmap = ks::platform::XWindowPixmap::Name(*src_dc_, window_, &error);
        if (!pixmap) {
            Loge(__FILE__, __LINE__, method, failure, error);
            return nullptr;
        }
    }
    // The size comes from the named pixmap, not from the content's rectangle. A resized window
    // gets a new pixmap while this one keeps its old size, so the copy stays within bounds.
    const auto width = static_cast<uint16_t>(pixmap->width());
    const auto height = static_cast<uint16_t>(pixmap->height());
    // The cache makes its images under the connection's mutex.
    auto image = has_shm_ ? resource_->GetShmImage(src_dc_, *format, width, height) : nullptr;
    std::lock_guard<std::mutex> lock(src_dc_->mutex());
    std::shared_ptr<IPixmap> result;
    XErrorTrap trap(*src_dc_);
    // Without an image, whether shared memory is absent or the cache returned null, the plain copy
    // is tried. CaptureScreen instead gives up when the cache returns null.
    if (image) {
        if (image->Fill(pixmap->id(), 0, 0))
            result = std::make_shared<BitmapPixmap>(resource_, image);
    } else if (auto plain = ks::platform::XImageCopy::Get(*src_dc_, pixmap->id(), 0, 0, width, height)) {
        if (plain->bitsPerPixel() == 32)
            result = CopyRows(*plain, width, height);
    }
    if (!result)
        Loge(__FILE__, __LINE__, method, failure, trap.Error());
    // As pixmap is declared before the lock, leaving it to its destructor would free it after the
    // mutex is released.
    pixmap.reset();  // under the mutex, like every request of the connection
    return result;
}

std::shared_ptr<IPixmap> GdiCapturer::CopyRows(const ks::platform::XImageCopy& image, uint16_t width, uint16_t height)
{
    auto copy = std::make_shared<VectorPixmap>(resource_, width, height, kFourccBGRA, 1);
    // Rows are copied singly because the two line sizes may differ; only the width * 4 pixel bytes
    // are taken, without padding.
    for (uint16_t row = 0; row < height; ++row)
        std::memcpy(copy->GetData() + static_cast<size_t>(row) * copy->GetLinesize(),
                    image.data() + static_cast<size_t>(row) * image.bytesPerLine(), size_t{width} * 4);
    return copy;
}

void GdiCapturer::DrawCursor(IPixmap& picture, const Rect& rect)
{
    if (!has_xfixes_)
        return;
    std::optional<ks::platform::XCursorImage> cursor;
    {
        std::lock_guard<std::mutex> lock(src_dc_->mutex());
        cursor = ks::platform::ReadCursorImage(*src_dc_);
    }
    if (!cursor)
        return;
    const float s = content_->GetType() == kContentTypeScreen ? content_->GetScaleFactor() : 1.0f;
    // Only the position is scaled, not the hotspot: x = 500 at scale 1.25 with hotspot 4 and
    // rect.x = 100 gives 625 - 4 - 100 = 521.
    const auto dx = static_cast<int32_t>(std::trunc(cursor->x * s - cursor->xhot - rect.x));
    const auto dy = static_cast<int32_t>(std::trunc(cursor->y * s - cursor->yhot - rect.y));
    // A cursor beyond the right or bottom edge is skipped. Offsets can be negative when it
    // overlaps the left or top edge, and they are passed to Draw as they are.
    if (dx <= rect.width && dy <= rect.height && cursor->width > 0 && cursor->height > 0)
        picture.Draw(*CursorPixmap(*cursor), dx, dy, kDrawAlphaBlend);
}

}  // namespace videosource
