// The virtual HID back end: its reports as bytes, what a refused write does,
// the coordinate corrector, and the device search over a hidraw tree built
// in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/input/VmultiInputSimulator.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/support/LogCaptureSink.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace ks::device;
using Bytes = std::vector<uint8_t>;

// Takes the device's place and copies each accepted report. A refused write counts in attempts but
// leaves no report, so the two numbers differ by the refusals.
class RecordingWriter : public IReportWriter {
public:
    bool Write(const Report& report) override
    {
        ++attempts;
        // Refuses as many writes as failNext says and then works again. errno is set right before
        // the return, because the caller logs it: EPIPE is 32 on Linux, the number the log check
        // looks for.
        if (failNext > 0) {
            --failNext;
            errno = EPIPE;
            return false;
        }
        reports.emplace_back(report.begin(), report.end());
        return true;
    }
    int failNext = 0;
    int attempts = 0;
    std::vector<Bytes> reports;
};

// A whole 65-byte report: the given head, zeros after it.
Bytes R(std::initializer_list<uint8_t> head)
{
    Bytes b(head);
    b.resize(kReportSize, 0);
    return b;
}

struct Rig {
    RecordingWriter* writer;
    std::unique_ptr<VmultiInputSimulator> sim;
    explicit Rig(CoordinateCorrector corrector = CoordinateCorrector())
    {
        auto w = std::make_unique<RecordingWriter>();
        writer = w.get();
        sim = std::make_unique<VmultiInputSimulator>(std::move(w), corrector);
    }
    // Empties the reports but leaves attempts as it is, so a test that counts attempts has to
    // reset that itself.
    std::vector<Bytes> Take() { return std::exchange(writer->reports, {}); }
};

TEST(VmultiReportTest, Keyboard)
{
    // One simulator runs through the rows, so each report holds the keys still down from the rows
    // above. The fourth byte has one bit per modifier, usage minus 224: 225 gives 0x02 and 231
    // gives 0x80, together 0x82. Up to six other keys follow from the sixth byte on in rising
    // order, so 40 (0x28) moves back as lower keys arrive, falls out when 9 makes seven, and
    // returns when 4 is lifted.
    Rig rig;
    const struct {
        KeyEvent event;
        Bytes report;
    } rows[] = {
        {{225, 0}, R({0x40, 0x09, 0x07, 0x02, 0x00, 0x00})},
        {{4, 0}, R({0x40, 0x09, 0x07, 0x02, 0x00, 0x04})},
        {{231, 0}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x04})},
        {{40, 0}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x04, 0x28})},
        {{5, 0}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x04, 0x05, 0x28})},
        {{0, 0}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x04, 0x05, 0x28})},  // no key takes no slot
        {{6, 0}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x04, 0x05, 0x06, 0x28})},
        {{7, 0}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x04, 0x05, 0x06, 0x07, 0x28})},
        {{8, 0}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x04, 0x05, 0x06, 0x07, 0x08, 0x28})},
        // A seventh key is held but does not fit the report.
        {{9, 0}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09})},
        {{4, 1}, R({0x40, 0x09, 0x07, 0x82, 0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x28})},
        {{225, 1}, R({0x40, 0x09, 0x07, 0x80, 0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x28})},
        {{224, 0}, R({0x40, 0x09, 0x07, 0x81, 0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x28})},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(rig.sim->Keyboard(r.event));
        EXPECT_EQ(rig.Take(), std::vector<Bytes>{r.report}) << r.event.key << " " << r.event.state;
    }
}

