#include "screengroup/Groupcast.h"

#include <QCoreApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <vector>

#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "platform/log/Logger.h"
#include "projection/KeyFrameBacklog.h"
#include "qtwidgets/QtCustomEvent.h"
#include "screengroup/UDPClientManager.h"

namespace {

constexpr int kButtonSize = 80;
constexpr int kButtonMargin = 24;
constexpr int kButtonGap = 6;
constexpr int kIconSize = 24;
constexpr double kUnits = 65535.0;

QFrame* MakeFrame(const char* name, QWidget* parent, const QRect& geometry)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setGeometry(geometry);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QPushButton* MakeButton(const char* name, QWidget* parent, int x)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, 430, kButtonSize, kButtonSize);
    button->setMinimumSize(kButtonSize, kButtonSize);
    button->setMaximumSize(kButtonSize, kButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(QString());
    button->hide();
    return button;
}

using CoordinateBuilder = std::shared_ptr<DataBuffer> (*)(int, int, int, double, double);

// The datagram builder for a mouse event on the picture; null for events that
// are not forwarded (other buttons, other event types).
CoordinateBuilder BuilderFor(const QMouseEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
        if (event.button() == Qt::LeftButton)
            return &ProtocolManager::RemoteControlMouseLeftBtnPress;
        if (event.button() == Qt::RightButton)
            return &ProtocolManager::RemoteControlMouseRightBtnPress;
        return nullptr;
    case QEvent::MouseButtonRelease:
        if (event.button() == Qt::LeftButton)
            return &ProtocolManager::RemoteControlMouseLeftBtnRelease;
        if (event.button() == Qt::RightButton)
            return &ProtocolManager::RemoteControlMouseRightBtnRelease;
        return nullptr;
    case QEvent::MouseButtonDblClick:
        return event.button() == Qt::LeftButton ? &ProtocolManager::RemoteControlMouseLeftBtnDClick : nullptr;
    case QEvent::MouseMove:
        // Drags only: a pointer that merely passes over the picture moves
        // nothing on the sharing screen.
        return event.buttons() != Qt::NoButton ? &ProtocolManager::RemoteControlMouseMoveRequest : nullptr;
    default: return nullptr;
    }
}

}  // namespace

Groupcast::Groupcast(QWidget* parent, std::string uuid)
    : QWidget(parent), m_uuid(std::move(uuid)), m_backlog(std::make_unique<KeyFrameBacklog>())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("GroupcastClass"));
    resize(910, 517);
    setWindowTitle(QCoreApplication::translate("GroupcastClass", "Groupcast"));

    m_centralWidget = new QWidget(this);
    m_centralWidget->setObjectName(QStringLiteral("centralWidget"));
    m_centralWidget->setGeometry(0, 0, 910, 517);
    m_moduleFrame = MakeFrame("ModuleSGFrame", m_centralWidget, QRect(0, 0, 910, 517));
    m_moduleFrame->setStyleSheet(QString());
    m_videoFrame = MakeFrame("videoFrame", m_moduleFrame, QRect(0, 0, 281, 191));
    m_fullScreenButton = MakeButton("fullScreenButton", m_moduleFrame, 620);
    m_keyboardButton = MakeButton("keyboardButton", m_moduleFrame, 430);
    m_closeButton = MakeButton("closeButton", m_moduleFrame, 300);
    for (QPushButton* button : {m_fullScreenButton, m_closeButton}) {
        button->setStyleSheet(QString());
        button->setIconSize(QSize(kIconSize, kIconSize));
    }
    m_fullScreenButton->setProperty("status", QStringLiteral("full"));

    connect(m_fullScreenButton, &QPushButton::clicked, this, &Groupcast::OnFullButtonClicked);
    connect(m_keyboardButton, &QPushButton::clicked, this, [this] { OnKeyboardButtonClicked(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { OnCloseButtonClicked(); });

    // A filter on the application object sees the events of every object,
    // the video frame's included; a second one on the frame would hand each
    // mouse event over twice and send every click twice.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

Groupcast::~Groupcast()
{
    m_closing.store(true);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    std::lock_guard<std::mutex> lock(m_feedMutex);
    if (m_sink) {
        m_sink->Close();
        m_sink.reset();
    }
    m_sinkOpen = false;
    m_backlog->Clear();
}

QWidget* Groupcast::VideoFrame() const { return m_videoFrame; }

bool Groupcast::IsSinkOpen()
{
    std::lock_guard<std::mutex> lock(m_feedMutex);
    return m_sinkOpen;
}

VskRect Groupcast::RenderArea()
{
    std::lock_guard<std::mutex> lock(m_areaMutex);
    return m_renderArea;
}

void Groupcast::ShowCloseButton(bool show)
{
    m_closeButton->setVisible(show);
    UpdateButtonPosition();
}

void Groupcast::FitFrames()
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_moduleFrame, m_centralWidget, m_videoFrame}) {
        w->setFixedSize(size());
        w->move(0, 0);
    }
}

void Groupcast::showEvent(QShowEvent* event)
{
    FitFrames();
    if (!m_shownOnce) {
        m_shownOnce = true;
        OpenSink();
    }
    UpdateButtonPosition();
    QWidget::showEvent(event);
}

