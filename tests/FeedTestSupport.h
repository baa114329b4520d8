#pragma once

// Helpers for the announcement feed tests: the local announcement service in a child
// process, and the message loop to run while a test waits for the feed.

#include "AnnouncementFeed.h"
#include "MessageLoop.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace feedtest
{
// A local service prints "listening 127.0.0.1:PORT" as its first line; the port, or 0.
inline int readListeningPort (juce::ChildProcess& process)
{
    juce::String line;
    char c = 0;

    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line << c;

    return line.startsWith ("listening 127.0.0.1:") ? line.fromLastOccurrenceOf (":", false, false).getIntValue() : 0;
}
inline double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

using message_loop::runFor;
using message_loop::runUntil;

//==============================================================================
// tools/announcement_service.py, started on 127.0.0.1 with a free port for one test.
class LocalAnnouncementService
{
public:
    struct Request
    {
        juce::String method, path, query;
        double time = 0.0; // seconds, when the request arrived
    };

    LocalAnnouncementService()
    {
        const juce::StringArray command { "/usr/bin/python3", TAVLO_ANNOUNCEMENT_SERVICE, "0", "--lifetime", "300" };

        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return;

        port = readListeningPort (process);
    }

    ~LocalAnnouncementService()
    {
        if (process.isRunning())
        {
            process.kill();
            process.waitForProcessToFinish (2000);
        }
    }

    bool isRunning() const { return port > 0; }
    juce::String origin() const { return "http://127.0.0.1:" + juce::String (port); }

    // Posts settings to /_control (see the service's usage text). True if accepted.
    bool control (const juce::var& settings) const
    {
        const auto address = juce::URL (origin() + "/_control").withPOSTData (juce::JSON::toString (settings));
        const auto options =
            juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData).withConnectionTimeoutMs (5000);

        if (auto stream = address.createInputStream (options))
            return stream->readEntireStreamAsString().contains ("\"ok\"");

        return false;
    }

    std::vector<Request> requests() const
    {
        std::vector<Request> result;
        const auto options =
            juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (5000);

        if (auto stream = juce::URL (origin() + "/_log").createInputStream (options))
        {
            const auto log = juce::JSON::parse (stream->readEntireStreamAsString());

            if (const auto* entries = log["requests"].getArray())
                for (const auto& entry : *entries)
                    result.push_back ({ entry["method"].toString(),
                                        entry["path"].toString(),
                                        entry["query"].toString(),
                                        static_cast<double> (entry["time"]) });
        }

        return result;
    }

    // Waits, running the message loop, until the service has seen at least count requests.
    std::vector<Request> waitForRequests (size_t count, int timeoutMs) const
    {
        std::vector<Request> seen;

        const auto enoughSeen = [&]
        {
            seen = requests();

            if (seen.size() >= count)
                return true;

            juce::Thread::sleep (20);
            return false;
        };

        runUntil (enoughSeen, timeoutMs);
        return seen;
    }

private:
    juce::ChildProcess process;
    int port = 0;
};

// A JSON object for LocalAnnouncementService::control().
inline juce::var settings (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        object->setProperty (name, value);

    return juce::var (object);
}
// Stands in for the system browser while it exists, recording every address handed over.
struct BrowserSpy
{
    BrowserSpy() : saved (AnnouncementFeed::openInBrowser)
    {
        AnnouncementFeed::openInBrowser = [this] (const juce::String& address)
        {
            opened.add (address);
            return true;
        };
    }

    ~BrowserSpy() { AnnouncementFeed::openInBrowser = saved; }

    juce::StringArray opened;

private:
    std::function<bool (const juce::String&)> saved;
};

} // namespace feedtest
