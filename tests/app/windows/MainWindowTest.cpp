// The main window on a 1920 x 1080 X screen with the real controller hub:
// pin code and network display, the device button that follows real
// senders, the events it serves, and its layout (kept as a screenshot).
#include <QDir>
#include <QFile>
#include <QTranslator>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "app/DeviceManageWidget.h"
#include "app/Dialogs.h"
#include "app/KSMainWindow.h"
#include "app/ServerHub.h"
#include "common/AppState.h"
#include "qtwidgets/QtIconButton.h"
#include "tests/app/windows/SenderLink.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

namespace {

QtIconButton* DeviceButton(KSMainWindow& window) { return Child<QtIconButton>(&window, "devicePushButton"); }

}  // namespace

TEST(KSMainWindow, PinCodeShowsThreeAndThreeAndWarnsWithoutACode)
{
    KSMainWindow window;
    auto* pin = Child<QLabel>(&window, "pinCode");
    struct Case {
        const char* code;
        const char* shown;
        const char* status;
    } const cases[] = {{"------", "--- ---", "warning"}, {"ABCDEF", "ABC DEF", "normal"}, {"7QW3ZX", "7QW 3ZX", "normal"}};
    for (const Case& c : cases) {
        kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, c.code);
        EXPECT_EQ(pin->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(pin->property("status").toString(), QString::fromLatin1(c.status));
    }
    kswin::PostAndDeliver(QtCustomEvent::DeviceNameChanged, "Hall-2");
    EXPECT_EQ(Child<QLabel>(&window, "deviceNameLabel")->text(), QStringLiteral("Hall-2"));
}

TEST(KSMainWindow, NetworkKindsPickTheIconAndAnUnconnectedNetworkSaysSo)
{
    KSMainWindow window;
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
    for (const Case& c : cases) {
        NetworkInfo info;
        info.type = c.type;
        info.connected = c.connected;
        info.name = "lab";
        window.OnNetworkInfoCallback(info);
        kswin::Drain();
        EXPECT_EQ(Child<QLabel>(&window, "netIconLabel")->property("status").toString(),
                  QString::fromLatin1(c.status));
        EXPECT_EQ(Child<QLabel>(&window, "netNameLabel")->text(), QString::fromLatin1(c.text));
    }
}

TEST(KSMainWindow, TheDeviceButtonCountsRealSendersAndOpensTheList)
{
    KSMainWindow window;
    window.show();
    EXPECT_EQ(DeviceButton(window)->text(), QStringLiteral("devices_manager(0)"));
    EXPECT_FALSE(DeviceButton(window)->isEnabled());

    const int port = kswin::StartedCommandPort();
    ASSERT_NE(port, 0);
    kswin::SenderLink sender;
    ASSERT_TRUE(sender.Join(port, "phone-uuid", "Phone", 1));
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return DeviceButton(window)->text() == QLatin1String("devices_manager(1)");
    }));
    EXPECT_TRUE(DeviceButton(window)->isEnabled());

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

TEST(KSMainWindow, ShowRequestAndTouchTipEvents)
{
    KSMainWindow window;
    window.hide();
    kswin::PostAndDeliver(QtCustomEvent::ShowMainWindowRequest);
    EXPECT_TRUE(window.isVisible());

    kswin::PostAndDeliver(QtCustomEvent::ControlPermissionTip);
    auto* tip = kswin::FindShown<SingleSentenceDialog>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(Child<QLabel>(tip, "textLabel")->text(), QStringLiteral("string_turn_on_touch_permission_tips"));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(tip->x(), (available.width() - tip->width()) / 2);
    EXPECT_EQ(tip->y(), static_cast<int>(0.83 * available.height()));
    tip->close();
    kswin::Drain();
}

TEST(KSMainWindow, LayoutOfTheHomePage)
{
    if (QGuiApplication::primaryScreen()->geometry().width() != 1920)
        GTEST_SKIP() << "needs the 1920-pixel Xvfb screen";
    // As the program shows it: its style sheet and its English words.
    QFile sheet(QStringLiteral(":/Resources/qss/KavroShareServer.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    QTranslator english;
    ASSERT_TRUE(english.load(QCoreApplication::applicationDirPath() + "/Languages/kavroshare_en.qm"));
    QCoreApplication::installTranslator(&english);

    KSMainWindow window;
    window.show();
    kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, "ABCDEF");
    kswin::Drain();

    EXPECT_EQ(window.size(), QSize(1140, 684));
    EXPECT_EQ(window.pos(), QPoint((1920 - 1140) / 2, (QGuiApplication::primaryScreen()->availableGeometry().height() - 684) / 2));
    auto* home = Child<QWidget>(&window, "homepageWidget");
    auto* pin = Child<QLabel>(&window, "pinCode");
    const QRect pinRect(pin->mapTo(home, QPoint(0, 0)), pin->size());
    EXPECT_EQ(pinRect.height(), 105);
    EXPECT_EQ(pinRect.left(), home->width() - 1 - pinRect.right()) << "the pin code is centred";
    auto* device = DeviceButton(window);
    const QPoint devicePos = device->mapTo(home, QPoint(0, 0));
    EXPECT_GT(devicePos.y(), pinRect.bottom()) << "the device button sits below the code";
    EXPECT_EQ(devicePos.x(), 30);
    EXPECT_EQ(device->height(), 36);

    // Kept beside the test binary for a person to look at.
    const QString file = QDir::current().absoluteFilePath("main_window.png");
    const QPixmap shot = window.grab();
    EXPECT_TRUE(shot.save(file));
    const QImage image = shot.toImage();
    EXPECT_EQ(image.size(), QSize(1140, 684));
    EXPECT_EQ(Child<QLabel>(&window, "appNameLabel")->text(), QStringLiteral("KavroShare")) << "words, not keys";
    EXPECT_EQ(device->text(), QStringLiteral("Devices(0)"));
    // The home page's own colour fills the middle; the code is drawn in white.
    const QPoint middle = home->mapTo(&window, QPoint(home->width() / 2, 40));
    EXPECT_EQ(image.pixelColor(middle), QColor(QStringLiteral("#1E3A8A")));
    QCoreApplication::removeTranslator(&english);
    qApp->setStyleSheet(QString());
}
