// A small JSON object over cJSON, through which the pin code client builds its
// request bodies and reads the web service's replies.
//
// Member lookup ignores letter case (cJSON's rule): "IP" finds "ip", and adding
// "IP" next to "ip" fails with "key exists!". Not thread-safe; one object per
// request.
#pragma once

#include <memory>
#include <string>

struct cJSON;

namespace neb {

class CJsonObject {
public:
    CJsonObject();
    // Parses `text`; check GetErrMsg() for the outcome.
    explicit CJsonObject(const std::string& text);
    virtual ~CJsonObject();
    CJsonObject(const CJsonObject&) = delete;
    CJsonObject& operator=(const CJsonObject&) = delete;

    // Replaces the content by the parse of `text` (leading white space is
    // skipped). On failure the object is empty and the error text is
    // "prase json string error at " followed by the unparsed rest.
    bool Parse(const std::string& text);
    // Empties the object.
    void Clear();

    // Adds a string member; an empty object first becomes {}. Fails with
    // "not a json object! json array?" on another kind of value and with
    // "key exists!" when the key is there already (the old value stays).
    bool Add(const std::string& key, const std::string& value);

    // The member's text when it exists and is a string; `value` is unchanged
    // otherwise (a number is not read as text).
    bool Get(const std::string& key, std::string& value) const;
    // A copy of the member (any kind of value) in `value`.
    bool Get(const std::string& key, CJsonObject& value) const;

    // The value printed compactly (no white space, members in insertion
    // order); empty for an empty object.
    std::string ToString() const;

    const std::string& GetErrMsg() const { return m_errMsg; }

private:
    struct Deleter {
        void operator()(cJSON* node) const;
    };
    std::unique_ptr<cJSON, Deleter> m_root;
    std::string m_errMsg;
};

}  // namespace neb
