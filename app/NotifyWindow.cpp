#include "app/NotifyWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "qtwidgets/DPIHelper.h"

NotifyWindow::NotifyWindow(QWidget* parent, int mode) : QDialog(parent), m_mode(mode)
{
    setObjectName(QStringLiteral("NotifyWindow"));
    resize(453, 120);
    setWindowTitle(tr("app_name"));
    setStyleSheet(QStringLiteral("QDialog#NotifyWindow{border:none;}"));

    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_3"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* shadowFrame = new QFrame(this);
    shadowFrame->setObjectName(QStringLiteral("shadowFrame"));
    shadowFrame->setFixedHeight(120);
    shadowFrame->setFrameShape(QFrame::NoFrame);
    shadowFrame->setStyleSheet(
        QStringLiteral("QFrame#shadowFrame{border-image: url(:/Resources/Images/bg_notify_window#2x.png);}"));
    outer->addWidget(shadowFrame);

    auto* row = new QHBoxLayout(shadowFrame);
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    row->setSpacing(0);
    row->setContentsMargins(20, 2, 6, 4);

    auto* displayFrame = new QFrame(shadowFrame);
    displayFrame->setObjectName(QStringLiteral("displayFrame"));
    displayFrame->setStyleSheet(QStringLiteral("border: none;"));
    auto* display = new QHBoxLayout(displayFrame);
    display->setObjectName(QStringLiteral("horizontalLayout"));
    display->setSpacing(26);
    display->setContentsMargins(26, 20, 0, 20);
    m_deviceIconLabel = new QLabel(displayFrame);
    m_deviceIconLabel->setObjectName(QStringLiteral("deviceIconLabel"));
    m_deviceIconLabel->setFixedSize(58, 58);
    m_deviceIconLabel->setStyleSheet(QStringLiteral("border-image: url(:/Resources/Images/device_computer.png);"));
    display->addWidget(m_deviceIconLabel);
    auto* lines = new QVBoxLayout();
    lines->setObjectName(QStringLiteral("verticalLayout_3"));
    lines->setSpacing(4);
    m_deviceNameLabel = new QLabel(displayFrame);
    m_deviceNameLabel->setObjectName(QStringLiteral("deviceNameLabel"));
    m_deviceNameLabel->setMaximumHeight(36);
    m_deviceNameLabel->setTextFormat(Qt::RichText);
    m_requestTipLabel = new QLabel(displayFrame);
    m_requestTipLabel->setObjectName(QStringLiteral("requestTipLabel"));
    m_requestTipLabel->setMaximumHeight(28);
    lines->addWidget(m_deviceNameLabel);
    lines->addWidget(m_requestTipLabel);
    display->addLayout(lines);
    row->addWidget(displayFrame);

    m_separateLabel = new QLabel(shadowFrame);
    m_separateLabel->setObjectName(QStringLiteral("separateLabel"));
    m_separateLabel->setFixedSize(1, 110);
    m_separateLabel->setStyleSheet(QStringLiteral("background-color:#DADADA;"));
    row->addWidget(m_separateLabel);

    auto* controlFrame = new QFrame(shadowFrame);
    controlFrame->setObjectName(QStringLiteral("controlFrame"));
    controlFrame->setFixedWidth(128);
    controlFrame->setStyleSheet(QStringLiteral("border: none;"));
    auto* controls = new QVBoxLayout(controlFrame);
    controls->setObjectName(QStringLiteral("verticalLayout_2"));
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(0);
    m_acceptButton = new QPushButton(controlFrame);
    m_acceptButton->setObjectName(QStringLiteral("acceptButton"));
    m_acceptButton->setFixedWidth(128);
    m_acceptButton->setMinimumHeight(56);
    m_acceptButton->setCursor(Qt::PointingHandCursor);
    m_lineLabel = new QLabel(controlFrame);
    m_lineLabel->setObjectName(QStringLiteral("label"));
    m_lineLabel->setFixedHeight(1);
    m_lineLabel->setStyleSheet(QStringLiteral("background-color:#DADADA;"));
    m_refuseButton = new QPushButton(controlFrame);
    m_refuseButton->setObjectName(QStringLiteral("refuseButton"));
    m_refuseButton->setFixedWidth(128);
    m_refuseButton->setMinimumHeight(55);
    m_refuseButton->setCursor(Qt::PointingHandCursor);
    controls->addWidget(m_acceptButton);
    controls->addWidget(m_lineLabel);
    controls->addWidget(m_refuseButton);
    row->addWidget(controlFrame);

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    DPIHelper::ResizeWidgetByDPI(*this);

    if (m_mode == ProgressMode) {
        m_acceptButton->setText(tr("string_uploading_option_hide"));
        m_refuseButton->setText(tr("string_uploading_option_abort"));
    } else {
        m_acceptButton->setText(tr("common_string_ok"));
        m_refuseButton->hide();
        m_lineLabel->hide();
    }

    // Every notice sits at the same spot, near the right edge and below the
    // middle; a newer one covers an older one.
    const double scale = DPIHelper::GetDevicePixelRatio();
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    move(static_cast<int>(desktop.width() - width() - 90 * scale),
         static_cast<int>((desktop.height() - height()) / 2 + 200 * scale));

    connect(m_refuseButton, &QPushButton::clicked, this, &NotifyWindow::OnRefuseButtonClicked);
    connect(m_acceptButton, &QPushButton::clicked, this, &NotifyWindow::OnAcceptButtonClicked);
}

void NotifyWindow::SetText(const QString& firstLine, const QString& secondLine)
{
    m_deviceNameLabel->setText(firstLine);
    m_requestTipLabel->setText(secondLine);
}

void NotifyWindow::SetIcon(const QString& path)
{
    QString sheet = QStringLiteral("border-image: url(%@@);");
    sheet.replace(QStringLiteral("%@@"), path);
    m_deviceIconLabel->setStyleSheet(sheet);
    m_deviceIconLabel->style()->unpolish(m_deviceIconLabel);
    m_deviceIconLabel->style()->polish(m_deviceIconLabel);
    m_deviceIconLabel->update();
}

void NotifyWindow::OnAcceptButtonClicked()
{
    hide();
    emit HideSgl();
}

void NotifyWindow::OnRefuseButtonClicked()
{
    hide();
    if (m_mode == ProgressMode)
        emit AbortSgl();
    else
        emit HideSgl();
}
