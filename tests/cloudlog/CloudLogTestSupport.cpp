/*
 * Runs a local HTTP server that plays the policy, storage, notify and report endpoints, and
 * provides helpers to inspect what a client sent and what it reported back. A handler records the
 * request, waits if its path is held, then sends the configured answer. The handlers run on server
 * threads while the test thread sets answers and reads records, so one mutex guards that state;
 * the callback recorder has its own. ReadZip unpacks an uploaded archive straight from memory, so
 * tests can compare its entries with the files they made.
 */
#include "tests/cloudlog/CloudLogTestSupport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <httplib.h>
#include <unzip.h>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace cloudtest {

namespace {

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Json::Value FieldArray(const Pairs& pairs)
{
    // Created as an array so that an empty list is sent as [] and not as null.
    Json::Value array(Json::arrayValue);
    for (const auto& [name, value] : pairs) {
        Json::Value item;
        item["name"] = name;
        item["value"] = value;
        array.append(item);
    }
    return array;
}

// Header names are stored in lower case because HTTP ignores their case; Recorded::Header relies
// on it. For a handler with a content reader the body is still empty here and is filled in later.
Recorded FromRequest(const httplib::Request& req)
{
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    for (const auto& [name, value] : req.headers)
        r.headers.emplace(Lower(name), value);
    return r;
}

// minizip reading straight from memory.
struct MemoryZip {
    // Borrowed: the string must outlive the reading.
    const std::string* bytes;
    uint64_t position = 0;
};

// Hands the opaque pointer back as the stream, so the MemoryZip that ReadZip puts there reaches
// the other callbacks. The file name is ignored.
voidpf ZOpen(voidpf opaque, const void*, int) { return opaque; }
uLong ZRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* zip = static_cast<MemoryZip*>(stream);
    // Clamping the position keeps the unsigned subtraction from wrapping. With 100 bytes, position
    // 90 and a request for 64, 10 are left and 10 are returned.
    const uint64_t left = zip->bytes->size() - std::min<uint64_t>(zip->position, zip->bytes->size());
    const uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
    std::copy_n(zip->bytes->data() + zip->position, n, static_cast<char*>(buf));
    zip->position += n;
    return n;
}
uLong ZWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZTell(voidpf, voidpf stream) { return static_cast<MemoryZip*>(stream)->position; }
// SEEK_SET keeps the base at 0. Landing exactly on the end is allowed, which is how a reader finds
// the size: with 100 bytes, offset 0 from the end gives 100, while offset 101 from the start
// returns -1 and leaves the position alone.
long ZSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* zip = static_cast<MemoryZip*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = zip->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = zip->bytes->size();
    if (base + offset > zip->bytes->size())
        return -1;
    zip->position = base + offset;
    return 0;
}
int ZClose(voidpf, voidpf) { return 0; }
int ZError(voidpf, voidpf) { return 0; }

}  // namespace

