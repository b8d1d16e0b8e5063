// The base of the windows that show one compressed video stream (a
// projecting sender's, a screen group's): the handle the window is reached
// through (ViewHandle.h) and its stream view, whose sink draws into the
// window's video frame, the full-screen button that the main
// program shows while several views share the screen (events 1054 and 1055
// on the application object), and mouse input on the video frame handed to
// the window for the remote end. The derived window builds its own widgets
// and lays out its own buttons.
//
// Threads: everything here on the GUI thread, but IsSinkOpen, RenderArea
// (any thread) and OnRenderAreaChangedNotify (the sink's worker); the stream
// view's own notes say which lock guards what.
#pragma once

#include <QPointF>
#include <QWidget>

#include <initializer_list>
#include <memory>

#include "projection/StreamView.h"
#include "projection/ViewHandle.h"
#include "projection/TouchBack.h"
#include "viewdeck_export.h"

class QFrame;
class QPushButton;

// The widget pieces the stream windows are built of. GUI thread.
namespace streamview {

constexpr int kButtonSize = 80;
constexpr int kButtonMargin = 24;  // from the window's left and bottom edges
constexpr int kButtonGap = 6;
constexpr int kIconSize = 24;
// The form every stream window is built on before its first resize, and the
// y of its row of buttons.
constexpr int kFormWidth = 910;
constexpr int kFormHeight = 517;
constexpr int kFormButtonY = 430;

// The form's rectangle, at (x, y).
VIEWDECK_EXPORT QRect FormRect(int x = 0, int y = 0);
// A styled, raised panel.
VIEWDECK_EXPORT QFrame* MakeFrame(const char* name, QWidget* parent, const QRect& geometry);
// The frame the sink draws into, "videoFrame", as the form places it.
VIEWDECK_EXPORT QFrame* MakeVideoFrame(QWidget* parent);
// A fixed 80 by 80 button of the form's row at x, with a pointing hand and
// no text; `icon`: its icon is kIconSize square.
VIEWDECK_EXPORT QPushButton* MakeButton(const char* name, QWidget* parent, int x, bool icon);
// Sets the "status" the style sheet picks the button's picture by, and lets
// the style sheet apply again.
VIEWDECK_EXPORT void SetStatus(QPushButton* button, const QString& status);
// Each widget gets `size` fixed and moves to (0, 0).
VIEWDECK_EXPORT void Fit(std::initializer_list<QWidget*> widgets, const QSize& size);
// The y of the button row: kButtonMargin above the bottom edge.
VIEWDECK_EXPORT int ButtonRowY(const QWidget& window);

// A mouse or wheel event on the video frame as the remote end's mouse
// messages see it.
struct MouseInput {
    TouchBack::MouseAction action = TouchBack::MouseAction::Move;
    TouchBack::MouseButton button = TouchBack::MouseButton::None;
    QPointF at;                // in the video frame's coordinates
    bool buttonsHeld = false;  // any button down (a move is a drag)
};

}  // namespace streamview

class VIEWDECK_EXPORT StreamWindow : public QWidget {
    Q_OBJECT
public:
    bool IsSinkOpen() { return Stream().IsOpen(); }
    VskRect RenderArea() { return Stream().RenderArea(); }
    QWidget* VideoFrame() const;
    // The sink's render-area call-back. Sink's worker.
    void OnRenderAreaChangedNotify(VskRect area) { Stream().OnRenderAreaChangedNotify(area); }

protected:
    // Shows the stream of `handle`, which the window keeps; the size of the
    // form.
    StreamWindow(QWidget* parent, std::shared_ptr<StreamHandle> handle);
    // Closes the stream view when the derived window has not.
    ~StreamWindow() override;

    // After the widgets are built: the frame the sink draws into and the
    // full-screen button; from here on events and the handle's users reach
    // the window.
    void Watch(QFrame* videoFrame, QPushButton* fullScreenButton);
    StreamView& Stream() { return *m_handle->Stream(); }
    // Opens the sink on the video frame's native window (see StreamView).
    void OpenStream();
    // A feeder waiting for the sink gives up, neither the handle's users nor
    // events reach the window any more, and the sink is closed: the first
    // step of a derived window's destruction.
    void CloseStream();

    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void LayoutButtons() = 0;
    // A mouse or wheel event on the video frame.
    virtual void OnVideoMouse(const streamview::MouseInput& input) = 0;
    // Another event of the application object; true when the buttons are
    // to be laid out again.
    virtual bool OnApplicationEvent(int type);

private:
    const std::shared_ptr<StreamHandle> m_handle;
    QFrame* m_videoFrame = nullptr;
    QPushButton* m_fullScreenButton = nullptr;
    bool m_watching = false;
};
