/*
 * Keeps the list of capturer builders and picks one for a content. Each creation sorts the
 * builders again by their current priority, including the environment switches, and tries them in
 * turn until one delivers a capturer. The same switch logic serves other kinds of builders through
 * a suffix given by the caller.
 */
#include <cctype>
#include <mutex>

#include "base/PriorityOrder.h"
#include "videosource/capture/Log.h"
#include "videosource/capture/Profiler.h"
#include "videosource/capture/VideoCapturer.h"
#include "videosource/capture/capturers/DxgiCapturer.h"
#include "videosource/capture/capturers/GdiCapturer.h"
#include "videosource/capture/capturers/MagnifierCapturer.h"
#include "videosource/capture/capturers/WgcCapturer.h"

namespace videosource {

std::string BuilderEnvName(const std::string& name)
{
    std::string result = name;
    // The cast to unsigned char matters: std::toupper is undefined for negative values other than
    // EOF, which a plain char may hold.
    for (char& c : result)
        c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

VideoCapturerFactory::VideoCapturerFactory(std::shared_ptr<WindowsResource> resource)
    : resource_(std::move(resource)), option_(VideoSourceOption().capture)
{
    builders_.push_back(std::make_shared<DxgiCapturer::Builder>());
    builders_.push_back(std::make_shared<GdiCapturer::Builder<ScreenContent>>());
    builders_.push_back(std::make_shared<GdiCapturer::Builder<WindowContent>>());
    builders_.push_back(std::make_shared<MagnifierCapturer::Builder>());
    builders_.push_back(std::make_shared<WgcCapturer::Builder>());
    // These are the builders' own priorities, before any environment switch is applied.
    for (const auto& builder : builders_)
        VS_LOGI("VideoCapturerFactory", "Capturer name = {}, priority = {}", builder->GetName(),
                builder->GetPriority(option_));
    // Comes after the list is filled, because the registration walks it.
    RegisterProfilerParameters();
}

void VideoCapturerFactory::RegisterProfilerParameters()
{
    static std::once_flag once;
    std::call_once(once, [this] {
        if (!profplus::Preprocess())
            return;
        for (const auto& builder : builders_) {
            // A negative priority cannot be overridden by a switch, so offering one would have no
            // effect.
            if (builder->GetPriority(option_) < 0)
                continue;
            const std::string name = "VIDEO_SOURCE_USE_" + BuilderEnvName(builder->GetName()) + "_CAPTURER";
            // The name is captured by value, as the call-back may run long after this loop.
            profplus::ParameterRegister(name, false, [name](bool on) {
                VS_LOGI("operator ()", "{} is changed to {} by Tracy", name, on ? "true" : "false");
                SetEnv(name.c_str(), on ? "1" : nullptr);
            });
        }
    });
}

// The forcing switch is tested first and wins when both are set: an own priority of 95 becomes
// 100, with only the disabling one -1. An own priority of 0 can still be forced; -1 stays -1.
int SwitchedPriority(int own, const std::string& builderName, const char* kind)
{
    if (own < 0)
        return own;
    const std::string name = BuilderEnvName(builderName);
    if (EnvIsSet("VIDEO_SOURCE_USE_" + name + "_" + kind))
        return 100;
    if (EnvIsSet("VIDEO_SOURCE_DISABLE_" + name + "_" + kind))
        return -1;
    return own;
}

int VideoCapturerFactory::GetPriority(const IVideoCapturer::IBuilder& builder, const CaptureOption& option)
{
    return SwitchedPriority(builder.GetPriority(option), builder.GetName(), "CAPTURER");
}

std::unique_ptr<IVideoCapturer> VideoCapturerFactory::CreateInternal(std::shared_ptr<IVideoContent> content)
{
    // Sorted anew each time, since the option or the environment may have changed since the last
    // call. The new order stays in builders_.
    builders_ = ks::ByPriority(std::move(builders_), [this](const auto& b) { return GetPriority(*b, option_); });
    for (const auto& builder : builders_) {
        const int priority = GetPriority(*builder, option_);
        if (priority >= 100)
            VS_LOGW("CreateInternal", "{} capturer priority set to {}, only for debug", builder->GetName(), priority);
        // With the highest priority first, all builders after this one are at 0 or below as well,
        // so none worth trying is skipped.
        if (GetPriority(*builder, option_) <= 0)
            return nullptr;
        // A null result passes the turn to the next builder. The content is passed as a shared
        // pointer copy, so it is still there for that next attempt.
        if (auto capturer = builder->Create(resource_, content, option_)) {
            VS_LOGI("CreateInternal", "Create {} capturer, option = {}", builder->GetName(), option_.ToString());
            return capturer;
        }
        VS_LOGW("CreateInternal", "Fail to create {} capturer", builder->GetName());
    }
    VS_LOGC("CreateInternal", "NO CAPTURER AVAILABLE!!!");
    return nullptr;
}

std::unique_ptr<IVideoCapturer> VideoCapturerFactory::Create(std::shared_ptr<IVideoContent> content)
{
    auto capturer = CreateInternal(std::move(content));
    if (ProfilerConnected())
        ProfilerMessage(capturer ? capturer->GetName() : "None");
    return capturer;
}

}  // namespace videosource
