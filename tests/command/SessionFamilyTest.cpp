// Ping and Session families: every number round-trips through real bytes with
// exactly the keys its table gives; numbers outside the family print and give
// nothing in both directions.
#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"
#include "command/sdk_serialize/SessionConverter.h"

using namespace codectest;
using namespace SDK_Session;
using SDK_Message::MessageHeader;

namespace {

// Makes every string differ by id, so two devices in one list can't pass for each other.
// Device("a", {{1, 2}}) has identity "a", name "name-a", deviceVersion "3.2.a" and one function of
// type 1 in state 2. Type 13 and protoVersion 2 are the same for each device.
DeviceInfo Device(const std::string& id, std::initializer_list<std::pair<int, int>> functions)
{
    DeviceInfo d;
    d.identity = id;
    d.name = "name-" + id;
    d.type = 13;
    d.protoVersion = 2;
    d.deviceVersion = "3.2." + id;
    for (auto f : functions) {
        DeviceInfo::Function fn;
        fn.type = f.first;
        fn.state = f.second;
        d.functions.push_back(fn);
    }
    return d;
}

// Compares member by member, so a failure names the member that differs. The function lists are
// walked in step and must agree in order as well as in content.
void ExpectSameDevice(const DeviceInfo& a, const DeviceInfo& b)
{
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.protoVersion, b.protoVersion);
    EXPECT_EQ(a.deviceVersion, b.deviceVersion);
    // i moves forward without an end check, so unequal lengths have to stop the walk here. ASSERT
    // leaves only this helper; the calling check goes on.
    ASSERT_EQ(a.functions.size(), b.functions.size());
    auto i = a.functions.begin();
    for (const auto& f : b.functions) {
        EXPECT_EQ(i->type, f.type);
        EXPECT_EQ(i->state, f.state);
        ++i;
    }
}

// Fits a device with at least one function. The "functions" key is left out for an empty list, so
// the 1/15 case spells out its five keys instead of using this set.
const std::set<std::string> kDeviceKeys = {"identity", "name", "type", "protoVersion", "deviceVersion", "functions"};

// keys is taken by value, so the shared constant passed in stays as it is. A name already in the
// set is simply kept once.
std::set<std::string> With(std::set<std::string> keys, std::initializer_list<std::string> more)
{
    keys.insert(more);
    return keys;
}

// The case for a number that carries no class of its own: "timestamp" is the one key in its
// payload. type and num are captured by value because the maker runs after this function has
// returned.
RoundTripCase HeaderOnly(int type, int num)
{
    return {std::to_string(type) + "/" + std::to_string(num) + " header only",
            [=] { return Filled<MessageHeader>(type, num); },
            {"timestamp"},
            [](const MessageHeader& sent, const MessageHeader& got) {
                // Asks for the exact class. A message of a class derived from MessageHeader would
                // carry the right timestamp too, but fails here.
                EXPECT_EQ(typeid(got), typeid(MessageHeader));
                EXPECT_EQ(got.timestamp, sent.timestamp);
            }};
}

// One case for any class whose payload is a single boolean. The member pointer picks the field for
// both the maker and the check, so Flag<FullScreenMessage>(5, "fullScreen",
// &FullScreenMessage::fullScreen) gives case "1/5" with the key set {"fullScreen"} and expects
// fullScreen to come back true.
template <class T>
RoundTripCase Flag(int num, const char* key, bool T::*member)
{
    return {"1/" + std::to_string(num),
            [=] {
                // Filled returns a pointer to a T, so the member pointer is applied to the
                // dereferenced message. The flag is set to true, the value the check looks for
                // after decoding.
                auto m = Filled<T>(1, num);
                (*m).*member = true;
                return m;
            },
            {key},
            [=](const MessageHeader&, const MessageHeader& got) { EXPECT_TRUE(As<T>(got).*member); }};
}

