// The about page against the real update pipe: this test plays the upgrade
// service's end, checks what the page asks for and answers with check
// results and download progress as the service would.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTextBrowser>

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/DeploymentSettings.h"
#include "app/settings/AboutWidget.h"
#include "common/AppState.h"
#include "qtwidgets/QtCustomEvent.h"
#include "tests/app/settings/BrowserStandIn.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/app/settings/UpdateServiceLink.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

namespace {

using Keys = std::vector<int>;
// Each look at the link's sent messages is compared as a whole list with these keys, so an extra,
// missing or reordered message fails the test.
constexpr int kCheck = 1, kDownload = 3, kCancel = 5, kInstall = 8;

// Counts the update marks posted for the main menu.
struct UpdateMarkCounter : kswin::PostedEvents {
    // The count in marks() takes the size of the event list without looking at the events, so it
    // relies on this being the one kind asked for.
    UpdateMarkCounter() : PostedEvents(kswin::Kinds({QtCustomEvent::UpdateAvailable})) {}
    int marks() const { return int(events.size()); }
};

// Type and name follow the flag, so an offline state carries neither a wired type nor a name.
NetworkInfo Network(bool connected)
{
    NetworkInfo info;
    info.connected = connected;
    info.type = connected ? kNetworkWired : kNetworkNone;
    info.name = connected ? "lab" : "";
    return info;
}

class AboutPageTest : public ::testing::Test {
protected:
    static kssettings::UpdateServiceLink& Service()
    {
        // One connection for the whole program: the controller serves one
        // client at a time and drops its queue when a client leaves.
        static kssettings::UpdateServiceLink link;
        // Runs on the first call only. The result is kept and checked again on later calls, so a
        // failed connection shows up in each test that uses the link, not just in the first.
        static const bool connected = link.Connect();
        // ASSERT_TRUE cannot be used here: it returns without a value, and this function has to
        // return a reference.
        EXPECT_TRUE(connected);
        return link;
    }

    void SetUp() override
    {
        Service();
        page = std::make_unique<AboutWidget>();
        // After this the tests supply the network state themselves through OnNetworkInfoCallback,
        // starting with a connected one. A report about the machine's own network would upset the
        // states they expect.
        kssettings::DetachFromNetworkMonitor(page.get());
        page->resize(1080, 625);
        page->OnNetworkInfoCallback(Network(true));
        page->show();
        // Lets queued work from the calls above run before the list of sent messages is emptied;
        // otherwise a late message could turn up in a test's first look.
        kswin::Drain();
        Service().SentSinceLastLook();  // whatever construction sent
        QObject::connect(page.get(), &AboutWidget::ShowUpdateDialog, page.get(),
                [this](QString version, QString text, bool downloaded) { offers.push_back({version, text, downloaded}); });
        // Queued after the page's own connection, so the page has handled a
        // report when this count moves.
        QObject::connect(CheckUpdateController::GetInstance(), &CheckUpdateController::OtaDownLoadDataProgressResponseSgl,
                page.get(), [this](PXMOtaDownLoadDataResponse) { ++progressArrived; });
    }
    // The page has to go while the fixture is still whole, because its connections write to offers
    // and progressArrived. Left to the destructor it would go last, after both, since members are
    // destroyed in reverse order. The drain then clears events that are still queued, so they do
    // not run into the next test.
    void TearDown() override
    {
        page.reset();
        kswin::Drain();
    }

    // These readers find the widgets by name, so the strings must stay the same as the page's
    // object names.
    QString Status() { return Child<QLabel>(page.get(), "statusLabel")->text(); }
    QString Confirm() { return Child<QPushButton>(page.get(), "confirmButton")->text(); }
    QStackedWidget* Pages() { return Child<QStackedWidget>(page.get(), "stackedWidget"); }
    QString Percent() { return Child<QLabel>(page.get(), "percentLabel")->text(); }
    int Bar() { return Child<QProgressBar>(page.get(), "progressBar")->value(); }

