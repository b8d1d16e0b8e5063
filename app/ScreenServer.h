// The bridge to the projection display: owns its router from Start on and
// turns the router's call-backs into signals of the play window.
//
// Threads: everything but OnServerRouterMessage on the GUI thread.
// OnServerRouterMessage runs on whatever thread the display reports from
// (dispatcher workers, stream threads, the command network thread, the GUI
// thread); it reads the play window pointer without a lock because the
// pointer is set once, before the command network thread starts.
#pragma once

#include <memory>
#include <string>

#include "projection/ScreenServerRouter.h"

class PlayWindow;

class ScreenServer {
public:
    ScreenServer();
    ~ScreenServer();

    // Creates the router and installs the call-back once; later calls do nothing.
    void Start();
    // Keeps the first window given and introduces itself to it.
    void SetPlayWindow(PlayWindow* playWindow);
    void CreateView(std::string uuid, bool create, void* parent);
    void* GetView(std::string uuid);
    void NotifyScreenCount();

    // The router's call-back: copies the payload into the play window's
    // signal (queued to the GUI thread) and deletes it, exactly once.
    void OnServerRouterMessage(ScreenServerRouter::MessageType type, void* payload);

private:
    std::unique_ptr<ScreenServerRouter::ScreenServerRouter> m_router;
    PlayWindow* m_playWindow = nullptr;  // not owned; set once on the GUI thread
};
