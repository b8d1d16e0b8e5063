// The connection guide: its texts, the network card that follows the
// monitor's thread, the pin code boxes fed by event 1025, and the QR codes
// scanned back with a real QR decoder (zbarimg).
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/DeploymentSettings.h"
#include "app/settings/UserGuideWidget.h"
#include "common/AppState.h"
#include "qtwidgets/QtCustomEvent.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

namespace {

// Drives the guide with a download address fixed through an environment variable and checks its
// labels, network card, pin code boxes and QR codes. The fixture sets the address before it builds
// the widget and clears it after destroying it. The QR tests make a round trip: MakeQRCodePixmap
// draws a text, Scan saves the picture and runs the decoder on it, and the result must equal the
// text. Network reports come from a second thread, as in the program, so their effect has to be
// waited for.
const char kAddress[] = "https://downloads.room.example.test/download";

// The decoded text of the picture, set on white with a quiet zone (the
// guide's card around the code is white).
QString Scan(const QImage& code)
{
    // The margin is 40 pixels on each side: a 336 pixel code is set on a 416 pixel page.
    QImage page(code.width() + 80, code.height() + 80, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(40, 40, code);
    // Painting has to be finished before the image is saved.
    painter.end();
    // The directory is removed with its picture when this object goes out of scope, so it must
    // live until the decoder has finished.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("code.png"));
    if (!page.save(path))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    // With --raw the decoder prints the text without the symbol type in front; trimmed then
    // removes the line end.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    // A decoder that cannot be started also ends here, since waitForFinished returns false.
    // Failures come back as marker texts, so the caller's comparison fails and prints which step
    // went wrong.
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return QStringLiteral("<no code found>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// An image without pixels counts as white too, so the caller checks the size as well.
bool AllWhite(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255) && image.pixel(x, y) != 0xFFFFFFFFu)
                return false;
    return true;
}

class GuideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The address must be set before the guide is built: its labels are expected to show it
        // before the page is ever shown.
        setenv("KS_DOWNLOAD_URL", kAddress, 1);
        guide = std::make_unique<UserGuideWidget>();
        kssettings::DetachFromNetworkMonitor(guide.get());
        guide->resize(1080, 625);
    }
    void TearDown() override
    {
        // The guide is destroyed here rather than with the fixture, so that it is gone before the
        // address is cleared and the events are drained.
        guide.reset();
        unsetenv("KS_DOWNLOAD_URL");
        kswin::Drain();
    }
    QString Text(const char* name) { return Child<QLabel>(guide.get(), name)->text(); }
    QStackedWidget* Pages() { return Child<QStackedWidget>(guide.get(), "userGuideStackedWidget"); }

    std::unique_ptr<UserGuideWidget> guide;
};

TEST_F(GuideTest, CardsShowTheirWordsTheAddressAndTheReceiversName)
{
    struct Case {
        const char* label;
        const char* key;
    } const cases[] = {
        {"userGuideLabel", "user_guide"},           {"titleLabel", "user_guide_connect_title"},
        {"tipLabel", "user_guide_connect_tips"},    {"installTitleLabel", "user_guide_download_title"},
        {"label_3", "user_guide_download_msg"},     {"label_4", "user_guide_download_qrcode"},
        {"networkTitleLabel", "user_guide_network_title"}, {"label_6", "user_guide_network_msg"},
        {"label_5", "user_guide_network_device"},   {"connectTitleLabel", "user_guide_code_title"},
        {"label_8", "user_guide_code_msg"},         {"label_7", "user_guide_code_device"},
    };
    // No translation is loaded, so each label shows its key.
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.label), QString::fromLatin1(c.key)) << c.label;
    EXPECT_EQ(guide->windowTitle(), QStringLiteral("UserGuideWidget"));
    EXPECT_EQ(Text("label_2"), QString::fromLatin1(kAddress));
    EXPECT_EQ(Text("label_9"), QString::fromLatin1(kAddress));
    EXPECT_EQ(Text("label0") + Text("label1") + Text("label2") + Text("label3") + Text("label4") + Text("label5"),
              QStringLiteral("123456"));

    EXPECT_EQ(Text("deviceNameLabel"), QStringLiteral("deviceName"));
    // The receiver's name is filled in on showing; until then the label holds the form's own text.
    guide->show();
    EXPECT_EQ(Text("deviceNameLabel"), QString::fromStdString(AppState::GetInstance()->GetClientName()));
    // Guards the comparison above, which two empty names would also pass.
    EXPECT_FALSE(Text("deviceNameLabel").isEmpty());
}

