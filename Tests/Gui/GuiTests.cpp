// The measurement panel on the virtual loop-back device, with its library in a temporary
// folder: layout, status read-outs, and every flow driven through its own buttons. Message
// dialogs are real windows on the test program's private X server.
#include "AboutDialogWindow.h"
#include "AudioDeviceSelection.h"
#include "CurveTestUtils.h"
#include "DeconvolutionAnalysis.h"
#include "Gui.h"
#include "HarmonicCurves.h"
#include "MessageLoop.h"
#include "ModalMessageContent.h"
#include "PanelFixture.h"
#include "SettingsComponent.h"
#include "TestUtils.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace
{
using testutils::dialogsTitled;
// Shared wait bound from the fixture; tests that wait on their own timeout, such as the silent
// calibration below, add it as slack on top.
constexpr int deadlineMs = testutils::PanelFixture::deadlineMs;

// The status labels use these two colours to mark a ready state (green) against a missing one
// (red), and colourOf compares against them.
const juce::Colour green { juce::Colours::green };
const juce::Colour red { juce::Colours::red };

// Each test gets a freshly built panel from makePanel, so no state carries over between tests; the
// helpers only read the panel's state.
class PanelTest : public testutils::PanelFixture
{
protected:
    void SetUp() override { makePanel(); }

    // Reads the colour the panel set on a status label. For example, "Latency: Uncalibrated" is
    // red and a measured latency is green.
    juce::Colour colourOf (const juce::String& name) { return label (name).findColour (juce::Label::textColourId); }

    // True only when none of the three processor activities (capture, latency calibration,
    // amplitude calibration) is running. Tests call it after a stop, a cancel or a timeout.
    bool isIdle()
    {
        auto& p = gui->getIOProcessor();
        return ! p.isCapturing() && ! p.isLatencyCalibrating() && ! p.isAmplitudeCalibrating();
    }

    /** The four run buttons' enabled states, start button first. */
    std::vector<bool> runButtonsEnabled()
    {
        // The order is fixed so that a whole state compares as one vector: { true, false, false,
        // false } means only the start button stays usable, as during a capture.
        return { button ("startButton").isEnabled(), button ("sweepSettingsButton").isEnabled(),
                 button ("calibrationButton").isEnabled(), button ("amplitudeCalibrationButton").isEnabled() };
    }
};
} // namespace

//==============================================================================
TEST (PanelLayout, RightColumnFitsFromTheMinimumSizeUpwards)
{
    // A panel width and height in pixels, used for one layout case.
    struct Size
    {
        int w, h;
    };
    // The fixture's 1450 x 1000 panel, one size below it and one above it. Each is traced
    // separately so a failure names its size.
    for (const auto size : { Size { 1450, 1000 }, Size { 1200, 825 }, Size { 2560, 1400 } })
    {
        SCOPED_TRACE (juce::String (size.w) + " x " + juce::String (size.h));
        // The layout is a static function of width and height, so it can be checked without
        // building a window. Each placement pairs a child's name with its bounds.
        const auto placements = Gui::layout (size.w, size.h);
        // The map is keyed by name, so a duplicated name collapses two entries. The size check of
        // 32 then catches duplicates as well as missing items.
        std::map<juce::String, juce::Rectangle<int>> at;
        for (const auto& p : placements)
            at[p.name] = p.bounds;
        ASSERT_EQ (at.size(), 32u);

        const juce::Rectangle<int> panel (0, 0, size.w, size.h);
        // The control column is the rightmost 189 pixels. At 1450 wide it starts at x = 1261.
        const auto column = panel.withLeft (size.w - 189);
        const auto plots = at["plotPanel"];
        // At 1450 wide: width 1082, right edge 1258, so the plots start at x = 176. That leaves
        // them clear of the library panel ending at 170 and 3 pixels short of the column at 1261.
        EXPECT_EQ (plots.getWidth(), size.w - 368);
        EXPECT_EQ (plots.getRight(), size.w - 192) << "a 3-pixel gap before the control column";
        EXPECT_EQ (at["curveLibraryPanel"].getRight(), 170);
        EXPECT_LT (at["curveLibraryPanel"].getRight(), plots.getX());
        // The hidden test button is centred on the whole panel, which is why it is left out of the
        // column checks below.
        EXPECT_EQ (at["testButton"].getCentreX(), size.w / 2);

        // Everything of the right column lies inside the panel, beside the plots, and only
        // the display frame holds other controls.
        std::vector<juce::String> columnItems;
        // Every placement apart from the three checked above must fall inside the column.
        for (const auto& p : placements)
            if (p.name != "plotPanel" && p.name != "curveLibraryPanel" && p.name != "testButton")
            {
                columnItems.push_back (p.name);
                EXPECT_TRUE (column.contains (p.bounds)) << p.name;
            }

        // Every unordered pair is checked once. The display group is skipped because it is a frame
        // drawn around other column controls, so it always intersects them.
        for (size_t i = 0; i < columnItems.size(); ++i)
            for (size_t j = i + 1; j < columnItems.size(); ++j)
            {
                const auto a = at[columnItems[i]], b = at[columnItems[j]];
                if (columnItems[i] == "displayGroup" || columnItems[j] == "displayGroup")
                    continue;
                // The order label sits under the knob's text box, inside the knob's area.
                if ((columnItems[i] == "orderSlider" && columnItems[j] == "new orderLabel"))
                    continue;
                EXPECT_FALSE (a.intersects (b)) << columnItems[i] << " overlaps " << columnItems[j];
            }

        // At 1000 pixels tall the start button ends at y = 986.
        EXPECT_EQ (at["startButton"].getBottom(), size.h - 14);
        EXPECT_GT (at["amplitudeCalibrationButton"].getY(), at["amplitudeStatusLabel"].getBottom());
    }
}

// Milliseconds are samples / rate * 1000, rounded to one decimal. For example, 632 / 48000 gives
// 13.17 ms, shown as 13.2. A zero rate must still read 0.0 ms.
TEST (PanelLatencyText, SamplesAndMillisecondsWithOneDecimal)
{
    struct Case
    {
        int samples;
        double rate;
        const char* expected;
    };
    for (const auto& c :
         { Case { 96, 48000.0, "Latency: 96 smp (2.0 ms)" }, Case { 632, 48000.0, "Latency: 632 smp (13.2 ms)" },
           Case { 441, 44100.0, "Latency: 441 smp (10.0 ms)" }, Case { 5, 0.0, "Latency: 5 smp (0.0 ms)" } })
        EXPECT_EQ (Gui::latencyText (c.samples, c.rate), c.expected);
}

