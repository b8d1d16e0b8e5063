#include "app/discovery/SSDPService.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>

#include "app/discovery/CJsonObject.h"
#include "platform/log/Logger.h"
#include "platform/multicast/MulticastSocket.h"

namespace {

constexpr uint16_t kDiscoveryPort = 1990;
const char kGroup250[] = "239.255.255.250";
const char kGroup150[] = "239.255.255.150";
const char kReceiverType[] = "_pxmcast._tcp";         // 13 characters
const char kScreenGroupType[] = "_screengroup._tcp.";  // 18 characters, with the final dot
const char kScreenGroupTypeNoDot[] = "_screengroup._tcp";  // what the classification compares
const char kCrLf[] = "\r\n";

// A datagram longer than this is cut to it; only received bytes are examined.
constexpr size_t kMaxDatagram = 512;
// Hosts are added by whatever peers multicast; a flood of made-up names must
// not grow the list (and the observers' copies of it) without end. A meeting
// room network has a handful of screen-group hosts.
constexpr size_t kMaxHosts = 256;
constexpr int kReceiveTimeoutMs = 1000;
// Answering a receiver search is followed by this pause; nothing else is: junk and
// time-outs go straight back to receiving, so a flood of junk costs no
// waiting and the next search is answered at once.
constexpr int kPauseMs = 200;
// Answers (of either kind) per source socket and per source address: a
// burst, then a few per second. A host that floods searches is answered at
// that rate and its further searches are dropped without a pause, so the
// pauses after its answers keep the service deaf for a short while only.
// The socket's budget refills slower than the pauses could spend it, so a
// backlog of its searches is dropped rather than answered one pause apart;
// the address's budget bounds a host that changes its source port.
constexpr double kSocketAnswerBurst = 4;
constexpr double kSocketAnswersPerSecond = 1;
constexpr double kAddressAnswerBurst = 16;
constexpr double kAddressAnswersPerSecond = 2;
// Sources remembered for that; a flood of made-up sources only forgets
// earlier ones sooner.
constexpr size_t kMaxAnsweredSources = 256;
constexpr int kSearchEveryPauses = 25;  // about five seconds
// The shortest time between two searches that the guest page asks for.
constexpr std::chrono::seconds kSearchNowEvery{1};
constexpr int32_t kNewRecordTtl = 2;

// The address part of a LOCATION value: the text before its first ":".
std::string LocationIp(const std::string& location) { return location.substr(0, location.find(':')); }

// The address text (a record's, or a LOCATION's) is the strict dotted form of
// the datagram's source address.
bool SameAddress(const std::string& ip, const ksudp::Endpoint& from)
{
    const ksudp::Endpoint recorded = ksudp::MakeEndpoint(ip, kDiscoveryPort);
    return recorded.valid && recorded.address == from.address;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Line k (from 1) of a datagram whose lines end with CR LF; the rest after
// the last CR LF counts as a line when it is not empty.
bool LineAt(const std::string& text, int k, std::string* out)
{
    size_t start = 0;
    for (int i = 1;; ++i) {
        size_t end = text.find(kCrLf, start);
        if (i == k) {
            if (end == std::string::npos) {
                if (start >= text.size())
                    return false;
                *out = text.substr(start);
                return true;
            }
            *out = text.substr(start, end - start);
            return true;
        }
        if (end == std::string::npos)
            return false;
        start = end + 2;
    }
}

// The line's header value starts with `type`: the first three characters
// ("ST:") are not examined, blanks after them are skipped.
bool CarriesType(const std::string& line, const std::string& type)
{
    if (line.size() < 3)
        return false;
    size_t p = 3;
    while (p < line.size() && IsBlank(line[p]))
        ++p;
    return line.size() - p >= type.size() && line.compare(p, type.size(), type) == 0;
}

bool LineCarriesType(const std::string& text, int k, const std::string& type)
{
    std::string line;
    return LineAt(text, k, &line) && CarriesType(line, type);
}

bool LineContains(const std::string& text, int k, const std::string& what)
{
    std::string line;
    return LineAt(text, k, &line) && line.find(what) != std::string::npos;
}

// Cut at every CR and LF, empty pieces dropped.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text after the first blank of a header line.
std::string HeaderValue(const std::string& line)
{
    size_t blank = line.find(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

// atoi's reading without its undefined overflow: leading white space, a sign,
// the leading digits; 0 when there are none.
int32_t ReadPort(const std::string& text)
{
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A member of the PXM-DATA object as text: a string's own text, a number's
// or boolean's JSON form, empty for anything else.
std::string MemberText(const Json::Value& object, const char* key)
{
    const Json::Value& v = object[key];
    if (v.isString() || v.isNumeric() || v.isBool())
        return v.asString();
    return std::string();
}

std::string JsonLine(const std::string& pv, const std::string& dv, const std::string& ps)
{
    base::CJsonObject json;
    json.Add("pv", pv);
    json.Add("dv", dv);
    json.Add("ps", ps);
    return json.ToString();
}

std::string Join(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += kCrLf;
    }
    text += kCrLf;
    return text;
}

}  // namespace

// ---- SSDPRecord ----

SSDPRecord::SSDPRecord() = default;

SSDPRecord::SSDPRecord(const std::string& name) : name(name), port(-1) {}

SSDPRecord::SSDPRecord(const std::string& name, const std::string& ip, int32_t port, const std::string& usn,
                       const std::string& pv, const std::string& dv, const std::string& ps)
    : name(name), ip(ip), port(port), usn(usn), pv(pv), dv(dv), ps(ps)
{
}

bool SSDPRecord::operator==(const SSDPRecord& other) const { return usn == other.usn && ip == other.ip; }

// ---- SSDPService ----

SSDPService* SSDPService::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static SSDPService* const instance = new SSDPService();
    return instance;
}

SSDPService::SSDPService()
    : m_groupAddr250(ksudp::MakeEndpoint(kGroup250, kDiscoveryPort)),
      m_groupAddr150(ksudp::MakeEndpoint(kGroup150, kDiscoveryPort))
{
    InitWindowsNetEnv();
}

void SSDPService::InitWindowsNetEnv()
{
    // Linux needs no network start-up: its sockets are ready at any time.
}

SSDPService::~SSDPService()
{
    m_state = kStop;
    m_pauseWake.notify_all();
    if (auto socket = CurrentSocket())
        socket->Shutdown();
    if (m_responseThread.joinable())
        m_responseThread.join();
    if (m_searchThread.joinable())
        m_searchThread.join();
}

void SSDPService::Alive(std::string ip, std::string port, std::string usn, std::string name, std::string pv,
                        std::string dv, std::string ps)
{
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    // Start-up announces before the command port is bound: a sender that
    // found the receiver under port 0 could not connect. The announcement
    // follows once the port is known.
    if (port.empty() || port == "0") {
        KSLOG(1) << "not announced yet: no command port";
        return;
    }
    bool same;
    {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        same = ip == m_identity.ip && name == m_identity.name && port == m_identity.port;
    }
    if (!same) {
        {
            std::lock_guard<std::mutex> lock(m_shareMutex);
            m_identity = Identity{ip, port, usn, name, pv, dv, ps};
        }
        // Goes out on the current socket, already with the new identity; on
        // the first announcement there is no socket yet.
        Bye();
        if (m_screenGroupAnswering) {
            StartScreenGroupResponse(false);
            m_resume = true;
        }
        std::shared_ptr<ksmcast::MulticastSocket> old;
        {
            std::lock_guard<std::mutex> lock(m_shareMutex);
            old = std::move(m_socket);
        }
        // Ends the response thread's receive on it; the object goes when the
        // thread drops its copy.
        if (old)
            old->Shutdown();
        old.reset();
        InitSearchResponseSocket(ip);
        m_rebuild = true;
    }
    SendToGroups(CreateAlivePacket(pv, dv, ps));
    m_state = kAlive;
    if (!m_responseThread.joinable())
        m_responseThread = std::thread(&SSDPService::SendSearchResponseThread, this);
}

void SSDPService::Bye()
{
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    SendToGroups(CreateByePacket());
    m_state = kBye;
}

void SSDPService::StartScreenGroupResponse(bool on)
{
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    SendToGroups(on ? CreateScreenGroupAliveMsg() : CreateScreenGroupByeMsg());
    m_screenGroupAnswering = on;
}

void SSDPService::StartScreenGroupSearch()
{
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    if (!m_searchThread.joinable())
        m_searchThread = std::thread(&SSDPService::SearchThread, this);
}

void SSDPService::RegisterSSDPService(ISSDPObserver* observer, std::string ip)
{
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        m_identity.ip = ip;
    }
    if (observer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observers.push_back(observer);
    }
}

void SSDPService::InitSearchResponseSocket(const std::string& ip)
{
    KSLOG(1) << "Initing SSDP sock,localip=" << ip;
    auto socket = std::make_shared<ksmcast::MulticastSocket>();
    if (!socket->Valid()) {
        KSLOG(3) << "Invalid socket " << socket->Error();
    } else {
        // Results ignored: a socket without them still works, only less well.
        socket->SetReceiveTimeout(kReceiveTimeoutMs);
        socket->SetReuseAddress();
        // The receiver never hears its own multicasts.
        socket->SetMulticastLoopback(false);
        if (!socket->JoinGroup(kGroup150, ip)) {
            KSLOG(3) << "Add membership fail: " << socket->Error();
        } else if (!socket->JoinGroup(kGroup250, ip)) {
            KSLOG(3) << "Add membership fail: " << socket->Error();
        } else if (!socket->BindAdapter(ip, kDiscoveryPort)) {
            KSLOG(3) << "bind fail: " << socket->Error();
        }
    }
    // Published only once set up, so that no receive starts on it before its
    // time-out is set.
    std::lock_guard<std::mutex> lock(m_shareMutex);
    m_socket = std::move(socket);
}

SSDPService::Identity SSDPService::CurrentIdentity() const
{
    std::lock_guard<std::mutex> lock(m_shareMutex);
    return m_identity;
}

std::shared_ptr<ksmcast::MulticastSocket> SSDPService::CurrentSocket() const
{
    std::lock_guard<std::mutex> lock(m_shareMutex);
    return m_socket;
}

void SSDPService::SendTo(const ksudp::Endpoint& to, const std::string& message)
{
    // Failed sends are not retried.
    if (auto socket = CurrentSocket())
        socket->SendTo(to, message.data(), message.size());
}

bool SSDPService::SendToGroups(const std::string& message)
{
    auto socket = CurrentSocket();
    if (!socket)
        return false;
    socket->SendTo(m_groupAddr250, message.data(), message.size());
    socket->SendTo(m_groupAddr150, message.data(), message.size());
    return true;
}

bool SSDPService::Pause(int ms, const std::atomic<bool>* wake)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pauseWake.wait_for(lock, std::chrono::milliseconds(ms),
                         [this, wake] { return m_state == kStop || (wake && *wake); });
    return wake && *wake;
}

