/*
 * Runs one sender's projection, from its commands to its picture and sound. ParseCmd sorts
 * commands by family under the mutex. A start request opens two stream listeners and announces
 * itself through the listener call-back and a Qt event; the answers carrying the ports leave only
 * from CreateView, once the window exists. The stream workers then push video into the view handle
 * and audio into the controller without taking the mutex. TearDown sets m_ended before it
 * dismantles anything, which turns later commands and stream data away.
 */
#include "projection/ScreenItem.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <json/json.h>

#include <array>

#include "command/messages/AVStreamMessages.h"
#include "command/messages/CmdType.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/RemoteControlMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/MessageToClient.h"
#include "common/AppState.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"
#include "platform/sys/Memory.h"
#include "projection/AVTcpManager.h"
#include "projection/AuController.h"
#include "projection/MainWindow.h"
#include "projection/PcmStreamPlayer.h"
#include "projection/PlayGrid.h"
#include "projection/ScreenStatusData.h"
#include "projection/UDPClientManager.h"
#include "projection/ViewdeckSequencer.h"
#include "qtwidgets/QtCustomEvent.h"

namespace {

// Numbers messages that do not echo a request. Screen answers repeat the request's own sequence
// instead, while camera answers take a new number from here.
int NewSequence() { return int(viewdeck::Sequencer::GetInstance()->CreateSequence()); }

// Consecutive ports from the first one on: N = 3 and first = 5000 give 5000, 5001, 5002. The cast
// wraps above 65535, so first + N - 1 has to stay within that.
template <size_t N>
std::array<unsigned short, N> PortRange(unsigned short first)
{
    std::array<unsigned short, N> ports{};
    for (size_t i = 0; i < N; ++i)
        ports[i] = static_cast<unsigned short>(first + i);
    return ports;
}

// The "status" member of a flexible message's JSON payload; false when the
// text is no JSON object or the member is neither a boolean nor a number.
bool FlexibleStatus(const std::string& payload)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // The object test has to come before the member lookup below, because looking up a name in an
    // array or a plain value is an error in JsonCpp.
    if (!reader->parse(payload.data(), payload.data() + payload.size(), &root, &errors) || !root.isObject())
        return false;
    // A missing member reads as null, which is neither boolean nor numeric and so ends as false.
    const Json::Value& status = root["status"];
    if (status.isBool())
        return status.asBool();
    // Zero is false and other numbers are true, so 1 and 0.5 both count as set. A string such as
    // "true" is not converted and ends as false.
    if (status.isNumeric())
        return status.asDouble() != 0;
    return false;
}

}  // namespace

// The parameter uuid is moved from here, so the body has to use m_uuid. The key-frame lambda keeps
// its own copy of the uuid and no pointer to the item, so it stays usable after the item is gone.
ScreenItem::ScreenItem(std::string uuid, std::string senderIp, uint8_t version)
    : m_uuid(std::move(uuid)), m_senderIp(std::move(senderIp)), m_version(version)
{
    // The sender's command connection takes a request from any thread, as
    // long as the process runs: the source never needs to end.
    m_view->Stream()->SetSource(std::make_shared<StreamSource>(m_uuid, [uuid = m_uuid] {
        std::shared_ptr<DataBuffer> request =
            ProtocolManager::AVStreamScreenRequestKeyFrame(int(viewdeck::Sequencer::GetInstance()->CreateSequence()));
        if (request && request->length > 0)
            MessageToClient::GetInstance()->SendMessageToClient(uuid, request->data, request->length);
    }));
}

ScreenItem::~ScreenItem()
{
    // Normally torn down already; the stream threads must not outlive the item.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_ended.store(true);
    // Reset explicitly because members are destroyed in reverse order of declaration: the view
    // handle and the audio pointer would go before the servers, while the stream threads could
    // still call back into them. The window and the audio controller are not deleted here; that
    // belongs to TearDown.
    m_videoServer.reset();
    m_audioServer.reset();
}

// Read when CreateView makes the window; a later change does not reach a window that already
// exists.
void ScreenItem::SetDeviceType(int deviceType) { m_deviceType.store(deviceType); }

void ScreenItem::SetListener(ScreenServerRouter::RouterCallback listener) { m_listener = std::move(listener); }

unsigned short ScreenItem::VideoPort()
{
    // Keeps TearDown from resetting the server between the null test and the call.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_videoServer ? m_videoServer->GetPort() : 0;
}

unsigned short ScreenItem::AudioPort()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_audioServer ? m_audioServer->GetPort() : 0;
}

