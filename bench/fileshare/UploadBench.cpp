// Upload throughput of the file share receiver over loopback, beside a plain
// TCP receiver that stores the same request's body into files of the same
// folder.
//
//   filedrop_bench [MiB for the large file, default 1024] [small files, default 2000]
//
// Prints MB/s for both and their ratio (goal for the large file: at least
// 0.8), and the resident memory before and after the large upload, which
// must not grow with the file size. Both sides are sent the same request by
// the same client, curl, from files on disk: the large file as one PUT, the
// small files in one multipart POST. The plain receiver skips the request
// head and writes the body with the upload server's read size and file
// buffer (blocking reads, no other tuning), so the ratio is what the HTTP
// handling, the checks and the temporary files cost. Each side runs four
// times, alternating, after one untimed plain run, and its best run counts:
// the first writer of a fresh page cache pays for memory a later one finds
// ready, and other work on the machine slows some runs. The CPU time of the
// receiving side is printed too, as a ratio that holds better on a busy
// machine. Build without sanitizers for meaningful numbers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/CpuTime.h"
#include "bench/support/RunProgram.h"
#include "fileshare/FileWriter.h"
#include "fileshare/HttplibReceiver.h"
#include "fileshare/IncomingFile.h"
#include "fileshare/UploadGate.h"
#include "platform/log/Logger.h"
#include "tests/support/LoopbackClient.h"

namespace {

const char* const kToken = "BenchBenchBenchBenchBenchBench01";
const char* const kSender = "bench-sender";
constexpr size_t kSmallBytes = 64 * 1024;
constexpr int kRounds = 4;

// Each timed phase starts without dirty pages of an earlier one, which the
// kernel would otherwise write back (and throttle) during it.
void Settle() { ::sync(); }

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long ResidentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

std::string Query(const std::string& extra = "")
{
    return std::string("/api/uploadfiles?token=") + kToken + "&identifier=" + kSender + extra;
}

bool SendAll(int fd, const char* data, size_t size)
{
    for (size_t off = 0; off < size;) {
        const ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Value of header `name` in `head`, empty when absent.
std::string HeaderValue(const std::string& head, const char* name)
{
    const size_t n = std::strlen(name);
    for (size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
        const size_t line = pos + 2;
        if (head.size() > line + n && strncasecmp(head.c_str() + line, name, n) == 0 && head[line + n] == ':') {
            const size_t begin = head.find_first_not_of(' ', line + n + 1);
            return head.substr(begin, head.find("\r\n", begin) - begin);
        }
    }
    return {};
}

// One HTTP request read the plain way: the head is skipped, the body goes
// into files plain-0, plain-1, ... of `sizes` bytes each (the last one takes
// whatever the body brings beyond, such as multipart framing).
class PlainReceiver {
public:
    PlainReceiver(std::string folder, std::vector<size_t> sizes)
        : m_folder(std::move(folder)), m_sizes(std::move(sizes))
    {
        m_listener = kstest::BindLoopback(SOCK_STREAM, 0, 1);
        m_port = kstest::LocalPort(m_listener);
        m_thread = std::thread([this] { m_ok = Receive(); });
    }
    ~PlainReceiver()
    {
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }
    int Port() const { return m_port; }
    bool Finish()
    {
        m_thread.join();
        return m_ok;
    }

private:
    bool Receive()
    {
        const int fd = accept(m_listener, nullptr, nullptr);
        std::vector<char> buf(filedrop::kBodyReadBytes);
        std::unique_ptr<char[]> fileBuffer(new char[filedrop::kFileBufferBytes]);
        std::string head;
        size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) {
                close(fd);
                return false;
            }
            head.append(buf.data(), static_cast<size_t>(n));
            headEnd = head.find("\r\n\r\n");
        }
        std::string pending = head.substr(headEnd + 4);
        head.resize(headEnd + 2);
        if (HeaderValue(head, "Expect") == "100-continue")
            SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
        uint64_t body = std::strtoull(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);

        bool ok = true;
        for (size_t i = 0; i < m_sizes.size() && ok; ++i) {
            FILE* f = std::fopen((m_folder + "/plain-" + std::to_string(i)).c_str(), "wbx");
            if (!f)
                return false;
            std::setvbuf(f, fileBuffer.get(), _IOFBF, filedrop::kFileBufferBytes);
            uint64_t left = i + 1 == m_sizes.size() ? body : std::min<uint64_t>(body, m_sizes[i]);
            body -= left;
            const size_t first = static_cast<size_t>(std::min<uint64_t>(left, pending.size()));
            std::fwrite(pending.data(), 1, first, f);
            pending.erase(0, first);
            left -= first;
            while (left) {
                const ssize_t n = recv(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())), 0);
                if (n <= 0) {
                    ok = false;
                    break;
                }
                std::fwrite(buf.data(), 1, static_cast<size_t>(n), f);
                left -= static_cast<uint64_t>(n);
            }
            ok = std::fclose(f) == 0 && ok;
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ok = SendAll(fd, answer, sizeof(answer) - 1) && ok;
        close(fd);
        return ok;
    }

