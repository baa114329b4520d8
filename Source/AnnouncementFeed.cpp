#include "AnnouncementFeed.h"

#include "AnnouncementBanner.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

// Packagers can build the plug-in without the feed (-DTAVLO_ENABLE_ANNOUNCEMENTS=OFF);
// every feed is then disabled.
#ifndef TAVLO_ENABLE_ANNOUNCEMENTS
    #define TAVLO_ENABLE_ANNOUNCEMENTS 1
#endif

#ifndef TAVLO_WEB_ORIGIN
    #define TAVLO_WEB_ORIGIN "https://tavlo.example"
#endif

namespace
{
// Both requests give up when the service accepts no connection or sends nothing for this
// long, so a silent service can't hold a thread for ever.
constexpr int requestTimeoutMs = 5000;
constexpr int maxRedirects = 5;

// How long JUCE's shutdown waits for background threads that are still ending.
constexpr int shutdownWaitMs = 3000;

//==============================================================================
// Keeps count of the background threads of all feeds, so that shutdown can wait for them.
// Created once and never destroyed: a thread that ends late still finds it.
class BackgroundThreads
{
public:
    static BackgroundThreads& get()
    {
        static auto* instance = new BackgroundThreads();
        return *instance;
    }

    // Runs work on a new thread. The work's captures are released before the thread
    // counts as ended.
    bool launch (std::function<void()> work)
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            ++running;

            if (waiter == nullptr)
                waiter = new ShutdownWaiter();
        }

        // A detached std::thread rather than juce::Thread::launch(), whose thread deletes its
        // Thread object while the launching call may still be unlocking it.
        auto run = [this, job = std::move (work)]() mutable
        {
            JUCE_AUTORELEASEPOOL
            {
                job();
                job = nullptr;
            }

            ended();
        };

        try
        {
            std::thread (std::move (run)).detach();
            return true;
        }
        catch (const std::system_error&)
        {
            ended();
            return false;
        }
    }

    bool waitUntilNoneRunning (int timeoutMs)
    {
        std::unique_lock<std::mutex> sl (lock);
        return allEnded.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this] { return running == 0; });
    }

private:
    // JUCE deletes this when it shuts down, which a plug-in does when its last instance is
    // deleted, before the library may be unloaded.
    struct ShutdownWaiter : public juce::DeletedAtShutdown
    {
        ~ShutdownWaiter() override
        {
            auto& threads = BackgroundThreads::get();

            {
                const std::lock_guard<std::mutex> sl (threads.lock);

                if (threads.waiter == this)
                    threads.waiter = nullptr;
            }

            threads.waitUntilNoneRunning (shutdownWaitMs);
        }
    };

    void ended()
    {
        const std::lock_guard<std::mutex> sl (lock);
        --running;
        allEnded.notify_all();
    }

    std::mutex lock;
    std::condition_variable allEnded;
    int running = 0;
    ShutdownWaiter* waiter = nullptr;
};

bool isPortNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 5 && text.containsOnly ("0123456789") && text.getIntValue() >= 1
           && text.getIntValue() <= 65535;
}

bool isLoopbackHost (const juce::String& host)
{
    if (host.equalsIgnoreCase ("localhost") || host == "[::1]")
        return true;

    const auto octets = juce::StringArray::fromTokens (host, ".", {});

    if (octets.size() != 4)
        return false;

    for (const auto& octet : octets)
        if (octet.isEmpty() || octet.length() > 3 || ! octet.containsOnly ("0123456789") || octet.getIntValue() > 255)
            return false;

    return octets[0].getIntValue() == 127;
}

bool isHostName (const juce::String& host)
{
    if (host.startsWithChar ('['))
        return host.length() > 2 && host.endsWithChar (']')
               && host.substring (1, host.length() - 1).containsOnly ("0123456789abcdefABCDEF:.");

    const auto labels = juce::StringArray::fromTokens (host, ".", {});

    for (const auto& label : labels)
        if (label.isEmpty() || ! label.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"))
            return false;

    return ! labels.isEmpty();
}

bool hasSpaceOrControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c))
            return true;
    }

    return false;
}
} // namespace

//==============================================================================
// State shared by a feed, its background threads and the work they post to the message
// thread. The feed's destructor marks it dead; whatever still holds it afterwards finds
// that out and stops.
struct AnnouncementFeed::Shared : public std::enable_shared_from_this<Shared>
{
    // Held while a fetch callback runs and while the feed is being destroyed, so a feed
    // destroyed on another thread can't disappear under a running callback. Recursive,
    // so a callback may use its feed.
    std::recursive_mutex deliveryLock;

