// The service facing clients that don't play by the rules, on loopback, each case against
// SQLite and PostgreSQL, with short deadlines so that the cases run fast: tricklers,
// half-sent requests, endless lines, floods of headers, bodies without a length, bad
// lengths, pipelining, idle connections, and a database that stops answering. Every case
// is bounded in the bytes it sends and in time.

#include "ServiceTestSupport.h"
#include "TestDatabase.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace announce;
using namespace announce_test;
using json = nlohmann::json;
using std::chrono::milliseconds;

namespace
{
// The request deadline the cases rely on: a client still sending its request after 400 ms is
// answered 408.
constexpr int requestDeadlineMs = 400;

// Small deadlines keep every case well under a second: idle connections live one second, a
// database call 300 ms and a request 400 ms. The list cache time is zero.
ServiceOptions shortDeadlines()
{
    ServiceOptions o;
    o.threads = 4;
    o.timeoutSeconds = 1;
    o.requestTimeoutMilliseconds = requestDeadlineMs;
    o.databaseTimeoutMilliseconds = 300;
    o.healthIntervalMilliseconds = 50;
    o.listCacheMilliseconds = 0;
    return o;
}

// Defaults to "newer", the one announcement each fixture adds, so a counted request shows up in
// shown().
std::string analyticsTarget (const std::string& id = "newer")
{
    return "/api/analytics/announcement?announcement_id=" + id + "&action=shown";
}

// The head of the first reply: its status line and fields.
std::string headOf (const std::string& reply) { return reply.substr (0, reply.find ("\r\n\r\n")); }

// Runs against the backend given as the parameter. Each test gets its own database holding one
// live announcement, started a minute ago.
class HostileClientTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        ANNOUNCE_REQUIRE_DATABASE (database);
        store = openStore (database.location);
        ASSERT_EQ (store->add (make ("newer", currentTime() - 60)), Store::AddResult::added);
    }

    // Reads the shown count of the first stats row, with empty bounds; at(0) throws if the store
    // returns no rows.
    std::int64_t shown() const { return store->stats ("", "").at (0).shown; }

    TestDatabase database { GetParam() };
    std::unique_ptr<Store> store;
};
} // namespace

