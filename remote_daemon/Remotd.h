// The remote mouse-control daemon: one UDP port of 49325 to 49350 on the
// current network adapter's address, published as "ControlServicePort" in the
// daemon's own settings file; every datagram is one bare command envelope, and
// the mouse commands 3/21 to 3/29 in it are injected into the desktop.
//
// Only senders that the main program has granted touch control are heard
// (ks::platform::TouchGrantReader); everything else is dropped, and logged
// sparingly: a line for each of the first few strangers of a burst, then one
// line per interval with the number of further drops.
// The adapter is the main program's current adapter (AppState): until there
// is one nothing is bound, and when it changes the daemon binds the new
// address, again from 49325 on.
//
// Threads: Init runs on the main thread. Every other method, the receive
// completions, the injection and the rebinding run on the one I/O thread that
// Init starts and detaches; AppState's network call-back only posts to it.
// So no member needs a lock; the settings go through ConfigSys, which locks
// itself.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "platform/pointer/PointerInjector.h"
#include "platform/touch/TouchGrants.h"

class Remotd {
public:
    static constexpr uint16_t kFirstPort = 49325;
    static constexpr uint16_t kLastPort = 49350;
    static constexpr size_t kReceiveBytes = 4096;

    Remotd(boost::asio::io_context& io, boost::asio::ip::udp::socket& socket);
    ~Remotd();
    Remotd(const Remotd&) = delete;
    Remotd& operator=(const Remotd&) = delete;

    // Logger, settings, codec key, display, adapter watch and the I/O thread.
    void Init();
    // Arms one receive of up to kReceiveBytes; I/O thread.
    void StartReceive();
    // Decodes one datagram and injects its mouse commands; I/O thread.
    void TryParse(const char* data, size_t length);

private:
    // The current adapter's address, "" when there is none; I/O thread.
    void OnAdapter(const std::string& address);
    void BindRange(const std::string& address);
    void OnReceived(const boost::system::error_code& error, size_t bytes, unsigned generation);
    bool SenderGranted();
    void LogDrop(const std::string& from);
    // Ends the current interval of a burst of drops: its summary line, or,
    // after a quiet interval, the end of the burst.
    void ArmDropSummary();
    void Inject(int number, int x, int y);

    boost::asio::io_context& m_io;
    boost::asio::ip::udp::socket& m_socket;
    uint16_t m_port = 0;                   // 0 until a bind succeeds
    std::string m_address;                 // the address bound to, "" when none
    unsigned m_generation = 0;             // bumped by every rebind: older receives are stale
    boost::asio::ip::udp::endpoint m_sender;  // of the last datagram
    std::array<char, kReceiveBytes> m_buffer{};
    std::string m_key;                     // the codec key, read once at start
    ks::platform::PointerInjector m_pointer;
    ks::platform::TouchGrantReader m_grants;
    std::string m_grantRefusal;            // last refusal logged
    std::set<std::string> m_strangersLogged;  // this burst's, at most a few
    boost::asio::steady_timer m_dropSummary;
    bool m_dropBurst = false;                 // the summary timer runs
    uint64_t m_dropsUnlogged = 0;             // drops of this interval without a line
};
