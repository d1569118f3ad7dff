#pragma once

#include "ChainSimulation.h"
#include "CurveLibrary.h"
#include "DeconvolutionAnalysis.h"
#include "MessageLoop.h"
#include "PlotPanel.h"
#include "SnapshotTestUtils.h"
#include "SweepGenerator.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plottest
{
/** Pumps the message loop until the plot or the panel shows what it was last given: what
    their summariser prepares off the message thread has arrived. False after 30 s.
*/
inline bool settled (const PlotPanel& panel)
{
    return runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 30000);
}

template <typename ShownPlot>
bool settled (const ShownPlot& plot)
{
    return runMessageLoopUntil ([&] { return ! plot.isPreparingCurves(); }, 30000);
}

/** Replaces the lines that the panel's frequency and time plots draw of the results in
    fromSamples by lines made from their samples (HarmonicCurves::compute, hFull), each
    keeping its attributes, with the other lines, the legend and the view as they are: the
    picture the plots drew before they drew views into summaries.
*/
inline void redrawFromSamples (PlotPanel& panel, const std::vector<const DeconvolutionResult*>& fromSamples)
{
    std::vector<const DeconvolutionResult*> shown;
    if (panel.getCurrentResult() != nullptr)
        shown.push_back (panel.getCurrentResult().get());
    for (const auto& curve : panel.getLibraryCurves())
        if (curve.result != nullptr)
            shown.push_back (curve.result.get());

    const auto replaced = [&] (const DeconvolutionResult* r)
    { return std::find (fromSamples.begin(), fromSamples.end(), r) != fromSamples.end(); };
    // Line by line in the plots' order: each result's orders, then the next result's.
    const auto replaceLines = [] (cmp::Plot& plot, const std::vector<std::pair<bool, cmp::LinePointer>>& lines)
    {
        ASSERT_EQ (lines.size(), plot.getNumGraphLines());
        std::vector<cmp::LinePointer> data;
        cmp::GraphAttributeList attributes;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            data.push_back (lines[i].first ? lines[i].second : plot.getLineData (i));
            attributes.push_back (plot.getGraphAttribute (i));
        }
        plot.plot (std::move (data), std::move (attributes));
    };

    std::vector<std::pair<bool, cmp::LinePointer>> spectra, impulses;
    for (const auto* r : shown)
    {
        const auto curves = HarmonicCurves::compute (*r, panel.getMaxOrder());
        for (size_t k = 1; k < 7; ++k)
            if (! curves.magnitudesDb[k].empty())
                spectra.emplace_back (replaced (r),
                                      cmp::LineData::make (curves.frequencies[k], curves.magnitudesDb[k]));
        if (r->sampleRateHz > 0.0 && ! r->hFull.empty())
            impulses.emplace_back (replaced (r),
                                   cmp::LineData::makeUniform (0.0f, (float) (1000.0 / r->sampleRateHz),
                                                               panel.getTimeScale() == TimePlot::Scale::decibels
                                                                   ? TimePlot::decibelValues (r->hFull)
                                                                   : r->hFull));
    }
    replaceLines (panel.getFrequencyPlot(), spectra);
    replaceLines (panel.getTimePlot(), impulses);
}

/** The default sweep through y = Σ a_n·x^n, analysed; 0 dB is unit gain. */
inline std::shared_ptr<const DeconvolutionResult> chainResult (const std::vector<double>& coefficients,
                                                               const SweepParameters& p = defaultParameters())
{
    const auto sweeps = SweepGenerator::generate (p);
    const auto n = sweeps.sweep.getNumSamples();
    const auto recording = chain::apply (sweeps.sweep.getReadPointer (0), n, coefficients);
    return std::make_shared<const DeconvolutionResult> (
        DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, recording.data(), (int) recording.size()));
}

/** The default sweep through y = Σ a_n·x^n plus white noise of noiseRms (a fixed draw). */
inline std::shared_ptr<const DeconvolutionResult> noisyChainResult (const std::vector<double>& coefficients,
                                                                    double noiseRms, unsigned seed = 1)
{
    const auto sweeps = SweepGenerator::generate (defaultParameters());
    const auto n = sweeps.sweep.getNumSamples();
    const auto recording = chain::apply (sweeps.sweep.getReadPointer (0), n, coefficients, 0, noiseRms, 0, seed);
    return std::make_shared<const DeconvolutionResult> (
        DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, recording.data(), (int) recording.size()));
}

