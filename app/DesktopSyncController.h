// Stands for the desktop-sync module, which is not part of this system: the
// main program's bridge only constructs and destroys it, so it does nothing
// but say so in the log.
#pragma once

class DesktopSyncController {
public:
    DesktopSyncController();
    ~DesktopSyncController();
    DesktopSyncController(const DesktopSyncController&) = delete;
    DesktopSyncController& operator=(const DesktopSyncController&) = delete;
};
