// Pixel-format conversion for the encoders: the processor interface, the
// candidate lists tried in order until one initialises for a conversion, and
// the per-encoder cache that keeps the chosen processor until the formats
// change and lets pictures that need no work pass.
//
// Choosable processors and what they convert:
//   input -> output   "D3D11"  "libyuv"
//   BGRA -> BGRA       yes      yes
//   BGRA -> NV12       yes      yes
//   BGRA -> YUY2       yes      yes
//   BGRA -> AYUV       yes      no
//   BGRA -> I444       no       yes
// The host kind of cache tries "libyuv" first (VIDEO_SOURCE_USE_D3D11_PROCESSOR
// puts "D3D11" first); the D3D11 kind tries "D3D11" first
// (VIDEO_SOURCE_USE_LIBYUV_PROCESSOR puts "libyuv" first).
//
// Processors, proxies and caches are used only on the encode thread of the
// encoder that owns them; no locks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "videosource/capture/Pixmap.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/pipeline/Options.h"

namespace videosource {

class WindowsResource;

using Conversion = std::pair<Fourcc, Fourcc>;  // input, output

class IPlatformProcessor {
public:
    virtual ~IPlatformProcessor() = default;
    // Prepares one conversion and output size; 0 x 0: the output takes the
    // input's size. May be called again.
    virtual bool Init(std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output, int width,
                      int height) = 0;
    virtual std::string GetName() const = 0;
    // What it can do, whatever it was initialised for.
    virtual std::vector<Conversion> GetConversions() const = 0;
    virtual Fourcc GetOutputFormat() const = 0;
    virtual Resolution GetOutputResolution() const = 0;
    // Writes the input, converted and scaled, into output; output on success,
    // empty on failure.
    virtual std::shared_ptr<IPixmap> Convert(IPixmap& input, std::shared_ptr<IPixmap> output) = 0;
    // Into a new picture of the output format in that memory type, of the
    // Init size (the input's stored size when that is 0 x 0).
    virtual std::shared_ptr<IPixmap> Convert(IPixmap& input, int memoryType) = 0;
};

// Owns one processor and forwards everything to it.
class PlatformProcessorProxy : public IPlatformProcessor {
public:
    explicit PlatformProcessorProxy(std::unique_ptr<IPlatformProcessor> processor)
        : processor_(std::move(processor))
    {
    }
    bool Init(std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output, int width, int height) override
    {
        return processor_->Init(std::move(resource), input, output, width, height);
    }
    std::string GetName() const override { return processor_->GetName(); }
    std::vector<Conversion> GetConversions() const override { return processor_->GetConversions(); }
    Fourcc GetOutputFormat() const override { return processor_->GetOutputFormat(); }
    Resolution GetOutputResolution() const override { return processor_->GetOutputResolution(); }
    std::shared_ptr<IPixmap> Convert(IPixmap& input, std::shared_ptr<IPixmap> output) override
    {
        return processor_->Convert(input, std::move(output));
    }
    std::shared_ptr<IPixmap> Convert(IPixmap& input, int memoryType) override
    {
        return processor_->Convert(input, memoryType);
    }

private:
    std::unique_ptr<IPlatformProcessor> processor_;
};

using ProcessorList = std::vector<std::unique_ptr<IPlatformProcessor>>;

// Fresh, uninitialised candidates; the variables are read at every call.
ProcessorList CreateD3D11FirstProcessors();
ProcessorList CreateSoftwareFirstProcessors();

// The first candidate that lists the conversion and initialises for it;
// empty when none does. The others are destroyed before it returns.
std::unique_ptr<IPlatformProcessor> InitProcessors(ProcessorList candidates, std::shared_ptr<WindowsResource> resource,
                                                   Fourcc input, Fourcc output, int width, int height);

class ProcessorCache {
public:
    enum class Kind {
        Host,   // makes host pictures, software first (raw, file saver, x264)
        D3D11,  // makes texture pictures, Direct3D 11 first (hardware encoders)
    };

    ProcessorCache(Kind kind, std::shared_ptr<WindowsResource> resource, Fourcc input, Fourcc output, int width,
                   int height);

    // Makes sure a processor for the pair exists. A failure is not
    // remembered: the next call for the pair tries fresh candidates again.
    bool Prepare(Fourcc input, Fourcc output);
    // The input itself when it needs no work, else a new picture of the
    // cache's kind; empty when nothing can convert it.
    std::shared_ptr<IPixmap> Convert(std::shared_ptr<IPixmap> input);
    // Into a picture the encoder supplies; output, or empty on failure.
    std::shared_ptr<IPixmap> Convert(IPixmap& input, std::shared_ptr<IPixmap> output);

    Kind kind() const { return kind_; }
    // The chosen processor's name; empty while none is chosen.
    std::string ProcessorName() const { return proxy_ ? proxy_->GetName() : std::string(); }

private:
    int MemoryType() const { return kind_ == Kind::Host ? kMemoryTypeHost : kMemoryTypeD3D11; }

    Kind kind_;
    std::shared_ptr<WindowsResource> resource_;
    Fourcc input_pixel_format_ = 0;
    Fourcc output_pixel_format_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::unique_ptr<PlatformProcessorProxy> proxy_;
};

}  // namespace videosource
