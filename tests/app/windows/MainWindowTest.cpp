// The main window on a 1920 x 1080 X screen with the real controller hub:
// pin code and network display, the device button that follows real
// senders, the events it serves, its pages, the update offer coming through
// the real update pipe, the privacy and plan questions at start, and its
// layout (kept as a screenshot).
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/DeviceManageWidget.h"
#include "app/Dialogs.h"
#include "app/KSMainWindow.h"
#include "app/MoreDialog.h"
#include "app/ServerHub.h"
#include "app/settings/AboutWidget.h"
#include "app/settings/SettingWidget.h"
#include "app/settings/UpdateDialog.h"
#include "app/settings/UserExperiencePlanDialog.h"
#include "app/settings/UserGuideWidget.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "qtwidgets/QtIconButton.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/app/settings/UpdateServiceLink.h"
#include "tests/app/windows/SenderLink.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

namespace {

using kssettings::StoreSetting;
using kssettings::StoredSetting;

QtIconButton* DeviceButton(KSMainWindow& window) { return Child<QtIconButton>(&window, "devicePushButton"); }
QStackedWidget* Pages(KSMainWindow& window) { return Child<QStackedWidget>(&window, "stackedWidget"); }
// Names the open page by its object name, which the tests compare instead of page indexes.
QString Current(KSMainWindow& window) { return Pages(window)->currentWidget()->objectName(); }

// The privacy policy and the plan as a user who answered both left them.
void AnswerPrivacyAndPlan()
{
    // These four settings decide whether a new window opens with a question. Tests about the
    // questions overwrite some of them before they build their window.
    StoreSetting("PrivacyPolicyVersion", ConfigSys::kCurrentPrivacyPolicyVersion);
    StoreSetting("UserExperiencePlanVersion", ConfigSys::kCurrentUserExperiencePlanVersion);
    StoreSetting("AppVersion", AppState::GetInstance()->GetClientVersion());
    StoreSetting("IsAgreeUserExperiencePlan", "1");
}

UserExperiencePlanDialog* ShownPlanDialog() { return kswin::FindShown<UserExperiencePlanDialog>(); }

QCheckBox* PlanSwitch(KSMainWindow& window)
{
    // The search goes through the settings page first, so only a check box inside that page can
    // match the name.
    return Child<QCheckBox>(Child<SettingWidget>(&window, "settingPageWidget"), "userExperiencePlanButton");
}

NetworkInfo Connected()
{
    NetworkInfo info;
    info.connected = true;
    info.type = kNetworkWired;
    info.name = "lab";
    return info;
}

// Clicks the named button of the update dialog once it is open (it opens
// from a queued signal, inside its own exec loop).
// `seen` looks at the dialog right before the click: a watch of its own
// could miss a dialog that is shown and answered between two of its ticks.
void ClickInUpdateDialogWhenShown(const char* button,
                                  std::function<void(UpdateDialog*)> seen = {})
{
    // Allocated on the heap because the function returns before the dialog opens. The timer then
    // ticks inside the dialog's own exec loop, where the calling test is blocked and could not
    // click.
    auto* poll = new QTimer;
    const QString name = QString::fromLatin1(button);
    // The name and the callback are copied into the lambda, but whatever `seen` itself captures by
    // reference must live in the caller until the dialog has been answered.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name, seen] {
        if (auto* dialog = kswin::FindShown<UpdateDialog>()) {
            // Stopped before the click so that one call answers one dialog. Deletion is deferred
            // because this code runs inside the timer's own signal.
            poll->stop();
            poll->deleteLater();
            if (seen)
                seen(dialog);
            dialog->findChild<QPushButton*>(name)->click();
        }
    });
    // The timer has no time limit and keeps looking until a dialog turns up, so call this once for
    // each offer that is expected to open one.
    poll->start(20);
}

kssettings::UpdateServiceLink& Service()
{
    // One connection for the program: the controller serves one client at
    // a time and drops its queue when a client leaves.
    static kssettings::UpdateServiceLink link;
    // Both statics are set up on the first call, so the connection is tried once. The check below
    // runs on every call, so a failed connection shows up in each test that needs the service.
    static const bool connected = link.Connect();
    EXPECT_TRUE(connected);
    return link;
}

