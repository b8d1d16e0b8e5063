// Quiz family (cmd type 13): key tables, refused numbers and the student list.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/messages/QuizMessages.h"

using namespace familycheck;
using namespace SDK_Quiz;
using SDK_Message::MessageHeader;

namespace {
constexpr int kType = 13;
const Json::ValueType I = Json::intValue, S = Json::stringValue, A = Json::arrayValue;

// Lets a student list be written inline in a case. Both arguments are plain strings, so the
// compiler will not catch a swapped id and name.
StudentInfo Student(const char* id, const char* name)
{
    StudentInfo s;
    s.id = id;
    s.name = name;
    return s;
}
}  // namespace

TEST(QuizFamily, EveryNumberRoundTripsWithItsKeys)
{
    std::vector<RoundTripCase> cases = {
        {"5 submit",
         [] {
             auto m = Make<ResultSubmitMessage>(kType, 5);
             m->id = "s-1";
             m->mode = 2;
             m->index = 4;
             m->answer = "B";
             return m;
         },
         {{"id", S}, {"mode", I}, {"index", I}, {"answer", S}}},
        {"106 announce",
         [] {
             auto m = Make<ResultAnnounceMessage>(kType, 106);
             m->mode = 1;
             m->index = 2;
             m->answer = "C";
             return m;
         },
         {{"mode", I}, {"index", I}, {"answer", S}}},
        {"107 two students, in order",
         [] {
             auto m = Make<StuSelectResultMessage>(kType, 107);
             m->mode = 3;
             // The students are sorted neither by id nor by name, so code that reordered the list
             // would not give back this sequence.
             m->students = {Student("2", "Zoe"), Student("1", "Adam")};
             return m;
         },
         {{"mode", I}, {"students", A}}},
        {"107 no students leaves the key out",
         [] {
             // An empty list must leave the students key out altogether rather than write an empty
             // array, hence the key table with mode alone.
             auto m = Make<StuSelectResultMessage>(kType, 107);
             m->mode = 3;
             return m;
         },
         {{"mode", I}}},
    };
    for (int num : {101, 102, 103, 104})
        cases.push_back({"mode change " + std::to_string(num),
                         [num] {
                             auto m = Make<ModeStateChangeMessage>(kType, num);
                             // Gives each number its own mode: 101 yields 1 and 104 yields 4.
                             m->mode = num - 100;
                             m->count = 30;
                             return m;
                         },
                         {{"mode", I}, {"count", I}}});
    for (const auto& c : cases)
        CheckRoundTrip(c);
}

TEST(QuizFamily, RefusesUnknownNumbersAndWrongClasses)
{
    // 13/5 is a known number that needs a ResultSubmitMessage. The wrong class is refused with no
    // text, unlike the unknown numbers below.
    std::vector<RejectCase> cases = {
        {"encode an announce as 13/5", [] { return Make<ResultAnnounceMessage>(kType, 5); }, 0, 0, ""},
    };
    // 4 and 6 surround the one request number, 100 and 108 lie outside the answers, and 105 is the
    // gap between 104 and 106.
    for (int num : {0, 4, 6, 100, 105, 108}) {
        cases.push_back({"encode 13/" + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); }, 0,
                         0, "unkonwn cmd num: " + std::to_string(num) + "\n"});
        // Unlike the picture family, decoding an unknown number here prints the same text as
        // encoding it.
        cases.push_back({"decode 13/" + std::to_string(num), nullptr, kType, num,
                         "unkonwn cmd num: " + std::to_string(num) + "\n"});
    }
    for (const auto& c : cases)
        CheckReject(c);
}

TEST(QuizFamily, ReadsStudentListsOfEveryShape)
{
    struct Case {
        const char* payload;
        // Expected id and name pairs; pairs compare with ==, so one check covers the content,
        // length and order of the list.
        std::vector<std::pair<std::string, std::string>> students;
    };
    // A string, number or null under students gives an empty list instead of an error. An array
    // element that is not an object still counts: 7 becomes a student with empty id and name, so
    // positions are kept. A missing name is left empty.
    const std::vector<Case> cases = {
        {R"({"mode": 1, "students": [{"id": "a", "name": "Ann"}, {"id": "b"}]})", {{"a", "Ann"}, {"b", ""}}},
        // jsoncpp walks an object's member values in its sorted key order.
        {R"({"students": {"y": {"id": "2"}, "x": {"id": "1"}}})", {{"1", ""}, {"2", ""}}},
        {R"({"students": "everyone"})", {}},
        {R"({"students": 3})", {}},
        {R"({"students": null})", {}},
        {R"({"students": [7, {"id": "c", "name": "Cy"}]})", {{"", ""}, {"c", "Cy"}}},
    };
    for (const auto& c : cases) {
        auto m = DecodeBare(kType, 107, c.payload);
        // Holds for each payload, the malformed lists included: a bad students value does not cost
        // the whole message.
        ASSERT_EQ(m.size(), 1u) << c.payload;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& s : dynamic_cast<StuSelectResultMessage&>(*m.front()).students)
            got.emplace_back(s.id, s.name);
        EXPECT_EQ(got, c.students) << c.payload;
    }

    // Text that is not JSON still produces the message, with default fields and the original
    // payload in text.
    auto m = DecodeBare(kType, 5, "?");
    ASSERT_EQ(m.size(), 1u);
    auto& r = dynamic_cast<ResultSubmitMessage&>(*m.front());
    EXPECT_EQ(r.id, "");
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.text, "?");
}
