#pragma once

#include "AxisScale.h"
#include "ColumnDecimation.h"
#include "GraphArea.h"
#include "Legend.h"
#include "LineData.h"
#include "LineRaster.h"
#include "PaintWorkers.h"
#include "Ticks.h"
#include "TracePoints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

/** A small chart component: linear or logarithmic axes with ticks, grid and labels, graph
    lines with colour, stroke, dashes and opacity, a legend, trace points and drag-selection
    zoom. Everything it draws goes through an overridable look and feel
    (Plot::LookAndFeelMethods, default cmp::PlotLookAndFeel). Message thread only.
*/
namespace cmp
{
class PlotLookAndFeel;

enum class GridType
{
    none = 0,
    grid = 1
};

/** Optional style of one graph line; the look and feel fills in what is missing. */
struct GraphAttribute
{
    std::optional<juce::Colour> colour;
    std::optional<juce::PathStrokeType> stroke;
    std::optional<std::vector<float>> dashLengths;
    std::optional<float> opacity;
};

using GraphAttributeList = std::vector<GraphAttribute>;

enum ColourIds
{
    backgroundColourId = 0,
    gridColourId = 1,
    fineGridColourId = 2,
    xTickLabelColourId = 3,
    yTickLabelColourId = 4,
    frameColourId = 5,
    xLabelColourId = 6,
    yLabelColourId = 7,
    titleColourId = 8,
    traceLabelBackgroundColourId = 9,
    traceLabelFrameColourId = 10,
    traceLabelTextColourId = 11,
    tracePointColourId = 12,
    tracePointFrameColourId = 13,
    legendTextColourId = 14,
    legendBackgroundColourId = 15,
    selectionColourId = 16,
    firstGraphColourId = 0x10000, // numGraphColours ids from here
    numGraphColours = 6
};

class Plot : public juce::Component
{
public:
    using ColumnSpan = cmp::ColumnSpan;

    /** What one graph line hands to the look and feel: its visible points in pixels. Where
        pixel columns hold many points (dense), the segments between them are marked covered
        and the columns come as spans: drawing a span per column looks like stroking the
        zigzag through the column's points, at a cost that does not grow with its height
        times the number of segments.
    */
    struct GraphLineDrawData
    {
        const std::vector<juce::Point<float>>& points;
        const GraphAttribute& attributes;
        juce::Rectangle<int> graphBounds;
        /** Empty, or one flag per segment (points[k] to points[k + 1]): non-zero where the
            spans draw the segment.
        */
        const std::vector<uint8_t>& coveredSegments;
        const std::vector<ColumnSpan>& spans;

        [[nodiscard]] bool isCovered (size_t segment) const
        {
            return segment < coveredSegments.size() && coveredSegments[segment] != 0;
        }
    };

    /** The polyline through line's points without the segments its spans draw, for stroking. */
    [[nodiscard]] static juce::Path createUncoveredPath (const GraphLineDrawData& line);

    /** Columns holding at least this many points of a line are drawn as spans (with the
        downsampling that keeps each column's lowest and highest point).
    */
    static constexpr size_t defaultDenseColumnPoints = 64;

    /** The outline of the spans of a line stroked lineWidth wide (spanOutline). */
    [[nodiscard]] static juce::Path createSpanOutline (const std::vector<ColumnSpan>& spans, float lineWidth);

    class LookAndFeelMethods : public juce::LookAndFeel_V4
    {
    public:
        ~LookAndFeelMethods() override = default;

        virtual void drawGraphLine (juce::Graphics& g, const GraphLineDrawData& line) = 0;
        /** The style to lay a line of these attributes in, pixel column by pixel column,
            instead of stroking it; none leaves the line to drawGraphLine. The plot uses this
            where it paints into pixels it can blit a layer onto, so a line costs the pixels it
            touches. Asked on the message thread; the lines are laid with it on other threads.
        */
        [[nodiscard]] virtual std::optional<LineStyle> getLineStyle (const GraphAttribute& attributes)
        {
            juce::ignoreUnused (attributes);
            return std::nullopt;
        }
        virtual void drawLegend (juce::Graphics& g, const std::vector<LegendEntry>& entries,
                                 juce::Rectangle<int> bounds) = 0;
        virtual void drawLegendBackground (juce::Graphics& g, juce::Rectangle<int> bounds) = 0;
        virtual void drawTraceLabelBackground (juce::Graphics& g, juce::Rectangle<int> bounds) = 0;
        [[nodiscard]] virtual juce::Rectangle<int> getGraphBounds (juce::Rectangle<int> plotBounds,
                                                                   const Plot& plot) const = 0;
        [[nodiscard]] virtual juce::Point<int> getLegendPosition (juce::Rectangle<int> graphBounds,
                                                                  juce::Rectangle<int> legendBounds) const = 0;
        /** Empty when no entry has a label. */
        [[nodiscard]] virtual juce::Rectangle<int> getLegendBounds (juce::Rectangle<int> graphBounds,
                                                                    const std::vector<LegendEntry>& entries) const = 0;
        [[nodiscard]] virtual juce::Font getXYTitleFont() const = 0;
        virtual Ticks computeXTicks (juce::Rectangle<int> graphBounds, const Plot& plot, Lim limits) = 0;
        virtual Ticks computeYTicks (juce::Rectangle<int> graphBounds, const Plot& plot, Lim limits) = 0;

