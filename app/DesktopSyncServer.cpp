/*
 * Creates the controller on the first Start and destroys it with this object.
 */
#include "app/DesktopSyncServer.h"

#include "app/DesktopSyncController.h"

DesktopSyncServer::DesktopSyncServer() = default;

// Defined here because unique_ptr needs the controller's complete type to delete it.
DesktopSyncServer::~DesktopSyncServer() = default;

void DesktopSyncServer::Start()
{
    if (!m_controller)
        m_controller = std::make_unique<DesktopSyncController>();
}