TEST(VmultiReportTest, MouseAndWheel)
{
    // Position and buttons carry over from row to row. Coordinates are halved and written low byte
    // first: 1000 becomes 500, F4 01, and 1001 gives the same. Left, right and middle have the
    // values 1, 2 and 4, so all three make 7. A wheel report repeats the last buttons and
    // position, and its amount goes out once: the next mouse row has 0 there again.
    Rig rig;
    const struct {
        const char* what;
        MouseEvent event;  // type 99: the wheel, amount in x
        Bytes report;
    } rows[] = {
        {"move to the far corner", {65535, 65535, 0}, R({0x40, 0x07, 0x03, 0x00, 0xFF, 0x7F, 0xFF, 0x7F, 0x00})},
        {"left down", {1000, 2000, 1}, R({0x40, 0x07, 0x03, 0x01, 0xF4, 0x01, 0xE8, 0x03, 0x00})},
        {"right down", {1000, 2000, 5}, R({0x40, 0x07, 0x03, 0x03, 0xF4, 0x01, 0xE8, 0x03, 0x00})},
        {"middle down", {1001, 2001, 3}, R({0x40, 0x07, 0x03, 0x07, 0xF4, 0x01, 0xE8, 0x03, 0x00})},
        {"wheel back one", {static_cast<uint16_t>(-1), 0, 99},
         R({0x40, 0x07, 0x03, 0x07, 0xF4, 0x01, 0xE8, 0x03, 0xFF})},
        {"wheel on", {3, 0, 99}, R({0x40, 0x07, 0x03, 0x07, 0xF4, 0x01, 0xE8, 0x03, 0x03})},
        {"left up", {4, 6, 2}, R({0x40, 0x07, 0x03, 0x06, 0x02, 0x00, 0x03, 0x00, 0x00})},
        {"right up", {4, 6, 6}, R({0x40, 0x07, 0x03, 0x04, 0x02, 0x00, 0x03, 0x00, 0x00})},
        {"middle up", {4, 6, 4}, R({0x40, 0x07, 0x03, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00})},
    };
    for (const auto& r : rows) {
        // 99 is a marker of this table alone, and x then carries the amount: 65535 is cast back to
        // -1 and goes out as 0xFF.
        if (r.event.type == 99)
            EXPECT_TRUE(rig.sim->Wheel(static_cast<int16_t>(r.event.x))) << r.what;
        else
            EXPECT_TRUE(rig.sim->Mouse(r.event)) << r.what;
        EXPECT_EQ(rig.Take(), std::vector<Bytes>{r.report}) << r.what;
    }
}

// Builds the expected touch report: three head bytes, two contact slots of ten bytes, then the
// count, with zeros to the full size. An empty list gives an empty slot.
Bytes Touch(std::initializer_list<uint8_t> a, std::initializer_list<uint8_t> b, uint8_t count)
{
    Bytes r = {0x40, 0x16, 0x01};
    Bytes ca(a), cb(b);
    ca.resize(10, 0);
    cb.resize(10, 0);
    r.insert(r.end(), ca.begin(), ca.end());
    r.insert(r.end(), cb.begin(), cb.end());
    r.push_back(count);
    r.resize(kReportSize, 0);
    return r;
}

// Contact: status, id, x/2, y/2, width 20, height 30.
#define CONTACT(status, id, x, y) \
    {status, id, (x) & 0xFF, (x) >> 8, (y) & 0xFF, (y) >> 8, 20, 0, 30, 0}

// Contacts are listed by id, not by order of arrival: finger 1 comes second and takes the first
// slot.
TEST(VmultiReportTest, MultiTouchFramesCarryEveryContactTwoByTwo)
{
    Rig rig;
    EXPECT_TRUE(rig.sim->Touch({2, 2000, 4000, TouchEvent::kDown}));
    EXPECT_EQ(rig.Take(), std::vector<Bytes>{Touch(CONTACT(7, 2, 1000, 2000), {}, 1)});
    EXPECT_TRUE(rig.sim->Touch({1, 200, 400, TouchEvent::kDown}));
    EXPECT_EQ(rig.Take(), std::vector<Bytes>{Touch(CONTACT(7, 1, 100, 200), CONTACT(7, 2, 1000, 2000), 2)});
    // The id is cut to one byte, so 0x103 shows as 3. Three contacts need two reports; the first
    // carries the total of 3 and the second a count of 0.
    EXPECT_TRUE(rig.sim->Touch({0x103, 6000, 8000, TouchEvent::kDown}));
    EXPECT_EQ(rig.Take(), (std::vector<Bytes>{Touch(CONTACT(7, 1, 100, 200), CONTACT(7, 2, 1000, 2000), 3),
                                              Touch(CONTACT(7, 3, 3000, 4000), {}, 0)}));
    // The lifted contact is reported once, with status 4, and then dropped.
    EXPECT_TRUE(rig.sim->Touch({2, 2002, 4002, TouchEvent::kUp}));
    EXPECT_EQ(rig.Take(), (std::vector<Bytes>{Touch(CONTACT(7, 1, 100, 200), CONTACT(4, 2, 1001, 2001), 3),
                                              Touch(CONTACT(7, 3, 3000, 4000), {}, 0)}));
    EXPECT_TRUE(rig.sim->Touch({1, 400, 400, TouchEvent::kMove}));
    EXPECT_EQ(rig.Take(), std::vector<Bytes>{Touch(CONTACT(7, 1, 200, 200), CONTACT(7, 3, 3000, 4000), 2)});
}

