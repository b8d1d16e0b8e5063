// Messages described once, as tables of fields (internal to Cmdhub).
//
// A field row names the member, its JSON kind and, per codec, the key it
// travels under and the directions it takes part in: column 0 is the
// envelope codec (camelCase keys), column 1 the legacy frame codec (mostly
// capitalised keys). A codec that does not carry a field has no key for it.
// The writers, the readers and the table-driven round-trip tests of both
// codecs walk the same rows, so a key can only be written and read together,
// or be declared one-way in its row.
//
// A family table lists which cmd nums select which message class, in which
// directions, per codec; a message codec is the class's field table behind
// type-erased calls. Everything here is constant data and stateless functions:
// any thread may use it at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <json/json.h>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"
#include "command/sdk_serialize/JsonRead.h"

namespace cmdcodec {

enum class Codec : uint8_t { Envelope = 0, Legacy = 1 };
enum Way : uint8_t { kNone = 0, kWrite = 1, kRead = 2, kBoth = 3 };

// One codec's view of a field of class C.
template <class C>
struct Column {
    const char* key = nullptr;
    uint8_t way = kNone;
    // Adds the member under key to object (or, embedded, its members).
    void (*write)(const C&, Json::Value& object, const char* key, Codec) = nullptr;
    // Reads the member with the typed-read policy of JsonRead from `value`,
    // the object's member under key (null when the object has none); an
    // embedded record reads its own keys from `object`.
    void (*read)(const Json::Value* value, const Json::Value& object, C&, Codec) = nullptr;
    // A value of the shape this kind reads, away from every default.
    Json::Value (*example)(Codec) = nullptr;
    bool embedded = false;  // the member's own fields sit in the enclosing object
    size_t keyLength = 0;   // of key; no member name matches a null key
};

template <class C>
struct Field {
    Column<C> column[2];

