#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace juce
{
// The dispatch JUCE's own application loop runs (juce_MessageManager.cpp): it sleeps in the
// kernel until a message arrives. runDispatchLoopUntil instead wakes every millisecond, which
// would bill the message thread for the time it only waits.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Dispatches messages as the application does, one at a time, until done() holds after one
    of them; false when it does not within timeoutMs. afterEach hears each message's dispatch.
*/
inline bool dispatchAsTheApplicationUntil (const std::function<bool()>& done, int timeoutMs,
                                           const std::function<void()>& afterEach = {})
{
    auto timedOut = std::make_shared<std::atomic<bool>> (false);
    juce::Timer::callAfterDelay (timeoutMs, [timedOut] { timedOut->store (true); });
    while (! done())
    {
        if (timedOut->load())
            return false;
        juce::dispatchNextMessageOnSystemQueue (false);
        if (afterEach)
            afterEach();
    }
    return true;
}
