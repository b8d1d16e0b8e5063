/*
 * Wraps a single cJSON tree owned through m_root, where a null root means an empty object. Text
 * enters through Parse and leaves through ToString, and the reading methods treat the empty state
 * as a failed lookup or an empty string. Parse and Add explain a failure in m_errMsg, while Get
 * only returns false.
 */
#include "pincode/CJsonObject.h"

#include <cJSON.h>

namespace neb {

namespace {

// Frees text that cJSON allocated on every way out of the scope, including when building a
// std::string from it throws.
struct PrintedText {
    char* text;
    ~PrintedText() { cJSON_free(text); }
};

}  // namespace

void CJsonObject::Deleter::operator()(cJSON* node) const { cJSON_Delete(node); }

CJsonObject::CJsonObject() = default;

CJsonObject::CJsonObject(const std::string& text) { Parse(text); }

CJsonObject::~CJsonObject() { Clear(); }

bool CJsonObject::Parse(const std::string& text)
{
    Clear();
    m_errMsg.clear();
    // cJSON_ParseWithOpts reports where parsing stopped through its own
    // argument instead of cJSON's global error pointer, which other threads'
    // parses would overwrite.
    const char* end = nullptr;
    // The final 0 accepts text after the first complete value, so "{} x" parses as {}.
    cJSON* root = cJSON_ParseWithOpts(text.c_str(), &end, 0);
    if (root == nullptr) {
        m_errMsg = "prase json string error at ";
        if (end != nullptr)
            m_errMsg += end;
        return false;
    }
    m_root.reset(root);
    return true;
}

void CJsonObject::Clear() { m_root.reset(); }

bool CJsonObject::Add(const std::string& key, const std::string& value)
{
    if (!m_root) {
        m_root.reset(cJSON_CreateObject());
        if (!m_root) {
            m_errMsg = "json data is null!";
            return false;
        }
    }
    if (!cJSON_IsObject(m_root.get())) {
        m_errMsg = "not a json object! json array?";
        return false;
    }
    if (cJSON_GetObjectItem(m_root.get(), key.c_str()) != nullptr) {
        m_errMsg = "key exists!";
        return false;
    }
    // The tree owns the item only once it has been added, so a failed add has to delete it here;
    // cJSON_Delete accepts null.
    cJSON* item = cJSON_CreateString(value.c_str());
    if (item == nullptr || !cJSON_AddItemToObject(m_root.get(), key.c_str(), item)) {
        cJSON_Delete(item);
        m_errMsg = "json data is null!";
        return false;
    }
    return true;
}

bool CJsonObject::Get(const std::string& key, std::string& value) const
{
    if (!m_root || !cJSON_IsObject(m_root.get()))
        return false;
    const cJSON* item = cJSON_GetObjectItem(m_root.get(), key.c_str());
    if (!cJSON_IsString(item) || item->valuestring == nullptr)
        return false;
    value = item->valuestring;
    return true;
}

bool CJsonObject::Get(const std::string& key, CJsonObject& value) const
{
    if (!m_root || !cJSON_IsObject(m_root.get()))
        return false;
    const cJSON* item = cJSON_GetObjectItem(m_root.get(), key.c_str());
    if (item == nullptr)
        return false;
    // Going through text gives the target its own tree, sharing no nodes with this one. The text
    // is complete before Parse clears the target, so the target may even be this object.
    PrintedText printed{cJSON_Print(item)};
    if (printed.text == nullptr)
        return false;
    return value.Parse(printed.text);
}

std::string CJsonObject::ToString() const
{
    if (!m_root)
        return std::string();
    PrintedText printed{cJSON_PrintUnformatted(m_root.get())};
    return printed.text != nullptr ? std::string(printed.text) : std::string();
}

}  // namespace neb