// Mouse, Keyboard and Wheel return false on a refused write, which lets a composite try its next
// back end, while Touch returns true. The state changes in either case: the refused left button
// and modifier 225 show up as 0x01 and 0x02 in the reports that follow.
TEST(VmultiReportTest, RefusedWriteFallsBackExceptForTouchAndKeepsTheState)
{
    footingtest::CaptureSink& log = footingtest::FacadeCapture();
    log.Clear();
    Rig rig;
    rig.writer->failNext = 1;
    EXPECT_FALSE(rig.sim->Mouse({1000, 2000, 1}));
    EXPECT_EQ(log.Count("failed HidD_SetOutputReport 32"), 1u);
    rig.writer->failNext = 1;
    EXPECT_FALSE(rig.sim->Keyboard({225, 0}));
    rig.writer->failNext = 1;
    EXPECT_FALSE(rig.sim->Wheel(int16_t{1}));
    EXPECT_TRUE(rig.sim->Keyboard({4, 0}));
    EXPECT_TRUE(rig.sim->Mouse({1000, 2000, 0}));
    EXPECT_EQ(rig.Take(), (std::vector<Bytes>{R({0x40, 0x09, 0x07, 0x02, 0x00, 0x04}),
                                              R({0x40, 0x07, 0x03, 0x01, 0xF4, 0x01, 0xE8, 0x03, 0x00})}));

    // Three contacts make a frame of two reports, which is what the check for a single attempt
    // needs.
    rig.sim->Touch({1, 0, 0, TouchEvent::kDown});
    rig.sim->Touch({2, 0, 0, TouchEvent::kDown});
    rig.sim->Touch({3, 0, 0, TouchEvent::kDown});
    rig.Take();
    rig.writer->attempts = 0;
    rig.writer->failNext = 1;
    // The frame stops at its first refused report.
    EXPECT_TRUE(rig.sim->Touch({3, 0, 0, TouchEvent::kUp}));
    EXPECT_EQ(rig.writer->attempts, 1);
    // Finger 3 is gone from the state although the frame with its lift was refused, so this frame
    // lists two contacts.
    EXPECT_TRUE(rig.sim->Touch({1, 0, 0, TouchEvent::kMove}));
    EXPECT_EQ(rig.Take(), std::vector<Bytes>{Touch(CONTACT(7, 1, 0, 0), CONTACT(7, 2, 0, 0), 2)});
}

TEST(CoordinateCorrectorTest, PictureOnThePanel)
{
    // The values are fractions of 65535 along the panel, rounded down. 1920x1080 on 1920x1200
    // leaves 120 rows, 60 of them above: 60 / 1200 gives 3276 and 1080 / 1200 gives 58981.
    // 1600x1200 on 1920x1080 shrinks to 1440x1080 with 240 columns on each side, giving 8191 and
    // 49151. A zero in either size falls back to the whole panel.
    const struct {
        uint32_t w, h, aw, ah;
        TargetRect rect;
    } rows[] = {
        {1920, 1080, 1920, 1200, {0, 3276, 65535, 58981}},
        {1600, 1200, 1920, 1080, {8191, 0, 49151, 65535}},
        {1920, 1080, 3840, 2160, {0, 0, 65535, 65535}},
        {1920, 1080, 1920, 1080, {0, 0, 65535, 65535}},
        {0, 1080, 1920, 1080, {0, 0, 65535, 65535}},
        {1920, 1080, 1920, 0, {0, 0, 65535, 65535}},
    };
    for (const auto& r : rows) {
        const TargetRect got = CoordinateCorrector::PictureRect(r.w, r.h, r.aw, r.ah);
        EXPECT_EQ(got, r.rect) << r.w << "x" << r.h << " on " << r.aw << "x" << r.ah << ": " << got.x << "," << got.y
                               << " " << got.width << "x" << got.height;
    }
}

