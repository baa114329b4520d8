// The plug-in window against the real announcement service (tools/tavlo-announce) on
// loopback, with its own SQLite store: the banner shows the newest live announcement for
// this plug-in, "shown" is counted once, and a click on the link counts "clicked".

#include "ControlsTestSupport.h"
#include "FeedTestSupport.h"

#include <gtest/gtest.h>

using feedtest::runFor;
using feedtest::runUntil;

namespace
{
// tavlo-announce with a database in a fresh directory; serve runs while the object lives.
class AnnounceService
{
public:
    // getNonexistentChildFile picks an unused name under the temp directory, so each service
    // object gets its own database.
    AnnounceService()
    {
        directory =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavlo-e2e", "");
        directory.createDirectory();
        database = directory.getChildFile ("announcements.db").getFullPathName();
    }

    // serve is killed and given up to 5 s to finish before the directory and its database are
    // deleted.
    ~AnnounceService()
    {
        if (server.isRunning())
        {
            server.kill();
            server.waitForProcessToFinish (5000);
        }

        directory.deleteRecursively();
    }

    // Runs a command of the tool against the database; its output, or nothing on failure.
    std::optional<juce::String> tool (juce::StringArray arguments) const
    {
        // The tool path goes first, and --db with the database goes right after the subcommand.
        // For example {"stats", "--json"} becomes {path, "stats", "--db", database, "--json"}.
        arguments.insert (0, TAVLO_ANNOUNCE_PATH);
        arguments.insert (2, "--db");
        arguments.insert (3, database);

        juce::ChildProcess process;
        if (! process.start (arguments, juce::ChildProcess::wantStdOut))
            return std::nullopt;

        // All output is read first, then the process gets up to 10 s. A nonzero exit code becomes
        // nullopt, just as a failed start does.
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (10000);
        if (process.getExitCode() != 0)
            return std::nullopt;
        return output;
    }

    bool add (const juce::String& id,
              const juce::String& plugin,
              juce::Time start,
              std::optional<juce::Time> end = {}) const
    {
        // Title, message, link text and URL are all built from the id, so the test can check every
        // banner field knowing only the id.
        juce::StringArray arguments { "add",
                                      "--id",
                                      id,
                                      "--title",
                                      "Title " + id,
                                      "--message",
                                      "Message " + id,
                                      "--link-text",
                                      "Read " + id,
                                      "--link-url",
                                      "https://tavlo.example/news/" + id,
                                      "--plugin",
                                      plugin,
                                      "--start",
                                      start.toISO8601 (true) };
        // --end is added only when an end time is given.
        if (end)
            arguments.addArray ({ "--end", end->toISO8601 (true) });
        return tool (arguments).has_value();
    }

    bool start()
    {
        // Port 0 is passed on the command line, and readListeningPort then reads the port the
        // server reports on its output.
        if (! server.start (juce::StringArray { TAVLO_ANNOUNCE_PATH, "serve", "--db", database, "--port", "0" },
                            juce::ChildProcess::wantStdOut))
            return false;

        port = feedtest::readListeningPort (server);
        // A port of 0 or less means none was read, so start reports failure.
        return port > 0;
    }

    juce::String origin() const { return "http://127.0.0.1:" + juce::String (port); }

    // shown, clicked and dismissed of one announcement, from `stats --json`.
    std::array<int, 3> counts (const juce::String& id) const
    {
        const auto output = tool ({ "stats", "--json" });
        // A failed stats run becomes an empty var. It has no array, so the lookup falls through to
        // the -1 result.
        const auto parsed = output ? juce::JSON::parse (*output) : juce::var();

        if (const auto* rows = parsed.getArray())
            for (const auto& row : *rows)
                if (row["id"].toString() == id)
                    return { static_cast<int> (row["shown"]),
                             static_cast<int> (row["clicked"]),
                             static_cast<int> (row["dismissed"]) };

        // -1 in all three slots marks an id absent from the stats, which is distinct from an
        // announcement with zero counts.
        return { -1, -1, -1 };
    }

    // Waits, running the message loop, until the counts of `id` are `expected`.
    bool waitForCounts (const juce::String& id, std::array<int, 3> expected, int timeoutMs) const
    {
        // Each poll runs the tool as a new process and parses the full stats output.
        const auto reached = [&] { return counts (id) == expected; };
        return runUntil (reached, timeoutMs);
    }

private:
    juce::File directory;
    juce::String database;
    juce::ChildProcess server;
    int port = 0;
};
} // namespace

