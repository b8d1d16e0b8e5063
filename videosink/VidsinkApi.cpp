/*
 * Passes the calls of the public facade through two thin layers: VidsinkApi hands them to the
 * Controller it holds, and Controller to the VideoSinkDirector, which does the work. On the way
 * the aspect ratio mode is restricted, and rectangles and images are converted to the public Vsk
 * types. Render-area changes travel the other way, from the director's worker thread through
 * OnRectChangedNotify to the user's callback. No lock guards that callback here, so it has to be
 * registered before Open starts the worker.
 */
#include "videosink/VidsinkApi.h"

#include <utility>

#include "videosink/OpenGlRenderer.h"
#include "videosink/VideoSinkDirector.h"

// Declaring a destructor leaves VskImage without implicit move operations, so moving a whole
// VskImage copies its bytes; GrabImage moves the byte vector itself.
VskImage::~VskImage() = default;

namespace videosink {

Controller::Controller() : director_(std::make_unique<VideoSinkDirector>())
{
    Init();
}

Controller::~Controller()
{
    // callback_ is declared after director_ and would be destroyed before it; ending the director
    // here keeps callback_ alive until the worker can no longer call it.
    director_.reset();  // closes first
}

void Controller::Init()
{
    // The lambda looks up callback_ at each change, so a callback registered after construction is
    // still found. It holds a plain this, which stays valid because a Controller cannot be copied
    // or moved.
    director_->Init([this](const Rect& rect) { OnRectChangedNotify(rect); });
}

void Controller::OnRectChangedNotify(const Rect& rect)
{
    // Calling an empty std::function throws, so a change with no callback registered is dropped.
    if (callback_)
        callback_(VskRect{rect.x, rect.y, rect.width, rect.height});
}

void Controller::RegisterRenderAreaChangedNotify(VskRenderAreaCallback callback)
{
    callback_ = std::move(callback);
}

void Controller::RegisterDecodeErrorNotify(VskDecodeErrorCallback callback)
{
    director_->SetDecodeErrorCallback(std::move(callback));
}

void Controller::SetAspectRatioMode(VskAspectRatioMode mode)
{
    const int32_t value = static_cast<int32_t>(mode);
    // The enum's underlying type is int32_t, so a caller can cast any number to it: 7 arrives here
    // and becomes 0, KeepVideoRatio.
    director_->SetAspectRatioMode(value == 1 || value == 2 ? value : 0);
}

void Controller::SetCodec(const std::string& codec)
{
    director_->SetCodec(codec);
}

void Controller::SetWindowId(uint32_t windowId)
{
    director_->SetWindowId(windowId);
}

void Controller::SetDisplayName(const std::string& name)
{
    director_->SetDisplayName(name);
}

bool Controller::Open()
{
    return director_->Open();
}

bool Controller::TryFeedData(const unsigned char* data, uint32_t size)
{
    return director_->TryFeedData(data, size);
}

uint32_t Controller::ForceFeedData(const unsigned char* data, uint32_t size)
{
    return director_->ForceFeedData(data, size);
}

uint32_t Controller::ForceFeedFrames(std::vector<std::vector<uint8_t>> frames)
{
    return director_->ForceFeedFrames(std::move(frames));
}

bool Controller::WaitForRoom(uint32_t milliseconds)
{
    return director_->WaitForRoom(milliseconds);
}

VskRect Controller::GetRenderArea()
{
    const Rect r = director_->GetRenderArea();
    return VskRect{r.x, r.y, r.width, r.height};
}

std::vector<std::string> Controller::GetSupportedCodecs() const
{
    return director_->GetSupportedCodecs();
}

VskImage Controller::GrabImage()
{
    Image image = director_->GrabImage();
    VskImage out;
    out.width = image.width;
    out.height = image.height;
    out.stride = image.stride;
    out.bytes = std::move(image.bytes);
    return out;
}

void Controller::Close()
{
    director_->Close();
}

}  // namespace videosink

// Defined here so that the header needs only a forward declaration; the unique_ptr needs the
// complete type to destroy it, hence the constructor and destructor below this class.
class VidsinkApi::VidsinkApiImpl {
public:
    videosink::Controller controller;
};

VidsinkApi::VidsinkApi() : impl_(std::make_unique<VidsinkApiImpl>()) {}

VidsinkApi::~VidsinkApi()
{
    // Runs even when the user has closed already or never opened, so Close has to accept both.
    impl_->controller.Close();
}

void VidsinkApi::RegisterRenderAreaChangedNotify(VskRenderAreaCallback callback)
{
    impl_->controller.RegisterRenderAreaChangedNotify(std::move(callback));
}
void VidsinkApi::RegisterDecodeErrorNotify(VskDecodeErrorCallback callback)
{
    impl_->controller.RegisterDecodeErrorNotify(std::move(callback));
}
void VidsinkApi::SetAspectRatioMode(VskAspectRatioMode mode)
{
    impl_->controller.SetAspectRatioMode(mode);
}
void VidsinkApi::SetCodec(const std::string& codec)
{
    impl_->controller.SetCodec(codec);
}
void VidsinkApi::SetWindowId(uint32_t windowId)
{
    impl_->controller.SetWindowId(windowId);
}
void VidsinkApi::SetDisplayName(const std::string& name)
{
    impl_->controller.SetDisplayName(name);
}
void VidsinkApi::KeepRendererAhead(uint32_t likeWindow)
{
    // Static and shared by the process: no VidsinkApi object is involved, so the renderer can be
    // prepared before the first one exists.
    videosink::OpenGlRenderer::KeepOnePrepared(likeWindow);
}
void VidsinkApi::EndRendererAhead()
{
    videosink::OpenGlRenderer::EndPrepared();
}
bool VidsinkApi::Open()
{
    return impl_->controller.Open();
}
bool VidsinkApi::TryFeedData(const unsigned char* data, uint32_t size)
{
    return impl_->controller.TryFeedData(data, size);
}
uint32_t VidsinkApi::ForceFeedData(const unsigned char* data, uint32_t size)
{
    return impl_->controller.ForceFeedData(data, size);
}
uint32_t VidsinkApi::ForceFeedFrames(std::vector<std::vector<uint8_t>> frames)
{
    return impl_->controller.ForceFeedFrames(std::move(frames));
}
bool VidsinkApi::WaitForRoom(uint32_t milliseconds)
{
    return impl_->controller.WaitForRoom(milliseconds);
}
VskRect VidsinkApi::GetRenderArea()
{
    return impl_->controller.GetRenderArea();
}
std::vector<std::string> VidsinkApi::GetSupportedCodecs() const
{
    return impl_->controller.GetSupportedCodecs();
}
VskImage VidsinkApi::GrabImage()
{
    return impl_->controller.GrabImage();
}
void VidsinkApi::Close()
{
    impl_->controller.Close();
}
