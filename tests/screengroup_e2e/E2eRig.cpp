/*
 * Runs a room of receiver programs, one per network namespace with its own X server, and judges
 * them from outside. Room builds the network, starts the receivers, makes node 0 the host and
 * joins the others to it; tests then send text commands through a receiver's peer and read the
 * outcome from its screen, its log and /proc. Scripted command and stream connections can take the
 * place of a real member. Sockets, screen readers and painters are created inside a node through
 * Within and used from outside afterwards. Background threads hand their results over under a
 * mutex or through atomics, and are joined before the objects they use are released.
 */
#include "tests/screengroup_e2e/E2eRig.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/TestSupport.h"
#include "videosink/SinkLog.h"

namespace sge {

// If the namespace cannot be entered, m_xvfb stays null: display() is then empty and why() gives
// the reason.
NodeScreen::NodeScreen(kstest::GroupNet& net, int node, int width, int height) : m_net(net), m_node(node)
{
    Within([&] { m_xvfb = std::make_unique<kstest::XvfbServer>(width, height); });
}

const std::string& NodeScreen::display() const
{
    // The function returns a reference, so the empty string must outlive the call; a local one
    // would dangle.
    static const std::string none;
    return m_xvfb ? m_xvfb->display() : none;
}

const std::string& NodeScreen::why() const
{
    static const std::string notInNode = "the node's namespace could not be entered";
    return m_xvfb ? m_xvfb->why() : notInNode;
}

// The result is never null. When the node cannot be entered, the caller gets a reader made for an
// empty display name and can use it without a null check.
std::unique_ptr<ScreenReader> NodeScreen::Reader()
{
    std::unique_ptr<ScreenReader> reader;
    Within([&] { reader = std::make_unique<ScreenReader>(display()); });
    // The move is required: a named unique_ptr as an arm of the conditional would have to be
    // copied, which it cannot be.
    return reader ? std::move(reader) : std::make_unique<ScreenReader>("");
}

// Never null, like Reader(); callers such as JoinShowing dereference it at once and check ok() for
// success.
std::unique_ptr<ScreenPainter> NodeScreen::Painter()
{
    std::unique_ptr<ScreenPainter> painter;
    Within([&] { painter = std::make_unique<ScreenPainter>(display()); });
    return painter ? std::move(painter) : std::make_unique<ScreenPainter>("");
}

bool NodeScreen::Drag(int fromX, int fromY, int toX, int toY)
{
    bool done = false;
    // The qualification is needed: inside the class the plain name finds the member function,
    // which takes no display. Click and Type do the same.
    Within([&] { done = sge::Drag(display(), fromX, fromY, toX, toY); });
    return done;
}

bool NodeScreen::Click(int x, int y)
{
    bool done = false;
    Within([&] { done = sge::Click(display(), x, y); });
    return done;
}

bool NodeScreen::Type(const std::string& text)
{
    bool done = false;
    Within([&] { done = sge::Type(display(), text); });
    return done;
}

// A constructor cannot return failure, so each early return leaves folder empty and peer null. The
// namespace descriptor and the argument list are kept because Start() uses them again for every
// later launch.
Receiver::Receiver(kstest::GroupNet& net, int node, const std::string& program, const std::vector<std::string>& args)
    : screen(net, node, kScreenWidth, kScreenHeight), address(net.Address(node)), m_netns(net.NamespaceFd(node))
{
    if (screen.display().empty())
        return;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/sge-receiver-XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    // Set only once the folder exists: Start() and the destructor take an empty folder to mean
    // there is nothing to run or remove.
    folder = tmpl;
    m_argv = {program};
    m_argv.insert(m_argv.end(), args.begin(), args.end());
    Start();
}

// Launches the program with the same arguments, namespace and folder each time, so after Quit() a
// new run finds the files the earlier one left.
void Receiver::Start()
{
    if (folder.empty())
        return;
    auto env = kstest::QtOnDisplayEnvironment(screen.display());
    // All per-user locations point into this receiver's folder, so receivers running under one
    // user account do not share settings, and EventLog finds the log below it.
    for (const char* name : {"APPDATA", "PROGRAMDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "XDG_RUNTIME_DIR"})
        env[name] = folder;
    peer = std::make_unique<kstest::NodeProcess>(m_netns, m_argv, env);
}

// True only if the program ended with 0 within the wait. The peer is dropped either way, so
// Start() can follow even after a bad exit; the folder stays.
bool Receiver::Quit()
{
    if (!peer)
        return false;
    peer->Send("quit");
    const bool ended = peer->Wait(30000) == 0;
    peer.reset();
    return ended;
}

Receiver::~Receiver()
{
    if (peer)
        peer->Send("quit");
    // The process handle goes before the folder is removed, because the program keeps its files
    // there.
    peer.reset();
    if (!folder.empty())
        std::filesystem::remove_all(folder);
}

// Gives the colours the screen has after one H.264 encode and decode by ffmpeg, so that a shown
// stream can be compared with values that already carry the coding loss. The result follows the
// order of the points and is empty if any step fails. The points must lie on the screen.
std::vector<uint32_t> FfmpegRoundTrip(NodeScreen& screen, const std::string& folder,
                                      const std::vector<std::pair<int, int>>& points)
{
    const std::string coded = folder + "/screen.h264", raw = folder + "/screen.rgb";
    const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight);
    // Starts as a failure, so a node that could not be entered counts as a failed grab.
    int grabbed = -1;
    // Only the grab needs the node's display; the decode works on files and runs outside.
    screen.Within([&] {
        kstest::ChildProcess grab({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", size, "-i",
                                   screen.display(), "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                   "-f", "h264", coded});
        grabbed = grab.Wait();
    });
    if (grabbed != 0)
        return {};
    kstest::ChildProcess decode({"ffmpeg", "-loglevel", "error", "-y", "-i", coded, "-f", "rawvideo", "-pix_fmt",
                                 "rgb24", raw});
    if (decode.Wait() != 0)
        return {};
    const std::string bytes = kstest::ReadFile(raw);
    // Three bytes per pixel for a whole picture. A shorter file would make the lookups below read
    // past its end.
    if (bytes.size() < static_cast<size_t>(kScreenWidth * kScreenHeight * 3))
        return {};
    std::vector<uint32_t> colours;
    for (const auto& [x, y] : points) {
        const auto* p =
            reinterpret_cast<const unsigned char*>(bytes.data()) + (static_cast<size_t>(y) * kScreenWidth + x) * 3;
        // Packs the bytes as 0xRRGGBB: C8, 3C, 28 become 0xC83C28.
        colours.push_back((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
    }
    return colours;
}

std::vector<std::pair<int, int>> BarCentres()
{
    std::vector<std::pair<int, int>> points;
    // The bar width is divided out first, in whole pixels. With a width of 800 and 8 bars, each is
    // 100 wide and the centres are 50, 150 and so on up to 750.
    for (int i = 0; i < kBarCount; ++i)
        points.emplace_back(kScreenWidth / kBarCount * i + kScreenWidth / kBarCount / 2, kScreenHeight / 2);
    return points;
}

std::string Hex(uint32_t rgb)
{
    char text[16];
    // Padded to six digits, so 0x0028B4 prints as 0028b4 and not as 28b4.
    snprintf(text, sizeof text, "%06x", rgb);
    return text;
}

namespace {

sockaddr_in Address(const std::string& ip, unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// Connects from inside the node; a reader thread then waits for as long as
// the receiver is quiet, until CloseReading's shutdown ends it.
bool ConnectForReading(kstest::GroupNet& net, int node, kstest::LoopbackClient& client, const std::string& ip,
                       unsigned short port)
{
    bool connected = false;
    // A socket stays in the namespace it was created in, so after this the connection can be used
    // from any thread outside the node.
    net.Within(node, [&] { connected = client.Connect(port, 0, ip.c_str()); });
    if (!connected) {
        client.Close();
        return false;
    }
    // Zero removes the time limit. With one, recv would fail on a quiet connection and the reader
    // loops would take that for its end.
    client.SetReceiveTimeout(0);
    return true;
}

// Ends a connection whose reader thread waits in recv: the shutdown wakes
// it, and the socket is closed only after it was joined.
void CloseReading(kstest::LoopbackClient& client, std::thread& reader)
{
    if (client.fd() >= 0)
        shutdown(client.fd(), SHUT_RDWR);
    // Not joinable when the connection failed, since no reader was started then.
    if (reader.joinable())
        reader.join();
    client.Close();
}

}  // namespace

// The key names this peer's byte stream to the deserializer. The node number and the object's
// address keep it apart from other live peers, so their partly received messages do not mix.
CommandPeer::CommandPeer(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port)
    : m_key("sge-peer-" + std::to_string(node) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)))
{
    if (ConnectForReading(net, node, m_client, ip, port))
        m_reader = std::thread([this] { Read(); });
}

CommandPeer::~CommandPeer()
{
    CloseReading(m_client, m_reader);
    // Comes after the reader was joined, because Read() feeds this key until its thread ends.
    DifferentProtocol::DropKey(m_key);
}

// False for a connection that was never made and for a null buffer. The length is passed
// explicitly because the message is binary and may contain zero bytes.
bool CommandPeer::Send(const std::shared_ptr<DataBuffer>& bytes)
{
    if (m_client.fd() < 0 || !bytes)
        return false;
    return m_client.Send(std::string(bytes->data, static_cast<size_t>(bytes->length)));
}

// Runs on the reader thread until the connection ends or the destructor shuts it down. TCP keeps
// no message borders: one recv may bring part of a message or several, and the key lets the
// deserializer carry a remainder over to the next call.
void CommandPeer::Read()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(m_client.fd(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        auto bytes = std::make_shared<DataBuffer>(buffer, static_cast<int32_t>(n));
        for (const auto& m : DifferentProtocol::Deserialize(m_key, bytes, true)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Type and number share one integer: 1/101 becomes 1 * 256 + 101 = 357. The casts
            // matter for numbers above 127, which a signed char holds as negative values and whose
            // sign bits would otherwise overwrite the type.
            m_seen.emplace_back((static_cast<unsigned char>(m->cmdType) << 8) | static_cast<unsigned char>(m->cmdNum),
                                m->sequence);
            m_messages.push_back(m);
        }
    }
}

// Looks through all messages since the connection began, so one that came before the call counts,
// and waiting twice for the same kind returns the first one's sequence again. On a timeout
// *sequence is left alone.
bool CommandPeer::WaitFor(int cmdType, int cmdNum, uint32_t* sequence)
{
    // Packed as Read() packs it, so both values must be within 0 to 255.
    const int want = (cmdType << 8) | cmdNum;
    return kstest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [kind, seq] : m_seen)
            if (kind == want) {
                if (sequence)
                    *sequence = seq;
                return true;
            }
        return false;
    }, std::chrono::seconds(30));
}

std::shared_ptr<SDK_Message::MessageHeader> CommandPeer::Message(int cmdType, int cmdNum)
{
    std::shared_ptr<SDK_Message::MessageHeader> found;
    kstest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Searched from the end: this returns the newest message of the kind, where WaitFor()
        // reports the oldest. The result is null if none came in time.
        for (auto m = m_messages.rbegin(); m != m_messages.rend(); ++m)
            if (*m && static_cast<unsigned char>((*m)->cmdType) == cmdType &&
                static_cast<unsigned char>((*m)->cmdNum) == cmdNum) {
                found = *m;
                return true;
            }
        return false;
    }, std::chrono::seconds(30));
    return found;
}