// The null case needs no device manager. The virtual device is then opened in a manager of its own
// to check its name and its simulated marker.
TEST (PanelDeviceText, NamesTheDeviceAndMarksTheSimulatedOne)
{
    EXPECT_EQ (Gui::deviceText (nullptr), "Device: none");

    juce::AudioDeviceManager manager;
    // The virtual device type has to be registered with the manager before it can be opened by its
    // type name.
    addVirtualLoopbackDeviceType (manager);
    // openAudioDevice reports success with an empty string, so any other text is the error shown
    // by the failed assertion.
    ASSERT_EQ (openAudioDevice (manager, VirtualLoopbackDeviceType::typeName, {}, 0.0, 2, 2), "");
    EXPECT_EQ (Gui::deviceText (manager.getCurrentAudioDevice()), "Device: Virtual Loop-back (simulated)");
    manager.closeAudioDevice();
}

// Up to 1024 values pass through unchanged. A longer list is reduced to 1024 by taking index (i *
// size) / 1024 with integer division. With 3000 values, i = 1 takes index 2 and i = 1023 takes
// index 2997.
TEST (PanelSelfTest, PlotTakesEveryIndexBelow1024AndSpreadsLongerLists)
{
    std::vector<float> shortList (1024);
    for (size_t i = 0; i < shortList.size(); ++i)
        shortList[i] = (float) i;
    EXPECT_EQ (Gui::selfTestPlotData (shortList), shortList);

    std::vector<float> longList (3000);
    for (size_t i = 0; i < longList.size(); ++i)
        longList[i] = (float) i;
    const auto data = Gui::selfTestPlotData (longList);
    ASSERT_EQ (data.size(), 1024u);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ (data[i], (float) ((i * 3000) / 1024)) << i;

    EXPECT_TRUE (Gui::selfTestPlotData ({}).empty());
}

// The impulse has a single non-zero sample of -2 at the middle index, so the plot should show one
// dark stroke near the bottom at mid-width.
TEST (PanelSelfTest, ConvPlotDrawsAPeakInBlackOverWhite)
{
    std::vector<float> impulse (101, 0.0f);
    impulse[50] = -2.0f;
    Gui::ConvPlot plot (impulse);
    plot.setSize (204, 100);
    const auto image = plot.createComponentSnapshot (plot.getLocalBounds());
    // The peak of magnitude a is drawn at h/2 + (h/2 - 4): 4 pixels from the bottom, at x = 102.
    EXPECT_LT (image.getPixelAt (102, 95).getBrightness(), 0.5f);
    // A point away from the stroke and away from the middle row shows the white background.
    EXPECT_GT (image.getPixelAt (20, 20).getBrightness(), 0.99f);
    EXPECT_LT (image.getPixelAt (20, 50).getBrightness(), 0.5f) << "the zero line runs through the middle";

    // With every sample zero the middle row stays pure white, so no zero line is drawn when there
    // is no signal at all.
    Gui::ConvPlot silent (std::vector<float> (10, 0.0f));
    silent.setSize (50, 50);
    const auto blank = silent.createComponentSnapshot (silent.getLocalBounds());
    for (int x = 0; x < 50; ++x)
        ASSERT_EQ (blank.getPixelAt (x, 25).getARGB(), 0xffffffffu);
}

//==============================================================================
TEST_F (PanelTest, StartsWithTheDefaultPairAndTheVirtualDeviceInTheReadOuts)
{
    // The fixture builds the panel at the first size of the layout test.
    EXPECT_EQ (gui->getWidth(), 1450);
    EXPECT_EQ (gui->getHeight(), 1000);
    // The live children must sit exactly where the static layout places them, so the layout checks
    // above hold for the real panel.
    for (const auto& p : Gui::layout (1450, 1000))
        EXPECT_EQ (child<juce::Component> (p.name).getBounds(), p.bounds) << p.name;

    ASSERT_NE (gui->getDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (gui->getDeviceManager().getCurrentAudioDeviceType(), "Virtual Loop-back");

    // A sweep and its inverse already exist at start-up, so a capture can start without opening
    // the settings.
    const auto& pair = gui->getActiveSweeps();
    ASSERT_GT (pair.sweep.getNumSamples(), 0);
    ASSERT_GT (pair.inverse.getNumSamples(), 0);

    struct Expected
    {
        const char* name;
        juce::String text;
    };
    // Each read-out's initial text. The sample counts are taken from the active pair itself rather
    // than written out as numbers.
    for (const auto& e :
         { Expected { "sampleFrecLabel", "Sample Rate: 48000" },
           Expected { "bitDepthLabel", "Bit Depth: 32" }, // the virtual device runs in float
           Expected { "bufferSizeLabel", "Buffer Size: 512" }, Expected { "sweepTimeLabel", "Sweep Duration: 0.5" },
           Expected { "sweepInverseStatusLabel", "Sweep&Inverse" },
           Expected { "sweepSamplesLabel", "Sweep Samples: " + juce::String (pair.sweep.getNumSamples()) },
           Expected { "inverseSamplesLabel", "Inverse Samples: " + juce::String (pair.inverse.getNumSamples()) },
           Expected { "winFadeLabel", "Windows Fade: 5.0 ms" },
           Expected { "latencyStatusLabel", "Latency: Uncalibrated" },
           Expected { "amplitudeStatusLabel", "Amplitude Uncalibrated" }, Expected { "new orderLabel", "Order" } })
        EXPECT_EQ (label (e.name).getText(), e.text) << e.name;

    // Orange marks the simulated device. Red marks no device, as the next test shows.
    EXPECT_EQ (label ("deviceStatusLabel").getText(), "Device: Virtual Loop-back (simulated)");
    EXPECT_EQ (colourOf ("deviceStatusLabel"), juce::Colours::orange);
    EXPECT_EQ (colourOf ("sweepInverseStatusLabel"), green);
    // While the pair is valid, its sample count uses the ordinary label colour. It turns red once
    // the pair is emptied.
    EXPECT_EQ (colourOf ("sweepSamplesLabel"), colourOf ("sampleFrecLabel"));
    EXPECT_EQ (colourOf ("sampleFrecLabel"), juce::Colour (0xffafbdd1)) << "the look and feel's label text";
    EXPECT_EQ (colourOf ("latencyStatusLabel"), red);
    EXPECT_EQ (colourOf ("amplitudeStatusLabel"), red);
    EXPECT_TRUE (label ("latencyStatusLabel").getFont().isBold());

    EXPECT_EQ (button ("startButton").getButtonText(), "Start Capture");
    EXPECT_EQ (button ("calibrationButton").getButtonText(), "Latency\nCalibration");
    EXPECT_EQ (button ("amplitudeCalibrationButton").getButtonText(), "Amplitude\nCalibration");
    EXPECT_EQ (button ("sweepSettingsButton").getButtonText(), "Engine Settings");
    EXPECT_EQ (button ("setupButton").getButtonText(), "Audio Setup");
    EXPECT_FALSE (button ("testButton").isVisible());
    EXPECT_EQ (child<juce::Slider> ("orderSlider").getValue(), 6.0);
    EXPECT_EQ (child<juce::GroupComponent> ("displayGroup").getText(), "Display");
    EXPECT_FALSE (button ("thdButton").getToggleState());
    // The panel uses the same look-and-feel object that JUCE hands out as the default.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &gui->getLookAndFeel());
}

TEST_F (PanelTest, TheDeviceLineFollowsEveryDeviceChange)
{
    auto& dm = gui->getDeviceManager();
    dm.closeAudioDevice();
    // Closing the device must turn the line to "none" in red without any action from the panel's
    // own buttons.
    ASSERT_TRUE (waitFor ([&] { return label ("deviceStatusLabel").getText() == "Device: none"; }));
    EXPECT_EQ (colourOf ("deviceStatusLabel"), red);

    ASSERT_EQ (openAudioDevice (dm, VirtualLoopbackDeviceType::typeName, {}, 0.0, 2, 2), "");
    ASSERT_TRUE (
        waitFor ([&] { return label ("deviceStatusLabel").getText() == "Device: Virtual Loop-back (simulated)"; }));
    EXPECT_EQ (colourOf ("deviceStatusLabel"), juce::Colours::orange);
    // messages() holds the texts of the open message dialogs. Empty means no warning appeared
    // about falling back to another device.
    EXPECT_TRUE (messages().isEmpty()) << "the virtual device was chosen, not fallen back to";
}

// The device and the settings model follow the new rate and buffer size. The active pair keeps the
// 48 kHz it was made for, and its sample count is unchanged.
TEST_F (PanelTest, FollowsTheDeviceRateAtOnceWhileThePairKeepsItsOwn)
{
    const auto sweepSamples = label ("sweepSamplesLabel").getText();
    auto& dm = gui->getDeviceManager();
    auto setup = dm.getAudioDeviceSetup();
    setup.sampleRate = 44100.0;
    setup.bufferSize = 256;
    ASSERT_TRUE (dm.setAudioDeviceSetup (setup, true).isEmpty());
    ASSERT_TRUE (waitFor ([&] { return label ("sampleFrecLabel").getText() == "Sample Rate: 44100"; }));
    EXPECT_EQ (label ("bufferSizeLabel").getText(), "Buffer Size: 256");
    EXPECT_EQ (label ("sweepSamplesLabel").getText(), sweepSamples);
    EXPECT_EQ (gui->getSettingsModel().read().sampleRate, 44100.0);
    EXPECT_EQ (gui->getActiveSweeps().parameters.sampleRate, 48000.0);

    // The pair was made for 48 kHz: the processor refuses the run and the panel stays idle.
    click ("startButton");
    // Exactly one dialog: the processor's mismatch text, with the device rate first and the pair's
    // rate second.
    ASSERT_TRUE (waitFor ([&] { return messages().size() == 1; }));
    EXPECT_EQ (messages()[0], IOProcessor::sampleRateMismatchMessage (44100.0, 48000.0));
    EXPECT_EQ (button ("startButton").getButtonText(), "Start Capture");
    // After the refusal the start button is back to its idle text and all four run buttons are
    // usable again.
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));
}

