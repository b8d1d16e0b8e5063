// The virtual HID back end: keyboard, absolute mouse and multi-touch input
// as 65-byte output reports to a virtual HID device that presents all three
// behind a vendor-defined control collection (usage page 0xFF00, usage 1).
// The device is looked for among the hidraw devices; without one, Create
// gives an empty pointer and the composite runs on X11 alone.
//
// Report layouts (multi-byte fields little-endian, byte 0 the report id 0x40,
// byte 1 the count of bytes from byte 2 on, the rest of the 65 bytes zero):
//   keyboard     40 09 07 modifiers 00 usage*6 (ascending, 0 when free)
//   mouse        40 07 03 buttons x16 y16 wheel8     x, y already halved
//   multi-touch  40 16 01 contactA contactB count    count only in a frame's
//                                                    first report
//   contact      status id x16 y16 20 30   (status 7 down or moving,
//                                           4 lifted; id the low byte)
//
// One thread at a time; writes are synchronous.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/input/InputSimulator.h"

namespace ks::device {

constexpr size_t kReportSize = 65;
using Report = std::array<uint8_t, kReportSize>;

// Where the reports go: the device, or a test's recorder.
class IReportWriter {
public:
    virtual ~IReportWriter() = default;
    // False (errno set) when the report was not taken.
    virtual bool Write(const Report& report) = 0;
};

// Looks for the device of each known vendor and product id in turn among
// `sysClassHidraw`'s entries and opens the first match as `devDir`/<entry>;
// empty when there is none. The folders are parameters for tests.
std::unique_ptr<IReportWriter> OpenVmultiDevice(const std::string& sysClassHidraw = "/sys/class/hidraw",
                                                const std::string& devDir = "/dev");

// The top-level collections (usage page, usage) of a HID report descriptor.
std::vector<std::pair<uint16_t, uint16_t>> TopLevelCollections(const std::vector<uint8_t>& descriptor);

struct TargetRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 65535;
    int32_t height = 65535;
    bool operator==(const TargetRect& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// A monitor as XRandR shows it: its place on the desktop, the CRTC's
// rotation as 0 none, 1 90°, 2 180°, 3 270°, and the mode the panel is
// driven with (unrotated).
struct MonitorPlacement {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
    uint32_t orientation = 0;
    int32_t modeWidth = 0;
    int32_t modeHeight = 0;
};

// The monitors of $DISPLAY in XRandR's order; empty without a display.
std::vector<MonitorPlacement> QueryMonitors();

// Maps the events' 0 to 65535 coordinates onto the picture of one monitor:
// first its rotation, then the part of the panel that the desktop picture
// covers when the panel's aspect ratio differs.
class CoordinateCorrector {
public:
    static constexpr uint32_t kPrimary = 0xFFFFFFFFu;

    explicit CoordinateCorrector(uint32_t orientation = 0, TargetRect rect = {});
    // kPrimary picks the primary monitor (else the first); an index past the
    // list logs "No screen found" and maps unchanged.
    static CoordinateCorrector ForMonitor(uint32_t index);
    static CoordinateCorrector FromMonitors(const std::vector<MonitorPlacement>& monitors, uint32_t index);
    // A W x H picture kept in its aspect ratio on an AW x AH panel; the full
    // rectangle when any size is 0.
    static TargetRect PictureRect(uint32_t w, uint32_t h, uint32_t aw, uint32_t ah);

    void Map(uint16_t* x, uint16_t* y) const;
    uint32_t orientation() const { return orientation_; }
    const TargetRect& rect() const { return rect_; }

private:
    uint32_t orientation_;
    TargetRect rect_;
};

// The device's input state and its reports.
class VmultiDevice {
public:
    explicit VmultiDevice(std::unique_ptr<IReportWriter> writer);
    ~VmultiDevice();

    bool UpdateKeyboard(const KeyEvent& event);
    // x and y already corrected; the buttons follow `type` as in MouseEvent.
    bool UpdateMouse(uint16_t type, uint16_t x, uint16_t y);
    bool UpdateWheel(int16_t amount);
    // False when a report of the frame was not taken.
    bool UpdateMultiTouch(const TouchEvent& corrected);

private:
    bool Send(const char* function);
    bool SendMouse(int8_t wheel, const char* function);

    std::unique_ptr<IReportWriter> writer_;
    Report report_{};
    std::map<uint32_t, std::array<uint8_t, 10>> contacts_;  // by touch id
    uint8_t buttons_ = 0;                                   // bit 0 left, 1 right, 2 middle
    uint16_t lastX_ = 0;
    uint16_t lastY_ = 0;
    uint8_t modifiers_ = 0;
    std::set<uint8_t> pressed_;
};

class VmultiInputSimulator : public IInputSimulator {
public:
    VmultiInputSimulator(std::unique_ptr<IReportWriter> writer, CoordinateCorrector corrector);
    ~VmultiInputSimulator() override;

    // The device on the primary monitor; empty when no device was found.
    static std::unique_ptr<IInputSimulator> Create();

    void SetScreen(int monitorIndex) override;
    bool Keyboard(const KeyEvent& event) override;
    bool Touch(const TouchEvent& event) override;  // true also when a report was not taken
    bool Wheel(const int16_t& amount) override;
    bool Mouse(const MouseEvent& event) override;
    void ReleaseAll() override;

private:
    CoordinateCorrector corrector_;
    VmultiDevice device_;
};

}  // namespace ks::device
