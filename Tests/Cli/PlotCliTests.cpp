/*
 * Tests `kalvor plot` against the panel the window uses. Before any test runs, the suite sends the
 * default sweep through six polynomial chains, writes each recording as a WAV and has `kalvor
 * analyze` turn it into a .orvcurve file in one shared temporary folder. Each test runs `kalvor
 * plot` without a display to make a PNG. It then builds a PlotPanel in this process, feeds it the
 * same curves and settings, and compares the two pictures pixel by pixel, or reads the impulse
 * plot's geometry off the picture. If the preparation fails, each test's SetUp reports that
 * failure instead of running.
 */
#include "ChainSimulation.h"
#include "CliTestUtils.h"
#include "MessageLoop.h"
#include "PlotPanel.h"
#include "SweepGenerator.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

namespace
{
/** kalvor without a display, as scripts run it on a server. */
testutils::CommandResult headlessKalvor (juce::StringArray args, const juce::File& workingDir)
{
    // Inserting at index 0 in reverse order gives "env -u DISPLAY <kalvor> args…". env removes
    // DISPLAY, so kalvor runs as it would with no display at all.
    args.insert (0, KALVOR_PATH);
    args.insert (0, "DISPLAY");
    args.insert (0, "-u");
    args.insert (0, "env");
    return testutils::runCommand (args, workingDir);
}

/** The default sweep through a polynomial chain, recorded into a WAV and analysed by kalvor;
    what went wrong, or nothing.
*/
juce::String analyseChain (const juce::File& folder, const juce::String& name, const std::vector<double>& coefficients,
                           double noiseRms = 0.0)
{
    const auto sweeps = SweepGenerator::generate (defaultParameters());
    const auto n = sweeps.sweep.getNumSamples();
    // Only channel 0 of the sweep goes through the chain, and noiseRms adds noise to the
    // recording.
    const auto recording = chain::apply (sweeps.sweep.getReadPointer (0), n, coefficients, 0, noiseRms, 2400);
    // Written at 48000 Hz, the rate that TimeCardGeometry::column assumes when it turns samples
    // into milliseconds.
    if (! writeMonoFloatWav (folder.getChildFile (name + ".wav"), recording.data(), (int) recording.size(), 48000.0))
        return "cannot write " + name + ".wav";
    // Runs in the folder, so the relative WAV and curve names resolve there.
    const auto r = clitest::kalvor ({ "analyze", name + ".wav", "--curve", name + ".orvcurve" }, folder);
    if (r.exitCode != 0)
        return "kalvor analyze " + name + ".wav exited with " + juce::String (r.exitCode) + ": " + r.err;
    // An empty string means success. SetUpTestSuite drops the empty strings, so only failures are
    // kept.
    return {};
}

/** The panel painted as kalvor plot paints it: on the window's background. */
juce::Image paintedAsKalvorPaints (PlotPanel& panel)
{
    // Cleared to transparent, then filled with the window's background, so that pixels the panel
    // leaves transparent match kalvor's PNG.
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff131a27));
    // The second argument makes the paint ignore the panel's own alpha level.
    panel.paintEntireComponent (g, true);
    return image;
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    // For pictures of different sizes, returns one more than the pixel count, a number no pair of
    // equal size can reach. An equality check against 0 then fails.
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return differing;
}

// Shares a single folder of curves among all tests. The folder is made once per suite and removed
// after the last test.
class KalvorPlot : public ::testing::Test
{
protected:
    // A failure in SetUpTestSuite would make GoogleTest skip the suite; each test fails on
    // its own instead.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testutils::TempFolder>();
        preparationErrors.clear();
        // Coefficients run from x upward: { 1.0, 0.1 } is y = x + 0.1 x², and { 0.5 } is a pure
        // gain of 0.5.
        preparationErrors.add (analyseChain (folder->get(), "poly", { 1.0, 0.1, 0.05 }));
        preparationErrors.add (analyseChain (folder->get(), "gain", { 0.5 }));
        preparationErrors.add (analyseChain (folder->get(), "soft", { 0.9, 0.03, 0.02, 0.0, 0.01 }));
        preparationErrors.add (analyseChain (folder->get(), "loop", { 1.0 }));
        preparationErrors.add (analyseChain (folder->get(), "square", { 1.0, 0.1 }));
        preparationErrors.add (analyseChain (folder->get(), "noisy", { 1.0, 0.03, 0.01 }, 3.0e-5));
        // Leaves only the messages of the chains whose preparation failed.
        preparationErrors.removeEmptyStrings();
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override
    {
        // Each test fails here on its own, with the reason the curves could not be made.
        ASSERT_TRUE (preparationErrors.isEmpty())
            << "the curves to plot could not be made: " << preparationErrors.joinIntoString ("\n");
    }

