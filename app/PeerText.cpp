#include "app/PeerText.h"

namespace {

bool IsControl(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029;
}

}  // namespace

QString PeerText(const std::string& utf8)
{
    // No UTF-8 sequence is longer than 4 bytes: this many bytes hold more
    // than the limit, so a huge name is never converted as a whole.
    constexpr size_t kEnoughBytes = 4 * (kMaxPeerTextLength + 1);
    const size_t bytes = utf8.size() < kEnoughBytes ? utf8.size() : kEnoughBytes;
    return PeerText(QString::fromUtf8(utf8.data(), static_cast<int>(bytes)));
}

QString PeerText(const QString& text)
{
    QString out = text.size() > kMaxPeerTextLength ? text.left(kMaxPeerTextLength) : text;
    if (text.size() > kMaxPeerTextLength) {
        // Never half of a surrogate pair at the cut.
        if (out.at(out.size() - 1).isHighSurrogate())
            out.chop(1);
        out += QChar(0x2026);
    }
    for (QChar& c : out)
        if (IsControl(c))
            c = QLatin1Char(' ');
    return out;
}
