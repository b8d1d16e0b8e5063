/*
 * Turns, scales and converts BGRA host pictures on the CPU with libyuv. ConvertHost removes one
 * difference at a time, first rotation, then size, through temporary BGRA pictures, until
 * ConvertSameSize can write the output format. Plane sizes are checked before the final write
 * because libyuv trusts the pointers and strides it gets. SoftwareProcessor wraps this and turns
 * texture pictures away before they reach it.
 */
#include "videosource/pipeline/processors/LibyuvProcessor.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

#include "videosource/capture/Log.h"
#include "videosource/capture/Pixmap.h"

namespace videosource {

namespace {

// Whether plane k of the picture holds `bytes` per line over `lines` lines:
// libyuv writes exactly that much and checks nothing.
bool PlaneHolds(const HostPixmap& p, int k, uint32_t bytes, uint32_t lines)
{
    // For a 1279 pixel wide NV12 picture the chroma plane must hold 640 pairs, so 1280 bytes per
    // line, one more than the luma.
    return p.GetPlanes()[k] && p.GetLinesizes()[k] >= bytes && p.GetLinecounts()[k] >= lines;
}

int Stride(const HostPixmap& p, int k)
{
    return p.GetLinesizes()[k];
}

}  // namespace

// Only stores the settings, so calling it again simply replaces the conversion and size.
bool LibyuvProcessor::Init(std::shared_ptr<WindowsResource> resource, Fourcc, Fourcc output, int width, int height)
{
    resource_ = std::move(resource);
    output_pixel_format_ = output;
    width_ = width;
    height_ = height;
    return true;
}

std::vector<Conversion> LibyuvProcessor::GetConversions() const
{
    // InitProcessors picks a processor by this list, so it has to agree with the output formats
    // that ConvertSameSize handles.
    return {{kFourccBGRA, kFourccBGRA}, {kFourccBGRA, kFourccNV12}, {kFourccBGRA, kFourccYUY2},
            {kFourccBGRA, kFourccI444}};
}

std::shared_ptr<HostPixmap> LibyuvProcessor::NewHostPixmap(std::shared_ptr<WindowsResource> resource, Resolution size,
                                                           Fourcc format)
{
    // NV12 and YUY2 store chroma for pairs of pixels and need the padding at odd widths; BGRA and
    // I444 are written pixel by pixel.
    const uint8_t alignment = (format == kFourccNV12 || format == kFourccYUY2) ? 2 : 1;
    return std::make_shared<VectorPixmap>(std::move(resource), static_cast<uint16_t>(size.width),
                                          static_cast<uint16_t>(size.height), format, alignment);
}

std::shared_ptr<IPixmap> LibyuvProcessor::Convert(IPixmap& input, std::shared_ptr<IPixmap> output)
{
    const auto* in = dynamic_cast<const HostPixmap*>(&input);
    // A null output also ends up as a null cast and is refused below.
    auto* out = dynamic_cast<HostPixmap*>(output.get());
    if (!in || !out) {
        VS_LOGC("Convert", "not support");
        return nullptr;
    }
    // Success returns the caller's own picture, which lets X264Encoder cast it back to its own
    // type.
    return ConvertHost(*in, *out) ? output : nullptr;
}

std::shared_ptr<IPixmap> LibyuvProcessor::Convert(IPixmap& input, int)
{
    // Only 0 x 0 falls back to the input's size; a size with one zero side is kept as given.
    const Resolution size = (width_ != 0 || height_ != 0) ? Resolution{width_, height_} : input.GetResolution();
    return Convert(input, NewHostPixmap(resource_, size, output_pixel_format_));
}

// A 1920 x 1080 input with one turn and a 1280 x 720 NV12 output passes here three times: turned
// to 1080 x 1920, scaled to 1280 x 720, then converted by ConvertSameSize.
bool LibyuvProcessor::ConvertHost(const HostPixmap& input, HostPixmap& output)
{
    const Resolution in = input.GetResolution();
    // Four bytes per pixel: a 1920 wide picture needs lines of at least 7680 bytes. libyuv names
    // formats by little-endian word, so its ARGB functions take bytes in B, G, R, A order.
    if (input.GetPixelFormat() != kFourccBGRA || in.width <= 0 || in.height <= 0 ||
        !PlaneHolds(input, 0, static_cast<uint32_t>(in.width) * 4, static_cast<uint32_t>(in.height))) {
        VS_LOGC("Convert", "not support");
        return false;
    }
    if (const int turns = input.GetRotation(); turns != 0) {
        const Resolution shown = GetRotatedResolution(input);
        auto turned = NewHostPixmap(resource_, shown, kFourccBGRA);
        // libyuv's rotation modes have their degrees as values, so 1 turn gives 90 and 3 give 270.
        const auto mode = static_cast<libyuv::RotationMode>(90 * turns);
        if (libyuv::ARGBRotate(input.GetPlanes()[0], Stride(input, 0), turned->GetPlanes()[0], Stride(*turned, 0),
                               in.width, in.height, mode) != 0)
            return false;
        // Relies on the new picture carrying no rotation, or this would never end.
        return ConvertHost(*turned, output);
    }
    const Resolution out = output.GetResolution();
    if (in == out)
        return ConvertSameSize(input, output);
    if (out.width <= 0 || out.height <= 0)
        return false;
    // Scaling happens in BGRA, so one scaler serves every output format. The box filter averages
    // source pixels when shrinking.
    auto scaled = NewHostPixmap(resource_, out, kFourccBGRA);
    if (libyuv::ARGBScale(input.GetPlanes()[0], Stride(input, 0), in.width, in.height, scaled->GetPlanes()[0],
                          Stride(*scaled, 0), out.width, out.height, libyuv::kFilterBox) != 0)
        return false;
    return ConvertHost(*scaled, output);
}

bool LibyuvProcessor::ConvertSameSize(const HostPixmap& input, HostPixmap& output)
{
    const uint32_t w = static_cast<uint32_t>(input.GetResolution().width);
    const uint32_t h = static_cast<uint32_t>(input.GetResolution().height);
    const uint32_t pairs = (w + 1) / 2;  // libyuv writes whole chroma pairs
    const uint8_t* src = input.GetPlanes()[0];
    const int srcStride = Stride(input, 0);
    const Planes dst = output.GetPlanes();
    switch (output.GetPixelFormat()) {
    case kFourccBGRA: {
        if (!PlaneHolds(output, 0, w * 4, h))
            break;
        // With equal strides the lines match, padding included, and one copy does; the smaller
        // data size bounds it.
        if (Stride(input, 0) == Stride(output, 0)) {
            std::memcpy(dst[0], src, std::min(input.GetDataSize(), output.GetDataSize()));
        } else {
            // Both strides were checked to hold w * 4 bytes, so the shorter one still covers every
            // pixel of a line.
            const size_t row = std::min<size_t>(Stride(input, 0), Stride(output, 0));
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(dst[0] + size_t{y} * Stride(output, 0), src + size_t{y} * srcStride, row);
        }
        return true;
    }
    case kFourccNV12: {
        // An odd last line has no chroma line of its own in this layout:
        // the even part goes through NV12, the last line's luma alone.
        if (!PlaneHolds(output, 0, w, h) || !PlaneHolds(output, 1, pairs * 2, h / 2))
            break;
        const uint32_t even = h & ~1u;
        if (even > 0)
            libyuv::ARGBToNV12(src, srcStride, dst[0], Stride(output, 0), dst[1], Stride(output, 1),
                               static_cast<int>(w), static_cast<int>(even));
        if (even != h)
            libyuv::ARGBToI400(src + size_t{even} * srcStride, srcStride, dst[0] + size_t{even} * Stride(output, 0),
                               Stride(output, 0), static_cast<int>(w), 1);
        return true;
    }
    case kFourccYUY2:
        // Each pair of pixels takes 4 bytes, so a width of 1279 needs 640 * 4 = 2560.
        if (!PlaneHolds(output, 0, pairs * 4, h))
            break;
        libyuv::ARGBToYUY2(src, srcStride, dst[0], Stride(output, 0), static_cast<int>(w), static_cast<int>(h));
        return true;
    case kFourccI444:
        // Chroma has full resolution here, so odd sizes need no special care.
        if (!PlaneHolds(output, 0, w, h) || !PlaneHolds(output, 1, w, h) || !PlaneHolds(output, 2, w, h))
            break;
        libyuv::ARGBToI444(src, srcStride, dst[0], Stride(output, 0), dst[1], Stride(output, 1), dst[2],
                           Stride(output, 2), static_cast<int>(w), static_cast<int>(h));
        return true;
    default:
        break;
    }
    VS_LOGC("Convert", "not support");
    return false;
}

bool SoftwareProcessor::Init(std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output, int width,
                             int height)
{
    // Copied first, because the next line moves the resource away and Convert needs it for new
    // pictures.
    resource_ = resource;
    return processor_.Init(std::move(resource), input, output, width, height);
}

std::shared_ptr<IPixmap> SoftwareProcessor::Convert(IPixmap& input, std::shared_ptr<IPixmap> output)
{
    if (!output)
        return nullptr;
    // Checked on both sides, since either one being a texture would need a device.
    if (input.GetMemoryType() == kMemoryTypeD3D11 || output->GetMemoryType() == kMemoryTypeD3D11) {
        VS_LOGE("Convert", "no Direct3D 11 device to move the picture between texture and host memory");
        return nullptr;
    }
    return processor_.Convert(input, std::move(output));
}

std::shared_ptr<IPixmap> SoftwareProcessor::Convert(IPixmap& input, int memoryType)
{
    if (memoryType == kMemoryTypeD3D11) {
        VS_LOGE("Convert", "no Direct3D 11 device to make a texture picture");
        return nullptr;
    }
    // The size is worked out here so that the call goes through the overload above and its texture
    // check on the input.
    const Resolution wanted = processor_.GetOutputResolution();
    const Resolution size = (wanted.width != 0 || wanted.height != 0) ? wanted : input.GetResolution();
    return Convert(input, LibyuvProcessor::NewHostPixmap(resource_, size, processor_.GetOutputFormat()));
}

}  // namespace videosource
