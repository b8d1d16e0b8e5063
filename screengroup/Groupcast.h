// The viewer of one group video stream (the host's broadcast on a member, a
// member's shared screen on the host): a frame into whose native window the
// video sink decodes and draws the stream, full-screen, keyboard and close
// buttons, and, in remote-control mode, mouse input on the picture sent to
// the sharing receiver as coordinate datagrams (0 to 65535 across the
// picture).
//
// Feeding: packets that come before the first show (the sink is made then)
// are kept from their latest key frame, so the first picture needs no second
// key frame from a sender that sends one only on request; after a sink that
// failed to open, packets are dropped. A full sink makes the feeder wait
// (without spinning) for room; closing ends that wait. Empty packets are
// never fed.
//
// Threads: construction, events, the buttons and destruction on the GUI
// thread; OnVideoData on the video client's worker; OnRenderAreaChangedNotify
// on the sink's worker. m_feedMutex guards the sink, its state and the kept
// packets (the destructor waits for a packet in progress); the render area
// has a lock of its own, because the sink's worker must never wait for the
// feeder, which may be waiting for room in that worker's queue.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "groupcast_export.h"
#include "screengroup/ScreenGroupTypes.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "videosink/VidsinkApi.h"

class KeyFrameBacklog;
class QFrame;
class QMouseEvent;
class QPushButton;

class GROUPCAST_EXPORT Groupcast : public QWidget, public ScreenGroupVideoClientDataObserver {
    Q_OBJECT
public:
    // How long a feeder waiting for room in the sink goes without looking at
    // the closing flag; bounds how long the destructor waits for it.
    static constexpr uint32_t kClosingRecheckMs = 20;

    Groupcast(QWidget* parent, std::string uuid);
    ~Groupcast() override;

    // The member client or the host's controller; not owned. GUI thread.
    void RegisterObserver(ScreenGroupUIObserver* observer) { m_observer = observer; }
    // Mouse input on the picture goes to the stream's source while set. Any
    // thread, also before the first show.
    void SetRemoteControl(bool on) { m_remoteControl.store(on); }
    void ShowCloseButton(bool show);
    // One packet of the stream. Video client's worker.
    void OnVideoData(unsigned char* data, int len) override;
    // The picture's place inside the video frame. Sink's worker.
    void OnRenderAreaChangedNotify(VskRect rect);

    bool IsRemoteControl() const { return m_remoteControl.load(); }
    bool IsSinkOpen();
    VskRect RenderArea();
    QWidget* VideoFrame() const;

Q_SIGNALS:
    void FullButtonClicked(bool full);
    void KeyboardButtonClicked();
    void CloseButtonClicked();

private Q_SLOTS:
    void OnFullButtonClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OpenSink();
    void FitFrames();
    void UpdateButtonPosition();
    void OnKeyboardButtonClicked();
    void OnCloseButtonClicked();
    void SendMouse(QEvent* event);

    const std::string m_uuid;
    ScreenGroupUIObserver* m_observer = nullptr;  // GUI thread
    std::atomic<bool> m_remoteControl{false};
    std::atomic<bool> m_closing{false};
    bool m_shownOnce = false;  // GUI thread

    QWidget* m_centralWidget = nullptr;
    QFrame* m_moduleFrame = nullptr;
    QFrame* m_videoFrame = nullptr;
    QPushButton* m_fullScreenButton = nullptr;
    QPushButton* m_keyboardButton = nullptr;
    QPushButton* m_closeButton = nullptr;

    std::mutex m_feedMutex;
    std::unique_ptr<VidsinkApi> m_sink;  // under m_feedMutex
    bool m_sinkTried = false;            // under m_feedMutex
    bool m_sinkOpen = false;             // under m_feedMutex
    std::unique_ptr<KeyFrameBacklog> m_backlog;  // under m_feedMutex; before the first show
    std::mutex m_areaMutex;
    VskRect m_renderArea;  // under m_areaMutex
};
