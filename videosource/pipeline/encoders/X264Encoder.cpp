/*
 * Encodes pictures to H.264 with x264 and hands each access unit to an output callback. Init turns
 * the option into a rate, a preset and an even size, opens x264, allocates one picture and readies
 * the converter. Encode needs that Init to have succeeded: it converts the input into the same
 * reused picture, numbers it with a running index for x264, and labels the sample with the input's
 * own timestamp.
 */
#include "videosource/pipeline/encoders/X264Encoder.h"

#include <x264.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "platform/stamps/StageStamps.h"
#include "videosource/capture/Log.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/capture/Pixmap.h"
#include "videosource/capture/WindowsResource.h"

namespace videosource {

namespace {

// Pixel format of a capability -> {picture format, x264 colour space}.
const std::map<Fourcc, std::pair<Fourcc, int>> kX264ColorSpaceMap = {
    {kFourccNV12, {kFourccNV12, X264_CSP_NV12}},
};

constexpr uint32_t kDefaultCapKbps = 10000;

// NV12 shares one chroma pair among 2 x 2 pixels, so the encode size must be even: 1079 becomes
// 1080 and 1080 stays.
uint16_t EvenUp(int32_t value)
{
    return static_cast<uint16_t>((value + 1) & ~1);
}

}  // namespace

X264Rate X264RateFor(const EncodeOption& option)
{
    // Rates stay 32-bit all the way: an option rate above 65535 kbit/s (the
    // options admit up to 102400) keeps its value instead of losing its high
    // bits.
    const uint64_t area = static_cast<uint64_t>(std::max(0, option.max_resolution.width)) *
                          static_cast<uint64_t>(std::max(0, option.max_resolution.height));
    // For 1920 x 1080 the area is 2073600: HD mode gives 5184 + 3600 = 8784 kbit/s, the other mode
    // 4800 + 3000 = 7800.
    const uint64_t derived = option.hd_mode ? area / 400 + 3600 : area / 432 + 3000;
    const uint64_t rate = option.bitrate != 0 ? option.bitrate : derived;
    // The cap also binds a rate the option asks for: 20000 without a max_bitrate comes out as
    // 10000.
    const uint64_t cap = option.max_bitrate != 0 ? option.max_bitrate : kDefaultCapKbps;
    return {static_cast<uint32_t>(std::min(rate, cap)), option.hd_mode ? "veryfast" : "ultrafast"};
}

std::vector<EncoderCapability> X264Encoder::Builder::GetCapabilities() const
{
    const bool big = std::getenv("VIDEO_SOURCE_FORCE_4K") != nullptr;
    const uint16_t w = big ? 3840 : 1920, h = big ? 2160 : 1080;
    std::vector<EncoderCapability> result;
    for (Fourcc format : {kFourccNV12, kFourccYUY2, kFourccAYUV})
        result.push_back({kFourccH264, format, w, h, 30});
    return result;
}

std::unique_ptr<IVideoEncoder> X264Encoder::Builder::Create(std::shared_ptr<WindowsResource> resource,
                                                            const EncoderCapability& capability,
                                                            const EncodeOption& option)
{
    auto encoder = std::make_unique<X264Encoder>(std::move(resource));
    // Null means this capability cannot be used; whatever Init had already opened is released with
    // the encoder.
    if (!encoder->Init(capability, option))
        return nullptr;
    return encoder;
}

X264Encoder::X264Encoder(std::shared_ptr<WindowsResource> resource) : resource_(std::move(resource)) {}

// Members go in reverse order: the processors, the picture (back to the
// cache), then the x264 handle.
X264Encoder::~X264Encoder() = default;

bool X264Encoder::Init(const EncoderCapability& capability, const EncodeOption& option)
{
    capability_ = capability;
    const auto format = kX264ColorSpaceMap.find(capability.pixfmt);
    if (format == kX264ColorSpaceMap.end())
        return false;
    width_ = EvenUp(option.max_resolution.width);
    height_ = EvenUp(option.max_resolution.height);
    if (width_ <= 0 || height_ <= 0)
        return false;  // a 0 x 0 size never reaches x264

    x264_param_t param;
    const X264Rate rate = X264RateFor(option);
    // The preset fills the whole struct, so it has to come before the settings below. The
    // zerolatency tune turns off lookahead and B-frames, so a picture's bytes come back from the
    // same call; Encode counts on that when it treats an empty result as an error.
    if (x264_param_default_preset(&param, rate.preset, "zerolatency") != 0)
        return false;
    VS_LOGI("Init", "Bitrate = {}", rate.bitrate);
    param.i_threads = 1;
    param.i_width = width_;
    param.i_height = height_;
    param.i_csp = format->second.second;
    param.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    param.i_log_level = X264_LOG_WARNING;
    param.i_fps_num = option.frame_rate;
    param.i_fps_den = 1;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = static_cast<int>(rate.bitrate);
    // At 7800 kbit/s outside HD mode the peak is 8580 kbit/s and the buffer 6240 kbit, about 0.8
    // seconds of stream, which limits bursts.
    param.rc.i_vbv_max_bitrate = static_cast<int>(rate.bitrate * 1.1);
    param.rc.i_vbv_buffer_size = static_cast<int>(rate.bitrate * (option.hd_mode ? 1.1 : 0.8));
    param.rc.b_filler = 0;
    param.rc.i_qp_max = option.hd_mode ? 40 : 45;
    param.b_opencl = 0;

    x264_t* handle = x264_encoder_open(&param);
    if (!handle) {
        VS_LOGE("Init", "Fail to open x264_encoder");
        return false;
    }
    // Owned from here on, so the failure returns below close the handle too.
    encoder_.reset(handle, [](x264_t* h) { x264_encoder_close(h); });
    picture_ = std::make_shared<X264Pixmap>(resource_, static_cast<uint16_t>(width_), static_cast<uint16_t>(height_),
                                            format->second.first);
    if (!picture_->GetPicture())
        return false;
    processor_cache_ = std::make_unique<ProcessorCache>(ProcessorCache::Kind::Host, resource_, kFourccBGRA,
                                                        format->second.first, width_, height_);
    // Choosing the processor now makes a missing conversion fail Init instead of the first Encode.
    return processor_cache_->Prepare(kFourccBGRA, format->second.first);
}

bool X264Encoder::Encode(std::shared_ptr<IPixmap> pixmap, bool keyFrame)
{
    if (!pixmap || !encoder_ || !picture_)
        return false;
    namespace stamps = ks::platform::stamps;
    stamps::Stamp(stamps::Stage::kEncodeBegin, stamps::KeyOf(pixmap->GetTimestamp()));
    // The software processor returns the very picture it was given, so the cast normally succeeds.
    // On failure picture_ is left in place for the next call.
    auto converted = std::dynamic_pointer_cast<X264Pixmap>(processor_cache_->Convert(*pixmap, picture_));
    if (!converted)
        return false;
    picture_ = converted;
    // Set for every picture, because the reused one would otherwise keep an earlier key-frame
    // request.
    picture_->SetKeyFrame(keyFrame);
    // x264's rate control wants rising presentation times.
    picture_->GetPicture()->i_pts = frame_index_++;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    x264_picture_init(&out);
    // The NAL memory belongs to x264 and is valid only until the next encode call.
    const int size = x264_encoder_encode(encoder_.get(), &nals, &count, picture_->GetPicture(), &out);
    if (size <= 0 || count <= 0) {
        VS_LOGE("Encode", "Error({}) when x264_encoder_encode", size);
        return false;
    }
    // x264 lays the frame's NAL units out back to back, each with its start
    // code: one copy of them all is the access unit.
    auto sample = std::make_shared<VectorSample>(resource_, size, nals[0].p_payload);
    sample->SetResolution({width_, height_});
    sample->SetTimestamp(pixmap->GetTimestamp());
    stamps::Stamp(stamps::Stage::kEncoded, stamps::KeyOf(pixmap->GetTimestamp()));
    if (!output_) {
        // Nobody takes the sample: dropped, the encoder stays usable.
        VS_LOGE("Encode", "output is null, sample dropped");
        return true;
    }
    output_(std::move(sample));
    return true;
}

}  // namespace videosource
