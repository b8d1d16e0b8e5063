#include "app/settings/UpdateDialog.h"

#include <QColor>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QStringList>

#include <algorithm>

#include "qtwidgets/DPIHelper.h"
#include "ui_UpdateDialog.h"

namespace {
// The text area's top and bottom inner margins (18 px each at 1920 pixels).
constexpr double kTextMargins = 36.0;
}  // namespace

UpdateDialog::UpdateDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::UpdateDialog>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    // Drawn inside the page stack it covers: at its corner, not where
    // QDialog would centre a window of its own.
    move(0, 0);
    auto* shadow = new QGraphicsDropShadowEffect(ui->updateButton);
    shadow->setOffset(0, 5);
    shadow->setColor(QColor(QStringLiteral("#E8E8E8")));
    shadow->setBlurRadius(10);
    ui->updateButton->setGraphicsEffect(shadow);
    DPIHelper::ResizeWidgetByDPI(*this);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->updateButton, &QPushButton::clicked, this, &QDialog::accept);
}

UpdateDialog::~UpdateDialog() = default;

void UpdateDialog::SetUpdateInfo(QString version, QString description, bool downloaded)
{
    QString title = tr("about_update_new_version");
    title.replace(QStringLiteral("%s"), QStringLiteral("%1"));
    ui->titleLabel->setText(title.arg(version));

    const double margins = DPIHelper::GetDevicePixelRatio() * kTextMargins;
    int height = 0;
    if (description.contains(QLatin1Char('\n'))) {
        const QFontMetrics metrics(ui->textBrowser->font());
        // A form scaled down to nothing must not divide by zero.
        const int lineWidth = std::max(1, ui->textBrowser->width() - static_cast<int>(margins));
        int lines = 0;
        for (const QString& part : description.split(QLatin1Char('\n')))
            lines += metrics.horizontalAdvance(part) / lineWidth + 1;
        height = metrics.height() * lines + static_cast<int>(margins);
    }
    height = std::clamp(height, ui->textBrowser->minimumHeight(), ui->textBrowser->maximumHeight());
    ui->textBrowser->setFixedHeight(height);
    ui->textBrowser->setPlainText(description);

    ui->updateButton->setText(downloaded ? tr("about_update_finish") : tr("about_update_and_install"));
}
