// The X11 back end on a real Xvfb: keys seen in the server's keymap, the
// pointer's place from XQueryPointer, buttons and wheel notches as events of
// a window over the whole screen.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <vector>

#include "device/input/X11InputSimulator.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/support/PointerWatch.h"

namespace {

using namespace ks::device;
using Buttons = std::vector<std::string>;

class X11BackEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use
        // watch_ and sim_ without a null check.
        ASSERT_TRUE(display_.ready()) << display_.why();
        watch_ = std::make_unique<rdtest::PointerWatch>();
        ASSERT_TRUE(watch_->ok());
        sim_ = std::make_unique<X11InputSimulator>();
    }

    // Declared first so that it is destroyed last: members go in reverse order, so sim_ and watch_
    // are gone before the display is.
    kdtest::Display display_;
    std::unique_ptr<rdtest::PointerWatch> watch_;
    std::unique_ptr<X11InputSimulator> sim_;
};

// Usages follow the USB HID keyboard numbering, where 4 is the letter a and 40 is Enter. The
// second value of a Keyboard event is 0 for press and 1 for release. The keymap is read after each
// call, so returning true is not enough to pass.
TEST_F(X11BackEndTest, KeysPressAndReleaseTheirKeysym)
{
    kdtest::KeyState keys;
    ASSERT_TRUE(keys.ok());
    const struct {
        uint32_t usage;
        unsigned long keysym;
    } rows[] = {
        {4, XK_a},          {29, XK_z},       {30, XK_1},      {39, XK_0},         {40, XK_Return},
        {41, XK_Escape},    {44, XK_space},   {58, XK_F1},     {69, XK_F12},       {82, XK_Up},
        {79, XK_Right},     {76, XK_Delete},  {84, XK_KP_Divide}, {98, XK_KP_0},   {224, XK_Control_L},
        {225, XK_Shift_L},  {226, XK_Alt_L},  {229, XK_Shift_R}, {227, XK_Super_L},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(sim_->Keyboard({r.usage, 0})) << r.usage;
        EXPECT_TRUE(keys.Down(r.keysym)) << r.usage;
        EXPECT_TRUE(sim_->Keyboard({r.usage, 1})) << r.usage;
        EXPECT_FALSE(keys.Down(r.keysym)) << r.usage;
    }
    // Catches a key other than the row's own keysym that was left down, such as a modifier.
    EXPECT_EQ(keys.CountDown(), 0);
}

TEST_F(X11BackEndTest, KeyWithoutKeysymIsNotReportedAsInjected)
{
    kdtest::KeyState keys;
    ASSERT_TRUE(keys.ok());
    EXPECT_TRUE(sim_->Keyboard({0, 0}));  // no key: accepted, nothing pressed
    // A usage that gives no key press must return false here, unlike usage 0 above, which presses
    // nothing but is still accepted.
    EXPECT_FALSE(sim_->Keyboard({50, 0}));
    EXPECT_FALSE(sim_->Keyboard({255, 0}));
    EXPECT_EQ(keys.CountDown(), 0);
}

TEST_F(X11BackEndTest, MovesAreAbsoluteOverThePrimaryScreen)
{
    // Coordinates span 0 to 65535 whatever the screen size. The literal pixels fit a 1920 by 1080
    // screen: 100 * 1920 / 65536 is 2.93 and must give 2, so the fraction is dropped, not rounded.
    const struct {
        uint16_t x, y;
        int px, py;
    } rows[] = {
        {0, 0, 0, 0},
        {65535, 65535, kdtest::kScreenWidth - 1, kdtest::kScreenHeight - 1},
        {32768, 16384, 960, 270},
        {100, 65000, 2, 1071},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(sim_->Mouse({r.x, r.y, 0}));
        // Starting at -1 keeps an unwritten result from passing as pixel 0.
        int x = -1, y = -1;
        ASSERT_TRUE(watch_->Pointer(&x, &y));
        EXPECT_EQ(x, r.px) << r.x;
        EXPECT_EQ(y, r.py) << r.y;
    }
}