    // Valid only between SetUpTestSuite and TearDownTestSuite, while the folder exists.
    static const juce::File& dir() { return folder->get(); }

    static std::unique_ptr<testutils::TempFolder> folder;
    static juce::StringArray preparationErrors;
};

std::unique_ptr<testutils::TempFolder> KalvorPlot::folder;
juce::StringArray KalvorPlot::preparationErrors;
} // namespace

TEST_F (KalvorPlot, DrawsThePanelAsTheWindowShowsIt)
{
    const auto r = headlessKalvor (
        { "plot", "--live", "poly.orvcurve", "gain.orvcurve", "soft.orvcurve", "--thd", "--out", "panel.png" }, dir());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // An empty stderr means the plot produced no warning either.
    EXPECT_TRUE (r.err.isEmpty()) << r.err;

    const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("panel.png"));
    ASSERT_TRUE (image.isValid());
    // 1082 × 980 is the default picture size, and every panel built here uses the same size.
    EXPECT_EQ (image.getWidth(), 1082);
    EXPECT_EQ (image.getHeight(), 980);

    // The same panel, built here the way the main window feeds it.
    PlotPanel panel;
    panel.setSize (1082, 980);
    panel.setShowThd (true);
    // The library curves are given in the order of the command line: gain first, then soft.
    panel.setLibraryCurves (
        { { "gain", DeconvolutionResult::loadFromFile (dir().getChildFile ("gain.orvcurve")), 0 },
          { "soft", DeconvolutionResult::loadFromFile (dir().getChildFile ("soft.orvcurve")), 1 } });
    auto live = DeconvolutionResult::loadFromFile (dir().getChildFile ("poly.orvcurve"));
    ASSERT_NE (live, nullptr);
    live->autoScaleViews = 1;
    panel.setResult (live);
    // The panel updates outside this call. The message loop runs, for up to 30 s, until the panel
    // reports that it is up to date, and only then is it painted.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 30000));

    // A single differing pixel fails the test.
    EXPECT_EQ (differingPixels (image, paintedAsKalvorPaints (panel)), 0);

    EXPECT_EQ (panel.getFrequencyPlot().getLegendLabels().size(), 18u) << "6 live orders and 6 per library curve";
    // Label 6 begins the first library curve's block of six and label 12 the second's. Each block
    // is named after its curve.
    EXPECT_EQ (panel.getFrequencyPlot().getLegendLabels()[6], "gain");
    EXPECT_EQ (panel.getFrequencyPlot().getLegendLabels()[12], "soft");
    EXPECT_EQ (panel.getTimePlot().getOverlays().size(), 6u);
}

TEST_F (KalvorPlot, SmoothedPanelIsThePanelFedAsTheWindowFeedsIt)
{
    const auto r = headlessKalvor ({ "plot", "--live", "poly.orvcurve", "gain.orvcurve", "--thd", "--smooth", "6",
                                     "--view", "frequency", "--out", "smooth.png" },
                                   dir());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("smooth.png"));
    ASSERT_TRUE (image.isValid());

    // Smoothing is chosen first, as the window keeps its setting while results arrive.
    PlotPanel panel;
    panel.setSize (1082, 980);
    panel.setShowThd (true);
    // FrequencyOnly and a smoothing of 6 match --view frequency and --smooth 6 on the command
    // line.
    panel.setViewMode (FrequencyOnly);
    panel.setSmoothing (6);
    panel.setLibraryCurves (
        { { "gain", DeconvolutionResult::loadFromFile (dir().getChildFile ("gain.orvcurve")), 0 } });
    auto live = DeconvolutionResult::loadFromFile (dir().getChildFile ("poly.orvcurve"));
    ASSERT_NE (live, nullptr);
    live->autoScaleViews = 1;
    panel.setResult (live);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 30000));

    EXPECT_EQ (differingPixels (image, paintedAsKalvorPaints (panel)), 0);

    // Not the unsmoothed picture.
    const auto plain = headlessKalvor (
        { "plot", "--live", "poly.orvcurve", "gain.orvcurve", "--thd", "--view", "frequency", "--out", "plain.png" },
        dir());
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    const auto unsmoothed = juce::ImageFileFormat::loadFrom (dir().getChildFile ("plain.png"));
    // The same options without --smooth must differ in more than 1000 pixels. This shows the
    // smoothing really took effect, and that the match above is not one between two plain
    // pictures.
    EXPECT_GT (differingPixels (image, unsmoothed), 1000);
}

