// The file transfer panel and its notices, fed the controller's progress
// and failure reports, on a 1920 x 1080 X screen; its QR codes are read back
// with a real decoder (zbarimg).
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "app/DeploymentSettings.h"
#include "app/FileTransferWindow.h"
#include "app/NotifyWindow.h"
#include "tests/app/windows/OpenedUrls.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

namespace {

std::vector<NotifyWindow*> ShownNotices() { return kswin::ShownWindows<NotifyWindow>(); }

// Counts the notices that exist, hidden ones included, whereas ShownNotices gives those on screen.
// A notice leaves this count when its object is destroyed, so a test can tell a hidden notice from
// one that is gone.
int NoticeCount()
{
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        n += qobject_cast<NotifyWindow*>(widget) != nullptr;
    return n;
}

QString FirstLine(NotifyWindow* notice) { return Child<QLabel>(notice, "deviceNameLabel")->text(); }
QString SecondLine(NotifyWindow* notice) { return Child<QLabel>(notice, "requestTipLabel")->text(); }

// What a phone's camera would read from the picture; "<...>" when nothing.
QString Scan(const QImage& shown)
{
    // The directory and the picture in it are removed when this object goes out of scope, so it
    // has to live until zbarimg has finished reading.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("shown.png"));
    // Each module a few whole pixels more, as a camera close up sees it.
    if (!shown.scaled(shown.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(path))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without zbarimg gives the same "<no code found>" as an unreadable picture.
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return QStringLiteral("<no code found>");
    // The decoder ends its output with a line break; without the trim no comparison with a plain
    // address would match.
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// The widget's rectangle in the ancestor's coordinates, so that widgets with different parents can
// be compared. QRect's right() and bottom() are the last pixel inside, not the first one past it,
// which is where the "- 1" terms in the layout checks come from.
QRect RectIn(QWidget* widget, QWidget* ancestor) { return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size()); }

}  // namespace

TEST(FileTransferWindow, OneProgressNoticePerSenderThenAResultForFiveSeconds)
{
    FileTransferWindow window;
    // The later counts are taken as differences from this one, so a notice left over from another
    // test does not disturb them.
    const int before = NoticeCount();
    window.OnReceiveProgress("phone", "Phone", 3, 10);
    window.OnReceiveProgress("laptop", "Laptop", 1, 50);
    // The second report for the sender id "phone" has to reuse the notice of the first: three
    // reports, two ids, two notices.
    window.OnReceiveProgress("phone", "Phone", 3, 40);
    auto shown = ShownNotices();
    ASSERT_EQ(shown.size(), 2u) << "one notice per sender";
    // Together with the check above this rules out an extra notice that was created but is hidden.
    EXPECT_EQ(NoticeCount() - before, 2);
    for (NotifyWindow* notice : shown) {
        // Untranslated keys carry no placeholders; the hint is the key itself.
        EXPECT_EQ(SecondLine(notice), QStringLiteral("string_uploading_file_hint"));
        EXPECT_EQ(Child<QPushButton>(notice, "refuseButton")->text(), QStringLiteral("string_uploading_option_abort"));
    }

    // A failure ends that sender's progress notice only.
    window.OnReceiveError("laptop", "Laptop", 1, "disk full");
    kswin::Drain();
    // The list is fetched again because the old vector holds plain pointers and the laptop's
    // progress notice should be gone by now.
    shown = ShownNotices();
    ASSERT_EQ(shown.size(), 2u) << "the phone's progress and the laptop's failure";
    // The notice is picked by its title key, so the test does not depend on the order in which the
    // windows are listed.
    const auto failure = std::find_if(shown.begin(), shown.end(), [](NotifyWindow* n) {
        return FirstLine(n) == QLatin1String("string_upload_failed_title");
    });
    ASSERT_NE(failure, shown.end());
    // isHidden asks whether the button itself was hidden, so the answer does not depend on whether
    // the notice around it is on screen.
    EXPECT_TRUE(Child<QPushButton>(*failure, "refuseButton")->isHidden()) << "a result has one button";

    // A failure for a sender without a transfer shows nothing.
    window.OnReceiveError("stranger", "Stranger", 1, "x");
    EXPECT_EQ(ShownNotices().size(), 2u);

    // Every result notice is gone after its five seconds.
    EXPECT_TRUE(kstest::WaitUntil([&] {
        // The count falls from 2 to 1 and not to 0: the phone's transfer stands at 40 percent, so
        // its progress notice has to outlive the laptop's result.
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
    // A QPointer turns null when its object is destroyed, so the notice can still be asked about
    // after it has been deleted; a plain pointer would dangle.
    QPointer<NotifyWindow> progress = shown[0];
    Child<QPushButton>(progress, "acceptButton")->click();  // hide
    EXPECT_FALSE(progress->isVisible());
    window.OnReceiveProgress("phone", "Phone", 2, 60);
    EXPECT_FALSE(progress->isVisible()) << "a notice the user hid stays hidden";

    // Reaching 100 ends the transfer. Although the user hid the progress notice, a new and visible
    // one has to report the result.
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
    // The order matters. "XYZ" follows "AB12CD", so boxes four to six must lose their "2", "C" and
    // "D"; a window that filled only as many boxes as the code has characters would fail here.
    for (const Case& c : cases) {
        kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, c.code);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Child<QLabel>(&window, QString("number%1").arg(i + 1).toLatin1().constData())->text(),
                      QString::fromLatin1(c.boxes[i]));
    }
    kswin::PostAndDeliver(QtCustomEvent::DeviceNameChanged, "Lobby");
    EXPECT_EQ(Child<QLabel>(&window, "deviceText")->text(), QStringLiteral("Lobby"));

    // A NetworkInfo with nothing set counts as not connected, so the panel shows the message key
    // in place of a network name.
    NetworkInfo off;
    window.OnNetworkInfoCallback(off);
    EXPECT_EQ(Child<QLabel>(&window, "wifiText")->text(), QStringLiteral("network_not_connected"));

    // The control reacts to the press alone; no release is sent. The same holds for the overlay
    // and the shutdown label below.
    QTest::mousePress(Child<QWidget>(&window, "scaleFrame"), Qt::LeftButton);
    auto* overlay = kswin::FindShown<QRCodeDisplay>();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    QTest::mousePress(overlay, Qt::LeftButton);
    EXPECT_FALSE(overlay->isVisible());

    QTest::mousePress(Child<QWidget>(&window, "shutdownLabel"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}


TEST(FileTransferWindow, LayoutOfThePanelAsTheProgramShowsIt)
{
    // The expected positions are worked out from a screen 1920 pixels wide, so on another one they
    // would fail without the panel being wrong.
    if (QGuiApplication::primaryScreen()->geometry().width() != 1920)
        GTEST_SKIP() << "needs the 1920-pixel Xvfb screen";
    kswin::ProgramLook look;
    ASSERT_TRUE(look.loaded());
    FileTransferWindow window;
    window.show();
    kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, "AB12CD");
    kswin::Drain();

    EXPECT_EQ(window.size(), QSize(363, 450));
    // In numbers, x is 1920 - 363 - 40 = 1517 and y is (1080 - 450) / 2 = 315.
    EXPECT_EQ(window.pos(), QPoint(1920 - 363 - 40, (1080 - 450) / 2)) << "at the right edge, centred";
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Receive files"));
    EXPECT_EQ(Child<QLabel>(&window, "titleLabel")->text(), QStringLiteral("Receive files")) << "words, not keys";

    // Title on top, the rounded bottom edge at the bottom, the content between.
    EXPECT_EQ(RectIn(Child<QWidget>(&window, "titleFrame"), &window), QRect(0, 0, 363, 50));
    EXPECT_EQ(RectIn(Child<QWidget>(&window, "FSborderFrame"), &window), QRect(0, 450 - 38, 363, 38));
    // The three parts fill the height without gap or overlap: 50 + 362 + 38 = 450.
    EXPECT_EQ(RectIn(Child<QWidget>(&window, "contentArea"), &window), QRect(0, 50, 363, 450 - 50 - 38));
    EXPECT_EQ(Child<QWidget>(&window, "shutdownLabel")->size(), QSize(24, 24));
    // The control's last pixel column is 338, which leaves columns 339 to 362, a margin of 24
    // pixels.
    EXPECT_EQ(RectIn(Child<QWidget>(&window, "shutdownLabel"), &window).right(), 363 - 24 - 1);

    // The QR code in its white frame, centred in the panel, with the
    // enlarge control over its lower right corner.
    auto* codeFrame = Child<QWidget>(&window, "qrcodeLabelFrame");
    const QRect codeRect = RectIn(codeFrame, &window);
    EXPECT_EQ(codeRect.size(), QSize(122, 122));
    // The 363 - 122 = 241 spare pixels cannot be halved evenly, so the margins are at best 120 and
    // 121 and a difference of one has to be accepted.
    EXPECT_LE(std::abs(codeRect.left() - (363 - 1 - codeRect.right())), 1) << "centred";
    // A 108-pixel code with 7 pixels on each side fills the 122-pixel frame.
    EXPECT_EQ(Child<QWidget>(&window, "qrcodeLabel")->geometry(), QRect(7, 7, 108, 108));
    EXPECT_EQ(Child<QWidget>(&window, "scaleFrame")->geometry(), QRect(100, 100, 20, 20));
    auto* url = Child<QLabel>(&window, "urlLabel");
    EXPECT_EQ(url->height(), 18);
    EXPECT_LT(RectIn(url, &window).bottom(), codeRect.top()) << "the address above the code";

    // Six code boxes of 40 x 40 after a left margin of 51, a wider gap in the middle.
    auto* box1 = Child<QLabel>(&window, "number1");
    auto* box3 = Child<QLabel>(&window, "number3");
    auto* box4 = Child<QLabel>(&window, "number4");
    EXPECT_EQ(box1->geometry(), QRect(51, 0, 40, 40));
    // The distance runs from left edge to left edge: 40 for box three itself and 14 for the gap,
    // 54 in all.
    EXPECT_EQ(box4->x() - box3->x(), 40 + 6 + 2 + 6);
    EXPECT_EQ(Child<QLabel>(&window, "number6")->text(), QStringLiteral("D"));
    EXPECT_GT(RectIn(box1, &window).top(), codeRect.bottom()) << "the pin code below the steps";
    EXPECT_LE(RectIn(box1, &window).bottom(), 450 - 38) << "nothing hides behind the bottom edge";

    // Kept beside the test binary for a person to look at.
    const QPixmap shot = window.grab();
    EXPECT_TRUE(shot.save(QDir::current().absoluteFilePath("file_transfer_window.png")));
    const QImage image = shot.toImage();
    EXPECT_EQ(image.pixelColor(RectIn(Child<QWidget>(&window, "FSborderFrame"), &window).center()),
              QColor(QStringLiteral("#293145")));
    // The sample lies 3 pixels inside the left edge, within the 7-pixel margin, so it hits the
    // frame and not a dark module of the code.
    EXPECT_EQ(image.pixelColor(codeRect.topLeft() + QPoint(3, codeRect.height() / 2)), QColor(Qt::white))
        << "the code's frame is white";
}

TEST(FileTransferWindow, TheShownCodesLeadToTheDeploymentsDownloadPage)
{
    struct Case {
        const char* setting;  // KS_DOWNLOAD_URL; nullptr: not set
    } const cases[] = {{nullptr}, {"https://downloads.example.test/room-7/receiver"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "default");
        if (c.setting)
            setenv("KS_DOWNLOAD_URL", c.setting, 1);
        else
            unsetenv("KS_DOWNLOAD_URL");
        // Read after the environment has been set and before the window is built. Without a
        // setting, the test fixes no address of its own; it only requires the label, both codes
        // and the opened page to agree with this one.
        const QString address = DeploymentSettings::DownloadPageAddress();
        if (c.setting)
            EXPECT_EQ(address, QString::fromLatin1(c.setting));
        kswin::OpenedUrls opened;
        FileTransferWindow window;
        window.show();
        kswin::Drain();

        auto* url = Child<QLabel>(&window, "urlLabel");
        EXPECT_EQ(url->text(), address);
        EXPECT_EQ(Scan(Child<QLabel>(&window, "qrcodeLabel")->grab().toImage()), address) << "the panel's code";
        QTest::mousePress(url, Qt::LeftButton);
        // An ASSERT, because front() on an empty list is undefined. The recorder is new in each
        // round, so the count starts at zero.
        ASSERT_EQ(opened.urls.size(), 1);
        EXPECT_EQ(opened.urls.front(), QUrl(address)) << "a click opens the page";

        QTest::mousePress(Child<QWidget>(&window, "scaleFrame"), Qt::LeftButton);
        auto* overlay = kswin::FindShown<QRCodeDisplay>();
        ASSERT_NE(overlay, nullptr);
        kswin::Drain();
        auto* big = Child<QWidget>(overlay, "frame");
        EXPECT_EQ(big->size(), QSize(320, 320));
        const QRect white = RectIn(Child<QWidget>(overlay, "QRCodeDisPlayFrame"), overlay);
        // The 320-pixel code leaves 20 pixels of white on each side.
        EXPECT_EQ(white.size(), QSize(360, 360));
        EXPECT_EQ(RectIn(big, overlay).center(), white.center()) << "the code in the middle of its white square";
        // QRect::center rounds down. On a 1920-pixel overlay a centred square spans 780 to 1139
        // and gives 959, while half the width is 960.
        EXPECT_LE(std::abs(white.center().x() - overlay->width() / 2), 1) << "the square in the middle of the screen";
        EXPECT_EQ(Scan(big->grab().toImage()), address) << "the enlarged code";
        QTest::mousePress(overlay, Qt::LeftButton);
        EXPECT_FALSE(overlay->isVisible());
    }
    // The variable belongs to the whole process, so it is cleared for the tests that run after
    // this one.
    unsetenv("KS_DOWNLOAD_URL");
}

