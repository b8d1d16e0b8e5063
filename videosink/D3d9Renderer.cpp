/*
 * Offers a Direct3D 9 renderer that can never be created here: Init logs the reason and returns
 * false, so Create returns null and CompositeVideoSink::Init moves on to the next builder.
 */
#include "videosink/D3d9Renderer.h"

#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::d3d9_renderer";
// D3DERR_NOTAVAILABLE, what Direct3DCreate9Ex reports without a usable runtime.
constexpr int32_t kNotAvailable = static_cast<int32_t>(0x8876086Au);

}  // namespace

int32_t D3d9Renderer::Builder::Priority()
{
    return EnvironmentHas("VIDEO_SINK_USE_D3D9") ? 100 : 80;
}

std::unique_ptr<IVideoRenderer> D3d9Renderer::Builder::Create(uint32_t windowId)
{
    auto renderer = std::make_unique<D3d9Renderer>();
    if (!renderer->Init(windowId))
        return nullptr;
    return renderer;
}

bool D3d9Renderer::Init(uint32_t)
{
    // Logged as information only; CompositeVideoSink::Init reports an error just when no renderer
    // at all could be created.
    VSK_INFO(kCategory, "Init", "Error({:x}) when {}: {}", kNotAvailable,
             "Direct3DCreate9Ex(D3D_SDK_VERSION, d3d9_.GetAddressOf())", 0);
    VSK_INFO(kCategory, "Init", "Direct3D 9Ex is unavailable: no Direct3D runtime on this platform");
    return false;
}

}  // namespace videosink
