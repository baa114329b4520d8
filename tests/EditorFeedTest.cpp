// The announcement feed as the plug-in window runs it: fetched when a window opens, the
// first entry shown in the banner, its link and close mark, and what goes to the local
// announcement service (tools/announcement_service.py), including windows and processors
// that go away while requests are still running.

#include "ControlsTestSupport.h"
#include "FeedTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using feedtest::LocalAnnouncementService;
using feedtest::nowMs;
using feedtest::runFor;
using feedtest::runUntil;
using feedtest::settings;

namespace
{
const juce::String threeEntries = R"({"announcements": [
    {"id": "a1", "type": "news", "title": "Version 1.1", "message": "Now with more echo.", "link_text": "Read more", "link_url": "https://tavlo.example/news"},
    {"id": "a2", "title": "Second"},
    {"id": "a3", "title": "Third"}
]})";

// Where the banner's areas are in the window: the banner sits at (10, 5), 393 x 50.
const juce::Point<float> closeMark { 10.0f + 373.0f, 5.0f + 25.0f };
const juce::Point<float> linkText { 10.0f + 278.0f, 5.0f + 25.0f };

const juce::String analyticsPath = "/api/analytics/announcement";

std::vector<std::string> idsOf (const std::vector<Announcement>& list)
{
    std::vector<std::string> ids;

    for (const auto& a : list)
        ids.push_back (a.id.toStdString());

    return ids;
}

// The analytics requests the service has seen, as their queries, in order of arrival.
std::vector<std::string> analyticsOf (const std::vector<LocalAnnouncementService::Request>& requests)
{
    std::vector<std::string> queries;

    for (const auto& r : requests)
        if (r.method == "POST" && r.path == analyticsPath)
            queries.push_back (r.query.toStdString());

    return queries;
}

size_t listRequestsOf (const std::vector<LocalAnnouncementService::Request>& requests)
{
    return (size_t) std::count_if (requests.begin(),
                                   requests.end(),
                                   [] (const auto& r) { return r.method == "GET" && r.path == "/api/announcements"; });
}

// Runs the message loop until a message posted now has run; returns how long that took.
double messageDelayMs()
{
    bool ran = false;
    const auto start = nowMs();

    juce::MessageManager::callAsync ([&ran] { ran = true; });

    const auto hasRun = [&ran] { return ran; };
    runUntil (hasRun, 10000);
    return nowMs() - start;
}

class EditorFeedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning()) << "the local announcement service did not start";

        processor = makeProcessor();
    }

    void TearDown() override
    {
        closeWindow();
        processor.reset();

        // Every feed of the test is gone by now, so all its threads must end soon.
        EXPECT_TRUE (AnnouncementFeed::waitForBackgroundThreads (5000));
    }

    std::unique_ptr<TAVLOAudioProcessor> makeProcessor() const
    {
        auto p = std::make_unique<TAVLOAudioProcessor>();
        p->feed = std::make_unique<AnnouncementFeed> (service.origin());
        return p;
    }

    // Opens a window as a host does: the processor knows it as its active editor.
    TAVLOAudioProcessorEditor& openWindow()
    {
        closeWindow();
        window.reset (processor->createEditorIfNeeded());
        auto* editor = dynamic_cast<TAVLOAudioProcessorEditor*> (window.get());
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    void closeWindow()
    {
        if (window == nullptr)
            return;

        processor->editorBeingDeleted (window.get());
        window.reset();
    }

    TAVLOAudioProcessorEditor* editor() const { return dynamic_cast<TAVLOAudioProcessorEditor*> (window.get()); }

    AnnouncementBanner* banner() const { return editor() != nullptr ? editor()->announcementBanner.get() : nullptr; }

    bool waitForBanner (int timeoutMs = 5000) const
    {
        const auto shown = [this] { return banner() != nullptr; };
        return runUntil (shown, timeoutMs);
    }

    bool waitForNoBanner (int timeoutMs) const
    {
        const auto gone = [this] { return banner() == nullptr; };
        return runUntil (gone, timeoutMs);
    }

    // The banner is a visible child of the window, in front of everything else and laid
    // out where the window puts it.
    void expectBannerInPlace() const
    {
        auto* b = banner();
        ASSERT_NE (b, nullptr);
        EXPECT_TRUE (b->isVisible());
        EXPECT_EQ (b->getParentComponent(), editor());

        // Above every other child but the glow, which takes no mouse input.
        const auto index = editor()->getIndexOfChildComponent (b);
        EXPECT_GE (index, 0);

        for (int i = index + 1; i < editor()->getNumChildComponents(); ++i)
            EXPECT_EQ (editor()->getChildComponent (i), editor()->glowOverlay.get()) << "child " << i;
        EXPECT_EQ (b->getBounds(), juce::Rectangle<int> (10, 5, 393, 50));
    }

    LocalAnnouncementService service;
    feedtest::BrowserSpy browser;
    juce::StringArray& opened = browser.opened;
    std::unique_ptr<TAVLOAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> window;
};
} // namespace

