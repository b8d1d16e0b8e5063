// Takes what QDesktopServices would hand to the system's browser or file
// manager (web addresses and local folders), so a test sees the address and
// nothing is started. GUI thread only; one at a time.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace kswin {

class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls();
    ~OpenedUrls() override;

    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url);
};

}  // namespace kswin