TEST_F(X11BackEndTest, ButtonsActWhereThePointerIs)
{
    ASSERT_TRUE(sim_->Mouse({32768, 32768, 0}));
    // Drops events from before the table, so that each row is compared with its own events only.
    watch_->TakeButtons();
    // Odd types press and even types release, and the X button is (type + 1) / 2 in whole numbers:
    // 3 and 4 both give button 2.
    const struct {
        uint16_t type;
        bool accepted;
        Buttons events;
    } rows[] = {
        {1, true, {"press 1"}}, {2, true, {"release 1"}}, {3, true, {"press 2"}}, {4, true, {"release 2"}},
        {5, true, {"press 3"}}, {6, true, {"release 3"}}, {7, false, {}},          {0xFFFF, false, {}},
    };
    for (const auto& r : rows) {
        // Far from the pointer: a button event must not move it.
        EXPECT_EQ(sim_->Mouse({100, 100, r.type}), r.accepted) << r.type;
        EXPECT_EQ(watch_->TakeButtons(), r.events) << r.type;
        int x = -1, y = -1;
        ASSERT_TRUE(watch_->Pointer(&x, &y));
        EXPECT_EQ(x, 960);
        EXPECT_EQ(y, 540);
    }
}

TEST_F(X11BackEndTest, WheelTurnsWholeNotches)
{
    ASSERT_TRUE(sim_->Mouse({32768, 32768, 0}));
    watch_->TakeButtons();
    EXPECT_TRUE(sim_->Wheel(int16_t{1}));
    EXPECT_EQ(watch_->TakeButtons(), (Buttons{"press 4", "release 4"}));
    // Each notch is a full press and release, so two notches must give four events.
    EXPECT_TRUE(sim_->Wheel(int16_t{-2}));
    EXPECT_EQ(watch_->TakeButtons(), (Buttons{"press 5", "release 5", "press 5", "release 5"}));
}

TEST_F(X11BackEndTest, TouchTapClicksAndTwoFingersScroll)
{
    watch_->TakeButtons();
    EXPECT_TRUE(sim_->Touch({1, 16384, 16384, TouchEvent::kDown}));
    EXPECT_TRUE(sim_->Touch({1, 16384, 16384, TouchEvent::kUp}));
    EXPECT_EQ(watch_->TakeButtons(), (Buttons{"press 1", "release 1"}));
    int x = -1, y = -1;
    ASSERT_TRUE(watch_->Pointer(&x, &y));
    // A quarter of the range, 16384, is pixel 480 of 1920 and 270 of 1080.
    EXPECT_EQ(x, 480);
    EXPECT_EQ(y, 270);

    // Four rounds of 700 further down: four turns of 30, one notch of 120.
    EXPECT_TRUE(sim_->Touch({1, 1000, 10000, TouchEvent::kDown}));
    EXPECT_TRUE(sim_->Touch({2, 3000, 10000, TouchEvent::kDown}));
    // Both fingers go through 10700, 11400, 12100 and 12800, staying 2000 apart, so the gesture is
    // a parallel drag.
    for (int r = 1; r <= 4; ++r) {
        const auto at = static_cast<uint16_t>(10000 + 700 * r);
        EXPECT_TRUE(sim_->Touch({2, 3000, at, TouchEvent::kMove}));
        EXPECT_TRUE(sim_->Touch({1, 1000, at, TouchEvent::kMove}));
    }
    EXPECT_TRUE(sim_->Touch({1, 1000, 12800, TouchEvent::kUp}));
    EXPECT_TRUE(sim_->Touch({2, 3000, 12800, TouchEvent::kUp}));
    // The exact list also rules out a button 1 click when the two fingers lift.
    EXPECT_EQ(watch_->TakeButtons(), (Buttons{"press 4", "release 4"}));
}

}  // namespace
