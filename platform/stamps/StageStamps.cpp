/*
 * Appends fixed-size timing records to the file that KS_STAGE_STAMPS names, and reads such files
 * back. The descriptor is opened on first use and kept; a negative one means stamping is off.
 * Write does not test for that itself, so callers ask On() first.
 */
#include "platform/stamps/StageStamps.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace ks::platform::stamps {

namespace {

int OpenFromEnvironment()
{
    const char* path = std::getenv("KS_STAGE_STAMPS");
    if (!path || !*path)
        return -1;
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

int File()
{
    // Initialised once even when threads race here; a later change of the environment has no
    // effect.
    static const int fd = OpenFromEnvironment();
    return fd;
}

}  // namespace

static_assert(sizeof(Record) == 16, "a record is written as one 16-byte append");

bool On() { return File() >= 0; }

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Write(Stage stage, uint32_t key, int64_t ns)
{
    Record record;
    record.stage = static_cast<uint32_t>(stage);
    record.key = key;
    record.ns = ns;
    // A failed write loses one stamp; the stream goes on.
    (void)!write(File(), &record, sizeof record);
}

std::vector<Record> ReadFile(const std::string& path)
{
    std::vector<Record> records;
    std::ifstream in(path, std::ios::binary);
    Record record;
    // A cut-off record at the end fails the read and is dropped: 40 bytes give two records.
    while (in.read(reinterpret_cast<char*>(&record), sizeof record))
        records.push_back(record);
    return records;
}

}  // namespace ks::platform::stamps
