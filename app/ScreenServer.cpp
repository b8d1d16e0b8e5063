/*
 * Sits between the projection router and the play window: view calls go down to the router, and
 * its reports come up as signals. View calls have no effect before Start, and reports reach nobody
 * before SetPlayWindow, though their payloads are still freed.
 */
#include "app/ScreenServer.h"

#include "app/PlayWindow.h"
#include "platform/log/Logger.h"

ScreenServer::ScreenServer() = default;

ScreenServer::~ScreenServer() = default;

void ScreenServer::Start()
{
    if (m_router)
        return;
    m_router = std::make_unique<ScreenServerRouter::ScreenServerRouter>();
    m_router->SetCallbackServerRouter([this](ScreenServerRouter::MessageType type, void* payload) {
        OnServerRouterMessage(type, payload);
    });
}

void ScreenServer::SetPlayWindow(PlayWindow* playWindow)
{
    // Later windows are ignored, so the pointer never changes under a thread that is reading it.
    if (m_playWindow || !playWindow)
        return;
    m_playWindow = playWindow;
    m_playWindow->SetScreenServer(this);
}

void ScreenServer::CreateView(std::string uuid, bool create, void* parent)
{
    if (m_router)
        m_router->CreateView(std::move(uuid), create, parent);
}

void* ScreenServer::GetView(std::string uuid)
{
    return m_router ? m_router->GetView(std::move(uuid)) : nullptr;
}

void ScreenServer::NotifyScreenCount()
{
    if (m_router)
        m_router->NotifyScreenCount();
}

void ScreenServer::OnServerRouterMessage(ScreenServerRouter::MessageType type, void* payload)
{
    // The call-back boundary: nothing may escape into the display's threads.
    try {
        switch (type) {
        case ScreenServerRouter::MessageType::AVStartStatus:
        case ScreenServerRouter::MessageType::FullScreen: {
            // Ownership is taken before the checks, so the early return and an exception from a
            // directly called slot both free the payload.
            std::unique_ptr<ScreenStatusData> data(static_cast<ScreenStatusData*>(payload));
            if (!data || !m_playWindow)
                return;
            if (type == ScreenServerRouter::MessageType::AVStartStatus)
                emit m_playWindow->AVStartStatusSgl(data->uuid, data->status);
            else
                emit m_playWindow->FullScreenSgl(data->uuid, data->status);
            return;
        }
        case ScreenServerRouter::MessageType::ClientDisconnect: {
            std::unique_ptr<std::string> uuid(static_cast<std::string*>(payload));
            if (uuid && m_playWindow)
                emit m_playWindow->ClientDisconnect(*uuid);
            return;
        }
        }
        // Each case returns, so only a value outside the three kinds gets here; its payload has no
        // known type to delete it as.
        KSLOG(2) << "unknown call-back kind " << static_cast<int>(type);
    } catch (const std::exception& e) {
        KSLOG(3) << "call-back failed: " << e.what();
    }
}
