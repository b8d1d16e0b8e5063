/*
 * Linear searches of a family's entry table, by cmd num and direction or by exact message class;
 * the first match wins.
 */
#include "command/sdk_serialize/FieldTable.h"

namespace cmdcodec {
const MessageEntry* Family::Find(int num, uint8_t way, Codec codec) const
{
    for (size_t i = 0; i < entryCount; ++i) {
        const MessageEntry& e = entries[i];
        // Skips the entry, not the search, so a later one may serve the same num in this
        // direction.
        if (!(e.WayOf(codec) & way))
            continue;
        for (uint8_t n = 0; n < e.count; ++n)
            if (e.nums[n] == num)
                return &e;
    }
    return nullptr;
}

const MessageCodec* Family::CodecOf(const std::type_info& type) const
{
    for (size_t i = 0; i < entryCount; ++i)
        if (*entries[i].codec->type == type)
            return entries[i].codec;
    return nullptr;
}

}  // namespace cmdcodec
