/*
 * Tests whether a screen's content suits duplication, then refuses, as Init returns false on each
 * path.
 */
#include "videosource/capture/capturers/DxgiCapturer.h"

#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowsResource.h"

namespace videosource {

bool DxgiCapturer::QueryContentAvailability()
{
    // The id serves as an index into the current screen list: with two screens, 0 and 1 pass and 2
    // does not.
    return content_ && content_->GetId() < GetScreenContents().size();
}

bool DxgiCapturer::Init(std::shared_ptr<IVideoContent> content, const CaptureOption& option)
{
    if (!content || content->GetType() != kContentTypeScreen)
        return false;
    content_ = content;
    auto screen = std::dynamic_pointer_cast<ScreenContent>(content);
    if (!screen || !screen->GetExcludeApps().empty() || !screen->GetExcludePids().empty())
        return false;
    if (!resource_ || !resource_->HasD3D11Device())
        return false;
    option_ = option;
    return false;  // no output to duplicate without a device
}

}  // namespace videosource