    constexpr const Column<C>& Of(Codec c) const { return column[static_cast<int>(c)]; }
    // Written by the envelope codec, never read back (a reader that ignores
    // it gets the class default).
    constexpr Field WriteOnly() const
    {
        Field f = *this;
        f.column[0].way = kWrite;
        return f;
    }
};

template <class C, size_t N>
void WriteFields(const Field<C> (&fields)[N], const C& m, Json::Value& object, Codec codec)
{
    for (const Field<C>& f : fields) {
        const Column<C>& col = f.Of(codec);
        if (col.way & kWrite)
            col.write(m, object, col.key, codec);
    }
}

// Finds the member each row reads in one pass over the object's members
// (no lookup per row), then reads the rows in table order.
template <class C, size_t N>
void ReadFields(const Field<C> (&fields)[N], const Json::Value& object, C& m, Codec codec)
{
    const Json::Value* found[N] = {};
    if (object.isObject()) {
        for (auto it = object.begin(), end = object.end(); it != end; ++it) {
            const char* nameEnd = nullptr;
            const char* name = it.memberName(&nameEnd);
            const auto length = static_cast<size_t>(nameEnd - name);
            for (size_t i = 0; i < N; ++i) {
                const Column<C>& col = fields[i].Of(codec);
                if (col.keyLength == length && col.key && std::memcmp(col.key, name, length) == 0)
                    found[i] = &*it;
            }
        }
    }
    for (size_t i = 0; i < N; ++i) {
        const Column<C>& col = fields[i].Of(codec);
        if (col.way & kRead)
            col.read(found[i], object, m, codec);
    }
}

// An object holding every key the codec reads, each with its kind's example.
template <class C, size_t N>
Json::Value ExampleObject(const Field<C> (&fields)[N], Codec codec)
{
    Json::Value object(Json::objectValue);
    for (const Field<C>& f : fields) {
        const Column<C>& col = f.Of(codec);
        if (!(col.way & kRead))
            continue;
        const Json::Value value = col.example(codec);
        if (col.embedded) {
            for (const auto& name : value.getMemberNames())
                object[name] = value[name];
        } else {
            object[col.key] = value;
        }
    }
    return object;
}

// Kinds: how one member travels. Read(value, object, member) is only called
// when the payload parsed, with value the object's member under the row's key
// or null when it has none; a missing key or a value of the wrong kind reads
// like JsonRead has it (0, false, 0.0, the empty text, no elements).
namespace kind {

using JsonRead::OrNull;

struct Int {
    template <class M>
    static void Write(Json::Value& o, const char* k, const M& v, Codec) { o[k] = v; }
    template <class M>
    static void Read(const Json::Value* v, const Json::Value&, M& m, Codec)
    {
        m = static_cast<M>(JsonRead::AsInt(OrNull(v)));
    }
    static Json::Value Example(Codec) { return 1; }
};
struct Int64 {
    template <class M>
    static void Write(Json::Value& o, const char* k, const M& v, Codec) { o[k] = Json::Int64(v); }
    template <class M>
    static void Read(const Json::Value* v, const Json::Value&, M& m, Codec)
    {
        m = static_cast<M>(JsonRead::AsInt64(OrNull(v)));
    }
    static Json::Value Example(Codec) { return Json::Int64(5000000000LL); }
};
struct Bool {
    static void Write(Json::Value& o, const char* k, bool v, Codec) { o[k] = v; }
    static void Read(const Json::Value* v, const Json::Value&, bool& m, Codec) { m = JsonRead::AsBool(OrNull(v)); }
    static Json::Value Example(Codec) { return true; }
};
// A flag that senders read as the integer 1 or 0, never as a JSON boolean.
struct Int01 {
    static void Write(Json::Value& o, const char* k, bool v, Codec) { o[k] = v ? 1 : 0; }
    static void Read(const Json::Value* v, const Json::Value&, bool& m, Codec)
    {
        m = JsonRead::AsInt(OrNull(v)) != 0;
    }
    static Json::Value Example(Codec) { return 1; }
};
// A flag whose absence (or null) means true.
struct TrueWhenMissing {
    static void Write(Json::Value& o, const char* k, bool v, Codec) { o[k] = v; }
    static void Read(const Json::Value* v, const Json::Value&, bool& m, Codec)
    {
        m = OrNull(v).isNull() ? true : JsonRead::AsBool(*v);
    }
    static Json::Value Example(Codec) { return false; }
};
// An 8-bit signed field: written widened with its sign, read as the low 8
// bits of the integer (257 reads as 1, 200 as -56).
struct Int8 {
    static void Write(Json::Value& o, const char* k, signed char v, Codec) { o[k] = static_cast<int>(v); }
    static void Read(const Json::Value* v, const Json::Value&, signed char& m, Codec)
    {
        m = static_cast<signed char>(static_cast<uint8_t>(JsonRead::AsInt(OrNull(v))));
    }
    static Json::Value Example(Codec) { return -3; }
};
struct Double {
    static void Write(Json::Value& o, const char* k, double v, Codec) { o[k] = v; }
    static void Read(const Json::Value* v, const Json::Value&, double& m, Codec) { m = JsonRead::AsDouble(OrNull(v)); }
    static Json::Value Example(Codec) { return 2.5; }
};
// Text; a number or flag read here becomes its text.
struct Text {
    static void Write(Json::Value& o, const char* k, const std::string& v, Codec) { o[k] = v; }
    static void Read(const Json::Value* v, const Json::Value&, std::string& m, Codec)
    {
        m = JsonRead::AsString(OrNull(v));
    }
    static Json::Value Example(Codec) { return "text"; }
};
// Text read only from a JSON string, cut at its first NUL.
struct CText {
    static void Write(Json::Value& o, const char* k, const std::string& v, Codec) { o[k] = v; }
    static void Read(const Json::Value* v, const Json::Value&, std::string& m, Codec)
    {
        m = JsonRead::AsCString(OrNull(v));
    }
    static Json::Value Example(Codec) { return "ctext"; }
};
// K, but a missing key leaves the member as it was.
template <class K>
struct IfPresent {
    template <class M>
    static void Write(Json::Value& o, const char* k, const M& v, Codec c) { K::Write(o, k, v, c); }
    template <class M>
    static void Read(const Json::Value* v, const Json::Value& o, M& m, Codec c)
    {
        if (v)
            K::Read(v, o, m, c);
    }
    static Json::Value Example(Codec c) { return K::Example(c); }
};
// An address that only an accepting answer (resultType 1) carries.
struct IpWhenAccepted {
    static void Write(Json::Value& o, const char* k, const std::string& v, Codec) { o[k] = v; }
    static void Read(const Json::Value* v, const Json::Value& o, std::string& m, Codec)
    {
        if (JsonRead::Int(o, "resultType") == 1)
            m = JsonRead::AsCString(OrNull(v));
    }
    static Json::Value Example(Codec) { return "10.0.0.7"; }
};
// Integers; an empty list writes no member, and only an array is read.
struct Ints {
    template <class M>
    static void Write(Json::Value& o, const char* k, const M& v, Codec)
    {
        if (v.empty())
            return;
        Json::Value array(Json::arrayValue);
        for (int i : v)
            array.append(i);
        o[k] = array;
    }
    template <class M>
    static void Read(const Json::Value* v, const Json::Value&, M& m, Codec)
    {
        if (!v || !v->isArray())
            return;
        for (const auto& element : *v)
            m.push_back(JsonRead::AsInt(element));
    }
    static Json::Value Example(Codec)
    {
        Json::Value array(Json::arrayValue);
        array.append(1);
        array.append(666);
        return array;
    }
};
// Records, each one object with the keys of its own field table, in list
// order; an empty list writes no member. Read from an array or, with
// kObjectsToo, also from an object's member values (jsoncpp iterates both).
template <const auto& kFields, bool kObjectsToo>
struct Records {
    template <class M>
    static void Write(Json::Value& o, const char* k, const M& v, Codec c)
    {
        if (v.empty())
            return;
        Json::Value array(Json::arrayValue);
        for (const auto& entry : v) {
            Json::Value object(Json::objectValue);
            WriteFields(kFields, entry, object, c);
            array.append(std::move(object));
        }
        o[k] = std::move(array);
    }
    template <class M>
    static void Read(const Json::Value* list, const Json::Value&, M& m, Codec c)
    {
        if (!list || !(list->isArray() || (kObjectsToo && list->isObject())))
            return;
        for (const Json::Value& element : *list) {
            typename M::value_type entry;
            ReadFields(kFields, element, entry, c);
            m.push_back(std::move(entry));
        }
    }
    static Json::Value Example(Codec c)
    {
        Json::Value array(Json::arrayValue);
        array.append(ExampleObject(kFields, c));
        array.append(ExampleObject(kFields, c));
        return array;
    }
};
// A record whose keys sit in the enclosing object.
template <const auto& kFields>
struct Embedded {
    template <class M>
    static void Write(Json::Value& o, const char*, const M& v, Codec c) { WriteFields(kFields, v, o, c); }
    template <class M>
    static void Read(const Json::Value*, const Json::Value& o, M& m, Codec c) { ReadFields(kFields, o, m, c); }
    static Json::Value Example(Codec c) { return ExampleObject(kFields, c); }
};

template <class M>
struct Default;
template <>
struct Default<int32_t> { using type = Int; };
template <>
struct Default<int64_t> { using type = Int64; };
template <>
struct Default<bool> { using type = Bool; };
template <>
struct Default<double> { using type = Double; };
template <>
struct Default<signed char> { using type = Int8; };
template <>
struct Default<std::string> { using type = Text; };

template <class P>
struct MemberOf;
template <class M, class B>
struct MemberOf<M B::*> { using type = M; };

template <class C, auto M, class K>
void WriteMember(const C& m, Json::Value& o, const char* k, Codec c) { K::Write(o, k, m.*M, c); }
template <class C, auto M, class K>
void ReadMember(const Json::Value* v, const Json::Value& o, C& m, Codec c) { K::Read(v, o, m.*M, c); }

template <class C, bool V>
void WriteFixed(const C&, Json::Value& o, const char* k, Codec) { o[k] = V; }
template <class C>
void ReadNothing(const Json::Value*, const Json::Value&, C&, Codec) {}

template <class K>
constexpr bool kEmbedded = false;
template <const auto& kFields>
constexpr bool kEmbedded<Embedded<kFields>> = true;

}  // namespace kind

constexpr size_t KeyLength(const char* key) { return key ? std::char_traits<char>::length(key) : 0; }

template <class C, auto M, class K>
constexpr Column<C> MakeColumn(const char* key)
{
    return Column<C>{key,
                     static_cast<uint8_t>(key || kind::kEmbedded<K> ? kBoth : kNone),
                     &kind::WriteMember<C, M, K>,
                     &kind::ReadMember<C, M, K>,
                     &K::Example,
                     kind::kEmbedded<K>,
                     KeyLength(key)};
}

// A field of C: member M of kind K under `key` in the envelope codec and of
// kind L under `legacyKey` in the legacy frame codec (null: not carried).
template <class C, auto M, class K = typename kind::Default<typename kind::MemberOf<decltype(M)>::type>::type,
          class L = K>
constexpr Field<C> F(const char* key, const char* legacyKey = nullptr)
{
    return Field<C>{{MakeColumn<C, M, K>(key), MakeColumn<C, M, L>(legacyKey)}};
}

// A record member whose keys sit in the enclosing object, in both codecs.
template <class C, auto M, const auto& kFields>
constexpr Field<C> Embed()
{
    using K = kind::Embedded<kFields>;
    return Field<C>{{MakeColumn<C, M, K>(nullptr), MakeColumn<C, M, K>(nullptr)}};
}

// A constant the envelope codec writes for its peers and nobody reads.
template <class C, bool V>
constexpr Field<C> Fixed(const char* key)
{
    return Field<C>{{Column<C>{key, kWrite, &kind::WriteFixed<C, V>, &kind::ReadNothing<C>, &kind::Bool::Example, false,
                               KeyLength(key)},
                     Column<C>{}}};
}

// One message class behind type-erased calls, made from its field table.
struct MessageCodec {
    const std::type_info* type;
    std::shared_ptr<SDK_Message::MessageHeader> (*make)();
    std::shared_ptr<SDK_Message::MessageHeader> (*fromFrame)(const std::shared_ptr<SDK_Message::MessageFrame>&);
    // True when the message's run-time class is the class or derives from it.
    bool (*accepts)(const SDK_Message::MessageHeader&);
    // write, read and writeField take a message of the class only: one that
    // accepts took or that make or fromFrame made (they cast without a check).
    void (*write)(const SDK_Message::MessageHeader&, Json::Value& root, Codec);
    void (*read)(const Json::Value& root, SDK_Message::MessageHeader&, Codec);
    // Table checks: the rows of the class, one at a time.
    size_t fieldCount;
    const char* (*key)(size_t field, Codec);
    uint8_t (*way)(size_t field, Codec);
    bool (*embedded)(size_t field, Codec);
    Json::Value (*example)(size_t field, Codec);
    // Writes one row whatever its direction.
    void (*writeField)(const SDK_Message::MessageHeader&, size_t field, Json::Value& root, Codec);
};

namespace detail {
template <class C>
std::shared_ptr<SDK_Message::MessageHeader> Make() { return std::make_shared<C>(); }
template <class C>
std::shared_ptr<SDK_Message::MessageHeader> FromFrame(const std::shared_ptr<SDK_Message::MessageFrame>& f)
{
    return std::make_shared<C>(f);
}
// Every message is a header: no cast (which would compare a reference's
// address with null) for the classes that are the header itself.
template <class C>
bool Accepts(const SDK_Message::MessageHeader& m)
{
    if constexpr (std::is_same_v<C, SDK_Message::MessageHeader>)
        return true;
    else
        return dynamic_cast<const C*>(&m) != nullptr;
}
template <class C, const auto& kFields>
void Write(const SDK_Message::MessageHeader& m, Json::Value& root, Codec c)
{
    WriteFields(kFields, static_cast<const C&>(m), root, c);
}
template <class C, const auto& kFields>
void Read(const Json::Value& root, SDK_Message::MessageHeader& m, Codec c)
{
    ReadFields(kFields, root, static_cast<C&>(m), c);
}
template <const auto& kFields>
const char* Key(size_t i, Codec c) { return kFields[i].Of(c).key; }
template <const auto& kFields>
uint8_t WayOf(size_t i, Codec c) { return kFields[i].Of(c).way; }
template <const auto& kFields>
bool IsEmbedded(size_t i, Codec c) { return kFields[i].Of(c).embedded; }
template <const auto& kFields>
Json::Value Example(size_t i, Codec c) { return kFields[i].Of(c).example(c); }
template <class C, const auto& kFields>
void WriteField(const SDK_Message::MessageHeader& m, size_t i, Json::Value& root, Codec c)
{
    const auto& col = kFields[i].Of(c);
    col.write(static_cast<const C&>(m), root, col.key, c);
}
}  // namespace detail

template <class C, const auto& kFields>
inline constexpr MessageCodec kMessageCodec = {&typeid(C),
                                        &detail::Make<C>,
                                        &detail::FromFrame<C>,
                                        &detail::Accepts<C>,
                                        &detail::Write<C, kFields>,
                                        &detail::Read<C, kFields>,
                                        sizeof(kFields) / sizeof(kFields[0]),
                                        &detail::Key<kFields>,
                                        &detail::WayOf<kFields>,
                                        &detail::IsEmbedded<kFields>,
                                        &detail::Example<kFields>,
                                        &detail::WriteField<C, kFields>};

// The shared codecs: header only ({"timestamp"} / {"Timestamp"}: over the
// legacy codec only header-only messages carry a timestamp) and the three
// response bases.
inline constexpr Field<SDK_Message::MessageHeader> kHeaderFields[] = {
    F<SDK_Message::MessageHeader, &SDK_Message::MessageHeader::timestamp, kind::Int64>("timestamp", "Timestamp"),
};
inline constexpr Field<SDK_Message::ResponseMessage> kResponseFields[] = {
    F<SDK_Message::ResponseMessage, &SDK_Message::ResponseMessage::resultType>("resultType", "ResultType"),
    F<SDK_Message::ResponseMessage, &SDK_Message::ResponseMessage::failReason>("failReason", "FailReason"),
};
inline constexpr Field<SDK_Message::CloseResponseMessage> kCloseResponseFields[] = {
    F<SDK_Message::CloseResponseMessage, &SDK_Message::CloseResponseMessage::type>("type", "Type"),
};
inline constexpr Field<SDK_Message::LcxServerResponseMessage> kLcxServerResponseFields[] = {
    F<SDK_Message::LcxServerResponseMessage, &SDK_Message::LcxServerResponseMessage::lcxServerIp>("lcxServerIp",
                                                                                                 "LcxServerIp"),
    F<SDK_Message::LcxServerResponseMessage, &SDK_Message::LcxServerResponseMessage::lcxServerPort>("lcxServerPort",
                                                                                                   "LcxServerPort"),
};
inline constexpr const MessageCodec& kHeaderOnly = kMessageCodec<SDK_Message::MessageHeader, kHeaderFields>;
inline constexpr const MessageCodec& kResponse = kMessageCodec<SDK_Message::ResponseMessage, kResponseFields>;
inline constexpr const MessageCodec& kCloseResponse =
    kMessageCodec<SDK_Message::CloseResponseMessage, kCloseResponseFields>;
inline constexpr const MessageCodec& kLcxServerResponse =
    kMessageCodec<SDK_Message::LcxServerResponseMessage, kLcxServerResponseFields>;

// Which cmd nums select `codec`, and in which directions per codec.
struct MessageEntry {
    int nums[9] = {};
    uint8_t count = 0;
    uint8_t way = kBoth;        // envelope codec
    uint8_t legacyWay = kBoth;  // legacy frame codec
    const MessageCodec* codec = nullptr;
    bool keepPartial = false;   // envelope reader: read what a payload with a syntax error built

