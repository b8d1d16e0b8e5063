// Receives the files senders share (command family 20): one upload server per
// sending client with one file writer per announced file, the answer with the
// upload URL and the transfer's token, and the transfer's end on either side.
// Progress and failures reach the file transfer window as the two signals.
//
// Threads:
// - ParseCmdMessage: the dispatcher's worker threads (several at once).
// - ClientDisconnect: the command network thread, after it has released its
//   client list; its sockets wait meanwhile, so it never waits for an upload
//   server.
// - TerminateFileReceive: the GUI thread.
// - The upload call-backs: the upload servers' pool threads (the error
//   call-back also on a worker when a server cannot start).
// - The release thread: ends upload servers handed over by the call-backs,
//   ClientDisconnect and TerminateFileReceive, so that no upload server is
//   ever destroyed on its own threads, the network thread or the GUI thread.
// Locks: m_mutex guards the three tables; it is never held while a message is
// sent, a signal is emitted or an upload server is released. m_releaseMutex
// guards the release queue (at most one entry per transfer, so it stays as
// small as the number of senders).
//
// The signals are emitted on the calling thread; connect them with automatic
// connections (std::string is registered as a meta type).
#pragma once

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "command/transport/Thread.h"
#include "corelet_export.h"

class HttplibReceiver;
class DataBuffer;
namespace SDK_Message {
class MessageHeader;
}

class CORELET_EXPORT FileTransferController : public QObject, private Thread {
    Q_OBJECT
public:
    // Registers for families 20 and 1 and for disconnects, and finds the
    // user's Downloads folder.
    FileTransferController();
    ~FileTransferController() override;
    FileTransferController(const FileTransferController&) = delete;
    FileTransferController& operator=(const FileTransferController&) = delete;

    void ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                         std::shared_ptr<SDK_Message::MessageHeader> message);
    void ClientDisconnect(std::string clientUuid);
    // The window cancels a sender's transfer.
    void TerminateFileReceive(std::string deviceUuid);

signals:
    void ReceiveProgress(std::string uuid, std::string deviceName, int fileNum, int progress);
    void ReceiveFileError(std::string uuid, std::string deviceName, int fileNum, std::string errStr);

private:
    struct Transfer {
        std::shared_ptr<HttplibReceiver> receiver;
        std::string token;
        std::string ip;       // the sender's address
        uint64_t serial = 0;  // order of the requests
        // The sender's name for the transfer's failure, which may be told
        // after the sender was forgotten; filled in by a connect request
        // handled after the file request (the dispatcher's workers take a
        // connection's messages in no fixed order). Under m_mutex.
        std::shared_ptr<std::string> name;
    };

    void DealSessionMsg(const std::string& clientUuid, char cmdNum,
                        const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void DealFileShareRequest(const std::string& clientIp, const std::string& clientUuid,
                              const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void ProgressCallback(const std::string& uuid, int percent);
    // The upload server's failure; `name` and `fileCount` are the sender's as
    // its transfer knew them.
    void ErrorCallback(const std::string& uuid, int errorCode, const std::string& name, int fileCount);

    // Removes the sender's transfer from the table and returns its server;
    // with a token, only when the transfer is still that one.
    std::shared_ptr<HttplibReceiver> TakeTransfer(const std::string& uuid, const std::string* token = nullptr);
    bool IsCurrent(const std::string& uuid, const std::string& token);
    bool HasTransfer(const std::string& uuid);
    // Ends the server on the release thread.
    void ReleaseLater(std::shared_ptr<HttplibReceiver> receiver);
    void ReleaseThread();
    void WorkingThread() override { ReleaseThread(); }
    // Reports the sender's failed upload with its name and file count, or
    // with those it had when its transfer began once it is forgotten.
    void EmitError(const std::string& uuid, const std::string& startName = std::string(), int startCount = 0);
    static std::string MakeToken();

    // What the dispatcher's call-backs reach; cleared by the destructor, which
    // waits for the call-backs running at that moment (their registrations
    // outlive the controller).
    struct Registration {
        std::shared_mutex mutex;
        FileTransferController* controller = nullptr;  // under mutex
    };
    std::shared_ptr<Registration> m_registration;

    // The name the sender's connect request gave, empty while none came.
    // Reads without adding an entry, so that a connect request handled after
    // the sender's first file request still names it. Under m_mutex.
    std::string NameOf(const std::string& uuid) const;
    // The file count of the sender's last request, 0 while none came; kept
    // for the reports that follow a transfer's end, until the sender
    // disconnects. Reads without adding an entry. Under m_mutex.
    int FileCountOf(const std::string& uuid) const;

    std::string m_downloadFolder;  // ends with "/"; empty when there is none

    std::mutex m_mutex;
    std::map<std::string, Transfer> m_transfers;    // under m_mutex
    std::map<std::string, std::string> m_names;     // under m_mutex
    std::map<std::string, int> m_fileCounts;        // under m_mutex
    uint64_t m_serial = 0;                          // under m_mutex

    std::mutex m_releaseMutex;
    std::condition_variable m_releaseWake;
    std::deque<std::shared_ptr<HttplibReceiver>> m_toRelease;  // under m_releaseMutex
};
