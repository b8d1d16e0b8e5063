// The bridge to the desktop-sync module: owns its controller from Start on.
// GUI thread only.
#pragma once

#include <memory>

class DesktopSyncController;

class DesktopSyncServer {
public:
    DesktopSyncServer();
    ~DesktopSyncServer();
    // Constructs the controller once; later calls do nothing.
    void Start();
    bool Started() const { return m_controller != nullptr; }

private:
    std::unique_ptr<DesktopSyncController> m_controller;
};
