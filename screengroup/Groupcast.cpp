/*
 * Shows one group video stream in a Qt window and carries clicks, key-frame requests and mouse
 * input back out. GroupStream joins a video connection to a GroupViewHandle: the connection hands
 * packets to the handle, which feeds the stream that Groupcast opens on its first show. Clicks and
 * key-frame requests go to the owner through the handle's GroupViewSource, while mouse input
 * leaves as datagrams through UDPClientManager, keyed by the stream's uuid. The window shares the
 * handle, so it can outlive the GroupStream.
 */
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

// A hidden button of the form's row; those with an icon have an empty
// style sheet of their own.
QPushButton* MakeButton(const char* name, QWidget* parent, int x, bool icon)
{
    QPushButton* button = streamview::MakeButton(name, parent, x, icon);
    if (icon)
        button->setStyleSheet(QString());
    button->hide();
    return button;
}

}  // namespace

// The callback captures the owner and uuid by value because the base is built before m_owner is
// set.
GroupViewSource::GroupViewSource(std::string uuid, ScreenGroupUIObserver* owner)
    : StreamSource(uuid,
                   [owner, uuid] {
                       if (owner)
                           owner->KeyFrameWanted(uuid);
                   }),
      m_owner(owner)
{
}

void GroupViewSource::WithOwner(const std::function<void(ScreenGroupUIObserver&)>& use)
{
    // m_owner keeps its value after the source ends, so the null test alone does not tell whether
    // the owner is still there; the call goes through Run for that.
    if (m_owner)
        Run([&] { use(*m_owner); });
}

GroupViewHandle::GroupViewHandle(std::string uuid, ScreenGroupUIObserver* owner) : m_uuid(std::move(uuid))
{
    SetOwner(owner);
}

void GroupViewHandle::SetOwner(ScreenGroupUIObserver* owner)
{
    // Buttons use m_source and the stream asks for key frames through its own source, so both must
    // be switched to the same new object.
    m_source = std::make_shared<GroupViewSource>(m_uuid, owner);
    Stream()->SetSource(m_source);
}

void GroupViewHandle::OnVideoData(unsigned char* data, int len) { FeedVideo(reinterpret_cast<const char*>(data), len); }

GroupStream::GroupStream(ksnet::SOCKET sock, const sockaddr& peer, std::string uuid, ScreenGroupUIObserver* owner)
    : m_view(std::make_shared<GroupViewHandle>(std::move(uuid), owner)),
      m_client(std::make_unique<ScreenGroupVideoClient>(sock, peer))
{
    // The client gets a raw pointer; m_view is declared before m_client and so outlives it.
    m_client->RegisterObserver(m_view.get());
}

GroupStream::~GroupStream()
{
    m_client.reset();
    // A Groupcast may still hold the handle after this, so its way to the owner has to be cut
    // explicitly.
    m_view->EndSource();
}

// With a handle given, `uuid` is ignored and the handle's own is used. The private constructor
// dereferences the handle, so a null one is replaced here.
Groupcast::Groupcast(QWidget* parent, std::string uuid, std::shared_ptr<GroupViewHandle> handle)
    : Groupcast(parent, handle ? std::move(handle) : std::make_shared<GroupViewHandle>(std::move(uuid), nullptr))
{
}

Groupcast::Groupcast(QWidget* parent, std::shared_ptr<GroupViewHandle> handle)
    : StreamWindow(parent, handle), m_uuid(handle->Uuid()), m_handle(handle)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("GroupcastClass"));
    setWindowTitle(QCoreApplication::translate("GroupcastClass", "Groupcast"));

    m_centralWidget = new QWidget(this);
    m_centralWidget->setObjectName(QStringLiteral("centralWidget"));
    m_centralWidget->setGeometry(streamview::FormRect());
    m_moduleFrame = MakeFrame("ModuleSGFrame", m_centralWidget, streamview::FormRect());
    m_moduleFrame->setStyleSheet(QString());
    m_videoFrame = streamview::MakeVideoFrame(m_moduleFrame);
    m_fullScreenButton = MakeButton("fullScreenButton", m_moduleFrame, 620, true);
    m_keyboardButton = MakeButton("keyboardButton", m_moduleFrame, 430, false);
    m_closeButton = MakeButton("closeButton", m_moduleFrame, 300, true);
    m_fullScreenButton->setProperty("status", QStringLiteral("full"));

    connect(m_fullScreenButton, &QPushButton::clicked, this, &Groupcast::OnFullButtonClicked);
    connect(m_keyboardButton, &QPushButton::clicked, this, [this] { OnKeyboardButtonClicked(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { OnCloseButtonClicked(); });

    Watch(m_videoFrame, m_fullScreenButton);
}

// Closes the stream while the video frame still exists; the child widgets are deleted later, in
// QWidget's destructor.
Groupcast::~Groupcast() { CloseStream(); }

void Groupcast::ShowCloseButton(bool show)
{
    m_closeButton->setVisible(show);
    UpdateButtonPosition();
}

void Groupcast::FitFrames() { streamview::Fit({m_moduleFrame, m_centralWidget, m_videoFrame}, size()); }

void Groupcast::showEvent(QShowEvent* event)
{
    // The frames take the window's size before the stream opens on them. Hiding and showing the
    // window again does not reopen the stream.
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
    // isHidden tells an explicit hide, whereas isVisible is also false while the window itself is
    // not shown, so the row can be laid out before the first show.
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
    // The property holds what the next click asks for: from "full", the first click reports true
    // and stores "exitFull", the second reports false and stores "full" again.
    const bool full = m_fullScreenButton->property("status").toString() == QLatin1String("full");
    WithOwner([&](ScreenGroupUIObserver& owner) { owner.FullButtonClicked(full, m_uuid); });
    Q_EMIT FullButtonClicked(full);
    streamview::SetStatus(m_fullScreenButton, full ? QStringLiteral("exitFull") : QStringLiteral("full"));
}

void Groupcast::OnKeyboardButtonClicked()
{
    WithOwner([&](ScreenGroupUIObserver& owner) { owner.KeyBoardButtonClicked(m_uuid); });
    Q_EMIT KeyboardButtonClicked();
}

void Groupcast::OnCloseButtonClicked()
{
    // postEvent only queues the event and takes ownership of it, hence the heap allocation; the
    // owner is called without waiting for it to be handled.
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QtCustomEvent(QtCustomEvent::ShareToMainStopped, QString::fromStdString(m_uuid)));
    WithOwner([&](ScreenGroupUIObserver& owner) { owner.CloseButtonClicked(m_uuid); });
}

void Groupcast::OnVideoData(unsigned char* data, int len)
{
    m_handle->OnVideoData(data, len);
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
    // Read anew for each input, so a resize between two of them is taken into account. Input that
    // cannot be mapped is dropped before a datagram is built.
    const VskRect area = RenderArea();
    double x = 0;
    double y = 0;
    if (!TouchBack::MapToSender({area.x, area.y, area.width, area.height}, input.at.x(), input.at.y(), &x, &y))
        return;
    // The local pointer keeps the bytes alive until SendData returns.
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
