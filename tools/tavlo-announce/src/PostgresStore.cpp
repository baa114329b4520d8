// The PostgreSQL store: several service instances behind a load balancer share one
// database. Each instance keeps a small pool of connections, each with every statement
// prepared once. Counting is a single INSERT ... ON CONFLICT DO UPDATE, so concurrent
// counts from any number of instances add up exactly.
//
// Statements run with libpq's asynchronous calls, so that a database that stops answering
// holds a caller only until its StoreDeadline. A change runs in its own transaction whose
// COMMIT is sent only once the change is done: a call that gives up before then closes
// its connection, the server rolls the change back, and the caller knows nothing was
// changed. Only a COMMIT that was sent and never answered leaves the outcome unknown.

#include "Store.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>

namespace announce
{
namespace
{

    // Every statement, by name; each connection prepares them all.
    struct Prepared
    {
        const char* name;
        const char* sql;
    };

    using Clock = std::chrono::steady_clock;
    using Deadline = std::optional<Clock::time_point>;

    const Prepared statements[] = {
        { "insert",
          "INSERT INTO announcements (id, plugin, type, title, message, link_text, link_url, starts_at, ends_at) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8::bigint, $9::bigint) ON CONFLICT (id) DO NOTHING" },
        { "end",
          "UPDATE announcements SET ends_at = $2::bigint WHERE id = $1 AND (ends_at IS NULL OR ends_at > $2::bigint)" },
        { "exists", "SELECT 1 FROM announcements WHERE id = $1" },
        { "live",
          "SELECT id, plugin, type, title, message, link_text, link_url, starts_at, ends_at FROM announcements "
          "WHERE plugin = $1 AND starts_at <= $2::bigint AND (ends_at IS NULL OR ends_at > $2::bigint) "
          "ORDER BY starts_at DESC, seq DESC LIMIT $3::int" },
        { "all",
          "SELECT id, plugin, type, title, message, link_text, link_url, starts_at, ends_at FROM announcements "
          "ORDER BY starts_at DESC, seq DESC" },
        { "count",
          "INSERT INTO daily_counts AS c (announcement_id, day, shown, clicked, dismissed) "
          "SELECT $1, $2, $3::bigint, $4::bigint, $5::bigint WHERE EXISTS (SELECT 1 FROM announcements WHERE id = $1) "
          "ON CONFLICT (announcement_id, day) DO UPDATE SET shown = c.shown + EXCLUDED.shown, "
          "clicked = c.clicked + EXCLUDED.clicked, dismissed = c.dismissed + EXCLUDED.dismissed" },
        { "stats",
          "SELECT a.id, COALESCE(SUM(c.shown), 0)::bigint, COALESCE(SUM(c.clicked), 0)::bigint, COALESCE(SUM(c.dismissed), 0)::bigint "
          "FROM announcements a LEFT JOIN daily_counts c ON c.announcement_id = a.id AND c.day >= $1 AND c.day <= $2 "
          "GROUP BY a.seq, a.id, a.starts_at ORDER BY a.starts_at DESC, a.seq DESC" },
        { "ping", "SELECT 1" },
    };

    struct Result
    {
        explicit Result (PGresult* r) : handle (r) {}
        Result (Result&& other) noexcept : handle (other.handle) { other.handle = nullptr; }
        Result (const Result&) = delete;
        Result& operator= (const Result&) = delete;
        Result& operator= (Result&& other) noexcept
        {
            std::swap (handle, other.handle);
            return *this;
        }
        ~Result() { PQclear (handle); }

        int rows() const { return PQntuples (handle); }
        std::string text (int row, int column) const
        {
            return std::string (PQgetvalue (handle, row, column),
                                static_cast<std::size_t> (PQgetlength (handle, row, column)));
        }
        bool isNull (int row, int column) const { return PQgetisnull (handle, row, column) != 0; }
        std::int64_t number (int row, int column) const { return std::stoll (text (row, column)); }
        int affected() const { return std::atoi (PQcmdTuples (handle)); }

        PGresult* handle;
    };

    class PostgresStore final : public Store
    {
    public:
        PostgresStore (const std::string& url, int poolSize) : location (url)
        {
            try
            {
                // The first connection creates the tables; an advisory lock keeps two
                // instances that start together from racing over it.
                auto* first = connect();
                idle.push_back (first);
                run (first, "SELECT pg_advisory_lock(72260412)");
                const Result created (PQexec (first, schemaSql ("BIGSERIAL", "BIGINT").c_str()));
                run (first, "SELECT pg_advisory_unlock(72260412)");

                if (PQresultStatus (created.handle) != PGRES_COMMAND_OK)
                    throw StoreError (std::string ("database set-up failed: ") + PQresultErrorMessage (created.handle));

                prepareAll (first);

                for (int i = 1; i < poolSize; ++i)
                {
                    auto* connection = connect();
                    idle.push_back (connection);
                    prepareAll (connection);
                }
            }
            catch (...)
            {
                for (auto* c : idle)
                    PQfinish (c);
                throw;
            }
        }

