// One picture travelling through capture and encoding, always shared as
// std::shared_ptr<IPixmap>. Host pixmaps keep their planes in memory one
// after another (X264Pixmap excepted); the device pixmap is only described.
//
// Pixmaps carry no lock: one thread fills a pixmap (pointer drawing, time
// stamp) before it is queued; later users only read it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "videosource/capture/PixelFormat.h"
#include "videosource/pipeline/Options.h"

struct x264_picture_t;

namespace ks::platform {
class XShmImage;
}

namespace videosource {

class WindowsResource;
using ShmImage = ks::platform::XShmImage;

inline constexpr int kMemoryTypeHost = 0;
inline constexpr int kMemoryTypeD3D11 = 3;

inline constexpr int kDrawAlphaBlend = 0;
inline constexpr int kDrawMonochrome = 1;
inline constexpr int kDrawMaskedColor = 2;

using Planes = std::array<uint8_t*, 4>;

class IPixmap {
public:
    virtual ~IPixmap() = default;
    virtual int GetMemoryType() const = 0;
    virtual Fourcc GetPixelFormat() const = 0;
    virtual int GetRotation() const = 0;
    virtual Resolution GetResolution() const = 0;
    virtual int64_t GetTimestamp() const = 0;  // steady clock, nanoseconds
    virtual void SetTimestamp(int64_t timestamp) = 0;
    virtual void Draw(const IPixmap& overlay, int32_t x, int32_t y, int mode) = 0;
    virtual void Draw(const IPixmap& overlay, int32_t x, int32_t y) = 0;
    virtual void SaveToFile(const std::string& path) = 0;
};

// The displayed size: width and height swap for a quarter or three quarter turn.
Resolution GetRotatedResolution(const IPixmap& pixmap);

class HostPixmap : public IPixmap {
public:
    int GetMemoryType() const override { return kMemoryTypeHost; }
    int GetRotation() const override { return 0; }
    int64_t GetTimestamp() const override { return timestamp_; }
    void SetTimestamp(int64_t timestamp) override { timestamp_ = timestamp; }
    // Draws only when the formats fit (a "BGRA" destination; a "BGRA" overlay
    // for modes 0 and 2, a "MONO" one for mode 1) and both pictures' planes
    // hold their stated sizes; otherwise nothing happens.
    void Draw(const IPixmap& overlay, int32_t x, int32_t y, int mode) override;
    void Draw(const IPixmap& overlay, int32_t x, int32_t y) override { Draw(overlay, x, y, kDrawAlphaBlend); }
    void SaveToFile(const std::string& path) override;

    virtual uint16_t GetLinesize() const = 0;
    virtual uint8_t* GetData() const = 0;
    virtual Planes GetPlanes() const;

    Planes16 GetLinesizes() const;
    Planes16 GetLinecounts() const;
    PlaneSizes GetPlaneSizes() const;
    uint32_t GetDataSize() const;
    // Copies the source's planes; does nothing (false) unless format and
    // geometry are equal.
    bool CopyFrom(const HostPixmap& source);

private:
    int64_t timestamp_ = 0;
};

// Memory owned elsewhere.
class SimplePixmap : public HostPixmap {
public:
    SimplePixmap(uint16_t width, uint16_t height, uint16_t linesize, uint8_t* data, Fourcc fourcc, int rotation);
    Fourcc GetPixelFormat() const override { return fourcc_; }
    Resolution GetResolution() const override { return {width_, height_}; }
    int GetRotation() const override { return rotation_; }
    uint16_t GetLinesize() const override { return linesize_; }
    uint8_t* GetData() const override { return data_; }

private:
    uint16_t width_, height_, linesize_;
    uint8_t* data_;
    Fourcc fourcc_;
    int rotation_;
};

// The pointer shape of the desktop duplication path.
struct PointerShapeInfo {
    uint32_t Type = 0;  // 1 monochrome, 2 colour, 4 masked colour
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Pitch = 0;
    Point HotSpot;
};

class PointerPixmap : public HostPixmap {
public:
    PointerPixmap() = default;
    Fourcc GetPixelFormat() const override { return info_.Type == 1 ? kFourccMONO : kFourccBGRA; }
    Resolution GetResolution() const override;
    uint16_t GetLinesize() const override { return static_cast<uint16_t>(info_.Pitch); }
    uint8_t* GetData() const override { return const_cast<uint8_t*>(shape_.data()); }