TEST_F (KalvorPlot, DrawsTheDistortionViewAsTheWindowShowsIt)
{
    struct Row
    {
        juce::StringArray options;
        int viewMode;
        DistortionUnits units;
        const char* label;
    };
    // --view distortion alone gives FrequencyOnly with percent units. --distortion with --units db
    // gives Both with decibels. Both rows put the distortion view in the upper card.
    const Row rows[] {
        { { "--view", "distortion" }, FrequencyOnly, DistortionUnits::percent, "--view distortion" },
        { { "--distortion", "--units", "db" }, Both, DistortionUnits::decibels, "both cards, dB" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        auto args = juce::StringArray { "plot",  "--live", "noisy.orvcurve", "gain.orvcurve",
                                        "--thd", "--out",  "distortion.png" };
        args.addArray (row.options);
        const auto r = headlessKalvor (args, dir());
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("distortion.png"));
        ASSERT_TRUE (image.isValid());

        // The window: the stored curve shown at start, the view and units chosen, then a capture.
        PlotPanel panel;
        panel.setSize (1082, 980);
        panel.setShowThd (true);
        panel.setViewMode (row.viewMode);
        panel.setLibraryCurves (
            { { "gain", DeconvolutionResult::loadFromFile (dir().getChildFile ("gain.orvcurve")), 0 } });
        panel.setUpperView (DistortionView);
        panel.setDistortionUnits (row.units);
        auto live = DeconvolutionResult::loadFromFile (dir().getChildFile ("noisy.orvcurve"));
        ASSERT_NE (live, nullptr);
        live->autoScaleViews = 1;
        panel.setResult (live);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 30000));

        EXPECT_EQ (differingPixels (image, paintedAsKalvorPaints (panel)), 0);

        const auto& labels = panel.getDistortionPlot().getLegendLabels();
        // Eight labels, with THD at index 5 and the library curve last.
        ASSERT_EQ (labels.size(), 8u);
        EXPECT_EQ (labels[5], "THD");
        EXPECT_EQ (labels.back(), "gain");
        EXPECT_EQ (panel.getFrequencyCard().title.getText(), "Harmonic Distortion");
        // Closed form at A = 0.7079: h2 = 0.03·A²/2 ≈ 0.00752, h3 = 0.01·A³/4 ≈ 0.00089, h1 ≈ A +
        // 3·0.01·A³/4 ≈ 0.7106. That gives THD ≈ √(h2² + h3²)/h1 ≈ 1.066 %.
        EXPECT_NEAR (panel.getDistortionPlot().getThdPercent(), 1.06, 0.02) << "x + 0.03 x^2 + 0.01 x^3 at -3 dBFS";
    }
}

TEST_F (KalvorPlot, ViewAndSizeOptions)
{
    const auto r = headlessKalvor ({ "plot", "gain.orvcurve", "--view", "time", "--width", "400", "--height", "300",
                                     "--max-order", "2", "--out", "time.png" },
                                   dir());
    // The given width and height replace the default 1082 × 980.
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("time.png"));
    EXPECT_EQ (image.getWidth(), 400);
    EXPECT_EQ (image.getHeight(), 300);
}

TEST_F (KalvorPlot, BadOptionsExit2)
{
    // Each case breaks one rule: an unknown option, an unknown view, IR scale or units, a maximum
    // order or size out of range or not a number, no --out at all, units without the distortion
    // view, or --distortion with the time view.
    const juce::StringArray cases[] {
        { "plot", "--out", "x.png", "--colour", "red" },
        { "plot", "--out", "x.png", "--view", "phase" },
        { "plot", "--out", "x.png", "--max-order", "0" },
        { "plot", "--out", "x.png", "--max-order", "7" },
        { "plot", "--out", "x.png", "--max-order", "three" },
        { "plot", "--out", "x.png", "--width", "199" },
        { "plot", "--out", "x.png", "--height", "8001" },
        { "plot", "poly.orvcurve" },
        { "plot", "--out", "x.png", "--ir-scale", "log" },
        { "plot", "--out", "x.png", "--view", "distortion", "--units", "dbfs" },
        { "plot", "--out", "x.png", "--units", "db" },
        { "plot", "--out", "x.png", "--view", "time", "--distortion" },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto r = headlessKalvor (args, dir());
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trim()).size(), 1) << r.err;
        // All cases share one file name, so this also shows that no earlier case wrote it.
        EXPECT_FALSE (dir().getChildFile ("x.png").exists());
    }
}