        ~PostgresStore() override
        {
            for (auto* c : idle)
                PQfinish (c);
        }

        AddResult add (const Announcement& a) override
        {
            const auto start = std::to_string (a.start);
            const auto end = a.end ? std::to_string (*a.end) : std::string();
            const auto result = execute ("insert",
                                         { a.id.c_str(),
                                           a.plugin.c_str(),
                                           a.type.c_str(),
                                           a.title.c_str(),
                                           a.message.c_str(),
                                           a.linkText.c_str(),
                                           a.linkUrl.c_str(),
                                           start.c_str(),
                                           a.end ? end.c_str() : nullptr },
                                         PGRES_COMMAND_OK,
                                         true);
            return result.affected() == 1 ? AddResult::added : AddResult::duplicateId;
        }

        EndResult end (const std::string& id, UnixTime time) override
        {
            const auto when = std::to_string (time);
            if (execute ("end", { id.c_str(), when.c_str() }, PGRES_COMMAND_OK, true).affected() > 0)
                return EndResult::ended;

            return execute ("exists", { id.c_str() }, PGRES_TUPLES_OK).rows() > 0 ? EndResult::alreadyEnded
                                                                                  : EndResult::notFound;
        }

        std::vector<Announcement> live (const std::string& plugin, UnixTime time) override
        {
            const auto when = std::to_string (time);
            const auto limit = std::to_string (listLimit);
            return readAnnouncements (
                execute ("live", { plugin.c_str(), when.c_str(), limit.c_str() }, PGRES_TUPLES_OK));
        }

        std::vector<Announcement> all() override { return readAnnouncements (execute ("all", {}, PGRES_TUPLES_OK)); }

        bool count (const std::string& id, Action action, const std::string& day) override
        {
            return execute ("count",
                            { id.c_str(),
                              day.c_str(),
                              action == Action::shown ? "1" : "0",
                              action == Action::clicked ? "1" : "0",
                              action == Action::dismissed ? "1" : "0" },
                            PGRES_COMMAND_OK,
                            true)
                       .affected()
                   > 0;
        }

        std::vector<CountRow> stats (const std::string& fromDay, const std::string& toDay) override
        {
            const auto from = fromDay.empty() ? std::string ("0000-01-01") : fromDay;
            const auto to = toDay.empty() ? std::string ("9999-12-31") : toDay;
            const auto result = execute ("stats", { from.c_str(), to.c_str() }, PGRES_TUPLES_OK);

            std::vector<CountRow> rows;

            for (int r = 0; r < result.rows(); ++r)
                rows.push_back (
                    { result.text (r, 0), result.number (r, 1), result.number (r, 2), result.number (r, 3) });

            return rows;
        }

        void ping() override { execute ("ping", {}, PGRES_TUPLES_OK); }

    private:
        // Opens a connection; the URL's own connect_timeout, if any, wins over ours, which is
        // the caller's time left (at least 2 s, libpq's least) or 10 s.
        PGconn* connect()
        {
            const auto deadline = StoreDeadline::current();
            long seconds = 10;

            if (deadline)
                seconds = std::max (
                    2L, static_cast<long> (std::chrono::ceil<std::chrono::seconds> (*deadline - Clock::now()).count()));

            const auto timeout = std::to_string (seconds);
            const char* const keywords[] = { "connect_timeout", "dbname", nullptr };
            const char* const values[] = { timeout.c_str(), location.c_str(), nullptr };
            auto* connection = PQconnectdbParams (keywords, values, 1);

            if (PQstatus (connection) != CONNECTION_OK)
            {
                const std::string message = PQerrorMessage (connection);
                PQfinish (connection);
                throw StoreError ("cannot connect to PostgreSQL: " + message);
            }

            // The server's notices ("relation already exists, skipping") are not for the vendor.
            PQsetNoticeProcessor (
                connection, [] (void*, const char*) {}, nullptr);
            return connection;
        }

        static void run (PGconn* connection, const char* sql)
        {
            const Result result (PQexec (connection, sql));
            const auto status = PQresultStatus (result.handle);

            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
                throw StoreError (std::string ("database error: ") + PQresultErrorMessage (result.handle));
        }

