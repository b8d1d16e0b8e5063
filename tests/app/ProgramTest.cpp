// The program itself, started as a child on its own 1920 x 1080 Xvfb with
// every folder in a temporary one: it binds the command port, a sender
// projects a real H.264 clip and its picture fills the screen, the picture
// goes when the sender quits, and a second instance hands "running" and
// "filetransfer" to the first and exits with 0.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "command/messages/AVStreamMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ViewdeckTestSupport.h"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The pixel at (x, y) of the whole screen as 0xRRGGBB; all bits set when it
// cannot be read.
uint32_t ScreenPixel(const std::string& display, int x, int y)
{
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return 0xffffffffu;
    uint32_t rgb = 0xffffffffu;
    if (XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap)) {
        rgb = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffffu;
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return rgb;
}

bool IsRed(uint32_t rgb)
{
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return rgb != 0xffffffffu && r > 200 && g < 60 && b < 60;
}

std::string LogText(const kstest::TempFolders& folders)
{
    std::string all;
    const std::string folder = folders.path("programdata/PlexmiraServer/Log");
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(folder, ec))
        if (file.path().filename().string().find(".INFO.") != std::string::npos)
            all += kstest::ReadFile(file.path().string());
    return all;
}

// A red picture as Annex-B H.264 with access unit delimiters.
std::vector<vdtest::Bytes> RedClip(const std::string& folder)
{
    const std::string path = folder + "/red.h264";
    const int rc = vdtest::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "color=c=red:s=320x240:r=30", "-frames:v", "30", "-c:v", "libx264",
                                       "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10", "-x264-params", "aud=1",
                                       "-f", "h264", path});
    return rc == 0 ? vdtest::SplitAccessUnits(vdtest::ReadBytes(path)) : std::vector<vdtest::Bytes>();
}

TEST(Program, ProjectsASenderAndHandsASecondInstanceOver)
{
    kstest::TempFolders folders;
    kstest::XvfbServer xvfb(1920, 1080);
    ASSERT_FALSE(xvfb.display().empty()) << xvfb.why();
    const auto env = kstest::QtOnDisplayEnvironment(xvfb.display());
    kstest::ChildProcess program({KS_APP_BINARY}, env);
    ASSERT_TRUE(program.started());

    // Ready once the command network thread runs; the log names the port.
    ASSERT_TRUE(kstest::WaitUntil([&] { return LogText(folders).find("main: ready") != std::string::npos; },
                                  std::chrono::seconds(60)))
        << program.output() << LogText(folders);
    const std::string log = LogText(folders);
    const std::string portLine = "TcpServer port is:";
    const size_t at = log.find(portLine);
    ASSERT_NE(at, std::string::npos) << log;
    const uint16_t commandPort = static_cast<uint16_t>(std::stoi(log.substr(at + portLine.size(), 6)));

    const std::vector<vdtest::Bytes> units = RedClip(folders.root());
    ASSERT_FALSE(units.empty()) << "ffmpeg made no clip";

    vdtest::TestSender sender("program-sender");
    ASSERT_TRUE(sender.Connect(commandPort, 2));
    ASSERT_NE(sender.Expect(1, 101), nullptr);
    sender.Send(ProtocolManager::AVStreamStartRequest(900, 0, 0));
    auto start = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(sender.Expect(6, 102));
    ASSERT_NE(start, nullptr) << LogText(folders) << program.output();
    ASSERT_EQ(start->resultType, 1);

    vdtest::TcpClient video;
    ASSERT_TRUE(video.Connect(static_cast<uint16_t>(start->videoPort)));
    uint32_t sequence = 1;
    // Sends the clip's next picture; while the sender sends, its view stays.
    const auto sendPicture = [&] {
        const vdtest::Bytes packet = vdtest::VideoPacket(units[(sequence - 1) % units.size()], sequence, sequence * 33);
        ++sequence;
        video.Send(packet.data(), packet.size());
    };
    // One view fills the screen: its middle turns red once pictures are shown.
    const bool shown = kstest::WaitUntil(
        [&] {
            sendPicture();
            return IsRed(ScreenPixel(xvfb.display(), 960, 540));
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(shown) << std::hex << ScreenPixel(xvfb.display(), 960, 540) << std::dec << "\n" << LogText(folders);
    // The 4:3 picture keeps its ratio: 1440 x 1080 in the middle of the screen.
    // The middle may turn red before the rest of the view is laid out and
    // drawn (on two busy cores the corners followed later), so each corner is
    // waited for while the pictures go on.
    for (const auto& [x, y] : {std::pair{300, 20}, std::pair{1620, 1060}})
        EXPECT_TRUE(kstest::WaitUntil(
            [&, x = x, y = y] {
                sendPicture();
                return IsRed(ScreenPixel(xvfb.display(), x, y));
            },
            std::chrono::seconds(30)))
            << x << "," << y << ": " << std::hex << ScreenPixel(xvfb.display(), x, y);

    // The sender quits: the view and the play window go.
    sender.Send(ProtocolManager::AVStreamQuitRequest(901));
    EXPECT_TRUE(kstest::WaitUntil([&] { return !IsRed(ScreenPixel(xvfb.display(), 960, 540)); },
                                  std::chrono::seconds(20)));
    video.Close();

    // A second instance, asked for the file transfer window in any case.
    kstest::ChildProcess second({KS_APP_BINARY, "FileTransfer"}, env);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.Wait(), 0) << second.output();
    EXPECT_TRUE(kstest::WaitUntil([&] {
        const std::string text = LogText(folders);
        return text.find("show ui (running)") != std::string::npos &&
               text.find("show ui (filetransfer)") != std::string::npos;
    })) << LogText(folders);
    EXPECT_TRUE(program.Running()) << "the first instance must keep serving";
    sender.Close();
}

}  // namespace
