#include "videosource/pipeline/encoders/QsvEncoder.h"

#include <cpuid.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "videosource/capture/Log.h"
#include "videosource/capture/PixelFormat.h"
#include "videosource/capture/WindowsResource.h"
#include "videosource/pipeline/encoders/D3D11Encoder.h"
#include "videosource/pipeline/encoders/MakeInitialised.h"

namespace videosource {

namespace {

std::atomic<int> g_priority{0};

constexpr mfxIMPL kSessionImpl = MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11;  // 0x304
constexpr uint32_t kDxgiErrorNotFound = 0x887A0002;

struct QsvFormat {
    mfxU32 fourcc;
    mfxU16 chroma;
    Fourcc processor_output;
};

const std::map<Fourcc, QsvFormat> kQsvPixelFormatMap = {
    {kFourccNV12, {MFX_FOURCC_NV12, MFX_CHROMAFORMAT_YUV420, kFourccNV12}},
    {kFourccYUY2, {MFX_FOURCC_YUY2, MFX_CHROMAFORMAT_YUV422, kFourccYUY2}},
    {kFourccAYUV, {MFX_FOURCC_AYUV, MFX_CHROMAFORMAT_YUV444, kFourccAYUV}},
};

// Processors whose graphics encode H.265 from 4:4:4 pictures, by display model.
bool EncodesHevc444()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const unsigned model = (((eax >> 16) & 0xF) << 4) + ((eax >> 4) & 0xF);
    for (unsigned known : {126u, 140u, 141u, 151u, 154u, 167u, 183u, 186u})
        if (model == known)
            return true;
    return false;
}

uint16_t EvenDown(int32_t value)
{
    return static_cast<uint16_t>(value & ~1);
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
        if (status < MFX_ERR_NONE) {
            VS_LOGE("operator ()", "Error({}) when QSV init mfx session", static_cast<int>(status));
            return -1;
        }
        session.Close();
        return 70;
    }();
    return maximum;
}

void QsvEncoder::SetPriority(int priority)
{
    const int maximum = GetMaxPriority();
    g_priority.exchange(priority > maximum ? maximum : priority < 0 ? 0 : priority);
}

int QsvEncoder::Priority()
{
    return g_priority.load();
}

void QsvEncoder::OnDeviceLost()
{
    const int maximum = GetMaxPriority();
    g_priority.exchange(maximum < 0 ? maximum : 0);
}

QsvEncoder::Builder::Builder()
{
    if (g_priority.load() == 0)
        g_priority.exchange(GetMaxPriority());
}

int QsvEncoder::Builder::GetPriority(const EncodeOption& option) const
{
    const int base = g_priority.load();
    return base >= 0 && option.hardware_accelerate ? base + 20 : base;
}

std::vector<EncoderCapability> QsvEncoder::Builder::GetCapabilities() const
{
    std::vector<EncoderCapability> result = GpuEncoderCapabilities();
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

QsvEncoder::~QsvEncoder()
{
    mfx_enc_.reset();
    if (session_open_)
        mfx_session_.Close();
    surfaces_.clear();
    hw_dev_.reset();
    processor_cache_.reset();
}

bool QsvEncoder::Init(std::shared_ptr<WindowsResource> resource, const EncoderCapability& capability,
                      const EncodeOption& option)
{
    if (!resource || !resource->GetD3D11Device())
        return false;  // the surfaces would be textures of that device
    capability_ = capability;
    option_ = option;
    option_.max_resolution.width = EvenDown(option.max_resolution.width);
    option_.max_resolution.height = EvenDown(option.max_resolution.height);
    resource_ = std::move(resource);
    const auto format = kQsvPixelFormatMap.find(capability_.pixfmt);
    if (format == kQsvPixelFormatMap.end())
        return false;
    processor_cache_ = std::make_unique<ProcessorCache>(ProcessorCache::Kind::D3D11, resource_, kFourccBGRA,
                                                        format->second.processor_output, option_.max_resolution.width,
                                                        option_.max_resolution.height);
    if (!processor_cache_->Prepare(kFourccBGRA, format->second.processor_output))
        return false;
    return InitMfx();
}

bool QsvEncoder::InitMfx()
{
    // The frame allocator and the encoder parameters come after the device,
    // which is adopted from the resource and cannot be here.
    return InitMfxSession() && CreateAllocator();
}

bool QsvEncoder::InitMfxSession()
{
    mfxVersion version{};
    version.Major = 1;
    version.Minor = 0;
    mfxStatus status = mfx_session_.Init(kSessionImpl, &version);
    if (status < MFX_ERR_NONE) {
        VS_LOGE("InitMfxSession", "Error({}) when {}", static_cast<int>(status), "mfx_session_.Init(impl, &version)");
        return false;
    }
    session_open_ = true;
    mfx_enc_ = std::make_unique<MFXVideoENCODE>(mfx_session_);
    status = mfx_session_.QueryIMPL(&impl_);
    if (status < MFX_ERR_NONE) {
        VS_LOGE("InitMfxSession", "Error({}) when {}", static_cast<int>(status), "mfx_session_.QueryIMPL(&impl)");
        return false;
    }
    VS_LOGI("InitMfxSession", "mfx impl is 0x{:x}", static_cast<unsigned>(impl_));
    return true;
}

bool QsvEncoder::CreateAllocator()
{
    hw_dev_ = std::make_unique<CustomD3D11Device>(resource_);
    uint32_t adapter = 0;
    switch (MFX_IMPL_BASETYPE(impl_)) {
    case MFX_IMPL_HARDWARE2: adapter = 1; break;
    case MFX_IMPL_HARDWARE3: adapter = 2; break;
    case MFX_IMPL_HARDWARE4: adapter = 3; break;
    default: adapter = 0; break;
    }
    const mfxStatus status = hw_dev_->Init(nullptr, 0, adapter);
    if (status < MFX_ERR_NONE) {
        VS_LOGE("CreateAllocator", "Error({}) when {}", static_cast<int>(status), "hw_dev_->Init(NULL, 0, adapter_num)");
        return false;
    }
    return true;
}

bool QsvEncoder::Encode(std::shared_ptr<IPixmap>, bool)
{
    // No free surface: Init never allocates any without the device.
    return false;
}

}  // namespace videosource
