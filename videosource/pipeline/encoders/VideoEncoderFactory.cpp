/*
 * Chooses an encoder by walking the builders in priority order and, for each, the requested
 * capabilities in preference order, until one pair matches and the encoder initialises. Both lists
 * are sorted again at each call because their order depends on the current option. Create builds
 * the encoder and reports its name to a connected profiler, while GetCapability answers from the
 * same lists without building anything. Samples pass through a wrapper that stamps them with the
 * requested capability before they reach the output.
 */
#include "videosource/pipeline/encoders/VideoEncoderFactory.h"

#include "base/PriorityOrder.h"
#include "videosource/capture/Log.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/capture/Profiler.h"
#include "videosource/capture/VideoCapturer.h"

namespace videosource {

namespace {

// A stable insertion sort for the capabilities: their precedence rule is not
// a strict weak ordering (codec and pixel-format ranks are compared one after the
// other), which std::stable_sort does not promise to handle; these lists hold
// a handful of entries.
template <typename T, typename Before>
void StableSort(std::vector<T>& items, Before before)
{
    for (size_t i = 1; i < items.size(); ++i) {
        size_t j = i;
        // items[i] stays in place during the search, so the comparison sees an intact element. The
        // walk stops at the first neighbour it does not precede, which keeps equal entries in
        // their order.
        while (j > 0 && before(items[i], items[j - 1]))
            --j;
        if (j != i) {
            // Taken out before the erase, which would destroy it. As j is less than i, erasing at
            // i does not shift the insertion point.
            T moved = std::move(items[i]);
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(j), std::move(moved));
        }
    }
}

int CodecRank(Fourcc codec)
{
    return codec == kFourccH264 ? 1 : codec == kFourccH265 ? 2 : 0;
}

int PixfmtRank(Fourcc pixfmt)
{
    return pixfmt == kFourccNV12 ? 1 : pixfmt == kFourccYUY2 ? 2 : pixfmt == kFourccAYUV ? 3 : 0;
}

// In HD mode the larger area wins, so 3840x2160 (8294400) goes before 1920x1080 (2073600); ties go
// to H.265 over H.264, then to the higher pixel-format rank. Otherwise size is ignored and NV12
// goes before YUY2 and AYUV.
bool CapabilityBefore(const EncoderCapability& a, const EncoderCapability& b, bool hdMode)
{
    if (hdMode) {
        const int areaA = int{a.max_width} * int{a.max_height};
        const int areaB = int{b.max_width} * int{b.max_height};
        if (areaA != areaB)
            return areaA > areaB;
        if (a.codec != b.codec)
            return CodecRank(a.codec) > CodecRank(b.codec);
        if (a.pixfmt != b.pixfmt)
            return PixfmtRank(a.pixfmt) > PixfmtRank(b.pixfmt);
        return false;
    }
    // H.264 and H.265 do not outrank each other here, so the caller's order between them stands
    // and their pixel formats are not compared. Either one goes before a codec of rank 0, such as
    // RAW0.
    if (a.codec != b.codec)
        return CodecRank(a.codec) > 0 && CodecRank(b.codec) == 0;
    if (a.pixfmt != b.pixfmt)
        return PixfmtRank(a.pixfmt) < PixfmtRank(b.pixfmt);
    return false;
}

}  // namespace

// Recognises the value MatchCapability returns when nothing fits; a single non-zero field makes it
// a match.
bool IsEmptyCapability(const EncoderCapability& c)
{
    return c.codec == 0 && c.pixfmt == 0 && c.max_width == 0 && c.max_height == 0 && c.max_frame_rate == 0;
}

VideoEncoderFactory::VideoEncoderFactory(std::shared_ptr<WindowsResource> resource)
    : VideoEncoderFactory(std::move(resource), MakeEncoderBuilders())
{
}

VideoEncoderFactory::VideoEncoderFactory(std::shared_ptr<WindowsResource> resource, EncoderBuilders builders)
    : resource_(std::move(resource)), builders_(std::move(builders)), option_(VideoSourceOption().encode)
{
    SortBuilders();
    for (const auto& builder : builders_) {
        VS_LOGI("VideoEncoderFactory", "Encoder name = {}, priority = {}", builder->GetName(),
                GetPriority(*builder, option_));
        for (const auto& capability : builder->GetCapabilities())
            VS_LOGI("VideoEncoderFactory", "    Capability: {}", capability.ToString());
    }
}

