/*
 * Brings up a private desktop with the daemon on it and lets tests drive and observe it. The Desk
 * constructor works in steps that build on each other: display, DISPLAY variable, watcher, daemon,
 * then the address and port read back from the daemon's log. Without a display or a "Listening on"
 * line it returns early with port still 0, so ready() is false. Results are then polled through
 * the watcher window or the log.
 */
#include "tests/remote_daemon/RemotdRig.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "command/sdk_serialize/ProtocolManager.h"

namespace rdtest {

// The added half aims at the pixel's centre, so a small rounding error does not reach a neighbour:
// pixel 0 of 1920 gives about 17.07, not 0.
double Units(int px, int extent) { return (px + 0.5) * 65535.0 / extent; }

std::string Text(const std::shared_ptr<DataBuffer>& b) { return b ? std::string(b->data, b->length) : ""; }

bool UdpSender::Mouse(Builder build, double x, double y, int enable) { return Send(Text(build(0, 1000, enable, x, y))); }

bool UdpSender::MoveTo(Point p)
{
    return Mouse(ProtocolManager::RemoteControlMouseMoveRequest, Units(p.first, kWidth), Units(p.second, kHeight));
}

std::string DaemonLog(const std::string& severity)
{
    const char* programData = std::getenv("PROGRAMDATA");
    const std::string folder = std::string(programData ? programData : "") + "/PlexmiraServer/Log";
    std::string all;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("Remotd." + severity + ".", 0) == 0)
                all += kstest::ReadFile(folder + "/" + name);
        }
        ::closedir(d);
    }
    return all;
}

bool LogHas(const std::string& text)
{
    return kstest::WaitUntil([&] { return DaemonLog().find(text) != std::string::npos; });
}

std::string LoggedValue(const std::string& prefix)
{
    const std::string log = DaemonLog();
    const size_t at = log.find(prefix);
    if (at == std::string::npos)
        return "";
    const size_t begin = at + prefix.size();
    // If the line has no newline yet, find gives npos and the count stays huge, so substr takes
    // the rest of the log.
    return log.substr(begin, log.find('\n', begin) - begin);
}

Desk::Desk(const kstest::NamespaceAddresses& net) : xvfb(kWidth, kHeight)
{
    if (xvfb.display().empty())
        return;
    // Inside the namespace: the display's abstract socket belongs to it too.
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    watch = std::make_unique<PointerWatch>();
    daemon = std::make_unique<kstest::ChildProcess>(std::vector<std::string>{KS_REMOTD_BINARY});
    if (!LogHas("Listening on "))
        return;
    address = LoggedValue("Listening on ");
    port = std::atoi(LoggedValue("Bound to UDP port: ").c_str());
    other = address == net.local ? net.peer : net.local;
}

bool Desk::PointerAt(Point p)
{
    return kstest::WaitUntil([&] {
        int x = -1, y = -1;
        return watch->Pointer(&x, &y) && x == p.first && y == p.second;
    });
}

}  // namespace rdtest
