// Internal to Commonry: a new uuid in the receiver's text form, 36 characters
// "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" (upper-case hexadecimal
// except the third group, no braces). Peers compare these texts as they are.
#pragma once

#include <string>

namespace commonry {
std::string NewUuidText();  // empty when no GUID could be made
}
