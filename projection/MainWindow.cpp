/*
 * Shows one sender's video with a pause overlay and a row of control buttons. Compressed frames go
 * from FeedVideoData straight to the stream, which OpenSink opens once, at the first show at the
 * latest. Button clicks go to the observer, except the keyboard button, which messages the sender
 * directly. Mouse input on the picture goes back to the sender in touch mode and otherwise may
 * raise a one-time tip. The first show also changes how a resize treats the video frame.
 */
#include "projection/MainWindow.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include "command/messages/CmdType.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/MessageToClient.h"
#include "platform/log/Logger.h"
#include "projection/TouchBack.h"
#include "projection/ViewdeckSequencer.h"
#include "qtwidgets/QtCustomEvent.h"

using streamview::kButtonGap;
using streamview::kButtonSize;
using streamview::kButtonMargin;
using streamview::MakeButton;
using streamview::MakeFrame;

// The pause frame is made after the video frame under the same parent, which stacks it above the
// picture; the buttons, made after the main frame, lie above both.
MainWindow::MainWindow(std::string uuid, int cmdType, QWidget* parent, std::shared_ptr<ViewHandle> handle)
    : StreamWindow(parent, std::move(handle)), m_uuid(std::move(uuid)), m_cmdType(cmdType)
{
    setObjectName(QStringLiteral("MainWindow"));
    setStyleSheet(QString());
    setWindowTitle(tr("MainWindow"));

    m_mainFrame = MakeFrame("mainFrame", this, streamview::FormRect(-20, -80));
    m_videoFrame = streamview::MakeVideoFrame(m_mainFrame);
    m_pauseFrame = MakeFrame("pauseFrame", m_mainFrame, QRect(340, 0, 534, 254));
    m_pauseFrame->setStyleSheet(QStringLiteral("QFrame#pauseFrame\n{\nbackground-color: #9908101B;\n}"));

    auto* grid = new QGridLayout(m_pauseFrame);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    QFrame* inner = MakeFrame("frame", m_pauseFrame, QRect());
    auto* vertical = new QVBoxLayout(inner);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(0);
    vertical->setContentsMargins(0, 0, 0, 0);
    auto* horizontal = new QHBoxLayout();
    horizontal->setObjectName(QStringLiteral("horizontalLayout"));
    horizontal->setSpacing(0);
    auto* picture = new QLabel(inner);
    picture->setObjectName(QStringLiteral("label"));
    picture->setFixedSize(240, 108);
    picture->setStyleSheet(QStringLiteral("border-image: url(:/Resources/Images/ic_pause.webp);"));
    picture->setAlignment(Qt::AlignCenter);
    horizontal->addWidget(picture);
    vertical->addLayout(horizontal);
    auto* text = new QLabel(inner);
    text->setObjectName(QStringLiteral("label_2"));
    text->setStyleSheet(QStringLiteral("font-size: 36px;\ncolor: #FFFFFF;\nletter-spacing: 0;\ntext-align: center;"));
    text->setAlignment(Qt::AlignCenter);
    text->setText(tr("Screen mirroring paused."));
    vertical->addWidget(text);
    // Expanding spacers on all four sides of cell (1, 1) keep the picture and text centred at
    // whatever size the pause frame gets.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    grid->addWidget(inner, 1, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    // IsPaused reads this hidden flag, so a new window starts as not paused.
    m_pauseFrame->hide();

    m_closeButton = MakeButton("closeScreenButton", this, 530, true);
    m_fullScreenButton = MakeButton("fullScreenButton", this, 620, true);
    m_audioButton = MakeButton("audioScreenButton", this, 710, true);
    m_keyboardButton = MakeButton("keyboardButton", this, 430, false);
    // These starting values are the ones the click handlers write for not full screen and not
    // muted. This button's status names what a click will do, the audio button's what the sound is
    // doing now.
    m_fullScreenButton->setProperty("status", QStringLiteral("full"));
    m_fullScreenButton->hide();
    m_audioButton->setProperty("status", QStringLiteral("open"));
    if (m_cmdType == static_cast<int>(CmdType::Camera))
        m_audioButton->hide();  // a camera brings no sound

    connect(m_closeButton, &QPushButton::clicked, this, &MainWindow::OnCloseButtonClicked);
    connect(m_fullScreenButton, &QPushButton::clicked, this, &MainWindow::OnFullScreenButtonClicked);
    connect(m_audioButton, &QPushButton::clicked, this, &MainWindow::OnAudioButtonClicked);
    connect(m_keyboardButton, &QPushButton::clicked, this, &MainWindow::OnKeyBoardButtonClicked);
    // The window connects these signals to its own slots: emitted from another thread, they are
    // queued, and the slots touch the widgets on the window's thread.
    connect(this, &MainWindow::IsHideFullScreenButton, this, &MainWindow::OnIsHideFullScreenButton);
    connect(this, &MainWindow::SetFullScreenSwitch, this, &MainWindow::OnSetFullScreenSwitch);
    connect(this, &MainWindow::SetRatioSwitch, this, &MainWindow::OnSetRatioSwitch);
    connect(this, &MainWindow::SetPauseSwitch, this, &MainWindow::OnSetPauseSwitch);

    Watch(m_videoFrame, m_fullScreenButton);
}

