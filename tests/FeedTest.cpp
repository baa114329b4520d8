// The announcement feed against the local announcement service (tools/announcement_service.py).

#include "AnnouncementFeed.h"
#include "FeedTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using feedtest::LocalAnnouncementService;
using feedtest::nowMs;
using feedtest::runFor;
using feedtest::runUntil;
using feedtest::settings;
using List = AnnouncementFeed::List;

// EXPECT_EQ on std::optional<List> compares the lists element by element through this, so all six
// fields must match for two announcements to count as equal.
static bool operator== (const Announcement& a, const Announcement& b)
{
    return a.id == b.id && a.type == b.type && a.title == b.title && a.message == b.message && a.linkText == b.linkText
           && a.linkUrl == b.linkUrl;
}

// Gives failed assertions on announcements a readable print of every field.
static void PrintTo (const Announcement& a, std::ostream* os)
{
    *os << "{id \"" << a.id << "\", type \"" << a.type << "\", title \"" << a.title << "\", message \"" << a.message
        << "\", link \"" << a.linkText << "\" -> \"" << a.linkUrl << "\"}";
}

namespace
{
// Covers a fully filled entry, entries lacking the optional keys, an unknown key inside an entry
// and an extra top-level key.
const juce::String threeEntries = R"({"announcements": [
    {"id": "a1", "type": "news", "title": "Version 1.1", "message": "Now with more echo.", "link_text": "Read more", "link_url": "https://tavlo.example/news"},
    {"id": "a2", "title": "Second"},
    {"id": "a3", "title": "Third", "unknown": 7}
], "version": 2})";

// What parseReply must make of threeEntries. Keys that are missing become empty strings, unknown
// keys are dropped, and link_text and link_url fill the last two fields.
const List threeEntriesList {
    { "a1", "news", "Version 1.1", "Now with more echo.", "Read more", "https://tavlo.example/news" },
    { "a2", "", "Second", "", "", "" },
    { "a3", "", "Third", "", "", "" },
};

// What one fetch handed to its callback; ran is false while the callback hasn't run.
struct FetchResult
{
    // Needed because list is std::nullopt both when the callback never ran and when it ran with
    // nothing.
    bool ran = false;
    std::optional<List> list;
};

class AnnouncementFeedTest : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp skips the test body, so no test runs against a service that didn't
    // start.
    void SetUp() override { ASSERT_TRUE (service.isRunning()) << "the local announcement service did not start"; }

    void TearDown() override
    {
        // Every feed of the test is gone by now, so all its threads must end soon.
        EXPECT_TRUE (AnnouncementFeed::waitForBackgroundThreads (5000));
    }

    // Returns shared ownership because the callback may run after this returns, or never. The
    // lambda's copy keeps the FetchResult alive however late the feed calls it.
    std::shared_ptr<FetchResult> startFetch (AnnouncementFeed& feed)
    {
        auto result = std::make_shared<FetchResult>();
        auto keepResult = [result] (std::optional<List> list)
        {
            result->ran = true;
            result->list = std::move (list);
        };

        feed.fetch (std::move (keepResult));
        return result;
    }

    // Pumps the message loop for up to 10 s. A fetch that never ends comes back with ran false,
    // which the callers assert on.
    FetchResult fetchAndWait (AnnouncementFeed& feed)
    {
        auto result = startFetch (feed);
        const auto fetchEnded = [&result] { return result->ran; };
        runUntil (fetchEnded, 10000);
        return *result;
    }

    // Builds "METHOD path?query" strings, so a failed vector comparison prints every request at
    // once. The "?" is added even when the query is empty.
    static std::vector<std::string> queriesOf (const std::vector<LocalAnnouncementService::Request>& requests)
    {
        std::vector<std::string> queries;

        for (const auto& r : requests)
            queries.push_back ((r.method + " " + r.path + "?" + r.query).toStdString());

        return queries;
    }

    LocalAnnouncementService service;
    feedtest::BrowserSpy browser;
    // Declared after browser, so the reference binds to a member that is already constructed.
    juce::StringArray& opened = browser.opened;
};
} // namespace