        [[nodiscard]] virtual juce::Font getTickLabelFont() const = 0;
        [[nodiscard]] virtual juce::Font getLegendFont() const = 0;
        [[nodiscard]] virtual int getMargin() const = 0;
        [[nodiscard]] virtual int getSmallMargin() const = 0;
    };

    /** x scaling first. Each axis starts at the defaultLimits of its scaling. */
    explicit Plot (Scaling xScaling = Scaling::linear, Scaling yScaling = Scaling::linear);
    ~Plot() override;

    /** Replaces every graph line: line i joins xData[i] with yData[i] point by point (its
        sample numbers when xData has no entry i). Drawing costs one pass over the visible
        points of each line, whatever their number.
    */
    void plot (std::vector<std::vector<float>> yData, std::vector<std::vector<float>> xData = {},
               GraphAttributeList attributes = {});

    /** The same with lines made beforehand (LineData), kept as they are: this costs nothing
        per point. With downsampling on, a later drawing reads per pixel column only the points
        it keeps, whatever their number: with xyDownsampling the column's lowest and highest
        point, found in the line's min/max summary (min/max per column, without the first and
        last point that M4 decimation would add). A null line draws nothing.
    */
    void plot (std::vector<LinePointer> lineData, GraphAttributeList attributes = {});

    /** Reduces and lays the lines from first on (of lineData, styled by attributes) for the
        view as it stands, off the message thread, so that a plot() of them that follows in
        this view draws them without laying them, as a repaint draws the lines that stayed.
        True when there is nothing to lay: they are laid in this view already, or the plot has
        not been painted yet, or its look and feel strokes some of them. Otherwise false, and
        whenLaid is called on the message thread once they are laid, unless the plot has gone
        or another layAhead has come first.
    */
    bool layAhead (const std::vector<LinePointer>& lineData, const GraphAttributeList& attributes, size_t first,
                   std::function<void()> whenLaid);

    /** One label per line; empty labels have no legend row. The rows of the lines from
        firstSortedLine on follow those before in the natural order of their labels, and are
        the ones left out (counted in a row "+ N more") when the legend would cover more
        than a third of the graph's height.
    */
    void setLegend (const StringVector& labels, size_t firstSortedLine = std::numeric_limits<size_t>::max());
    /** Shows or hides the legend; it is shown at first. */
    void setLegendVisible (bool shouldBeVisible);
    [[nodiscard]] bool isLegendVisible() const { return legendVisible; }
    /** The legend's rows and bounds for the current layout; empty when none is drawn. */
    [[nodiscard]] std::vector<LegendEntry> getLegendRows();
    [[nodiscard]] juce::Rectangle<int> getLegendBounds();

    /** Sets the visible range and the range resetLimits returns to. An inverted range, or
        one not above 0 on a logarithmic axis, changes nothing (and asserts).
    */
    void xLim (float min, float max);
    void yLim (float min, float max);

    /** Change the visible range only (zooming). Checked like xLim / yLim. */
    void xLimInternal (float min, float max);
    void yLimInternal (float min, float max);

    /** Back to the ranges last given to xLim / yLim. */
    void resetLimits();

    [[nodiscard]] Lim getXLim() const { return xLimits; }
    [[nodiscard]] Lim getYLim() const { return yLimits; }
    [[nodiscard]] Scaling getXScaling() const { return xScaling; }
    [[nodiscard]] Scaling getYScaling() const { return yScaling; }

    void setXLabel (const juce::String& text);
    void setYLabel (const juce::String& text);
    void setTitle (const juce::String& text);
    [[nodiscard]] const juce::String& getXLabel() const { return xLabel; }
    [[nodiscard]] const juce::String& getYLabel() const { return yLabel; }
    [[nodiscard]] const juce::String& getTitle() const { return title; }

