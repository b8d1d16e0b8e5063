/*
 * Implements a JSON value over a cJSON tree whose number nodes carry their own printed text.
 * Parsing lets cJSON build the tree, then pairs its number nodes with the number tokens of the
 * input and rewrites them; written numbers get the same kind of node from maker functions. Typed
 * reads by key or by index first find one node and then share the same readers. Adds and replaces
 * check the container, run the maker, link the new node in and then drop the cached views that the
 * change made stale. Copies, assignment and nested reads go through printed text, so their result
 * owns a tree of its own.
 */
#include "app/discovery/CJsonObject.h"

#include <cJSON.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/text/AsciiCase.h"

namespace base {

namespace {

// `valueint` of a number node (a cJSON raw node, see the header).
constexpr int kSignedInteger = 1;
// A parsed integer without a minus sign gets this mark, while one written from an int32 or int64
// is marked signed even when positive. Both print and read alike.
constexpr int kUnsignedInteger = 2;
constexpr int kFloatingPoint = 3;

// Owns the buffer that cJSON's printer allocated and returns it through cJSON's own allocator,
// even if building the std::string throws. A failed print leaves a null text, which reads as an
// empty string.
struct PrintedText {
    char* text = nullptr;
    ~PrintedText() { cJSON_free(text); }
    std::string str() const { return text ? std::string(text) : std::string(); }
};

// cJSON keeps flags above the low eight bits of `type`, so the kind is compared under a mask.
bool IsNumberNode(const cJSON* node) { return node && (node->type & 0xFF) == cJSON_Raw; }
bool IsIntegerNode(const cJSON* node)
{
    return IsNumberNode(node) && (node->valueint == kSignedInteger || node->valueint == kUnsignedInteger);
}
bool IsFloatNode(const cJSON* node) { return IsNumberNode(node) && node->valueint == kFloatingPoint; }

// The raw 64 bits of an integer node; `*isSigned` tells how to read them.
uint64_t IntegerBits(const cJSON* node, bool* isSigned)
{
    // The value comes from the node's text, not from `valuedouble`, which is exact only up to 53
    // bits. A signed value travels in two's complement: "-5" gives 18446744073709551611 with
    // `*isSigned` true, and the caller casts it back.
    const char* text = node->valuestring ? node->valuestring : "";
    const char* end = text + strlen(text);
    *isSigned = node->valueint == kSignedInteger;
    if (*isSigned) {
        int64_t v = 0;
        std::from_chars(text, end, v);
        return static_cast<uint64_t>(v);
    }
    uint64_t v = 0;
    std::from_chars(text, end, v);
    return v;
}

int64_t TruncateToInt64(double d)
{
    // NaN fails every comparison below and would reach the final cast, which is undefined for it.
    if (std::isnan(d))
        return 0;
    // This bound is 2^63. The largest int64, 2^63 - 1, has no exact double, so the test must be
    // "at or above 2^63" to keep the cast in range.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

uint64_t TruncateToUint64(double d)
{
    if (d >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    // Negative values and NaN fail this test and go through the signed conversion: -1.5 becomes -1
    // and then 18446744073709551615, and NaN becomes 0.
    if (d >= 0)
        return static_cast<uint64_t>(d);
    return static_cast<uint64_t>(TruncateToInt64(d));
}

// Number texts are written without the C library's locale: the Qt program
// runs under the user's locale, whose decimal separator may be a comma.
std::string FormatDouble(double d, std::chars_format format, int precision)
{
    // The longest text is the largest double in fixed form: a sign, 309 digits, the point and 15
    // decimals, 326 characters in all. An empty result means that the text did not fit.
    char buffer[512];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), d, format, precision);
    if (r.ec != std::errc())
        return std::string();
    return std::string(buffer, r.ptr);
}

// A raw node is printed verbatim, so `text` must itself be valid JSON. cJSON copies it, which lets
// callers pass a temporary. The result is null when cJSON cannot allocate the node.
cJSON* NewNumberNode(const std::string& text, int kind, double value)
{
    cJSON* node = cJSON_CreateRaw(text.c_str());
    if (node) {
        node->valueint = kind;
        node->valuedouble = value;
    }
    return node;
}

// The double kept beside the text may be rounded: 9007199254740993 becomes 9007199254740992 there.
// Integer reads therefore go back to the text.
cJSON* NewSigned(int64_t v) { return NewNumberNode(std::to_string(v), kSignedInteger, static_cast<double>(v)); }
cJSON* NewUnsigned(uint64_t v) { return NewNumberNode(std::to_string(v), kUnsignedInteger, static_cast<double>(v)); }
cJSON* NewDouble(double v)
{
    // JSON has no spelling for NaN or infinity; cJSON's own printer writes null.
    std::string text = std::isfinite(v) ? FormatDouble(v, std::chars_format::fixed, 15) : std::string("null");
    // The node keeps the real value even when its text is "null". Reading it as a double still
    // gives the NaN or infinity, while a copy made through the text holds a JSON null.
    return NewNumberNode(text, kFloatingPoint, v);
}

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.';
}

// The number tokens of a text that cJSON parsed successfully, in document
// order. After a number cJSON accepts only white space, a separator or the end
// of the value, so a token is the run of number characters from '-' or a
// digit, cut at the end of what cJSON read.
std::vector<std::pair<const char*, const char*>> NumberTokens(const char* p, const char* end)
{
    std::vector<std::pair<const char*, const char*>> tokens;
    while (p < end) {
        char c = *p;
        // Strings are skipped whole, keys included, so their digits yield no tokens: {"a1":2}
        // gives the single token 2.
        if (c == '"') {
            ++p;
            while (p < end) {
                // The character after a backslash is skipped with it, so an escaped quote does not
                // end the string. A backslash near the end stops the scan at `end` instead of
                // stepping past it.
                if (*p == '\\') {
                    p = end - p > 2 ? p + 2 : end;
                } else if (*p == '"') {
                    ++p;
                    break;
                } else {
                    ++p;
                }
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const char* start = p;
            while (p < end && IsNumberChar(*p))
                ++p;
            tokens.emplace_back(start, p);
        } else {
            // Punctuation, white space and the letters of true, false and null pass here. An 'e'
            // belongs to a number only after a minus sign or a digit has opened a token.
            ++p;
        }
    }
    return tokens;
}

void CollectNumberNodes(cJSON* root, std::vector<cJSON*>& out)
{
    // Pre-order, children in order: the order of the numbers in the text.
    std::vector<cJSON*> stack{root};
    // An explicit stack replaces recursion, so deep nesting grows the vector and not the call
    // stack.
    while (!stack.empty()) {
        cJSON* node = stack.back();
        stack.pop_back();
        if ((node->type & 0xFF) == cJSON_Number) {
            out.push_back(node);
            continue;
        }
        std::vector<cJSON*> children;
        for (cJSON* c = node->child; c; c = c->next)
            children.push_back(c);
        // Children are pushed in reverse so that the first one is popped first. For [1,[2,3],4]
        // the numbers come out as 1, 2, 3, 4; any other order would pair them with the wrong
        // tokens.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
}

// Turns a number node made by cJSON's parser into one of ours. `token` is the
// number's text in the input, or empty when it is not known.
bool RewriteNumber(cJSON* node, const char* begin, const char* end)
{
    // Returns false only when the text buffer cannot be allocated, and the node is then still
    // unchanged.
    std::string text;
    int kind = kFloatingPoint;
    double value = node->valuedouble;
    bool integral = begin != end;
    for (const char* p = begin; p < end; ++p)
        if (*p == '.' || *p == 'e' || *p == 'E')
            integral = false;
    // The spelling decides the kind: 12 is unsigned, -12 is signed, and both 12.0 and 1e3 are
    // floating-point although their values are whole.
    if (integral) {
        if (*begin == '-') {
            int64_t v = 0;
            auto r = std::from_chars(begin, end, v);
            // The whole token must be consumed and fit in 64 bits. The text is then written anew
            // from the value, which gives one spelling per integer: -0 is stored as "0".
            if (r.ec == std::errc() && r.ptr == end) {
                kind = kSignedInteger;
                text = std::to_string(v);
            }
        } else {
            uint64_t v = 0;
            auto r = std::from_chars(begin, end, v);
            // 18446744073709551615 still fits here. One more is out of range, so the kind stays
            // floating-point and the text is made from the double that cJSON read.
            if (r.ec == std::errc() && r.ptr == end) {
                kind = kUnsignedInteger;
                text = std::to_string(v);
            }
        }
        // Beyond 64 bits the integer stays a floating-point number.
    }
    if (kind == kFloatingPoint)
        text = std::isfinite(value) ? FormatDouble(value, std::chars_format::fixed, 15) : std::string("null");
    // The buffer must come from cJSON's allocator, because cJSON_Delete later frees `valuestring`
    // with the matching function.
    char* copy = static_cast<char*>(cJSON_malloc(text.size() + 1));
    if (!copy)
        return false;
    memcpy(copy, text.c_str(), text.size() + 1);
    // The node is changed in place. Its key and its links to parent and siblings stay as the
    // parser made them, so the tree needs no relinking.
    node->type = cJSON_Raw;
    node->valuestring = copy;
    node->valueint = kind;
    node->valuedouble = value;
    return true;
}

// Parses one JSON value (leading bytes up to code 32 skipped, anything after
// the value ignored). Null on failure, with `*errorPos` where reading stopped.
cJSON* ParseTree(const std::string& text, size_t* errorPos)
{
    const char* end = nullptr;
    // The position comes back through the argument, not through cJSON's
    // global error pointer, which parses on other threads overwrite.
    cJSON* root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
    if (!root) {
        *errorPos = end ? static_cast<size_t>(end - text.data()) : 0;
        // Callers pass this position to substr, which throws when it lies beyond the end of the
        // text.
        if (*errorPos > text.size())
            *errorPos = text.size();
        return nullptr;
    }
    if (!end || end < text.data() || end > text.data() + text.size())
        end = text.data() + text.size();
    auto tokens = NumberTokens(text.data(), end);
    std::vector<cJSON*> numbers;
    CollectNumberNodes(root, numbers);
    // Tokens and nodes are paired by position, so the pairing holds only when the counts agree.
    // Otherwise no token is used and each number is rewritten from its double as floating-point.
    bool matched = tokens.size() == numbers.size();
    for (size_t i = 0; i < numbers.size(); ++i) {
        bool ok = matched ? RewriteNumber(numbers[i], tokens[i].first, tokens[i].second)
                          : RewriteNumber(numbers[i], nullptr, nullptr);
        // A tree that is only partly rewritten would mix two forms of number, so the whole tree is
        // given up.
        if (!ok) {
            cJSON_Delete(root);
            *errorPos = 0;
            return nullptr;
        }
    }
    return root;
}

std::string Print(const cJSON* node, bool formatted)
{
    // A missing node and a failed print both give an empty string, which is not valid JSON;
    // parsing that result fails.
    if (!node)
        return std::string();
    PrintedText p{formatted ? cJSON_Print(node) : cJSON_PrintUnformatted(node)};
    return p.str();
}

int KindOf(const cJSON* node)
{
    // A missing node and a JSON false give the same code. KeyExist tells them apart.
    if (!node)
        return CJsonObject::kFalse;
    switch (node->type & 0xFF) {
    case cJSON_True:
        return CJsonObject::kTrue;
    case cJSON_NULL:
        return CJsonObject::kNull;
    case cJSON_Raw:
        return IsFloatNode(node) ? CJsonObject::kDouble : CJsonObject::kInteger;
    case cJSON_Number:
        return CJsonObject::kDouble;
    case cJSON_String:
        return CJsonObject::kString;
    case cJSON_Array:
        return CJsonObject::kArray;
    case cJSON_Object:
        return CJsonObject::kObject;
    default:
        return CJsonObject::kFalse;
    }
}

// ---- typed reads of one node ----

bool ReadText(const cJSON* n, std::string& out)
{
    // Only a string node is accepted; numbers and booleans are not converted here, as AsText does.
    // On false the output keeps its former value.
    if (!n || (n->type & 0xFF) != cJSON_String)
        return false;
    out = n->valuestring ? n->valuestring : "";
    return true;
}

template <typename T>
bool ReadInteger(const cJSON* n, T& out)
{
    if (IsIntegerNode(n)) {
        bool isSigned = false;
        uint64_t bits = IntegerBits(n, &isSigned);
        // Narrow types wrap instead of failing: 4294967297 read into an int32 gives 1, and -1 read
        // into a uint32 gives 4294967295.
        out = static_cast<T>(bits);  // the low bits of the 64-bit value
        return true;
    }
    if (IsFloatNode(n) || (n && (n->type & 0xFF) == cJSON_Number)) {
        // Only uint64 needs its own conversion, for values from 2^63 upward. The other types take
        // the low bits of the int64 result, so 3.9 gives 3 and -3.9 gives -3.
        if (std::is_same<T, uint64_t>::value)
            out = static_cast<T>(TruncateToUint64(n->valuedouble));
        else
            out = static_cast<T>(static_cast<uint64_t>(TruncateToInt64(n->valuedouble)));
        return true;
    }
    return false;
}

bool ReadBool(const cJSON* n, bool& out)
{
    // Only true and false are accepted. A number such as 1 returns false and leaves the output as
    // it was.
    if (!n)
        return false;
    if ((n->type & 0xFF) == cJSON_True) {
        out = true;
        return true;
    }
    if ((n->type & 0xFF) == cJSON_False) {
        out = false;
        return true;
    }
    return false;
}

template <typename T>
bool ReadFloating(const cJSON* n, T& out)
{
    if (IsIntegerNode(n)) {
        bool isSigned = false;
        uint64_t bits = IntegerBits(n, &isSigned);
        // The signed case must be cast back first: the bits of -5 read as unsigned would give
        // about 1.8e19.
        out = isSigned ? static_cast<T>(static_cast<int64_t>(bits)) : static_cast<T>(bits);
        return true;
    }
    if (IsFloatNode(n) || (n && (n->type & 0xFF) == cJSON_Number)) {
        double d = n->valuedouble;
        // A double beyond the float's range becomes an infinity, not undefined behaviour.
        if (std::is_same<T, float>::value && std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            out = static_cast<T>(d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
        else
            out = static_cast<T>(d);
        return true;
    }
    return false;
}

std::string AsText(const cJSON* n)
{
    // Null, arrays and objects reach the default case below and give the same empty text as a
    // missing node.
    if (!n)
        return std::string();
    switch (n->type & 0xFF) {
    case cJSON_False:
        return "false";
    case cJSON_True:
        return "true";
    case cJSON_String:
        return n->valuestring ? n->valuestring : "";
    case cJSON_Raw:
    case cJSON_Number:
        // Integers are formatted from their exact bits, so a 64-bit value keeps all its digits.
        if (IsIntegerNode(n)) {
            bool isSigned = false;
            uint64_t bits = IntegerBits(n, &isSigned);
            return isSigned ? std::to_string(static_cast<int64_t>(bits)) : std::to_string(bits);
        } else {
            // Six decimals are kept in either form: 1.5 gives "1.500000" and 2.5e10 gives
            // "2.500000e+10". Zero lies below the lower limit, so 0.0 gives "0.000000e+00".
            double d = n->valuedouble;
            double m = std::fabs(d);
            // C's "%e" for very small and very large magnitudes, "%f" otherwise.
            if (m < 1.0e-6 || m > 1.0e9)
                return FormatDouble(d, std::chars_format::scientific, 6);
            return FormatDouble(d, std::chars_format::fixed, 6);
        }
    default:
        return std::string();
    }
}

// Negative indexes mean the first element. Reads, replaces and deletes by index share this rule.
int ElementIndex(int iWhich) { return iWhich < 0 ? 0 : iWhich; }

bool IsNullNode(const cJSON* n) { return n && (n->type & 0xFF) == cJSON_NULL; }

// Gives the output a copy of the node (of any kind) through its indented text.
bool CopyInto(const cJSON* node, CJsonObject& out)
{
    if (!node)
        return false;
    // The text is complete before Parse clears `out`, so `out` may even be the object that holds
    // the node.
    std::string text = Print(node, true);
    return out.Parse(text);
}

// What makes the node of one written value, by the value's type. A text is
// kept by its address: the maker runs within the write that got it.
template <typename T>
std::function<cJSON*()> ValueNode(const T& v)
{
    // The order of the tests matters: bool is itself an unsigned integral type and would otherwise
    // be written as 0 or 1 by the last branch.
    if constexpr (std::is_same<T, std::string>::value) {
        const std::string* text = &v;
        return [text] { return cJSON_CreateString(text->c_str()); };
    } else if constexpr (std::is_same<T, bool>::value) {
        return [v] { return cJSON_CreateBool(v); };
    } else if constexpr (std::is_floating_point<T>::value) {
        // A float is widened to double first, so its rounding shows in the text: 0.1f is written
        // as 0.100000001490116.
        return [v] { return NewDouble(v); };
    } else if constexpr (std::is_signed<T>::value) {
        return [v] { return NewSigned(v); };
    } else {
        return [v] { return NewUnsigned(v); };
    }
}

cJSON* NullNode() { return cJSON_CreateNull(); }

}  // namespace

// Deleting the root frees the whole tree below it, including the nodes that views still point to.
void CJsonObject::NodeDeleter::operator()(cJSON* node) const { cJSON_Delete(node); }

// ---- construction, copy and text ----

CJsonObject::CJsonObject() = default;

// The constructor reports nothing by itself. After a bad text the object is empty and GetErrMsg
// tells where reading stopped.
CJsonObject::CJsonObject(const std::string& strJson) { Parse(strJson); }

CJsonObject::CJsonObject(const CJsonObject& other) : CJsonObject(&other) {}

CJsonObject::CJsonObject(const CJsonObject* other)
{
    if (!other)
        return;
    // The source may be a view; its text covers just its own node, and the copy owns a separate
    // tree. An empty source is skipped, because parsing its empty text would record an error.
    std::string text = other->ToString();
    if (!text.empty())
        Parse(text);
}

// The view reads and writes the node in place, so changes through it appear in the owner's tree.
// It is valid only while that node lives.
CJsonObject::CJsonObject(cJSON* pJsonData) : m_pExternJsonDataRef(pJsonData), m_pKeyTravers(pJsonData) {}

// Plain `new` is used because the view constructor is private and std::make_unique cannot reach
// it.
std::unique_ptr<CJsonObject> CJsonObject::NewView(cJSON* node)
{
    return std::unique_ptr<CJsonObject>(node ? new CJsonObject(node) : new CJsonObject());
}

CJsonObject::~CJsonObject() { Clear(); }

CJsonObject& CJsonObject::operator=(const CJsonObject& other)
{
    // The text must be taken before Parse clears this object: `other` may be this object itself or
    // one of its cached views, which Clear destroys.
    std::string text = other.ToString();
    Parse(text);
    return *this;
}

// The spelling of numbers counts too: 1 and 1.0 differ, since the latter prints as
// 1.000000000000000. Two empty objects are equal.
bool CJsonObject::operator==(const CJsonObject& other) const { return ToString() == other.ToString(); }

bool CJsonObject::Parse(const std::string& strJson)
{
    // The old content is gone even when the new text fails to parse. Called on a view, this also
    // lets go of the borrowed node, so the new tree belongs to the view alone and the owner's tree
    // stays as it was.
    Clear();
    size_t pos = 0;
    cJSON* root = ParseTree(strJson, &pos);
    if (!root) {
        m_parseErrorPos = pos;
        m_strErrMsg = "prase json string error at " + strJson.substr(pos);
        return false;
    }
    m_pJsonData.reset(root);
    m_pKeyTravers = root;
    return true;
}

void CJsonObject::Clear()
{
    // Cached views point into this tree for a moment after it is freed. That is harmless, since
    // destroying a view never follows its borrowed pointer. The error text survives a clear.
    m_pJsonData.reset();
    m_pExternJsonDataRef = nullptr;
    m_pKeyTravers = nullptr;
    DropViews();
}

bool CJsonObject::IsEmpty() const { return Data() == nullptr; }

bool CJsonObject::IsArray() const { return Data() && cJSON_IsArray(Data()); }

std::string CJsonObject::ToString() const { return Print(Data(), false); }

std::string CJsonObject::ToFormattedString() const { return Print(Data(), true); }

const std::string& CJsonObject::GetErrMsg() const { return m_strErrMsg; }

// An owned tree takes precedence over a borrowed node. Null means an empty object, the state that
// lets the next add choose between object and array.
cJSON* CJsonObject::Data() const { return m_pJsonData ? m_pJsonData.get() : m_pExternJsonDataRef; }

cJSON* CJsonObject::Member(const std::string& strKey) const
{
    cJSON* data = Data();
    if (!data || !cJSON_IsObject(data))
        return nullptr;
    // The returned node still belongs to the tree; callers must not free it. With duplicate keys
    // only the first match can be reached.
    return cJSON_GetObjectItem(data, strKey.c_str());
}

cJSON* CJsonObject::Element(int iWhich) const
{
    cJSON* data = Data();
    if (!data || !cJSON_IsArray(data))
        return nullptr;
    // An index past the last element gives null, unlike a negative one, which is moved to the
    // first element.
    return cJSON_GetArrayItem(data, ElementIndex(iWhich));
}

cJSON* CJsonObject::ParseValue(const std::string& text)
{
    size_t pos = 0;
    // The caller owns the returned tree. An error is recorded in the object being written to, not
    // in the one whose text was read.
    cJSON* node = ParseTree(text, &pos);
    if (!node) {
        m_parseErrorPos = pos;
        m_strErrMsg = "prase json string error at " + text.substr(pos);
    }
    return node;
}

CJsonObject::NodeMaker CJsonObject::CopyOf(const CJsonObject& other)
{
    // The copy is made only when the write runs the maker, so `other` must live until then. An
    // empty `other` prints as an empty text, and the write fails with a parse error.
    return [this, &other] { return ParseValue(other.ToString()); };
}

CJsonObject::NodeMaker CJsonObject::MoveOf(CJsonObject& other)
{
    return [this, &other] { return TakeTree(other); };
}

cJSON* CJsonObject::TakeTree(CJsonObject& from)
{
    // Moving an object into itself would hang its tree below its own root.
    if (&from == this || !from.m_pJsonData) {
        m_strErrMsg = "can not move a non-independent(internal) CJsonObject from one to another.";
        return nullptr;
    }
    cJSON* node = from.m_pJsonData.release();
    // After the release the source's cursor and cached views still point into the moved tree, so
    // they must be dropped. The source ends up empty and reusable.
    from.Clear();
    return node;
}

void CJsonObject::DropMemberViews(const std::string& strKey)
{
    // Views are cached under the exact spelling used to ask for them, while lookup ignores case.
    // After obj["Name"] and obj["name"], a write to "NAME" must drop both. References that
    // operator[] returned for them are invalid from here on.
    for (auto it = m_mapJsonObjectRef.begin(); it != m_mapJsonObjectRef.end();) {
        if (ks::platform::SameIgnoringAsciiCase(it->first, strKey))
            it = m_mapJsonObjectRef.erase(it);
        else
            ++it;
    }
}

void CJsonObject::DropElementViewsFrom(unsigned int uiFirst)
{
    // The map is ordered by index, so the stale views form one range at its end.
    m_mapJsonArrayRef.erase(m_mapJsonArrayRef.lower_bound(uiFirst), m_mapJsonArrayRef.end());
}

void CJsonObject::DropViews()
{
    m_mapJsonArrayRef.clear();
    m_mapJsonObjectRef.clear();
}

cJSON* CJsonObject::ObjectData()
{
    // An empty object is an error here, so replaces and deletes never create a container. The adds
    // create one before they call this.
    cJSON* data = Data();
    if (!data)
        m_strErrMsg = "json data is null!";
    else if (!cJSON_IsObject(data))
        m_strErrMsg = "not a json object! json array?";
    else
        return data;
    return nullptr;
}

cJSON* CJsonObject::ArrayData()
{
    cJSON* data = Data();
    if (!data)
        m_strErrMsg = "json data is null!";
    else if (!cJSON_IsArray(data))
        m_strErrMsg = "not a json array! json object?";
    else
        return data;
    return nullptr;
}

// ---- object members ----

bool CJsonObject::AddMember(const std::string& strKey, const NodeMaker& make)
{
    // The first add by key turns an empty object into a JSON object. The new root stays even when
    // the rest of the add fails.
    if (!Data()) {
        cJSON* root = cJSON_CreateObject();
        if (!root) {
            m_strErrMsg = "json data is null!";
            return false;
        }
        m_pJsonData.reset(root);
        m_pKeyTravers = root;
    }
    cJSON* data = ObjectData();
    if (!data)
        return false;
    // This check comes before the maker runs, so a refused AddWithMove leaves its source
    // untouched. Lookup ignores case, so "ID" is refused when "id" exists.
    if (cJSON_GetObjectItem(data, strKey.c_str())) {
        m_strErrMsg = "key exists!";
        return false;
    }
    cJSON* node = make();
    if (!node)
        return false;
    // cJSON copies the key and takes ownership of the node only on success; until then it must be
    // freed here.
    if (!cJSON_AddItemToObject(data, strKey.c_str(), node)) {
        cJSON_Delete(node);
        return false;
    }
    // An earlier obj["x"] may have cached an empty placeholder for the key. Without this,
    // operator[] would keep returning it instead of the new member.
    DropMemberViews(strKey);
    // A successful add restarts GetKey at the first key, so adding inside a GetKey loop makes it
    // visit the earlier keys again.
    m_pKeyTravers = data;
    return true;
}

bool CJsonObject::ReplaceMember(const std::string& strKey, const NodeMaker& make)
{
    cJSON* data = ObjectData();
    if (!data)
        return false;
    // The new node is made before the old one is freed, because the value may be a view of the
    // very member being replaced, or of something below it.
    cJSON* node = make();
    if (!node)
        return false;
    cJSON* old = cJSON_GetObjectItem(data, strKey.c_str());
    if (!old) {
        cJSON_Delete(node);
        return false;
    }
    // GetKey's cursor may stand on the member that is freed here.
    bool cursorOnOld = m_pKeyTravers == old;
    if (!cJSON_ReplaceItemInObject(data, strKey.c_str(), node)) {
        cJSON_Delete(node);
        return false;
    }
    // The replacement takes the old member's place in the list, so a GetKey loop goes on from it
    // without skipping or repeating a key.
    if (cursorOnOld)
        m_pKeyTravers = node;
    DropMemberViews(strKey);
    return true;
}

bool CJsonObject::AddEmptySubObject(const std::string& strKey)
{
    return AddMember(strKey, [this]() -> cJSON* {
        cJSON* n = cJSON_CreateObject();
        if (!n)
            m_strErrMsg = "create sub empty object error!";
        return n;
    });
}

bool CJsonObject::AddEmptySubArray(const std::string& strKey)
{
    return AddMember(strKey, [this]() -> cJSON* {
        cJSON* n = cJSON_CreateArray();
        if (!n)
            m_strErrMsg = "create sub empty array error!";
        return n;
    });
}

bool CJsonObject::GetKey(std::string& strKey)
{
    cJSON* data = Data();
    if (!data || cJSON_IsArray(data))
        return false;
    // A null cursor means that the previous call gave the last key. This call reports the end and
    // rewinds: for {"a":1,"b":2} the calls give a, b, false, then a again.
    if (!m_pKeyTravers) {
        m_pKeyTravers = data;
        return false;
    }
    // The cursor has two meanings: equal to the container, it stands before the first member;
    // otherwise it is the member to give next.
    cJSON* member = m_pKeyTravers == data ? data->child : m_pKeyTravers;
    if (!member)
        return false;
    strKey = member->string ? member->string : "";
    m_pKeyTravers = member->next;
    return true;
}

// Needed after a GetKey loop that was left early; otherwise the next loop would start in the
// middle.
void CJsonObject::ResetTraversing() { m_pKeyTravers = Data(); }

CJsonObject& CJsonObject::operator[](const std::string& strKey)
{
    // The view is made once and then reused, so repeated calls return the same object until a
    // write to this key, a Clear or a Parse drops it.
    std::unique_ptr<CJsonObject>& view = m_mapJsonObjectRef[strKey];
    if (!view)
        view = NewView(Member(strKey));
    return *view;
}

std::string CJsonObject::operator()(const std::string& strKey) const { return AsText(Member(strKey)); }

bool CJsonObject::KeyExist(const std::string& strKey) const { return Member(strKey) != nullptr; }

bool CJsonObject::Get(const std::string& k, CJsonObject& o) const { return CopyInto(Member(k), o); }

bool CJsonObject::Get(const std::string& k, std::string& v) const { return ReadText(Member(k), v); }
bool CJsonObject::Get(const std::string& k, int32& v) const { return ReadInteger(Member(k), v); }
bool CJsonObject::Get(const std::string& k, uint32& v) const { return ReadInteger(Member(k), v); }
bool CJsonObject::Get(const std::string& k, int64& v) const { return ReadInteger(Member(k), v); }
bool CJsonObject::Get(const std::string& k, uint64& v) const { return ReadInteger(Member(k), v); }
bool CJsonObject::Get(const std::string& k, bool& v) const { return ReadBool(Member(k), v); }
bool CJsonObject::Get(const std::string& k, float& v) const { return ReadFloating(Member(k), v); }
bool CJsonObject::Get(const std::string& k, double& v) const { return ReadFloating(Member(k), v); }

int CJsonObject::GetValueType(const std::string& strKey) const { return KindOf(Member(strKey)); }

bool CJsonObject::IsNull(const std::string& strKey) const { return IsNullNode(Member(strKey)); }

bool CJsonObject::Add(const std::string& k, const CJsonObject& o) { return AddMember(k, CopyOf(o)); }
// The source loses its tree only if this object can take the key; a view as source is refused.
bool CJsonObject::AddWithMove(const std::string& k, CJsonObject& o) { return AddMember(k, MoveOf(o)); }
bool CJsonObject::Add(const std::string& k, const std::string& v) { return AddMember(k, ValueNode(v)); }
bool CJsonObject::Add(const std::string& k, int32 v) { return AddMember(k, ValueNode(v)); }
bool CJsonObject::Add(const std::string& k, uint32 v) { return AddMember(k, ValueNode(v)); }
bool CJsonObject::Add(const std::string& k, int64 v) { return AddMember(k, ValueNode(v)); }
bool CJsonObject::Add(const std::string& k, uint64 v) { return AddMember(k, ValueNode(v)); }
bool CJsonObject::Add(const std::string& k, bool v, bool) { return AddMember(k, ValueNode(v)); }
bool CJsonObject::Add(const std::string& k, float v) { return AddMember(k, ValueNode(v)); }
bool CJsonObject::Add(const std::string& k, double v) { return AddMember(k, ValueNode(v)); }
bool CJsonObject::AddNull(const std::string& k) { return AddMember(k, NullNode); }

bool CJsonObject::Delete(const std::string& strKey)
{
    cJSON* data = ObjectData();
    if (!data)
        return false;
    // A key that is not there is no failure: the result is true whenever the data is an object.
    cJSON_DeleteItemFromObject(data, strKey.c_str());
    DropMemberViews(strKey);
    // The cursor may stand on the member just freed, so traversal starts over.
    m_pKeyTravers = data;
    return true;
}

bool CJsonObject::Replace(const std::string& k, const CJsonObject& o) { return ReplaceMember(k, CopyOf(o)); }
bool CJsonObject::ReplaceWithMove(const std::string& k, CJsonObject& o)
{
    // The value gives its tree up only when there is a member to replace.
    cJSON* data = Data();
    // Without an object there is nothing to look up, and the call goes on so that ReplaceMember
    // can set the error text before its maker runs.
    if (data && cJSON_IsObject(data) && !Member(k))
        return false;
    return ReplaceMember(k, MoveOf(o));
}
bool CJsonObject::Replace(const std::string& k, const std::string& v) { return ReplaceMember(k, ValueNode(v)); }
bool CJsonObject::Replace(const std::string& k, int32 v) { return ReplaceMember(k, ValueNode(v)); }
bool CJsonObject::Replace(const std::string& k, uint32 v) { return ReplaceMember(k, ValueNode(v)); }
bool CJsonObject::Replace(const std::string& k, int64 v) { return ReplaceMember(k, ValueNode(v)); }
bool CJsonObject::Replace(const std::string& k, uint64 v) { return ReplaceMember(k, ValueNode(v)); }
bool CJsonObject::Replace(const std::string& k, bool v, bool) { return ReplaceMember(k, ValueNode(v)); }
bool CJsonObject::Replace(const std::string& k, float v) { return ReplaceMember(k, ValueNode(v)); }
bool CJsonObject::Replace(const std::string& k, double v) { return ReplaceMember(k, ValueNode(v)); }
bool CJsonObject::ReplaceWithNull(const std::string& k) { return ReplaceMember(k, NullNode); }

bool CJsonObject::ReplaceAdd(const std::string& k, const CJsonObject& o)
{
    // When the data is an array, Member finds nothing, and Add then reports the wrong kind.
    if (Member(k))
        return Replace(k, o);
    return Add(k, o);
}

bool CJsonObject::ReplaceAdd(const std::string& k, const std::string& v)
{
    if (Member(k))
        return Replace(k, v);
    return Add(k, v);
}

// ---- array elements ----

int CJsonObject::GetArraySize() const
{
    cJSON* data = Data();
    // cJSON's count would also include the members of an object, so other kinds are answered with
    // 0 here.
    if (!data || !cJSON_IsArray(data))
        return 0;
    return cJSON_GetArraySize(data);
}

CJsonObject& CJsonObject::operator[](unsigned int uiWhich)
{
    std::unique_ptr<CJsonObject>& view = m_mapJsonArrayRef[uiWhich];
    if (!view) {
        cJSON* element = nullptr;
        // A larger index would turn negative in the cast and then be moved to the first element.
        // It gets an empty placeholder instead.
        if (uiWhich <= static_cast<unsigned int>(std::numeric_limits<int>::max()))
            element = Element(static_cast<int>(uiWhich));
        view = NewView(element);
    }
    return *view;
}

std::string CJsonObject::operator()(unsigned int uiWhich) const
{
    // The same guard as in operator[]: without it an index above the int range would read the
    // first element.
    if (uiWhich > static_cast<unsigned int>(std::numeric_limits<int>::max()))
        return std::string();
    return AsText(Element(static_cast<int>(uiWhich)));
}

bool CJsonObject::Get(int i, CJsonObject& o) const { return CopyInto(Element(i), o); }

bool CJsonObject::Get(int i, std::string& v) const { return ReadText(Element(i), v); }
bool CJsonObject::Get(int i, int32& v) const { return ReadInteger(Element(i), v); }
bool CJsonObject::Get(int i, uint32& v) const { return ReadInteger(Element(i), v); }
bool CJsonObject::Get(int i, int64& v) const { return ReadInteger(Element(i), v); }
bool CJsonObject::Get(int i, uint64& v) const { return ReadInteger(Element(i), v); }
bool CJsonObject::Get(int i, bool& v) const { return ReadBool(Element(i), v); }
bool CJsonObject::Get(int i, float& v) const { return ReadFloating(Element(i), v); }
bool CJsonObject::Get(int i, double& v) const { return ReadFloating(Element(i), v); }

int CJsonObject::GetValueType(int iWhich) const { return KindOf(Element(iWhich)); }

bool CJsonObject::IsNull(int iWhich) const { return IsNullNode(Element(iWhich)); }

bool CJsonObject::AddElement(Where where, const NodeMaker& make)
{
    // The first add without a key turns an empty object into an array. From then on, adds by key
    // fail until the object is cleared or parsed again.
    if (!Data()) {
        cJSON* root = cJSON_CreateArray();
        if (!root) {
            m_strErrMsg = "json data is null!";
            return false;
        }
        m_pJsonData.reset(root);
    }
    cJSON* data = ArrayData();
    if (!data)
        return false;
    cJSON* node = make();
    if (!node)
        return false;
    int before = cJSON_GetArraySize(data);
    bool added = where == Where::Last ? cJSON_AddItemToArray(data, node) : cJSON_InsertItemInArray(data, 0, node);
    if (!added) {
        cJSON_Delete(node);
        return false;
    }
    // Appending moves no element, so only placeholders cached at or past the old size are stale:
    // with 3 elements, views 0 to 2 stay. Inserting at the front shifts every index, so all views
    // go.
    if (where == Where::Last)
        DropElementViewsFrom(static_cast<unsigned int>(before));
    else
        m_mapJsonArrayRef.clear();
    return cJSON_GetArraySize(data) > before;
}

bool CJsonObject::ReplaceElement(int iWhich, const NodeMaker& make)
{
    cJSON* data = ArrayData();
    if (!data)
        return false;
    cJSON* node = make();
    if (!node)
        return false;
    int index = ElementIndex(iWhich);
    // A missing element is checked for after the maker has run, so the new node must be freed
    // here.
    if (!cJSON_GetArrayItem(data, index) || !cJSON_ReplaceItemInArray(data, index, node)) {
        cJSON_Delete(node);
        return false;
    }
    // The other elements keep their positions, so only this one view is stale.
    m_mapJsonArrayRef.erase(static_cast<unsigned int>(index));
    return true;
}

bool CJsonObject::Add(const CJsonObject& o) { return AddElement(Where::Last, CopyOf(o)); }
bool CJsonObject::AddWithMove(CJsonObject& o) { return AddElement(Where::Last, MoveOf(o)); }
bool CJsonObject::Add(const std::string& v) { return AddElement(Where::Last, ValueNode(v)); }
bool CJsonObject::Add(int32 v) { return AddElement(Where::Last, ValueNode(v)); }
bool CJsonObject::Add(uint32 v) { return AddElement(Where::Last, ValueNode(v)); }
bool CJsonObject::Add(int64 v) { return AddElement(Where::Last, ValueNode(v)); }
bool CJsonObject::Add(uint64 v) { return AddElement(Where::Last, ValueNode(v)); }
// The named parameter is the value; the integer before it is ignored and does not choose a
// position.
bool CJsonObject::Add(int, bool v) { return AddElement(Where::Last, ValueNode(v)); }
bool CJsonObject::Add(float v) { return AddElement(Where::Last, ValueNode(v)); }
bool CJsonObject::Add(double v) { return AddElement(Where::Last, ValueNode(v)); }
bool CJsonObject::AddNull() { return AddElement(Where::Last, NullNode); }

bool CJsonObject::AddAsFirst(const CJsonObject& o) { return AddElement(Where::First, CopyOf(o)); }
// As with the other moves, the source must own its tree; it is empty after a successful call.
bool CJsonObject::AddAsFirstWithMove(CJsonObject& o) { return AddElement(Where::First, MoveOf(o)); }
bool CJsonObject::AddAsFirst(const std::string& v) { return AddElement(Where::First, ValueNode(v)); }
bool CJsonObject::AddAsFirst(int32 v) { return AddElement(Where::First, ValueNode(v)); }
bool CJsonObject::AddAsFirst(uint32 v) { return AddElement(Where::First, ValueNode(v)); }
bool CJsonObject::AddAsFirst(int64 v) { return AddElement(Where::First, ValueNode(v)); }
bool CJsonObject::AddAsFirst(uint64 v) { return AddElement(Where::First, ValueNode(v)); }
bool CJsonObject::AddAsFirst(int, bool v) { return AddElement(Where::First, ValueNode(v)); }
bool CJsonObject::AddAsFirst(float v) { return AddElement(Where::First, ValueNode(v)); }
bool CJsonObject::AddAsFirst(double v) { return AddElement(Where::First, ValueNode(v)); }
bool CJsonObject::AddNullAsFirst() { return AddElement(Where::First, NullNode); }

bool CJsonObject::Delete(int iWhich)
{
    cJSON* data = ArrayData();
    if (!data)
        return false;
    int index = ElementIndex(iWhich);
    cJSON_DeleteItemFromArray(data, index);
    // The elements behind the deleted one move down by one. Deleting index 1 of 4 leaves view 0
    // valid and drops views 1 to 3, which would otherwise show the wrong element or a freed one.
    DropElementViewsFrom(static_cast<unsigned int>(index));
    return true;
}

bool CJsonObject::Replace(int i, const CJsonObject& o) { return ReplaceElement(i, CopyOf(o)); }
bool CJsonObject::ReplaceWithMove(int i, CJsonObject& o)
{
    // An index past the end is refused before the source gives up its tree. When the data is no
    // array, ReplaceElement sets the error text, also before taking the tree.
    if (IsArray() && !Element(i))
        return false;
    return ReplaceElement(i, MoveOf(o));
}
bool CJsonObject::Replace(int i, const std::string& v) { return ReplaceElement(i, ValueNode(v)); }
bool CJsonObject::Replace(int i, int32 v) { return ReplaceElement(i, ValueNode(v)); }
bool CJsonObject::Replace(int i, uint32 v) { return ReplaceElement(i, ValueNode(v)); }
bool CJsonObject::Replace(int i, int64 v) { return ReplaceElement(i, ValueNode(v)); }
bool CJsonObject::Replace(int i, uint64 v) { return ReplaceElement(i, ValueNode(v)); }
bool CJsonObject::Replace(int i, bool v, bool) { return ReplaceElement(i, ValueNode(v)); }
bool CJsonObject::Replace(int i, float v) { return ReplaceElement(i, ValueNode(v)); }
bool CJsonObject::Replace(int i, double v) { return ReplaceElement(i, ValueNode(v)); }
bool CJsonObject::ReplaceWithNull(int i) { return ReplaceElement(i, NullNode); }

}  // namespace base