class KSMainWindowTest : public ::testing::Test {
protected:
    // Runs before the test body, so a window built there starts without the privacy or plan
    // question unless the test changes the settings again.
    void SetUp() override { AnswerPrivacyAndPlan(); }
    // By now the test's local windows are destroyed; draining here keeps their leftover events out
    // of the next test.
    void TearDown() override { kswin::Drain(); }
};

}  // namespace

TEST_F(KSMainWindowTest, PinCodeShowsThreeAndThreeAndWarnsWithoutACode)
{
    KSMainWindow window;
    auto* pin = Child<QLabel>(&window, "pinCode");
    struct Case {
        const char* code;
        const char* shown;
        const char* status;
    } const cases[] = {{"------", "--- ---", "warning"}, {"ABCDEF", "ABC DEF", "normal"}, {"7QW3ZX", "7QW 3ZX", "normal"}};
    // The code is split after its third character, so "7QW3ZX" becomes "7QW 3ZX". The dashes come
    // first, so the status also has to return from "warning" to "normal".
    for (const Case& c : cases) {
        kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, c.code);
        EXPECT_EQ(pin->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(pin->property("status").toString(), QString::fromLatin1(c.status));
    }
    kswin::PostAndDeliver(QtCustomEvent::DeviceNameChanged, "Hall-2");
    EXPECT_EQ(Child<QLabel>(Child<QWidget>(&window, "homepageWidget"), "deviceNameLabel")->text(), QStringLiteral("Hall-2"));
}

TEST_F(KSMainWindowTest, NetworkKindsPickTheIconAndAnUnconnectedNetworkSaysSo)
{
    KSMainWindow window;
    // The cases below should be the window's only source of network news; a report about the
    // machine's real network between two of them would change the labels.
    kssettings::DetachFromNetworkMonitor(&window);
    struct Case {
        int type;
        bool connected;
        const char* status;
        const char* text;
    } const cases[] = {
        {kNetworkWired, true, "eth", "lab"},
        {kNetworkWireless, true, "normal", "lab"},
        {kNetworkNone, false, "disconnect", "network_not_connected"},
        {kNetworkOther, true, "error", "lab"},
        {kNetworkWired, false, "eth", "network_not_connected"},
    };
    // Icon and text are chosen separately: the type picks the icon and the connected flag picks
    // the text. The last case shows it, with a wired network that is down keeping "eth" while its
    // text becomes "network_not_connected".
    for (const Case& c : cases) {
        NetworkInfo info;
        info.type = c.type;
        info.connected = c.connected;
        // The name is filled in for unconnected networks too, which proves that the window ignores
        // it there.
        info.name = "lab";
        window.OnNetworkInfoCallback(info);
        kswin::Drain();
        EXPECT_EQ(Child<QLabel>(&window, "netIconLabel")->property("status").toString(),
                  QString::fromLatin1(c.status));
        EXPECT_EQ(Child<QLabel>(&window, "netNameLabel")->text(), QString::fromLatin1(c.text));
    }
}

TEST_F(KSMainWindowTest, TheDeviceButtonCountsRealSendersAndOpensTheList)
{
    KSMainWindow window;
    window.show();
    EXPECT_EQ(DeviceButton(window)->text(), QStringLiteral("devices_manager(0)"));
    EXPECT_FALSE(DeviceButton(window)->isEnabled());

    // Port 0 means there is no port to join, so the test stops here.
    const int port = kswin::StartedCommandPort();
    ASSERT_NE(port, 0);
    kswin::SenderLink sender;
    ASSERT_TRUE(sender.Join(port, "phone-uuid", "Phone", 1));
    // The join travels over a real connection and reaches the button through the event loop, so
    // the test drains and looks again until the count appears.
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return DeviceButton(window)->text() == QLatin1String("devices_manager(1)");
    }));
    EXPECT_TRUE(DeviceButton(window)->isEnabled());

    // A click on a disabled button does nothing, so this step relies on the sender having enabled
    // it.
    DeviceButton(window)->click();
    auto* pages = Child<QStackedWidget>(&window, "stackedWidget");
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("deviceManagePageWidget"));
    Child<QPushButton>(pages->currentWidget(), "closeButton")->click();
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("homepageWidget"));

    sender.Close();
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return DeviceButton(window)->text() == QLatin1String("devices_manager(0)");
    }));
    EXPECT_FALSE(DeviceButton(window)->isEnabled());
}

