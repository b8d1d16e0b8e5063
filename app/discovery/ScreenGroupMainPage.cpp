/*
 * Builds the two-card start page: the constructor fills the form, shades the cards and buttons,
 * sets the translated texts and forwards each button's click as a signal of the page. The page
 * keeps no role or other state of its own.
 */
#include "app/discovery/ScreenGroupMainPage.h"

#include <QPushButton>

#include "app/discovery/DropShadow.h"
#include "qtwidgets/DPIHelper.h"
#include "ui_ScreenGroupMainPage.h"

ScreenGroupMainPage::ScreenGroupMainPage(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui_ScreenGroupMainPage>())
{
    m_ui->setupUi(this);
    for (QWidget* card : {static_cast<QWidget*>(m_ui->hostFrame), static_cast<QWidget*>(m_ui->guestFrame)})
        ApplyCardShadow(card);
    for (QWidget* button : {static_cast<QWidget*>(m_ui->hostButton), static_cast<QWidget*>(m_ui->guestButton)})
        ApplyDropShadow(button, QColor(42, 115, 255, 128), 0, 6, 18);

    const double ratio = DPIHelper::GetDevicePixelRatio();
    m_ui->hostButton->setText(tr("string_screen_group_create_group"));
    m_ui->hostMainText->setText(tr("string_screen_group_sync_share_title"));
    m_ui->hostText1->setText(tr("string_screen_group_share_desc_title"));
    m_ui->hostText2->setText(DescriptionParagraph(tr("string_screen_group_share_desc"), ratio));
    m_ui->guestButton->setText(tr("string_screen_group_join_group"));
    m_ui->guestMainText->setText(tr("string_screen_group_join_title"));
    m_ui->guestText1->setText(tr("string_screen_group_join_desc_title"));
    m_ui->guestText2->setText(DescriptionParagraph(tr("string_screen_group_join_desc"), ratio));

    connect(m_ui->hostButton, &QPushButton::clicked, this, &ScreenGroupMainPage::HostButtonClicked);
    connect(m_ui->guestButton, &QPushButton::clicked, this, &ScreenGroupMainPage::GuestButtonClicked);
}

// Defined here, where Ui_ScreenGroupMainPage is a complete type; the unique_ptr could not delete
// it from the header, which only declares it.
ScreenGroupMainPage::~ScreenGroupMainPage() = default;

QString ScreenGroupMainPage::DescriptionParagraph(const QString& description, double pixelRatio)
{
    QString body = description;
    body.replace(QStringLiteral("\\n"), QStringLiteral("<br>"));
    QString open = tr("<p style='line-height:%spx;font-weight: 500;'>");
    // With a ratio of 1.25 the line height is 1.25 * 24 = 30, written as "30" without trailing
    // zeros, so the tag reads line-height:30px. The placeholder must survive translation of the
    // opening tag.
    open.replace(QStringLiteral("%s"), QString::number(pixelRatio * 24, 'g', 6));
    return open + body + tr("</p>");
}
