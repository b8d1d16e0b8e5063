// Monitors from XRandR and windows from the window manager's list (or the
// window tree): order, primary, filters, titles, process, icon and rectangle.
#include <gtest/gtest.h>  // before X11, whose macros clash with its names
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/videosource/GrablineTestSupport.h"
#include "videosource/capture/ScreenContent.h"
#include "videosource/capture/WindowContent.h"

using namespace videosource;
using grltest::TestDisplay;

namespace {

int RunXrandr(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    kstest::ChildProcess xrandr(argv, {{"DISPLAY", grltest::Display()}});
    return xrandr.Wait(20000);
}

std::vector<std::string> ListedTitles()
{
    std::vector<std::string> titles;
    for (const auto& content : WindowContentManager::GetInstance().GetContents())
        titles.push_back(content->GetTitle());
    return titles;
}

bool Listed(const std::string& title)
{
    const auto titles = ListedTitles();
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

class ContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (grltest::Display().empty())
            GTEST_SKIP() << "no Xvfb";
        // The server hands a new client the ids of a client that left, and a
        // listed content keeps what it found out about its window: forget the
        // windows of the tests before.
        WindowContentManager::GetInstance().UpdateContents();
    }
};

TEST_F(ContentTest, OneMonitorIsPrimaryByDefault)
{
    // Xvfb marks no monitor primary: the first counts as primary.
    const auto screens = GetScreenContents();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_TRUE(screens[0]->IsPrimary());
    EXPECT_EQ(screens[0]->GetRect(), (Rect{0, 0, grltest::kScreenWidth, grltest::kScreenHeight}));
    EXPECT_EQ(GetDefaultScreenContent()->GetId(), 0u);
    EXPECT_EQ(GetScreenContent(1), nullptr);
}

TEST_F(ContentTest, TwoMonitorsInServerOrderWithTheSecondPrimary)
{
    // The server keeps monitors while a client is connected (Xvfb runs with
    // -noreset as well).
    TestDisplay keep;
    ASSERT_EQ(RunXrandr({"--setmonitor", "Left", "640/169x720/190+0+0", "screen"}), 0);
    ASSERT_EQ(RunXrandr({"--setmonitor", "Right", "640/169x720/190+640+0", "none"}), 0);
    ASSERT_EQ(RunXrandr({"--output", "screen", "--primary"}), 0);

    const auto screens = GetScreenContents();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0]->GetId(), 0u);
    EXPECT_EQ(screens[1]->GetId(), 1u);
    std::vector<std::string> titles = {screens[0]->GetTitle(), screens[1]->GetTitle()};
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Left", "Right"}));
    for (const auto& screen : screens) {
        const Rect expected = screen->GetTitle() == "Left" ? Rect{0, 0, 640, 720} : Rect{640, 0, 640, 720};
        EXPECT_EQ(screen->GetRect(), expected) << screen->GetTitle();
        EXPECT_EQ(screen->IsPrimary(), screen->GetTitle() == "Left") << screen->GetTitle();
    }
    auto primary = GetDefaultScreenContent();
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->GetTitle(), "Left");

    // A monitor removed after it was listed reports zeros; its text still works.
    auto right = screens[0]->GetTitle() == "Right" ? screens[0] : screens[1];
    EXPECT_NE(right->ToString().find("title = Right, rect = (640, 0), 640x720, scale factor = 1, primary: false, "
                                     "exclude apps = , exclude pids = "),
              std::string::npos)
        << right->ToString();
    ASSERT_EQ(RunXrandr({"--delmonitor", "Right"}), 0);
    EXPECT_TRUE(right->GetRect().IsZero());
    RunXrandr({"--delmonitor", "Left"});
}