TEST_F(KSMainWindowTest, ShowRequestAndTouchTipEvents)
{
    KSMainWindow window;
    // Makes sure that it is the event that brings the window up.
    window.hide();
    kswin::PostAndDeliver(QtCustomEvent::ShowMainWindowRequest);
    EXPECT_TRUE(window.isVisible());

    kswin::PostAndDeliver(QtCustomEvent::ControlPermissionTip);
    auto* tip = kswin::FindShown<SingleSentenceDialog>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(Child<QLabel>(tip, "textLabel")->text(), QStringLiteral("string_turn_on_touch_permission_tips"));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(tip->x(), (available.width() - tip->width()) / 2);
    // The cast drops the fraction: with 1080 pixels available, 0.83 * 1080 = 896.4 gives 896.
    EXPECT_EQ(tip->y(), static_cast<int>(0.83 * available.height()));
    tip->close();
    kswin::Drain();
}

TEST_F(KSMainWindowTest, LayoutOfTheHomePage)
{
    if (QGuiApplication::primaryScreen()->geometry().width() != 1920)
        GTEST_SKIP() << "needs the 1920-pixel Xvfb screen";
    // As the program shows it: its style sheet and its English words.
    kswin::ProgramLook look;
    ASSERT_TRUE(look.sheetLoaded());
    ASSERT_TRUE(look.loaded());

    KSMainWindow window;
    window.show();
    kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, "ABCDEF");
    kswin::Drain();

    EXPECT_EQ(window.size(), QSize(1140, 684));
    // x is (1920 - 1140) / 2 = 390. The height is the available one, so a panel or dock that takes
    // space shifts the expected y.
    EXPECT_EQ(window.pos(), QPoint((1920 - 1140) / 2, (QGuiApplication::primaryScreen()->availableGeometry().height() - 684) / 2));
    auto* home = Child<QWidget>(&window, "homepageWidget");
    auto* pin = Child<QLabel>(&window, "pinCode");
    const QRect pinRect(pin->mapTo(home, QPoint(0, 0)), pin->size());
    EXPECT_EQ(pinRect.height(), 105);
    // Both margins have to be equal to the pixel: the columns left of the label against those
    // right of its last column.
    EXPECT_EQ(pinRect.left(), home->width() - 1 - pinRect.right()) << "the pin code is centred";
    auto* device = DeviceButton(window);
    const QPoint devicePos = device->mapTo(home, QPoint(0, 0));
    EXPECT_GT(devicePos.y(), pinRect.bottom()) << "the device button sits below the code";
    auto* more = Child<QtIconButton>(&window, "morePushButton");
    EXPECT_EQ(more->mapTo(home, QPoint(0, 0)), QPoint(30, devicePos.y())) << "the menu comes first";
    EXPECT_EQ(devicePos.x(), 30 + more->width() + 24);
    auto* guide = Child<QtIconButton>(&window, "userGuidePushButton");
    // The mapped point is the first column past the button's right edge, so exactly 30 pixels
    // remain to the edge of the page.
    EXPECT_EQ(guide->mapTo(home, QPoint(guide->width(), 0)).x(), home->width() - 30) << "the guide sits right";
    EXPECT_EQ(device->height(), 36);

    // Kept beside the test binary for a person to look at.
    const QString file = QDir::current().absoluteFilePath("main_window.png");
    const QPixmap shot = window.grab();
    EXPECT_TRUE(shot.save(file));
    const QImage image = shot.toImage();
    // With the picture as large as the window, one image pixel is one widget pixel, and the colour
    // sample below can use widget coordinates.
    EXPECT_EQ(image.size(), QSize(1140, 684));
    EXPECT_EQ(Child<QLabel>(&window, "appNameLabel")->text(), QStringLiteral("KavroShare")) << "words, not keys";
    EXPECT_EQ(device->text(), QStringLiteral("Devices(0)"));
    // The home page's own colour fills the middle; the code is drawn in white.
    const QPoint middle = home->mapTo(&window, QPoint(home->width() / 2, 40));
    EXPECT_EQ(image.pixelColor(middle), QColor(QStringLiteral("#1E3A8A")));
}

