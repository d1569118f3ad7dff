/*
 * Holds a plot's lines, limits and layout, reduces each line to pixel points per pixel column, and
 * paints grid, lines, legend and trace points through the plot look and feel. plot() stores new
 * lines and keeps the decimated pixels of lines whose data pointer is unchanged while the view
 * stays; updateDrawnPoints decimates only stale lines on the shared paint workers. drawGraphLines
 * lays styled lines into LineRaster layers split at keptFrom, a part before and a kept tail, so a
 * repaint with the same lines blits layers instead of laying them again. layAhead lays a tail on
 * the background job thread, and laidAheadArrived hands it over on the message thread, where
 * plot() and updateKeptLines take it up.
 */
#include "Plot.h"

#include "PlotLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace cmp
{
//==============================================================================
Plot::Plot (Scaling x, Scaling y)
    : xScaling (x)
    , yScaling (y)
    , defaultLookAndFeel (std::make_unique<PlotLookAndFeel>())
{
    // The home limits are what resetLimits returns to; both start at the scaling's default limits.
    xLimits = xHome = defaultLimits (x);
    yLimits = yHome = defaultLimits (y);
    addAndMakeVisible (graphArea);
    setLookAndFeel (defaultLookAndFeel.get());
}

// The component is told to drop the owned default look and feel before that is destroyed with this
// object.
Plot::~Plot() { setLookAndFeel (nullptr); }

Plot::LookAndFeelMethods& Plot::getPlotLookAndFeel()
{
    // A look and feel without the plot methods falls back to the owned default, so any LookAndFeel
    // can be set on the plot.
    if (auto* methods = dynamic_cast<LookAndFeelMethods*> (&getLookAndFeel()))
        return *methods;
    return *defaultLookAndFeel;
}

juce::Colour Plot::findPlotColour (int colourId) const
{
    auto& lnf = getLookAndFeel();
    // Colours the look and feel does not specify come from PlotLookAndFeel's defaults rather than
    // from its own lookup.
    return lnf.isColourSpecified (colourId) ? lnf.findColour (colourId) : PlotLookAndFeel::defaultColour (colourId);
}

void Plot::plot (std::vector<std::vector<float>> yData, std::vector<std::vector<float>> xData,
                 GraphAttributeList attributes)
{
    std::vector<LinePointer> made;
    made.reserve (yData.size());
    // Lines beyond the end of xData get uniform x values instead.
    for (size_t i = 0; i < yData.size(); ++i)
        made.push_back (i < xData.size() ? LineData::make (std::move (xData[i]), std::move (yData[i]))
                                         : LineData::makeUniform (1.0f, 1.0f, std::move (yData[i])));
    plot (std::move (made), std::move (attributes));
}

void Plot::plot (std::vector<LinePointer> lineData, GraphAttributeList attributes)
{
    // A line plotted again with the same data keeps its drawn points while the view stays:
    // a new result then costs the columns of its own lines only.
    std::vector<GraphLine> old;
    // Swapping leaves lines empty and keeps the previous lines to copy drawn pixels from.
    std::swap (old, lines);
    // A line's pixels hold for the view last drawn (whether or not a paint came since the last
    // plot()), so lines take them over while the view stays that one, from the old lines or
    // from those laid ahead for it.
    const auto viewUnchanged =
        drawnBounds == graphBounds && drawnX == xLimits && drawnY == yLimits && drawnDownsampling == downsamplingType;
    // Laid-ahead pixels fit only if the view they were laid for, at their own scale and look and
    // feel, is the current one.
    const auto aheadFits = viewUnchanged && laidAhead != nullptr
                           && laidAhead->view == currentView (laidAhead->view.scale, laidAhead->view.lookAndFeel);

    lines.resize (lineData.size());
    for (size_t i = 0; i < lineData.size(); ++i)
    {
        auto& line = lines[i];
        line.data = std::move (lineData[i]);
        // Lines beyond the attributes keep a default GraphAttribute.
        if (i < attributes.size())
            line.attributes = std::move (attributes[i]);
        // A null line stays in the list so that indices still match the attributes, but gets no
        // pixels.
        if (line.data == nullptr)
            continue;
        // Lines match by shared data pointer, not by content; the first drawn old line with that
        // pointer supplies the pixels.
        const auto same = ! viewUnchanged
                              ? old.end()
                              : std::find_if (old.begin(), old.end(),
                                              [&] (const GraphLine& o) { return o.drawn && o.data == line.data; });
        if (same != old.end())
        {
            line.pixels = same->pixels;
            line.sources = same->sources;
            line.covered = same->covered;
            line.spans = same->spans;
            line.drawn = true;
        }
        else if (aheadFits)
        {
            const auto& ahead = *laidAhead;
            const auto laid = std::find (ahead.data.begin(), ahead.data.end(), line.data);
            if (laid != ahead.data.end())
            {
                // Assigns only the DecimatedLine part of the line, leaving the data and attributes
                // just set.
                static_cast<DecimatedLine&> (line) = ahead.decimated[(size_t) (laid - ahead.data.begin())];
                line.drawn = true;
            }
        }
    }
    // Lines marked drawn above are skipped by the next updateDrawnPoints while the view stays;
    // only the others are decimated.
    drawnPointsValid = false;
    repaint();
}

void Plot::setLegend (const StringVector& labels, size_t firstSortedLine)
{
    legendLabels = labels;
    legendFirstSorted = firstSortedLine;
    repaint();
}

void Plot::setLegendVisible (bool shouldBeVisible)
{
    if (legendVisible == shouldBeVisible)
        return;
    legendVisible = shouldBeVisible;
    repaint();
}

void Plot::xLim (float min, float max)
{
    if (! isValidRange ({ min, max }, xScaling))
    {
        jassertfalse; // an inverted range, or a logarithmic one reaching 0
        return;
    }
    // The public setters move the home limits too, so resetLimits returns here; the internal
    // setters below move the view only.
    xHome = xLimits = { min, max };
    updateLayout();
}

void Plot::yLim (float min, float max)
{
    if (! isValidRange ({ min, max }, yScaling))
    {
        jassertfalse;
        return;
    }
    yHome = yLimits = { min, max };
    updateLayout();
}

void Plot::xLimInternal (float min, float max)
{
    if (! isValidRange ({ min, max }, xScaling))
    {
        jassertfalse;
        return;
    }
    xLimits = { min, max };
    updateLayout();
}

void Plot::yLimInternal (float min, float max)
{
    if (! isValidRange ({ min, max }, yScaling))
    {
        jassertfalse;
        return;
    }
    yLimits = { min, max };
    updateLayout();
}

void Plot::resetLimits()
{
    xLimits = xHome;
    yLimits = yHome;
    updateLayout();
}

void Plot::setXLabel (const juce::String& text)
{
    xLabel = text;
    updateLayout();
}

void Plot::setYLabel (const juce::String& text)
{
    yLabel = text;
    updateLayout();
}

void Plot::setTitle (const juce::String& text)
{
    title = text;
    updateLayout();
}

void Plot::setGridType (GridType type)
{
    gridType = type;
    repaint();
}

void Plot::setDownsamplingType (DownsamplingType type)
{
    downsamplingType = type;
    drawnPointsValid = false;
    repaint();
}

void Plot::setDenseColumnPoints (size_t points)
{
    // At least one point per dense column; every line's columns depend on it, so all are marked
    // for decimating again.
    denseColumnPoints = std::max<size_t> (points, 1);
    for (auto& line : lines)
        line.drawn = false;
    drawnPointsValid = false;
    repaint();
}

void Plot::resized() { updateLayout(); }

void Plot::lookAndFeelChanged() { updateLayout(); }

void Plot::updateLayout()
{
    // Repaints even when the component has no size, before the early return.
    repaint();
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    auto& lnf = getPlotLookAndFeel();
    const auto tickFont = lnf.getTickLabelFont();

    // The graph area depends on the widest tick labels and the ticks on the graph area;
    // a second pass settles the rare case where the widths change the ticks.
    for (int pass = 0; pass < 2; ++pass)
    {
        // Each pass rebuilds bounds and ticks from the current limits and compares the widest
        // label widths with those from before; after two passes the loop stops even if the widths
        // moved again.
        graphBounds = lnf.getGraphBounds (getLocalBounds(), *this);
        xTicks = lnf.computeXTicks (graphBounds, *this, xLimits);
        yTicks = lnf.computeYTicks (graphBounds, *this, yLimits);
        xTickLabels = tickLabelTexts (xTicks, xScaling);
        yTickLabels = tickLabelTexts (yTicks, yScaling);

        const auto newX = widestLabelWidth (xTickLabels, tickFont), newY = widestLabelWidth (yTickLabels, tickFont);
        const auto unchanged = newX == maxXTickLabelWidth && newY == maxYTickLabelWidth;
        maxXTickLabelWidth = newX;
        maxYTickLabelWidth = newY;
        if (unchanged)
            break;
    }
    graphArea.setBounds (graphBounds);
}

juce::String Plot::formatTickLabel (float value, float step, Scaling scaling)
{
    return tickLabelText (value, step, scaling);
}

float Plot::xToPixel (float x) const
{
    return mapToAxis (x, xLimits, xScaling, (float) graphBounds.getX(), (float) graphBounds.getWidth());
}

float Plot::yToPixel (float y) const
{
    // Pixel y grows downward, so the result is flipped: with a graph 100 pixels high whose bottom
    // is at 110, the minimum maps to 110 and the maximum to 10.
    return (float) graphBounds.getBottom() - mapToAxis (y, yLimits, yScaling, 0.0f, (float) graphBounds.getHeight());
}

float Plot::pixelToX (float px) const
{
    // A zero width would divide by zero, so the minimum is returned instead.
    if (graphBounds.getWidth() <= 0)
        return xLimits.min;
    return valueAtFraction ((px - (float) graphBounds.getX()) / (float) graphBounds.getWidth(), xLimits, xScaling);
}

float Plot::pixelToY (float py) const
{
    if (graphBounds.getHeight() <= 0)
        return yLimits.min;
    return valueAtFraction (((float) graphBounds.getBottom() - py) / (float) graphBounds.getHeight(), yLimits,
                            yScaling);
}

//==============================================================================
juce::Path Plot::createUncoveredPath (const GraphLineDrawData& line)
{
    return uncoveredPath (line.points, line.coveredSegments);
}

juce::Path Plot::createSpanOutline (const std::vector<ColumnSpan>& spans, float lineWidth)
{
    return spanOutline (spans, lineWidth);
}

void Plot::updateDrawnPoints()
{
    const auto viewUnchanged =
        drawnBounds == graphBounds && drawnX == xLimits && drawnY == yLimits && drawnDownsampling == downsamplingType;
    if (drawnPointsValid && viewUnchanged)
        return;

    fillColumnEdges (columnEdges);
    const auto view = decimationView();
    std::vector<size_t> stale;
    // With a changed view every line is stale; otherwise only lines not marked drawn, such as new
    // data or lines cleared by setDenseColumnPoints.
    for (size_t i = 0; i < lines.size(); ++i)
        if (! (viewUnchanged && lines[i].drawn))
            stale.push_back (i);
    // Each line is reduced into its own storage, so the workers take them one by one.
    paintWorkers->run (stale.size(),
                       [&] (size_t k)
                       {
                           auto& line = lines[stale[k]];
                           // Each task writes only its own line, while view and columnEdges are
                           // only read, so the tasks share no written state.
                           decimateLine (line.data.get(), view, columnEdges, line);
                           line.drawn = true;
                       });
    drawnPointsValid = true;
    drawnBounds = graphBounds;
    drawnX = xLimits;
    drawnY = yLimits;
    drawnDownsampling = downsamplingType;
}

void Plot::fillColumnEdges (std::vector<float>& edges) const
{
    // Where each pixel column begins, in x: the same for every line.
    edges.resize ((size_t) std::max (0, graphBounds.getWidth()));
    // Edge c is the x value at pixel column graphBounds.getX() + c; a graph 400 pixels wide gives
    // 400 edges.
    for (size_t c = 0; c < edges.size(); ++c)
        edges[c] = pixelToX ((float) graphBounds.getX() + (float) c);
}

DecimationView Plot::decimationView() const
{
    return { graphBounds, xLimits, yLimits, xScaling, yScaling, downsamplingType, denseColumnPoints };
}

const std::vector<juce::Point<float>>& Plot::getDrawnPoints (size_t line)
{
    updateDrawnPoints();
    return lines[line].pixels;
}

juce::Colour Plot::lineColour (size_t index) const { return colourOf (lines[index].attributes); }

juce::Colour Plot::colourOf (const GraphAttribute& attributes) const
{
    // Lines without a colour of their own use the first graph colour.
    return attributes.colour.value_or (findPlotColour (firstGraphColourId));
}

std::vector<LegendEntry> Plot::getLegendRows()
{
    if (! legendVisible || graphBounds.isEmpty())
        return {};
    std::vector<juce::Colour> colours;
    // Colours are taken only for indices that have both a line and a label.
    for (size_t i = 0; i < std::min (lines.size(), legendLabels.size()); ++i)
        colours.push_back (lineColour (i));
    const auto font = getPlotLookAndFeel().getLegendFont();
    return legendRows (makeLegendEntries (legendLabels, colours, findPlotColour (firstGraphColourId)),
                       legendFirstSorted, font, legendMaxHeight (graphBounds, font));
}

juce::Rectangle<int> Plot::getLegendBounds()
{
    const auto rows = getLegendRows();
    return rows.empty() ? juce::Rectangle<int>() : getPlotLookAndFeel().getLegendBounds (graphBounds, rows);
}

//==============================================================================
bool Plot::addTracePointNear (juce::Point<float> position)
{
    updateDrawnPoints();
    auto best = std::numeric_limits<float>::max();
    std::optional<TracePoint> found;
    for (size_t l = 0; l < lines.size(); ++l)
        if (lines[l].data != nullptr)
            if (auto nearer = findNearerTracePoint (l, lines[l], *lines[l].data, position, best))
                found = nearer;
    if (! found.has_value())
        return false;
    tracePoints.push_back (*found);
    repaint();
    return true;
}

void Plot::clearTracePoints()
{
    tracePoints.clear();
    repaint();
}

//==============================================================================
void Plot::paint (juce::Graphics& g)
{
    // A paint may arrive before any resize has laid the plot out.
    if (graphBounds.isEmpty())
        updateLayout();
    if (graphBounds.isEmpty())
        return;

    auto& lnf = getPlotLookAndFeel();
    g.setColour (findPlotColour (backgroundColourId));
    g.fillRect (graphBounds);

    drawGridAndLabels (g, lnf);
    paintUnderLines (g, graphBounds);

    // Points are brought up to date only after grid and labels, right before the lines are drawn.
    updateDrawnPoints();
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (graphBounds);
        // A usable scale of 0 makes drawGraphLines stroke every line instead of laying it into
        // layers.
        drawGraphLines (g, lnf, LineRaster::usableScale (g));
    }

    g.setColour (findPlotColour (frameColourId));
    g.drawRect (graphBounds, 1);

    // The legend is drawn after the lines and frame, so it sits over them.
    if (const auto rows = getLegendRows(); ! rows.empty())
        if (const auto legendBounds = lnf.getLegendBounds (graphBounds, rows); ! legendBounds.isEmpty())
            lnf.drawLegend (g, rows, legendBounds);

    drawTracePoints (g, lnf);
}

