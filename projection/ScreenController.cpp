/*
 * Routes each sender's commands to its screen item and passes the items' notices to the main
 * program's call-back. A command finds or makes its item under m_mutex and is handed over once the
 * lock is released. An item ends when the main program deletes its view, when its sender
 * disconnects without having one, or with the controller. In each case it leaves m_items first and
 * is torn down after that, outside the lock, by the code that removed it.
 */
#include "projection/ScreenController.h"

#include <QCoreApplication>
#include <QObject>
#include <QWidget>

#include <atomic>
#include <shared_mutex>

#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/AVStreamMessages.h"
#include "command/messages/CmdType.h"
#include "command/messages/SessionMessages.h"
#include "common/AppState.h"
#include "platform/log/Logger.h"
#include "projection/ScreenItem.h"
#include "qtwidgets/QtCustomEvent.h"

// What the dispatcher holds: registrations cannot be withdrawn, so they reach
// the controller through this record, which the destructor empties.
// The dispatcher's call-backs hold `mutex` shared while they call in, so the
// destructor waits for them. The items' listener reads the pointer without it
// (it may be called from inside a dispatcher call-back): every listener call
// comes from a thread that the destructor's TearDown waits for or joins.
struct ScreenController::Registration {
    std::shared_mutex mutex;
    std::atomic<ScreenController*> controller{nullptr};
};

namespace {

// Frees a payload that nobody will receive. The void pointer has lost its type, so the cast must
// match what was allocated: a string for ClientDisconnect, a ScreenStatusData for the other kinds.
void DeletePayload(ScreenServerRouter::MessageType type, void* payload)
{
    if (type == ScreenServerRouter::MessageType::ClientDisconnect) {
        std::unique_ptr<std::string> owned(static_cast<std::string*>(payload));
    } else {
        std::unique_ptr<ScreenStatusData> owned(static_cast<ScreenStatusData*>(payload));
    }
}

}  // namespace

ScreenController::ScreenController()
    : m_registration(std::make_shared<Registration>()), m_guiContext(std::make_unique<QObject>())
{
    m_registration->controller = this;
    // Weak, so the call-backs the dispatcher keeps do not keep the record alive once the
    // controller is gone.
    std::weak_ptr<Registration> weak = m_registration;
    const MessageCallback onMessage = [weak](std::string ip, std::string uuid, char cmdType, char cmdNum,
                                             std::shared_ptr<SDK_Message::MessageHeader> message) {
        std::shared_ptr<Registration> registration = weak.lock();
        if (!registration)
            return;
        std::shared_lock<std::shared_mutex> lock(registration->mutex);
        if (ScreenController* controller = registration->controller.load())
            controller->ParseCmdMessage(std::move(ip), std::move(uuid), cmdType, cmdNum,
                                                      std::move(message));
    };
    MessageDispatcher* dispatcher = MessageDispatcher::GetInstance();
    for (char family : {char(1), char(3), char(6), char(7)})
        dispatcher->RegisterMessageCallback(family, onMessage);
    dispatcher->RegisterDisconnectCallback([weak](std::string uuid) {
        std::shared_ptr<Registration> registration = weak.lock();
        if (!registration)
            return;
        std::shared_lock<std::shared_mutex> lock(registration->mutex);
        if (ScreenController* controller = registration->controller.load())
            controller->ClientDisconnect(std::move(uuid));
    });
}

ScreenController::~ScreenController()
{
    {
        // Held only for this change, not during the tear-down below: a dispatcher call-back that
        // arrives meanwhile reads null and returns instead of waiting.
        std::unique_lock<std::shared_mutex> lock(m_registration->mutex);
        m_registration->controller = nullptr;
    }
    std::map<std::string, std::shared_ptr<ScreenItem>> items;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock but torn down without it: TearDown waits for threads that may
        // be inside the listener, which itself needs m_mutex.
        items.swap(m_items);
    }
    for (auto& entry : items)
        entry.second->TearDown();
    m_guiContext.reset();  // drops queued work
}

void ScreenController::SetCallbackServerRouter(ScreenServerRouter::RouterCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

// Returns a snapshot, so callers can use the items without holding m_mutex; the shared pointers
// keep an item alive even if it is removed from the map meanwhile.
std::vector<std::shared_ptr<ScreenItem>> ScreenController::Items()
{
    std::vector<std::shared_ptr<ScreenItem>> items;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_items)
        items.push_back(entry.second);
    return items;
}