TEST_F(KSMainWindowTest, PagesOpenFromTheButtonsAndTheMenuAndCloseToTheHomePage)
{
    KSMainWindow window;
    window.show();
    const char* order[] = {"homepageWidget",         "settingPageWidget",     "userGuidePageWidget",
                           "aboutPageWidget",        "deviceManagePageWidget", "screenCopyPageWidget"};
    // An ASSERT, because widget(i) returns null for an index past the end and the loop below
    // dereferences it.
    ASSERT_EQ(Pages(window)->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Pages(window)->widget(i)->objectName(), QString::fromLatin1(order[i]));

    auto* guideButton = Child<QtIconButton>(&window, "userGuidePushButton");
    ASSERT_TRUE(guideButton->isVisible());
    guideButton->click();
    EXPECT_EQ(Current(window), QStringLiteral("userGuidePageWidget"));
    // Other pages have a button of this name as well, so the search starts at the page that is
    // open.
    Child<QPushButton>(Pages(window)->currentWidget(), "closeButton")->click();
    EXPECT_EQ(Current(window), QStringLiteral("homepageWidget"));

    // The menu offers the screen-group, settings and about pages. The
    // screen-group page's close button on its role choice returns home;
    // event 1049 opens it too.
    ASSERT_TRUE(Child<QtIconButton>(&window, "morePushButton")->isVisible());
    auto* menu = window.findChild<MoreDialog*>();
    ASSERT_NE(menu, nullptr);
    // The menu is not open, so isVisible would be false for everything in it. isVisibleTo asks
    // whether the entry would show once the menu does.
    EXPECT_TRUE(Child<QWidget>(menu, "screenCopyFrame")->isVisibleTo(menu));
    EXPECT_TRUE(Child<QWidget>(menu, "settingFrame")->isVisibleTo(menu));
    EXPECT_TRUE(Child<QWidget>(menu, "aboutFrame")->isVisibleTo(menu));
    // The menu's signal is emitted directly, so the test covers the window's response without
    // opening the menu.
    emit menu->MoreItemClicked(MoreDialog::ScreenGroupEntry);
    EXPECT_EQ(Current(window), QStringLiteral("screenCopyPageWidget"));
    Child<QPushButton>(Pages(window)->currentWidget(), "closeButton")->click();
    EXPECT_EQ(Current(window), QStringLiteral("homepageWidget"));
    // Hidden first, so the event has to show the window as well as switch the page.
    window.hide();
    kswin::PostAndDeliver(QtCustomEvent::ShowScreenGroupPage);
    EXPECT_EQ(Current(window), QStringLiteral("screenCopyPageWidget"));
    EXPECT_TRUE(window.isVisible());
    emit Pages(window)->currentWidget()->findChild<QPushButton*>(QStringLiteral("closeButton"))->clicked();
    EXPECT_EQ(Current(window), QStringLiteral("homepageWidget"));

    // The settings entry opens the settings page, whose close button (not
    // its log page's) returns home; a finished log upload opens it again.
    auto* settings = Child<SettingWidget>(&window, "settingPageWidget");
    emit menu->MoreItemClicked(MoreDialog::SettingEntry);
    EXPECT_EQ(Current(window), QStringLiteral("settingPageWidget"));
    Child<QPushButton>(Child<QWidget>(settings, "settingPage"), "closeButton")->click();
    EXPECT_EQ(Current(window), QStringLiteral("homepageWidget"));
    kswin::PostAndDeliver(QtCustomEvent::LogFeedbackDone);
    EXPECT_EQ(Current(window), QStringLiteral("settingPageWidget"));
    EXPECT_EQ(Child<QStackedWidget>(settings, "stackedWidget")->currentIndex(), 1) << "on its log page";
    // Emitting the page's own signal checks the way home without using any of its buttons.
    emit settings->Close();
    EXPECT_EQ(Current(window), QStringLiteral("homepageWidget"));

    // The about entry opens the page and asks the upgrade service for a check.
    auto* about = Child<AboutWidget>(&window, "aboutPageWidget");
    kssettings::DetachFromNetworkMonitor(about);
    about->OnNetworkInfoCallback(Connected());
    // The result is thrown away on purpose: the call forgets earlier requests, so the next look
    // sees only what the about entry causes.
    Service().SentSinceLastLook();
    emit menu->MoreItemClicked(MoreDialog::AboutEntry);
    EXPECT_EQ(Current(window), QStringLiteral("aboutPageWidget"));
    // Request 1 is the check for an update; the download, asked for in the next test, is request
    // 3.
    EXPECT_EQ(Service().SentSinceLastLook(), std::vector<int>{1});
    Child<QPushButton>(about, "closeButton")->click();
    EXPECT_EQ(Current(window), QStringLiteral("homepageWidget"));
}

