/*
 * Forwards each call to the one ScreenController it owns, adding no checks, locking or state of
 * its own.
 */
#include "projection/ScreenServerRouter.h"

#include "projection/ScreenController.h"

namespace ScreenServerRouter {

ScreenServerRouter::ScreenServerRouter() : m_controller(std::make_unique<ScreenController>()) {}

// Defined here because the header only declares ScreenController, and unique_ptr needs the
// complete type to delete it.
ScreenServerRouter::~ScreenServerRouter() = default;

void ScreenServerRouter::SetCallbackServerRouter(RouterCallback callback)
{
    m_controller->SetCallbackServerRouter(std::move(callback));
}

void ScreenServerRouter::CreateView(std::string uuid, bool create, void* parent)
{
    m_controller->CreateView(std::move(uuid), create, parent);
}

void* ScreenServerRouter::GetView(std::string uuid) { return m_controller->GetView(std::move(uuid)); }

void ScreenServerRouter::NotifyScreenCount() { m_controller->NotifyScreenCount(); }

void ScreenServerRouter::SetTcpDisconnect(std::string uuid) { m_controller->ClientDisconnect(std::move(uuid)); }

}  // namespace ScreenServerRouter
