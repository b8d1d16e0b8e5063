// The bridge to the session controller: constructing it binds the command
// port (published through AppState) and registers the session call-backs;
// StartTcpServer starts the command network thread. GUI thread only.
#pragma once

#include <memory>

class SessionController;

class SessionServer {
public:
    SessionServer();
    ~SessionServer();
    void StartTcpServer();

private:
    std::unique_ptr<SessionController> m_controller;
};