// ---- messages ----

std::string SSDPService::CreateAlivePacket(const std::string& pv, const std::string& dv, const std::string& ps)
{
    Identity id = CurrentIdentity();
    return Join({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", "LOCATION: " + id.ip + ":" + id.port,
                 "NTS: ssdp:alive", std::string("ST: ") + kReceiverType, "USN: " + id.usn, "NAME: " + id.name,
                 "PXM-DATA: " + JsonLine(pv, dv, ps)});
}

std::string SSDPService::CreateByePacket()
{
    Identity id = CurrentIdentity();
    return Join({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", "NTS: ssdp:bye",
                 std::string("ST: ") + kReceiverType, "USN: " + id.usn, "NAME: " + id.name});
}

std::string SSDPService::CreateNormalSearchResponse()
{
    Identity id = CurrentIdentity();
    return Join({"HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", "LOCATION: " + id.ip + ":" + id.port,
                 std::string("ST: ") + kReceiverType, "USN: " + id.usn, "NAME: " + id.name,
                 "PXM-DATA: " + JsonLine(id.pv, id.dv, id.ps)});
}

std::string SSDPService::CreateScreenGroupSearchResponse()
{
    Identity id = CurrentIdentity();
    return Join({"HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", "LOCATION: " + id.ip + ":" + id.port,
                 std::string("ST: ") + kScreenGroupType, "USN: " + id.usn, "NAME: " + id.name,
                 "PXM-DATA: " + JsonLine(id.pv, id.dv, id.ps)});
}