TEST_P (HostileClientTest, EveryBadRequestIsRefusedAndItsConnectionClosed)
{
    RunningService service (*store, shortDeadlines());
    ASSERT_GT (service.port, 0);

    // Each case goes out on a fresh connection, split into pieces with pauseMs between them. It
    // expects a status and says whether the service must hang up before all pieces are sent.
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces; // sent one after another
        int pauseMs; // between pieces
        int status;
        bool closedBeforeTheClientIsDone; // the service doesn't wait for the whole thing
    };

    const std::string host = "Host: x\r\n";
    const std::string list = "GET /api/announcements?plugin=tavlo HTTP/1.1\r\n" + host;
    const auto post = [&] (const std::string& target, const std::string& fields)
    { return "POST " + target + " HTTP/1.1\r\n" + host + fields + "\r\n"; };

    // One byte per piece: the 55-byte head start plus 48 bytes of an unfinished field makes 103
    // pieces. At 50 ms each that is about five seconds, far beyond the 400 ms deadline, so the 408
    // arrives while the client is still sending.
    std::vector<std::string> trickle;
    for (const char c : list + "X-Slow: " + std::string (40, 'a'))
        trickle.emplace_back (1, c);

    // Lines of 100 bytes, about 168 thousand of them, are added until the head reaches 16 MiB. No
    // blank line ever ends it.
    std::string flood = list;
    while (flood.size() < (16u << 20))
        flood += "X-Flood: " + std::string (89, 'f') + "\r\n";

    // More than the socket buffers on both sides hold, so that the client sees whether the
    // service stopped reading.
    const std::string large (16u << 20, 'x');

    const Case cases[] = {
        // Slow or unfinished: answered 408 at the deadline, however steadily they trickle.
        { "trickled head, a byte every 50 ms", trickle, 50, 408, true },
        { "head without its end", { list }, 0, 408, false },
        { "half of the announced body", { post (analyticsTarget(), "Content-Length: 10\r\n") + "abc" }, 0, 408, false },
        // Endless or too much: refused as soon as a limit is crossed.
        { "endless request line", { "GET /" + large }, 0, 414, true },
        { "overlong target",
          { "GET /api/announcements?plugin=" + std::string (5000, 't') + " HTTP/1.1\r\n\r\n" },
          0,
          414,
          false },
        { "endless header field", { list + "X-Long: " + large }, 0, 431, true },
        { "too many header fields",
          { list +
            []
            {
                // Adds 65 extra fields on top of Host, and the head is ended properly, so only the
                // number of fields is at fault.
                std::string fields;
                for (int i = 0; i < 65; ++i)
                    fields += "X-F" + std::to_string (i) + ": 1\r\n";
                return fields;
            }()
            + "\r\n" },
          0,
          431,
          false },
        { "16 MiB flood of header fields", { flood }, 0, 431, true },
        // Bodies: a length is required where one may come, and must be within the limit.
        { "body without a length", { post ("/api/announcements?plugin=tavlo", "") + large }, 0, 411, true },
        { "PUT without a length",
          { "PUT /api/announcements?plugin=tavlo HTTP/1.1\r\n" + host + "\r\n" },
          0,
          411,
          false },
        { "PATCH of analytics without a length",
          { "PATCH " + analyticsTarget() + " HTTP/1.1\r\n" + host + "\r\n" },
          0,
          411,
          false },
        { "chunked body",
          { post (analyticsTarget(), "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n" },
          0,
          411,
          false },
        { "announced length over the limit, no body sent",
          { post (analyticsTarget(), "Content-Length: 1025\r\n") },
          0,
          413,
          false },
        { "body over the limit", { post (analyticsTarget(), "Content-Length: 1048576\r\n") + large }, 0, 413, true },
        { "length in letters", { post (analyticsTarget(), "Content-Length: abc\r\n") }, 0, 400, false },
        { "negative length", { post (analyticsTarget(), "Content-Length: -1\r\n") }, 0, 400, false },
        { "length with a sign", { post (analyticsTarget(), "Content-Length: +0\r\n") }, 0, 400, false },
        { "length as a list", { post (analyticsTarget(), "Content-Length: 0, 0\r\n") }, 0, 400, false },
        { "two equal lengths",
          { post (analyticsTarget(), "Content-Length: 0\r\nContent-Length: 0\r\n") },
          0,
          400,
          false },
        { "two different lengths",
          { post (analyticsTarget(), "Content-Length: 0\r\nContent-Length: 3\r\n") + "abc" },
          0,
          400,
          false },
        { "length and chunked",
          { post (analyticsTarget(), "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") + "abc" },
          0,
          400,
          false },
        { "length beyond 64 bits",
          { post (analyticsTarget(), "Content-Length: 99999999999999999999999\r\n") },
          0,
          400,
          false },
        // Heads that are not HTTP/1.x as this service takes it.
        { "HTTP/2.0 request line", { "GET /healthz HTTP/2.0\r\n" + host + "\r\n" }, 0, 400, false },
        { "absolute target", { "GET http://x/healthz HTTP/1.1\r\n" + host + "\r\n" }, 0, 400, false },
        { "control character in a field", { list + "X-Bad: a\x01z\r\n\r\n" }, 0, 400, false },
        { "TRACE", { "TRACE /healthz HTTP/1.1\r\n" + host + "\r\n" }, 0, 400, false },
    };

    // exchange is given five seconds per case, which bounds the loop even if the service never
    // answers.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = exchange (service.port, c.pieces, milliseconds (c.pauseMs), milliseconds (5000));

        EXPECT_EQ (statusOf (result.reply), c.status) << headOf (result.reply);
        // Every refusal must end its connection and say so with Connection: close, never offering
        // keep-alive.
        EXPECT_TRUE (result.closed) << "the connection was kept";
        EXPECT_NE (headOf (result.reply).find ("\r\nConnection: close"), std::string::npos) << headOf (result.reply);
        EXPECT_EQ (headOf (result.reply).find ("Keep-Alive"), std::string::npos) << headOf (result.reply);

        const auto body = result.reply.substr (std::min (result.reply.size(), result.reply.find ("\r\n\r\n") + 4));
        // Parsing with exceptions off yields a discarded value on non-JSON input, so a bad body
        // fails the expectation instead of aborting the test.
        const auto parsed = json::parse (body, nullptr, false);
        EXPECT_TRUE (parsed.is_object() && parsed.contains ("error")) << body;

        if (c.closedBeforeTheClientIsDone)
        {
            EXPECT_TRUE (result.closedWhileSending) << "the service waited for all of it";
        }
    }

    // No refused analytics request may reach the counts, including the one with half a body.
    EXPECT_EQ (shown(), 0) << "a refused request was counted";

    // Still serving.
    const auto res = service.client().Get ("/api/announcements?plugin=tavlo");
    ASSERT_TRUE (res);
    EXPECT_EQ (res->status, 200);
}

