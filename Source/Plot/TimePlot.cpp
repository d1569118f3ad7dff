#include "TimePlot.h"
#include "Palette.h"

#include "CurveStyles.h"
#include "FrequencyPlot.h"

#include <cmath>

namespace
{

bool isUsable (const DeconvolutionResult* r) { return r != nullptr && r->sampleRateHz > 0.0 && ! r->hFull.empty(); }
} // namespace

TimePlot::TimePlot()
    : ZoomablePlot (cmp::Scaling::linear, cmp::Scaling::linear, lookAndFeel)
{
    setLookAndFeel (&lookAndFeel);
}

TimePlot::~TimePlot() { setLookAndFeel (nullptr); }

std::vector<float> TimePlot::timeAxisValues (int count, double sampleRate)
{
    if (count < 1 || ! (sampleRate > 0.0))
        return {};
    std::vector<float> ms ((size_t) count);
    const auto step = (float) (1000.0 / sampleRate);
    for (int i = 0; i < count; ++i)
        ms[(size_t) i] = (float) i * step;
    return ms;
}

std::vector<TimePlot::WindowOverlay> TimePlot::buildWindowOverlays (const DeconvolutionResult& result, int n,
                                                                    int maxOrder)
{
    std::vector<WindowOverlay> list;
    if (n <= 0 || result.windows.size() < 2)
        return list;

    const auto m = std::min ({ (int) result.windows.size() - 1, 6, maxOrder });
    for (int i = 1; i <= m; ++i)
    {
        const auto& w = result.windows[(size_t) i];
        const auto clampIndex = [n] (int v) { return juce::jlimit (0, n - 1, v); };
        const auto left = clampIndex (w.left), right = clampIndex (w.right);
        list.push_back ({ std::min (left, right), clampIndex (w.center), std::max (left, right), orderColour (i),
                          orderLabels[(size_t) i] });
    }
    return list;
}

