/*
 * While an object lives, QDesktopServices calls its Open slot by name for http, https and file
 * addresses; the destructor unsets the same three schemes.
 */
#include "tests/app/windows/OpenedUrls.h"

#include <QDesktopServices>

namespace kswin {
namespace {
const char* const kSchemes[] = {"http", "https", "file"};
}

OpenedUrls::OpenedUrls()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
}

OpenedUrls::~OpenedUrls()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void OpenedUrls::Open(const QUrl& url) { urls.push_back(url); }

}  // namespace kswin
