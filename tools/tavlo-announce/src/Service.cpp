#include "Service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>

namespace announce
{
namespace
{
    using json = nlohmann::json;

    const char* const listPath = "/api/announcements";
    const char* const analyticsPath = "/api/analytics/announcement";
    const char* const adminPath = "/admin";
    const char* const healthPath = "/healthz";

    std::string dump (const json& value) { return value.dump (-1, ' ', false, json::error_handler_t::replace); }

    void sendJson (httplib::Response& res, int status, const json& body)
    {
        res.status = status;
        res.set_content (dump (body), "application/json; charset=utf-8");
    }

    void sendError (httplib::Response& res, int status, const std::string& message)
    {
        sendJson (res, status, json { { "error", message } });
    }

    // The query as sent, before any decoding, so that malformed escapes can be refused.
    std::string rawQueryOf (const httplib::Request& req)
    {
        const auto question = req.target.find ('?');
        return question == std::string::npos ? std::string() : req.target.substr (question + 1);
    }

    // One parameter that must appear at most once: nothing if absent, an error if repeated.
    struct Single
    {
        std::optional<std::string> value;
        bool repeated = false;
    };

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

    std::string reasonFor (int status)
    {
        switch (status)
        {
            case 400:
                return "bad request";
            case 404:
                return "no such path";
            case 405:
                return "method not allowed";
            case 413:
                return "request body too large";
            case 414:
                return "request address too long";
            case 416:
                return "range not satisfiable";
            default:
                return status < 500 ? "request refused" : "internal error";
        }
    }

