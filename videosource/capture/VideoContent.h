// What the capture side is pointed at: one monitor (a screen content) or one
// top-level window (a window content). Contents are always held by
// std::shared_ptr; the managers list them afresh on every enumeration.
//
// Contents may be asked from several threads at once (the capture thread, a
// thread that logs a change, the presentation monitor): each guards its
// cached facts with a lock of its own, never held across display calls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "videosource/capture/Pixmap.h"
#include "videosource/capture/PixelFormat.h"

namespace videosource {

inline constexpr int kContentTypeScreen = 0;
inline constexpr int kContentTypeWindow = 1;

class IVideoContent {
public:
    virtual ~IVideoContent() = default;
    virtual int GetType() const = 0;
    virtual uint32_t GetId() const = 0;
    virtual std::string GetTitle() const = 0;
    virtual Rect GetRect() const = 0;
    virtual std::string ToString() const = 0;
    virtual float GetScaleFactor() const = 0;
};

class ScreenContent : public IVideoContent {
public:
    int GetType() const override { return kContentTypeScreen; }
    std::string ToString() const override;
    virtual bool IsPrimary() const = 0;

    std::vector<std::string> GetExcludeApps() const;
    std::set<uint32_t> GetExcludePids() const;
    void SetExcludeApps(std::vector<std::string> apps);
    void SetExcludePids(std::set<uint32_t> pids);

private:
    mutable std::mutex exclude_mutex_;  // guards the two lists
    std::vector<std::string> exclude_apps_;
    std::set<uint32_t> exclude_pids_;
};

class WindowContent : public IVideoContent {
public:
    int GetType() const override { return kContentTypeWindow; }
    std::string ToString() const override;
    virtual uint32_t GetPid() const = 0;
    virtual std::string GetProcessName() const = 0;
    virtual bool IsMinimized() const = 0;
    virtual Image GetIcon() const = 0;
};

// The shortest decimal form of a float: "1", "1.5".
std::string ShortFloat(float value);

}  // namespace videosource
