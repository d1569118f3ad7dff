/*
 * One plot class with three kinds. maxLevel draws the level at which each THD limit is reached,
 * over a logarithmic frequency axis. distortion draws h2 to h5 and THD in percent over level, on a
 * logarithmic y axis. compression draws compression in dB over level. setSeries builds the lines
 * and legend and sets both axis ranges from the data, and the zoom checks follow each axis's
 * scaling.
 */
#include "LevelSeriesPlot.h"

#include "CurveStyles.h"
#include "DistortionPlot.h"
#include "FrequencyPlot.h"

#include <algorithm>
#include <cmath>

namespace
{
cmp::Scaling xScalingOf (LevelSeriesPlot::Kind kind)
{
    return kind == LevelSeriesPlot::Kind::maxLevel ? cmp::Scaling::logarithmic : cmp::Scaling::linear;
}

cmp::Scaling yScalingOf (LevelSeriesPlot::Kind kind)
{
    return kind == LevelSeriesPlot::Kind::distortion ? cmp::Scaling::logarithmic : cmp::Scaling::linear;
}

cmp::GraphAttribute solid (juce::Colour colour, float thickness)
{
    cmp::GraphAttribute a;
    a.colour = colour;
    a.stroke = juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
    a.dashLengths = solidDashPattern;
    a.opacity = 1.0f;
    return a;
}

/** Whole units with one to spare (decades on a logarithmic axis) around lo .. hi, at least
    minimumSpan wide (a ratio on a logarithmic axis).
*/
cmp::Lim paddedRange (double lo, double hi, bool logarithmic, double minimumSpan)
{
    if (logarithmic)
    {
        // In the logarithmic case, lo 0.03 and hi 4 give 0.01 to 10. lo 0.5 and hi 0.8 give 0.1 to
        // 1, a ratio below 100, so b becomes 10.
        auto a = std::pow (10.0, std::floor (std::log10 (lo)));
        auto b = std::pow (10.0, std::ceil (std::log10 (hi)));
        if (b / a < minimumSpan)
            b = a * minimumSpan;
        return { (float) a, (float) b };
    }
    // In the linear case, lo −3.2 and hi 1.5 give floor(−4.2) = −5 to ceil(2.5) = 3.
    auto a = std::floor (lo - 1.0), b = std::ceil (hi + 1.0);
    if (b - a < minimumSpan)
        a = b - minimumSpan;
    return { (float) a, (float) b };
}
} // namespace

LevelSeriesPlot::LevelSeriesPlot (Kind k)
    : ZoomablePlot (xScalingOf (k), yScalingOf (k), lookAndFeel)
    , kind (k)
{
    setLookAndFeel (&lookAndFeel);
    setGridType (cmp::GridType::grid);
    if (kind == Kind::maxLevel)
    {
        setXLabel ("Frequency (Hz)");
        setYLabel ("Level at THD (dBFS)");
    }
    else
    {
        setXLabel ("Level (dBFS)");
        setYLabel (kind == Kind::distortion ? "THD, h2 ... h5 (%)" : "Compression (dB)");
    }
}

LevelSeriesPlot::~LevelSeriesPlot() { setLookAndFeel (nullptr); }