TEST_F(KSMainWindowTest, AnUpdateOfferOnTheHomePageLeadsToTheAboutPageAndItsDownload)
{
    KSMainWindow window;
    window.show();
    kssettings::DetachFromNetworkMonitor(Child<AboutWidget>(&window, "aboutPageWidget"));
    Child<AboutWidget>(&window, "aboutPageWidget")->OnNetworkInfoCallback(Connected());
    Service().SentSinceLastLook();

    // Declined: nothing happens.
    ClickInUpdateDialogWhenShown("closeButton");
    // The watcher has to be running before the offer is sent, because the dialog holds the event
    // loop until somebody answers it.
    Service().SendCheck({true, "policy-1", "KavroShare", "9.1", "Better pictures", false});
    ASSERT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return kstest::LogContains("OnOtaCheckResponseSgl:1");
    }));
    // The log line shows that the answer arrived, while the dialog opens from a queued signal;
    // this drain lets it open and be declined.
    kswin::Drain();
    EXPECT_EQ(kswin::FindShown<UpdateDialog>(), nullptr);
    EXPECT_EQ(Current(window), QStringLiteral("homepageWidget"));
    // Declining must not send anything to the service, neither a download nor a new check.
    EXPECT_EQ(Service().SentSinceLastLook(), std::vector<int>{});

    // Accepted: the about page opens and asks for the download.
    QString title;
    // Filled in by the watcher while the dialog is open, because the dialog no longer exists when
    // the checks below run.
    QRect covered;
    ClickInUpdateDialogWhenShown("updateButton", [&](UpdateDialog* dialog) {
        title = Child<QLabel>(dialog, "titleLabel")->text();
        covered = dialog->geometry();
    });
    // The very same offer as before: having declined it once must not keep it from being shown
    // again.
    Service().SendCheck({true, "policy-1", "KavroShare", "9.1", "Better pictures", false});
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return Current(window) == QLatin1String("aboutPageWidget");
    }));
    // Exactly one request: opening the about page this way asks for the download and does not add
    // the check that the menu entry causes.
    EXPECT_EQ(Service().SentSinceLastLook(), std::vector<int>{3});
    EXPECT_TRUE(title.contains(QStringLiteral("about_update_new_version"))) << title.toStdString();
    EXPECT_EQ(covered.topLeft(), QPoint(0, 0)) << "the offer covers the page stack";
    EXPECT_GE(covered.width(), Pages(window)->width());
    EXPECT_EQ(kswin::FindShown<UpdateDialog>(), nullptr) << "the dialog is gone once answered";
}

TEST_F(KSMainWindowTest, AnUpdateOfferOnAnotherPageIsDropped)
{
    KSMainWindow window;
    window.show();
    kssettings::DetachFromNetworkMonitor(Child<AboutWidget>(&window, "aboutPageWidget"));
    Child<AboutWidget>(&window, "aboutPageWidget")->OnNetworkInfoCallback(Connected());
    Child<QtIconButton>(&window, "userGuidePushButton")->click();
    Service().SentSinceLastLook();
    // Counting the about page's signal proves that the offer came through and was dropped by the
    // window. Without it, an offer that had not arrived yet would pass just as well.
    int offers = 0;
    QObject::connect(Child<AboutWidget>(&window, "aboutPageWidget"), &AboutWidget::ShowUpdateDialog, &window,
                     [&] { ++offers; });
    Service().SendCheck({true, "policy-2", "KavroShare", "9.2", "More", false});
    ASSERT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return offers == 1;
    }));
    kswin::Drain();
    EXPECT_EQ(kswin::FindShown<UpdateDialog>(), nullptr);
    EXPECT_EQ(Current(window), QStringLiteral("userGuidePageWidget"));
    EXPECT_EQ(Service().SentSinceLastLook(), std::vector<int>{});
}

