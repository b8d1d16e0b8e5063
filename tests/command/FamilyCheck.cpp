#include "FamilyCheck.h"

#include <unistd.h>

#include <cstdio>
#include <set>

#include <google/protobuf/io/coded_stream.h>

#include "command/sdk_serialize/DifferentProtocol.h"

namespace familycheck {
namespace {

bool ParsePayload(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

KavroMessage ParseBare(const DataBuffer& bytes)
{
    KavroMessage env;
    EXPECT_TRUE(env.ParseFromArray(bytes.data, bytes.length));
    return env;
}

std::string Payload(const MessagePtr& m)
{
    auto bytes = DifferentProtocol::Serialize(m, false);
    if (!bytes)
        return "<nothing serialised>";
    return ParseBare(*bytes).payload();
}

}  // namespace

std::string CaptureStdout(const std::function<void()>& fn)
{
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    std::rewind(sink);
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0)
        out.append(chunk, n);
    std::fclose(sink);
    return out;
}

void CheckRoundTrip(const RoundTripCase& c)
{
    SCOPED_TRACE(c.name);
    MessagePtr original = c.make();
    auto bytes = DifferentProtocol::Serialize(original, false);
    ASSERT_TRUE(bytes) << "nothing serialised";

    KavroMessage env = ParseBare(*bytes);
    EXPECT_EQ(env.version(), 69);
    EXPECT_EQ(env.cmdtype(), original->cmdType);
    EXPECT_EQ(env.cmdnum(), original->cmdNum);
    EXPECT_EQ(static_cast<uint32_t>(env.sequence()), kSequence);
    EXPECT_EQ(env.timestamp(), kTimestamp);
    EXPECT_EQ(original->text, env.payload()) << "the log text is the payload written";

    Json::Value root;
    ASSERT_TRUE(ParsePayload(env.payload(), root)) << env.payload();
    ASSERT_TRUE(root.isObject());
    std::set<std::string> expected, written;
    for (const auto& k : c.keys) {
        expected.insert(k.first);
        if (root.isMember(k.first)) {
            EXPECT_EQ(root[k.first].type(), k.second) << "kind of \"" << k.first << "\"";
        }
    }
    for (const auto& name : root.getMemberNames())
        written.insert(name);
    EXPECT_EQ(written, expected);

    std::string printed;
    std::list<MessagePtr> decoded;
    printed = CaptureStdout([&] { decoded = DifferentProtocol::Deserialize("familycheck", bytes, false); });
    EXPECT_EQ(printed, "");
    ASSERT_EQ(decoded.size(), 1u);
    const MessagePtr& back = decoded.front();
    EXPECT_EQ(typeid(*back), typeid(*original)) << typeid(*back).name();
    EXPECT_EQ(back->version, 69);
    EXPECT_EQ(back->cmdType, original->cmdType);
    EXPECT_EQ(back->cmdNum, original->cmdNum);
    EXPECT_EQ(back->sequence, kSequence);
    EXPECT_EQ(back->timestamp, kTimestamp);
    EXPECT_EQ(back->text, env.payload());
    EXPECT_EQ(Payload(back), env.payload()) << "a written key was not read back into its field";
}

void CheckReject(const RejectCase& c)
{
    SCOPED_TRACE(c.name);
    if (c.make) {
        MessagePtr m = c.make();
        m->text = "kept";
        std::shared_ptr<DataBuffer> bytes;
        EXPECT_EQ(CaptureStdout([&] { bytes = DifferentProtocol::Serialize(m, true); }), c.printed);
        EXPECT_FALSE(bytes);
        EXPECT_EQ(m->text, "kept") << "a message that is not serialised keeps its text";
        return;
    }
    std::string printed;
    auto decoded = DecodeBare(c.cmdType, c.cmdNum, "{}", &printed);
    EXPECT_EQ(printed, c.printed);
    EXPECT_TRUE(decoded.empty());
}

std::list<MessagePtr> DecodeBare(int cmdType, int cmdNum, const std::string& payload, std::string* printed)
{
    auto bytes = BuildEnvelope(cmdType, cmdNum, kSequence, kTimestamp, payload, false);
    std::list<MessagePtr> decoded;
    std::string out = CaptureStdout([&] { decoded = DifferentProtocol::Deserialize("familycheck", bytes, false); });
    if (printed)
        *printed = out;
    return decoded;
}

void CheckBuilder(const BuilderCase& c)
{
    SCOPED_TRACE(c.name);
    auto bytes = c.build();
    ASSERT_TRUE(bytes);
    // Every builder frames for the command channel: the varint length first.
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes->data), bytes->length);
    uint32_t length = 0;
    ASSERT_TRUE(in.ReadVarint32(&length));
    const int prefix = in.CurrentPosition();
    ASSERT_EQ(static_cast<int64_t>(length), static_cast<int64_t>(bytes->length) - prefix);
    KavroMessage env;
    ASSERT_TRUE(env.ParseFromArray(bytes->data + prefix, static_cast<int>(length)));
    EXPECT_EQ(env.version(), 69);
    EXPECT_EQ(env.cmdtype(), c.cmdType);
    EXPECT_EQ(env.cmdnum(), c.cmdNum);
    EXPECT_EQ(static_cast<uint32_t>(env.sequence()), c.sequence);
    EXPECT_GT(env.timestamp(), 1500000000000LL) << "stamped from the millisecond clock";

    Json::Value got, want;
    ASSERT_TRUE(ParsePayload(env.payload(), got)) << env.payload();
    if (c.payload.empty()) {
        want = Json::Value(Json::objectValue);
        want["timestamp"] = Json::Int64(env.timestamp());
    } else {
        ASSERT_TRUE(ParsePayload(c.payload, want)) << "bad expected payload in the case";
    }
    EXPECT_EQ(got, want) << env.payload();
}

}  // namespace familycheck
