// The virtual HID device among the hidraw devices: the entry's HID_ID (in
// device/uevent) gives vendor and product, its report descriptor
// (device/report_descriptor) the control collection.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "device/DeviceLog.h"
#include "device/input/VmultiInputSimulator.h"
#include "platform/fs/DeviceFile.h"

namespace ks::device {

namespace {

// This pair marks the collection that takes our reports. Page 0xFF00 lies in the vendor-defined
// range of HID usage pages, so ordinary mice and keyboards do not declare it.
constexpr uint16_t kControlUsagePage = 0xFF00;
constexpr uint16_t kControlUsage = 0x0001;

struct HardwareId {
    uint16_t vendor;
    uint16_t product;
};

// The ids the virtual device driver ships with, tried in this order.
constexpr HardwareId kCandidates[] = {
    {0x001F, 0xBA1C}, {0x002F, 0xBA2C}, {0x003F, 0xBA3C}, {0x004F, 0xBA4C}, {0x005F, 0xBA5C},
};

// A report descriptor is at most 4096 bytes (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::streamsize kMaxDescriptorBytes = 4096;

// Owns the open node for as long as the writer lives; each Write passes one whole report to it in
// a single call.
class HidrawWriter : public IReportWriter {
public:
    explicit HidrawWriter(std::unique_ptr<ks::platform::DeviceFile> node) : node_(std::move(node)) {}

    bool Write(const Report& report) override { return node_->Write(report.data(), report.size()); }

private:
    std::unique_ptr<ks::platform::DeviceFile> node_;
};

// The first line that parses decides. "HID_ID=0003:0000001F:0000BA1C" gives vendor 0x001F and
// product 0xBA1C. The result is false when the file cannot be opened, no line parses or a number
// exceeds 16 bits; use *id only after true.
bool ReadHardwareId(const std::filesystem::path& uevent, HardwareId* id)
{
    std::ifstream in(uevent);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // HID_ID=<bus>:<vendor>:<product>, each in hexadecimal.
        unsigned bus = 0, vendor = 0, product = 0;
        if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) {
            id->vendor = static_cast<uint16_t>(vendor);
            id->product = static_cast<uint16_t>(product);
            // The casts above drop high bits, so 0x1001F would pass for vendor 0x001F without this
            // range check.
            return vendor <= 0xFFFF && product <= 0xFFFF;
        }
    }
    return false;
}

bool ReadDescriptor(const std::filesystem::path& path, std::vector<uint8_t>* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> buffer(kMaxDescriptorBytes);
    in.read(buffer.data(), kMaxDescriptorBytes);
    // A descriptor shorter than the buffer ends the read early, which is the usual case; gcount()
    // gives the bytes really read. An empty file yields an empty vector and still counts as
    // success.
    bytes->assign(buffer.begin(), buffer.begin() + in.gcount());
    return true;
}

// The entries in name order, so that the same machine always gives the same device.
std::vector<std::filesystem::path> Entries(const std::string& sysClassHidraw)
{
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sysClassHidraw, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        KS_DEVICE_LOG(Loge, "SearchMatchingHwID",
                      fmt::format("Error({}) when {}: {}", ec.value(), "opendir(" + sysClassHidraw + ")", ec.message()));
    // Names compare as text, so hidraw10 comes before hidraw2; the order is stable but not
    // numeric.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Compares the ids first, so the descriptor is read only for entries that match them. Equal ids
// are not enough, because one device can expose several hidraw nodes; the control collection picks
// the right one.
bool CheckIfOurDevice(const std::filesystem::path& entry, const HardwareId& wanted)
{
    HardwareId id{};
    if (!ReadHardwareId(entry / "device" / "uevent", &id)) {
        KS_DEVICE_LOG(Loge, "CheckIfOurDevice", fmt::format("Error({}) when read {}", errno, (entry / "device/uevent").string()));
        return false;
    }
    if (id.vendor != wanted.vendor || id.product != wanted.product)
        return false;
    std::vector<uint8_t> descriptor;
    if (!ReadDescriptor(entry / "device" / "report_descriptor", &descriptor)) {
        KS_DEVICE_LOG(Loge, "CheckIfOurDevice",
                      fmt::format("Error({}) when read {}", errno, (entry / "device/report_descriptor").string()));
        return false;
    }
    for (const auto& [page, usage] : TopLevelCollections(descriptor)) {
        if (page == kControlUsagePage && usage == kControlUsage) {
            KS_DEVICE_LOG(Logi, "CheckIfOurDevice", "Found touch device..");
            return true;
        }
    }
    return false;
}

// Returns a writer for the first entry that both matches and opens. A matching node that cannot be
// opened is logged and passed over, so a later match still gets its chance; null means none was
// left.
std::unique_ptr<IReportWriter> SearchMatchingHwID(const std::vector<std::filesystem::path>& entries,
                                                  const std::string& devDir, const HardwareId& wanted)
{
    KS_DEVICE_LOG(Logi, "SearchMatchingHwID",
                  fmt::format("....looking for our HID device (with UP={:x} and Usage={:x})", kControlUsagePage,
                              kControlUsage));
    for (const std::filesystem::path& entry : entries) {
        if (!CheckIfOurDevice(entry, wanted))
            continue;
        // The entry's own name is also the node's name: ".../hidraw3" with devDir "/dev" becomes
        // "/dev/hidraw3".
        const std::string node = devDir + "/" + entry.filename().string();
        std::unique_ptr<ks::platform::DeviceFile> file = ks::platform::DeviceFile::Open(node);
        if (!file) {
            KS_DEVICE_LOG(Logi, "OpenDeviceInterface",
                          fmt::format("Error({}) when {}: {}", errno, "open(" + node + ")", std::strerror(errno)));
            continue;
        }
        KS_DEVICE_LOG(Logi, "OpenDeviceInterface", fmt::format("Create device file: {}", node));
        return std::make_unique<HidrawWriter>(std::move(file));
    }
    KS_DEVICE_LOG(Loge, "SearchMatchingHwID", "Failure: Could not find our HID device");
    return nullptr;
}

}  // namespace

