/*
 * Receives mouse commands over UDP and replays them on the local desktop. An adapter report is
 * posted to the I/O thread, where OnAdapter closes the old socket and BindRange takes the first
 * free port and starts receiving. Each completion checks the sender's grant, decodes the datagram,
 * injects its commands in order and arms the next receive, so one buffer and one sender field
 * suffice. m_generation ties a completion to the socket it was armed on, and refused senders go to
 * a rate-limited drop log.
 */
#include "remote_daemon/Remotd.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <thread>

#include "command/messages/CmdType.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/RemoteControlMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "common/PathUtils.h"
#include "platform/log/Logger.h"

namespace {

using Num = SDK_Control::CmdNum;
// The mouse commands, a button press to the wheel.
constexpr int kFirstMouse = Num::LeftButtonPress;
constexpr int kLastMouse = Num::Wheel;
constexpr double kCoordinateSpan = 65535.0;
// A flood of datagrams from ever new (forged) addresses must not fill the
// disk: the first few strangers of a burst get a line each, every further
// drop is only counted, and each interval of the burst ends with one line
// with the count. An interval without drops ends the burst.
constexpr size_t kStrangersLoggedPerBurst = 5;
constexpr auto kDropSummaryInterval = std::chrono::seconds(10);

// Log names of the button commands; the move and the wheel have none.
const std::map<int, const char*> kCommandNames = {
    {Num::LeftButtonPress, "MOUSE_LEFT_BTN_PRESS"},     {Num::LeftButtonRelease, "MOUSE_LEFT_BTN_RELEASE"},
    {Num::RightButtonPress, "MOUSE_RIGHT_BTN_PRESS"},   {Num::RightButtonRelease, "MOUSE_RIGHT_BTN_RELEASE"},
    {Num::LeftClick, "MOUSE_LEFT_BTN_CLICK"},           {Num::RightClick, "MOUSE_RIGHT_BTN_CLICK"},
    {Num::LeftDoubleClick, "MOUSE_LEFT_BTN_DCLICK"},
};

// x / 65535 of the extent, truncated toward zero. False for a value that is
// not a number or lies so far off the screen that it has no pixel.
bool ToPixels(double value, int extent, int* pixels)
{
    // The value is a fraction of the screen's extent: 32768 on a 1920 pixel width gives 960.01,
    // hence pixel 960.
    const double scaled = std::trunc(value / kCoordinateSpan * extent);
    // This must precede the cast, as converting a double that int cannot hold is undefined. NaN
    // makes both comparisons false, so isfinite has to catch it.
    if (!std::isfinite(scaled) || scaled > INT_MAX / 2 || scaled < INT_MIN / 2)
        return false;
    *pixels = static_cast<int>(scaled);
    return true;
}

}  // namespace

Remotd::Remotd(boost::asio::io_context& io, boost::asio::ip::udp::socket& socket)
    : m_io(io), m_socket(socket), m_dropSummary(io)
{
}

Remotd::~Remotd()
{
    boost::system::error_code ignored;
    m_socket.close(ignored);
    m_io.stop();
}

void Remotd::Init()
{
    std::string programData = TQUtils::PathUtils::GetProgramDataPath();
    if (programData.empty())
        KSLOG(3) << "Error retrieving environment variable.";
    kslog::InitLogger("Remotd", programData + "/PlexmiraServer/Log", 10, 10);
    ConfigSys::ReadRemoteControlConfig();
    // The key only names the codec's reassembly slot; reading it per datagram
    // would put a settings-file read in front of every injected move.
    m_key = ConfigSys::GetUUID();
    // A failure here does not end Init; the daemon still binds and receives.
    if (!m_pointer.Open())
        KSLOG(3) << "No pointer input possible: " << m_pointer.why();

    // Nothing is bound until the network monitor names the adapter.
    AppState::GetInstance()->RegisterNetInfoCallback([this](NetworkInfo info) {
        // The address is copied into the handler, which runs later on the I/O thread, after the
        // call-back's argument is gone.
        boost::asio::post(m_io, [this, address = info.ip]() { OnAdapter(address); });
    });

    // Started last, so the key and the pointer are set up before any handler uses them. An adapter
    // reported earlier waits in m_io's queue until run picks it up.
    std::thread([this]() {
        // With no adapter there is no receive pending, and run would return at once and end the
        // thread; the guard keeps it waiting.
        auto work = boost::asio::make_work_guard(m_io);
        for (;;) {
            // An exception from a handler leaves run, but the context is not stopped, so calling
            // run again continues with the remaining handlers. Only a normal return, after stop,
            // ends the loop.
            try {
                m_io.run();
                return;
            } catch (const std::exception& e) {
                KSLOG(3) << "I/O thread: " << e.what();
            }
        }
    }).detach();
}

