/*
 * Runs the kalvor command line end to end for its plot subcommand. Once per suite, three chains
 * (polynomial, plain gain and soft) are driven by the default sweep, written as WAVs and analysed
 * by kalvor into .orvcurve files in one shared temporary folder. Preparation failures are
 * collected rather than asserted, and each test reports them from SetUp. Tests then run kalvor
 * with DISPLAY unset and check exit codes, the single stderr line, image sizes and leftover files.
 * They also check that the CLI's PNG matches, pixel for pixel, a PlotPanel built in-process from
 * the same curves.
 */
#include "ChainSimulation.h"
#include "CliTestUtils.h"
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
    // Inserting at 0 in reverse order yields "env -u DISPLAY <kalvor> args…", so the child process
    // runs without DISPLAY.
    args.insert (0, KALVOR_PATH);
    args.insert (0, "DISPLAY");
    args.insert (0, "-u");
    args.insert (0, "env");
    return testutils::runCommand (args, workingDir);
}

/** The default sweep through a polynomial chain, recorded into a WAV and analysed by kalvor;
    what went wrong, or nothing.
*/
juce::String analyseChain (const juce::File& folder, const juce::String& name, const std::vector<double>& coefficients)
{
    const auto sweeps = SweepGenerator::generate (defaultParameters());
    const auto n = sweeps.sweep.getNumSamples();
    const auto recording = chain::apply (sweeps.sweep.getReadPointer (0), n, coefficients, 0, 0.0, 2400);
    if (! writeMonoFloatWav (folder.getChildFile (name + ".wav"), recording.data(), (int) recording.size(), 48000.0))
        return "cannot write " + name + ".wav";
    // The analysis writes name.orvcurve next to the WAV; the plot tests read it later.
    const auto r = clitest::kalvor ({ "analyze", name + ".wav", "--curve", name + ".orvcurve" }, folder);
    if (r.exitCode != 0)
        return "kalvor analyze " + name + ".wav exited with " + juce::String (r.exitCode) + ": " + r.err;
    // An empty string means success; SetUpTestSuite drops these with removeEmptyStrings.
    return {};
}

class KalvorPlot : public ::testing::Test
{
protected:
    // A failure in SetUpTestSuite would make GoogleTest skip the suite; each test fails on
    // its own instead.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testutils::TempFolder>();
        preparationErrors.clear();
        // Coefficients 1.0, 0.1, 0.05 give a chain with harmonics; { 0.5 } is a plain gain.
        preparationErrors.add (analyseChain (folder->get(), "poly", { 1.0, 0.1, 0.05 }));
        preparationErrors.add (analyseChain (folder->get(), "gain", { 0.5 }));
        preparationErrors.add (analyseChain (folder->get(), "soft", { 0.9, 0.03, 0.02, 0.0, 0.01 }));
        preparationErrors.removeEmptyStrings();
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override
    {
        // Asserting here turns a failed preparation into a failure of each test, with the reasons
        // attached.
        ASSERT_TRUE (preparationErrors.isEmpty())
            << "the curves to plot could not be made: " << preparationErrors.joinIntoString ("\n");
    }

    static const juce::File& dir() { return folder->get(); }

    // Static so all tests share one folder of curves; it is deleted in TearDownTestSuite.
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
    EXPECT_TRUE (r.err.isEmpty()) << r.err;

    const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("panel.png"));
    ASSERT_TRUE (image.isValid());
    // No --width or --height was given, so these are the default panel size.
    EXPECT_EQ (image.getWidth(), 1082);
    EXPECT_EQ (image.getHeight(), 980);

    // The same panel, built here the way the main window feeds it.
    PlotPanel panel;
    panel.setSize (1082, 980);
    panel.setShowThd (true);
    panel.setLibraryCurves (
        { { "gain", DeconvolutionResult::loadFromFile (dir().getChildFile ("gain.orvcurve")), 0 },
          { "soft", DeconvolutionResult::loadFromFile (dir().getChildFile ("soft.orvcurve")), 1 } });
    auto live = DeconvolutionResult::loadFromFile (dir().getChildFile ("poly.orvcurve"));
    ASSERT_NE (live, nullptr);
    // autoScaleViews is set to 1 before setResult so the in-process panel fits its views to the
    // curve before painting.
    live->autoScaleViews = 1;
    panel.setResult (live);

    juce::Image expected (juce::Image::ARGB, 1082, 980, true);
    {
        juce::Graphics g (expected);
        g.fillAll (juce::Colour (0xff131a27));
        // The panel is painted over a filled background, then every pixel is compared with the
        // CLI's PNG; any difference fails.
        panel.paintEntireComponent (g, true);
    }
    int differing = 0;
    for (int y = 0; y < 980; ++y)
        for (int x = 0; x < 1082; ++x)
            differing += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // Six orders per curve times three curves gives 18. Each library curve's labels start at a
    // multiple of 6, beginning with its name.
    EXPECT_EQ (panel.getFrequencyPlot().getLegendLabels().size(), 18u) << "6 live orders and 6 per library curve";
    EXPECT_EQ (panel.getFrequencyPlot().getLegendLabels()[6], "gain");
    EXPECT_EQ (panel.getFrequencyPlot().getLegendLabels()[12], "soft");
    EXPECT_EQ (panel.getTimePlot().getOverlays().size(), 6u);
}

TEST_F (KalvorPlot, ViewAndSizeOptions)
{
    const auto r = headlessKalvor ({ "plot", "gain.orvcurve", "--view", "time", "--width", "400", "--height", "300",
                                     "--max-order", "2", "--out", "time.png" },
                                   dir());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom (dir().getChildFile ("time.png"));
    EXPECT_EQ (image.getWidth(), 400);
    EXPECT_EQ (image.getHeight(), 300);
}

TEST_F (KalvorPlot, BadOptionsExit2)
{
    // Each case must exit 2 with a single stderr line and leave no x.png. The cases are an unknown
    // option, an unknown view, max order 0, 7 or non-numeric, width 199, height 8001, and a
    // missing --out.
    const juce::StringArray cases[] {
        { "plot", "--out", "x.png", "--colour", "red" },      { "plot", "--out", "x.png", "--view", "phase" },
        { "plot", "--out", "x.png", "--max-order", "0" },     { "plot", "--out", "x.png", "--max-order", "7" },
        { "plot", "--out", "x.png", "--max-order", "three" }, { "plot", "--out", "x.png", "--width", "199" },
        { "plot", "--out", "x.png", "--height", "8001" },     { "plot", "poly.orvcurve" },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto r = headlessKalvor (args, dir());
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trim()).size(), 1) << r.err;
        EXPECT_FALSE (dir().getChildFile ("x.png").exists());
    }
}

TEST_F (KalvorPlot, FailuresSayWhyAndWriteNothing)
{
    // A file with the curve extension but text contents must be rejected when read.
    ASSERT_TRUE (dir().getChildFile ("notes.orvcurve").replaceWithText ("not a curve"));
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
        ASSERT_EQ (lines.size(), 1) << r.err;
        // Errors start with "kalvor: " and name the file at fault.
        EXPECT_TRUE (lines[0].startsWith ("kalvor: ")) << lines[0];
        EXPECT_TRUE (lines[0].contains (row.says)) << lines[0];
    }
    // None of the failures touches the existing output, and an output path into a missing folder
    // does not create that folder.
    EXPECT_EQ (dir().getChildFile ("kept.png").loadFileAsString(), "previous picture");
    EXPECT_FALSE (dir().getChildFile ("no").exists());
}
