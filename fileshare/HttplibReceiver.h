// The HTTP upload server of one file share: one per sending client and
// transfer, bound to the receiver's own IPv4 address on a random free port of
// a range. The sender uploads the announced files either as one multipart
// POST or as one PUT per file to "/api/uploadfiles", with the transfer's
// token and its own device uuid as the query values "token" and
// "identifier". Senders see 200 for a stored upload and 404 for any failure.
//
// A request without the transfer's token and identifier is answered 404 and
// changes nothing (it never reaches the error call-back): anyone on the
// network can send one. Request heads are read and checked before a request
// may use one of the two request threads (fileshare/UploadGate.h).
//
// Threads: InitHttpReceiver and the destructor run on the owner's thread;
// the accept loop and the reading of request heads run on the listen thread;
// upload requests, and both call-backs, run on the server's 2 pool threads,
// so the call-backs may run on two threads at once. Every failed upload
// request of the transfer's sender calls the error call-back exactly once.
// The destructor must not run on a pool thread or inside a call-back (it
// joins those threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "fileshare/IFileWriter.h"
#include "filedrop_export.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace filedrop {
class UploadGate;
struct RequestHead;
}  // namespace filedrop

namespace kslog {
class LogBudget;
}  // namespace kslog

// What the error call-back receives; every failure is reported as 0.
enum HttpError { HttpErrorFailed = 0 };

class FILEDROP_EXPORT HttplibReceiver {
public:
    using ProgressCallback = std::function<void(int percent)>;
    using ErrorCallback = std::function<void(HttpError error)>;

    // `writers` maps each announced file name to its writer; `ports` is the
    // first and last candidate port. Binds nothing.
    HttplibReceiver(const std::string& identifier, const std::string& address,
                    std::map<std::string, std::shared_ptr<IFileWriter>> writers, std::pair<uint16_t, uint16_t> ports,
                    const std::string& token);
    ~HttplibReceiver();
    HttplibReceiver(const HttplibReceiver&) = delete;
    HttplibReceiver& operator=(const HttplibReceiver&) = delete;

    // Sets up the routes, binds a port of the range in random order and
    // starts the listen thread. False (after one error call-back on this
    // thread) when no port binds or `saveFolder` is not an existing folder.
    bool InitHttpReceiver(const std::string& saveFolder, ProgressCallback progress, ErrorCallback error);

    // The budget that paces the servers' per-request lines (a refusal, a
    // wrong token or path), per address and in all: the one of every line
    // peers cause (PeerLog::Budget) from the start, so that together they
    // stay within it, unless another is named here. Any thread.
    static void UseLogBudget(kslog::LogBudget& budget);

    // "http://<address>:<port>/api/uploadfiles"; the port is 0 until bound.
    std::string GetUrl();

private:
    class BusyFile;

    void Run();
    void UploadFilesWithPost(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader);
    void UploadFilesWithPut(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader);
    uint64_t GetFileBytes();

    bool CheckRequest(const httplib::Request& req);
    // Whether a request head may go on to the HTTP server (listen thread).
    bool Admit(const filedrop::RequestHead& head);
    // The writer announced under `name`, or none when the name is unknown or
    // not a plain file name.
    std::shared_ptr<IFileWriter> FindWriter(const std::string& name);
    void ReportProgress(int percent, int* last);
    void ReportError();

    std::atomic<bool> m_stop{false};
    const std::map<std::string, std::shared_ptr<IFileWriter>> m_writers;
    const std::string m_address;
    const std::pair<uint16_t, uint16_t> m_ports;
    const std::string m_identifier;
    const std::string m_token;
    std::atomic<uint16_t> m_port{0};
    std::string m_saveFolder;  // ends with "/"; set before the listen thread starts
    ProgressCallback m_progress;
    ErrorCallback m_error;
    std::thread m_listenThread;
    std::atomic<bool> m_listenEnded{false};
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<filedrop::UploadGate> m_gate;  // set once in InitHttpReceiver, before the listen thread

    std::mutex m_busyMutex;
    std::set<std::string> m_busy;  // files being uploaded right now, under m_busyMutex
};
