#pragma once

#include <juce_core/juce_core.h>

/** The order people expect of names with numbers in them: digit runs compare by their value
    ("run 3" before "run 29"), letters ignoring case. Names equal under that rule fall back to
    plain comparison, so that sorting any list gives one order.
*/
[[nodiscard]] inline bool naturalLess (const juce::String& a, const juce::String& b)
{
    if (const auto natural = a.compareNatural (b, false); natural != 0)
        return natural < 0;
    return a.compare (b) < 0;
}
