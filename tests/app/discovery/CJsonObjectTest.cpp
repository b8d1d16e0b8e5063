// base::CJsonObject over real cJSON trees: parse and print, typed reads with
// exact 64-bit integers, case-insensitive keys, writes and their error texts,
// and the views it hands out.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "app/discovery/CJsonObject.h"

using base::CJsonObject;

namespace {

// One parse input and the exact text ToString must give for it. A null compact marks input that
// must be refused and sends the case down the failure branch.
struct PrintCase {
    const char* input;
    const char* compact;  // null: the parse fails
};

// Each accepted input is checked twice: its compact print must match to the character, and its
// indented print must parse back to the same compact text. A new object per case matters because
// the error text outlives a later successful parse.
TEST(CJsonObjectParse, PrintsWhatItParsed)
{
    // Integers that fit 64 bits print digit for digit, while a number with a fraction or exponent
    // prints with fifteen decimals, so 1e3 becomes 1000.000000000000000. Twenty nines exceed the
    // unsigned 64-bit maximum, are held as a double and come out as 1 followed by twenty zeros.
    // Parsing ends with the first complete value: "and more" is ignored, and 12.5.3 reads as 12.5.
    const PrintCase cases[] = {
        {R"({"a":1,"b":"x"})", R"({"a":1,"b":"x"})"},
        {R"({ "n" : -1 , "z": 0, "m": -0 })", R"({"n":-1,"z":0,"m":0})"},
        {R"({"u":18446744073709551615})", R"({"u":18446744073709551615})"},
        {R"({"s":-9223372036854775808})", R"({"s":-9223372036854775808})"},
        {R"({"big":9007199254740993})", R"({"big":9007199254740993})"},  // not a double
        {R"({"f":1.5,"e":1e3,"g":-2.5E-1})", R"({"f":1.500000000000000,"e":1000.000000000000000,"g":-0.250000000000000})"},
        {R"({"beyond":99999999999999999999})", R"({"beyond":100000000000000000000.000000000000000})"},
        {R"([1,2.5,"x",true,false,null,[],{}])", R"([1,2.500000000000000,"x",true,false,null,[],{}])"},
        {R"({"esc":"q\"b\\s\/n\n\u00e9"})", "{\"esc\":\"q\\\"b\\\\s/n\\n\xc3\xa9\"}"},
        {R"({"k":"1.5 in a string","n":[1,-2]})", R"({"k":"1.5 in a string","n":[1,-2]})"},
        {" \t\r\n{\"a\":1} and more", R"({"a":1})"},
        {"12.5.3", "12.500000000000000"},
        {R"("text")", R"("text")"},
        {"", nullptr},
        {"{", nullptr},
        {R"({"a":})", nullptr},
        {"[1,]", nullptr},
        {"tru", nullptr},
        {R"({"a" 1})", nullptr},
        {R"({"a":"unterminated)", nullptr},
    };
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.input);
        CJsonObject json;
        bool parsed = json.Parse(c.input);
        if (!c.compact) {
            EXPECT_FALSE(parsed);
            EXPECT_TRUE(json.IsEmpty());
            EXPECT_EQ(json.ToString(), "");
            // rfind from position 0 tests for the prefix alone; what follows it depends on the
            // input.
            EXPECT_EQ(json.GetErrMsg().rfind("prase json string error at ", 0), 0u) << json.GetErrMsg();
            continue;
        }
        ASSERT_TRUE(parsed) << json.GetErrMsg();
        EXPECT_EQ(json.ToString(), c.compact);
        // The indented form reads back to the same data.
        CJsonObject again(json.ToFormattedString());
        // Comparing compact prints leaves the layout of the indented form free. It also shows that
        // a double stays a double on the way, since an integer would print without decimals.
        EXPECT_EQ(again.ToString(), c.compact);
    }
}

// The text after the prefix starts at the character that stopped the parser, here the bare x.
// Neither the old member "keep" nor the already read "a" survives the failure.
TEST(CJsonObjectParse, ErrorTextCarriesTheRestOfTheInputAndAFailedParseEmpties)
{
    CJsonObject json(R"({"keep":1})");
    EXPECT_FALSE(json.Parse(R"({"a":1,"b":x})"));
    EXPECT_EQ(json.GetErrMsg(), "prase json string error at x}");
    EXPECT_TRUE(json.IsEmpty());
    // A later success does not clear the text.
    EXPECT_TRUE(json.Parse("{}"));
    // The return value tells whether a parse worked; the text may belong to an earlier call.
    EXPECT_EQ(json.GetErrMsg(), "prase json string error at x}");
}

