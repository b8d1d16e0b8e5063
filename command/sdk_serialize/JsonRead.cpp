#include "command/sdk_serialize/JsonRead.h"

#include <cmath>
#include <limits>
#include <memory>

namespace JsonRead {
namespace {
const Json::Value& Null()
{
    static const Json::Value null;
    return null;
}

bool RealIn(double d, double lo, double hi) { return !std::isnan(d) && d >= lo && d <= hi; }
}  // namespace

const Json::Value& Member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return Null();
    const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
    return v ? *v : Null();
}

int32_t AsInt(const Json::Value& v)
{
    // One conversion call a kind: each accessor of jsoncpp checks the kind
    // again, and these reads run for every integer of every payload.
    switch (v.type()) {
    case Json::intValue: {
        const Json::Int64 i = v.asInt64();
        return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()
                   ? static_cast<int32_t>(i)
                   : 0;
    }
    case Json::uintValue: {
        const Json::UInt64 u = v.asUInt64();
        return u <= static_cast<Json::UInt64>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(u) : 0;
    }
    case Json::realValue: {
        const double d = v.asDouble();
        return RealIn(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())
                   ? static_cast<int32_t>(d)
                   : 0;
    }
    case Json::booleanValue:
        return v.asBool() ? 1 : 0;
    default:
        return 0;
    }
}

int64_t AsInt64(const Json::Value& v)
{
    switch (v.type()) {
    case Json::intValue:
        return v.asInt64();
    case Json::uintValue: {
        const Json::UInt64 u = v.asUInt64();
        return u <= static_cast<Json::UInt64>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
    }
    case Json::realValue: {
        const double d = v.asDouble();
        // 2^63 is the first double above the range; the lower bound is exact.
        return (!std::isnan(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                   ? static_cast<int64_t>(d)
                   : 0;
    }
    case Json::booleanValue:
        return v.asBool() ? 1 : 0;
    default:
        return 0;
    }
}

bool AsBool(const Json::Value& v)
{
    switch (v.type()) {
    case Json::booleanValue:
        return v.asBool();
    case Json::intValue:
        return v.asInt64() != 0;
    case Json::uintValue:
        return v.asUInt64() != 0;
    case Json::realValue:
        return v.asDouble() != 0.0;  // NaN is not 0: true, as jsoncpp has it
    default:
        return false;
    }
}

double AsDouble(const Json::Value& v)
{
    switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
        return v.asDouble();
    default:
        return 0.0;
    }
}

std::string AsString(const Json::Value& v)
{
    switch (v.type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
        return v.asString();
    default:
        return std::string();
    }
}

std::string AsCString(const Json::Value& v)
{
    if (!v.isString())
        return std::string();
    const char* c = v.asCString();
    return c ? std::string(c) : std::string();
}

bool Parse(const std::string& payload, Json::Value& root, bool keepPartial)
{
    return ParseText(payload.data(), payload.size(), root, keepPartial);
}

bool ParseText(const char* text, size_t size, Json::Value& root, bool keepPartial)
{
    // One reader per thread, built once: building one costs more than parsing
    // a typical payload. The builder's defaults are those of the classic
    // reader: any value as the root, comments kept.
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    try {
        if (reader->parse(text, text + size, &root, nullptr))
            return true;
        if (keepPartial)
            return false;
    } catch (const std::exception&) {
        // The reader throws past its nesting limit; that payload does not parse
        // and what it built so far is not kept.
    }
    root = Json::Value();
    return false;
}

}  // namespace JsonRead
