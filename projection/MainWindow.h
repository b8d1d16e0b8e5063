// The window of one projecting sender: a frame into whose native window the
// video sink draws the sender's picture, a pause overlay and a row of buttons
// (close, full screen, audio, on-screen keyboard). In touch mode, mouse input
// on the picture goes back to the sender as touch-back datagrams.
//
// Threads: construction, events, slots and destruction on the GUI thread;
// FeedVideoData on the video stream's worker; OnRenderAreaChangedNotify on the
// sink's worker. `m_feedMutex` serialises every call into the sink that queues
// work (TryFeedData, Close) and the sink's creation and deletion. The render
// area has a lock of its own (`m_areaMutex`): the sink's worker must never
// wait for the feeder, which may be waiting for room in that worker's queue.
// The four signals may be emitted from any thread; they reach their slots on
// the GUI thread.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "projection/UIObserver.h"
#include "videosink/VidsinkApi.h"
#include "viewdeck_export.h"

class QFrame;
class QLabel;
class QPushButton;

class VIEWDECK_EXPORT MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(std::string uuid, int cmdType, QWidget* parent);
    ~MainWindow() override;

    void SetObserver(UIObserver* observer) { m_observer = observer; }
    void SetDeviceType(int deviceType) { m_deviceType.store(deviceType); }
    void SetTouchMode(bool on) { m_touchMode.store(on); }
    // Hands one compressed frame to the sink, waiting (without spinning) while
    // the sink's queue is full. Dropped without an open sink or once closing.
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
    mutable std::mutex m_areaMutex;
    VskRect m_renderArea;                // under m_areaMutex
};