TEST_F(KSMainWindowTest, FirstStartAsksForThePrivacyPolicyThenThePlan)
{
    // Undoes the answers stored by SetUp, so the window starts as on a machine where nobody has
    // been asked.
    for (const char* key : {"PrivacyPolicyVersion", "UserExperiencePlanVersion", "AppVersion", "IsAgreeUserExperiencePlan"})
        StoreSetting(key, "");
    {
        KSMainWindow window;
        window.show();
        auto* privacy = ShownPlanDialog();
        ASSERT_NE(privacy, nullptr);
        EXPECT_EQ(privacy->Type(), UserExperiencePlanDialog::PrivacyPolicyType);
        EXPECT_EQ(privacy->parentWidget(), Pages(window)) << "drawn over the pages";
        EXPECT_EQ(privacy->pos(), QPoint(0, 0));
        auto* card = Child<QWidget>(privacy, "frame");
        const QPoint cardCentre = card->mapTo(Pages(window), card->rect().center());
        // One pixel is allowed because both the centre of the card and half the page width are
        // rounded down.
        EXPECT_NEAR(cardCentre.x(), Pages(window)->width() / 2, 1) << "the question sits in the middle";
        // The question runs no exec loop of its own, so the test can click its buttons directly
        // and needs no watching timer.
        EXPECT_FALSE(privacy->isModal());

        Child<QPushButton>(privacy, "confirmButton")->click();
        EXPECT_EQ(StoredSetting("PrivacyPolicyVersion"), "2.0");
        // The plan question is looked for only after the events are drained; the first dialog is
        // removed by then too.
        kswin::Drain();
        auto* plan = ShownPlanDialog();
        ASSERT_NE(plan, nullptr) << "the plan was never asked";
        EXPECT_EQ(plan->Type(), UserExperiencePlanDialog::UserExperiencePlanType);
        // findChildren also finds hidden dialogs, so a count of one means that the privacy dialog
        // was destroyed and not just hidden.
        EXPECT_EQ(window.findChildren<UserExperiencePlanDialog*>().size(), 1) << "the privacy dialog is replaced";

        Child<QPushButton>(plan, "confirmButton")->click();
        EXPECT_EQ(StoredSetting("UserExperiencePlanVersion"), "2.0");
        EXPECT_EQ(StoredSetting("IsAgreeUserExperiencePlan"), "1");
        EXPECT_TRUE(ConfigSys::GetIsAgreeUserExperiencePlan());
        EXPECT_TRUE(PlanSwitch(window)->isChecked()) << "the settings page shows the answer";
        EXPECT_EQ(ShownPlanDialog(), nullptr);
    }
    kswin::Drain();
    // A second window on the same stored settings stands for the next start of the program.
    KSMainWindow next;
    next.show();
    EXPECT_EQ(ShownPlanDialog(), nullptr) << "answered questions are not asked again";
}

TEST_F(KSMainWindowTest, ADeclinedPlanIsAskedOnceAfterAnUpdate)
{
    // Only the version and the refusal differ from SetUp. The plan's version is already the
    // current one, so it is the changed program version that brings the question back.
    StoreSetting("AppVersion", "1.2.3.4");
    StoreSetting("IsAgreeUserExperiencePlan", "0");
    {
        KSMainWindow window;
        window.show();
        auto* plan = ShownPlanDialog();
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->Type(), UserExperiencePlanDialog::UserExperiencePlanType);
        // The new version is stored while the question is still open, before any answer.
        EXPECT_EQ(StoredSetting("AppVersion"), AppState::GetInstance()->GetClientVersion());
        Child<QPushButton>(plan, "cancelButton")->click();
        EXPECT_EQ(StoredSetting("UserExperiencePlanVersion"), "2.0");
        // The refusal is kept as "0" with the current program version beside it, so the next
        // window below finds no update to ask about.
        EXPECT_EQ(StoredSetting("IsAgreeUserExperiencePlan"), "0");
        EXPECT_FALSE(PlanSwitch(window)->isChecked());
        EXPECT_EQ(ShownPlanDialog(), nullptr);
    }
    kswin::Drain();
    KSMainWindow next;
    next.show();
    EXPECT_EQ(ShownPlanDialog(), nullptr);
}

