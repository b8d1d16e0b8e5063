// The privacy and plan dialog: which one start-up asks for over the stored
// versions, what each type says (through the English translation, whose
// texts carry the escaped line breaks and quotation marks of the real
// ones), how each answers, and its links reaching the browser.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/DeploymentSettings.h"
#include "app/settings/UserExperiencePlanDialog.h"
#include "common/AppState.h"
#include "common/CharacterSet.h"
#include "common/ConfigSys.h"
#include "tests/app/settings/BrowserStandIn.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/app/windows/WindowsTestApp.h"

using kssettings::StoreSetting;
using kssettings::StoredSetting;
using kswin::Child;

namespace {

// Checks the dialog against the stored settings, the running program's version and the
// deployment's addresses. The start-up decisions are tested by writing the stored values, which
// also reloads ConfigSys, and then calling the static queries. Texts and answers are tested on one
// dialog per type: the two start-up types answer by signal, the quit question by the result of
// exec. The settings file and ConfigSys outlive a single case, so a case must write each key it
// depends on.
std::string Current() { return AppState::GetInstance()->GetClientVersion(); }

// EXPECT is used because gtest's ASSERT macros return from the function, which a constructor does
// not allow. Tests create this before the dialog, so that the dialog finds the translation when it
// sets its texts.
struct English : kswin::English {
    English() { EXPECT_TRUE(loaded()); }
};

TEST(UserExperiencePlanDialog, ProductVersionIsTheProgramsVersion)
{
    const std::wstring full = UserExperiencePlanDialog::GetProductVersion(true);
    EXPECT_EQ(CharacterSet::WstringToString(full), Current());
    const std::wstring shortForm = UserExperiencePlanDialog::GetProductVersion(false);
    EXPECT_EQ(full.substr(0, full.rfind(L'.')), shortForm);
}

TEST(UserExperiencePlanDialog, WhatStartUpAsksOverTheStoredVersions)
{
    struct Case {
        const char* what;
        const char* privacy;
        const char* plan;
        std::string appVersion;
        const char* agreed;
        bool privacyChanged;
        bool needShow;
        std::string appVersionAfter;
    } const cases[] = {
        {"first start, empty settings", "", "", "", "", true, true, ""},
        {"old privacy policy", "1.0", "2.0", Current(), "1", true, false, Current()},
        {"all current", "2.0", "2.0", Current(), "0", false, false, Current()},
        {"old plan version", "2.0", "1.0", "1.2.3.4", "0", false, true, "1.2.3.4"},
        {"updated program, plan declined", "2.0", "2.0", "1.2.3.4", "0", false, true, Current()},
        {"updated program, plan agreed", "2.0", "2.0", "1.2.3.4", "1", false, false, "1.2.3.4"},
        {"never stored a version, plan declined", "2.0", "2.0", "", "0", false, true, Current()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All four keys are written again for each case, because the case before may have changed
        // AppVersion through IsNeedShow.
        StoreSetting("PrivacyPolicyVersion", c.privacy);
        StoreSetting("UserExperiencePlanVersion", c.plan);
        StoreSetting("AppVersion", c.appVersion);
        StoreSetting("IsAgreeUserExperiencePlan", c.agreed);
        EXPECT_EQ(UserExperiencePlanDialog::IsPrivacyPolicyChanged(), c.privacyChanged);
        EXPECT_EQ(UserExperiencePlanDialog::IsNeedShow(), c.needShow);
        EXPECT_EQ(StoredSetting("AppVersion"), c.appVersionAfter);
        // The file and the loaded settings are compared separately, so a version written to only
        // one of them is noticed.
        EXPECT_EQ(ConfigSys::GetAppVersion(), c.appVersionAfter);
        // Where the first call stored the running version, the stored one now matches and a second
        // call must return false. The old plan version case is left out by this condition, since
        // its version stays 1.2.3.4.
        if (c.appVersion != c.appVersionAfter)
            EXPECT_FALSE(UserExperiencePlanDialog::IsNeedShow()) << "asked once per version change";
    }
}

TEST(UserExperiencePlanDialog, PrivacyPolicyTextLinksBothDocumentsWithRealBreaksAndQuotes)
{
    English english;
    UserExperiencePlanDialog dialog(UserExperiencePlanDialog::PrivacyPolicyType);
    EXPECT_EQ(Child<QLabel>(&dialog, "titleLabel")->text(), QStringLiteral("Privacy Policy and Terms of Service"));
    EXPECT_EQ(Child<QPushButton>(&dialog, "cancelButton")->text(), QStringLiteral("Reject"));
    EXPECT_EQ(Child<QPushButton>(&dialog, "confirmButton")->text(), QStringLiteral("Agree"));
    auto* text = Child<QTextBrowser>(&dialog, "textBrowser");
    const QString html = text->toHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"") + DeploymentSettings::PrivacyPolicyAddress() + "\""));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"") + DeploymentSettings::TermsOfServiceAddress() + "\""));
    // The plain text drops the tags and turns the markup's line breaks into \n, so wording and
    // breaks can be compared together.
    const QString plain = text->toPlainText();
    EXPECT_TRUE(plain.contains(QStringLiteral("Thank you for using KavroShare.\nPlease read the Privacy Policy and the "
                                              "Terms of Service")))
        << plain.toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("By choosing \"Agree\" you accept both")));
    // A backslash left in the shown text would mean that an escaped break or quotation mark was
    // not converted.
    EXPECT_FALSE(plain.contains(QLatin1Char('\\')));
    // The placeholder must have been replaced, not shown to the user.
    EXPECT_FALSE(plain.contains(QStringLiteral("%1s")));
}

