/*
 * Fills one form with one of three contents and turns its two buttons into the answer that content
 * calls for. The type given at construction picks the texts in InitContent, where translated hints
 * get their line breaks, links and mail address as HTML, and picks again in the click handlers
 * between a signal and the result of exec. The static checks need no dialog: they compare stored
 * versions with current ones, IsNeedShow partly through the text that GetProductVersion builds and
 * caches.
 */
#include "app/settings/UserExperiencePlanDialog.h"

#include <QPushButton>
#include <QString>

#include <cstdint>

#include "app/DeploymentSettings.h"
#include "common/CharacterSet.h"
#include "common/ConfigSys.h"
#include "platform/sys/System.h"
#include "qtwidgets/DPIHelper.h"
#include "ui_UserExperiencePlanDialog.h"

namespace {

// The translations write a line break and a quotation mark as the
// two-character sequences backslash-n and backslash-quote.
const QString kEscapedNewLine = QStringLiteral("\\n");
const QString kEscapedQuote = QStringLiteral("\\\"");

QString Link(const QString& address, const QString& text)
{
    // The address is escaped because it sits in a quoted attribute, which a quotation mark would
    // end early. The text goes in unescaped, so markup in a translation takes effect.
    return QStringLiteral("<a href=\"") + address.toHtmlEscaped() + QStringLiteral("\">") + text +
           QStringLiteral("</a>");
}

QString BoldSupportMail()
{
    return QStringLiteral("\"<b>") + DeploymentSettings::SupportEmailAddress().toHtmlEscaped() +
           QStringLiteral("</b>\"");
}

}  // namespace

UserExperiencePlanDialog::UserExperiencePlanDialog(int type, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::UserExperiencePlanDialog>()), m_type(type)
{
    ui->setupUi(this);
    // Replaces the whole set of flags, including the dialog type QDialog gave itself, so with a
    // parent this is a child widget and not a window, and the move below counts from the parent's
    // corner.
    setWindowFlags(Qt::FramelessWindowHint);
    // Drawn inside the page stack it covers: at its corner, not where
    // QDialog would centre a window of its own.
    move(0, 0);
    DPIHelper::ResizeWidgetByDPI(*this);
    InitContent();
    grabGesture(Qt::SwipeGesture);
    connect(ui->cancelButton, &QPushButton::clicked, this, &UserExperiencePlanDialog::OnCancelButtonClicked);
    connect(ui->confirmButton, &QPushButton::clicked, this, &UserExperiencePlanDialog::OnConfirmButtonClicked);
}

// Defined here because the header merely declares the Ui class, and unique_ptr needs the complete
// type to delete it.
UserExperiencePlanDialog::~UserExperiencePlanDialog() = default;

void UserExperiencePlanDialog::InitContent()
{
    switch (m_type) {
    case PrivacyPolicyType: {
        ui->titleLabel->setText(tr("user_experience_plan_privacy_policy_title"));
        ui->cancelButton->setText(tr("reject"));
        ui->confirmButton->setText(tr("user_experience_agree"));
        QString text = tr("user_experience_plan_privacy_policy_hint");
        text.replace(kEscapedNewLine, QStringLiteral("<br/>"));
        text.replace(kEscapedQuote, QStringLiteral("\""));
        text.replace(QStringLiteral("%1s"),
                     Link(DeploymentSettings::PrivacyPolicyAddress(), tr("user_experience_plan_privacy_policy")));
        text.replace(QStringLiteral("%2s"),
                     Link(DeploymentSettings::TermsOfServiceAddress(), tr("user_experience_plan_terms_of_service")));
        ui->textBrowser->setHtml(text);
        ui->textBrowser->setOpenExternalLinks(true);
        break;
    }
    case UserExperiencePlanType: {
        ui->titleLabel->setText(tr("user_experience_plan_title"));
        ui->cancelButton->setText(tr("reject"));
        ui->confirmButton->setText(tr("user_experience_agree"));
        QString text = tr("user_experience_plan_dialog_hint");
        // Real line breaks in the translation are dropped; a break in the shown text comes from
        // the escaped sequence replaced next.
        text.remove(QLatin1Char('\n'));
        text.replace(kEscapedNewLine, QStringLiteral("<br/>"));
        // QString::arg knows "%1", not "%1s": without this step the "s" would stay behind the
        // inserted text.
        text.replace(QStringLiteral("%1s"), QStringLiteral("%1"));
        text.replace(QStringLiteral("%2s"), QStringLiteral("%2"));
        // Both at once: a mail address holding "%2" must stay as it is.
        text = text.arg(BoldSupportMail(), Link(DeploymentSettings::PrivacyPolicyAddress(),
                                                tr("user_experience_plan_dialog_hint_click")));
        ui->textBrowser->setText(text);
        ui->textBrowser->setOpenExternalLinks(true);
        break;
    }
    case QuitPlanType: {
        ui->titleLabel->setText(tr("user_experience_plan_title_quit"));
        // The roles are turned round here: the cancel button leaves the plan and the confirm
        // button stays in it, which gives exec's 0 and 1.
        ui->cancelButton->setText(tr("user_experience_quit"));
        ui->confirmButton->setText(tr("user_experience_not_now"));
        QString text = tr("user_experience_plan_hint_quit");
        text.replace(kEscapedNewLine, QStringLiteral("<br/>"));
        // arg fills numbered places, so "%s" becomes "%1"; if a translation holds it twice, both
        // places get the address.
        text.replace(QStringLiteral("%s"), QStringLiteral("%1"));
        ui->textBrowser->setText(text.arg(BoldSupportMail()));
        break;
    }
    default:
        break;  // the form's own placeholder texts stay
    }
}

void UserExperiencePlanDialog::OnConfirmButtonClicked()
{
    // The first two types just emit and stay open. A type outside the three does nothing on either
    // button.
    if (m_type == PrivacyPolicyType || m_type == UserExperiencePlanType)
        emit ConfirmSgl(m_type);
    else if (m_type == QuitPlanType)
        accept();
}

void UserExperiencePlanDialog::OnCancelButtonClicked()
{
    if (m_type == PrivacyPolicyType || m_type == UserExperiencePlanType)
        emit CancelSgl(m_type);
    else if (m_type == QuitPlanType)
        reject();
}

bool UserExperiencePlanDialog::IsPrivacyPolicyChanged() { return !ConfigSys::IsEqualWithCurrentPrivacyPolicyVersion(); }

bool UserExperiencePlanDialog::IsNeedShow()
{
    if (!ConfigSys::IsEqualWithCurrentUserExperiencePlanVersion())
        return true;
    const std::string current = CharacterSet::WstringToString(GetProductVersion(true));
    if (current != ConfigSys::GetAppVersion() && !ConfigSys::GetIsAgreeUserExperiencePlan()) {
        ConfigSys::SetAppVersion(current);
        return true;
    }
    return false;
}

std::wstring UserExperiencePlanDialog::GetProductVersion(bool full)
{
    // Kept once found; a build without a version is asked again next time.
    static std::wstring shortForm;
    static std::wstring fullForm;
    if (fullForm.empty()) {
        uint16_t parts[4];
        if (ks::platform::ProductVersionParts(parts)) {
            shortForm = std::to_wstring(parts[0]) + L"." + std::to_wstring(parts[1]) + L"." + std::to_wstring(parts[2]);
            fullForm = shortForm + L"." + std::to_wstring(parts[3]);
        }
    }
    return full ? fullForm : shortForm;
}
