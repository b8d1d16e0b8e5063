// An HTTP server on 127.0.0.1 (or another address of this host) that plays the update gateway and the package
// host: every request is recorded and answered by the test's handler, which
// writes the raw response itself (so it can ignore a Range, compress an
// answer, or stall half-way). One request per connection.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uptest {

struct Request {
    std::string method;
    std::string path;
    std::vector<std::string> headerLines;   // as sent, in order
    std::map<std::string, std::string> headers;  // lower-case names, last value
    std::string body;
    std::string Header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class Reply {
public:
    explicit Reply(int fd) : fd_(fd) {}
    // Status line, the headers and Content-Length, then `body`.
    void Send(int status, const std::vector<std::string>& headers, const std::string& body);
    // Raw bytes, for partial answers.
    bool Write(const std::string& bytes);

private:
    int fd_;
};

class FakeGateway {
public:
    using Handler = std::function<void(const Request&, Reply&)>;
    // `address`: an IPv4 address of this host to listen on.
    explicit FakeGateway(Handler handler, const std::string& address = "127.0.0.1");
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }
    std::vector<Request> Requests();
    // Ends every stalled handler (they poll stopping()).
    bool stopping() const { return stopping_; }

private:
    void Serve();
    Handler handler_;
    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;  // under mutex_
    std::thread thread_;
};

// The package answer: 200 with the whole body, or 206 from a "bytes=N-" Range
// when `honourRange` is set.
void ServePackage(const Request& request, Reply& reply, const std::string& package, bool honourRange);
// gzip of `text` (zlib), for a compressed gateway answer.
std::string Gzip(const std::string& text);

}  // namespace uptest
