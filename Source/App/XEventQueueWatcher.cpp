// JUCE's X11 declarations (XWindowSystem, X11Symbols) come with its X headers, on X11
// platforms only; keep their macros inside this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XEventQueueWatcher.h"

XEventQueueWatcher::XEventQueueWatcher (juce::Component& w)
    : window (&w)
{
    startTimer (pollIntervalMs);
}

XEventQueueWatcher::~XEventQueueWatcher() { stopTimer(); }

void XEventQueueWatcher::timerCallback()
{
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    if (system == nullptr || peer == nullptr || system->getDisplay() == nullptr)
        return;

    auto* display = system->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    if (x11->xEventsQueued (display, QueuedAlready) == 0)
        return;

    // The server sends it straight back: the connection becomes readable and JUCE reads on.
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = (::Window) peer->getNativeHandle();
    wake.xclient.message_type = x11->xInternAtom (display, "ORV_KALVOR_WAKE", False);
    wake.xclient.format = 32;
    x11->xSendEvent (display, wake.xclient.window, False, NoEventMask, &wake);
    x11->xFlush (display);
#endif
}