TEST_F (KalvorPlot, FailuresSayWhyAndWriteNothing)
{
    // A text file with the curve extension, which loading must reject.
    ASSERT_TRUE (dir().getChildFile ("notes.orvcurve").replaceWithText ("not a curve"));
    // An existing picture at the output path, to check that a failed plot leaves it alone.
    ASSERT_TRUE (dir().getChildFile ("kept.png").replaceWithText ("previous picture"));

    struct Row
    {
        juce::StringArray args;
        const char* says;
        const char* label;
    };
    const Row rows[] {
        { { "plot", "--live", "missing.orvcurve", "--out", "kept.png" }, "missing.orvcurve", "missing live curve" },
        { { "plot", "poly.orvcurve", "notes.orvcurve", "--out", "kept.png" }, "notes.orvcurve", "not a curve" },
        { { "plot", "poly.orvcurve", "--out", "no/such/folder/p.png" }, "p.png", "folder missing" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const auto r = headlessKalvor (row.args, dir());
        EXPECT_EQ (r.exitCode, 1);
        const auto lines = juce::StringArray::fromLines (r.err.trim());
        // Each failure is one line that starts with "kalvor: " and names the file at fault.
        ASSERT_EQ (lines.size(), 1) << r.err;
        EXPECT_TRUE (lines[0].startsWith ("kalvor: ")) << lines[0];
        EXPECT_TRUE (lines[0].contains (row.says)) << lines[0];
    }
    EXPECT_EQ (dir().getChildFile ("kept.png").loadFileAsString(), "previous picture");
    // The missing output folder must not have been created.
    EXPECT_FALSE (dir().getChildFile ("no").exists());
}

namespace
{
/** The time card of `kalvor plot --view time` at its default size, built here as kalvor
    builds it, for its pixel geometry: the graph area in picture coordinates and the value
    to pixel mappings.
*/
struct TimeCardGeometry
{
    // Built like the picture of `kalvor plot --view time` at the default size, with the chosen
    // impulse scale.
    TimeCardGeometry (const juce::File& curve, TimePlot::Scale scale)
    {
        panel.setSize (1082, 980);
        panel.setViewMode (TimeOnly);
        panel.setTimeScale (scale);
        auto live = DeconvolutionResult::loadFromFile (curve);
        EXPECT_NE (live, nullptr);
        live->autoScaleViews = 1;
        // Kept so that the tests can read the centres of the curve's windows.
        result = live;
        panel.setResult (live);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 30000));
    }

    TimePlot& plot() { return panel.getTimePlot(); }
    // The plot's origin in panel coordinates. The panel is painted from the picture's origin, so
    // these are also picture coordinates.
    juce::Point<int> offset() { return panel.getLocalPoint (&plot(), juce::Point<int>()); }
    juce::Rectangle<int> graph() { return plot().getGraphBounds() + offset(); }
    int column (int sample)
    {
        // Turns a sample into milliseconds at 48 kHz, then into a picture column. For example,
        // sample 480 is 10 ms.
        return juce::roundToInt (plot().xToPixel ((float) sample * 1000.0f / 48000.0f)) + offset().x;
    }
    // Removes the panel offset, because pixelToY takes a row relative to the plot.
    float valueAtRow (int y) { return plot().pixelToY ((float) (y - offset().y)); }

    PlotPanel panel;
    std::shared_ptr<const DeconvolutionResult> result;
};

// True if any pixel in the area, clipped to the image, has red, green and blue each within 30 of
// the colour. An area outside the image gives false.
bool showsColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) <= 30 && std::abs (p.getGreen() - colour.getGreen()) <= 30
                && std::abs (p.getBlue() - colour.getBlue()) <= 30)
                return true;
        }
    return false;
}

/** The highest row of the column (within the graph) that shows the colour, or -1. */
int topRowOf (const juce::Image& image, int x, juce::Rectangle<int> graph, juce::Colour colour)
{
    // Rows grow downward, so the first match from the top is the highest row.
    for (int y = graph.getY(); y < graph.getBottom(); ++y)
        if (showsColour (image, { x, y, 1, 1 }, colour))
            return y;
    return -1;
}
} // namespace

