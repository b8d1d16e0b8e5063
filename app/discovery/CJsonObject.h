// The main program's JSON value class: one object holds a JSON object or array
// (after a parse or a copy of a member, any JSON value) as a cJSON node tree,
// with typed reads, adds, replaces and deletes by key and by index, exact
// 64-bit integers, parse and print, and views of members and elements that the
// object owns and caches.
//
// The Debian cJSON keeps every number as a double. To keep integers exact and
// tell integers from floating-point numbers, this wrapper stores numbers as
// cJSON raw nodes: the node's text is what the printer writes (an integer in
// decimal, a floating-point number as "%.15f"), `valueint` marks the kind
// (signed integer, unsigned integer or floating-point) and `valuedouble`
// keeps a floating-point value. Parsing goes through cJSON's parser; the
// numbers it read are then rewritten from their own text in the input.
//
// Member lookup ignores the case of ASCII letters and finds the first match
// (cJSON's rule). Failures return false and leave a readable text in
// GetErrMsg(); only writes and Parse set it, and a success never clears it.
//
// Threads: an object and its views form one unit without locks and must be
// used from one thread at a time; distinct objects are independent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct cJSON;

namespace base {

using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;

class CJsonObject {
public:
    // Kind codes of GetValueType (0 also for a missing member).
    enum ValueType : int {
        kFalse = 0,
        kTrue = 1,
        kNull = 2,
        kInteger = 3,
        kDouble = 4,
        kString = 5,
        kArray = 6,
        kObject = 7,
    };

    CJsonObject();
    explicit CJsonObject(const std::string& strJson);
    // Deep copies through the other's compact text; a null pointer gives an
    // empty object.
    CJsonObject(const CJsonObject& other);
    explicit CJsonObject(const CJsonObject* other);
    virtual ~CJsonObject();

    CJsonObject& operator=(const CJsonObject& other);
    // Compact texts equal byte for byte (member order counts).
    bool operator==(const CJsonObject& other) const;

    bool Parse(const std::string& strJson);
    void Clear();
    bool IsEmpty() const;
    bool IsArray() const;
    std::string ToString() const;
    std::string ToFormattedString() const;
    const std::string& GetErrMsg() const;

    // ---- object members ----
    bool AddEmptySubObject(const std::string& strKey);
    bool AddEmptySubArray(const std::string& strKey);
    // Gives the keys one by one; false after the last, and the next call
    // starts again with the first.
    bool GetKey(std::string& strKey);
    void ResetTraversing();
    // A view of the member, owned by this object. For a missing key, a
    // detached empty placeholder: writing into it does not change this object.
    CJsonObject& operator[](const std::string& strKey);
    // The member as text ("true", decimal integer, "%f"/"%e" number, string);
    // empty for null, arrays, objects and missing members.
    std::string operator()(const std::string& strKey) const;
    bool KeyExist(const std::string& strKey) const;

    bool Get(const std::string& strKey, CJsonObject& oJsonObject) const;
    bool Get(const std::string& strKey, std::string& strValue) const;
    bool Get(const std::string& strKey, int32& iValue) const;
    bool Get(const std::string& strKey, uint32& uiValue) const;
    bool Get(const std::string& strKey, int64& llValue) const;
    bool Get(const std::string& strKey, uint64& ullValue) const;
    bool Get(const std::string& strKey, bool& bValue) const;
    bool Get(const std::string& strKey, float& fValue) const;
    bool Get(const std::string& strKey, double& dValue) const;
    int GetValueType(const std::string& strKey) const;
    bool IsNull(const std::string& strKey) const;

    bool Add(const std::string& strKey, const CJsonObject& oJsonObject);
    // Takes the value's own tree; the value is empty afterwards.
    bool AddWithMove(const std::string& strKey, CJsonObject& oJsonObject);
    bool Add(const std::string& strKey, const std::string& strValue);
    bool Add(const std::string& strKey, int32 iValue);
    bool Add(const std::string& strKey, uint32 uiValue);
    bool Add(const std::string& strKey, int64 llValue);
    bool Add(const std::string& strKey, uint64 ullValue);
    // The third parameter only tells this overload from the integer ones.
    bool Add(const std::string& strKey, bool bValue, bool bValueAgain);
    bool Add(const std::string& strKey, float fValue);
    bool Add(const std::string& strKey, double dValue);
    bool AddNull(const std::string& strKey);

    bool Delete(const std::string& strKey);

    bool Replace(const std::string& strKey, const CJsonObject& oJsonObject);
    bool ReplaceWithMove(const std::string& strKey, CJsonObject& oJsonObject);
    bool Replace(const std::string& strKey, const std::string& strValue);
    bool Replace(const std::string& strKey, int32 iValue);
    bool Replace(const std::string& strKey, uint32 uiValue);
    bool Replace(const std::string& strKey, int64 llValue);
    bool Replace(const std::string& strKey, uint64 ullValue);
    bool Replace(const std::string& strKey, bool bValue, bool bValueAgain);
    bool Replace(const std::string& strKey, float fValue);
    bool Replace(const std::string& strKey, double dValue);
    bool ReplaceWithNull(const std::string& strKey);
    // Replace when the data is an object with the key, add otherwise.
    bool ReplaceAdd(const std::string& strKey, const CJsonObject& oJsonObject);
    bool ReplaceAdd(const std::string& strKey, const std::string& strValue);

