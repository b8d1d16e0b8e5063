// The writers on real files in a temporary Downloads folder.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileshare/FileWriter.h"
#include "fileshare/ZipFileWriter.h"
#include "tests/fileshare/FiledropTestUtil.h"
#include "tests/support/TestSupport.h"

using filedroptest::Bytes;
using filedroptest::ListTree;
using filedroptest::MakeZip;
using filedroptest::ZipItem;

namespace {

// One transfer: the size promised up front, the pieces that really arrive, and the outcome of each
// call. The test indexes results by piece, so both lists need the same length.
struct WriteCase {
    const char* what;
    uint64_t announced;
    std::vector<size_t> pieces;
    std::vector<int> results;  // what each Write returns
    bool finished;             // what Finish returns
};
// gtest finds this by argument type and prints the case name in messages instead of the raw bytes
// of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class PlainWriter : public ::testing::TestWithParam<WriteCase> {};

// Sends the pieces through a writer and checks the folder before and after Finish. A complete
// transfer must leave exactly one file with the sent bytes, and a failed one must leave nothing,
// temporary files included.
TEST_P(PlainWriter, StoresOnlyCompleteFilesUnderTheirName)
{
    const WriteCase& c = GetParam();
    kstest::TempFolders folders;
    const std::string dl = folders.path("home/Downloads");
    std::string sent;
    {
        // The inner scope destroys the writer before the final listing, so cleanup may happen in
        // Finish or in the destructor.
        std::shared_ptr<IFileWriter> w = std::make_shared<FileWriter>(c.announced, "md5");
        EXPECT_EQ(w->GetFileBytes(), c.announced);
        ASSERT_TRUE(w->Open(dl + "/report.pdf"));
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            // The piece index seeds the pattern, so pieces stored in the wrong order would show up
            // in the content comparison.
            const std::string piece = Bytes(c.pieces[i], static_cast<char>(i));
            EXPECT_EQ(w->Write(piece.data(), static_cast<unsigned>(piece.size())), c.results[i]) << "piece " << i;
            sent += piece;
        }
        // Nothing is visible under the name before the file is complete.
        EXPECT_EQ(ListTree(dl).count("report.pdf"), 0u);
        EXPECT_EQ(w->Finish(), c.finished);
    }
    if (c.finished) {
        EXPECT_EQ(ListTree(dl), std::set<std::string>{"report.pdf"});
        EXPECT_EQ(kstest::ReadFile(dl + "/report.pdf"), sent);
    } else {
        // The message is evaluated only when the check fails, so begin() is never dereferenced on
        // an empty set.
        EXPECT_TRUE(ListTree(dl).empty()) << "left behind: " << *ListTree(dl).begin();
    }
}

