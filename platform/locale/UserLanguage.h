// The user's default language as a Windows language identifier, taken from the
// POSIX locale (LC_ALL, then LC_MESSAGES, then LANG). The code above keeps its
// table of identifiers; this is the only place that knows about locales.
#pragma once

#include <string>

namespace ks::platform {

// "fr_CA.UTF-8" -> 3084; a language without a known region takes its primary
// (default-region) identifier; "C", "POSIX", empty or unknown -> 1033 (English).
unsigned short LanguageIdFromLocale(const std::string& locale);

// The identifier of the current environment's locale.
unsigned short GetUserDefaultLangID();

}  // namespace ks::platform