//==============================================================================
TEST (AnnouncementReply, IsReadAsTheListOrAsNothing)
{
    struct Case
    {
        const char* name;
        juce::String reply;
        std::optional<List> expected;
    };

    // A reply counts only as an object whose "announcements" value is an array; anything else
    // gives std::nullopt. An array with no object elements still gives an empty list, which is not
    // the same as nothing.
    const Case cases[] = {
        { "three entries, in order, other keys ignored", threeEntries, threeEntriesList },
        { "empty array gives an empty list", R"({"announcements": []})", List {} },
        { "only a title", R"({"announcements": [{"title": "Hello"}]})", List { { "", "", "Hello", "", "", "" } } },
        { "number id becomes its decimal text",
          R"({"announcements": [{"id": 42, "title": "n"}]})",
          List { { "42", "", "n", "", "", "" } } },
        { "elements that are not objects are skipped",
          R"({"announcements": [1, "x", null, [], true, {"id": "kept"}]})",
          List { { "kept", "", "", "", "", "" } } },
        { "no object elements gives an empty list", R"({"announcements": [1, 2]})", List {} },
        { "top-level array", R"([{"id": "a"}])", std::nullopt },
        { "object without the key", R"({"news": [{"id": "a"}]})", std::nullopt },
        { "announcements is an object", R"({"announcements": {"id": "a"}})", std::nullopt },
        { "announcements is a string", R"({"announcements": "a"})", std::nullopt },
        { "text that is not JSON", "<html>Service unavailable</html>", std::nullopt },
        { "empty body", "", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AnnouncementFeed::parseReply (c.reply), c.expected) << c.name;
}

//==============================================================================
TEST_F (AnnouncementFeedTest, FetchReturnsTheListOrNothingForEveryKindOfFailure)
{
    // One fetch per step; each takes the next scripted reply.
    struct Step
    {
        const char* name;
        juce::var reply;
        std::optional<List> expected;
    };

    // The service hands out one scripted reply per request, in order. The first step succeeds, so
    // a later failure must give std::nullopt and not the earlier list.
    const Step steps[] = {
        { "three entries", settings ({ { "body", threeEntries } }), threeEntriesList },
        { "server error after a success", settings ({ { "mode", "fail500" } }), std::nullopt },
        { "connection closed without a reply", settings ({ { "mode", "close" } }), std::nullopt },
        { "a body that is not JSON", settings ({ { "body", "not json" } }), std::nullopt },
        { "top-level array", settings ({ { "body", R"([{"id": "a"}])" } }), std::nullopt },
        { "object without the key", settings ({ { "body", R"({"items": []})" } }), std::nullopt },
        { "empty array", settings ({ { "body", R"({"announcements": []})" } }), List {} },
    };

    juce::Array<juce::var> script;

    for (const auto& s : steps)
        script.add (s.reply);

    ASSERT_TRUE (service.control (settings ({ { "list_script", script } })));

    AnnouncementFeed feed (service.origin());
    ASSERT_TRUE (feed.isEnabled());

    for (const auto& s : steps)
    {
        const auto result = fetchAndWait (feed);
        ASSERT_TRUE (result.ran) << s.name;
        EXPECT_EQ (result.list, s.expected) << s.name;
    }

    const auto requests = service.requests();
    // Seven steps and seven requests: a failed fetch is not retried.
    ASSERT_EQ (requests.size(), std::size (steps));

    for (const auto& r : requests)
        EXPECT_EQ (r.method + " " + r.path + "?" + r.query, "GET /api/announcements?plugin=tavlo");
}

TEST_F (AnnouncementFeedTest, IdsFromTheReplyAreSentEscapedWithTheAction)
{
    // Ids that are a number, contain a space, contain & and =, or are non-ASCII (given as a JSON
    // escape).
    ASSERT_TRUE (service.control (settings ({ { "body", R"({"announcements": [
        {"id": 42}, {"id": "spring sale"}, {"id": "x&action=clicked"}, {"id": "\u00fc"}]})" } })));

    AnnouncementFeed feed (service.origin());
    const auto result = fetchAndWait (feed);
    ASSERT_TRUE (result.ran && result.list.has_value());
    ASSERT_EQ (result.list->size(), 4u);

    const char* actions[] = { "shown", "clicked", "dismissed", "shown" };

    // The ids are taken from the parsed list, so the number 42 is sent as its text.
    for (size_t i = 0; i < 4; ++i)
        feed.track ((*result.list)[i].id, actions[i]);

    // One GET for the list plus four POSTs. Each id is percent-encoded as UTF-8: a space becomes
    // %20, and & and = are encoded so the id stays one parameter value. "ü" becomes %C3%BC.
    const auto requests = service.waitForRequests (5, 10000);

    EXPECT_EQ (queriesOf (requests),
               std::vector<std::string> (
                   { "GET /api/announcements?plugin=tavlo",
                     "POST /api/analytics/announcement?announcement_id=42&action=shown",
                     "POST /api/analytics/announcement?announcement_id=spring%20sale&action=clicked",
                     "POST /api/analytics/announcement?announcement_id=x%26action%3Dclicked&action=dismissed",
                     "POST /api/analytics/announcement?announcement_id=%C3%BC&action=shown" }));
}

TEST_F (AnnouncementFeedTest, AnalyticsAreSentOneAtATimeInPostingOrder)
{
    // The service waits 0.3 s before each analytics answer.
    ASSERT_TRUE (service.control (settings ({ { "analytics_delay", 0.3 } })));

    AnnouncementFeed feed (service.origin());
    const juce::StringArray ids { "one", "two", "three", "four" };

    for (const auto& id : ids)
        feed.track (id, "shown");

    const auto requests = service.waitForRequests (4, 15000);
    ASSERT_EQ (requests.size(), 4u);

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (requests[i].query, "announcement_id=" + ids[(int) i] + "&action=shown");

        // Each request starts only after the service has answered the one before.
        if (i > 0)
        {
            // A gap of at least 0.25 s against the 0.3 s answer delay shows each request waited
            // for the previous answer. Requests sent in parallel would start almost together.
            EXPECT_GE (requests[i].time - requests[i - 1].time, 0.25) << "request " << i;
        }
    }
}

TEST_F (AnnouncementFeedTest, TrackNeverHoldsUpTheMessageThread)
{
    // Each analytics answer takes 5 s, longer than the 4 s the posted message is given to run.
    ASSERT_TRUE (service.control (settings ({ { "analytics_delay", 5.0 } })));

    auto feed = std::make_unique<AnnouncementFeed> (service.origin());
    const auto start = nowMs();

    feed->track ("slow", "shown");
    feed->track ("queued", "dismissed");

    bool posted = false;
    const auto post = [&posted] { posted = true; };
    const auto hasRun = [&posted] { return posted; };

    juce::MessageManager::callAsync (post);
    ASSERT_TRUE (runUntil (hasRun, 4000));
    // The message must run within 1 s, so the two track calls did not block the message loop while
    // the service stalled.
    EXPECT_LT (nowMs() - start, 1000.0) << "a message waited for the 5 s service";

    // Only the first request has arrived; the second is still queued behind it.
    ASSERT_EQ (service.waitForRequests (1, 5000).size(), 1u);

    // Destroyed while the first request is in flight: no wait for the service, and the
    // queued request is dropped.
    const auto destroyStart = nowMs();
    feed.reset();
    EXPECT_LT (nowMs() - destroyStart, 500.0);

    EXPECT_TRUE (AnnouncementFeed::waitForBackgroundThreads (4000)) << "the cancelled request kept its thread";
    // Only the in-flight request appears in the log; the queued one was never sent.
    EXPECT_EQ (queriesOf (service.requests()),
               std::vector<std::string> ({ "POST /api/analytics/announcement?announcement_id=slow&action=shown" }));
}

TEST_F (AnnouncementFeedTest, FeedDestroyedWhileFetchHangsGoesAtOnceAndNeverCallsBack)
{
    ASSERT_TRUE (service.control (settings ({ { "list_mode", "hang" } })));

    auto feed = std::make_unique<AnnouncementFeed> (service.origin());
    auto result = startFetch (*feed);
    // Waiting until the request reaches the service makes sure the feed is destroyed mid-request.
    ASSERT_EQ (service.waitForRequests (1, 5000).size(), 1u);

    const auto destroyStart = nowMs();
    feed.reset();
    EXPECT_LT (nowMs() - destroyStart, 500.0);

    // The request would only give up after its 5 s time-out; cancelled, its thread ends
    // well before.
    const auto waitStart = nowMs();
    EXPECT_TRUE (AnnouncementFeed::waitForBackgroundThreads (10000));
    // The thread must end in under 4 s, before the request's own 5 s time-out could have ended it.
    EXPECT_LT (nowMs() - waitStart, 4000.0);

    // Gives any callback posted to the message loop time to run. ran must stay false.
    runFor (300);
    EXPECT_FALSE (result->ran);
}

TEST_F (AnnouncementFeedTest, SilentServiceEndsTheFetchAfterTheTimeOut)
{
    ASSERT_TRUE (service.control (settings ({ { "list_mode", "hang" } })));

    AnnouncementFeed feed (service.origin());
    auto result = startFetch (feed);

    const auto fetchEnded = [&result] { return result->ran; };
    // The 20 s limit is well above the fetch's time-out. The fetch must end with its callback run
    // and no list.
    ASSERT_TRUE (runUntil (fetchEnded, 20000)) << "the fetch waited for ever";
    EXPECT_FALSE (result->list.has_value());
}

TEST_F (AnnouncementFeedTest, FetchThatEndsAfterANewerOneHandsOverNothing)
{
    // The first request gets the old list after 1.5 s; the second gets the new one at once.
    const auto slowOld = settings ({ { "body", R"({"announcements": [{"id": "old"}]})" }, { "delay", 1.5 } });
    const auto fastNew = settings ({ { "body", R"({"announcements": [{"id": "new"}]})" } });
    ASSERT_TRUE (service.control (settings ({ { "list_script", juce::Array<juce::var> { slowOld, fastNew } } })));

    AnnouncementFeed feed (service.origin());
    auto first = startFetch (feed);
    // Starting the second fetch only after the first request reached the service fixes which
    // scripted reply each fetch gets.
    ASSERT_EQ (service.waitForRequests (1, 5000).size(), 1u);
    auto second = startFetch (feed);

    const auto bothEnded = [&] { return first->ran && second->ran; };
    ASSERT_TRUE (runUntil (bothEnded, 10000));
    ASSERT_TRUE (second->list.has_value());
    EXPECT_EQ (second->list->front().id, "new");
    // The older fetch still calls back, since bothEnded required it, but with std::nullopt.
    EXPECT_FALSE (first->list.has_value()) << "the older list would replace the newer one";
}

TEST_F (AnnouncementFeedTest, QuicklyReplacedFeedsLeaveNothingBehind)
{
    // The 0.5 s delays keep every request in flight while its feed goes out of scope at the end of
    // an iteration.
    ASSERT_TRUE (
        service.control (settings ({ { "body", threeEntries }, { "list_delay", 0.5 }, { "analytics_delay", 0.5 } })));

    std::vector<std::shared_ptr<FetchResult>> abandoned;

    for (int i = 0; i < 20; ++i)
    {
        AnnouncementFeed feed (service.origin());
        abandoned.push_back (startFetch (feed));
        feed.track ("a1", "shown");

        // Every fourth feed lets its requests get under way before it is destroyed.
        if (i % 4 == 0)
            runFor (30);
    }

    AnnouncementFeed kept (service.origin());
    const auto result = fetchAndWait (kept);
    ASSERT_TRUE (result.ran);
    // The abandoned feeds must not disturb a live feed's fetch.
    EXPECT_EQ (result.list, std::optional<List> (threeEntriesList));

    // Longer than the 0.5 s delays, so replies to the abandoned requests have arrived by now.
    // TearDown then checks that their threads end.
    runFor (700);

    for (const auto& r : abandoned)
        EXPECT_FALSE (r->ran);
}

//==============================================================================
TEST_F (AnnouncementFeedTest, OnlyAbsoluteWebLinksReachTheBrowser)
{
    // Only http and https are accepted, with scheme and host in any case, and ports, queries and
    // fragments allowed.
    const juce::StringArray openable {
        "https://tavlo.example/news",
        "http://example.org",
        "HTTPS://Example.ORG:8443/a?b=c#d",
    };

    // Refused: other schemes, relative or scheme-less text, a missing host, surrounding or
    // embedded whitespace, and backslashes in place of slashes.
    const juce::StringArray refused {
        "",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "JavaScript://%0Aalert(1)",
        "data:text/html,<script>alert(1)</script>",
        "/relative/path",
        "news/item",
        "example.org",
        "ftp://example.org/file",
        "mailto:someone@example.org",
        "https:example.org",
        "https://",
        "http:///path",
        "https://user@/path",
        " https://example.org",
        "https://example.org/a b",
        "https://example.org\n",
        "https:\\\\example.org",
    };

    for (const auto& address : openable)
    {
        EXPECT_TRUE (AnnouncementFeed::isOpenableLink (address)) << address;
        EXPECT_TRUE (AnnouncementFeed::openLink (address)) << address;
    }

    for (const auto& address : refused)
    {
        EXPECT_FALSE (AnnouncementFeed::isOpenableLink (address)) << address;
        EXPECT_FALSE (AnnouncementFeed::openLink (address)) << address;
    }

    // The browser spy saw exactly the openable links, in order, so openLink never handed a refused
    // one to the browser.
    EXPECT_EQ (opened.joinIntoString ("\n"), openable.joinIntoString ("\n"));
}

TEST_F (AnnouncementFeedTest, OriginsMustBeHttpsOrLoopbackHttp)
{
    // Accepted: https with an optional trailing slash and a port, plain http only for loopback
    // hosts, and the origin the build is configured with.
    const juce::StringArray accepted {
        "https://tavlo.example", "https://tavlo.example/", "https://api.tavlo.example:8443",
        service.origin(),        "http://127.1.2.3",       "http://localhost:8080",
        "http://[::1]:8080",     TAVLO_WEB_ORIGIN,
    };

    // Refused: plain http to non-loopback hosts, hosts that only begin like a loopback name, an
    // octet above 255, a path, query or user part, and ports outside 1 to 65535.
    const juce::StringArray refused {
        "http://example.org",
        "http://127.0.0.1.example.org",
        "http://localhost.example.org",
        "http://128.0.0.1",
        "http://127.0.0.256",
        "ftp://127.0.0.1",
        "file:///tmp",
        "https://",
        "https://tavlo.example/api",
        "https://tavlo.example?x=1",
        "https://user@tavlo.example",
        "https://tavlo.example:0",
        "https://tavlo.example:99999",
        "https://tavlo example",
        "tavlo.example",
        "not an origin",
        "",
    };

    for (const auto& origin : accepted)
    {
        EXPECT_TRUE (AnnouncementFeed::isAcceptableOrigin (origin)) << origin;
        EXPECT_TRUE (AnnouncementFeed (origin).isEnabled()) << origin;
    }

    for (const auto& origin : refused)
    {
        EXPECT_FALSE (AnnouncementFeed::isAcceptableOrigin (origin)) << origin;
        EXPECT_FALSE (AnnouncementFeed (origin).isEnabled()) << origin;
    }

    EXPECT_TRUE (AnnouncementFeed().isEnabled()) << "the build's own origin is refused";
}

TEST_F (AnnouncementFeedTest, RefusedOriginMakesNoRequest)
{
    // This one would reach the service if it were used.
    AnnouncementFeed feed (service.origin() + "/somewhere");
    // Adding a path makes the origin unacceptable, even though its host and port would reach the
    // service.
    ASSERT_FALSE (feed.isEnabled());

    auto result = startFetch (feed);
    feed.track ("a1", "shown");
    runFor (700);

    // A disabled feed does not call back at all. A failing fetch, by contrast, calls back with
    // std::nullopt.
    EXPECT_FALSE (result->ran);
    EXPECT_TRUE (service.requests().empty());
}
