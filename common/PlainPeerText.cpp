/*
 * Turns untrusted text into bounded, printable UTF-8 in one pass, decoding a sequence at a time
 * and counting its UTF-16 width.
 */
#include "common/PlainPeerText.h"

#include <cstdint>

#include "platform/text/Utf8.h"

namespace {

bool IsControl(uint32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
           codePoint == 0x2029;
}

}  // namespace

std::string PlainPeerText(const std::string& text, std::size_t maxUnits)
{
    std::string out;
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const ks::platform::Utf8Step step = ks::platform::NextUtf8(text, i);
        const std::size_t width = step.codePoint > 0xFFFF ? 2 : 1;
        // Tested before appending, so a two-unit character is kept whole or left out: with
        // maxUnits 3, "ab" plus an emoji needs 4 and gives "ab" and the ellipsis.
        if (units + width > maxUnits) {
            out += "\u2026";
            break;
        }
        if (step.valid && IsControl(step.codePoint))
            out += ' ';
        else if (step.valid)
            out.append(text, i, step.length);
        else
            out += "\uFFFD";
        i += step.length;
        units += width;
    }
    return out;
}
