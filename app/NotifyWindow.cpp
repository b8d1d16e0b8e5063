/*
 * Builds a frameless notice from its form once, in the constructor, where the mode fixes the
 * button texts, the visible parts and the screen position. Afterwards the owner only swaps texts
 * and icon. Either button hides the notice first and then reports by signal, so a connected slot
 * finds it already hidden.
 */
#include "app/NotifyWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "qtwidgets/DPIHelper.h"
#include "ui_NotifyWindow.h"

NotifyWindow::NotifyWindow(QWidget* parent, int mode)
    : QDialog(parent), m_ui(std::make_unique<Ui_NotifyWindow>()), m_mode(mode)
{
    m_ui->setupUi(this);
    // The second line carries the sender's own name: never parsed as markup.
    m_ui->requestTipLabel->setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    DPIHelper::ResizeWidgetByDPI(*this);

    // A mode other than ProgressMode gets the one-button form.
    if (m_mode == ProgressMode) {
        m_ui->acceptButton->setText(tr("string_uploading_option_hide"));
        m_ui->refuseButton->setText(tr("string_uploading_option_abort"));
    } else {
        m_ui->acceptButton->setText(tr("common_string_ok"));
        m_ui->refuseButton->hide();
        m_ui->label->hide();
    }

    // Every notice sits at the same spot, near the right edge and below the
    // middle; a newer one covers an older one.
    const double scale = DPIHelper::GetDevicePixelRatio();
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    // Uses the size left by the resize above. On a 1920 x 1080 screen at scale 1, a 400 x 200
    // notice lands at x = 1920 - 400 - 90 = 1430 and y = 440 + 200 = 640.
    move(static_cast<int>(desktop.width() - width() - 90 * scale),
         static_cast<int>((desktop.height() - height()) / 2 + 200 * scale));

    connect(m_ui->refuseButton, &QPushButton::clicked, this, &NotifyWindow::OnRefuseButtonClicked);
    connect(m_ui->acceptButton, &QPushButton::clicked, this, &NotifyWindow::OnAcceptButtonClicked);
}

// Defined here because unique_ptr needs the complete Ui_NotifyWindow to delete it.
NotifyWindow::~NotifyWindow() = default;

void NotifyWindow::SetText(const QString& firstLine, const QString& secondLine)
{
    m_ui->deviceNameLabel->setText(firstLine);
    m_ui->requestTipLabel->setText(secondLine);
}

void NotifyWindow::SetIcon(const QString& path)
{
    QString sheet = QStringLiteral("border-image: url(%@@);");
    sheet.replace(QStringLiteral("%@@"), path);
    QLabel* icon = m_ui->deviceIconLabel;
    icon->setStyleSheet(sheet);
    icon->style()->unpolish(icon);
    icon->style()->polish(icon);
    icon->update();
}

void NotifyWindow::OnAcceptButtonClicked()
{
    hide();
    emit HideSgl();
}

void NotifyWindow::OnRefuseButtonClicked()
{
    hide();
    // Only a progress notice can abort.
    if (m_mode == ProgressMode)
        emit AbortSgl();
    else
        emit HideSgl();
}
