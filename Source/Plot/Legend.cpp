/*
 * Lays out a plot legend. makeLegendEntries pairs labels with line colours. legendRows picks and
 * orders the rows that fit a height cap, and legendSize, legendRowTop and the max-size functions
 * measure them with a shared row height, so all of them must agree on it.
 */
#include "Legend.h"

#include "NaturalOrder.h"

#include <algorithm>
#include <cmath>

namespace cmp
{
namespace
{
int legendHeight (int rows, const juce::Font& font)
{
    // For example, three rows of a 15 px font take 45 + 3.5 × 5 = 62 px.
    return (int) (font.getHeight() * (float) rows + ((float) rows + 0.5f) * (float) legendRowGap);
}

// Room for a swatch and about a dozen characters.
constexpr int legendMinWidth = legendSwatchAndGaps + 90;
// The legend's distance from the graph area's edges, on both sides.
constexpr int legendInset = 10;
} // namespace

std::vector<LegendEntry> makeLegendEntries (const StringVector& labels, const std::vector<juce::Colour>& lineColours,
                                            juce::Colour fallback)
{
    std::vector<LegendEntry> entries;
    for (size_t i = 0; i < labels.size(); ++i)
        entries.push_back ({ juce::String (juce::CharPointer_UTF8 (labels[i].c_str())),
                             i < lineColours.size() ? lineColours[i] : fallback, i, false });
    return entries;
}

juce::Rectangle<int> legendSize (const std::vector<LegendEntry>& entries, const juce::Font& font, bool roundUp)
{
    int count = 0;
    float widest = 0.0f;
    for (const auto& entry : entries)
        if (entry.label.isNotEmpty())
        {
            ++count;
            widest = std::max (widest, font.getStringWidthFloat (entry.label));
        }
    if (count == 0)
        return {};

    const auto width =
        roundUp ? (int) std::ceil (widest) + legendSwatchAndGaps : (int) (widest + (float) legendSwatchAndGaps);
    return { 0, 0, width, legendHeight (count, font) };
}

int legendRowTop (int legendTop, int row, const juce::Font& font)
{
    // The font height is truncated to whole pixels here, unlike in legendHeight.
    return legendTop + row * ((int) font.getHeight() + legendRowGap) + legendRowGap;
}

int legendMaxHeight (juce::Rectangle<int> graphBounds, const juce::Font& font)
{
    // For a 300 px high area and a 15 px font, third is 100 and two rows need 42, which is under
    // 150, so the cap is 100. For a 60 px area, 42 exceeds 30, so the cap is 20.
    const auto third = graphBounds.getHeight() / 3, twoRows = legendHeight (2, font);
    return std::max (0, twoRows <= graphBounds.getHeight() / 2 ? std::max (third, twoRows) : third);
}

int legendMaxWidth (juce::Rectangle<int> graphBounds)
{
    // For a 600 px wide area the cap is 200. For 150 px it is min(140, 136) = 136, the minimum
    // width.
    return std::max (
        0, std::min (graphBounds.getWidth() - legendInset, std::max (graphBounds.getWidth() / 3, legendMinWidth)));
}

std::vector<LegendEntry> legendRows (const std::vector<LegendEntry>& entries, size_t firstSorted,
                                     const juce::Font& font, int maxHeight)
{
    std::vector<LegendEntry> fixed, sorted;
    for (size_t k = 0; k < entries.size(); ++k)
    {
        if (entries[k].label.isEmpty())
            continue;
        auto row = entries[k];
        if (row.line == LegendEntry::noLine)
            row.line = k;
        (k < firstSorted ? fixed : sorted).push_back (std::move (row));
    }
    // The stable sort keeps the given order of labels that compare equal.
    std::stable_sort (sorted.begin(), sorted.end(),
                      [] (const LegendEntry& a, const LegendEntry& b) { return naturalLess (a.label, b.label); });

    auto rows = std::move (fixed);
    rows.insert (rows.end(), sorted.begin(), sorted.end());

    int fitting = 0;
    while (fitting < (int) rows.size() && legendHeight (fitting + 1, font) <= maxHeight)
        ++fitting;
    if (fitting == (int) rows.size())
        return rows;
    if (fitting == 0)
        return {};

    // One row gives way to the count of what is left out.
    const auto shown = (size_t) fitting - 1;
    const auto left = rows.size() - shown;
    rows.resize (shown);
    rows.push_back ({ "+ " + juce::String ((juce::int64) left) + " more", juce::Colours::transparentBlack,
                      LegendEntry::noLine, true });
    return rows;
}
} // namespace cmp
