#include "fileshare/HttplibReceiver.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <httplib.h>

#include "fileshare/IncomingFile.h"
#include "fileshare/UploadGate.h"
#include "platform/log/LogPace.h"
#include "platform/log/Logger.h"
#include "platform/math/MulDiv.h"

namespace {

const char* const kUploadPath = "/api/uploadfiles";
const char* const kStopPath = "/api/stop";
// Two uploads of one transfer may run at once; senders upload one file per
// PUT or all in one POST.
constexpr size_t kPoolThreads = 2;
// IFileWriter::Write takes an unsigned int length.
constexpr size_t kMaxPiece = 1u << 30;
// What a request body may bring beyond the announced files: the multipart
// framing of each part, and a little more.
constexpr uint64_t kBodySlackBytes = 1u << 20;
constexpr uint64_t kPartSlackBytes = 4096;
// Peer text in the log is cut to this.
constexpr size_t kMaxLoggedBytes = 128;
// A server is set up for each file share request a sender makes, so one
// that repeats its request would have these lines written as fast as it
// sends. A real set-up writes one or two; all servers share the pace.
constexpr unsigned kSetUpLinesPerSecond = 8;

bool AdmitSetUpLine(unsigned long long* leftOut, const char** leftOutWhat)
{
    static kslog::LogPace* const pace = new kslog::LogPace(kslog::LogPace::kDefaultInterval, kSetUpLinesPerSecond);
    *leftOutWhat = "more set-up lines of file share servers";
    return pace->Admit(leftOut);
}

// A set-up line, paced with the others (see kSetUpLinesPerSecond).
#define KSLOG_SETUP(severity)                                                                              \
    for (kslog::PacedLine setup_line_(&AdmitSetUpLine, __FILE__, __LINE__, __PRETTY_FUNCTION__, (severity)); \
         setup_line_.Pending(); setup_line_.Done())                                                         \
    setup_line_.stream()

std::string ForLog(const std::string& text)
{
    std::string out = text.substr(0, kMaxLoggedBytes);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text.size() > kMaxLoggedBytes ? out + "..." : out;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The body of the request that this worker thread serves, for the handlers
// that the HTTP library calls without it; none outside GatedServer::Serve.
thread_local filedrop::RequestBody* tServedBody = nullptr;

// The HTTP library's request handling, reached for the requests that the
// gate admitted, one connection and one request at a time.
class GatedServer : public httplib::Server {
public:
    void Serve(httplib::Stream& stream, filedrop::RequestBody& body)
    {
        tServedBody = &body;
        bool closed = false;
        process_request(stream, true, closed, nullptr);
        tServedBody = nullptr;
    }
};

int TotalPercentage(uint64_t received, uint64_t total)
{
    if (total == 0)
        return 99;
    if (received >= total)
        return 99;
    return static_cast<int>(ks::platform::MulDiv(received, 99, total));
}

}  // namespace

// Claims file names for one request, so that a file is never written by two
// requests at once (a second one is refused); released when the request ends.
class HttplibReceiver::BusyFile {
public:
    explicit BusyFile(HttplibReceiver& owner) : m_owner(owner) {}
    ~BusyFile()
    {
        std::lock_guard<std::mutex> lock(m_owner.m_busyMutex);
        for (const auto& name : m_names)
            m_owner.m_busy.erase(name);
    }
    BusyFile(const BusyFile&) = delete;
    BusyFile& operator=(const BusyFile&) = delete;

    bool Claim(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_owner.m_busyMutex);
        if (m_names.count(name))
            return true;
        if (!m_owner.m_busy.insert(name).second)
            return false;
        m_names.insert(name);
        return true;
    }

private:
    HttplibReceiver& m_owner;
    // A set: one multipart request may bring thousands of files.
    std::set<std::string> m_names;
};

HttplibReceiver::HttplibReceiver(const std::string& identifier, const std::string& address,
                                 std::map<std::string, std::shared_ptr<IFileWriter>> writers,
                                 std::pair<uint16_t, uint16_t> ports, const std::string& token)
    : m_writers(std::move(writers)), m_address(address), m_ports(ports), m_identifier(identifier), m_token(token)
{
}

HttplibReceiver::~HttplibReceiver()
{
    // Uploads still being read abort at their next piece. The server is
    // stopped directly rather than through its own "/api/stop": that request
    // would wait behind two busy pool threads.
    m_stop = true;
    if (m_gate)
        m_gate->Stop(true);
    if (m_listenThread.joinable())
        m_listenThread.join();
    m_gate.reset();
    m_progress = nullptr;
    m_error = nullptr;
}