TEST_F (PanelTest, LatencyCalibrationMeasuresTheRoundTrip)
{
    auto* device = gui->getDeviceManager().getCurrentAudioDevice();
    // The expected result is the sum of the output and input latencies the device reports.
    const auto roundTrip = device->getOutputLatencyInSamples() + device->getInputLatencyInSamples();

    click ("calibrationButton");
    // As soon as the click is handled, all four run buttons are disabled, while the audio setup
    // button stays usable.
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, false));
    EXPECT_TRUE (button ("setupButton").isEnabled());
    ASSERT_TRUE (waitFor ([&] { return gui->getIOProcessor().getLatencySamples() > 0; }))
        << messages().joinIntoString ("\n");

    EXPECT_EQ (gui->getIOProcessor().getLatencySamples(), roundTrip);
    EXPECT_EQ (label ("latencyStatusLabel").getText(), Gui::latencyText (roundTrip, 48000.0));
    EXPECT_EQ (colourOf ("latencyStatusLabel"), green);
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));
    EXPECT_TRUE (isIdle());
    EXPECT_TRUE (messages().isEmpty());

    // No latency found: the read-out falls back and the user is told.
    gui->latencyCalibrationReady (0);
    EXPECT_EQ (label ("latencyStatusLabel").getText(), "Latency: Uncalibrated");
    EXPECT_EQ (colourOf ("latencyStatusLabel"), red);
    EXPECT_EQ (gui->getIOProcessor().getLatencySamples(), 0);
    EXPECT_EQ (messages(), juce::StringArray { "A valid latency calibration was not found." });
}

TEST_F (PanelTest, AfterBothCalibrationsTheFundamentalReadsZeroDecibels)
{
    // Latency is calibrated first, then amplitude, and the later capture relies on both.
    click ("calibrationButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getIOProcessor().getLatencySamples() > 0; }))
        << messages().joinIntoString ("\n");

    click ("amplitudeCalibrationButton");
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, false));
    EXPECT_EQ (label ("amplitudeStatusLabel").getText(), "Amplitude Uncalibrated");
    ASSERT_TRUE (waitFor ([&] { return label ("amplitudeStatusLabel").getText() == "Amplitude Calibrated"; }))
        << messages().joinIntoString ("\n");

    EXPECT_EQ (colourOf ("amplitudeStatusLabel"), green);
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));
    ASSERT_NE (gui->getLastResult(), nullptr);
    // A calibration run also produces a result that the panel keeps as its last one.
    EXPECT_EQ (gui->getLastResult()->isAmplitudeCalibration, 1) << "a calibration result is drawn and kept too";

    // The chain is linear at 0 dB apart from small harmonics, so a calibrated capture needs
    // no further gain: its mean fundamental level over the band is 0 dB.
    const auto calibration = gui->getLastResult();
    click ("startButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != calibration; })) << messages().joinIntoString ("\n");
    // The second click stops the running capture before its result is examined.
    click ("startButton");
    EXPECT_NEAR (
        juce::Decibels::gainToDecibels (DeconvolutionAnalysis::computeAmplitudeCalibrationGain (*gui->getLastResult())),
        0.0, 0.05);
    // And the calibrated chain reads 0 dB, as the plot reads it, from where the h1 window of
    // the 0.5 s sweep resolves the response.
    const auto curves = HarmonicCurves::compute (*gui->getLastResult(), 1);
    EXPECT_NEAR (levelAt (curves.frequencies[1], curves.magnitudesDb[1], 1000.0), 0.0, 0.05);
    for (const auto f : { 200.0, 10000.0 })
        EXPECT_NEAR (levelAt (curves.frequencies[1], curves.magnitudesDb[1], f), 0.0, 0.1) << f << " Hz";
    EXPECT_TRUE (messages().isEmpty());

    // A calibration that finds no sweep says so; the read-out turns back to uncalibrated.
    gui->getIOProcessor().getEngine().resetAmplitudeCalibration();
    auto failed = std::make_shared<DeconvolutionResult> (*calibration);
    gui->convolutionResultReady (failed);
    EXPECT_EQ (label ("amplitudeStatusLabel").getText(), "Amplitude Uncalibrated");
    // The status text changes at once, but the dialog is waited for.
    ASSERT_TRUE (waitFor ([&] { return messages().size() == 1; }));
    EXPECT_EQ (messages()[0], Gui::amplitudeCalibrationFailedMessage);
}

