/*
 * Owns the session controller for its whole life and passes the network start on to it.
 */
#include "app/SessionServer.h"

#include "core/SessionController.h"

SessionServer::SessionServer() : m_controller(std::make_unique<SessionController>()) {}

SessionServer::~SessionServer() = default;

void SessionServer::StartTcpServer()
{
    if (m_controller)
        m_controller->StartTcpServer();
}
