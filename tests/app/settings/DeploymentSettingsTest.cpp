// Deployment addresses and the download QR code, read back with a real QR
// decoder (zbarimg) so a code that looks right but scans wrong is caught.
#include "app/DeploymentSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// Returns the decoded text or a marker in angle brackets. No marker equals a text under test, so a
// failed scan shows its reason in the failed comparison.
QString Scan(const QImage& image) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("code.png"));
    if (!image.save(path)) return QStringLiteral("<not saved>");
    QProcess zbar;
    // With --raw zbarimg prints the data alone, without the symbol type in front of it.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without zbarimg gives this same marker.
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0) return QStringLiteral("<no code found>");
    // Trimming takes off the newline that zbarimg prints after the data.
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST(DeploymentSettings, AddressesComeFromTheEnvironmentOrTheSite) {
    struct Case {
        const char* variable;
        QString (*read)();
        const char* fallback;
    };
    const Case cases[] = {
        {"KS_DOWNLOAD_URL", &DeploymentSettings::DownloadPageAddress, "https://www.kavroshare.com/download"},
        {"KS_USER_EXPERIENCE_PLAN_URL", &DeploymentSettings::UserExperiencePlanAddress,
         "https://www.kavroshare.com/kavroshare/licenses/user_experience_service.html"},
        {"KS_PRIVACY_POLICY_URL", &DeploymentSettings::PrivacyPolicyAddress,
         "https://www.kavroshare.com/kavroshare/licenses/privacy_policy_service_server.html"},
        {"KS_TERMS_OF_SERVICE_URL", &DeploymentSettings::TermsOfServiceAddress,
         "https://www.kavroshare.com/kavroshare/licenses/terms_service.html"},
        {"KS_SUPPORT_EMAIL", &DeploymentSettings::SupportEmailAddress, "support@kavroshare.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // The variable may be inherited from the shell that started the tests, so the fallback is
        // checked only after removing it.
        unsetenv(c.variable);
        EXPECT_EQ(c.read(), QString::fromLatin1(c.fallback));
        setenv(c.variable, "", 1);
        EXPECT_EQ(c.read(), QString::fromLatin1(c.fallback)) << "an empty setting means none";
        // The spaces around the value must be gone in the result. KS_SUPPORT_EMAIL gets this web
        // address too, so its reader has to pass on text that is no mail address.
        setenv(c.variable, " https://room.example.test/x ", 1);
        EXPECT_EQ(c.read(), QStringLiteral("https://room.example.test/x"));
        // Leaves the variable unset for later tests in this process; a value inherited from
        // outside is not put back.
        unsetenv(c.variable);
    }
}

TEST(DeploymentSettings, QRCodeScansBackToTheText) {
    // The texts are 35 and 348 bytes long. The longer one needs a denser symbol, yet it has to fit
    // the same 420 pixels and still scan.
    for (const QByteArray& text : {QByteArray("https://www.kavroshare.com/download"),
                                  QByteArray("https://downloads.example.test/a/very/long/path/") + QByteArray(300, 'x')}) {
        const QImage image = DeploymentSettings::MakeQRCodeImage(text, 420);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(420, 420));
        EXPECT_EQ(Scan(image), QString::fromUtf8(text));
    }
}

TEST(DeploymentSettings, QRCodeOfNothingIsNull) {
    EXPECT_TRUE(DeploymentSettings::MakeQRCodeImage(QByteArray(), 100).isNull());
    EXPECT_TRUE(DeploymentSettings::MakeQRCodeImage("x", 0).isNull());
    // Past the largest symbol's capacity.
    EXPECT_TRUE(DeploymentSettings::MakeQRCodeImage(QByteArray(4000, 'a'), 100).isNull());
}

}  // namespace
