// Everything the receiver keeps for one sender that projects its screen
// (family 6) or its camera (family 7): its stream servers, its window, its
// audio and its touch-back client. It answers the sender, opens the
// listeners on the start request, makes the window when the main program
// asks for it and reports stream starts/ends and full-screen changes through
// its listener.
//
// Threads: ParseCmd on dispatcher workers; CreateView, SetPlayWindowCount,
// the UIObserver operations and TearDown on the GUI thread; OnAVStreamData
// and OnAVDisconnect on the two stream servers' workers. `m_mutex` serialises
// ParseCmd, CreateView, SetPlayWindowCount and TearDown (sending under it is
// fine). The stream call-backs never take it. Threads other than the GUI
// thread reach the window only through `m_view`, which the window leaves
// when it is deleted (by TearDown or with its parent); the audio pointer is
// published and cleared atomically, and TearDown joins the stream threads
// before it deletes what they use.
//
// What it writes on the GUI thread for its sender's start request (the
// answers made with the window) is paced with that sender's connection
// (its PeerLog, kept from the request that made the item): a sender that
// repeats its start request makes the main program show its view again.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "command/messages/MessageHeader.h"
#include "command/transport/PeerLog.h"
#include "projection/MainWindow.h"
#include "projection/ScreenServerRouter.h"
#include "projection/UIObserver.h"
#include "projection/ViewHandle.h"
#include "viewdeck_export.h"

class AVTcpManager;
class AuController;
class QWidget;

class VIEWDECK_EXPORT ScreenItem : public QObject, public UIObserver {
public:
    // The most windows the play window shows; a sender beyond it is refused.
    static constexpr int kMaxWindowCount = 9;
    static constexpr int kBitrate = 512;
    static constexpr int kDesireFps = 30;
    // The start answer when no stream port pair was free.
    static constexpr int kNoPortResult = -100;
    static constexpr const char* kNoPortReason = "No Free Stream Port";

    ScreenItem(std::string uuid, std::string senderIp, uint8_t version);
    ~ScreenItem() override;

    void SetDeviceType(int deviceType);
    void SetListener(ScreenServerRouter::RouterCallback listener);
    void ParseCmd(char cmdType, char cmdNum, std::shared_ptr<SDK_Message::MessageHeader> message);
    void CreateView(QWidget* parent);
    QWidget* GetView();
    void SetPlayWindowCount(int count);
    // Ends the item: waits for a command being handled, then stops the stream
    // servers, deletes the window and the audio, removes the touch-back client.
    // Every later call does nothing.
    void TearDown();
    bool HasView() const { return m_view->HasWindow(); }
    // Whether the sender's audio is muted (false before it has audio).
    bool IsAudioMuted();
    const std::string& GetUuid() const { return m_uuid; }

    // UIObserver, from the window.
    void SendQuitResponse() override;
    void OnFullScreenSwitch(bool on) override;
    void SetAudioMute(bool muted) override;

    // The stream servers' call-backs.
    void OnAVStreamData(bool isVideo, std::string uuid, char* data, int length, uint32_t timestamp);
    void OnAVDisconnect();

    // The bound ports, 0 when none (for the main program's diagnostics and tests).
    unsigned short VideoPort();
    unsigned short AudioPort();

private:
    void Start(const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void RunServer();
    // Under m_mutex.
    void SendStartAnswers(QWidget* parent, int cmdType);
    void HandleSession(char cmdNum, const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void HandleRemoteControl(char cmdNum, const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void HandleScreen(char cmdNum, const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void TouchSwitch(const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void Report(ScreenServerRouter::MessageType type, bool status);
    void Send(const std::shared_ptr<class DataBuffer>& bytes);
    void PostEvent(int type);

    const std::string m_uuid;
    const std::string m_senderIp;
    const uint8_t m_version;
    // The pace of the sender's connection's lines (none when the item was
    // made outside a message of it).
    const std::shared_ptr<PeerLog> m_peerLog = PeerLog::Current();
    std::atomic<int> m_deviceType{0};
    std::atomic<int> m_cmdType{0};
    ScreenServerRouter::RouterCallback m_listener;  // set once, before the item is shared
    uint32_t m_startSequence = 0xFFFFFFFFu;  // under m_mutex
    uint32_t m_touchSequence = 0;            // under m_mutex
    int m_windowCount = 0;                   // under m_mutex
    std::atomic<bool> m_ended{false};

    std::unique_ptr<AVTcpManager> m_videoServer;  // under m_mutex
    std::unique_ptr<AVTcpManager> m_audioServer;  // under m_mutex
    // The window: owned by this item, made and deleted on the GUI thread,
    // where `m_windowGuard` holds it (null once Qt deleted it with its parent).
    const std::shared_ptr<ViewHandle> m_view = std::make_shared<ViewHandle>();
    QPointer<MainWindow> m_windowGuard;
    std::atomic<AuController*> m_auController{nullptr}; // owned; made and deleted on the GUI thread
    std::recursive_mutex m_mutex;
};
