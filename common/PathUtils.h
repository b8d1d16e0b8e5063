// The folders and files the programs use: the running program's name and
// folder, the user's application-data, documents, pictures and desktop
// folders, the machine's common data folder and the "Share" tree (settings,
// the remote-control daemon's settings, logs and log copies).
//
// Static functions only; any thread may call them. Results marked "kept" are
// computed once (again while they are still empty, when a lookup failed) and
// never change afterwards. Returned `const char*` and `const wchar_t*` point
// into texts the class keeps for the life of the process: a later call, also
// from another thread, never changes or frees a text a caller still reads.
// One lock of the class guards every kept text.
#pragma once

#include <string>

#include "commonry_export.h"

namespace TQUtils {

class COMMONRY_EXPORT PathUtils {
public:
    static const char* GetAppExecuteName();       // kept: program file name without its extension
    static const wchar_t* GetAppExecuteWName();   // kept
    static const char* GetAppExecutePath();       // kept: program folder, no trailing "/"
    static const wchar_t* GetAppExecuteWPath();   // kept
    static const char* GetAppDataPath();          // kept: roaming folder (created) + "/" + name; "" past 259 bytes
    static const wchar_t* GetAppDataWPath();      // kept
    static const char* GetLogPath();              // kept: GetAppDataPath + "/Logs" (not created)
    static const wchar_t* GetLogWPath();          // kept
    static const char* GetProgramDataPath();      // kept: program-data folder (created); "" past 259 bytes
    static const wchar_t* GetProgramDataWPath();  // kept
    static const char* GetDeskTopPath();          // kept: desktop folder (not created)
    static const wchar_t* GetDeskTopWPath();      // kept
    static const char* GetPicturePath();          // every call: pictures (created) + "/" + name
    static const wchar_t* GetPictureWPath();      // every call
    static const char* GetDocumentPath();         // every call: documents (created) + "/" + name
    static const wchar_t* GetDocumentWPath();     // every call

    static std::string GetCommonAppDataPath();    // common data folder (created)
    static std::wstring GetCommonAppDataWPath();
    static std::string GetShareAppPath();         // common + "/Share/" + name
    static std::string GetShareLogPath();         // common + "/ShareLog/" + name
    static std::string GetShareLogFatherPath();   // common + "/ShareLog/"
    static std::string GetShareLogCopyFatherPath();  // common + "/device_log/"
    static std::string GetShareCopyZipFatherPath();  // common + "/device_log.zip"
    static std::string GetShareScreenShotPath();  // common + "/Share/ScreenShot"

    static std::wstring GetShareAppWPath();       // kept: roaming + "/Share/" + name; creates both levels
    static std::wstring GetShareAppConfigPath();  // kept: roaming + "/Share/" (trailing "/"); creates "Share"
    static std::wstring GetShareDownloadPath();   // kept separately: the same folder
    static std::wstring GetRemoteControlConfigWPath();  // kept: roaming + "/Share/Remotd"; creates both levels
    static std::string GetInstallBatPathWPath();  // program folder + "/Setup.bat"

    // True when a file or folder exists at the path; an error while asking gives false.
    static bool CheckFileExists(std::wstring path);
    // When nothing exists at the path, creates that one folder (its parent must exist).
    static void CheckFilePathAndCreate(std::wstring path);

    PathUtils() = delete;
};

}  // namespace TQUtils