/** y = x + 0.03·x² + 0.01·x³ with noise at 3e-5 RMS (-90 dBFS): THD near 1.06 %, the noise
    floor near 0.001 %.
*/
inline std::shared_ptr<const DeconvolutionResult> noisyPolynomialResult()
{
    static const auto r = noisyChainResult ({ 1.0, 0.03, 0.01 }, 3.0e-5);
    return r;
}

/** A gentler chain with the same noise, to be shown as a stored curve. */
inline std::shared_ptr<const DeconvolutionResult> noisyGentleResult()
{
    static const auto r = noisyChainResult ({ 1.0, 0.005, 0.002 }, 3.0e-5, 2);
    return r;
}

/** y = x + 0.1·x² + 0.05·x³: h2 and h3 well above the noise, nothing above h3. */
inline const std::vector<double>& polynomial()
{
    static const std::vector<double> a { 1.0, 0.1, 0.05 };
    return a;
}

inline std::shared_ptr<const DeconvolutionResult> polynomialResult()
{
    static const auto r = chainResult (polynomial());
    return r;
}

/** The sweep at half amplitude: a pure gain of −6 dB. */
inline std::shared_ptr<const DeconvolutionResult> gainResult()
{
    static const auto r = chainResult ({ 0.5 });
    return r;
}

inline double sweepAmplitude() { return std::pow (10.0, defaultParameters().levelDbfs / 20.0); }

/** A mouse event at pos (component coordinates), as the component would receive it. */
inline juce::MouseEvent
    mouseEvent (juce::Component& c, juce::Point<int> pos, juce::Point<int> downPos, int clicks = 1,
                bool dragged = false,
                juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos.toFloat(), mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             downPos.toFloat(), now, clicks, dragged);
}

/** A press, drags to `to` and a release, through the component's own handlers. */
inline void dragSelect (juce::Component& c, juce::Point<int> from, juce::Point<int> to)
{
    c.mouseDown (mouseEvent (c, from, from));
    c.mouseDrag (mouseEvent (c, (from + to) / 2, from, 1, true));
    c.mouseDrag (mouseEvent (c, to, from, 1, true));
    c.mouseUp (mouseEvent (c, to, from, 1, true, juce::ModifierKeys()));
}

inline void doubleClick (juce::Component& c, juce::Point<int> at)
{
    c.mouseDown (mouseEvent (c, at, at, 1));
    c.mouseUp (mouseEvent (c, at, at, 1, false, juce::ModifierKeys()));
    c.mouseDown (mouseEvent (c, at, at, 2));
    c.mouseUp (mouseEvent (c, at, at, 2, false, juce::ModifierKeys()));
}

inline juce::File referenceFolder() { return juce::File (ORV_REFERENCE_DIR); }

/** Fraction of pixels whose channels differ by more than tolerance. */
inline double mismatchFraction (const juce::Image& a, const juce::Image& b, int tolerance)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return 1.0;
    int bad = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                || std::abs (p.getBlue() - q.getBlue()) > tolerance
                || std::abs (p.getAlpha() - q.getAlpha()) > tolerance)
                ++bad;
        }
    return (double) bad / (double) (a.getWidth() * a.getHeight());
}

inline bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Compares image with the committed reference picture name (per channel within 24, on all
    but 0.2 % of the pixels). A missing reference fails every run; ORV_WRITE_REFERENCE=1
    writes it instead, and that run fails too, as it compared nothing.
*/
inline void expectMatchesReference (const juce::Image& image, const juce::String& name)
{
    const auto reference = referenceFolder().getChildFile (name);
    const auto actual = snapshots::actualFile (name);
    if (snapshots::writingReferences())
    {
        writePng (image, reference);
        FAIL() << "ORV_WRITE_REFERENCE is set: wrote " << reference.getFullPathName()
               << "; look at it, commit it and run the test without the variable";
    }
    if (! reference.existsAsFile())
    {
        writePng (image, actual);
        FAIL() << "no reference picture " << reference.getFullPathName() << "; this run's picture is "
               << actual.getFullPathName() << " (ORV_WRITE_REFERENCE=1 writes the reference)";
    }
    const auto expected = juce::ImageFileFormat::loadFrom (reference);
    ASSERT_TRUE (expected.isValid()) << reference.getFullPathName();
    EXPECT_LT (mismatchFraction (image, expected, 24), 0.002)
        << "see " << (writePng (image, actual) ? actual.getFullPathName() : juce::String());
}

/** The panel on the main window's background, as the window shows it. */
inline juce::Image renderOnBackground (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff131a27));
    c.paintEntireComponent (g, true);
    return image;
}

/** Whether any pixel of the image region is within tolerance of colour. */
inline bool containsColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) <= tolerance
                && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                return true;
        }
    return false;
}
} // namespace plottest
