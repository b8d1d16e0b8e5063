/*
 * Runs a small threaded HTTP server whose answers come from a test's handler. The constructor
 * binds the socket and starts an accept thread, which gives each connection a worker of its own;
 * the worker parses one request, records it, runs the handler and closes the socket. The request
 * and worker lists share one mutex, and the stop flag is atomic. Destruction sets that flag and
 * then joins the threads, so a handler that waits has to watch stopping().
 */
#include "tests/upgrade/FakeGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstring>

#include "tests/support/LoopbackClient.h"

namespace uptest {
namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ReadRequest(int fd, Request* r)
{
    std::string data;
    char chunk[4096];
    size_t headerEnd = std::string::npos;
    // The blank line may arrive split over two reads, so the whole buffer is searched again each
    // time. The size test runs before the append, so data ends at most one chunk above 1 MiB.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0 || data.size() > (1 << 20))
            return false;
        data.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headerEnd);
    // The last read may already hold the start of the body; those bytes are kept and count towards
    // Content-Length.
    std::string rest = data.substr(headerEnd + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
    r->method = first.substr(0, sp1);
    // For "POST / HTTP/1.1" the blanks are at 4 and 6, so the path is the one character from
    // position 5.
    r->path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(at, end - at);
        r->headerLines.push_back(line);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            // HTTP header names ignore case, hence the lower-case key. A repeated name overwrites
            // the earlier value here, while headerLines keeps both.
            r->headers[Lower(line.substr(0, colon))] = line.substr(v);
        }
        at = end + 2;
    }
    // Without the header the lookup gives an empty string, which strtoul turns into 0, so no body
    // is waited for.
    const size_t length = std::strtoul(r->Header("content-length").c_str(), nullptr, 10);
    while (rest.size() < length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        rest.append(chunk, static_cast<size_t>(n));
    }
    r->body = rest.substr(0, length);
    return true;
}

}  // namespace

void Reply::Send(int status, const std::vector<std::string>& headers, const std::string& body)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Error") + "\r\n";
    for (const std::string& h : headers)
        out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    Write(out);
}

bool Reply::Write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a client that
        // hung up a failed call instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

FakeGateway::FakeGateway(Handler handler, const std::string& address)
    : handler_(std::move(handler)), address_(address)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // On a failure here port_ stays 0 and no thread starts, so callers can recognise it by port().
    if (listener_ < 0 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
        return;
    port_ = kstest::LocalPort(listener_);
    if (port_ == 0)
        return;
    thread_ = std::thread(&FakeGateway::Serve, this);
}

FakeGateway::~FakeGateway()
{
    stopping_ = true;
    // The accept thread has to end first, or it could still add a worker after the list has been
    // taken.
    if (thread_.joinable())
        thread_.join();
    std::vector<std::thread> workers;
    {
        // The list is swapped out so that the joins run without the lock, which a worker still
        // needs to record its request.
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers)
        t.join();
    if (listener_ >= 0)
        ::close(listener_);
}

std::vector<Request> FakeGateway::Requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeGateway::Serve()
{
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms limit bounds how long the accept loop takes to notice stopping_ when nobody
        // connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, fd] {
            Request r;
            if (ReadRequest(fd, &r)) {
                {
                    std::lock_guard<std::mutex> inner(mutex_);
                    // Recorded before the handler answers, so a client that has its answer finds
                    // its request in Requests().
                    requests_.push_back(r);
                }
                Reply reply(fd);
                handler_(r, reply);
            }
            ::close(fd);
        });
    }
}

void ServePackage(const Request& request, Reply& reply, const std::string& package, bool honourRange)
{
    const std::string range = request.Header("range");
    if (honourRange && range.rfind("bytes=", 0) == 0) {
        // Skips the six characters of "bytes="; strtoul stops at the dash, so "bytes=100000-"
        // gives 100000. An end position after the dash is not looked at.
        const size_t from = std::strtoul(range.c_str() + 6, nullptr, 10);
        if (from >= package.size()) {
            reply.Send(416, {}, "");
            return;
        }
        // The last position is inclusive: resuming a 300000-byte package at 100000 announces
        // "bytes 100000-299999/300000".
        reply.Send(206,
                   {"Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(package.size() - 1) + "/" +
                    std::to_string(package.size())},
                   package.substr(from));
        return;
    }
    reply.Send(200, {"Content-Type: application/octet-stream"}, package);
}

std::string Gzip(const std::string& text)
{
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound plus room for the larger gzip wrapper lets a single deflate call with Z_FINISH
    // write the whole stream.
    std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace uptest
