// The projection display's facade for the main program: every projecting
// sender gets a window of its own; the main program hears about stream starts
// and ends, full-screen changes and closed command connections through one
// call-back, and answers with CreateView / GetView / NotifyScreenCount.
//
// Threads: construction, CreateView, GetView, NotifyScreenCount and
// destruction on the GUI thread; the call-back runs on dispatcher workers,
// stream threads, the command network thread or the GUI thread. Payloads:
// kinds AVStartStatus and FullScreen carry a new ScreenStatusData, kind
// ClientDisconnect a new std::string holding the uuid; the call-back owns and
// deletes them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "projection/ScreenStatusData.h"
#include "viewdeck_export.h"

class ScreenController;

namespace ScreenServerRouter {

enum class MessageType : int {
    AVStartStatus = 0,
    FullScreen = 1,
    ClientDisconnect = 2,
};

using RouterCallback = std::function<void(MessageType, void*)>;

class VIEWDECK_EXPORT ScreenServerRouter {
public:
    ScreenServerRouter();
    ~ScreenServerRouter();
    ScreenServerRouter(const ScreenServerRouter&) = delete;
    ScreenServerRouter& operator=(const ScreenServerRouter&) = delete;

    void SetCallbackServerRouter(RouterCallback callback);
    // create true: shows the sender (or refuses when nine windows are shown)
    // and answers its start request; false: deletes the sender's item.
    void CreateView(std::string uuid, bool create, void* parent);
    // The sender's window (a QWidget), null without item or window.
    void* GetView(std::string uuid);
    void NotifyScreenCount();
    void SetTcpDisconnect(std::string uuid);

private:
    std::unique_ptr<ScreenController> m_controller;
};

}  // namespace ScreenServerRouter
