#pragma once

#include "Plot.h"

namespace cmp
{
/** The chart's own look: a neutral dark scheme, solid or dashed lines, a legend in the
    upper right corner and ticks at 1-2-5 steps (decades and their multiples on a
    logarithmic axis). Subclasses override what they want to change.
*/
class PlotLookAndFeel : public Plot::LookAndFeelMethods
{
public:
    PlotLookAndFeel();

    /** The kit's colour for one of its ids; transparent black for unknown ids. */
    [[nodiscard]] static juce::Colour defaultColour (int colourId);

    void drawGraphLine (juce::Graphics& g, const Plot::GraphLineDrawData& line) override;
    [[nodiscard]] std::optional<LineStyle> getLineStyle (const GraphAttribute& attributes) override;
    void drawLegend (juce::Graphics& g, const std::vector<LegendEntry>& entries, juce::Rectangle<int> bounds) override;
    void drawLegendBackground (juce::Graphics& g, juce::Rectangle<int> bounds) override;
    void drawTraceLabelBackground (juce::Graphics& g, juce::Rectangle<int> bounds) override;
    [[nodiscard]] juce::Rectangle<int> getGraphBounds (juce::Rectangle<int> plotBounds,
                                                       const Plot& plot) const override;
    [[nodiscard]] juce::Point<int> getLegendPosition (juce::Rectangle<int> graphBounds,
                                                      juce::Rectangle<int> legendBounds) const override;
    [[nodiscard]] juce::Rectangle<int> getLegendBounds (juce::Rectangle<int> graphBounds,
                                                        const std::vector<LegendEntry>& entries) const override;
    [[nodiscard]] juce::Font getXYTitleFont() const override;
    Ticks computeXTicks (juce::Rectangle<int> graphBounds, const Plot& plot, Lim limits) override;
    Ticks computeYTicks (juce::Rectangle<int> graphBounds, const Plot& plot, Lim limits) override;

    [[nodiscard]] juce::Font getTickLabelFont() const override;
    [[nodiscard]] juce::Font getLegendFont() const override;
    [[nodiscard]] int getMargin() const override { return 15; }
    [[nodiscard]] int getSmallMargin() const override { return 5; }

    /** The kit's tick rule, layoutTicks. */
    [[nodiscard]] static Ticks computeTicks (Lim limits, Scaling scaling, int lengthPixels, int spacingPixels);

protected:
    /** Legend bounds of legendSize (width rounded up, or cut when roundUp is false) and at most
        legendMaxWidth wide, placed by getLegendPosition. Empty without labels.
    */
    [[nodiscard]] juce::Rectangle<int> legendBoundsFor (juce::Rectangle<int> graphBounds,
                                                        const std::vector<LegendEntry>& entries, bool roundUp) const;

    /** Draws the legend background into bounds, then calls drawRow (line, entry, top, font)
        for each entry with a label, top being its row's (legendRowTop) and line the entry's
        (its position when it names none). Nothing for empty bounds.
    */
    template <typename DrawRow>
    void drawLegendRows (juce::Graphics& g, const std::vector<LegendEntry>& entries, juce::Rectangle<int> bounds,
                         DrawRow&& drawRow)
    {
        if (bounds.isEmpty())
            return;
        drawLegendBackground (g, bounds);

        const auto font = getLegendFont();
        g.setFont (font);
        int row = 0;
        for (size_t k = 0; k < entries.size(); ++k)
        {
            if (entries[k].label.isEmpty())
                continue;
            const auto line = entries[k].line != LegendEntry::noLine ? entries[k].line : k;
            drawRow (line, entries[k], legendRowTop (bounds.getY(), row, font), font);
            ++row;
        }
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlotLookAndFeel)
};
} // namespace cmp
