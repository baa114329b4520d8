// tavlo-announce: the announcement service and the vendor's command line for it.

#include "Service.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <thread>

using namespace announce;

namespace
{
// Printed for the help words on standard output, and after a missing or unknown command on
// standard error.
const char* const usage = R"(usage:
  tavlo-announce serve [--db FILE|URL] [--port N] [--listen ADDRESS] [--threads N]
                       [--timeout SECONDS] [--request-timeout SECONDS] [--db-timeout SECONDS]
                       [--max-connections N] [--admin-token-file FILE]
  tavlo-announce add   --id ID --title T --message M --link-text L --link-url URL
                       --plugin NAME [--type T] [--start TIME] [--end TIME] [--db FILE|URL]
  tavlo-announce list  [--json] [--db FILE|URL]
  tavlo-announce end   --id ID [--db FILE|URL]
  tavlo-announce stats [--from DAY] [--to DAY] [--json] [--db FILE|URL]

--db is a SQLite file (created on first use) or a postgresql:// URL; the default is
$TAVLO_ANNOUNCE_DB, else tavlo-announce.db in the current directory.
serve listens on 127.0.0.1:8080 unless told otherwise (--listen 0.0.0.0 opens it to
every interface). A request must arrive whole within --request-timeout (10 s); an idle
connection is closed after --timeout (5 s); a request that waits on the database more than
--db-timeout (3 s) is answered 503; --threads (64) requests work on the database at once;
--max-connections (16384) are open at once. The admin page's token is read from --admin-token-file or from
$TAVLO_ANNOUNCE_ADMIN_TOKEN, never from the command line.
Times are ISO 8601 (2026-12-24, 2026-12-24T18:00, 2026-12-24T18:00:00+01:00); without a
zone they are UTC. No --start means now, no --end means until ended. Days are YYYY-MM-DD.
Exit status: 0 done, 1 the operation failed, 2 bad usage or bad input.
)";

// Exit statuses: failed covers a store error or a refused operation, badUsage covers a UsageError
// or an unknown command.
constexpr int failed = 1;
constexpr int badUsage = 2;

// Thrown for anything wrong with the command line or its values; main turns it into exit status 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// "--name value" options and "--flag" switches after the command word.
class Arguments
{
public:
    // Reads from argv[2] on, past the program and the command word; known maps each option to
    // whether it takes a value. Unknown, repeated and value-less options are refused, and
    // --admin-token is caught before the lookup to give its own message.
    Arguments (int argc, char** argv, const std::map<std::string, bool>& known)
    {
        for (int i = 2; i < argc; ++i)
        {
            const std::string name = argv[i];

            if (name == "--admin-token")
                throw UsageError (
                    "the admin token is never taken from the command line: use --admin-token-file FILE or TAVLO_ANNOUNCE_ADMIN_TOKEN");

            const auto option = known.find (name);

            if (option == known.end())
                throw UsageError ("unknown option " + name);

            if (values.count (name) != 0)
                throw UsageError (name + " given twice");

            if (! option->second)
            {
                // A switch is stored with an empty value, so has is the only way to see it.
                values[name] = "";
                continue;
            }

            if (i + 1 >= argc)
                throw UsageError (name + " needs a value");

            // The next word is taken as is, even one starting with "--"; "--title --id" sets the
            // title to "--id".
            values[name] = argv[++i];
        }
    }

    bool has (const std::string& name) const { return values.count (name) != 0; }

    // A value given as an empty word is returned as "", not as the fallback.
    std::string get (const std::string& name, const std::string& fallback = {}) const
    {
        const auto it = values.find (name);
        return it != values.end() ? it->second : fallback;
    }

    std::string required (const std::string& name) const
    {
        if (! has (name))
            throw UsageError (name + " is required");

        return get (name);
    }

    int number (const std::string& name, int fallback, int low, int high) const
    {
        if (! has (name))
            return fallback;

        const auto text = get (name);
        char* end = nullptr;
        // strtol skips leading spaces and accepts a sign, so " +5" passes; trailing characters, as
        // in "80x", do not.
        const auto value = std::strtol (text.c_str(), &end, 10);

        if (text.empty() || *end != '\0' || value < low || value > high)
            throw UsageError (name + " must be a whole number from " + std::to_string (low) + " to "
                              + std::to_string (high));

        return static_cast<int> (value);
    }

