// Upload throughput of the file share receiver over loopback, beside a plain
// TCP copy of the same bytes into the same kind of files on this machine.
//
//   filedrop_bench [MiB for the large file, default 1024] [small files, default 2000]
//
// Prints MB/s for both and their ratio (goal for the large file: at least
// 0.8), and the resident memory before and after the large upload, which
// must not grow with the file size. Uploads are sent by curl, a client
// outside this process, from files on disk: the large file as one PUT, the
// small files in one multipart POST; the plain copy reads the same files.
// Build without sanitizers for meaningful numbers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "fileshare/FileWriter.h"
#include "fileshare/HttplibReceiver.h"
#include "platform/log/Logger.h"

namespace {

const char* const kToken = "BenchBenchBenchBenchBenchBench01";
const char* const kSender = "bench-sender";
constexpr size_t kSmallBytes = 64 * 1024;

extern "C" char** environ;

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

// Plain TCP: the receiver reads a stream and cuts it into files of `sizes`.
// The sender sends `chunk` over and over, or the files `sources` when given.
double PlainCopy(const std::string& folder, const std::vector<size_t>& sizes, const std::string& chunk,
                 const std::vector<std::string>& sources = {})
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(listener, 1);
    socklen_t len = sizeof(sa);
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);

    std::thread receiver([&] {
        int fd = accept(listener, nullptr, nullptr);
        std::vector<char> buf(64 * 1024);
        for (size_t i = 0; i < sizes.size(); ++i) {
            FILE* f = std::fopen((folder + "/plain-" + std::to_string(i)).c_str(), "wb");
            for (size_t left = sizes[i]; left;) {
                ssize_t n = recv(fd, buf.data(), std::min(left, buf.size()), 0);
                if (n <= 0)
                    break;
                std::fwrite(buf.data(), 1, static_cast<size_t>(n), f);
                left -= static_cast<size_t>(n);
            }
            std::fclose(f);
        }
        close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    std::vector<char> piece(chunk.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::ifstream in;
        if (i < sources.size())
            in.open(sources[i], std::ios::binary);
        for (size_t left = sizes[i]; left;) {
            const size_t step = std::min(left, chunk.size());
            const char* data = chunk.data();
            if (in.is_open()) {
                in.read(piece.data(), static_cast<std::streamsize>(step));
                data = piece.data();
            }
            for (size_t off = 0; off < step;) {
                const ssize_t n = send(fd, data + off, step - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            left -= step;
        }
    }
    shutdown(fd, SHUT_WR);
    receiver.join();
    const double s = Seconds(start);
    close(fd);
    close(listener);
    return s;
}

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, statusFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-K", config};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    std::ifstream in(statusFile);
    int code = -1;
    in >> code;
    return code;
}

void Report(const char* what, double bytes, double upload, double plain)
{
    const double mb = bytes / 1e6;
    std::printf("%-28s upload %8.1f MB/s   plain TCP %8.1f MB/s   ratio %.2f\n", what, mb / upload, mb / plain,
                plain / upload);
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

    // One large file, one PUT.
    {
        const std::string dir = root + "/big";
        std::filesystem::create_directories(dir);
        std::map<std::string, std::shared_ptr<IFileWriter>> w{{"big.bin", std::make_shared<FileWriter>(bigBytes, "")}};
        auto r = StartReceiver(dir, std::move(w));
        if (!r)
            return 1;
        const std::string source = root + "/big-source.bin";
        {
            std::ofstream out(source, std::ios::binary);
            for (size_t left = bigBytes; left; left -= std::min(left, chunk.size()))
                out.write(chunk.data(), static_cast<std::streamsize>(std::min(left, chunk.size())));
        }
        const std::string config = root + "/curl-big.conf";
        std::ofstream(config) << "url = \"http://127.0.0.1:" << PortOf(*r) << Query("&fileName=big.bin") << "\"\n"
                              << "upload-file = \"" << source << "\"\n";
        Settle();
        const long rssBefore = ResidentKiB();
        const auto start = std::chrono::steady_clock::now();
        const int status = RunCurl(config, root + "/curl.status");
        const double upload = Seconds(start);
        const long rssAfter = ResidentKiB();
        if (status != 200) {
            std::fprintf(stderr, "large upload failed: curl gave %d\n", status);
            return 1;
        }
        r.reset();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Settle();
        const double plain = PlainCopy(dir, {bigBytes}, chunk, {source});
        std::filesystem::remove(source);
        Report((std::to_string(bigMiB) + " MiB file (curl)").c_str(), static_cast<double>(bigBytes), upload, plain);
        std::printf("%-28s resident %ld KiB before, %ld KiB after\n", "", rssBefore, rssAfter);
        std::filesystem::remove_all(dir);
    }

    // Many small files, from disk, in one multipart POST by curl.
    {
        const std::string source = root + "/source";
        const std::string dir = root + "/small";
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(dir);
        const std::string content = chunk.substr(0, kSmallBytes);
        std::map<std::string, std::shared_ptr<IFileWriter>> w;
        std::vector<std::string> paths;
        for (size_t i = 0; i < smallCount; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            paths.push_back(source + "/" + name);
            std::ofstream(paths.back(), std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
            w[name] = std::make_shared<FileWriter>(kSmallBytes, "");
        }
        auto r = StartReceiver(dir, std::move(w));
        if (!r)
            return 1;
        const std::string config = root + "/curl.conf";
        {
            std::ofstream out(config);
            out << "url = \"http://127.0.0.1:" << PortOf(*r) << Query() << "\"\n";
            for (size_t i = 0; i < smallCount; ++i)
                out << "form = \"file=@" << paths[i] << ";filename=f" << i << ".bin\"\n";
        }
        Settle();
        const auto start = std::chrono::steady_clock::now();
        const int status = RunCurl(config, root + "/curl.status");
        const double upload = Seconds(start);
        if (status != 200) {
            std::fprintf(stderr, "small upload failed: curl gave %d\n", status);
            return 1;
        }
        r.reset();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Settle();
        const double plain = PlainCopy(dir, std::vector<size_t>(smallCount, kSmallBytes), chunk, paths);
        Report((std::to_string(smallCount) + " files of 64 KiB (curl)").c_str(),
               static_cast<double>(smallCount * kSmallBytes), upload, plain);
    }
    kslog::ReleaseLogger();
    std::filesystem::remove_all(root);
    return 0;
}