    const std::string m_folder;
    const std::vector<size_t> m_sizes;
    int m_listener = -1;
    int m_port = 0;
    bool m_ok = false;
    std::thread m_thread;
};

std::unique_ptr<HttplibReceiver> StartReceiver(const std::string& folder,
                                               std::map<std::string, std::shared_ptr<IFileWriter>> writers)
{
    auto r = std::make_unique<HttplibReceiver>(kSender, "127.0.0.1", std::move(writers),
                                               std::pair<uint16_t, uint16_t>{49325, 49400}, kToken);
    if (!r->InitHttpReceiver(folder + "/", [](int) {}, [](HttpError) { std::fprintf(stderr, "upload error\n"); }))
        return nullptr;
    return r;
}

int PortOf(HttplibReceiver& r)
{
    const std::string url = r.GetUrl();
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// Runs curl with the options in `config`; its HTTP status, -1 when it failed.
int RunCurl(const std::string& config, const std::string& statusFile)
{
    if (ksbench::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-K", config},
                            {nullptr, statusFile.c_str(), nullptr}) != 0)
        return -1;
    std::ifstream in(statusFile);
    int code = -1;
    in >> code;
    return code;
}

// A curl configuration: the request to `port`, `requestLines` as the rest.
std::string WriteConfig(const std::string& path, int port, const std::string& query, const std::string& requestLines)
{
    std::ofstream(path) << "url = \"http://127.0.0.1:" << port << query << "\"\n" << requestLines;
    return path;
}

struct Phase {
    double best = 0;  // seconds of the fastest run
    double cpu = 0;   // least CPU seconds of a run
    bool ok = true;
    void Add(double seconds, double cpuSeconds, bool fine)
    {
        ok = ok && fine;
        if (best == 0 || seconds < best)
            best = seconds;
        if (cpu == 0 || cpuSeconds < cpu)
            cpu = cpuSeconds;
    }
};

struct Figures {
    Phase upload;
    Phase plain;
    long rssBefore = 0;
    long rssAfter = 0;
};

// Times `kRounds` uploads and plain copies of one request, alternating, in
// a fresh `dir` each. `writers` makes the upload's announced files.
Figures Measure(const std::string& root, const std::string& dir, const std::string& query,
                const std::string& requestLines, const std::vector<size_t>& sizes,
                const std::function<std::map<std::string, std::shared_ptr<IFileWriter>>()>& writers)
{
    Figures f;
    const std::string status = root + "/curl.status";
    auto plainRun = [&](Phase* phase) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Settle();
        PlainReceiver plain(dir, sizes);
        const std::string config = WriteConfig(root + "/curl-plain.conf", plain.Port(), query, requestLines);
        // The receiving side alone: curl is a child, not counted.
        const double cpu = ksbench::ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int code = RunCurl(config, status);
        const bool fine = plain.Finish() && code == 200;
        const double s = Seconds(start);
        if (phase)
            phase->Add(s, ksbench::ProcessCpuSeconds() - cpu, fine);
    };
    plainRun(nullptr);
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto r = StartReceiver(dir, writers());
        if (!r) {
            f.upload.ok = false;
            return f;
        }
        const std::string config = WriteConfig(root + "/curl-upload.conf", PortOf(*r), query, requestLines);
        Settle();
        const long before = ResidentKiB();
        const double cpu = ksbench::ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int code = RunCurl(config, status);
        const double s = Seconds(start);
        f.rssBefore = std::max(f.rssBefore, before);
        f.rssAfter = std::max(f.rssAfter, ResidentKiB());
        f.upload.Add(s, ksbench::ProcessCpuSeconds() - cpu, code == 200);
        r.reset();
        plainRun(&f.plain);
    }
    std::filesystem::remove_all(dir);
    return f;
}