bool HttplibReceiver::InitHttpReceiver(const std::string& saveFolder, ProgressCallback progress, ErrorCallback error)
{
    m_saveFolder = saveFolder;
    if (!m_saveFolder.empty() && m_saveFolder.back() != '/')
        m_saveFolder += '/';
    m_progress = std::move(progress);
    m_error = std::move(error);
    if (m_server) {
        KSLOG_SETUP(2) << "already initialised";
        return m_port != 0;
    }

    std::error_code ec;
    if (saveFolder.empty() || !std::filesystem::is_directory(saveFolder, ec)) {
        KSLOG_SETUP(3) << "no folder to save into: \"" << saveFolder << "\"";
        ReportError();
        return false;
    }
    // An empty address would make the server listen on every interface.
    if (m_address.empty() || m_ports.first == 0 || m_ports.first > m_ports.second) {
        KSLOG_SETUP(3) << "no address or port range to listen on: \"" << m_address << "\" " << m_ports.first << "-"
                       << m_ports.second;
        ReportError();
        return false;
    }

    auto server = std::make_unique<GatedServer>();
    GatedServer* const gated = server.get();
    m_server = std::move(server);
    m_server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        KSLOG(1) << req.method << req.path << res.status;
    });
    // Senders only tell 200 from 404.
    m_server->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            KSLOG(1) << "Error:" << req.method << req.path << res.status;
            res.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_server->Post(kUploadPath, [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
        try {
            UploadFilesWithPost(req, res, reader);
        } catch (const std::exception& e) {
            KSLOG(3) << "upload failed: " << e.what();
            ReportError();
            res.status = 500;
        }
    });
    m_server->Put(kUploadPath, [this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
        try {
            UploadFilesWithPut(req, res, reader);
        } catch (const std::exception& e) {
            KSLOG(3) << "upload failed: " << e.what();
            ReportError();
            res.status = 500;
        }
    });
    // Any host on the network can reach this server, so stopping it takes the
    // transfer's token and identifier like an upload does.
    m_server->Get(kStopPath, [this](const httplib::Request& req, httplib::Response& res) {
        if (!CheckRequest(req)) {
            res.status = 400;
            return;
        }
        res.status = 200;
        m_gate->Stop(false);
    });
    uint64_t budget = SaturatingAdd(GetFileBytes(), kBodySlackBytes);
    budget = SaturatingAdd(budget, kPartSlackBytes * m_writers.size());
    m_gate = std::make_unique<filedrop::UploadGate>(
        [gated](httplib::Stream& stream, filedrop::RequestBody& body) { gated->Serve(stream, body); },
                                                    [this](const filedrop::RequestHead& head) { return Admit(head); },
                                                    budget, kPoolThreads);

    std::vector<uint16_t> candidates;
    for (uint32_t p = m_ports.first; p <= m_ports.second; ++p)
        candidates.push_back(static_cast<uint16_t>(p));
    std::mt19937 shuffler{std::random_device{}()};
    std::shuffle(candidates.begin(), candidates.end(), shuffler);

    for (uint16_t port : candidates) {
        if (!m_gate->Bind(m_address, port)) {
            KSLOG_SETUP(3) << "failed to bind to port" << port;
            continue;
        }
        m_port = port;
        m_listenThread = std::thread(&HttplibReceiver::Run, this);
        KSLOG_SETUP(1) << "listening on " << m_address << ":" << port;
        return true;
    }
    ReportError();
    return false;
}

std::string HttplibReceiver::GetUrl()
{
    return "http://" + m_address + ":" + std::to_string(m_port.load()) + kUploadPath;
}

void HttplibReceiver::Run()
{
    m_gate->Run();
    m_listenEnded = true;
}

uint64_t HttplibReceiver::GetFileBytes()
{
    uint64_t total = 0;
    for (const auto& [name, writer] : m_writers) {
        const uint64_t bytes = writer ? writer->GetFileBytes() : 0;
        total = bytes > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                                      : total + bytes;
    }
    return total;
}

void HttplibReceiver::UseLogBudget(kslog::LogBudget& budget)
{
    filedrop::UsePeerLineBudget(budget);
}

bool HttplibReceiver::CheckRequest(const httplib::Request& req)
{
    const std::string token = req.get_param_value("token");
    const std::string identifier = req.get_param_value("identifier");
    if (!m_token.empty() && !m_identifier.empty() && token == m_token && identifier == m_identifier)
        return true;
    KSLOG(3) << "Invalid token or identifier: token = " << ", identifier =" << ForLog(identifier);
    return false;
}

bool HttplibReceiver::Admit(const filedrop::RequestHead& head)
{
    const bool upload = head.path == kUploadPath && (head.method == "POST" || head.method == "PUT");
    const bool stop = head.path == kStopPath && head.method == "GET";
    if ((upload || stop) && !m_token.empty() && !m_identifier.empty() && head.token == m_token &&
        head.identifier == m_identifier)
        return true;
    if (upload || stop)
        KSLOG_UPLOAD_PEER(3) << "Invalid token or identifier: token = " << ", identifier =" << ForLog(head.identifier);
    KSLOG_UPLOAD_PEER(1) << "Error:" << ForLog(head.method) << ForLog(head.path) << 404;
    return false;
}

std::shared_ptr<IFileWriter> HttplibReceiver::FindWriter(const std::string& name)
{
    if (!filedrop::IsPlainFileName(name))
        return nullptr;
    const auto it = m_writers.find(name);
    return it == m_writers.end() ? nullptr : it->second;
}

void HttplibReceiver::ReportProgress(int percent, int* last)
{
    // One report per new value: pieces arrive a few KiB at a time, and a
    // large file would otherwise flood the window with equal values.
    if (percent == *last)
        return;
    *last = percent;
    if (m_progress)
        m_progress(percent);
}