std::string SSDPService::CreateScreenGroupAliveMsg()
{
    Identity id = CurrentIdentity();
    return Join({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", "LOCATION: " + id.ip + ":" + id.port,
                 "NTS: ssdp:alive", std::string("ST: ") + kScreenGroupType, "USN: " + id.usn, "NAME: " + id.name,
                 "PXM-DATA: " + JsonLine(id.pv, id.dv, id.ps)});
}

std::string SSDPService::CreateScreenGroupByeMsg()
{
    Identity id = CurrentIdentity();
    return Join({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", "NTS: ssdp:bye",
                 std::string("ST: ") + kScreenGroupType, "USN: " + id.usn, "NAME: " + id.name});
}

std::string SSDPService::CreateSearchMsg()
{
    return Join({"M-SEARCH * HTTP/1.1", std::string("HOST: ") + kGroup250 + ":" + std::to_string(kDiscoveryPort),
                 "MAN: \"ssdp:discover\"", std::string("ST: ") + kScreenGroupType, "USER-AGENT: Windows"});
}

// ---- threads ----

void SSDPService::SendSearchResponseThread()
{
    try {
        std::string normalAnswer = CreateNormalSearchResponse();
        std::string groupAnswer = CreateScreenGroupSearchResponse();
        for (;;) {
            // Cleared before the identity is read, so that a change made
            // while rebuilding is not lost.
            if (m_rebuild.exchange(false)) {
                normalAnswer = CreateNormalSearchResponse();
                groupAnswer = CreateScreenGroupSearchResponse();
                if (m_resume.exchange(false))
                    StartScreenGroupResponse(true);
            }
            char buffer[kMaxDatagram] = {};
            ksudp::Endpoint from;
            int received = -1;
            const std::shared_ptr<ksmcast::MulticastSocket> socket = CurrentSocket();
            if (socket)
                received = socket->ReceiveFrom(buffer, sizeof(buffer), &from);
            if (m_state == kStop)
                return;
            if (received > 0) {
                if (HandleDatagram(std::string(buffer, static_cast<size_t>(received)), from, normalAnswer,
                                   groupAnswer) == Handled::kAnsweredReceiverSearch)
                    Pause(kPauseMs);
                continue;
            }
            // A time-out or an empty datagram: receive again at once. A socket
            // that fails (none yet, or a failed set-up) is retried after a
            // pause rather than in a busy loop; so is one being replaced.
            if (received < 0 || socket != CurrentSocket())
                Pause(kPauseMs);
        }
    } catch (const std::exception& e) {
        KSLOG(3) << "response thread ended: " << e.what();
    }
}

