/*
 * Reads the monitor layout from the X server and turns each monitor into a content object with an
 * id, a title and a live rectangle. The manager builds a new list for each request from one
 * monitor query, while a content object queries again whenever its rectangle or scale is asked
 * for. Display queries run under the connection's own mutex, and the object and manager locks are
 * taken only to read or store results. A display that cannot be reached looks like one without
 * monitors.
 */
#include "videosource/capture/ScreenContent.h"

#include <fmt/format.h>

#include "platform/display/XDisplay.h"
#include "platform/display/XMonitors.h"
#include "videosource/capture/Log.h"
#include "videosource/capture/X11Connection.h"

namespace videosource {

namespace {

struct MonitorFacts {
    std::string name;
    Rect rect;
    bool primary = false;
};

using Connection = std::shared_ptr<ks::platform::XDisplay>;

std::vector<MonitorFacts> QueryMonitorsOnce(const Connection& connection);

// The display's monitors, in the server's order. A shared connection to a
// server that has gone (a display of the same name may have come since) is
// found broken only by the query: the query is made again on a new one.
std::vector<MonitorFacts> QueryMonitors()
{
    auto connection = SharedX11Connection();
    auto result = QueryMonitorsOnce(connection);
    if (connection && connection->lost())
        result = QueryMonitorsOnce(SharedX11Connection());
    return result;
}

// Without XRandR 1.5 the whole screen is the one monitor.
std::vector<MonitorFacts> QueryMonitorsOnce(const Connection& connection)
{
    std::vector<MonitorFacts> result;
    // An unreachable display gives an empty list, which callers treat as "no monitors": GetRect
    // returns zeros and Enumerate stores an empty list.
    if (!connection || connection->lost())
        return result;
    std::lock_guard<std::mutex> lock(connection->mutex());
    // A successful answer is final even when it lists no monitor; the root window stands in only
    // when the list itself is unavailable.
    if (const auto monitors = ks::platform::ListMonitors(*connection)) {
        for (const auto& m : *monitors)
            result.push_back({m.name, {m.x, m.y, m.width, m.height}, m.primary});
        return result;
    }
    const ks::platform::XSize root = ks::platform::RootSize(*connection);
    // A root of 1920x1080 becomes one primary monitor at (0, 0) of that size; a root of 0x0 adds
    // nothing.
    if (root.width || root.height)
        result.push_back({"screen", {0, 0, root.width, root.height}, true});
    return result;
}

// {"a", "b"} becomes "a, b"; the separator is left out before the first item, so an empty list
// gives an empty text.
std::string Join(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + items[i];
    return text;
}

}  // namespace

std::string ShortFloat(float value)
{
    return fmt::format("{}", value);
}

// Returns a copy, so the caller can walk the list without the lock while another thread replaces
// it.
std::vector<std::string> ScreenContent::GetExcludeApps() const
{
    std::lock_guard<std::mutex> lock(exclude_mutex_);
    return exclude_apps_;
}

std::set<uint32_t> ScreenContent::GetExcludePids() const
{
    std::lock_guard<std::mutex> lock(exclude_mutex_);
    return exclude_pids_;
}

// Replaces the whole list rather than adding to it.
void ScreenContent::SetExcludeApps(std::vector<std::string> apps)
{
    std::lock_guard<std::mutex> lock(exclude_mutex_);
    exclude_apps_ = std::move(apps);
}

void ScreenContent::SetExcludePids(std::set<uint32_t> pids)
{
    std::lock_guard<std::mutex> lock(exclude_mutex_);
    exclude_pids_ = std::move(pids);
}

std::string ScreenContent::ToString() const
{
    // Must come before GetScaleFactor below: GetRect stores the rectangle whose width that method
    // divides.
    const Rect rect = GetRect();
    std::vector<std::string> pids;
    for (uint32_t pid : GetExcludePids())
        pids.push_back(std::to_string(pid));
    return fmt::format(
        "type = Screen, id = {}, title = {}, rect = ({}, {}), {}x{}, scale factor = {}, primary: {}, exclude apps = {}, "
        "exclude pids = {}",
        GetId(), GetTitle(), rect.x, rect.y, rect.width, rect.height, ShortFloat(GetScaleFactor()),
        IsPrimary() ? "true" : "false", Join(GetExcludeApps()), Join(pids));
}

// The index serves both as the id and as the place where the monitor is looked up later; the name
// is kept to recognise it there.
WindowsScreenContent::WindowsScreenContent(int index, std::string name, bool primary)
    : index_(index), device_index_(index), device_key_(name), title_(name), device_name_(name), primary_(primary)
{
}

Rect WindowsScreenContent::GetRect() const
{
    const std::vector<MonitorFacts> monitors = QueryMonitors();
    // The name check catches a changed order. A content for "B" at index 1 gets zeros when the
    // list shrinks to {"B"} (index out of range) and when it becomes {"B", "A"} (another name at
    // index 1).
    if (device_index_ < 0 || static_cast<size_t>(device_index_) >= monitors.size() ||
        monitors[device_index_].name != device_key_)
        return {0, 0, 0, 0};
    std::lock_guard<std::mutex> lock(mutex_);
    rect_ = monitors[device_index_].rect;
    return rect_;
}

float WindowsScreenContent::GetScaleFactor() const
{
    // X lays monitors out in physical pixels: the factor is 1 once the
    // rectangle is known.
    const std::vector<MonitorFacts> monitors = QueryMonitors();
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a monitor at this index the last factor is returned, 1 at the start. The width test
    // also keeps the division below from dividing by zero.
    if (device_index_ < 0 || static_cast<size_t>(device_index_) >= monitors.size() ||
        monitors[device_index_].rect.width <= 0)
        return scale_factor_;
    scale_factor_ = static_cast<float>(rect_.width) / static_cast<float>(monitors[device_index_].rect.width);
    return scale_factor_;
}

ScreenContentManager& ScreenContentManager::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static ScreenContentManager* const instance = new ScreenContentManager;
    return *instance;
}