TEST_F(ContentTest, ScreenTextListsExclusions)
{
    auto screen = GetScreenContent(0);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->GetScaleFactor(), 0.0f);  // nothing known before the first rectangle
    screen->SetExcludeApps({"a.exe", "b.exe"});
    screen->SetExcludePids({7, 3});
    EXPECT_NE(screen->ToString().find("primary: true, exclude apps = a.exe, b.exe, exclude pids = 3, 7"),
              std::string::npos)
        << screen->ToString();
}

struct FilterCase {
    const char* title;
    bool listed;
    Window (*make)(TestDisplay&, const char* title);
    bool listedWithoutManager;  // only a window manager iconifies
    // The WM_STATE a running manager gives the window once it has handled it
    // (NormalState, IconicState); WithdrawnState: it never takes the window
    // in (never mapped, or override-redirect).
    long managedState;
};

Window MakeNormal(TestDisplay& d, const char* title) { return d.Create({.title = title}); }
Window MakeUnmapped(TestDisplay& d, const char* title) { return d.Create({.title = title, .map = false}); }
Window MakeIconic(TestDisplay& d, const char* title)
{
    Window w = d.Create({.title = title});
    XIconifyWindow(d.get(), w, DefaultScreen(d.get()));
    d.Sync();
    return w;
}
Window MakeDock(TestDisplay& d, const char* title)
{
    return d.Create({.title = title, .types = {"_NET_WM_WINDOW_TYPE_DOCK"}});
}
Window MakeUtility(TestDisplay& d, const char* title)
{
    return d.Create({.title = title, .types = {"_NET_WM_WINDOW_TYPE_UTILITY"}});
}
Window MakeDesktop(TestDisplay& d, const char* title)
{
    return d.Create({.title = title, .types = {"_NET_WM_WINDOW_TYPE_DESKTOP"}});
}
Window MakeTooltip(TestDisplay& d, const char* title)
{
    return d.Create({.title = title, .types = {"_NET_WM_WINDOW_TYPE_TOOLTIP"}});
}
Window MakeOverride(TestDisplay& d, const char* title) { return d.Create({.title = title, .override_redirect = true}); }
Window MakeInputOnly(TestDisplay& d, const char* title) { return d.Create({.title = title, .input_only = true}); }

// Whether the manager has handled the window as the listing reads it: on its
// stacking list, with the WM_STATE it gives the window.
bool ManagedAs(TestDisplay& d, Window w, long state)
{
    const auto clients = d.Property(d.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    const auto wmState = d.Property(w, "WM_STATE", d.atom("WM_STATE"));
    return std::find(clients.begin(), clients.end(), w) != clients.end() && !wmState.empty() &&
           static_cast<long>(wmState[0]) == state;
}

enum class Manager { kNone, kRunning, kEnded };

TEST_F(ContentTest, WindowFiltersOverTheManagersListAndTheWindowTree)
{
    const FilterCase cases[] = {
        {"normal", true, MakeNormal, true, NormalState},
        {"unmapped", false, MakeUnmapped, false, WithdrawnState},
        {"iconic", false, MakeIconic, true, IconicState},
        {"dock", false, MakeDock, false, NormalState},
        {"utility", false, MakeUtility, false, NormalState},
        {"desktop", false, MakeDesktop, false, NormalState},
        {"tooltip", false, MakeTooltip, false, NormalState},
        {"override", false, MakeOverride, false, WithdrawnState},
        {"input only", false, MakeInputOnly, false, NormalState},
    };
    for (Manager mode : {Manager::kNone, Manager::kRunning, Manager::kEnded}) {
        SCOPED_TRACE(mode == Manager::kNone ? "window tree" : mode == Manager::kRunning ? "openbox" : "openbox ended");
        TestDisplay display;
        std::unique_ptr<grltest::WindowManager> manager;
        if (mode != Manager::kNone) {
            manager = std::make_unique<grltest::WindowManager>();
            ASSERT_TRUE(manager->ready());
        }
        if (mode == Manager::kEnded) {
            // The ended manager leaves its client list on the root window,
            // still naming this window: the list must not be trusted.
            display.Create({.title = "managed before"});
            ASSERT_TRUE(kstest::WaitUntil([] { return Listed("managed before"); }));
            manager.reset();
        }
        std::vector<Window> windows;
        for (const auto& c : cases)
            windows.push_back(c.make(display, c.title));
        if (manager) {
            // The manager maps and iconifies asynchronously, and a window it
            // has mapped but not yet iconified is listed: what is asserted
            // below is its view once it has handled every window.
            for (size_t i = 0; i < std::size(cases); ++i) {
                const FilterCase& c = cases[i];
                if (c.managedState != WithdrawnState)
                    ASSERT_TRUE(kstest::WaitUntil([&] { return ManagedAs(display, windows[i], c.managedState); }))
                        << c.title;
            }
        }
        // openbox publishes NormalState once it has shown the window; this
        // wait keeps the assertions below from depending on that order.
        ASSERT_TRUE(kstest::WaitUntil([] { return Listed("normal"); }));
        for (const auto& c : cases)
            EXPECT_EQ(Listed(c.title), manager ? c.listed : c.listedWithoutManager) << c.title;
    }
}

TEST_F(ContentTest, WindowsComeTopmostFirst)
{
    TestDisplay display;
    Window lower = display.Create({.title = "lower"});
    display.Create({.title = "upper"});
    auto titles = ListedTitles();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles, (std::vector<std::string>{"upper", "lower"}));
    XRaiseWindow(display.get(), lower);
    display.Sync();
    EXPECT_EQ(ListedTitles(), (std::vector<std::string>{"lower", "upper"}));
}

