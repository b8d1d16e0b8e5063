// The file transfer panel and its notices, fed the controller's progress
// and failure reports, on a 1920 x 1080 X screen.
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>

#include <vector>

#include <gtest/gtest.h>

#include "app/FileTransferWindow.h"
#include "app/NotifyWindow.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

namespace {

std::vector<NotifyWindow*> ShownNotices()
{
    std::vector<NotifyWindow*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* notice = qobject_cast<NotifyWindow*>(widget); notice && notice->isVisible())
            shown.push_back(notice);
    return shown;
}

int NoticeCount()
{
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        n += qobject_cast<NotifyWindow*>(widget) != nullptr;
    return n;
}

QString FirstLine(NotifyWindow* notice) { return Child<QLabel>(notice, "deviceNameLabel")->text(); }
QString SecondLine(NotifyWindow* notice) { return Child<QLabel>(notice, "requestTipLabel")->text(); }

}  // namespace

TEST(FileTransferWindow, OneProgressNoticePerSenderThenAResultForFiveSeconds)
{
    FileTransferWindow window;
    const int before = NoticeCount();
    window.OnReceiveProgress("phone", "Phone", 3, 10);
    window.OnReceiveProgress("laptop", "Laptop", 1, 50);
    window.OnReceiveProgress("phone", "Phone", 3, 40);
    auto shown = ShownNotices();
    ASSERT_EQ(shown.size(), 2u) << "one notice per sender";
    EXPECT_EQ(NoticeCount() - before, 2);
    for (NotifyWindow* notice : shown) {
        // Untranslated keys carry no placeholders; the hint is the key itself.
        EXPECT_EQ(SecondLine(notice), QStringLiteral("string_uploading_file_hint"));
        EXPECT_EQ(Child<QPushButton>(notice, "refuseButton")->text(), QStringLiteral("string_uploading_option_abort"));
    }

    // A failure ends that sender's progress notice only.
    window.OnReceiveError("laptop", "Laptop", 1, "disk full");
    kswin::Drain();
    shown = ShownNotices();
    ASSERT_EQ(shown.size(), 2u) << "the phone's progress and the laptop's failure";
    const auto failure = std::find_if(shown.begin(), shown.end(), [](NotifyWindow* n) {
        return FirstLine(n) == QLatin1String("string_upload_failed_title");
    });
    ASSERT_NE(failure, shown.end());
    EXPECT_TRUE(Child<QPushButton>(*failure, "refuseButton")->isHidden()) << "a result has one button";

    // A failure for a sender without a transfer shows nothing.
    window.OnReceiveError("stranger", "Stranger", 1, "x");
    EXPECT_EQ(ShownNotices().size(), 2u);

    // Every result notice is gone after its five seconds.
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return NoticeCount() - before == 1;
    }, std::chrono::milliseconds(15000)));
}

TEST(FileTransferWindow, AHiddenProgressNoticeKeepsUpdatingAndCompletionShowsSuccess)
{
    FileTransferWindow window;
    window.OnReceiveProgress("phone", "Phone", 2, 20);
    auto shown = ShownNotices();
    ASSERT_EQ(shown.size(), 1u);
    QPointer<NotifyWindow> progress = shown[0];
    Child<QPushButton>(progress, "acceptButton")->click();  // hide
    EXPECT_FALSE(progress->isVisible());
    window.OnReceiveProgress("phone", "Phone", 2, 60);
    EXPECT_FALSE(progress->isVisible()) << "a notice the user hid stays hidden";

    window.OnReceiveProgress("phone", "Phone", 2, 100);
    kswin::Drain();
    EXPECT_TRUE(progress.isNull()) << "the progress notice is gone at 100 percent";
    shown = ShownNotices();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(FirstLine(shown[0]), QStringLiteral("string_upload_success_title"));
    EXPECT_EQ(Child<QLabel>(shown[0], "deviceIconLabel")->styleSheet(),
              QStringLiteral("border-image: url(:/Resources/Images/icon_success.png);"));
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return ShownNotices().empty();
    }, std::chrono::milliseconds(15000))) << "the success notice goes after its five seconds";
}

TEST(FileTransferWindow, PinCodeBoxesNamesAndTheQrOverlay)
{
    FileTransferWindow window;
    window.show();
    struct Case {
        const char* code;
        const char* boxes[6];
    } const cases[] = {
        {"------", {"-", "-", "-", "-", "-", "-"}},
        {"AB12CD", {"A", "B", "1", "2", "C", "D"}},
        {"XYZ", {"X", "Y", "Z", "", "", ""}},
    };
    for (const Case& c : cases) {
        kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, c.code);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Child<QLabel>(&window, QString("number%1").arg(i + 1).toLatin1().constData())->text(),
                      QString::fromLatin1(c.boxes[i]));
    }
    kswin::PostAndDeliver(QtCustomEvent::DeviceNameChanged, "Lobby");
    EXPECT_EQ(Child<QLabel>(&window, "deviceText")->text(), QStringLiteral("Lobby"));

    NetworkInfo off;
    window.OnNetworkInfoCallback(off);
    EXPECT_EQ(Child<QLabel>(&window, "wifiText")->text(), QStringLiteral("network_not_connected"));

    QTest::mousePress(Child<QWidget>(&window, "scaleFrame"), Qt::LeftButton);
    auto* overlay = kswin::FindShown<QRCodeDisplay>();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    QTest::mousePress(overlay, Qt::LeftButton);
    EXPECT_FALSE(overlay->isVisible());

    QTest::mousePress(Child<QWidget>(&window, "shutdownLabel"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}
