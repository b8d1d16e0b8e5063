/*
 * Dumps each picture to disk as raw planes. Create fixes the output pixel format through Init, and
 * every Encode then converts its picture to that format on the host and appends the result to the
 * open file. The last seen size decides when a new file starts. Pictures that are empty, cannot be
 * converted or have no open file are skipped, and Encode still returns true, so the owner keeps
 * the encoder.
 */
#include "videosource/pipeline/encoders/FileSaver.h"

#include <filesystem>

#include <fmt/format.h>

#include "videosource/capture/Log.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/capture/Pixmap.h"

namespace videosource {

std::vector<EncoderCapability> FileSaver::Builder::GetCapabilities() const
{
    // Both entries share the codec, so the pixel format of the request alone decides between NV12
    // and BGRA.
    return {{kFourccRAW0, kFourccNV12, 3840, 2160, 60}, {kFourccRAW0, kFourccBGRA, 3840, 2160, 60}};
}

std::unique_ptr<IVideoEncoder> FileSaver::Builder::Create(std::shared_ptr<WindowsResource> resource,
                                                          const EncoderCapability& capability,
                                                          const EncodeOption& option)
{
    auto saver = std::make_unique<FileSaver>();
    // The result needs no check because Init has no failing path.
    saver->Init(std::move(resource), capability, option);
    return saver;
}

FileSaver::~FileSaver()
{
    if (file_.is_open())
        file_.close();
    processor_cache_.reset();
}

bool FileSaver::Init(std::shared_ptr<WindowsResource> resource, const EncoderCapability& capability,
                     const EncodeOption&)
{
    pixel_format_ = capability.pixfmt;
    processor_cache_ =
        std::make_unique<ProcessorCache>(ProcessorCache::Kind::Host, std::move(resource), kFourccBGRA, pixel_format_, 0, 0);
    processor_cache_->Prepare(kFourccBGRA, pixel_format_);
    return true;
}

bool FileSaver::Encode(std::shared_ptr<IPixmap> pixmap, bool)
{
    if (!pixmap)
        return true;
    const Resolution size = GetRotatedResolution(*pixmap);
    if (size.width <= 0 || size.height <= 0)
        return true;  // nothing to write for an empty picture
    // resolution_ is updated before the file is opened, so a failed open is not retried for each
    // picture, only at the next size change. The file is truncated: after 1920x1080, 1280x720 and
    // 1920x1080 again, the first file holds only the pictures of the last run.
    if (size != resolution_) {
        resolution_ = size;
        std::error_code error;
        std::filesystem::path folder = std::filesystem::current_path(error);
        if (error)
            folder = ".";  // the working folder was removed under us: still relative to it
        const std::string name =
            fmt::format("{}/videosource_{}x{}_{}.{}", folder.string(), size.width, size.height,
                        FourccToString(pixel_format_), pixel_format_ == kFourccBGRA ? "rgb" : "yuv");
        if (file_.is_open())
            file_.close();
        file_.clear();
        file_.open(name, std::ios::binary | std::ios::trunc);
        VS_LOGI("Encode", "Write data to file, filename = {}", name);
    }
    if (!file_.is_open())
        return true;
    auto converted = std::dynamic_pointer_cast<HostPixmap>(processor_cache_->Convert(pixmap));
    if (!converted)
        return true;
    const Planes planes = converted->GetPlanes();
    const Planes16 linesizes = converted->GetLinesizes();
    const Planes16 linecounts = converted->GetLinecounts();
    // The planes end at the first null pointer. Whole lines are written, including whatever
    // padding the line size has: NV12 at 1920x1080 with lines of 1920 bytes gives 1920 * 1080 +
    // 1920 * 540 = 3110400 bytes a picture. The cast widens the product before the multiplication.
    for (size_t k = 0; k < planes.size() && planes[k]; ++k)
        file_.write(reinterpret_cast<const char*>(planes[k]),
                    static_cast<std::streamsize>(linesizes[k]) * linecounts[k]);
    // Flushed after each picture, so the file can be read while encoding goes on.
    file_.flush();
    return true;
}

}  // namespace videosource