TEST_P (HostileClientTest, PipelinedRequestsAreAnsweredInOrder)
{
    RunningService service (*store, shortDeadlines());
    const std::string host = "Host: x\r\n";
    // All five requests go out in one write, and only the last asks to close. The service must
    // answer them in turn on the same connection and then hang up.
    const auto result = exchange (service.port,
                                  { "GET /healthz HTTP/1.1\r\n" + host
                                    + "\r\n"
                                      "GET /api/announcements?plugin=tavlo HTTP/1.1\r\n"
                                    + host
                                    + "\r\n"
                                      "POST "
                                    + analyticsTarget() + " HTTP/1.1\r\n" + host
                                    + "\r\n"
                                      "HEAD /api/announcements?plugin=nobody HTTP/1.1\r\n"
                                    + host
                                    + "\r\n"
                                      "GET /nowhere HTTP/1.1\r\n"
                                    + host + "Connection: close\r\n\r\n" });

    // Split the replies by their lengths.
    std::vector<std::pair<int, std::string>> replies;
    // Walks the replies in order: each head ends at a blank line, and its Content-Length says how
    // many body bytes follow before the next head.
    std::size_t at = 0;
    bool head = false;

    while (at < result.reply.size())
    {
        const auto end = result.reply.find ("\r\n\r\n", at);
        ASSERT_NE (end, std::string::npos);
        const auto fields = result.reply.substr (at, end - at);
        const auto length = fields.find ("Content-Length: ");
        ASSERT_NE (length, std::string::npos) << fields;
        // A HEAD reply carries the length of the body it would have had but no body, so its size
        // is taken as zero. stoul stops at the carriage return after the digits.
        const auto size = head ? 0 : std::stoul (fields.substr (length + 16));
        replies.emplace_back (statusOf (fields), result.reply.substr (end + 4, size));
        at = end + 4 + size;
        // Set after the third reply is read, so it applies only to the fourth.
        head = replies.size() == 3; // the fourth request is a HEAD
    }

    ASSERT_EQ (replies.size(), 5u) << result.reply;
    EXPECT_EQ (replies[0], std::make_pair (200, std::string (R"({"database":"reachable","status":"ok"})")));
    EXPECT_EQ (replies[1].first, 200);
    EXPECT_EQ (json::parse (replies[1].second).at ("announcements").at (0).at ("id"), "newer");
    EXPECT_EQ (replies[2], std::make_pair (200, std::string (R"({"ok":true})")));
    EXPECT_EQ (replies[3], std::make_pair (200, std::string()));
    EXPECT_EQ (replies[4].first, 404);
    EXPECT_TRUE (result.closed);
    // Only the pipelined POST was counted.
    EXPECT_EQ (shown(), 1);
}