// Each case is a name, a function that makes the message, the exact set of payload keys, and a
// check that gets the message sent and the one decoded. A new number in the family needs a case
// here, since the test only runs what this list holds.
std::vector<RoundTripCase> SessionCases()
{
    std::vector<RoundTripCase> cases;
    // Type 0 is header-only whatever its number. 200 lies above 127, the top of a signed char, so
    // it also covers a number that turns negative where char is signed.
    for (int num : {0, 5, 200})
        cases.push_back(HeaderOnly(0, num));
    // These numbers of type 1 also travel as a bare header, mixed in with numbers below that have
    // classes of their own.
    for (int num : {2, 102, 7, 8, 13})
        cases.push_back(HeaderOnly(1, num));

    // Every member gets a value of its own, so two swapped fields would show. 666 in the function
    // list is above 255 and would not survive being cut to one byte. originIp is set to a real
    // address for the same reason: an empty result proves something only if a non-empty value was
    // sent.
    cases.push_back({"1/1 connect request",
                     [] {
                         auto m = Filled<ConnectRequestMessage>(1, 1);
                         m->deviceName = "Phone";
                         m->deviceType = 3;
                         m->pinCode = "A1B2C3";
                         m->connectType = 2;
                         m->deviceVersion = "5.0";
                         m->functions = {1, 666, 3};
                         m->deviceUuid = "uuid-1";
                         m->originIp = "10.0.0.9";
                         return m;
                     },
                     {"deviceName", "deviceType", "pinCode", "connectType", "deviceVersion", "functions", "deviceUuid",
                      "originIp"},
                     [](const MessageHeader& s, const MessageHeader& g) {
                         const auto& a = As<ConnectRequestMessage>(s);
                         const auto& b = As<ConnectRequestMessage>(g);
                         EXPECT_EQ(b.deviceName, a.deviceName);
                         EXPECT_EQ(b.deviceType, a.deviceType);
                         EXPECT_EQ(b.pinCode, a.pinCode);
                         EXPECT_EQ(b.connectType, a.connectType);
                         EXPECT_EQ(b.deviceVersion, a.deviceVersion);
                         EXPECT_EQ(b.functions, a.functions);
                         EXPECT_EQ(b.deviceUuid, a.deviceUuid);
                         EXPECT_EQ(b.originIp, "") << "written, never read";
                     }});
    // An empty function list is left out rather than written as an empty array: seven keys here
    // against eight in the case above. On the way back, the absent key has to read as an empty
    // list.
    cases.push_back({"1/1 without functions",
                     [] { return Filled<ConnectRequestMessage>(1, 1); },
                     {"deviceName", "deviceType", "pinCode", "connectType", "deviceVersion", "deviceUuid", "originIp"},
                     [](const MessageHeader&, const MessageHeader& g) {
                         EXPECT_TRUE(As<ConnectRequestMessage>(g).functions.empty());
                     }});
    // The key set has 14 names, two of which, isInSameNetwork and isWindowsSupportAirPlay, are not
    // set by the maker. They are written all the same, and the check looks them up in the JSON
    // text.
    cases.push_back({"1/101 connect response",
                     [] {
                         auto m = Filled<ConnectResponseMessage>(1, 101);
                         m->resultType = 1;
                         m->failReason = "none";
                         m->receiverType = 4;
                         m->receiverName = "Room";
                         m->receiverVersion = "3.2.0.1";
                         m->deviceUuid = "rx";
                         m->maxWindowCount = 9;
                         m->controlMode = 1;
                         m->functions = {666};
                         m->flavor = "std";
                         m->touchable = true;
                         // Sent as false on purpose: the decoded member is expected to be true, so
                         // only a false on the wire can tell writing and reading apart.
                         m->supportKeyboard = false;
                         return m;
                     },
                     {"resultType", "failReason", "receiverType", "receiverName", "receiverVersion", "deviceUuid",
                      "maxWindowCount", "controlMode", "functions", "flavor", "touchable", "isInSameNetwork",
                      "isWindowsSupportAirPlay", "supportKeyboard"},
                     [](const MessageHeader& s, const MessageHeader& g) {
                         const auto& a = As<ConnectResponseMessage>(s);
                         const auto& b = As<ConnectResponseMessage>(g);
                         EXPECT_EQ(b.resultType, 1);
                         EXPECT_EQ(b.failReason, "none");
                         EXPECT_EQ(b.receiverType, 4);
                         EXPECT_EQ(b.receiverName, a.receiverName);
                         EXPECT_EQ(b.receiverVersion, a.receiverVersion);
                         EXPECT_EQ(b.deviceUuid, "rx");
                         EXPECT_EQ(b.maxWindowCount, 9);
                         EXPECT_EQ(b.controlMode, 1);
                         EXPECT_EQ(b.functions, a.functions);
                         EXPECT_EQ(b.flavor, "std");
                         EXPECT_TRUE(b.touchable);
                         EXPECT_TRUE(b.supportKeyboard) << "supportKeyboard is written, never read";
                         // g.text is the payload as it arrived, which shows what was written even
                         // where the reader ignores it. j is const, so looking up an absent key
                         // gives a null value; null is not equal to false, and a key that was left
                         // out can't pass as one that was written false.
                         const Json::Value j = ParseJson(g.text);
                         EXPECT_EQ(j["isInSameNetwork"], Json::Value(true));
                         EXPECT_EQ(j["isWindowsSupportAirPlay"], Json::Value(false));
                         EXPECT_EQ(j["supportKeyboard"], Json::Value(false));
                     }});
    // 5 and 105 share one class and one key, so both directions of the exchange are covered by the
    // same member.
    cases.push_back(Flag<FullScreenMessage>(5, "fullScreen", &FullScreenMessage::fullScreen));
    cases.push_back(Flag<FullScreenMessage>(105, "fullScreen", &FullScreenMessage::fullScreen));
    cases.push_back({"1/106",
                     [] {
                         auto m = Filled<DisplayCountMessage>(1, 106);
                         m->numOfWindows = 4;
                         return m;
                     },
                     {"numOfWindows"},
                     [](const MessageHeader&, const MessageHeader& g) {
                         EXPECT_EQ(As<DisplayCountMessage>(g).numOfWindows, 4);
                     }});
    cases.push_back({"1/110 writes an integer, not a boolean",
                     [] {
                         auto m = Filled<ScreenLockMessage>(1, 110);
                         m->windowsLocked = true;
                         return m;
                     },
                     {"windowsLocked"},
                     [](const MessageHeader&, const MessageHeader& g) {
                         EXPECT_TRUE(As<ScreenLockMessage>(g).windowsLocked);
                         // Json::Value compares the kind of value before its content, so a boolean
                         // true would not equal Json::Value(1). The locked state true has to
                         // appear as the number 1.
                         EXPECT_EQ(ParseJson(g.text)["windowsLocked"], Json::Value(1));
                     }});
    cases.push_back({"1/111",
                     [] {
                         auto m = Filled<UndefinedMessage>(1, 111);
                         m->message = "what?";
                         return m;
                     },
                     {"message"},
                     [](const MessageHeader&, const MessageHeader& g) {
                         EXPECT_EQ(As<UndefinedMessage>(g).message, "what?");
                     }});
    // The devices have two functions and one, so lists attached to the wrong device already fail
    // on their length.
    cases.push_back({"1/112 with two devices",
                     [] {
                         auto m = Filled<ControlGrantMessage>(1, 112);
                         m->granted = true;
                         m->devices = {Device("a", {{1, 2}, {3, 4}}), Device("b", {{5, 6}})};
                         return m;
                     },
                     {"granted", "devices"},
                     [](const MessageHeader& s, const MessageHeader& g) {
                         const auto& a = As<ControlGrantMessage>(s);
                         const auto& b = As<ControlGrantMessage>(g);
                         EXPECT_TRUE(b.granted);
                         // front() and back() are undefined on an empty list, so the size is
                         // settled first. With exactly two entries, the two comparisons below
                         // cover the whole list.
                         ASSERT_EQ(b.devices.size(), 2u);
                         ExpectSameDevice(a.devices.front(), b.devices.front());
                         ExpectSameDevice(a.devices.back(), b.devices.back());
                         // The case's own key set names only "granted" and "devices". The keys
                         // inside a device object need this separate look at the first array
                         // element.
                         EXPECT_EQ(Keys(ParseJson(g.text)["devices"][0]), kDeviceKeys);
                     }});
    // As with the functions of a connect request, an empty list drops its key. "granted" is still
    // written although this case never sets it.
    cases.push_back({"1/112 without devices",
                     [] { return Filled<ControlGrantMessage>(1, 112); },
                     {"granted"},
                     [](const MessageHeader&, const MessageHeader& g) {
                         EXPECT_TRUE(As<ControlGrantMessage>(g).devices.empty());
                     }});
    // The device's fields lie beside "connected" at the top level, not under a key of their own:
    // six device keys and one more make seven.
    cases.push_back({"1/114 device report is one flat object",
                     [] {
                         auto m = Filled<DeviceReportMessage>(1, 114);
                         m->connected = true;
                         m->info = Device("c", {{7, 8}});
                         return m;
                     },
                     With(kDeviceKeys, {"connected"}),
                     [](const MessageHeader& s, const MessageHeader& g) {
                         EXPECT_TRUE(As<DeviceReportMessage>(g).connected);
                         ExpectSameDevice(As<DeviceReportMessage>(s).info, As<DeviceReportMessage>(g).info);
                     }});
    // The device has no functions, so "functions" is absent from the payload and the comparison
    // ends with two empty lists.
    cases.push_back({"1/15 device request",
                     [] {
                         auto m = Filled<DeviceRequestMessage>(1, 15);
                         m->info = Device("d", {});
                         return m;
                     },
                     {"identity", "name", "type", "protoVersion", "deviceVersion"},
                     [](const MessageHeader& s, const MessageHeader& g) {
                         ExpectSameDevice(As<DeviceRequestMessage>(s).info, As<DeviceRequestMessage>(g).info);
                     }});
    cases.push_back(Flag<MouseStateMessage>(117, "isInsert", &MouseStateMessage::isInsert));
    // 18 and 118 are another pair that shares a class and a key.
    cases.push_back(Flag<LockModeChangeMessage>(18, "lockMode", &LockModeChangeMessage::lockMode));
    cases.push_back(Flag<LockModeChangeMessage>(118, "lockMode", &LockModeChangeMessage::lockMode));
    // The payload is text that happens to be JSON. It must come back character for character as a
    // string, not be taken apart into a nested object. num is captured by value, since the loop
    // variable is gone when the maker runs.
    for (int num : {66, 67})
        cases.push_back({"1/" + std::to_string(num),
                         [num] {
                             auto m = Filled<FlexibleMessage>(1, num);
                             m->payload = "{\"nested\":true}";
                             return m;
                         },
                         {"payload"},
                         [](const MessageHeader&, const MessageHeader& g) {
                             EXPECT_EQ(As<FlexibleMessage>(g).payload, "{\"nested\":true}");
                         }});
    return cases;
}

}  // namespace

