// Compact rows for the family round-trip tables.
#pragma once

#include "CodecTestUtil.h"

namespace codectest {

// A row whose message is made by `fill` on a Filled<T>(type, num) and checked
// by `check` on the decoded T.
template <class T>
RoundTripCase Row(int type, int num, std::set<std::string> written, std::function<void(T&)> fill,
                  std::function<void(const T& sent, const T& got)> check, const std::string& note = "")
{
    return {std::to_string(type) + "/" + std::to_string(num) + (note.empty() ? "" : " " + note),
            [=] {
                auto m = Filled<T>(type, num);
                fill(*m);
                return std::static_pointer_cast<SDK_Message::MessageHeader>(m);
            },
            std::move(written),
            [=](const SDK_Message::MessageHeader& s, const SDK_Message::MessageHeader& g) {
                EXPECT_EQ(typeid(g), typeid(T));
                check(As<T>(s), As<T>(g));
            }};
}

inline RoundTripCase HeaderOnlyRow(int type, int num)
{
    return {std::to_string(type) + "/" + std::to_string(num) + " header only",
            [=] { return Filled<SDK_Message::MessageHeader>(type, num); },
            {"timestamp"},
            [](const SDK_Message::MessageHeader& sent, const SDK_Message::MessageHeader& got) {
                EXPECT_EQ(typeid(got), typeid(SDK_Message::MessageHeader));
                EXPECT_EQ(got.timestamp, sent.timestamp);
            }};
}

inline RoundTripCase CloseResponseRow(int type, int num)
{
    return Row<SDK_Message::CloseResponseMessage>(
        type, num, {"type"}, [](auto& m) { m.type = 1; }, [](const auto&, const auto& g) { EXPECT_EQ(g.type, 1); });
}

// Numbers a converter does not know, in one direction or both: the writer and
// the reader print "unkonwn cmd num: %d" and give nothing.
inline void ExpectUnknownNumber(int type, int num, bool write, bool read,
                                std::shared_ptr<SDK_Message::MessageHeader> message = nullptr)
{
    SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(num));
    const std::string text = "unkonwn cmd num: " + std::to_string(num) + "\n";
    if (write) {
        if (!message)
            message = Filled<SDK_Message::MessageHeader>(type, num);
        std::shared_ptr<DataBuffer> bytes;
        EXPECT_EQ(Stdout([&] { bytes = DifferentProtocol::Serialize(message, true); }), text);
        EXPECT_FALSE(bytes);
    }
    if (read) {
        std::list<std::shared_ptr<SDK_Message::MessageHeader>> got;
        EXPECT_EQ(Stdout([&] { got = DecodeOnce(Bytes(BuildEnvelope(type, num, 1, 0, "{}", true))); }), text);
        EXPECT_TRUE(got.empty());
    }
}

}  // namespace codectest