bool Plot::LaidLine::operator== (const LaidLine& o) const
{
    const auto& a = attributes;
    const auto& b = o.attributes;
    // A line whose alive pointer has expired never compares equal, so a new line whose data lands
    // at a freed address cannot match a stale entry.
    return data == o.data && ! alive.expired() && ! o.alive.expired() && colour == o.colour && a.colour == b.colour
           && a.stroke == b.stroke && a.dashLengths == b.dashLengths && a.opacity == b.opacity;
}

bool Plot::LaidView::operator== (const LaidView& o) const
{
    // Scale and look and feel are part of the view, since either one changes the pixels a line is
    // laid with.
    return bounds == o.bounds && x == o.x && y == o.y && xScaling == o.xScaling && yScaling == o.yScaling
           && downsampling == o.downsampling && denseColumnPoints == o.denseColumnPoints && scale == o.scale
           && lookAndFeel == o.lookAndFeel;
}

// Decides whether the lines from keptFrom to the end stay laid in keptRasters, taking over a
// laid-ahead raster when it fits; when nothing stays, it picks a new keptFrom. It records the
// lines and view of this paint in paintedLines and paintedView.
bool Plot::updateKeptLines (LookAndFeelMethods& lnf, float scale)
{
    std::vector<LaidLine> now;
    now.reserve (lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        now.push_back ({ lines[i].data.get(), lines[i].data, lines[i].attributes, lineColour (i) });
    const auto view = currentView (scale, &lnf);

    auto kept = ! keptLines.empty() && keptView == view && keptFrom + keptLines.size() == now.size()
                && std::equal (keptLines.begin(), keptLines.end(), now.begin() + (std::ptrdiff_t) keptFrom);
    if (! kept && laidAhead != nullptr)
    {
        // The last lines laid ahead for this view become the kept ones.
        const auto& ahead = laidAhead->lines;
        // The laid-ahead lines must be exactly the tail of the current lines, for this view.
        if (laidAhead->view == view && ahead.size() <= now.size()
            && std::equal (ahead.begin(), ahead.end(), now.end() - (std::ptrdiff_t) ahead.size()))
        {
            // What the kept layer held may be just the lines before them (the live result
            // that stays): it holds them laid for the paint then.
            if (keptView == view && keptLines.size() == now.size() - ahead.size()
                && std::equal (keptLines.begin(), keptLines.end(), now.begin()))
            {
                std::swap (lineRasters.front(), keptRasters.front());
                // Zero when the old kept part had no layer, otherwise the single front raster just
                // swapped in.
                lineGroups = std::min (keptGroups, (size_t) 1);
                beforeLaid = true;
                laidBeforeLines = keptLines;
                laidBeforeView = view;
            }
            // The laid-ahead raster becomes the kept layer, and what it replaced goes into the
            // job, which is then released.
            std::swap (keptRasters.front(), laidAhead->raster);
            // Forces drawGraphLines to combine bothParts again, since the kept layer is new.
            layersReplaced = true;
            keptGroups = 1;
            keptFrom = now.size() - ahead.size();
            keptLines = ahead;
            keptView = view;
            kept = true;
            laidAhead.reset();
        }
        else if (! (laidAhead->view == view))
            laidAhead.reset(); // laid for a view that has gone
    }
    if (! kept)
    {
        if (paintedView == view)
        {
            // The lines at the end that are as the last paint left them are likely to stay.
            size_t same = 0;
            // Counts lines that match the last paint from the end: painted A, B, C and now D, B, C
            // give same = 2 and keptFrom = 1.
            while (same < now.size() && same < paintedLines.size()
                   && now[now.size() - 1 - same] == paintedLines[paintedLines.size() - 1 - same])
                ++same;
            keptFrom = now.size() - same;
        }
        else
        {
            // A new view changes every line: the split of the last one is the best guess.
            keptFrom = std::min (keptFrom, now.size());
        }
        keptLines.clear();
    }
    paintedLines = std::move (now);
    paintedView = view;
    return kept;
}

void Plot::drawGraphLines (juce::Graphics& g, LookAndFeelMethods& lnf, float scale)
{
    // Laid lines are drawn in their order: each stroked one goes over the laid ones before it.
    const auto drawLine = [&] (GraphLine& line, LineRaster& raster, bool mayStroke)
    {
        // A line of fewer than two points draws nothing and counts as done.
        if (line.pixels.size() < 2)
            return true;
        // A style means the look and feel lets the line be laid; without one it must be stroked.
        if (scale > 0.0f && line.style.has_value())
        {
            raster.addLine (line.pixels, line.covered, line.spans, *line.style);
            return true;
        }
        // Returning false tells the kept part's loop that a stroke is needed, so it falls back.
        if (! mayStroke)
            return false;
        // The lines laid so far are drawn and emptied first, so the stroke lands over them in line
        // order.
        if (scale > 0.0f)
            raster.drawTo (g);
        lnf.drawGraphLine (g, { line.pixels, line.attributes, graphBounds, line.covered, line.spans });
        return true;
    };

    // Without a usable scale every line is stroked in order; the raster is never drawn, as scale
    // is 0.
    if (! (scale > 0.0f))
    {
        for (auto& line : lines)
            drawLine (line, lineRasters.front(), true);
        return;
    }

    // Resolved here, so that the workers lay the lines without the look and feel.
    for (auto& line : lines)
        line.style = lnf.getLineStyle (line.attributes);
    const auto kept = updateKeptLines (lnf, scale);
    // The lines before the kept ones stay laid too while they stay, so that a repaint of the
    // same lines (a trace point, the window uncovered) lays none, nor does hiding stored
    // curves.
    const auto beforeStayed = beforeLaid && laidBeforeView == paintedView && laidBeforeLines.size() == keptFrom
                              && std::equal (laidBeforeLines.begin(), laidBeforeLines.end(), paintedLines.begin());
    beforeLaid = false;
    // bothParts can be reused only when neither part was laid anew or replaced since it was
    // combined.
    const auto layersStayed = kept && beforeStayed && ! layersReplaced;
    layersReplaced = false;
    bothPartsMade = bothPartsMade && layersStayed;
    // layInGroups returns false when some line needs a stroke, and the ordered fallback below
    // takes over.
    if (layInGroups (scale, kept, beforeStayed))
    {
        // Each part as one layer, however many groups laid it: a repaint blits the kept one
        // once, and lines give the same pixels whichever part they fall in.
        for (size_t k = 1; k < lineGroups; ++k)
            lineRasters.front().absorb (lineRasters[k]);
        lineGroups = std::min (lineGroups, (size_t) 1);
        beforeLaid = true;
        laidBeforeLines.assign (paintedLines.begin(), paintedLines.begin() + (std::ptrdiff_t) keptFrom);
        laidBeforeView = paintedView;
        // A kept part stays as it was laid; a freshly laid one is merged into its front raster.
        if (! kept)
            for (size_t k = 1; k < keptGroups; ++k)
                keptRasters.front().absorb (keptRasters[k]);
        keptGroups = std::min (keptGroups, (size_t) 1);

        // Both parts as one layer, combined again only when one of them changed: a repaint
        // then blits once, and the pixels never depend on how many paints came since.
        if (lineGroups > 0 && keptGroups > 0)
        {
            if (! bothPartsMade)
                bothParts.combine (lineRasters.front(), keptRasters.front());
            bothPartsMade = true;
            // Drawn with keep set, so the layer can be blitted again on the next repaint.
            bothParts.drawTo (g, true);
        }
        else
        {
            if (lineGroups > 0)
                lineRasters.front().drawTo (g, true);
            if (keptGroups > 0)
                keptRasters.front().drawTo (g, true);
        }
        if (! kept)
        {
            // Recording the tail as kept lets the next paint's updateKeptLines match it.
            keptLines.assign (paintedLines.begin() + (std::ptrdiff_t) keptFrom, paintedLines.end());
            keptView = paintedView;
        }
        return;
    }

    // A look and feel that strokes some lines: the lines in order, one layer before and one
    // after each stroked line.
    bothPartsMade = false;
    auto& lineRaster = lineRasters.front();
    lineRaster.begin (graphBounds, scale);
    for (size_t i = 0; i < keptFrom; ++i)
        drawLine (lines[i], lineRaster, true);
    lineRaster.drawTo (g);

    // The kept tail is only blitted, never laid again.
    if (kept)
    {
        for (size_t k = 0; k < keptGroups; ++k)
            keptRasters[k].drawTo (g, true);
        return;
    }

    auto& keptRaster = keptRasters.front();
    keptRaster.begin (graphBounds, scale);
    keptGroups = 0;
    for (size_t i = keptFrom; i < lines.size(); ++i)
    {
        // At the first line that needs a stroke, what is laid so far is drawn and the rest go
        // through lineRaster with strokes; keptGroups stays 0, so nothing is kept.
        if (drawLine (lines[i], keptRaster, false))
            continue;
        // A line only a stroke draws: nothing from here on is kept.
        keptRaster.drawTo (g);
        lineRaster.begin (graphBounds, scale);
        for (size_t j = i; j < lines.size(); ++j)
            drawLine (lines[j], lineRaster, true);
        lineRaster.drawTo (g);
        return;
    }
    keptRaster.drawTo (g, true);
    // A tail laid without strokes becomes one kept layer for the next paint.
    keptGroups = 1;
    keptLines.assign (paintedLines.begin() + (std::ptrdiff_t) keptFrom, paintedLines.end());
    keptView = paintedView;
}

Plot::LaidView Plot::currentView (float scale, const LookAndFeelMethods* lnf) const
{
    return { graphBounds, xLimits, yLimits, xScaling, yScaling, downsamplingType, denseColumnPoints, scale, lnf };
}

bool Plot::layAhead (const std::vector<LinePointer>& lineData, const GraphAttributeList& attributes, size_t first,
                     std::function<void()> whenLaid)
{
    auto& lnf = getPlotLookAndFeel();
    // The scale is known once a paint has laid lines.
    if (first >= lineData.size() || graphBounds.isEmpty() || ! (paintedView.scale > 0.0f))
        return true;
    const auto view = currentView (paintedView.scale, &lnf);

    std::vector<LaidLine> now;
    now.reserve (lineData.size());
    for (size_t i = 0; i < lineData.size(); ++i)
    {
        // Missing attributes default, as plot() does.
        const auto attribute = i < attributes.size() ? attributes[i] : GraphAttribute();
        now.push_back ({ lineData[i].get(), lineData[i], attribute, colourOf (attribute) });
    }
    const std::vector<LaidLine> tail (now.begin() + (std::ptrdiff_t) first, now.end());
    const auto endsWith = [] (const std::vector<LaidLine>& list, const std::vector<LaidLine>& end) {
        return end.size() <= list.size()
               && std::equal (end.begin(), end.end(), list.end() - (std::ptrdiff_t) end.size());
    };
    // Nothing to lay when the last paint laid these lines at the end of its list too (a new
    // result before stored curves that stay), or when they are laid ahead already.
    if ((paintedView == view && endsWith (paintedLines, tail))
        || (laidAhead != nullptr && laidAhead->view == view && laidAhead->lines == tail))
        return true;

    // The same tail is already being laid: only the callback is replaced.
    if (layingAhead != nullptr && layingAhead->view == view && layingAhead->lines == tail)
    {
        whenLaidAhead = std::move (whenLaid);
        return false;
    }

    std::vector<LineStyle> styles;
    styles.reserve (tail.size());
    for (const auto& line : tail)
    {
        auto style = lnf.getLineStyle (line.attributes);
        // Returns true without posting a job, and whenLaid is not kept.
        if (! style.has_value())
            return true; // a stroked line is drawn by the paint, after the laid ones before it
        styles.push_back (std::move (*style));
    }

    auto job = std::make_shared<LaidAhead>();
    job->view = view;
    // The job holds the data pointers itself, so the data lives until the job ends even if the
    // plot drops it.
    job->data.assign (lineData.begin() + (std::ptrdiff_t) first, lineData.end());
    job->lines = tail;
    job->decimated.resize (tail.size());
    job->plot = this;
    std::vector<float> edges;
    fillColumnEdges (edges);
    // Marks the job in flight; a later layAhead replaces it, and laidAheadArrived ignores this job
    // when it comes back.
    layingAhead = job;
    laidAhead.reset();
    whenLaidAhead = std::move (whenLaid);

    // Styles, edges and the decimation view are captured by value, so the job reads only the
    // LaidAhead it owns, not the plot.
    paintWorkers->post (
        [job, styles = std::move (styles), edges = std::move (edges), decimation = decimationView()]
        {
            job->raster.begin (job->view.bounds, job->view.scale);
            for (size_t k = 0; k < job->data.size(); ++k)
            {
                auto& line = job->decimated[k];
                decimateLine (job->data[k].get(), decimation, edges, line);
                if (line.pixels.size() >= 2)
                    job->raster.addLine (line.pixels, line.covered, line.spans, styles[k]);
            }
            // The result is handed back on the message thread, and only if the plot still exists.
            juce::MessageManager::callAsync (
                [job]
                {
                    if (auto* plot = job->plot.getComponent())
                        plot->laidAheadArrived (job);
                });
        });
    return false;
}

void Plot::laidAheadArrived (const std::shared_ptr<LaidAhead>& arrived)
{
    if (arrived != layingAhead)
        return; // another layAhead came first
    layingAhead.reset();
    laidAhead = arrived;
    // The callback is cleared before it runs, so a call that starts another layAhead can set a new
    // one.
    if (auto call = std::exchange (whenLaidAhead, nullptr))
        call();
}

// Splits the lines to be laid into groups of about equal cost, one raster each, and lays the
// groups on the paint workers. It returns false, with the group counts of the parts it laid set to
// zero, when any group met a line that needs a stroke.
bool Plot::layInGroups (float scale, bool kept, bool beforeStayed)
{
    // What a line costs to lay, about: a piece per point and a run per dense column.
    const auto cost = [&] (size_t i)
    { return lines[i].pixels.size() < 2 ? (size_t) 0 : lines[i].pixels.size() + lines[i].spans.size(); };
    // The share is taken of every line, kept or not, so that the lines before keptFrom fall
    // into the same groups, and so the same pixels, whether the rest is laid anew or kept.
    size_t total = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        total += cost (i);
    // Fewer points than this are laid before a worker would have woken up.
    constexpr size_t pointsWorthSharing = 4000;
    // With 4 threads, a total of 9000 gives a share of 2250; a total of 3000 uses 1 thread, so
    // each part becomes a single group.
    const auto threads = total >= pointsWorthSharing ? (size_t) paintWorkers->getNumThreads() : (size_t) 1;
    const auto share = std::max ((size_t) 1, (total + threads - 1) / threads);

    struct Group
    {
        size_t begin = 0, end = 0;
        LineRaster* raster = nullptr;
    };
    std::vector<Group> groups;
    // Groups never straddle keptFrom, since the kept ones stay laid.
    const auto split = [&] (size_t begin, size_t stop, std::vector<LineRaster>& rasters)
    {
        const auto first = groups.size();
        size_t sum = 0;
        for (auto i = begin; i < stop; ++i)
        {
            sum += cost (i);
            if (i + 1 == stop || sum >= share)
            {
                groups.push_back ({ begin, i + 1, nullptr });
                begin = i + 1;
                sum = 0;
            }
        }
        const auto made = groups.size() - first;
        // Rasters grow to the number of groups but never shrink; surplus ones are left unused.
        if (rasters.size() < made)
            rasters.resize (made);
        for (size_t k = 0; k < made; ++k)
            groups[first + k].raster = &rasters[k];
        return made;
    };
    // A part that stayed keeps its previous group count and adds no groups, so it is not laid
    // again.
    const auto madeBefore = beforeStayed ? lineGroups : split (0, keptFrom, lineRasters);
    const auto madeKept = kept ? keptGroups : split (keptFrom, lines.size(), keptRasters);

    std::vector<uint8_t> leftToStroke (groups.size(), 0);
    paintWorkers->run (groups.size(),
                       [&] (size_t k)
                       {
                           const auto& group = groups[k];
                           group.raster->begin (graphBounds, scale);
                           for (auto i = group.begin; i < group.end; ++i)
                           {
                               const auto& line = lines[i];
                               if (line.pixels.size() < 2)
                                   continue;
                               if (! line.style.has_value())
                               {
                                   // A group stops at its first stroked line; each group writes
                                   // only its own flag.
                                   leftToStroke[k] = 1;
                                   return;
                               }
                               group.raster->addLine (line.pixels, line.covered, line.spans, *line.style);
                           }
                       });

    lineGroups = madeBefore;
    if (! kept)
        keptGroups = madeKept;
    if (std::find (leftToStroke.begin(), leftToStroke.end(), 1) == leftToStroke.end())
        return true;
    lineGroups = 0;
    if (! kept)
        keptGroups = 0;
    return false;
}

// Draws nothing here; it runs after the grid and labels and before the lines.
void Plot::paintUnderLines (juce::Graphics&, juce::Rectangle<int>) {}

void Plot::drawGridAndLabels (juce::Graphics& g, LookAndFeelMethods& lnf)
{
    const auto gx = (float) graphBounds.getX(), gy = (float) graphBounds.getY();
    const auto gr = (float) graphBounds.getRight(), gb = (float) graphBounds.getBottom();

    if (gridType == GridType::grid)
    {
        const auto vertical = [&] (const std::vector<float>& values)
        {
            for (auto v : values)
            {
                // Rounding and adding half a pixel puts a 1-pixel line on pixel centres: 10.3
                // becomes 10.5.
                const auto px = std::round (xToPixel (v)) + 0.5f;
                if (px >= gx && px <= gr)
                    g.drawLine (px, gy, px, gb, 1.0f);
            }
        };
        const auto horizontal = [&] (const std::vector<float>& values)
        {
            for (auto v : values)
            {
                const auto py = std::round (yToPixel (v)) + 0.5f;
                if (py >= gy && py <= gb)
                    g.drawLine (gx, py, gr, py, 1.0f);
            }
        };
        // Minor lines go first, so the major lines are drawn over them.
        g.setColour (findPlotColour (fineGridColourId));
        vertical (xTicks.minor);
        horizontal (yTicks.minor);
        g.setColour (findPlotColour (gridColourId));
        vertical (xTicks.major);
        horizontal (yTicks.major);
    }

    const auto tickFont = lnf.getTickLabelFont();
    const auto small = lnf.getSmallMargin();
    const auto tickHeight = (int) std::ceil (tickFont.getHeight());
    g.setFont (tickFont);

    g.setColour (findPlotColour (xTickLabelColourId));
    // Stops at the shorter of the label and tick lists.
    for (int i = 0; i < xTickLabels.size() && i < (int) xTicks.major.size(); ++i)
    {
        const auto px = (int) std::round (xToPixel (xTicks.major[(size_t) i]));
        const auto w = (int) std::ceil (tickFont.getStringWidthFloat (xTickLabels[i])) + 2;
        g.drawText (xTickLabels[i], px - w / 2, graphBounds.getBottom() + small, w, tickHeight,
                    juce::Justification::centred, false);
    }

    g.setColour (findPlotColour (yTickLabelColourId));
    for (int i = 0; i < yTickLabels.size() && i < (int) yTicks.major.size(); ++i)
    {
        const auto py = (int) std::round (yToPixel (yTicks.major[(size_t) i]));
        const auto w = (int) std::ceil (tickFont.getStringWidthFloat (yTickLabels[i])) + 2;
        g.drawText (yTickLabels[i], graphBounds.getX() - small - w, py - tickHeight / 2, w, tickHeight,
                    juce::Justification::centredRight, false);
    }

    const auto titleFont = lnf.getXYTitleFont();
    const auto titleHeight = (int) std::ceil (titleFont.getHeight());
    const auto margin = lnf.getMargin();
    g.setFont (titleFont);

    if (xLabel.isNotEmpty())
    {
        g.setColour (findPlotColour (xLabelColourId));
        g.drawText (xLabel, graphBounds.getX(), graphBounds.getBottom() + small + tickHeight + margin / 2,
                    graphBounds.getWidth(), titleHeight, juce::Justification::centred, true);
    }
    if (yLabel.isNotEmpty())
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setColour (findPlotColour (yLabelColourId));
        const auto cx = (float) margin + (float) titleHeight / 2.0f;
        const auto cy = (float) graphBounds.getCentreY();
        // Turned a quarter turn about (cx, cy) so that the label reads upward; the rectangle is
        // centred on that point, so it stays centred after turning.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, cx, cy));
        g.drawText (yLabel,
                    juce::Rectangle<float> (cx - (float) graphBounds.getHeight() / 2.0f,
                                            cy - (float) titleHeight / 2.0f, (float) graphBounds.getHeight(),
                                            (float) titleHeight),
                    juce::Justification::centred, true);
    }
    if (title.isNotEmpty())
    {
        g.setColour (findPlotColour (titleColourId));
        g.drawText (title, graphBounds.getX(), margin, graphBounds.getWidth(), titleHeight,
                    juce::Justification::centred, true);
    }
}