TEST_F (PanelTest, StartCaptureRunsUntilPressedAgain)
{
    click ("startButton");
    auto& start = button ("startButton");
    // While running, the button is a toggle showing "Running". Clicking it again is the only way
    // to stop.
    EXPECT_EQ (start.getButtonText(), "Running");
    EXPECT_TRUE (start.getToggleState());
    // During a capture only the start button stays enabled, because it is the stop control.
    EXPECT_EQ (runButtonsEnabled(), (std::vector<bool> { true, false, false, false }));
    EXPECT_TRUE (gui->getIOProcessor().isCapturing());

    // One result per sweep period; each replaces the last.
    ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != nullptr; })) << messages().joinIntoString ("\n");
    const auto first = gui->getLastResult();
    // A second, distinct result proves the capture keeps producing results rather than stopping
    // after one.
    ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != first; })) << messages().joinIntoString ("\n");
    EXPECT_EQ (gui->getLastResult()->isAmplitudeCalibration, 0);

    click ("startButton");
    EXPECT_EQ (start.getButtonText(), "Start Capture");
    EXPECT_FALSE (start.getToggleState());
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));
    EXPECT_TRUE (isIdle());
    EXPECT_TRUE (messages().isEmpty());
}

TEST_F (PanelTest, AudioSetupStopsTheCaptureFirst)
{
    click ("startButton");
    ASSERT_TRUE (gui->getIOProcessor().isCapturing());

    // Opening the audio setup must end the capture before the dialog appears.
    click ("setupButton");
    EXPECT_TRUE (isIdle());
    EXPECT_EQ (button ("startButton").getButtonText(), "Start Capture");
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));

    // The device dialog is found by its exact window title.
    const auto dialogs = dialogsTitled ("Audio Setings");
    ASSERT_EQ (dialogs.size(), 1u);
    auto* selector = dynamic_cast<juce::AudioDeviceSelectorComponent*> (dialogs[0]->getContentComponent());
    ASSERT_NE (selector, nullptr);
    EXPECT_TRUE (dialogs[0]->isResizable());

    // The device-type list offers the virtual device beside the system's own types.
    juce::StringArray types;
    // The first combo box among the selector's direct children that has items is taken as the
    // device-type list. The isEmpty guard skips every later box.
    for (auto* c : selector->getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (c); box != nullptr && types.isEmpty())
            for (int i = 0; i < box->getNumItems(); ++i)
                types.add (box->getItemText (i));
    EXPECT_TRUE (types.contains ("Virtual Loop-back")) << types.joinIntoString (", ");
    // More than one entry means the system's own device types are offered alongside the virtual
    // one.
    EXPECT_GT (types.size(), 1) << types.joinIntoString (", ");
}

TEST_F (PanelTest, ACalibrationThatHearsNothingEndsAtItsBoundAndThePanelIsIdleAgain)
{
    click ("amplitudeCalibrationButton");
    ASSERT_TRUE (gui->getIOProcessor().isAmplitudeCalibrating());
    // Stopping the device ends its callbacks, so the calibration can only finish through its own
    // timeout.
    gui->getDeviceManager().getCurrentAudioDevice()->stop(); // no more callbacks

    // The timeout depends on the sweep length and rate. The wait allows that bound plus the usual
    // slack.
    const auto bound = IOProcessor::calibrationTimeoutMs (gui->getActiveSweeps().sweep.getNumSamples(), 48000.0);
    ASSERT_TRUE (waitFor ([&] { return ! messages().isEmpty(); }, bound + deadlineMs));
    EXPECT_EQ (messages(), juce::StringArray { IOProcessor::noInputArrivedMessage });
    EXPECT_TRUE (isIdle());
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));
    EXPECT_EQ (label ("amplitudeStatusLabel").getText(), "Amplitude Uncalibrated");
}

TEST_F (PanelTest, EveryRunButtonAsksForAPairAfterASettingWasEdited)
{
    click ("sweepSettingsButton");
    auto* window = gui->getSweepSettingsDialog();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getWidth(), 1060);
    EXPECT_EQ (window->getHeight(), 630) << "590 set, then raised by the resize limits' 40 pixels";

    // A second click only brings the open dialog to the front.
    gui->buttonClicked (&button ("sweepSettingsButton"));
    EXPECT_EQ (dialogsTitled ("Engine Settings").size(), 1u);

    juce::Slider* sweepTime = nullptr;
    // Searches the dialog's whole component tree depth first for the duration slider. If the name
    // occurred twice, the last match would win.
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* k : c.getChildren())
        {
            if (k->getName() == "sweepTimeSlider")
                sweepTime = dynamic_cast<juce::Slider*> (k);
            find (*k);
        }
    };
    find (*window);
    ASSERT_NE (sweepTime, nullptr);
    // The notification is synchronous, so the edit has taken effect before the dialog is closed on
    // the next line.
    sweepTime->setValue (1.0, juce::sendNotificationSync); // a user edit empties the active pair

    // Closing clears the panel's dialog pointer. The read-outs then show the emptied pair: 0
    // samples, all three pair labels red, and the new duration of 1.
    window->closeButtonPressed();
    EXPECT_EQ (gui->getSweepSettingsDialog(), nullptr);
    EXPECT_EQ (label ("sweepSamplesLabel").getText(), "Sweep Samples: 0");
    EXPECT_EQ (colourOf ("sweepSamplesLabel"), red);
    EXPECT_EQ (colourOf ("inverseSamplesLabel"), red);
    EXPECT_EQ (colourOf ("sweepInverseStatusLabel"), red);
    EXPECT_EQ (label ("sweepTimeLabel").getText(), "Sweep Duration: 1");

    // Each run button refuses with its own message, and the messages collect in click order.
    for (const auto* name : { "startButton", "calibrationButton", "amplitudeCalibrationButton" })
        click (name);
    EXPECT_EQ (messages(), (juce::StringArray {
                               "Generate and save a valid sweep pair in Sweep Settings before starting a capture.",
                               "Generate and save a valid sweep pair in Sweep Settings before starting calibration.",
                               "Generate and save a valid sweep pair in Sweep Settings before starting amplitude "
                               "calibration." }));
    EXPECT_TRUE (isIdle());
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));
}

