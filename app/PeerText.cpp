#include "app/PeerText.h"

#include "common/PlainPeerText.h"

QString PeerText(const std::string& utf8)
{
    return QString::fromStdString(PlainPeerText(utf8, kMaxPeerTextLength));
}

QString PeerText(const QString& text)
{
    // One unit past the limit is enough to know the text is longer.
    return PeerText(text.left(kMaxPeerTextLength + 1).toStdString());
}
