#include "videosource/capture/WindowContent.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "platform/media/ProcessInfo.h"
#include "videosource/capture/Log.h"
#include "videosource/capture/X11Connection.h"

namespace videosource {

namespace {

constexpr size_t kMaxTitleChars = 255;
constexpr long kIconStateWm = 3;  // IconicState of WM_STATE
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

// Cuts UTF-8 text after `chars` characters.
std::string CutUtf8(const std::string& text, size_t chars)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == chars)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

bool HasAtom(const std::vector<unsigned long>& atoms, Atom atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// Under the connection's lock.
bool IsMinimizedLocked(X11Connection& c, Window w)
{
    const Atom wmState = c.GetAtom("WM_STATE");
    const auto state = c.GetCardinals(w, wmState, wmState, 2);
    if (!state.empty() && static_cast<long>(state[0]) == kIconStateWm)
        return true;
    return HasAtom(c.GetCardinals(w, c.GetAtom("_NET_WM_STATE"), XA_ATOM), c.GetAtom("_NET_WM_STATE_HIDDEN"));
}

bool IsToolLike(X11Connection& c, Window w)
{
    static const char* const kToolTypes[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP",      "_NET_WM_WINDOW_TYPE_DOCK",         "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",         "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",  "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",        "_NET_WM_WINDOW_TYPE_DND",
    };
    const auto types = c.GetCardinals(w, c.GetAtom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    for (const char* name : kToolTypes)
        if (HasAtom(types, c.GetAtom(name)))
            return true;
    return false;
}

bool IsOnOtherDesktop(X11Connection& c, Window w)
{
    const auto current = c.GetCardinals(c.root(), c.GetAtom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 1);
    const auto desktop = c.GetCardinals(w, c.GetAtom("_NET_WM_DESKTOP"), XA_CARDINAL, 1);
    if (current.empty() || desktop.empty() || desktop[0] == kAllDesktops)
        return false;
    return desktop[0] != current[0];
}

bool PassesFilters(X11Connection& c, Window w)
{
    XWindowAttributes a{};
    {
        X11ErrorTrap trap(c.display());
        if (!XGetWindowAttributes(c.display(), w, &a) || trap.Failed())
            return false;
    }
    if (a.map_state != IsViewable || IsMinimizedLocked(c, w))
        return false;
    if (a.c_class != InputOutput || a.width <= 0 || a.height <= 0)
        return false;
    if (a.override_redirect || IsToolLike(c, w))
        return false;
    return !IsOnOtherDesktop(c, w);
}

template <typename F>
auto WithShared(F&& body) -> decltype(body(std::declval<X11Connection&>()))
{
    using Result = decltype(body(std::declval<X11Connection&>()));
    auto connection = X11Connection::Shared();
    if (!connection || connection->lost())
        return Result{};
    std::lock_guard<std::mutex> lock(connection->mutex());
    return body(*connection);
}

// A window manager that ends leaves its root properties behind, the client
// list of windows it no longer manages among them; the manager runs while the
// check window it names exists and names itself.
bool HasRunningWindowManager(X11Connection& c)
{
    const Atom check = c.GetAtom("_NET_SUPPORTING_WM_CHECK");
    const auto named = c.GetCardinals(c.root(), check, XA_WINDOW, 1);
    if (named.empty() || named[0] == 0)
        return false;
    const auto self = c.GetCardinals(named[0], check, XA_WINDOW, 1);
    return !self.empty() && self[0] == named[0];
}

}  // namespace

std::vector<Window> ListCapturableWindows(X11Connection& c)
{
    std::vector<Window> stack;
    std::vector<unsigned long> clients;
    if (HasRunningWindowManager(c))
        clients = c.GetCardinals(c.root(), c.GetAtom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (!clients.empty()) {
        stack.assign(clients.rbegin(), clients.rend());  // the property runs bottom to top
    } else {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        X11ErrorTrap trap(c.display());
        if (XQueryTree(c.display(), c.root(), &rootReturn, &parent, &children, &count) && children) {
            for (unsigned int i = count; i > 0; --i)
                stack.push_back(children[i - 1]);
        }
        if (children)
            XFree(children);
    }
    std::vector<Window> result;
    for (Window w : stack)
        if (PassesFilters(c, w))
            result.push_back(w);
    return result;
}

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

WindowsWindowContent::WindowsWindowContent(Window window) : hwnd_(window) {}

std::string WindowsWindowContent::GetTitle() const
{
    return WithShared([this](X11Connection& c) {
        std::string title = c.GetText(hwnd_, c.GetAtom("_NET_WM_NAME"));
        if (title.empty())
            title = c.GetText(hwnd_, XA_WM_NAME);
        return CutUtf8(title, kMaxTitleChars);
    });
}

Rect WindowsWindowContent::GetRect() const
{
    return WithShared([this](X11Connection& c) {
        X11ErrorTrap trap(c.display());
        XWindowAttributes a{};
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(c.display(), hwnd_, &a) ||
            !XTranslateCoordinates(c.display(), hwnd_, c.root(), 0, 0, &x, &y, &child) || trap.Failed())
            return Rect{};
        return Rect{x, y, a.width & 0xFFFF, a.height & 0xFFFF};
    });
}

uint32_t WindowsWindowContent::GetPid() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pid_ != 0)
            return pid_;
    }
    const uint32_t pid = WithShared([this](X11Connection& c) -> uint32_t {
        const auto value = c.GetCardinals(hwnd_, c.GetAtom("_NET_WM_PID"), XA_CARDINAL, 1);
        if (!value.empty() && value[0] != 0 && value[0] <= INT_MAX)
            return static_cast<uint32_t>(value[0]);
        int eventBase = 0, errorBase = 0;
        if (!XResQueryExtension(c.display(), &eventBase, &errorBase))
            return 0;
        XResClientIdSpec spec{hwnd_, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        uint32_t found = 0;
        X11ErrorTrap trap(c.display());
        if (XResQueryClientIds(c.display(), 1, &spec, &count, &values) == Success && !trap.Failed()) {
            for (long i = 0; i < count; ++i) {
                const pid_t pid = XResGetClientPid(&values[i]);
                if (pid > 0) {
                    found = static_cast<uint32_t>(pid);
                    break;
                }
            }
        }
        if (values)
            XResClientIdsDestroy(count, values);
        return found;
    });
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
    std::string name = ks::platform::ExecutablePathOf(static_cast<int>(GetPid()));
    std::lock_guard<std::mutex> lock(mutex_);
    process_name_ = name;
    return process_name_;
}

