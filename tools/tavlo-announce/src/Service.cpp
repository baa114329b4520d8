/*
 * Serves a small HTTP/1.x API over Boost.Asio: a plug-in's live announcements, analytics counts, a
 * token-guarded admin page and a health check. Impl owns the io_context, the acceptor and a
 * WorkerPool; accept() hands each socket to a Session on its own strand, which reads one request
 * at a time through RequestParser, checks the head and asks route() for an Outcome. A Reply is
 * written at once, while DatabaseWork goes to the pool with a deadline, runs under StoreDeadline
 * in runWork and posts its Reply back to the session's executor. A watcher thread pings the store
 * for the health answer, and a list cache under cacheMutex spares repeated queries. run() needs a
 * successful bind() first.
 */
#include "Service.h"
#include "WorkerPool.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace announce
{
namespace
{
    namespace net = boost::asio;
    namespace http = boost::beast::http;
    using tcp = net::ip::tcp;
    using json = nlohmann::json;
    using Clock = std::chrono::steady_clock;

    // Each path is compared whole against the target's part before '?', so "/api/announcements/"
    // or "/admin/x" is a 404.
    const char* const listPath = "/api/announcements";
    const char* const analyticsPath = "/api/analytics/announcement";
    const char* const adminPath = "/admin";
    const char* const healthPath = "/healthz";
    const char* const jsonType = "application/json; charset=utf-8";

    // A refused request's connection is closed once its reply is out; what the client still
    // sends meanwhile is read and dropped, up to this much and this long, so that the reply
    // isn't lost to a reset.
    constexpr std::size_t lingerBytes = 64 * 1024;
    // Whichever comes first of lingerBytes read or lingerTime passed ends the lingering phase with
    // a close.
    constexpr auto lingerTime = std::chrono::seconds (1);

    // A database call that doesn't return by its deadline (a disk that stopped) is given this
    // much more; then its connection is closed without an answer.
    constexpr auto databaseGrace = std::chrono::seconds (2);

    // Jobs waiting for a database thread; more are answered 503 at once.
    constexpr std::size_t maxQueuedJobs = 1024;

    // No indentation, non-ASCII kept as UTF-8, and invalid UTF-8 in a string replaced instead of
    // making dump throw.
    std::string dump (const json& value) { return value.dump (-1, ' ', false, json::error_handler_t::replace); }

    // What a handler answers. send() adds the Content-Type and Content-Length itself and then each
    // of `headers` in order; `withhold` wins over every other field.
    struct Reply
    {
        int status = 200;
        std::string contentType = jsonType;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool close = false; // close the connection once the reply is out
        bool withhold = false; // close the connection with no reply at all
    };

    // A JSON reply with the given status and the default content type.
    Reply jsonReply (int status, const json& body)
    {
        Reply r;
        r.status = status;
        r.body = dump (body);
        return r;
    }

    Reply errorReply (int status, const std::string& message)
    {
        return jsonReply (status, json { { "error", message } });
    }

    // A refused request: its connection closes once the reply is out.
    Reply refusal (const Refusal& r)
    {
        auto reply = errorReply (r.status, r.message);
        reply.close = true;
        return reply;
    }

    // Codes not listed still get a phrase: 422 gives "Bad Request" and 502 "Internal Server
    // Error"; the number in the status line is always the one given.
    const char* reasonPhrase (int status)
    {
        switch (status)
        {
            case 200:
                return "OK";
            case 400:
                return "Bad Request";
            case 401:
                return "Unauthorized";
            case 404:
                return "Not Found";
            case 405:
                return "Method Not Allowed";
            case 408:
                return "Request Timeout";
            case 411:
                return "Length Required";
            case 413:
                return "Content Too Large";
            case 414:
                return "URI Too Long";
            case 431:
                return "Request Header Fields Too Large";
            case 503:
                return "Service Unavailable";
            case 505:
                return "HTTP Version Not Supported";
            default:
                return status < 500 ? "Bad Request" : "Internal Server Error";
        }
    }

    // One parameter that must appear at most once: nothing if absent, an error if repeated.
    struct Single
    {
        std::optional<std::string> value;
        bool repeated = false;
    };

    // From the second value on, `repeated` turns true, because `value` is already set; `value`
    // ends as the last one the loop visits. "plugin=a&plugin=b" gives value "b" with repeated
    // true; no plugin gives no value and false.
    Single single (const QueryParameters& parameters, const std::string& name)
    {
        const auto range = parameters.equal_range (name);
        Single result;

        for (auto it = range.first; it != range.second; ++it)
        {
            result.repeated = result.value.has_value();
            result.value = it->second;
        }

        return result;
    }

    // Field names here are the JSON keys the API returns; changing one changes the API.
    json toJson (const Announcement& a)
    {
        return json { { "id", a.id },           { "type", a.type },          { "title", a.title },
                      { "message", a.message }, { "link_text", a.linkText }, { "link_url", a.linkUrl } };
    }

    // What a request needs from its head once the head has been checked.
    struct Request
    {
        http::verb method;
        std::string path, rawQuery, authorization;
    };

    // Work for a database thread; it runs under the request's StoreDeadline.
    using DatabaseWork = std::function<Reply()>;
    using Outcome = std::variant<Reply, DatabaseWork>;
} // namespace

struct Service::Impl
{
    // Only the body limit comes from the options; every other RequestLimits field keeps its
    // default.
    Impl (Store& s, ServiceOptions o)
        : store (s), options (std::move (o)), pool (options.threads, maxQueuedJobs), acceptor (io)
    {
        limits.bodyBytes = options.maxBodyBytes;
    }

    // The io_context is stopped first so that its run() calls return; members then go in reverse
    // order, the pool before the io_context it posts to.
    ~Impl()
    {
        io.stop();
        pool.stop();
    }

    class Session;

    // ----------------------------------------------------------------------- routes

    Outcome route (const Request& req)
    {
        // The path decides the allowed methods and is checked first, so an unknown path is 404
        // whatever the method. DELETE /admin gives 405 with "Allow: GET, HEAD"; GET on the
        // analytics path gives 405 with "Allow: POST".
        const bool read = req.method == http::verb::get || req.method == http::verb::head;
        const auto allowed = req.path == analyticsPath                                                 ? "POST"
                             : req.path == listPath || req.path == adminPath || req.path == healthPath ? "GET, HEAD"
                                                                                                       : nullptr;

        if (allowed == nullptr)
            return errorReply (404, "no such path");

        if (req.path == analyticsPath ? req.method != http::verb::post : ! read)
        {
            auto reply = errorReply (405, "method not allowed");
            reply.headers.emplace_back ("Allow", allowed);
            return reply;
        }

        if (req.path == listPath)
            return list (req);
        if (req.path == analyticsPath)
            return analytics (req);
        if (req.path == adminPath)
            return admin (req);

        // Only the health path is left here, since each other allowed path has returned above.
        return health();
    }

    Outcome list (const Request& req)
    {
        // Checks run in order: encoding, repeat, absence, name rules. Only a valid name reaches
        // the cache, and only a miss costs a database job.
        const auto query = parseQuery (req.rawQuery);

        if (! query)
            return errorReply (400, "malformed percent-encoding in the query");

        const auto plugin = single (*query, "plugin");

        if (plugin.repeated)
            return errorReply (400, "plugin given more than once");

        if (! plugin.value)
            return errorReply (400, "plugin missing");

        if (! isName (*plugin.value, maxPluginLength))
            return errorReply (400, "invalid plugin name");

        if (auto cached = cachedList (*plugin.value))
            return listReply (std::move (*cached));

        // The name is copied into the job, which runs later on a database thread after the request
        // is gone.
        return DatabaseWork ([this, name = *plugin.value] { return listReply (fetchList (name)); });
    }

    // Status 200 and the JSON type come from Reply's defaults.
    static Reply listReply (std::string body)
    {
        Reply r;
        r.body = std::move (body);
        r.headers.emplace_back ("Cache-Control", "no-cache");
        return r;
    }

    // The list reply for a plug-in is kept for a short while: many plug-ins opening their
    // windows at once cost one query per second per plug-in name. When a kept reply expires,
    // one request fetches the new one while the others go on with the old one. Only names
    // that have announcements, and at most a few, are kept.
    std::optional<std::string> cachedList (const std::string& plugin)
    {
        // A zero or negative setting turns the cache off: nothing is read here, and fetchList
        // stores nothing.
        if (options.listCacheMilliseconds <= 0)
            return std::nullopt;

        std::lock_guard<std::mutex> lock (cacheMutex);
        const auto cached = listCache.find (plugin);

        if (cached == listCache.end())
            return std::nullopt;

        // An expired entry is still served while another request is refreshing it. With expiry at
        // t, the first request after t marks it refreshing and goes to the database; requests
        // meanwhile get the old body until fetchList stores the new one.
        if (Clock::now() < cached->second.expires || cached->second.refreshing)
            return cached->second.body;

        cached->second.refreshing = true;
        return std::nullopt;
    }

    std::string fetchList (const std::string& plugin)
    {
        // Taken before the query, so the expiry counts from when the fetch began.
        const auto now = Clock::now();
        std::string body;

        try
        {
            auto list = json::array();

            for (const auto& a : store.live (plugin, currentTime()))
                list.push_back (toJson (a));

            body = dump (json { { "announcements", std::move (list) } });
        }
        catch (...)
        {
            // A failed fetch clears the refreshing mark so the next request tries again; the
            // rethrow lets runWork turn the error into a reply.
            std::lock_guard<std::mutex> lock (cacheMutex);
            const auto cached = listCache.find (plugin);

            if (cached != listCache.end())
                cached->second.refreshing = false;

            throw;
        }

        if (options.listCacheMilliseconds > 0)
        {
            std::lock_guard<std::mutex> lock (cacheMutex);
            const auto cached = listCache.find (plugin);
            // Compared with the exact text dump() gives for an empty list, since the body is
            // already a string here.
            const bool hasEntries = body != R"({"announcements":[]})";

            // An empty result drops a kept entry and is never stored. A non-empty one replaces an
            // existing entry, or is added while fewer than 64 names are kept; a 65th name is
            // served without caching.
            if (cached != listCache.end() && ! hasEntries)
                listCache.erase (cached);
            else if (hasEntries && (cached != listCache.end() || listCache.size() < 64))
                listCache[plugin] = { now + std::chrono::milliseconds (options.listCacheMilliseconds), body, false };
        }

        return body;
    }

    Outcome analytics (const Request& req)
    {
        const auto query = parseQuery (req.rawQuery);

        if (! query)
            return errorReply (400, "malformed percent-encoding in the query");

        // Repeats are checked before absence, then the id's length, the action, and last the id's
        // naming rules, so an over-long id is a 400 and a badly formed one a 404.
        const auto id = single (*query, "announcement_id");
        const auto action = single (*query, "action");

        if (id.repeated || action.repeated)
            return errorReply (400,
                               id.repeated ? "announcement_id given more than once" : "action given more than once");

        if (! id.value || id.value->empty())
            return errorReply (400, "announcement_id missing");

        if (id.value->size() > maxIdLength)
            return errorReply (400, "announcement_id longer than " + std::to_string (maxIdLength) + " bytes");

        if (! action.value)
            return errorReply (400, "action missing");

        const auto word = actionNamed (*action.value);

        if (! word)
            return errorReply (400, "unknown action (shown, clicked or dismissed)");

        // An id that breaks the naming rules was never added, so it is unknown as well.
        if (! isName (*id.value, maxIdLength))
            return errorReply (404, "no such announcement");

        return DatabaseWork (
            [this, announcement = *id.value, what = *word]
            {
                // The day comes from currentTime when the job runs, not when the request arrived;
                // a false count means the store doesn't know the id.
                if (! store.count (announcement, what, dayOf (currentTime())))
                    return errorReply (404, "no such announcement");

                auto reply = jsonReply (200, json { { "ok", true } });
                reply.headers.emplace_back ("Cache-Control", "no-store");
                return reply;
            });
    }

    // With no token configured, nobody is let in. Any scheme other than Bearer or Basic, or a
    // Basic value that fails to decode or has no colon, leaves `presented` empty.
    bool presentsAdminToken (const std::string& header) const
    {
        if (options.adminToken.empty())
            return false;

        std::string presented;

        // "Bearer TOKEN" for scripts; "Basic base64(anything:TOKEN)" for a browser's prompt.
        if (header.rfind ("Bearer ", 0) == 0)
        {
            presented = header.substr (7);
        }
        else if (header.rfind ("Basic ", 0) == 0)
        {
            const auto decoded = decodeBase64 (header.substr (6));

            // Everything after the first colon is the token, so "user:ab:cd" presents "ab:cd" and
            // the user part is ignored.
            if (decoded && decoded->find (':') != std::string::npos)
                presented = decoded->substr (decoded->find (':') + 1);
        }

        return constantTimeEquals (presented, options.adminToken);
    }

    Outcome admin (const Request& req)
    {
        // The token is checked before the query is read, so a caller without it learns nothing
        // about the query's validity.
        if (! presentsAdminToken (req.authorization))
        {
            auto reply = errorReply (401, "admin token required");
            reply.headers.emplace_back ("WWW-Authenticate", "Basic realm=\"tavlo-announce admin\", charset=\"UTF-8\"");
            return reply;
        }

        const auto query = parseQuery (req.rawQuery);

        if (! query)
            return errorReply (400, "malformed percent-encoding in the query");

        // An empty string means no bound. A repeated from or to isn't refused here; the value
        // single keeps is used.
        const auto from = single (*query, "from").value.value_or ("");
        const auto to = single (*query, "to").value.value_or ("");

        if ((! from.empty() && ! isDay (from)) || (! to.empty() && ! isDay (to)))
            return errorReply (400, "from and to must be days, YYYY-MM-DD");

        return DatabaseWork (
            [this, from, to]
            {
                Reply r;
                r.contentType = "text/html; charset=utf-8";
                // Both store calls run on the database thread under the request's deadline.
                r.body = renderAdminPage (store.all(), store.stats (from, to), from, to);
                // Assigned, not appended: these four are the page's only extra headers.
                r.headers = { { "Cache-Control", "no-store" },
                              { "Content-Security-Policy",
                                "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'" },
                              { "X-Content-Type-Options", "nosniff" },
                              { "Referrer-Policy", "no-referrer" } };
                return r;
            });
    }

    // From memory: what the last look at the database found, renewed in the background.
    Reply health() const
    {
        // Never touches the store, so a health request can't wait on the database; it reports true
        // until the watcher's first failed ping.
        if (databaseReachable.load())
            return jsonReply (200, json { { "status", "ok" }, { "database", "reachable" } });

        return jsonReply (503, json { { "error", "database unreachable" }, { "database", "unreachable" } });
    }

    // Runs on a database thread.
    static Reply runWork (const DatabaseWork& work, Clock::time_point deadline)
    {
        // StoreDeadline is scoped to the work's call. Exceptions map to replies: unknown outcome
        // withholds the reply, StoreError is 503, anything else 500, including what fetchList
        // rethrows.
        try
        {
            const StoreDeadline bound (deadline);
            return work();
        }
        catch (const StoreOutcomeUnknown&)
        {
            // Neither a success nor a refusal would be true: the client hears nothing.
            Reply r;
            r.withhold = true;
            return r;
        }
        catch (const StoreError&)
        {
            return errorReply (503, "database unavailable");
        }
        catch (...)
        {
            return errorReply (500, "internal error");
        }
    }

    // The lock is dropped around each ping, so run() can set healthStopping without waiting for a
    // slow store; the wait's predicate wakes the loop at once on stop. The interval counts from
    // the end of a ping.
    void watchDatabase()
    {
        std::unique_lock<std::mutex> lock (healthMutex);

        while (! healthStopping)
        {
            lock.unlock();
            bool reachable = true;

            try
            {
                const StoreDeadline bound (Clock::now()
                                           + std::chrono::milliseconds (options.databaseTimeoutMilliseconds));
                store.ping();
            }
            catch (...)
            {
                reachable = false;
            }

            databaseReachable = reachable;
            lock.lock();
            healthWake.wait_for (lock,
                                 std::chrono::milliseconds (options.healthIntervalMilliseconds),
                                 [this] { return healthStopping; });
        }
    }

    // ----------------------------------------------------------------------- connections

    void accept();

    // One kept list reply: the body, when it goes stale, and whether a request is already fetching
    // its successor.
    struct CachedList
    {
        Clock::time_point expires;
        std::string body;
        bool refreshing = false;
    };

    Store& store;
    const ServiceOptions options;
    // Copied into each request's parser by nextRequest.
    RequestLimits limits;
    std::mutex cacheMutex;
    std::map<std::string, CachedList> listCache;

    std::atomic<bool> databaseReachable { true };
    std::mutex healthMutex;
    std::condition_variable healthWake;
    // Read and written only under healthMutex, so the watcher's wait can't miss the stop.
    bool healthStopping = false;

    // The I/O context outlives the pool, whose jobs post their replies to it.
    const int ioThreads = static_cast<int> (std::clamp (std::thread::hardware_concurrency(), 1u, 4u));
    // hardware_concurrency may return 0 when unknown; the clamp turns that into 1 and 16 cores
    // into 4. ioThreads is declared before io, so it is set when io is built with it as the hint.
    net::io_context io { ioThreads };
    WorkerPool pool;
    tcp::acceptor acceptor;
    // Delays the next accept after a failed one.
    net::steady_timer acceptPause { io };
    std::mutex acceptMutex;
    bool accepting = false; // an accept is under way (or paused); under acceptMutex
    // Counts open sessions: raised for each accepted socket, lowered once in Session::close.
    std::atomic<int> connections { 0 };
    std::atomic<bool> running { false };
};

// One connection: reads a request, answers it, and only then reads the next, so that
// pipelined requests are answered in order and a client that doesn't read its replies stops
// being read. One timer bounds whatever the connection is waiting for.
class Service::Impl::Session : public std::enable_shared_from_this<Session>
{
public:
    // The socket's executor is a strand of its own: the connection's handlers never run at
    // the same time, whichever I/O thread runs them.
    Session (Impl& s, tcp::socket sock) : service (s), socket (std::move (sock)), timer (socket.get_executor()) {}

    // The first request is read with the idle time-out, as between requests.
    void start() { nextRequest(); }

private:
    enum class Phase
    {
        idle, // between requests: bounded by the keep-alive time-out
        request, // a request is arriving: bounded by the request deadline
        database, // waiting for a database thread
        writing, // a reply is going out: bounded by the time-out
        lingering, // a refused request's reply is out, the rest of what it sent is dropped
        closed
    };

    // Each arm bumps the generation. A wait that had already expired when a later arm replaced it
    // can still complete without an error; its generation no longer matches, so it is ignored. The
    // handler holds the session alive until it runs.
    void arm (Clock::time_point when)
    {
        const auto generation = ++timerGeneration;
        timer.expires_at (when);
        timer.async_wait (
            [self = shared_from_this(), generation] (const boost::system::error_code& ec)
            {
                if (! ec && generation == self->timerGeneration)
                    self->expired();
            });
    }

    // Only a request still arriving gets a reply (408); every other phase closes silently.
    // Cancelling the socket aborts the pending read, which received() then ignores.
    void expired()
    {
        switch (phase)
        {
            case Phase::request:
                // Too slow, however steadily it trickled.
                socket.cancel();
                return send (refusal ({ 408, "request not complete in time" }));
            case Phase::idle:
            case Phase::database:
            case Phase::writing:
            case Phase::lingering:
                return close();
            case Phase::closed:
                return;
        }
    }

    void nextRequest()
    {
        // A fresh parser for each request; bytes left over from a pipelined request start the next
        // one at once, under the request deadline rather than the idle one.
        parser.emplace (service.limits);

        if (buffer.size() > 0)
            return beginRequest();

        // An idle connection keeps no more buffer than a small request needs.
        if (buffer.capacity() > 4096)
            buffer.shrink_to_fit();

        phase = Phase::idle;
        arm (Clock::now() + std::chrono::seconds (service.options.timeoutSeconds));
        readSome();
    }

    void beginRequest()
    {
        phase = Phase::request;
        arm (Clock::now() + std::chrono::milliseconds (service.options.requestTimeoutMilliseconds));
        parse();
    }

    void readSome()
    {
        // The parser refuses a head before it fills the buffer; this is the last guard.
        if (buffer.max_size() - buffer.size() < 1024)
            return send (refusal ({ 431, "request head too large" }));

        socket.async_read_some (buffer.prepare (std::min<std::size_t> (4096, buffer.max_size() - buffer.size())),
                                [self = shared_from_this()] (const boost::system::error_code& ec, std::size_t n)
                                { self->received (ec, n); });
    }

    void received (const boost::system::error_code& ec, std::size_t n)
    {
        // Aborted reads come from the socket.cancel() in expired(); reads landing after close are
        // ignored too.
        if (phase == Phase::closed || ec == net::error::operation_aborted)
            return;

        if (ec)
            return close();

        // A read that completed just as the deadline took over: the 408 is on its way.
        if (phase != Phase::idle && phase != Phase::request && phase != Phase::lingering)
            return;

        buffer.commit (n);

        if (phase == Phase::lingering)
        {
            // Lingering bytes are counted and thrown away, never parsed.
            lingered += n;
            buffer.consume (buffer.size());
            return lingered > lingerBytes ? close() : readSome();
        }

        // The first bytes after idle switch the connection to the request deadline.
        if (phase == Phase::idle)
            return beginRequest();

        parse();
    }

    // The start of the bytes received but not yet used by the parser.
    const char* unparsed() const { return static_cast<const char*> (buffer.data().data()); }

    void parse()
    {
        boost::beast::error_code ec;

        // Beast's parser stops once the head is complete unless eager, so checkHead sees the head
        // before any body byte is read; only then is eager set so the body is taken in the same
        // calls. Partial heads are checked at each need_more so an endless line is refused early.
        if (! parser->is_header_done())
        {
            buffer.consume (parser->feed (unparsed(), buffer.size(), ec));

            if (ec == http::error::need_more)
            {
                if (const auto early = parser->checkPartialHead (unparsed(), buffer.size()))
                    return send (refusal (*early));

                return readSome();
            }

            if (ec)
                return send (refusal (parser->refusalFor (ec, unparsed(), buffer.size())));

            if (const auto refused = checkHead())
                return send (refusal (*refused));

            parser->eager (true);
        }

        // Body bytes are only counted by the parser. A request without a body is already done
        // after its head, and the loop doesn't run.
        while (! parser->is_done())
        {
            if (buffer.size() == 0)
                return readSome();

            buffer.consume (parser->feed (unparsed(), buffer.size(), ec));

            if (ec == http::error::need_more)
                return readSome();

            if (ec)
                return send (refusal (parser->refusalFor (ec, unparsed(), buffer.size())));
        }

        dispatch();
    }

    // A complete head that the parser took: what the service refuses before any body.
    std::optional<Refusal> checkHead() const
    {
        const auto& p = *parser;

        // Checks run in order: version, method, target, transfer encoding, length. Content-Length
        // 2048 with a 1024 limit gives 413; POST /admin without a length gives 411 before routing
        // would give 405.
        if (p.version != 10 && p.version != 11)
            return Refusal { 505, "HTTP/1.0 or HTTP/1.1 only" };

        switch (p.method)
        {
            case http::verb::get:
            case http::verb::head:
            case http::verb::post:
            case http::verb::put:
            case http::verb::patch:
            case http::verb::delete_:
            case http::verb::options:
                break;
            default:
                return Refusal { 400, "unsupported method" };
        }

        if (p.target.empty() || p.target[0] != '/')
            return Refusal { 400, "bad request target" };

        const auto limit = std::to_string (service.options.maxBodyBytes);

        if (p.hasTransferEncoding)
            return Refusal { 411, "send a Content-Length; bodies are limited to " + limit + " bytes" };

        if (p.hasContentLength && p.content_length().value_or (0) > service.options.maxBodyBytes)
            return Refusal { 413, "request body too large (at most " + limit + " bytes)" };

        // A method that carries a body must say how long it is; the plug-in's analytics
        // report, which sends neither a body nor a length, is the one exception.
        const bool carriesBody =
            p.method == http::verb::post || p.method == http::verb::put || p.method == http::verb::patch;

        if (carriesBody && ! p.hasContentLength
            && ! (p.method == http::verb::post && pathOf (p.target) == analyticsPath))
            return Refusal { 411, "send a Content-Length; bodies are limited to " + limit + " bytes" };

        return std::nullopt;
    }

    // Cuts at the first '?': "/a?b?c" gives "/a"; a target without '?' is kept whole.
    static std::string pathOf (const std::string& target) { return target.substr (0, target.find ('?')); }

    void dispatch()
    {
        const auto& p = *parser;
        Request req;
        req.method = p.method;
        req.path = pathOf (p.target);
        // "/x?a=1" gives "a=1"; "/x?" gives an empty query, as "/x" does.
        req.rawQuery = req.path.size() < p.target.size() ? p.target.substr (req.path.size() + 1) : std::string();
        req.authorization = p.authorization;
        headOnly = p.method == http::verb::head;
        // The parser's keep_alive follows the version's default: an HTTP/1.0 request closes unless
        // it asks to keep the connection.
        keepAlive = p.keep_alive();
        http10 = p.version == 10;

        auto outcome = service.route (req);

        if (auto* reply = std::get_if<Reply> (&outcome))
            return send (std::move (*reply));

        // The timer fires at the deadline plus databaseGrace; if no reply has come by then the
        // connection closes, and a reply posted later is dropped because the phase is no longer
        // database.
        const auto deadline = Clock::now() + std::chrono::milliseconds (service.options.databaseTimeoutMilliseconds);
        phase = Phase::database;
        arm (deadline + databaseGrace);

        const bool queued = service.pool.submit (
            deadline,
            [self = shared_from_this(), work = std::move (std::get<DatabaseWork> (outcome)), deadline] (bool inTime)
            {
                // When the pool says the deadline passed before a thread was free, the work never
                // runs. The reply is posted to the session's strand, so the phase is read there
                // and not on the database thread.
                auto reply = inTime ? runWork (work, deadline) : errorReply (503, "database busy");
                net::post (self->socket.get_executor(),
                           [self, r = std::move (reply)]() mutable
                           {
                               if (self->phase == Phase::database)
                                   self->send (std::move (r));
                           });
            });

        // With the queue full the 503 goes out at once; send() re-arms the timer for writing.
        if (! queued)
            send (errorReply (503, "too busy, try again later"));
    }

    // The status line is always HTTP/1.1. For HEAD the Content-Length still gives the body's size
    // but the body is left out.
    void send (Reply reply)
    {
        if (reply.withhold)
            return close();

        closeAfter = reply.close || ! keepAlive;
        out.clear();
        out += "HTTP/1.1 ";
        out += std::to_string (reply.status);
        out += ' ';
        out += reasonPhrase (reply.status);
        out += "\r\nContent-Type: ";
        out += reply.contentType;
        out += "\r\nContent-Length: ";
        out += std::to_string (reply.body.size());
        out += "\r\n";

        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";

        // "Connection: keep-alive" is only written for an HTTP/1.0 client kept open; for HTTP/1.1
        // it is the default.
        out += closeAfter ? "Connection: close\r\n\r\n" : http10 ? "Connection: keep-alive\r\n\r\n" : "\r\n";

        if (! headOnly)
            out += reply.body;

        phase = Phase::writing;
        arm (Clock::now() + std::chrono::seconds (service.options.timeoutSeconds));
        net::async_write (socket,
                          net::buffer (out),
                          [self = shared_from_this()] (const boost::system::error_code& ec, std::size_t)
                          { self->sent (ec); });
    }

    void sent (const boost::system::error_code& ec)
    {
        // A write finishing after the connection closed does nothing.
        if (phase == Phase::closed)
            return;

        if (ec)
            return close();

        // A large reply's storage is given back before the connection goes on.
        if (out.capacity() > 4096)
            std::string().swap (out);

        if (! closeAfter)
        {
            // Reset for the next request; dispatch sets them again, and http10 along with them.
            headOnly = false;
            keepAlive = true;
            return nextRequest();
        }

        // Done with this connection: say so at once, and drop what the client still sends
        // for a moment so that it gets to read the reply.
        boost::system::error_code ignored;
        // Sends FIN so the client sees the reply end, while the read side stays open for
        // lingering.
        socket.shutdown (tcp::socket::shutdown_send, ignored);
        phase = Phase::lingering;
        lingered = 0;
        buffer.consume (buffer.size());
        arm (Clock::now() + lingerTime);
        readSome();
    }

    // Safe to call again. Bumping the generation and cancelling make any pending timer handler a
    // no-op. When the count drops from the maximum to one below, accept() had stopped, so it is
    // started again: with a limit of 100, 100 to 99 restarts it.
    void close()
    {
        if (phase == Phase::closed)
            return;

        phase = Phase::closed;
        ++timerGeneration;
        timer.cancel();
        boost::system::error_code ignored;
        socket.shutdown (tcp::socket::shutdown_both, ignored);
        socket.close (ignored);
        if (--service.connections == service.options.maxConnections - 1)
            service.accept();
    }

    Impl& service;
    tcp::socket socket;
    net::steady_timer timer;
    unsigned timerGeneration = 0;
    // 16384 bytes, the default head limit, plus one 4096-byte read.
    boost::beast::flat_buffer buffer { 16384 + 4096 };
    std::optional<RequestParser> parser;
    Phase phase = Phase::idle;
    std::string out;
    std::size_t lingered = 0;
    bool closeAfter = false, headOnly = false, keepAlive = true, http10 = false;
};

// `accepting` keeps at most one accept outstanding. Each accepted socket gets a new strand; after
// a success the next accept starts, after an error it waits 50 ms first, and an aborted accept
// ends the loop.
void Service::Impl::accept()
{
    std::lock_guard<std::mutex> lock (acceptMutex);

    // At maxConnections no accept starts; Session::close starts it again.
    if (accepting || connections >= options.maxConnections || ! acceptor.is_open())
        return;

    accepting = true;
    acceptor.async_accept (net::make_strand (io),
                           [this] (const boost::system::error_code& ec, tcp::socket socket)
                           {
                               if (ec == net::error::operation_aborted)
                                   return;

                               if (ec)
                               {
                                   // Out of file descriptors or the like: wait a moment rather than spin.
                                   acceptPause.expires_after (std::chrono::milliseconds (50));
                                   acceptPause.async_wait (
                                       [this] (const boost::system::error_code& waitError)
                                       {
                                           if (waitError)
                                               return;

                                           {
                                               std::lock_guard<std::mutex> pauseOver (acceptMutex);
                                               accepting = false;
                                           }
                                           accept();
                                       });
                                   return;
                               }

                               boost::system::error_code ignored;
                               socket.set_option (tcp::no_delay (true), ignored);
                               // Raised before `accepting` is cleared, so the accept() below sees
                               // the new count.
                               ++connections;

                               {
                                   std::lock_guard<std::mutex> done (acceptMutex);
                                   accepting = false;
                               }

                               std::make_shared<Session> (*this, std::move (socket))->start();
                               accept();
                           });
}

// All state lives in Impl; the socket isn't opened until bind().
Service::Service (Store& store, ServiceOptions options) : impl (std::make_unique<Impl> (store, std::move (options))) {}

// Impl's destructor then stops the io_context again and the pool.
Service::~Service() { stop(); }

// Returns the port actually bound, so port 0 gives the one the system picked, or -1 on any
// failure; a failed acceptor is closed so run() refuses to start.
int Service::bind()
{
    auto& i = *impl;
    boost::system::error_code ec;
    const auto address = net::ip::make_address (i.options.listenAddress, ec);

    if (ec)
        return -1;

    const tcp::endpoint endpoint (address, static_cast<unsigned short> (i.options.port));
    i.acceptor.open (endpoint.protocol(), ec);

    if (! ec)
        i.acceptor.set_option (tcp::acceptor::reuse_address (true), ec);
    if (! ec)
        i.acceptor.bind (endpoint, ec);
    if (! ec)
        i.acceptor.listen (1024, ec);

    if (ec)
    {
        i.acceptor.close (ec);
        return -1;
    }

    return i.acceptor.local_endpoint().port();
}

// Blocks until the io_context stops, running it on ioThreads threads including the caller's.
// Returns false at once if bind() didn't succeed.
bool Service::run()
{
    auto& i = *impl;

    if (! i.acceptor.is_open())
        return false;

    std::thread watcher ([&i] { i.watchDatabase(); });
    std::vector<std::thread> others;
    // The first accept is queued before any thread runs the io_context.
    i.accept();

    for (int t = 1; t < i.ioThreads; ++t)
        others.emplace_back ([&i] { i.io.run(); });

    i.running = true;
    i.io.run();
    i.running = false;

    for (auto& t : others)
        t.join();

    {
        std::lock_guard<std::mutex> lock (i.healthMutex);
        // Set under healthMutex and then notified, so the watcher ends its wait and the join below
        // returns.
        i.healthStopping = true;
    }
    i.healthWake.notify_all();
    watcher.join();
    return true;
}

bool Service::isRunning() const { return impl->running.load(); }

// Only stops the io_context; run() on its own thread then joins its threads and the watcher.
void Service::stop() { impl->io.stop(); }

} // namespace announce
