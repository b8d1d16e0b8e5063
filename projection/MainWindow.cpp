#include "projection/MainWindow.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <chrono>
#include <exception>
#include <thread>

#include "command/messages/CmdType.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/MessageToClient.h"
#include "platform/log/Logger.h"
#include "projection/TouchBack.h"
#include "projection/ViewHandle.h"
#include "projection/ViewdeckSequencer.h"
#include "qtwidgets/QtCustomEvent.h"

namespace {

constexpr int kButtonSize = 80;
constexpr int kButtonMargin = 24;
constexpr int kButtonGap = 6;
// How long a feeder waiting for room in the sink goes without looking at the
// closing flag; bounds how long closing the window waits for the feeder.
constexpr uint32_t kClosingRecheckMs = 20;

QFrame* MakeFrame(const char* name, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QPushButton* MakeButton(const char* name, QWidget* parent, const QRect& geometry)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

MainWindow::MainWindow(std::string uuid, int cmdType, QWidget* parent)
    : QWidget(parent), m_uuid(std::move(uuid)), m_cmdType(cmdType)
{
    setObjectName(QStringLiteral("MainWindow"));
    resize(910, 517);
    setStyleSheet(QString());
    setWindowTitle(tr("MainWindow"));

    m_mainFrame = MakeFrame("mainFrame", this);
    m_mainFrame->setGeometry(-20, -80, 910, 517);
    m_videoFrame = MakeFrame("videoFrame", m_mainFrame);
    m_videoFrame->setGeometry(0, 0, 281, 191);
    m_pauseFrame = MakeFrame("pauseFrame", m_mainFrame);
    m_pauseFrame->setGeometry(340, 0, 534, 254);
    m_pauseFrame->setStyleSheet(QStringLiteral("QFrame#pauseFrame\n{\nbackground-color: #9908101B;\n}"));

    auto* grid = new QGridLayout(m_pauseFrame);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    QFrame* inner = MakeFrame("frame", m_pauseFrame);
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
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    grid->addWidget(inner, 1, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    m_pauseFrame->hide();

    m_closeButton = MakeButton("closeScreenButton", this, QRect(530, 430, 80, 80));
    m_fullScreenButton = MakeButton("fullScreenButton", this, QRect(620, 430, 80, 80));
    m_audioButton = MakeButton("audioScreenButton", this, QRect(710, 430, 80, 80));
    m_keyboardButton = MakeButton("keyboardButton", this, QRect(430, 430, 80, 80));
    for (QPushButton* b : {m_closeButton, m_fullScreenButton, m_audioButton}) {
        b->setIconSize(QSize(24, 24));
        b->setText(QString());
    }
    m_fullScreenButton->setProperty("status", QStringLiteral("full"));
    m_fullScreenButton->hide();
    m_audioButton->setProperty("status", QStringLiteral("open"));
    if (m_cmdType == static_cast<int>(CmdType::Camera))
        m_audioButton->hide();  // a camera brings no sound

    connect(m_closeButton, &QPushButton::clicked, this, &MainWindow::OnCloseButtonClicked);
    connect(m_fullScreenButton, &QPushButton::clicked, this, &MainWindow::OnFullScreenButtonClicked);
    connect(m_audioButton, &QPushButton::clicked, this, &MainWindow::OnAudioButtonClicked);
    connect(m_keyboardButton, &QPushButton::clicked, this, &MainWindow::OnKeyBoardButtonClicked);
    connect(this, &MainWindow::IsHideFullScreenButton, this, &MainWindow::OnIsHideFullScreenButton);
    connect(this, &MainWindow::SetFullScreenSwitch, this, &MainWindow::OnSetFullScreenSwitch);
    connect(this, &MainWindow::SetRatioSwitch, this, &MainWindow::OnSetRatioSwitch);
    connect(this, &MainWindow::SetPauseSwitch, this, &MainWindow::OnSetPauseSwitch);

    // A filter on the application object sees the events of every object,
    // the video frame's included; installing it on the frame as well would
    // hand each mouse event over twice.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    m_closing.store(true);
    // A feeder inside the handle ends its wait now; no thread reaches the
    // window once the handle is left.
    if (m_handle)
        m_handle->Detach(this);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    // A sink still opening is waited for (it sees the closing flag and goes).
    if (m_opener.joinable())
        m_opener.join();
    m_readySink.store(nullptr);
    std::lock_guard<std::mutex> lock(m_feedMutex);
    {
        std::lock_guard<std::mutex> areaLock(m_areaMutex);
        m_renderArea = VskRect{};
    }
    if (m_sink) {
        m_sink->Close();
        m_sink.reset();
    }
    m_sinkOpen = false;
    KSLOG(2) << "Screen MainWindow release Uuid : " << m_uuid;
}

bool MainWindow::IsPaused() const { return !m_pauseFrame->isHidden(); }

QWidget* MainWindow::VideoFrame() const { return m_videoFrame; }

bool MainWindow::IsSinkOpen()
{
    std::lock_guard<std::mutex> lock(m_feedMutex);
    return m_sink && m_sinkOpen;
}

VskRect MainWindow::RenderArea()
{
    std::lock_guard<std::mutex> lock(m_areaMutex);
    return m_renderArea;
}

void MainWindow::AttachTo(std::shared_ptr<ViewHandle> handle)
{
    m_handle = std::move(handle);
    if (m_handle)
        m_handle->Attach(this);
}

void MainWindow::AdoptBacklog(KeyFrameBacklog backlog)
{
    std::lock_guard<std::mutex> lock(m_feedMutex);
    m_backlog = std::move(backlog);
}

void MainWindow::OpenSink()
{
    if (m_sinkTried)
        return;
    m_sinkTried = true;
    m_mainFrame->setFixedSize(size());
    m_mainFrame->move(0, 0);
    m_videoFrame->setFixedSize(size());
    const uint32_t windowId = uint32_t(m_videoFrame->winId());
    // Read here: the sink's threads never read the environment, which the
    // GUI thread's side may be changing meanwhile.
    const std::string display = qgetenv("DISPLAY").toStdString();
    // Opening (GL context, shader) takes tens of milliseconds; the GUI
    // thread goes on meanwhile, and frames that arrive are kept.
    try {
        m_opener = std::thread([this, windowId, display] { OpenSinkOn(windowId, display); });
    } catch (const std::exception& e) {
        KSLOG(3) << "Open video codec failed: " << e.what();
        std::lock_guard<std::mutex> lock(m_feedMutex);
        m_sink = std::make_unique<VidsinkApi>();  // a sink that never opened: frames are dropped
        m_backlog.Clear();
    }
}

void MainWindow::OpenSinkOn(uint32_t windowId, const std::string& display)
{
    auto sink = std::make_unique<VidsinkApi>();
    sink->RegisterRenderAreaChangedNotify([this](VskRect area) { OnRenderAreaChangedNotify(area); });
    // On the sink's worker, which the feeding thread may be waiting for while
    // it holds the feed mutex: the request takes only its own lock.
    sink->RegisterDecodeErrorNotify([this] { RequestKeyFrame("a decoding error dropped pictures"); });
    sink->SetAspectRatioMode(m_aspectMode.load());
    sink->SetCodec("h264");
    sink->SetWindowId(windowId);
    sink->SetDisplayName(display);
    // Without the feed mutex: frames that arrive meanwhile are kept.
    const bool open = sink->Open();
    std::lock_guard<std::mutex> lock(m_feedMutex);
    if (m_closing.load()) {
        sink->Close();
        return;
    }
    m_sink = std::move(sink);
    m_sinkOpen = open;
    if (!open) {
        KSLOG(2) << "Open video codec failed.";
        m_backlog.Clear();
        return;
    }
    m_readySink.store(m_sink.get());
    // A ratio switched while the sink was opening.
    m_sink->SetAspectRatioMode(m_aspectMode.load());
    m_keyFrameFed = m_backlog.HasKeyFrame();
    const bool missed = m_backlog.MissedKeyFrame();
    const std::vector<std::vector<uint8_t>> frames = m_backlog.Take();
    if (!frames.empty())
        KSLOG(1) << m_uuid << ", sink open, decoding " << frames.size() << " frames kept from the last key frame";
    for (const std::vector<uint8_t>& frame : frames)
        m_sink->ForceFeedData(frame.data(), uint32_t(frame.size()));
    if (missed && !m_keyFrameFed)
        RequestKeyFrame("frames came without a key frame");
}

void MainWindow::showEvent(QShowEvent* event)
{
    const int deviceType = m_deviceType.load();
    // Phones and tablets take text from the receiver's on-screen keyboard.
    m_keyboardButton->setVisible(deviceType >= 3 && deviceType <= 6);
    if (!m_shownOnce) {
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
    m_mainFrame->setFixedSize(size());
    m_mainFrame->move(0, 0);
    m_pauseFrame->setFixedSize(size());
    m_pauseFrame->move(0, 0);
    // Shrinking first and growing a moment later makes the sink's native
    // window follow the new size.
    m_videoFrame->setFixedSize(1, 1);
    m_videoFrame->move(0, 0);
    QTimer::singleShot(100, this, [this] { m_videoFrame->setFixedSize(size()); });
    LayoutButtons();
    QWidget::resizeEvent(event);
}

void MainWindow::LayoutButtons()
{
    const int y = height() - kButtonSize - kButtonMargin;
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

void MainWindow::SetStatus(QPushButton* button, const char* status)
{
    button->setProperty("status", QString::fromLatin1(status));
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

void MainWindow::OnCloseButtonClicked()
{
    if (m_observer)
        m_observer->SendQuitResponse();
}

void MainWindow::OnFullScreenButtonClicked()
{
    if (!m_observer)
        return;
    m_fullScreen = !m_fullScreen;
    SetStatus(m_fullScreenButton, m_fullScreen ? "exitFull" : "full");
    m_observer->OnFullScreenSwitch(m_fullScreen);
}

void MainWindow::OnAudioButtonClicked()
{
    if (!m_observer)
        return;
    m_muted = !m_muted;
    SetStatus(m_audioButton, m_muted ? "close" : "open");
    m_observer->SetAudioMute(m_muted);
}

void MainWindow::OnKeyBoardButtonClicked()
{
    std::shared_ptr<DataBuffer> bytes =
        ProtocolManager::AVStreamSoftKeyboardRequest(int(viewdeck::Sequencer::GetInstance()->CreateSequence()));
    if (bytes && bytes->length > 0)
        MessageToClient::GetInstance()->SendMessageToClient(m_uuid, bytes->data, bytes->length);
}

void MainWindow::OnIsHideFullScreenButton(bool hide) { m_fullScreenButton->setHidden(hide); }

void MainWindow::OnSetFullScreenSwitch(bool on)
{
    if (on != m_fullScreen)
        OnFullScreenButtonClicked();
}

void MainWindow::OnSetRatioSwitch(bool keepRatio)
{
    // Without the feed mutex: the sink takes its ratio from any thread. A
    // sink still opening takes the stored mode when it is ready.
    const VskAspectRatioMode mode = keepRatio ? KeepVideoRatio : FillWindow;
    m_aspectMode.store(mode);
    if (VidsinkApi* sink = m_readySink.load())
        sink->SetAspectRatioMode(mode);
}

void MainWindow::OnSetPauseSwitch(bool pause) { m_pauseFrame->setVisible(pause); }

void MainWindow::FeedVideoData(const char* data, int length)
{
    if (!data || length <= 0)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::lock_guard<std::mutex> lock(m_feedMutex);
    if (m_closing.load())
        return;
    if (!m_sink) {
        m_backlog.Add(bytes, size_t(length));
        return;
    }
    if (!m_sinkOpen)
        return;
    if (ClassifyAccessUnit(bytes, size_t(length)).StartsGroup())
        m_keyFrameFed = true;
    else if (!m_keyFrameFed)
        RequestKeyFrame("no key frame to start decoding from");
    // The sink refuses while more than 5 frames wait. Not reading the video
    // connection meanwhile pushes back on the sender; the wait blocks until
    // the sink's worker takes a frame, and wakes now and then to see whether
    // the window is closing (nothing else would wake it then).
    while (!m_closing.load()) {
        if (m_sink->TryFeedData(bytes, uint32_t(length)))
            return;
        m_sink->WaitForRoom(kClosingRecheckMs);
    }
}

void MainWindow::RequestKeyFrame(const char* why)
{
    std::lock_guard<std::mutex> lock(m_keyFrameMutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_keyFrameRequested && now - m_lastKeyFrameRequest < kKeyFrameRequestInterval)
        return;
    m_keyFrameRequested = true;
    m_lastKeyFrameRequest = now;
    KSLOG(1) << m_uuid << ", key frame requested: " << why;
    std::shared_ptr<DataBuffer> request =
        ProtocolManager::AVStreamScreenRequestKeyFrame(int(viewdeck::Sequencer::GetInstance()->CreateSequence()));
    if (request && request->length > 0)
        MessageToClient::GetInstance()->SendMessageToClient(m_uuid, request->data, request->length);
}

void MainWindow::OnRenderAreaChangedNotify(VskRect area)
{
    KSLOG(1) << "ChangedNotify:" << area.x << "," << area.y << "," << area.width << "," << area.height;
    std::lock_guard<std::mutex> lock(m_areaMutex);
    m_renderArea = area;
}

void MainWindow::SendTouch(QEvent* event)
{
    TouchBack::MouseAction action;
    switch (event->type()) {
    case QEvent::MouseButtonPress: action = TouchBack::MouseAction::Press; break;
    case QEvent::MouseButtonRelease: action = TouchBack::MouseAction::Release; break;
    case QEvent::MouseButtonDblClick: action = TouchBack::MouseAction::DoubleClick; break;
    case QEvent::MouseMove: action = TouchBack::MouseAction::Move; break;
    case QEvent::Wheel: action = TouchBack::MouseAction::Wheel; break;
    default: return;
    }
    double px = 0;
    double py = 0;
    TouchBack::MouseButton button = TouchBack::MouseButton::None;
    if (event->type() == QEvent::Wheel) {
        const QPointF at = static_cast<QWheelEvent*>(event)->position();
        px = at.x();
        py = at.y();
    } else {
        auto* mouse = static_cast<QMouseEvent*>(event);
        px = mouse->localPos().x();
        py = mouse->localPos().y();
        if (mouse->button() == Qt::LeftButton)
            button = TouchBack::MouseButton::Left;
        else if (mouse->button() == Qt::RightButton)
            button = TouchBack::MouseButton::Right;
        else if (mouse->button() != Qt::NoButton)
            button = TouchBack::MouseButton::Other;
    }
    const VskRect area = RenderArea();
    TouchBack::Area picture{area.x, area.y, area.width, area.height};
    TouchBack::SendMouseEvent(m_uuid, picture, action, button, px, py);
}

void MainWindow::MaybePostControlTip(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        break;
    default:
        return;
    }
    const int deviceType = m_deviceType.load();
    if (!m_controlTipPending || (deviceType != 3 && deviceType != 4))
        return;
    m_controlTipPending = false;
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(QtCustomEvent::ControlPermissionTip));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_videoFrame) {
        if (m_touchMode.load())
            SendTouch(event);
        else
            MaybePostControlTip(event);
    } else if (watched == QCoreApplication::instance()) {
        if (int(event->type()) == QtCustomEvent::MultiViewControlsShown) {
            m_fullScreenButton->show();
            LayoutButtons();
        } else if (int(event->type()) == QtCustomEvent::MultiViewControlsHidden) {
            m_fullScreenButton->hide();
            LayoutButtons();
        }
    }
    return QWidget::eventFilter(watched, event);
}