        // Sends one command (already queued with a PQsend call) and collects its result,
        // waiting until the deadline at most. Null if the deadline passed or the connection
        // broke first.
        static std::optional<Result> await (PGconn* connection, const Deadline& deadline)
        {
            std::optional<Result> first;

            for (;;)
            {
                while (PQisBusy (connection) == 0)
                {
                    auto* next = PQgetResult (connection);

                    if (next == nullptr)
                        return first;

                    // A pipeline's end comes alone, with no null after it.
                    if (PQresultStatus (next) == PGRES_PIPELINE_SYNC)
                    {
                        if (first)
                        {
                            PQclear (next);
                            return first;
                        }

                        return Result (next);
                    }

                    if (first)
                        PQclear (next);
                    else
                        first.emplace (next);
                }

                int waitMs = -1;

                if (deadline)
                {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds> (*deadline - Clock::now()).count();

                    if (left <= 0)
                        return std::nullopt;

                    waitMs = static_cast<int> (std::min<long long> (left, 60000));
                }

                pollfd p { PQsocket (connection), POLLIN, 0 };

                if (::poll (&p, 1, waitMs) < 0 && errno != EINTR)
                    return std::nullopt;

                if (PQconsumeInput (connection) == 0)
                    return std::nullopt;
            }
        }

        // Runs a statement given as SQL text (no parameters). False if it failed, broke or
        // ran out of time.
        static bool runBounded (PGconn* connection, const char* sql, const Deadline& deadline)
        {
            if (PQsendQuery (connection, sql) == 0)
                return false;

            const auto result = await (connection, deadline);
            return result && PQresultStatus (result->handle) == PGRES_COMMAND_OK;
        }

        static void prepareAll (PGconn* connection)
        {
            const auto deadline = StoreDeadline::current();

            for (const auto& s : statements)
            {
                if (PQsendPrepare (connection, s.name, s.sql, 0, nullptr) == 0)
                    throw StoreError (std::string ("cannot prepare a statement: ") + PQerrorMessage (connection));

                const auto result = await (connection, deadline);

                if (! result || PQresultStatus (result->handle) != PGRES_COMMAND_OK)
                    throw StoreError (std::string ("cannot prepare a statement: ")
                                      + (result ? PQresultErrorMessage (result->handle) : "no answer in time"));
            }
        }

        // Borrows a connection for one statement, waiting while all are busy (until the
        // caller's deadline at most). A connection that was given up on comes back as null
        // and is opened again by the next borrower.
        class Lease
        {
        public:
            explicit Lease (PostgresStore& s) : store (s)
            {
                const auto deadline = StoreDeadline::current();
                std::unique_lock<std::mutex> lock (store.mutex);
                const auto ready = [this] { return ! store.idle.empty(); };

                if (! deadline)
                    store.available.wait (lock, ready);
                else if (! store.available.wait_until (lock, *deadline, ready))
                    throw StoreError ("database busy: no connection free before the deadline");

                connection = store.idle.back();
                store.idle.pop_back();
            }

            ~Lease()
            {
                {
                    std::lock_guard<std::mutex> lock (store.mutex);
                    store.idle.push_back (connection);
                }
                store.available.notify_one();
            }

            Lease (const Lease&) = delete;
            Lease& operator= (const Lease&) = delete;

            // Closes the connection, whose state is no longer known.
            void discard()
            {
                PQfinish (connection);
                connection = nullptr;
            }

            PostgresStore& store;
            PGconn* connection = nullptr;
        };

        // Makes the leased connection usable: opens it again if it was discarded or the
        // server closed it while it sat idle (a restart, a fail-over), with every statement
        // prepared anew. Throws StoreError; nothing has been sent then.
        void ensureOpen (Lease& lease)
        {
            if (lease.connection != nullptr && PQstatus (lease.connection) == CONNECTION_OK)
            {
                // An idle connection has nothing to read unless the server hung up.
                pollfd p { PQsocket (lease.connection), POLLIN, 0 };

                if (::poll (&p, 1, 0) == 0
                    || (PQconsumeInput (lease.connection) != 0 && PQstatus (lease.connection) == CONNECTION_OK))
                    return;
            }

            if (lease.connection != nullptr)
                lease.discard();

            lease.connection = connect();

            try
            {
                prepareAll (lease.connection);
            }
            catch (...)
            {
                lease.discard();
                throw;
            }
        }

