// The settings page on a real X screen with the real controller hub: what
// it loads from the settings file and the autostart entry, what each control
// writes, the pin code refresh period it gives the real pin code
// controller, the questions it asks, and the custom events it exchanges
// with the pin code window and the log feedback page.
//
// The receiver's announcement stays off in this process (its multicasts
// would leave the machine); the discovery side of the page runs in a
// network namespace of its own (SettingWidgetDiscoveryTest.cpp).
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/DeploymentSettings.h"
#include "app/DeviceNameChangeDialog.h"
#include "app/PinCodeWindow.h"
#include "app/Regedit.h"
#include "app/ServerHub.h"
#include "app/settings/LogFeedbackWidget.h"
#include "app/settings/SettingWidget.h"
#include "common/AppState.h"
#include "common/CharacterSet.h"
#include "common/ConfigSys.h"
#include "common/PathUtils.h"
#include "core/PinCodeController.h"
#include "core/TQTimer.h"
#include "tests/app/settings/BrowserStandIn.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

class PinCodeControllerTestAccess {
public:
    static TQUtils::TQTimer* Timer(PinCodeController& controller) { return controller.m_timer.get(); }
};

namespace {

constexpr auto kMinute = std::chrono::milliseconds(60000);

// Records the custom events posted to the application object.
using Posted = kswin::PostedEvents;

std::string ConfigFileText()
{
    return kstest::ReadFile(CharacterSet::WstringToString(TQUtils::PathUtils::GetShareAppWPath()) + "/Config.ini");
}

// Every setting the page reads, at a known value; announcing stays off.
void StoreSettings(int refreshIndex = 0, int floatIndex = 0, bool permission = false, bool plan = false)
{
    ConfigSys::SetServiceDiscovery(false);
    ConfigSys::SetPermissionMode(permission);
    ConfigSys::SetCodeRefreshIndex(refreshIndex);
    ConfigSys::SetFloatWindowIndex(floatIndex);
    ConfigSys::SetIsAgreeUserExperiencePlan(plan);
}

TQUtils::TQTimer* RefreshTimer()
{
    std::shared_ptr<PinCodeController> controller = ServerHub::GetInstance()->GetPinCodeController();
    return controller ? PinCodeControllerTestAccess::Timer(*controller) : nullptr;
}

// Fails (and answers no) if a question opens where none is expected.
void ExpectNoQuestion()
{
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "unexpected dialog " << modal->metaObject()->className();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
}

}  // namespace

TEST(SettingWidget, FormLoadsInEnglishWithTheLogPageBehindTheSettings)
{
    kswin::English english;
    ASSERT_TRUE(english.loaded());
    StoreSettings();
    SettingWidget page;
    kswin::Drain();

    auto* stack = Child<QStackedWidget>(&page, "stackedWidget");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_EQ(stack->widget(0)->objectName(), QStringLiteral("settingPage"));
    auto* logPage = qobject_cast<LogFeedbackWidget*>(stack->widget(1));
    ASSERT_NE(logPage, nullptr);
    EXPECT_EQ(logPage->objectName(), QStringLiteral("logFeedbackWidgetPage"));
    EXPECT_TRUE(page.testAttribute(Qt::WA_TranslucentBackground));

    // "%1s" in the translation becomes the number of minutes.
    auto* refresh = Child<QComboBox>(&page, "codeRefreshComboBox");
    QStringList refreshTexts;
    for (int i = 0; i < refresh->count(); ++i)
        refreshTexts << refresh->itemText(i);
    EXPECT_EQ(refreshTexts, (QStringList{"Every 10 minutes", "Every 20 minutes", "Every 30 minutes",
                                         "Every 60 minutes", "Never"}));
    auto* floatWindow = Child<QComboBox>(&page, "floatWindowComboBox");
    QStringList floatTexts;
    for (int i = 0; i < floatWindow->count(); ++i)
        floatTexts << floatWindow->itemText(i);
    EXPECT_EQ(floatTexts, (QStringList{"Normal size", "Mini size", "Close"}));
    EXPECT_EQ(Child<QLabel>(&page, "settingLabel")->text(), QStringLiteral("Settings"));

    // The plan's notes link to the deployment's document.
    const QString notes = Child<QLabel>(&page, "userExperiencePlanNotesLabel")->text();
    EXPECT_TRUE(notes.contains(QStringLiteral("<a href=\"") + DeploymentSettings::UserExperiencePlanAddress() +
                               QStringLiteral("\" style=\"color:#2A73FF; text-decoration:none;\">"
                                              "About the user experience plan</a>")))
        << notes.toStdString();
    EXPECT_TRUE(notes.startsWith(QStringLiteral("<html><head/><body><p>Help us improve")));

    // Every row carries its shadow; the switches are 60 x 30.
    for (const char* row : {"serviceDiscoveryframe", "permissionModeFrame", "deviceNameFrame", "startOnBootFrame",
                            "codeRefreshFrame", "floatWindowFrame", "userExperiencePlanFrame", "logFeedbackFrame"}) {
        SCOPED_TRACE(row);
        auto* frame = Child<QFrame>(&page, row);
        ASSERT_NE(frame, nullptr);
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(frame->graphicsEffect());
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(shadow->color(), QColor(QStringLiteral("#E8E8E8")));
        EXPECT_EQ(shadow->blurRadius(), 12);
        EXPECT_EQ(shadow->offset(), QPointF(0, 0));
    }
    for (const char* name : {"serviceDiscoveryButton", "permissionModeButton", "startOnBootButton",
                             "userExperiencePlanButton"})
        EXPECT_EQ(Child<QCheckBox>(&page, name)->size(), QSize(60, 30)) << name;

    // The device name is read each time the page is shown.
    EXPECT_EQ(Child<QLabel>(&page, "deviceName")->text(), QStringLiteral("KavroShare"));
    page.show();
    kswin::Drain();
    EXPECT_EQ(Child<QLabel>(&page, "deviceName")->text(),
              QString::fromStdString(AppState::GetInstance()->GetClientName()));
}