    // Pumps this thread's events before each look at the condition. Queued signals reach the page
    // only when its thread processes events, so a wait that merely slept would not see the change.
    bool WaitFor(const std::function<bool()>& condition)
    {
        return kstest::WaitUntil([&] {
            kswin::Drain();
            return condition();
        });
    }

    // The service offers version 3.3 and the page shows it.
    void Offer(bool existFile)
    {
        Service().SendCheck({true, "policy-7", "KavroShare", "3.3", "Faster start\nFewer drops", existFile});
        // Waits for a non-empty list, not for growth, so it only waits properly for the first
        // offer in a test. A second call would return at once.
        ASSERT_TRUE(WaitFor([&] { return !offers.empty(); })) << "no offer reached the page";
    }

    // The service reports progress and the page has shown it.
    void Progress(bool finished, bool complete, int percent)
    {
        // Must be read before sending, so that the report sent next is the one that moves the
        // count past it.
        const int before = progressArrived;
        // The last two values keep the same ratio as the percentage: 40 percent sends 400.0
        // against 1000.0.
        Service().SendProgress({finished, complete, percent, 1000.0, 10.0 * percent});
        ASSERT_TRUE(WaitFor([&] { return progressArrived > before; })) << "progress " << percent << " did not arrive";
    }

    struct OfferSeen {
        QString version, text;
        bool downloaded;
    };
    std::unique_ptr<AboutWidget> page;
    std::vector<OfferSeen> offers;
    int progressArrived = 0;
};

TEST_F(AboutPageTest, OpeningWithNetworkAsksForACheckAndAnOfferIsShownAndPassedOn)
{
    UpdateMarkCounter marks;
    page->SetDoUpdate();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kCheck});
    EXPECT_EQ(Status(), QStringLiteral("about_no_upgrade"));
    EXPECT_FALSE(Pages()->isVisible());

    Offer(false);
    EXPECT_EQ(Status(), QStringLiteral("about_update_new_version v3.3"));
    EXPECT_EQ(Child<QTextBrowser>(page.get(), "textBrowser")->toPlainText(), QStringLiteral("Faster start\nFewer drops"));
    EXPECT_TRUE(Pages()->isVisible());
    EXPECT_EQ(Pages()->currentIndex(), 0);
    EXPECT_EQ(Confirm(), QStringLiteral("about_update_and_install"));
    // Fatal on purpose, because the lines below index the first element.
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].version, QStringLiteral("3.3"));
    EXPECT_EQ(offers[0].text, QStringLiteral("Faster start\nFewer drops"));
    EXPECT_FALSE(offers[0].downloaded);
    EXPECT_EQ(marks.marks(), 1) << "the main menu gets its update mark";

    // A result without an update is not signalled by the controller: the
    // page keeps showing the offer.
    Service().SendCheck({false, "", "", "", "", false});
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{});
    kswin::Drain();
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_EQ(Status(), QStringLiteral("about_update_new_version v3.3"));
}

// The slot is called directly because the controller does not signal a result without an update,
// so sending one over the pipe would not reach the page.
TEST_F(AboutPageTest, AResultWithoutUpdateOffersNothing)
{
    UpdateMarkCounter marks;
    // An offer comes first so that there is something to take back: the status text and the
    // visible stack must both change.
    Offer(false);
    // The offer has already posted a mark of its own, so the check below compares against this
    // count and not against zero.
    const int marked = marks.marks();
    page->OnOtaCheckResponseSgl({false, "", "", "", "", false});
    kswin::Drain();
    EXPECT_EQ(offers.size(), 1u) << "no update dialog for no update";
    EXPECT_EQ(marks.marks(), marked) << "no menu mark for no update";
    EXPECT_EQ(Status(), QStringLiteral("about_no_upgrade"));
    EXPECT_FALSE(Pages()->isVisible());
}

