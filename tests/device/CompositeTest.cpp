// The composite simulator over recording back ends: which back end takes a
// call, what it remembers as held down, and how everything is released.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/input/InputSimulator.h"
#include "tests/device/DeviceTestSupport.h"

namespace {

using namespace ks::device;
using Calls = std::vector<std::string>;

// A back end that records every call as text into a shared journal and
// accepts what its switches say.
class Recorder : public IInputSimulator {
public:
    // The journal is held by reference, so calls to several recorders land in one list in the
    // order they were made. It has to outlive the recorder.
    Recorder(std::string name, Calls& journal, bool accept = true) : name_(std::move(name)), journal_(journal)
    {
        acceptKeys = acceptMouse = acceptTouch = acceptWheel = accept;
    }
    void SetScreen(int index) override { Note("screen " + std::to_string(index)); }
    bool Keyboard(const KeyEvent& e) override
    {
        Note("key " + std::to_string(e.key) + (e.state == 0 ? " down" : " up"));
        return acceptKeys;
    }
    bool Touch(const TouchEvent& e) override
    {
        Note("touch " + std::to_string(e.id) + " " + std::to_string(e.state) + " " + std::to_string(e.x) + "," +
             std::to_string(e.y));
        return acceptTouch;
    }
    bool Wheel(const int16_t& amount) override
    {
        Note("wheel " + std::to_string(amount));
        return acceptWheel;
    }
    bool Mouse(const MouseEvent& e) override
    {
        Note("mouse " + std::to_string(e.type) + " " + std::to_string(e.x) + "," + std::to_string(e.y));
        return acceptMouse;
    }
    void ReleaseAll() override { Note("release all"); }

    bool acceptKeys, acceptMouse, acceptTouch, acceptWheel;

private:
    void Note(const std::string& what) { journal_.push_back(name_ + ": " + what); }
    std::string name_;
    Calls& journal_;
};

// The composite over two recorders, with the journal declared first so that it is destroyed last,
// after the back ends that refer to it. The raw pointers stay usable only as long as sim keeps the
// recorders alive.
struct Rig {
    Calls journal;
    Recorder* first = nullptr;
    Recorder* second = nullptr;
    std::unique_ptr<InputSimulator> sim;

