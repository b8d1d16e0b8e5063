/*
 * Turns the pipe's records into JSON text and back, with one constexpr field table per struct.
 * Packing and unpacking a struct walk the same table, so a key is spelled once for both
 * directions. A payload is packed first and its text then goes through PackageData as the
 * envelope's value; the receiving end has to unwrap in the opposite order. No state is kept
 * between calls.
 */
#include "core/PipeDataMoudle.h"

#include <json/json.h>

#include "command/sdk_serialize/FieldTable.h"

namespace {

using cmdcodec::F;
using cmdcodec::Field;

// The pipe's messages travel under one set of keys: the tables use only the
// first codec column. A member of the wrong kind (an object where a text is
// expected) reads as missing, so a malformed message from the pipe never ends
// the pipe thread.
struct Envelope {
    // Starts as the invalid key and not as 0, because 0 is StartConfig, a real message.
    int32_t key = static_cast<int32_t>(kDataKeyInvalid);
    std::string values;
};
constexpr Field<Envelope> kEnvelopeFields[] = {
    F<Envelope, &Envelope::key>("Data_Key"),
    F<Envelope, &Envelope::values>("Data_values"),
};
constexpr Field<StartConfig> kStartConfigFields[] = {
    F<StartConfig, &StartConfig::type>("type"),
    F<StartConfig, &StartConfig::deviceMac>("deviceMac"),
    F<StartConfig, &StartConfig::policyId>("policyId"),
    F<StartConfig, &StartConfig::versionCode>("versionCode"),
};
constexpr Field<PXMOtaCheckDataResponse> kCheckFields[] = {
    F<PXMOtaCheckDataResponse, &PXMOtaCheckDataResponse::hasUpdate>("hasUpdate"),
    F<PXMOtaCheckDataResponse, &PXMOtaCheckDataResponse::policyId>("policyId"),
    F<PXMOtaCheckDataResponse, &PXMOtaCheckDataResponse::name>("name"),
    F<PXMOtaCheckDataResponse, &PXMOtaCheckDataResponse::versionCode>("versionCode"),
    F<PXMOtaCheckDataResponse, &PXMOtaCheckDataResponse::updateDesc>("updateDesc"),
    F<PXMOtaCheckDataResponse, &PXMOtaCheckDataResponse::existFile>("existFile"),
};
// The spellings "finsh" and "sucess" are part of the wire format: changed on one end alone, they
// would no longer match what the other end writes.
constexpr Field<PXMOtaDownLoadDataResponse> kDownloadFields[] = {
    F<PXMOtaDownLoadDataResponse, &PXMOtaDownLoadDataResponse::finsh>("finsh"),
    F<PXMOtaDownLoadDataResponse, &PXMOtaDownLoadDataResponse::sucess>("sucess"),
    F<PXMOtaDownLoadDataResponse, &PXMOtaDownLoadDataResponse::progress>("progress"),
    F<PXMOtaDownLoadDataResponse, &PXMOtaDownLoadDataResponse::dltotal>("dltotal"),
    F<PXMOtaDownLoadDataResponse, &PXMOtaDownLoadDataResponse::dlnow>("dlnow"),
};

// T and N are deduced from the table, so a table paired with the wrong struct does not compile and
// a new row needs no count changed.
template <class T, size_t N>
std::string Pack(const Field<T> (&fields)[N], const T& value)
{
    Json::Value root(Json::objectValue);
    cmdcodec::WriteFields(fields, value, root, cmdcodec::Codec::Envelope);
    return root.toStyledString();
}

// False for anything that is not a JSON document; `value` is then untouched.
template <class T, size_t N>
bool Unpack(const Field<T> (&fields)[N], const std::string& text, T& value)
{
    Json::Value root;
    if (!JsonRead::Parse(text, root))
        return false;
    cmdcodec::ReadFields(fields, root, value, cmdcodec::Codec::Envelope);
    return true;
}

template <class T, size_t N>
T Unpacked(const Field<T> (&fields)[N], const std::string& text)
{
    // The parse result is dropped on purpose of the signature: text that is not JSON gives a
    // record of defaults, for example hasUpdate false or progress 0, which a caller cannot tell
    // from a real record with those values.
    T value;
    Unpack(fields, text, value);
    return value;
}

}  // namespace

std::string PipeDataMoudle::PackageData(DataKey key, std::string values)
{
    // The key travels as its number, Install as 8 for instance, so renumbering DataKey changes the
    // wire format.
    return Pack(kEnvelopeFields, Envelope{static_cast<int32_t>(key), std::move(values)});
}

DataKey PipeDataMoudle::UnPackageData(std::string message, std::string& values)
{
    Envelope envelope;
    if (!Unpack(kEnvelopeFields, message, envelope))
        return kDataKeyInvalid;
    values = std::move(envelope.values);
    // The cast checks no range: a message with key 42 comes back as a DataKey that matches no
    // enumerator, so callers need a branch for unknown keys.
    return static_cast<DataKey>(envelope.key);
}

std::string PipeDataMoudle::PackageStartConfigResponse(StartConfig config) { return Pack(kStartConfigFields, config); }

StartConfig PipeDataMoudle::UnPackageStartConfigResponse(std::string text)
{
    return Unpacked(kStartConfigFields, text);
}

std::string PipeDataMoudle::PackagePXMOtaCheckResponse(PXMOtaCheckDataResponse response)
{
    return Pack(kCheckFields, response);
}

PXMOtaCheckDataResponse PipeDataMoudle::UnPackagePXMOtaCheckResponse(std::string text)
{
    return Unpacked(kCheckFields, text);
}

std::string PipeDataMoudle::PackagePXMOtaDownLoadDataResponse(PXMOtaDownLoadDataResponse response)
{
    return Pack(kDownloadFields, response);
}

PXMOtaDownLoadDataResponse PipeDataMoudle::UnPackagePXMOtaDownLoadDataResponse(std::string text)
{
    return Unpacked(kDownloadFields, text);
}
