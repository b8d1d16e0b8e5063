/*
 * Turns key, mouse, wheel and touch events into HID output reports and hands them to an
 * IReportWriter. Points first pass through a CoordinateCorrector, built from the monitor list,
 * which turns them by the monitor's rotation and squeezes them into the area the picture covers.
 * VmultiDevice then folds the event into the state it holds (modifiers, pressed keys, buttons,
 * last point, contacts) and rebuilds the one shared report buffer from that state. Reports
 * therefore carry what is held now, not what changed, so a state field left stale would be
 * repeated in later reports.
 */
#include "device/input/VmultiInputSimulator.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "device/DeviceLog.h"

namespace ks::device {

namespace {

constexpr uint8_t kReportId = 0x40;
constexpr uint8_t kKeyboardCollection = 0x07;
constexpr uint8_t kMouseCollection = 0x03;
constexpr uint8_t kTouchCollection = 0x01;
constexpr uint8_t kTouchDown = 7;
constexpr uint8_t kTouchLifted = 4;
constexpr uint16_t kContactWidth = 20;
constexpr uint16_t kContactHeight = 30;
constexpr size_t kMaxKeys = 6;  // the keyboard report's usage slots

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void Put16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// ---- coordinate corrector ----

CoordinateCorrector::CoordinateCorrector(uint32_t orientation, TargetRect rect)
    : orientation_(orientation <= 3 ? orientation : 0), rect_(rect)
{
}

// Gives the picture's place as fractions of the panel scaled to 65535. A 1024x768 picture on a
// 1920x1080 panel is fitted to 1440x1080, so x is 8191, y 0, width 49151 and height 65535.
TargetRect CoordinateCorrector::PictureRect(uint32_t w, uint32_t h, uint32_t aw, uint32_t ah)
{
    if (w == 0 || h == 0 || aw == 0 || ah == 0)
        return {};
    uint32_t pw = 0, ph = 0;
    // Compares the aspect ratios by cross-multiplying in 64 bits, which avoids both rounding and
    // overflow. When the panel is relatively taller, the picture takes its full width and the bars
    // lie above and below; otherwise it takes the full height and the bars lie at the sides. Equal
    // ratios take the first branch and fill the panel.
    if (uint64_t{ah} * w >= uint64_t{h} * aw) {
        pw = aw;
        ph = static_cast<uint32_t>(uint64_t{aw} * h / w);
    } else {
        ph = ah;
        pw = static_cast<uint32_t>(uint64_t{ah} * w / h);
    }
    TargetRect r;
    r.x = static_cast<int32_t>((aw - pw) * 0.5 / aw * 65535);
    r.y = static_cast<int32_t>((ah - ph) * 0.5 / ah * 65535);
    r.width = static_cast<int32_t>(static_cast<double>(pw) / aw * 65535);
    r.height = static_cast<int32_t>(static_cast<double>(ph) / ah * 65535);
    return r;
}

CoordinateCorrector CoordinateCorrector::FromMonitors(const std::vector<MonitorPlacement>& monitors, uint32_t index)
{
    const MonitorPlacement* m = nullptr;
    if (index == kPrimary) {
        for (const MonitorPlacement& candidate : monitors) {
            if (candidate.primary) {
                m = &candidate;
                break;
            }
        }
        // A server without a primary output still has a first monitor,
        // which is where its desktop starts.
        if (!m && !monitors.empty())
            m = &monitors.front();
    } else if (index < monitors.size()) {
        m = &monitors[index];
    }
    // Reached with an empty list as well as with an index past its end; the default corrector has
    // no rotation and the full rectangle.
    if (!m) {
        KS_DEVICE_LOG(Loge, "FindMonitor", fmt::format("No screen found, id = {}", static_cast<int32_t>(index)));
        return CoordinateCorrector();
    }
    // The mode is the panel's unrotated size; compare it in the picture's orientation.
    const bool sideways = m->orientation == 1 || m->orientation == 3;
    // At 90° and 270° the sides swap, so a 1920x1080 mode is compared as 1080x1920.
    const int32_t aw = sideways ? m->modeHeight : m->modeWidth;
    const int32_t ah = sideways ? m->modeWidth : m->modeHeight;
    // A negative size would turn into a huge unsigned one; clamped to 0 it makes PictureRect
    // return the full rectangle instead.
    return CoordinateCorrector(m->orientation,
                               PictureRect(static_cast<uint32_t>(std::max(0, m->width)),
                                           static_cast<uint32_t>(std::max(0, m->height)),
                                           static_cast<uint32_t>(std::max(0, aw)), static_cast<uint32_t>(std::max(0, ah))));
}

CoordinateCorrector CoordinateCorrector::ForMonitor(uint32_t index)
{
    return FromMonitors(QueryMonitors(), index);
}

void CoordinateCorrector::Map(uint16_t* x, uint16_t* y) const
{
    // Both inputs are copied to wider locals first, because the quarter turns need the old x after
    // the new one is known. With orientation 1 the point (0, 0) becomes (0, 65535); the rectangle
    // is applied to the turned point, so its x and width refer to the rotated picture.
    uint32_t rx = *x, ry = *y;
    switch (orientation_) {
    case 1: rx = *y; ry = 65535u - *x; break;
    case 2: rx = 65535u - *x; ry = 65535u - *y; break;
    case 3: rx = 65535u - *y; ry = *x; break;
    default: break;
    }
    *x = static_cast<uint16_t>(static_cast<int64_t>(rx / 65535.0 * rect_.width + rect_.x));
    *y = static_cast<uint16_t>(static_cast<int64_t>(ry / 65535.0 * rect_.height + rect_.y));
}

// ---- device ----

VmultiDevice::VmultiDevice(std::unique_ptr<IReportWriter> writer) : writer_(std::move(writer)) {}

VmultiDevice::~VmultiDevice() = default;

// Writes report_ as it stands, so the caller must have filled it completely; `function` only
// labels the log line.
bool VmultiDevice::Send(const char* function)
{
    if (writer_->Write(report_))
        return true;
    KS_DEVICE_LOG(Loge, function, fmt::format("failed HidD_SetOutputReport {}", errno));
    return false;
}

// State 0 is a press and any other value a release. The event only updates the held sets; the
// report is then built from them.
bool VmultiDevice::UpdateKeyboard(const KeyEvent& event)
{
    const bool press = event.state == 0;
    // Usages 224 to 231 are the modifiers and get one bit each instead of a slot: 225 sets bit 1,
    // 0x02.
    if (event.key >= 224 && event.key <= 231) {
        const uint8_t bit = static_cast<uint8_t>(1u << (event.key - 224));
        modifiers_ = press ? (modifiers_ | bit) : (modifiers_ & ~bit);
    } else if ((event.key & 0xFF) != 0) {
        // Usage 0 is no key: kept in the set it would take a slot of a real one.
        const uint8_t usage = static_cast<uint8_t>(event.key & 0xFF);
        if (press)
            pressed_.insert(usage);
        else
            pressed_.erase(usage);
    }
    report_.fill(0);
    report_[0] = kReportId;
    report_[1] = 0x09;
    report_[2] = kKeyboardCollection;
    report_[3] = modifiers_;
    size_t slot = 0;
    // The set keeps usages ascending and ignores repeated presses. With more than six keys held
    // the six lowest are sent; the others stay in the set and appear once a slot is free.
    for (auto it = pressed_.begin(); it != pressed_.end() && slot < kMaxKeys; ++it)
        report_[5 + slot++] = *it;
    return Send("UpdateKeyboard");
}

bool VmultiDevice::SendMouse(int8_t wheel, const char* function)
{
    report_.fill(0);
    report_[0] = kReportId;
    report_[1] = 0x07;
    report_[2] = kMouseCollection;
    report_[3] = buttons_;
    Put16(&report_[4], lastX_);
    Put16(&report_[6], lastY_);
    report_[8] = static_cast<uint8_t>(wheel);
    return Send(function);
}

bool VmultiDevice::UpdateMouse(uint16_t type, uint16_t x, uint16_t y)
{
    // Other types, such as a plain move, keep the held buttons, so a drag goes on: type 1 and then
    // 5 gives 0x03, and a following 2 leaves 0x02.
    switch (type) {
    case 1: buttons_ |= 0x01; break;
    case 2: buttons_ &= ~0x01; break;
    case 5: buttons_ |= 0x02; break;
    case 6: buttons_ &= ~0x02; break;
    case 3: buttons_ |= 0x04; break;
    case 4: buttons_ &= ~0x04; break;
    default: break;
    }
    // Halving brings 0 to 65535 into the report's range of 0 to 32767.
    lastX_ = x >> 1;
    lastY_ = y >> 1;
    return SendMouse(0, "UpdateMouse");
}

// Resends the held buttons and the last point with the wheel byte, so that turning the wheel
// neither releases a button nor moves the pointer.
bool VmultiDevice::UpdateWheel(int16_t amount)
{
    return SendMouse(static_cast<int8_t>(amount & 0xFF), "UpdateMouse");
}

// Sends one frame with every contact still held, not just the one that changed, in ascending order
// of touch id.
bool VmultiDevice::UpdateMultiTouch(const TouchEvent& e)
{
    std::array<uint8_t, 10> contact{};
    contact[0] = e.state == TouchEvent::kUp ? kTouchLifted
                 : (e.state == TouchEvent::kDown || e.state == TouchEvent::kMove) ? kTouchDown
                                                                                   : 0;
    contact[1] = static_cast<uint8_t>(e.id & 0xFF);
    Put16(&contact[2], e.x >> 1);
    Put16(&contact[4], e.y >> 1);
    Put16(&contact[6], kContactWidth);
    Put16(&contact[8], kContactHeight);
    contacts_[e.id] = contact;

    // The pointers stay valid because contacts_ is not changed again until the frame has been
    // sent.
    std::vector<const std::array<uint8_t, 10>*> all;
    for (const auto& [id, c] : contacts_)
        all.push_back(&c);
    bool ok = true;
    // Two contacts fit in a report. Three make two reports: the first has count 3, the second has
    // count 0 and its second contact all zero.
    for (size_t k = 0; k < all.size(); k += 2) {
        report_.fill(0);
        report_[0] = kReportId;
        report_[1] = 0x16;
        report_[2] = kTouchCollection;
        std::memcpy(&report_[3], all[k]->data(), 10);
        if (k + 1 < all.size())
            std::memcpy(&report_[13], all[k + 1]->data(), 10);
        report_[23] = k == 0 ? static_cast<uint8_t>(all.size()) : 0;
        if (!Send("UpdateMultiTouch")) {
            ok = false;
            // A frame is given up at its first failed report, since the later ones only continue
            // it.
            break;
        }
    }
    // Erased only after sending, so that the lifted status goes out once; erased earlier, the
    // contact would vanish without it. This happens even when the send failed.
    if (e.state == TouchEvent::kUp)
        contacts_.erase(e.id);
    return ok;
}

// ---- back end ----

VmultiInputSimulator::VmultiInputSimulator(std::unique_ptr<IReportWriter> writer, CoordinateCorrector corrector)
    : corrector_(corrector), device_(std::move(writer))
{
}

VmultiInputSimulator::~VmultiInputSimulator() = default;

std::unique_ptr<IInputSimulator> VmultiInputSimulator::Create()
{
    CoordinateCorrector corrector = CoordinateCorrector::ForMonitor(CoordinateCorrector::kPrimary);
    std::unique_ptr<IReportWriter> writer = OpenVmultiDevice();
    if (!writer)
        return nullptr;
    return std::make_unique<VmultiInputSimulator>(std::move(writer), corrector);
}

// The cast turns -1 into kPrimary, so -1 selects the primary monitor. Only later events use the
// new mapping; contacts already held keep their stored points.
void VmultiInputSimulator::SetScreen(int monitorIndex)
{
    corrector_ = CoordinateCorrector::ForMonitor(static_cast<uint32_t>(monitorIndex));
}

bool VmultiInputSimulator::Keyboard(const KeyEvent& event)
{
    return device_.UpdateKeyboard(event);
}

bool VmultiInputSimulator::Touch(const TouchEvent& event)
{
    TouchEvent corrected = event;
    corrector_.Map(&corrected.x, &corrected.y);
    device_.UpdateMultiTouch(corrected);
    return true;
}

bool VmultiInputSimulator::Wheel(const int16_t& amount)
{
    return device_.UpdateWheel(amount);
}

// The point is mapped for button events too, since each mouse report carries a position along with
// the buttons.
bool VmultiInputSimulator::Mouse(const MouseEvent& event)
{
    uint16_t x = event.x, y = event.y;
    corrector_.Map(&x, &y);
    return device_.UpdateMouse(event.type, x, y);
}

void VmultiInputSimulator::ReleaseAll() {}

}  // namespace ks::device