// ---- typed reads ----

struct NumberCase {
    // The number goes in as JSON text and not as a C++ value, so that the parser decides between
    // integer and double.
    const char* member;  // JSON text of the member "v"
    // Integers narrow to their low 32 bits: 4294967296 is 2^32 and gives 0. Doubles lose their
    // fraction towards zero, so -2.9 gives -2.
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    double d;
    // What operator() gives, which differs from ToString for doubles: six decimals, or exponent
    // form for zero and for very large or small values.
    const char* text;
    int kind;
};

// Every numeric Get must succeed on every number, whatever its kind; only the converted value
// differs. The wide rows show the steps: 1e10 less twice 2^32 leaves 1410065408, and 1e300 stops
// at the largest int64, whose low 32 bits read as -1.
TEST(CJsonObjectRead, NumbersKeepTheirKindAndConvertAsTheirFlagSays)
{
    const uint64_t umax = std::numeric_limits<uint64_t>::max();
    // Taken from numeric_limits because the digits 9223372036854775808 do not fit a signed 64-bit
    // literal, even with a minus in front.
    const int64_t smin = std::numeric_limits<int64_t>::min();
    const NumberCase cases[] = {
        {"7", 7, 7u, 7, 7u, 7.0, "7", CJsonObject::kInteger},
        {"-1", -1, 0xFFFFFFFFu, -1, umax, -1.0, "-1", CJsonObject::kInteger},
        {"4294967296", 0, 0u, 4294967296LL, 4294967296ULL, 4294967296.0, "4294967296", CJsonObject::kInteger},
        {"18446744073709551615", -1, 0xFFFFFFFFu, -1, umax, 18446744073709551615.0, "18446744073709551615",
         CJsonObject::kInteger},
        {"-9223372036854775808", 0, 0u, smin, 0x8000000000000000ULL, -9223372036854775808.0,
         "-9223372036854775808", CJsonObject::kInteger},
        {"2.9", 2, 2u, 2, 2u, 2.9, "2.900000", CJsonObject::kDouble},
        {"-2.9", -2, 0xFFFFFFFEu, -2, static_cast<uint64_t>(-2LL), -2.9, "-2.900000", CJsonObject::kDouble},
        {"1.5", 1, 1u, 1, 1u, 1.5, "1.500000", CJsonObject::kDouble},
        {"0.0", 0, 0u, 0, 0u, 0.0, "0.000000e+00", CJsonObject::kDouble},
        {"1e10", 1410065408, 1410065408u, 10000000000LL, 10000000000ULL, 1e10, "1.000000e+10", CJsonObject::kDouble},
        {"1e-7", 0, 0u, 0, 0u, 1e-7, "1.000000e-07", CJsonObject::kDouble},
        {"1e300", -1, 0xFFFFFFFFu, std::numeric_limits<int64_t>::max(), umax, 1e300, "1.000000e+300",
         CJsonObject::kDouble},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.member);
        CJsonObject json(std::string("{\"v\":") + c.member + "}");
        ASSERT_FALSE(json.IsEmpty()) << json.GetErrMsg();
        // No row expects 99, so an output that Get left unwritten shows up in the comparisons
        // below.
        base::int32 i32 = 99;
        base::uint32 u32 = 99;
        base::int64 i64 = 99;
        base::uint64 u64 = 99;
        double d = 99;
        float f = 99;
        ASSERT_TRUE(json.Get("v", i32));
        ASSERT_TRUE(json.Get("v", u32));
        ASSERT_TRUE(json.Get("v", i64));
        ASSERT_TRUE(json.Get("v", u64));
        ASSERT_TRUE(json.Get("v", d));
        ASSERT_TRUE(json.Get("v", f));
        EXPECT_EQ(i32, c.i32);
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(i64, c.i64);
        EXPECT_EQ(u64, c.u64);
        EXPECT_DOUBLE_EQ(d, c.d);
        // Keeps 1e300 out: it is beyond the float range, and converting it for the expected value
        // would be undefined.
        if (std::fabs(c.d) < 1e30) {
            EXPECT_FLOAT_EQ(f, static_cast<float>(c.d));
        }
        EXPECT_EQ(json("v"), c.text);
        EXPECT_EQ(json.GetValueType("v"), c.kind);
        // Get does not turn a number into text or a bool. The text form is had from operator()
        // only, and a refused read leaves the output as it was.
        std::string s = "untouched";
        bool b = true;
        EXPECT_FALSE(json.Get("v", s));
        EXPECT_FALSE(json.Get("v", b));
        EXPECT_EQ(s, "untouched");
    }
}