TEST_P (HostileClientTest, IdleAndTricklingConnectionsLeaveOthersServedAndAreClosed)
{
    RunningService service (*store, shortDeadlines());

    // A keep-alive reply says nothing about keeping alive, and the idle connection closes.
    const auto kept =
        exchange (service.port, { "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n" }, milliseconds (0), milliseconds (5000));
    EXPECT_EQ (statusOf (kept.reply), 200);
    EXPECT_EQ (headOf (kept.reply).find ("Connection"), std::string::npos) << headOf (kept.reply);
    EXPECT_EQ (headOf (kept.reply).find ("Keep-Alive"), std::string::npos) << headOf (kept.reply);
    // The idle time-out is one second, well within the five-second wait.
    EXPECT_TRUE (kept.closed) << "an idle connection was kept beyond its time-out";

    // Many connections that say nothing or trickle, and normal requests meanwhile.
    constexpr int idleCount = 100, tricklerCount = 100;
    std::vector<int> idle, tricklers;

    for (int i = 0; i < idleCount; ++i)
        idle.push_back (connectLoopback (service.port));
    for (int i = 0; i < tricklerCount; ++i)
    {
        // Each trickler sends the 46-byte request line and then never ends its head.
        tricklers.push_back (connectLoopback (service.port));
        ::send (tricklers.back(), "GET /api/announcements?plugin=tavlo HTTP/1.1\r\n", 46, MSG_NOSIGNAL);
    }

    auto client = service.client();
    for (int i = 0; i < 20; ++i)
    {
        // Each trickler gets one more byte per round, sent without blocking in case the socket
        // buffer is full, so the tricklers keep looking active.
        for (const int fd : tricklers)
            ::send (fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);

        const auto res = client.Get ("/api/announcements?plugin=tavlo");
        ASSERT_TRUE (res) << httplib::to_string (res.error());
        EXPECT_EQ (res->status, 200);
    }

    // Every one of them is closed by the service: the idle ones after the time-out, the
    // tricklers at the request deadline, with a 408.
    int tricklersTold = 0;
    for (auto* group : { &idle, &tricklers })
        for (const int fd : *group)
        {
            ASSERT_GE (fd, 0);
            std::string got;
            char buffer[4096];
            // Each read waits at most five seconds. If nothing arrives, the loop ends with closed
            // still false and the expectation fails.
            pollfd p { fd, POLLIN, 0 };
            bool closed = false;

            while (! closed && ::poll (&p, 1, 5000) > 0)
            {
                const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
                closed = n <= 0;
                if (n > 0)
                    got.append (buffer, static_cast<std::size_t> (n));
            }

            EXPECT_TRUE (closed);
            // Only tricklers are tallied, and only when their reply is a 408; idle connections get
            // no reply to check.
            tricklersTold += group == &tricklers && statusOf (got) == 408 ? 1 : 0;
            ::close (fd);
        }

    EXPECT_EQ (tricklersTold, tricklerCount);
}

// A request that waits on a database held by someone else gets a 503 at its deadline, and
// what it asked for is never applied, not even once the database is free again.
TEST_P (HostileClientTest, StalledDatabaseGives503AndCountsNothing)
{
    auto options = shortDeadlines();
    RunningService service (*store, options);

    std::function<void()> release;
    sqlite3* sqlite = nullptr;
    PGconn* postgres = nullptr;

    // A second connection holds an exclusive transaction, so the service's write to the same file
    // has to wait.
    if (GetParam() == Backend::sqlite)
    {
        ASSERT_EQ (sqlite3_open (database.location.c_str(), &sqlite), SQLITE_OK);
        ASSERT_EQ (sqlite3_exec (sqlite, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Captured by reference and called once, after the stalled request, to roll back and close
        // the holding connection.
        release = [&] { sqlite3_exec (sqlite, "ROLLBACK", nullptr, nullptr, nullptr), sqlite3_close (sqlite); };
    }
    else
    {
        postgres = PQconnectdb (database.location.c_str());
        ASSERT_EQ (PQstatus (postgres), CONNECTION_OK);
        // The lock is taken inside an open transaction on its own connection, so it lasts until
        // the release rolls back.
        PQclear (PQexec (postgres, "BEGIN; LOCK TABLE daily_counts IN ACCESS EXCLUSIVE MODE"));
        release = [&] { PQclear (PQexec (postgres, "ROLLBACK")), PQfinish (postgres); };
    }

    auto client = service.client();
    // The count waits on the lock past the 300 ms database time-out and the 400 ms request
    // deadline, so the service answers 503.
    const auto stalled = client.Post (analyticsTarget(), "", "text/plain");
    ASSERT_TRUE (stalled);
    EXPECT_EQ (stalled->status, 503);
    EXPECT_TRUE (json::parse (stalled->body).contains ("error"));

    // The health check answers from memory meanwhile.
    const auto health = client.Get ("/healthz");
    ASSERT_TRUE (health);
    EXPECT_EQ (health->status, 200);

    release();

    // Served again once the database is free; the one answered 503 never shows up.
    std::this_thread::sleep_for (milliseconds (300));
    const auto served = client.Post (analyticsTarget(), "", "text/plain");
    ASSERT_TRUE (served);
    EXPECT_EQ (served->status, 200);
    std::this_thread::sleep_for (milliseconds (300));
    // The count is one, from the second POST alone.
    EXPECT_EQ (shown(), 1);
}

// Each TEST_P above runs once per backend, named by backendName.
INSTANTIATE_TEST_SUITE_P (Stores,
                          HostileClientTest,
                          ::testing::Values (Backend::sqlite, Backend::postgres),
                          announce_test::backendName);

namespace
{
// The SQLite store, with a switch that makes the database unreachable and one that makes a
// count hang, ignoring every deadline, until it is let go.
class FaultyStore final : public Store
{
public:
    // Takes ownership of the wrapped store and forwards each call to it. Only count and ping are
    // changed, to fail on demand.
    explicit FaultyStore (std::unique_ptr<Store> s) : inner (std::move (s)) {}

    AddResult add (const Announcement& a) override { return inner->add (a); }
    EndResult end (const std::string& id, UnixTime time) override { return inner->end (id, time); }
    std::vector<Announcement> live (const std::string& plugin, UnixTime time) override
    {
        return inner->live (plugin, time);
    }
    std::vector<Announcement> all() override { return inner->all(); }
    std::vector<CountRow> stats (const std::string& from, const std::string& to) override
    {
        return inner->stats (from, to);
    }

    // Blocks while hanging is set. The mutex is held through the wrapped count too, so counts run
    // one at a time.
    bool count (const std::string& id, Action action, const std::string& day) override
    {
        std::unique_lock<std::mutex> lock (mutex);
        letGo.wait (lock, [this] { return ! hanging; });
        return inner->count (id, action, day);
    }

    // With unreachable set, the ping fails with a StoreError without touching the database.
    void ping() override
    {
        if (unreachable)
            throw StoreError ("unreachable");
        inner->ping();
    }

    // Clears the flag under the mutex before notifying, so a waiter that wakes re-checks the
    // predicate and sees it cleared.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            hanging = false;
        }
        letGo.notify_all();
    }

    // Atomic because the test flips it while the running service calls ping.
    std::atomic<bool> unreachable { false };
    bool hanging = false;

private:
    std::unique_ptr<Store> inner;
    std::mutex mutex;
    std::condition_variable letGo;
};

// SQLite only; the faults come from the wrapper, not from the database.
class DatabaseFaultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The wrapper is built in place around the opened store, which is why it is held in an
        // optional.
        store.emplace (openStore (database.location));
        ASSERT_EQ (store->add (make ("newer", currentTime() - 60)), Store::AddResult::added);
    }

    TestDatabase database { Backend::sqlite };
    std::optional<FaultyStore> store;
};

