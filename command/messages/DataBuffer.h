// A byte buffer that owns a heap copy of its bytes. Every builder and
// DifferentProtocol::Serialize hands one out through std::shared_ptr; an empty
// std::shared_ptr<DataBuffer> means that nothing was serialised.
#pragma once

#include <cstdint>

#include "cmdhub_export.h"

class CMDHUB_EXPORT DataBuffer {
public:
    // n > 0 allocates n zero bytes but leaves length at 0: the holder fills the
    // bytes and then sets length. n <= 0 gives an empty buffer.
    explicit DataBuffer(int32_t n = 0);
    // Copies n bytes from src; a null src or n <= 0 gives an empty buffer.
    DataBuffer(const char* src, int32_t n);
    DataBuffer(const DataBuffer& other);
    DataBuffer& operator=(const DataBuffer& other);
    virtual ~DataBuffer();

    int32_t length = 0;     // number of valid bytes in data
    char* data = nullptr;   // owned block, or null when the buffer holds nothing
};
