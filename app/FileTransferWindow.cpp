/*
 * Runs the panel that shows the connection code, device name, network and download address, and
 * reports incoming file transfers in separate notice windows. Code and name changes arrive as
 * custom events on the application object, network changes through an AppState callback that is
 * queued to the panel's thread, and transfers through the controller's signals. A transfer has one
 * progress notice per sender uuid in m_notices; when it ends, that notice is dropped and a result
 * notice is kept in m_results until its timer fires. Clicking the small code opens QRCodeDisplay,
 * which the panel creates once and reuses.
 */
#include "app/FileTransferWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/DeploymentSettings.h"
#include "app/NotifyWindow.h"
#include "app/PeerText.h"
#include "app/ServerHub.h"
#include "common/AppState.h"
#include "core/FileTransferController.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_FileTransferWindow.h"
#include "ui_QRCodeDisplay.h"

namespace {

// Form positions of the two widgets placed by hand inside "qrcodeLabelFrame";
// the scaling moves no widget, so these are scaled here.
const QPoint kQrcodeLabelPos(7, 7);
const QPoint kScaleFramePos(100, 100);

// Rounds to the nearest pixel, with halves going away from zero: (7, 7) at a scale of 1.5 becomes
// (11, 11).
QPoint Scaled(const QPoint& formPos, double scale)
{
    return QPoint(static_cast<int>(std::lround(formPos.x() * scale)), static_cast<int>(std::lround(formPos.y() * scale)));
}

// Both codes, the panel's small one and the large one, are made from the bytes given here, so they
// encode the same address in the same way.
QByteArray DownloadAddressBytes(const QString& address) { return address.toUtf8(); }

}  // namespace

// ---------------------------------------------------------------- QRCodeDisplay

