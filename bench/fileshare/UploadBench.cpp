// Upload throughput of the file share receiver over loopback, beside a plain
// TCP receiver that stores the same request's body into files of the same
// folder.
//
//   filedrop_bench [MiB for the large file, default 1024] [small files, default 2000] [rounds, default 9]
//
// Prints MB/s for both and their ratio (goal for the large file: at least
// 0.9, as the median of the rounds), and the resident memory before and
// after the large upload, which must not grow with the file size. Both sides
// are sent the same request by the same client, curl, from files on disk:
// the large file as one PUT, the small files in one multipart POST. The
// plain receiver is a plain copy, as `nc > file` is: it skips the request
// head and writes what each recv of up to 128 KiB returns to the file with
// one write, without a buffer of its own, so the ratio is what the HTTP
// handling, the checks, the temporary files and the upload server's way of
// writing cost. Each round runs the upload once and the plain copy twice,
// after one untimed plain run, alternating which goes first; every figure is
// the median of the rounds with the lowest and the highest round as its
// range, and each ratio is taken within a round: the first writer of a fresh
// page cache pays for memory a later one finds ready, and other work on the
// machine slows some runs. The plain copy's ratio to its second run shows
// how far the machine alone moves one round (here, copying into newly
// allocated page-cache pages has spells of several times its usual cost,
// falling on whichever side is running), so the lowest round of the upload
// is printed beside the lowest of the plain copy against itself. The CPU
// time of the receiving side is printed too, as a ratio that holds better on
// a busy machine. Build without sanitizers for meaningful numbers.
#include <arpa/inet.h>
#include <fcntl.h>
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
#include "bench/support/RunSpread.h"
#include "fileshare/FileWriter.h"
#include "fileshare/HttplibReceiver.h"
#include "platform/log/Logger.h"
#include "tests/support/LoopbackClient.h"

namespace {

const char* const kToken = "BenchBenchBenchBenchBenchBench01";
const char* const kSender = "bench-sender";
constexpr size_t kSmallBytes = 64 * 1024;
// What the plain copy asks of each recv (coreutils' cat copies 128 KiB a read).
constexpr size_t kPlainReadBytes = 128 * 1024;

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

// One write a piece, as a plain copy does (a short write is continued).
bool WriteAll(int fd, const char* data, size_t size)
{
    for (size_t off = 0; off < size;) {
        const ssize_t n = write(fd, data + off, size - off);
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
        std::vector<char> buf(kPlainReadBytes);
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
            const std::string path = m_folder + "/plain-" + std::to_string(i);
            const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file < 0)
                return false;
            uint64_t left = i + 1 == m_sizes.size() ? body : std::min<uint64_t>(body, m_sizes[i]);
            body -= left;
            const size_t first = static_cast<size_t>(std::min<uint64_t>(left, pending.size()));
            ok = WriteAll(file, pending.data(), first);
            pending.erase(0, first);
            left -= first;
            while (left && ok) {
                const ssize_t n = recv(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())), 0);
                if (n <= 0) {
                    ok = false;
                    break;
                }
                ok = WriteAll(file, buf.data(), static_cast<size_t>(n));
                left -= static_cast<uint64_t>(n);
            }
            ok = close(file) == 0 && ok;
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

// One side's runs: wall and CPU seconds of the receiving side per round.
struct Phase {
    std::vector<double> seconds;
    std::vector<double> cpu;
    bool ok = true;
    void Add(double wall, double cpuSeconds, bool fine)
    {
        ok = ok && fine;
        seconds.push_back(wall);
        cpu.push_back(cpuSeconds);
    }
};

struct Figures {
    Phase upload;
    Phase plain;
    Phase plainAgain;  // the same plain copy once more, beside `plain`
    long rssBefore = 0;
    long rssAfter = 0;
};