    std::mutex lock;
    bool alive = true;
    std::map<int, FetchCallback> callbacks;
    int fetchesStarted = 0;
    int newestListDelivered = 0;
    std::deque<juce::URL> analyticsQueue;
    bool analyticsWorkerRunning = false;
    std::vector<juce::WebInputStream*> openStreams;

    // Runs one request, as URL::createInputStream() would, but with the stream listed in
    // openStreams so that the feed's destructor can cancel it. Nothing if no stream opened.
    std::optional<juce::String> request (const juce::URL& address, bool post, bool readWholeBody)
    {
        juce::WebInputStream stream (address, false);
        stream.withConnectionTimeout (requestTimeoutMs).withNumRedirectsToFollow (maxRedirects);

        if (post)
            stream.withCustomRequestCommand ("POST");

        {
            const std::lock_guard<std::mutex> sl (lock);

            if (! alive)
                return {};

            openStreams.push_back (&stream);
        }

        std::optional<juce::String> reply;

        if (stream.connect (nullptr) && ! stream.isError())
            reply = readWholeBody ? stream.readEntireStreamAsString() : stream.readString();

        const std::lock_guard<std::mutex> sl (lock);
        openStreams.erase (std::find (openStreams.begin(), openStreams.end(), &stream));
        return reply;
    }

    // Fetch thread: request the list, build it here, and hand it to the message thread.
    void runFetch (int fetchNumber, const juce::URL& address)
    {
        std::optional<List> list;

        if (auto reply = request (address, false, true))
            list = parseReply (*reply);

        {
            const std::lock_guard<std::mutex> sl (lock);

            if (! alive)
                return;
        }

        std::weak_ptr<Shared> weakSelf (shared_from_this());

        juce::MessageManager::callAsync (
            [weakSelf, fetchNumber, result = std::move (list)]() mutable
            {
                if (auto self = weakSelf.lock())
                    self->deliver (fetchNumber, std::move (result));
            });
    }

    // Message thread: call the fetch's callback if the feed still exists.
    void deliver (int fetchNumber, std::optional<List> list)
    {
        const std::lock_guard<std::recursive_mutex> delivering (deliveryLock);
        FetchCallback callback;

        {
            const std::lock_guard<std::mutex> sl (lock);
            const auto pending = callbacks.find (fetchNumber);

            if (! alive || pending == callbacks.end())
                return;

            callback = std::move (pending->second);
            callbacks.erase (pending);

            // A fetch that ends after a later one has delivered its list is out of date.
            if (fetchNumber < newestListDelivered)
                list.reset();
            else if (list.has_value())
                newestListDelivered = fetchNumber;
        }

        if (callback != nullptr)
            callback (std::move (list));
    }

    // Analytics worker: sends the queued requests one at a time, oldest first, and ends
    // when the queue is empty; the next track() starts a new worker.
    void runAnalytics()
    {
        for (;;)
        {
            std::optional<juce::URL> next;

            {
                const std::lock_guard<std::mutex> sl (lock);

                if (! alive || analyticsQueue.empty())
                {
                    analyticsWorkerRunning = false;
                    return;
                }

                // Copy-constructed: juce::URL's assignment copies its empty post data
                // with a null memcpy.
                next.emplace (analyticsQueue.front());
                analyticsQueue.pop_front();
            }

            request (*next, true, false); // the reply carries nothing we need
        }
    }
};

//==============================================================================
std::function<bool (const juce::String&)> AnnouncementFeed::openInBrowser = [] (const juce::String& address)
{ return juce::URL (address).launchInDefaultBrowser(); };

AnnouncementFeed::AnnouncementFeed() : AnnouncementFeed (TAVLO_WEB_ORIGIN) {}

AnnouncementFeed::AnnouncementFeed (const juce::String& serviceOrigin)
    : origin (acceptedOrigin (serviceOrigin)), shared (std::make_shared<Shared>())
{
}

AnnouncementFeed::~AnnouncementFeed()
{
    // The callbacks are destroyed after the locks are released, in case one of them owns
    // something whose destructor comes back here.
    std::map<int, FetchCallback> pendingCallbacks;

    const std::lock_guard<std::recursive_mutex> delivering (shared->deliveryLock);
    const std::lock_guard<std::mutex> sl (shared->lock);

    shared->alive = false;
    shared->analyticsQueue.clear();
    std::swap (pendingCallbacks, shared->callbacks);

    // A cancelled stream makes its thread's request return, so the thread ends soon
    // without us waiting for it.
    for (auto* stream : shared->openStreams)
        stream->cancel();
}

