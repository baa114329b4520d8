#pragma once

// Running JUCE's message loop for a while from a test. The tests run on the message thread
// (TestMain.cpp), so work posted with MessageManager::callAsync runs only while a test
// runs the loop.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

#if ! JUCE_MODAL_LOOPS_PERMITTED
    // Without modal loops JUCE offers no public way to run the loop for a while, so this
    // calls the function its own loop is made of (Linux and Windows).
    #if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
namespace message_loop
{
using juce::detail::dispatchNextMessageOnSystemQueue;
}
    #else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
namespace message_loop
{
using juce::dispatchNextMessageOnSystemQueue;
}
    #endif
#endif

namespace message_loop
{
// Runs the message loop until done() is true or the time is up. Returns done().
inline bool runUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
    {
#if JUCE_MODAL_LOOPS_PERMITTED
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
#else
        if (! dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
#endif
    }

    return done();
}

// Runs the message loop for a while.
inline void runFor (int milliseconds)
{
    const auto never = [] { return false; };
    runUntil (never, milliseconds);
}
} // namespace message_loop
