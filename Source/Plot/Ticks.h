#pragma once

#include "AxisScale.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace cmp
{
/** Major ticks carry a label and a grid line; minor ticks only a fine grid line. */
struct Ticks
{
    std::vector<float> major;
    std::vector<float> minor;
};

/** Ticks for a range drawn over lengthPixels, at 1-2-5 steps at least spacingPixels apart on
    a linear axis, at decades and their multiples on a logarithmic one (more multiples the
    more pixels a decade gets). A logarithmic range without two such ticks inside gets
    linear ticks.
*/
[[nodiscard]] Ticks layoutTicks (Lim limits, Scaling scaling, int lengthPixels, int spacingPixels);

/** A tick label as the plot prints it: decimals down to step's first significant digit
    (3 without a step), trailing zeros cut, thousands and above in "k".
*/
[[nodiscard]] juce::String tickLabelText (float value, float step, Scaling scaling);

/** The labels of ticks' major ticks. Linear ticks on a logarithmic axis (a narrow zoom, no
    minor ticks) are labelled with their step like those of a linear axis.
*/
[[nodiscard]] juce::StringArray tickLabelTexts (const Ticks& ticks, Scaling scaling);

/** The width of the widest label in font, rounded up to whole pixels; 0 without labels. */
[[nodiscard]] int widestLabelWidth (const juce::StringArray& labels, const juce::Font& font);
} // namespace cmp