    json toJson (const Announcement& a)
    {
        return json { { "id", a.id },           { "type", a.type },          { "title", a.title },
                      { "message", a.message }, { "link_text", a.linkText }, { "link_url", a.linkUrl } };
    }
} // namespace

struct Service::Impl
{
    Impl (Store& s, ServiceOptions o) : store (s), options (std::move (o))
    {
        const auto threads = static_cast<std::size_t> (options.threads < 1 ? 1 : options.threads);
        server.new_task_queue = [threads] { return new httplib::ThreadPool (threads); };

        const auto timeout = static_cast<time_t> (options.timeoutSeconds < 1 ? 1 : options.timeoutSeconds);
        server.set_read_timeout (timeout, 0);
        server.set_write_timeout (timeout, 0);
        server.set_keep_alive_timeout (timeout);
        server.set_keep_alive_max_count (10000);
        server.set_payload_max_length (options.maxBodyBytes);
        server.set_tcp_nodelay (true);

        // The listening socket, so that its backlog can be raised after bind (the library
        // listens with a backlog of 5, too few for a burst of new connections).
        server.set_socket_options (
            [this] (socket_t sock)
            {
                int yes = 1;
                ::setsockopt (sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
                listeningSocket = sock;
            });

        // A body announced as larger than the limit is refused before it is read, and the
        // connection is closed rather than reading on.
        server.set_pre_routing_handler (
            [this] (const httplib::Request& req, httplib::Response& res)
            {
                if (req.get_header_value<std::uint64_t> ("Content-Length") > options.maxBodyBytes)
                {
                    res.set_header ("Connection", "close");
                    sendError (res, 413, "request body too large");
                    return httplib::Server::HandlerResponse::Handled;
                }

                // Bodies come with a length, so that an oversized one
                // is refused before it is read.
                if (req.has_header ("Transfer-Encoding"))
                {
                    res.set_header ("Connection", "close");
                    sendError (res,
                               411,
                               "send a Content-Length; bodies are limited to " + std::to_string (options.maxBodyBytes)
                                   + " bytes");
                    return httplib::Server::HandlerResponse::Handled;
                }

                // The library wants a length for every POST; an
                // analytics report that sends neither a length nor
                // chunks has no body, and is answered here.
                if (req.method == "POST" && req.path == analyticsPath && ! req.has_header ("Content-Length"))
                {
                    handleAnalytics (req, res);
                    return httplib::Server::HandlerResponse::Handled;
                }

                return httplib::Server::HandlerResponse::Unhandled;
            });

        // Whatever the library refuses by itself (unknown path, bad request line, body too
        // large while reading) gets a JSON body too.
        server.set_error_handler (httplib::Server::HandlerWithResponse (
            [] (const httplib::Request&, httplib::Response& res)
            {
                if (res.body.empty())
                    sendError (res, res.status, reasonFor (res.status));
                return httplib::Server::HandlerResponse::Handled;
            }));

        server.set_exception_handler (
            [] (const httplib::Request&, httplib::Response& res, std::exception_ptr error)
            {
                std::string message = "internal error";
                try
                {
                    if (error)
                        std::rethrow_exception (error);
                }
                catch (const StoreError&)
                {
                    message = "database unavailable";
                }
                catch (...)
                {
                }
                res.body.clear();
                sendError (res, message == "internal error" ? 500 : 503, message);
            });

        server.Get (listPath, [this] (const httplib::Request& req, httplib::Response& res) { handleList (req, res); });
        server.Post (analyticsPath,
                     [this] (const httplib::Request& req, httplib::Response& res) { handleAnalytics (req, res); });
        server.Get (adminPath,
                    [this] (const httplib::Request& req, httplib::Response& res) { handleAdmin (req, res); });
        server.Get (healthPath,
                    [this] (const httplib::Request&, httplib::Response& res)
                    {
                        store.ping();
                        sendJson (res, 200, json { { "status", "ok" } });
                    });

        // The known paths with a method they don't take.
        const auto refuse = [] (const char* allowed)
        {
            return [allowed] (const httplib::Request&, httplib::Response& res)
            {
                res.set_header ("Allow", allowed);
                sendError (res, 405, "method not allowed");
            };
        };

        for (const auto& [path, allowed] : { std::pair<const char*, const char*> { listPath, "GET, HEAD" },
                                             { analyticsPath, "POST" },
                                             { adminPath, "GET, HEAD" },
                                             { healthPath, "GET, HEAD" } })
        {
            if (std::string (allowed) != "POST")
                server.Post (path, refuse (allowed));
            else
                server.Get (path, refuse (allowed));

            server.Put (path, refuse (allowed));
            server.Patch (path, refuse (allowed));
            server.Delete (path, refuse (allowed));
            server.Options (path, refuse (allowed));
        }
    }

    void handleList (const httplib::Request& req, httplib::Response& res)
    {
        const auto query = parseQuery (rawQueryOf (req));

        if (! query)
            return sendError (res, 400, "malformed percent-encoding in the query");

        const auto plugin = single (*query, "plugin");

        if (plugin.repeated)
            return sendError (res, 400, "plugin given more than once");

        if (! plugin.value)
            return sendError (res, 400, "plugin missing");

        if (! isName (*plugin.value, maxPluginLength))
            return sendError (res, 400, "invalid plugin name");

        res.set_header ("Cache-Control", "no-cache");
        res.status = 200;
        res.set_content (listReply (*plugin.value), "application/json; charset=utf-8");
    }

    // The list reply for a plug-in, from the store or, for a short while after, from memory:
    // many plug-ins opening their windows at once cost one query per second per plug-in
    // name. When a kept reply expires, one request fetches the new one while the others go
    // on with the old one. Only names that have announcements, and at most a few, are kept.
    std::string listReply (const std::string& plugin)
    {
        const auto now = std::chrono::steady_clock::now();

        if (options.listCacheMilliseconds > 0)
        {
            std::lock_guard<std::mutex> lock (cacheMutex);
            const auto cached = listCache.find (plugin);

            if (cached != listCache.end())
            {
                if (now < cached->second.expires || cached->second.refreshing)
                    return cached->second.body;

                cached->second.refreshing = true;
            }
        }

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
            const bool hasEntries = body != R"({"announcements":[]})";

            if (cached != listCache.end() && ! hasEntries)
                listCache.erase (cached);
            else if (hasEntries && (cached != listCache.end() || listCache.size() < 64))
                listCache[plugin] = { now + std::chrono::milliseconds (options.listCacheMilliseconds), body, false };
        }

        return body;
    }

