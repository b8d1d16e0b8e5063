#include "app/FileTransferWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

#include "app/NotifyWindow.h"
#include "app/ServerHub.h"
#include "common/AppState.h"
#include "core/FileTransferController.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"

const char FileTransferWindow::kDownloadPageUrl[] = "https://www.kavroshare.com/download";

namespace {

template <class T>
T* Named(const char* name, QWidget* parent)
{
    auto* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QFrame* Frame(const char* name, QWidget* parent)
{
    auto* frame = Named<QFrame>(name, parent);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

const QPoint kQrcodeLabelPos(7, 7);
const QPoint kScaleFramePos(100, 100);

QPoint Scaled(const QPoint& formPos, double scale)
{
    return QPoint(static_cast<int>(std::lround(formPos.x() * scale)), static_cast<int>(std::lround(formPos.y() * scale)));
}

}  // namespace

// ---------------------------------------------------------------- QRCodeDisplay

QRCodeDisplay::QRCodeDisplay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QRCodeDisplay"));
    resize(2407, 1078);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* mainFrame = Frame("QRCodeMainFrame", this);
    mainFrame->setStyleSheet(QStringLiteral("QFrame#QRCodeMainFrame{background-color:rgba(0,0,0,100);}"));
    outer->addWidget(mainFrame);
    auto* centre = new QHBoxLayout(mainFrame);
    centre->setObjectName(QStringLiteral("horizontalLayout_2"));
    centre->setSpacing(6);
    auto* white = Frame("QRCodeDisPlayFrame", mainFrame);
    white->setFixedSize(360, 360);
    white->setStyleSheet(QStringLiteral("QFrame#QRCodeDisPlayFrame{background-color:white;}"));
    centre->addWidget(white, 0, Qt::AlignCenter);
    auto* inner = new QHBoxLayout(white);
    inner->setObjectName(QStringLiteral("horizontalLayout_3"));
    inner->setSpacing(6);
    auto* code = Frame("frame", white);
    code->setFixedSize(320, 320);
    code->setStyleSheet(QStringLiteral("border-image: url(:/Resources/Images/download_qrcode.png);"));
    inner->addWidget(code, 0, Qt::AlignCenter);

    DPIHelper::ResizeWidgetByDPI(*this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

void QRCodeDisplay::showEvent(QShowEvent* event)
{
    setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    raise();
    activateWindow();
    QWidget::showEvent(event);
}

void QRCodeDisplay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        hide();
}

// ---------------------------------------------------------------- FileTransferWindow

FileTransferWindow::FileTransferWindow(QWidget* parent) : QWidget(parent)
{
    SetupUi();
    DPIHelper::ResizeWidgetByDPI(*this);

    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icon/trayicon.png")));
    m_contentArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    m_failedTitle = tr("string_upload_failed_title");
    m_successTitle = tr("string_upload_success_title");
    m_transferHint = tr("string_uploading_file_hint");
    m_progressLine = tr("string_uploading_file_progress");

    m_urlLabel->installEventFilter(this);
    m_shutdownLabel->installEventFilter(this);
    m_scaleFrame->installEventFilter(this);

    const double scale = DPIHelper::GetDevicePixelRatio();
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    move(static_cast<int>(desktop.width() - width() - 40 * scale), (desktop.height() - height()) / 2);
    // Absolute positions inside the QR frame, which the scaling leaves alone.
    m_qrcodeLabel->move(Scaled(kQrcodeLabelPos, scale));
    m_scaleFrame->move(Scaled(kScaleFramePos, scale));

    QCoreApplication::instance()->installEventFilter(this);
    m_deviceText->setText(QString::fromStdString(AppState::GetInstance()->GetClientName()));

    const std::shared_ptr<FileTransferController> controller = ServerHub::GetInstance()->GetFileTransferController();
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
    AppState::GetInstance()->UnRegisterNetInfoCallback(std::bind(&FileTransferWindow::OnNetworkInfo, this, _1));
}

void FileTransferWindow::SetupUi()
{
    setObjectName(QStringLiteral("FileTransferWindow"));
    setFixedSize(363, 450);
    setWindowTitle(tr("FileTransferWindow"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* panel = Named<QFrame>("FileTransferFrame", this);
    panel->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(panel);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setObjectName(QStringLiteral("verticalLayout_6"));
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    auto* titleFrame = Frame("titleFrame", panel);
    titleFrame->setFixedSize(363, 50);
    auto* titleRow = new QHBoxLayout(titleFrame);
    titleRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    titleRow->setContentsMargins(24, 0, 24, 0);
    m_titleLabel = Named<QLabel>("titleLabel", titleFrame);
    m_titleLabel->setText(tr("filetransfer_window_title_upload"));
    m_shutdownLabel = Named<QLabel>("shutdownLabel", titleFrame);
    m_shutdownLabel->setFixedSize(24, 24);
    m_shutdownLabel->setCursor(Qt::PointingHandCursor);
    titleRow->addWidget(m_titleLabel);
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    titleRow->addWidget(m_shutdownLabel);
    panelLayout->addWidget(titleFrame);

    m_contentArea = Named<QScrollArea>("contentArea", panel);
    m_contentArea->setFixedWidth(363);
    m_contentArea->setFrameShape(QFrame::NoFrame);
    m_contentArea->setWidgetResizable(true);
    auto* contents = Named<QWidget>("AreaContents", nullptr);
    contents->setFixedWidth(363);
    auto* contentsLayout = new QVBoxLayout(contents);
    contentsLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    contentsLayout->setContentsMargins(0, 0, 0, 0);
    contentsLayout->setSpacing(12);
    m_contentArea->setWidget(contents);
    panelLayout->addWidget(m_contentArea);

    auto* steps = Frame("frame_2", contents);
    steps->setFixedWidth(363);
    steps->setStyleSheet(QStringLiteral("QFrame#frame_2{border-top:1px solid rgba(255, 255, 255, 30);}"));
    auto* stepsLayout = new QVBoxLayout(steps);
    stepsLayout->setObjectName(QStringLiteral("verticalLayout_4"));
    stepsLayout->setSpacing(12);
    stepsLayout->setContentsMargins(0, 18, 0, 0);

    auto* firstFrame = Frame("firstFrame", steps);
    firstFrame->setMinimumHeight(20);
    firstFrame->setMaximumHeight(555);
    auto* firstRow = new QHBoxLayout(firstFrame);
    firstRow->setObjectName(QStringLiteral("horizontalLayout_4"));
    firstRow->setSpacing(12);
    firstRow->setContentsMargins(20, 0, 20, 0);
    auto* first = Named<QLabel>("first", firstFrame);
    first->setFixedSize(18, 18);
    auto* firstText = Named<QLabel>("firstText", firstFrame);
    firstText->setWordWrap(true);
    firstText->setText(tr("filetransfer_window_text"));
    firstRow->addWidget(first, 0, Qt::AlignTop);
    firstRow->addWidget(firstText, 1);
    stepsLayout->addWidget(firstFrame);

    auto* qrcodeFrame = Frame("qrcodeFrame", steps);
    qrcodeFrame->setFixedHeight(168);
    auto* qrLayout = new QVBoxLayout(qrcodeFrame);
    qrLayout->setObjectName(QStringLiteral("verticalLayout_5"));
    qrLayout->setSpacing(8);
    qrLayout->setContentsMargins(0, 0, 0, 20);
    m_urlLabel = Named<QLabel>("urlLabel", qrcodeFrame);
    m_urlLabel->setFixedHeight(18);
    m_urlLabel->setMaximumWidth(359);
    m_urlLabel->setAlignment(Qt::AlignCenter);
    m_urlLabel->setCursor(Qt::PointingHandCursor);
    m_urlLabel->setText(tr(kDownloadPageUrl));
    qrLayout->addWidget(m_urlLabel);
    auto* frame3 = Frame("frame_3", qrcodeFrame);
    frame3->setFixedHeight(122);
    auto* frame3Layout = new QHBoxLayout(frame3);
    frame3Layout->setObjectName(QStringLiteral("horizontalLayout_8"));
    frame3Layout->setContentsMargins(0, 0, 0, 0);
    auto* qrcodeLabelFrame = Frame("qrcodeLabelFrame", frame3);
    qrcodeLabelFrame->setFixedSize(122, 122);
    frame3Layout->addWidget(qrcodeLabelFrame, 0, Qt::AlignCenter);
    m_qrcodeLabel = Named<QLabel>("qrcodeLabel", qrcodeLabelFrame);
    m_qrcodeLabel->setGeometry(QRect(kQrcodeLabelPos, QSize(108, 108)));
    m_qrcodeLabel->setScaledContents(true);
    m_qrcodeLabel->setPixmap(QPixmap(QStringLiteral(":/Resources/Images/download_qrcode.png")));
    m_scaleFrame = Frame("scaleFrame", qrcodeLabelFrame);
    m_scaleFrame->setGeometry(QRect(kScaleFramePos, QSize(20, 20)));
    m_scaleFrame->setCursor(Qt::PointingHandCursor);
    auto* scaleIcon = Frame("frame", m_scaleFrame);
    scaleIcon->setGeometry(4, 4, 12, 12);
    scaleIcon->setStyleSheet(QStringLiteral("border-image: url(:/Resources/Images/scale.png);"));
    qrLayout->addWidget(frame3);
    stepsLayout->addWidget(qrcodeFrame);

    auto* secondFrame = Frame("secondFrame", steps);
    secondFrame->setMaximumWidth(363);
    auto* secondRow = new QHBoxLayout(secondFrame);
    secondRow->setObjectName(QStringLiteral("horizontalLayout_7"));
    secondRow->setSpacing(12);
    secondRow->setContentsMargins(20, 0, 20, 0);
    auto* secondIcon = Named<QLabel>("secondIcon", secondFrame);
    secondIcon->setFixedSize(18, 18);
    auto* secondText = Named<QLabel>("secondText", secondFrame);
    secondText->setWordWrap(true);
    secondText->setText(tr("filetransfer_window_hints"));
    secondRow->addWidget(secondIcon, 0, Qt::AlignTop);
    secondRow->addWidget(secondText, 1);
    stepsLayout->addWidget(secondFrame);
    contentsLayout->addWidget(steps);

    auto* pincodeFrame = Frame("pincodeFrame", contents);
    pincodeFrame->setFixedHeight(66);
    auto* pincodeLayout = new QVBoxLayout(pincodeFrame);
    pincodeLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* wifiInfoFrame = Frame("wifiInfoFrame", pincodeFrame);
    wifiInfoFrame->setFixedHeight(20);
    auto* wifiRow = new QHBoxLayout(wifiInfoFrame);
    wifiRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    wifiRow->setSpacing(5);
    wifiRow->setContentsMargins(0, 0, 0, 0);
    wifiRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* wifiIcon = Named<QLabel>("wifiIcon", wifiInfoFrame);
    wifiIcon->setFixedSize(12, 12);
    m_wifiText = Named<QLabel>("wifiText", wifiInfoFrame);
    auto* separator = Named<QLabel>("label", wifiInfoFrame);
    separator->setFixedSize(1, 8);
    separator->setStyleSheet(QStringLiteral("background-color:#DADEE3;"));
    auto* deviceIcon = Named<QLabel>("deviceIcon", wifiInfoFrame);
    deviceIcon->setFixedSize(12, 12);
    m_deviceText = Named<QLabel>("deviceText", wifiInfoFrame);
    wifiRow->addWidget(wifiIcon);
    wifiRow->addWidget(m_wifiText);
    wifiRow->addWidget(separator);
    wifiRow->addWidget(deviceIcon);
    wifiRow->addWidget(m_deviceText);
    wifiRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pincodeLayout->addWidget(wifiInfoFrame);

    auto* codeFrame = Frame("pincodeLabel", pincodeFrame);
    auto* codeRow = new QHBoxLayout(codeFrame);
    codeRow->setObjectName(QStringLiteral("horizontalLayout"));
    codeRow->setSpacing(6);
    codeRow->setContentsMargins(51, 0, 0, 0);
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            auto* gap = Named<QWidget>("widget", codeFrame);
            gap->setFixedWidth(2);
            codeRow->addWidget(gap);
        }
        const QByteArray name = "number" + QByteArray::number(i + 1);
        m_numbers[i] = Named<QLabel>(name.constData(), codeFrame);
        m_numbers[i]->setMaximumSize(40, 40);
        m_numbers[i]->setMinimumSize(40, 40);
        m_numbers[i]->setAlignment(Qt::AlignCenter);
        codeRow->addWidget(m_numbers[i]);
    }
    codeRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pincodeLayout->addWidget(codeFrame);
    contentsLayout->addWidget(pincodeFrame);

    auto* border = Frame("FSborderFrame", panel);
    border->setFixedHeight(38);
    panelLayout->addWidget(border);
}

void FileTransferWindow::OnNetworkInfo(NetworkInfo info)
{
    QPointer<FileTransferWindow> self(this);
    QMetaObject::invokeMethod(
        this, [self, info] {
            if (self)
                self->OnNetworkInfoCallback(info);
        },
        Qt::QueuedConnection);
}

void FileTransferWindow::OnNetworkInfoCallback(NetworkInfo info)
{
    m_wifiText->setText(info.connected ? QString::fromStdString(info.name) : tr("network_not_connected"));
}

QString FileTransferWindow::HintText(const std::string& deviceName, int fileNum) const
{
    QString hint = m_transferHint;
    hint.replace(QStringLiteral("%1$s"), QString::number(fileNum));
    hint.replace(QStringLiteral("%2$s"), QString::fromStdString(deviceName));
    return hint;
}

void FileTransferWindow::ShowResult(const QString& title, const QString& hint, const char* icon)
{
    auto notice = std::make_shared<NotifyWindow>(nullptr, NotifyWindow::ResultMode);
    notice->SetText(title, hint);
    notice->SetIcon(QString::fromLatin1(icon));
    notice->show();
    // The timer's handler holds the last reference: the notice lives its 5
    // seconds whether or not the user dismissed it earlier.
    QTimer::singleShot(5000, notice.get(), [notice] { notice->hide(); });
}

void FileTransferWindow::OnReceiveProgress(std::string uuid, std::string deviceName, int fileNum, int progress)
{
    auto found = m_notices.find(uuid);
    if (found == m_notices.end()) {
        auto notice = std::make_shared<NotifyWindow>(nullptr, NotifyWindow::ProgressMode);
        connect(notice.get(), &NotifyWindow::AbortSgl, this, [uuid] {
            if (const auto controller = ServerHub::GetInstance()->GetFileTransferController())
                controller->TerminateFileReceive(uuid);
        });
        found = m_notices.emplace(uuid, notice).first;
        notice->show();
    }
    const QString hint = HintText(deviceName, fileNum);
    QString line = m_progressLine;
    line.replace(QStringLiteral("%d%%"),
                 QStringLiteral("<font color ='#2A73FF'> ") + QString::number(progress) + QStringLiteral("%</font>"));
    found->second->SetText(line, hint);

    if (progress != 100)
        return;
    found->second->hide();
    m_notices.erase(found);
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
    ShowResult(m_successTitle, hint, ":/Resources/Images/icon_success.png");
}

void FileTransferWindow::OnReceiveError(std::string uuid, std::string deviceName, int fileNum, std::string errStr)
{
    (void)errStr;  // the controller's error text is for the log, not the user
    const auto found = m_notices.find(uuid);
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
        if (custom && type == QtCustomEvent::PinCodeChanged) {
            const QString code = custom->GetData();
            for (int i = 0; i < 6; ++i)
                m_numbers[i]->setText(i < code.size() ? QString(code.at(i)) : QString());
        } else if (custom && type == QtCustomEvent::DeviceNameChanged) {
            m_deviceText->setText(custom->GetData());
        }
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == m_shutdownLabel) {
            hide();
            return true;
        }
        if (watched == m_urlLabel) {
            QDesktopServices::openUrl(QUrl(m_urlLabel->text()));
            return true;
        }
        if (watched == m_scaleFrame) {
            m_qrCodeDisplay->show();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FileTransferWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->pos();
        m_dragging = true;
    }
    event->accept();
}

void FileTransferWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPos() - m_pressPos);
    event->accept();
}

void FileTransferWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
