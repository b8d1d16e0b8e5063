#include "screengroup/Groupcast.h"

#include <QCoreApplication>
#include <QFrame>
#include <QPushButton>
#include <QVariant>

#include "command/messages/DataBuffer.h"
#include "platform/log/Logger.h"
#include "projection/TouchBack.h"
#include "qtwidgets/QtCustomEvent.h"
#include "screengroup/UDPClientManager.h"

namespace {

using streamview::kButtonGap;
using streamview::kButtonMargin;
using streamview::MakeFrame;

QPushButton* MakeButton(const char* name, QWidget* parent, int x)
{
    QPushButton* button = streamview::MakeButton(name, parent, QRect(x, 430, 80, 80));
    button->hide();
    return button;
}

}  // namespace

Groupcast::Groupcast(QWidget* parent, std::string uuid)
    : StreamWindow(parent), m_uuid(std::move(uuid))
{
    StreamView::Source source;
    source.uuid = m_uuid;
    // On the video client's worker, which the observer (the member client,
    // the host's controller) owns and joins before it goes, or on the opener
    // right after the first show. Decoding errors do not ask: the sink's
    // worker lives as long as the widget, which may outlive its observer.
    source.requestKeyFrame = [this] {
        if (ScreenGroupUIObserver* observer = m_observer.load())
            observer->KeyFrameWanted(m_uuid);
    };
    Stream().SetSource(std::move(source));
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
        button->setIconSize(QSize(streamview::kIconSize, streamview::kIconSize));
    }
    m_fullScreenButton->setProperty("status", QStringLiteral("full"));

    connect(m_fullScreenButton, &QPushButton::clicked, this, &Groupcast::OnFullButtonClicked);
    connect(m_keyboardButton, &QPushButton::clicked, this, [this] { OnKeyboardButtonClicked(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { OnCloseButtonClicked(); });

    Watch(m_videoFrame, m_fullScreenButton);
}

Groupcast::~Groupcast() { CloseStream(); }

void Groupcast::ShowCloseButton(bool show)
{
    m_closeButton->setVisible(show);
    UpdateButtonPosition();
}

void Groupcast::FitFrames() { streamview::Fit({m_moduleFrame, m_centralWidget, m_videoFrame}, size()); }

void Groupcast::showEvent(QShowEvent* event)
{
    FitFrames();
    if (!m_shownOnce) {
        m_shownOnce = true;
        OpenStream();
    }
    UpdateButtonPosition();
    QWidget::showEvent(event);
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
    const int y = streamview::ButtonRowY(*this);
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
    if (ScreenGroupUIObserver* observer = m_observer.load())
        observer->FullButtonClicked(full, m_uuid);
    Q_EMIT FullButtonClicked(full);
    streamview::SetStatus(m_fullScreenButton, full ? QStringLiteral("exitFull") : QStringLiteral("full"));
}

void Groupcast::OnKeyboardButtonClicked()
{
    if (ScreenGroupUIObserver* observer = m_observer.load())
        observer->KeyBoardButtonClicked(m_uuid);
    Q_EMIT KeyboardButtonClicked();
}

void Groupcast::OnCloseButtonClicked()
{
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QtCustomEvent(QtCustomEvent::ShareToMainStopped, QString::fromStdString(m_uuid)));
    if (ScreenGroupUIObserver* observer = m_observer.load())
        observer->CloseButtonClicked(m_uuid);
}

void Groupcast::OnVideoData(unsigned char* data, int len)
{
    if (data && len > 0)
        Stream().Feed(data, static_cast<size_t>(len));
}

void Groupcast::OnVideoMouse(const streamview::MouseInput& input)
{
    if (!m_remoteControl.load())
        return;
    // Wheel turns are not forwarded, and moves only as drags: a pointer
    // that merely passes over the picture moves nothing on the sharing
    // screen.
    if (input.action == TouchBack::MouseAction::Wheel ||
        (input.action == TouchBack::MouseAction::Move && !input.buttonsHeld))
        return;
    const VskRect area = RenderArea();
    double x = 0;
    double y = 0;
    if (!TouchBack::MapToSender({area.x, area.y, area.width, area.height}, input.at.x(), input.at.y(), &x, &y))
        return;
    const std::shared_ptr<DataBuffer> datagram = TouchBack::BuildMouseDatagram(input.action, input.button, x, y);
    if (datagram && datagram->data && datagram->length > 0)
        UDPClientManager::GetInstance()->SendData(m_uuid, datagram->data, datagram->length);
}

bool Groupcast::OnApplicationEvent(int type)
{
    if (type != QtCustomEvent::GroupWidgetShown)
        return false;
    m_closeButton->show();
    return true;
}