void HttplibReceiver::ReportError()
{
    if (m_error)
        m_error(HttpErrorFailed);
}

void HttplibReceiver::UploadFilesWithPost(const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader)
{
    // Someone else's request changes nothing of this transfer.
    if (!CheckRequest(req)) {
        res.status = 400;
        return;
    }
    if (!req.is_multipart_form_data()) {
        KSLOG(3) << "not a multipart upload";
        ReportError();
        res.status = 400;
        return;
    }

    const uint64_t total = GetFileBytes();
    uint64_t received = 0;
    int lastProgress = -1;
    bool ok = true;
    BusyFile busy(*this);
    std::shared_ptr<IFileWriter> current;
    std::string currentName;
    bool currentDone = true;

    // A part must bring its whole file; an empty file is finished here too,
    // as no data arrives for it.
    auto finishCurrent = [&]() {
        if (!current || currentDone)
            return true;
        currentDone = true;
        if (!current->Finish() || m_stop) {
            KSLOG(3) << "Incomplete file " << currentName;
            return false;
        }
        return true;
    };

    const bool read = reader(
        [&](const httplib::MultipartFormData& part) {
            if (!finishCurrent()) {
                ok = false;
                return false;
            }
            current.reset();
            auto writer = FindWriter(part.filename);
            if (!writer) {
                KSLOG(3) << "Unknown file " << part.filename;
                ok = false;
                return false;
            }
            if (!busy.Claim(part.filename)) {
                KSLOG(3) << "File already being received " << part.filename;
                ok = false;
                return false;
            }
            if (m_stop || !writer->Open(m_saveFolder + part.filename)) {
                KSLOG(3) << "Open file failed,file path:" << m_saveFolder << part.filename;
                ok = false;
                return false;
            }
            KSLOG(1) << "Start receiving file " << part.filename;
            current = std::move(writer);
            currentName = part.filename;
            currentDone = false;
            return true;
        },
        [&](const char* data, size_t length) {
            if (m_stop || !current) {
                ok = false;
                return false;
            }
            for (size_t offset = 0; offset < length;) {
                const auto piece = static_cast<unsigned int>(std::min(length - offset, kMaxPiece));
                // A finished file takes no more bytes (Write refuses them).
                const int r = current->Write(data + offset, piece);
                if (r < 0) {
                    ok = false;
                    return false;
                }
                offset += piece;
                if (r == 99 && !finishCurrent()) {
                    ok = false;
                    return false;
                }
            }
            received += length;
            ReportProgress(TotalPercentage(received, total), &lastProgress);
            return true;
        });

    // A body that ended early or broke the multipart format fails too.
    if (!read || !ok || !finishCurrent() || m_stop) {
        ReportError();
        res.status = 500;
        return;
    }
    ReportProgress(100, &lastProgress);
    res.status = 200;
}

void HttplibReceiver::UploadFilesWithPut(const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader)
{
    if (!CheckRequest(req)) {
        res.status = 400;
        return;
    }
    if (m_writers.size() != 1) {
        KSLOG(3) << "Invalid file count:" << m_writers.size();
        ReportError();
        res.status = 400;
        return;
    }
    const std::string name = req.get_param_value("fileName");
    auto writer = FindWriter(name);
    if (!writer) {
        KSLOG(3) << "Unknown file:" << name;
        ReportError();
        res.status = 400;
        return;
    }
    BusyFile busy(*this);
    if (!busy.Claim(name)) {
        KSLOG(3) << "File already being received " << name;
        ReportError();
        res.status = 400;
        return;
    }
    const std::string path = m_saveFolder + name;
    if (!writer->Open(path)) {
        KSLOG(3) << "Open file failed,file path:" << path;
        ReportError();
        res.status = 500;
        return;
    }
    KSLOG(1) << "Start receiving file " << name;

    bool ok = true;
    int lastProgress = -1;
    auto store = [&](const char* data, size_t length) {
        if (m_stop) {
            ok = false;
            return false;
        }
        for (size_t offset = 0; offset < length;) {
            const auto piece = static_cast<unsigned int>(std::min(length - offset, kMaxPiece));
            const int r = writer->Write(data + offset, piece);
            if (r < 0) {
                ok = false;
                return false;
            }
            offset += piece;
            ReportProgress(r, &lastProgress);
        }
        return true;
    };
    // A body of a known length goes from the socket buffer to the file in
    // pieces as large as what arrived; only a chunked one needs the library.
    bool read = true;
    if (filedrop::RequestBody* body = tServedBody; body && body->Plain()) {
        for (;;) {
            const char* data = nullptr;
            const long long n = body->Next(&data);
            if (n <= 0) {
                read = n == 0;
                break;
            }
            if (!store(data, static_cast<size_t>(n)))
                break;
        }
    } else {
        read = reader(store);
    }
    if (!read || !ok || !writer->Finish() || m_stop) {
        ReportError();
        res.status = 500;
        return;
    }
    ReportProgress(100, &lastProgress);
    res.status = 200;
}