TEST_F(ContentTest, WindowFacts)
{
    TestDisplay display;
    const std::string utf8 = "Pr\xC3\xA4sentation \xE2\x9C\x93";
    Window named = display.Create({.x = 50, .y = 60, .width = 200, .height = 100, .title = utf8, .pid = 4242});
    Window bare = display.Create({.title = std::string(300, 'x')});
    const unsigned long icon[] = {2, 1, 0xFF102030, 0x80A0B0C0};
    XChangeProperty(display.get(), bare, display.atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon), 4);
    XClassHint hint{const_cast<char*>("slides"), const_cast<char*>("Slides")};
    XSetClassHint(display.get(), bare, &hint);
    display.Sync();

    auto manager = &WindowContentManager::GetInstance();
    auto first = manager->GetContent(static_cast<uint32_t>(named));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTitle(), utf8);
    EXPECT_EQ(first->GetPid(), 4242u);  // _NET_WM_PID wins
    EXPECT_EQ(first->GetRect(), (Rect{50, 60, 200, 100}));
    EXPECT_FALSE(first->IsMinimized());
    EXPECT_TRUE(first->GetIcon().data.empty());

    auto second = manager->GetContent(static_cast<uint32_t>(bare));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetTitle(), std::string(255, 'x'));
    // No _NET_WM_PID: the X resource extension names this test as the client.
    EXPECT_EQ(second->GetPid(), static_cast<uint32_t>(getpid()));
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(second->GetProcessName(), std::string(self, static_cast<size_t>(n)));
    EXPECT_EQ(second->GetIcon().width, 2);
    EXPECT_EQ(second->GetIcon().data.size(), 8u);
    EXPECT_EQ(second->GetClassNameA(), "Slides");
    EXPECT_NE(second->ToString().find("type = Window, id = " + std::to_string(bare)), std::string::npos);

    // Known windows keep their objects (and caches) across listings.
    EXPECT_EQ(manager->GetContent(static_cast<uint32_t>(bare)), second);
    XUnmapWindow(display.get(), bare);
    display.Sync();
    manager->UpdateContents();
    EXPECT_EQ(manager->GetContent(static_cast<uint32_t>(bare)), nullptr);

    manager->AddExcludeTitle("Pr\xC3\xA4s");
    manager->UpdateContents();
    EXPECT_EQ(manager->GetContent(static_cast<uint32_t>(named)), nullptr);
}

}  // namespace
