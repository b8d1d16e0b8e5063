/*
 * Answers questions about one X window and keeps the list of windows that can be captured. Each
 * display query borrows the shared connection through one helper, which locks it and falls back to
 * an empty value when it is gone. Process id, process name, icon and class name are cached once
 * found, while title, rectangle and state are asked for each time. The manager reuses known window
 * objects on a refresh, so their caches survive, and leaves out windows that match an exclusion
 * text.
 */
#include "videosource/capture/WindowContent.h"

#include <fmt/format.h>

#include "platform/display/XWindows.h"
#include "platform/media/ProcessInfo.h"
#include "videosource/capture/Log.h"
#include "videosource/capture/X11Connection.h"

namespace videosource {

namespace {

constexpr size_t kMaxTitleChars = 255;
using ks::platform::XDisplay;
using ks::platform::XId;

// Cuts UTF-8 text after `chars` characters.
std::string CutUtf8(const std::string& text, size_t chars)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so only bytes that start a character
        // are counted. Cutting "éa" (C3 A9 61) after 1 character stops at index 2, the start of
        // "a", and returns both bytes of "é".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == chars)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

// Runs the body with the connection locked and returns its result, or a default value (0, false,
// empty) without a usable connection. The body must not call WithShared again: the mutex is not
// recursive, so the thread would block itself.
template <typename F>
auto WithShared(F&& body) -> decltype(body(std::declval<XDisplay&>()))
{
    using Result = decltype(body(std::declval<XDisplay&>()));
    auto connection = SharedX11Connection();
    if (!connection || connection->lost())
        return Result{};
    std::lock_guard<std::mutex> lock(connection->mutex());
    return body(*connection);
}

}  // namespace

std::string WindowContent::ToString() const
{
    const Rect rect = GetRect();
    const float scale = GetScaleFactor();
    const std::string process = GetProcessName();
    const uint32_t pid = GetPid();
    return fmt::format(
        "type = Window, id = {}, title = {}, rect = ({}, {}), {}x{}, pid = {}, process name = {}, scale factor = {}",
        GetId(), GetTitle(), rect.x, rect.y, rect.width, rect.height, pid, process, ShortFloat(scale));
}

WindowsWindowContent::WindowsWindowContent(XId window) : hwnd_(window) {}

std::string WindowsWindowContent::GetTitle() const
{
    return WithShared([this](XDisplay& c) { return CutUtf8(ks::platform::WindowTitle(c, hwnd_), kMaxTitleChars); });
}

Rect WindowsWindowContent::GetRect() const
{
    return WithShared([this](XDisplay& c) {
        const auto rect = ks::platform::WindowRectOnRoot(c, hwnd_);
        // A window whose rectangle cannot be read gives the default rectangle.
        if (!rect)
            return Rect{};
        // Width and height keep their low 16 bits, so 1920 stays 1920; the position is passed on
        // unmasked and may be negative.
        return Rect{rect->x, rect->y, rect->width & 0xFFFF, rect->height & 0xFFFF};
    });
}

uint32_t WindowsWindowContent::GetPid() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // 0 means "not known yet" and leads to a new query, so a failed lookup is not kept for
        // good.
        if (pid_ != 0)
            return pid_;
    }
    // Runs with mutex_ released, so a slow display does not block threads that only need a cached
    // value.
    const uint32_t pid = WithShared([this](XDisplay& c) { return ks::platform::WindowProcessId(c, hwnd_); });
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
    return pid_;
}

std::string WindowsWindowContent::GetProcessName() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!process_name_.empty())
            return process_name_;
    }
    // GetPid locks mutex_ too, so the block above has to release it first.
    std::string name = ks::platform::ExecutablePathOf(static_cast<int>(GetPid()));
    std::lock_guard<std::mutex> lock(mutex_);
    process_name_ = name;
    return process_name_;
}

// Without a connection the answer is false, just as for a window that is not minimized; IsVisible
// and IsFullScreen behave the same way.
bool WindowsWindowContent::IsMinimized() const
{
    return WithShared([this](XDisplay& c) { return ks::platform::IsWindowMinimized(c, hwnd_); });
}