SSDPService::Handled SSDPService::HandleDatagram(const std::string& text, const ksudp::Endpoint& from,
                                                 const std::string& normalAnswer, const std::string& groupAnswer)
{
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        ++first;
    if (text.compare(first, 8, "M-SEARCH") == 0 && LineCarriesType(text, 4, kReceiverType)) {
        if (m_state == kBye || !MayAnswer(from))
            return Handled::kOther;
        SendTo(from, normalAnswer);
        return Handled::kAnsweredReceiverSearch;
    }
    bool screenGroup = LineCarriesType(text, 4, kScreenGroupTypeNoDot) ||
                       (LineContains(text, 3, "LOCATION") && LineCarriesType(text, 5, kScreenGroupTypeNoDot));
    if (!screenGroup)
        return Handled::kOther;
    std::vector<std::string> lines = SplitLines(text);
    if (lines.empty())
        return Handled::kOther;
    if (lines[0].find("M-SEARCH") != std::string::npos) {
        if (m_screenGroupAnswering && MayAnswer(from))
            SendTo(from, groupAnswer);
        return Handled::kOther;
    }
    if (lines[0].find("HTTP/1.1 200 OK") != std::string::npos)
        SearchResponseMessage(std::move(lines), from);
    else if (lines.size() >= 3 && lines[2].find("LOCATION") != std::string::npos)
        AliveMessage(std::move(lines), from);
    else
        ByeMessage(std::move(lines), from);
    return Handled::kOther;
}