//==============================================================================
TEST_F (EditorFeedTest, EachWindowShowsTheFirstEntryOfTheListItKeeps)
{
    struct Case
    {
        const char* name;
        const char* mode;
        juce::String body;
        std::vector<std::string> listAfter;
        juce::String shownTitle; // empty: no banner
    };

    const Case cases[] = {
        { "three entries again", "ok", threeEntries, { "a1", "a2", "a3" }, "Version 1.1" },
        { "a new list",
          "ok",
          R"({"announcements": [{"id": "b1", "title": "New"}, 17, "x", {"id": "b2"}]})",
          { "b1", "b2" },
          "New" },
        { "only a title", "ok", R"({"announcements": [{"title": "Only a title"}]})", { "" }, "Only a title" },
        { "empty array", "ok", R"({"announcements": []})", {}, "" },
        { "no object elements", "ok", R"({"announcements": [1, "two", null]})", {}, "" },
        { "server error", "fail500", threeEntries, { "a1", "a2", "a3" }, "Version 1.1" },
        { "connection closed", "close", threeEntries, { "a1", "a2", "a3" }, "Version 1.1" },
        { "not JSON", "ok", "<html>maintenance</html>", { "a1", "a2", "a3" }, "Version 1.1" },
        { "top-level array", "ok", R"([{"id": "z", "title": "Z"}])", { "a1", "a2", "a3" }, "Version 1.1" },
        { "object without the key",
          "ok",
          R"({"items": [{"id": "z", "title": "Z"}]})",
          { "a1", "a2", "a3" },
          "Version 1.1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        closeWindow();
        processor = makeProcessor();

        // A first window finds three entries, shows the first and keeps them all.
        ASSERT_TRUE (
            service.control (settings ({ { "body", threeEntries }, { "list_mode", "ok" }, { "clear_log", true } })));
        openWindow();
        ASSERT_TRUE (waitForBanner());
        expectBannerInPlace();
        EXPECT_EQ (banner()->announcement.id, "a1");
        EXPECT_EQ (banner()->announcement.message, "Now with more echo.");
        EXPECT_EQ (banner()->announcement.linkUrl, "https://tavlo.example/news");
        EXPECT_EQ (idsOf (processor->announcements), std::vector<std::string> ({ "a1", "a2", "a3" }));
        ASSERT_EQ (analyticsOf (service.waitForRequests (2, 5000)).size(), 1u);
        closeWindow();

        // The next window gets the reply of the case.
        ASSERT_TRUE (
            service.control (settings ({ { "body", c.body }, { "list_mode", c.mode }, { "clear_log", true } })));
        openWindow();

        if (c.shownTitle.isNotEmpty())
        {
            ASSERT_TRUE (waitForBanner());
        }
        else
        {
            const auto cleared = [this] { return processor->announcements.empty(); };
            ASSERT_TRUE (runUntil (cleared, 5000));
        }

        runFor (200); // nothing else is on its way
        EXPECT_EQ (idsOf (processor->announcements), c.listAfter);
        EXPECT_EQ (listRequestsOf (service.requests()), 1u);

        if (c.shownTitle.isEmpty())
        {
            EXPECT_EQ (banner(), nullptr);
            EXPECT_EQ (analyticsOf (service.requests()), std::vector<std::string>());
            continue;
        }

        expectBannerInPlace();
        EXPECT_EQ (banner()->announcement.title, c.shownTitle);

        // The banner shows a copy of the first entry, all six fields.
        const auto& first = processor->announcements.front();
        const auto& shown = banner()->announcement;
        EXPECT_TRUE (shown.id == first.id && shown.type == first.type && shown.title == first.title
                     && shown.message == first.message && shown.linkText == first.linkText
                     && shown.linkUrl == first.linkUrl);

        const auto seen = service.waitForRequests (2, 5000);
        EXPECT_EQ (analyticsOf (seen),
                   std::vector<std::string> ({ "announcement_id=" + first.id.toStdString() + "&action=shown" }));
    }
}

TEST_F (EditorFeedTest, IdsAreSentAsTextWithTheirEscapes)
{
    struct Case
    {
        const char* idJson;
        const char* sentId;
    };

    const Case cases[] = {
        { "42", "42" },
        { R"("spring sale")", "spring%20sale" },
        { R"("a&action=clicked")", "a%26action%3Dclicked" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.idJson);
        const auto body = juce::String (R"({"announcements": [{"id": )") + c.idJson + R"(, "title": "T"}]})";
        ASSERT_TRUE (service.control (settings ({ { "body", body }, { "clear_log", true } })));

        openWindow();
        ASSERT_TRUE (waitForBanner());
        banner()->onDismiss (banner()->announcement.id);

        const auto prefix = std::string ("announcement_id=") + c.sentId;
        EXPECT_EQ (analyticsOf (service.waitForRequests (3, 5000)),
                   std::vector<std::string> ({ prefix + "&action=shown", prefix + "&action=dismissed" }));
    }
}

TEST_F (EditorFeedTest, DismissalRemovesTheBannerAtOnceAndReportsTheId)
{
    ASSERT_TRUE (service.control (settings ({ { "body", threeEntries }, { "analytics_delay", 2.0 } })));

    {
        auto& editor = openWindow();
        controls_testing::MouseRig mouse (editor);
        ASSERT_TRUE (mouse.isReady());
        ASSERT_TRUE (waitForBanner());

        mouse.click (closeMark);

        // Hidden by the press itself, gone with the next messages, long before the service
        // answers the reports.
        ASSERT_NE (banner(), nullptr) << "deleted inside its own mouse handler";
        EXPECT_FALSE (banner()->isVisible());
        const auto start = nowMs();
        EXPECT_TRUE (waitForNoBanner (1000));
        EXPECT_LT (nowMs() - start, 1000.0);
        EXPECT_EQ (opened.size(), 0);
    }

    EXPECT_EQ (analyticsOf (service.waitForRequests (3, 8000)),
               std::vector<std::string> ({ "announcement_id=a1&action=shown", "announcement_id=a1&action=dismissed" }));

    // The entry stays in the list, and the next window shows it again.
    EXPECT_EQ (idsOf (processor->announcements), std::vector<std::string> ({ "a1", "a2", "a3" }));
    openWindow();
    ASSERT_TRUE (waitForBanner());
    EXPECT_EQ (banner()->announcement.id, "a1");
}

TEST_F (EditorFeedTest, OnlyAbsoluteWebLinksAreOpenedButEveryClickIsReported)
{
    struct Case
    {
        juce::String link;
        bool opens;
    };

    const Case cases[] = {
        { "https://tavlo.example/news", true },
        { "http://127.0.0.1:9/page?x=1", true },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "", false },
        { "news/item", false },
        { "/relative/path", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        opened.clear();

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", "L");
        entry->setProperty ("title", "Link");
        entry->setProperty ("link_text", "Open");
        entry->setProperty ("link_url", c.link);
        const auto body =
            juce::JSON::toString (settings ({ { "announcements", juce::Array<juce::var> { juce::var (entry) } } }));
        ASSERT_TRUE (service.control (settings ({ { "body", body }, { "clear_log", true } })));

        auto& editor = openWindow();
        controls_testing::MouseRig mouse (editor);
        ASSERT_TRUE (mouse.isReady());
        ASSERT_TRUE (waitForBanner());
        ASSERT_EQ (banner()->announcement.linkUrl, c.link);

        mouse.click (linkText);
        EXPECT_TRUE (waitForNoBanner (1000));

        EXPECT_EQ (opened, c.opens ? juce::StringArray (c.link) : juce::StringArray());
        EXPECT_EQ (analyticsOf (service.waitForRequests (3, 5000)),
                   std::vector<std::string> ({ "announcement_id=L&action=shown", "announcement_id=L&action=clicked" }));
    }
}

TEST_F (EditorFeedTest, WindowClosedWhileTheFetchRunsShowsNothingButKeepsTheList)
{
    ASSERT_TRUE (service.control (settings ({ { "body", threeEntries }, { "list_delay", 1.0 } })));

    openWindow();
    ASSERT_EQ (listRequestsOf (service.waitForRequests (1, 5000)), 1u);
    closeWindow();

    const auto listed = [this] { return processor->announcements.size() == 3; };
    ASSERT_TRUE (runUntil (listed, 5000));
    runFor (300);

    EXPECT_EQ (idsOf (processor->announcements), std::vector<std::string> ({ "a1", "a2", "a3" }));
    EXPECT_EQ (analyticsOf (service.requests()), std::vector<std::string>()) << "a banner was shown";

    // The next window, against a service that now fails, shows the kept list.
    ASSERT_TRUE (service.control (settings ({ { "list_mode", "fail500" }, { "list_delay", 0.0 } })));
    openWindow();
    ASSERT_TRUE (waitForBanner());
    EXPECT_EQ (banner()->announcement.id, "a1");
}

TEST_F (EditorFeedTest, SlowServiceNeverHoldsUpTheMessageThread)
{
    // The list request gives up at its 5 s time-out just as the service answers; either
    // way the window then shows the first entry of the list kept from before.
    ASSERT_TRUE (
        service.control (settings ({ { "body", threeEntries }, { "list_delay", 5.0 }, { "analytics_delay", 5.0 } })));
    processor->announcements = { { "a1", "news", "Version 1.1", "", "", "" } };

    // Opening never waits for the service (building the window itself can take a second
    // under the sanitizers, so the bound is well short of the service's 5 s instead).
    const auto opening = nowMs();
    openWindow();
    EXPECT_LT (nowMs() - opening, 4000.0);

    // While the list request waits on the service.
    ASSERT_EQ (service.waitForRequests (1, 5000).size(), 1u);
    const auto duringList = messageDelayMs();
    RecordProperty ("message_delay_during_list_ms", juce::String (duringList, 1).toStdString());
    EXPECT_LT (duringList, 1000.0);

    // While "shown" waits on the service.
    ASSERT_TRUE (waitForBanner (10000));
    ASSERT_EQ (service.waitForRequests (2, 5000).size(), 2u);
    const auto duringShown = messageDelayMs();
    RecordProperty ("message_delay_during_shown_ms", juce::String (duringShown, 1).toStdString());
    EXPECT_LT (duringShown, 1000.0);

    // While "shown" and then "dismissed" wait on the service.
    const auto dismissing = nowMs();
    banner()->onDismiss (banner()->announcement.id);
    EXPECT_LT (messageDelayMs(), 1000.0);
    EXPECT_TRUE (waitForNoBanner (1000));
    RecordProperty ("banner_removal_ms", juce::String (nowMs() - dismissing, 1).toStdString());
    EXPECT_LT (nowMs() - dismissing, 1000.0);

    EXPECT_EQ (analyticsOf (service.waitForRequests (3, 10000)),
               std::vector<std::string> ({ "announcement_id=a1&action=shown", "announcement_id=a1&action=dismissed" }));
}

TEST_F (EditorFeedTest, BannerIsInPlaceBeforeShownIsAnswered)
{
    ASSERT_TRUE (service.control (settings ({ { "body", threeEntries }, { "analytics_delay", 3.0 } })));

    const auto opening = nowMs();
    openWindow();
    ASSERT_TRUE (waitForBanner (5000));

    // Laid out and visible well within the 3 s the service takes to answer "shown".
    expectBannerInPlace();
    RecordProperty ("banner_in_place_ms", juce::String (nowMs() - opening, 1).toStdString());
    EXPECT_LT (nowMs() - opening, 2000.0);
    EXPECT_EQ (analyticsOf (service.waitForRequests (2, 5000)),
               std::vector<std::string> ({ "announcement_id=a1&action=shown" }));
}

TEST_F (EditorFeedTest, ProcessorDeletedWhileARequestHangsGoesAtOnce)
{
    struct Case
    {
        const char* name;
        const char* setting;
        bool bannerFirst;
    };

    const Case cases[] = {
        { "list request hangs", "list_mode", false },
        { "shown report hangs", "analytics_mode", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service.control (settings ({ { "body", threeEntries },
                                                  { "list_mode", "ok" },
                                                  { "analytics_mode", "ok" },
                                                  { c.setting, "hang" },
                                                  { "clear_log", true } })));

        processor = makeProcessor();
        openWindow();
        ASSERT_EQ (service.waitForRequests (c.bannerFirst ? 2 : 1, 5000).size(), c.bannerFirst ? 2u : 1u);
        EXPECT_EQ (banner() != nullptr, c.bannerFirst);

        closeWindow();
        const auto deleting = nowMs();
        processor.reset();
        RecordProperty (std::string ("processor_deletion_ms_") + c.setting,
                        juce::String (nowMs() - deleting, 1).toStdString());
        EXPECT_LT (nowMs() - deleting, 500.0);

        // The cancelled request ends its thread well before its 5 s time-out, and nothing
        // posted for the deleted window or processor does anything.
        const auto waiting = nowMs();
        EXPECT_TRUE (AnnouncementFeed::waitForBackgroundThreads (10000));
        RecordProperty (std::string ("threads_ended_ms_") + c.setting,
                        juce::String (nowMs() - waiting, 1).toStdString());
        EXPECT_LT (nowMs() - waiting, 4000.0);
        runFor (300);
    }
}

TEST_F (EditorFeedTest, WindowsReopenedQuicklyAgainstASlowServiceLeaveOneConsistentList)
{
    ASSERT_TRUE (
        service.control (settings ({ { "body", threeEntries }, { "list_delay", 0.3 }, { "analytics_delay", 0.3 } })));

    juce::Random random (7);

    for (int i = 0; i < 20; ++i)
    {
        openWindow();
        runFor (random.nextInt (60));
        closeWindow();
    }

    openWindow();
    ASSERT_TRUE (waitForBanner (5000));
    expectBannerInPlace();
    EXPECT_EQ (banner()->announcement.id, "a1");

    runFor (800); // the fetches of the closed windows end
    EXPECT_EQ (idsOf (processor->announcements), std::vector<std::string> ({ "a1", "a2", "a3" }));

    // Each window asked at most once, and the last one reported its banner.
    const auto seen = service.requests();
    EXPECT_GE (listRequestsOf (seen), 2u);
    EXPECT_LE (listRequestsOf (seen), 21u);
    EXPECT_GE (analyticsOf (seen).size(), 1u);
}

TEST_F (EditorFeedTest, SwitchedOffFeedShowsNothingEvenWithAKeptList)
{
    const juce::String refusedOrigins[] = {
        "ftp://127.0.0.1:" + service.origin().fromLastOccurrenceOf (":", false, false),
        service.origin() + "/api",
        "http://tavlo.example",
    };

    ASSERT_TRUE (service.control (settings ({ { "body", threeEntries } })));

    for (const auto& origin : refusedOrigins)
    {
        SCOPED_TRACE (origin);
        processor->announcements = { { "kept", "", "Kept", "", "", "" } };
        processor->feed = std::make_unique<AnnouncementFeed> (origin);
        ASSERT_FALSE (processor->feed->isEnabled());

        openWindow();
        runFor (500);
        EXPECT_EQ (banner(), nullptr);
        EXPECT_EQ (idsOf (processor->announcements), std::vector<std::string> ({ "kept" }));
    }

    processor->feed.reset();
    openWindow();
    runFor (300);
    EXPECT_EQ (banner(), nullptr);

    EXPECT_TRUE (service.requests().empty());

    // The same window with a working feed does show the kept entry when the service fails.
    ASSERT_TRUE (service.control (settings ({ { "list_mode", "fail500" } })));
    processor->feed = std::make_unique<AnnouncementFeed> (service.origin());
    openWindow();
    ASSERT_TRUE (waitForBanner());
    EXPECT_EQ (banner()->announcement.id, "kept");
}