// An absent header and an empty one both read as empty. The name must be given in lower case.
std::string Recorded::Header(const std::string& lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

FakeLogService::FakeLogService() : server_(std::make_unique<httplib::Server>())
{
    server_->Post(kPolicyPath, [this](const httplib::Request& req, httplib::Response& res) {
        // Recorded before the hold, so a test can inspect a request while its answer is still
        // pending.
        Record(FromRequest(req));
        WaitIfHeld(kPolicyPath);
        // Locked after Record and WaitIfHeld, which take the same non-recursive mutex themselves.
        // Reading the answer this late also means that one set during a hold is the one sent.
        std::lock_guard<std::mutex> lock(mutex_);
        res.status = policyStatus_;
        res.set_content(policyBody_, "application/json");
    });
    server_->Put(kStoragePath, [this](const httplib::Request& req, httplib::Response& res) {
        Record(FromRequest(req));
        WaitIfHeld(kStoragePath);
        std::lock_guard<std::mutex> lock(mutex_);
        res.status = putStatus_;
        res.set_content(storageBody_, "application/json");
    });
    // With a content reader the body is not collected in req; the handler has to pull it in,
    // either part by part or as plain bytes.
    server_->Post(kStoragePath,
                  [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                      Recorded r = FromRequest(req);
                      if (req.is_multipart_form_data()) {
                          reader(
                              [&](const httplib::MultipartFormData& part) {
                                  // Called at the start of a part; the data callback below then
                                  // appends to the newest one, since content can arrive in several
                                  // pieces.
                                  r.parts.emplace_back(part.name, std::string());
                                  return true;
                              },
                              [&](const char* data, size_t length) {
                                  if (!r.parts.empty())
                                      r.parts.back().second.append(data, length);
                                  return true;
                              });
                      } else {
                          reader([&](const char* data, size_t length) {
                              r.body.append(data, length);
                              return true;
                          });
                      }
                      // Recorded once the body has been read, so tests do not see a half-filled
                      // upload.
                      Record(r);
                      WaitIfHeld(kStoragePath);
                      std::lock_guard<std::mutex> lock(mutex_);
                      res.status = postStatus_;
                      res.set_content(storageBody_, "application/json");
                  });
    server_->Post(kNotifyPath, [this](const httplib::Request& req, httplib::Response& res) {
        Record(FromRequest(req));
        WaitIfHeld(kNotifyPath);
        // A fixed answer, so no lock is needed.
        res.set_content("{\"status\":\"0\",\"msg\":\"notified\"}", "application/json");
    });
    server_->Post(kReportPath, [this](const httplib::Request& req, httplib::Response& res) {
        Record(FromRequest(req));
        WaitIfHeld(kReportPath);
        std::lock_guard<std::mutex> lock(mutex_);
        res.set_content(reportBody_, "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    SetPolicy(PolicySpec());  // names the storage address, so after binding
    // listen_after_bind blocks until the server stops, so it gets its own thread. The port is
    // already bound, so the addresses are valid when the constructor returns.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeLogService::~FakeLogService()
{
    // First, because a handler still held would keep the server from finishing until its wait ran
    // out.
    Release();
    // stop() before the accept loop runs would be lost and the join would hang.
    kstest::WaitUntil([this] { return server_->is_running(); });
    server_->stop();
    thread_.join();
}

void FakeLogService::SetPolicy(const PolicySpec& spec)
{
    Json::Value root;
    root["status"] = spec.status;
    root["msg"] = "policy";
    if (spec.withData) {
        Json::Value data;
        // An empty address means this server's own storage path once a port is bound; a given
        // address is passed on as it is.
        data["uploadUrl"] = spec.uploadUrl.empty() && port_ != 0 ? StorageUrl() : spec.uploadUrl;
        data["httpMethod"] = spec.method;
        data["needCallServer"] = spec.needCallServer;
        data["formFields"] = FieldArray(spec.formFields);
        data["headerFields"] = FieldArray(spec.headerFields);
        data["keyInfoFields"] = FieldArray(spec.keyInfoFields);
        root["data"] = data;
    }
    // Takes the mutex itself, so it must not be held here. The HTTP status stays 200; a refusal
    // through spec.status shows up in the body alone.
    SetPolicyAnswer(200, root.toStyledString());
}

void FakeLogService::SetPolicyAnswer(int httpStatus, const std::string& body)
{
    // Status and body change under one lock, so a request cannot get the new status with the old
    // body.
    std::lock_guard<std::mutex> lock(mutex_);
    policyStatus_ = httpStatus;
    policyBody_ = body;
}

void FakeLogService::SetStorageAnswer(int putStatus, int postStatus, const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    putStatus_ = putStatus;
    postStatus_ = postStatus;
    storageBody_ = body;
}

void FakeLogService::SetReportAnswer(const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reportBody_ = body;
}

// One path is held at a time; a further call replaces it. The flag is reset so that HoldReached
// speaks of the new hold.
void FakeLogService::Hold(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    heldPath_ = path;
    holdReached_ = false;
}

void FakeLogService::Release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    heldPath_.clear();
    cv_.notify_all();
}

bool FakeLogService::HoldReached() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return holdReached_;
}

// Waiting gives up the mutex, so Release and the other handlers can go on. The flag is set just
// before, telling a test that the client is now stuck at this point. After 60 seconds the answer
// is sent anyway, so a forgotten Release does not block for good.
void FakeLogService::WaitIfHeld(const std::string& path)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (heldPath_ != path)
        return;
    holdReached_ = true;
    cv_.wait_for(lock, std::chrono::seconds(60), [this, &path] { return heldPath_ != path; });
}

void FakeLogService::Record(Recorded request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
}

// Returns a copy, so the caller can walk it while the server keeps recording.
std::vector<Recorded> FakeLogService::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<Recorded> FakeLogService::RequestsTo(const std::string& path) const
{
    std::vector<Recorded> found;
    // Requests() does the locking; holding the mutex here as well would deadlock.
    for (const Recorded& r : Requests()) {
        if (r.path == path)
            found.push_back(r);
    }
    return found;
}

// Looks at the latest upload alone: the body of a PUT, or the part named "file" of a form POST.
// Without an upload or such a part the result is empty.
std::string FakeLogService::UploadedZip() const
{
    const std::vector<Recorded> uploads = RequestsTo(kStoragePath);
    if (uploads.empty())
        return std::string();
    const Recorded& last = uploads.back();
    if (last.method == "PUT")
        return last.body;
    for (const auto& [name, content] : last.parts) {
        if (name == "file")
            return content;
    }
    return std::string();
}

void RecordingCallback::CallbackCode(bool success, std::string code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.emplace_back(success, std::move(code));
    // Counts both kinds of callback, so CallCount can exceed CodeCount.
    ++calls_;
}

void RecordingCallback::CallbackLog(std::string text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(std::move(text));
    ++calls_;
}

bool RecordingCallback::WaitForCode(int count) const
{
    // Satisfied by count or more codes. CodeCount locks anew at each check, so the callback can
    // get in between checks.
    return kstest::WaitUntil([this, count] { return CodeCount() >= count; }, std::chrono::seconds(60));
}

bool RecordingCallback::WaitForText(const std::string& text) const
{
    return kstest::WaitUntil([this, &text] { return HasText(text); }, std::chrono::seconds(60));
}

int RecordingCallback::CodeCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(codes_.size());
}

int RecordingCallback::CallCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

bool RecordingCallback::LastSuccess() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !codes_.empty() && codes_.back().first;
}