// A snapshot without waiting; a message still on its way is not counted.
int CommandPeer::Count(int cmdType, int cmdNum)
{
    const int want = (cmdType << 8) | cmdNum;
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const auto& seen : m_seen)
        count += seen.first == want ? 1 : 0;
    return count;
}

::testing::AssertionResult JoinScriptedMember(Receiver& host, CommandPeer& peer, const std::string& uuid,
                                              const std::string& ip)
{
    // The peer's constructor reports no failure, so a missing connection shows up only here.
    if (!peer.connected())
        return ::testing::AssertionFailure() << "no command connection for " << uuid;
    peer.Send(ProtocolManager::SessionConnectRequest(1, "scripted " + uuid, 13, "000000", 0, "66",
                                                     {1, 4, 6, 7, 19, 666}, uuid, ip));
    std::string added;
    // The answer to the member comes first, then the host's own event. The space after the uuid
    // makes the match exact: "m1 " does not accept an event for "m12".
    if (!peer.WaitFor(1, 101) || !host.peer->Expect("member-added", &added) || added.rfind(uuid + " ", 0) != 0)
        return ::testing::AssertionFailure() << "host page: " << added << "\n" << host.peer->Transcript();
    return ::testing::AssertionSuccess();
}

// Counts what a video port sends without looking into it. A connection that could not be made is
// marked as ended with no bytes, so EndsUnserved() is true for it as well.
StreamProbe::StreamProbe(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port)
{
    if (!ConnectForReading(net, node, m_client, ip, port)) {
        m_ended = true;
        return;
    }
    m_reader = std::thread([this] {
        char buffer[65536];
        for (ssize_t n; (n = recv(m_client.fd(), buffer, sizeof buffer, 0)) > 0;)
            m_bytes += static_cast<size_t>(n);
        // Set after the last bytes were added, so whoever sees the end also sees the final count.
        m_ended = true;
    });
}