void ScreenController::ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                                       std::shared_ptr<SDK_Message::MessageHeader> message)
{
    if (!message)
        return;
    // A connect request can come before the sender has an item, so its device type is kept here
    // until a start request makes one.
    if (cmdType == static_cast<char>(CmdType::Session) && cmdNum == SDK_Session::CmdNum::ConnectRequest) {
        auto connect = std::dynamic_pointer_cast<SDK_Session::ConnectRequestMessage>(message);
        if (connect) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deviceTypes[connect->deviceUuid] = connect->deviceType;
        }
    }
    std::shared_ptr<ScreenItem> item;
    {
        // Look-up and creation in one hold, so two start requests of one
        // sender handled at once make one item.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_items.find(clientUuid);
        if (found != m_items.end()) {
            item = found->second;
        } else if ((cmdType == static_cast<char>(CmdType::AVStream) || cmdType == static_cast<char>(CmdType::Camera)) &&
                   cmdNum == SDK_AVStream::CmdNum::StartRequest) {
            // Only a start request makes an item. Other commands from a sender without one leave
            // `item` empty and go on to the end of the method.
            item = std::make_shared<ScreenItem>(clientUuid, clientIp, uint8_t(message->version));
            auto type = m_deviceTypes.find(clientUuid);
            if (type != m_deviceTypes.end())
                item->SetDeviceType(type->second);
            // Decided once, at creation: an item made before SetCallbackServerRouter was called
            // gets no listener here, so the call-back has to be set before senders can start.
            if (m_callback) {
                std::weak_ptr<Registration> weak = m_registration;
                item->SetListener([weak](ScreenServerRouter::MessageType kind, void* payload) {
                    std::shared_ptr<Registration> registration = weak.lock();
                    ScreenController* controller = registration ? registration->controller.load() : nullptr;
                    // The listener's receiver owns the payload, so with no controller left it has
                    // to be freed here.
                    if (controller)
                        controller->OnListenerCallbackServerRouter(kind, payload);
                    else
                        DeletePayload(kind, payload);
                });
            }
            // Stored only after the device type and listener are set, so another worker that finds
            // the item never sees it half prepared.
            m_items[clientUuid] = item;
        }
    }
    // Called with m_mutex released: the item may call its listener from in here, and that locks
    // the same non-recursive mutex.
    if (item) {
        item->ParseCmd(cmdType, cmdNum, std::move(message));
        return;
    }
    // With no item to take it, a view response becomes an event for the application object.
    // postEvent may be called from this worker thread and takes ownership of the event; without an
    // application nothing is sent.
    if (cmdType == static_cast<char>(CmdType::AVStream) && cmdNum == SDK_AVStream::CmdNum::ViewResponse) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QCoreApplication::postEvent(app, new QtCustomEvent(QtCustomEvent::ViewRefused,
                                                               QString::fromStdString(clientUuid)));
    }
}

void ScreenController::CreateView(std::string uuid, bool create, void* parent)
{
    std::shared_ptr<ScreenItem> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_items.find(uuid);
        if (found == m_items.end())
            return;
        item = found->second;
        // Look-up and removal share one hold, so of two callers only one tears the item down. A
        // later start request of this sender makes a new item.
        if (!create)
            m_items.erase(found);
    }
    // `parent` must have been a QWidget pointer when it was turned into void*, as the cast back
    // adjusts nothing.
    if (create)
        item->CreateView(static_cast<QWidget*>(parent));
    else
        item->TearDown();
}

void* ScreenController::GetView(std::string uuid)
{
    std::shared_ptr<ScreenItem> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_items.find(uuid);
        if (found == m_items.end())
            return nullptr;
        item = found->second;
    }
    return item->GetView();
}

std::shared_ptr<ScreenItem> ScreenController::GetItem(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_items.find(uuid);
    return found == m_items.end() ? nullptr : found->second;
}

void ScreenController::NotifyScreenCount()
{
    const PeerLog::Scope scope(m_countReportLog);
    KSLOG_PEER(1) << "Screen Count=" << AppState::GetInstance()->GetShowingWindowCount();
    for (const std::shared_ptr<ScreenItem>& item : Items())
        item->SetPlayWindowCount(AppState::GetInstance()->GetShowingWindowCount());
}

void ScreenController::ClientDisconnect(std::string uuid)
{
    std::shared_ptr<ScreenItem> item;
    ScreenServerRouter::RouterCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_items.find(uuid);
        if (found != m_items.end())
            item = found->second;
        // Copied under the lock and called outside it, so the call-back may call back into the
        // controller, for instance to delete the view.
        callback = m_callback;
    }
    // The new string belongs to the call-back from here on. Senders that never had an item are not
    // reported.
    if (item && callback)
        callback(ScreenServerRouter::MessageType::ClientDisconnect, new std::string(uuid));
    {
        // Done even without an item, or the map would keep an entry for every sender that
        // connected but never started a projection.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deviceTypes.erase(uuid);
    }
    if (!item)
        return;
    // A shown sender stays until the main program deletes its view. One that
    // was refused or never shown has no view the main program would delete:
    // end it on the GUI thread (this thread holds the command server's
    // client-list lock, which a command being handled may wait for).
    QObject* context = m_guiContext.get();
    // The lambda holds its own reference to the item. Capturing `this` works because the
    // destructor discards queued calls on the same GUI thread that would run them.
    QMetaObject::invokeMethod(
        context, [this, uuid, item] { EndItemWithoutView(uuid, item); }, Qt::QueuedConnection);
}

void ScreenController::EndItemWithoutView(const std::string& uuid, const std::shared_ptr<ScreenItem>& item)
{
    // Asked only now, on the GUI thread, because a window may have been made since the call was
    // queued; the main program then ends the item.
    if (item->HasView())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_items.find(uuid);
        // The sender may have reconnected under the same uuid since. Comparing the pointers spares
        // that newer item, and an item already removed is not torn down twice.
        if (found == m_items.end() || found->second != item)
            return;
        m_items.erase(found);
    }
    KSLOG(1) << "Screen item ended without view, Uuid : " << uuid;
    item->TearDown();
}

void ScreenController::OnListenerCallbackServerRouter(ScreenServerRouter::MessageType type, void* payload)
{
    // Read before the call-back below gets the payload, since that may free it. The status is
    // passed on as it is: when A of A, B and C reports true, B and C are muted, and a later false
    // unmutes them.
    if (type == ScreenServerRouter::MessageType::FullScreen && payload) {
        // While one window is full screen every other sender is muted.
        const auto* data = static_cast<const ScreenStatusData*>(payload);
        for (const std::shared_ptr<ScreenItem>& item : Items())
            if (item->GetUuid() != data->uuid)
                item->SetAudioMute(data->status);
    }
    ScreenServerRouter::RouterCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
    }
    // Exactly one branch takes over the payload, so it is neither leaked nor freed twice.
    if (callback)
        callback(type, payload);
    else
        DeletePayload(type, payload);
}
