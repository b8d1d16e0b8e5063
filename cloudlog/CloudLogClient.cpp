/*
 * Carries out the four requests of one upload run and turns the JSON answers into plain structs.
 * The calls build on each other: the policy request fills m_policy, the upload reads it and leaves
 * the storage's answer in m_uploadAnswer, the notification sends that answer on and picks
 * m_fileKey out of the policy, and the report sends m_fileKey. A call made out of this order works
 * with empty or earlier values. The parsing helpers turn missing or oddly typed members into empty
 * values instead of failing.
 */
#include "cloudlog/CloudLogClient.h"

#include <cstdio>
#include <memory>

#include <json/json.h>

#include "cloudlog/HttpClient.h"

namespace cloudlog {

namespace {

// A bare number or string can parse as well, so callers still test root.isObject() before they
// read members. The parser's error text is dropped.
bool ParseJson(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

std::string Text(const Json::Value& object, const char* key)
{
    // jsoncpp's operator[] with a key may only be used on an object or null, so any other kind is
    // turned away first.
    if (!object.isObject())
        return std::string();
    const Json::Value& value = object[key];
    // Only JSON strings count: "status":"0" gives "0", but "status":0 gives an empty string, which
    // UpLoadToKStore does not accept as success.
    return value.isString() ? value.asString() : std::string();
}

// Expects data to be an object or null. Order and duplicate names are kept, and an entry without a
// name or value still yields a pair with that half empty.
Fields ReadFields(const Json::Value& data, const char* key)
{
    Fields fields;
    const Json::Value& list = data[key];
    if (!list.isArray())
        return fields;
    for (const Json::Value& item : list) {
        if (item.isObject())
            fields.emplace_back(Text(item, "name"), Text(item, "value"));
    }
    return fields;
}

// The reverse of ReadFields: the pair ("a", "1") becomes {"name":"a","value":"1"}.
Json::Value FieldArray(const Fields& fields)
{
    Json::Value array(Json::arrayValue);
    for (const auto& [name, value] : fields) {
        Json::Value item(Json::objectValue);
        item["name"] = name;
        item["value"] = value;
        array.append(item);
    }
    return array;
}

// A name or value with a line break would smuggle further header lines into
// the request.
bool IsHeaderSafe(const std::string& name, const std::string& value)
{
    return name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

UploadPolicy ParseUploadPolicy(const std::string& answer)
{
    UploadPolicy policy;
    Json::Value root;
    if (!ParseJson(answer, root) || !root.isObject())
        return policy;
    policy.status = Text(root, "status");
    policy.msg = Text(root, "msg");
    const Json::Value& data = root["data"];
    // status and msg are already stored here, so an error answer without a data object still shows
    // why it was refused.
    if (!data.isObject())
        return policy;
    policy.uploadUrl = Text(data, "uploadUrl");
    policy.httpMethod = Text(data, "httpMethod");
    // The type is tested before asBool converts anything, so 1 or "true" counts as false.
    policy.needCallServer = data["needCallServer"].isBool() && data["needCallServer"].asBool();
    policy.formFields = ReadFields(data, "formFields");
    policy.headerFields = ReadFields(data, "headerFields");
    policy.keyInfoFields = ReadFields(data, "keyInfoFields");
    return policy;
}

std::string PolicyTextForLog(const std::string& answer)
{
    Json::Value root;
    if (!ParseJson(answer, root) || !root.isObject())
        return answer;
    // This non-const operator[] adds a null member when the key is absent, so the logged text can
    // show "data": null, or a null list below it, that the answer did not have.
    Json::Value& data = root["data"];
    if (data.isObject()) {
        for (const char* key : {"formFields", "headerFields"}) {
            Json::Value& list = data[key];
            if (!list.isArray())
                continue;
            for (Json::Value& item : list) {
                // Names stay readable, and an entry without a value is not given one.
                if (item.isObject() && item.isMember("value"))
                    item["value"] = "***";
            }
        }
    }
    return root.toStyledString();
}

// http is borrowed and may be null; each request tests it and then reports failure.
CloudLogClient::CloudLogClient(HttpClient* http, Reporter reporter) : m_http(http), m_reporter(std::move(reporter)) {}

void CloudLogClient::Report(const std::string& text) const
{
    // Calling an empty std::function would throw, so a client without a reporter stays silent.
    if (m_reporter)
        m_reporter(text);
}

std::vector<std::string> CloudLogClient::CommonHeaders() const
{
    // The explicit Content-Type replaces the form type that curl would otherwise set for a POST
    // body.
    return {"Content-Type:application/json", "x-auth-app:", "x-auth-brand:kavro", "x-auth-refer:SkrivoWeb"};
}

// True means only that the transfer completed. A refusal by the service shows up in the policy's
// status, which UpLoadToKStore checks.
bool CloudLogClient::GetSimpleFileUploadPolicy(const std::string& url)
{
    Report("GetSimpleFileUploadPolicy");
    Json::Value body(Json::objectValue);
    body["fileAccessType"] = "b";
    body["keySuffix"] = "zip";
    std::string answer;
    if (m_http == nullptr || !m_http->CurlPost(url, CommonHeaders(), body.toStyledString(), answer)) {
        Report("GetSimpleFileUploadPolicy failed");
        return false;
    }
    Report("GetSimpleFileUploadPolicy data:" + PolicyTextForLog(answer));
    // The whole policy is replaced, so no field of an earlier run survives into this one.
    m_policy = ParseUploadPolicy(answer);
    return true;
}

bool CloudLogClient::UpLoadToKStore(const std::string& zipFileName, const std::string& zipFilePath)
{
    const bool put = m_policy.httpMethod == "PUT";
    Report(put ? "UpLoadToKStore Put" : "UpLoadToKStore Post");
    // HttpClient appends to the answer, so the text of an earlier upload has to go first.
    m_uploadAnswer.clear();
    // The status of a default policy is empty, so an upload without a fetched policy also ends
    // here.
    if (m_policy.status != "0" || m_http == nullptr) {
        Report("UpLoadToKStore failed");
        return false;
    }

    std::vector<std::string> headers;
    std::vector<std::string> formNames;
    std::vector<std::string> formValues;
    for (const auto& [name, value] : m_policy.headerFields) {
        if (IsHeaderSafe(name, value))
            headers.push_back(name + ":" + value);
    }
    // Form fields fill the form lists in both cases, but UploadPut ignores those lists, so for a
    // PUT the fields travel as header lines too. Both lists grow together because Upload pairs
    // them by index.
    for (const auto& [name, value] : m_policy.formFields) {
        formNames.push_back(name);
        formValues.push_back(value);
        if (put && IsHeaderSafe(name, value))
            headers.push_back(name + ":" + value);
    }
    if (put) {
        for (const auto& [name, value] : m_policy.keyInfoFields) {
            if (IsHeaderSafe(name, value))
                headers.push_back(name + ":" + value);
        }
        headers.push_back("Expect:");  // no expect-continue handshake with the storage
    }

    // The two calls expect different HTTP statuses: UploadPut succeeds only with 201, Upload only
    // with 200.
    const bool sent = put ? m_http->UploadPut(m_policy.uploadUrl, headers, formNames, formValues, zipFileName,
                                              zipFilePath, m_uploadAnswer)
                          : m_http->Upload(m_policy.uploadUrl, headers, formNames, formValues, zipFileName,
                                           zipFilePath, m_uploadAnswer);
    if (sent) {
        Report("UpLoadToKStore success." + m_uploadAnswer);
        return true;
    }
    // The storage's answer can be filled although the upload failed: with status 403, say, the
    // transfer completes and the body is kept.
    std::printf("\r\n%s\r\n", m_uploadAnswer.c_str());
    std::fflush(stdout);
    Report("UpLoadToKStore failed");
    return false;
}

bool CloudLogClient::NotifyKstoreUploadResult(const std::string& url)
{
    Report("NotifyKstoreUploadResult");
    if (!m_policy.needCallServer) {
        Report("NotifyKstoreUploadResult failed");
        return false;
    }
    // Cleared so that a policy without a fileKey does not send the key of an earlier run. If the
    // name occurs twice, the last value wins. NotifyReport uses the same key later.
    m_fileKey.clear();
    for (const auto& [name, value] : m_policy.keyInfoFields) {
        if (name == "fileKey")
            m_fileKey = value;
    }
    Json::Value body(Json::objectValue);
    body["fileKey"] = m_fileKey;
    // The storage's answer goes in as one JSON string, whatever its format; jsoncpp escapes quotes
    // and line breaks in it.
    body["body"] = m_uploadAnswer;
    if (!m_policy.headerFields.empty())
        body["headerFields"] = FieldArray(m_policy.headerFields);
    if (!m_policy.keyInfoFields.empty())
        body["keyInfoFields"] = FieldArray(m_policy.keyInfoFields);
    std::string answer;
    if (m_http == nullptr || !m_http->CurlPost(url, CommonHeaders(), body.toStyledString(), answer)) {
        Report("NotifyKstoreUploadResult failed");
        return false;
    }
    Report("NotifyKstoreUploadResult data:" + answer);
    return true;
}

ReportResult CloudLogClient::NotifyReport(const std::string& url, const std::string& productCode)
{
    Report("NotifyReport");
    Json::Value body(Json::objectValue);
    body["fileKey"] = m_fileKey;
    body["uid"] = "";
    body["productCode"] = productCode;
    ReportResult result;
    std::string answer;
    if (m_http == nullptr || !m_http->CurlPost(url, CommonHeaders(), body.toStyledString(), answer)) {
        Report("NotifyReport failed");
        // Tells a failed request ("-1") from a completed one whose answer could not be read, which
        // leaves the status empty.
        result.status = "-1";
        return result;
    }
    Report("NotifyReport data:" + answer);
    Json::Value root;
    if (!ParseJson(answer, root) || !root.isObject())
        return result;
    result.status = Text(root, "status");
    result.msg = Text(root, "msg");
    // data is taken over only on success, so a caller never finds a code beside a failure status.
    if (result.status == "0")
        result.data = Text(root, "data");
    return result;
}

}  // namespace cloudlog