void Plot::drawTracePoints (juce::Graphics& g, LookAndFeelMethods& lnf)
{
    const auto font = lnf.getLegendFont();
    for (const auto& tp : tracePoints)
    {
        const juce::Point<float> p (xToPixel (tp.value.x), yToPixel (tp.value.y));
        // Half a pixel of slack keeps points on the frame visible.
        if (! graphBounds.toFloat().expanded (0.5f).contains (p))
            continue;

        g.setColour (findPlotColour (tracePointColourId));
        g.fillEllipse (p.x - 4.0f, p.y - 4.0f, 8.0f, 8.0f);
        g.setColour (findPlotColour (tracePointFrameColourId));
        g.drawEllipse (p.x - 4.0f, p.y - 4.0f, 8.0f, 8.0f, 1.0f);

        const auto [xText, yText] = traceLabelFor (tp, xScaling);
        const auto w =
            (int) std::ceil (std::max (font.getStringWidthFloat (xText), font.getStringWidthFloat (yText))) + 12;
        const auto h = 2 * (int) std::ceil (font.getHeight()) + 8;
        const auto box = placeTraceLabel (p, w, h, graphBounds);

        lnf.drawTraceLabelBackground (g, box);
        g.setColour (findPlotColour (traceLabelTextColourId));
        g.setFont (font);
        const auto lineHeight = (int) std::ceil (font.getHeight());
        g.drawText (xText, box.getX() + 6, box.getY() + 4, w - 12, lineHeight, juce::Justification::centredLeft, false);
        g.drawText (yText, box.getX() + 6, box.getY() + 4 + lineHeight, w - 12, lineHeight,
                    juce::Justification::centredLeft, false);
        g.setColour (findPlotColour (traceLabelFrameColourId));
        g.drawRect (box, 1);
    }
}