    explicit Rig(bool firstAccepts = true)
    {
        std::vector<std::unique_ptr<IInputSimulator>> backEnds;
        auto a = std::make_unique<Recorder>("hid", journal, firstAccepts);
        auto b = std::make_unique<Recorder>("x11", journal);
        // Taken before the moves below, which leave a and b empty.
        first = a.get();
        second = b.get();
        backEnds.push_back(std::move(a));
        backEnds.push_back(nullptr);  // an absent back end is dropped
        backEnds.push_back(std::move(b));
        sim = std::make_unique<InputSimulator>(std::move(backEnds));
    }
    // Hands over the lines so far and empties the journal, so each check sees only the calls since
    // the last one.
    Calls Take() { return std::exchange(journal, {}); }
};

// A refused call still shows in the first back end's lines before the second gets it: the mouse
// move is logged as hid and then x11, while the key and the touch stop at hid.
TEST(CompositeTest, FirstAcceptingBackEndTakesTheCall)
{
    Rig rig;
    rig.first->acceptMouse = false;
    rig.first->acceptWheel = false;
    EXPECT_TRUE(rig.sim->Keyboard({4, 0}));
    EXPECT_TRUE(rig.sim->Mouse({10, 20, 0}));
    EXPECT_TRUE(rig.sim->Wheel(int16_t{-3}));
    EXPECT_TRUE(rig.sim->Touch({7, 1, 2, TouchEvent::kDown}));
    EXPECT_EQ(rig.Take(), (Calls{"hid: key 4 down", "hid: mouse 0 10,20", "x11: mouse 0 10,20", "hid: wheel -3",
                                 "x11: wheel -3", "hid: touch 7 0 1,2"}));
}

TEST(CompositeTest, NobodyAcceptingLeavesNothingHeld)
{
    Rig rig(false);
    rig.second->acceptKeys = rig.second->acceptMouse = rig.second->acceptTouch = rig.second->acceptWheel = false;
    EXPECT_FALSE(rig.sim->Keyboard({4, 0}));
    EXPECT_FALSE(rig.sim->Mouse({1, 1, 1}));
    EXPECT_FALSE(rig.sim->Touch({1, 1, 1, TouchEvent::kDown}));
    EXPECT_FALSE(rig.sim->Wheel(int16_t{1}));
    // Throws away the refused attempts. What follows shows that a press nobody took is not
    // remembered, since it would otherwise be released here.
    rig.Take();
    rig.sim->ReleaseAll();
    EXPECT_EQ(rig.Take(), Calls{});
}

// Release order does not follow press order: left up (2) comes before right up (6) though right
// went down first, touches go by id, and key 4 goes before 225. Buttons are released at the last
// pointer position, 300,400, and finger 2 at its last move, 25,26. The composite sends single up
// events, so no "release all" line appears.
TEST(CompositeTest, ReleaseAllSendsButtonsThenTouchesThenKeysOnce)
{
    Rig rig;
    rig.sim->Mouse({500, 600, 5});  // right down
    rig.sim->Mouse({100, 200, 1});  // left down
    rig.sim->Mouse({300, 400, 0});  // both follow the pointer
    rig.sim->Touch({1, 10, 10, TouchEvent::kDown});
    rig.sim->Touch({2, 20, 20, TouchEvent::kDown});
    rig.sim->Touch({3, 30, 30, TouchEvent::kDown});
    rig.sim->Touch({2, 25, 26, TouchEvent::kMove});
    rig.sim->Touch({9, 90, 90, TouchEvent::kMove});  // never down: passed on, nothing kept
    rig.sim->Keyboard({225, 0});
    rig.sim->Keyboard({4, 0});
    rig.sim->Keyboard({30, 0});
    rig.sim->Keyboard({30, 1});  // already up again
    rig.Take();

    rig.sim->ReleaseAll();
    EXPECT_EQ(rig.Take(), (Calls{"hid: mouse 2 300,400", "hid: mouse 6 300,400", "hid: touch 1 2 10,10",
                                 "hid: touch 2 2 25,26", "hid: touch 3 2 30,30", "hid: key 4 up", "hid: key 225 up"}));
    rig.sim->ReleaseAll();
    EXPECT_EQ(rig.Take(), Calls{});
}

TEST(CompositeTest, ReleasedStateIsForgotten)
{
    Rig rig;
    // Type 3 presses the middle button and 4 lifts it, so with touch 5 and key 40 each kind of
    // held state is set and cleared once.
    rig.sim->Mouse({100, 200, 3});
    rig.sim->Mouse({100, 200, 4});
    rig.sim->Touch({5, 1, 1, TouchEvent::kDown});
    rig.sim->Touch({5, 1, 1, TouchEvent::kUp});
    rig.sim->Keyboard({40, 0});
    rig.sim->Keyboard({40, 1});
    rig.Take();
    rig.sim->ReleaseAll();
    EXPECT_EQ(rig.Take(), Calls{});
}

TEST(CompositeTest, SetScreenReleasesBeforeEveryBackEndSwitches)
{
    Rig rig;
    rig.sim->Keyboard({225, 0});
    rig.sim->Keyboard({4, 0});
    rig.Take();
    // Held keys go up before the screen changes, and only to the back end that took them; the
    // switch itself goes to both.
    rig.sim->SetScreen(1);
    EXPECT_EQ(rig.Take(), (Calls{"hid: key 4 up", "hid: key 225 up", "hid: screen 1", "x11: screen 1"}));
}

TEST(CompositeTest, KeyCodesPastTheTablesAreRefusedBeforeAnyBackEnd)
{
    Rig rig;
    // 255 is the first refused code and 254 the last accepted one. 0x10004 would turn into key 4
    // if the code were cut to 16 bits before the check, and a release is refused just like a
    // press.
    for (uint32_t key : {255u, 256u, 0x10004u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(rig.sim->Keyboard({key, 0})) << key;
        EXPECT_FALSE(rig.sim->Keyboard({key, 1})) << key;
    }
    EXPECT_EQ(rig.Take(), Calls{});
    EXPECT_TRUE(rig.sim->Keyboard({254, 0}));
    rig.sim->ReleaseAll();
    EXPECT_EQ(rig.Take(), (Calls{"hid: key 254 down", "hid: key 254 up"}));
}

TEST(CompositeTest, CreatedSimulatorWorksWithoutTheVirtualDevice)
{
    // Must come before the simulator is created, since its constructor points DISPLAY at the
    // private server.
    kdtest::Display display;
    ASSERT_TRUE(display.ready()) << display.why();
    std::unique_ptr<IInputSimulator> sim = IInputSimulator::CreateInputSimulator();
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(sim->Mouse({0, 0, 0}));
    EXPECT_TRUE(sim->Keyboard({0, 0}));  // no key: accepted, nothing injected
    sim->ReleaseAll();
}

TEST(KeyTablesTest, Entries)
{
    const struct {
        int table;
        uint32_t usage;
        uint32_t value;
    } rows[] = {
        {0, 4, 0x41},     {0, 29, 0x5A},    {0, 39, 0x30},    {0, 40, 0x0D},    {0, 70, 0x2A},
        {0, 88, 0x0D},    {0, 98, 0x60},    {0, 115, 0x87},   {0, 231, 0x5C},   {0, 251, 0xB7},
        {0, 50, 0},       {0, 254, 0},      {5, 57, 1},       {5, 78, 15},      {5, 82, 0x102},
        {5, 225, 0x201},  {5, 229, 0x201},  {5, 115, 0x318},  {5, 44, 0x421},   {5, 39, 0x50A},
        {5, 29, 0x61A},   {5, 99, 0x710},   {5, 4 + 200, 0},  {6, 0, 0xFFFFFFFFu}, {6, 4, 65},
        {6, 44, 32},      {6, 41, 256},     {6, 40, 257},     {6, 58, 290},     {6, 98, 320},
        {6, 103, 336},    {6, 115, 313},    {6, 225, 340},    {6, 231, 347},    {6, 70, 0},
        {6, 50, 0},       {6, 100, 0},
    };
    for (const auto& r : rows) {
        // The table number is a template argument and so fixed when compiling; a row's number
        // picks one of three calls, and anything but 0 or 5 reads table 6.
        const auto& table = r.table == 0 ? GetKeyMap<0>() : r.table == 5 ? GetKeyMap<5>() : GetKeyMap<6>();
        EXPECT_EQ(table[r.usage], r.value) << "table " << r.table << " usage " << r.usage;
    }
}

TEST(TouchEventTest, LogForm)
{
    TouchEvent e{3, 100, 200, TouchEvent::kMove, 4, 5, 6, 7};
    EXPECT_EQ(ToString(e), "TouchEvent: id=3, x=100, y=200, state=kMove, orientation=4, major=5, minor=6, pressure=7");
    // No state has the value 9, so its name is printed as empty text and the other fields are
    // unaffected.
    e.state = 9;
    EXPECT_EQ(ToString(e), "TouchEvent: id=3, x=100, y=200, state=, orientation=4, major=5, minor=6, pressure=7");
}

}  // namespace
