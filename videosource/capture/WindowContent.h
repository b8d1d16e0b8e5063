// Top-level windows of the X display as capture targets, listed by the
// platform layer's window list (ks::platform::ListCapturableWindows: the
// window manager's stacking order, topmost first, without minimised, empty,
// tool-like and other desktops' windows).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/XDisplay.h"
#include "videosource/capture/VideoContent.h"

namespace videosource {

class WindowsWindowContent : public WindowContent {
public:
    explicit WindowsWindowContent(ks::platform::XId window);

    uint32_t GetId() const override { return static_cast<uint32_t>(hwnd_); }
    // _NET_WM_NAME, else WM_NAME; cut to 255 characters.
    std::string GetTitle() const override;
    // The client area in root coordinates; all zero when the window is gone.
    Rect GetRect() const override;
    float GetScaleFactor() const override { return 1.0f; }
    std::string ToString() const override { return WindowContent::ToString(); }
    // _NET_WM_PID, else the X resource extension's client pid; 0 when unknown
    // (asked again next time).
    uint32_t GetPid() const override;
    // The executable's full path (/proc/<pid>/exe).
    std::string GetProcessName() const override;
    bool IsMinimized() const override;
    // The first icon of _NET_WM_ICON.
    Image GetIcon() const override;
    // The window class (the second part of WM_CLASS).
    std::string GetClassNameA() const;
    // Viewable (mapped with all its ancestors).
    bool IsVisible() const;
    // Asked to cover its monitor: _NET_WM_STATE_FULLSCREEN, a pop-up that
    // the window manager draws without frame or minimise button.
    bool IsFullScreen() const;
    ks::platform::XId GetWindow() const { return hwnd_; }

private:
    ks::platform::XId hwnd_;
    mutable std::mutex mutex_;  // guards the four caches below
    mutable uint32_t pid_ = 0;
    mutable std::string process_name_;
    mutable Image icon_;
    mutable std::string class_name_;
};

// Process-wide, created on first use; callable from any thread.
class WindowContentManager {
public:
    static WindowContentManager& GetInstance();
    std::vector<std::shared_ptr<WindowsWindowContent>> GetContents();
    std::shared_ptr<WindowsWindowContent> GetContent(uint32_t window);
    void UpdateContents();
    void AddExcludeTitle(const std::string& text);
    void AddExcludeProcessName(const std::string& text);
    bool IsExcluded(const WindowContent& content) const;

private:
    mutable std::mutex mutex_;  // guards contents_ and the two lists
    std::vector<std::string> exclude_titles_;
    std::vector<std::string> exclude_process_names_;
    std::vector<std::shared_ptr<WindowsWindowContent>> contents_;
};

}  // namespace videosource