TEST_F (PanelTest, TakeNewStoresTheLastResultEachTime)
{
    gui->getCurveLibraryPanel().onTakeNew();
    EXPECT_EQ (messages(), juce::StringArray { "There is no measurement to store yet." });
    // The dialog is closed so it does not count against the empty-messages check after the two
    // stored takes.
    closeDialogs();

    click ("startButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != nullptr; })) << messages().joinIntoString ("\n");
    click ("startButton");

    const auto root = gui->getCurveLibrary().getRootFolder();
    // The library lives in the Curves folder under the fixture's home folder.
    EXPECT_EQ (root, home.child ("Curves"));
    // Storing the same result twice must still give two separate files.
    gui->getCurveLibraryPanel().onTakeNew();
    gui->getCurveLibraryPanel().onTakeNew();
    const auto files = root.findChildFiles (juce::File::findFiles, false, "*.orvcurve");
    ASSERT_EQ (files.size(), 2) << messages().joinIntoString ("\n");
    for (const auto& f : files)
        EXPECT_TRUE (f.getFileName().startsWith ("Capture ")) << f.getFileName();
    EXPECT_TRUE (messages().isEmpty());

    // The newest one is selected in the library tree (its items are named by full path).
    juce::TreeView* tree = nullptr;
    for (auto* c : gui->getCurveLibraryPanel().getChildren())
        if (auto* t = dynamic_cast<juce::TreeView*> (c))
            tree = t;
    ASSERT_NE (tree, nullptr);
    ASSERT_EQ (tree->getNumSelectedItems(), 1);
    // Tree items are named by their full path, so the selected item's name converts straight to a
    // File.
    const auto selected = juce::File (tree->getSelectedItem (0)->getUniqueName());
    EXPECT_TRUE (files.contains (selected)) << selected.getFullPathName();
    EXPECT_EQ (gui->getCurveLibraryPanel().getTargetFolder(), root) << "a selected curve's folder receives the next";

    // The library's root turned into a file: nothing can be stored and the user is told where.
    ASSERT_TRUE (root.deleteRecursively());
    ASSERT_TRUE (root.replaceWithText ("not a folder"));
    gui->getCurveLibraryPanel().onTakeNew();
    EXPECT_EQ (messages(), juce::StringArray { "Could not store the capture: cannot create a file in "
                                               + root.getFullPathName() + ": Not a directory" });
}

// Ticking a folder of stored curves: the window lists them and carries on while the plots'
// worker reads them; then the plots show the readable ones, and the unreadable one is
// unticked, greyed and explained in its tooltip.
TEST_F (PanelTest, TickedCurvesAreReadOffTheMessageThreadAndAnUnreadableOneIsReported)
{
    auto& library = gui->getCurveLibrary();
    const auto box = library.getRootFolder().getChildFile ("Box");
    ASSERT_TRUE (box.createDirectory().wasOk());
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE (testutils::writeCurve (box.getChildFile ("Run " + juce::String (i) + ".orvcurve")));
    const auto broken = box.getChildFile ("Broken.orvcurve");
    ASSERT_TRUE (broken.replaceWithText ("not a curve"));
    library.refresh();

    auto& plots = gui->getPlotPanel();
    // The hook runs on the plots' worker. It flags that a read is in progress, signals the test,
    // then blocks for up to 60 s until released.
    std::atomic<bool> reading { false };
    // release is a manual-reset event, so once signalled it stays signalled and a hook still
    // waiting returns at once.
    juce::WaitableEvent entered, release { true };
    plots.getSummariser().setWorkHookForTesting (
        [&]
        {
            reading = true;
            entered.signal();
            release.wait (60000);
            reading = false;
        });

    // Ticking the folder must return while the worker is still blocked in the hook. The check two
    // lines down proves it.
    ASSERT_TRUE (library.setVisible (box, true));
    ASSERT_TRUE (entered.wait (deadlineMs));
    EXPECT_TRUE (reading.load()) << "the tick returned while a file was still being read";
    EXPECT_FALSE (plots.isUpToDate());
    // Until the read completes, the plots keep their previous, empty list.
    EXPECT_TRUE (plots.getLibraryCurves().empty()) << "the plots keep what they showed";
    EXPECT_EQ (library.getVisibilityState (box), CurveLibrary::VisibilityState::All);

    // The hook is cleared before the release, so later reads do not block.
    plots.getSummariser().setWorkHookForTesting ({});
    release.signal();
    // Three of the four files are readable. The broken one is left out rather than stopping the
    // rest.
    ASSERT_TRUE (waitFor ([&] { return plots.isUpToDate() && plots.getLibraryCurves().size() == 3; }));
    EXPECT_EQ (plots.getLibraryCurves()[0].name, "Run 1");

    // As when the window read it itself: unticked, remembered, and said so on its row.
    EXPECT_TRUE (library.isUnreadable (broken));
    EXPECT_EQ (library.getVisibilityState (broken), CurveLibrary::VisibilityState::NoCurves);
    EXPECT_EQ (library.getVisibilityState (box), CurveLibrary::VisibilityState::All);
    // Walks the tree depth first, opening each visited item before scanning its children, and
    // returns the row whose name is the broken file's path.
    const std::function<juce::TreeViewItem*(juce::TreeViewItem*)> find =
        [&] (juce::TreeViewItem* item) -> juce::TreeViewItem*
    {
        if (item == nullptr)
            return nullptr;
        if (item->getUniqueName() == broken.getFullPathName())
            return item;
        item->setOpen (true);
        for (int i = 0; i < item->getNumSubItems(); ++i)
            if (auto* found = find (item->getSubItem (i)))
                return found;
        return nullptr;
    };
    juce::TreeView* tree = nullptr;
    for (auto* c : gui->getCurveLibraryPanel().getChildren())
        if (auto* t = dynamic_cast<juce::TreeView*> (c))
            tree = t;
    ASSERT_NE (tree, nullptr);
    auto* row = find (tree->getRootItem());
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getTooltip(), "This file could not be read: " + broken.getFullPathName());

    // Shown again later: read once, kept by the library, handed over at once.
    library.setVisible (box, false);
    ASSERT_TRUE (waitFor ([&] { return plots.isUpToDate() && plots.getLibraryCurves().empty(); }));
    library.setVisible (box, true);
    EXPECT_TRUE (plots.isUpToDate()) << "nothing to read again";
    ASSERT_EQ (plots.getLibraryCurves().size(), 3u);
    EXPECT_NE (plots.getLibraryCurves()[0].result, nullptr);
}

