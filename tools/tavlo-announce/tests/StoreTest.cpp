// The store operations, each case against SQLite and PostgreSQL.

#include "TestDatabase.h"

#include <thread>

using namespace announce;
using announce_test::Backend;
using announce_test::TestDatabase;

namespace
{
// A fixed time lets the liveness boundaries be placed exactly on it.
constexpr UnixTime now = 1'800'000'000; // a fixed "now" for the live checks
constexpr UnixTime hour = 3600;

// Unlike the shared helper, this one takes an optional end time.
Announcement make (const std::string& id,
                   UnixTime start,
                   std::optional<UnixTime> end = std::nullopt,
                   const std::string& plugin = "tavlo")
{
    return { id, plugin, "news", "Title " + id, "Message " + id, "More", "https://tavlo.example/" + id, start, end };
}

std::vector<std::string> idsOf (const std::vector<Announcement>& list)
{
    std::vector<std::string> ids;
    for (const auto& a : list)
        ids.push_back (a.id);
    return ids;
}

// Each case gets a fresh database for its backend and an empty store on it.
class StoreTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        ANNOUNCE_REQUIRE_DATABASE (database);
        store = openStore (database.location);
    }

    TestDatabase database { GetParam() };
    std::unique_ptr<Store> store;
};
} // namespace

TEST_P (StoreTest, LiveListHoldsOnlyLiveEntriesOfThePluginNewestFirst)
{
    struct Case
    {
        Announcement announcement;
        bool listed;
    };

    // Each case states whether live("tavlo", now) includes it: a start equal to now is listed
    // while an end equal to now is not, a future start is not listed, and plug-in names match
    // case-sensitively.
    const Case cases[] = {
        { make ("old", now - 48 * hour), true },
        { make ("newest", now - hour), true },
        { make ("same-start-first", now - 2 * hour), true },
        { make ("same-start-second", now - 2 * hour), true }, // added later: listed first
        { make ("starts-now", now), true },
        { make ("ends-later", now - 3 * hour, now + 1), true },
        { make ("ends-now", now - 3 * hour, now), false },
        { make ("ended", now - 5 * hour, now - 4 * hour), false },
        { make ("scheduled", now + 1), false },
        { make ("other-plugin", now - hour, std::nullopt, "other"), false },
        { make ("case-differs", now - hour, std::nullopt, "TAVLO"), false },
    };

    for (const auto& c : cases)
        ASSERT_EQ (store->add (c.announcement), Store::AddResult::added) << c.announcement.id;

    // Ordered by start, newest first, and for equal starts the later-added first; "ends-later"
    // started three hours ago, so it follows the two-hour pair.
    EXPECT_EQ (idsOf (store->live ("tavlo", now)),
               (std::vector<std::string> {
                   "starts-now", "newest", "same-start-second", "same-start-first", "ends-later", "old" }));
    EXPECT_EQ (idsOf (store->live ("other", now)), (std::vector<std::string> { "other-plugin" }));
    EXPECT_TRUE (store->live ("nobody", now).empty());
    // all() returns every entry, ended, scheduled or of another plug-in.
    EXPECT_EQ (store->all().size(), std::size (cases));

    // Every field comes back as it went in.
    const auto listed = store->live ("tavlo", now);
    const auto& first = listed.front();
    const auto expected = make ("starts-now", now);
    // Compared field by field, leaving out end, an optional checked on its own below.
    EXPECT_EQ (
        std::tie (
            first.id, first.plugin, first.type, first.title, first.message, first.linkText, first.linkUrl, first.start),
        std::tie (expected.id,
                  expected.plugin,
                  expected.type,
                  expected.title,
                  expected.message,
                  expected.linkText,
                  expected.linkUrl,
                  expected.start));
    EXPECT_FALSE (first.end.has_value());
}

