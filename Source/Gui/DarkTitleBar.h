#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Asks the Windows desktop window manager for a dark title bar on the window's native peer
    ("dwmapi.dll" is loaded at run time; attribute 20, then 19, value 1). Does nothing on
    other systems, without a peer, or when the library or its entry point is missing.
*/
void applyDarkTitleBar (juce::Component& window);
