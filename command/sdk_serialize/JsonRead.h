// Typed reads of JSON payload keys, shared by every family reader.
//
// Payloads come from any host on the LAN. jsoncpp throws when a value cannot be
// converted (a text read as a number, 2^40 read as an int, an object indexed
// by key when the root is an array), and a throw must never leave a converter.
// So every family reads through these functions, which apply one policy: a
// value of the wrong kind reads exactly like a missing key (0, 0.0, false, the
// empty text, no elements), and the message is still delivered.
//
// Within the right kind jsoncpp's own conversions hold: a real read into an
// int is truncated toward zero, true and false read as 1 and 0, a number read
// as a flag is true when not 0, a number read with String becomes its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/json.h>

#include "cmdhub_export.h"

namespace JsonRead {

// The value of `key` in `object`; JSON null when `object` is not an object or
// has no such key.
CMDHUB_EXPORT const Json::Value& Member(const Json::Value& object, const char* key);
// *value, or JSON null for a missing one.
inline const Json::Value& OrNull(const Json::Value* value) { return value ? *value : Json::Value::nullSingleton(); }

// Conversions of one value.
CMDHUB_EXPORT int32_t AsInt(const Json::Value& value);
CMDHUB_EXPORT int64_t AsInt64(const Json::Value& value);
CMDHUB_EXPORT bool AsBool(const Json::Value& value);
CMDHUB_EXPORT double AsDouble(const Json::Value& value);
CMDHUB_EXPORT std::string AsString(const Json::Value& value);   // numbers and flags become text
CMDHUB_EXPORT std::string AsCString(const Json::Value& value);  // a JSON string only, cut at its first NUL

// The conversion of one key.
inline int32_t Int(const Json::Value& o, const char* key) { return AsInt(Member(o, key)); }

// Parses a payload with jsoncpp's reader in the classic configuration
// (comments allowed, any value as the root, nesting up to 1000 deep). False when it does not parse,
// including the reader's own throw on nesting deeper than its stack limit.
// With keepPartial the values read before a syntax error stay in root (one
// reader, the desktop prepare response, reads whatever the reader built).
CMDHUB_EXPORT bool Parse(const std::string& payload, Json::Value& root, bool keepPartial = false);
// The same over size bytes at text (a payload that is not a std::string).
CMDHUB_EXPORT bool ParseText(const char* text, size_t size, Json::Value& root, bool keepPartial = false);

}  // namespace JsonRead