void Groupcast::OpenSink()
{
    auto sink = std::make_unique<VidsinkApi>();
    sink->RegisterRenderAreaChangedNotify([this](VskRect rect) { OnRenderAreaChangedNotify(rect); });
    sink->SetAspectRatioMode(KeepVideoRatio);
    sink->SetCodec("h264");
    sink->SetWindowId(static_cast<uint32_t>(m_videoFrame->winId()));
    sink->SetDisplayName(qgetenv("DISPLAY").toStdString());
    // Opened without the feed mutex: packets that come meanwhile are kept.
    const bool open = sink->Open();
    std::lock_guard<std::mutex> lock(m_feedMutex);
    m_sink = std::move(sink);
    m_sinkTried = true;
    m_sinkOpen = open;
    if (!open) {
        KSLOG(2) << "Open video codec failed.";
        m_backlog->Clear();
        return;
    }
    const std::vector<std::vector<uint8_t>> kept = m_backlog->Take();
    if (!kept.empty())
        KSLOG(1) << m_uuid << ", sink open, decoding " << kept.size() << " packets kept from the last key frame";
    for (const std::vector<uint8_t>& packet : kept)
        m_sink->ForceFeedData(packet.data(), static_cast<uint32_t>(packet.size()));
}

void Groupcast::resizeEvent(QResizeEvent* event)
{
    KSLOG(1) << "resizeEvent,width:" << width() << ",height:" << height();
    FitFrames();
    UpdateButtonPosition();
    QWidget::resizeEvent(event);
}

void Groupcast::UpdateButtonPosition()
{
    const int y = height() - kButtonSize - kButtonMargin;
    if (m_closeButton->isHidden()) {
        m_fullScreenButton->move(kButtonMargin, y);
        return;
    }
    m_closeButton->move(kButtonMargin, y);
    if (!m_fullScreenButton->isHidden())
        m_fullScreenButton->move(m_closeButton->x() + m_fullScreenButton->width() + kButtonGap, y);
}

void Groupcast::OnFullButtonClicked()
{
    const bool full = m_fullScreenButton->property("status").toString() == QLatin1String("full");
    if (m_observer)
        m_observer->FullButtonClicked(full, m_uuid);
    Q_EMIT FullButtonClicked(full);
    m_fullScreenButton->setProperty("status", full ? QStringLiteral("exitFull") : QStringLiteral("full"));
    m_fullScreenButton->style()->unpolish(m_fullScreenButton);
    m_fullScreenButton->style()->polish(m_fullScreenButton);
}

void Groupcast::OnKeyboardButtonClicked()
{
    if (m_observer)
        m_observer->KeyBoardButtonClicked(m_uuid);
    Q_EMIT KeyboardButtonClicked();
}

void Groupcast::OnCloseButtonClicked()
{
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QtCustomEvent(QtCustomEvent::ShareToMainStopped, QString::fromStdString(m_uuid)));
    if (m_observer)
        m_observer->CloseButtonClicked(m_uuid);
}

void Groupcast::OnVideoData(unsigned char* data, int len)
{
    // A packet that announced no bytes has nothing to decode.
    if (!data || len <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_feedMutex);
    if (m_closing.load())
        return;
    if (!m_sinkTried) {
        m_backlog->Add(data, static_cast<size_t>(len));
        return;
    }
    if (!m_sinkOpen)
        return;
    // The sink refuses while more than 5 frames wait. Not reading the video
    // connection meanwhile pushes back on the sender; the wait blocks until
    // the sink's worker takes a frame, and wakes now and then to see whether
    // the widget is closing (nothing else would wake it then).
    while (!m_closing.load()) {
        if (m_sink->TryFeedData(data, static_cast<uint32_t>(len)))
            return;
        m_sink->WaitForRoom(kClosingRecheckMs);
    }
}

void Groupcast::OnRenderAreaChangedNotify(VskRect rect)
{
    KSLOG(1) << "ChangedNotify:" << rect.x << "," << rect.y << "," << rect.width << "," << rect.height;
    std::lock_guard<std::mutex> lock(m_areaMutex);
    m_renderArea = rect;
}

void Groupcast::SendMouse(QEvent* event)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    const CoordinateBuilder build = BuilderFor(*mouse);
    if (!build)
        return;
    const VskRect area = RenderArea();
    const QPoint p = mouse->pos();
    if (area.width <= 0 || area.height <= 0 || p.x() < area.x || p.y() < area.y || p.x() > area.x + area.width ||
        p.y() > area.y + area.height)
        return;
    const double x = std::clamp((p.x() - area.x) * kUnits / area.width, 0.0, kUnits);
    const double y = std::clamp((p.y() - area.y) * kUnits / area.height, 0.0, kUnits);
    const std::shared_ptr<DataBuffer> datagram = build(0, 1000, 1, x, y);
    if (datagram && datagram->data && datagram->length > 0)
        UDPClientManager::GetInstance()->SendData(m_uuid, datagram->data, datagram->length);
}

bool Groupcast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance()) {
        const int type = static_cast<int>(event->type());
        bool layout = true;
        if (type == QtCustomEvent::GroupWidgetShown)
            m_closeButton->show();
        else if (type == QtCustomEvent::MultiViewControlsShown)
            m_fullScreenButton->show();
        else if (type == QtCustomEvent::MultiViewControlsHidden)
            m_fullScreenButton->hide();
        else
            layout = false;
        if (layout)
            UpdateButtonPosition();
    } else if (watched == m_videoFrame && m_remoteControl.load()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: SendMouse(event); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
