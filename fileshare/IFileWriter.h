// One announced file of a file share: opened at its path when its data
// begins, fed the bytes as they arrive, finished when it has them all.
//
// A writer is used by one upload at a time; the upload server makes sure of
// that. The file only appears under its name once it is complete.
#pragma once

#include <cstdint>
#include <string>

#include "filedrop_export.h"

class FILEDROP_EXPORT IFileWriter {
public:
    virtual ~IFileWriter() = default;
    // The size the sender announced, in bytes.
    virtual uint64_t GetFileBytes() const = 0;
    // Starts (or restarts after a failed attempt) the file meant for `path`
    // (folder + "/" + name). False when it cannot be created or the file was
    // already received completely.
    virtual bool Open(const std::string& path) = 0;
    // Appends one piece. Returns the file's percentage, 0 to 99, where 99
    // means every announced byte is there; -1 when the writer is not open,
    // the piece would go past the announced size or the disk refused it
    // (the attempt has then failed and nothing of the piece is kept).
    virtual int Write(const char* data, unsigned int length) = 0;
    // Completes the file. False when bytes are missing or the file could not
    // be stored; the partial data is then discarded.
    virtual bool Finish() = 0;
};
