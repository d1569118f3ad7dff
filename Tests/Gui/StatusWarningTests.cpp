// The measurement panel's warnings: a result whose recording clipped is drawn but flagged
// "Input clipped" in red until a clean one replaces it; calibrations that clip say so. The
// panel runs on the virtual loop-back device with a chain of the test's choosing; message
// dialogs are real windows on the private Xvfb that DialogTestMain starts.

#include "Gui.h"
#include "MessageLoop.h"
#include "ModalMessageContent.h"
#include "SnapshotTestUtils.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

namespace
{
constexpr int deadlineMs = 30000;

std::vector<juce::DialogWindow*> dialogsTitled (const juce::String& title)
{
    std::vector<juce::DialogWindow*> found;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (w->getName() == title && w->isVisible())
                found.push_back (w);
    return found;
}

/** Pixels of a colour (within a tolerance) in an image. */
int countNear (const juce::Image& image, juce::Colour colour, int tolerance = 40)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += snapshots::near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return n;
}

class StatusWarningTest : public ::testing::Test
{
protected:
    /** A panel on the virtual device with the given chain gain (dB): 6 dB on the default
        -3 dBFS sweep clips.
    */
    void makePanel (double chainGainDb)
    {
        Gui::Options options;
        options.libraryLocations = { home.child ("ORV.settings"), home.child ("Curves") };
        options.trySystemDevices = false;
        options.virtualChain.gainDb = chainGainDb;
        gui = std::make_unique<Gui> (options);
    }

    void TearDown() override
    {
        for (auto* w : dialogsTitled ("ORV"))
            delete w;
        gui = nullptr;
    }

    template <typename T>
    T& child (const juce::String& name)
    {
        for (auto* c : gui->getChildren())
            if (c->getName() == name)
                if (auto* t = dynamic_cast<T*> (c))
                    return *t;
        throw std::runtime_error ("no child " + name.toStdString());
    }

    juce::Label& warningLine() { return child<juce::Label> ("warningStatusLabel"); }

    void click (const juce::String& name) { child<juce::Button> (name).triggerClick(); }

    juce::StringArray messages()
    {
        juce::StringArray texts;
        for (auto* w : dialogsTitled ("ORV"))
            if (auto* content = dynamic_cast<ModalMessageContent*> (w->getContentComponent()))
                texts.add (content->getEditor().getText());
        return texts;
    }

    bool waitFor (const std::function<bool()>& done) { return runMessageLoopUntil (done, deadlineMs); }

    /** A result as the engine delivers one, clipped or not. */
    static std::shared_ptr<const DeconvolutionResult> resultThat (bool clipped)
    {
        const auto sweeps = SweepGenerator::generate (defaultParameters());
        auto r = DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, sweeps.sweep.getReadPointer (0),
                                                                  sweeps.sweep.getNumSamples());
        r.inputClipped = clipped;
        return std::make_shared<const DeconvolutionResult> (std::move (r));
    }

    testutils::TempFolder home;
    std::unique_ptr<Gui> gui;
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
    makePanel (0.0);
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
    makePanel (6.0);
    click ("startButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != nullptr; }));
    click ("startButton");
    EXPECT_TRUE (gui->getLastResult()->inputClipped);
    EXPECT_EQ (warningLine().getText(), "Input clipped");
    EXPECT_TRUE (messages().isEmpty()) << messages().joinIntoString ("\n");
}

TEST_F (StatusWarningTest, AnAmplitudeCalibrationThatClipsIsRefusedWithItsReason)
{
    makePanel (6.0);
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
    makePanel (6.0);
    click ("calibrationButton");
    ASSERT_TRUE (waitFor ([&] { return ! messages().isEmpty(); }));
    EXPECT_EQ (messages(), juce::StringArray { Gui::latencyCalibrationClippedMessage });
    // One buffer of 512 samples and the chain's 2.5 ms at 48 kHz.
    EXPECT_EQ (gui->getIOProcessor().getLatencySamples(), 632);
    EXPECT_EQ (child<juce::Label> ("latencyStatusLabel").getText(), "Latency: 632 smp (13.2 ms)");
}