// The cases are independent of each other, and a fatal failure inside RunRoundTrip leaves only
// that call, so the loop still reaches the cases after it.
TEST(SessionFamily, EveryNumberRoundTripsWithItsKeySet)
{
    for (const auto& c : SessionCases())
        RunRoundTrip(c);
}

// Both directions are tried for each number: a message to be serialised, and an envelope built by
// hand, because the serialiser gives no bytes that could be decoded.
TEST(SessionFamily, NumbersOutsideTheFamilyPrintAndGiveNothingBothWays)
{
    for (int num : {103, 99, 3, 100}) {
        SCOPED_TRACE(num);
        auto m = Filled<ModifyNameMessage>(1, num);
        std::shared_ptr<DataBuffer> bytes;
        // The expected text is compared letter by letter, its spelling "unkonwn" included, and it
        // must be printed exactly once. Changing the printed line means changing it here for both
        // directions.
        EXPECT_EQ(Stdout([&] { bytes = DifferentProtocol::Serialize(m, true); }),
                  "unkonwn cmd num: " + std::to_string(num) + "\n");
        EXPECT_FALSE(bytes);
        std::list<std::shared_ptr<MessageHeader>> got;
        // The envelope has the family's type 1 and a valid empty object as payload, which leaves
        // the number as the reason that nothing is decoded.
        EXPECT_EQ(Stdout([&] { got = DecodeOnce(Bytes(BuildEnvelope(1, num, 1, 0, "{}", true))); }),
                  "unkonwn cmd num: " + std::to_string(num) + "\n");
        EXPECT_TRUE(got.empty());
    }
}

