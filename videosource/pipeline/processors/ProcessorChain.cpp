/*
 * Picks a pixel format converter from an ordered list of candidates and keeps it for reuse across
 * frames. Both Convert overloads go through Prepare, which drops the stored proxy when a format
 * changes and builds a new one through InitProcessors. The cached formats and proxy_ are shared
 * state, so a call to one overload affects the next call to either.
 */
#include "videosource/capture/Log.h"
#include "videosource/pipeline/processors/D3D11VideoProcessor.h"
#include "videosource/pipeline/processors/LibyuvProcessor.h"
#include "videosource/pipeline/processors/PlatformProcessor.h"

namespace videosource {

namespace {
// Order is priority, because InitProcessors stops at the first candidate that initialises.
ProcessorList Candidates(bool d3d11First)
{
    ProcessorList list;
    if (d3d11First) {
        list.push_back(std::make_unique<D3D11VideoProcessor>());
        list.push_back(std::make_unique<SoftwareProcessor>());
    } else {
        list.push_back(std::make_unique<SoftwareProcessor>());
        list.push_back(std::make_unique<D3D11VideoProcessor>());
    }
    return list;
}
}  // namespace

ProcessorList CreateD3D11FirstProcessors()
{
    // Setting the variable only moves the software processor to the front; D3D11 stays in the list
    // as fallback.
    return Candidates(!EnvIsSet("VIDEO_SOURCE_USE_LIBYUV_PROCESSOR"));
}

ProcessorList CreateSoftwareFirstProcessors()
{
    return Candidates(EnvIsSet("VIDEO_SOURCE_USE_D3D11_PROCESSOR"));
}

std::unique_ptr<IPlatformProcessor> InitProcessors(ProcessorList candidates, std::shared_ptr<WindowsResource> resource,
                                                   Fourcc input, Fourcc output, int width, int height)
{
    for (auto& candidate : candidates) {
        for (const Conversion& pair : candidate->GetConversions()) {
            if (pair != Conversion{input, output})
                continue;
            // A failed Init is not fatal: the search goes on to the next candidate. The resource
            // is passed without std::move because later candidates need it too.
            if (candidate->Init(resource, input, output, width, height)) {
                VS_LOGI("InitProcessors",
                        "Create {} processor, input pixfmt = {}, output pixfmt = {}, output resolution = {}x{}",
                        candidate->GetName(), FourccToString(input), FourccToString(output), width, height);
                // candidate is a reference into the list, so the move is required to hand over
                // ownership; the other candidates are destroyed with the list.
                return std::move(candidate);
            }
            VS_LOGW("InitProcessors", "Fail to init {} processor", candidate->GetName());
        }
        VS_LOGW("InitProcessors", "{} processor not support convert from {} to {}", candidate->GetName(),
                FourccToString(input), FourccToString(output));
    }
    VS_LOGE("InitProcessors", "NO processor created");
    return nullptr;
}

ProcessorCache::ProcessorCache(Kind kind, std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output,
                               int width, int height)
    : kind_(kind),
      resource_(std::move(resource)),
      input_pixel_format_(input),
      output_pixel_format_(output),
      width_(width),
      height_(height)
{
}

// Returns true only when proxy_ is usable. After a failed creation proxy_ stays null, so the next
// call tries again even with unchanged formats.
bool ProcessorCache::Prepare(Fourcc input, Fourcc output)
{
    if (input != input_pixel_format_) {
        input_pixel_format_ = input;
        proxy_.reset();
    }
    if (output != output_pixel_format_) {
        output_pixel_format_ = output;
        proxy_.reset();
    }
    if (proxy_)
        return true;
    // A format of 0 counts as not set, and no processor is created for it.
    if (input_pixel_format_ != 0 && output_pixel_format_ != 0) {
        ProcessorList candidates =
            kind_ == Kind::Host ? CreateSoftwareFirstProcessors() : CreateD3D11FirstProcessors();
        if (auto processor = InitProcessors(std::move(candidates), resource_, input_pixel_format_,
                                            output_pixel_format_, width_, height_))
            proxy_ = std::make_unique<PlatformProcessorProxy>(std::move(processor));
    }
    return proxy_ != nullptr;
}

std::shared_ptr<IPixmap> ProcessorCache::Convert(std::shared_ptr<IPixmap> input)
{
    if (!input)
        return nullptr;
    const Resolution size = input->GetResolution();
    // A frame that already matches is returned as the same object, not a copy. A cached size of
    // 0x0 accepts any resolution: 1920x1080 then passes through, but with 1280x720 cached it is
    // converted.
    if (input->GetMemoryType() == MemoryType() && input->GetPixelFormat() == output_pixel_format_ &&
        (size == Resolution{width_, height_} || (width_ == 0 && height_ == 0)) && input->GetRotation() == 0)
        return input;
    if (!Prepare(input->GetPixelFormat(), output_pixel_format_))
        return nullptr;
    return proxy_->Convert(*input, MemoryType());
}

std::shared_ptr<IPixmap> ProcessorCache::Convert(IPixmap& input, std::shared_ptr<IPixmap> output)
{
    // The output's format replaces the cached one, so it also becomes the target of later calls to
    // the other overload.
    if (!output || !Prepare(input.GetPixelFormat(), output->GetPixelFormat()))
        return nullptr;
    return proxy_->Convert(input, std::move(output));
}

}  // namespace videosource