    void SetPosition(Point position, bool visible) { position_ = position, visible_ = visible; }
    void SetShapeInfo(const PointerShapeInfo& info) { info_ = info; }
    void ResizeBuffer(uint32_t size) { shape_.resize(size); }
    Point GetPosition() const { return position_; }
    bool IsVisible() const { return visible_; }
    int GetDrawMode() const;

private:
    Point position_;
    bool visible_ = false;
    PointerShapeInfo info_;
    std::vector<uint8_t> shape_;
};

class VectorPixmap : public HostPixmap {
public:
    explicit VectorPixmap(std::shared_ptr<WindowsResource> resource);
    VectorPixmap(std::shared_ptr<WindowsResource> resource, uint16_t width, uint16_t height, Fourcc fourcc,
                 uint8_t alignment);
    VectorPixmap(std::shared_ptr<WindowsResource> resource, uint16_t linesize, const uint8_t* data, uint16_t width,
                 uint16_t height, Fourcc fourcc);
    VectorPixmap(std::shared_ptr<WindowsResource> resource, const uint8_t* data, uint16_t width, uint16_t height,
                 Fourcc fourcc, uint8_t alignment);
    VectorPixmap(std::shared_ptr<WindowsResource> resource, const HostPixmap& source);

    Fourcc GetPixelFormat() const override { return fourcc_; }
    Resolution GetResolution() const override { return {width_, height_}; }
    uint16_t GetLinesize() const override { return linesize_; }
    uint8_t* GetData() const override { return buffer_->data(); }

    void Reset(uint16_t linesize, const uint8_t* data, uint16_t width, uint16_t height, Fourcc fourcc);
    std::shared_ptr<std::vector<uint8_t>> GetBuffer() const { return buffer_; }

private:
    std::shared_ptr<WindowsResource> resource_;
    std::shared_ptr<std::vector<uint8_t>> buffer_;
    uint16_t width_ = 0, height_ = 0, linesize_ = 0;
    Fourcc fourcc_ = kFourccBGRA;
};

// The captured desktop or window: a shared-memory X image from the
// resource's cache, 32 bits per pixel in blue, green, red, pad order.
class BitmapPixmap : public HostPixmap {
public:
    BitmapPixmap(std::shared_ptr<WindowsResource> resource, std::shared_ptr<ShmImage> image);
    Fourcc GetPixelFormat() const override { return kFourccBGRA; }
    Resolution GetResolution() const override { return {width_, height_}; }
    uint16_t GetLinesize() const override { return linesize_; }
    uint8_t* GetData() const override { return bits_; }
    ShmImage* GetBitmap() const { return image_.get(); }

private:
    std::shared_ptr<WindowsResource> resource_;
    std::shared_ptr<ShmImage> image_;
    uint16_t width_ = 0, height_ = 0, linesize_ = 0;
    uint8_t* bits_ = nullptr;
};

class X264Pixmap : public HostPixmap {
public:
    // fourcc: "NV12", "YUY2" or "I444".
    X264Pixmap(std::shared_ptr<WindowsResource> resource, uint16_t width, uint16_t height, Fourcc fourcc);
    Fourcc GetPixelFormat() const override { return fourcc_; }
    Resolution GetResolution() const override { return {width_, height_}; }
    uint16_t GetLinesize() const override;
    uint8_t* GetData() const override;
    Planes GetPlanes() const override;
    x264_picture_t* GetPicture() const { return picture_.get(); }
    void SetKeyFrame(bool key);

private:
    std::shared_ptr<WindowsResource> resource_;
    std::shared_ptr<x264_picture_t> picture_;
    uint16_t width_, height_;
    Fourcc fourcc_;
};

class DevicePixmap : public IPixmap {};

// A picture in a Direct3D 11 texture. No device exists on this platform, so
// nothing makes one; consumers test the memory type to choose that path.
class D3D11Pixmap : public DevicePixmap {
public:
    int GetMemoryType() const override { return kMemoryTypeD3D11; }
};

// An icon as 32-bit pixels: blue, green, red, alpha; rows top to bottom.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> data;
};

// The first icon of a _NET_WM_ICON property (width, height, then ARGB
// values); false, and an empty image, when the data does not hold it.
bool NetWmIconToImage(const std::vector<unsigned long>& property, Image& image);

}  // namespace videosource