std::string RecordingCallback::LastCode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_.empty() ? std::string("<none>") : codes_.back().second;
}

std::vector<std::string> RecordingCallback::Texts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

bool RecordingCallback::HasText(const std::string& text) const
{
    const std::vector<std::string> texts = Texts();
    // Needs the whole text to be equal; AnyTextContains accepts a part of it.
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool RecordingCallback::AnyTextContains(const std::string& part) const
{
    for (const std::string& text : Texts()) {
        if (text.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// Looks for the wanted texts as a subsequence in one pass; others may lie between. With texts a,
// x, b, wanting a, b succeeds and b, a fails. A text wanted twice must have come twice, and an
// empty list succeeds.
bool RecordingCallback::InOrder(const std::vector<std::string>& wanted) const
{
    const std::vector<std::string> texts = Texts();
    size_t next = 0;
    for (const std::string& text : texts) {
        if (next < wanted.size() && text == wanted[next])
            ++next;
    }
    return next == wanted.size();
}

// Returns names and contents in archive order. An archive that cannot be opened or an entry that
// fails gives an empty result, the same as an archive without entries.
Pairs ReadZip(const std::string& zipBytes)
{
    Pairs entries;
    // Must live until unzClose, since the callbacks work through its address.
    MemoryZip memory{&zipBytes};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = ZOpen;
    functions.zread_file = ZRead;
    functions.zwrite_file = ZWrite;
    functions.ztell64_file = ZTell;
    functions.zseek64_file = ZSeek;
    functions.zclose_file = ZClose;
    functions.zerror_file = ZError;
    functions.opaque = &memory;
    unzFile zip = unzOpen2_64("memory", &functions);
    if (zip == nullptr)
        return entries;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        char name[1024];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            // Drops the entries read so far, so a damaged archive does not pass for a shorter good
            // one. The break still leads to unzClose.
            entries.clear();
            break;
        }
        std::string content;
        char buffer[65536];
        int got = 0;
        // Zero marks the end of the entry and a negative value an error, which is checked after
        // the loop.
        while ((got = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0)
            content.append(buffer, static_cast<size_t>(got));
        // unzCloseCurrentFile checks the entry's CRC.
        if (got < 0 || unzCloseCurrentFile(zip) != UNZ_OK) {
            entries.clear();
            break;
        }
        entries.emplace_back(name, content);
    }
    unzClose(zip);
    return entries;
}

void MakeFiles(const std::string& root, const Pairs& files)
{
    fs::create_directories(root);
    for (const auto& [relative, content] : files) {
        const fs::path path = fs::path(root) / relative;
        // The names may contain folders, as in "a/b.txt", and ofstream does not create them.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    // The error_code overload reports failure as false instead of throwing.
    return fs::exists(path, ec);
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        return Json::Value(Json::nullValue);
    return root;
}

std::string WorkFolder()
{
    // Constructing a string from a null pointer is undefined, so an unset APPDATA counts as empty
    // and the folder then sits at the root.
    const char* appData = std::getenv("APPDATA");
    return std::string(appData != nullptr ? appData : "") + "/share_temp_zip_log";
}

}  // namespace cloudtest