// Walks the descriptor item by item and records page and usage of each collection opened at depth
// 0. The bytes 06 00 FF, 09 01, A1 01 set page 0xFF00, set usage 1 and open a collection, giving
// (0xFF00, 1). A truncated item ends the walk and keeps what was found before it.
std::vector<std::pair<uint16_t, uint16_t>> TopLevelCollections(const std::vector<uint8_t>& d)
{
    std::vector<std::pair<uint16_t, uint16_t>> found;
    std::vector<uint32_t> pageStack;
    uint32_t page = 0;
    uint32_t usage = 0;
    bool haveUsage = false;
    int depth = 0;
    size_t i = 0;
    while (i < d.size()) {
        const uint8_t prefix = d[i++];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (i >= d.size())
                break;
            // Here i stands on the size byte, so the step covers size, tag and data: for FE 03 10
            // and three data bytes it goes from 1 to 6.
            i += 2 + d[i];
            continue;
        }
        static constexpr size_t kSizes[] = {0, 1, 2, 4};
        // The low two bits are a size code, not a count: code 3 means four bytes.
        const size_t size = kSizes[prefix & 0x03];
        if (i + size > d.size())
            break;
        uint32_t value = 0;
        // Item data is little-endian: 00 FF becomes 0xFF00.
        for (size_t b = 0; b < size; ++b)
            value |= uint32_t{d[i + b]} << (8 * b);
        i += size;
        const uint8_t type = (prefix >> 2) & 0x03;
        const uint8_t tag = prefix >> 4;
        if (type == 1) {  // global
            if (tag == 0x0)
                page = value;
            else if (tag == 0xA)
                pageStack.push_back(page);
            else if (tag == 0xB && !pageStack.empty()) {
                page = pageStack.back();
                pageStack.pop_back();
            }
        } else if (type == 2) {  // local
            // Only the first usage before a main item counts, since that one names the collection;
            // later ones are skipped until the reset below.
            if (tag == 0x0 && !haveUsage) {
                usage = value;
                haveUsage = true;
            }
        } else if (type == 0) {  // main
            if (tag == 0xA) {
                if (depth == 0 && haveUsage) {
                    // A four-byte usage carries its own page.
                    const uint16_t p = static_cast<uint16_t>(usage > 0xFFFF ? usage >> 16 : page);
                    // Usage 0xFF000001 gives page 0xFF00 and usage 1 whatever page is current; a
                    // short usage 1 takes the current page.
                    found.emplace_back(p, static_cast<uint16_t>(usage & 0xFFFF));
                }
                ++depth;
            } else if (tag == 0xC && depth > 0) {
                // The depth guard in the condition above keeps a stray end item from taking depth
                // below zero, after which no collection would count as top-level.
                --depth;
            }
            // Local items apply to the next main item only, so every main item clears the usage,
            // while the page, a global item, carries on.
            haveUsage = false;
            usage = 0;
        }
    }
    return found;
}

// The candidate ids form the outer loop, so id order outranks name order: with 002F:BA2C at
// hidraw0 and 001F:BA1C at hidraw5, hidraw5 is chosen. The folder is listed once for all
// candidates; null means that none gave a node that opens.
std::unique_ptr<IReportWriter> OpenVmultiDevice(const std::string& sysClassHidraw, const std::string& devDir)
{
    const std::vector<std::filesystem::path> entries = Entries(sysClassHidraw);
    for (const HardwareId& candidate : kCandidates) {
        if (auto writer = SearchMatchingHwID(entries, devDir, candidate))
            return writer;
    }
    return nullptr;
}

}  // namespace ks::device
