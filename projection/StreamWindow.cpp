/*
 * Builds the widget pieces the stream windows share and runs the life of such a window. A derived
 * window builds its widgets, hands the video frame and full-screen button to Watch, then opens the
 * sink with OpenStream, which reads the frame Watch stored. Until CloseStream, one event filter on
 * the application object serves both inputs: the application's own events show or hide the button
 * and lay out the row, and the video frame's mouse events become a MouseInput for OnVideoMouse.
 */
#include "projection/StreamWindow.h"

#include <QCoreApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <QWheelEvent>

#include <utility>

#include "qtwidgets/QtCustomEvent.h"

namespace streamview {

QRect FormRect(int x, int y) { return QRect(x, y, kFormWidth, kFormHeight); }

QFrame* MakeFrame(const char* name, QWidget* parent, const QRect& geometry)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setGeometry(geometry);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QFrame* MakeVideoFrame(QWidget* parent) { return MakeFrame("videoFrame", parent, QRect(0, 0, 281, 191)); }

QPushButton* MakeButton(const char* name, QWidget* parent, int x, bool icon)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, kFormButtonY, kButtonSize, kButtonSize);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(QString());
    if (icon)
        button->setIconSize(QSize(kIconSize, kIconSize));
    return button;
}

void SetStatus(QPushButton* button, const QString& status)
{
    // A style sheet rule that selects by property is matched when the widget is polished, so
    // setting the property alone would leave the old picture; unpolish and polish match it again.
    button->setProperty("status", status);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

void Fit(std::initializer_list<QWidget*> widgets, const QSize& size)
{
    for (QWidget* widget : widgets) {
        widget->setFixedSize(size);
        widget->move(0, 0);
    }
}

// A window 1080 high puts the row at 1080 - 80 - 24 = 976.
int ButtonRowY(const QWidget& window) { return window.height() - kButtonSize - kButtonMargin; }

namespace {

// False, with `input` untouched, for an event that is not mouse input. A wheel event and a plain
// move leave `button` at None. For a press or release `button` is the one that changed, while
// `buttonsHeld` tells the state afterwards: releasing the only button down, the left one, gives
// Left and false.
bool ReadMouse(QEvent* event, MouseInput* input)
{
    using TouchBack::MouseAction;
    using TouchBack::MouseButton;
    switch (event->type()) {
    case QEvent::MouseButtonPress: input->action = MouseAction::Press; break;
    case QEvent::MouseButtonRelease: input->action = MouseAction::Release; break;
    case QEvent::MouseButtonDblClick: input->action = MouseAction::DoubleClick; break;
    case QEvent::MouseMove: input->action = MouseAction::Move; break;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        input->action = MouseAction::Wheel;
        input->at = wheel->position();
        input->buttonsHeld = wheel->buttons() != Qt::NoButton;
        return true;
    }
    default: return false;
    }
    // Only the four mouse types get this far, which makes the cast valid.
    auto* mouse = static_cast<QMouseEvent*>(event);
    input->at = mouse->localPos();
    input->buttonsHeld = mouse->buttons() != Qt::NoButton;
    if (mouse->button() == Qt::LeftButton)
        input->button = MouseButton::Left;
    else if (mouse->button() == Qt::RightButton)
        input->button = MouseButton::Right;
    else if (mouse->button() != Qt::NoButton)
        input->button = MouseButton::Other;
    return true;
}

}  // namespace

}  // namespace streamview

// A null handle is replaced by a new one, because Stream() dereferences the handle unchecked.
StreamWindow::StreamWindow(QWidget* parent, std::shared_ptr<StreamHandle> handle)
    : QWidget(parent), m_handle(handle ? std::move(handle) : std::make_shared<StreamHandle>())
{
    resize(streamview::kFormWidth, streamview::kFormHeight);
}

StreamWindow::~StreamWindow() { CloseStream(); }

QWidget* StreamWindow::VideoFrame() const { return m_videoFrame; }

void StreamWindow::Watch(QFrame* videoFrame, QPushButton* fullScreenButton)
{
    // Stored before the handle and the filter let others in: eventFilter uses the button without a
    // null check.
    m_videoFrame = videoFrame;
    m_fullScreenButton = fullScreenButton;
    m_watching = true;
    m_handle->Attach(this);
    // A filter on the application object sees the events of every object,
    // the video frame's included; a second one on the frame would hand each
    // mouse event over twice, and send every click twice.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

// Calling winId() gives the frame a native window if it has none yet; X window ids fit in 32 bits.
void StreamWindow::OpenStream() { Stream().Open(static_cast<uint32_t>(m_videoFrame->winId())); }

void StreamWindow::CloseStream()
{
    // A feeder waiting for the sink gives up now; no thread reaches the
    // window once the handle is left.
    Stream().BeginClose();
    m_handle->Detach(this);
    if (m_watching && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    m_watching = false;
    // Last, because Close also clears the flag BeginClose set: a feeder that still reached the
    // view afterwards would have its frames kept for a next Open.
    Stream().Close();
}

bool StreamWindow::OnApplicationEvent(int) { return false; }

bool StreamWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_watching)
        return QWidget::eventFilter(watched, event);
    if (watched == QCoreApplication::instance()) {
        const int type = static_cast<int>(event->type());
        bool layout = true;
        if (type == QtCustomEvent::MultiViewControlsShown)
            m_fullScreenButton->show();
        else if (type == QtCustomEvent::MultiViewControlsHidden)
            m_fullScreenButton->hide();
        else
            layout = OnApplicationEvent(type);
        // The two control events change the row and always lay it out; for other application
        // events the derived window decides, so that not every one costs a layout.
        if (layout)
            LayoutButtons();
    } else if (watched == m_videoFrame) {
        streamview::MouseInput input;
        if (streamview::ReadMouse(event, &input))
            OnVideoMouse(input);
    }
    return QWidget::eventFilter(watched, event);
}
