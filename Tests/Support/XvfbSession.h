#pragma once

#include <juce_graphics/juce_graphics.h>

/** An Xvfb server of its own for an in-process GUI test program, and real pointer input
    on it through XTest. Xlib stays inside XvfbSession.cpp: its macros (None, Bool, Status)
    clash with names in our headers.
*/
namespace testutils::xvfb
{
/** Starts the server and points DISPLAY at it. Call before JUCE first opens its display
    (the first use of juce::Desktop); false when no server could be started. The server is
    stopped when the program exits, after JUCE has closed its display.
*/
bool start (int screenWidth = 1280, int screenHeight = 1024);

/** Moves the pointer to a screen position, in pixels. */
void moveTo (juce::Point<int> screenPosition);

/** Presses (down) or releases a pointer button: 1 left, 3 right. */
void button (int number, bool down);

/** Holds or lets go of the left Control key, for additive selection clicks. */
void control (bool down);
} // namespace testutils::xvfb