TEST(CoordinateCorrectorTest, RotationThenRectangle)
{
    const TargetRect letterbox{0, 3276, 65535, 58981};
    // With M for 65535, rotation 1 maps x,y to y,M-x, rotation 2 to M-x,M-y and rotation 3 to
    // M-y,x, so 100,200 becomes 65335,100. The rectangle is applied to the rotated point: under
    // rotation 1 the corner 0,0 first becomes 0,65535 and then lands at 3276 + 58981 = 62257. A
    // default rectangle changes nothing.
    const struct {
        uint32_t orientation;
        TargetRect rect;
        uint16_t x, y, ex, ey;
    } rows[] = {
        {0, {}, 100, 200, 100, 200},     {1, {}, 0, 0, 0, 65535},           {1, {}, 65535, 0, 0, 0},
        {2, {}, 0, 0, 65535, 65535},     {3, {}, 0, 0, 65535, 0},           {3, {}, 100, 200, 65335, 100},
        {0, letterbox, 0, 0, 0, 3276},   {0, letterbox, 65535, 65535, 65535, 62257},
        {1, letterbox, 0, 0, 0, 62257},  {7, {}, 100, 200, 100, 200},  // unknown rotation: none
    };
    for (const auto& r : rows) {
        uint16_t x = r.x, y = r.y;
        CoordinateCorrector(r.orientation, r.rect).Map(&x, &y);
        EXPECT_EQ(x, r.ex) << r.orientation << " " << r.x << "," << r.y;
        EXPECT_EQ(y, r.ey) << r.orientation << " " << r.x << "," << r.y;
    }
}

TEST(CoordinateCorrectorTest, MonitorChoice)
{
    footingtest::CaptureSink& log = footingtest::FacadeCapture();
    log.Clear();
    // Monitor 2 is 1080x1920 on a 1920x1080 panel. Compared as they stand, the sizes would leave
    // bars at the sides; the whole rectangle expected below holds because the rotation is taken
    // into account first.
    const std::vector<MonitorPlacement> monitors = {
        {0, 0, 1920, 1080, false, 0, 1920, 1080},
        {1920, 0, 1920, 1080, true, 0, 1920, 1200},
        {3840, 0, 1080, 1920, false, 1, 1920, 1080},  // turned on its side
    };
    // kPrimary picks monitor 1 by its flag. Index 3 is one past the end and gives no rotation, the
    // whole panel and one log line.
    const struct {
        uint32_t index;
        uint32_t orientation;
        TargetRect rect;
    } rows[] = {
        {CoordinateCorrector::kPrimary, 0, {0, 3276, 65535, 58981}},
        {0, 0, {}},
        {2, 1, {}},
        {3, 0, {}},
    };
    for (const auto& r : rows) {
        const CoordinateCorrector c = CoordinateCorrector::FromMonitors(monitors, r.index);
        EXPECT_EQ(c.orientation(), r.orientation) << r.index;
        EXPECT_EQ(c.rect(), r.rect) << r.index;
    }
    EXPECT_EQ(log.Count("No screen found, id = 3"), 1u);
    // Without a primary output the desktop's first monitor is taken.
    EXPECT_EQ(CoordinateCorrector::FromMonitors({monitors[2]}, CoordinateCorrector::kPrimary).orientation(), 1u);
}

TEST(CoordinateCorrectorTest, XvfbMonitor)
{
    kdtest::Display display;
    ASSERT_TRUE(display.ready()) << display.why();
    const std::vector<MonitorPlacement> monitors = QueryMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, kdtest::kScreenWidth);
    EXPECT_EQ(monitors[0].height, kdtest::kScreenHeight);
    const CoordinateCorrector primary = CoordinateCorrector::ForMonitor(CoordinateCorrector::kPrimary);
    EXPECT_EQ(primary.orientation(), 0u);
    EXPECT_EQ(primary.rect(), TargetRect{});
}

// A hidraw tree: <root>/sys/<entry>/device/{uevent,report_descriptor} and
// <root>/dev/<entry>.
class HidrawTree {
public:
    HidrawTree() : root_(folders_.path("hid"))
    {
        std::filesystem::create_directories(root_ + "/sys");
        std::filesystem::create_directories(root_ + "/dev");
    }
    // Adds one device to the tree. With node false it is listed under sys but has no file under
    // dev, so it can be found and then not opened.
    void Add(const std::string& entry, const std::string& hidId, const Bytes& descriptor, bool node = true)
    {
        const std::string dir = root_ + "/sys/" + entry + "/device";
        std::filesystem::create_directories(dir);
        kstest::WriteFile(dir + "/uevent", "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=test\n");
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file before a search reads it.
        std::ofstream(dir + "/report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
        if (node)
            kstest::WriteFile(root_ + "/dev/" + entry, "");
    }
    std::unique_ptr<IReportWriter> Open() { return OpenVmultiDevice(root_ + "/sys", root_ + "/dev"); }
    std::string Node(const std::string& entry) const { return root_ + "/dev/" + entry; }

private:
    // Declared before root_, which the constructor builds from it; the other way round root_ would
    // use folders not yet constructed.
    kstest::TempFolders folders_;
    std::string root_;
};

// Keyboard, mouse and digitizer collections, then the vendor-defined control
// collection (page 0xFF00, usage 1) with a nested one of its own.
const Bytes kVirtualDeviceDescriptor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x07, 0x75, 0x08, 0x95, 0x08, 0x81, 0x00, 0xC0,
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x81, 0x02, 0xC0, 0xC0,
    0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x81, 0x02, 0xC0,
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x40, 0x09, 0x02, 0xA1, 0x02, 0x91, 0x02, 0xC0, 0xC0,
};
const Bytes kKeyboardDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x81, 0x00, 0xC0};

