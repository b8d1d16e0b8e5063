// The pass-through encoder: pictures copied unencoded, converted only when
// the capability's pixel format asks for it.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/encoders/RawEncoder.h"
#include "videosource/pipeline/processors/LibyuvProcessor.h"

using namespace videosource;

namespace {

std::shared_ptr<VectorPixmap> Picture(const std::shared_ptr<WindowsResource>& resource, uint16_t w, uint16_t h)
{
    auto p = std::make_shared<VectorPixmap>(resource, w, h, kFourccBGRA, 1);
    // The i / 13 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 19, which wraps to 19. Data shifted by a whole 256 bytes would therefore not
    // compare equal.
    for (size_t i = 0; i < p->GetDataSize(); ++i)
        p->GetData()[i] = static_cast<uint8_t>(i * 7 + i / 13);
    p->SetTimestamp(123456789);
    return p;
}

// Holds on to the samples so that they can be examined after Encode. The call-back keeps a pointer
// to this object, which must stay in place while the encoder may call it.
struct Received {
    std::vector<std::shared_ptr<ISample>> samples;
    SampleOutput output()
    {
        return [this](std::shared_ptr<ISample> s) { samples.push_back(std::move(s)); };
    }
};

TEST(RawEncoder, BgraPicturesPassUnconverted)
{
    auto resource = std::make_shared<WindowsResource>();
    // Created before the encoder, so a processor set up during creation would be counted as well.
    grltest::LogLines log;
    auto encoder = RawEncoder::Builder().Create(resource, {kFourccRAW0, kFourccBGRA, 1920, 1080, 30}, {});
    ASSERT_NE(encoder, nullptr);
    Received received;
    encoder->SetOutput(received.output());
    auto picture = Picture(resource, 40, 20);
    ASSERT_TRUE(encoder->Encode(picture, true));
    // Checked without waiting: the test relies on the output being called before Encode returns.
    ASSERT_EQ(received.samples.size(), 1u);
    const ISample& s = *received.samples[0];
    ASSERT_EQ(s.GetSize(), 40 * 20 * 4);
    EXPECT_EQ(std::memcmp(s.GetData(), picture->GetData(), 40 * 20 * 4), 0);
    // The size is the picture's own, not the 1920 x 1080 of the capability.
    EXPECT_EQ(s.GetResolution(), (Resolution{40, 20}));
    EXPECT_EQ(s.GetTimestamp(), 123456789);
    EXPECT_EQ(log.Count("processor"), 0u);  // nothing chosen, nothing tried
}

TEST(RawEncoder, Nv12SamplesHoldBothPlanesAndIgnoreTheKeyFlag)
{
    auto resource = std::make_shared<WindowsResource>();
    grltest::LogLines log;
    auto encoder = RawEncoder::Builder().Create(resource, {kFourccRAW0, kFourccNV12, 1920, 1080, 30}, {});
    ASSERT_NE(encoder, nullptr);
    Received received;
    encoder->SetOutput(received.output());
    auto picture = Picture(resource, 64, 36);
    ASSERT_TRUE(encoder->Encode(picture, true));
    ASSERT_TRUE(encoder->Encode(picture, false));
    ASSERT_EQ(received.samples.size(), 2u);
    // Two pictures but one creation: the processor is kept from one picture to the next.
    EXPECT_EQ(log.Count("Create libyuv processor"), 1u);

    // The expected bytes come from a separate libyuv processor, so this test checks that the
    // encoder hands on the conversion unchanged, not that the conversion itself is right.
    LibyuvProcessor reference;
    reference.Init(resource, kFourccBGRA, kFourccNV12, 0, 0);
    auto expected = std::dynamic_pointer_cast<VectorPixmap>(reference.Convert(*picture, kMemoryTypeHost));
    ASSERT_NE(expected, nullptr);
    for (const auto& s : received.samples) {
        // 2304 bytes of luma and 1152 of chroma make 3456.
        ASSERT_EQ(s->GetSize(), 64 * 36 * 3 / 2);  // Y plane, then the interleaved chroma plane
        EXPECT_EQ(std::memcmp(s->GetData(), expected->GetData(), 64 * 36 * 3 / 2), 0);
        EXPECT_EQ(s->GetResolution(), (Resolution{64, 36}));
    }
}

// The encoder wants BGRA and gets NV12, a pair that no processor takes. Encode must report the
// failure, and no sample may reach the output.
TEST(RawEncoder, APictureNothingConvertsFailsTheEncoder)
{
    auto resource = std::make_shared<WindowsResource>();
    auto encoder = RawEncoder::Builder().Create(resource, {kFourccRAW0, kFourccBGRA, 1920, 1080, 30}, {});
    Received received;
    encoder->SetOutput(received.output());
    auto nv12 = std::make_shared<VectorPixmap>(resource, 16, 16, kFourccNV12, 1);
    EXPECT_FALSE(encoder->Encode(nv12, false));
    EXPECT_TRUE(received.samples.empty());
}

}  // namespace
