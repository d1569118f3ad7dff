#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Makes sure X11 events that Xlib has already read get dispatched.

    JUCE handles X11 events when the display connection becomes readable. Any round trip made
    elsewhere on the message thread (a sync while painting, a property read) reads pending
    events into Xlib's own queue, and there they wait until more bytes arrive, which on a
    quiet display is never, so a close request sent right after the window appears goes
    unanswered. Every pollIntervalMs this looks at Xlib's queue and, when it holds events,
    sends the window a client message that means nothing, so that JUCE's handler runs and
    drains the queue. Does nothing where there is no X11.

    Message thread only.
*/
class XEventQueueWatcher final : private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 50;

    explicit XEventQueueWatcher (juce::Component& window);
    ~XEventQueueWatcher() override;

private:
    void timerCallback() override;

    juce::Component::SafePointer<juce::Component> window;

    JUCE_DECLARE_NON_COPYABLE (XEventQueueWatcher)
};