TEST_F(AboutPageTest, DownloadShowsProgressFromSixPercentThenInstalls)
{
    Offer(false);
    Child<QPushButton>(page.get(), "confirmButton")->click();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kDownload});
    EXPECT_EQ(Status(), QStringLiteral("about_downloading_upgrade3.3"));
    EXPECT_EQ(Pages()->currentIndex(), 1);

    // Reports of 0 and 5 leave the bar at 0, and 6 is the first to move it. The closing 3 comes
    // after 40 and must leave 40 standing, which shows that low reports are ignored and not drawn
    // as zero.
    struct Step {
        int percent;
        int bar;
        const char* label;
    } const steps[] = {{0, 0, "0%"}, {5, 0, "0%"}, {6, 6, "6%"}, {40, 40, "40%"}, {3, 40, "40%"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.percent);
        Progress(false, false, s.percent);
        EXPECT_TRUE(Pages()->isVisible());
        EXPECT_EQ(Pages()->currentIndex(), 1);
        EXPECT_EQ(Bar(), s.bar);
        EXPECT_EQ(Percent(), QString::fromLatin1(s.label));
    }

    Progress(true, true, 100);
    EXPECT_EQ(Pages()->currentIndex(), 0);
    EXPECT_EQ(Confirm(), QStringLiteral("about_update_finish"));
    EXPECT_EQ(Status(), QStringLiteral("about_update_new_version v3.3"));

    // The same button that started the download now installs, as its action follows the state of
    // the package.
    Child<QPushButton>(page.get(), "confirmButton")->click();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kInstall});
    EXPECT_TRUE(kstest::LogContains("install."));
}

TEST_F(AboutPageTest, AFailedDownloadCanBeStartedAgain)
{
    Offer(false);
    Child<QPushButton>(page.get(), "confirmButton")->click();
    Progress(false, false, 30);
    // Finished but not complete is how the service reports a failed download.
    Progress(true, false, 30);
    EXPECT_EQ(Pages()->currentIndex(), 0);
    EXPECT_EQ(Confirm(), QStringLiteral("about_update_and_install"));
    EXPECT_TRUE(kstest::LogContains("failed."));
    // Throws away the messages of the first attempt, so that the next look holds only what the
    // second click sends.
    Service().SentSinceLastLook();

    Child<QPushButton>(page.get(), "confirmButton")->click();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kDownload});
}

// The offer itself says the package is on disk, so the first click goes straight to the install
// and no download message appears.
TEST_F(AboutPageTest, AnAlreadyDownloadedPackageInstallsWithoutDownloading)
{
    Offer(true);
    EXPECT_TRUE(offers[0].downloaded);
    EXPECT_EQ(Confirm(), QStringLiteral("about_update_finish"));
    Child<QPushButton>(page.get(), "confirmButton")->click();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kInstall});
}

TEST_F(AboutPageTest, CancelStopsTheDownloadAndReturnsToTheOffer)
{
    Offer(false);
    Child<QPushButton>(page.get(), "confirmButton")->click();
    // Moves the bar off zero first, otherwise the reset checked after the cancel would prove
    // nothing.
    Progress(false, false, 50);
    Service().SentSinceLastLook();

    Child<QPushButton>(page.get(), "cancelButton")->click();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kCancel});
    EXPECT_EQ(Pages()->currentIndex(), 0);
    EXPECT_EQ(Status(), QStringLiteral("about_update_new_version v3.3"));
    EXPECT_EQ(Bar(), 0);
    EXPECT_EQ(Percent(), QStringLiteral("0%"));
    EXPECT_EQ(Confirm(), QStringLiteral("about_update_and_install"));
}

TEST_F(AboutPageTest, LosingTheNetworkCancelsAndOnlyItsReturnRestoresTheButton)
{
    Offer(false);
    Child<QPushButton>(page.get(), "confirmButton")->click();
    Progress(false, false, 20);
    Service().SentSinceLastLook();

    page->OnNetworkInfoCallback(Network(false));
    kswin::Drain();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kCancel});
    EXPECT_EQ(Pages()->currentIndex(), 0);
    EXPECT_EQ(Status(), QStringLiteral("network_error"));
    EXPECT_EQ(Confirm(), QStringLiteral("about_retry_update"));

    Child<QPushButton>(page.get(), "confirmButton")->click();
    EXPECT_TRUE(kstest::LogContains("can not download."));
    // Sends nothing while offline and leaves the error showing, but it still replaces the
    // remembered offer. That is why the status after reconnecting is about_no_upgrade and not the
    // 3.3 text.
    page->SetDoUpdate();
    EXPECT_EQ(Status(), QStringLiteral("network_error"));
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{}) << "no download and no check without network";

    page->OnNetworkInfoCallback(Network(true));
    kswin::Drain();
    EXPECT_EQ(Confirm(), QStringLiteral("about_update_and_install"));
    EXPECT_EQ(Status(), QStringLiteral("about_no_upgrade")) << "the state SetDoUpdate left";
}

