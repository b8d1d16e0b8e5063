/*
 * Logs one line when constructed and holds nothing that needs releasing.
 */
#include "app/DesktopSyncController.h"

#include "platform/log/Logger.h"

DesktopSyncController::DesktopSyncController()
{
    KSLOG(1) << "desktop sync is not available in this build";
}

DesktopSyncController::~DesktopSyncController() = default;