TEST_F (PanelTest, DisplayControlsDriveThePlots)
{
    auto& plots = gui->getPlotPanel();
    EXPECT_FALSE (plots.isShowingThd());
    click ("thdButton");
    EXPECT_TRUE (button ("thdButton").getToggleState());
    EXPECT_TRUE (plots.isShowingThd());
    click ("thdButton");
    EXPECT_FALSE (button ("thdButton").getToggleState());
    EXPECT_FALSE (plots.isShowingThd());

    // Each click moves the view one step. Three clicks bring it back to FrequencyOnly, so the
    // cycle has three modes.
    for (const auto mode : { FrequencyOnly, TimeOnly, Both, FrequencyOnly })
    {
        click ("frecButton");
        EXPECT_EQ (plots.getViewMode(), mode);
    }

    EXPECT_EQ (button ("irScaleButton").getButtonText(), "IR dB");
    EXPECT_EQ (plots.getTimeScale(), TimePlot::Scale::linear);
    click ("irScaleButton");
    EXPECT_TRUE (button ("irScaleButton").getToggleState());
    EXPECT_EQ (plots.getTimeScale(), TimePlot::Scale::decibels);
    click ("irScaleButton");
    EXPECT_EQ (plots.getTimeScale(), TimePlot::Scale::linear);
    // The upper card's view, from the button and from the card's own menu.
    EXPECT_FALSE (button ("distortionButton").getToggleState());
    click ("distortionButton");
    EXPECT_TRUE (button ("distortionButton").getToggleState());
    EXPECT_EQ (plots.getUpperView(), DistortionView);
    EXPECT_EQ (plots.getFrequencyCard().title.getText(), "Harmonic Distortion");
    EXPECT_TRUE (plots.getDistortionPlot().isVisible());
    EXPECT_FALSE (plots.getFrequencyPlot().isVisible());
    // Menu choice 1 returns the upper card to the response view. Choice 3 selects the distortion
    // view in dB, and the toolbar button follows both choices.
    plots.applyUpperCardMenuChoice (1);
    EXPECT_FALSE (button ("distortionButton").getToggleState()) << "the button follows the menu";
    EXPECT_EQ (plots.getFrequencyCard().title.getText(), "Frecuency Responses");
    plots.applyUpperCardMenuChoice (3);
    EXPECT_TRUE (button ("distortionButton").getToggleState());
    EXPECT_EQ (plots.getDistortionUnits(), DistortionUnits::decibels);
    click ("distortionButton");
    EXPECT_EQ (plots.getUpperView(), LevelsView);

    auto& slider = child<juce::Slider> ("orderSlider");
    struct Case
    {
        double value;
        int order;
    };
    // The order is clamped to 1 to 6. A value of 12 gives 6, -4 gives 1, and values in range pass
    // through.
    for (const auto c : { Case { 3.0, 3 }, Case { 1.0, 1 }, Case { 12.0, 6 }, Case { -4.0, 1 }, Case { 5.0, 5 } })
    {
        slider.setValue (c.value, juce::sendNotificationSync);
        EXPECT_EQ (plots.getMaxOrder(), c.order) << c.value;
    }
}

TEST_F (PanelTest, SmoothingChangesTheCurvesButNeverTheThd)
{
    click ("startButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getLastResult() != nullptr; })) << messages().joinIntoString ("\n");
    click ("startButton");
    auto& plot = gui->getPlotPanel().getFrequencyPlot();
    // The markers appear only after the result has been drawn, so they are waited for before their
    // levels are copied.
    ASSERT_TRUE (waitFor ([&] { return ! plot.getMarkers().empty(); }));
    const auto markers = plot.getMarkers();
    const auto thd = plot.getThdPercent();
    // Returns the drawn points of the first graph line, or none if nothing is plotted yet.
    const auto h1Of = [&]
    { return plot.getNumGraphLines() == 0 ? std::vector<juce::Point<float>>() : plot.getDrawnPoints (0); };
    const auto unsmoothed = h1Of();

    auto& box = child<juce::ComboBox> ("smoothingBox");
    EXPECT_EQ (box.getText(), "Smooth off");
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));
    EXPECT_EQ (items, juce::StringArray (
                          { "Smooth off", "1/48 oct", "1/24 oct", "1/12 oct", "1/6 oct", "1/3 oct", "1/1 oct" }));

    // The "1/3 oct" entry maps to a smoothing value of 3.
    box.setText ("1/3 oct", juce::sendNotificationSync);
    EXPECT_EQ (gui->getPlotPanel().getSmoothing(), 3);
    // Curves are prepared off the message thread, so the test waits until preparation has ended
    // and the first line has actually changed.
    ASSERT_TRUE (waitFor ([&] { return ! plot.isPreparingCurves() && h1Of() != unsmoothed; }));

    // The markers and the THD box read the unsmoothed levels.
    ASSERT_EQ (plot.getMarkers().size(), markers.size());
    for (size_t i = 0; i < markers.size(); ++i)
        EXPECT_EQ (plot.getMarkers()[i].levelDb, markers[i].levelDb) << markers[i].label;
    EXPECT_EQ (plot.getThdPercent(), thd);

    // Switching smoothing off must bring back exactly the unsmoothed points.
    box.setText ("Smooth off", juce::sendNotificationSync);
    EXPECT_EQ (gui->getPlotPanel().getSmoothing(), 0);
    EXPECT_EQ (h1Of(), unsmoothed);
}

TEST_F (PanelTest, SixteenPeriodsLowerTheNoiseByTwelveDecibelsAndShowTheirProgress)
{
    click ("calibrationButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getIOProcessor().getLatencySamples() > 0; }))
        << messages().joinIntoString ("\n");

    // The RMS of hFull over its first half up to the residual window's end: only the
    // recording's noise, deconvolved, lies there.
    const auto noiseDb = [] (const DeconvolutionResult& r)
    {
        // The range is clamped to between 1 and the size of hFull, so the mean never divides by
        // zero or reads past the end.
        const auto to = (size_t) std::clamp (r.windows[6].right / 2, 1, (int) r.hFull.size());
        double power = 0.0;
        for (size_t i = 0; i < to; ++i)
            power += (double) r.hFull[i] * r.hFull[i];
        return 10.0 * std::log10 (power / (double) to);
    };
    auto& box = child<juce::ComboBox> ("averageBox");
    auto& progress = label ("averageStatusLabel");
    EXPECT_EQ (progress.getText(), "Average");

    // The first run uses a single period and the second averages 16. Each run's noise level is
    // kept for the comparison.
    double noise[2] = {};
    const int periods[2] = { 1, 16 };
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (periods[run]);
        // The combo box's item id equals the period count.
        box.setSelectedId (periods[run], juce::sendNotificationSync);
        EXPECT_EQ (gui->getIOProcessor().getEngine().getPeriodsPerResult(), periods[run]);

        const auto before = gui->getLastResult();
        juce::StringArray shown;
        click ("startButton");
        // The 60 s wait also records every progress text seen while polling, so the intermediate
        // steps can be checked afterwards.
        ASSERT_TRUE (waitFor (
            [&]
            {
                shown.addIfNotAlreadyThere (progress.getText());
                return gui->getLastResult() != before;
            },
            60000))
            << messages().joinIntoString ("\n");
        click ("startButton");
        // Stopping ends the run and returns the progress label to its idle text, even mid-average.
        EXPECT_EQ (progress.getText(), "Average") << "a partial average ends with the run";
        noise[run] = noiseDb (*gui->getLastResult());

        // A single-period run never shows averaging progress. A 16-period run must show at least
        // these four counts.
        if (periods[run] == 1)
            EXPECT_EQ (shown, juce::StringArray { "Average" });
        else
            for (const auto* text : { "Averaging 0/16", "Averaging 1/16", "Averaging 8/16", "Averaging 15/16" })
                EXPECT_TRUE (shown.contains (text)) << text << " in " << shown.joinIntoString (", ");
    }

    // Averaging 16 uncorrelated noise records lowers their power by 10 * log10(16), about 12.04
    // dB, which the tolerance of 1.5 dB brackets.
    const auto reduction = noise[0] - noise[1];
    std::cout << "[ measured ] window, Virtual Loop-back: an average of 16 lowers the noise in hFull before the "
                 "impulses by "
              << reduction << " dB (" << noise[0] << " dB -> " << noise[1] << " dB)" << std::endl;
    EXPECT_NEAR (reduction, 12.0, 1.5);
    EXPECT_TRUE (messages().isEmpty());
}

