// Monitors from XRandR 1.5 (XRRGetMonitors, active monitors in the server's
// order; one monitor covering the root window when the display has no
// XRandR). The primary monitor is the one XRandR marks primary; when none is
// marked, monitor 0 counts as primary, so a display with monitors always has
// a default screen.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "videosource/capture/VideoContent.h"

namespace videosource {

class ScreenContentManager;

class WindowsScreenContent : public ScreenContent {
public:
    uint32_t GetId() const override { return static_cast<uint32_t>(index_); }
    std::string GetTitle() const override { return title_; }
    // The monitor's current position and size, found again by name at its
    // index; all zero (and the last rectangle kept) once it is gone.
    Rect GetRect() const override;
    float GetScaleFactor() const override;
    bool IsPrimary() const override { return primary_; }
    std::string GetDeviceName() const { return device_name_; }

private:
    friend class ScreenContentManager;
    WindowsScreenContent(int index, std::string name, bool primary);

    int index_;
    int device_index_;
    std::string device_key_;
    std::string title_;
    std::string device_name_;
    bool primary_;
    mutable std::mutex mutex_;  // guards rect_ and scale_factor_
    mutable Rect rect_;
    mutable float scale_factor_ = 1.0f;
};

// Process-wide, created on first use; callable from any thread.
class ScreenContentManager {
public:
    static ScreenContentManager& GetInstance();
    std::vector<std::shared_ptr<WindowsScreenContent>> GetContents();
    std::shared_ptr<WindowsScreenContent> GetContent(uint32_t id);
    std::shared_ptr<WindowsScreenContent> GetDefaultScreenContent();

private:
    void Enumerate();
    std::mutex mutex_;  // guards contents_
    std::vector<std::shared_ptr<WindowsScreenContent>> contents_;
};

std::vector<std::shared_ptr<WindowsScreenContent>> GetScreenContents();
std::shared_ptr<WindowsScreenContent> GetScreenContent(uint32_t id);
std::shared_ptr<IVideoContent> GetDefaultScreenContent();

}  // namespace videosource
