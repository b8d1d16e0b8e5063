// Text that a sender chose (its device name, the names of its files) on its
// way to a widget. Senders are any host of the network: a name may be a
// megabyte of nested markup, and Qt's rich-text layout recurses per nesting
// level (a deep enough name overflows the stack, a shallower one freezes the
// GUI thread). Such text is therefore always cut here and then set as plain
// text, or escaped with QString::toHtmlEscaped() where it sits inside a
// rich-text template.
#pragma once

#include <QString>

#include <string>

// Longest sender text shown, in UTF-16 units; a longer one is cut and ends
// with an ellipsis. Device names of real senders are a few words.
constexpr int kMaxPeerTextLength = 64;

// The shown form of a sender's text: PlainPeerText cut to
// kMaxPeerTextLength, line breaks and other control characters as blanks,
// invalid UTF-8 as replacement characters.
QString PeerText(const std::string& utf8);
QString PeerText(const QString& text);