        // Commits the leased connection's transaction. Past the deadline nothing is sent and
        // the change is rolled back; once COMMIT is sent its answer is awaited a second
        // longer, and without it the outcome is unknown.
        static void commit (Lease& lease, const Deadline& deadline)
        {
            if (deadline && Clock::now() >= *deadline)
            {
                lease.discard();
                throw StoreError ("database did not answer in time");
            }

            if (PQsendQuery (lease.connection, "COMMIT") == 0)
            {
                lease.discard();
                throw StoreError ("database connection lost before the commit");
            }

            const auto result =
                await (lease.connection, deadline ? Deadline (*deadline + std::chrono::seconds (1)) : deadline);

            if (! result)
            {
                lease.discard();
                throw StoreOutcomeUnknown ("the database did not confirm a commit");
            }

            if (PQresultStatus (result->handle) != PGRES_COMMAND_OK)
                throw StoreError (std::string ("database error at commit: ") + PQresultErrorMessage (result->handle));
        }

        static std::optional<Result> run (PGconn* connection,
                                          const char* name,
                                          std::initializer_list<const char*> values,
                                          const Deadline& deadline)
        {
            if (PQsendQueryPrepared (
                    connection, name, static_cast<int> (values.size()), values.begin(), nullptr, nullptr, 0)
                == 0)
                return std::nullopt;

            return await (connection, deadline);
        }

        // BEGIN and the statement, sent together in one round trip (libpq's pipeline mode);
        // the statement's result, or null if the deadline passed or the connection broke.
        // Either way nothing is committed yet.
        static std::optional<Result> beginAndRun (PGconn* connection,
                                                  const char* name,
                                                  std::initializer_list<const char*> values,
                                                  const Deadline& deadline)
        {
            if (PQenterPipelineMode (connection) == 0)
                return std::nullopt;

            if (PQsendQueryParams (connection, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 0
                || PQsendQueryPrepared (
                       connection, name, static_cast<int> (values.size()), values.begin(), nullptr, nullptr, 0)
                       == 0
                || PQpipelineSync (connection) == 0)
                return std::nullopt;

            const auto begun = await (connection, deadline);
            auto result = begun ? await (connection, deadline) : std::nullopt;
            const auto synced = result ? await (connection, deadline) : std::nullopt;

            if (! synced || PQresultStatus (synced->handle) != PGRES_PIPELINE_SYNC
                || PQexitPipelineMode (connection) == 0)
                return std::nullopt;

            return result;
        }

        // Runs a prepared statement. A change (`writes`) runs in a transaction of its own,
        // committed only once the statement succeeded. A read whose connection broke is tried
        // once more on a new connection; a change never is, since it may have been applied.
        Result execute (const char* name,
                        std::initializer_list<const char*> values,
                        ExecStatusType expected,
                        bool writes = false)
        {
            const auto deadline = StoreDeadline::current();
            Lease lease (*this);

            for (int attempt = 0;; ++attempt)
            {
                ensureOpen (lease);

                auto result = writes ? beginAndRun (lease.connection, name, values, deadline)
                                     : run (lease.connection, name, values, deadline);

                if (! result || PQstatus (lease.connection) != CONNECTION_OK)
                {
                    // Given up, or the connection broke: a change not yet committed is rolled
                    // back when the server sees the connection close.
                    const bool broke = PQstatus (lease.connection) != CONNECTION_OK;
                    lease.discard();

                    if (! writes && broke && attempt == 0 && (! deadline || Clock::now() < *deadline))
                        continue;

                    throw StoreError (broke ? "database connection lost" : "database did not answer in time");
                }

                if (PQresultStatus (result->handle) != expected)
                {
                    const std::string message = PQresultErrorMessage (result->handle);

                    if (writes && ! runBounded (lease.connection, "ROLLBACK", deadline))
                        lease.discard();

                    throw StoreError ("database error: " + message);
                }

                if (writes)
                    commit (lease, deadline);

                return std::move (*result);
            }
        }

        static std::vector<Announcement> readAnnouncements (const Result& result)
        {
            std::vector<Announcement> list;

            for (int r = 0; r < result.rows(); ++r)
            {
                Announcement a;
                a.id = result.text (r, 0);
                a.plugin = result.text (r, 1);
                a.type = result.text (r, 2);
                a.title = result.text (r, 3);
                a.message = result.text (r, 4);
                a.linkText = result.text (r, 5);
                a.linkUrl = result.text (r, 6);
                a.start = result.number (r, 7);

                if (! result.isNull (r, 8))
                    a.end = result.number (r, 8);

                list.push_back (std::move (a));
            }

            return list;
        }

        const std::string location;
        std::mutex mutex;
        std::condition_variable available;
        std::vector<PGconn*> idle;
    };
} // namespace

std::unique_ptr<Store> openPostgresStore (const std::string& url, int connections)
{
    return std::make_unique<PostgresStore> (url, connections < 1 ? 1 : connections);
}

} // namespace announce
