// Writing of zip archives over minizip: entries are deflated at the default
// level, named in UTF-8 (general purpose flag bit 11) and written as Zip64
// entries only when a file is 4 GiB or larger, so every unzipper reads the
// usual log zip. Not thread-safe; ZipServer serialises its use.
#pragma once

#include <memory>
#include <string>

namespace zipper {

class Zipper {
public:
    // Creates (or replaces) the archive at `zipPath`; isOpen() tells whether
    // that worked.
    explicit Zipper(const std::string& zipPath);
    ~Zipper();
    Zipper(const Zipper&) = delete;
    Zipper& operator=(const Zipper&) = delete;

    bool isOpen() const { return m_zip != nullptr; }
    // Adds the file's bytes as entry `entryName`; false when the file cannot be
    // read or the archive refuses the entry (the archive stays usable).
    bool add(const std::string& filePath, const std::string& entryName);
    // Writes the central directory and closes; false when that failed. A
    // closed archive accepts nothing more.
    bool close();

private:
    struct ZipCloser {
        void operator()(void* zip) const;
    };
    std::unique_ptr<void, ZipCloser> m_zip;
};

}  // namespace zipper
