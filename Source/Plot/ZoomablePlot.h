#pragma once

#include "Plot.h"
#include "TrackingPlotLookAndFeel.h"

/** The interaction both result plots share: zoom by keys ("+" / "=" / up in, "-" / "_" /
    down out, shift for the y axis instead of x, "0" / "R" back to the set ranges) and by the
    wheel, a drag selection the plot may refuse, and a double-click trace point toggle. A
    subclass sets the bounds of both (zoomAllowed, selectionAllowed). Either axis may be
    linear or logarithmic. Nothing reacts before the first data has been plotted.

    The subclass owns the look and feel and installs it; this class only reads the limits it
    tracks, so it may be given the reference before the look and feel is constructed.
    Message thread only.
*/
class ZoomablePlot : public cmp::Plot
{
public:
    ~ZoomablePlot() override = default;

    /** Zooms both chosen axes about their centres by factor (above 1 zooms in), a
        logarithmic x axis logarithmically. Refused, changing nothing, when the result
        leaves the subclass's bounds (zoomAllowed). True when applied.
    */
    bool zoomBy (float factor, bool zoomX, bool zoomY);

    /** Whether a drag from a to b (plot coordinates) selects a range the plot may zoom to:
        the values between its ends, clamped into the graph, must pass selectionAllowed.
    */
    [[nodiscard]] bool acceptsSelection (juce::Point<int> a, juce::Point<int> b) const;

    [[nodiscard]] bool hasPlottedData() const { return hasData; }
    [[nodiscard]] bool isTracePointShown() const { return tracePointShown; }
    [[nodiscard]] const TrackingPlotLookAndFeel& getTrackingLookAndFeel() const { return trackingLookAndFeel; }

    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

protected:
    ZoomablePlot (cmp::Scaling xScaling, cmp::Scaling yScaling, const TrackingPlotLookAndFeel& lookAndFeel);

    /** Whether the plot may show x and y (limits as zoomBy would set them). */
    [[nodiscard]] virtual bool zoomAllowed (cmp::Lim x, cmp::Lim y) const = 0;
    /** Whether a selection of x values xLo..xHi (xLo ≤ xHi) and a y extent of ySpan may
        be zoomed to; on a logarithmic y axis ySpan is the ratio of the ends in decibels.
    */
    [[nodiscard]] virtual bool selectionAllowed (double xLo, double xHi, double ySpan) const = 0;

    /** The graph area the look and feel lays out for the plot's current size. */
    [[nodiscard]] juce::Rectangle<int> currentGraphBounds() const;

    /** Both axes have had their ticks laid out over a non-empty range. */
    [[nodiscard]] bool viewKnown() const;

    /** Removes the trace point before new lines replace the old ones. */
    void hideTracePoint();
    /** Called once lines have been plotted: the keys and the wheel act from then on. */
    void markDataPlotted() { hasData = true; }

private:
    const TrackingPlotLookAndFeel& trackingLookAndFeel;
    juce::Point<int> mouseDownPosition;
    juce::Point<int> lastMousePosition;
    bool hasData = false;
    bool tracePointShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomablePlot)
};
