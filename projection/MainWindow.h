// The window of one projecting sender: a frame into whose native window the
// video sink draws the sender's picture, a pause overlay and a row of buttons
// (close, full screen, audio, on-screen keyboard). In touch mode, mouse input
// on the picture goes back to the sender as touch-back datagrams.
//
// The sink is opened as soon as the sender has been answered (OpenSink, from
// the screen item), so its set-up overlaps the sender's connecting; frames
// that come while it opens are kept from their latest key frame and decoded
// the moment it is open. Without a key frame to start from, the sender is
// asked for one (6/113), at most every kKeyFrameRequestInterval.
//
// Threads: construction, events, slots, OpenSink and destruction on the GUI
// thread; the sink is made and opened on a short-lived opener thread, which
// the destructor joins; FeedVideoData on the video stream's worker, through the window's
// ViewHandle; OnRenderAreaChangedNotify on the sink's worker. `m_feedMutex`
// serialises every call into the sink that queues work (TryFeedData,
// ForceFeedData, Close), the kept frames and the sink's publication and
// deletion (its Open runs outside it, so the feeder keeps frames meanwhile). The render
// area has a lock of its own (`m_areaMutex`): the sink's worker must never
// wait for the feeder, which may be waiting for room in that worker's queue.
// The four signals may be emitted from any thread; they reach their slots on
// the GUI thread.
#pragma once

#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "projection/KeyFrameBacklog.h"
#include "projection/UIObserver.h"
#include "videosink/VidsinkApi.h"
#include "viewdeck_export.h"

class QFrame;
class QLabel;
class QPushButton;
class ViewHandle;

class VIEWDECK_EXPORT MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kKeyFrameRequestInterval{500};

    MainWindow(std::string uuid, int cmdType, QWidget* parent);
    ~MainWindow() override;

    // Makes the handle reach this window (and hands it the frames kept so
    // far); the window leaves it when deleted. GUI thread, once.
    void AttachTo(std::shared_ptr<ViewHandle> handle);
    // Makes and opens the sink on the video frame's native window, on a
    // thread of its own (the GUI thread does not wait), then decodes the kept
    // frames. Also done by the first show event; only the first call acts.
    // GUI thread.
    void OpenSink();
    // Frames kept before the window existed. GUI thread, before any feeding.
    void AdoptBacklog(KeyFrameBacklog backlog);

    void SetObserver(UIObserver* observer) { m_observer = observer; }
    void SetDeviceType(int deviceType) { m_deviceType.store(deviceType); }
    void SetTouchMode(bool on) { m_touchMode.store(on); }
    // Hands one compressed frame to the sink, waiting (without spinning) while
    // the sink's queue is full. Kept while the sink is not open yet; dropped
    // after the sink failed to open or once closing.
    void FeedVideoData(const char* data, int length);
    // Ends any feeding at once; the window is about to be deleted.
    void BeginClose() { m_closing.store(true); }
    void OnRenderAreaChangedNotify(VskRect area);

    bool IsFullScreen() const { return m_fullScreen; }
    bool IsMuted() const { return m_muted; }
    bool IsPaused() const;
    bool IsTouchMode() const { return m_touchMode.load(); }
    bool IsSinkOpen();
    VskRect RenderArea();
    QWidget* VideoFrame() const;

Q_SIGNALS:
    void IsHideFullScreenButton(bool hide);
    void SetFullScreenSwitch(bool on);
    void SetRatioSwitch(bool keepRatio);
    void SetPauseSwitch(bool pause);

private Q_SLOTS:
    void OnCloseButtonClicked();
    void OnFullScreenButtonClicked();
    void OnAudioButtonClicked();
    void OnKeyBoardButtonClicked();
    void OnIsHideFullScreenButton(bool hide);
    void OnSetFullScreenSwitch(bool on);
    void OnSetRatioSwitch(bool keepRatio);
    void OnSetPauseSwitch(bool pause);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LayoutButtons();
    void SetStatus(QPushButton* button, const char* status);
    void SendTouch(QEvent* event);
    void MaybePostControlTip(QEvent* event);
    // Any thread; takes m_keyFrameMutex.
    void RequestKeyFrame(const char* why);
    // On m_opener.
    void OpenSinkOn(uint32_t windowId, const std::string& display);

    const std::string m_uuid;
    const int m_cmdType;
    UIObserver* m_observer = nullptr;  // the screen item; not owned
    std::atomic<int> m_deviceType{0};
    std::atomic<bool> m_touchMode{false};
    std::atomic<bool> m_closing{false};
    bool m_muted = false;       // GUI thread
    bool m_fullScreen = false;  // GUI thread
    bool m_controlTipPending = true;
    bool m_shownOnce = false;
    bool m_sinkTried = false;  // GUI thread
    std::shared_ptr<ViewHandle> m_handle;  // GUI thread
    std::thread m_opener;                  // started and joined on the GUI thread
    // The ratio mode asked for last; the sink, once open, for the GUI
    // thread's ratio switches (null until then and from destruction on).
    std::atomic<VskAspectRatioMode> m_aspectMode{KeepVideoRatio};
    std::atomic<VidsinkApi*> m_readySink{nullptr};

    QFrame* m_mainFrame = nullptr;
    QFrame* m_videoFrame = nullptr;
    QFrame* m_pauseFrame = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_fullScreenButton = nullptr;
    QPushButton* m_audioButton = nullptr;
    QPushButton* m_keyboardButton = nullptr;

    std::mutex m_feedMutex;
    std::unique_ptr<VidsinkApi> m_sink;  // under m_feedMutex
    bool m_sinkOpen = false;             // under m_feedMutex
    // Frames that came before the sink was open. Under m_feedMutex.
    KeyFrameBacklog m_backlog;
    // A key frame went to the sink since it opened. Under m_feedMutex.
    bool m_keyFrameFed = false;
    std::mutex m_keyFrameMutex;
    std::chrono::steady_clock::time_point m_lastKeyFrameRequest{};  // under m_keyFrameMutex
    bool m_keyFrameRequested = false;                                // under m_keyFrameMutex
    mutable std::mutex m_areaMutex;
    VskRect m_renderArea;                // under m_areaMutex
};
