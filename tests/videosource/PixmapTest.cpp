// Host pictures: overlay drawing in its three modes with clipping, refusal of
// mismatched formats, raw dumps, copies, and the resource's memory cache.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names

#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <x264.h>
}

#include "tests/support/TestSupport.h"
#include "videosource/capture/Pixmap.h"
#include "videosource/capture/WindowsResource.h"

using namespace videosource;

namespace {

// Steps by the line size rather than by width * 4, so padded rows work too. On a little-endian
// machine the bytes B, G, R, A read back as 0xAARRGGBB, the form of the constants below.
// Coordinates are not checked.
uint32_t PixelAt(const HostPixmap& p, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, p.GetData() + y * p.GetLinesize() + x * 4, 4);
    return v;
}

// Writes four bytes per pixel, so it suits only 32-bit formats. Padding at the end of a line is
// left alone.
void Fill(HostPixmap& p, uint32_t value)
{
    const Resolution r = p.GetResolution();
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            std::memcpy(p.GetData() + y * p.GetLinesize() + x * 4, &value, 4);
}

TEST(PixmapDraw, BlendModesOnOnePixel)
{
    struct Case {
        const char* name;
        int mode;
        uint32_t destination;
        uint32_t overlay;  // BGRA pixel, or for mode 1: bit 0 AND, bit 1 XOR
        uint32_t expected;
    };
    // Worked values: at alpha 128, white over black gives 255 * 128 / 255 = 128, hence 0x80 in
    // each colour. Monochrome inversion flips the colours but not the alpha: 0x102030 becomes
    // 0xEFDFCF. In masked mode a transparent overlay pixel replaces the colour and makes the
    // result opaque, while an opaque one is XORed in over all four bytes, giving 0xEE321374.
    const Case cases[] = {
        {"alpha 0 keeps", kDrawAlphaBlend, 0x80102030, 0x00FFFFFF, 0x80102030},
        {"alpha 255 replaces colour, keeps alpha", kDrawAlphaBlend, 0x80102030, 0xFFA0B0C0, 0x80A0B0C0},
        {"alpha 128 mixes", kDrawAlphaBlend, 0xFF000000, 0x80FFFFFF, 0xFF808080},
        {"mono AND 1 XOR 0 keeps", kDrawMonochrome, 0x80102030, 1, 0x80102030},
        {"mono AND 0 XOR 0 black", kDrawMonochrome, 0x80102030, 0, 0x80000000},
        {"mono AND 0 XOR 1 white", kDrawMonochrome, 0x80102030, 2, 0x80FFFFFF},
        {"mono AND 1 XOR 1 inverts", kDrawMonochrome, 0x80102030, 3, 0x80EFDFCF},
        {"masked transparent replaces", kDrawMaskedColor, 0x11223344, 0x00102030, 0xFF102030},
        {"masked opaque xors", kDrawMaskedColor, 0x11223344, 0xFF102030, 0x11223344 ^ 0xFF102030},
        {"unknown mode draws nothing", 7, 0x11223344, 0xFFFFFFFF, 0x11223344},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VectorPixmap destination(nullptr, 4, 4, kFourccBGRA, 1);
        Fill(destination, c.destination);
        if (c.mode == kDrawMonochrome) {
            // 8 x 1 monochrome pointer: AND row then XOR row; the first pixel is the MSB.
            PointerPixmap pointer;
            pointer.SetShapeInfo({1, 8, 2, 1, {0, 0}});
            pointer.ResizeBuffer(2);
            uint8_t* data = pointer.GetData();
            // The other seven pixels keep AND 1 and XOR 0, which leaves the destination as it was.
            // Only the first pixel varies between the cases.
            data[0] = (c.overlay & 1) ? 0xFF : 0x7F;
            data[1] = (c.overlay & 2) ? 0x80 : 0x00;
            // Drawn at x = 1, the 8-pixel pointer runs past the right edge of the 4-pixel
            // destination, so this relies on clipping too.
            destination.Draw(pointer, 1, 1, c.mode);
        } else {
            VectorPixmap overlay(nullptr, 1, 1, kFourccBGRA, 1);
            Fill(overlay, c.overlay);
            destination.Draw(overlay, 1, 1, c.mode);
        }
        EXPECT_EQ(PixelAt(destination, 1, 1), c.expected);
        // The pixels diagonally before and after the target show that drawing did not spill over.
        EXPECT_EQ(PixelAt(destination, 0, 0), c.destination);
        EXPECT_EQ(PixelAt(destination, 2, 2), c.destination);
    }
}

