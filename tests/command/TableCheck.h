// The table-driven round trip of the command codecs: one check per family
// table and codec, fed through a Wire that turns a (type, num, payload) into
// decoded messages and a message into its payload text.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "command/messages/MessageHeader.h"
#include "command/sdk_serialize/FieldTable.h"

namespace tablecheck {

struct Wire {
    virtual ~Wire() = default;
    virtual cmdcodec::Codec codec() const = 0;
    virtual std::list<std::shared_ptr<SDK_Message::MessageHeader>> Decode(int type, int num,
                                                                          const std::string& payload) const = 0;
    // False when nothing was serialised.
    virtual bool Encode(const std::shared_ptr<SDK_Message::MessageHeader>& message, std::string* payload) const = 0;
};

struct NamedFamily {
    const char* name;
    const cmdcodec::Family* table;
};
std::vector<NamedFamily> EnvelopeFamilies();
std::vector<NamedFamily> LegacyFamilies();

// An object holding every key the codec reads for the class, each with a
// value away from its default (lists hold two entries).
Json::Value ExamplePayload(const cmdcodec::MessageCodec& codec, cmdcodec::Codec c);

// For every row of every entry the wire's codec carries: decoding the example
// payload fills every read row; encoding writes exactly the written rows; the
// rows read and written come back as sent.
void CheckFamily(const char* name, const cmdcodec::Family& family, const Wire& wire);

}  // namespace tablecheck