void LevelSeriesPlot::setSeries (const LevelSeries& series, int frequencyIndex)
{
    std::vector<std::vector<float>> xs, ys;
    cmp::GraphAttributeList attributes;
    cmp::StringVector labels;
    std::vector<TrackingPlotLookAndFeel::LegendStyle> styles;
    auto lo = std::numeric_limits<double>::infinity(), hi = -lo;

    const auto addLine = [&] (std::vector<float> x, std::vector<float> y, juce::Colour colour, float thickness,
                              const juce::String& label)
    {
        // Lines with fewer than two points are dropped and do not widen the y range.
        if (x.size() < 2)
            return;
        for (const auto v : y)
        {
            lo = std::min (lo, (double) v);
            hi = std::max (hi, (double) v);
        }
        xs.push_back (std::move (x));
        ys.push_back (std::move (y));
        attributes.push_back (solid (colour, thickness));
        labels.push_back (label.toStdString());
        styles.push_back ({ colour, {} });
    };

    cmp::Lim xRange;
    if (kind == Kind::maxLevel)
    {
        const auto table = series.maxLevels();
        // One line per THD limit, with a point only at frequencies where that limit's level is
        // finite.
        for (size_t x = 0; x < LevelSeries::thdLimitsPercent.size(); ++x)
        {
            std::vector<float> f, level;
            for (const auto& row : table)
                if (std::isfinite (row.levelDbfs[x]))
                {
                    f.push_back ((float) row.frequencyHz);
                    level.push_back ((float) row.levelDbfs[x]);
                }
            addLine (std::move (f), std::move (level), juce::Colour (limitColours[x]), 2.0f,
                     juce::String (LevelSeries::thdLimitsPercent[x], 0) + " % THD");
        }
        // An empty series returns before anything is plotted, so the previous plot stays.
        if (series.frequencies.empty())
            return;
        // A third of an octave of room at either end.
        xRange = { (float) (series.frequencies.front() / 1.26), (float) (series.frequencies.back() * 1.26) };
    }
    else
    {
        const auto points = series.points (frequencyIndex);
        if (points.empty())
            return;
        const auto line = [&points] (auto&& valueOf, bool positive)
        {
            std::pair<std::vector<float>, std::vector<float>> xy;
            for (const auto& p : points)
                if (const double v = valueOf (p); std::isfinite (v) && (! positive || v > 0.0))
                {
                    xy.first.push_back ((float) p.levelDbfs);
                    xy.second.push_back ((float) v);
                }
            return xy;
        };

        if (kind == Kind::distortion)
        {
            for (int k = 2; k <= 5; ++k)
            {
                auto [x, y] = line ([k] (const LevelSeries::Point& p) { return p.percent[(size_t) k]; }, true);
                addLine (std::move (x), std::move (y), orderColour (k), 1.5f, orderLabels[(size_t) k]);
            }
            // Over the orders, as on the distortion view.
            auto [x, y] = line ([] (const LevelSeries::Point& p) { return p.thdPercent; }, true);
            addLine (std::move (x), std::move (y), juce::Colour (DistortionPlot::thdColour), 2.5f, "THD");
        }
        else
        {
            auto [x, y] = line ([] (const LevelSeries::Point& p) { return p.compressionDb; }, false);
            addLine (std::move (x), std::move (y), juce::Colour (DistortionPlot::thdColour), 2.5f, "Compression");
        }

        xRange = { (float) points.front().levelDbfs, (float) points.back().levelDbfs };
        // A single point, or a range that is not increasing, is widened to ±1 dB around the first
        // level.
        if (! (xRange.max > xRange.min))
            xRange = { xRange.min - 1.0f, xRange.min + 1.0f };
    }

    // When no line has two points, the previous plot stays.
    if (ys.empty())
        return;

    hideTracePoint();
    lookAndFeel.legendStyles = std::move (styles);
    plot (std::move (ys), std::move (xs), std::move (attributes));
    setLegend (labels);
    markDataPlotted();

    // Both axes are reset on every call; there is no option to keep the user's zoom.
    xLim (xRange.min, xRange.max);
    const auto logarithmic = kind == Kind::distortion;
    if (logarithmic)
        lo = std::max (lo, 1e-3); // the distortion view's floor: below it lies the analysis' own
    // The minimum y span is a ratio of 100 (two decades) when the axis is logarithmic and 2 dB
    // when it is linear.
    const auto y = paddedRange (lo, hi, logarithmic, logarithmic ? 100.0 : 2.0);
    yLim (y.min, y.max);
    repaint();
}

bool LevelSeriesPlot::zoomAllowed (cmp::Lim x, cmp::Lim y) const
{
    // The bounds follow each axis's scaling, so a logarithmic axis is checked as a ratio and a
    // linear one as a span.
    const auto logX = getXScaling() == cmp::Scaling::logarithmic;
    const auto logY = getYScaling() == cmp::Scaling::logarithmic;
    const auto xOk = logX ? x.min > 0.0f && x.max / x.min >= 1.05f && x.max / x.min <= 48000.0f
                          : x.max - x.min >= 0.1f && x.max - x.min <= 400.0f;
    const auto yOk = logY ? y.min > 0.0f && y.max / y.min >= 1.5f && y.max / y.min <= 1.0e8f
                          : y.max - y.min >= 0.01f && y.max - y.min <= 400.0f;
    return xOk && yOk;
}

bool LevelSeriesPlot::selectionAllowed (double xLo, double xHi, double ySpan) const
{
    const auto logX = getXScaling() == cmp::Scaling::logarithmic;
    const auto logY = getYScaling() == cmp::Scaling::logarithmic;
    // Selections are checked only against lower bounds; the upper limits apply to zoom alone.
    const auto xOk = logX ? xLo > 0.0 && xHi / xLo >= 1.05 : xHi - xLo >= 0.1;
    const auto yOk = logY ? ySpan >= 3.5 : ySpan >= 0.01;
    return xOk && yOk;
}