TEST(HidrawSearchTest, TopLevelCollections)
{
    using Collections = std::vector<std::pair<uint16_t, uint16_t>>;
    // Four entries in descriptor order: collections nested inside another are not listed.
    EXPECT_EQ(TopLevelCollections(kVirtualDeviceDescriptor),
              (Collections{{0x01, 0x06}, {0x01, 0x02}, {0x0D, 0x04}, {0xFF00, 0x01}}));
    // A four-byte usage names its page; push and pop keep the page around a
    // collection; a cut item ends the walk.
    EXPECT_EQ(TopLevelCollections({0x0B, 0x01, 0x00, 0x00, 0xFF, 0xA1, 0x01, 0xC0, 0x05, 0x0C, 0xA4, 0x05, 0x01, 0xB4,
                                   0x09, 0x01, 0xA1, 0x01, 0xC0, 0x06, 0x00}),
              (Collections{{0xFF00, 0x01}, {0x0C, 0x01}}));
    EXPECT_EQ(TopLevelCollections({}), Collections{});
}

TEST(HidrawSearchTest, CandidatesAreTriedInOrder)
{
    footingtest::CaptureSink& log = footingtest::FacadeCapture();
    log.Clear();
    // The search goes candidate by candidate through the tree: two candidates match nothing and
    // the third fits hidraw1. That makes three lines for looking and two for failing; hidraw0 is
    // passed over although its name comes first.
    HidrawTree tree;
    tree.Add("hidraw0", "0003:0000046D:0000C52B", kKeyboardDescriptor);
    tree.Add("hidraw1", "0003:0000003F:0000BA3C", kVirtualDeviceDescriptor);
    tree.Add("hidraw2", "0003:0000005F:0000BA5C", kVirtualDeviceDescriptor);
    std::unique_ptr<IReportWriter> writer = tree.Open();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(log.Count("looking for our HID device (with UP=ff00 and Usage=1)"), 3u);
    EXPECT_EQ(log.Count("Failure: Could not find our HID device"), 2u);
    EXPECT_EQ(log.Count("Create device file: " + tree.Node("hidraw1")), 1u);

    Report report{};
    report[0] = 0x40;
    report[64] = 0x99;
    ASSERT_TRUE(writer->Write(report));
    // The length is given because the report holds zero bytes, which would end a plain C string.
    EXPECT_EQ(kstest::ReadFile(tree.Node("hidraw1")), std::string(reinterpret_cast<const char*>(report.data()), 65));
}

TEST(HidrawSearchTest, NoDevice)
{
    footingtest::CaptureSink& log = footingtest::FacadeCapture();
    const struct {
        const char* what;
        const char* hidId;
        Bytes descriptor;
        bool node;
    } rows[] = {
        {"the ids without the control collection", "0003:0000001F:0000BA1C", kKeyboardDescriptor, true},
        {"an unknown product", "0003:0000001F:0000BA1D", kVirtualDeviceDescriptor, true},
        {"a device node that does not open", "0003:0000001F:0000BA1C", kVirtualDeviceDescriptor, false},
        {"an unreadable id", "junk", kVirtualDeviceDescriptor, true},
    };
    for (const auto& r : rows) {
        // Cleared for each row, or the five failures of each search would add up.
        log.Clear();
        HidrawTree tree;
        tree.Add("hidraw0", r.hidId, r.descriptor, r.node);
        EXPECT_EQ(tree.Open(), nullptr) << r.what;
        // Each search logs five failures, one per candidate, so ids that fit do not end it early
        // when the collection is absent or the node does not open.
        EXPECT_EQ(log.Count("Failure: Could not find our HID device"), 5u) << r.what;
    }
    log.Clear();
    // A folder that does not exist is treated like one without devices: the search returns null
    // after the same five failures and does not throw.
    EXPECT_EQ(OpenVmultiDevice("/nonexistent/hidraw", "/nonexistent"), nullptr);
    EXPECT_EQ(log.Count("Failure: Could not find our HID device"), 5u);
}

}  // namespace
