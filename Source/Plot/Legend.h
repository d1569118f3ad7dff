#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <limits>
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
    /** The label's position among all legend labels (empty ones included); noLine means
        its position in the list drawn.
    */
    size_t line = noLine;
    /** The row that counts the entries left out: its label alone, without a swatch. */
    bool more = false;

    static constexpr size_t noLine = std::numeric_limits<size_t>::max();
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

/** The most a legend may cover of a graph area: a third of its height, but two rows of font
    when they take no more than half of it (a lone "+ N more" row says too little); and of
    its width a third but at least room for a short name (never more than the area less the
    legend's distance from its edges). Wider legends cut their names with an ellipsis.
*/
[[nodiscard]] int legendMaxHeight (juce::Rectangle<int> graphBounds, const juce::Font& font);
[[nodiscard]] int legendMaxWidth (juce::Rectangle<int> graphBounds);

/** The rows a legend shows in at most maxHeight: the entries with a label, first those of the
    lines before firstSorted in their order, then the others in the natural order of their
    labels ("run 3" before "run 29"). When not all fit, as many as leave room for one more row
    "+ N more", N counting the rest; nothing when not even one row fits. Every row keeps its
    line (LegendEntry::line).
*/
[[nodiscard]] std::vector<LegendEntry> legendRows (const std::vector<LegendEntry>& entries, size_t firstSorted,
                                                   const juce::Font& font, int maxHeight);
} // namespace cmp