// Three ways to get nothing, told apart by what is printed: a wrong class under a known number and
// a null pointer are silent, while a type from another family prints that type.
TEST(SessionFamily, WrongClassOrWrongFamilyGivesNothing)
{
    // A plain header for the connect request: nothing, and nothing printed.
    std::shared_ptr<DataBuffer> bytes;
    EXPECT_EQ(Stdout([&] { bytes = DifferentProtocol::Serialize(Filled<MessageHeader>(1, 1), true); }), "");
    EXPECT_FALSE(bytes);
    // The converter handed another family.
    EXPECT_EQ(Stdout([&] { bytes = SessionMsgToEnvelope(Filled<MessageHeader>(6, 1), true); }), "cmd type error: 6\n");
    EXPECT_FALSE(bytes);
    KavroMessage envelope;
    envelope.set_cmdtype(262);  // 6 + 256: compared as a whole integer
    // Type 6 would be refused too, so the result alone proves little. It is the printed 262 that
    // shows the value was not cut to a byte, which would have given 6.
    EXPECT_EQ(Stdout([&] { EXPECT_FALSE(SessionEnvelopeToMsg(envelope)); }), "cmd type error: 262\n");
    // An empty message pointer.
    EXPECT_EQ(Stdout([&] { EXPECT_FALSE(DifferentProtocol::Serialize(nullptr, true)); }), "");
}

