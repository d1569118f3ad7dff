// The measurement panel's warnings: a result whose recording clipped is drawn but flagged
// "Input clipped" in red until a clean one replaces it; calibrations that clip say so. The
// panel runs on the virtual loop-back device with a chain of the test's choosing; message
// dialogs are real windows on the private Xvfb that DialogTestMain starts.

#include "Gui.h"
#include "HarmonicCurves.h"
#include "MessageLoop.h"
#include "ModalMessageContent.h"
#include "PanelFixture.h"
#include "SnapshotTestUtils.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
/** Pixels of a colour (within a tolerance) in an image. */
int countNear (const juce::Image& image, juce::Colour colour, int tolerance = 40)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += snapshots::near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return n;
}

class StatusWarningTest : public testutils::PanelFixture
{
protected:
    /** A panel on the virtual device with the given chain gain (dB): 6 dB on the default
        -3 dBFS sweep clips.
    */
    void makePanelWithGain (double chainGainDb)
    {
        Gui::Options options;
        options.virtualChain.gainDb = chainGainDb;
        makePanel (options);
    }

    juce::Label& warningLine() { return child<juce::Label> ("warningStatusLabel"); }

    /** A result as the engine delivers one, clipped or not. */
    static std::shared_ptr<const DeconvolutionResult> resultThat (bool clipped)
    {
        const auto sweeps = SweepGenerator::generate (defaultParameters());
        auto r = DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, sweeps.sweep.getReadPointer (0),
                                                                  sweeps.sweep.getNumSamples());
        r.inputClipped = clipped;
        return std::make_shared<const DeconvolutionResult> (std::move (r));
    }
};
} // namespace

TEST (PanelWarningText, ClippingAndDropoutsShareOneLine)
{
    struct Row
    {
        bool clipped;
        int dropouts;
        const char* text;
    };
    for (const auto& row : { Row { false, 0, "" }, Row { true, 0, "Input clipped" }, Row { false, 3, "Dropouts: 3" },
                             Row { true, 12, "Input clipped  Dropouts: 12" }, Row { false, -1, "" } })
        EXPECT_EQ (Gui::warningText (row.clipped, row.dropouts), row.text);
}

TEST_F (StatusWarningTest, AClippedResultIsDrawnAndFlaggedInRedUntilACleanOneArrives)
{
    makePanelWithGain (0.0);
    gui->setSize (1200, 825);
    EXPECT_EQ (warningLine().getText(), "");

    const auto clipped = resultThat (true);
    gui->convolutionResultReady (clipped);
    EXPECT_EQ (gui->getLastResult(), clipped) << "a clipped result is still the one shown";
    EXPECT_EQ (warningLine().getText(), "Input clipped");
    const auto shown = snapshots::render (warningLine());
    EXPECT_GT (countNear (shown, juce::Colours::red), 30) << "no red text";
    EXPECT_EQ (countNear (shown, juce::Colours::orange, 20), 0);

    gui->convolutionResultReady (resultThat (true));
    EXPECT_EQ (warningLine().getText(), "Input clipped");
    gui->convolutionResultReady (resultThat (false));
    EXPECT_EQ (warningLine().getText(), "");
    EXPECT_EQ (countNear (snapshots::render (warningLine()), juce::Colours::red), 0);
}

