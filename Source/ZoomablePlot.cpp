/*
 * Adds key, wheel and drag zoom and a double-click trace point toggle to cmp::Plot, reading axis
 * limits from the shared TrackingPlotLookAndFeel. A press records where a drag starts and each
 * drag records where it is. On release the two points go to acceptsSelection before the base
 * handler runs.
 */
#include "ZoomablePlot.h"

#include <cmath>

namespace
{
constexpr float zoomStep = 1.3f;
// This is 1/1.3, so one zoom in followed by one zoom out restores the span.
constexpr float zoomOutStep = 0.7692308f;
} // namespace

ZoomablePlot::ZoomablePlot (cmp::Scaling xScaling, cmp::Scaling yScaling, const TrackingPlotLookAndFeel& lookAndFeel)
    : cmp::Plot (xScaling, yScaling)
    , trackingLookAndFeel (lookAndFeel)
{
    // Without keyboard focus, keyPressed would not be called.
    setWantsKeyboardFocus (true);
}

bool ZoomablePlot::viewKnown() const
{
    const auto& l = trackingLookAndFeel;
    // A span that is empty or inverted counts as unknown.
    return l.xLimitsKnown && l.yLimitsKnown && l.xLimits.min < l.xLimits.max && l.yLimits.min < l.yLimits.max;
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
    if (code == '+' || code == '=' || code == juce::KeyPress::upKey)
    {
        // Without Shift only x zooms, and with Shift only y. The key is consumed even when zoomBy
        // refuses.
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
    const auto delta = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    const auto shift = e.mods.isShiftDown();
    // A wheel delta of 1 applies 1.3 and −1 applies its inverse; isReversed flips the sign first.
    zoomBy (std::pow (zoomStep, delta), ! shift, shift);
}

void ZoomablePlot::mouseDown (const juce::MouseEvent& e)
{
    // A double-click does not update mouseDownPosition, which keeps the position the first click
    // set.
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
    const auto area = trackingLookAndFeel.getGraphBounds (getLocalBounds(), *this);
    if (e.mouseWasDraggedSinceMouseDown() && ! e.mods.isRightButtonDown() && viewKnown() && area.getWidth() > 0
        && area.getHeight() > 0 && ! acceptsSelection (mouseDownPosition, lastMousePosition))
        getGraphArea().setSelection ({ 0, 0 }, { area.getWidth(), area.getHeight() });
    cmp::Plot::mouseUp (e);
}