TEST(SettingWidget, StoredRefreshIndexSetsTheRealPinCodeTimerAndStaysStored)
{
    struct Case {
        int stored;
        int selected;      // the combo box's current index
        bool running;      // the refresh timer
        int minutes;       // its period, while it runs
    } const cases[] = {
        {0, 0, true, 10}, {1, 1, true, 20}, {2, 2, true, 30}, {3, 3, true, 60},
        {4, 4, false, 0}, {7, -1, true, 10}, {-1, -1, true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        StoreSettings(c.stored);
        SettingWidget page;
        kswin::Drain();
        EXPECT_EQ(Child<QComboBox>(&page, "codeRefreshComboBox")->currentIndex(), c.selected);
        TQUtils::TQTimer* timer = RefreshTimer();
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->IsRunning(), c.running);
        if (c.running) {
            EXPECT_EQ(timer->Period(), c.minutes * kMinute);
        }
        // An index that names no entry is kept as it was stored (0 is also
        // what an absent key reads as).
        EXPECT_EQ(ConfigSys::GetCodeRefreshIndex(), c.stored);
        if (c.stored != 0) {
            EXPECT_NE(ConfigFileText().find("CodeRefreshIndex=" + std::to_string(c.stored) + "\n"), std::string::npos)
                << ConfigFileText();
        }
    }
}

TEST(SettingWidget, ChoosingARefreshPeriodRestartsTheTimerAndStoresTheChoice)
{
    StoreSettings(0);
    SettingWidget page;
    auto* combo = Child<QComboBox>(&page, "codeRefreshComboBox");
    const std::pair<int, int> choices[] = {{3, 60}, {4, 0}, {1, 20}};  // entry, minutes (0: stopped)
    for (const auto& [entry, minutes] : choices) {
        SCOPED_TRACE(entry);
        combo->setCurrentIndex(entry);
        kswin::Drain();
        ConfigSys::ReadConfig();
        EXPECT_EQ(ConfigSys::GetCodeRefreshIndex(), entry) << ConfigFileText();
        TQUtils::TQTimer* timer = RefreshTimer();
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->IsRunning(), minutes != 0);
        if (minutes != 0) {
            EXPECT_EQ(timer->Period(), minutes * kMinute);
        }
    }
}

TEST(SettingWidget, PermissionRowIsHiddenButItsSwitchFollowsAndWritesTheKey)
{
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored);
        StoreSettings(0, 0, stored);
        SettingWidget page;
        page.show();
        kswin::Drain();
        EXPECT_FALSE(Child<QFrame>(&page, "permissionModeFrame")->isVisible());
        EXPECT_TRUE(Child<QFrame>(&page, "serviceDiscoveryframe")->isVisible());
        auto* button = Child<QCheckBox>(&page, "permissionModeButton");
        EXPECT_EQ(button->isChecked(), stored);
        button->click();
        ConfigSys::ReadConfig();
        EXPECT_EQ(ConfigSys::GetPermissionMode(), !stored) << ConfigFileText();
    }
}

