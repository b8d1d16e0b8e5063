/*
 * Builds the program's paths from the platform's known folders and the program file's own path.
 * Results returned as pointers go through one interning set per character type, while string
 * results are copied out or built anew on each call. Kept texts are computed and stored under a
 * single lock that is not recursive, so a getter fetches what it needs from other getters before
 * taking it. An empty kept text counts as not yet computed, so the next call tries again.
 */
#include "common/PathUtils.h"

#include <mutex>
#include <set>

#include <boost/filesystem.hpp>

#include "common/CharacterSet.h"
#include "platform/fs/KnownFolders.h"

namespace TQUtils {
namespace {

using ks::platform::KnownFolder;
using ks::platform::KnownFolderPath;

// The formatted results ("%s/%s" into 260 bytes) must fit in 259 characters;
// a longer one gives the empty text rather than a cut path.
const size_t kFormattedLimit = 259;

std::mutex& Lock()
{
    // The static's initialisation is thread-safe, so two first callers still get the same mutex.
    static std::mutex* m = new std::mutex;  // never destroyed: callers may run during exit
    return *m;
}

// Every text ever handed out through a pointer stays here, unchanged, until
// the process ends; equal texts share one entry. Under Lock().
template <class Text>
const typename Text::value_type* Intern(const Text& text)
{
    // A std::set never moves its nodes on insertion and nothing here erases, so each c_str() stays
    // valid, even for short texts stored inside the string object itself. Narrow and wide texts
    // get a set each.
    static std::set<Text>* texts = new std::set<Text>;
    return texts->insert(text).first->c_str();
}

// One kept text: computed under the lock while it is empty.
template <class Text, class Compute>
const typename Text::value_type* Kept(Text& slot, Compute compute)
{
    // The lock is held while compute runs. A compute that called another kept getter would lock
    // the same mutex again and hang, so it may use only captured values and the lock-free helpers
    // above.
    std::lock_guard<std::mutex> lock(Lock());
    if (slot.empty())
        slot = compute();
    // The slot may go from empty to filled, so callers get the interned text, not the slot's own
    // buffer. A pointer to the empty text obtained earlier stays readable and stays empty.
    return Intern(slot);
}

// Like Kept, but the copy is made before the lock is released, so the caller owns its text and
// nothing needs interning.
template <class Text, class Compute>
Text KeptCopy(Text& slot, Compute compute)
{
    std::lock_guard<std::mutex> lock(Lock());
    if (slot.empty())
        slot = compute();
    return slot;
}

ks::platform::ProgramPathParts Program() { return ks::platform::SplitProgramPath(ks::platform::ProgramFilePath()); }

// A text of 259 bytes passes; one of 260 comes back empty.
std::string Fit(const std::string& s) { return s.size() > kFormattedLimit ? std::string() : s; }

// Takes no lock: callers fetch the program name first.
std::string FolderPlusName(KnownFolder which, const std::string& name)
{
    const std::string folder = KnownFolderPath(which, true);
    if (folder.empty() || name.empty())
        return std::string();
    // A 250-byte folder, the slash and an 8-byte name make 259 and fit; a 9-byte name makes 260
    // and gives the empty text.
    return Fit(folder + "/" + name);
}

std::wstring Wide(const std::string& s) { return CharacterSet::StringToWstring(s); }

// Creates one folder level when nothing is there; the path is returned either way.
void MakeOne(const std::string& path)
{
    // The error_code overload reports failure without throwing. The code is dropped, so a returned
    // path is no proof that the folder exists.
    boost::system::error_code ec;
    boost::filesystem::create_directory(path, ec);  // no-op when something is there
}

std::string CommonDataFolder()
{
    const std::string folder = KnownFolderPath(KnownFolder::ProgramData, false);
    if (!folder.empty())
        MakeOne(folder);
    return folder;
}

// Takes no lock, which lets the kept getters below call it from inside their compute step.
std::string ShareFolder()
{
    const std::string roaming = KnownFolderPath(KnownFolder::RoamingAppData, false);
    if (roaming.empty())
        return std::string();
    const std::string share = roaming + "/Share";
    MakeOne(share);
    return share;
}

std::string CommonPlus(const char* suffix)
{
    const std::string common = CommonDataFolder();
    // Without this test a failed lookup would turn the bare suffix into a path at the root, such
    // as "/ShareLog/".
    return common.empty() ? std::string() : common + suffix;
}

}  // namespace

const char* PathUtils::GetAppExecuteName()
{
    static std::string kept;
    return Kept(kept, [] { return Program().name; });
}

const wchar_t* PathUtils::GetAppExecuteWName()
{
    static std::wstring kept;
    return Kept(kept, [] { return Wide(Program().name); });
}

const char* PathUtils::GetAppExecutePath()
{
    static std::string kept;
    return Kept(kept, [] { return Program().folder; });
}

const wchar_t* PathUtils::GetAppExecuteWPath()
{
    static std::wstring kept;
    return Kept(kept, [] { return Wide(Program().folder); });
}

const char* PathUtils::GetAppDataPath()
{
    static std::string kept;
    // Copied before Kept is entered, because GetAppExecuteName takes the same lock.
    const std::string name = GetAppExecuteName();
    return Kept(kept, [&] { return FolderPlusName(KnownFolder::RoamingAppData, name); });
}

const wchar_t* PathUtils::GetAppDataWPath()
{
    static std::wstring kept;
    const std::string narrow = GetAppDataPath();
    return Kept(kept, [&] { return Wide(narrow); });
}

const char* PathUtils::GetLogPath()
{
    static std::string kept;
    const std::string appData = GetAppDataPath();
    // The length limit was applied to the data path alone, so this text can reach 259 + 5 = 264
    // bytes.
    return Kept(kept, [&] { return appData.empty() ? std::string() : appData + "/Logs"; });
}

const wchar_t* PathUtils::GetLogWPath()
{
    static std::wstring kept;
    const std::string narrow = GetLogPath();
    return Kept(kept, [&] { return Wide(narrow); });
}

const char* PathUtils::GetProgramDataPath()
{
    static std::string kept;
    return Kept(kept, [] { return Fit(KnownFolderPath(KnownFolder::ProgramData, true)); });
}

const wchar_t* PathUtils::GetProgramDataWPath()
{
    static std::wstring kept;
    const std::string narrow = GetProgramDataPath();
    return Kept(kept, [&] { return Wide(narrow); });
}

const char* PathUtils::GetDeskTopPath()
{
    static std::string kept;
    return Kept(kept, [] { return KnownFolderPath(KnownFolder::Desktop, false); });
}

const wchar_t* PathUtils::GetDeskTopWPath()
{
    static std::wstring kept;
    const std::string narrow = GetDeskTopPath();
    return Kept(kept, [&] { return Wide(narrow); });
}

// The "every call" functions: a failed lookup leaves the previous result.
const char* PathUtils::GetPicturePath()
{
    static std::string last;
    // Looked up before locking, since GetAppExecuteName locks too. Only the update of the shared
    // last result needs the lock.
    const std::string now = FolderPlusName(KnownFolder::Pictures, GetAppExecuteName());
    std::lock_guard<std::mutex> lock(Lock());
    if (!now.empty())
        last = now;
    return Intern(last);
}

const wchar_t* PathUtils::GetPictureWPath()
{
    const std::wstring now = Wide(GetPicturePath());
    std::lock_guard<std::mutex> lock(Lock());
    // The local text dies on return, so the interned one is handed out. No separate last result is
    // needed: the narrow getter already falls back to its own.
    return Intern(now);
}

const char* PathUtils::GetDocumentPath()
{
    static std::string last;
    const std::string now = FolderPlusName(KnownFolder::Documents, GetAppExecuteName());
    std::lock_guard<std::mutex> lock(Lock());
    if (!now.empty())
        last = now;
    return Intern(last);
}

const wchar_t* PathUtils::GetDocumentWPath()
{
    const std::wstring now = Wide(GetDocumentPath());
    std::lock_guard<std::mutex> lock(Lock());
    return Intern(now);
}

std::string PathUtils::GetCommonAppDataPath() { return CommonDataFolder(); }

std::wstring PathUtils::GetCommonAppDataWPath() { return Wide(GetCommonAppDataPath()); }

std::string PathUtils::GetShareAppPath()
{
    const std::string common = CommonDataFolder();
    // Only the common folder is created here; the levels below it are left to the caller.
    return common.empty() ? std::string() : common + "/Share/" + GetAppExecuteName();
}

std::string PathUtils::GetShareLogPath()
{
    const std::string common = CommonDataFolder();
    return common.empty() ? std::string() : common + "/ShareLog/" + GetAppExecuteName();
}

std::string PathUtils::GetShareLogFatherPath() { return CommonPlus("/ShareLog/"); }

std::string PathUtils::GetShareLogCopyFatherPath() { return CommonPlus("/device_log/"); }

std::string PathUtils::GetShareCopyZipFatherPath() { return CommonPlus("/device_log.zip"); }

std::string PathUtils::GetShareScreenShotPath() { return CommonPlus("/Share/ScreenShot"); }

std::wstring PathUtils::GetShareAppWPath()
{
    static std::wstring kept;
    const std::string name = GetAppExecuteName();
    return KeptCopy(kept, [&] {
        const std::string share = ShareFolder();
        if (share.empty() || name.empty())
            return std::wstring();
        // ShareFolder has already made the parent, which MakeOne needs as it creates one level
        // only. This runs only while the kept text is empty; later calls return the copy without
        // touching the disk.
        MakeOne(share + "/" + name);
        return Wide(share + "/" + name);
    });
}

std::wstring PathUtils::GetShareAppConfigPath()
{
    static std::wstring kept;
    return KeptCopy(kept, [] {
        const std::string share = ShareFolder();
        return share.empty() ? std::wstring() : Wide(share + "/");
    });
}

std::wstring PathUtils::GetShareDownloadPath()
{
    static std::wstring kept;
    return KeptCopy(kept, [] {
        const std::string share = ShareFolder();
        return share.empty() ? std::wstring() : Wide(share + "/");
    });
}

std::wstring PathUtils::GetRemoteControlConfigWPath()
{
    static std::wstring kept;
    return KeptCopy(kept, [] {
        const std::string share = ShareFolder();
        if (share.empty())
            return std::wstring();
        MakeOne(share + "/Remotd");
        return Wide(share + "/Remotd");
    });
}

std::string PathUtils::GetInstallBatPathWPath() { return std::string(GetAppExecutePath()) + "/Setup.bat"; }

bool PathUtils::CheckFileExists(std::wstring path)
{
    boost::system::error_code ec;
    const bool exists = boost::filesystem::exists(CharacterSet::WstringToString(path), ec);
    // An error while asking, such as a denied parent folder, counts as absent.
    return !ec && exists;
}

void PathUtils::CheckFilePathAndCreate(std::wstring path)
{
    const std::string narrow = CharacterSet::WstringToString(path);
    if (!narrow.empty())
        MakeOne(narrow);
}

}  // namespace TQUtils