StreamProbe::~StreamProbe() { CloseReading(m_client, m_reader); }

// True if the connection ended without delivering a byte. One that is still open and silent after
// the wait gives false, as does one that delivered anything.
bool StreamProbe::EndsUnserved()
{
    kstest::WaitUntil([&] { return m_ended.load() || m_bytes.load() > 0; }, std::chrono::seconds(60));
    return m_ended.load() && m_bytes.load() == 0;
}

NodeListener::NodeListener(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port)
{
    // Only the creation has to happen in the node; bind and listen then act in the socket's own
    // namespace. Non-blocking lets Accepted() empty the queue without waiting for another client.
    net.Within(node, [&] { m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
    if (m_fd < 0)
        return;
    int one = 1;
    // Lets the port be bound again while earlier connections on it are still in TIME_WAIT.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in at = Address(ip, port);
    socklen_t length = sizeof(at);
    // getsockname reads the address back, so a requested port of 0 yields the one the kernel
    // picked.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(m_fd, 8) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = ntohs(at.sin_port);
}

NodeListener::~NodeListener()
{
    for (int fd : m_accepted)
        close(fd);
    if (m_fd >= 0)
        close(m_fd);
}

// Returns the total since the start, not just the new ones. Accepted connections stay open until
// the destructor, so a client does not see its connection closed because it was counted.
int NodeListener::Accepted()
{
    for (int fd; m_fd >= 0 && (fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        m_accepted.push_back(fd);
    return static_cast<int>(m_accepted.size());
}

std::string Answer(Receiver& r, const std::string& command)
{
    std::string answer;
    // A failed command gives a text of its own, so it cannot pass for an empty answer and is
    // readable in a failed comparison.
    return r.peer->Ask(command, &answer) ? answer : "(no answer)";
}

// Sends the command again on every poll, so it must be a plain query such as "views" or "status",
// not one that starts or stops something.
bool AnswerBecomes(Receiver& r, const std::string& command, const std::string& expected,
                   std::chrono::milliseconds bound)
{
    return kstest::WaitUntil([&] { return Answer(r, command) == expected; }, bound);
}

// The answer holds port, persistent and session, in that order. A short answer leaves session
// empty and, like port 0, counts as not ready; *id may be partly filled then.
bool Ready(Receiver& r, Identity* id)
{
    std::string answer;
    if (!r.peer->Ask("ready", &answer))
        return false;
    std::istringstream in(answer);
    in >> id->port >> id->persistent >> id->session;
    return !id->session.empty() && id->port != "0";
}

::testing::AssertionResult JoinAt(Receiver& host, const std::string& hostPort, Receiver& member,
                                  const std::string& memberUuid)
{
    std::string answer;
    // A join passes three points in order: the member takes the command, the member reports the
    // connection, and the host announces the member. The failure text tells which one was missed.
    if (!member.peer->Ask("join " + host.address + " " + hostPort + " 000000", &answer) || answer != "true")
        return ::testing::AssertionFailure() << "join: " << answer << "\n" << member.peer->Transcript();
    if (!member.peer->Expect("connected"))
        return ::testing::AssertionFailure() << "never connected\n" << member.peer->Transcript();
    if (!host.peer->Expect("member-added", &answer) || answer.rfind(memberUuid + " ", 0) != 0)
        return ::testing::AssertionFailure() << "host page: " << answer << "\n" << host.peer->Transcript();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartRoom(kstest::GroupNet& net, const std::string& program,
                                     std::vector<std::unique_ptr<Receiver>>* receivers, std::vector<Identity>* ids)
{
    // One node after the other, so that receivers and ids have the same index as the node.
    for (int i = 0; i < net.size(); ++i) {
        // Stored before it is checked, so that a receiver that fails is still owned by the caller
        // and its transcript can be read.
        receivers->push_back(std::make_unique<Receiver>(net, i, program));
        Receiver& r = *receivers->back();
        if (!r.ready())
            return ::testing::AssertionFailure() << "node " << i << ": " << r.why();
        Identity id;
        if (!r.peer->Ask("rename room-" + std::to_string(i)) || !Ready(r, &id))
            return ::testing::AssertionFailure() << "node " << i << " not ready\n" << r.peer->Transcript();
        ids->push_back(id);
    }
    // Node 0 becomes the host only when every receiver has answered that it is ready.
    if (!receivers->front()->peer->Ask("host"))
        return ::testing::AssertionFailure() << "no host\n" << receivers->front()->peer->Transcript();
    return ::testing::AssertionSuccess();
}

void Room::StartGroup(int nodes)
{
    MakeNet(nodes);
    // A gtest skip or fatal failure returns only from the function it happens in, so the caller
    // has to ask before it goes on.
    if (!IsSkipped() && !HasFatalFailure())
        StartReceivers();
}

void Room::StartGroupBehind(int nodes, int behind, long bytesPerSecond, std::chrono::milliseconds delay)
{
    MakeNet(nodes);
    if (IsSkipped() || HasFatalFailure())
        return;
    // In place before any receiver starts, so the joins already run over the narrow link.
    link = std::make_unique<kstest::NarrowLink>(*net, behind, bytesPerSecond, delay);
    END_WITHOUT_RIG(link->ready(), link->why());
    StartReceivers();
}

void Room::MakeNet(int nodes)
{
    net = std::make_unique<kstest::GroupNet>(nodes);
    SKIP_WITHOUT_NET(*net);
}

void Room::StartReceivers()
{
    ASSERT_TRUE(StartRoom(*net, m_program, &receivers, &ids));
}

::testing::AssertionResult Room::Join(int node)
{
    // Node 0 is the host, so node must be 1 or higher; at() throws for a node that was not
    // started.
    return JoinAt(at(0), ids[0].port, at(node), ids.at(static_cast<size_t>(node)).persistent);
}

void Room::JoinMembers(int members)
{
    // The count leaves out the host: 2 joins nodes 1 and 2. EXPECT lets the later members try even
    // if an earlier one failed.
    for (int node = 1; node <= members; ++node)
        EXPECT_TRUE(Join(node));
}

std::unique_ptr<ScreenPainter> Room::JoinShowing(int painted, int value, int members)
{
    auto painter = at(painted).screen.Painter();
    EXPECT_TRUE(painter->ok());
    // Painted before anyone joins, so the first picture of any later stream can already carry the
    // value.
    painter->ShowCounter(value);
    JoinMembers(members);
    return painter;
}

std::unique_ptr<MovingDesktop> Room::JoinMoving(int painted, int value, int members)
{
    auto desktop = std::make_unique<MovingDesktop>(at(painted).screen.Painter());
    EXPECT_TRUE(desktop->ok());
    desktop->ShowCounter(value);
    JoinMembers(members);
    return desktop;
}

// Node 1 is the sharer, nodes 0 and 2 watch. *view is the expected answer to "views": the number
// of views and then the stream's name, built from the sharer's persistent identity. The status is
// read only after both screens show the value, so ShareGoesOn() compares with a settled state.
std::unique_ptr<MovingDesktop> Room::ShareToTheGroup(int value, std::string* view, std::string* status)
{
    auto desktop = JoinMoving(1, value, 2);
    *view = "1 " + ids[1].persistent + ":g";
    EXPECT_TRUE(at(0).peer->Ask("invite-group " + ids[1].persistent));
    EXPECT_TRUE(AnswerBecomes(at(0), "views", *view)) << Transcripts();
    EXPECT_TRUE(AnswerBecomes(at(2), "views", *view)) << Transcripts();
    EXPECT_TRUE(Show({0, 2}, value, std::chrono::steady_clock::now(), "the share"));
    *status = Answer(at(0), "status");
    return desktop;
}

std::unique_ptr<MovingDesktop> Room::StartStream(bool share, int value, const std::vector<int>& viewers,
                                                 std::string* view, std::string* status)
{
    // A share is always checked on nodes 0 and 2; viewers applies to the broadcast alone, whose
    // name comes from the host's session identity.
    if (share)
        return ShareToTheGroup(value, view, status);
    auto desktop = JoinMoving(0, value, 2);
    EXPECT_EQ(Answer(at(0), "broadcast"), "true") << Transcripts();
    *view = "1 " + ids[0].session + ":g";
    EXPECT_TRUE(AnswerBecomes(at(1), "views", *view)) << Transcripts();
    EXPECT_TRUE(AnswerBecomes(at(2), "views", *view)) << Transcripts();
    EXPECT_TRUE(Show(viewers, value, std::chrono::steady_clock::now(), "the broadcast"));
    *status = Answer(at(0), "status");
    return desktop;
}

// Checks that the views and the status are as before and that the picture is live: a frozen view
// would keep the old number, so a new one is painted. *value moves on with it, which lets the
// check be repeated.
void Room::ShareGoesOn(MovingDesktop& desktop, const std::string& view, const std::string& status, int* value)
{
    EXPECT_EQ(Answer(at(0), "views"), view);
    EXPECT_EQ(Answer(at(2), "views"), view);
    EXPECT_EQ(Answer(at(0), "status"), status);
    const auto painted = std::chrono::steady_clock::now();
    desktop.ShowCounter(++*value);
    EXPECT_TRUE(Show({0, 2}, *value, painted, "the share's next picture"));
}

::testing::AssertionResult Room::Shows(int node, int value)
{
    const auto reader = at(node).screen.Reader();
    // Keeps the last reading for the failure text; -1 stands until one was taken.
    int seen = -1;
    if (kstest::WaitUntil([&] { return (seen = reader->ReadCounter()) == value; }, std::chrono::seconds(60)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "node " << node << " shows " << seen << ", not " << value << "\n"
                                         << Transcripts();
}

::testing::AssertionResult Room::Show(const std::vector<int>& nodes, int value,
                                      std::chrono::steady_clock::time_point since, const std::string& what,
                                      std::vector<double>* took)
{
    // Filled with the length of the wait, so a node that never shows the value still has a figure.
    if (took)
        took->assign(nodes.size(), 60.0);
    std::vector<std::unique_ptr<ScreenReader>> readers;
    for (int node : nodes)
        readers.push_back(at(node).screen.Reader());
    std::vector<bool> shown(nodes.size(), false);
    std::vector<int> seen(nodes.size(), -1);
    kstest::WaitUntil([&] {
        for (size_t i = 0; i < nodes.size(); ++i) {
            // Each node is ticked off at its first sight of the value, and they need not show it
            // together. Only an exact match counts, so the value has to stay painted until the
            // slowest node was read.
            if (shown[i])
                continue;
            seen[i] = readers[i]->ReadCounter();
            if (seen[i] == value) {
                shown[i] = true;
                if (took)
                    (*took)[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
                Measured(what + " on node " + std::to_string(nodes[i]), since);
            }
        }
        return std::all_of(shown.begin(), shown.end(), [](bool b) { return b; });
    }, std::chrono::seconds(60));
    for (size_t i = 0; i < nodes.size(); ++i)
        if (!shown[i])
            return ::testing::AssertionFailure() << "node " << nodes[i] << " shows " << seen[i] << ", not " << value
                                                 << "\n" << Transcripts();
    return ::testing::AssertionSuccess();
}

std::string Room::Transcripts()
{
    std::string all;
    for (auto& r : receivers)
        all += r->peer->Transcript();
    return all;
}

namespace {

// Empty for a folder that cannot be opened, such as the /proc entry of a process that has ended.
// Names starting with a dot are left out, "." and ".." among them.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

bool IsGroupPort(unsigned port)
{
    // The end is exclusive: a first port of 7000 and a count of 5 would cover 7000 to 7004.
    return port >= kGroupVideoFirstPort && port < kGroupVideoFirstPort + unsigned{kGroupVideoPortCount};
}

// Threads that start and end on their own time, not with a share's: the
// renderer made ahead for the next view (the sink's and the GL driver's),
// and the sink log's flusher, started by its first line.
bool OnItsOwnTime(const std::string& name)
{
    for (const char* prefix : {"llvmpipe-", "VskPrepare", "groupca:disk$", videosink::kFlushThreadName})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

}  // namespace

// True only for an active refusal, where the address answers but nobody listens. A timeout, an
// unreachable address or a node that cannot be entered gives false.
bool Refused(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port)
{
    bool refused = false;
    net.Within(node, [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        // errno is read right after connect, before close could change it.
        refused = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno == ECONNREFUSED;
        close(fd);
    });
    return refused;
}

std::vector<std::string> EventLog(Receiver& r)
{
    std::vector<std::string> lines;
    std::error_code error;
    // With the error argument a missing log folder gives an empty loop instead of an exception.
    // Files come in no fixed order, so lines from different files are not sorted by time.
    for (const auto& entry : std::filesystem::directory_iterator(r.folder + "/log", error)) {
        if (entry.path().filename().string().find(".INFO.") == std::string::npos)
            continue;
        std::istringstream in(kstest::ReadFile(entry.path().string()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

int LogLines(Receiver& r, const std::string& text)
{
    int count = 0;
    // Counts lines, so a text that appears twice in one line counts once.
    for (const std::string& line : EventLog(r))
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Besides printing, stores the time as a test property for gtest's report; a second call with the
// same name in one test replaces the first value.
void Measured(const std::string& what, std::chrono::steady_clock::time_point since)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    std::cout << "[ measured ] " << what << ": " << text << " s" << std::endl;
    ::testing::Test::RecordProperty(what, text);
}

std::string Usage::Text() const
{
    std::string text = std::to_string(threads.size()) + " threads, " + std::to_string(tcpSockets) + " TCP and " +
                       std::to_string(udpSockets) + " UDP sockets, on the group ports:";
    for (const std::string& s : groupSockets)
        text += " [" + s + "]";
    text += "; threads:";
    for (const std::string& t : threads)
        text += " " + t;
    return text;
}

// Quiet means that no established command connection has unacknowledged data, retransmissions or
// probes pending. State "01" is ESTABLISHED in the kernel's table; without such a connection the
// result is true.
bool CommandLinksQuiet(Receiver& r, unsigned short commandPort)
{
    const std::string tcp = "/proc/" + std::to_string(r.peer->pid()) + "/net/tcp";
    for (const kstest::ProcSocket& socket : kstest::ReadProcSockets(tcp)) {
        const bool command = socket.localPort == commandPort || socket.remotePort == commandPort;
        if (command && socket.state == "01" &&
            (socket.unacknowledged != 0 || socket.retransmits != 0 || socket.probes != 0))
            return false;
    }
    return true;
}

// Counts the process's threads and IPv4 sockets through /proc. The net tables list the whole
// namespace, so a socket counts for this process only if its inode is also among the process's
// descriptors; groupSockets is taken from the namespace table itself.
Usage UsageOf(Receiver& r)
{
    Usage usage;
    const std::string proc = "/proc/" + std::to_string(r.peer->pid());
    for (const std::string& task : Entries(proc + "/task")) {
        std::ifstream comm(proc + "/task/" + task + "/comm");
        std::string name;
        // A thread may end between the listing and this read; its name is then missing and it is
        // skipped.
        if (std::getline(comm, name) && !OnItsOwnTime(name))
            usage.threads.push_back(name);
    }
    std::set<std::string> tcpInodes, udpInodes;
    for (const kstest::ProcSocket& socket : kstest::ReadProcSockets(proc + "/net/tcp")) {
        tcpInodes.insert(socket.inode);
        // Sockets closing on the kernel's own time are no program's any more
        // and have no inode: TIME_WAIT, and a closed connection whose FIN
        // the kernel still retransmits over a link that went down.
        if ((IsGroupPort(socket.localPort) || IsGroupPort(socket.remotePort)) && socket.inode != "0")
            usage.groupSockets.push_back(std::to_string(socket.localPort) + "->" + std::to_string(socket.remotePort) +
                                         " " + socket.state);
    }
    for (const kstest::ProcSocket& socket : kstest::ReadProcSockets(proc + "/net/udp"))
        udpInodes.insert(socket.inode);
    for (const std::string& fd : Entries(proc + "/fd")) {
        char target[256] = {};
        const std::string link = proc + "/fd/" + fd;
        // readlink adds no terminator. The zeroed buffer and the size less one make sure there is
        // one.
        const std::string text = readlink(link.c_str(), target, sizeof(target) - 1) > 0 ? target : "";
        if (text.rfind("socket:[", 0) != 0)
            continue;
        // Cuts the number out of the link text: "socket:[12345]" has 14 characters, so 14 - 9 = 5
        // are taken from position 8. Unix sockets look the same but are in neither set.
        const std::string inode = text.substr(8, text.size() - 9);
        usage.tcpSockets += tcpInodes.count(inode) ? 1 : 0;
        usage.udpSockets += udpInodes.count(inode) ? 1 : 0;
    }
    return usage;
}

::testing::AssertionResult BackTo(Receiver& r, const Usage& before)
{
    Usage now;
    const bool back = kstest::WaitUntil([&] {
        now = UsageOf(r);
        // Compares counts and accepts fewer than before, since something from before the share may
        // have ended meanwhile. It polls because threads and sockets go away some time after the
        // views do.
        return now.threads.size() <= before.threads.size() && now.tcpSockets <= before.tcpSockets &&
               now.udpSockets <= before.udpSockets && now.groupSockets.size() <= before.groupSockets.size();
    }, std::chrono::seconds(60));
    if (back)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "before the share: " << before.Text() << "\nafter it: " << now.Text();
}

MovingDesktop::MovingDesktop(std::unique_ptr<ScreenPainter> painter) : m_painter(std::move(painter))
{
    m_thread = std::thread([this] {
        for (unsigned phase = 0; !m_stop.load(); ++phase) {
            {
                // The motion and the counter are drawn through one painter from two threads. The
                // lock is released before the sleep, so ShowCounter() waits for one drawing at
                // most and not for a whole period.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_painter->ShowMotion(phase);
            }
            // Ten pictures a second by default: the stream's rate is a third
            // of the encoder's thirty (the picture is noise to it), and so
            // is the painter's cost.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_period.load()));
        }
    });
}

MovingDesktop::~MovingDesktop()
{
    m_stop.store(true);
    // The painter is destroyed after this body, so the thread must have ended by then. It notices
    // the stop only after its current sleep.
    m_thread.join();
}

void MovingDesktop::ShowCounter(int value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_painter->ShowCounter(value);
}

// Shows first, first + 1 and so on from a thread of its own, and notes when each was shown; entry
// i of m_shown belongs to the value first + i.
Ticker::Ticker(std::function<void(int)> show, int first, std::chrono::milliseconds period) : m_first(first)
{
    m_thread = std::thread([this, show = std::move(show), period] {
        auto next = Clock::now();
        for (int value = m_first; !m_stop.load(); ++value) {
            show(value);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Noted after show() returned, so the time marks a value that has been handed over
                // completely.
                m_shown.push_back(Clock::now());
            }
            // The next time is counted from the planned one, so delays do not add up: with a
            // period of 100 ms and a show() of 30 ms the sleep is 70 ms. After an overrun the
            // sleep returns at once until the plan is caught up.
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

// Can be called more than once. A value being shown is finished and noted first, so Last() no
// longer changes afterwards.
void Ticker::Stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

int Ticker::Last()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With first at 10 and three values shown this is 12; before anything was shown it is 9, one
    // below the first.
    return m_first + static_cast<int>(m_shown.size()) - 1;
}

bool Ticker::ShownAt(int value, Clock::time_point* at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Values before the first or not yet shown have no time, and *at is then left alone.
    if (value < m_first || value - m_first >= static_cast<int>(m_shown.size()))
        return false;
    *at = m_shown[static_cast<size_t>(value - m_first)];
    return true;
}

ScreenWatch::ScreenWatch(NodeScreen& screen) : m_reader(screen.Reader())
{
    m_thread = std::thread([this] {
        int last = -1;
        while (!m_stop.load()) {
            const int value = m_reader->ReadCounter();
            // Only changes are noted. A failed reading, below 0, is skipped without forgetting the
            // last value, so 4, -1, 4 gives a single entry. A value that comes and goes between
            // two readings is missed.
            if (value >= 0 && value != last) {
                last = value;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_changes.push_back({Clock::now(), value});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

void ScreenWatch::Stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<ScreenWatch::Seen> ScreenWatch::Changes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy made under the lock, so the caller can go through it while the watch is still
    // running.
    return m_changes;
}

int ValuesShown(const std::vector<ScreenWatch::Seen>& seen, int first, int last)
{
    // A set, so a value that came back counts once: 3, 4, 3 within 1 to 5 gives 2.
    std::set<int> values;
    for (const ScreenWatch::Seen& s : seen)
        if (s.value >= first && s.value <= last)
            values.insert(s.value);
    return static_cast<int>(values.size());
}

// For each value, the seconds from its showing by the ticker until the screen had that value or a
// later one. If 5 was shown at 1.0 s and the screen went from 4 to 6 at 1.4 s, 5 was 0.4 s late. A
// value never caught up with is counted as late until the given end.
std::vector<double> Lateness(Ticker& ticker, const std::vector<ScreenWatch::Seen>& seen, int first, int last,
                             std::chrono::steady_clock::time_point until)
{
    std::vector<double> seconds;
    for (int value = first; value <= last; ++value) {
        std::chrono::steady_clock::time_point shown;
        // The ticker shows values in order, so none after this one has a time either.
        if (!ticker.ShownAt(value, &shown))
            break;
        auto caught = until;
        // The entries are in order of time, so the first that fits is the earliest.
        for (const ScreenWatch::Seen& s : seen)
            if (s.at >= shown && s.value >= value) {
                caught = s.at;
                break;
            }
        seconds.push_back(std::chrono::duration<double>(caught - shown).count());
    }
    return seconds;
}

int OlderThanShown(const std::vector<ScreenWatch::Seen>& seen)
{
    int older = 0, newest = -1;
    for (const ScreenWatch::Seen& s : seen) {
        // Compared with the newest value so far, not the one just before: 3, 5, 4, 5 gives 1,
        // while 5, 3, 4 gives 2.
        older += s.value < newest ? 1 : 0;
        newest = std::max(newest, s.value);
    }
    return older;
}

// Takes the list by value because it is sorted here; the caller's order stays. An empty list gives
// a default result, since there is no element to pick.
LateBy MeasuredLateness(const std::string& what, std::vector<double> seconds)
{
    if (seconds.empty()) {
        std::cout << "[ measured ] " << what << ": nothing" << std::endl;
        return {};
    }
    std::sort(seconds.begin(), seconds.end());
    LateBy late;
    // The upper of the two middle values for an even count: index 2 of 4.
    late.median = seconds[seconds.size() / 2];
    // Index 18 of 20 values; with 10 or fewer it is the last one, the same as the worst.
    late.high = seconds[std::min(seconds.size() - 1, seconds.size() * 9 / 10)];
    late.worst = seconds.back();
    char text[96];
    std::snprintf(text, sizeof text, "%.2f s median, %.2f s at the 90th percentile, %.2f s worst", late.median,
                  late.high, late.worst);
    std::cout << "[ measured ] " << what << ": " << text << std::endl;
    ::testing::Test::RecordProperty(what, text);
    return late;
}

}  // namespace sge