TEST_F (PanelTest, TheAboutDialogIsASingleInstance)
{
    // The logo acts as a button. A second click must return the same dialog, and only one window
    // titled "About" may exist.
    click ("logoImage");
    auto* about = gui->getAboutDialog();
    ASSERT_NE (about, nullptr);
    EXPECT_EQ (about->getWidth(), 480);
    EXPECT_EQ (about->getHeight(), 520);
    click ("logoImage");
    EXPECT_EQ (gui->getAboutDialog(), about);
    EXPECT_EQ (dialogsTitled ("About").size(), 1u);

    // Closing clears the pointer, so the next click builds a new dialog.
    about->closeButtonPressed();
    EXPECT_EQ (gui->getAboutDialog(), nullptr);
    click ("logoImage");
    EXPECT_NE (gui->getAboutDialog(), nullptr);
}

TEST_F (PanelTest, TheHiddenSelfTestShowsItsReport)
{
    // The test button is hidden, so the click goes straight to the panel's listener. The report
    // opens in its own titled window.
    gui->buttonClicked (&button ("testButton"));
    const auto reports = dialogsTitled ("Sweep Test Report");
    ASSERT_EQ (reports.size(), 1u);
    auto* content = reports[0]->getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_GE (content->getWidth(), 600);
    EXPECT_GE (content->getHeight(), 420);
    juce::TextEditor* editor = nullptr;
    for (auto* c : content->getChildren())
        if (auto* e = dynamic_cast<juce::TextEditor*> (c))
            editor = e;
    ASSERT_NE (editor, nullptr);
    // The report text begins with a fixed pass line and a blank line.
    EXPECT_TRUE (editor->getText().startsWith ("Sweep Test PASS\n\n")) << editor->getText();
}

TEST_F (PanelTest, ClosingDuringACaptureLeavesNothingRunning)
{
    click ("startButton");
    ASSERT_TRUE (gui->getIOProcessor().isCapturing());
    EXPECT_FALSE (button ("sweepSettingsButton").isEnabled());
    click ("setupButton");
    ASSERT_EQ (dialogsTitled ("Audio Setings").size(), 1u);
    // Destroying the panel mid-capture must also close the audio setup dialog it opened.
    gui = nullptr; // takes the device dialog with it
    EXPECT_TRUE (dialogsTitled ("Audio Setings").empty());
}

//==============================================================================
namespace
{
/** THD in percent at 1 kHz of the virtual device's default chain y = x + 0.02 x^2 + 0.01 x^3
    for a sweep peaking at levelDbfs.
*/
double defaultChainThdPercent (double levelDbfs)
{
    // A converts the peak level from dBFS to a linear amplitude. At -12 dBFS, A is about 0.251.
    const auto A = std::pow (10.0, levelDbfs / 20.0);
    // From cos^2 and cos^3: x^2 puts A^2 / 2 at 2f; x^3 puts 3A^3 / 4 at f and A^3 / 4 at 3f. At
    // -12 dBFS this gives h2 of about 0.00063 and a THD of about 0.25 %.
    const auto h1 = A + 0.75 * 0.01 * A * A * A, h2 = 0.02 * A * A / 2.0, h3 = 0.01 * A * A * A / 4.0;
    return 100.0 * std::sqrt (h2 * h2 + h3 * h3) / h1;
}

// Sorting makes the order of names fixed, and it is lexical, so "L-12.0" comes before "L-3.0".
juce::Array<juce::File> curvesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.orvcurve");
    files.sort();
    return files;
}
} // namespace

TEST_F (PanelTest, ALevelSeriesStoresEveryStepInItsFolderAndShowsItsView)
{
    click ("calibrationButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getIOProcessor().getLatencySamples() > 0 && isIdle(); }));

    auto& series = button ("levelSeriesButton");
    EXPECT_EQ (series.getButtonText(), "Level Series");
    // The values are from, step, to and limit: -12 to -3 in steps of 3 dB makes four steps. An
    // empty string means the series started.
    EXPECT_EQ (gui->startLevelSeries ({ -12.0, 3.0, -3.0, 10.0 }), juce::String());
    EXPECT_TRUE (gui->isRunningLevelSeries());
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, false));
    // While the series runs, its own button stays enabled so it can cancel.
    EXPECT_TRUE (series.isEnabled()) << "it cancels the series";

    // The button shows each step as it is measured.
    juce::StringArray progress;
    // The 120 s wait records every text the button shows, for the step checks below.
    ASSERT_TRUE (waitFor (
        [&]
        {
            progress.addIfNotAlreadyThere (series.getButtonText());
            return ! gui->isRunningLevelSeries();
        },
        120000))
        << messages().joinIntoString ("\n");
    EXPECT_TRUE (messages().isEmpty()) << messages().joinIntoString ("\n");
    EXPECT_TRUE (progress.contains ("Level series 1/4, -12 dBFS\nClick to cancel")) << progress.joinIntoString (" | ");
    EXPECT_TRUE (progress.contains ("Level series 4/4, -3 dBFS\nClick to cancel")) << progress.joinIntoString (" | ");
    EXPECT_EQ (series.getButtonText(), "Level Series");
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));
    EXPECT_TRUE (isIdle());

    // A library folder named after the time, one curve per level.
    const auto folder = gui->getLevelSeriesFolder();
    EXPECT_TRUE (folder.getFileName().startsWith ("Level series ")) << folder.getFullPathName();
    EXPECT_TRUE (folder.isAChildOf (gui->getCurveLibrary().getRootFolder()));
    juce::StringArray names;
    for (const auto& f : curvesIn (folder))
        names.add (f.getFileName());
    // The names are in the lexical order given by curvesIn, not in the order they were measured.
    EXPECT_EQ (names, (juce::StringArray { "L-12.0dBFS.orvcurve", "L-3.0dBFS.orvcurve", "L-6.0dBFS.orvcurve",
                                           "L-9.0dBFS.orvcurve" }));

    // The upper card shows the series; its THD follows the chain's closed form.
    auto& panel = gui->getPlotPanel();
    EXPECT_EQ (panel.getUpperView(), LevelSeriesUpperView);
    const auto& shown = panel.getLevelSeriesView().getSeries();
    ASSERT_EQ (shown.steps.size(), 4u);
    // Up to -3 dBFS the chain stays within full scale.
    for (const auto& step : shown.steps)
    {
        EXPECT_FALSE (step.clipped);
        // Each step's measured THD must be within 2 % of the closed form at its level.
        EXPECT_NEAR (step.at.thdPercent / defaultChainThdPercent (step.levelDbfs), 1.0, 0.02) << step.levelDbfs;
    }

    // Selecting another folder takes the view away; selecting the series brings it back.
    const auto other = gui->getCurveLibrary().createFolder (gui->getCurveLibrary().getRootFolder());
    gui->getCurveLibraryPanel().selectFile (other);
    ASSERT_TRUE (waitFor ([&] { return ! panel.hasLevelSeries(); }));
    EXPECT_EQ (panel.getUpperView(), LevelsView);
    gui->getCurveLibraryPanel().selectFile (folder);
    ASSERT_TRUE (waitFor ([&] { return panel.hasLevelSeries(); }));
    EXPECT_EQ (panel.getLevelSeriesView().getSeries().steps.size(), 4u);
}

