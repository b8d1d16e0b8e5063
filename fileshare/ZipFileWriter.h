#pragma once

#include "fileshare/AnnouncedWriter.h"
#include "filedrop_export.h"

// Receives a zip archive into a hidden temporary file and, once complete,
// unpacks it into the folder of the path it was opened with. The archive
// itself is removed afterwards, whatever the outcome. Unpacking refuses the
// whole archive when an entry names an absolute path, a ".." step or a
// link, or when its entries or their total size exceed the limits of the
// unzipper; nothing then stays behind. Unpacked files never replace
// existing ones (they get "name (1).ext" and so on).
class FILEDROP_EXPORT ZipFileWriter : public AnnouncedWriter {
public:
    using AnnouncedWriter::AnnouncedWriter;

private:
    bool Finish() override;
};