bool WindowsWindowContent::IsMinimized() const
{
    return WithShared([this](X11Connection& c) { return IsMinimizedLocked(c, hwnd_); });
}

bool WindowsWindowContent::IsVisible() const
{
    return WithShared([this](X11Connection& c) {
        X11ErrorTrap trap(c.display());
        XWindowAttributes a{};
        return XGetWindowAttributes(c.display(), hwnd_, &a) && !trap.Failed() && a.map_state == IsViewable;
    });
}

bool WindowsWindowContent::IsFullScreen() const
{
    return WithShared([this](X11Connection& c) {
        return HasAtom(c.GetCardinals(hwnd_, c.GetAtom("_NET_WM_STATE"), XA_ATOM),
                       c.GetAtom("_NET_WM_STATE_FULLSCREEN"));
    });
}

Image WindowsWindowContent::GetIcon() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!icon_.data.empty())
            return icon_;
    }
    Image icon;
    const auto property = WithShared([this](X11Connection& c) {
        return c.GetCardinals(hwnd_, c.GetAtom("_NET_WM_ICON"), XA_CARDINAL);
    });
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
    const std::string name = WithShared([this](X11Connection& c) {
        XClassHint hint{};
        std::string result;
        X11ErrorTrap trap(c.display());
        if (XGetClassHint(c.display(), hwnd_, &hint)) {
            if (hint.res_class)
                result = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        const int error = trap.Error();
        if (result.empty())
            VS_LOGE("GetClassNameA", "Error({}) when GetClassNameW", error);
        return result;
    });
    std::lock_guard<std::mutex> lock(mutex_);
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
    const std::vector<Window> windows = WithShared([](X11Connection& c) { return ListCapturableWindows(c); });
    std::vector<std::shared_ptr<WindowsWindowContent>> fresh;
    for (Window w : windows) {
        std::shared_ptr<WindowsWindowContent> content;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& known : contents_)
                if (known->GetWindow() == w)
                    content = known;
        }
        if (!content)
            content = std::make_shared<WindowsWindowContent>(w);
        if (IsExcluded(*content))
            continue;
        VS_LOGI("UpdateContents", "{}", content->ToString());
        fresh.push_back(std::move(content));
    }
    std::lock_guard<std::mutex> lock(mutex_);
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
        std::lock_guard<std::mutex> lock(mutex_);
        titles = exclude_titles_;
        names = exclude_process_names_;
    }
    if (titles.empty() && names.empty())
        return false;
    const std::string title = content.GetTitle();
    const std::string process = content.GetProcessName();
    for (const auto& t : titles)
        if (title.find(t) != std::string::npos)
            return true;
    for (const auto& n : names)
        if (process.find(n) != std::string::npos)
            return true;
    return false;
}

}  // namespace videosource
