// The HTTP service on loopback, each case against SQLite and PostgreSQL: the list and
// analytics requests as the plug-in sends them, every refused request, the admin page's
// token, slow clients, and two instances sharing one database.

#include "ServiceTestSupport.h"
#include "TestDatabase.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace announce;
using announce_test::Backend;
using announce_test::make;
using announce_test::RunningService;
using announce_test::sendRaw;
using announce_test::TestDatabase;
using json = nlohmann::json;

namespace
{
const std::string adminToken = "s3cret-admin-token-0123456789";

class ServiceTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // Starts are taken relative to currentTime() so all three are already live when a service
        // lists them: "older" began two hours ago, "newer" one hour ago, and "elsewhere" a minute
        // ago under plug-in "other".
        ANNOUNCE_REQUIRE_DATABASE (database);
        store = openStore (database.location);
        const auto now = currentTime();
        ASSERT_EQ (store->add (make ("older", now - 7200)), Store::AddResult::added);
        ASSERT_EQ (store->add (make ("newer", now - 3600)), Store::AddResult::added);
        ASSERT_EQ (store->add (make ("elsewhere", now - 60, "other")), Store::AddResult::added);
    }

    // Options shared by every service in this suite: the admin token and eight worker threads;
    // RunningService then forces the port to 0 so the system picks a free one.
    ServiceOptions options() const
    {
        ServiceOptions o;
        o.adminToken = adminToken;
        o.threads = 8;
        return o;
    }

    // shown, clicked, dismissed of every announcement, summed over all days.
    std::vector<std::int64_t> allCounts() const
    {
        std::vector<std::int64_t> counts;
        // Empty bounds take every day, and each row adds three values, so with the three seeded
        // announcements the vector has nine entries, which is why the stall test compares against
        // nine zeros.
        for (const auto& row : store->stats ("", ""))
            counts.insert (counts.end(), { row.shown, row.clicked, row.dismissed });
        return counts;
    }

    // Initialised before SetUp runs, from the backend this instance of the suite was given.
    TestDatabase database { GetParam() };
    std::unique_ptr<Store> store;
};
} // namespace

TEST_P (ServiceTest, ListIsTheFeedReplyOfLiveEntriesNewestFirst)
{
    RunningService service (*store, options());
    // A port of 0 or less means bind failed and no serving thread was started.
    ASSERT_GT (service.port, 0);
    auto client = service.client();

    const auto res = client.Get ("/api/announcements?plugin=tavlo");
    ASSERT_TRUE (res);
    EXPECT_EQ (res->status, 200);
    EXPECT_EQ (res->get_header_value ("Content-Type"), "application/json; charset=utf-8");

    const auto reply = json::parse (res->body);
    ASSERT_TRUE (reply.is_object());
    // The reply must be an object with the single key "announcements" and nothing else.
    ASSERT_EQ (reply.size(), 1u);
    const auto& list = reply.at ("announcements");
    ASSERT_EQ (list.size(), 2u);
    // The entry carries exactly these six fields; plug-in, start and end stay out of the reply.
    EXPECT_EQ (list[0],
               (json { { "id", "newer" },
                       { "type", "news" },
                       { "title", "Title newer" },
                       { "message", "Message newer" },
                       { "link_text", "More" },
                       { "link_url", "https://tavlo.example/newer" } }));
    EXPECT_EQ (list[1].at ("id"), "older");

    // An unknown plug-in gets 200 with an empty list rather than an error.
    const auto other = client.Get ("/api/announcements?plugin=nobody");
    ASSERT_TRUE (other);
    EXPECT_EQ (other->status, 200);
    EXPECT_EQ (json::parse (other->body), json::parse (R"({"announcements": []})"));
}