TEST_F (PanelTest, TheLevelSeriesDialogStartsASeriesThatStopsAtItsLimitOrWhenCancelled)
{
    click ("calibrationButton");
    ASSERT_TRUE (waitFor ([&] { return gui->getIOProcessor().getLatencySamples() > 0 && isIdle(); }));

    // The dialog, as a user fills it in: THD 0.25 % at -12 dBFS and 0.36 % at -9 dBFS.
    click ("levelSeriesButton");
    // The dialog is modal, so it is found as the current modal component.
    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("from"), "-40");
    EXPECT_EQ (dialog->getTextEditorContents ("step"), "3");
    EXPECT_EQ (dialog->getTextEditorContents ("to"), "0");
    EXPECT_EQ (dialog->getTextEditorContents ("limit"), "10");
    dialog->getTextEditor ("from")->setText ("-12");
    // With a limit of 0.3 %, -12 dBFS (0.25 %) continues and -9 dBFS (0.36 %) exceeds it. The
    // series stops after storing the step that crossed the limit.
    dialog->getTextEditor ("limit")->setText ("0.3");
    juce::Button* start = nullptr;
    for (auto* c : dialog->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == "Start")
            start = b;
    ASSERT_NE (start, nullptr);
    start->triggerClick();
    ASSERT_TRUE (waitFor ([&] { return gui->isRunningLevelSeries(); }));
    ASSERT_TRUE (waitFor ([&] { return ! gui->isRunningLevelSeries(); }, 120000));
    EXPECT_EQ (curvesIn (gui->getLevelSeriesFolder()).size(), 2) << "stopped after -9 dBFS";
    EXPECT_TRUE (isIdle());

    // A long series, cancelled during its second step: what was measured stays.
    EXPECT_EQ (gui->startLevelSeries ({ -40.0, 1.0, 0.0, 10.0 }), juce::String());
    ASSERT_TRUE (
        waitFor ([&] { return button ("levelSeriesButton").getButtonText().startsWith ("Level series 2/41"); }, 60000));
    // Clicking while a series runs cancels it synchronously, so the checks that follow need no
    // wait.
    click ("levelSeriesButton");
    EXPECT_FALSE (gui->isRunningLevelSeries());
    EXPECT_TRUE (isIdle());
    EXPECT_EQ (button ("levelSeriesButton").getButtonText(), "Level Series");
    EXPECT_EQ (runButtonsEnabled(), std::vector<bool> (4, true));
    // The first step for certain; the second too if it arrived before the click did.
    EXPECT_GE (curvesIn (gui->getLevelSeriesFolder()).size(), 1);
    EXPECT_LE (curvesIn (gui->getLevelSeriesFolder()).size(), 2);
    EXPECT_TRUE (messages().isEmpty()) << messages().joinIntoString ("\n");
}

TEST_F (PanelTest, ALevelSeriesThatCannotRunSaysWhy)
{
    // A start of 0 dBFS is not below the end of -10, so the series is refused with the rules
    // message.
    const auto message = gui->startLevelSeries ({ 0.0, 3.0, -10.0, 10.0 });
    EXPECT_EQ (message, "A level series needs From < To <= 0 dBFS, a Step above 0 dB, at most 64 steps and a THD "
                        "limit above 0 %.");
    EXPECT_FALSE (gui->isRunningLevelSeries());
    ASSERT_TRUE (waitFor ([&] { return messages().contains (message); }));
    // A refused series creates no folder, so the folder stays a default File.
    EXPECT_TRUE (gui->getLevelSeriesFolder() == juce::File());
}

TEST_F (PanelTest, TheLegendChoiceIsKeptInTheSettings)
{
    auto& plots = gui->getPlotPanel();
    EXPECT_TRUE (plots.isLegendVisible()) << "shown without a setting";

    // The legend item toggles the legend off on both the time plot and the frequency plot.
    plots.applyLowerCardMenuChoice (PlotPanel::legendMenuItemId);
    EXPECT_FALSE (plots.getTimePlot().isLegendVisible());
    EXPECT_FALSE (plots.getFrequencyPlot().isLegendVisible());
    // The choice is written to the settings file straight away, without waiting for the panel to
    // close.
    const auto settings = juce::parseXML (home.child ("ORV.settings"));
    ASSERT_NE (settings, nullptr) << "written at once";
    EXPECT_TRUE (settings->toString().contains (Gui::legendSettingKey));

    // The next start shows the cards as they were left, and the library keeps its root.
    const auto root = gui->getCurveLibrary().getRootFolder();
    // The first panel is destroyed before a new one is built on the same settings file and library
    // folder, with system devices left out.
    gui = nullptr;
    Gui::Options options;
    options.libraryLocations = { home.child ("ORV.settings"), home.child ("Curves") };
    options.trySystemDevices = false;
    gui = std::make_unique<Gui> (options);
    EXPECT_FALSE (gui->getPlotPanel().isLegendVisible());
    // The hidden legend applies to the distortion plot in the upper card as well.
    EXPECT_FALSE (gui->getPlotPanel().getDistortionPlot().isLegendVisible());
    EXPECT_EQ (gui->getCurveLibrary().getRootFolder(), root);

    // Toggling from the upper card shows the legends again. A separate CurveLibrary on the same
    // files then reads the flag as true, where false is its default.
    gui->getPlotPanel().applyUpperCardMenuChoice (PlotPanel::legendMenuItemId);
    EXPECT_TRUE (CurveLibrary ({ home.child ("ORV.settings"), home.child ("Curves") })
                     .getViewFlag (Gui::legendSettingKey, false));
}
