// Top-level windows of the X display as capture targets. The list comes from
// the window manager's _NET_CLIENT_LIST_STACKING (topmost first), else from
// XQueryTree of the root window. A window is listed only when, in this order:
//  1. it is viewable and not minimised (WM_STATE iconic or
//     _NET_WM_STATE_HIDDEN);
//  2. it is an input-output window with a non-empty area;
//  3. it is neither override-redirect nor of a tool-like window type (desktop,
//     dock, toolbar, menu, utility, splash, pop-up, tooltip, notification,
//     combo, drag and drop);
//  4. it is not on another virtual desktop than the current one.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "videosource/capture/VideoContent.h"

namespace videosource {

class X11Connection;

class WindowsWindowContent : public WindowContent {
public:
    explicit WindowsWindowContent(Window window);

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
    Window GetWindow() const { return hwnd_; }

private:
    Window hwnd_;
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

// The windows that pass the filters, topmost first (exposed for the tests).
std::vector<Window> ListCapturableWindows(X11Connection& connection);

}  // namespace videosource