    constexpr MessageEntry Ways(uint8_t envelope, uint8_t legacy) const
    {
        MessageEntry e = *this;
        e.way = envelope;
        e.legacyWay = legacy;
        return e;
    }
    constexpr MessageEntry KeepPartial() const
    {
        MessageEntry e = *this;
        e.keepPartial = true;
        return e;
    }
    constexpr uint8_t WayOf(Codec c) const { return c == Codec::Envelope ? way : legacyWay; }
};

constexpr MessageEntry Nums(std::initializer_list<int> nums, const MessageCodec& codec)
{
    MessageEntry e;
    for (int n : nums)
        e.nums[e.count++] = n;
    e.codec = &codec;
    return e;
}

struct CMDHUB_EXPORT Family {
    int types[2];
    uint8_t typeCount;
    const MessageEntry* entries;
    size_t entryCount;
    int pingType = -1;          // a cmd type whose every num is header-only
    bool silentReader = false;  // envelope reader drops another family or an unknown num unprinted

    bool HasType(int type) const
    {
        for (uint8_t i = 0; i < typeCount; ++i)
            if (types[i] == type)
                return true;
        return false;
    }
    // The entry of num in direction `way` of `codec`, or null.
    const MessageEntry* Find(int num, uint8_t way, Codec codec) const;
    // The codec of class `type`, or null.
    const MessageCodec* CodecOf(const std::type_info& type) const;
};

template <size_t N>
constexpr Family MakeFamily(std::initializer_list<int> types, const MessageEntry (&entries)[N])
{
    Family f{{-1, -1}, 0, entries, N};
    for (int t : types)
        f.types[f.typeCount++] = t;
    return f;
}

// The families both codecs serve, from their converter files.
extern CMDHUB_EXPORT const Family kSessionFamily;
extern CMDHUB_EXPORT const Family kRemoteControlFamily;
extern CMDHUB_EXPORT const Family kDesktopFamily;
extern CMDHUB_EXPORT const Family kAirPlayFamily;
extern CMDHUB_EXPORT const Family kAVStreamFamily;
extern CMDHUB_EXPORT const Family kAVFileFamily;
extern CMDHUB_EXPORT const Family kPictureFamily;
extern CMDHUB_EXPORT const Family kWebRTCFamily;
extern CMDHUB_EXPORT const Family kDocFileFamily;
extern CMDHUB_EXPORT const Family kDesktopCastFamily;
extern CMDHUB_EXPORT const Family kQuizFamily;
extern CMDHUB_EXPORT const Family kMultiPictureFamily;
extern CMDHUB_EXPORT const Family kScreenGroupFamily;
extern CMDHUB_EXPORT const Family kFileShareFamily;

}  // namespace cmdcodec