MainWindow::~MainWindow()
{
    // Comes first, while the video frame still exists: child widgets are deleted later, by the
    // base class destructor.
    CloseStream();
    KSLOG(2) << "Screen MainWindow release Uuid : " << m_uuid;
}

// Asks for the frame's own hidden flag. isVisible would also be false whenever the window itself
// is not shown, and a paused stream would then pass for a running one.
bool MainWindow::IsPaused() const { return !m_pauseFrame->isHidden(); }

// Makes a single attempt: the flag is set before the opening, so a later call returns at once even
// if the stream failed to open. A call before the first show turns the one in showEvent into a
// no-op.
void MainWindow::OpenSink()
{
    if (m_sinkTried)
        return;
    m_sinkTried = true;
    // The frames get the window's size before the stream opens on them.
    streamview::Fit({m_mainFrame, m_videoFrame}, size());
    // Opening (GL context, shader) takes tens of milliseconds; the GUI
    // thread goes on meanwhile, and frames that arrive are kept.
    OpenStream();
}

void MainWindow::showEvent(QShowEvent* event)
{
    // Read again at each show, so a device type that arrives later counts from the next show on.
    // The button's visibility has to be settled before LayoutButtons, which gives a hidden button
    // no place.
    const int deviceType = m_deviceType.load();
    // Phones and tablets take text from the receiver's on-screen keyboard.
    m_keyboardButton->setVisible(deviceType >= 3 && deviceType <= 6);
    if (!m_shownOnce) {
        // From here on resizeEvent takes its shrink-and-grow path.
        m_shownOnce = true;
        OpenSink();
    }
    LayoutButtons();
    KSLOG(1) << m_uuid << ", showEvent, width: " << width() << " ,height: " << height();
    QWidget::showEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    KSLOG(1) << "resizeEvent,width:" << width() << ",height:" << height();
    streamview::Fit({m_mainFrame, m_pauseFrame}, size());
    if (!m_shownOnce) {
        // Placed before its first show: nothing is on screen yet for the
        // sink's window to follow, and the sink (opening already) would
        // otherwise draw its first pictures into a 1 by 1 window.
        streamview::Fit({m_videoFrame}, size());
    } else {
        // Shrinking first and growing a moment later makes the sink's native
        // window follow the new size.
        streamview::Fit({m_videoFrame}, QSize(1, 1));
        // The size is read when the timer fires, so overlapping resizes end at the newest one:
        // after 800 by 600 and, 50 ms later, 1024 by 768, both timers set 1024 by 768. Having the
        // window as context object cancels the call if the window goes first.
        QTimer::singleShot(100, this, [this] { m_videoFrame->setFixedSize(size()); });
    }
    LayoutButtons();
    QWidget::resizeEvent(event);
}

