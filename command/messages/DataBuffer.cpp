/*
 * Manages the one heap block a DataBuffer owns; copies are deep, so two buffers never share a
 * block.
 */
#include "command/messages/DataBuffer.h"

#include <cstring>

DataBuffer::DataBuffer(int32_t n)
{
    if (n > 0)
        data = new char[static_cast<size_t>(n)]();
}

DataBuffer::DataBuffer(const char* src, int32_t n)
{
    if (src && n > 0) {
        data = new char[static_cast<size_t>(n)];
        std::memcpy(data, src, static_cast<size_t>(n));
        length = n;
    }
}

// Copies length bytes, not the allocated size: a buffer made with n = 16 whose length is still 0
// copies as empty.
DataBuffer::DataBuffer(const DataBuffer& other) : DataBuffer(other.data, other.length) {}

DataBuffer& DataBuffer::operator=(const DataBuffer& other)
{
    if (this == &other)
        return *this;
    // Copy first so that a failed allocation leaves this buffer untouched.
    char* copy = nullptr;
    int32_t n = 0;
    if (other.data && other.length > 0) {
        n = other.length;
        copy = new char[static_cast<size_t>(n)];
        std::memcpy(copy, other.data, static_cast<size_t>(n));
    }
    // An empty source arrives here with copy null and n 0, which empties this buffer too.
    delete[] data;
    data = copy;
    length = n;
    return *this;
}

DataBuffer::~DataBuffer() { delete[] data; }