bool SSDPService::AnswerBudget::Take(std::chrono::steady_clock::time_point now, double burst, double perSecond,
                                     bool spend)
{
    const double seconds = std::chrono::duration<double>(now - since).count();
    tokens = std::min(burst, tokens + seconds * perSecond);
    since = now;
    if (tokens < 1)
        return false;
    if (spend)
        tokens -= 1;
    return true;
}

bool SSDPService::MayAnswer(const ksudp::Endpoint& from)
{
    const auto now = std::chrono::steady_clock::now();
    auto budget = [&](std::map<uint64_t, AnswerBudget>& table, uint64_t key, double burst) -> AnswerBudget& {
        auto it = table.find(key);
        if (it == table.end()) {
            if (table.size() >= kMaxAnsweredSources)
                table.clear();
            it = table.emplace(key, AnswerBudget{burst, now}).first;
        }
        return it->second;
    };
    AnswerBudget& socket =
        budget(m_socketBudget, (static_cast<uint64_t>(from.address) << 16) | from.port, kSocketAnswerBurst);
    AnswerBudget& address = budget(m_addressBudget, from.address, kAddressAnswerBurst);
    if (!socket.Take(now, kSocketAnswerBurst, kSocketAnswersPerSecond, false) ||
        !address.Take(now, kAddressAnswerBurst, kAddressAnswersPerSecond, false))
        return false;
    socket.Take(now, kSocketAnswerBurst, kSocketAnswersPerSecond, true);
    address.Take(now, kAddressAnswerBurst, kAddressAnswersPerSecond, true);
    return true;
}

