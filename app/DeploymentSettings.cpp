/*
 * Resolves each deployment address at the moment it is asked for, from an environment variable or
 * a built-in default, and draws QR codes from raw bytes. The address functions share one lookup
 * helper and keep no state. The QR code is drawn at one pixel per module and enlarged only at the
 * end.
 */
#include "app/DeploymentSettings.h"

#include <qrencode.h>

#include <cstdlib>
#include <memory>

namespace DeploymentSettings {
namespace {

const char kSite[] = "https://www.kavroshare.com";

QString FromEnvironment(const char* name, const QString& fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (value == nullptr || *value == '\0') return fallback;
    return QString::fromUtf8(value).trimmed();
}

struct QRcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QString DownloadPageAddress() {
    return FromEnvironment("KS_DOWNLOAD_URL", QString::fromLatin1(kSite) + QStringLiteral("/download"));
}

QString UserExperiencePlanAddress() {
    return FromEnvironment("KS_USER_EXPERIENCE_PLAN_URL",
                           QString::fromLatin1(kSite) +
                               QStringLiteral("/kavroshare/licenses/user_experience_service.html"));
}

QString PrivacyPolicyAddress() {
    return FromEnvironment("KS_PRIVACY_POLICY_URL",
                           QString::fromLatin1(kSite) +
                               QStringLiteral("/kavroshare/licenses/privacy_policy_service_server.html"));
}

QString TermsOfServiceAddress() {
    return FromEnvironment("KS_TERMS_OF_SERVICE_URL",
                           QString::fromLatin1(kSite) + QStringLiteral("/kavroshare/licenses/terms_service.html"));
}

QString SupportEmailAddress() {
    return FromEnvironment("KS_SUPPORT_EMAIL", QStringLiteral("support@kavroshare.com"));
}

QImage MakeQRCodeImage(const QByteArray& text, int side) {
    if (text.isEmpty() || side <= 0) return QImage();
    // Version 0 lets libqrencode pick the smallest symbol that holds the text. The length is
    // passed explicitly, so the bytes need no terminator.
    std::unique_ptr<QRcode, QRcodeFree> code(
        QRcode_encodeData(text.size(), reinterpret_cast<const unsigned char*>(text.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) return QImage();

    const int quiet = 4;
    // The quiet zone lies on both sides: a 21-module code gives an image of 21 + 2 * 4 = 29
    // pixels.
    const int modules = code->width + 2 * quiet;
    QImage plain(modules, modules, QImage::Format_RGB32);
    plain.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each byte says whether the module is dark.
            if (code->data[y * code->width + x] & 1) plain.setPixel(x + quiet, y + quiet, qRgb(0, 0, 0));
        }
    }
    // Scaling without interpolation keeps the module edges hard; 29 modules at side 290 become
    // blocks of 10 x 10 pixels.
    return plain.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace DeploymentSettings