// Asks /healthz up to 100 times, 20 ms apart, until the status and body contain the expected text.
// Returns the last "status body", or "no answer" if the request failed.
std::string healthWithin (const RunningService& service, const std::string& expected)
{
    std::string body;
    auto client = service.client();

    for (int i = 0; i < 100 && body.find (expected) == std::string::npos; ++i)
    {
        const auto res = client.Get ("/healthz");
        body = res ? std::to_string (res->status) + " " + res->body : "no answer";
        std::this_thread::sleep_for (milliseconds (20));
    }

    return body;
}
} // namespace

TEST_F (DatabaseFaultTest, HealthSaysWhetherTheDatabaseIsReachable)
{
    RunningService service (*store, shortDeadlines());
    EXPECT_EQ (healthWithin (service, "reachable"), R"(200 {"database":"reachable","status":"ok"})");

    store->unreachable = true;
    EXPECT_EQ (healthWithin (service, "unreachable"),
               R"(503 {"database":"unreachable","error":"database unreachable"})");

    store->unreachable = false;
    // The leading quote matters: "unreachable" contains "reachable", so without it the earlier 503
    // body would match at once.
    EXPECT_EQ (healthWithin (service, "\"reachable"), R"(200 {"database":"reachable","status":"ok"})");
}

TEST_F (DatabaseFaultTest, ACallThatNeverReturnsStillEndsTheRequest)
{
    RunningService service (*store, shortDeadlines());
    // From here on every count blocks until release.
    store->hanging = true;

    // No status would be true while the count may still happen: the connection is closed.
    const auto result = exchange (service.port,
                                  { "POST " + analyticsTarget() + " HTTP/1.1\r\nHost: x\r\n\r\n" },
                                  milliseconds (0),
                                  milliseconds (8000));
    // The eight-second wait outlasts every deadline in shortDeadlines, so the close comes from the
    // service, not from the client giving up.
    EXPECT_TRUE (result.closed);
    EXPECT_EQ (result.reply, "");

    // Meanwhile the rest is served.
    const auto res = service.client().Get ("/api/announcements?plugin=tavlo");
    ASSERT_TRUE (res);
    EXPECT_EQ (res->status, 200);

    // Lets the worker blocked in count return before the service is torn down at the end of the
    // test.
    store->release();
}