TEST_F(AboutPageTest, TheNetworkStateComesFromTheMonitorsThread)
{
    // AppState calls its call-backs on the network monitor's thread.
    std::thread monitor([&] { page->OnNetworkInfoCallback(Network(false)); });
    // The join only shows that the call-back has returned. The page's own update may still be
    // queued for this thread, hence the wait that follows.
    monitor.join();
    EXPECT_TRUE(WaitFor([&] { return Confirm() == QLatin1String("about_retry_update"); }));
    EXPECT_EQ(Status(), QStringLiteral("network_error"));
    // The cancel goes out even though no download was started in this test.
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kCancel});
}

TEST_F(AboutPageTest, AcceptedOfferDownloadsOrInstalls)
{
    Offer(false);
    page->SetShowUpdate();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kDownload});
    // Unlike a click on the confirm button, which switches to the progress page at once, accepting
    // the offer hides the stack until progress arrives.
    EXPECT_FALSE(Pages()->isVisible()) << "the progress page waits for the first report";
    EXPECT_EQ(Status(), QStringLiteral("about_update_new_version v3.3"));
    Progress(false, false, 10);
    EXPECT_TRUE(Pages()->isVisible());
    EXPECT_EQ(Pages()->currentIndex(), 1);
    Progress(true, true, 100);

    // The same call as before now installs, because the download has completed in between.
    page->SetShowUpdate();
    EXPECT_EQ(Service().SentSinceLastLook(), Keys{kInstall});
    EXPECT_EQ(Pages()->currentIndex(), 0);
}

TEST_F(AboutPageTest, VersionButtonAddsBuildDateAndRevisionUntilShownAgain)
{
    auto* version = Child<QPushButton>(page.get(), "versionButton");
    const QString plain = QStringLiteral("app_name v") + QString::fromStdString(AppState::GetInstance()->GetClientVersion());
    EXPECT_EQ(version->text(), plain);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(QString::fromStdString(AppState::GetInstance()->GetClientVersion()))
                    .hasMatch());
    version->click();
    // The plain text is escaped because its dots would otherwise match any character. What follows
    // must be a date, a space and a revision without blanks, all in round brackets at the very
    // end.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(plain) + QStringLiteral("\\(\\d{4}-\\d{2}-\\d{2} \\S+\\)$"))
                    .match(version->text())
                    .hasMatch())
        << version->text().toStdString();
    // Showing the page again is what drops the addition; hiding alone is not checked.
    page->hide();
    page->show();
    EXPECT_EQ(version->text(), plain);
}

TEST_F(AboutPageTest, LinksOpenTheDocumentsInTheBrowser)
{
    // Has to exist before the clicks. It records addresses in the order they are opened, so
    // comparing the lists also checks which button opens which document.
    kssettings::BrowserStandIn browser;
    Child<QPushButton>(page.get(), "termsButton")->click();
    Child<QPushButton>(page.get(), "privacyButton")->click();
    EXPECT_EQ(browser.opened,
              QStringList({DeploymentSettings::TermsOfServiceAddress(), DeploymentSettings::PrivacyPolicyAddress()}));
}

TEST_F(AboutPageTest, CloseButtonAsksToLeave)
{
    // A counter and not a flag, so that a signal sent twice for one click fails too.
    int closes = 0;
    QObject::connect(page.get(), &AboutWidget::Close, [&] { ++closes; });
    Child<QPushButton>(page.get(), "closeButton")->click();
    EXPECT_EQ(closes, 1);
}

}  // namespace