TEST (ServiceEndToEnd, BannerShowsTheNewestLiveAnnouncementAndItsCountsReachTheStore)
{
    AnnounceService service;
    const auto now = juce::Time::getCurrentTime();
    const auto hours = [] (int n) { return juce::RelativeTime::hours (n); };

    // "older" and "newest" are the only announcements both started and unended for "tavlo". The
    // other three each fail one condition: a future start, a past end, or a different plug-in.
    ASSERT_TRUE (service.add ("older", "tavlo", now - hours (48)));
    ASSERT_TRUE (service.add ("newest", "tavlo", now - hours (1)));
    ASSERT_TRUE (service.add ("scheduled", "tavlo", now + hours (24)));
    // Starts 30 minutes after "newest" and ended a minute ago, so it would be picked as newest if
    // its end time were ignored.
    ASSERT_TRUE (service.add (
        "ended", "tavlo", now - hours (1) + juce::RelativeTime::minutes (30), now - juce::RelativeTime::minutes (1)));
    // Has the latest start of all, five minutes ago, so it would be picked if the plug-in filter
    // were ignored.
    ASSERT_TRUE (service.add ("other-plugin", "other", now - juce::RelativeTime::minutes (5)));
    ASSERT_TRUE (service.start());

    feedtest::BrowserSpy browser;
    auto processor = std::make_unique<TAVLOAudioProcessor>();
    // The feed is pointed at the loopback service before the editor is created.
    processor->feed = std::make_unique<AnnouncementFeed> (service.origin());

    {
        std::unique_ptr<juce::AudioProcessorEditor> window (processor->createEditorIfNeeded());
        auto* editor = dynamic_cast<TAVLOAudioProcessorEditor*> (window.get());
        ASSERT_NE (editor, nullptr);
        controls_testing::MouseRig mouse (*editor);
        ASSERT_TRUE (mouse.isReady());

        // The banner counts as shown once it exists and has been laid out with a nonzero width.
        const auto bannerShown = [editor]
        { return editor->announcementBanner != nullptr && editor->announcementBanner->getWidth() > 0; };
        ASSERT_TRUE (runUntil (bannerShown, 10000));

        const auto& shown = editor->announcementBanner->announcement;
        EXPECT_EQ (shown.id, "newest");
        EXPECT_EQ (shown.title, "Title newest");
        EXPECT_EQ (shown.message, "Message newest");
        EXPECT_EQ (shown.linkText, "Read newest");
        EXPECT_EQ (shown.linkUrl, "https://tavlo.example/news/newest");

        juce::StringArray listed;
        for (const auto& a : processor->announcements)
            listed.add (a.id);
        // The processor keeps only the two live "tavlo" announcements, newest first.
        EXPECT_EQ (listed, juce::StringArray ({ "newest", "older" }));

        // "shown" reaches the store once, and only for the shown announcement.
        ASSERT_TRUE (service.waitForCounts ("newest", { 1, 0, 0 }, 10000))
            << "counts: " << service.counts ("newest")[0];
        // After "shown" reaches 1, the test waits another half second so that a second report
        // would show up in the recheck.
        runFor (500);
        EXPECT_EQ (service.counts ("newest"), (std::array<int, 3> { 1, 0, 0 }));

        // A press on the link opens it (in the stand-in browser) and counts "clicked".
        mouse.click ({ 10.0f + 278.0f, 5.0f + 25.0f });
        const auto bannerGone = [editor] { return editor->announcementBanner == nullptr; };
        EXPECT_TRUE (runUntil (bannerGone, 5000));
        // The spy's opened list must hold exactly one URL, the link of "newest".
        EXPECT_EQ (browser.opened, juce::StringArray ("https://tavlo.example/news/newest"));
        EXPECT_TRUE (service.waitForCounts ("newest", { 1, 1, 0 }, 10000))
            << "clicked: " << service.counts ("newest")[1];

        // The processor is told the editor is going away before the unique_ptr deletes the window
        // at the end of this scope.
        processor->editorBeingDeleted (window.get());
    }

    // The four announcements never shown must have all-zero counts, which also proves they exist
    // in the stats (a missing id gives -1).
    for (const auto* id : { "older", "scheduled", "ended", "other-plugin" })
        EXPECT_EQ (service.counts (id), (std::array<int, 3> { 0, 0, 0 })) << id;

    // Destroying the processor destroys its feed, and the test then waits up to 5 s for the feed's
    // background threads to finish.
    processor.reset();
    EXPECT_TRUE (AnnouncementFeed::waitForBackgroundThreads (5000));
}
