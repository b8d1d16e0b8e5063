/*
 * Sends the requests of the log upload through libcurl, each on an easy handle of its own that is
 * released when the call returns. SetCommon gives every request the same limits, the capped answer
 * buffer and the progress hook that lets a run pause or stop inside a transfer. CurlPost reports
 * only whether the transfer completed, while the two uploads read the file into memory first and
 * also demand a particular HTTP status through Perform.
 */
#include "cloudlog/HttpClient.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "cloudlog/RunGate.h"
#include "platform/fs/FileFacts.h"

HttpClient* HttpClient::sInstance = nullptr;

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so these deleters need no null test,
// not even the one for fclose.
struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// curl counts connecting as part of the total, so a POST that takes 5 s to connect has 15 s left.
constexpr long kPostConnectSeconds = 6;
constexpr long kPostTotalSeconds = 20;
constexpr long kUploadConnectSeconds = 10;
constexpr long kUploadTotalSeconds = 120;

size_t AppendAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* answer = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    // Tested before appending, so the answer never exceeds the limit: with 4194000 bytes held, a
    // block of 400 would make 4194400, above 4194304, and is refused. Text already in answer
    // before the request counts too.
    if (answer->size() + bytes > HttpClient::kMaxAnswerBytes)
        return 0;  // curl ends the transfer with a write error
    answer->append(data, bytes);
    return bytes;
}

int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Blocks here while the run is paused; a non-zero return makes curl abort the transfer, so
    // curl_easy_perform reports an error.
    return cloudlog::PassRunGate() ? 0 : 1;
}

int PrintInfo(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    // Only curl's own remarks are printed; headers and bodies, which curl also passes to this
    // function, are left out. The text is not null-terminated, hence the explicit length.
    if (type == CURLINFO_TEXT)
        std::fprintf(stderr, "== Info: %.*s", static_cast<int>(size), data);
    return 0;
}

HeaderList MakeHeaders(const std::vector<std::string>& headers)
{
    curl_slist* list = nullptr;
    for (const std::string& line : headers) {
        // curl copies the line. On failure it returns null and leaves the old list intact, so the
        // result goes to a separate pointer first and the old head can still be freed.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr)
            break;
        list = grown;
    }
    return HeaderList(list);
}

// Options every request of the cloud log upload shares.
void SetCommon(CURL* curl, const std::string& url, std::string& answer, long connectSeconds, long totalSeconds)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its time-outs, which would be unsafe with requests on
    // worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, totalSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendAnswer);
    // curl keeps just the address, so answer must stay in place until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // Progress reporting is off by default, and without this line curl would never call Progress.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
}

// The whole file; false (with the message on standard error) when it cannot
// be opened, measured or read.
bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        std::fprintf(stderr, "can't open file...filename=%s\n", path.c_str());
        return false;
    }
    ks::platform::OpenFileFacts facts;
    if (!ks::platform::FactsOfOpenFile(file.get(), &facts)) {
        std::fprintf(stderr, "fstat() failed...filename=%s\n", path.c_str());
        return false;
    }
    bytes.resize(static_cast<size_t>(facts.size));
    // The size is fixed beforehand: a file that has shrunk since fails here, and bytes appended
    // later are not read. An empty file skips the read and succeeds.
    if (!bytes.empty() && std::fread(&bytes[0], 1, bytes.size(), file.get()) != bytes.size()) {
        std::fprintf(stderr, "can't open file...filename=%s\n", path.c_str());
        return false;
    }
    return true;
}

// Runs the transfer and prints its outcome; the HTTP status, 0 when the
// transfer did not complete.
long Perform(CURL* curl)
{
    // HTTP errors such as 404 still count as completed, because no option makes curl fail on them;
    // callers compare the returned status. The 0 for a broken transfer matches neither 200 nor
    // 201.
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        std::fprintf(stderr, "curl_easy_perform() failed...%s\n", curl_easy_strerror(result));
        return 0;
    }
    long status = 0;
    curl_off_t speed = 0;
    double total = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_SPEED_UPLOAD_T, &speed);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &total);
    std::fprintf(stderr, "response_code=%ld, speed=%.3f(bytes/sec), total_time=%.3f(sec)\n", status,
                 static_cast<double>(speed), total);
    return status;
}

}  // namespace

HttpClient* HttpClient::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static HttpClient* const instance = sInstance = new HttpClient();
    return instance;
}

// libcurl counts these calls, so each constructor needs its matching destructor. Requests go
// through an instance, so this runs before any easy handle is made.
HttpClient::HttpClient() { curl_global_init(CURL_GLOBAL_ALL); }

HttpClient::~HttpClient() { curl_global_cleanup(); }

bool HttpClient::CurlPost(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                          std::string& answer)
{
    Easy curl(curl_easy_init());
    if (!curl)
        return false;
    HeaderList list = MakeHeaders(headers);
    SetCommon(curl.get(), url, answer, kPostConnectSeconds, kPostTotalSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // curl does not copy the body, so it must outlive the transfer. The explicit size below lets
    // it contain null bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
    return curl_easy_perform(curl.get()) == CURLE_OK;
}

bool HttpClient::Upload(const std::string& url, const std::vector<std::string>&,
                        const std::vector<std::string>& formNames, const std::vector<std::string>& formValues,
                        const std::string&, const std::string& filePath, std::string& answer)
{
    std::string bytes;
    if (!ReadWholeFile(filePath, bytes))
        return false;
    Easy curl(curl_easy_init());
    if (!curl)
        return false;
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl.get()));
    if (!mime)
        return false;
    for (size_t i = 0; i < formNames.size(); ++i) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        // A name without a value at its index gets an empty part. curl_mime_data copies the bytes,
        // so the local value may end with each round.
        const std::string& value = i < formValues.size() ? formValues[i] : std::string();
        curl_mime_name(part, formNames[i].c_str());
        curl_mime_data(part, value.data(), value.size());
    }
    curl_mimepart* filePart = curl_mime_addpart(mime.get());
    curl_mime_name(filePart, "file");
    curl_mime_data(filePart, bytes.data(), bytes.size());

    SetCommon(curl.get(), url, answer, kUploadConnectSeconds, kUploadTotalSeconds);
    // The multipart body makes this a POST, and curl writes the Content-Type with its boundary
    // itself.
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_DEBUGFUNCTION, &PrintInfo);
    return Perform(curl.get()) == 200;
}

bool HttpClient::UploadPut(const std::string& url, const std::vector<std::string>& headers,
                           const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
                           const std::string& filePath, std::string& answer)
{
    std::string bytes;
    if (!ReadWholeFile(filePath, bytes))
        return false;
    Easy curl(curl_easy_init());
    if (!curl)
        return false;
    HeaderList list = MakeHeaders(headers);
    SetCommon(curl.get(), url, answer, kUploadConnectSeconds, kUploadTotalSeconds);
    // Changes only the method word; the file still goes out as a body through the POST options
    // below. bytes has to live until Perform returns.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
    // A redirect therefore comes back as its own status, such as 307, and counts as failure.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    return Perform(curl.get()) == 201;
}
