// MultiPicture family (cmd type 14): key tables, refused numbers and the
// picture lists.
#include <gtest/gtest.h>

#include "FamilyCheck.h"
#include "command/messages/MultiPictureMessages.h"

using namespace familycheck;
using namespace SDK_MultiPicture;
using SDK_Message::LcxServerResponseMessage;
using SDK_Message::MessageHeader;

namespace {
constexpr int kType = 14;
// Short names for the expected JSON value types, used in the key tables below.
const Json::ValueType I = Json::intValue, S = Json::stringValue, A = Json::arrayValue;

MultiPicture Picture(int port, const char* uri, double zoom, const char* md5)
{
    MultiPicture p;
    p.port = port;
    p.uri = uri;
    p.maxZoomIn = zoom;
    p.md5 = md5;
    return p;
}

FailedMultiPicture Failed(const char* uri, const char* why)
{
    FailedMultiPicture f;
    f.uri = uri;
    f.failReason = why;
    return f;
}
}  // namespace

TEST(MultiPictureFamily, EveryNumberRoundTripsWithItsKeys)
{
    // Each entry holds a label, a factory for a filled message and the keys expected in its JSON
    // with their value types. The factory sets the type and number through Make, and these must be
    // a pair the writer accepts for that class.
    std::vector<RoundTripCase> cases = {
        {"2 upload request with two pictures",
         [] {
             auto m = Make<UploadRequestMessage>(kType, 2);
             m->pictureCount = 5;  // carried as given, not the list's size
             m->pictures = {Picture(8080, "http://h/1.jpg", 2.5, "m1"), Picture(8081, "http://h/2.jpg", 1.0, "m2")};
             return m;
         },
         {{"pictureCount", I}, {"pictures", A}}},
        {"2 upload request without pictures",
         [] {
             auto m = Make<UploadRequestMessage>(kType, 2);
             // The count is written even though the list is empty, while the pictures key is left
             // out of the expected keys altogether. A peer can therefore see a count of 2 with no
             // list.
             m->pictureCount = 2;
             return m;
         },
         {{"pictureCount", I}}},
        {"101 count",
         [] {
             auto m = Make<CountResponseMessage>(kType, 101);
             m->supportCount = 9;
             return m;
         },
         {{"supportCount", I}}},
        {"102 upload answer",
         [] {
             auto m = Make<UploadResponseMessage>(kType, 102);
             m->supportCount = 4;
             m->resultType = 1;
             m->failReason = "r";
             return m;
         },
         {{"supportCount", I}, {"resultType", I}, {"failReason", S}}},
        {"103 download answer with two failures",
         [] {
             auto m = Make<DownloadResponseMessage>(kType, 103);
             // failReason exists on two levels: "timeout" and "md5" belong to single pictures,
             // while "partial" below describes the whole answer.
             m->failPictures = {Failed("http://h/3.jpg", "timeout"), Failed("http://h/1.jpg", "md5")};
             m->resultType = -1;
             m->failReason = "partial";
             return m;
         },
         {{"failPictures", A}, {"resultType", I}, {"failReason", S}}},
        {"105 relay server",
         [] {
             // Number 105 uses a class from the common SDK_Message namespace rather than one of
             // this family's own, so its keys are not particular to MultiPicture.
             auto m = Make<LcxServerResponseMessage>(kType, 105);
             m->lcxServerIp = "10.0.0.6";
             m->lcxServerPort = 7100;
             return m;
         },
         {{"lcxServerIp", S}, {"lcxServerPort", I}}},
    };
    // These numbers have no fields of their own, so a plain MessageHeader with a timestamp is
    // expected. The lambda copies num because it is run after the loop variable is gone.
    for (int num : {1, 4, 5})
        cases.push_back({"header only " + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); },
                         {{"timestamp", I}}});
    for (const auto& c : cases)
        CheckRoundTrip(c);
}

TEST(MultiPictureFamily, RefusesUnknownNumbersAndWrongClasses)
{
    // The writer prints for an unknown number; the reader drops silently.
    std::vector<RejectCase> cases = {
        {"encode a count answer as 14/102", [] { return Make<CountResponseMessage>(kType, 102); }, 0, 0, ""},
    };
    // The refused numbers lie directly beside or between the accepted ones, 1, 2, 4, 5, 101, 102,
    // 103 and 105, so a range test in place of exact matching would let some of them through.
    for (int num : {3, 6, 100, 104, 106}) {
        cases.push_back({"encode 14/" + std::to_string(num), [num] { return Make<MessageHeader>(kType, num); }, 0,
                         0, "unkonwn cmd num: " + std::to_string(num) + "\n"});
        // A decode case has no factory; the type and number are given directly, and the expected
        // output is empty.
        cases.push_back({"decode 14/" + std::to_string(num), nullptr, kType, num, ""});
    }
    for (const auto& c : cases)
        CheckReject(c);
}

TEST(MultiPictureFamily, ReadsPictureListsIndependentlyOfTheCount)
{
    // The count says 1 but three entries follow, and all three are kept. Each entry leaves out
    // some keys, and the last port, 3.9, is cut to 3 rather than rounded to 4.
    auto m = DecodeBare(kType, 2,
                        R"({"pictureCount": 1, "pictures": [{"port": 1, "uri": "a", "maxZoomIn": 2},
                            {"port": 2, "uri": "b", "md5": "mb"}, {"port": 3.9}]})");
    ASSERT_EQ(m.size(), 1u);
    // The cast to a reference throws if the decoder chose another class, so the test fails here
    // instead of reading wrong fields. The size check before it keeps front() off an empty
    // container.
    auto& up = dynamic_cast<UploadRequestMessage&>(*m.front());
    EXPECT_EQ(up.pictureCount, 1);
    ASSERT_EQ(up.pictures.size(), 3u);
    auto it = up.pictures.begin();
    EXPECT_EQ(it->uri, "a");
    EXPECT_EQ(it->maxZoomIn, 2.0);
    ++it;
    EXPECT_EQ(it->uri, "b");
    EXPECT_EQ(it->maxZoomIn, 0.0) << "a missing maxZoomIn reads 0.0";
    EXPECT_EQ(it->md5, "mb");
    ++it;
    EXPECT_EQ(it->port, 3);

    // A string where the list belongs gives an empty list, and the remaining fields are still
    // read. Reassigning m replaces the earlier result, so up and it must not be used from here on.
    m = DecodeBare(kType, 103, R"({"failPictures": "all", "resultType": 2, "failReason": "x"})");
    ASSERT_EQ(m.size(), 1u);
    auto& down = dynamic_cast<DownloadResponseMessage&>(*m.front());
    EXPECT_TRUE(down.failPictures.empty());
    EXPECT_EQ(down.resultType, 2);
    EXPECT_EQ(down.failReason, "x") << "the top-level reason, not an entry's";

    m = DecodeBare(kType, 105, R"({"lcxServerIp": "10.0.0.6", "lcxServerPort": 7100})");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(typeid(*m.front()), typeid(LcxServerResponseMessage));
    m = DecodeBare(kType, 5, "{}");
    ASSERT_EQ(m.size(), 1u);
    // typeid compares the exact class. A cast to MessageHeader would also succeed for the derived
    // messages and prove nothing.
    EXPECT_EQ(typeid(*m.front()), typeid(MessageHeader));
}
