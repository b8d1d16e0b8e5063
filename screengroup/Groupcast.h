// The viewer of one group video stream (the host's broadcast on a member, a
// member's shared screen on the host): a frame into whose native window the
// video sink decodes and draws the stream, full-screen, keyboard and close
// buttons, and, in remote-control mode, mouse input on the picture sent to
// the sharing receiver as coordinate datagrams (0 to 65535 across the
// picture).
//
// The picture comes from the stream view of the widget's GroupViewHandle
// (projection/ViewHandle.h, through the StreamWindow base), which the
// stream's owner (the member client, the host's controller) makes together
// with the video connection that feeds it (GroupStream): the sink opens on
// the first show, off the GUI thread; packets that come before it is open,
// or before the widget is made, are kept from their latest key frame; while
// the decoder has had no key frame, and after a decoding error, the stream's
// source is asked for one (4/4) at most every 500 ms.
//
// The widget reaches its owner (buttons, key-frame requests) only through
// the handle's GroupViewSource, which the owner ends when it goes; the
// owner's threads reach the widget only through the handle, which the
// widget leaves when it is deleted. Either may go first.
//
// Threads: construction, events, the buttons and destruction on the GUI
// thread; OnVideoData on the video client's worker; OnRenderAreaChangedNotify
// on the sink's worker; the owner's KeyFrameWanted on the video client's
// worker, the sink's opener or its worker. The stream view's own notes say
// which lock guards what (the destructor waits for a packet in progress).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "groupcast_export.h"
#include "projection/StreamSource.h"
#include "projection/StreamWindow.h"
#include "projection/ViewHandle.h"
#include "screengroup/ScreenGroupTypes.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "videosink/VidsinkApi.h"

class QFrame;
class QPushButton;
class Groupcast;

// A group viewer's way to the owner of its stream: its buttons and its
// key-frame requests (KeyFrameWanted) reach the owner until the owner ends
// it (StreamSource.h).
class GROUPCAST_EXPORT GroupViewSource : public StreamSource {
public:
    // `owner` may be null: nothing is reached.
    GroupViewSource(std::string uuid, ScreenGroupUIObserver* owner);
    // Runs `use` with the owner unless the source ended.
    void WithOwner(const std::function<void(ScreenGroupUIObserver&)>& use);

private:
    ScreenGroupUIObserver* const m_owner;
};

// The handle of one group stream's viewer, fed by its video connection (it
// is the connection's data observer) and shared with the viewer made for it.
class GROUPCAST_EXPORT GroupViewHandle : public ViewHandleOf<Groupcast>, public ScreenGroupVideoClientDataObserver {
public:
    // The stream of `uuid`, whose viewer reaches `owner` (see GroupViewSource).
    GroupViewHandle(std::string uuid, ScreenGroupUIObserver* owner);
    const std::string& Uuid() const { return m_uuid; }
    // The viewer's way to the owner. GUI thread (Groupcast's buttons).
    const std::shared_ptr<GroupViewSource>& Source() const { return m_source; }
    // A new way to `owner`, for a viewer built without an owner. GUI
    // thread, before the viewer is shown.
    void SetOwner(ScreenGroupUIObserver* owner);
    // The owner goes: nothing reaches it from the viewer any more.
    void EndSource() { m_source->End(); }

    // One packet of the stream. Video client's worker.
    void OnVideoData(unsigned char* data, int len) override;

private:
    const std::string m_uuid;
    std::shared_ptr<GroupViewSource> m_source;
};

// One received group stream: its video connection and the viewer's handle
// the connection feeds, which go together. Deleting it joins the
// connection's worker first, then ends the viewer's way to the owner; the
// viewer, if one was made, stays until the main program deletes it.
class GROUPCAST_EXPORT GroupStream {
public:
    // Takes the connected `sock`; reads nothing before Start.
    GroupStream(ksnet::SOCKET sock, const sockaddr& peer, std::string uuid, ScreenGroupUIObserver* owner);
    ~GroupStream();
    GroupStream(const GroupStream&) = delete;
    GroupStream& operator=(const GroupStream&) = delete;

    void Start() { m_client->Start(); }
    const std::shared_ptr<GroupViewHandle>& View() const { return m_view; }
    ScreenGroupVideoClient& Client() { return *m_client; }

private:
    const std::shared_ptr<GroupViewHandle> m_view;
    std::unique_ptr<ScreenGroupVideoClient> m_client;
};

class GROUPCAST_EXPORT Groupcast : public StreamWindow, public ScreenGroupVideoClientDataObserver {
    Q_OBJECT
public:
    // The viewer of `handle`'s stream (null: a handle of its own, without an
    // owner until RegisterObserver).
    Groupcast(QWidget* parent, std::string uuid, std::shared_ptr<GroupViewHandle> handle = nullptr);
    ~Groupcast() override;

    // For a viewer without an owner's handle: `observer` gets the buttons
    // and the key-frame requests, and must outlive the widget. GUI thread,
    // before the first show.
    void RegisterObserver(ScreenGroupUIObserver* observer) { m_handle->SetOwner(observer); }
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
    Groupcast(QWidget* parent, std::shared_ptr<GroupViewHandle> handle);
    void FitFrames();
    void UpdateButtonPosition();
    void OnKeyboardButtonClicked();
    void OnCloseButtonClicked();

    void WithOwner(const std::function<void(ScreenGroupUIObserver&)>& use) { m_handle->Source()->WithOwner(use); }

    const std::string m_uuid;
    const std::shared_ptr<GroupViewHandle> m_handle;
    std::atomic<bool> m_remoteControl{false};
    bool m_shownOnce = false;  // GUI thread

    QWidget* m_centralWidget = nullptr;
    QFrame* m_moduleFrame = nullptr;
    QFrame* m_videoFrame = nullptr;
    QPushButton* m_fullScreenButton = nullptr;
    QPushButton* m_keyboardButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
