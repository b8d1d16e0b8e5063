/*
 * Offers the QSV encoder to the factory with a priority that depends on whether a hardware session
 * can be opened. The first builder runs the probe and stores its result in a process-wide atomic,
 * from which GetPriority reads. Creation goes through MakeInitialised, which yields null because
 * the encoder's Init refuses, and the caller then has to try something else.
 */
#include "videosource/pipeline/encoders/QsvEncoder.h"

#include <cpuid.h>

#include <atomic>

#include "videosource/capture/Log.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/pipeline/encoders/D3D11Encoder.h"
#include "videosource/pipeline/encoders/MakeInitialised.h"

namespace videosource {

namespace {

// 0 stands for not probed yet; the probe gives 70 or -1, so it never puts the 0 back.
std::atomic<int> g_priority{0};

constexpr mfxIMPL kSessionImpl = MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11;  // 0x304
constexpr uint32_t kDxgiErrorNotFound = 0x887A0002;

// Processors whose graphics encode H.265 from 4:4:4 pictures, by display model.
bool EncodesHevc444()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // The display model joins the extended model in bits 16 to 19 with the model in bits 4 to 7.
    // For eax = 0x906A3 that is (9 << 4) + 10 = 154, which is in the list.
    const unsigned model = (((eax >> 16) & 0xF) << 4) + ((eax >> 4) & 0xF);
    for (unsigned known : {126u, 140u, 141u, 151u, 154u, 167u, 183u, 186u})
        if (model == known)
            return true;
    return false;
}

}  // namespace

mfxStatus CustomD3D11Device::Init(void*, int, uint32_t)
{
    // The resource has no DXGI factory here, so no adapter of any number is
    // found, and there is no device to adopt.
    VS_LOGE("Init", "Error(0x{:x}) when EnumAdapters", kDxgiErrorNotFound);
    return MFX_ERR_DEVICE_FAILED;
}

int QsvEncoder::GetMaxPriority()
{
    static const int maximum = [] {
        MFXVideoSession session;
        mfxVersion version{};
        version.Major = 1;
        version.Minor = 0;
        const mfxStatus status = session.Init(kSessionImpl, &version);
        // Negative statuses are errors and positive ones warnings, so a session opened with a
        // warning still counts.
        if (status < MFX_ERR_NONE) {
            VS_LOGE("operator ()", "Error({}) when QSV init mfx session", static_cast<int>(status));
            return -1;
        }
        session.Close();
        return 70;
    }();
    return maximum;
}

QsvEncoder::Builder::Builder()
{
    // Two builders constructed at once may both get here, but they store the same value because
    // GetMaxPriority caches its result.
    if (g_priority.load() == 0)
        g_priority.exchange(GetMaxPriority());
}

int QsvEncoder::Builder::GetPriority(const EncodeOption& option) const
{
    const int base = g_priority.load();
    // The bonus makes 70 into 90, while -1 must pass unchanged: 19 would look usable.
    return base >= 0 && option.hardware_accelerate ? base + 20 : base;
}

std::vector<EncoderCapability> QsvEncoder::Builder::GetCapabilities() const
{
    std::vector<EncoderCapability> result = GpuEncoderCapabilities();
    // Added last, so the 4:4:4 entry ranks behind the common ones in the builder's own order.
    if (EncodesHevc444())
        result.push_back({kFourccH265, kFourccAYUV, 3840, 2160, 60});
    return result;
}

std::unique_ptr<IVideoEncoder> QsvEncoder::Builder::Create(std::shared_ptr<WindowsResource> resource,
                                                           const EncoderCapability& capability,
                                                           const EncodeOption& option)
{
    return MakeInitialised<QsvEncoder>(std::move(resource), capability, option);
}

}  // namespace videosource
