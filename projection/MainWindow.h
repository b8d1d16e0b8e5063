// The window of one projecting sender: a frame into whose native window the
// video sink draws the sender's picture, a pause overlay and a row of buttons
// (close, full screen, audio, on-screen keyboard). In touch mode, mouse input
// on the picture goes back to the sender as touch-back datagrams.
//
// The picture comes from the stream view of the window's ViewHandle
// (projection/StreamView.h, through the StreamWindow base), which the screen
// item makes and feeds: the sink is opened as soon as the sender has been
// answered (OpenSink, from the screen item), so its set-up overlaps the
// sender's connecting; frames that come before are kept, and without a key
// frame to start from, or after a decoding error, the sender is asked for
// one (6/113, the screen item's stream source), at most every
// StreamView::kKeyFrameRequestInterval.
//
// Threads: construction, events, slots, OpenSink and destruction on the GUI
// thread; FeedVideoData on the video stream's worker (the ViewHandle feeds
// the stream view directly); OnRenderAreaChangedNotify on the sink's worker.
// The stream view's own notes say which lock guards what. The four signals
// may be emitted from any thread; they reach their slots on the GUI thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "projection/StreamWindow.h"
#include "projection/UIObserver.h"
#include "projection/ViewHandle.h"
#include "videosink/VidsinkApi.h"
#include "viewdeck_export.h"

class QFrame;
class QPushButton;

class VIEWDECK_EXPORT MainWindow : public StreamWindow {
    Q_OBJECT
public:
    // The window shows the stream view of `handle` (with the frames kept so
    // far; null: a handle of its own) and is reached through it until it is
    // deleted.
    MainWindow(std::string uuid, int cmdType, QWidget* parent, std::shared_ptr<ViewHandle> handle = nullptr);
    ~MainWindow() override;
    // Opens the stream view's sink on the video frame's native window (the
    // GUI thread does not wait). Also done by the first show event; only the
    // first call acts. GUI thread.
    void OpenSink();

    void SetObserver(UIObserver* observer) { m_observer = observer; }
    void SetDeviceType(int deviceType) { m_deviceType.store(deviceType); }
    void SetTouchMode(bool on) { m_touchMode.store(on); }
    // One compressed frame for the stream view (kept, fed or dropped).
    void FeedVideoData(const char* data, int length);
    // Ends any feeding at once; the window is about to be deleted.
    void BeginClose() { Stream().BeginClose(); }

    bool IsFullScreen() const { return m_fullScreen; }
    bool IsMuted() const { return m_muted; }
    bool IsPaused() const;
    bool IsTouchMode() const { return m_touchMode.load(); }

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
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void LayoutButtons() override;
    // Touch-back datagrams in touch mode, else the control tip.
    void OnVideoMouse(const streamview::MouseInput& input) override;

private:
    const std::string m_uuid;
    const int m_cmdType;
    UIObserver* m_observer = nullptr;  // the screen item; not owned
    std::atomic<int> m_deviceType{0};
    std::atomic<bool> m_touchMode{false};
    bool m_muted = false;       // GUI thread
    bool m_fullScreen = false;  // GUI thread
    bool m_controlTipPending = true;
    bool m_shownOnce = false;
    bool m_sinkTried = false;  // GUI thread

    QFrame* m_mainFrame = nullptr;
    QFrame* m_videoFrame = nullptr;
    QFrame* m_pauseFrame = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_fullScreenButton = nullptr;
    QPushButton* m_audioButton = nullptr;
    QPushButton* m_keyboardButton = nullptr;
};
