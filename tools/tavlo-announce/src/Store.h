#pragma once

// Where announcements and their daily counts live: a SQLite file for one machine, or a
// PostgreSQL database shared by several service instances. Both keep the same two tables
// and answer the same operations; every statement is prepared once and run with bound
// values.
//
// Privacy: the counts are the only trace of the plug-ins' requests. A count row holds an
// announcement id, a day and three numbers, nothing about who asked.

#include "Formats.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace announce
{
struct Announcement
{
    std::string id, plugin, type, title, message, linkText, linkUrl;
    UnixTime start = 0;
    std::optional<UnixTime> end; // none: until ended

    bool isLiveAt (UnixTime time) const { return start <= time && (! end || time < *end); }
};

enum class Action
{
    shown,
    clicked,
    dismissed
};

std::optional<Action> actionNamed (const std::string& word);

// The counts of one announcement over a range of days.
struct CountRow
{
    std::string id;
    std::int64_t shown = 0, clicked = 0, dismissed = 0;

    // clicked / shown, or nothing while nothing was shown.
    std::optional<double> clickThrough() const;

    // The click-through rate as a percentage with one decimal ("25.0%"), or `none`.
    std::string clickThroughText (const std::string& none) const;
};

// A failure of the database itself (unreachable, full, corrupt, locked for too long). The
// operation changed nothing.
struct StoreError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A change was sent to the database and its answer never came (the connection broke or the
// deadline passed while the commit was on its way): it may or may not have been applied.
struct StoreOutcomeUnknown : StoreError
{
    using StoreError::StoreError;
};

// While one lives, the store calls made on its thread give up at `deadline`: waiting for the
// store, a lock or a connection, or for the database's answer. A call that gives up before
// its change was committed throws StoreError and changed nothing; one whose commit was
// already sent throws StoreOutcomeUnknown. Without one, calls wait as long as the database
// takes (the command line).
class StoreDeadline
{
public:
    using Clock = std::chrono::steady_clock;

    explicit StoreDeadline (Clock::time_point deadline);
    ~StoreDeadline();
    StoreDeadline (const StoreDeadline&) = delete;
    StoreDeadline& operator= (const StoreDeadline&) = delete;

    // The deadline of the innermost StoreDeadline alive on this thread, if any.
    static std::optional<Clock::time_point> current();

private:
    std::optional<Clock::time_point> previous;
};

class Store
{
public:
    virtual ~Store() = default;

    enum class AddResult
    {
        added,
        duplicateId
    };

    enum class EndResult
    {
        ended,
        notFound,
        alreadyEnded
    };

    // Most announcements one list reply carries.
    static constexpr int listLimit = 20;

    virtual AddResult add (const Announcement& announcement) = 0;

    // Ends an announcement at `time`, unless it had already ended by then.
    virtual EndResult end (const std::string& id, UnixTime time) = 0;

    // The announcements for `plugin` that are live at `time`, newest start first (the
    // later added first among equal starts), at most listLimit.
    virtual std::vector<Announcement> live (const std::string& plugin, UnixTime time) = 0;

    // Every announcement, newest start first.
    virtual std::vector<Announcement> all() = 0;

    // Adds one to the count of `action` for the announcement on `day`, atomically. False,
    // with nothing changed, if there is no such announcement.
    virtual bool count (const std::string& id, Action action, const std::string& day) = 0;

    // One row per announcement, newest start first, summed over the days from `fromDay` to
    // `toDay` inclusive ("YYYY-MM-DD"; empty means unbounded).
    virtual std::vector<CountRow> stats (const std::string& fromDay, const std::string& toDay) = 0;

    // Throws StoreError if the database can't be reached.
    virtual void ping() = 0;
};

// Opens (and on first use creates) the store at `location`: a "postgresql://" or
// "postgres://" URL, or else a SQLite file name. Throws StoreError.
std::unique_ptr<Store> openStore (const std::string& location);

bool isPostgresLocation (const std::string& location);

// The tables, in either database's words for an auto-numbered key and a 64-bit integer.
std::string schemaSql (const std::string& serialKey, const std::string& integer);

std::unique_ptr<Store> openSqliteStore (const std::string& path);
std::unique_ptr<Store> openPostgresStore (const std::string& url, int connections = 8);

} // namespace announce
