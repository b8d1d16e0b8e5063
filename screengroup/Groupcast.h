// The viewer of one group video stream (the host's broadcast on a member, a
// member's shared screen on the host): a frame into whose native window the
// video sink decodes and draws the stream, full-screen, keyboard and close
// buttons, and, in remote-control mode, mouse input on the picture sent to
// the sharing receiver as coordinate datagrams (0 to 65535 across the
// picture).
//
// The picture comes from the widget's stream view (projection/StreamView.h,
// through the StreamWindow base): the sink opens on the first show, off the
// GUI thread; packets that come before it is open are kept from their latest
// key frame; while the decoder has had no key frame, the stream's source is
// asked for one (4/4, through the UI observer) at most every 500 ms.
//
// Threads: construction, events, the buttons and destruction on the GUI
// thread; OnVideoData on the video client's worker; OnRenderAreaChangedNotify
// on the sink's worker; the observer's KeyFrameWanted on the video client's
// worker or the sink's opener. The stream view's own notes say which lock
// guards what (the destructor waits for a packet in progress).
#pragma once

#include <atomic>
#include <string>

#include "groupcast_export.h"
#include "projection/StreamWindow.h"
#include "screengroup/ScreenGroupTypes.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "videosink/VidsinkApi.h"

class QFrame;
class QPushButton;

class GROUPCAST_EXPORT Groupcast : public StreamWindow, public ScreenGroupVideoClientDataObserver {
    Q_OBJECT
public:
    static constexpr uint32_t kClosingRecheckMs = StreamView::kClosingRecheckMs;

    Groupcast(QWidget* parent, std::string uuid);
    ~Groupcast() override;

    // The member client or the host's controller; not owned. GUI thread,
    // before the first show.
    void RegisterObserver(ScreenGroupUIObserver* observer) { m_observer.store(observer); }
    // Mouse input on the picture goes to the stream's source while set. Any
    // thread, also before the first show.
    void SetRemoteControl(bool on) { m_remoteControl.store(on); }
    void ShowCloseButton(bool show);
    // One packet of the stream. Video client's worker.
    void OnVideoData(unsigned char* data, int len) override;

    bool IsRemoteControl() const { return m_remoteControl.load(); }

Q_SIGNALS:
    void FullButtonClicked(bool full);
    void KeyboardButtonClicked();
    void CloseButtonClicked();

private Q_SLOTS:
    void OnFullButtonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void LayoutButtons() override { UpdateButtonPosition(); }
    // Remote-control datagrams while remote control is on.
    void OnVideoMouse(const streamview::MouseInput& input) override;
    // 1044 shows the close button.
    bool OnApplicationEvent(int type) override;

private:
    void FitFrames();
    void UpdateButtonPosition();
    void OnKeyboardButtonClicked();
    void OnCloseButtonClicked();

    const std::string m_uuid;
    std::atomic<ScreenGroupUIObserver*> m_observer{nullptr};
    std::atomic<bool> m_remoteControl{false};
    bool m_shownOnce = false;  // GUI thread

    QWidget* m_centralWidget = nullptr;
    QFrame* m_moduleFrame = nullptr;
    QFrame* m_videoFrame = nullptr;
    QPushButton* m_fullScreenButton = nullptr;
    QPushButton* m_keyboardButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