//==============================================================================
void Plot::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isLeftButtonDown() && e.getNumberOfClicks() >= 2)
    {
        // A double click drops the selection its first click started and adds a trace point
        // instead.
        selecting = false;
        graphArea.clearSelection();
        addTracePointNear (e.position);
        return;
    }
    if (e.mods.isLeftButtonDown() && graphBounds.contains (e.getPosition()))
    {
        selecting = true;
        // The selection is in graphArea coordinates, so the graph's origin is subtracted.
        const auto start = e.getPosition() - graphBounds.getPosition();
        graphArea.setSelection (start, start);
    }
}

void Plot::mouseDrag (const juce::MouseEvent& e)
{
    if (! selecting)
        return;
    const auto p = e.getPosition() - graphBounds.getPosition();
    // The end point is clamped into the graph area.
    graphArea.setSelection (graphArea.getSelectionStart(), { juce::jlimit (0, graphBounds.getWidth(), p.x),
                                                             juce::jlimit (0, graphBounds.getHeight(), p.y) });
}

void Plot::mouseUp (const juce::MouseEvent&)
{
    if (! selecting)
        return;
    selecting = false;
    const auto r = juce::Rectangle<int> (graphArea.getSelectionStart(), graphArea.getSelectionEnd());
    graphArea.clearSelection();

    // Tiny rectangles are clicks; the whole area keeps the view.
    if (r.getWidth() < 3 || r.getHeight() < 3 || r == graphBounds.withZeroOrigin())
        return;

    const auto gx = (float) graphBounds.getX(), gy = (float) graphBounds.getY();
    const Lim x { pixelToX (gx + (float) r.getX()), pixelToX (gx + (float) r.getRight()) };
    // Pixel y grows downward, so the bottom of the rectangle gives the lower y limit.
    const Lim y { pixelToY (gy + (float) r.getBottom()), pixelToY (gy + (float) r.getY()) };
    // A range that fails validation, such as a logarithmic one reaching 0, leaves the view
    // unchanged.
    if (isValidRange (x, xScaling) && isValidRange (y, yScaling))
    {
        // Only the current limits change; the home limits stay for resetLimits.
        xLimits = x;
        yLimits = y;
        updateLayout();
    }
}
} // namespace cmp