    void setGridType (GridType type);
    void setDownsamplingType (DownsamplingType type);
    /** From how many points a column is drawn as a span; SIZE_MAX strokes every line. */
    void setDenseColumnPoints (size_t points);
    [[nodiscard]] DownsamplingType getDownsamplingType() const { return downsamplingType; }

    /** Places a trace point on the drawn point nearest to position (plot coordinates).
        False when no line has a drawn point.
    */
    bool addTracePointNear (juce::Point<float> position);
    void clearTracePoints();
    [[nodiscard]] const std::vector<TracePoint>& getTracePoints() const { return tracePoints; }

    [[nodiscard]] GraphArea& getGraphArea() { return graphArea; }
    /** The graph area of the last layout, in plot coordinates. */
    [[nodiscard]] juce::Rectangle<int> getGraphBounds() const { return graphBounds; }
    [[nodiscard]] int getMaxXTickLabelWidth() const { return maxXTickLabelWidth; }
    [[nodiscard]] int getMaxYTickLabelWidth() const { return maxYTickLabelWidth; }
    [[nodiscard]] const Ticks& getXTicks() const { return xTicks; }
    [[nodiscard]] const Ticks& getYTicks() const { return yTicks; }

    [[nodiscard]] size_t getNumGraphLines() const { return lines.size(); }
    [[nodiscard]] const LinePointer& getLineData (size_t line) const { return lines[line].data; }
    [[nodiscard]] const StringVector& getLegendLabels() const { return legendLabels; }
    [[nodiscard]] const GraphAttribute& getGraphAttribute (size_t line) const { return lines[line].attributes; }

    /** The points of one line as last drawn (after downsampling), in plot coordinates. */
    [[nodiscard]] const std::vector<juce::Point<float>>& getDrawnPoints (size_t line);

    /** Value ↔ pixel mappings of the current limits and graph area. */
    [[nodiscard]] float xToPixel (float x) const;
    [[nodiscard]] float yToPixel (float y) const;
    [[nodiscard]] float pixelToX (float px) const;
    [[nodiscard]] float pixelToY (float py) const;

    /** Tick label texts as the plot prints them. */
    [[nodiscard]] static juce::String formatTickLabel (float value, float step, Scaling scaling);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** The plot's look and feel when it offers LookAndFeelMethods, else the kit's default. */
    [[nodiscard]] LookAndFeelMethods& getPlotLookAndFeel();
    /** A kit colour from the look and feel, or the kit's default when it does not set it. */
    [[nodiscard]] juce::Colour findPlotColour (int colourId) const;

protected:
    /** Draws what belongs between the grid and the graph lines, so the lines stay on top.
        Called from paint with the graph area laid out; draws nothing by default.
    */
    virtual void paintUnderLines (juce::Graphics& g, juce::Rectangle<int> graphArea);

private:
    struct GraphLine : DecimatedLine
    {
        LinePointer data;
        GraphAttribute attributes;
        std::optional<LineStyle> style; // as the last paint resolved it
        bool drawn = false; // pixels and sources hold this data in the view last drawn
    };

    void updateLayout();
    void updateDrawnPoints();
    juce::Colour lineColour (size_t index) const;
    void drawGridAndLabels (juce::Graphics& g, LookAndFeelMethods& lnf);
    void drawTracePoints (juce::Graphics& g, LookAndFeelMethods& lnf);

    Scaling xScaling, yScaling;
    Lim xLimits, yLimits, xHome, yHome;
    juce::String xLabel, yLabel, title;
    GridType gridType = GridType::none;
    DownsamplingType downsamplingType = DownsamplingType::none;
    size_t denseColumnPoints = defaultDenseColumnPoints;

    std::vector<GraphLine> lines;
    StringVector legendLabels;
    size_t legendFirstSorted = std::numeric_limits<size_t>::max();
    bool legendVisible = true;
    std::vector<TracePoint> tracePoints;

    juce::Rectangle<int> graphBounds;
    Ticks xTicks, yTicks;
    juce::StringArray xTickLabels, yTickLabels;
    int maxXTickLabelWidth = 0, maxYTickLabelWidth = 0;

    // What the drawn points were computed for; any change recomputes them.
    bool drawnPointsValid = false;
    juce::Rectangle<int> drawnBounds;
    Lim drawnX, drawnY;
    DownsamplingType drawnDownsampling = DownsamplingType::none;
    std::vector<float> columnEdges; // x where each pixel column begins, for the view drawn