SSDPRecord SSDPService::MakeRecord(const std::string& location, const std::string& usn, const std::string& name,
                                   const std::string& pxmData) const
{
    SSDPRecord record;
    size_t colon = location.find(':');
    record.ip = LocationIp(location);
    record.port = colon == std::string::npos ? 0 : ReadPort(location.substr(colon + 1));
    record.usn = usn;
    record.name = name;
    record.tag = m_tag;
    record.ttl = kNewRecordTtl;
    Json::Value data;
    Json::Reader reader;
    // The reader refuses deep nesting by throwing; a datagram is at most
    // 512 bytes, but nothing thrown may leave the response thread.
    bool parsed = false;
    try {
        parsed = reader.parse(pxmData, data, false);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (parsed && data.isObject()) {
        record.pv = MemberText(data, "pv");
        record.dv = MemberText(data, "dv");
        record.ps = MemberText(data, "ps");
    }
    return record;
}

std::vector<SSDPRecord>::iterator SSDPService::FindRecord(const std::string& usn, const ksudp::Endpoint& from)
{
    return std::find_if(m_records.begin(), m_records.end(),
                        [&](const SSDPRecord& r) { return r.usn == usn && SameAddress(r.ip, from); });
}

void SSDPService::NotifyObservers()
{
    for (ISSDPObserver* observer : m_observers)
        observer->OnSSDPRecordsChanged(m_tag, &m_records);
}

void SSDPService::SearchResponseMessage(std::vector<std::string> lines, const ksudp::Endpoint& from)
{
    // LOCATION 3, ST 4, USN 5, NAME 6, PXM-DATA 7.
    if (lines.size() < 7 || HeaderValue(lines[3]) != kScreenGroupType)
        return;
    const std::string location = HeaderValue(lines[2]);
    if (!SameAddress(LocationIp(location), from))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (SSDPRecord& r : m_records)
        if (r.ttl > 1)
            r.ttl = 2;
    const std::string usn = HeaderValue(lines[4]);
    auto known = FindRecord(usn, from);
    if (known != m_records.end()) {
        known->ttl += 1;
        return;
    }
    if (m_records.size() >= kMaxHosts)
        return;
    m_records.push_back(MakeRecord(location, usn, HeaderValue(lines[5]), HeaderValue(lines[6])));
    NotifyObservers();
}

void SSDPService::AliveMessage(std::vector<std::string> lines, const ksudp::Endpoint& from)
{
    // LOCATION 3, NTS 4, ST 5, USN 6, NAME 7, PXM-DATA 8.
    if (lines.size() < 8 || HeaderValue(lines[4]) != kScreenGroupType)
        return;
    const std::string location = HeaderValue(lines[2]);
    if (!SameAddress(LocationIp(location), from))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string usn = HeaderValue(lines[5]);
    if (m_records.size() >= kMaxHosts || FindRecord(usn, from) != m_records.end())
        return;
    m_records.push_back(MakeRecord(location, usn, HeaderValue(lines[6]), HeaderValue(lines[7])));
    NotifyObservers();
}

void SSDPService::ByeMessage(std::vector<std::string> lines, const ksudp::Endpoint& from)
{
    // NTS 3, ST 4, USN 5, NAME 6.
    if (lines.size() < 5 || HeaderValue(lines[3]) != kScreenGroupType)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string usn = HeaderValue(lines[4]);
    // A bye carries no address of its own: it ends only the record of the
    // host it came from, so that another host of the network cannot take a
    // host's row by saying goodbye in its name and then alive with its own
    // address.
    auto it = FindRecord(usn, from);
    if (it == m_records.end())
        return;
    m_records.erase(it);
    NotifyObservers();
}

void SSDPService::SearchScreenGroupNow()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_searchNow = true;
    }
    m_pauseWake.notify_all();
}

void SSDPService::SearchThread()
{
    try {
        const std::string search = CreateSearchMsg();
        int counter = kSearchEveryPauses;
        // A search that found no socket (the receiver is not announced yet)
        // goes out as soon as there is one, not a whole cycle later.
        bool owed = false;
        auto lastSent = std::chrono::steady_clock::now() - kSearchNowEvery;
        while (m_state != kStop) {
            if (counter == kSearchEveryPauses) {
                // The answers arrive on the response thread.
                owed = !SendToGroups(search);
                if (!owed) {
                    lastSent = std::chrono::steady_clock::now();
                    m_searchNow = false;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                for (SSDPRecord& r : m_records)
                    r.ttl -= 1;
                size_t before = m_records.size();
                m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                               [](const SSDPRecord& r) { return r.ttl <= 0; }),
                                m_records.end());
                if (m_records.size() != before)
                    NotifyObservers();
                counter = 0;
            } else if (owed || m_searchNow) {
                // Only searches: the list ages once a cycle, so that a host
                // answering every search stays listed however often the
                // page asks. Asked searches go out at most once a second.
                const auto now = std::chrono::steady_clock::now();
                if (owed || now - lastSent >= kSearchNowEvery) {
                    m_searchNow = false;
                    owed = !SendToGroups(search);
                    if (!owed)
                        lastSent = now;
                }
            }
            // An ask that waits for its turn does not cut the pauses short;
            // a pause cut short by an ask does not count towards the cycle.
            if (!Pause(kPauseMs, m_searchNow ? nullptr : &m_searchNow))
                ++counter;
        }
    } catch (const std::exception& e) {
        KSLOG(3) << "search thread ended: " << e.what();
    }
}
