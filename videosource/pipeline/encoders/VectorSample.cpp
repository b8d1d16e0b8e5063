/*
 * Builds samples over a shared byte buffer, taken from the resource when there is one and newly
 * allocated otherwise.
 */
#include <cstring>

#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/encoders/VideoEncoder.h"

namespace videosource {

// The size is read from buffer_ and not from the moved-from argument; buffer_ is declared before
// size_ and so is ready by then.
VectorSample::VectorSample(std::vector<uint8_t> bytes)
    : buffer_(std::make_shared<std::vector<uint8_t>>(std::move(bytes))), size_(static_cast<int32_t>(buffer_->size()))
{
}

VectorSample::VectorSample(std::shared_ptr<WindowsResource> resource, const std::vector<uint8_t>& bytes)
    : VectorSample(std::move(resource), static_cast<int>(bytes.size()), bytes.data())
{
}

VectorSample::VectorSample(std::shared_ptr<WindowsResource> resource, int size, const uint8_t* data)
    : resource_(std::move(resource))
{
    // A negative size counts as zero, since the cast would otherwise turn it into a huge length.
    const size_t length = size > 0 ? static_cast<size_t>(size) : 0;
    buffer_ = resource_ ? resource_->GetBuffer(length) : std::make_shared<std::vector<uint8_t>>(length);
    if (data && length)
        std::memcpy(buffer_->data(), data, length);
    size_ = static_cast<int32_t>(length);
}

}  // namespace videosource