// Payloads written by hand, with values the round trips above don't send. Each goes into an
// envelope of type 1 with timestamp 123, so a check can tell whether a timestamp came from the
// envelope or from the payload.
TEST(SessionFamily, ReceivedValuesFollowTheReadRules)
{
    // check takes the base class, so cases for different message classes fit in one table; As
    // narrows it inside the check.
    struct Case {
        std::string name;
        int num;
        std::string payload;
        std::function<void(const MessageHeader&)> check;
    };
    // Four cases fix where the timestamp comes from. A header-only reader replaces 123 by the
    // payload's value, or by 0 if the object lacks the key, and leaves 123 alone if the payload
    // doesn't parse. The reader of 106 ignores the 5 in its payload and keeps 123. 1700000000999
    // needs more than 32 bits, so a narrower field would fail.
    const std::vector<Case> cases = {
        {"windowsLocked 2 is locked", 110, R"({"windowsLocked": 2})",
         [](const MessageHeader& m) { EXPECT_TRUE(As<ScreenLockMessage>(m).windowsLocked); }},
        {"supportKeyboard false still reads true", 101, R"({"supportKeyboard": false, "resultType": 1})",
         [](const MessageHeader& m) {
             EXPECT_TRUE(As<ConnectResponseMessage>(m).supportKeyboard);
             EXPECT_EQ(As<ConnectResponseMessage>(m).resultType, 1);
         }},
        {"connect request that is not JSON still arrives", 1, "not json {",
         [](const MessageHeader& m) {
             EXPECT_EQ(m.cmdType, 1);
             EXPECT_EQ(m.cmdNum, 1);
             EXPECT_EQ(As<ConnectRequestMessage>(m).deviceUuid, "");
             EXPECT_EQ(m.text, "not json {");
         }},
        {"header-only timestamp comes from the payload", 2, R"({"timestamp": 1700000000999})",
         [](const MessageHeader& m) { EXPECT_EQ(m.timestamp, 1700000000999); }},
        {"header-only without the key reads 0", 2, R"({})",
         [](const MessageHeader& m) { EXPECT_EQ(m.timestamp, 0); }},
        {"header-only that is not JSON keeps the envelope's", 2, "x",
         [](const MessageHeader& m) { EXPECT_EQ(m.timestamp, 123); }},
        {"session readers keep the envelope's timestamp", 106, R"({"timestamp": 5, "numOfWindows": 1})",
         [](const MessageHeader& m) { EXPECT_EQ(m.timestamp, 123); }},
        {"comments are allowed", 106, "{ /* two */ \"numOfWindows\": 2 }",
         [](const MessageHeader& m) { EXPECT_EQ(As<DisplayCountMessage>(m).numOfWindows, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = DecodeOnce(Bytes(BuildEnvelope(1, c.num, 1, 123, c.payload, true)));
        // front() needs an entry to exist. ASSERT returns from the whole test here, so the cases
        // after a failing one are not run.
        ASSERT_EQ(got.size(), 1u);
        c.check(*got.front());
    }
}
