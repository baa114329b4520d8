#pragma once

// The announcement service over HTTP:
//
//   GET  /api/announcements?plugin=NAME                            the live list, newest first
//   POST /api/analytics/announcement?announcement_id=ID&action=A   counts shown/clicked/dismissed
//   GET  /admin[?from=DAY&to=DAY]                                  the stats page (admin token)
//   GET  /healthz                                                  from memory: is the database reachable
//
// Every error is a 4xx or 5xx with a JSON body {"error": "..."}; a refused request changes
// nothing stored. The service writes no request log and keeps nothing about a client.
//
// Connections are served event-driven (Boost.Asio) by one thread per core, at most four, so
// that a connection costs a little memory and no thread; the work that waits on the database runs on a bounded pool
// of threads. Every request must arrive whole within a deadline, however slowly it
// trickles; everything read is bounded (RequestParser.h); a request that waits on the
// database gets its answer or a 503 within a bound, and a 503 never counted anything.

#include "RequestParser.h"
#include "Store.h"

#include <atomic>
#include <memory>
#include <string>

namespace announce
{
struct ServiceOptions
{
    std::string listenAddress = "127.0.0.1";
    int port = 8080; // 0 picks a free port
    int threads = 64; // requests that work on the database at once; connections cost no thread
    int timeoutSeconds = 5; // for an idle keep-alive connection, and for a client to take a reply
    int requestTimeoutMilliseconds = 10000; // for a whole request to arrive, head and body
    int databaseTimeoutMilliseconds = 3000; // for the database to answer a request, then 503
    int maxConnections = 16384; // open at once; more are closed as soon as they are accepted
    int healthIntervalMilliseconds = 1000; // how often /healthz's view of the database is renewed
    std::size_t maxBodyBytes = 1024;
    int listCacheMilliseconds = 1000; // a list reply is reused this long (0: never)
    std::string adminToken; // empty: /admin always answers 401
};

class Service
{
public:
    Service (Store& store, ServiceOptions options);
    ~Service();

    // Binds the socket; returns the port, or -1 if the address can't be bound.
    int bind();

    // Serves until stop() is called. False if it could not listen.
    bool run();

    // True once run() is accepting connections.
    bool isRunning() const;

    // Safe from any thread. A service that isn't running yet isn't stopped: wait for
    // isRunning() first.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The stats page: a table and a bar chart per announcement, in one self-contained HTML
// document.
std::string renderAdminPage (const std::vector<Announcement>& announcements,
                             const std::vector<CountRow>& rows,
                             const std::string& fromDay,
                             const std::string& toDay);

} // namespace announce
