/*
 * Implements the parts that both stores share. It keeps a per-thread stack of deadlines that store
 * calls read through StoreDeadline::current. It also parses action words, does the click-through
 * arithmetic for count rows, builds the schema text and picks the store from a location.
 */
#include "Store.h"

#include <cstdio>

namespace announce
{
namespace
{
    // thread_local, so a deadline set on one thread never limits calls on another.
    thread_local std::optional<StoreDeadline::Clock::time_point> currentDeadline;
}

// Saves the outer deadline and restores it on destruction, so deadlines nest like scopes; the
// inner one applies while it lives, even if it is later than the outer one.
StoreDeadline::StoreDeadline (Clock::time_point deadline) : previous (currentDeadline) { currentDeadline = deadline; }

StoreDeadline::~StoreDeadline() { currentDeadline = previous; }

std::optional<StoreDeadline::Clock::time_point> StoreDeadline::current() { return currentDeadline; }

std::optional<Action> actionNamed (const std::string& word)
{
    if (word == "shown")
        return Action::shown;
    if (word == "clicked")
        return Action::clicked;
    if (word == "dismissed")
        return Action::dismissed;
    return std::nullopt;
}

std::optional<double> CountRow::clickThrough() const
{
    // With nothing shown there is no rate, rather than a division by zero; 1 clicked of 4 shown
    // gives 0.25.
    if (shown <= 0)
        return std::nullopt;

    return static_cast<double> (clicked) / static_cast<double> (shown);
}

std::string CountRow::clickThroughText (const std::string& none) const
{
    const auto rate = clickThrough();

    if (! rate)
        return none;

    char text[32];
    // A rate of 0.25 prints as "25.0%".
    std::snprintf (text, sizeof (text), "%.1f%%", *rate * 100.0);
    return text;
}

std::string schemaSql (const std::string& serialKey, const std::string& integer)
{
    // seq orders the rows added with equal starts. The UNIQUE id is what makes a second add of the
    // same id fail with a constraint error.
    return "CREATE TABLE IF NOT EXISTS announcements ("
           " seq "
           + serialKey
           + " PRIMARY KEY, id TEXT NOT NULL UNIQUE, plugin TEXT NOT NULL, type TEXT NOT NULL,"
             " title TEXT NOT NULL, message TEXT NOT NULL, link_text TEXT NOT NULL, link_url TEXT NOT NULL,"
             " starts_at "
           + integer + " NOT NULL, ends_at " + integer
           + ");"
             "CREATE INDEX IF NOT EXISTS announcements_by_plugin ON announcements (plugin, starts_at);"
             "CREATE TABLE IF NOT EXISTS daily_counts ("
             " announcement_id TEXT NOT NULL REFERENCES announcements (id), day TEXT NOT NULL,"
             " shown "
           + integer + " NOT NULL DEFAULT 0, clicked " + integer
           + " NOT NULL DEFAULT 0,"
             " dismissed "
           + integer + " NOT NULL DEFAULT 0, PRIMARY KEY (announcement_id, day));";
}

bool isPostgresLocation (const std::string& location)
{
    // An rfind from position 0 can only match at the start, so this is a prefix test.
    return location.rfind ("postgresql://", 0) == 0 || location.rfind ("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore (const std::string& location)
{
    if (isPostgresLocation (location))
        return openPostgresStore (location);

    // This is checked after the Postgres prefix, so only an empty SQLite file name is refused
    // here.
    if (location.empty())
        throw StoreError ("no database given");

    return openSqliteStore (location);
}

} // namespace announce
