#include "videosource/pipeline/encoders/RawEncoder.h"

#include <cstring>

#include "videosource/capture/Log.h"

namespace videosource {

std::vector<EncoderCapability> RawEncoder::Builder::GetCapabilities() const
{
    return {{kFourccRAW0, kFourccNV12, 1920, 1080, 30}, {kFourccRAW0, kFourccBGRA, 1920, 1080, 30}};
}

std::unique_ptr<IVideoEncoder> RawEncoder::Builder::Create(std::shared_ptr<WindowsResource> resource,
                                                           const EncoderCapability& capability,
                                                           const EncodeOption& option)
{
    auto encoder = std::make_unique<RawEncoder>(std::move(resource));
    if (!encoder->Init(capability, option))
        return nullptr;
    return encoder;
}

RawEncoder::RawEncoder(std::shared_ptr<WindowsResource> resource) : resource_(std::move(resource)) {}

bool RawEncoder::Init(const EncoderCapability& capability, const EncodeOption&)
{
    capability_ = capability;
    // 0 x 0: the output keeps the input's size; the input format is learnt
    // from the first picture.
    processor_cache_ =
        std::make_unique<ProcessorCache>(ProcessorCache::Kind::Host, resource_, 0, capability_.pixfmt, 0, 0);
    processor_cache_->Prepare(0, capability_.pixfmt);
    return true;
}

bool RawEncoder::Encode(std::shared_ptr<IPixmap> pixmap, bool)
{
    if (!pixmap)
        return false;
    std::shared_ptr<IPixmap> converted = processor_cache_->Convert(pixmap);
    const auto* host = dynamic_cast<const HostPixmap*>(converted.get());
    if (!host)
        return false;
    // The planes one after another, as a vector pixmap holds them; a picture
    // from elsewhere (an X image) gives its planes' bytes the same way.
    const Planes planes = host->GetPlanes();
    const PlaneSizes sizes = host->GetPlaneSizes();
    auto sample = std::make_shared<VectorSample>(resource_, static_cast<int>(host->GetDataSize()), nullptr);
    size_t offset = 0;
    for (int k = 0; k < 4 && planes[k]; ++k) {
        std::memcpy(sample->GetData() + offset, planes[k], sizes[k]);
        offset += sizes[k];
    }
    sample->SetResolution(converted->GetResolution());
    sample->SetTimestamp(pixmap->GetTimestamp());
    if (output_)
        output_(std::move(sample));
    return true;
}

}  // namespace videosource