// A loop-back measured after a latency calibration has its impulse exactly at the h1
// window's centre: the response must stand over its window marks, not hide under them.
TEST_F (KalvorPlot, TheLinearImpulseStandsOverItsWindowCentre)
{
    const auto r = headlessKalvor ({ "plot", "--live", "loop.orvcurve", "--view", "time", "--out", "loop.png" }, dir());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("loop.png"));
    ASSERT_TRUE (image.isValid());

    TimeCardGeometry card (dir().getChildFile ("loop.orvcurve"), TimePlot::Scale::linear);
    const auto graph = card.graph();
    const auto live = card.plot().findPlotColour (cmp::firstGraphColourId);
    // windows[1] is the h1 window. Its centre is where the impulse of a calibrated loop lies.
    const auto x = card.column (card.result->windows[1].center);
    int liveRows = 0;
    for (int y = graph.getY(); y < graph.getBottom(); ++y)
        liveRows += showsColour (image, { x - 1, y, 3, 1 }, live) ? 1 : 0;
    // The impulse must cover at least 70 % of the graph's height, for example 280 rows of a graph
    // 400 rows high.
    EXPECT_GE (liveRows, graph.getHeight() * 7 / 10) << liveRows << " of " << graph.getHeight() << " rows";
}

// y = x + 0.1 x^2: in dB the h2 impulse rises far above the floor at its window centre, where
// h3, h4 and h5, absent from the chain, leave only the floor.
TEST_F (KalvorPlot, TheDecibelScaleShowsTheHarmonicImpulses)
{
    const auto r = headlessKalvor (
        { "plot", "--live", "square.orvcurve", "--view", "time", "--ir-scale", "db", "--out", "square.png" }, dir());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("square.png"));
    ASSERT_TRUE (image.isValid());

    TimeCardGeometry card (dir().getChildFile ("square.orvcurve"), TimePlot::Scale::decibels);
    const auto graph = card.graph();
    const auto live = card.plot().findPlotColour (cmp::firstGraphColourId);
    // Reads the order's peak from the highest coloured row in three columns around its window
    // centre. It starts at the floor, so a column without the curve's colour reads as the floor.
    const auto peakDbAt = [&] (int order)
    {
        const auto x = card.column (card.result->windows[(size_t) order].center);
        float top = TimePlot::decibelFloor;
        for (const auto dx : { -1, 0, 1 })
        {
            const auto y = topRowOf (image, x + dx, graph, live);
            if (y >= 0)
                top = std::max (top, card.valueAtRow (y));
        }
        return top;
    };

    // Its level on the frequency plot is 0.5 x 0.1 x A = 0.035 of the fundamental's A, -29 dB;
    // the impulse of a Farina sweep's h2 is spread by its 90-degree phase, so its peak lies lower.
    const auto h2 = peakDbAt (2);
    EXPECT_GT (h2, -29.0f - 10.0f);
    EXPECT_LT (h2, -29.0f + 1.0f);
    for (const auto order : { 3, 4, 5 })
        EXPECT_LT (peakDbAt (order), h2 - 50.0f) << "h" << order;
}

TEST_F (KalvorPlot, NoLegendDrawsTheCardsWithoutTheirLegends)
{
    const auto r = headlessKalvor (
        { "plot", "--live", "poly.orvcurve", "gain.orvcurve", "soft.orvcurve", "--no-legend", "--out", "bare.png" },
        dir());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("bare.png"));
    ASSERT_TRUE (image.isValid());

    // No setShowThd here, to match a command line without --thd.
    PlotPanel panel;
    panel.setSize (1082, 980);
    panel.setLibraryCurves (
        { { "gain", DeconvolutionResult::loadFromFile (dir().getChildFile ("gain.orvcurve")), 0 },
          { "soft", DeconvolutionResult::loadFromFile (dir().getChildFile ("soft.orvcurve")), 1 } });
    auto live = DeconvolutionResult::loadFromFile (dir().getChildFile ("poly.orvcurve"));
    ASSERT_NE (live, nullptr);
    live->autoScaleViews = 1;
    panel.setResult (live);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 30000));

    // With legends the pictures differ, and only where the legends lie.
    const auto withLegends = paintedAsKalvorPaints (panel);
    // The legend's bounds, mapped from the plot into panel coordinates.
    const auto legendArea = [&] (cmp::Plot& plot) { return panel.getLocalArea (&plot, plot.getLegendBounds()); };
    const auto frequencyLegend = legendArea (panel.getFrequencyPlot());
    const auto timeLegend = legendArea (panel.getTimePlot());
    ASSERT_FALSE (frequencyLegend.isEmpty());
    ASSERT_FALSE (timeLegend.isEmpty());
    int outside = 0, inside = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != withLegends.getPixelAt (x, y))
                ++(frequencyLegend.contains (x, y) || timeLegend.contains (x, y) ? inside : outside);
    EXPECT_EQ (outside, 0);
    // More than 500 differing pixels inside the legends shows that the legends were drawn there.
    EXPECT_GT (inside, 500);

    // With its legends hidden, the panel must then match kalvor's picture exactly.
    panel.setLegendVisible (false);
    EXPECT_EQ (differingPixels (image, paintedAsKalvorPaints (panel)), 0);
}