// Places the buttons from left to right, x being the next free place. With the full screen button
// hidden, audio takes the second place and the keyboard the third. It tests isHidden because
// children of a window not yet shown are not visible, though they will need their places.
void MainWindow::LayoutButtons()
{
    const int y = streamview::ButtonRowY(*this);
    int x = kButtonMargin;
    m_closeButton->move(x, y);
    x += kButtonSize + kButtonGap;
    if (!m_fullScreenButton->isHidden()) {
        m_fullScreenButton->move(x, y);
        x += kButtonSize + kButtonGap;
    }
    // The audio button keeps its place even while hidden (camera windows).
    m_audioButton->move(x, y);
    x += kButtonSize + kButtonGap;
    if (!m_keyboardButton->isHidden())
        m_keyboardButton->move(x, y);
}

void MainWindow::OnCloseButtonClicked()
{
    // The click closes nothing here; the observer decides what follows.
    if (m_observer)
        m_observer->SendQuitResponse();
}

void MainWindow::OnFullScreenButtonClicked()
{
    // Checked before the flip: with no observer to act on it, neither the flag nor the button may
    // change.
    if (!m_observer)
        return;
    m_fullScreen = !m_fullScreen;
    streamview::SetStatus(m_fullScreenButton, m_fullScreen ? QStringLiteral("exitFull") : QStringLiteral("full"));
    m_observer->OnFullScreenSwitch(m_fullScreen);
}

void MainWindow::OnAudioButtonClicked()
{
    if (!m_observer)
        return;
    // The new state is stored first, so the button and the observer both get the same value.
    m_muted = !m_muted;
    streamview::SetStatus(m_audioButton, m_muted ? QStringLiteral("close") : QStringLiteral("open"));
    m_observer->SetAudioMute(m_muted);
}

void MainWindow::OnKeyBoardButtonClicked()
{
    std::shared_ptr<DataBuffer> bytes =
        ProtocolManager::AVStreamSoftKeyboardRequest(int(viewdeck::Sequencer::GetInstance()->CreateSequence()));
    // An empty message is not sent. The shared pointer keeps the bytes alive during the call.
    if (bytes && bytes->length > 0)
        MessageToClient::GetInstance()->SendMessageToClient(m_uuid, bytes->data, bytes->length);
}

void MainWindow::OnIsHideFullScreenButton(bool hide) { m_fullScreenButton->setHidden(hide); }

// Goes through the click handler so that flag, button and observer change together. The comparison
// makes a repeated value harmless: true while already in full screen does nothing, where a bare
// call would leave it.
void MainWindow::OnSetFullScreenSwitch(bool on)
{
    if (on != m_fullScreen)
        OnFullScreenButtonClicked();
}

void MainWindow::OnSetRatioSwitch(bool keepRatio)
{
    Stream().SetAspectRatioMode(keepRatio ? KeepVideoRatio : FillWindow);
}

// Only the overlay changes; FeedVideoData does not look at it, so frames keep reaching the stream
// during a pause.
void MainWindow::OnSetPauseSwitch(bool pause) { m_pauseFrame->setVisible(pause); }

void MainWindow::FeedVideoData(const char* data, int length)
{
    // The length is tested before the cast, since a negative one such as -1 would become a huge
    // size_t.
    if (data && length > 0)
        Stream().Feed(reinterpret_cast<const uint8_t*>(data), size_t(length));
}

void MainWindow::OnVideoMouse(const streamview::MouseInput& input)
{
    // In touch mode the event goes to the sender together with the picture's current area, and the
    // tip below is never reached.
    if (m_touchMode.load()) {
        const VskRect area = RenderArea();
        TouchBack::Area picture{area.x, area.y, area.width, area.height};
        TouchBack::SendMouseEvent(m_uuid, picture, input.action, input.button, input.at.x(), input.at.y());
        return;
    }
    // The control tip, once per window, for the device types that can be
    // controlled from here.
    const int deviceType = m_deviceType.load();
    // The tip stays pending while the type does not match, so it can still appear once the type
    // becomes 3 or 4. Types 5 and 6 get the keyboard button but no tip.
    if (!m_controlTipPending || (deviceType != 3 && deviceType != 4))
        return;
    m_controlTipPending = false;
    // postEvent takes ownership of the event and returns at once; the application object handles
    // it later from the event loop.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(QtCustomEvent::ControlPermissionTip));
}
