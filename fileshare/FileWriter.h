#pragma once

#include "fileshare/AnnouncedWriter.h"
#include "filedrop_export.h"

// Stores one plain file. The bytes go to a hidden temporary file beside the
// target; Finish moves it to the announced name, or to "name (1).ext" and so
// on when that name is taken, so nothing already in the folder is replaced
// and an incomplete file never carries the announced name.
class FILEDROP_EXPORT FileWriter : public AnnouncedWriter {
public:
    using AnnouncedWriter::AnnouncedWriter;

private:
    bool Finish() override;
};
