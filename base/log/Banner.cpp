/*
 * Builds the multi-line description of the machine that the logger writes when it starts.
 * SystemBanner fills one fixed template from the ks functions, the platform layer and the helpers
 * here, which read sysfs directly. The helpers answer a missing file with an empty text, "Unknown"
 * or 0, so the template keeps its shape. AdapterList does most of the work: it lists the DRM
 * folder once, then pairs each card with its connectors by name.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "base/kssystem/KsSystem.h"
#include "base/log/Internal.h"
#include "platform/sys/System.h"

namespace ks::log {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened leaves the line empty; only the end of the line is trimmed.
std::string ReadLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

unsigned long Hex(const std::string& text)
{
    // Base 16 accepts the "0x" that sysfs writes: "0x8086" gives 32902, which {:x} prints as 8086
    // again.
    return text.empty() ? 0 : std::strtoul(text.c_str(), nullptr, 16);
}

std::string DeviceModel()
{
    const fs::path dmi = "/sys/class/dmi/id";
    // With the error code, a missing folder is an answer here and not an exception.
    std::error_code ec;
    if (!fs::is_directory(dmi, ec))
        return "Unknown";
    const std::string maker = ReadLine(dmi / "sys_vendor");
    const std::string product = ReadLine(dmi / "product_name");
    return maker.empty() ? product : maker + " " + product;
}

std::string ArchText()
{
    ks::platform::KernelFacts kernel;
    if (!ks::platform::ReadKernelFacts(&kernel))
        return "unknown";
    const std::string& m = kernel.machine;
    if (m == "x86_64")
        return "x64";
    if (m == "i386" || m == "i686")
        return "x86";
    if (m == "aarch64")
        return "arm64";
    if (m.rfind("arm", 0) == 0)
        return "arm";
    return "unknown";
}

std::string LoginName()
{
    const auto user = ks::GetEnv("USER");
    // An empty USER counts as missing, so LOGNAME gets its turn.
    if (user && !user->empty())
        return *user;
    return ks::GetEnv("LOGNAME").value_or("");
}

// The monitor name descriptor (tag 0xFC) of an EDID block.
std::string EdidMonitorName(const fs::path& edidPath)
{
    std::ifstream in(edidPath, std::ios::binary);
    const std::vector<unsigned char> edid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An EDID base block has 128 bytes; anything shorter, such as the empty file of an unplugged
    // connector, has no name to find.
    if (edid.size() < 128)
        return {};
    // Visits the four 18-byte descriptors at 54, 72, 90 and 108; the last ends at 126, within the
    // block. Three zero bytes mark a descriptor that is not a timing. Its text starts 5 bytes in
    // and ends at a newline or after 13 bytes.
    for (size_t d = 54; d + 18 <= 126; d += 18) {
        if (edid[d] == 0 && edid[d + 1] == 0 && edid[d + 2] == 0 && edid[d + 3] == 0xFC) {
            std::string name;
            for (size_t i = d + 5; i < d + 18 && edid[i] != '\n'; ++i)
                name += static_cast<char>(edid[i]);
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            return name;
        }
    }
    return {};
}

// Graphics adapters and their connectors as the kernel's DRM class lists
// them: card<N> and card<N>-<connector>.
std::string AdapterList()
{
    const fs::path drm = "/sys/class/drm";
    std::error_code ec;
    fs::directory_iterator it(drm, ec);
    if (ec)
        return "Unknown";
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        names.push_back(it->path().filename().string());
    }
    // Directory order is not defined, so sorting keeps the banner the same from run to run. It
    // sorts as text: card10 comes before card2.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& card : names) {
        // Only whole adapters pass: "card0" leaves "0", while "card0-HDMI-A-1" leaves more than
        // digits and "renderD128" leaves nothing.
        const std::string number = card.rfind("card", 0) == 0 ? card.substr(4) : std::string();
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const fs::path device = drm / card / "device";
        // The link's target ends in the driver's name; a failed read sets ec.
        std::string driver = fs::read_symlink(device / "driver", ec).filename().string();
        if (ec || driver.empty())
            driver = "Unknown";
        out += fmt::format(
            "DRM Adapter {}: {}, vendor id = {:x}, device id = {:x}, sub sys id = {:x} revision = {}, dedicated "
            "video memory = {}MB, dedicated system memory = {}MB, shared system memory = {}MB, luid = {}-{}\n",
            number, driver, Hex(ReadLine(device / "vendor")), Hex(ReadLine(device / "device")),
            Hex(ReadLine(device / "subsystem_device")), Hex(ReadLine(device / "revision")), 0, 0, 0, 0, number);
        int index = 0;
        for (const std::string& connector : names) {
            // The dash keeps card1 from taking the connectors of card10.
            if (connector.rfind(card + "-", 0) != 0)
                continue;
            const fs::path dir = drm / connector;
            const bool attached = ReadLine(dir / "status") == "connected";
            const std::string mode = ReadLine(dir / "modes");
            int width = 0, height = 0;
            // Reads the first mode listed: "1920x1080" gives 1920 and 1080, and an empty line
            // leaves both at 0.
            std::sscanf(mode.c_str(), "%dx%d", &width, &height);
            out += fmt::format(
                "\toutput {}: name = {}, coordinates = ({}, {}), {}x{},  attached to desktop = {}, rotation = {} "
                "degree, monitor name = {}\n",
                index++, connector.substr(card.size() + 1), 0, 0, width, height, attached ? 1 : 0, 0,
                EdidMonitorName(dir / "edid"));
        }
    }
    return out;
}

}  // namespace

std::string SystemBanner()
{
    ks::platform::MemoryFacts memory;
    const double bytes = ks::platform::ReadMemoryFacts(&memory) ? double(memory.totalBytes) : 0.0;
    // A float prints with fewer digits than a double would. Unlike GetMemorySize, the value is not
    // rounded to whole GiB; a failed read shows 0.
    const auto gib = static_cast<float>(bytes / 1073741824.0);
    return fmt::format("\ndevice model: {}\nos: {}\narch: {}\nhostname: {}\nusername: {}\naccount name: {}\nCPU: "
                       "{}\nRAM size: {} GB\nGPU: {}",
                       DeviceModel(), ks::GetOsName() + " " + ks::GetOsVersion(), ArchText(), ks::GetDeviceName(),
                       ks::GetUsername(), LoginName(), ks::GetCpuName(), gib, AdapterList());
}

}  // namespace ks::log
