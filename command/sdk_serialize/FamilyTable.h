// Which converter pair serves which cmd type (internal to Cmdhub).
#pragma once

#include "command/sdk_serialize/EnvelopeCodec.h"

namespace cmdcodec {

struct FamilyConverter {
    int cmdType;
    MsgToEnvelopeFn write;
    EnvelopeToMsgFn read;
};

// The pair for cmdType, or null for a value that names no family (2, 15 to 18,
// above 20, negative).
const FamilyConverter* FindFamilyConverter(int cmdType);

}  // namespace cmdcodec
