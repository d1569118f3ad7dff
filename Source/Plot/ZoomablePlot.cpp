/*
 * Implements the zoom, drag-selection and trace-point handling on top of cmp::Plot. It maps
 * between pixels and values using the axis limits the look and feel recorded at its last tick
 * layout. zoomBy and acceptsSelection both refuse to act until viewKnown. Keys and the wheel do
 * nothing until markDataPlotted has set hasData. mouseDown and mouseDrag record the drag's ends so
 * that mouseUp can test the selection against selectionAllowed before the base class handles the
 * release.
 */
#include "ZoomablePlot.h"

#include <cmath>

namespace
{
// Each zoom-in step divides the half-width of an axis range by 1.3.
constexpr float zoomStep = 1.3f;
// Roughly 1 / 1.3, so one step out undoes one step in (0.7692308 * 1.3 ≈ 1).
constexpr float zoomOutStep = 0.7692308f;
} // namespace

ZoomablePlot::ZoomablePlot (cmp::Scaling xScaling, cmp::Scaling yScaling, const TrackingPlotLookAndFeel& lookAndFeel)
    : cmp::Plot (xScaling, yScaling)
    , trackingLookAndFeel (lookAndFeel)
{
    setWantsKeyboardFocus (true);
}

juce::Rectangle<int> ZoomablePlot::currentGraphBounds() const
{
    return trackingLookAndFeel.getGraphBounds (getLocalBounds(), *this);
}

bool ZoomablePlot::viewKnown() const
{
    const auto& l = trackingLookAndFeel;
    return l.xLimitsKnown && l.yLimitsKnown && l.xLimits.min < l.xLimits.max && l.yLimits.min < l.yLimits.max;
}

bool ZoomablePlot::zoomBy (float factor, bool zoomX, bool zoomY)
{
    // Written as a negated comparison so that a NaN factor is refused as well as zero and negative
    // ones.
    if (! viewKnown() || ! (factor > 0.0f))
        return false;

    const auto linear = [factor] (cmp::Lim lim)
    {
        // Halves the width about the centre for factor 2: limits 0..10 give c = 5, h = 2.5, so
        // 2.5..7.5.
        const auto c = (lim.min + lim.max) / 2.0f, h = (lim.max - lim.min) / (2.0f * factor);
        return cmp::Lim { c - h, c + h };
    };
    const auto logarithmic = [factor] (cmp::Lim lim)
    {
        // Zooms in ln space. For 10..1000 at factor 2 the centre stays at 100 and h = ln 10 / 2,
        // giving about 31.6..316.
        const auto lnMin = std::log ((double) lim.min), lnMax = std::log ((double) lim.max);
        const auto c = (lnMin + lnMax) / 2.0, h = (lnMax - lnMin) / (2.0 * factor);
        return cmp::Lim { (float) std::exp (c - h), (float) std::exp (c + h) };
    };

    auto x = trackingLookAndFeel.xLimits;
    auto y = trackingLookAndFeel.yLimits;
    if (zoomX)
        x = getXScaling() == cmp::Scaling::logarithmic ? logarithmic (x) : linear (x);
    if (zoomY)
        y = getYScaling() == cmp::Scaling::logarithmic ? logarithmic (y) : linear (y);
    // The subclass sees both axes, and an axis that is not zoomed keeps its recorded limits.
    if (! zoomAllowed (x, y))
        return false;

    // Only the chosen axes are passed on, so the other axis is left as it is.
    if (zoomX)
        xLimInternal (x.min, x.max);
    if (zoomY)
        yLimInternal (y.min, y.max);
    repaint();
    return true;
}