QRCodeDisplay::QRCodeDisplay(QWidget* parent)
    : QWidget(parent),
      m_ui(std::make_unique<Ui_QRCodeDisplay>()),
      m_address(DownloadAddressBytes(DeploymentSettings::DownloadPageAddress()))
{
    m_ui->setupUi(this);
    DPIHelper::ResizeWidgetByDPI(*this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The form's picture encodes the product's own address; a deployment may
    // name another one, so the code frame paints a code of the setting.
    m_ui->frame->installEventFilter(this);
}

QRCodeDisplay::~QRCodeDisplay() = default;

// Runs while the frame's paint event is being delivered, which is why a painter may be opened on
// the frame here. Returning true suppresses the frame's own painting; when no code could be made,
// the event goes on and the frame paints itself as usual.
bool QRCodeDisplay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->frame && event->type() == QEvent::Paint) {
        const QSize size = m_ui->frame->size();
        // The image is kept between paints and made again only when its size differs from the
        // frame's, as it does on the first paint or after a resize.
        if (m_code.size() != size)
            m_code = DeploymentSettings::MakeQRCodeImage(m_address, qMin(size.width(), size.height()));
        if (!m_code.isNull()) {
            QPainter painter(m_ui->frame);
            painter.drawImage(QPoint(0, 0), m_code);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QRCodeDisplay::showEvent(QShowEvent* event)
{
    // Read at each show, so a changed screen resolution or panel is followed the next time the
    // code is opened.
    setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    raise();
    activateWindow();
    QWidget::showEvent(event);
}

void QRCodeDisplay::mousePressEvent(QMouseEvent* event)
{
    // The window is hidden, not destroyed, because the panel shows the same object again on the
    // next click.
    if (event->button() == Qt::LeftButton)
        hide();
}

// ---------------------------------------------------------------- FileTransferWindow

FileTransferWindow::FileTransferWindow(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui_FileTransferWindow>())
{
    m_ui->setupUi(this);
    DPIHelper::ResizeWidgetByDPI(*this);

    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icon/trayicon.png")));
    m_ui->contentArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_ui->contentArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    m_failedTitle = tr("string_upload_failed_title");
    m_successTitle = tr("string_upload_success_title");
    // This text and the progress line keep their placeholders; each report fills in a copy, so the
    // originals must stay unchanged.
    m_transferHint = tr("string_uploading_file_hint");
    m_progressLine = tr("string_uploading_file_progress");

    // These are plain widgets without a clicked signal, so their mouse presses are picked up in
    // eventFilter.
    m_ui->urlLabel->installEventFilter(this);
    m_ui->shutdownLabel->installEventFilter(this);
    m_ui->scaleFrame->installEventFilter(this);

    const double scale = DPIHelper::GetDevicePixelRatio();
    const QRect desktop = QApplication::desktop()->geometry();
    // Places the panel 40 scaled pixels from the right edge of the desktop and halfway down. With
    // a desktop 1920 wide, a panel 600 wide and a scale of 1.5, x is 1920 - 600 - 60 = 1260.
    move(static_cast<int>(desktop.width() - width() - 40 * scale), (desktop.height() - height()) / 2);
    m_ui->qrcodeLabel->move(Scaled(kQrcodeLabelPos, scale));
    m_ui->scaleFrame->move(Scaled(kScaleFramePos, scale));

    // The address belongs to the deployment, not to a language: it is shown,
    // opened and encoded as set, so the text and the code always agree.
    m_downloadAddress = DeploymentSettings::DownloadPageAddress();
    m_ui->urlLabel->setText(m_downloadAddress);
    const QImage code = DeploymentSettings::MakeQRCodeImage(DownloadAddressBytes(m_downloadAddress),
                                                            m_ui->qrcodeLabel->width());
    if (!code.isNull())
        m_ui->qrcodeLabel->setPixmap(QPixmap::fromImage(code));

    // A filter on the application object sees the events of all objects in the GUI thread, not
    // just the application's own, so eventFilter has to check the receiver first.
    QCoreApplication::instance()->installEventFilter(this);
    // The event reports only later changes of the name, so the current one is fetched here.
    m_ui->deviceText->setText(QString::fromStdString(AppState::GetInstance()->GetClientName()));

    const std::shared_ptr<FileTransferController> controller = ServerHub::GetInstance()->GetFileTransferController();
    // Without a controller the panel still works, but gets no transfer reports.
    if (controller) {
        connect(controller.get(), &FileTransferController::ReceiveProgress, this,
                &FileTransferWindow::OnReceiveProgress);
        connect(controller.get(), &FileTransferController::ReceiveFileError, this,
                &FileTransferWindow::OnReceiveError);
    }

    qRegisterMetaType<NetworkInfo>("NetworkInfo");
    using std::placeholders::_1;
    AppState::GetInstance()->RegisterNetInfoCallback(std::bind(&FileTransferWindow::OnNetworkInfo, this, _1));

    m_qrCodeDisplay = std::make_shared<QRCodeDisplay>(nullptr);
    m_qrCodeDisplay->hide();
}

FileTransferWindow::~FileTransferWindow()
{
    using std::placeholders::_1;
    // The registered callback holds a bare this pointer, so the registration must not outlive the
    // panel.
    AppState::GetInstance()->UnRegisterNetInfoCallback(std::bind(&FileTransferWindow::OnNetworkInfo, this, _1));
}

void FileTransferWindow::OnNetworkInfo(NetworkInfo info)
{
    QPointer<FileTransferWindow> self(this);
    // The call is queued whatever thread it comes from, with a copy of the info, so the label is
    // written only from the panel's own event loop.
    QMetaObject::invokeMethod(
        this, [self, info] {
            if (self)
                self->OnNetworkInfoCallback(info);
        },
        Qt::QueuedConnection);
}

void FileTransferWindow::OnNetworkInfoCallback(NetworkInfo info)
{
    m_ui->wifiText->setText(info.connected ? QString::fromStdString(info.name) : tr("network_not_connected"));
}

QString FileTransferWindow::HintText(const std::string& deviceName, int fileNum) const
{
    QString hint = m_transferHint;
    // Numbered markers let a translation put the two values in either order. The count goes in
    // before the name, so a device name that happens to contain "%1$s" is not altered.
    hint.replace(QStringLiteral("%1$s"), QString::number(fileNum));
    hint.replace(QStringLiteral("%2$s"), PeerText(deviceName));
    return hint;
}

void FileTransferWindow::ShowResult(const QString& title, const QString& hint, const char* icon)
{
    auto notice = std::make_shared<NotifyWindow>(nullptr, NotifyWindow::ResultMode);
    notice->SetText(title, hint);
    notice->SetIcon(QString::fromLatin1(icon));
    notice->show();
    // The notice lives its 5 seconds whether or not the user dismissed it
    // earlier. The panel keeps it, not the timer: a pending single-shot
    // timer is destroyed with the application's event dispatcher, and a
    // window released from there (a program quitting within the 5 seconds)
    // would be destroyed after the application's widget state is gone.
    m_results.push_back(notice);
    NotifyWindow* const key = notice.get();
    // With the panel as context, the timer is dropped if the panel is destroyed first. The key is
    // only compared, never dereferenced, so it does no harm if the notice is gone.
    QTimer::singleShot(5000, this, [this, key] {
        const auto found = std::find_if(m_results.begin(), m_results.end(),
                                        [key](const std::shared_ptr<NotifyWindow>& n) { return n.get() == key; });
        if (found == m_results.end())
            return;
        // This copy keeps the notice alive after the erase; it is hidden and then released when
        // the function ends.
        const std::shared_ptr<NotifyWindow> last = *found;
        m_results.erase(found);
        last->hide();
    });
}

void FileTransferWindow::OnReceiveProgress(std::string uuid, std::string deviceName, int fileNum, int progress)
{
    auto found = m_notices.find(uuid);
    // The first report for a uuid opens its notice, and later ones only update the text. After a
    // finished or failed transfer the entry is gone, so the same sender starts with a new window.
    if (found == m_notices.end()) {
        auto notice = std::make_shared<NotifyWindow>(nullptr, NotifyWindow::ProgressMode);
        // The uuid is captured by value because the button may be pressed long after this call.
        // The controller is looked up at that moment instead of being kept alive by the notice.
        connect(notice.get(), &NotifyWindow::AbortSgl, this, [uuid] {
            if (const auto controller = ServerHub::GetInstance()->GetFileTransferController())
                controller->TerminateFileReceive(uuid);
        });
        found = m_notices.emplace(uuid, notice).first;
        notice->show();
    }
    const QString hint = HintText(deviceName, fileNum);
    QString line = m_progressLine;
    // The marker is replaced as a whole, including its doubled percent sign, so a progress of 42
    // appears as a coloured 42%.
    line.replace(QStringLiteral("%d%%"),
                 QStringLiteral("<font color ='#2A73FF'> ") + QString::number(progress) + QStringLiteral("%</font>"));
    found->second->SetText(line, hint);

    // Only exactly 100 ends the transfer here; any other value leaves the notice open for the next
    // report.
    if (progress != 100)
        return;
    found->second->hide();
    // The erase drops the map's hold on the notice and makes the iterator invalid. The hint was
    // built earlier as a separate string and can still be used for the result.
    m_notices.erase(found);
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
    ShowResult(m_successTitle, hint, ":/Resources/Images/icon_success.png");
}

void FileTransferWindow::OnReceiveError(std::string uuid, std::string deviceName, int fileNum, std::string errStr)
{
    (void)errStr;  // the controller's error text is for the log, not the user
    const auto found = m_notices.find(uuid);
    // An error for a sender without a progress notice, because nothing was reported yet or the
    // transfer has already ended, is passed over without a result notice.
    if (found == m_notices.end())
        return;
    found->second->hide();
    m_notices.erase(found);
    ShowResult(m_failedTitle, HintText(deviceName, fileNum), ":/Resources/Images/icon_error2.png");
}

bool FileTransferWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance()) {
        const int type = static_cast<int>(event->type());
        const auto* custom = dynamic_cast<const QtCustomEvent*>(event);
        // Both the class and the type number are checked before the data is read, since many other
        // events also reach the application object.
        if (custom && type == QtCustomEvent::PinCodeChanged) {
            const QString code = custom->GetData();
            QLabel* const numbers[] = {m_ui->number1, m_ui->number2, m_ui->number3,
                                       m_ui->number4, m_ui->number5, m_ui->number6};
            // Fills exactly six boxes: a code of "1234" leaves the last two empty, and characters
            // after the sixth are not shown.
            for (int i = 0; i < 6; ++i)
                numbers[i]->setText(i < code.size() ? QString(code.at(i)) : QString());
        } else if (custom && type == QtCustomEvent::DeviceNameChanged) {
            m_ui->deviceText->setText(custom->GetData());
        }
        // The event is not consumed, so other filters and the application itself still receive it.
        return QWidget::eventFilter(watched, event);
    }
    // The application filter sees a press on these widgets before their own filters do. Returning
    // true ends the delivery there, so each press acts once.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == m_ui->shutdownLabel) {
            // The panel is only hidden; its connections stay, and transfers go on opening notices.
            hide();
            return true;
        }
        if (watched == m_ui->urlLabel) {
            QDesktopServices::openUrl(QUrl(m_downloadAddress));
            return true;
        }
        if (watched == m_ui->scaleFrame) {
            m_qrCodeDisplay->show();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FileTransferWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The point is relative to the panel and stays fixed for the whole drag, marking the spot
        // that is held under the cursor.
        m_pressX = event->pos().x();
        m_pressY = event->pos().y();
        m_dragging = true;
    }
    event->accept();
}

void FileTransferWindow::mouseMoveEvent(QMouseEvent* event)
{
    // The cursor position less the grabbed point is the new top left corner: pressed at (30, 10)
    // and now at (530, 210) on screen, the panel goes to (500, 200). The button test stops the
    // move if the release never arrived here.
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPos() - QPoint(m_pressX, m_pressY));
    event->accept();
}

void FileTransferWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