int VideoEncoderFactory::GetPriority(const IVideoEncoder::IBuilder& builder, const EncodeOption& option)
{
    return SwitchedPriority(builder.GetPriority(option), builder.GetName(), "ENCODER");
}

// The first offer with the same codec and pixel format wins, and each limit is lowered on its own:
// 3840x2160 at 60 offered against 1920x1080 at 30 requested gives 1920x1080 at 30.
EncoderCapability VideoEncoderFactory::MatchCapability(const std::vector<EncoderCapability>& offered,
                                                       const EncoderCapability& requested)
{
    for (const auto& o : offered) {
        if (o.codec != requested.codec || o.pixfmt != requested.pixfmt)
            continue;
        EncoderCapability match = o;
        match.max_width = std::min(o.max_width, requested.max_width);
        match.max_height = std::min(o.max_height, requested.max_height);
        match.max_frame_rate = std::min(o.max_frame_rate, requested.max_frame_rate);
        return match;
    }
    return {};
}

void VideoEncoderFactory::SortBuilders()
{
    builders_ = ks::ByPriority(std::move(builders_), [this](const auto& b) { return GetPriority(*b, option_); });
}

void VideoEncoderFactory::SortCapabilities()
{
    const bool hd = option_.hd_mode;
    StableSort(capabilities_, [hd](const auto& a, const auto& b) { return CapabilityBefore(a, b, hd); });
}

std::unique_ptr<IVideoEncoder> VideoEncoderFactory::CreateInternal()
{
    SortBuilders();
    SortCapabilities();
    for (const auto& builder : builders_) {
        const int priority = GetPriority(*builder, option_);
        // Ending the whole search is right only because the builders were just sorted by this same
        // priority: the remaining ones rank no higher.
        if (priority < 1)
            break;
        if (priority > 99)
            VS_LOGW("CreateInternal", "{} encoder priority set to {}, only for debug", builder->GetName(), priority);
        for (const auto& requested : capabilities_) {
            const EncoderCapability match = MatchCapability(builder->GetCapabilities(), requested);
            if (IsEmptyCapability(match))
                continue;
            // Narrowed in a copy, so that a failed attempt leaves option_ whole for the next
            // match, which may have other limits.
            EncodeOption option = option_;
            option.max_resolution = ScaleToFit(option_.max_resolution, {match.max_width, match.max_height});
            std::unique_ptr<IVideoEncoder> encoder = builder->Create(resource_, match, option);
            if (!encoder) {
                VS_LOGW("CreateInternal", "Fail to create encoder, name = {}, capability = {}", builder->GetName(),
                        match.ToString());
                // The same builder is tried with the next requested capability before a
                // lower-ranked builder gets its turn.
                continue;
            }
            VS_LOGI("CreateInternal", "Created encoder, name = {}, capability = {}", builder->GetName(),
                    match.ToString());
            // The wrapper holds copies of the request and of output_, so it does not depend on the
            // factory's lifetime, and an output set on the factory later does not reach this
            // encoder. The stamp is the capability as requested, not the narrowed match.
            encoder->SetOutput([requested, output = output_](std::shared_ptr<ISample> sample) {
                if (!sample)
                    return;
                sample->SetCapability(requested);
                // An unset output would throw on the encode thread; the
                // sample is lost instead, and said so.
                if (!output) {
                    VS_LOGE("operator ()", "no output for the encoded sample, {} bytes dropped", sample->GetSize());
                    return;
                }
                output(std::move(sample));
            });
            return encoder;
        }
    }
    VS_LOGC("CreateInternal", "NO ENCODER AVAILABLE!!!");
    return nullptr;
}

std::unique_ptr<IVideoEncoder> VideoEncoderFactory::Create()
{
    std::unique_ptr<IVideoEncoder> encoder = CreateInternal();
    if (ProfilerConnected())
        ProfilerMessage(encoder ? encoder->GetName() : "None");
    return encoder;
}

// Returns the request itself, without the builder's limits applied, and an empty capability when
// no builder matches. A match does not promise that Create succeeds, since initialisation is not
// tried here.
EncoderCapability VideoEncoderFactory::GetCapability()
{
    SortBuilders();
    SortCapabilities();
    for (const auto& builder : builders_) {
        for (const auto& requested : capabilities_) {
            // Leaves only the inner loop, so the next builder is still considered.
            if (builder->GetPriority(option_) <= 0)
                break;
            if (!IsEmptyCapability(MatchCapability(builder->GetCapabilities(), requested)))
                return requested;
        }
    }
    return {};
}

}  // namespace videosource