TEST_P (StoreTest, TextIsStoredVerbatim)
{
    auto a = make ("quotes", now - hour);
    // Text with meaning in SQL or as placeholders, plus multi-byte UTF-8, must come back byte for
    // byte.
    a.title = "Robert'); DROP TABLE announcements; --";
    a.message = "Ünïcödé ✓ \"quoted\" \\ back slash, 100% $1 ?1";
    a.linkUrl = "https://tavlo.example/a?b=c&d=%20e";
    ASSERT_EQ (store->add (a), Store::AddResult::added);

    const auto listed = store->live ("tavlo", now);
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].title, a.title);
    EXPECT_EQ (listed[0].message, a.message);
    EXPECT_EQ (listed[0].linkUrl, a.linkUrl);
}

TEST_P (StoreTest, ListIsCappedToTheNewest)
{
    // Starts rise with i, so the last added is newest; of listLimit + 5 entries the five oldest,
    // n0 to n4, fall off, leaving n5 last.
    for (int i = 0; i < Store::listLimit + 5; ++i)
        ASSERT_EQ (store->add (make ("n" + std::to_string (i), now - 100 + i)), Store::AddResult::added);

    const auto listed = store->live ("tavlo", now);
    ASSERT_EQ (listed.size(), static_cast<std::size_t> (Store::listLimit));
    EXPECT_EQ (listed.front().id, "n" + std::to_string (Store::listLimit + 4));
    EXPECT_EQ (listed.back().id, "n5");
}

TEST_P (StoreTest, DuplicateIdIsRefusedAndTheFirstKept)
{
    ASSERT_EQ (store->add (make ("dup", now - hour)), Store::AddResult::added);
    // Same id but a different plug-in, start and title; add must report duplicateId and leave the
    // first entry unchanged.
    auto second = make ("dup", now - 1, std::nullopt, "other");
    second.title = "Replacement";
    EXPECT_EQ (store->add (second), Store::AddResult::duplicateId);

    const auto all = store->all();
    ASSERT_EQ (all.size(), 1u);
    EXPECT_EQ (all[0].title, "Title dup");
    EXPECT_EQ (all[0].plugin, "tavlo");
}

TEST_P (StoreTest, EndTakesAnAnnouncementOffTheListOnce)
{
    ASSERT_EQ (store->add (make ("a", now - hour)), Store::AddResult::added);
    ASSERT_EQ (store->add (make ("b", now - 2 * hour, now + hour)), Store::AddResult::added);
    ASSERT_EQ (store->add (make ("gone", now - 3 * hour, now - hour)), Store::AddResult::added);

    // A second end reports alreadyEnded; an entry whose planned end is still ahead can be ended
    // early; one already past its end is alreadyEnded, and an unknown id is notFound.
    EXPECT_EQ (store->end ("a", now), Store::EndResult::ended);
    EXPECT_EQ (store->end ("a", now + 10), Store::EndResult::alreadyEnded);
    EXPECT_EQ (store->end ("b", now), Store::EndResult::ended); // an earlier end than planned
    EXPECT_EQ (store->end ("gone", now), Store::EndResult::alreadyEnded);
    EXPECT_EQ (store->end ("missing", now), Store::EndResult::notFound);

    EXPECT_TRUE (store->live ("tavlo", now).empty());
    // One second earlier both "a" and "b" are still live, since their end is now set to now; "a"
    // started later, so it comes first.
    EXPECT_EQ (idsOf (store->live ("tavlo", now - 1)), (std::vector<std::string> { "a", "b" }));

    for (const auto& a : store->all())
    {
        if (a.id == "gone")
        {
            // Ending an already ended entry must keep its original end.
            EXPECT_EQ (a.end, std::optional<UnixTime> (now - hour)) << "an ended announcement's end moved";
        }
    }
}

