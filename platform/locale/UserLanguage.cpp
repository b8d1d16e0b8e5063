/*
 * Turns a POSIX locale name into a numeric language identifier. The first non-empty environment
 * variable supplies the name, which is cut, split and case-normalised, then looked up in a fixed
 * table, with its region first and by language alone after that. What matches nothing ends as
 * English, so callers have no failure to handle.
 */
#include "platform/locale/UserLanguage.h"

#include <cctype>
#include <cstdlib>

namespace ks::platform {
namespace {

struct LocaleId {
    const char* locale;  // "ll_RR" or "ll" for the language's default region
    // For fr_CA, 12 | 3 << 10 gives 3084; the other fr entries share the 12.
    unsigned short id;
};

// Windows language identifiers (primary language | sublanguage << 10) of the
// locales we can tell apart. Regions not listed fall back to the language's
// default entry (the bare "ll" line).
const LocaleId kLocaleIds[] = {
    {"zh_CN", 2052}, {"zh_SG", 4100}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_MO", 5124}, {"zh", 2052},
    {"fr_FR", 1036}, {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr_LU", 5132}, {"fr_MC", 6156},
    {"fr", 1036},    {"de_DE", 1031}, {"de_CH", 2055}, {"de_AT", 3079}, {"de_LU", 4103}, {"de_LI", 5127},
    {"de", 1031},    {"ja_JP", 1041}, {"ja", 1041},    {"es_ES", 3082}, {"es_MX", 2058}, {"es", 3082},
    {"it_IT", 1040}, {"it_CH", 2064}, {"it", 1040},    {"ru_RU", 1049}, {"ru", 1049},    {"pl_PL", 1045},
    {"pl", 1045},    {"uk_UA", 1058}, {"uk", 1058},    {"cs_CZ", 1029}, {"cs", 1029},    {"tr_TR", 1055},
    {"tr", 1055},    {"nl_NL", 1043}, {"nl_BE", 2067}, {"nl", 1043},    {"id_ID", 1057}, {"id", 1057},
    {"fi_FI", 1035}, {"fi", 1035},    {"ko_KR", 1042}, {"ko", 1042},    {"en_US", 1033}, {"en_GB", 2057},
    {"en", 1033},
};

constexpr unsigned short kEnglish = 1033;

}  // namespace

unsigned short LanguageIdFromLocale(const std::string& locale)
{
    // "ll_RR.codeset@modifier" -> "ll_RR"
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return kEnglish;
    const size_t sep = name.find_first_of("_-");
    std::string lang = name.substr(0, sep);
    std::string region = sep == std::string::npos ? std::string() : name.substr(sep + 1);
    // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte may be.
    for (char& c : lang)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : region)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The table joins with an underscore, so "FR-ca" becomes "fr_CA" here and still finds 3084.
    const std::string full = region.empty() ? lang : lang + "_" + region;
    for (const auto& e : kLocaleIds)
        if (full == e.locale)
            return e.id;
    // "de_XX" has no entry of its own and gets 1031 from "de".
    for (const auto& e : kLocaleIds)
        if (lang == e.locale)
            return e.id;
    return kEnglish;
}

unsigned short GetUserDefaultLangID()
{
    // A variable set to nothing is passed over, but "C" in LC_ALL ends the search with English,
    // whatever LANG says.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v)
            return LanguageIdFromLocale(v);
    }
    return kEnglish;
}

}  // namespace ks::platform