TEST_F(KSMainWindowTest, RefusingThePrivacyPolicyEndsTheProgram)
{
    // An accepted version other than the current one counts as not accepted, so the policy is
    // asked again.
    StoreSetting("PrivacyPolicyVersion", "1.0");
    KSMainWindow window;
    window.show();
    auto* privacy = ShownPlanDialog();
    ASSERT_NE(privacy, nullptr);
    ASSERT_EQ(privacy->Type(), UserExperiencePlanDialog::PrivacyPolicyType);
    auto* reject = Child<QPushButton>(privacy, "cancelButton");
    // The refusal ends the very process: it runs in a forked copy of this
    // one, which only clicks (it talks to no X server and runs no event loop).
    GTEST_FLAG_SET(death_test_style, "fast");
    // Exit code 0 can only come from the refusal itself: if the click returned, the next statement
    // would end the child with 4. The test process lives on and can check the settings afterwards.
    EXPECT_EXIT(
        {
            reject->click();
            std::_Exit(4);  // still running
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(StoredSetting("PrivacyPolicyVersion"), "1.0") << "a refusal stores nothing";
}

TEST_F(KSMainWindowTest, LayoutOfTheAboutAndGuidePages)
{
    if (QGuiApplication::primaryScreen()->geometry().width() != 1920)
        GTEST_SKIP() << "needs the 1920-pixel Xvfb screen";
    kswin::ProgramLook look;
    ASSERT_TRUE(look.sheetLoaded());
    ASSERT_TRUE(look.loaded());

    KSMainWindow window;
    window.show();
    Child<QtIconButton>(&window, "userGuidePushButton")->click();
    kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, "AB12CD");
    kswin::Drain();
    auto* guide = Child<QWidget>(&window, "userGuidePageWidget");
    QRect cards[3];
    const char* names[] = {"installFrame", "networkFrame", "connectFrame"};
    for (int i = 0; i < 3; ++i) {
        auto* card = Child<QWidget>(guide, names[i]);
        cards[i] = QRect(card->mapTo(guide, QPoint(0, 0)), card->size());
        EXPECT_EQ(cards[i].width(), 222) << names[i];
    }
    EXPECT_EQ(cards[1].top(), cards[0].top());
    EXPECT_EQ(cards[2].top(), cards[0].top());
    // right() is the card's last column, so the 1 steps past it and 15 is the gap; each card
    // starts 222 + 15 = 237 pixels after the one before.
    EXPECT_EQ(cards[1].left(), cards[0].right() + 1 + 15) << "cards side by side";
    EXPECT_EQ(cards[2].left(), cards[1].right() + 1 + 15);
    EXPECT_EQ(Child<QLabel>(guide, "titleLabel")->text(), QStringLiteral("Project your screen in three steps"));
    EXPECT_TRUE(window.grab().save(QDir::current().absoluteFilePath("guide_page.png")));

    // The window has a single run through both pages, so the about page is opened straight from
    // the guide without closing it first.
    emit window.findChild<MoreDialog*>()->MoreItemClicked(MoreDialog::AboutEntry);
    kswin::Drain();
    auto* about = Child<QWidget>(&window, "aboutPageWidget");
    EXPECT_EQ(Child<QPushButton>(about, "termsButton")->text(), QStringLiteral("Terms of Service"));
    const QPixmap shot = window.grab();
    EXPECT_TRUE(shot.save(QDir::current().absoluteFilePath("about_page.png")));
    // The page paints its own white: no shadow of the window behind it.
    const QPoint blank = about->mapTo(&window, QPoint(about->width() - 60, about->height() / 2));
    // The sample is taken 60 pixels in from the page's right edge at half its height, in window
    // coordinates because the picture shows the whole window.
    EXPECT_EQ(shot.toImage().pixelColor(blank), QColor(Qt::white));
}
