// Text that a peer chose (a device or host name, a file name, a reason) as
// this receiver shows or logs it. Peers are any host of the network: a name
// may be a megabyte of nested markup or broken UTF-8, so such text is always
// cut here first and then shown as plain text.
#pragma once

#include <cstddef>
#include <string>

#include "commonry_export.h"

// At most `maxUnits` UTF-16 units of the text (what a Qt widget counts; a
// character beyond U+FFFF takes two, and is never cut in half), a longer text
// ending with an ellipsis (U+2026) after them; line breaks and other control
// characters as blanks; each ill-formed UTF-8 sequence (stray continuation
// byte, overlong form, surrogate, beyond U+10FFFF, cut short: the longest
// start of a valid sequence, else one byte) as one U+FFFD. UTF-8 in, UTF-8
// out.
COMMONRY_EXPORT std::string PlainPeerText(const std::string& text, std::size_t maxUnits);

// What a log line quotes of a peer's short text (a uuid, a file name): real
// ones are a few dozen characters.
constexpr std::size_t kMaxLoggedPeerText = 128;

// The form a log line quotes a peer's short text in.
inline std::string LoggedPeerText(const std::string& text)
{
    return PlainPeerText(text, kMaxLoggedPeerText);
}