// Write returns 99 * received / announced, rounded down: 150 of 200 bytes give 74.25, so 74. All
// bytes received give 99, and going past the announced size gives -1. The four large pieces add up
// to exactly 2 MiB, and after the third 1179650 bytes give 55.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainWriter,
    ::testing::Values(WriteCase{"complete in two pieces", 200, {100, 100}, {49, 99}, true},
                      WriteCase{"one piece", 1, {1}, {99}, true},
                      // Around and past the 64 KiB the file collects per write.
                      WriteCase{"pieces larger than a write",
                                2 << 20,
                                {1, 128 << 10, (1 << 20) + 1, (896 << 10) - 2},
                                {0, 6, 55, 99},
                                true},
                      WriteCase{"bytes missing", 200, {100, 50}, {49, 74}, false},
                      WriteCase{"more than announced", 200, {100, 102}, {49, -1}, false},
                      WriteCase{"bytes after completion", 200, {200, 1}, {99, -1}, false},
                      WriteCase{"announced empty but data", 0, {10}, {-1}, false},
                      WriteCase{"empty file", 0, {}, {}, true}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in these names, so "one piece"
        // becomes "one_piece". Two descriptions that differ only in replaced characters would
        // clash.
        std::string n = info.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// With the plain name and "(1)" both taken, the new file has to move on to "(2)" and leave the
// other two unchanged.
TEST(PlainWriter, NeverReplacesAnExistingFile)
{
    kstest::TempFolders folders;
    const std::string dl = folders.path("home/Downloads");
    kstest::WriteFile(dl + "/notes.txt", "mine");
    kstest::WriteFile(dl + "/notes (1).txt", "mine too");
    std::shared_ptr<IFileWriter> w = std::make_shared<FileWriter>(5, "");
    ASSERT_TRUE(w->Open(dl + "/notes.txt"));
    EXPECT_EQ(w->Write("fresh", 5), 99);
    ASSERT_TRUE(w->Finish());
    EXPECT_EQ(kstest::ReadFile(dl + "/notes.txt"), "mine");
    EXPECT_EQ(kstest::ReadFile(dl + "/notes (1).txt"), "mine too");
    EXPECT_EQ(kstest::ReadFile(dl + "/notes (2).txt"), "fresh");
    // A finished writer takes no second file.
    EXPECT_FALSE(w->Open(dl + "/notes.txt"));
}

TEST(PlainWriter, RefusesWritesBeforeOpenAndNamesThatAreNotPlain)
{
    kstest::TempFolders folders;
    const std::string dl = folders.path("home/Downloads");
    std::shared_ptr<IFileWriter> w = std::make_shared<FileWriter>(5, "");
    // Without a successful Open there is nowhere to store data, so Write reports -1 and Finish
    // fails.
    EXPECT_EQ(w->Write("12345", 5), -1);
    EXPECT_FALSE(w->Finish());
    // The path is checked by its last part: the dot names, an empty name, a backslash and a line
    // break are all refused.
    for (const char* bad : {"/..", "/.", "/", "/a\\b", "/a\nb"})
        EXPECT_FALSE(w->Open(dl + bad)) << bad;
    // A missing parent folder makes Open fail; it is not created.
    EXPECT_FALSE(w->Open(dl + "/missing-folder/a.txt"));
    // A retry after a failed attempt starts over.
    ASSERT_TRUE(w->Open(dl + "/a.txt"));
    EXPECT_EQ(w->Write("123", 3), 59);
    // Opening again must reset the byte count: if the first 3 bytes still counted, 5 more would
    // make 8 of 5 and Write would return -1.
    ASSERT_TRUE(w->Open(dl + "/a.txt"));
    EXPECT_EQ(w->Write("12345", 5), 99);
    EXPECT_TRUE(w->Finish());
    // The name is plain "a.txt", not "a (1).txt", so the abandoned attempt neither kept the name
    // nor left a file.
    EXPECT_EQ(ListTree(dl), std::set<std::string>{"a.txt"});
}

// ---- zip ------------------------------------------------------------------

bool WriteZipThrough(IFileWriter& w, const std::string& target, const std::string& zipBytes)
{
    if (!w.Open(target))
        return false;
    // Small blocks make archive records straddle calls; the last block is whatever remains, so a
    // 25-byte input goes in one write.
    for (size_t off = 0; off < zipBytes.size(); off += 1000) {
        const size_t n = std::min<size_t>(1000, zipBytes.size() - off);
        // A refused block ends the transfer without Finish, so callers get the same false for a
        // failed Open, Write or Finish.
        if (w.Write(zipBytes.data() + off, static_cast<unsigned>(n)) < 0)
            return false;
    }
    return w.Finish();
}

TEST(ZipWriter, UnpacksNestedFoldersBesideExistingFilesAndRemovesTheArchive)
{
    kstest::TempFolders folders;
    const std::string dl = folders.path("home/Downloads");
    kstest::WriteFile(dl + "/top.txt", "existing");
    const std::string big = Bytes(300000, 3);
    // The entries cover a name already taken, an explicit folder, a folder without an entry of its
    // own (album/2024), a backslash as separator, and "." steps that must vanish from the path.
    ASSERT_TRUE(MakeZip(folders.path("photos.zip"), {{"top.txt", "from zip"},
                                                     {"album/", ""},
                                                     {"album/2024/beach.jpg", big},
                                                     {"album\\windows.txt", "backslash separator"},
                                                     {"./album/./dot.txt", "dots"}}));
    const std::string zipBytes = kstest::ReadFile(folders.path("photos.zip"));
    ZipFileWriter w(zipBytes.size(), "");
    ASSERT_TRUE(WriteZipThrough(w, dl + "/photos.zip", zipBytes));
    // The writer is still alive here, so photos.zip must already be gone when Finish returns. The
    // source archive lies outside Downloads and does not appear in this listing.
    EXPECT_EQ(ListTree(dl), (std::set<std::string>{"top.txt", "top (1).txt", "album", "album/2024",
                                                   "album/2024/beach.jpg", "album/windows.txt", "album/dot.txt"}));
    EXPECT_EQ(kstest::ReadFile(dl + "/top.txt"), "existing");
    EXPECT_EQ(kstest::ReadFile(dl + "/top (1).txt"), "from zip");
    EXPECT_EQ(kstest::ReadFile(dl + "/album/2024/beach.jpg"), big);
}

// An archive that must be refused as a whole, described by the entries MakeZip puts into it.
struct HostileZip {
    const char* what;
    std::vector<ZipItem> items;
};
void PrintTo(const HostileZip& c, std::ostream* os) { *os << c.what; }

class HostileZipWriter : public ::testing::TestWithParam<HostileZip> {};

// Refusal covers the whole archive: entries that would be fine alone must not stay either. The
// writer is still in scope during the checks, so the cleanup cannot wait for its destructor.
TEST_P(HostileZipWriter, RefusesTheArchiveAndLeavesNothingBehind)
{
    kstest::TempFolders folders;
    const std::string dl = folders.path("home/Downloads");
    kstest::WriteFile(dl + "/keep.txt", "mine");
    const std::string zipPath = folders.path("hostile.zip");
    ASSERT_TRUE(MakeZip(zipPath, GetParam().items));
    const std::string zipBytes = kstest::ReadFile(zipPath);
    std::filesystem::remove(zipPath);
    // Downloads sits two levels below the root, so "../evil.txt" would land in home, where the
    // Downloads listing misses it. Comparing the whole tree catches that.
    const auto outsideBefore = ListTree(folders.root());

    ZipFileWriter w(zipBytes.size(), "");
    EXPECT_FALSE(WriteZipThrough(w, dl + "/hostile.zip", zipBytes));
    EXPECT_EQ(ListTree(dl), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(kstest::ReadFile(dl + "/keep.txt"), "mine");
    EXPECT_EQ(ListTree(folders.root()), outsideBefore);
    // The absolute and symlink cases both aim at this path, which is outside the temporary root
    // and needs its own check.
    EXPECT_FALSE(std::filesystem::exists("/tmp/ks-filedrop-evil.txt"));
}

// Two cases put a good entry first, so a writer that unpacks as it goes has something to undo. The
// last entry expands to 300 MiB of zeros from a far smaller archive.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileZipWriter,
    ::testing::Values(
        HostileZip{"parent_step", {{"fine.txt", "ok"}, {"../evil.txt", "x"}}},
        HostileZip{"parent_step_inside", {{"a/../../evil.txt", "x"}}},
        HostileZip{"parent_step_backslash", {{"..\\evil.txt", "x"}}},
        HostileZip{"absolute", {{"/tmp/ks-filedrop-evil.txt", "x"}}},
        HostileZip{"drive_letter", {{"C:/evil.txt", "x"}}},
        HostileZip{"symlink", {{"link", "/tmp", true}, {"link/ks-filedrop-evil.txt", "x"}}},
        HostileZip{"control_character", {{"a\x01.txt", "x"}}},
        HostileZip{"bomb", {{"fine.txt", "ok"}, {"zeros.bin", "", false, 300ull << 20}}}),
    [](const auto& info) { return std::string(info.param.what); });

// All three attempts use the same target, and the single listing at the end shows whether one of
// them left anything.
TEST(ZipWriter, DamagedOrIncompleteArchivesFailAndAreRemoved)
{
    kstest::TempFolders folders;
    const std::string dl = folders.path("home/Downloads");
    ASSERT_TRUE(MakeZip(folders.path("a.zip"), {{"a.txt", Bytes(5000, 1)}}));
    std::string zipBytes = kstest::ReadFile(folders.path("a.zip"));
    std::string damaged = zipBytes;
    damaged[damaged.size() / 2] ^= 0x5a;  // inside the deflated data: the checksum no longer matches
    {
        ZipFileWriter w(damaged.size(), "");
        EXPECT_FALSE(WriteZipThrough(w, dl + "/a.zip", damaged));
    }
    {
        // Announces 10 bytes more than will arrive, so an intact archive still fails as
        // incomplete.
        ZipFileWriter w(zipBytes.size() + 10, "");
        EXPECT_FALSE(WriteZipThrough(w, dl + "/a.zip", zipBytes));
    }
    {
        // The announced size matches here, so the failure has to come from the content not being
        // an archive.
        const std::string junk = "this is not a zip archive";
        ZipFileWriter w(junk.size(), "");
        EXPECT_FALSE(WriteZipThrough(w, dl + "/a.zip", junk));
    }
    EXPECT_TRUE(ListTree(dl).empty());
}

}  // namespace