// A null or empty buffer is dropped silently, so callers can pass a message builder's result
// straight in. Only the constant uuid is read, so it works with or without the mutex held.
void ScreenItem::Send(const std::shared_ptr<DataBuffer>& bytes)
{
    if (bytes && bytes->length > 0)
        MessageToClient::GetInstance()->SendMessageToClient(m_uuid, bytes->data, bytes->length);
}

void ScreenItem::Report(ScreenServerRouter::MessageType type, bool status)
{
    // The payload is allocated only when there is a listener, since the listener is what deletes
    // it. Start calls this with the mutex held; the mutex is recursive, so a listener may call
    // back into the item on the same thread.
    if (m_listener)
        m_listener(type, new ScreenStatusData{m_uuid, status});
}

void ScreenItem::PostEvent(int type)
{
    // Posting queues the event for the application object's thread and can be done from a
    // dispatcher worker. Qt takes ownership of the event, so it has to be on the heap. Without an
    // application object nothing is allocated.
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QtCustomEvent(QtCustomEvent::EventType(type),
                                                           QString::fromStdString(m_uuid)));
}

void ScreenItem::ParseCmd(char cmdType, char cmdNum, std::shared_ptr<SDK_Message::MessageHeader> message)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Tested after locking: a command that waited while TearDown ran finds the flag set and stops
    // before it touches the deleted parts.
    if (m_ended.load() || !message)
        return;
    switch (cmdType) {
    case static_cast<char>(CmdType::Session):
        HandleSession(cmdNum, message);
        break;
    case static_cast<char>(CmdType::RemoteControl):
        HandleRemoteControl(cmdNum, message);
        break;
    case static_cast<char>(CmdType::AVStream):
    case static_cast<char>(CmdType::Camera):
        // Stored before the handler runs, as the start, quit and refusal answers are chosen by it
        // later. Session and remote control commands leave it alone, so it keeps naming the kind
        // of projection.
        m_cmdType.store(cmdType);
        HandleScreen(cmdNum, message);
        break;
    default:
        break;
    }
}

void ScreenItem::HandleScreen(char cmdNum, const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    switch (cmdNum) {
    case SDK_AVStream::CmdNum::ViewResponse:
        PostEvent(QtCustomEvent::ViewRefused);
        break;
    case SDK_AVStream::CmdNum::StartRequest:
        Start(message);
        break;
    // Only reported. The item stays up until TearDown, and the answer to the sender comes from
    // SendQuitResponse.
    case SDK_AVStream::CmdNum::QuitRequest:
        Report(ScreenServerRouter::MessageType::AVStartStatus, false);
        break;
    case SDK_AVStream::CmdNum::DisplayDirection:
        KSLOG_PEER(1) << "DISPLAY_DIRECTION_REQUEST";
        break;
    case SDK_AVStream::CmdNum::TouchSwitchRequest:
        TouchSwitch(message);
        break;
    case SDK_AVStream::CmdNum::RatioSwitchRequest: {
        auto ratio = std::dynamic_pointer_cast<SDK_AVStream::RatioRequestMessage>(message);
        if (!ratio) {
            KSLOG_PEER(3) << "Recv wrong msg";
            break;
        }
        // The message and the window signal have opposite senses: fill true means the ratio is not
        // kept. The plain bool is captured by value, so the lambda does not depend on the
        // message's lifetime.
        const bool keepRatio = !ratio->fill;
        m_view->With([keepRatio](MainWindow& window) { Q_EMIT window.SetRatioSwitch(keepRatio); });
        break;
    }
    case SDK_AVStream::CmdNum::PreviewExit:
        KSLOG_PEER(1) << "SCREEN_PREVIEW_EXIT";
        break;
    default:
        break;
    }
}

void ScreenItem::Start(const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    // The listeners come first so that their ports are known when the answers are made. The
    // sequence is stored before the report, because the report can lead to CreateView, which
    // answers with that sequence.
    RunServer();
    m_startSequence = message->sequence;
    Report(ScreenServerRouter::MessageType::AVStartStatus, true);
    PostEvent(QtCustomEvent::StreamStarted);
}