bool WindowsWindowContent::IsVisible() const
{
    return WithShared([this](XDisplay& c) { return ks::platform::IsWindowViewable(c, hwnd_); });
}

bool WindowsWindowContent::IsFullScreen() const
{
    return WithShared([this](XDisplay& c) { return ks::platform::IsWindowFullScreen(c, hwnd_); });
}

Image WindowsWindowContent::GetIcon() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An icon without data counts as not loaded and is asked for again on the next call.
        if (!icon_.data.empty())
            return icon_;
    }
    Image icon;
    const auto property = WithShared([this](XDisplay& c) { return ks::platform::WindowIconProperty(c, hwnd_); });
    NetWmIconToImage(property, icon);
    std::lock_guard<std::mutex> lock(mutex_);
    icon_ = icon;
    return icon_;
}

std::string WindowsWindowContent::GetClassNameA() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!class_name_.empty())
            return class_name_;
    }
    const std::string name = WithShared([this](XDisplay& c) {
        int error = 0;
        std::string result = ks::platform::WindowClass(c, hwnd_, &error);
        if (result.empty())
            VS_LOGE("GetClassNameA", "Error({}) when GetClassNameW", error);
        return result;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty name is not stored, so a failed query cannot wipe a name that another thread has
    // found meanwhile.
    if (!name.empty())
        class_name_ = name;
    return name;
}

WindowContentManager& WindowContentManager::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static WindowContentManager* const instance = new WindowContentManager;
    return *instance;
}

void WindowContentManager::UpdateContents()
{
    const std::vector<XId> windows = WithShared([](XDisplay& c) { return ks::platform::ListCapturableWindows(c); });
    std::vector<std::shared_ptr<WindowsWindowContent>> fresh;
    for (XId w : windows) {
        std::shared_ptr<WindowsWindowContent> content;
        {
            // Locked only for the lookup: IsExcluded below takes the same mutex, and it and
            // ToString may query the display.
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& known : contents_)
                if (known->GetWindow() == w)
                    content = known;
        }
        // Only windows missing from the previous list get a new object; the others keep their
        // cached process id, name and icon.
        if (!content)
            content = std::make_shared<WindowsWindowContent>(w);
        if (IsExcluded(*content))
            continue;
        VS_LOGI("UpdateContents", "{}", content->ToString());
        fresh.push_back(std::move(content));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The old list moves into fresh, which is destroyed after the lock is released, since locals
    // are destroyed in reverse order.
    contents_.swap(fresh);
}

std::vector<std::shared_ptr<WindowsWindowContent>> WindowContentManager::GetContents()
{
    UpdateContents();
    std::lock_guard<std::mutex> lock(mutex_);
    return contents_;
}

std::shared_ptr<WindowsWindowContent> WindowContentManager::GetContent(uint32_t window)
{
    // The first attempt searches the last list without a refresh, so a listed window costs no
    // display query. Only a miss refreshes and searches once more; an id that is still missing, or
    // excluded, gives null.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1)
            UpdateContents();
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& content : contents_)
            if (content->GetId() == window)
                return content;
    }
    return nullptr;
}

// Affects the list from its next refresh on; contents already listed stay until then.
void WindowContentManager::AddExcludeTitle(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    exclude_titles_.push_back(text);
}

void WindowContentManager::AddExcludeProcessName(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    exclude_process_names_.push_back(text);
}

bool WindowContentManager::IsExcluded(const WindowContent& content) const
{
    std::vector<std::string> titles, names;
    {
        // The texts are copied so that the lock is free while the title and process name are
        // fetched, which may query the display.
        std::lock_guard<std::mutex> lock(mutex_);
        titles = exclude_titles_;
        names = exclude_process_names_;
    }
    // Without any exclusion text, those two lookups are skipped for every window.
    if (titles.empty() && names.empty())
        return false;
    const std::string title = content.GetTitle();
    const std::string process = content.GetProcessName();
    // Any match within the title counts, case included: "Chat" fits "My Chat 2" but not "chat". An
    // empty text is found in every title and so excludes all windows.
    for (const auto& t : titles)
        if (title.find(t) != std::string::npos)
            return true;
    for (const auto& n : names)
        if (process.find(n) != std::string::npos)
            return true;
    return false;
}

}  // namespace videosource
