#pragma once

#include "PlotLookAndFeel.h"

#include <vector>

/** The look and feel of both result plots: the program's dark palette, graph lines with a
    dash generator clipped to the graph area, a compact legend in the lower left corner and
    the axis limits the plot last laid its ticks out with, so the plots can map their markers,
    overlays and zoom bounds between pixels and values.
*/
class TrackingPlotLookAndFeel : public cmp::PlotLookAndFeel
{
public:
    /** Swatch of one legend row or library curve: empty dashLengths draw solid. */
    struct LegendStyle
    {
        juce::Colour colour;
        std::vector<float> dashLengths;
    };

    TrackingPlotLookAndFeel();

    void drawGraphLine (juce::Graphics& g, const cmp::Plot::GraphLineDrawData& line) override;
    /** The same line as drawGraphLine, laid pixel column by pixel column. */
    [[nodiscard]] std::optional<cmp::LineStyle> getLineStyle (const cmp::GraphAttribute& attributes) override;
    void drawLegend (juce::Graphics& g, const std::vector<cmp::LegendEntry>& entries,
                     juce::Rectangle<int> bounds) override;
    void drawLegendBackground (juce::Graphics& g, juce::Rectangle<int> bounds) override;
    void drawTraceLabelBackground (juce::Graphics& g, juce::Rectangle<int> bounds) override;
    /** Keeps room for six zeros left and half six capital W right, so the graph does not
        jump when the tick labels change.
    */
    [[nodiscard]] juce::Rectangle<int> getGraphBounds (juce::Rectangle<int> plotBounds,
                                                       const cmp::Plot& plot) const override;
    /** Lower left corner of the graph. */
    [[nodiscard]] juce::Point<int> getLegendPosition (juce::Rectangle<int> graphBounds,
                                                      juce::Rectangle<int> legendBounds) const override;
    [[nodiscard]] juce::Rectangle<int> getLegendBounds (juce::Rectangle<int> graphBounds,
                                                        const std::vector<cmp::LegendEntry>& entries) const override;
    [[nodiscard]] juce::Font getXYTitleFont() const override;
    /** Record the limits, then compute the kit's ticks. */
    cmp::Ticks computeXTicks (juce::Rectangle<int> graphBounds, const cmp::Plot& plot, cmp::Lim limits) override;
    cmp::Ticks computeYTicks (juce::Rectangle<int> graphBounds, const cmp::Plot& plot, cmp::Lim limits) override;

    /** A horizontal line through the vertical centre of bounds, dashed with a non-empty
        dashLengths. The library tree draws its swatches with this.
    */
    static void drawLineSample (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour,
                                const std::vector<float>& dashLengths, float thickness);

    /** True for an empty list and for the measurement's {1000000, 0}: drawn as one solid line. */
    [[nodiscard]] static bool isSolidPattern (const std::vector<float>& dashLengths);

    /** The dashes of the polyline through points, each clipped to clip, as sub-paths of one
        path. The pattern's phase runs on across joints and across clipped-away stretches,
        so a line looks the same whether or not part of it lies outside clip. A clip
        without area draws the whole line. Segments flagged in coveredSegments (drawn as
        column spans) are passed over like clipped-away stretches.
    */
    [[nodiscard]] static juce::Path createDashedPath (const std::vector<juce::Point<float>>& points,
                                                      const std::vector<float>& dashLengths,
                                                      juce::Rectangle<float> clip,
                                                      const std::vector<uint8_t>& coveredSegments = {});

    /** One entry per legend label (empty labels included), set by the plots. */
    std::vector<LegendStyle> legendStyles;
    cmp::Lim xLimits { 0.0f, 1.0f };
    cmp::Lim yLimits { 0.0f, 1.0f };
    bool xLimitsKnown = false;
    bool yLimitsKnown = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackingPlotLookAndFeel)
};