TEST_P (ServiceTest, EndedAnnouncementLeavesTheListOnceTheCachedReplyExpires)
{
    // Collects the ids listed for "tavlo"; on a failed request it records the failure and yields
    // an empty list, so the caller's comparison fails instead of dereferencing an empty result.
    const auto idsListed = [] (const RunningService& service)
    {
        std::vector<std::string> ids;
        auto client = service.client();
        const auto res = client.Get ("/api/announcements?plugin=tavlo");
        EXPECT_TRUE (res) << httplib::to_string (res.error());
        const auto reply = res ? json::parse (res->body) : json::object ({ { "announcements", json::array() } });
        for (const auto& a : reply.at ("announcements"))
            ids.push_back (a.at ("id"));
        return ids;
    };

    // Two services on one store: one answers from the database every time, the other reuses its
    // list reply for 300 ms.
    auto uncached = options();
    uncached.listCacheMilliseconds = 0;
    auto cached = options();
    cached.listCacheMilliseconds = 300;
    RunningService direct (*store, uncached), quick (*store, cached);

    ASSERT_EQ (idsListed (direct), (std::vector<std::string> { "newer", "older" }));
    // This request fills quick's cache with both entries before "newer" is ended.
    ASSERT_EQ (idsListed (quick), (std::vector<std::string> { "newer", "older" }));
    ASSERT_EQ (store->end ("newer", currentTime()), Store::EndResult::ended);

    // Without a cache the end is visible on the very next request.
    EXPECT_EQ (idsListed (direct), (std::vector<std::string> { "older" }));

    // Polls up to 100 times, 50 ms apart (about 5 s), until quick's cached reply has expired; if
    // it never does, the check after the loop fails.
    for (int i = 0; i < 100 && idsListed (quick).size() != 1; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (idsListed (quick), (std::vector<std::string> { "older" }));
}

TEST_P (ServiceTest, AnalyticsCountEachActionOfTheDay)
{
    RunningService service (*store, options());
    auto client = service.client();

    // "newer" is shown twice and clicked and dismissed once each, giving the 2, 1, 1 expected from
    // the stats below.
    for (const auto* action : { "shown", "shown", "clicked", "dismissed" })
    {
        const auto res =
            client.Post ((std::string ("/api/analytics/announcement?announcement_id=newer&action=") + action).c_str(),
                         "",
                         "text/plain");
        ASSERT_TRUE (res);
        EXPECT_EQ (res->status, 200) << res->body;
        EXPECT_EQ (json::parse (res->body), json::parse (R"({"ok": true})"));
    }

    // The plug-in's own form: a POST without a body or a length.
    const auto bare = sendRaw (
        service.port,
        "POST /api/analytics/announcement?announcement_id=older&action=clicked HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The status line must open the raw reply.
    EXPECT_EQ (bare.substr (0, 15), "HTTP/1.1 200 OK");

    // Limits the stats to today's day key; rows come newest start first, so "elsewhere" (no
    // counts) is row 0, then "newer", then "older".
    const auto rows = store->stats (dayOf (currentTime()), dayOf (currentTime()));
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (std::tie (rows[1].id, rows[1].shown, rows[1].clicked, rows[1].dismissed),
               std::make_tuple ("newer", 2, 1, 1));
    EXPECT_EQ (std::tie (rows[2].id, rows[2].shown, rows[2].clicked, rows[2].dismissed),
               std::make_tuple ("older", 0, 1, 0));
}

TEST_P (ServiceTest, RefusedRequestsGetJsonErrorsAndChangeNothing)
{
    RunningService service (*store, options());
    // Snapshots of the counts and of the live list, compared at the end to show that no refused
    // request changed anything.
    const auto before = allCounts();
    const auto listBefore = store->live ("tavlo", currentTime()).size();
    const std::string analytics = "/api/analytics/announcement";
    // 65 characters, expected to be refused as overlong.
    const std::string longId (65, 'a');

    struct Case
    {
        const char* name;
        std::string request; // without the final blank line's headers
        int status;
    };

    // Builds a request line plus an explicit zero Content-Length, leaving the headers open so the
    // loop can append Host and the blank line.
    const auto post = [] (const std::string& target)
    { return "POST " + target + " HTTP/1.1\r\nContent-Length: 0\r\n"; };

    // Expected statuses: 400 for missing, repeated or malformed parameters and bad percent
    // escapes, 404 for unknown ids and paths, 405 for a known path with the wrong method, 413 for
    // a declared length over the limit whether or not the body follows, and 411 for a chunked
    // body; the %00 id is accepted as well formed but matches no entry, hence 404.
    const Case cases[] = {
        { "unknown action", post (analytics + "?announcement_id=newer&action=liked"), 400 },
        { "action in capitals", post (analytics + "?announcement_id=newer&action=SHOWN"), 400 },
        { "no action", post (analytics + "?announcement_id=newer"), 400 },
        { "no id", post (analytics + "?action=shown"), 400 },
        { "empty id", post (analytics + "?announcement_id=&action=shown"), 400 },
        { "overlong id", post (analytics + "?announcement_id=" + longId + "&action=shown"), 400 },
        { "unknown id", post (analytics + "?announcement_id=nope&action=shown"), 404 },
        { "id of another character set", post (analytics + "?announcement_id=newer%00&action=shown"), 404 },
        { "id given twice", post (analytics + "?announcement_id=newer&announcement_id=older&action=shown"), 400 },
        { "escape without digits", post (analytics + "?announcement_id=new%zzer&action=shown"), 400 },
        { "cut-off escape", post (analytics + "?announcement_id=newer&action=shown%4"), 400 },
        { "lone percent", post (analytics + "?announcement_id=newer%&action=shown"), 400 },
        { "GET of analytics", "GET " + analytics + "?announcement_id=newer&action=shown HTTP/1.1\r\n", 405 },
        { "PUT of analytics",
          "PUT " + analytics + "?announcement_id=newer&action=shown HTTP/1.1\r\nContent-Length: 0\r\n",
          405 },
        { "DELETE of the list", "DELETE /api/announcements?plugin=tavlo HTTP/1.1\r\n", 405 },
        { "POST of the list", post ("/api/announcements?plugin=tavlo"), 405 },
        { "other path", post ("/api/analytics/other?announcement_id=newer&action=shown"), 404 },
        { "root", "GET / HTTP/1.1\r\n", 404 },
        { "unknown method", "BREW /api/announcements?plugin=tavlo HTTP/1.1\r\n", 400 },
        { "list without plugin", "GET /api/announcements HTTP/1.1\r\n", 400 },
        { "list with bad escape", "GET /api/announcements?plugin=tav%lo HTTP/1.1\r\n", 400 },
        { "body over the limit",
          "POST " + analytics + "?announcement_id=newer&action=shown HTTP/1.1\r\nContent-Length: 2000\r\n\r\n"
              + std::string (2000, 'x'),
          413 },
        { "length over the limit, no body",
          "POST " + analytics + "?announcement_id=newer&action=shown HTTP/1.1\r\nContent-Length: 99999999999\r\n",
          413 },
        { "chunked body",
          "POST " + analytics
              + "?announcement_id=newer&action=shown HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n"
              + std::string (2000, 'x') + "\r\n0\r\n",
          411 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto request = c.request;

        // Requests without a blank line still have open headers, so Host, Connection: close and
        // the blank line go at the end; requests that already carry a body get the two headers
        // right after the request line. Connection: close makes the service end the connection,
        // which sendRaw waits for.
        if (request.find ("\r\n\r\n") == std::string::npos)
            request += "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
        else
            request.insert (request.find ("\r\n") + 2, "Host: 127.0.0.1\r\nConnection: close\r\n");

        const auto reply = sendRaw (service.port, request);
        ASSERT_GE (reply.size(), 12u) << "no reply";
        // The three-digit status sits at offset 9 of "HTTP/1.1 NNN".
        EXPECT_EQ (std::stoi (reply.substr (9, 3)), c.status) << reply;
        EXPECT_NE (reply.find ("Content-Type: application/json"), std::string::npos) << reply;

        const auto body = reply.substr (reply.find ("\r\n\r\n") + 4);
        // Parses without throwing, so a body that isn't JSON yields a discarded value and fails
        // the object check instead of aborting the loop.
        const auto parsed = json::parse (body, nullptr, false);
        ASSERT_TRUE (parsed.is_object()) << body;
        EXPECT_TRUE (parsed.contains ("error") && parsed["error"].is_string()) << body;
    }

    EXPECT_EQ (allCounts(), before);
    EXPECT_EQ (store->live ("tavlo", currentTime()).size(), listBefore);
}

TEST_P (ServiceTest, AdminPageOnlyWithTheToken)
{
    struct Case
    {
        const char* name;
        std::string authorization; // empty: no header
        int status;
    };

    // Encodes user:password in standard Base64 for a Basic header: each full three-byte group
    // becomes four characters, and a remainder of one or two bytes is padded with "==" or "="; for
    // example "ab" becomes "YWI=".
    const auto basic = [] (const std::string& userAndPassword)
    {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        // i + 2 < size keeps the three-byte reads in range, leaving a remainder of 0, 1 or 2 bytes
        // for the branches below.
        for (; i + 2 < userAndPassword.size(); i += 3)
        {
            const auto n = (unsigned char) userAndPassword[i] << 16 | (unsigned char) userAndPassword[i + 1] << 8
                           | (unsigned char) userAndPassword[i + 2];
            out += { alphabet[n >> 18 & 63], alphabet[n >> 12 & 63], alphabet[n >> 6 & 63], alphabet[n & 63] };
        }
        if (userAndPassword.size() - i == 1)
        {
            const auto n = (unsigned char) userAndPassword[i] << 16;
            out += { alphabet[n >> 18 & 63], alphabet[n >> 12 & 63], '=', '=' };
        }
        else if (userAndPassword.size() - i == 2)
        {
            const auto n = (unsigned char) userAndPassword[i] << 16 | (unsigned char) userAndPassword[i + 1] << 8;
            out += { alphabet[n >> 18 & 63], alphabet[n >> 12 & 63], alphabet[n >> 6 & 63], '=' };
        }
        return "Basic " + out;
    };

    // Same length as the token with only its last character changed, so the check has to compare
    // every byte.
    auto nearlyRight = adminToken;
    nearlyRight.back() = 'X';

    // Only two forms pass: the exact token as a bearer, or as the Basic password under any user
    // name; prefixes, extensions, the token as user name and invalid Base64 are all refused.
    const Case cases[] = {
        { "no header", "", 401 },
        { "empty bearer", "Bearer ", 401 },
        { "wrong bearer", "Bearer wrong", 401 },
        { "last character wrong", "Bearer " + nearlyRight, 401 },
        { "a prefix", "Bearer " + adminToken.substr (0, adminToken.size() - 1), 401 },
        { "token and more", "Bearer " + adminToken + "x", 401 },
        { "basic, wrong password", basic ("admin:" + nearlyRight), 401 },
        { "basic, token as user", basic (adminToken + ":"), 401 },
        { "basic, not base64", "Basic !!!!", 401 },
        { "bearer", "Bearer " + adminToken, 200 },
        { "basic", basic ("vendor:" + adminToken), 200 },
    };

    RunningService service (*store, options());
    auto client = service.client();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        httplib::Headers headers;
        if (! c.authorization.empty())
            headers.emplace ("Authorization", c.authorization);

        const auto res = client.Get ("/admin", headers);
        ASSERT_TRUE (res);
        EXPECT_EQ (res->status, c.status);

        // A refusal must invite Basic authentication, carry a JSON error and reveal nothing of the
        // page, checked here by the absence of the seeded id "newer".
        if (c.status == 401)
        {
            EXPECT_NE (res->get_header_value ("WWW-Authenticate").find ("Basic"), std::string::npos);
            EXPECT_EQ (res->body.find ("newer"), std::string::npos) << "the page leaked";
            EXPECT_TRUE (json::parse (res->body).contains ("error"));
        }
        else
        {
            // The granted page is markup with an SVG, a data-id per announcement, no script, and a
            // content security policy whose default source is 'none'.
            EXPECT_NE (res->body.find ("<svg"), std::string::npos);
            EXPECT_NE (res->body.find ("data-id=\"newer\""), std::string::npos);
            EXPECT_EQ (res->body.find ("<script"), std::string::npos);
            EXPECT_NE (res->get_header_value ("Content-Security-Policy").find ("default-src 'none'"),
                       std::string::npos);
        }
    }

    // With no token configured nobody gets in, whatever they send.
    auto noToken = options();
    // With the token empty, neither no header, an empty bearer nor the former token gets in.
    noToken.adminToken.clear();
    RunningService closed (*store, noToken);
    auto closedClient = closed.client();
    for (const auto& authorization : { std::string(), std::string ("Bearer "), std::string ("Bearer ") + adminToken })
    {
        const auto res = closedClient.Get ("/admin", httplib::Headers { { "Authorization", authorization } });
        ASSERT_TRUE (res);
        EXPECT_EQ (res->status, 401) << authorization;
    }
}

TEST_P (ServiceTest, StalledClientsAreDroppedWhileOthersAreServed)
{
    // One-second timeouts bound how long each stall may hold a thread, and with four threads the
    // three stalls still leave one for the regular client.
    auto o = options();
    o.timeoutSeconds = 1;
    o.requestTimeoutMilliseconds = 1000;
    o.threads = 4;
    RunningService service (*store, o);

    // Three clients take a thread each and stall: one says nothing, one stops inside its
    // headers, one announces a body and never sends it.
    const std::string stalls[] = {
        "",
        "GET /api/announcements?plugin=tavlo HTTP/1.1\r\nHost: x",
        "POST /api/analytics/announcement?announcement_id=newer&action=shown HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"
    };
    std::vector<int> sockets;

    for (const auto& bytes : stalls)
    {
        // Opened by hand with an assertion on connect, so a failed connection stops the test at
        // once.
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (static_cast<uint16_t> (service.port));
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ASSERT_EQ (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        // The first stall sends nothing; MSG_NOSIGNAL keeps a connection closed by the service
        // from raising SIGPIPE.
        if (! bytes.empty())
            ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        sockets.push_back (fd);
    }

    // Others are served meanwhile.
    auto client = service.client();
    for (int i = 0; i < 5; ++i)
    {
        const auto res = client.Get ("/api/announcements?plugin=tavlo");
        ASSERT_TRUE (res);
        EXPECT_EQ (res->status, 200);
    }

    // Each stalled connection is closed by the service (with or without a reply).
    for (const int fd : sockets)
    {
        pollfd p { fd, POLLIN, 0 };
        char buffer[4096];
        bool closed = false;

        // Drains any reply until recv reports end of stream or an error; ten seconds with nothing
        // arriving ends the loop with closed still false.
        while (! closed && ::poll (&p, 1, 10000) > 0)
            closed = ::recv (fd, buffer, sizeof (buffer), 0) <= 0;

        EXPECT_TRUE (closed) << "a stalled client was kept";
        ::close (fd);
    }

    // The third stall sent 3 of its 10 announced bytes; nine zeros, three counts for each seeded
    // entry, show it was never counted.
    EXPECT_EQ (allCounts(), (std::vector<std::int64_t> (9, 0))) << "a body that never came was counted";
}

TEST_P (ServiceTest, ListensOnLoopbackOnlyByDefault)
{
    // The default options, not the ones used here, must name loopback.
    EXPECT_EQ (ServiceOptions().listenAddress, "127.0.0.1");
    RunningService service (*store, options());

    // The machine's other IPv4 addresses don't reach it.
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ (::getifaddrs (&interfaces), 0);
    int tried = 0;

    for (auto* i = interfaces; i != nullptr; i = i->ifa_next)
    {
        // Only interfaces that have an IPv4 address are tried.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;

        // Copied so the port can be set without touching the list getifaddrs returned.
        auto address = *reinterpret_cast<sockaddr_in*> (i->ifa_addr);
        if ((ntohl (address.sin_addr.s_addr) >> 24) == 127)
            continue;

        address.sin_port = htons (static_cast<uint16_t> (service.port));
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        // A successful connect on a non-loopback address would mean the service is reachable
        // beyond loopback.
        EXPECT_NE (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0) << i->ifa_name;
        ::close (fd);
        ++tried;
    }

    ::freeifaddrs (interfaces);

    // Skipped only after the loop, since a run that tried no address proves nothing.
    if (tried == 0)
        GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
}

TEST_P (ServiceTest, TwoInstancesOnOneDatabaseCountEveryRequest)
{
    // A second store on the same database, served by its own instance, so both services write the
    // same counts.
    auto secondStore = openStore (database.location);
    RunningService first (*store, options());
    RunningService second (*secondStore, options());

    // Six clients of 100 requests each, 600 dismissals in all.
    constexpr int clientsPerInstance = 3, requestsPerClient = 100;
    std::atomic<int> answered { 0 };
    std::vector<std::thread> clients;

    for (auto* instance : { &first, &second })
        for (int c = 0; c < clientsPerInstance; ++c)
            clients.emplace_back (
                [instance, &answered]
                {
                    auto client = instance->client();
                    // Each client reuses one connection for all its requests.
                    client.set_keep_alive (true);
                    for (int i = 0; i < requestsPerClient; ++i)
                    {
                        const auto res = client.Post (
                            "/api/analytics/announcement?announcement_id=older&action=dismissed", "", "text/plain");
                        // Only 200 replies are counted, so the stored total is compared with what
                        // was acknowledged.
                        if (res && res->status == 200)
                            ++answered;
                    }
                });

    for (auto& c : clients)
        c.join();

    EXPECT_EQ (answered.load(), 2 * clientsPerInstance * requestsPerClient);
    const auto rows = store->stats ("", "");
    // "older" has the oldest start, so it comes last in the newest-first rows.
    ASSERT_EQ (rows.back().id, "older");
    EXPECT_EQ (rows.back().dismissed, answered.load());
}

// Runs every case once per backend, naming each run with backendName.
INSTANTIATE_TEST_SUITE_P (Stores,
                          ServiceTest,
                          ::testing::Values (Backend::sqlite, Backend::postgres),
                          announce_test::backendName);