TEST_F(GuideTest, NetworkCardFollowsTheMonitorAndWarnsWithoutNetwork)
{
    auto* name = Child<QLabel>(guide.get(), "networkNameLabel");
    // The connected flag decides, not the name: the first case carries a name that must not be
    // shown. The last case goes back from connected to unconnected, so both the text and the
    // status must change back.
    struct Case {
        bool connected;
        const char* network;
        const char* shown;
        const char* status;
    } const cases[] = {
        {false, "stale-name", "network_not_connected", "warning"},
        {true, "Meeting-Room-5G", "Meeting-Room-5G", "normal"},
        {false, "", "network_not_connected", "warning"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        NetworkInfo info;
        info.connected = c.connected;
        info.type = c.connected ? kNetworkWireless : kNetworkNone;
        info.name = c.network;
        // AppState calls its call-backs on the network monitor's thread.
        std::thread monitor([&] { guide->OnNetworkInfoCallback(info); });
        // The GUI thread waits here without handling events, so the call-back must return without
        // waiting for it, or both threads would hang.
        monitor.join();
        // The label may change only once the GUI thread has handled its events, so each attempt
        // drains them before reading.
        EXPECT_TRUE(kstest::WaitUntil([&] {
            kswin::Drain();
            return name->text() == QLatin1String(c.shown) && name->property("status").toString() == QLatin1String(c.status);
        })) << name->text().toStdString() << " / " << name->property("status").toString().toStdString();
    }
}

TEST_F(GuideTest, PinCodeEventFillsTheSixBoxes)
{
    // The short code comes after one that filled all six boxes with dashes: XY9 must empty the
    // last three, not leave the old characters there.
    struct Case {
        const char* code;
        const char* boxes[6];
    } const cases[] = {
        {"AB12CD", {"A", "B", "1", "2", "C", "D"}},
        {"------", {"-", "-", "-", "-", "-", "-"}},
        {"XY9", {"X", "Y", "9", "", "", ""}},
    };
    const char* names[] = {"label0", "label1", "label2", "label3", "label4", "label5"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, QString::fromLatin1(c.code));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Text(names[i]), QString::fromLatin1(c.boxes[i])) << names[i];
    }

    // The event goes on to the other windows.
    QLabel other;
    kswin::PostedEvents posted;
    kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, QStringLiteral("QQQQQQ"));
    EXPECT_EQ(posted.Count(QtCustomEvent::PinCodeChanged), 1);
}

TEST_F(GuideTest, BothQRCodesScanToTheDownloadAddressAndShowingReturnsToTheGuide)
{
    guide->show();
    EXPECT_EQ(Pages()->currentIndex(), 0);
    auto* small = Child<QLabel>(guide.get(), "QRCodeLabel");
    ASSERT_FALSE(small->pixmap()->isNull());
    EXPECT_EQ(small->pixmap()->size(), QSize(42, 42));
    // The small code is a thumbnail (about one pixel a module, too fine to
    // scan): it is the picture of the same address that scans when large.
    EXPECT_EQ(small->pixmap()->toImage(), MakeQRCodePixmap(QString::fromLatin1(kAddress), 42, 42).toImage());
    EXPECT_EQ(Scan(MakeQRCodePixmap(QString::fromLatin1(kAddress), 42 * 8, 42 * 8).toImage()),
              QString::fromLatin1(kAddress));

    Child<QPushButton>(guide.get(), "enlargeButton")->click();
    EXPECT_EQ(Pages()->currentIndex(), 1);
    auto* large = Child<QLabel>(guide.get(), "QRLabel");
    ASSERT_FALSE(large->pixmap()->isNull());
    EXPECT_EQ(large->pixmap()->size(), QSize(210, 210));
    EXPECT_EQ(Scan(large->pixmap()->toImage()), QString::fromLatin1(kAddress));

    Child<QPushButton>(guide.get(), "closeButtonQR")->click();
    EXPECT_EQ(Pages()->currentIndex(), 0);
    // The page is hidden while the large code is open, so the return to index 0 must come from
    // showing it again.
    Child<QPushButton>(guide.get(), "enlargeButton")->click();
    guide->hide();
    guide->show();
    EXPECT_EQ(Pages()->currentIndex(), 0) << "showing the page always starts at the guide";

    int closes = 0;
    // Connected only now, so the click on closeButtonQR above, which just returns to the guide, is
    // not counted.
    QObject::connect(guide.get(), &UserGuideWidget::Close, [&] { ++closes; });
    Child<QPushButton>(guide.get(), "closeButton")->click();
    EXPECT_EQ(closes, 1);
}

TEST(MakeQRCodePixmap, LongTextsGrowTheCodeAndTooLongOnesStayWhite)
{
    // This text has 331 characters. The picture keeps the requested size, so the modules get
    // smaller as the code grows; 420 pixels leave them large enough to scan.
    const QString longText = QStringLiteral("https://downloads.example.test/") + QString(300, QLatin1Char('x'));
    const QPixmap code = MakeQRCodePixmap(longText, 420, 420);
    EXPECT_EQ(code.size(), QSize(420, 420));
    EXPECT_EQ(Scan(code.toImage()), longText);

    // A QR code holds at most 2953 bytes, and lower case letters need byte mode, so 4000 of them
    // cannot be encoded. The result is still a pixmap of the requested size, not a null one.
    const QPixmap tooLong = MakeQRCodePixmap(QString(4000, QLatin1Char('a')), 64, 64);
    EXPECT_EQ(tooLong.size(), QSize(64, 64));
    EXPECT_TRUE(AllWhite(tooLong.toImage()));
}

}  // namespace
