#pragma once

// The announcement service over HTTP:
//
//   GET  /api/announcements?plugin=NAME                            the live list, newest first
//   POST /api/analytics/announcement?announcement_id=ID&action=A   counts shown/clicked/dismissed
//   GET  /admin[?from=DAY&to=DAY]                                  the stats page (admin token)
//   GET  /healthz                                                  200 while the database answers
//
// Every error is a 4xx or 5xx with a JSON body {"error": "..."}; a refused request changes
// nothing stored. The service writes no request log and keeps nothing about a client.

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
    int threads = 64; // connections served at once; more wait for a free thread
    int timeoutSeconds = 5; // for a client to send or take data, and for an idle keep-alive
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