// Makes new objects each time. Objects handed out earlier live on through their shared pointers,
// and exclusion lists set on them are not carried over to the new ones.
void ScreenContentManager::Enumerate()
{
    const std::vector<MonitorFacts> monitors = QueryMonitors();
    bool anyPrimary = false;
    for (const auto& m : monitors)
        anyPrimary = anyPrimary || m.primary;
    std::vector<std::shared_ptr<WindowsScreenContent>> contents;
    for (size_t i = 0; i < monitors.size(); ++i) {
        // With two monitors and neither marked, index 0 becomes primary; as soon as one is marked,
        // the marks alone decide.
        const bool primary = monitors[i].primary || (!anyPrimary && i == 0);
        // The constructor is private and open to this friend class only, so std::make_shared could
        // not call it.
        contents.push_back(std::shared_ptr<WindowsScreenContent>(
            new WindowsScreenContent(static_cast<int>(i), monitors[i].name, primary)));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    contents_ = std::move(contents);
}

std::vector<std::shared_ptr<WindowsScreenContent>> ScreenContentManager::GetContents()
{
    // Enumerate locks mutex_ itself, so it has to run before the lock here; std::mutex cannot be
    // taken twice by one thread.
    Enumerate();
    std::lock_guard<std::mutex> lock(mutex_);
    return contents_;
}

std::shared_ptr<WindowsScreenContent> ScreenContentManager::GetContent(uint32_t id)
{
    Enumerate();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& content : contents_)
        if (content->GetId() == id)
            return content;
    return nullptr;
}

std::shared_ptr<WindowsScreenContent> ScreenContentManager::GetDefaultScreenContent()
{
    // Enumerate marks at least one entry of a non-empty list, so the warning below means that no
    // monitor was found.
    for (const auto& content : GetContents())
        if (content->IsPrimary())
            return content;
    VS_LOGW("GetDefaultScreenContent", "No primary screen found");
    return nullptr;
}

std::vector<std::shared_ptr<WindowsScreenContent>> GetScreenContents()
{
    return ScreenContentManager::GetInstance().GetContents();
}

std::shared_ptr<WindowsScreenContent> GetScreenContent(uint32_t id)
{
    return ScreenContentManager::GetInstance().GetContent(id);
}

std::shared_ptr<IVideoContent> GetDefaultScreenContent()
{
    return ScreenContentManager::GetInstance().GetDefaultScreenContent();
}

}  // namespace videosource
