/*
 * Shows the guide page and keeps its device name, network name, QR code and pin boxes up to date.
 * Each source has its own path: showEvent reads the name and draws the code, a callback registered
 * with AppState brings network changes, and an event filter on the application object catches pin
 * changes. Network news may arrive on another thread, so the label's text and its style are both
 * handed over to the widget's own thread. The small and the enlarged QR code share one pixmap
 * member, redrawn for whichever label is about to show it.
 */
#include "app/settings/UserGuideWidget.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QStyle>
#include <QThread>

#include <qrencode.h>

#include <functional>

#include "app/DeploymentSettings.h"
#include "common/AppState.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_UserGuideWidget.h"

namespace {

struct QRcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// The pin boxes are found by object name, label0 to label5.
constexpr int kPinCodeLength = 6;

}  // namespace

QPixmap MakeQRCodePixmap(const QString& text, int width, int height)
{
    if (width <= 0 || height <= 0)
        return QPixmap();
    const QByteArray bytes = text.toUtf8();
    // Version 2 is the smallest allowed; the encoder picks a larger one when
    // the text needs it.
    std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeString(bytes.constData(), 2, QR_ECLEVEL_Q, QR_MODE_8, 1));
    // Falls back to 1 so that the divisions below hold when encoding failed; no module is drawn
    // then.
    const int modules = code && code->width > 0 ? code->width : 1;
    // Kept as fractions so the code fills the whole picture: 25 modules on 210 pixels are 8.4
    // each, while whole pixels would cover just 200.
    const double cellWidth = static_cast<double>(width) / modules;
    const double cellHeight = static_cast<double>(height) / modules;

    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    // An outline would make each dark module larger than its cell.
    painter.setPen(Qt::NoPen);
    // A new QImage holds uninitialised pixels, so the background must be painted even when there
    // is no code.
    painter.fillRect(QRect(0, 0, width, height), Qt::white);
    if (code) {
        painter.setBrush(Qt::black);
        for (int r = 0; r < code->width; ++r) {
            for (int c = 0; c < code->width; ++c) {
                // Bit 0 of each module byte: dark.
                if (code->data[r * code->width + c] & 1)
                    painter.drawRect(QRectF(c * cellWidth, r * cellHeight, cellWidth, cellHeight));
            }
        }
    }
    // Painting has to be finished before the image is read into the pixmap.
    painter.end();
    return QPixmap::fromImage(image);
}

UserGuideWidget::UserGuideWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::UserGuideWidget>())
{
    ui->setupUi(this);
    ui->userGuideStackedWidget->setCurrentIndex(0);
    const QString address = DeploymentSettings::DownloadPageAddress();
    ui->label_2->setText(address);
    ui->label_9->setText(address);

    // On the application object the filter meets the events of every GUI-thread object, so
    // eventFilter tests cheaply first. Qt removes the filter when this widget is destroyed.
    QCoreApplication::instance()->installEventFilter(this);
    connect(ui->closeButton, &QPushButton::clicked, this, &UserGuideWidget::Close);
    connect(ui->enlargeButton, &QPushButton::clicked, this, &UserGuideWidget::OnEnlarge);
    connect(ui->closeButtonQR, &QPushButton::clicked, this, &UserGuideWidget::OnCloseButtonQRClicked);
    connect(this, &UserGuideWidget::NetworkChange, this, &UserGuideWidget::OnNetworkChange);

    qRegisterMetaType<NetworkInfo>("NetworkInfo");
    using std::placeholders::_1;
    // Comes last because registering already calls back once: the label and the NetworkChange
    // connection must exist by then.
    AppState::GetInstance()->RegisterNetInfoCallback(std::bind(&UserGuideWidget::OnNetworkInfoCallback, this, _1));
}

UserGuideWidget::~UserGuideWidget()
{
    // The program's page lives as long as the process; a page made and
    // dropped must not stay in AppState's list.
    using std::placeholders::_1;
    AppState::GetInstance()->UnRegisterNetInfoCallback(std::bind(&UserGuideWidget::OnNetworkInfoCallback, this, _1));
}

void UserGuideWidget::showEvent(QShowEvent* event)
{
    ui->userGuideStackedWidget->setCurrentIndex(0);
    ui->deviceNameLabel->setText(QString::fromStdString(AppState::GetInstance()->GetClientName()));
    m_qrCode = MakeQRCodePixmap(DeploymentSettings::DownloadPageAddress(), ui->QRCodeLabel->width(),
                                ui->QRCodeLabel->height());
    ui->QRCodeLabel->setPixmap(m_qrCode);
    ui->QRCodeLabel->adjustSize();
    QWidget::showEvent(event);
}

void UserGuideWidget::OnEnlarge()
{
    // Drawn anew at this label's size instead of scaling the small picture, which would blur the
    // module edges.
    m_qrCode = MakeQRCodePixmap(DeploymentSettings::DownloadPageAddress(), ui->QRLabel->width(), ui->QRLabel->height());
    ui->QRLabel->setPixmap(m_qrCode);
    ui->QRLabel->adjustSize();
    ui->userGuideStackedWidget->setCurrentIndex(1);
}

void UserGuideWidget::OnCloseButtonQRClicked() { ui->userGuideStackedWidget->setCurrentIndex(0); }

void UserGuideWidget::OnNetworkInfoCallback(NetworkInfo info)
{
    const QString name = info.connected ? QString::fromStdString(info.name) : tr("network_not_connected");
    if (QThread::currentThread() == thread()) {
        SetNetworkName(name);
    } else {
        QPointer<UserGuideWidget> self(this);
        // Qt drops the queued call if the widget is destroyed first, as it is the context object;
        // the pointer is tested again before use.
        QMetaObject::invokeMethod(
            this, [self, name] {
                if (self)
                    self->SetNetworkName(name);
            },
            Qt::QueuedConnection);
    }
    // The connection picks its way by thread: direct on the widget's own, queued from another.
    // Queued calls to one receiver keep their order, so the text is set before the style.
    emit NetworkChange(info.connected);
}

void UserGuideWidget::SetNetworkName(const QString& name) { ui->networkNameLabel->setText(name); }

void UserGuideWidget::OnNetworkChange(bool connected)
{
    ui->networkNameLabel->setProperty("status", connected ? QStringLiteral("normal") : QStringLiteral("warning"));
    // Style sheet rules that depend on a property are not evaluated again when it changes;
    // unpolishing and polishing applies the rule for the new status.
    ui->networkNameLabel->style()->unpolish(ui->networkNameLabel);
    ui->networkNameLabel->style()->polish(ui->networkNameLabel);
    ui->networkNameLabel->repaint();
}

bool UserGuideWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() &&
        static_cast<int>(event->type()) == QtCustomEvent::PinCodeChanged) {
        if (const auto* custom = dynamic_cast<const QtCustomEvent*>(event)) {
            const QString code = custom->GetData();
            // Runs over all the boxes, not the code's length, so a shorter code leaves no old
            // digits: "1234" fills boxes 0 to 3 and clears 4 and 5. Characters past the sixth are
            // ignored.
            for (int i = 0; i < kPinCodeLength; ++i) {
                if (auto* box = findChild<QLabel*>(QStringLiteral("label") + QString::number(i)))
                    box->setText(i < code.size() ? QString(code.at(i)) : QString());
            }
        }
    }
    // The event is not consumed, so other receivers still get the pin change.
    return QWidget::eventFilter(watched, event);
}