    // Lines are laid in groups, each into a raster of its own drawn in the lines' order, so
    // that the paint workers share them out: the lines before keptFrom into lineRasters,
    // those from keptFrom on into keptRasters. Only the first lineGroups and keptGroups
    // hold lines.
    std::shared_ptr<PaintWorkers> paintWorkers = PaintWorkers::shared();
    std::vector<LineRaster> lineRasters = std::vector<LineRaster> (1);
    size_t lineGroups = 0;

    /** What decides a laid line's pixels besides the view: its data, its look and the colour
        it resolves to. The data is told by its address while it lives (the weak pointer
        tells), so that a line made later at the same address is never taken for it.
    */
    struct LaidLine
    {
        const LineData* data = nullptr;
        std::weak_ptr<const LineData> alive;
        GraphAttribute attributes;
        juce::Colour colour;

        bool operator== (const LaidLine& o) const;
    };
    /** The view lines are laid for: any change lays every line again. */
    struct LaidView
    {
        juce::Rectangle<int> bounds;
        Lim x, y;
        Scaling xScaling = Scaling::linear, yScaling = Scaling::linear;
        DownsamplingType downsampling = DownsamplingType::none;
        size_t denseColumnPoints = 0;
        float scale = 0.0f;
        const LookAndFeelMethods* lookAndFeel = nullptr;

        bool operator== (const LaidView& o) const;
    };
    /** Chooses the lines kept laid (from keptFrom on) and tells whether keptRasters hold them
        as they are now.
    */
    bool updateKeptLines (LookAndFeelMethods& lnf, float scale);
    void drawGraphLines (juce::Graphics& g, LookAndFeelMethods& lnf, float scale);
    /** The view as it stands, for lines laid at scale with lnf. */
    [[nodiscard]] LaidView currentView (float scale, const LookAndFeelMethods* lnf) const;
    void fillColumnEdges (std::vector<float>& edges) const;
    [[nodiscard]] DecimationView decimationView() const;
    [[nodiscard]] juce::Colour colourOf (const GraphAttribute& attributes) const;
    /** Lays the lines before keptFrom unless beforeStayed, and unless kept the ones from there on too, in groups
        of about equal cost on the paint workers; false when the look and feel left a line to
        drawGraphLine, in which case the rasters hold nothing to draw.
    */
    bool layInGroups (float scale, bool kept, bool beforeStayed);

    // The last lines of the list that stayed as they were (the stored curves, while a new
    // result replaces the lines before them) stay laid in keptRasters, so a repaint draws them
    // without laying them again. keptLines is empty while nothing is kept.
    std::vector<LineRaster> keptRasters = std::vector<LineRaster> (1);
    size_t keptGroups = 0;
    size_t keptFrom = 0;
    std::vector<LaidLine> keptLines;
    LaidView keptView;
    // The lines before keptFrom as lineRasters.front() holds them laid, when beforeLaid.
    bool beforeLaid = false;
    std::vector<LaidLine> laidBeforeLines;
    LaidView laidBeforeView;
    // Both parts' layers combined, while bothPartsMade: until a lay, or lines laid ahead taken
    // over (layersReplaced), changes one of them.
    LineRaster bothParts;
    bool bothPartsMade = false;
    bool layersReplaced = false;
    /** Lines laid by layAhead on the workers' background thread, with the view they were
        laid for and their pixels in it.
    */
    struct LaidAhead
    {
        LaidView view;
        std::vector<LinePointer> data; // kept alive so that no other line takes their addresses
        std::vector<LaidLine> lines;
        std::vector<DecimatedLine> decimated;
        LineRaster raster;
        juce::Component::SafePointer<Plot> plot;
    };
    void laidAheadArrived (const std::shared_ptr<LaidAhead>& arrived);
    std::shared_ptr<LaidAhead> layingAhead; // on its way
    std::shared_ptr<LaidAhead> laidAhead; // arrived, waiting for the plot() and the paint that use it
    std::function<void()> whenLaidAhead;

    // Every line as the last paint laid it, to tell which ones have not changed since.
    std::vector<LaidLine> paintedLines;
    LaidView paintedView;

    GraphArea graphArea;
    bool selecting = false;
    // Used until a subclass installs its own look and feel, and whenever none is set.
    std::unique_ptr<PlotLookAndFeel> defaultLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Plot)
};
} // namespace cmp
