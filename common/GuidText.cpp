/*
 * Formats a newly created platform GUID as text.
 */
#include "common/GuidText.h"

#include <boost/format.hpp>

#include "platform/sys/System.h"

namespace commonry {

std::string NewUuidText()
{
    ks::platform::Guid g;
    if (!ks::platform::CreateGuid(&g))
        return std::string();
    boost::format f("%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X");
    f % g.Data1 % g.Data2 % g.Data3;
    // Without the cast, boost would print each byte as a character, not a number.
    for (uint8_t b : g.Data4)
        f % static_cast<unsigned>(b);
    return f.str();
}

}  // namespace commonry
