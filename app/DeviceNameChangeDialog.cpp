/*
 * Builds the rename form in code: a card with a title, a line edit and two buttons. The line edit
 * is the only store of the name; the setter, the getter and the confirm slot all work on its text.
 * Cancel rejects at once, while confirm goes through a check of its own before it accepts.
 */
#include "app/DeviceNameChangeDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "qtwidgets/DPIHelper.h"

DeviceNameChangeDialog::DeviceNameChangeDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DeviceNameChangeDialog"));
    resize(1080, 625);
    setWindowTitle(tr("DeviceNameChangeDialog"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The spacers take rows 0 and 3 and the outer columns of row 2, so the card at row 2, column 1
    // stays centred when showEvent stretches the dialog.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 0);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    grid->addWidget(frame, 2, 1);
    auto* card = new QVBoxLayout(frame);
    card->setObjectName(QStringLiteral("verticalLayout_2"));
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);
    auto* fields = new QVBoxLayout();
    fields->setObjectName(QStringLiteral("verticalLayout_3"));
    fields->setSpacing(23);
    fields->setContentsMargins(36, 36, 36, 36);
    m_titleLabel = new QLabel(frame);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setText(tr("connect_changename"));
    m_lineEdit = new QLineEdit(frame);
    m_lineEdit->setObjectName(QStringLiteral("lineEdit"));
    m_lineEdit->setFixedHeight(48);
    m_lineEdit->setFrame(true);
    m_lineEdit->setMaxLength(kMaxNameLength);
    fields->addWidget(m_titleLabel);
    fields->addWidget(m_lineEdit);
    card->addLayout(fields);

    auto* buttonFrame = new QFrame(frame);
    buttonFrame->setObjectName(QStringLiteral("buttonFrame"));
    auto* buttons = new QHBoxLayout(buttonFrame);
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    m_cancelButton = new QPushButton(buttonFrame);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFixedHeight(60);
    m_cancelButton->setText(tr("common_string_cancel"));
    m_confirmButton = new QPushButton(buttonFrame);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    m_confirmButton->setFixedHeight(60);
    m_confirmButton->setText(tr("mark_btn_save"));
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_confirmButton);
    card->addWidget(buttonFrame);

    DPIHelper::ResizeWidgetByDPI(*this);
    // This replaces the flags QDialog set for itself, including the one that makes it a window, so
    // with a parent the dialog becomes a child drawn inside it.
    setWindowFlags(Qt::FramelessWindowHint);

    // The translations write the limit as "%1s" or "%1".
    QString hint = tr("settings_device_name_hint");
    // arg() fills only the "%1", so without this step "%1s" would be shown as "16s".
    hint.replace(QStringLiteral("%1s"), QStringLiteral("%1"));
    // A text without the marker, such as the bare key when no translation is loaded, is used as it
    // is; arg() would log a warning for it.
    if (hint.contains(QStringLiteral("%1")))
        hint = hint.arg(kMaxNameLength);
    m_lineEdit->setPlaceholderText(hint);

    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirmButton, &QPushButton::clicked, this, &DeviceNameChangeDialog::OnConfirmButtonClicked);
    m_lineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[a-zA-Z0-9@_\\-+.]*$")), this));
}

// A name longer than kMaxNameLength is cut by the line edit: of 20 characters the first 16 stay.
void DeviceNameChangeDialog::SetDeviceName(const QString& name) { m_lineEdit->setText(name); }

QString DeviceNameChangeDialog::GetDeviceName() const { return m_lineEdit->text(); }

void DeviceNameChangeDialog::OnConfirmButtonClicked()
{
    // The validator's pattern also matches an empty text, so this check is what keeps the dialog
    // open until at least one character is there.
    if (m_lineEdit->text().isEmpty())
        return;
    accept();
}

void DeviceNameChangeDialog::showEvent(QShowEvent* event)
{
    m_lineEdit->setFocus(Qt::OtherFocusReason);
    // The size is taken anew at each show, because the parent may have been resized since the last
    // one. Without a parent the constructor's size stays.
    if (parentWidget())
        setFixedSize(parentWidget()->size());
    QDialog::showEvent(event);
}
