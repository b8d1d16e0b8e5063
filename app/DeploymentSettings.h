// Addresses that belong to a deployment rather than to the program: the
// download page of the sender application, the documents opened in the
// system browser and the support mail address. Each one can be set through
// the environment of the receiver (the variable named beside it); without it
// the product's own site is used.
//
// Threads: any; the values are read from the environment on every call.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace DeploymentSettings {

// KS_DOWNLOAD_URL: where senders get the sender application; shown as text
// and encoded, untranslated, in the download QR codes.
QString DownloadPageAddress();
// KS_USER_EXPERIENCE_PLAN_URL
QString UserExperiencePlanAddress();
// KS_PRIVACY_POLICY_URL
QString PrivacyPolicyAddress();
// KS_TERMS_OF_SERVICE_URL
QString TermsOfServiceAddress();
// KS_SUPPORT_EMAIL
QString SupportEmailAddress();

// A QR code (libqrencode, error correction level M, eight-bit mode) of text,
// black modules on white with a four-module quiet zone, scaled to side x side
// pixels without smoothing. A null image when the text cannot be encoded.
QImage MakeQRCodeImage(const QByteArray& text, int side);

}  // namespace DeploymentSettings