bool Report(const std::string& what, double bytes, const Figures& f)
{
    if (!f.upload.ok || !f.plain.ok) {
        std::fprintf(stderr, "%s: %s failed\n", what.c_str(), f.upload.ok ? "the plain copy" : "the upload");
        return false;
    }
    const double mb = bytes / 1e6;
    std::printf("%-28s upload %8.1f MB/s   plain TCP %8.1f MB/s   ratio %.2f\n", what.c_str(), mb / f.upload.best,
                mb / f.plain.best, f.plain.best / f.upload.best);
    std::printf("%-28s receiving CPU: upload %.2f s   plain TCP %.2f s   ratio %.2f\n", "", f.upload.cpu, f.plain.cpu,
                f.plain.cpu / f.upload.cpu);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t bigMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const size_t smallCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    const size_t bigBytes = bigMiB << 20;

    char tmpl[] = "/tmp/filedrop-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string root = tmpl;
    // The receiver logs every file as the product does; into a file, not here.
    kslog::InitLogger("FiledropBench", root + "/log", 10, 10);
    std::string chunk(256 * 1024, '\0');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 131 + (i >> 9));
    bool ok = true;

    // One large file, one PUT.
    if (bigBytes) {
        const std::string source = root + "/big-source.bin";
        {
            std::ofstream out(source, std::ios::binary);
            for (size_t left = bigBytes; left; left -= std::min(left, chunk.size()))
                out.write(chunk.data(), static_cast<std::streamsize>(std::min(left, chunk.size())));
        }
        const Figures f = Measure(root, root + "/big", Query("&fileName=big.bin"), "upload-file = \"" + source + "\"\n",
                                  {bigBytes}, [&] {
                                      return std::map<std::string, std::shared_ptr<IFileWriter>>{
                                          {"big.bin", std::make_shared<FileWriter>(bigBytes, "")}};
                                  });
        std::filesystem::remove(source);
        ok = Report(std::to_string(bigMiB) + " MiB file (curl)", static_cast<double>(bigBytes), f) && ok;
        std::printf("%-28s resident %ld KiB before, %ld KiB after\n", "", f.rssBefore, f.rssAfter);
    }

    // Many small files, from disk, in one multipart POST.
    if (smallCount) {
        const std::string source = root + "/source";
        std::filesystem::create_directories(source);
        const std::string content = chunk.substr(0, kSmallBytes);
        std::string form;
        for (size_t i = 0; i < smallCount; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            const std::string path = source + "/" + name;
            std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
            form += "form = \"file=@" + path + ";filename=" + name + "\"\n";
        }
        const Figures f = Measure(root, root + "/small", Query(), form, std::vector<size_t>(smallCount, kSmallBytes),
                                  [&] {
                                      std::map<std::string, std::shared_ptr<IFileWriter>> w;
                                      for (size_t i = 0; i < smallCount; ++i)
                                          w["f" + std::to_string(i) + ".bin"] =
                                              std::make_shared<FileWriter>(kSmallBytes, "");
                                      return w;
                                  });
        ok = Report(std::to_string(smallCount) + " files of 64 KiB (curl)", static_cast<double>(smallCount * kSmallBytes),
                    f) &&
             ok;
    }
    kslog::ReleaseLogger();
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
