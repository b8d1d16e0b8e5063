/*
 * Fills a fresh GatewaySettings from six named settings on each call. The file is judged once,
 * before the first lookup, and that answer holds for all six, so a refused file leaves the
 * environment as the only source.
 */
#include "upgrade/GatewaySettings.h"

#include <cstdlib>

#include "common/CharacterSet.h"
#include "common/PathUtils.h"
#include "platform/fs/FileFacts.h"
#include "platform/ini/Profile.h"
#include "platform/log/Logger.h"

namespace {

constexpr size_t kMaxSettingBytes = 4096;

bool FileIsPrivate(const std::string& file)
{
    ks::platform::PathFacts facts;
    if (!ks::platform::FactsOfPath(file, &facts))
        return false;
    // The mask 077 covers the group's and others' rights: mode 0600 leaves 0 and passes, 0640
    // leaves 040 and is refused.
    if (!facts.regularFile || !facts.ownedByThisUser || (facts.permissions & 077) != 0) {
        KSLOG(2) << "ignoring " << file << ": it must be a regular file of this user that only the user can read";
        return false;
    }
    return true;
}

}  // namespace

GatewaySettings ReadGatewaySettings(const std::string& settingsFile)
{
    std::string file = settingsFile;
    if (file.empty())
        file = CharacterSet::WstringToString(TQUtils::PathUtils::GetShareAppWPath()) + "/Gateway.ini";
    const bool useFile = FileIsPrivate(file);
    auto setting = [&](const char* name) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset and falls through to the file.
        if (value && *value)
            return std::string(value);
        std::string fromFile;
        if (useFile)
            ks::platform::ReadProfileString(file, "GATEWAY", name, kMaxSettingBytes, &fromFile);
        return fromFile;
    };
    GatewaySettings s;
    s.release.baseUrl = setting("KS_UPDATE_GATEWAY_URL");
    s.test.baseUrl = setting("KS_UPDATE_GATEWAY_TEST_URL");
    s.release.headerAppKey = s.test.headerAppKey = setting("KS_UPDATE_HEADER_APP_KEY");
    s.release.signSecret = setting("KS_UPDATE_SIGN_SECRET");
    s.test.signSecret = setting("KS_UPDATE_TEST_SIGN_SECRET");
    s.appKey = setting("KS_UPDATE_APP_KEY");
    return s;
}