// Can run again for a repeated start request: servers that exist are kept with their ports, so the
// sender is told the same ones again.
void ScreenItem::RunServer()
{
    // The lambdas hold a bare pointer to the item. That holds because TearDown and the destructor
    // both reset the servers before the item's other members go.
    const auto onData = [this](bool isVideo, std::string uuid, char* data, int length, uint32_t timestamp) {
        OnAVStreamData(isVideo, std::move(uuid), data, length, timestamp);
    };
    const auto onDisconnect = [this] { OnAVDisconnect(); };
    if (!m_videoServer) {
        // Built once and shared by all items. Each server is handed the whole range as candidates,
        // and GetPort tells which one it got.
        static const auto ports = PortRange<kStreamPortCount>(kVideoPortFirst);
        m_videoServer = std::make_unique<AVTcpManager>(m_uuid, true, m_version, m_senderIp);
        // The call-backs go in before the worker can accept a connection.
        m_videoServer->SetDataCallback(onData);
        m_videoServer->SetDisconnectCallback(onDisconnect);
        m_videoServer->StartTcpServer(ports.data(), int(ports.size()));
        KSLOG(1) << "create video ptr, port:" << m_videoServer->GetPort();
    }
    if (!m_audioServer) {
        static const auto ports = PortRange<kStreamPortCount>(kAudioPortFirst);
        m_audioServer = std::make_unique<AVTcpManager>(m_uuid, false, m_version, m_senderIp);
        m_audioServer->SetDataCallback(onData);
        m_audioServer->SetDisconnectCallback(onDisconnect);
        m_audioServer->StartTcpServer(ports.data(), int(ports.size()));
        KSLOG(1) << "create audio ptr, port:" << m_audioServer->GetPort();
    }
    // For servers kept from an earlier start request, this is the only thing the call changes.
    m_videoServer->SetDataCallback(onData);
    m_videoServer->SetDisconnectCallback(onDisconnect);
    m_audioServer->SetDataCallback(onData);
    m_audioServer->SetDisconnectCallback(onDisconnect);
}

// Switching on takes two steps: the sender is asked for its UDP port, and HandleRemoteControl
// answers when it arrives. Switching off is answered at once. One pending sequence is kept, so a
// second request before the port arrives replaces the first.
void ScreenItem::TouchSwitch(const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    auto touch = std::dynamic_pointer_cast<SDK_AVStream::TouchRequestMessage>(message);
    if (!touch) {
        KSLOG_PEER(3) << "Recv wrong msg";
        return;
    }
    if (touch->toggle) {
        // Answered once the sender tells its UDP port (3/101).
        m_touchSequence = touch->sequence;
        Send(ProtocolManager::RemoteControlPortRequest(NewSequence(), 0));
    } else {
        // The client is removed before the answer goes out, so the sender hears of the switch-off
        // when it has taken effect.
        UDPClientManager::GetInstance()->RemoveClient(m_uuid);
        const int port = UDPClientManager::GetInstance()->GetBeatPort(m_uuid);
        Send(ProtocolManager::AVStreamTouchSwitchResponse(int(touch->sequence), 1, "", port));
    }
    // The window changes its touch mode in both cases, and when switching on it does so without
    // waiting for the sender's port.
    const bool toggle = touch->toggle;
    m_view->With([toggle](MainWindow& window) { window.SetTouchMode(toggle); });
}

void ScreenItem::HandleRemoteControl(char cmdNum, const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    if (cmdNum != SDK_Control::CmdNum::PortResponse)
        return;
    auto port = std::dynamic_pointer_cast<SDK_Control::SocketPortMessage>(message);
    if (!port) {
        KSLOG_PEER(3) << "Recv wrong msg";
        return;
    }
    // The client is added before its beat port is asked for. The port decides the result: 7000
    // gives result 1 with port 7000, while 0 gives -100 with port 0. The answer carries the
    // sequence that TouchSwitch stored, not the one of this message.
    UDPClientManager::GetInstance()->AddClient(m_uuid, m_senderIp, port->port);
    const int beatPort = UDPClientManager::GetInstance()->GetBeatPort(m_uuid);
    Send(ProtocolManager::AVStreamTouchSwitchResponse(int(m_touchSequence), beatPort > 0 ? 1 : -100, "", beatPort));
}

void ScreenItem::HandleSession(char cmdNum, const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    if (cmdNum == SDK_Session::CmdNum::FullScreenRequest) {
        auto full = std::dynamic_pointer_cast<SDK_Session::FullScreenMessage>(message);
        if (!full) {
            KSLOG_PEER(3) << "Recv wrong msg";
            return;
        }
        const bool on = full->fullScreen;
        m_view->With([on](MainWindow& window) { Q_EMIT window.SetFullScreenSwitch(on); });
        // The report repeats the requested state; it is not read back from the window.
        Send(ProtocolManager::SessionFullScreenReport(NewSequence(), full->fullScreen));
    } else if (cmdNum == SDK_Session::CmdNum::FlexibleMessageReport) {
        auto flexible = std::dynamic_pointer_cast<SDK_Session::FlexibleMessage>(message);
        if (!flexible) {
            KSLOG_PEER(3) << "Recv wrong msg";
            return;
        }
        // The pause overlay shows while the sender says it is not sharing.
        const bool status = FlexibleStatus(flexible->payload);
        // The sense is inverted: status true hides the overlay. A payload that cannot be parsed
        // counts as false and therefore shows it.
        m_view->With([status](MainWindow& window) { Q_EMIT window.SetPauseSwitch(!status); });
    }
}

