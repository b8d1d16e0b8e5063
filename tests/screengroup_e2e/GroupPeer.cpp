// groupcast_peer: one receiver's screen-group transport in a test,
// made of the real libraries, driven by line commands on stdin and answering
// on stdout. It runs inside its node's network namespace on its own X
// display ($DISPLAY), so its desktop stream is that display and its viewer
// renders onto that display's screen.
//
// Commands (each answered by one line that begins with the command's word,
// "error <why>" when refused) and the events printed meanwhile:
//   serve <address>...   group video server over the desktop stream, serving
//                        those addresses: "serve <port>"
//   dispatch             the desktop stream starts flowing: "dispatch ok"
//   key                  a key frame is asked for: "key ok"
//   view <ip> <port>     connect a viewer to a group video server and render
//                        its stream over the whole screen: "view ok", later
//                        the event "viewing <ip>" or "view-failed"
//   unview               the viewer closes: "unview ok"
//   viewers              "viewers <count>" of the group video server
//   quit                 ends the program
// Events: "viewer-connected <key>", "viewer-left <key>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "screengroup/SocketBuilder.h"
#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/screengroup_e2e/AnswerChannel.h"
#include "videosink/VidsinkApi.h"

// Last: Xlib's macros.
#include <X11/Xlib.h>

namespace {

using sge::Say;
using sge::Words;

// A window over the whole screen that the sink renders into.
class ScreenWindow {
public:
    ScreenWindow()
    {
        m_dpy = XOpenDisplay(nullptr);
        if (!m_dpy)
            return;
        const int screen = DefaultScreen(m_dpy);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(m_dpy, screen);
        m_window = XCreateWindow(m_dpy, RootWindow(m_dpy, screen), 0, 0,
                                 static_cast<unsigned>(DisplayWidth(m_dpy, screen)),
                                 static_cast<unsigned>(DisplayHeight(m_dpy, screen)), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(m_dpy, m_window);
        XSync(m_dpy, False);
    }
    ~ScreenWindow()
    {
        if (!m_dpy)
            return;
        XDestroyWindow(m_dpy, m_window);
        XCloseDisplay(m_dpy);
    }
    uint32_t id() const { return static_cast<uint32_t>(m_window); }
    bool ok() const { return m_dpy != nullptr; }

private:
    Display* m_dpy = nullptr;
    Window m_window = 0;
};

// The viewer: the group video client's packets into a sink on the window.
class Viewer : public ScreenGroupVideoClientDataObserver, public ISocketBuilder {
public:
    Viewer(const std::string& ip, unsigned short port) : m_ip(ip)
    {
        const char* display = std::getenv("DISPLAY");
        m_sink.SetAspectRatioMode(KeepVideoRatio);
        m_sink.SetCodec("h264");
        m_sink.SetWindowId(m_window.id());
        m_sink.SetDisplayName(display ? display : "");
        if (!m_sink.Open())
            Say("sink-failed");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        sockaddr peer{};
        static_assert(sizeof(peer) == sizeof(to), "IPv4 socket address");
        std::memcpy(&peer, &to, sizeof(to));
        m_builder.SetPeerAddr(peer, true);
        m_builder.RegisterObserver(this);
        m_builder.Start(SocketBuilder::kWaitSeconds);
    }
    ~Viewer() override
    {
        m_closing = true;
        m_builder.ShutDownConnnection();
        std::unique_ptr<ScreenGroupVideoClient> client;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            client = std::move(m_client);
        }
        client.reset();
        m_sink.Close();
    }

    void SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void*) override
    {
        if (!ok) {
            Say("view-failed");
            return;
        }
        auto client = std::make_unique<ScreenGroupVideoClient>(sock, peer);
        client->RegisterObserver(this);
        client->Start();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_client = std::move(client);
        }
        Say("viewing " + m_ip);
    }

    void OnVideoData(unsigned char* data, int len) override
    {
        if (!data || len <= 0)
            return;
        while (!m_closing && !m_sink.TryFeedData(data, static_cast<uint32_t>(len)))
            m_sink.WaitForRoom(100);
    }

private:
    const std::string m_ip;
    ScreenWindow m_window;
    VidsinkApi m_sink;
    SocketBuilder m_builder;
    std::atomic<bool> m_closing{false};
    std::mutex m_mutex;
    std::unique_ptr<ScreenGroupVideoClient> m_client;  // under m_mutex
};


}  // namespace

int main(int, char** argv)
{
    sge::OpenAnswers();
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    std::unique_ptr<ScreenGroupTcpServerManager> server;
    std::unique_ptr<Viewer> viewer;
    auto* dispatcher = Avhub::VideoSourceDispatcher::GetInstance();

    for (std::string line; std::getline(std::cin, line);) {
        const std::vector<std::string> w = Words(line);
        if (w.empty())
            continue;
        const std::string& cmd = w[0];
        if (cmd == "quit")
            break;
        if (cmd == "serve" && !server) {
            server = std::make_unique<ScreenGroupTcpServerManager>();
            server->SetAllowedAddresses(std::set<std::string>(w.begin() + 1, w.end()));
            server->RegisterConnectCallback([dispatcher](std::string key) {
                dispatcher->GenerateMainKey();
                Say("viewer-connected " + key);
            });
            server->RegisterDisconnectCallback([dispatcher](std::string key) {
                dispatcher->UnRejsterDataCallback(key);
                Say("viewer-left " + key);
            });
            server->Start(GroupVideoPorts(), kGroupVideoPortCount);
            Say("serve " + std::to_string(server->GetServerPort()));
        } else if (cmd == "dispatch") {
            dispatcher->GenerateMainKey();
            dispatcher->StartDispatch();
            Say("dispatch ok");
        } else if (cmd == "key") {
            dispatcher->GenerateMainKey();
            Say("key ok");
        } else if (cmd == "view" && w.size() == 3) {
            viewer.reset();
            viewer = std::make_unique<Viewer>(w[1], static_cast<unsigned short>(std::atoi(w[2].c_str())));
            Say("view ok");
        } else if (cmd == "unview") {
            viewer.reset();
            Say("unview ok");
        } else if (cmd == "viewers") {
            Say("viewers " + std::to_string(server ? server->GetViewerStats().size() : 0));
        } else {
            Say("error unknown command: " + line);
        }
    }
    viewer.reset();
    server.reset();
    dispatcher->UnRejsterDataCallback("stop");
    return 0;
}