void TimePlot::setData (std::shared_ptr<const DeconvolutionResult> result, const std::vector<VisibleCurve>& curves,
                        int maxOrder, int autoScale)
{
    std::vector<std::vector<float>> ys, xs;
    cmp::GraphAttributeList attributes;
    cmp::StringVector labels;
    std::vector<TrackingPlotLookAndFeel::LegendStyle> styles;
    const auto lineColour = lookAndFeel.findColour (cmp::firstGraphColourId);
    const juce::PathStrokeType stroke (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
    const DeconvolutionResult* reference = nullptr;

    if (isUsable (result.get()))
    {
        const auto n = (int) result->hFull.size();
        overlays = buildWindowOverlays (*result, n, maxOrder);
        overlaySampleRate = result->sampleRateHz;
        repaint();

        cmp::GraphAttribute a;
        a.colour = lineColour;
        a.stroke = stroke;
        a.dashLengths = solidDashPattern;
        a.opacity = 1.0f;
        ys.push_back (result->hFull);
        xs.push_back (timeAxisValues (n, result->sampleRateHz));
        attributes.push_back (std::move (a));
        labels.push_back ("Live");
        styles.push_back ({ lineColour, {} });
        reference = result.get();
    }
    else
    {
        overlays.clear();
        overlaySampleRate = 0.0;
        repaint();
    }

    for (const auto& curve : curves)
    {
        if (! isUsable (curve.result.get()))
            continue;
        const auto& dashes = dashPatternForStyle (curve.styleIndex);
        cmp::GraphAttribute a;
        a.colour = lineColour;
        a.stroke = stroke;
        a.dashLengths = dashes;
        a.opacity = 0.7f;
        ys.push_back (curve.result->hFull);
        xs.push_back (timeAxisValues ((int) curve.result->hFull.size(), curve.result->sampleRateHz));
        attributes.push_back (std::move (a));
        labels.push_back (curve.name.toStdString());
        styles.push_back ({ juce::Colour (Palette::primaryText), dashes });
        if (reference == nullptr)
            reference = curve.result.get();
    }

    if (ys.empty())
        return;

    // A lone "Live" line needs no legend.
    if (curves.empty())
        for (auto& label : labels)
            label.clear();

    hideTracePoint();
    lookAndFeel.legendStyles = std::move (styles);

    cmp::Lim range { -1.0f, 1.0f };
    if (autoScale == 1)
    {
        auto lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
        bool nan = false;
        for (const auto& v : ys)
            for (auto x : v)
            {
                nan = nan || std::isnan (x);
                lo = std::min (lo, x);
                hi = std::max (hi, x);
            }
        if (! nan && std::isfinite (lo) && std::isfinite (hi) && lo < hi)
        {
            auto m = (hi - lo) / 20.0f;
            if (! (m > 0.0f))
                m = std::max (1.0e-6f, std::abs (hi) * 0.05f);
            range = { lo - m, hi + m };
        }
    }

    plot (std::move (ys), std::move (xs), std::move (attributes));
    setLegend (labels);
    markDataPlotted();

    if (autoScale == 1 && reference != nullptr)
    {
        const auto lengthMs = (float) ((reference->sweepTotalSamples + 2400) * 1000.0 / reference->sampleRateHz);
        if (lengthMs > 0.0f)
            xLim (0.0f, lengthMs);
        yLim (range.min, range.max);
    }

    setXLabel ("Time (ms)");
    setYLabel ("Amplitude");
}

bool TimePlot::zoomAllowed (cmp::Lim x, cmp::Lim y) const
{
    const auto xSpan = x.max - x.min, ySpan = y.max - y.min;
    return x.min < x.max && ! (xSpan < 0.3f || xSpan > 60000.0f || ySpan < 1.0e-6f || ySpan > 10.0f);
}

bool TimePlot::selectionAllowed (double xLo, double xHi, double ySpan) const
{
    return xLo < xHi && xHi - xLo >= 0.3 && xHi - xLo <= 60000.0 && ySpan >= 1.0e-6 && ySpan <= 10.0;
}

float TimePlot::sampleToPixel (int sample, juce::Rectangle<int> area) const
{
    const auto x = lookAndFeel.xLimits;
    const auto ms = juce::jlimit (x.min, x.max, (float) sample * 1000.0f / (float) overlaySampleRate);
    return (float) area.getX() + (float) area.getWidth() * (ms - x.min) / (x.max - x.min);
}

void TimePlot::paintOverChildren (juce::Graphics& g)
{
    const auto x = lookAndFeel.xLimits;
    if (overlays.empty() || ! (overlaySampleRate > 0.0) || ! (x.min < x.max))
        return;
    const auto area = currentGraphBounds();
    if (area.isEmpty())
        return;

    const auto gx = (float) area.getX(), gy = (float) area.getY();
    const auto gw = (float) area.getWidth(), gh = (float) area.getHeight();

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        for (const auto& o : overlays)
        {
            const auto xs = sampleToPixel (o.startSample, area), xe = sampleToPixel (o.endSample, area);
            const auto xp = sampleToPixel (o.peakSample, area);
            const auto left = std::min (xs, xe), right = std::max (xs, xe);
            g.setColour (o.colour.withAlpha (0.12f));
            g.fillRect (left, gy, std::max (right - left, 1.0f), gh);
            g.setColour (o.colour.withAlpha (0.45f));
            g.drawLine (left, gy, left, gy + gh, 1.0f);
            g.drawLine (right, gy, right, gy + gh, 1.0f);
            g.setColour (o.colour.withAlpha (0.85f));
            g.drawLine (xp, gy, xp, gy + gh, 1.6f);
        }
    }

    g.setFont (juce::Font (11.0f, juce::Font::plain));
    for (size_t j = 0; j < overlays.size(); ++j)
    {
        const auto& o = overlays[j];
        const auto xp = sampleToPixel (o.peakSample, area);
        const auto lx = juce::jlimit (gx, std::max (gx, gx + gw - 88.0f), xp + 4.0f);
        const auto ly = gy + 4.0f + 14.0f * (float) (j % 2);
        g.setColour (o.colour.withAlpha (0.95f));
        g.drawText (o.label, juce::roundToInt (lx), juce::roundToInt (ly), 88, 14, juce::Justification::centredLeft,
                    false);
    }
}