    // A duration in seconds, with up to three decimals ("0.25"), as milliseconds.
    int milliseconds (const std::string& name, int fallback, int low, int high) const
    {
        if (! has (name))
            return fallback;

        const auto text = get (name);
        const auto point = text.find ('.');
        const auto whole = text.substr (0, point);
        const auto fraction = point == std::string::npos ? std::string() : text.substr (point + 1);
        const auto digits = [] (const std::string& t)
        { return t.find_first_not_of ("0123456789") == std::string::npos; };
        long value = -1;

        // At most six whole digits keep stol within range; "1." and ".5" are refused because one
        // side is empty.
        if (! whole.empty() && whole.size() <= 6 && digits (whole) && fraction.size() <= 3 && digits (fraction)
            && (point == std::string::npos || ! fraction.empty()))
            value = std::stol (whole) * 1000 + (fraction.empty() ? 0 : std::stol ((fraction + "00").substr (0, 3)));

        // A rejected shape leaves -1, below the lowest bound given by these callers (50), so it
        // gets the same range message as a number out of range.
        if (value < low || value > high)
            throw UsageError (name + " must be a number of seconds from " + std::to_string (low / 1000.0).substr (0, 5)
                              + " to " + std::to_string (high / 1000));

        return static_cast<int> (value);
    }

private:
    std::map<std::string, std::string> values;
};

std::string databaseOf (const Arguments& args)
{
    const char* fromEnvironment = std::getenv ("TAVLO_ANNOUNCE_DB");
    // --db wins, then a non-empty TAVLO_ANNOUNCE_DB; an empty variable counts as unset.
    return args.get ("--db",
                     fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "tavlo-announce.db");
}

// Prints rows as left-aligned text columns.
void printTable (const std::vector<std::vector<std::string>>& rows)
{
    // Widths are the longest cell of each column over all rows, header included; rows may have
    // different lengths.
    std::vector<std::size_t> widths;

    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths.resize (std::max (widths.size(), c + 1)), widths[c] = std::max (widths[c], row[c].size());

    for (const auto& row : rows)
    {
        std::string line;

        for (std::size_t c = 0; c < row.size(); ++c)
            line += row[c] + (c + 1 < row.size() ? std::string (widths[c] - row[c].size() + 2, ' ') : std::string());

        std::cout << line << '\n';
    }
}

