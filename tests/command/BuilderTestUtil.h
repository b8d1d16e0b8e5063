// One row of a builder table: what a ProtocolManager builder must put on the
// wire, checked through real protobuf and jsoncpp (the whole payload object).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "CodecTestUtil.h"

namespace codectest {

struct BuilderCase {
    std::string name;
    std::function<std::shared_ptr<DataBuffer>()> build;
    int cmdType;
    int cmdNum;
    uint32_t sequence;
    bool delimited;
    std::string payload;  // the expected payload object as compact JSON
};

inline void RunBuilderCase(const BuilderCase& c)
{
    SCOPED_TRACE(c.name);
    std::shared_ptr<DataBuffer> bytes;
    EXPECT_EQ(Stdout([&] { bytes = c.build(); }), "");
    ASSERT_TRUE(bytes);
    KavroMessage envelope;
    ASSERT_TRUE(ParseEnvelope(Bytes(bytes), c.delimited, &envelope)) << "framing";
    EXPECT_EQ(envelope.version(), 69);
    EXPECT_EQ(envelope.cmdtype(), c.cmdType);
    EXPECT_EQ(envelope.cmdnum(), c.cmdNum);
    EXPECT_EQ(static_cast<uint32_t>(envelope.sequence()), c.sequence);
    EXPECT_GT(envelope.timestamp(), int64_t(1) << 32) << "millisecond clock";
    Json::Value expected = ParseJson(c.payload);
    Json::Value got = ParseJson(envelope.payload());
    // Header-only payloads carry the clock; compare it with field 5.
    if (expected.isMember("timestamp") && expected["timestamp"].asString() == "now")
        expected["timestamp"] = Json::Int64(envelope.timestamp());
    EXPECT_EQ(got, expected) << envelope.payload();
}

}  // namespace codectest
