#include "Legend.h"

#include <algorithm>
#include <cmath>

namespace cmp
{
std::vector<LegendEntry> makeLegendEntries (const StringVector& labels, const std::vector<juce::Colour>& lineColours,
                                            juce::Colour fallback)
{
    std::vector<LegendEntry> entries;
    for (size_t i = 0; i < labels.size(); ++i)
        entries.push_back ({ juce::String (juce::CharPointer_UTF8 (labels[i].c_str())),
                             i < lineColours.size() ? lineColours[i] : fallback });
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
    return { 0, 0, width, (int) (font.getHeight() * (float) count + ((float) count + 0.5f) * (float) legendRowGap) };
}

int legendRowTop (int legendTop, int row, const juce::Font& font)
{
    return legendTop + row * ((int) font.getHeight() + legendRowGap) + legendRowGap;
}
} // namespace cmp
