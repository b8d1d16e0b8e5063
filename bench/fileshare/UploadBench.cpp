// Upload throughput of the file share receiver over loopback, beside a plain
// TCP copy of the same bytes into the same kind of files on this machine.
//
//   filedrop_bench [MiB for the large file, default 1024] [small files, default 5000]
//
// Prints MB/s for both and their ratio (goal: at least 0.7), and the resident
// memory before and after the large upload, which must not grow with the
// file size. Build without sanitizers for meaningful numbers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
constexpr size_t kFilesPerPost = 100;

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
double PlainCopy(const std::string& folder, const std::vector<size_t>& sizes, const std::string& chunk)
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
    for (size_t size : sizes) {
        for (size_t left = size; left;) {
            ssize_t n = send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            left -= static_cast<size_t>(n);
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
    const size_t smallCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;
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
        httplib::Client cli("127.0.0.1", PortOf(*r));
        const long rssBefore = ResidentKiB();
        const auto start = std::chrono::steady_clock::now();
        auto res = cli.Put(Query("&fileName=big.bin").c_str(), bigBytes,
                           [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               (void)offset;
                               sink.write(chunk.data(), std::min(length, chunk.size()));
                               return true;
                           },
                           "application/octet-stream");
        const double upload = Seconds(start);
        const long rssAfter = ResidentKiB();
        if (!res || res->status != 200) {
            std::fprintf(stderr, "large upload failed\n");
            return 1;
        }
        r.reset();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const double plain = PlainCopy(dir, {bigBytes}, chunk);
        Report((std::to_string(bigMiB) + " MiB file").c_str(), static_cast<double>(bigBytes), upload, plain);
        std::printf("%-28s resident %ld KiB before, %ld KiB after\n", "", rssBefore, rssAfter);
        std::filesystem::remove_all(dir);
    }

    // Many small files, posted in batches.
    {
        const std::string dir = root + "/small";
        std::filesystem::create_directories(dir);
        std::map<std::string, std::shared_ptr<IFileWriter>> w;
        for (size_t i = 0; i < smallCount; ++i)
            w["f" + std::to_string(i) + ".bin"] = std::make_shared<FileWriter>(kSmallBytes, "");
        auto r = StartReceiver(dir, std::move(w));
        if (!r)
            return 1;
        httplib::Client cli("127.0.0.1", PortOf(*r));
        cli.set_keep_alive(true);
        const std::string content = chunk.substr(0, kSmallBytes);
        const auto start = std::chrono::steady_clock::now();
        for (size_t first = 0; first < smallCount; first += kFilesPerPost) {
            httplib::MultipartFormDataItems items;
            for (size_t i = first; i < std::min(smallCount, first + kFilesPerPost); ++i)
                items.push_back({"file", content, "f" + std::to_string(i) + ".bin", "application/octet-stream"});
            auto res = cli.Post(Query().c_str(), items);
            if (!res || res->status != 200) {
                std::fprintf(stderr, "small upload failed at %zu\n", first);
                return 1;
            }
        }
        const double upload = Seconds(start);
        r.reset();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const double plain = PlainCopy(dir, std::vector<size_t>(smallCount, kSmallBytes), chunk);
        Report((std::to_string(smallCount) + " files of 64 KiB").c_str(), static_cast<double>(smallCount * kSmallBytes),
               upload, plain);
    }
    kslog::ReleaseLogger();
    std::filesystem::remove_all(root);
    return 0;
}