TEST(PixmapDraw, ClipsAtTheEdgesAndOutside)
{
    VectorPixmap destination(nullptr, 20, 20, kFourccBGRA, 1);
    Fill(destination, 0xFF000000);
    VectorPixmap overlay(nullptr, 8, 8, kFourccBGRA, 1);
    Fill(overlay, 0xFFFFFFFF);
    // Columns and rows 0 to 4 of the overlay fall outside; 5 to 7 land on 0 to 2, which leaves a 3
    // x 3 corner.
    destination.Draw(overlay, -5, -5);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(PixelAt(destination, x, y), (x < 3 && y < 3) ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    Fill(destination, 0xFF000000);
    destination.Draw(overlay, 40, 3);
    // The overlay's last column would land on -1, so this is the nearest position on the left that
    // touches nothing.
    destination.Draw(overlay, -8, 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(PixelAt(destination, x, y), 0xFF000000u);
}

TEST(PixmapDraw, MismatchedFormatsOrShortLinesDrawNothing)
{
    VectorPixmap destination(nullptr, 8, 8, kFourccBGRA, 1);
    Fill(destination, 0xFF000000);
    VectorPixmap white(nullptr, 4, 4, kFourccBGRA, 1);
    Fill(white, 0xFFFFFFFF);

    VectorPixmap nv12(nullptr, 8, 8, kFourccNV12, 1);
    nv12.Draw(white, 0, 0);  // an NV12 destination has no 32-bit pixels to blend into
    // A new VectorPixmap starts zeroed, so any write to the first byte would show.
    EXPECT_EQ(nv12.GetBuffer()->at(0), 0);

    destination.Draw(white, 0, 0, kDrawMonochrome);  // mode 1 needs a "MONO" overlay
    EXPECT_EQ(PixelAt(destination, 0, 0), 0xFF000000u);

    uint8_t bytes[16 * 4] = {};
    SimplePixmap shortLines(16, 4, 8, bytes, kFourccBGRA, 0);  // 8 bytes cannot hold 16 pixels
    destination.Draw(shortLines, 0, 0);
    EXPECT_EQ(PixelAt(destination, 0, 0), 0xFF000000u);
    SimplePixmap noData(4, 4, 16, nullptr, kFourccBGRA, 0);
    destination.Draw(noData, 0, 0);
    EXPECT_EQ(PixelAt(destination, 0, 0), 0xFF000000u);
}

TEST(Pixmap, PlanesDumpsAndCopies)
{
    PointerPixmap mono;
    // The height of 64 counts the AND and the XOR mask together, so the picture is 32 x 32 and the
    // second plane starts after 4 * 32 = 128 bytes.
    mono.SetShapeInfo({1, 32, 64, 4, {0, 0}});
    mono.ResizeBuffer(4 * 64);
    EXPECT_EQ(mono.GetPixelFormat(), kFourccMONO);
    EXPECT_EQ(mono.GetResolution(), (Resolution{32, 32}));
    EXPECT_EQ(mono.GetPlanes()[1], mono.GetPlanes()[0] + 4 * 32);
    EXPECT_EQ(mono.GetDrawMode(), kDrawMonochrome);

    // NV12 at 4 x 2 takes 8 bytes of luma and 4 of interleaved chroma. Twelve different values
    // make a swapped or skipped plane visible in the dump and in the copy.
    uint8_t data[12];
    for (int i = 0; i < 12; ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    VectorPixmap nv12(nullptr, 4, data, 4, 2, kFourccNV12);
    kstest::TempFolders folders;
    const std::string path = folders.path("nv12.raw");
    nv12.SaveToFile(path);
    const std::string written = kstest::ReadFile(path);
    ASSERT_EQ(written.size(), 12u);
    EXPECT_EQ(std::memcmp(written.data(), data, 12), 0);

    VectorPixmap zeros(nullptr, 16, 16, kFourccI444, 1);
    // I444 stores three planes at full size, with no chroma reduction.
    EXPECT_EQ(zeros.GetBuffer()->size(), 16u * 16 * 3);
    EXPECT_EQ(std::count(zeros.GetBuffer()->begin(), zeros.GetBuffer()->end(), 0), 16 * 16 * 3);

    VectorPixmap copy(nullptr, 4, 2, kFourccNV12, 1);
    EXPECT_TRUE(copy.CopyFrom(nv12));
    EXPECT_EQ(std::memcmp(copy.GetData(), data, 12), 0);
    // CopyFrom neither scales nor converts: first the height differs, then the format. The refused
    // BGRA target must keep its 4 * 2 * 4 = 32 zero bytes.
    VectorPixmap other(nullptr, 4, 4, kFourccNV12, 1);
    EXPECT_FALSE(other.CopyFrom(nv12));
    VectorPixmap bgra(nullptr, 4, 2, kFourccBGRA, 1);
    EXPECT_FALSE(bgra.CopyFrom(nv12));
    EXPECT_EQ(std::count(bgra.GetBuffer()->begin(), bgra.GetBuffer()->end(), 0), 32);
}

TEST(Pixmap, X264PictureAndIcon)
{
    auto resource = std::make_shared<WindowsResource>();
    X264Pixmap picture(resource, 64, 32, kFourccNV12);
    ASSERT_NE(picture.GetPicture(), nullptr);
    EXPECT_EQ(picture.GetLinesize(), 64);
    EXPECT_NE(picture.GetPlanes()[1], nullptr);
    picture.SetKeyFrame(true);
    EXPECT_EQ(picture.GetPicture()->i_type, X264_TYPE_IDR);
    // Clearing the flag has to put the type back to automatic, or a picture used again would force
    // another IDR frame.
    picture.SetKeyFrame(false);
    EXPECT_EQ(picture.GetPicture()->i_type, X264_TYPE_AUTO);

    Image icon;
    // The property holds width, height and then one 0xAARRGGBB value per pixel. The image stores
    // each as B, G, R, A, so 0xFF102030 becomes 30 20 10 FF, and two pixels make a stride of 8.
    ASSERT_TRUE(NetWmIconToImage({2, 1, 0xFF102030, 0x80A0B0C0}, icon));
    EXPECT_EQ(icon.width, 2);
    EXPECT_EQ(icon.stride, 8);
    EXPECT_EQ(icon.data, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xFF, 0xC0, 0xB0, 0xA0, 0x80}));
    // Another client's property claiming more pixels than it carries.
    EXPECT_FALSE(NetWmIconToImage({64, 64, 1, 2, 3}, icon));
    // The earlier success had filled this image, so a failed conversion must also empty it.
    EXPECT_TRUE(icon.data.empty());
    // The claimed 2^40 pixels would come out as 0 in a 32-bit product, which would match the
    // missing pixel data.
    EXPECT_FALSE(NetWmIconToImage({1u << 20, 1u << 20}, icon));
}

TEST(ResourceCache, ReuseMatchAndEviction)
{
    int64_t now = 0;
    // The cache takes its time from this variable, in nanoseconds, so the test can age entries
    // without sleeping.
    ResourceCache cache([&now] { return now; });

    auto a = cache.GetBuffer(1000);
    // The first buffer is still held, so it cannot be handed out again and a second entry is made.
    auto b = cache.GetBuffer(1000);
    EXPECT_NE(a, b);
    const auto* first = a.get();
    const auto* second = b.get();
    a.reset();
    b.reset();
    auto again = cache.GetBuffer(1000);
    // Both buffers are idle and equally large; either is a correct answer, as long as no third one
    // appears.
    EXPECT_TRUE(again.get() == first || again.get() == second);
    EXPECT_EQ(cache.EntryCount(), 2u);
    again.reset();

    ResourceCache sized([&now] { return now; });
    auto big = sized.GetBuffer(4000);
    const auto* bigPtr = big.get();
    big.reset();
    // An idle buffer that is larger than needed is reused and reports the requested size. Growing
    // again to 3000 still returns the same object, with its last byte zero.
    auto small = sized.GetBuffer(100);
    EXPECT_EQ(small.get(), bigPtr);
    EXPECT_EQ(small->size(), 100u);
    small.reset();
    auto mid = sized.GetBuffer(3000);
    EXPECT_EQ(mid.get(), bigPtr);
    EXPECT_EQ(mid->at(2999), 0);
    // mid still holds the only entry, so this request needs a new buffer.
    auto huge = sized.GetBuffer(5000);
    EXPECT_NE(huge.get(), bigPtr);

    // Ten entries at most; the least recently used goes first.
    ResourceCache full([&now] { return now; });
    std::vector<std::shared_ptr<std::vector<uint8_t>>> held;
    for (int i = 0; i < 10; ++i)
        held.push_back(full.GetBuffer(10));
    // Weak pointers watch the buffers without keeping them alive. newest is the tenth buffer,
    // taken before the eleventh is added.
    std::weak_ptr<std::vector<uint8_t>> oldest = held.front();
    std::weak_ptr<std::vector<uint8_t>> newest = held.back();
    held.push_back(full.GetBuffer(10));  // all ten in use: an eleventh entry
    EXPECT_EQ(full.EntryCount(), 10u);
    held.front().reset();
    EXPECT_TRUE(oldest.expired());  // the cache had dropped its share
    held.back().reset();
    // With the test's own share gone, only the cache can still keep the tenth buffer alive.
    held[9].reset();
    EXPECT_FALSE(newest.expired());

    // Idle entries older than 3 s go, but the two most recent stay.
    ResourceCache idle([&now] { return now; });
    std::vector<std::shared_ptr<std::vector<uint8_t>>> busy;
    now = 0;
    // busy holds on to every buffer, so none can be reused and each request adds an entry. Being
    // held does not keep an entry in the cache: at 4 s the five old ones shrink to one beside the
    // new one.
    for (int i = 0; i < 5; ++i)
        busy.push_back(idle.GetBuffer(10));
    now = 4000000000;
    busy.push_back(idle.GetBuffer(10));
    EXPECT_EQ(idle.EntryCount(), 2u);
    now = 5000000000;
    busy.push_back(idle.GetBuffer(10));
    EXPECT_EQ(idle.EntryCount(), 2u);  // the last entry from 0 s went too

    // x264 pictures carry no parameter record here: never reused.
    auto p1 = idle.GetX264Picture(32, 32, X264_CSP_NV12);
    const auto* p1Ptr = p1.get();
    p1.reset();
    auto p2 = idle.GetX264Picture(32, 32, X264_CSP_NV12);
    EXPECT_NE(p2.get(), p1Ptr);  // the cache still holds the first one
}

}  // namespace