TEST_F (StatusWarningTest, ACaptureThroughAClippingChainIsFlagged)
{
    makePanelWithGain (6.0);
    click ("startButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != nullptr; }));
    click ("startButton");
    EXPECT_TRUE (gui->getLastResult()->inputClipped);
    EXPECT_EQ (warningLine().getText(), "Input clipped");
    EXPECT_TRUE (messages().isEmpty()) << messages().joinIntoString ("\n");
}

TEST_F (StatusWarningTest, AnAmplitudeCalibrationThatClipsIsRefusedWithItsReason)
{
    makePanelWithGain (6.0);
    click ("amplitudeCalibrationButton");
    ASSERT_TRUE (waitFor ([&] { return ! messages().isEmpty(); }));
    EXPECT_EQ (messages(), juce::StringArray { "Amplitude calibration failed: the input clipped. Lower the output or "
                                               "the input gain, then calibrate again." });
    EXPECT_FALSE (gui->getIOProcessor().getEngine().isAmplitudeCalibrated());
    EXPECT_EQ (child<juce::Label> ("amplitudeStatusLabel").getText(), "Amplitude Uncalibrated");
    EXPECT_EQ (warningLine().getText(), "Input clipped");
}

TEST_F (StatusWarningTest, ALatencyCalibrationThatClipsFindsTheLatencyAndWarns)
{
    makePanelWithGain (6.0);
    click ("calibrationButton");
    ASSERT_TRUE (waitFor ([&] { return ! messages().isEmpty(); }));
    EXPECT_EQ (messages(), juce::StringArray { Gui::latencyCalibrationClippedMessage });
    // One buffer of 512 samples and the chain's 2.5 ms at 48 kHz.
    EXPECT_EQ (gui->getIOProcessor().getLatencySamples(), 632);
    EXPECT_EQ (child<juce::Label> ("latencyStatusLabel").getText(), "Latency: 632 smp (13.2 ms)");
}

TEST_F (StatusWarningTest, DropoutsSinceStartAreCountedInOrangeAndTheirPeriodsNeverShown)
{
    makePanelWithGain (0.0);
    auto* device = dynamic_cast<VirtualLoopbackDevice*> (gui->getDeviceManager().getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    // Calibrated, so that every period starts with the sweep and a clean one leaves nothing in h6+.
    click ("calibrationButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getIOProcessor().getLatencySamples() > 0; }));

    click ("startButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != nullptr; }));
    for (int dropout = 1; dropout <= 2; ++dropout)
    {
        device->simulateDropout (512, dropout == 1);
        ASSERT_TRUE (waitFor ([&] { return warningLine().getText() == "Dropouts: " + juce::String (dropout); }))
            << warningLine().getText();
        // The period it spoils is discarded once recorded; the next dropout lands in a later one.
        ASSERT_TRUE (waitFor ([&] { return gui->getIOProcessor().getDiscardedPeriodCount() >= dropout; }));
    }
    const auto shown = snapshots::render (warningLine());
    EXPECT_GT (countNear (shown, juce::Colours::orange, 20), 30) << "no orange text";
    EXPECT_EQ (countNear (shown, juce::Colours::red, 20), 0);

    // The spoilt periods never reach the plots: every result shown is clean, where a lost
    // buffer would read as distortion far above the chain's own (h6+ near -53 dB instead of
    // below -80 dB).
    for (int more = 0; more < 3; ++more)
    {
        const auto before = gui->getLastResult();
        ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != before; }));
        const auto levels = harmonicLevels (HarmonicCurves::compute (*gui->getLastResult(), 6), 6, 1000.0);
        EXPECT_LT (levels[6], -80.0) << "result " << more + 1 << " after the dropouts";
    }
    EXPECT_TRUE (messages().isEmpty()) << messages().joinIntoString ("\n");

    // Counted since Start: stopping keeps the count, starting again clears it.
    click ("startButton");
    EXPECT_EQ (warningLine().getText(), "Dropouts: 2");
    click ("startButton");
    EXPECT_EQ (warningLine().getText(), "");
    click ("startButton");
}

// Both warnings on the one line, at the smallest window: it fits beside the column's other
// read-outs and above the action buttons.
TEST_F (StatusWarningTest, BothWarningsFitOnTheLineAtTheMinimumSize)
{
    makePanelWithGain (0.0);
    gui->setSize (1200, 825);
    gui->convolutionResultReady (resultThat (true));
    gui->ioProcessorDropout (12);
    EXPECT_EQ (warningLine().getText(), "Input clipped  Dropouts: 12");

    std::map<juce::String, juce::Rectangle<int>> at;
    for (const auto& p : Gui::layout (1200, 825))
        at[p.name] = p.bounds;
    EXPECT_EQ (warningLine().getBounds(), at["warningStatusLabel"]);
    EXPECT_GT (at["averageStatusLabel"].getY(), at["warningStatusLabel"].getBottom() - 1);
    EXPECT_GT (at["amplitudeCalibrationButton"].getY(), at["averageBox"].getBottom());

    const auto line = snapshots::render (warningLine());
    EXPECT_GT (countNear (line, juce::Colours::red, 20), 30) << "\"Input clipped\" in red";
    EXPECT_GT (countNear (line, juce::Colours::orange, 20), 30) << "\"Dropouts: 12\" in orange";
    // Nothing drawn in the line's last pixels: squeezed to fit, not cut.
    for (int y = 0; y < line.getHeight(); ++y)
        for (int x = line.getWidth() - 2; x < line.getWidth(); ++x)
            EXPECT_FALSE (snapshots::near (line.getPixelAt (x, y), juce::Colours::orange, 60)) << x << ", " << y;

    // The right column from the display group down, as the user sees it.
    const auto column = snapshots::render (*gui).getClippedImage ({ 1200 - 192, 250, 192, 825 - 250 });
    snapshots::expectMatchesReference (column.createCopy(), "status_block_warnings_1200x825.png");
}
