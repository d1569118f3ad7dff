#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Renders the application icon into a square ARGB image; a size below 1 means 32.
    Falls back to a plain circle when the SVG text cannot be parsed.
*/
juce::Image createAppIcon (int size);

/** Same, from a given SVG text; lets tests feed a broken document. */
juce::Image createAppIcon (int size, const juce::String& svgText);

/** The embedded SVG document of the icon. */
const juce::String& appIconSvg();
