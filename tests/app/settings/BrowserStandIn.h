// A browser stand-in for the settings pages' tests (this test program runs
// moc on it).
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kssettings {

// Stands in for the system browser: every https address the program opens
// with QDesktopServices lands here instead. Installed for its lifetime.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open"); }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QStringList opened;

public slots:
    void Open(const QUrl& url) { opened << url.toString(); }
};

}  // namespace kssettings
