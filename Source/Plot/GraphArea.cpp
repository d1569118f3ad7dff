/*
 * Paints the drag selection as a translucent filled rectangle with a one-pixel outline.
 * setSelection and clearSelection switch it on and off and repaint; paint draws nothing while no
 * selection is set or while it has zero size.
 */
#include "GraphArea.h"

#include "PlotLookAndFeel.h"

namespace cmp
{
// It takes no clicks, so mouse drags go to the components beneath it.
GraphArea::GraphArea() { setInterceptsMouseClicks (false, false); }

void GraphArea::setSelection (juce::Point<int> start, juce::Point<int> end)
{
    selecting = true;
    selectionStart = start;
    selectionEnd = end;
    repaint();
}

void GraphArea::clearSelection()
{
    selecting = false;
    repaint();
}

void GraphArea::paint (juce::Graphics& g)
{
    if (! selecting || selectionStart == selectionEnd)
        return;
    const auto r = juce::Rectangle<int> (selectionStart, selectionEnd);
    auto& lnf = getLookAndFeel();
    // Falls back to the plot's default colour when the look-and-feel has not set one.
    const auto colour = lnf.isColourSpecified (selectionColourId) ? lnf.findColour (selectionColourId)
                                                                  : PlotLookAndFeel::defaultColour (selectionColourId);
    g.setColour (colour.withMultipliedAlpha (0.15f));
    g.fillRect (r);
    g.setColour (colour);
    g.drawRect (r, 1);
}
} // namespace cmp