// An empty text from operator() does not say why it is empty: null, an array, an object and a
// missing key all give it. GetValueType tells them apart, with 0 for the missing key.
TEST(CJsonObjectRead, OtherKindsTextsAndMissingMembers)
{
    CJsonObject json(R"({"t":true,"f":false,"n":null,"s":"txt","a":[1],"o":{"x":1}})");
    struct KindCase {
        const char* key;
        int kind;
        const char* text;
    } cases[] = {
        {"t", CJsonObject::kTrue, "true"}, {"f", CJsonObject::kFalse, "false"}, {"n", CJsonObject::kNull, ""},
        {"s", CJsonObject::kString, "txt"}, {"a", CJsonObject::kArray, ""},  {"o", CJsonObject::kObject, ""},
        {"missing", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(json.GetValueType(c.key), c.kind);
        EXPECT_EQ(json(c.key), c.text);
    }
    // Starts as the opposite of the first value read, so both reads have to write it: false to
    // true, then true to false.
    bool b = false;
    EXPECT_TRUE(json.Get("t", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(json.Get("f", b));
    EXPECT_FALSE(b);
    // Neither a bool, a string nor a missing member converts to an integer, and 5 must survive all
    // three tries.
    int i = 5;
    EXPECT_FALSE(json.Get("t", i));
    EXPECT_FALSE(json.Get("s", i));
    EXPECT_FALSE(json.Get("missing", i));
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(json.IsNull("n"));
    EXPECT_FALSE(json.IsNull("s"));
    // A missing member is not a null one; code that treats both alike has to ask for both.
    EXPECT_FALSE(json.IsNull("missing"));
    // A member of any kind copies out as a value of its own.
    CJsonObject copy;
    EXPECT_TRUE(json.Get("o", copy));
    EXPECT_EQ(copy.ToString(), R"({"x":1})");
    EXPECT_TRUE(json.Get("s", copy));
    // The quotes appear because the string is now the root of its own tree. The object copied
    // before it is gone.
    EXPECT_EQ(copy.ToString(), R"("txt")");
    EXPECT_FALSE(json.Get("missing", copy));
    // Reads of an object by index, and of a non-object by key, find nothing.
    EXPECT_FALSE(json.Get(0, i));
    // The size counts array elements only: this object has six members and still answers 0.
    EXPECT_EQ(json.GetArraySize(), 0);
    CJsonObject array("[1]");
    EXPECT_FALSE(array.KeyExist("0"));
}

// The case of a key matters neither for lookup nor for the duplicate check, so two members cannot
// differ in case alone. The stored spelling is still kept for printing.
TEST(CJsonObjectRead, KeysIgnoreAsciiCase)
{
    CJsonObject json;
    ASSERT_TRUE(json.Add("DeviceName", std::string("Room")));
    EXPECT_FALSE(json.Add("DEVICENAME", std::string("Other")));
    EXPECT_EQ(json.GetErrMsg(), "key exists!");
    EXPECT_TRUE(json.KeyExist("devicename"));
    std::string name;
    EXPECT_TRUE(json.Get("dEvIcEnAmE", name));
    EXPECT_EQ(name, "Room");
    // Replace puts the key text of the call in place of the old one.
    EXPECT_TRUE(json.Replace("DEVICENAME", std::string("New")));
    EXPECT_EQ(json.ToString(), R"({"DEVICENAME":"New"})");
    EXPECT_TRUE(json.Delete("devicename"));
    EXPECT_EQ(json.ToString(), "{}");
}

// ---- writes ----

TEST(CJsonObjectWrite, EveryValueKindPrints)
{
    // Starts with no data at all; the first Add with a key makes it an object.
    CJsonObject json;
    CJsonObject sub(R"({"k":[1]})");
    ASSERT_TRUE(json.Add("s", std::string("x")));
    ASSERT_TRUE(json.Add("i", base::int32(-5)));
    ASSERT_TRUE(json.Add("u", base::uint32(4294967295u)));
    ASSERT_TRUE(json.Add("ll", std::numeric_limits<base::int64>::min()));
    ASSERT_TRUE(json.Add("ull", std::numeric_limits<base::uint64>::max()));
    ASSERT_TRUE(json.Add("b", true, true));
    ASSERT_TRUE(json.Add("f", 1.5f));
    ASSERT_TRUE(json.Add("d", 0.25));
    ASSERT_TRUE(json.AddNull("n"));
    ASSERT_TRUE(json.AddEmptySubObject("o"));
    ASSERT_TRUE(json.AddEmptySubArray("a"));
    ASSERT_TRUE(json.Add("sub", sub));
    // Members print in the order they were added, and the 64-bit limits keep all their digits.
    EXPECT_EQ(json.ToString(),
              R"({"s":"x","i":-5,"u":4294967295,"ll":-9223372036854775808,"ull":18446744073709551615,)"
              R"("b":true,"f":1.500000000000000,"d":0.250000000000000,"n":null,"o":{},"a":[],"sub":{"k":[1]}})");
    EXPECT_EQ(sub.ToString(), R"({"k":[1]})");  // copied, not taken
    base::uint64 u = 0;
    EXPECT_TRUE(json.Get("ull", u));
    EXPECT_EQ(u, std::numeric_limits<base::uint64>::max());
    // The discovery line is built this way.
    CJsonObject line;
    line.Add("pv", std::string("60"));
    line.Add("dv", std::string("1.2.3.4"));
    line.Add("ps", std::string(""));
    // An empty string is still a value, so "ps" stays in the line.
    EXPECT_EQ(line.ToString(), R"({"pv":"60","dv":"1.2.3.4","ps":""})");
}

// Each write must return false, leave its reason on the target and change nothing, which is why
// the cases can share the objects below.
TEST(CJsonObjectWrite, FailuresSayWhy)
{
    CJsonObject object(R"({"a":1})");
    CJsonObject array("[1]");
    CJsonObject empty;
    // Passed as the value to store, while "empty" above is the target written to.
    CJsonObject emptyValue;
    CJsonObject view(R"({"in":{"x":1}})");
    const std::string noMove = "can not move a non-independent(internal) CJsonObject from one to another.";
    struct ErrorCase {
        const char* what;
        CJsonObject* target;
        // Held back as a callable so that the write runs inside the loop and its error is read
        // before the next write to the same target replaces it.
        std::function<bool()> write;
        std::string error;
    };
    // An empty value is reported with the parse prefix and nothing after it. The moves are refused
    // where the source has no tree of its own to give: a view into another object, an empty value,
    // or the target itself. "A" clashes with "a" because keys ignore case.
    const ErrorCase cases[] = {
        {"member add to an array", &array, [&] { return array.Add("k", std::string("v")); },
         "not a json object! json array?"},
        {"element add to an object", &object, [&] { return object.Add(std::string("v")); },
         "not a json array! json object?"},
        {"replace in nothing", &empty, [&] { return empty.Replace("a", 1); }, "json data is null!"},
        {"delete in nothing", &empty, [&] { return empty.Delete("a"); }, "json data is null!"},
        {"element replace in nothing", &empty, [&] { return empty.Replace(0, 1); }, "json data is null!"},
        {"element delete in an object", &object, [&] { return object.Delete(0); }, "not a json array! json object?"},
        {"replace in an array", &array, [&] { return array.Replace("a", 1); }, "not a json object! json array?"},
        {"empty value", &object, [&] { return object.Add("e", emptyValue); }, "prase json string error at "},
        {"move a view", &object, [&] { return object.AddWithMove("m", view["in"]); }, noMove},
        {"move an empty value", &array, [&] { return array.AddWithMove(emptyValue); }, noMove},
        {"move into itself", &object, [&] { return object.AddWithMove("self", object); }, noMove},
        {"existing key", &object, [&] { return object.Add("A", 2); }, "key exists!"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.write());
        EXPECT_EQ(c.target->GetErrMsg(), c.error);
    }
    EXPECT_EQ(object.ToString(), R"({"a":1})");
    EXPECT_EQ(array.ToString(), "[1]");
    EXPECT_TRUE(empty.IsEmpty());
    // The refused move left the member in its owner's tree.
    EXPECT_EQ(view.ToString(), R"({"in":{"x":1}})");
    // Replacing a missing member changes nothing.
    EXPECT_FALSE(object.Replace("b", 2));
    EXPECT_EQ(object.ToString(), R"({"a":1})");
}

// A move empties its source only when the write succeeds. After a refusal the caller still holds
// the data and can use it elsewhere.
TEST(CJsonObjectWrite, MovesTakeTheTreeOnlyWhereTheyWrite)
{
    CJsonObject target(R"({"a":1})");
    CJsonObject value(R"({"x":[1,2]})");
    EXPECT_FALSE(target.ReplaceWithMove("missing", value));
    EXPECT_EQ(value.ToString(), R"({"x":[1,2]})");  // kept
    EXPECT_TRUE(target.ReplaceWithMove("A", value));
    EXPECT_TRUE(value.IsEmpty());
    // The replaced member takes the key spelling of the call, "A" for "a".
    EXPECT_EQ(target.ToString(), R"({"A":{"x":[1,2]}})");
    CJsonObject more("[3]");
    EXPECT_TRUE(target.AddWithMove("b", more));
    EXPECT_TRUE(more.IsEmpty());
    EXPECT_EQ(target.ToString(), R"({"A":{"x":[1,2]},"b":[3]})");
    // ReplaceAdd adds what is missing and replaces what is there.
    EXPECT_TRUE(target.ReplaceAdd("c", std::string("new")));
    EXPECT_TRUE(target.ReplaceAdd("b", std::string("str")));
    // "b" is replaced where it stands, and the missing "c" goes to the end.
    EXPECT_EQ(target.ToString(), R"({"A":{"x":[1,2]},"b":"str","c":"new"})");
}

TEST(CJsonObjectWrite, ArraysAppendPrependReplaceAndDelete)
{
    // The first Add without a key makes the empty object an array.
    CJsonObject array;
    ASSERT_TRUE(array.Add(base::int32(1)));
    ASSERT_TRUE(array.Add(std::string("two")));
    // The 0 is not a position: false lands behind "two", at the end.
    ASSERT_TRUE(array.Add(0, false));
    ASSERT_TRUE(array.AddNull());
    ASSERT_TRUE(array.AddAsFirst(base::int64(-7)));
    ASSERT_TRUE(array.AddAsFirst(CJsonObject(R"({"o":1})")));
    EXPECT_TRUE(array.IsArray());
    // The last AddAsFirst stands in front: -7 was prepended first, then the object before it.
    EXPECT_EQ(array.ToString(), R"([{"o":1},-7,1,"two",false,null])");
    EXPECT_EQ(array.GetArraySize(), 6);
    int first = 0;
    EXPECT_FALSE(array.Get(-3, first));  // index 0 or below: the first element (an object)
    base::int64 second = 0;
    EXPECT_TRUE(array.Get(1, second));
    EXPECT_EQ(second, -7);
    EXPECT_TRUE(array.Replace(-1, 0.5));
    EXPECT_TRUE(array.Replace(2, base::uint64(3)));
    // Replace needs an existing element above index 0, whereas Delete further down reports success
    // for the same index 99.
    EXPECT_FALSE(array.Replace(99, 1));
    EXPECT_TRUE(array.ReplaceWithNull(3));
    EXPECT_EQ(array.ToString(), R"([0.500000000000000,-7,3,null,false,null])");
    EXPECT_TRUE(array.Delete(0));
    EXPECT_TRUE(array.Delete(99));  // nothing there, still done
    EXPECT_EQ(array.ToString(), R"([-7,3,null,false,null])");
    // Deleting the first element moved the others down by one, so the null written at index 3 is
    // now at 2.
    EXPECT_TRUE(array.IsNull(2));
    EXPECT_EQ(array(1u), "3");
    EXPECT_EQ(array.GetValueType(3), CJsonObject::kFalse);
}

// ---- views, traversal, copies ----

TEST(CJsonObjectViews, ViewsWriteThroughAndPlaceholdersDoNot)
{
    CJsonObject json(R"({"in":{"x":1}})");
    CJsonObject& in = json["in"];
    EXPECT_EQ(&in, &json["in"]);  // the same view until it is dropped
    // The view holds no copy: what is added through it appears in json's own text.
    EXPECT_TRUE(in.Add("y", 2));
    EXPECT_EQ(json.ToString(), R"({"in":{"x":1,"y":2}})");

    CJsonObject& missing = json["later"];
    EXPECT_TRUE(missing.IsEmpty());
    // The add succeeds, but on a value that belongs to no member, so the true it returns does not
    // mean that json changed.
    EXPECT_TRUE(missing.Add("z", 3));
    EXPECT_EQ(json.ToString(), R"({"in":{"x":1,"y":2}})");
    EXPECT_TRUE(json.Add("LATER", std::string("now")));
    // Asked for again by key, because the real member now takes the place of the placeholder that
    // held "z".
    EXPECT_EQ(json["later"].ToString(), R"("now")");

    CJsonObject array("[1,2]");
    EXPECT_EQ(array[0].ToString(), "1");
    EXPECT_TRUE(array.AddAsFirst(std::string("first")));
    // Index 0 was already viewed above as 1. After the prepend the same index must give the new
    // first element and not the earlier view.
    EXPECT_EQ(array[0].ToString(), R"("first")");
    EXPECT_TRUE(array[5].IsEmpty());
    EXPECT_TRUE(array.Add(3));
    EXPECT_TRUE(array.Add(4));
    EXPECT_TRUE(array.Add(5));
    // Index 5 gave a placeholder while the array had three elements. Three more make it the sixth
    // element, and the lookup must find that one.
    EXPECT_EQ(array[5].ToString(), "5");
}

// GetKey keeps its place inside the object. The false at the end also rewinds, so a loop that
// stops early leaves the next caller in the middle.
TEST(CJsonObjectViews, KeysTraverseInOrderAndStartAgain)
{
    CJsonObject json(R"({"a":1,"b":2})");
    std::string key;
    EXPECT_TRUE(json.GetKey(key));
    EXPECT_EQ(key, "a");
    EXPECT_TRUE(json.GetKey(key));
    EXPECT_EQ(key, "b");
    EXPECT_FALSE(json.GetKey(key));
    EXPECT_TRUE(json.GetKey(key));
    EXPECT_EQ(key, "a");
    // The member under the cursor is replaced: traversal goes on from the new one.
    EXPECT_TRUE(json.Replace("b", std::string("two")));
    EXPECT_TRUE(json.GetKey(key));
    EXPECT_EQ(key, "b");
    EXPECT_FALSE(json.GetKey(key));
    CJsonObject array("[1]");
    // An array or an empty object has no keys, so a GetKey loop over either ends at once.
    EXPECT_FALSE(array.GetKey(key));
    CJsonObject empty;
    EXPECT_FALSE(empty.GetKey(key));
}

TEST(CJsonObjectViews, CopiesAreDeepAndEqualityIsByText)
{
    CJsonObject json(R"({"a":1,"b":[true]})");
    CJsonObject copy(json);
    EXPECT_TRUE(copy == json);
    EXPECT_TRUE(copy.Add("c", 3));
    EXPECT_FALSE(copy == json);
    // The same members in another order print differently and so do not compare equal.
    EXPECT_FALSE(CJsonObject(R"({"b":[true],"a":1})") == json);
    // Built from a pointer to a view, the object still gets a tree of its own, so adding to it
    // leaves json alone.
    CJsonObject fromView(&json["b"]);
    EXPECT_EQ(fromView.ToString(), "[true]");
    EXPECT_TRUE(fromView.Add(false));
    EXPECT_EQ(json.ToString(), R"({"a":1,"b":[true]})");
    CJsonObject assigned;
    assigned = json;
    EXPECT_TRUE(assigned == json);
    // Assigning an object to itself must not drop the tree before it is copied.
    assigned = assigned;
    EXPECT_TRUE(assigned == json);
    // A null source gives an empty object, and two empty objects are equal since both print as an
    // empty text.
    EXPECT_TRUE(CJsonObject() == CJsonObject(static_cast<const CJsonObject*>(nullptr)));
}

TEST(CJsonObjectParse, NumbersIgnoreTheProcessLocale)
{
    // The program runs under the user's locale (Qt sets it from the
    // environment); a comma as decimal separator must not reach the text.
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    std::string old = std::setlocale(LC_NUMERIC, nullptr);
    const char* set = nullptr;
    // Takes the first of these that is installed; set stays null when none is.
    for (const char* l : locales)
        if ((set = std::setlocale(LC_NUMERIC, l)) != nullptr)
            break;
    // Parsing, reading and both ways of printing run under the comma locale, with their results
    // stored for later.
    CJsonObject json(R"({"f":1.5})");
    double d = 0;
    bool got = json.Get("f", d);
    std::string text = json.ToString();
    std::string member = json("f");
    // Put back before the first check, since the locale belongs to the whole process and would
    // reach the tests that follow.
    std::setlocale(LC_NUMERIC, old.c_str());
    EXPECT_TRUE(got);
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_EQ(text, R"({"f":1.500000000000000})");
    EXPECT_EQ(member, "1.500000");
    // The checks above ran in any case, but without a comma locale they prove nothing about it, so
    // the test reports a skip instead of a pass.
    if (!set)
        GTEST_SKIP() << "no other locale installed";
}

}  // namespace