    void handleAnalytics (const httplib::Request& req, httplib::Response& res)
    {
        const auto query = parseQuery (rawQueryOf (req));

        if (! query)
            return sendError (res, 400, "malformed percent-encoding in the query");

        const auto id = single (*query, "announcement_id");
        const auto action = single (*query, "action");

        if (id.repeated || action.repeated)
            return sendError (
                res, 400, id.repeated ? "announcement_id given more than once" : "action given more than once");

        if (! id.value || id.value->empty())
            return sendError (res, 400, "announcement_id missing");

        if (id.value->size() > maxIdLength)
            return sendError (res, 400, "announcement_id longer than " + std::to_string (maxIdLength) + " bytes");

        if (! action.value)
            return sendError (res, 400, "action missing");

        const auto word = actionNamed (*action.value);

        if (! word)
            return sendError (res, 400, "unknown action (shown, clicked or dismissed)");

        // An id that breaks the naming rules was never added, so it is unknown as well.
        if (! isName (*id.value, maxIdLength) || ! store.count (*id.value, *word, dayOf (currentTime())))
            return sendError (res, 404, "no such announcement");

        res.set_header ("Cache-Control", "no-store");
        sendJson (res, 200, json { { "ok", true } });
    }

    bool presentsAdminToken (const httplib::Request& req) const
    {
        if (options.adminToken.empty())
            return false;

        const auto header = req.get_header_value ("Authorization");
        std::string presented;

        // "Bearer TOKEN" for scripts; "Basic base64(anything:TOKEN)" for a browser's prompt.
        if (header.rfind ("Bearer ", 0) == 0)
        {
            presented = header.substr (7);
        }
        else if (header.rfind ("Basic ", 0) == 0)
        {
            const auto decoded = decodeBase64 (header.substr (6));

            if (decoded && decoded->find (':') != std::string::npos)
                presented = decoded->substr (decoded->find (':') + 1);
        }

        return constantTimeEquals (presented, options.adminToken);
    }

    void handleAdmin (const httplib::Request& req, httplib::Response& res)
    {
        if (! presentsAdminToken (req))
        {
            res.set_header ("WWW-Authenticate", "Basic realm=\"tavlo-announce admin\", charset=\"UTF-8\"");
            return sendError (res, 401, "admin token required");
        }

        const auto query = parseQuery (rawQueryOf (req));

        if (! query)
            return sendError (res, 400, "malformed percent-encoding in the query");

        const auto from = single (*query, "from").value.value_or ("");
        const auto to = single (*query, "to").value.value_or ("");

        if ((! from.empty() && ! isDay (from)) || (! to.empty() && ! isDay (to)))
            return sendError (res, 400, "from and to must be days, YYYY-MM-DD");

        res.set_header ("Cache-Control", "no-store");
        res.set_header ("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
        res.set_header ("X-Content-Type-Options", "nosniff");
        res.set_header ("Referrer-Policy", "no-referrer");
        res.status = 200;
        res.set_content (renderAdminPage (store.all(), store.stats (from, to), from, to), "text/html; charset=utf-8");
    }

    struct CachedList
    {
        std::chrono::steady_clock::time_point expires;
        std::string body;
        bool refreshing = false;
    };

    Store& store;
    const ServiceOptions options;
    std::mutex cacheMutex;
    std::map<std::string, CachedList> listCache;
    httplib::Server server;
    socket_t listeningSocket = INVALID_SOCKET;
};

Service::Service (Store& store, ServiceOptions options) : impl (std::make_unique<Impl> (store, std::move (options))) {}

Service::~Service() { stop(); }

int Service::bind()
{
    const auto& o = impl->options;
    const int port = o.port == 0 ? impl->server.bind_to_any_port (o.listenAddress)
                                 : (impl->server.bind_to_port (o.listenAddress, o.port) ? o.port : -1);

    if (port >= 0 && impl->listeningSocket != INVALID_SOCKET)
        ::listen (impl->listeningSocket, 1024);

    return port;
}

bool Service::run() { return impl->server.listen_after_bind(); }

bool Service::isRunning() const { return impl->server.is_running(); }

void Service::stop() { impl->server.stop(); }

} // namespace announce
