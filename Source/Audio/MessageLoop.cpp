/*
 * Pumps the message queue in 1 ms slices until done() holds or the deadline passes; done() is
 * tested before the clock, so even a zero timeout tests it once.
 */
#include "MessageLoop.h"

#include <juce_events/juce_events.h>

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;

        // Returns after at most 1 ms, so the deadline is checked often.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    return true;
}
