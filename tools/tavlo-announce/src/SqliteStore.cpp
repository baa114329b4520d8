// The SQLite store: one file, created on first use. One connection serves the whole
// process; statements run one at a time under a mutex, which is what SQLite would do for a
// single file anyway. Other processes (the command line, a second instance) share the file
// through SQLite's own locking, waiting up to five seconds for a lock, or until the calling
// thread's StoreDeadline. A statement that gives up waiting has written nothing.

#include "Store.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace announce
{
namespace
{

    // The column order here is the order readAnnouncements reads by index, 0 to 8. Both the live
    // and the all queries select it, so a new column means changing both this list and
    // readAnnouncements.
    const char* const columns = "id, plugin, type, title, message, link_text, link_url, starts_at, ends_at";

    // Owns one prepared statement and finalizes it on destruction. Copying is deleted so that no
    // two objects finalize the same handle. SQLite ignores a finalize of a null handle, so a
    // Statement left null by a failed prepare or by closeAll does no harm.
    class Statement
    {
    public:
        Statement() = default;
        Statement (const Statement&) = delete;
        Statement& operator= (const Statement&) = delete;
        ~Statement() { sqlite3_finalize (handle); }

        sqlite3_stmt* handle = nullptr;
    };

    class SqliteStore final : public Store
    {
    public:
        // Opens without SQLite's own connection mutex (NOMUTEX), because Turn lets only one call
        // use the connection at a time. When opening fails, SQLite may still hand back a handle,
        // and it is closed before the throw; a null handle means SQLite could not even allocate
        // one.
        explicit SqliteStore (const std::string& path)
        {
            const auto flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

            if (sqlite3_open_v2 (path.c_str(), &db, flags, nullptr) != SQLITE_OK)
            {
                const std::string message = db != nullptr ? sqlite3_errmsg (db) : "out of memory";
                sqlite3_close (db);
                throw StoreError ("cannot open " + path + ": " + message);
            }

            try
            {
                // The busy handler gets this object as its context, so it can read the
                // lockWaitEnds of whichever call holds the turn.
                sqlite3_busy_handler (db, &SqliteStore::waitForLock, this);
                // Turns on enforcement of the REFERENCES clause of daily_counts, so a count row
                // can only name an existing announcement id.
                exec ("PRAGMA foreign_keys = ON");
                // Write-ahead logging lets readers go on while a count is written; NORMAL
                // sync keeps every commit safe from a crash of the process (a power cut may
                // lose the last commits, never the file).
                exec ("PRAGMA journal_mode = WAL");
                exec ("PRAGMA synchronous = NORMAL");
                // In SQLite an INTEGER PRIMARY KEY is the row id and numbers itself, which is what
                // gives seq. IF NOT EXISTS lets an existing file open with its data kept.
                exec (schemaSql ("INTEGER", "INTEGER").c_str());

                // Every statement is prepared once here, marked persistent, and reused for the
                // life of the store; each call resets it afterwards through Reset.
                prepare (
                    insertStatement,
                    "INSERT INTO announcements (id, plugin, type, title, message, link_text, link_url, starts_at, ends_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
                // Sets an end only where it is missing or later than ?2, so an end never moves
                // later. With ends_at 200 and time 150 the row changes to 150; with ends_at 100
                // nothing changes, and end() tells that case apart from a missing id.
                prepare (endStatement,
                         "UPDATE announcements SET ends_at = ?2 WHERE id = ?1 AND (ends_at IS NULL OR ends_at > ?2)");
                prepare (existsStatement, "SELECT 1 FROM announcements WHERE id = ?1");
                // Live means starts_at <= time < ends_at, the same test as Announcement::isLiveAt.
                // seq DESC puts the later added first among equal starts, and ?3 caps the list at
                // listLimit.
                prepare (
                    liveStatement,
                    std::string ("SELECT ") + columns
                        + " FROM announcements WHERE plugin = ?1 AND starts_at <= ?2 AND (ends_at IS NULL OR ends_at > ?2) ORDER BY starts_at DESC, seq DESC LIMIT ?3");
                prepare (allStatement,
                         std::string ("SELECT ") + columns + " FROM announcements ORDER BY starts_at DESC, seq DESC");
                // One statement both checks and counts. For an unknown id the WHERE EXISTS inserts
                // nothing, sqlite3_changes is 0 and count() returns false. Otherwise the first
                // action of a day inserts a row such as (1, 0, 0), and each later one adds its
                // single 1 through the upsert: a second shown gives (2, 0, 0).
                prepare (countStatement,
                         "INSERT INTO daily_counts (announcement_id, day, shown, clicked, dismissed) "
                         "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM announcements WHERE id = ?1) "
                         "ON CONFLICT (announcement_id, day) DO UPDATE SET shown = shown + excluded.shown, "
                         "clicked = clicked + excluded.clicked, dismissed = dismissed + excluded.dismissed");
                // The day range sits in the join condition, not in WHERE, so an announcement with
                // no counts in range still gives its row, with the sums turned from NULL to 0 by
                // COALESCE. Days compare as text, which orders YYYY-MM-DD correctly.
                prepare (
                    statsStatement,
                    "SELECT a.id, COALESCE(SUM(c.shown), 0), COALESCE(SUM(c.clicked), 0), COALESCE(SUM(c.dismissed), 0) "
                    "FROM announcements a LEFT JOIN daily_counts c ON c.announcement_id = a.id AND c.day >= ?1 AND c.day <= ?2 "
                    "GROUP BY a.seq ORDER BY a.starts_at DESC, a.seq DESC");
            }
            catch (...)
            {
                // A constructor that throws runs no destructor, so whatever was opened or prepared
                // is closed here before the error goes on.
                closeAll();
                throw;
            }
        }

        ~SqliteStore() override { closeAll(); }

        // Turn is taken before Reset is made, so Reset's destructor runs first and resets the
        // statement while this call still holds the connection. Every method keeps this order.
        AddResult add (const Announcement& a) override
        {
            const Turn turn (*this);
            Reset reset { insertStatement };
            bindText (insertStatement, 1, a.id);
            bindText (insertStatement, 2, a.plugin);
            bindText (insertStatement, 3, a.type);
            bindText (insertStatement, 4, a.title);
            bindText (insertStatement, 5, a.message);
            bindText (insertStatement, 6, a.linkText);
            bindText (insertStatement, 7, a.linkUrl);
            sqlite3_bind_int64 (insertStatement.handle, 8, a.start);

            if (a.end)
                sqlite3_bind_int64 (insertStatement.handle, 9, *a.end);
            else
                sqlite3_bind_null (insertStatement.handle, 9);

            const auto result = sqlite3_step (insertStatement.handle);

            // Every text value is bound as text, never NULL, so a constraint failure here comes
            // from a unique key such as id, and no row was inserted.
            if (result == SQLITE_CONSTRAINT)
                return AddResult::duplicateId;

            // Any other result, such as SQLITE_BUSY once waitForLock gives up, throws StoreError.
            check (result, SQLITE_DONE);
            return AddResult::added;
        }

        EndResult end (const std::string& id, UnixTime time) override
        {
            // The inner block runs endStatement's Reset before existsStatement is used, so only
            // one statement is in progress at a time.
            const Turn turn (*this);
            {
                Reset reset { endStatement };
                bindText (endStatement, 1, id);
                sqlite3_bind_int64 (endStatement.handle, 2, time);
                check (sqlite3_step (endStatement.handle), SQLITE_DONE);

                // sqlite3_changes counts the rows the last finished statement changed. Zero means
                // the id is missing or had already ended by `time`; the lookup below separates the
                // two.
                if (sqlite3_changes (db) > 0)
                    return EndResult::ended;
            }

            Reset reset { existsStatement };
            bindText (existsStatement, 1, id);
            const auto result = sqlite3_step (existsStatement.handle);

            if (result == SQLITE_ROW)
                return EndResult::alreadyEnded;

            check (result, SQLITE_DONE);
            return EndResult::notFound;
        }

        std::vector<Announcement> live (const std::string& plugin, UnixTime time) override
        {
            const Turn turn (*this);
            Reset reset { liveStatement };
            bindText (liveStatement, 1, plugin);
            sqlite3_bind_int64 (liveStatement.handle, 2, time);
            // listLimit is bound as ?3, so the database applies the LIMIT and the vector never
            // holds more.
            sqlite3_bind_int (liveStatement.handle, 3, listLimit);
            return readAnnouncements (liveStatement);
        }

        std::vector<Announcement> all() override
        {
            const Turn turn (*this);
            Reset reset { allStatement };
            return readAnnouncements (allStatement);
        }

        bool count (const std::string& id, Action action, const std::string& day) override
        {
            const Turn turn (*this);
            Reset reset { countStatement };
            bindText (countStatement, 1, id);
            bindText (countStatement, 2, day);
            // Exactly one of the three bound numbers is 1, so a single prepared upsert serves all
            // three actions.
            sqlite3_bind_int (countStatement.handle, 3, action == Action::shown ? 1 : 0);
            sqlite3_bind_int (countStatement.handle, 4, action == Action::clicked ? 1 : 0);
            sqlite3_bind_int (countStatement.handle, 5, action == Action::dismissed ? 1 : 0);
            check (sqlite3_step (countStatement.handle), SQLITE_DONE);
            // Zero changes means the WHERE EXISTS found no announcement. A fresh insert and an
            // upsert update each count as one change.
            return sqlite3_changes (db) > 0;
        }

        std::vector<CountRow> stats (const std::string& fromDay, const std::string& toDay) override
        {
            const Turn turn (*this);
            Reset reset { statsStatement };
            // An empty bound becomes the first or last possible day, which leaves the range open
            // on that side. The temporary strings are fine here because bindText makes SQLite copy
            // the text.
            bindText (statsStatement, 1, fromDay.empty() ? std::string ("0000-01-01") : fromDay);
            bindText (statsStatement, 2, toDay.empty() ? std::string ("9999-12-31") : toDay);

            std::vector<CountRow> rows;
            int result = SQLITE_ROW;

            // The same step loop as readAnnouncements: it stops at the first result that is not a
            // row, then requires that result to be SQLITE_DONE.
            while ((result = sqlite3_step (statsStatement.handle)) == SQLITE_ROW)
            {
                CountRow row;
                row.id = columnText (statsStatement, 0);
                row.shown = sqlite3_column_int64 (statsStatement.handle, 1);
                row.clicked = sqlite3_column_int64 (statsStatement.handle, 2);
                row.dismissed = sqlite3_column_int64 (statsStatement.handle, 3);
                rows.push_back (std::move (row));
            }

            check (result, SQLITE_DONE);
            return rows;
        }

        void ping() override
        {
            // Goes through Turn and the busy handler like any other call, so a ping keeps to the
            // caller's deadline and waits on a lock held by another process.
            const Turn turn (*this);
            Reset reset { existsStatement };
            bindText (existsStatement, 1, "");
            const auto result = sqlite3_step (existsStatement.handle);

            // A row or SQLITE_DONE both mean the database answered; only a failure result reaches
            // check and throws.
            if (result != SQLITE_ROW)
                check (result, SQLITE_DONE);
        }

    private:
        using Clock = std::chrono::steady_clock;

        // The store to oneself for one call, waited for until the caller's deadline at most.
        struct Turn
        {
            // Reads the calling thread's deadline, then waits on turnFree until no other call
            // holds the connection. With a deadline it throws StoreError if the turn is not free
            // in time, before any statement has run. Without one it waits as long as it takes.
            explicit Turn (SqliteStore& s) : store (s)
            {
                const auto deadline = StoreDeadline::current();
                std::unique_lock<std::mutex> lock (store.mutex);
                const auto free = [this] { return ! store.busy; };

                if (! deadline)
                    store.turnFree.wait (lock, free);
                else if (! store.turnFree.wait_until (lock, *deadline, free))
                    throw StoreError ("database busy: no turn before the deadline");

                store.busy = true;
                // The wait for another process's lock ends at the same deadline, or five seconds
                // from now when the thread has none.
                store.lockWaitEnds = deadline.value_or (Clock::now() + std::chrono::seconds (5));
            }

            // busy is cleared under the mutex so that a waiter's predicate sees the change. The
            // notify comes after the lock is dropped and wakes one waiter, since only one can take
            // the turn.
            ~Turn()
            {
                {
                    std::lock_guard<std::mutex> lock (store.mutex);
                    store.busy = false;
                }
                store.turnFree.notify_one();
            }

            Turn (const Turn&) = delete;
            Turn& operator= (const Turn&) = delete;

            SqliteStore& store;
        };

        // SQLite's busy handler: while another process holds the file's lock, waits in short
        // steps until the call's time is up; then the statement fails with SQLITE_BUSY.
        static int waitForLock (void* context, int attempts)
        {
            // The context is the store registered in the constructor; lockWaitEnds was set by the
            // Turn of the call that is stepping now.
            const auto& store = *static_cast<SqliteStore*> (context);

            // Returning 0 tells SQLite to stop waiting, and the statement returns SQLITE_BUSY.
            if (Clock::now() >= store.lockWaitEnds)
                return 0;

            // Sleeps 1 ms for the first ten attempts, then 5 ms. Returning 1 asks SQLite to try
            // the lock again.
            std::this_thread::sleep_for (std::chrono::milliseconds (attempts < 10 ? 1 : 5));
            return 1;
        }

        // Resets a statement and its bindings when a call is done with it.
        struct Reset
        {
            Statement& statement;
            // sqlite3_reset lets the statement run again from the start and releases what it held.
            // Clearing the bindings makes an unbound parameter NULL on the next run rather than
            // keeping the last call's value.
            ~Reset()
            {
                sqlite3_reset (statement.handle);
                sqlite3_clear_bindings (statement.handle);
            }
        };

        // Finalizes every statement before closing, since SQLite will not close a connection that
        // still has unfinalized statements. The handles and db are set to null, so a second
        // closeAll and each Statement destructor do nothing.
        void closeAll()
        {
            for (auto* s : { &insertStatement,
                             &endStatement,
                             &existsStatement,
                             &liveStatement,
                             &allStatement,
                             &countStatement,
                             &statsStatement })
            {
                sqlite3_finalize (s->handle);
                s->handle = nullptr;
            }

            sqlite3_close (db);
            db = nullptr;
        }

        // sqlite3_exec runs every statement in the text, which the multi-statement schema needs.
        // SQLite's error text is copied, then freed with sqlite3_free.
        void exec (const char* sql)
        {
            char* error = nullptr;

            if (sqlite3_exec (db, sql, nullptr, nullptr, &error) != SQLITE_OK)
            {
                const std::string message = error != nullptr ? error : sqlite3_errmsg (db);
                sqlite3_free (error);
                throw StoreError ("database set-up failed: " + message);
            }
        }

        void prepare (Statement& statement, const std::string& sql)
        {
            // Length -1 makes SQLite read the SQL up to its terminating NUL. On failure the handle
            // stays null and the connection's message is thrown.
            if (sqlite3_prepare_v3 (db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement.handle, nullptr)
                != SQLITE_OK)
                throw StoreError (std::string ("cannot prepare a statement: ") + sqlite3_errmsg (db));
        }

        static void bindText (Statement& statement, int index, const std::string& text)
        {
            // SQLITE_TRANSIENT makes SQLite copy the text at once, so temporaries may be passed.
            // The explicit length keeps any embedded NUL.
            sqlite3_bind_text (statement.handle, index, text.data(), static_cast<int> (text.size()), SQLITE_TRANSIENT);
        }

        static std::string columnText (Statement& statement, int column)
        {
            // sqlite3_column_text is called before sqlite3_column_bytes, so the byte count is that
            // of the same UTF-8 text. A NULL column yields an empty string.
            const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement.handle, column));
            return text != nullptr
                       ? std::string (text, static_cast<std::size_t> (sqlite3_column_bytes (statement.handle, column)))
                       : std::string();
        }

        // Throws with the connection's latest error message. Each step result goes through here,
        // except those a caller first turns into a result code.
        void check (int result, int expected)
        {
            if (result != expected)
                throw StoreError (std::string ("database error: ") + sqlite3_errmsg (db));
        }

        std::vector<Announcement> readAnnouncements (Statement& statement)
        {
            std::vector<Announcement> list;
            int result = SQLITE_ROW;

            while ((result = sqlite3_step (statement.handle)) == SQLITE_ROW)
            {
                Announcement a;
                a.id = columnText (statement, 0);
                a.plugin = columnText (statement, 1);
                a.type = columnText (statement, 2);
                a.title = columnText (statement, 3);
                a.message = columnText (statement, 4);
                a.linkText = columnText (statement, 5);
                a.linkUrl = columnText (statement, 6);
                a.start = sqlite3_column_int64 (statement.handle, 7);

                // A NULL ends_at leaves end empty, meaning the announcement runs until it is
                // ended.
                if (sqlite3_column_type (statement.handle, 8) != SQLITE_NULL)
                    a.end = sqlite3_column_int64 (statement.handle, 8);

                list.push_back (std::move (a));
            }

            check (result, SQLITE_DONE);
            return list;
        }

        // mutex and turnFree together hand out the turn. The connection itself is used without
        // holding mutex, only by the call that set busy.
        std::mutex mutex;
        std::condition_variable turnFree;
        bool busy = false; // a call has the connection; under mutex
        Clock::time_point lockWaitEnds; // of the call that has the connection
        sqlite3* db = nullptr;
        Statement insertStatement, endStatement, existsStatement, liveStatement, allStatement, countStatement,
            statsStatement;
    };
} // namespace

// Hands the store out through the base interface; a failure to open or set up the database reaches
// the caller as the constructor's StoreError.
std::unique_ptr<Store> openSqliteStore (const std::string& path) { return std::make_unique<SqliteStore> (path); }

} // namespace announce