TEST(UserExperiencePlanDialog, PlanAndQuitTextsNameTheSupportMail)
{
    English english;
    UserExperiencePlanDialog plan(UserExperiencePlanDialog::UserExperiencePlanType);
    EXPECT_EQ(Child<QLabel>(&plan, "titleLabel")->text(), QStringLiteral("Join the user experience plan"));
    EXPECT_EQ(Child<QPushButton>(&plan, "cancelButton")->text(), QStringLiteral("Reject"));
    auto* planText = Child<QTextBrowser>(&plan, "textBrowser");
    EXPECT_TRUE(planText->toPlainText().contains(QStringLiteral("write to \"") +
                                                 DeploymentSettings::SupportEmailAddress() + "\".\nLearn more in our Privacy Policy."))
        << planText->toPlainText().toStdString();
    EXPECT_TRUE(planText->toHtml().contains(QStringLiteral("href=\"") + DeploymentSettings::PrivacyPolicyAddress() + "\""));

    UserExperiencePlanDialog quit(UserExperiencePlanDialog::QuitPlanType);
    EXPECT_EQ(Child<QLabel>(&quit, "titleLabel")->text(), QStringLiteral("Leave the user experience plan?"));
    // Here the cancel button is the one that leaves the plan and the confirm button keeps the user
    // in it. A caller of exec therefore has to read 0 as leaving and 1 as staying.
    EXPECT_EQ(Child<QPushButton>(&quit, "cancelButton")->text(), QStringLiteral("Leave"));
    EXPECT_EQ(Child<QPushButton>(&quit, "confirmButton")->text(), QStringLiteral("Not now"));
    EXPECT_EQ(Child<QTextBrowser>(&quit, "textBrowser")->toPlainText(),
              QStringLiteral("After leaving, no usage data will be collected any more.\nQuestions: write to \"") +
                  DeploymentSettings::SupportEmailAddress() + "\".");
}

TEST(UserExperiencePlanDialog, StartUpTypesAnswerBySignalAndStayShown)
{
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        QWidget page;
        page.resize(1080, 624);
        page.show();
        UserExperiencePlanDialog dialog(type, &page);
        dialog.show();
        std::vector<std::pair<std::string, int>> answers;
        QObject::connect(&dialog, &UserExperiencePlanDialog::ConfirmSgl, [&](int t) { answers.push_back({"confirm", t}); });
        QObject::connect(&dialog, &UserExperiencePlanDialog::CancelSgl, [&](int t) { answers.push_back({"cancel", t}); });
        Child<QPushButton>(&dialog, "confirmButton")->click();
        Child<QPushButton>(&dialog, "cancelButton")->click();
        // Each signal carries the dialog's own type, so one receiver can tell which question was
        // answered. Both clicks reach the same dialog because the first one does not close it.
        EXPECT_EQ(answers, (std::vector<std::pair<std::string, int>>{{"confirm", type}, {"cancel", type}}));
        // QDialog's accept, reject and done all hide the dialog, so being visible shows that
        // neither button went through them.
        EXPECT_TRUE(dialog.isVisible()) << "hiding is the main window's business";
        EXPECT_EQ(dialog.result(), 0);
    }
}

TEST(UserExperiencePlanDialog, QuitQuestionAnswersThroughExecOnly)
{
    struct Case {
        const char* button;
        int result;
    } const cases[] = {{"confirmButton", 1}, {"cancelButton", 0}};
    for (const Case& c : cases) {
        QWidget page;
        page.resize(1080, 624);
        page.show();
        UserExperiencePlanDialog dialog(UserExperiencePlanDialog::QuitPlanType, &page);
        int emitted = 0;
        QObject::connect(&dialog, &UserExperiencePlanDialog::ConfirmSgl, [&](int) { ++emitted; });
        QObject::connect(&dialog, &UserExperiencePlanDialog::CancelSgl, [&](int) { ++emitted; });
        // The click has to be arranged first: exec runs its own event loop and does not return
        // until the dialog is answered.
        kswin::ClickInNextModal(c.button);
        EXPECT_EQ(dialog.exec(), c.result) << c.button;
        // Neither signal may fire for this type, or a receiver of the start-up answers would take
        // the quit question for one of them.
        EXPECT_EQ(emitted, 0);
    }
}

TEST(UserExperiencePlanDialog, ALinkOpensInTheBrowser)
{
    kssettings::BrowserStandIn browser;
    English english;
    UserExperiencePlanDialog dialog(UserExperiencePlanDialog::PrivacyPolicyType);
    dialog.resize(1080, 625);
    dialog.show();
    auto* text = Child<QTextBrowser>(&dialog, "textBrowser");
    text->setFocus();
    // Tab moves to the first link, Return follows it, as a keyboard user would.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(text, &tab);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(text, &enter);
    kswin::Drain();
    // Comparing the whole list also proves that the link was opened exactly once. The first link
    // in the text is the privacy policy.
    EXPECT_EQ(browser.opened, QStringList{DeploymentSettings::PrivacyPolicyAddress()});
    // A QTextBrowser that follows a link itself changes its source, which would replace the
    // dialog's text.
    EXPECT_TRUE(text->source().isEmpty()) << "the dialog itself never navigates";
}

}  // namespace