juce::String AnnouncementFeed::acceptedOrigin (const juce::String& serviceOrigin)
{
#if TAVLO_ENABLE_ANNOUNCEMENTS
    if (isAcceptableOrigin (serviceOrigin))
        return serviceOrigin.endsWithChar ('/') ? serviceOrigin.dropLastCharacters (1) : serviceOrigin;
#else
    juce::ignoreUnused (serviceOrigin);
#endif

    return {};
}

void AnnouncementFeed::fetch (FetchCallback onFinished)
{
#if TAVLO_ENABLE_ANNOUNCEMENTS
    if (! isEnabled())
        return;

    int fetchNumber = 0;

    {
        const std::lock_guard<std::mutex> sl (shared->lock);
        fetchNumber = ++shared->fetchesStarted;
        shared->callbacks[fetchNumber] = std::move (onFinished);
    }

    auto work = [state = shared, fetchNumber, address = getListAddress()] { state->runFetch (fetchNumber, address); };

    if (! BackgroundThreads::get().launch (std::move (work)))
    {
        const std::lock_guard<std::mutex> sl (shared->lock);
        shared->callbacks.erase (fetchNumber);
    }
#else
    juce::ignoreUnused (onFinished);
#endif
}

void AnnouncementFeed::track (const juce::String& announcementId, const juce::String& action)
{
#if TAVLO_ENABLE_ANNOUNCEMENTS
    if (! isEnabled())
        return;

    bool startWorker = false;

    {
        const std::lock_guard<std::mutex> sl (shared->lock);
        shared->analyticsQueue.push_back (getAnalyticsAddress (announcementId, action));
        startWorker = ! shared->analyticsWorkerRunning;
        shared->analyticsWorkerRunning = true;
    }

    if (startWorker && ! BackgroundThreads::get().launch ([state = shared] { state->runAnalytics(); }))
    {
        const std::lock_guard<std::mutex> sl (shared->lock);
        shared->analyticsWorkerRunning = false;
        shared->analyticsQueue.clear();
    }
#else
    juce::ignoreUnused (announcementId, action);
#endif
}

juce::URL AnnouncementFeed::getListAddress() const
{
    if (! isEnabled())
        return {};

    return juce::URL::createWithoutParsing (origin + "/api/announcements?plugin=tavlo");
}

juce::URL AnnouncementFeed::getAnalyticsAddress (const juce::String& announcementId, const juce::String& action) const
{
    if (! isEnabled())
        return {};

    // Sent exactly as built here; juce::URL would decode and re-encode a parsed query.
    return juce::URL::createWithoutParsing (origin + "/api/analytics/announcement?announcement_id="
                                            + juce::URL::addEscapeChars (announcementId, false) + "&action=" + action);
}

//==============================================================================
std::optional<AnnouncementFeed::List> AnnouncementFeed::parseReply (const juce::String& replyText)
{
    const auto reply = juce::JSON::parse (replyText);
    const auto* replyObject = reply.getDynamicObject();

    if (replyObject == nullptr)
        return {};

    const auto announcements = replyObject->getProperty ("announcements");
    const auto* entries = announcements.getArray();

    if (entries == nullptr)
        return {};

    List list;

    for (const auto& entry : *entries)
    {
        if (entry.getDynamicObject() == nullptr)
            continue;

        list.push_back ({ entry["id"].toString(),
                          entry["type"].toString(),
                          entry["title"].toString(),
                          entry["message"].toString(),
                          entry["link_text"].toString(),
                          entry["link_url"].toString() });
    }

    return list;
}

bool AnnouncementFeed::isAcceptableOrigin (const juce::String& serviceOrigin)
{
    const auto schemeEnd = serviceOrigin.indexOf ("://");

    if (schemeEnd <= 0)
        return false;

    const auto scheme = serviceOrigin.substring (0, schemeEnd).toLowerCase();
    auto authority = serviceOrigin.substring (schemeEnd + 3);

    if (authority.endsWithChar ('/'))
        authority = authority.dropLastCharacters (1);

    // No path, query, fragment, user name or anything else: host and port only.
    if (authority.isEmpty()
        || ! authority.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]"))
        return false;

    const auto hostEnd = authority.startsWithChar ('[') ? authority.indexOfChar (']') + 1 : authority.indexOfChar (':');
    const auto host = hostEnd < 0 ? authority : authority.substring (0, hostEnd);
    const auto rest = hostEnd < 0 ? juce::String() : authority.substring (hostEnd);

    if (! isHostName (host))
        return false;

    if (rest.isNotEmpty() && ! (rest.startsWithChar (':') && isPortNumber (rest.substring (1))))
        return false;

    if (scheme == "https")
        return true;

    return scheme == "http" && isLoopbackHost (host);
}