TEST_P (StoreTest, CountsAddUpPerDayAndRangesPickTheirDays)
{
    // "x" starts ten days and "y" one day before now; the day keys counted below are independent
    // of those starts.
    ASSERT_EQ (store->add (make ("x", now - 10 * 24 * hour)), Store::AddResult::added);
    ASSERT_EQ (store->add (make ("y", now - 24 * hour)), Store::AddResult::added);

    const struct
    {
        const char* id;
        Action action;
        const char* day;
        int times;
    } counts[] = {
        { "x", Action::shown, "2026-03-01", 4 },   { "x", Action::clicked, "2026-03-01", 1 },
        { "x", Action::shown, "2026-03-02", 6 },   { "x", Action::dismissed, "2026-03-02", 2 },
        { "x", Action::clicked, "2026-03-03", 2 }, { "y", Action::shown, "2026-03-03", 3 },
    };

    // Each call records one action on one day and returns true for a known id.
    for (const auto& c : counts)
        for (int i = 0; i < c.times; ++i)
            ASSERT_TRUE (store->count (c.id, c.action, c.day));

    // An unknown id counts nothing anywhere.
    EXPECT_FALSE (store->count ("nobody", Action::shown, "2026-03-01"));

    // Empty bounds are open; from 2026-03-02 on, for example, "x" has 6 shown, 2 clicked (on
    // 03-03) and 2 dismissed. A range with no counts still lists every announcement, with zeros.
    const struct
    {
        const char *from, *to;
        std::vector<CountRow> expected; // newest start first: y, then x
    } ranges[] = {
        { "", "", { { "y", 3, 0, 0 }, { "x", 10, 3, 2 } } },
        { "2026-03-01", "2026-03-01", { { "y", 0, 0, 0 }, { "x", 4, 1, 0 } } },
        { "2026-03-02", "", { { "y", 3, 0, 0 }, { "x", 6, 2, 2 } } },
        { "", "2026-03-02", { { "y", 0, 0, 0 }, { "x", 10, 1, 2 } } },
        { "2026-04-01", "2026-04-30", { { "y", 0, 0, 0 }, { "x", 0, 0, 0 } } },
    };

    for (const auto& r : ranges)
    {
        SCOPED_TRACE (std::string (r.from) + " to " + r.to);
        const auto rows = store->stats (r.from, r.to);
        ASSERT_EQ (rows.size(), r.expected.size());

        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ (
                std::tie (rows[i].id, rows[i].shown, rows[i].clicked, rows[i].dismissed),
                std::tie (r.expected[i].id, r.expected[i].shown, r.expected[i].clicked, r.expected[i].dismissed));
    }
}

TEST_P (StoreTest, TwoStoresCountingAtOnceLoseNothing)
{
    ASSERT_EQ (store->add (make ("busy", now - hour)), Store::AddResult::added);
    auto second = openStore (database.location);

    // Eight threads of 150 counts, 1200 in all, split over two stores on one database.
    constexpr int threadsPerStore = 4, countsPerThread = 150;
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };

    for (auto* s : { store.get(), second.get() })
        for (int t = 0; t < threadsPerStore; ++t)
            threads.emplace_back (
                [s, t, &failures]
                {
                    // (t + i) % 3 == 0 picks a click; since 150 is a multiple of 3, each thread
                    // clicks exactly 50 times whatever its t.
                    for (int i = 0; i < countsPerThread; ++i)
                        if (! s->count ("busy", (t + i) % 3 == 0 ? Action::clicked : Action::shown, "2026-05-05"))
                            ++failures;
                });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (failures.load(), 0);
    const auto rows = store->stats ("", "");
    ASSERT_EQ (rows.size(), 1u);
    // Every third count of each thread is a click.
    EXPECT_EQ (rows[0].clicked, 2 * threadsPerStore * countsPerThread / 3);
    // 1200 / 3 gives 400 clicks and 800 shown, with both divisions exact.
    EXPECT_EQ (rows[0].shown, 2 * threadsPerStore * countsPerThread * 2 / 3);
}

// Runs every case once per backend, named with backendName.
INSTANTIATE_TEST_SUITE_P (Stores,
                          StoreTest,
                          ::testing::Values (Backend::sqlite, Backend::postgres),
                          announce_test::backendName);
