// Encoded samples and the encoder interface with its builder. An encoder
// serves one capability and one encode option for its whole life; a change
// of size or option, or a failed Encode, makes its owner build a new one.
//
// Encoders and builders run only on the encoder director's encode thread and
// have no locks. Samples are made there and read on the output thread; once
// handed to the output call-back a sample is not changed any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "videosource/capture/Pixmap.h"
#include "videosource/pipeline/Options.h"

namespace videosource {

class WindowsResource;

// One compressed access unit, or one unencoded picture from the raw encoder.
class ISample {
public:
    virtual ~ISample() = default;
    virtual uint8_t* GetData() = 0;
    virtual const uint8_t* GetData() const = 0;
    virtual int GetSize() const = 0;
    virtual int64_t GetTimestamp() const = 0;  // capture time, steady-clock nanoseconds
    virtual Resolution GetResolution() const = 0;
    virtual EncoderCapability GetCapability() const = 0;
    virtual void SetCapability(const EncoderCapability& capability) = 0;
};

// The library's one sample class: bytes in a vector, usually one of the
// resource's cached buffers.
class VectorSample : public ISample {
public:
    explicit VectorSample(std::vector<uint8_t> bytes);
    VectorSample(std::shared_ptr<WindowsResource> resource, const std::vector<uint8_t>& bytes);
    // data may be null: the caller writes the bytes into GetData() and then
    // sets the size.
    VectorSample(std::shared_ptr<WindowsResource> resource, int size, const uint8_t* data);

    uint8_t* GetData() override { return buffer_->data(); }
    const uint8_t* GetData() const override { return buffer_->data(); }
    int GetSize() const override { return size_; }
    int64_t GetTimestamp() const override { return timestamp_; }
    Resolution GetResolution() const override { return resolution_; }
    EncoderCapability GetCapability() const override { return capability_; }
    void SetCapability(const EncoderCapability& capability) override { capability_ = capability; }

    void SetTimestamp(int64_t timestamp) { timestamp_ = timestamp; }
    void SetResolution(const Resolution& resolution) { resolution_ = resolution; }
    // Only the count of valid bytes; the buffer keeps its length.
    void SetSize(int size) { size_ = size; }

private:
    std::shared_ptr<WindowsResource> resource_;
    int64_t timestamp_ = 0;
    Resolution resolution_{0, 0};
    std::shared_ptr<std::vector<uint8_t>> buffer_;
    int32_t size_ = 0;
    EncoderCapability capability_;
};

using SampleOutput = std::function<void(std::shared_ptr<ISample>)>;

class IVideoEncoder {
public:
    class IBuilder {
    public:
        virtual ~IBuilder() = default;
        virtual std::string GetName() const = 0;
        // The builder's own priority; negative: never used, not even when
        // forced through the environment.
        virtual int GetPriority(const EncodeOption& option) const = 0;
        // What it can encode, in its preferred order.
        virtual std::vector<EncoderCapability> GetCapabilities() const = 0;
        // A ready encoder, or empty when it cannot be initialised for them.
        virtual std::unique_ptr<IVideoEncoder> Create(std::shared_ptr<WindowsResource> resource,
                                                      const EncoderCapability& capability,
                                                      const EncodeOption& option) = 0;
    };

    virtual ~IVideoEncoder() = default;
    // Replaces the call-back that receives every sample.
    virtual void SetOutput(SampleOutput output) = 0;
    virtual std::string GetName() const = 0;
    // Calls the output zero or more times before it returns; false when the
    // encoder failed and should be dropped.
    virtual bool Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame) = 0;
};

}  // namespace videosource