bool AnnouncementFeed::isOpenableLink (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");

    if (schemeEnd <= 0 || hasSpaceOrControlCharacter (address) || address.containsChar ('\\'))
        return false;

    const auto scheme = address.substring (0, schemeEnd).toLowerCase();

    if (scheme != "http" && scheme != "https")
        return false;

    const auto afterScheme = address.substring (schemeEnd + 3);
    const auto authorityEnd = afterScheme.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? afterScheme : afterScheme.substring (0, authorityEnd);
    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false);
    const auto host = hostAndPort.startsWithChar ('[') ? hostAndPort.upToFirstOccurrenceOf ("]", true, false)
                                                       : hostAndPort.upToFirstOccurrenceOf (":", false, false);

    return host.isNotEmpty();
}

bool AnnouncementFeed::openLink (const juce::String& address)
{
    if (! isOpenableLink (address) || openInBrowser == nullptr)
        return false;

    openInBrowser (address);
    return true;
}

bool AnnouncementFeed::waitForBackgroundThreads (int timeoutMs)
{
    return BackgroundThreads::get().waitUntilNoneRunning (timeoutMs);
}

//==============================================================================
// The window's side of the feed. Every step runs on the message thread. A window is
// reached only through a SafePointer that is tested before each use; the processor is
// reached only while a window of it exists (a host deletes the windows before their
// processor) or from a callback of its feed (which runs only while the feed, and so its
// processor, exists).
namespace
{
using WindowGuard = juce::Component::SafePointer<juce::Component>;

// The window behind a guard, while it exists.
BannerWindow* bannerWindowOf (const WindowGuard& window) { return dynamic_cast<BannerWindow*> (window.getComponent()); }

// Takes a banner out of its window. Posted rather than done in place, because it is asked
// for from inside the banner's own mouse handler; the banner is hidden at once meanwhile.
void removeBanner (WindowGuard window, AnnouncementBanner& banner)
{
    banner.setVisible (false);

    juce::MessageManager::callAsync (
        [window, bannerGuard = juce::Component::SafePointer<AnnouncementBanner> (&banner)]
        {
            if (auto* target = bannerWindowOf (window); target != nullptr && bannerGuard != nullptr)
                target->removeBanner (*bannerGuard);
        });
}

// Shows the first announcement of the processor's list in the window's banner.
void showFirstAnnouncement (WindowGuard window, TAVLOAudioProcessor& processor)
{
    auto* target = bannerWindowOf (window);
    if (target == nullptr || processor.announcements.empty())
        return;

    const auto shown = processor.announcements.front();
    auto* owner = &processor;

    auto banner = std::make_unique<AnnouncementBanner>();
    auto& bannerRef = *banner;

    bannerRef.announcement = shown;
    bannerRef.repaint();

    bannerRef.onLinkClicked = [window, owner, shown, &bannerRef] (const juce::String& linkUrl)
    {
        if (window == nullptr)
            return;

        // The address comes from the service: only absolute web links reach the browser.
        AnnouncementFeed::openLink (linkUrl);
        owner->trackAnnouncementAction (shown.id, "clicked");
        removeBanner (window, bannerRef);
    };

    bannerRef.onDismiss = [window, owner, shown, &bannerRef] (const juce::String&)
    {
        if (window == nullptr)
            return;

        owner->trackAnnouncementAction (shown.id, "dismissed");
        removeBanner (window, bannerRef);
    };

    bannerRef.setVisible (true);

    // Laid out at once; the "shown" report follows from the feed's worker.
    target->showBanner (std::move (banner));
    processor.trackAnnouncementAction (shown.id, "shown");
}
} // namespace

void startAnnouncementFeed (juce::Component& window, TAVLOAudioProcessor& processor)
{
    // Nothing is asked for before the window has been built and handed to the host.
    juce::MessageManager::callAsync (
        [starter = WindowGuard (&window), &processor]
        {
            // No window left: the processor may have gone with it.
            if (starter == nullptr || processor.feed == nullptr || ! processor.feed->isEnabled())
                return;

            const WindowGuard activeEditor (processor.getActiveEditor());

            // The new list is built on the fetch thread and swapped in here, so two
            // fetches never write it at the same time.
            processor.feed->fetch (
                [activeEditor, &processor] (std::optional<AnnouncementFeed::List> list)
                {
                    if (list.has_value())
                        processor.announcements.swap (*list);

                    showFirstAnnouncement (activeEditor, processor);
                });
        });
}
