#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace cmp
{
using StringVector = std::vector<std::string>;

/** One legend label (possibly empty) with its line's colour. */
struct LegendEntry
{
    juce::String label;
    juce::Colour colour;
};

/** One entry per label (UTF-8), coloured like the line of the same index, or fallback for a
    label past the last line.
*/
[[nodiscard]] std::vector<LegendEntry>
    makeLegendEntries (const StringVector& labels, const std::vector<juce::Colour>& lineColours, juce::Colour fallback);

/** Space between legend rows, above the first and below the last. */
constexpr int legendRowGap = 5;
/** What a legend row needs besides its label: the colour swatch and the gaps around it. */
constexpr int legendSwatchAndGaps = 46;

/** The size of a legend (at the origin) with one row per non-empty label in font: the widest
    label plus the swatch and gaps, rounded up to whole pixels or, when roundUp is false, cut.
    Empty without labels.
*/
[[nodiscard]] juce::Rectangle<int> legendSize (const std::vector<LegendEntry>& entries, const juce::Font& font,
                                               bool roundUp);

/** The top of a legend's row'th row (counting only rows with a label). */
[[nodiscard]] int legendRowTop (int legendTop, int row, const juce::Font& font);
} // namespace cmp