TEST(SettingWidget, PlanSwitchAsksOnlyWhenSwitchedOffAndKeepsTheAnswer)
{
    struct Case {
        const char* answer;  // button of the switch-off question
        bool agreed;
    } const cases[] = {
        {"confirmButton", true},   // "not now": stays in the plan
        {"cancelButton", false},   // leaves the plan
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        StoreSettings(0, 0, false, true);
        SettingWidget page;
        page.show();
        kswin::Drain();
        auto* button = Child<QCheckBox>(&page, "userExperiencePlanButton");
        ASSERT_TRUE(button->isChecked());
        kswin::ClickInNextModal(c.answer);
        button->click();
        kswin::Drain();
        EXPECT_EQ(button->isChecked(), c.agreed);
        ConfigSys::ReadConfig();
        EXPECT_EQ(ConfigSys::GetIsAgreeUserExperiencePlan(), c.agreed) << ConfigFileText();
    }

    // Switching on asks nothing.
    StoreSettings(0, 0, false, false);
    SettingWidget page;
    page.show();
    kswin::Drain();
    auto* button = Child<QCheckBox>(&page, "userExperiencePlanButton");
    ASSERT_FALSE(button->isChecked());
    ExpectNoQuestion();
    button->click();
    kswin::Drain();
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(ConfigSys::GetIsAgreeUserExperiencePlan());
}

TEST(SettingWidget, StartUpPlanAnswerFromTheMainWindowSetsSwitchAndKey)
{
    StoreSettings();
    SettingWidget page;
    auto* button = Child<QCheckBox>(&page, "userExperiencePlanButton");
    for (const bool agreed : {true, false}) {
        SCOPED_TRACE(agreed);
        page.SetUserExperiencePlanAgreed(agreed);
        EXPECT_EQ(button->isChecked(), agreed);
        EXPECT_EQ(ConfigSys::GetIsAgreeUserExperiencePlan(), agreed);
    }
}

