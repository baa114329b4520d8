#pragma once

// What the service's tests share: announcements to add, a service on loopback serving on a
// thread of its own, and a raw client that sends bytes as a hostile one would.

#include "Service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace announce_test
{
inline announce::Announcement
    make (const std::string& id, announce::UnixTime start, const std::string& plugin = "tavlo")
{
    return { id,    plugin,      "news", "Title " + id, "Message " + id, "More", "https://tavlo.example/" + id,
             start, std::nullopt };
}

// A service on 127.0.0.1 and a free port, serving on a thread of its own.
class RunningService
{
public:
    RunningService (announce::Store& store, announce::ServiceOptions options)
        : service (store,
                   [&options]
                   {
                       options.port = 0;
                       return options;
                   }())
    {
        port = service.bind();

        if (port > 0)
        {
            thread = std::thread ([this] { service.run(); });

            while (! service.isRunning())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    ~RunningService()
    {
        service.stop();

        if (thread.joinable())
            thread.join();
    }

    httplib::Client client() const
    {
        httplib::Client c ("127.0.0.1", port);
        c.set_connection_timeout (5);
        c.set_read_timeout (10);
        return c;
    }

    int port = -1;

private:
    announce::Service service;
    std::thread thread;
};

// A TCP connection to 127.0.0.1:port; -1 if it can't be made.
inline int connectLoopback (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

struct Exchange
{
    std::string reply; // everything the service sent
    bool closed = false; // the service closed (or reset) the connection
    bool closedWhileSending = false; // ... before the client had sent every piece
};

// Sends the pieces one after another, `pause` apart, while taking whatever the service
// answers; then reads until the service closes the connection or `wait` has passed since
// the last piece.
inline Exchange exchange (int port,
                          const std::vector<std::string>& pieces,
                          std::chrono::milliseconds pause = std::chrono::milliseconds (0),
                          std::chrono::milliseconds wait = std::chrono::milliseconds (10000))
{
    Exchange result;
    const int fd = connectLoopback (port);

    if (fd < 0)
        return result;

    char buffer[65536];

    // Takes what has arrived within `ms`; false once the connection is closed.
    const auto take = [&] (int ms)
    {
        pollfd p { fd, POLLIN, 0 };

        while (::poll (&p, 1, ms) > 0)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
                return false;

            result.reply.append (buffer, static_cast<std::size_t> (n));
            ms = 0;
        }

        return true;
    };

    for (std::size_t i = 0; i < pieces.size() && ! result.closed; ++i)
    {
        for (std::size_t sent = 0; sent < pieces[i].size();)
        {
            const auto n = ::send (fd, pieces[i].data() + sent, pieces[i].size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);

            if (n < 0 && errno != EAGAIN)
            {
                result.closed = true;
                break;
            }

            sent += n > 0 ? static_cast<std::size_t> (n) : 0;

            if (! take (n > 0 ? 0 : 10))
            {
                result.closed = true;
                break;
            }
        }

        if (! result.closed && i + 1 < pieces.size() && ! take (static_cast<int> (pause.count())))
            result.closed = true;
    }

    result.closedWhileSending = result.closed;

    const auto until = std::chrono::steady_clock::now() + wait;

    while (! result.closed && std::chrono::steady_clock::now() < until)
        result.closed = ! take (static_cast<int> (
            std::chrono::ceil<std::chrono::milliseconds> (until - std::chrono::steady_clock::now()).count()));

    ::close (fd);
    return result;
}

// Sends raw bytes and returns everything the service answers until it closes.
inline std::string sendRaw (int port, const std::string& bytes) { return exchange (port, { bytes }).reply; }

// The status of the first reply in `reply`; 0 if there is none.
inline int statusOf (const std::string& reply)
{
    return reply.rfind ("HTTP/1.1 ", 0) == 0 && reply.size() >= 12 ? std::stoi (reply.substr (9, 3)) : 0;
}

} // namespace announce_test
