#include "command/sdk_serialize/FamilyTable.h"

#include "command/sdk_serialize/SessionConverter.h"

namespace cmdcodec {
namespace {

// One line per cmd type; a family's converters live in <Family>Converter.cpp.
const FamilyConverter kFamilies[] = {
    {0, SessionMsgToEnvelope, SessionEnvelopeToMsg},  // Ping: every number is header-only
    {1, SessionMsgToEnvelope, SessionEnvelopeToMsg},
};

}  // namespace

const FamilyConverter* FindFamilyConverter(int cmdType)
{
    for (const auto& family : kFamilies)
        if (family.cmdType == cmdType)
            return &family;
    return nullptr;
}

}  // namespace cmdcodec