// Times `rounds` uploads and plain copies of one request, alternating which
// goes first, in a fresh `dir` each. `writers` makes the upload's announced
// files.
Figures Measure(const std::string& root, const std::string& dir, const std::string& query,
                const std::string& requestLines, const std::vector<size_t>& sizes, int rounds,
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
    auto uploadRun = [&] {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto r = StartReceiver(dir, writers());
        if (!r) {
            f.upload.ok = false;
            return;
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
    };
    plainRun(nullptr);
    for (int round = 0; round < rounds && f.upload.ok; ++round) {
        if (round % 2 == 0) {
            uploadRun();
            plainRun(&f.plain);
            plainRun(&f.plainAgain);
        } else {
            plainRun(&f.plainAgain);
            plainRun(&f.plain);
            uploadRun();
        }
    }
    std::filesystem::remove_all(dir);
    return f;
}

// The plain copy's seconds over the upload's, round by round: of the wall
// clock, or with `cpu` of the receiving side's CPU time.
std::vector<double> PerRound(const Phase& upload, const Phase& plain, bool cpu)
{
    std::vector<double> v;
    const std::vector<double>& u = cpu ? upload.cpu : upload.seconds;
    const std::vector<double>& p = cpu ? plain.cpu : plain.seconds;
    for (size_t i = 0; i < u.size() && i < p.size(); ++i)
        v.push_back(p[i] / u[i]);
    return v;
}

std::vector<double> MBPerSecond(const Phase& phase, double bytes)
{
    std::vector<double> v;
    for (double s : phase.seconds)
        v.push_back(bytes / 1e6 / s);
    return v;
}

struct Outcome {
    bool ok = false;  // both sides received every byte in every round
    ksbench::RunSpread ratio;
    ksbench::RunSpread self;  // the plain copy beside itself
};

Outcome Report(const std::string& what, double bytes, const Figures& f)
{
    if (!f.upload.ok || !f.plain.ok || !f.plainAgain.ok) {
        std::fprintf(stderr, "%s: %s failed\n", what.c_str(), f.upload.ok ? "the plain copy" : "the upload");
        return {};
    }
    const auto up = ksbench::SpreadOf(MBPerSecond(f.upload, bytes));
    const auto plain = ksbench::SpreadOf(MBPerSecond(f.plain, bytes));
    const auto ratio = ksbench::SpreadOf(PerRound(f.upload, f.plain, false));
    const auto upCpu = ksbench::SpreadOf(f.upload.cpu);
    const auto plainCpu = ksbench::SpreadOf(f.plain.cpu);
    const auto cpuRatio = ksbench::SpreadOf(PerRound(f.upload, f.plain, true));
    std::printf("%-28s upload %7.1f MB/s (%.1f-%.1f)   plain copy %7.1f MB/s (%.1f-%.1f)   ratio %.2f (%.2f-%.2f)\n",
                what.c_str(), up.median, up.low, up.high, plain.median, plain.low, plain.high, ratio.median,
                ratio.low, ratio.high);
    std::printf("%-28s receiving CPU: upload %.2f s (%.2f-%.2f)   plain copy %.2f s (%.2f-%.2f)   ratio %.2f "
                "(%.2f-%.2f)\n",
                "", upCpu.median, upCpu.low, upCpu.high, plainCpu.median, plainCpu.low, plainCpu.high,
                cpuRatio.median, cpuRatio.low, cpuRatio.high);
    const auto self = ksbench::SpreadOf(PerRound(f.plainAgain, f.plain, false));
    std::printf("%-28s the plain copy beside itself: ratio %.2f (%.2f-%.2f)\n", "", self.median, self.low, self.high);
    return {true, ratio, self};
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t bigMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const size_t smallCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    const int rounds = std::max(3, argc > 3 ? std::atoi(argv[3]) : 9);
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
                                  {bigBytes}, rounds, [&] {
                                      return std::map<std::string, std::shared_ptr<IFileWriter>>{
                                          {"big.bin", std::make_shared<FileWriter>(bigBytes, "")}};
                                  });
        std::filesystem::remove(source);
        const Outcome o = Report(std::to_string(bigMiB) + " MiB file (curl)", static_cast<double>(bigBytes), f);
        ok = o.ok && ok;
        std::printf("%-28s resident %ld KiB before, %ld KiB after\n", "", f.rssBefore, f.rssAfter);
        std::printf("%-28s goal: at least 0.90 of the plain copy (median of the rounds): %s (%.2f); lowest round "
                    "%.2f, the plain copy's lowest beside itself %.2f\n",
                    "", o.ratio.median >= 0.9 ? "met" : "MISSED", o.ratio.median, o.ratio.low, o.self.low);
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
                                  rounds, [&] {
                                      std::map<std::string, std::shared_ptr<IFileWriter>> w;
                                      for (size_t i = 0; i < smallCount; ++i)
                                          w["f" + std::to_string(i) + ".bin"] =
                                              std::make_shared<FileWriter>(kSmallBytes, "");
                                      return w;
                                  });
        ok = Report(std::to_string(smallCount) + " files of 64 KiB (curl)", static_cast<double>(smallCount * kSmallBytes),
                    f)
                 .ok &&
             ok;
    }
    kslog::ReleaseLogger();
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