std::string readAdminToken (const Arguments& args)
{
    std::string token;

    // A given file wins over the environment variable; only its first line is read, and an empty
    // file gives an empty token without error.
    if (args.has ("--admin-token-file"))
    {
        std::ifstream file (args.get ("--admin-token-file"));

        if (! file)
            throw UsageError ("cannot read the admin token file " + args.get ("--admin-token-file"));

        std::getline (file, token);
    }
    else if (const char* fromEnvironment = std::getenv ("TAVLO_ANNOUNCE_ADMIN_TOKEN"))
    {
        token = fromEnvironment;
    }

    // Trailing carriage return, spaces and tabs are dropped, so a token file with CRLF line ends
    // works.
    while (! token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
        token.pop_back();

    // An empty token is accepted and leaves /admin closed; otherwise 16 to 512 bytes that pass
    // isPlainText, which also refuses tabs, and hold no space.
    if (! token.empty() && (token.size() < 16 || ! isPlainText (token, 512) || token.find (' ') != std::string::npos))
        throw UsageError ("the admin token must be 16 to 512 printable characters without spaces");

    return token;
}

int serve (const Arguments& args)
{
    // Defaults match the usage text; bounds are inclusive. --timeout is whole seconds, while the
    // two other timeouts accept fractions and are kept in milliseconds.
    ServiceOptions options;
    options.listenAddress = args.get ("--listen", "127.0.0.1");
    options.port = args.number ("--port", 8080, 0, 65535);
    options.threads = args.number ("--threads", 64, 1, 4096);
    options.timeoutSeconds = args.number ("--timeout", 5, 1, 3600);
    options.requestTimeoutMilliseconds = args.milliseconds ("--request-timeout", 10000, 50, 3600000);
    options.databaseTimeoutMilliseconds = args.milliseconds ("--db-timeout", 3000, 50, 3600000);
    options.maxConnections = args.number ("--max-connections", 16384, 1, 1000000);
    options.adminToken = readAdminToken (args);

    // SIGINT and SIGTERM are taken by a thread of their own, which stops the service; the
    // other threads never see them. A client that hangs up must not kill the process.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    // The signals are blocked before any thread starts, so threads created later inherit the mask
    // and sigwait in the watcher receives them. Ignoring SIGPIPE turns a write to a closed socket
    // into an error return.
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);
    std::signal (SIGPIPE, SIG_IGN);

    // Every connection is a file descriptor: take as many as the system allows this process.
    rlimit files {};
    // Nothing changes when getrlimit fails or the soft limit already equals the hard one.
    if (::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
    {
        files.rlim_cur = files.rlim_max;
        ::setrlimit (RLIMIT_NOFILE, &files);
    }

    const auto store = openStore (databaseOf (args));
    Service service (*store, options);
    // A negative result is failure; the port printed is the one bind returns, not the option.
    const auto port = service.bind();

    if (port < 0)
    {
        std::cerr << "tavlo-announce: cannot listen on " << options.listenAddress << ":" << options.port << "\n";
        return failed;
    }

    std::cout << "listening " << options.listenAddress << ":" << port << std::endl;

    if (options.adminToken.empty())
        std::cerr << "tavlo-announce: no admin token set, /admin answers 401 to everyone\n";

    // The watcher copies the signal set and refers to the service, which outlives it inside run;
    // it waits for the first SIGINT or SIGTERM and calls stop.
    std::thread signalWatcher (
        [&service, stopSignals]
        {
            int signal = 0;
            sigwait (&stopSignals, &signal);
            service.stop();
        });
    signalWatcher.detach();

    // run's result decides the exit status.
    return service.run() ? 0 : failed;
}

int add (const Arguments& args)
{
    Announcement a;
    // A missing required option throws UsageError before anything is checked or stored.
    a.id = args.required ("--id");
    a.title = args.required ("--title");
    a.message = args.required ("--message");
    a.linkText = args.required ("--link-text");
    a.linkUrl = args.required ("--link-url");
    a.plugin = args.required ("--plugin");
    a.type = args.get ("--type", "news");

    // Checks run in this order, so only the first bad field is reported.
    if (! isName (a.id, maxIdLength))
        throw UsageError ("--id must be 1 to " + std::to_string (maxIdLength) + " letters, digits, '-', '_' or '.'");
    if (! isName (a.plugin, maxPluginLength))
        throw UsageError ("--plugin must be 1 to " + std::to_string (maxPluginLength)
                          + " letters, digits, '-', '_' or '.'");
    if (! isName (a.type, maxTypeLength))
        throw UsageError ("--type must be 1 to " + std::to_string (maxTypeLength)
                          + " letters, digits, '-', '_' or '.'");
    if (! isPlainText (a.title, maxTitleLength))
        throw UsageError ("--title must be 1 to " + std::to_string (maxTitleLength)
                          + " bytes of UTF-8 text without control characters");
    if (! isPlainText (a.message, maxMessageLength, true))
        throw UsageError ("--message must be at most " + std::to_string (maxMessageLength)
                          + " bytes of UTF-8 text without control characters");
    if (! isPlainText (a.linkText, maxLinkTextLength))
        throw UsageError ("--link-text must be 1 to " + std::to_string (maxLinkTextLength)
                          + " bytes of UTF-8 text without control characters");
    if (! isWebLink (a.linkUrl))
        throw UsageError ("--link-url must be an absolute https:// or http:// address");

    // One reading of the clock serves both as the default start and as the moment for the state
    // printed below, so the two agree.
    const auto now = currentTime();
    a.start = now;

    if (args.has ("--start"))
    {
        const auto start = parseTime (args.get ("--start"));

        if (! start)
            throw UsageError ("--start is not an ISO 8601 time: " + args.get ("--start"));

        a.start = *start;
    }

    if (args.has ("--end"))
    {
        a.end = parseTime (args.get ("--end"));

        if (! a.end)
            throw UsageError ("--end is not an ISO 8601 time: " + args.get ("--end"));

        // The end must be strictly after the start, which may itself lie in the past; an end equal
        // to the start is refused.
        if (*a.end <= a.start)
            throw UsageError ("--end must be later than the start");
    }

    const auto store = openStore (databaseOf (args));

    // Only a duplicate id is treated as a failure; every other result goes on to the success
    // message.
    if (store->add (a) == Store::AddResult::duplicateId)
    {
        std::cerr << "tavlo-announce: an announcement with the id " << a.id << " exists already\n";
        return failed;
    }

    // Live if isLiveAt says so, else scheduled if the start is still ahead, else ended.
    std::cout << "added " << a.id << " for " << a.plugin << ", "
              << (a.isLiveAt (now) ? "live"
                  : a.start > now  ? "scheduled"
                                   : "ended")
              << " from " << formatTime (a.start)
              << (a.end ? " to " + formatTime (*a.end) : std::string (" until ended")) << "\n";
    return 0;
}

int list (const Arguments& args)
{
    const auto store = openStore (databaseOf (args));
    const auto now = currentTime();
    const auto all = store->all();

    if (args.has ("--json"))
    {
        auto array = nlohmann::json::array();

        // Times are printed as UTC text; an announcement without an end gets a JSON null.
        for (const auto& a : all)
            array.push_back ({ { "id", a.id },
                               { "plugin", a.plugin },
                               { "type", a.type },
                               { "title", a.title },
                               { "message", a.message },
                               { "link_text", a.linkText },
                               { "link_url", a.linkUrl },
                               { "start", formatTime (a.start) },
                               { "end", a.end ? nlohmann::json (formatTime (*a.end)) : nlohmann::json() },
                               { "live", a.isLiveAt (now) } });

        std::cout << array.dump (2) << "\n";
        return 0;
    }

    // The header is the first row, so printTable sizes the columns to it as well.
    std::vector<std::vector<std::string>> rows { { "id", "plugin", "state", "start", "end", "title" } };

    for (const auto& a : all)
        rows.push_back ({ a.id,
                          a.plugin,
                          a.isLiveAt (now) ? "live"
                          : a.start > now  ? "scheduled"
                                           : "ended",
                          formatTime (a.start),
                          a.end ? formatTime (*a.end) : "-",
                          a.title });

    printTable (rows);
    return 0;
}

int end (const Arguments& args)
{
    const auto id = args.required ("--id");
    const auto store = openStore (databaseOf (args));

    // Passing the current time makes the end take effect now; notFound, like any other result,
    // falls through to the message below.
    switch (store->end (id, currentTime()))
    {
        case Store::EndResult::ended:
            std::cout << "ended " << id << "\n";
            return 0;
        case Store::EndResult::alreadyEnded:
            std::cerr << "tavlo-announce: " << id << " has already ended\n";
            return failed;
        case Store::EndResult::notFound:
            break;
    }

    std::cerr << "tavlo-announce: no announcement with the id " << id << "\n";
    return failed;
}

int stats (const Arguments& args)
{
    const auto from = args.get ("--from"), to = args.get ("--to");

    if ((args.has ("--from") && ! isDay (from)) || (args.has ("--to") && ! isDay (to)))
        throw UsageError ("--from and --to must be days, YYYY-MM-DD");

    // Fixed-width, zero-padded days sort as text in calendar order, e.g. "2026-01-05" <
    // "2026-01-10"; an absent bound stays empty and is passed to the store as such.
    if (! from.empty() && ! to.empty() && to < from)
        throw UsageError ("--to is before --from");

    const auto store = openStore (databaseOf (args));
    const auto rows = store->stats (from, to);

    if (args.has ("--json"))
    {
        auto array = nlohmann::json::array();

        for (const auto& row : rows)
        {
            // When there is no rate, JSON shows null and the table shows "-".
            const auto rate = row.clickThrough();
            array.push_back ({ { "id", row.id },
                               { "shown", row.shown },
                               { "clicked", row.clicked },
                               { "dismissed", row.dismissed },
                               { "click_through", rate ? nlohmann::json (*rate) : nlohmann::json() } });
        }

        std::cout << array.dump (2) << "\n";
        return 0;
    }

    std::vector<std::vector<std::string>> table { { "id", "shown", "clicked", "dismissed", "click-through" } };

    for (const auto& row : rows)
        table.push_back ({ row.id,
                           std::to_string (row.shown),
                           std::to_string (row.clicked),
                           std::to_string (row.dismissed),
                           row.clickThroughText ("-") });

    printTable (table);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The command is argv[1]; every command gets its own table of options, where true means the
    // option takes a value.
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "help" || command == "--help" || command == "-h")
    {
        std::cout << usage;
        return 0;
    }

    const std::string db = "--db";

    try
    {
        if (command == "serve")
            return serve (Arguments (argc,
                                     argv,
                                     { { db, true },
                                       { "--port", true },
                                       { "--listen", true },
                                       { "--threads", true },
                                       { "--timeout", true },
                                       { "--request-timeout", true },
                                       { "--db-timeout", true },
                                       { "--max-connections", true },
                                       { "--admin-token-file", true } }));
        if (command == "add")
            return add (Arguments (argc,
                                   argv,
                                   { { db, true },
                                     { "--id", true },
                                     { "--title", true },
                                     { "--message", true },
                                     { "--link-text", true },
                                     { "--link-url", true },
                                     { "--plugin", true },
                                     { "--type", true },
                                     { "--start", true },
                                     { "--end", true } }));
        if (command == "list")
            return list (Arguments (argc, argv, { { db, true }, { "--json", false } }));
        if (command == "end")
            return end (Arguments (argc, argv, { { db, true }, { "--id", true } }));
        if (command == "stats")
            return stats (
                Arguments (argc, argv, { { db, true }, { "--from", true }, { "--to", true }, { "--json", false } }));

        // A missing or unknown command prints its message and the usage to standard error and
        // exits 2.
        std::cerr << (command.empty() ? std::string ("tavlo-announce: no command given\n")
                                      : "tavlo-announce: unknown command " + command + "\n")
                  << usage;
        return badUsage;
    }
    catch (const UsageError& error)
    {
        // Usage errors go to standard error with the program's prefix and exit 2.
        std::cerr << "tavlo-announce: " << error.what() << "\n";
        return badUsage;
    }
    catch (const StoreError& error)
    {
        // Store errors exit 1; exceptions of any other type are not caught here.
        std::cerr << "tavlo-announce: " << error.what() << "\n";
        return failed;
    }
}