void Remotd::OnAdapter(const std::string& address)
{
    // A repeated address is ignored only while the socket is open. If no port could be bound
    // before, the same report arriving again retries the whole range.
    if (address == m_address && (address.empty() || m_socket.is_open()))
        return;
    boost::system::error_code ignored;
    m_socket.close(ignored);
    // Raised before the new socket's first receive, so a completion of the old socket still in the
    // queue carries a smaller number and is discarded.
    ++m_generation;
    m_port = 0;
    m_address = address;
    if (address.empty()) {
        KSLOG(2) << "No network adapter; waiting for one";
        return;
    }
    BindRange(address);
}

void Remotd::BindRange(const std::string& address)
{
    boost::system::error_code error;
    const auto ip = boost::asio::ip::make_address_v4(address, error);
    if (error) {
        KSLOG(3) << "Adapter address " << address << " is not IPv4";
        return;
    }
    for (unsigned port = kFirstPort; port <= kLastPort; ++port) {
        // A failed bind closes the socket, so the next port starts with a fresh one. When opening
        // itself fails, the next round tries that again.
        if (!m_socket.is_open()) {
            m_socket.open(boost::asio::ip::udp::v4(), error);
            if (error)
                continue;
        }
        m_socket.bind(boost::asio::ip::udp::endpoint(ip, static_cast<uint16_t>(port)), error);
        if (error) {
            boost::system::error_code ignored;
            m_socket.close(ignored);
            continue;
        }
        m_port = static_cast<uint16_t>(port);
        KSLOG(1) << "Bound to UDP port: " << m_port;
        KSLOG(1) << "Listening on " << address;
        // Published only once the bind has succeeded: with 49325 taken and 49326 free, clients
        // find 49326.
        ConfigSys::SetRemoteControlServicePort(m_port);
        StartReceive();
        return;
    }
    KSLOG(3) << "Failed to bind to any port in the range 49325-49350";
}

void Remotd::StartReceive()
{
    // Captured by value, to be compared with the member as it stands when the receive completes.
    const unsigned generation = m_generation;
    m_socket.async_receive_from(boost::asio::buffer(m_buffer), m_sender,
                                [this, generation](const boost::system::error_code& error, size_t bytes) {
                                    OnReceived(error, bytes, generation);
                                });
}

void Remotd::OnReceived(const boost::system::error_code& error, size_t bytes, unsigned generation)
{
    // A receive of a socket closed for a rebind: the new socket has its own.
    if (generation != m_generation || !m_socket.is_open())
        return;
    // Whatever one datagram throws is caught here so that control reaches StartReceive below;
    // without that no further receive would be armed and the daemon would fall silent. The grant
    // is checked before the content is looked at, and zero bytes without an error is a legal UDP
    // datagram.
    try {
        if (error) {
            KSLOG(3) << "Receive failed: " << error.message();
        } else if (!SenderGranted()) {
            // dropped; SenderGranted logged it
        } else if (bytes == 0) {
            KSLOG(3) << "Receive failed: " << "empty datagram";
        } else {
            TryParse(m_buffer.data(), bytes);
        }
    } catch (const std::exception& e) {
        KSLOG(3) << "Datagram from " << m_sender.address().to_string() << " failed: " << e.what();
    }
    StartReceive();
}

bool Remotd::SenderGranted()
{
    const std::string from = m_sender.address().to_string();
    const bool granted = m_grants.IsGranted(from);
    // The refusal text is compared with the last one seen, so a lasting problem is logged once and
    // not per datagram. Its disappearance is remembered too, so the same text is logged again if
    // it returns.
    if (m_grants.refusal() != m_grantRefusal) {
        m_grantRefusal = m_grants.refusal();
        if (!m_grantRefusal.empty())
            KSLOG(3) << "Touch control list ignored: " << m_grantRefusal;
    }
    if (granted) {
        // Frees the sender's place in the burst's list; if its grant is withdrawn later in the
        // burst, its next drop can get a line again.
        m_strangersLogged.erase(from);
        return true;
    }
    LogDrop(from);
    return false;
}

void Remotd::LogDrop(const std::string& from)
{
    if (!m_dropBurst) {
        m_dropBurst = true;
        ArmDropSummary();
    }
    // The size is tested first, so the set stops growing at five. insert reports false for an
    // address already there, and that drop is counted instead: five strangers sending three
    // datagrams each give five lines and a count of ten.
    if (m_strangersLogged.size() < kStrangersLoggedPerBurst && m_strangersLogged.insert(from).second) {
        KSLOG(2) << "Dropped datagrams from " << from << ": not granted touch control";
        return;
    }
    ++m_dropsUnlogged;
}