TEST(SettingWidget, RenamingStoresAndPostsOnlyANewName)
{
    StoreSettings();
    AppState::GetInstance()->SetClientName("Room-1");
    SettingWidget page;
    page.show();
    kswin::Drain();
    auto* shown = Child<QLabel>(&page, "deviceName");
    ASSERT_EQ(shown->text(), QStringLiteral("Room-1"));

    struct Case {
        const char* what;
        const char* typed;   // nullptr: the text the dialog was preset with
        const char* button;  // of the name dialog
        const char* expected;
        bool posted;
    } const cases[] = {
        {"same name", nullptr, "confirmButton", "Room-1", false},
        {"cancelled", "Room-9", "cancelButton", "Room-1", false},
        {"new name", "Board.Room_2", "confirmButton", "Board.Room_2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Posted posted;
        QTimer::singleShot(0, [&c] {
            auto* dialog = kswin::FindShown<DeviceNameChangeDialog>();
            ASSERT_NE(dialog, nullptr) << "no name dialog";
            auto* edit = dialog->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            if (c.typed)
                edit->setText(QString::fromLatin1(c.typed));
            dialog->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        });
        Child<QPushButton>(&page, "deviceNameButton")->click();
        kswin::Drain();
        EXPECT_EQ(shown->text(), QString::fromLatin1(c.expected));
        EXPECT_EQ(AppState::GetInstance()->GetClientName(), c.expected);
        EXPECT_EQ(posted.Of(QtCustomEvent::DeviceNameChanged).size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(posted.Of(QtCustomEvent::DeviceNameChanged).front(), QString::fromLatin1(c.expected));
            ConfigSys::ReadConfig();
            EXPECT_EQ(ConfigSys::GetDeviceName(), c.expected) << ConfigFileText();
        }
    }
}

TEST(SettingWidget, FloatWindowModeRoundTripsWithThePinCodeWindow)
{
    // The stored mode reaches the pin code window at start-up.
    StoreSettings(0, 1);
    PinCodeWindow pinCodeWindow;
    Posted posted;
    SettingWidget page;
    kswin::Drain();
    EXPECT_EQ(posted.Of(QtCustomEvent::FloatWindowIndexChanged), std::vector<QString>{"1"});
    EXPECT_TRUE(Child<QRadioButton>(&pinCodeWindow, "minRadioButton")->isChecked());
    auto* combo = Child<QComboBox>(&page, "floatWindowComboBox");
    EXPECT_EQ(combo->currentIndex(), 1);

    // A choice in the pin code window is stored by the page and shown in
    // its combo box, whose change echoes it once; the echo changes nothing
    // and the exchange ends.
    posted.events.clear();
    Child<QRadioButton>(&pinCodeWindow, "normalRadioButton")->click();
    kswin::Drain();
    EXPECT_EQ(posted.Of(QtCustomEvent::FloatWindowIndexChanged), (std::vector<QString>{"0", "0"}));
    ConfigSys::ReadConfig();
    EXPECT_EQ(ConfigSys::GetFloatWindowIndex(), 0) << ConfigFileText();
    EXPECT_EQ(combo->currentIndex(), 0);

    // A choice in the page reaches the pin code window the same way.
    posted.events.clear();
    combo->setCurrentIndex(2);
    kswin::Drain();
    EXPECT_EQ(posted.Of(QtCustomEvent::FloatWindowIndexChanged), std::vector<QString>{"2"});
    EXPECT_EQ(ConfigSys::GetFloatWindowIndex(), 2);
    EXPECT_FALSE(pinCodeWindow.isVisible());

    // Text that is no number is mode 0.
    kswin::PostAndDeliver(QtCustomEvent::FloatWindowIndexChanged, "normal");
    kswin::Drain();
    EXPECT_EQ(ConfigSys::GetFloatWindowIndex(), 0);
    EXPECT_EQ(combo->currentIndex(), 0);
}

TEST(SettingWidget, LogPageOpensFromItsRowAndOnAFinishedUploadAndCloses)
{
    StoreSettings();
    SettingWidget page;
    auto* stack = Child<QStackedWidget>(&page, "stackedWidget");
    Child<QPushButton>(&page, "logFeedbackButton")->click();
    EXPECT_EQ(stack->currentIndex(), 1);
    emit Child<LogFeedbackWidget>(&page, "logFeedbackWidgetPage")->Close();
    EXPECT_EQ(stack->currentIndex(), 0);

    // A successful upload brings its page forward while the settings show.
    kswin::PostAndDeliver(QtCustomEvent::LogFeedbackDone);
    EXPECT_EQ(stack->currentIndex(), 1);
}

TEST(SettingWidget, CloseButtonAsksTheMainWindowToLeave)
{
    StoreSettings();
    SettingWidget page;
    int closes = 0;
    QObject::connect(&page, &SettingWidget::Close, [&closes] { ++closes; });
    // The log feedback page has a close button of its own.
    Child<QPushButton>(Child<QWidget>(&page, "settingPage"), "closeButton")->click();
    EXPECT_EQ(closes, 1);
}

TEST(SettingWidget, PlanLinkOpensTheDeploymentsDocumentWhateverTheLabelSays)
{
    StoreSettings();
    SettingWidget page;
    kssettings::BrowserStandIn browser;
    emit Child<QLabel>(&page, "userExperiencePlanNotesLabel")->linkActivated(QStringLiteral("https://elsewhere.example/"));
    EXPECT_EQ(browser.opened, QStringList{DeploymentSettings::UserExperiencePlanAddress()});
}

TEST(SettingWidget, StartOnBootSwitchReadsAndWritesTheAutostartEntry)
{
    const std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/" +
                              TQUtils::PathUtils::GetAppExecuteName() + ".desktop";
    StoreSettings();
    ASSERT_TRUE(Regedit::WriteRegeditAutoRun(true));
    {
        SettingWidget page;
        auto* button = Child<QCheckBox>(&page, "startOnBootButton");
        EXPECT_TRUE(button->isChecked()) << "an existing entry is shown";
        button->click();
        EXPECT_FALSE(Regedit::ReadIsRegeditAutoRun());
        button->click();
        EXPECT_TRUE(Regedit::ReadIsRegeditAutoRun());
        EXPECT_NE(kstest::ReadFile(entry).find(kstest::SelfPath()), std::string::npos) << kstest::ReadFile(entry);
        button->click();
    }
    SettingWidget page;
    EXPECT_FALSE(Child<QCheckBox>(&page, "startOnBootButton")->isChecked());

    // An entry that cannot be written leaves the switch as the user set it.
    const std::filesystem::path folder = std::filesystem::path(entry).parent_path();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    kstest::WriteFile(folder.string(), "not a folder");
    auto* button = Child<QCheckBox>(&page, "startOnBootButton");
    button->click();
    EXPECT_TRUE(button->isChecked());
    EXPECT_FALSE(Regedit::ReadIsRegeditAutoRun());
    std::filesystem::remove(folder, ignored);
}