bool ZoomablePlot::acceptsSelection (juce::Point<int> a, juce::Point<int> b) const
{
    if (! viewKnown())
        return false;
    const auto area = currentGraphBounds();
    if (area.isEmpty())
        return false;

    const auto x = trackingLookAndFeel.xLimits, y = trackingLookAndFeel.yLimits;
    const auto logX = getXScaling() == cmp::Scaling::logarithmic;
    // Fraction across the graph from its left edge, clamped to 0..1, so a drag that ends outside
    // the graph counts at the edge.
    const auto fx = [&] (juce::Point<int> p)
    { return juce::jlimit (0.0, 1.0, (double) (p.x - area.getX()) / area.getWidth()); };
    // Measured from the top, which is why yAt counts down from y.max.
    const auto fy = [&] (juce::Point<int> p)
    { return juce::jlimit (0.0, 1.0, (double) (p.y - area.getY()) / area.getHeight()); };
    const auto xAt = [&] (double f)
    {
        // Geometric on a log axis: 20..20000 at f = 0.5 gives 20 * sqrt(1000) ≈ 632.
        return logX ? (double) x.min * std::pow ((double) x.max / x.min, f)
                    : (double) x.min + ((double) x.max - x.min) * f;
    };
    // On a logarithmic y axis the extent is the ratio of its ends in decibels.
    const auto logY = getYScaling() == cmp::Scaling::logarithmic;
    const auto yAt = [&] (double f)
    {
        // For y 0.01..1 at f = 0.5: 0 - 20 * log10(100) * 0.5 = -20 dB.
        return logY ? 20.0 * std::log10 ((double) y.max) - 20.0 * std::log10 ((double) y.max / y.min) * f
                    : (double) y.max - ((double) y.max - y.min) * f;
    };

    const auto x1 = xAt (fx (a)), x2 = xAt (fx (b));
    // The span is taken as an absolute value, so dragging up or down gives the same extent.
    return selectionAllowed (std::min (x1, x2), std::max (x1, x2), std::abs (yAt (fy (a)) - yAt (fy (b))));
}

void ZoomablePlot::hideTracePoint()
{
    clearTracePoints();
    tracePointShown = false;
}

bool ZoomablePlot::keyPressed (const juce::KeyPress& key)
{
    if (! hasData)
        return false;

    const auto code = key.getKeyCode();
    const auto shift = key.getModifiers().isShiftDown();
    // Shift sends the zoom to the y axis instead of x.
    if (code == '+' || code == '=' || code == juce::KeyPress::upKey)
    {
        zoomBy (zoomStep, ! shift, shift);
        return true;
    }
    if (code == '-' || code == '_' || code == juce::KeyPress::downKey)
    {
        zoomBy (zoomOutStep, ! shift, shift);
        return true;
    }
    if (code == '0' || code == 'R' || code == 'r')
    {
        resetLimits();
        repaint();
        return true;
    }
    return false;
}

void ZoomablePlot::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! hasData)
        return;
    // Flips reversed wheels so that scrolling the same way always zooms the same way.
    const auto delta = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    const auto shift = e.mods.isShiftDown();
    // The wheel delta becomes an exponent: 0.5 gives about 1.14, a negative delta zooms out, and 0
    // gives factor 1.
    zoomBy (std::pow (zoomStep, delta), ! shift, shift);
}

void ZoomablePlot::mouseDown (const juce::MouseEvent& e)
{
    // A double-click toggles the trace point and leaves mouseDownPosition at the first click.
    if (e.getNumberOfClicks() >= 2)
    {
        if (! hasData)
            return;
        if (tracePointShown)
            hideTracePoint();
        else
        {
            cmp::Plot::mouseDown (e);
            tracePointShown = true;
        }
        return;
    }
    // Records the start of a possible drag selection, which mouseUp checks.
    mouseDownPosition = e.getPosition();
    cmp::Plot::mouseDown (e);
}

void ZoomablePlot::mouseDrag (const juce::MouseEvent& e)
{
    lastMousePosition = e.getPosition();
    cmp::Plot::mouseDrag (e);
}

void ZoomablePlot::mouseUp (const juce::MouseEvent& e)
{
    lastMousePosition = e.getPosition();
    // A refused selection is widened to the whole graph, so the release zooms nowhere.
    const auto area = currentGraphBounds();
    // Undragged and right-button releases reach the base class unchanged.
    if (e.mouseWasDraggedSinceMouseDown() && ! e.mods.isRightButtonDown() && viewKnown() && ! area.isEmpty()
        && ! acceptsSelection (mouseDownPosition, lastMousePosition))
        getGraphArea().setSelection ({ 0, 0 }, { area.getWidth(), area.getHeight() });
    cmp::Plot::mouseUp (e);
}
