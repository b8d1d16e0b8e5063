/*
 * Checks the codec tables by using them as their own expectation: examples, keys and directions
 * all come from the rows. CheckFamily pairs each number of an entry with the family's types and
 * passes the pair to CheckEntry. That decodes the payload built by ExamplePayload, compares the
 * message row by row, then encodes the same message and compares the keys and values that come
 * out. Nothing is kept between checks, and the Wire alone decides which codec and framing are
 * used. The two family lists supply the tables to run through it.
 */
#include "TableCheck.h"

#include <set>
#include <typeinfo>

#include <gtest/gtest.h>
#include <json/json.h>

#include "CodecTestUtil.h"

namespace tablecheck {
namespace {

using cmdcodec::Codec;
using cmdcodec::MessageCodec;

// An embedded row has no key of its own on the wire; the members of its example stand directly in
// the payload, so their names are the keys.
std::set<std::string> KeysOfRow(const MessageCodec& codec, size_t i, Codec c)
{
    if (!codec.embedded(i, c))
        return {codec.key(i, c)};
    return codectest::Keys(codec.example(i, c));
}

// The ASSERTs leave only this function, so CheckFamily still goes on to the next number.
void CheckEntry(const cmdcodec::MessageEntry& entry, int type, int num, const Wire& wire)
{
    const Codec c = wire.codec();
    const MessageCodec& codec = *entry.codec;
    SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(num) + " " + codec.type->name());
    const Json::Value example = ExamplePayload(codec, c);
    std::set<std::string> written, both;
    for (size_t i = 0; i < codec.fieldCount; ++i) {
        const uint8_t way = codec.way(i, c);
        if (way == cmdcodec::kNone)
            continue;
        for (const auto& key : KeysOfRow(codec, i, c)) {
            // A row that is only read lands in neither set, so its key makes the comparison of
            // written keys fail if it turns up in the output without another row writing it.
            if (way & cmdcodec::kWrite)
                written.insert(key);
            if (way == cmdcodec::kBoth)
                both.insert(key);
        }
    }

    std::shared_ptr<SDK_Message::MessageHeader> message;
    // For an entry that is only written, message stays null here and is made further down.
    if (entry.WayOf(c) & cmdcodec::kRead) {
        auto decoded = wire.Decode(type, num, example.toStyledString());
        ASSERT_EQ(decoded.size(), 1u);
        message = decoded.front();
        ASSERT_TRUE(*codec.type == typeid(*message)) << typeid(*message).name();
        EXPECT_EQ(message->cmdType, static_cast<char>(type));
        EXPECT_EQ(message->cmdNum, static_cast<char>(num));
        for (size_t i = 0; i < codec.fieldCount; ++i) {
            if (!(codec.way(i, c) & cmdcodec::kRead))
                continue;
            // The row's own writer puts the member back into JSON, so every class can be compared
            // with the example without knowing its fields. A row that was not read gives a value
            // unlike the example's.
            Json::Value probe(Json::objectValue);
            codec.writeField(*message, i, probe, c);
            for (const auto& key : KeysOfRow(codec, i, c))
                EXPECT_EQ(probe[key], example[key]) << "row \"" << key << "\" not read";
        }
    }
    if (!(entry.WayOf(c) & cmdcodec::kWrite))
        return;
    if (!message) {
        // Only written: fill the rows through the class's own reader.
        message = codec.make();
        codec.read(example, *message, c);
    }
    // A message from codec.make() never passed through Decode, so its type and number have to be
    // set before it can be encoded.
    message->version = 69;
    message->cmdType = static_cast<char>(type);
    message->cmdNum = static_cast<char>(num);
    std::string payload;
    ASSERT_TRUE(wire.Encode(message, &payload)) << "nothing written";
    const Json::Value out = codectest::ParseJson(payload);
    // Equal sets: an extra key fails just like an absent one.
    EXPECT_EQ(codectest::Keys(out), written) << payload;
    for (const auto& key : both)
        EXPECT_EQ(out[key], example[key]) << "row \"" << key << "\" changed on its way back";
}

}  // namespace

// Embedded members are copied to the top level, giving the same names that KeysOfRow lists. Rows
// that are only written are left out.
Json::Value ExamplePayload(const MessageCodec& codec, Codec c)
{
    Json::Value object(Json::objectValue);
    for (size_t i = 0; i < codec.fieldCount; ++i) {
        if (!(codec.way(i, c) & cmdcodec::kRead))
            continue;
        const Json::Value value = codec.example(i, c);
        if (codec.embedded(i, c)) {
            for (const auto& name : value.getMemberNames())
                object[name] = value[name];
        } else {
            object[codec.key(i, c)] = value;
        }
    }
    return object;
}

void CheckFamily(const char* name, const cmdcodec::Family& family, const Wire& wire)
{
    SCOPED_TRACE(name);
    for (size_t e = 0; e < family.entryCount; ++e) {
        const auto& entry = family.entries[e];
        // Zero means the wire's codec carries this entry in neither direction.
        if (!entry.WayOf(wire.codec()))
            continue;
        // Every number is checked under every type but the ping type: two types, one of them ping,
        // and three numbers make three checks.
        for (uint8_t t = 0; t < family.typeCount; ++t) {
            if (family.types[t] == family.pingType)
                continue;  // every num of it is header-only
            for (uint8_t n = 0; n < entry.count; ++n)
                CheckEntry(entry, family.types[t], entry.nums[n], wire);
        }
    }
}

// LegacyFamilies cuts off the last two entries, so ScreenGroup and FileShare must stay at the end;
// a new family goes before them.
std::vector<NamedFamily> EnvelopeFamilies()
{
    using namespace cmdcodec;
    return {{"Session", &kSessionFamily},         {"RemoteControl", &kRemoteControlFamily},
            {"Desktop", &kDesktopFamily},         {"AirPlay", &kAirPlayFamily},
            {"AVStream", &kAVStreamFamily},       {"AVFile", &kAVFileFamily},
            {"Picture", &kPictureFamily},         {"WebRTC", &kWebRTCFamily},
            {"DocFile", &kDocFileFamily},         {"DesktopCast", &kDesktopCastFamily},
            {"Quiz", &kQuizFamily},               {"MultiPicture", &kMultiPictureFamily},
            {"ScreenGroup", &kScreenGroupFamily}, {"FileShare", &kFileShareFamily}};
}

std::vector<NamedFamily> LegacyFamilies()
{
    auto families = EnvelopeFamilies();
    // 14 families become 12.
    families.resize(families.size() - 2);  // no screen-group or file-share frames
    return families;
}

}  // namespace tablecheck