    // ---- array elements (an index of 0 or below is the first element) ----
    int GetArraySize() const;
    CJsonObject& operator[](unsigned int uiWhich);
    std::string operator()(unsigned int uiWhich) const;

    bool Get(int iWhich, CJsonObject& oJsonObject) const;
    bool Get(int iWhich, std::string& strValue) const;
    bool Get(int iWhich, int32& iValue) const;
    bool Get(int iWhich, uint32& uiValue) const;
    bool Get(int iWhich, int64& llValue) const;
    bool Get(int iWhich, uint64& ullValue) const;
    bool Get(int iWhich, bool& bValue) const;
    bool Get(int iWhich, float& fValue) const;
    bool Get(int iWhich, double& dValue) const;
    int GetValueType(int iWhich) const;
    bool IsNull(int iWhich) const;

    bool Add(const CJsonObject& oJsonObject);
    bool AddWithMove(CJsonObject& oJsonObject);
    bool Add(const std::string& strValue);
    bool Add(int32 iValue);
    bool Add(uint32 uiValue);
    bool Add(int64 llValue);
    bool Add(uint64 ullValue);
    // The first parameter only tells this overload from the integer ones.
    bool Add(int iAnywhere, bool bValue);
    bool Add(float fValue);
    bool Add(double dValue);
    bool AddNull();

    bool AddAsFirst(const CJsonObject& oJsonObject);
    bool AddAsFirstWithMove(CJsonObject& oJsonObject);
    bool AddAsFirst(const std::string& strValue);
    bool AddAsFirst(int32 iValue);
    bool AddAsFirst(uint32 uiValue);
    bool AddAsFirst(int64 llValue);
    bool AddAsFirst(uint64 ullValue);
    bool AddAsFirst(int iAnywhere, bool bValue);
    bool AddAsFirst(float fValue);
    bool AddAsFirst(double dValue);
    bool AddNullAsFirst();

    bool Delete(int iWhich);

    bool Replace(int iWhich, const CJsonObject& oJsonObject);
    bool ReplaceWithMove(int iWhich, CJsonObject& oJsonObject);
    bool Replace(int iWhich, const std::string& strValue);
    bool Replace(int iWhich, int32 iValue);
    bool Replace(int iWhich, uint32 uiValue);
    bool Replace(int iWhich, int64 llValue);
    bool Replace(int iWhich, uint64 ullValue);
    bool Replace(int iWhich, bool bValue, bool bValueAgain);
    bool Replace(int iWhich, float fValue);
    bool Replace(int iWhich, double dValue);
    bool ReplaceWithNull(int iWhich);

private:
    // A view of a node of another object's tree (borrowed, never freed).
    explicit CJsonObject(cJSON* pJsonData);

    struct NodeDeleter {
        void operator()(cJSON* node) const;
    };
    enum class Where { Last, First };
    // Makes the value node of a write; null when it cannot (the maker sets
    // the error text where there is one).
    using NodeMaker = std::function<cJSON*()>;

    // A view of `node`; a detached empty object when there is none.
    static std::unique_ptr<CJsonObject> NewView(cJSON* node);
    cJSON* Data() const;
    // The data when it is an object (an array); null, with the error text
    // set, when there is none or it is of the other kind.
    cJSON* ObjectData();
    cJSON* ArrayData();
    cJSON* Member(const std::string& strKey) const;
    cJSON* Element(int iWhich) const;
    bool AddMember(const std::string& strKey, const NodeMaker& make);
    bool ReplaceMember(const std::string& strKey, const NodeMaker& make);
    bool AddElement(Where where, const NodeMaker& make);
    bool ReplaceElement(int iWhich, const NodeMaker& make);
    cJSON* ParseValue(const std::string& text);
    // Makers of a write's node: a copy of the other's tree, or the other's own tree.
    NodeMaker CopyOf(const CJsonObject& other);
    NodeMaker MoveOf(CJsonObject& other);
    cJSON* TakeTree(CJsonObject& from);
    void DropMemberViews(const std::string& strKey);
    void DropElementViewsFrom(unsigned int uiFirst);
    void DropViews();

    std::unique_ptr<cJSON, NodeDeleter> m_pJsonData;  // owned root
    cJSON* m_pExternJsonDataRef = nullptr;             // borrowed node of a view
    cJSON* m_pKeyTravers = nullptr;                    // GetKey's cursor
    size_t m_parseErrorPos = 0;                        // where the last failed parse stopped
    std::string m_strErrMsg;
    std::map<unsigned int, std::unique_ptr<CJsonObject>> m_mapJsonArrayRef;
    std::map<std::string, std::unique_ptr<CJsonObject>> m_mapJsonObjectRef;
};

}  // namespace base
