/*
 * Reads the service address and product codes from the environment on each call, falling back to a
 * default when a variable is unset or empty.
 */
#include "cloudlog/CloudLogSettings.h"

#include <cstdlib>

namespace cloudlog {

namespace {

std::string FromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    return value;
}

}  // namespace

std::string DefaultServiceUrl()
{
    std::string url = FromEnvironment("KS_CLOUDLOG_SERVICE_URL", "https://api.kavroshare.com");
    // Callers append paths that begin with "/", so one trailing slash is dropped.
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string ProductCode(bool serverModule)
{
    return FromEnvironment(serverModule ? "KS_CLOUDLOG_SERVER_PRODUCT_CODE" : "KS_CLOUDLOG_PRODUCT_CODE", "");
}

}  // namespace cloudlog
