// Which family table serves which cmd type (internal to Cmdhub).
#pragma once

#include "command/sdk_serialize/EnvelopeCodec.h"
#include "command/sdk_serialize/FieldTable.h"

namespace cmdcodec {

// The codec writes and reads through the table itself (WriteEnvelopeFamily,
// ReadEnvelopeFamily), as the family's named converter pair does; the stream
// decoder thus moves each payload into its message instead of copying it.
struct FamilyConverter {
    int cmdType;
    const Family* table;
};

// The table for cmdType, or null for a value that names no family (2, 15 to 18,
// above 20, negative).
const FamilyConverter* FindFamilyConverter(int cmdType);

}  // namespace cmdcodec