void ScreenItem::CreateView(QWidget* parent)
{
    const PeerLog::Scope scope(m_peerLog);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_ended.load())
            return;
        const int cmdType = m_cmdType.load();
        // With eight windows showing, a ninth is still made; from nine on the sender gets -101 and
        // zero ports. The stream servers opened by the start request stay until TearDown.
        if (AppState::GetInstance()->GetShowingWindowCount() >= kMaxWindowCount) {
            if (cmdType == static_cast<int>(CmdType::AVStream))
                Send(ProtocolManager::AVStreamStartResponse(int(m_startSequence), -101, "Max Screen Count", 0, 0, 0,
                                                            0));
            else if (cmdType == static_cast<int>(CmdType::Camera))
                Send(ProtocolManager::CameraStartResponse(NewSequence(), -101, "Max Screen Count", 0, 0));
            return;
        }
        // The guard turns null when Qt deletes the window with its parent, so a later call makes a
        // new one. With a window in place the call only sends the answers again.
        if (!m_windowGuard) {
            auto* window = new MainWindow(m_uuid, cmdType, parent, m_view);  // owned here; see TearDown
            window->SetObserver(this);
            window->SetDeviceType(m_deviceType.load());
            m_windowGuard = window;
        }
        // Made before the answers go out: the sender connects once it has the ports, and
        // OnAVStreamData drops audio for which there is no controller yet.
        if (!m_auController.load())
            m_auController.store(new AuController());  // owned here; see TearDown
        SendStartAnswers(parent, cmdType);
    }
    // The sender connects its streams now; the sink opens meanwhile (its GL
    // set-up is the longest step before the first picture), and what
    // arrives before it is open is kept. Outside the mutex: commands of this
    // sender need not wait for it.
    if (MainWindow* window = m_windowGuard.data())
        window->OpenSink();
}

void ScreenItem::SendStartAnswers(QWidget* parent, int cmdType)
{
    // Without a parent both sizes are 0, and the sender is told a cell of 0 by 0.
    const int width = parent ? parent->width() : 0;
    const int height = parent ? parent->height() : 0;
    KSLOG_PEER(1) << "desktop width: " << width << " height: " << height;
    // The sender is told the size of one grid cell, not of the whole area: 1920 x 1080 with two
    // columns and two rows gives 960 x 540. The count is 0 until SetPlayWindowCount is called, so
    // the grid needs at least one row and one column even then, or the divisions below fail.
    const PlayGrid grid = PlayGridFor(m_windowCount);
    const int cellWidth = width / grid.columns;
    const int cellHeight = height / grid.rows;

    const int videoPort = m_videoServer ? m_videoServer->GetPort() : 0;
    const int audioPort = m_audioServer ? m_audioServer->GetPort() : 0;
    const int ctcpPort = m_videoServer ? m_videoServer->GetCTcpPort() : 0;
    // A port of 0 in a success answer leaves the sender connecting nowhere;
    // it only happens when every candidate of a range is taken. (The feedback
    // port is 0 only without any pair free or without an adapter address;
    // the stream then works without acknowledgements.)
    const bool portsOk = videoPort != 0 && audioPort != 0;
    if (!portsOk)
        KSLOG_PEER(3) << "Screen no free stream ports, video " << videoPort << ", audio " << audioPort << ", ctcp "
                      << ctcpPort << ", Uuid : " << LoggedPeerText(m_uuid);
    // The display size goes out before the start answer in both families. Screen answers echo the
    // start sequence and carry the feedback port; camera answers use new sequences and have no
    // such field.
    if (cmdType == static_cast<int>(CmdType::AVStream)) {
        Send(ProtocolManager::AVStreamDisplaySizeResponse(int(m_startSequence), cellWidth, cellHeight, true,
                                                          kDesireFps));
        if (portsOk)
            Send(ProtocolManager::AVStreamStartResponse(int(m_startSequence), 1, "", videoPort, audioPort, kBitrate,
                                                        ctcpPort));
        else
            Send(ProtocolManager::AVStreamStartResponse(int(m_startSequence), kNoPortResult, kNoPortReason, 0, 0, 0,
                                                        0));
    } else if (cmdType == static_cast<int>(CmdType::Camera)) {
        Send(ProtocolManager::CameraDisplaySizeResponse(NewSequence(), cellWidth, cellHeight));
        if (portsOk)
            Send(ProtocolManager::CameraStartResponse(NewSequence(), 1, "", videoPort, audioPort));
        else
            Send(ProtocolManager::CameraStartResponse(NewSequence(), kNoPortResult, kNoPortReason, 0, 0));
    }
}

