/*
 * Implements pictures held in host memory: drawing one over another, dumping and copying them, and
 * the holders that take their bytes from a caller, a vector, an X image or an x264 picture. A
 * holder supplies format, size, line size and the address of plane 0, and the base class derives
 * plane addresses, line counts and plane sizes from them, so these values must agree before planes
 * are touched. Drawing works in displayed coordinates and turns each position back into the stored
 * one. The last function converts a window icon property into 32-bit pixels.
 */
#include "videosource/capture/Pixmap.h"

#include <cstring>
#include <fstream>

extern "C" {
#include <x264.h>
}

#include "videosource/capture/WindowsResource.h"

namespace videosource {

namespace {

// Copying through memcpy keeps the access legal for addresses that are not 4-byte aligned. On a
// little-endian machine the bytes B, G, R, A load as 0xAARRGGBB, which the masks in Draw rely on.
uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Whether a host picture's plane 0 holds its stated rows of 32-bit pixels.
bool HoldsBgra(const HostPixmap& p)
{
    // Checks the length of a row, not of the whole buffer. A width of 1920 needs a line size of at
    // least 7680, and the 64-bit arithmetic keeps the product from overflowing.
    const Resolution r = p.GetResolution();
    return p.GetPixelFormat() == kFourccBGRA && p.GetData() && r.width >= 0 && r.height >= 0 &&
           static_cast<int64_t>(p.GetLinesize()) >= int64_t{r.width} * 4;
}

// Both masks must be present, at one bit per pixel: a width of 10 needs 2 bytes per row, since 1 *
// 8 is less than 10.
bool HoldsMono(const HostPixmap& p)
{
    const Resolution r = p.GetResolution();
    const Planes planes = p.GetPlanes();
    return p.GetPixelFormat() == kFourccMONO && planes[0] && planes[1] && r.width >= 0 && r.height >= 0 &&
           static_cast<int64_t>(p.GetLinesize()) * 8 >= r.width;
}

}  // namespace

Resolution GetRotatedResolution(const IPixmap& pixmap)
{
    // The displayed size comes from undoing the stored rotation, so 1 pairs with 3 and 2 with
    // itself. Values outside 1 to 3 count as unrotated.
    int inverse = 0;
    switch (pixmap.GetRotation()) {
    case 1: inverse = 3; break;
    case 2: inverse = 2; break;
    case 3: inverse = 1; break;
    default: inverse = 0; break;
    }
    const Resolution r = pixmap.GetResolution();
    return RotateSize(r.width, r.height, inverse);
}

void HostPixmap::Draw(const IPixmap& overlayBase, int32_t x, int32_t y, int mode)
{
    const auto* overlay = dynamic_cast<const HostPixmap*>(&overlayBase);
    if (!overlay || !HoldsBgra(*this))
        return;
    // The overlay's required format depends on the mode, and this test comes before its planes are
    // read. Unknown modes pass through the BGRA branch here and are turned away by the range test
    // that follows.
    if (mode == kDrawMonochrome ? !HoldsMono(*overlay) : !HoldsBgra(*overlay))
        return;
    if (mode < kDrawAlphaBlend || mode > kDrawMaskedColor)
        return;

    const Resolution o = GetRotatedResolution(*overlay);
    const Resolution d = GetRotatedResolution(*this);
    // Clips the overlay to the destination, both in displayed coordinates. An overlay 32 wide at x
    // = -10 leaves i.x = 0 and a width of 22, so sx = 10 skips its hidden columns.
    const Rect i = IntersectRect({0, 0, d.width, d.height}, {x, y, o.width, o.height});
    const int32_t sx = i.x - x, sy = i.y - y;
    const uint32_t ownLine = GetLinesize();
    const uint32_t overlayLine = overlay->GetLinesize();
    uint8_t* dst = GetData();
    const Planes overlayPlanes = overlay->GetPlanes();

    for (int32_t r = 0; r < i.height; ++r) {
        for (int32_t c = 0; c < i.width; ++c) {
            // Each picture has its own rotation, so the same displayed pixel is mapped separately
            // into overlay storage (uv) and destination storage (UV).
            const Point uv = RotatePoint(sx + c, sy + r, o.width, o.height, overlay->GetRotation());
            const Point UV = RotatePoint(i.x + c, i.y + r, d.width, d.height, GetRotation());
            uint8_t* dp = dst + (static_cast<size_t>(UV.y) * (ownLine / 4) + UV.x) * 4;
            if (mode == kDrawMonochrome) {
                // Rows start on a byte boundary and the leftmost pixel is the highest bit. With a
                // line size of 4, uv = (10, 2) gives bit 74, hence byte 9 and shift 5.
                const size_t bit = static_cast<size_t>(uv.x) + static_cast<size_t>(uv.y) * overlayLine * 8;
                const int shift = 7 - (uv.x % 8);
                const bool andBit = (overlayPlanes[0][bit / 8] >> shift) & 1;
                const bool xorBit = (overlayPlanes[1][bit / 8] >> shift) & 1;
                uint32_t pixel = Load32(dp);
                // The AND bit keeps or blackens the colour, then the XOR bit inverts it: 0/0 gives
                // black, 0/1 white, 1/0 leaves the pixel and 1/1 inverts it. The order matters,
                // and the top byte is kept.
                if (!andBit)
                    pixel &= 0xFF000000u;
                if (xorBit)
                    pixel ^= 0x00FFFFFFu;
                Store32(dp, pixel);
                continue;
            }
            const uint8_t* sp = overlayPlanes[0] + (static_cast<size_t>(uv.y) * (overlayLine / 4) + uv.x) * 4;
            if (mode == kDrawAlphaBlend) {
                // The overlay's fourth byte is the weight for blue, green and red; the
                // destination's own fourth byte stays as it was.
                for (int b = 0; b < 3; ++b)
                    dp[b] = BlendByte(dp[b], sp[b], sp[3]);
            } else {
                const uint32_t s = Load32(sp);
                // In this mode the top byte is a selector, not an opacity: zero replaces the pixel
                // with the overlay colour, anything else XORs the colours together.
                if ((s & 0xFF000000u) == 0)
                    Store32(dp, s | 0xFF000000u);
                else
                    Store32(dp, Load32(dp) ^ (s | 0xFF000000u));
            }
        }
    }
}

void HostPixmap::SaveToFile(const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return;
    const Planes planes = GetPlanes();
    const Planes16 sizes = GetLinesizes();
    const Planes16 counts = GetLinecounts();
    // Writes the raw planes back to back with no header, so a reader must know format, size and
    // line size. The loop ends at the first null plane.
    for (int k = 0; k < 4 && planes[k]; ++k)
        out.write(reinterpret_cast<const char*>(planes[k]), static_cast<std::streamsize>(sizes[k]) * counts[k]);
}

Planes HostPixmap::GetPlanes() const
{
    Planes planes{};
    planes[0] = GetData();
    const PlaneSizes sizes = GetPlaneSizes();
    // Each plane starts where the previous one ends. A zero size yields null, and that null
    // carries on to the later planes, so loops may stop at the first null.
    for (int k = 1; k < 4; ++k)
        planes[k] = (sizes[k] != 0 && planes[k - 1]) ? planes[k - 1] + sizes[k - 1] : nullptr;
    return planes;
}

Planes16 HostPixmap::GetLinesizes() const { return CalcLinesizes(GetLinesize(), GetPixelFormat()); }

Planes16 HostPixmap::GetLinecounts() const
{
    return CalcLinecounts(static_cast<uint16_t>(GetResolution().height), GetPixelFormat());
}

PlaneSizes HostPixmap::GetPlaneSizes() const
{
    return CalcPlaneSizes(GetLinesize(), static_cast<uint16_t>(GetResolution().height), GetPixelFormat());
}

uint32_t HostPixmap::GetDataSize() const
{
    const PlaneSizes s = GetPlaneSizes();
    return s[0] + s[1] + s[2] + s[3];
}

bool HostPixmap::CopyFrom(const HostPixmap& source)
{
    if (source.GetPixelFormat() != GetPixelFormat() || source.GetResolution() != GetResolution())
        return false;
    const Planes from = source.GetPlanes();
    const Planes to = GetPlanes();
    const PlaneSizes fromSizes = source.GetPlaneSizes();
    const PlaneSizes toSizes = GetPlaneSizes();
    // All planes are checked before the first byte is copied, so a false result leaves the
    // destination unchanged.
    for (int k = 0; k < 4 && from[k]; ++k)
        if (!to[k] || fromSizes[k] > toSizes[k])
            return false;
    for (int k = 0; k < 4 && from[k]; ++k)
        std::memcpy(to[k], from[k], fromSizes[k]);
    return true;
}

SimplePixmap::SimplePixmap(uint16_t width, uint16_t height, uint16_t linesize, uint8_t* data, Fourcc fourcc,
                           int rotation)
    : width_(width), height_(height), linesize_(linesize), data_(data), fourcc_(fourcc), rotation_(rotation)
{
}

Resolution PointerPixmap::GetResolution() const
{
    // A monochrome shape stacks the AND mask above the XOR mask, so its stated height is double
    // the visible one: 32 x 64 is a 32 x 32 pointer.
    if (info_.Type == 1)
        return {static_cast<int32_t>(info_.Width), static_cast<int32_t>(info_.Height / 2)};
    return {static_cast<int32_t>(info_.Width), static_cast<int32_t>(info_.Height)};
}

int PointerPixmap::GetDrawMode() const
{
    switch (info_.Type) {
    case 1: return kDrawMonochrome;
    case 4: return kDrawMaskedColor;
    default: return kDrawAlphaBlend;
    }
}

// Starts with an empty vector instead of a null pointer, because GetData dereferences buffer_
// without a test.
VectorPixmap::VectorPixmap(std::shared_ptr<WindowsResource> resource)
    : resource_(std::move(resource)), buffer_(std::make_shared<std::vector<uint8_t>>())
{
}

VectorPixmap::VectorPixmap(std::shared_ptr<WindowsResource> resource, uint16_t width, uint16_t height, Fourcc fourcc,
                           uint8_t alignment)
    : VectorPixmap(resource, CalcLinesize(width, alignment, fourcc), nullptr, width, height, fourcc)
{
}

VectorPixmap::VectorPixmap(std::shared_ptr<WindowsResource> resource, uint16_t linesize, const uint8_t* data,
                           uint16_t width, uint16_t height, Fourcc fourcc)
    : resource_(std::move(resource))
{
    Reset(linesize, data, width, height, fourcc);
}

VectorPixmap::VectorPixmap(std::shared_ptr<WindowsResource> resource, const uint8_t* data, uint16_t width,
                           uint16_t height, Fourcc fourcc, uint8_t alignment)
    : VectorPixmap(resource, CalcLinesize(width, alignment, fourcc), data, width, height, fourcc)
{
}

VectorPixmap::VectorPixmap(std::shared_ptr<WindowsResource> resource, const HostPixmap& source)
    : resource_(std::move(resource))
{
    // The copy takes the displayed size and reports rotation 0, while the bytes are copied in
    // stored order.
    const Resolution shown = GetRotatedResolution(source);
    Reset(source.GetLinesize(), nullptr, static_cast<uint16_t>(shown.width), static_cast<uint16_t>(shown.height),
          source.GetPixelFormat());
    const Planes from = source.GetPlanes();
    const PlaneSizes sizes = source.GetPlaneSizes();
    size_t offset = 0;
    for (int k = 0; k < 4 && from[k]; ++k) {
        // Planes are packed one after another even if the source keeps them apart, as an x264
        // picture may. The count is cut to the space left, so the copy cannot run past the buffer.
        const size_t n = std::min<size_t>(sizes[k], buffer_->size() - std::min(offset, buffer_->size()));
        std::memcpy(buffer_->data() + offset, from[k], n);
        offset += n;
    }
}

void VectorPixmap::Reset(uint16_t linesize, const uint8_t* data, uint16_t width, uint16_t height, Fourcc fourcc)
{
    linesize_ = linesize;
    width_ = width;
    height_ = height;
    fourcc_ = fourcc;
    // GetDataSize reads the fields just assigned, so they must be set first. A non-null data must
    // hold at least this many bytes; with null, nothing is copied in.
    const size_t size = GetDataSize();
    buffer_ = resource_ ? resource_->GetBuffer(size) : std::make_shared<std::vector<uint8_t>>(size);
    if (data && size)
        std::memcpy(buffer_->data(), data, size);
}

BitmapPixmap::BitmapPixmap(std::shared_ptr<WindowsResource> resource, std::shared_ptr<ShmImage> image)
    : resource_(std::move(resource)), image_(std::move(image))
{
    // bits_ is a raw pointer obtained from the image, so image_ is kept beside it to hold the
    // owner alive. Without an image, the sizes stay 0 and the data null.
    if (image_) {
        width_ = image_->width();
        height_ = image_->height();
        linesize_ = image_->linesize();
        bits_ = image_->data();
    }
}

X264Pixmap::X264Pixmap(std::shared_ptr<WindowsResource> resource, uint16_t width, uint16_t height, Fourcc fourcc)
    : resource_(std::move(resource)), width_(width), height_(height), fourcc_(fourcc)
{
    // Without a resource there is no picture, and the accessors then return 0 or null.
    if (resource_)
        picture_ = resource_->GetX264Picture(width, height, FourccToX264Csp(fourcc));
}

uint16_t X264Pixmap::GetLinesize() const
{
    return picture_ ? static_cast<uint16_t>(picture_->img.i_stride[0]) : 0;
}

uint8_t* X264Pixmap::GetData() const { return picture_ ? picture_->img.plane[0] : nullptr; }

// Takes the plane addresses from the picture itself, as they need not be contiguous in the way the
// base class assumes.
Planes X264Pixmap::GetPlanes() const
{
    Planes planes{};
    if (picture_)
        for (int k = 0; k < 4; ++k)
            planes[k] = picture_->img.plane[k];
    return planes;
}

void X264Pixmap::SetKeyFrame(bool key)
{
    // IDR forces a frame from which decoding can start; AUTO leaves the choice of type to the
    // encoder.
    if (picture_)
        picture_->i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
}

bool NetWmIconToImage(const std::vector<unsigned long>& property, Image& image)
{
    image = Image{};
    // The property comes from another client: its sizes must fit the data.
    constexpr unsigned long kMaxSide = 1024;
    if (property.size() < 2)
        return false;
    const unsigned long w = property[0], h = property[1];
    // The side limit is tested before w * h is formed, which keeps the product small. A 16 x 16
    // icon needs 258 entries: two sizes and 256 pixels.
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || property.size() - 2 < w * h)
        return false;
    image.width = static_cast<int32_t>(w);
    image.height = static_cast<int32_t>(h);
    image.stride = image.width * 4;
    image.data.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        // Xlib hands over 32-bit property items as unsigned long, which may be 64 bits wide, so
        // just the low 32 bits are kept.
        const uint32_t argb = static_cast<uint32_t>(property[2 + i]);
        Store32(image.data.data() + i * 4, argb);  // ARGB as a number is B, G, R, A in memory
    }
    return true;
}

}  // namespace videosource