void Remotd::ArmDropSummary()
{
    m_dropSummary.expires_after(kDropSummaryInterval);
    m_dropSummary.async_wait([this](const boost::system::error_code& error) {
        // The wait was cancelled, for instance by the timer's destruction, so the members are left
        // alone.
        if (error)
            return;
        // Only drops without a line keep a burst going. A lone stranger's single datagram gets its
        // line, leaves the count at zero, and the burst ends at the first expiry, after 10 s; the
        // next drop then starts a new one.
        if (m_dropsUnlogged == 0) {
            m_dropBurst = false;
            m_strangersLogged.clear();
            return;
        }
        KSLOG(2) << "Dropped " << m_dropsUnlogged << " more datagrams of senders not granted touch control in the last "
                 << kDropSummaryInterval.count() << " s";
        m_dropsUnlogged = 0;
        ArmDropSummary();
    });
}

void Remotd::TryParse(const char* data, size_t length)
{
    auto buffer = std::make_shared<DataBuffer>(data, static_cast<int32_t>(length));
    const auto messages = DifferentProtocol::Deserialize(m_key, buffer, false);
    for (const auto& message : messages) {
        // A null message or one of another family abandons the rest of the datagram, whereas the
        // skips further down pass over a single message.
        if (!message || message->cmdType != static_cast<char>(CmdType::RemoteControl))
            return;
        const int number = message->cmdNum;
        if (number == Num::KeyboardPress) {
            KSLOG(1) << "Recv msg type=" << "KEYBOARD_PRESS_EVENT" << "ignore it";
            continue;
        }
        // Other family-3 messages carry no coordinates: skipped, never cast blindly.
        auto coordinate = std::dynamic_pointer_cast<SDK_Control::CoordinateMessage>(message);
        if (!coordinate || number < kFirstMouse || number > kLastMouse)
            continue;
        int width = 0, height = 0;
        // Asked anew for each mouse command, so a changed resolution applies from the next command
        // on.
        if (!m_pointer.ScreenSize(&width, &height)) {
            KSLOG(3) << "Recv msg type=" << number << " but the screen size is unknown";
            return;
        }
        int x = 0, y = 0;
        if (!ToPixels(coordinate->x, width, &x) || !ToPixels(coordinate->y, height, &y)) {
            KSLOG(2) << "Recv msg type=" << number << " with coordinates off any screen; skipped";
            continue;
        }
        // A command that is not enabled ends the datagram: those before it have been injected,
        // those after it are not looked at.
        if (!coordinate->enable)
            return;
        Inject(number, x, y);
        // Moves are injected without a log line.
        if (number == Num::MouseMove)
            continue;
        auto name = kCommandNames.find(number);
        if (name != kCommandNames.end())
            KSLOG(1) << "Recv msg type=" << name->second << "x=" << x << "y=" << y;
        else
            KSLOG(1) << "Recv msg type=" << number << "x=" << x << "y=" << y;
    }
}

void Remotd::Inject(int number, int x, int y)
{
    using ks::platform::PointerButton;
    // The wheel leaves the pointer where it is. Its amount is the y that ToPixels has already
    // scaled by the screen height: 607 on a height of 1080 turns the wheel by 10.
    if (number == Num::Wheel) {
        m_pointer.Wheel(y);
        return;
    }
    // The move comes first so that the button acts at the command's position and not where the
    // pointer last stood.
    m_pointer.MoveTo(x, y);
    switch (number) {
    case Num::LeftButtonPress: m_pointer.Button(PointerButton::Left, true); break;
    case Num::LeftButtonRelease: m_pointer.Button(PointerButton::Left, false); break;
    case Num::RightButtonPress: m_pointer.Button(PointerButton::Right, true); break;
    case Num::RightButtonRelease: m_pointer.Button(PointerButton::Right, false); break;
    case Num::LeftClick:
        m_pointer.Button(PointerButton::Left, true);
        m_pointer.Button(PointerButton::Left, false);
        break;
    case Num::RightClick:
        m_pointer.Button(PointerButton::Right, true);
        m_pointer.Button(PointerButton::Right, false);
        break;
    case Num::LeftDoubleClick:
        m_pointer.Button(PointerButton::Left, true);
        m_pointer.Button(PointerButton::Left, false);
        // Separates the two clicks. The sleep holds up the I/O thread, so the next datagram is
        // handled only after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_pointer.Button(PointerButton::Left, true);
        m_pointer.Button(PointerButton::Left, false);
        break;
    default:  // MouseMove: the move alone
        break;
    }
}
