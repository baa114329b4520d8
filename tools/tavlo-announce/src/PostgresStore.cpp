// The PostgreSQL store: several service instances behind a load balancer share one
// database. Each instance keeps a small pool of connections, each with every statement
// prepared once. Counting is a single INSERT ... ON CONFLICT DO UPDATE, so concurrent
// counts from any number of instances add up exactly.

#include "Store.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <initializer_list>
#include <mutex>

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
                                         PGRES_COMMAND_OK);
            return result.affected() == 1 ? AddResult::added : AddResult::duplicateId;
        }

        EndResult end (const std::string& id, UnixTime time) override
        {
            const auto when = std::to_string (time);
            if (execute ("end", { id.c_str(), when.c_str() }, PGRES_COMMAND_OK).affected() > 0)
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
                            PGRES_COMMAND_OK)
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
        PGconn* connect()
        {
            auto* connection = PQconnectdb (location.c_str());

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

        static void prepareAll (PGconn* connection)
        {
            for (const auto& s : statements)
            {
                const Result result (PQprepare (connection, s.name, s.sql, 0, nullptr));

                if (PQresultStatus (result.handle) != PGRES_COMMAND_OK)
                    throw StoreError (std::string ("cannot prepare a statement: ")
                                      + PQresultErrorMessage (result.handle));
            }
        }

        // Borrows a connection for one statement, waiting while all are busy.
        class Lease
        {
        public:
            explicit Lease (PostgresStore& s) : store (s)
            {
                std::unique_lock<std::mutex> lock (store.mutex);
                store.available.wait (lock, [this] { return ! store.idle.empty(); });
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

            PostgresStore& store;
            PGconn* connection = nullptr;
        };

        Result execute (const char* name, std::initializer_list<const char*> values, ExecStatusType expected)
        {
            Lease lease (*this);

            // A connection the server dropped (a restart, a fail-over) is opened again once,
            // with its statements prepared anew, before the statement is tried again.
            for (int attempt = 0;; ++attempt)
            {
                Result result (PQexecPrepared (
                    lease.connection, name, static_cast<int> (values.size()), values.begin(), nullptr, nullptr, 0));

                if (PQresultStatus (result.handle) == expected)
                    return result;

                if (attempt == 0 && PQstatus (lease.connection) == CONNECTION_BAD)
                {
                    PQreset (lease.connection);

                    if (PQstatus (lease.connection) == CONNECTION_OK)
                    {
                        try
                        {
                            prepareAll (lease.connection);
                            continue;
                        }
                        catch (const StoreError&)
                        {
                        }
                    }
                }

                throw StoreError (std::string ("database error: ") + PQresultErrorMessage (result.handle));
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
