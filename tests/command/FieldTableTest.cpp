// Every family's field tables checked against the real bytes of the envelope
// codec: for each message a payload holding every key the table reads (each
// with a value away from its default) is decoded through DifferentProtocol
// and every read row must hold that value; written again, the payload must
// carry exactly the keys the table writes, and the keys read and written must
// come back unchanged. A key written but not read, or read but not written,
// that the table does not declare so fails here.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "CodecTestUtil.h"
#include "TableCheck.h"

using namespace cmdcodec;
using namespace codectest;

namespace {

struct EnvelopeWire : tablecheck::Wire {
    Codec codec() const override { return Codec::Envelope; }
    std::list<std::shared_ptr<SDK_Message::MessageHeader>> Decode(int type, int num,
                                                                  const std::string& payload) const override
    {
        return DecodeOnce(Bytes(BuildEnvelope(type, num, 7, 1700000000123LL, payload, false)), false);
    }
    bool Encode(const std::shared_ptr<SDK_Message::MessageHeader>& m, std::string* payload) const override
    {
        auto bytes = DifferentProtocol::Serialize(m, false);
        KavroMessage envelope;
        if (!bytes || !ParseEnvelope(Bytes(bytes), false, &envelope))
            return false;
        *payload = envelope.payload();
        return true;
    }
};

TEST(FieldTable, EveryEnvelopeRowTravelsAsDeclared)
{
    const EnvelopeWire wire;
    for (const auto& family : tablecheck::EnvelopeFamilies())
        tablecheck::CheckFamily(family.name, *family.table, wire);
}

}  // namespace
