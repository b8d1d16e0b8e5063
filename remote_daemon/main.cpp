// The remote mouse-control daemon's entry: started from outside the system on
// the user's desktop, it serves until it is ended from outside.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <thread>

#include "remote_daemon/Remotd.h"

int main(int, char**)
{
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io);
    Remotd daemon(io, socket);
    daemon.Init();
    for (;;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
}