// Null before CreateView, after TearDown and once the parent has deleted the window.
QWidget* ScreenItem::GetView() { return m_windowGuard.data(); }

void ScreenItem::SetPlayWindowCount(int count)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_ended.load())
        return;
    // Kept for the next SendStartAnswers, which derives the grid from it.
    m_windowCount = count;
    m_view->With([count](MainWindow& window) { Q_EMIT window.IsHideFullScreenButton(count == 1); });
    Send(ProtocolManager::SessionDisplayCountReport(NewSequence(), count));
    KSLOG_PEER(1) << LoggedPeerText(m_uuid) << ",total play number:" << count;
}

// The mutex is held while the stream threads are joined. A stream call-back that took it would
// wait for this method while this method waits for its thread, so those call-backs go by m_ended
// and the atomic audio pointer alone.
void ScreenItem::TearDown()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The exchange lets just one call through; a second call, even a nested one, returns here.
    if (m_ended.exchange(true))
        return;
    // Has to come before the servers are reset: a stream worker blocked in FeedVideo could not be
    // joined.
    if (MainWindow* window = m_windowGuard.data())
        window->BeginClose();  // a feeder waiting for the sink gives up now
    // The stream threads are joined here, so no call-back reaches what follows.
    m_videoServer.reset();
    m_audioServer.reset();
    // A parent that went first has deleted its children already.
    std::unique_ptr<MainWindow> ownedWindow(m_windowGuard.data());
    // Cleared before the deletion, so that GetView gives null while the window is being destroyed.
    m_windowGuard.clear();
    ownedWindow.reset();
    // The pointer is swapped for null before the controller is deleted, so the mute calls find no
    // controller rather than a dying one.
    std::unique_ptr<AuController> ownedAudio(m_auController.exchange(nullptr));
    ownedAudio.reset();
    UDPClientManager::GetInstance()->RemoveClient(m_uuid);
    // The projection's decoders, buffers and threads are gone; what they
    // freed goes back to the system rather than staying with the heap.
    ks::platform::ReturnFreeMemory();
}

void ScreenItem::SendQuitResponse()
{
    if (m_ended.load())
        return;
    const int cmdType = m_cmdType.load();
    if (cmdType == static_cast<int>(CmdType::AVStream)) {
        // The sender's quit request or its closed streams end the projection.
        Send(ProtocolManager::AVStreamQuitResponse(NewSequence(), 1));
    } else if (cmdType == static_cast<int>(CmdType::Camera)) {
        Send(ProtocolManager::CameraQuitResponse(NewSequence(), 1));
        // The camera's end is reported from here as well, with the same false status that a closed
        // stream gives.
        Report(ScreenServerRouter::MessageType::AVStartStatus, false);
    }
}

void ScreenItem::OnFullScreenSwitch(bool on)
{
    if (m_ended.load())
        return;
    Report(ScreenServerRouter::MessageType::FullScreen, on);
    // A key frame decodes without earlier pictures. It is asked for on entering full screen;
    // leaving asks for nothing.
    if (on)
        Send(ProtocolManager::AVStreamScreenRequestKeyFrame(NewSequence()));
}

// Does nothing until CreateView has made the controller, and the wish is not remembered for it.
void ScreenItem::SetAudioMute(bool muted)
{
    if (AuController* audio = m_auController.load())
        audio->SetMute(muted);
}

bool ScreenItem::IsAudioMuted()
{
    AuController* audio = m_auController.load();
    return audio && audio->Player()->IsMuted();
}

// Runs on the video and the audio worker. The uuid is ignored because the item serves a single
// sender, and video is passed on without its timestamp.
void ScreenItem::OnAVStreamData(bool isVideo, std::string /*uuid*/, char* data, int length, uint32_t timestamp)
{
    if (m_ended.load())
        return;
    if (isVideo) {
        m_view->FeedVideo(data, length);
    } else if (AuController* audio = m_auController.load()) {
        audio->AddData(data, length, timestamp);
    }
}

// Both servers share this call-back, so the listener can hear of the same end more than once.
// During TearDown the flag is already set, and closing the servers reports nothing.
void ScreenItem::OnAVDisconnect()
{
    if (m_ended.load())
        return;
    Report(ScreenServerRouter::MessageType::AVStartStatus, false);
}
