#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AnnouncementBanner;
class TAVLOAudioProcessor;

namespace juce
{
class Component;
}

// One announcement from the web service.
struct Announcement
{
    juce::String id;
    juce::String type;
    juce::String title;
    juce::String message;
    juce::String linkText;
    juce::String linkUrl;
};

// Talks to the announcement service: fetches the list of announcements and reports what
// the user did with one ("shown", "clicked", "dismissed"). The processor owns one.
//
// Threads. fetch() and track() are called on the message thread and never wait on the
// network. Each fetch runs its request on a thread of its own, builds the new list there
// and hands it to the message thread, where the callback runs. Analytics requests go to a
// single worker thread, one after another in the order they were posted.
//
// Lifetime. Background threads hold only the feed's shared state, never the feed or its
// owner. The destructor marks that state dead, cancels the requests in flight and drops
// the queued analytics requests; it does not wait for any thread. A callback runs only
// while its feed exists. The cancelled threads end on their own shortly after (a cancelled
// request returns within about a second); JUCE's shutdown, which a plug-in runs when its
// last instance goes, waits a bounded time for them, so that no thread is left running
// code of a library that is about to be unloaded.
//
// Switching off. A feed whose origin isn't acceptable (see isAcceptableOrigin()), or any
// feed in a build configured with TAVLO_ENABLE_ANNOUNCEMENTS off, is disabled: it makes no
// request and never calls back.
class AnnouncementFeed
{
public:
    using List = std::vector<Announcement>;

    // Receives the new list, or nothing when the request failed or the reply wasn't a list,
    // in which case the previous list should be kept.
    using FetchCallback = std::function<void (std::optional<List>)>;

    // A feed of the plug-in's own service, at the build's TAVLO_WEB_ORIGIN.
    AnnouncementFeed();

    // A feed of the service at another origin, e.g. a local one; the same rules apply.
    explicit AnnouncementFeed (const juce::String& serviceOrigin);

    ~AnnouncementFeed();

    // False when the feed never makes a request.
    bool isEnabled() const noexcept { return origin.isNotEmpty(); }

    // Asks the service for its announcements and calls onFinished on the message thread.
    void fetch (FetchCallback onFinished);

    // Queues the analytics request for an announcement and an action word, and returns.
    void track (const juce::String& announcementId, const juce::String& action);

    // The addresses of the two requests; empty when the feed is disabled.
    juce::URL getListAddress() const;
    juce::URL getAnalyticsAddress (const juce::String& announcementId, const juce::String& action) const;

    // Reads a reply to the list request: an object whose "announcements" array holds one
    // object per announcement. Anything else gives nothing.
    static std::optional<List> parseReply (const juce::String& replyText);

    // An origin is "scheme://host" with an optional port and nothing after it. It must be
    // https; plain http is accepted for loopback hosts only (127.0.0.0/8, localhost, [::1]).
    static bool isAcceptableOrigin (const juce::String& serviceOrigin);

    // True for an absolute http or https address, the only kind handed to the browser.
    static bool isOpenableLink (const juce::String& address);

    // Hands the address of an announcement's link to the browser if it is openable.
    // Returns true if it was handed over.
    static bool openLink (const juce::String& address);

    // The browser call used by openLink(); tests replace it to see what would be opened.
    static std::function<bool (const juce::String& address)> openInBrowser;

    // Waits until the background threads of all feeds have ended; false on time-out.
    static bool waitForBackgroundThreads (int timeoutMs);

private:
    struct Shared;

    static juce::String acceptedOrigin (const juce::String& serviceOrigin);

    const juce::String origin;
    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnnouncementFeed)
};

// The window's side of the feed: where the banner goes and how it leaves.
class BannerWindow
{
public:
    virtual ~BannerWindow() = default;

    // Puts a banner into the window, in place of any banner there, and lays it out.
    virtual void showBanner (std::unique_ptr<AnnouncementBanner> banner) = 0;

    // Takes this banner out of the window and lays the window out again; nothing when
    // another banner has taken its place.
    virtual void removeBanner (AnnouncementBanner& banner) = 0;
};

// Runs the feed for a new plug-in window; the last thing its constructor does. Once the
// message loop gets to it, it fetches the announcements into processor.announcements and
// shows the first in the window's banner, whose link and close mark then open the link or
// dismiss it and report "shown", "clicked" and "dismissed" to the service. Nothing waits
// on the network, and nothing touches the window once it has been deleted: the processor
// is reached only while the window or the processor's feed still exists. The banner goes
// into the processor's active editor when that is a BannerWindow.
void startAnnouncementFeed (juce::Component& window, TAVLOAudioProcessor& processor);
