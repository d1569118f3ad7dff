/*
 * Drives the sweep settings dialog against a virtual loop-back audio device. Each test builds a
 * SettingsComponent over a shared SettingsModel, AudioDeviceManager and GeneratedSweeps pair, then
 * works its controls by name through a recursive search of the component tree. Edits use
 * synchronous notifications, so their effect on the model, the active pair, the buttons, the error
 * label and the stamped status log can be checked in the same turn. Generation runs as background
 * jobs that report back through posted calls, so tests pump the message loop until a condition
 * holds or the job count reaches zero. One test opens the real window, clicks through the X
 * server, records what the device returns and compares it sample by sample with the played sweep.
 */
#include "AudioDeviceSelection.h"
#include "MessageLoop.h"
#include "ORVLookAndFeel.h"
#include "SettingsComponent.h"
#include "SnapshotTestUtils.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace
{
// The timeout in milliseconds for every wait on the message loop in this file.
constexpr int deadlineMs = 60000;

/** Records the device's input channel 0 into a buffer allocated up front. */
class InputRecorder final : public juce::AudioIODeviceCallback
{
public:
    // The whole buffer is sized here so the audio callback never allocates. The window test passes
    // 48000 * 10, which is ten seconds at 48 kHz.
    explicit InputRecorder (int capacity)
        : samples ((size_t) capacity, 0.0f)
    {
    }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // Clearing its own outputs makes this callback add only silence when the device manager
        // mixes it with the dialog's preview.
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);

        // Only the audio thread advances written, and samples below it are complete when the test
        // thread loads it. Once the buffer is nearly full, only the part that fits is copied. With
        // 48000 slots and 47900 written, a 256-sample block copies 100. After that toCopy is 0 and
        // further blocks are dropped.
        auto position = written.load();
        const auto toCopy = juce::jmin (numSamples, (int) samples.size() - position);
        if (numInputs > 0 && inputs[0] != nullptr && toCopy > 0)
        {
            std::copy (inputs[0], inputs[0] + toCopy, samples.begin() + position);
            written.store (position + toCopy);
        }
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::vector<float> samples;
    std::atomic<int> written { 0 };
};

void flushMessages();
void drainGenerationJobs();

// Depth-first search in child order: a child is checked, then its whole subtree, before the next
// sibling. A name match whose type does not cast is skipped, but its subtree is still searched.
// Returns nullptr when nothing matches.
template <typename ComponentType>
ComponentType* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                return typed;
        if (auto* found = findChild<ComponentType> (*child, name))
            return found;
    }
    return nullptr;
}

juce::StringArray logLines (juce::Component& settings)
{
    auto* log = findChild<juce::TextEditor> (settings, "statusLog");
    // trimEnd drops the final newline so the split yields no empty last line. A missing log gives
    // an empty array, which logEndsWith treats as no match.
    return log == nullptr ? juce::StringArray() : juce::StringArray::fromLines (log->getText().trimEnd());
}

/** The message part of a log line, after its "[HH:MM:SS] " stamp. */
juce::String messageOf (const juce::String& line) { return line.fromFirstOccurrenceOf ("] ", false, false); }

bool logEndsWith (juce::Component& settings, const juce::String& message)
{
    const auto lines = logLines (settings);
    // Only the newest line's message is compared, so the time of day in its stamp never affects
    // the result.
    return ! lines.isEmpty() && messageOf (lines[lines.size() - 1]) == message;
}

bool hasPair (const SweepGenerator::GeneratedSweeps& sweeps)
{
    // A pair counts as present only when both the sweep and its inverse have channels. The edit
    // test shows the dialog emptying every field of the pair when it drops it.
    return sweeps.sweep.getNumChannels() > 0 && sweeps.inverse.getNumChannels() > 0;
}

/** The settings dialog's content on the "Virtual Loop-back" device at 48 kHz, whose chain is a
    pure gain of -6.0206 dB (one half) and a delay: what the preview plays comes back as
    exactly half of it.
*/
class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        VirtualLoopbackChain chain;
        // 20 log10 0.5 is about -6.0206 dB. The other three fields are zeroed so the window test
        // can expect the input to be half the output, with no other change to it.
        chain.gainDb = 20.0 * std::log10 (0.5);
        chain.a2 = 0.0;
        chain.a3 = 0.0;
        chain.noiseRms = 0.0;
        // Only this type: the system's own (ALSA, JACK) are never probed.
        deviceManager.addAudioDeviceType (std::make_unique<VirtualLoopbackDeviceType> (chain));
        // The test treats an empty returned string as success. The ASSERTs end SetUp, and with it
        // the test, if the device did not open at 48 kHz.
        ASSERT_EQ (openAudioDevice (deviceManager, VirtualLoopbackDeviceType::typeName, {}, 48000.0, 1, 2), "");
        // The 48 kHz rate is checked on its own because later figures depend on it, such as the
        // 16579-sample synchronised sweep and the Nyquist limit of 24 kHz.
        ASSERT_EQ (deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);

        // The model's design rate is matched to the device before any dialog loads the model.
        auto p = model.read();
        p.sampleRate = 48000.0;
        model.write (p);
    }

    void TearDown() override
    {
        // The dialog is destroyed first because it holds the model and the device manager. It must
        // be gone before the device closes and before the default look and feel is cleared.
        settings = nullptr;
        deviceManager.closeAudioDevice();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void open()
    {
        // The save callback only counts its calls in savedCount. 1060 by 590 is the size the
        // layout and snapshot tests expect.
        settings = std::make_unique<SettingsComponent> (model, deviceManager, sweeps, [this] { ++savedCount; });
        settings->setSize (1060, 590);
    }

    template <typename ComponentType>
    ComponentType& control (const juce::String& name)
    {
        // Throws with the control's name instead of returning null, so a missing control fails the
        // test with a readable message and no null dereference.
        auto* found = findChild<ComponentType> (*settings, name);
        if (found == nullptr)
            throw std::runtime_error (("no control " + name).toStdString());
        return *found;
    }

    juce::Slider& slider (const juce::String& name) { return control<juce::Slider> (name); }
    juce::ComboBox& combo (const juce::String& name) { return control<juce::ComboBox> (name); }
    juce::Button& button (const juce::String& name) { return control<juce::Button> (name); }
    juce::String errorText() { return control<juce::Label> ("errorLabel").getText(); }

    /** Runs a button's action at once, in this message-thread turn, whether enabled or not. */
    void clickNow (const juce::String& name)
    {
        // The cast throws std::bad_cast if the named button is not a TextButton.
        auto& b = dynamic_cast<juce::TextButton&> (button (name));
        ASSERT_TRUE (b.onClick != nullptr);
        b.onClick();
    }

    void designNovak()
    {
        // Combo ids start at 1, so id 2 is the second item, Novak SSS. Fade-out must be zero or
        // the dialog blocks Generate. The 0.5 s asked for becomes about 0.345 s once the sweep is
        // synchronised.
        combo ("typeBox").setSelectedId (2, juce::sendNotificationSync);
        slider ("fadeOutSlider").setValue (0.0, juce::sendNotificationSync);
        slider ("sweepTimeSlider").setValue (0.5, juce::sendNotificationSync);
    }

    void generate()
    {
        // triggerClick delivers the click asynchronously, so the loop must run until the
        // background job has filled the pair.
        button ("generateButton").triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([this] { return hasPair (sweeps); }, deadlineMs));
    }

    ORVLookAndFeel lookAndFeel;
    juce::AudioDeviceManager deviceManager;
    SettingsModel model;
    // The active pair, which the dialog fills and empties. Tests read it directly to see what the
    // dialog did.
    SweepGenerator::GeneratedSweeps sweeps;
    // Counts calls of the save callback given to the dialog.
    int savedCount = 0;
    std::unique_ptr<SettingsComponent> settings;
};

/** A real left click through the X server at the centre of a component on screen. */
bool clickOnScreen (juce::Component& component)
{
    // These are screen coordinates of the centre point, so the window must already be showing.
    // Success requires that xdotool starts, finishes within 20 seconds and exits with code 0.
    const auto target = component.getScreenBounds().getCentre();
    juce::ChildProcess xdotool;
    return xdotool.start (juce::StringArray { "xdotool", "mousemove", juce::String (target.x), juce::String (target.y),
                                              "click", "1" })
           && xdotool.waitForProcessToFinish (20000) && xdotool.getExitCode() == 0;
}

/** Runs every call posted so far. */
void flushMessages()
{
    // Posting a marker behind everything already queued and waiting for it means every earlier
    // posted call has run. The shared_ptr keeps the marker alive even if the wait times out and
    // this function returns first.
    auto marker = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([marker] { marker->store (true); });
    ASSERT_TRUE (runMessageLoopUntil ([marker] { return marker->load(); }, deadlineMs));
}

/** Waits until every job has posted and its posted call has run. */
void drainGenerationJobs()
{
    // A count of zero alone is not enough, because a finished job's result call may still be
    // queued. The marker posted afterwards runs only once that call has run.
    ASSERT_TRUE (runMessageLoopUntil ([] { return SettingsComponent::generationJobsInFlight() == 0; }, deadlineMs));
    auto marker = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([marker] { marker->store (true); });
    ASSERT_TRUE (runMessageLoopUntil ([marker] { return marker->load(); }, deadlineMs));
}
} // namespace

TEST_F (SettingsDialogTest, OpeningLogsOneStampedLine)
{
    open();
    const auto text = control<juce::TextEditor> ("statusLog").getText();
    const auto lines = juce::StringArray::fromLines (text.trimEnd());
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (text.endsWith ("\n"));

    const auto& line = lines[0];
    // The stamp is checked by shape. '[' at 0, digits and colons in 1 to 8 with ':' at 3, then "]
    // " at 9 and 10, so the message starts at index 11.
    EXPECT_EQ (line[0], '[');
    EXPECT_TRUE (line.substring (1, 9).containsOnly ("0123456789:")) << line;
    EXPECT_EQ (line.substring (3, 4), ":");
    EXPECT_EQ (line.substring (9, 11), "] ");
    EXPECT_EQ (line.substring (11),
               "Sweep settings ready. Generate a preview or save to update the active sweep pair.");

    EXPECT_EQ (errorText(), "");
    EXPECT_TRUE (button ("generateButton").isEnabled());
    EXPECT_TRUE (button ("saveButton").isEnabled());
    // With no pair, Play has nothing to play and Stop has nothing to stop.
    EXPECT_FALSE (button ("playButton").isEnabled()) << "no active pair yet";
    EXPECT_FALSE (button ("stopButton").isEnabled());
}

TEST_F (SettingsDialogTest, ControlsShowTheirRangesStepsAndUnits)
{
    open();
    struct Row
    {
        const char* name;
        double minimum, maximum, step;
        const char* suffix;
    };
    const Row rows[] = {
        { "startFrequencySlider", 1, 20000, 1, " Hz" }, { "endFrequencySlider", 100, 50000, 1, " Hz" },
        { "sweepTimeSlider", 0.001, 5, 0.001, " s" },   { "preSilenceSlider", 0, 1, 0.001, " s" },
        { "postSilenceSlider", 0, 3, 0.001, " s" },     { "fadeInSlider", 0, 2, 0.001, " s" },
        { "fadeOutSlider", 0, 3, 0.001, " s" },         { "irWindowFadeSlider", 0, 0.05, 0.001, " s" },
        { "levelSlider", -60, 0, 0.1, " dBFS" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& s = slider (row.name);
        EXPECT_DOUBLE_EQ (s.getMinimum(), row.minimum);
        EXPECT_DOUBLE_EQ (s.getMaximum(), row.maximum);
        EXPECT_DOUBLE_EQ (s.getInterval(), row.step);
        EXPECT_EQ (s.getTextValueSuffix(), row.suffix);
        // Every slider shares one text box style: on the right, editable, 64 by 20.
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxRight);
        EXPECT_TRUE (s.isTextBoxEditable());
        EXPECT_EQ (s.getTextBoxWidth(), 64);
        EXPECT_EQ (s.getTextBoxHeight(), 20);
    }
    // Item indices start at 0 while ids start at 1, so id 2, used throughout, is index 1.
    EXPECT_EQ (combo ("typeBox").getItemText (0), "Farina ESS (log)");
    EXPECT_EQ (combo ("typeBox").getItemText (1), "Novak SSS (synced)");
    EXPECT_EQ (combo ("fadeShapeBox").getItemText (0), "Tukey (cosine)");
    EXPECT_EQ (combo ("fadeShapeBox").getItemText (1), "Linear");
}

TEST_F (SettingsDialogTest, EveryEditEmptiesTheActivePairButLoadingDoesNot)
{
    // The pair is filled before the dialog opens, to show that loading the model into the controls
    // fires no edit that would drop it.
    sweeps = SweepGenerator::generate (model.read());
    open();
    ASSERT_TRUE (hasPair (sweeps)) << "loading the model into the controls keeps the pair";
    EXPECT_TRUE (button ("playButton").isEnabled());

    struct Edit
    {
        const char* label;
        std::function<void()> apply;
        std::function<bool (const SweepParameters&)> modelShows;
    };
    // Each entry pairs an edit, made with synchronous notification, with a check that the model
    // now holds the new value. Floating values are compared within 1e-9.
    const Edit edits[] = {
        { "Type", [&] { combo ("typeBox").setSelectedId (2, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return p.sweepType == NovakSss; } },
        { "Start Frequency", [&] { slider ("startFrequencySlider").setValue (25.0, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return p.startFrequencyHz == 25.0; } },
        { "End Frequency", [&] { slider ("endFrequencySlider").setValue (16000.0, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return p.endFrequencyHz == 16000.0; } },
        { "Sweep Time", [&] { slider ("sweepTimeSlider").setValue (1.25, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return std::abs (p.sweepTimeSec - 1.25) < 1e-9; } },
        { "Pre-Silence", [&] { slider ("preSilenceSlider").setValue (0.1, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return std::abs (p.preSilenceSec - 0.1) < 1e-9; } },
        { "Post-Silence", [&] { slider ("postSilenceSlider").setValue (0.2, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return std::abs (p.postSilenceSec - 0.2) < 1e-9; } },
        { "Fade In", [&] { slider ("fadeInSlider").setValue (0.02, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return std::abs (p.fadeInSec - 0.02) < 1e-9; } },
        { "Fade Out", [&] { slider ("fadeOutSlider").setValue (0.0, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return p.fadeOutSec == 0.0; } },
        { "Fade Shape", [&] { combo ("fadeShapeBox").setSelectedId (2, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return p.fadeShape == Linear; } },
        { "Fade In/Out", [&] { slider ("irWindowFadeSlider").setValue (0.002, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return std::abs (p.irWindowFadeSec - 0.002) < 1e-9; } },
        { "Level", [&] { slider ("levelSlider").setValue (-12.5, juce::sendNotificationSync); },
          [] (const SweepParameters& p) { return std::abs (p.levelDbfs + 12.5) < 1e-9; } },
    };

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.label);
        // A fresh pair before every edit, so a pair already dropped by the previous edit cannot
        // hide a failure of this one.
        sweeps = SweepGenerator::generate (defaultParameters());
        edit.apply();

        EXPECT_FALSE (hasPair (sweeps));
        EXPECT_EQ (sweeps.sweep.getNumSamples(), 0);
        EXPECT_EQ (sweeps.inverseSpectrum.getNumChannels(), 0);
        EXPECT_EQ (sweeps.sweepRateSec, 0.0);
        // Every field of the pair must be zeroed, including its lengths and rate, not only the
        // buffers.
        EXPECT_EQ (sweeps.preSilenceSamples + sweeps.sweepSamples + sweeps.postSilenceSamples, 0);
        EXPECT_FALSE (button ("playButton").isEnabled());
        EXPECT_TRUE (edit.modelShows (model.read()));

        // The device's own figures come with every edit.
        EXPECT_EQ (model.read().sampleRate, 48000.0);
        EXPECT_EQ (model.read().bitDepth, 32) << "the virtual device works in 32-bit float";
        // The buffer size is taken from the open device, whatever it happens to be.
        EXPECT_EQ (model.read().bufferSize, deviceManager.getCurrentAudioDevice()->getCurrentBufferSizeSamples());
    }
    EXPECT_EQ (logLines (*settings).size(), 1) << "edits write nothing to the log";
}

TEST_F (SettingsDialogTest, NovakWithAFadeOutBlocksGenerateAndSaveUntilItIsZero)
{
    open();
    combo ("typeBox").setSelectedId (2, juce::sendNotificationSync);

    EXPECT_EQ (errorText(),
               "Novak SSS: fade-out is not recommended (natural zero-phase termination). Set fade-out to 0.");
    EXPECT_FALSE (button ("generateButton").isEnabled());
    EXPECT_FALSE (button ("saveButton").isEnabled());

    // Two failing rules are joined in rule order.
    slider ("startFrequencySlider").setValue (30.0, juce::sendNotificationSync);
    EXPECT_EQ (errorText(),
               "Novak SSS requires end frequency to be an integer multiple of start frequency. | "
               "Novak SSS: fade-out is not recommended (natural zero-phase termination). Set fade-out to 0.");
    // This restores an integer ratio. With the 20 kHz end, 20 Hz gives 1000 while 30 Hz does not,
    // so the fade-out rule is again the only one failing before the fade-out is zeroed.
    slider ("startFrequencySlider").setValue (20.0, juce::sendNotificationSync);

    slider ("fadeOutSlider").setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (errorText(), "");
    EXPECT_TRUE (button ("generateButton").isEnabled());
    EXPECT_TRUE (button ("saveButton").isEnabled());
}

TEST_F (SettingsDialogTest, GenerateNovakShowsTheSynchronisedSweepTime)
{
    open();
    designNovak();
    ASSERT_EQ (errorText(), "");

    button ("generateButton").triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return hasPair (sweeps); }, deadlineMs));

    // 20 Hz to 20 kHz, 0.5 s asked for: the synchronised rate gives 16579 samples at 48 kHz.
    EXPECT_EQ (sweeps.sweepSamples, 16579);
    // The model takes the synchronised time: 16579 / 48000 is about 0.3454 s, required here to
    // within half a sample.
    EXPECT_NEAR (model.read().sweepTimeSec * 48000.0, 16579.0, 0.5);
    EXPECT_NEAR (slider ("sweepTimeSlider").getValue(), 0.345, 1e-9) << "the slider shows it to its 1 ms step";
    EXPECT_EQ (sweeps.parameters.sweepType, NovakSss);

    const auto lines = logLines (*settings);
    // Four lines: the opening line, the start message, then the two lines of generationReport.
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (messageOf (lines[1]), "Generating sweep...");
    const auto report = SweepGenerator::generationReport (sweeps);
    EXPECT_EQ (messageOf (lines[2]), report[0]);
    EXPECT_TRUE (messageOf (lines[2]).startsWith ("Sweep generated: ")) << lines[2];
    EXPECT_TRUE (messageOf (lines[2]).endsWith (" (Novak sync'd)")) << lines[2];
    EXPECT_EQ (messageOf (lines[3]), report[1]);

    EXPECT_TRUE (button ("playButton").isEnabled()) << "loading the generated design keeps the new pair";

    // The synchronised sweep is shorter than asked for: the gap between the h5 and h6
    // impulses (ln 1.2 · 0.3454 s / ln 1000 · 48 kHz = 437 samples, minus 3) no longer holds
    // two 5 ms window fades (480 samples). The dialog says so and blocks Generate and Save.
    EXPECT_EQ (errorText(), "IR window fade too long for current sweep: reduce fade or increase sweep time");
    EXPECT_FALSE (button ("generateButton").isEnabled());
    EXPECT_FALSE (button ("saveButton").isEnabled());
}

TEST_F (SettingsDialogTest, EditDuringGenerationDiscardsTheResult)
{
    struct Row
    {
        const char* label;
        double endFrequencyHz;
        bool validAfterwards;
    };
    // 30000 Hz is above the 24 kHz Nyquist limit at 48 kHz, so after this edit the design stays
    // invalid once the job is discarded.
    const Row rows[] = { { "still valid", 16000.0, true }, { "now invalid (above Nyquist)", 30000.0, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        // Each iteration writes a 5 s design before open() replaces the previous dialog, so the
        // dialog loads it.
        model.write (
            []
            {
                auto p = defaultParameters();
                p.sweepTimeSec = 5.0;
                return p;
            }());
        open();

        // The click and the edit happen in the same message-thread turn: the job cannot have
        // reported back in between, whatever the machine's speed.
        clickNow ("generateButton");
        // While the job is out, Generate, Save and Play are all disabled.
        ASSERT_TRUE (logEndsWith (*settings, "Generating sweep..."));
        EXPECT_FALSE (button ("generateButton").isEnabled());
        EXPECT_FALSE (button ("saveButton").isEnabled());
        EXPECT_FALSE (button ("playButton").isEnabled());
        slider ("endFrequencySlider").setValue (row.endFrequencyHz, juce::sendNotificationSync);
        EXPECT_FALSE (button ("generateButton").isEnabled()) << "still generating";

        ASSERT_TRUE (runMessageLoopUntil (
            [this] { return logEndsWith (*settings, "Generation discarded because sweep settings changed."); },
            deadlineMs));
        EXPECT_FALSE (hasPair (sweeps));
        // The edit stays in the model, and the 5 s asked for is untouched because the discarded
        // result never wrote back.
        EXPECT_EQ (model.read().endFrequencyHz, row.endFrequencyHz);
        EXPECT_EQ (model.read().sweepTimeSec, 5.0);
        // Once generation ends, Generate and Save follow the validity of the edited design, and
        // the error label is empty exactly when the design is valid.
        EXPECT_EQ (button ("generateButton").isEnabled(), row.validAfterwards);
        EXPECT_EQ (button ("saveButton").isEnabled(), row.validAfterwards);
        EXPECT_FALSE (button ("playButton").isEnabled());
        EXPECT_EQ (errorText().isEmpty(), row.validAfterwards);
        // The job's posted call must have run before the next iteration or TearDown destroys the
        // dialog it reports to.
        drainGenerationJobs();
    }
}

TEST_F (SettingsDialogTest, DefaultsRestoresTheDesignAndDropsThePair)
{
    open();
    slider ("levelSlider").setValue (-20.0, juce::sendNotificationSync);
    combo ("typeBox").setSelectedId (2, juce::sendNotificationSync);
    slider ("preSilenceSlider").setValue (0.3, juce::sendNotificationSync);
    // The pair is set after the edits, so only Defaults can be what drops it.
    sweeps = SweepGenerator::generate (defaultParameters());

    button ("defaultsButton").triggerClick();
    ASSERT_TRUE (runMessageLoopUntil (
        [this] { return logEndsWith (*settings, "Sweep settings restored to defaults."); }, deadlineMs));

    const auto p = model.read();
    const auto& d = defaultParameters();
    EXPECT_EQ (p.sweepType, d.sweepType);
    EXPECT_EQ (p.levelDbfs, d.levelDbfs);
    EXPECT_EQ (p.preSilenceSec, d.preSilenceSec);
    EXPECT_EQ (p.sweepTimeSec, d.sweepTimeSec);
    EXPECT_EQ (p.sampleRate, 48000.0);
    EXPECT_EQ (p.bitDepth, 32) << "the device's figures, not the defaults'";
    // Id 1 is the first type, Farina ESS. The level slider must show -3, the default level this
    // test requires.
    EXPECT_EQ (combo ("typeBox").getSelectedId(), 1);
    EXPECT_DOUBLE_EQ (slider ("levelSlider").getValue(), -3.0);
    EXPECT_FALSE (hasPair (sweeps));
    EXPECT_EQ (errorText(), "");
}

TEST_F (SettingsDialogTest, InvalidDesignAtGenerateIsRefusedInTheLog)
{
    open();
    // 30000 Hz is above the Nyquist limit, so the design is invalid and Generate is disabled.
    slider ("endFrequencySlider").setValue (30000.0, juce::sendNotificationSync);
    ASSERT_FALSE (button ("generateButton").isEnabled());

    // A click that still arrives (the button was pressed before the edit took effect).
    clickNow ("generateButton");
    EXPECT_TRUE (logEndsWith (*settings, "ERROR: Invalid parameters - fix highlighted issues first."));
    // A refused design starts no background job.
    EXPECT_EQ (SettingsComponent::generationJobsInFlight(), 0);
}

TEST_F (SettingsDialogTest, PreviewPlaysTheActiveSweepAndStops)
{
    open();
    // generate() waits for the background job, so the pair exists before Play.
    generate();
    auto& play = button ("playButton");
    auto& stop = button ("stopButton");
    ASSERT_TRUE (play.isEnabled());
    ASSERT_FALSE (stop.isEnabled());

    // Each click runs at once, so the short sweep cannot finish between them.
    clickNow ("playButton");
    EXPECT_TRUE (logEndsWith (*settings, "Playing sweep..."));
    EXPECT_FALSE (play.isEnabled());
    EXPECT_TRUE (stop.isEnabled());

    clickNow ("stopButton");
    EXPECT_TRUE (logEndsWith (*settings, "Playback stopped."));
    EXPECT_TRUE (play.isEnabled());
    EXPECT_FALSE (stop.isEnabled());
    // Runs any finish notice already posted. The last line must still be the stop message.
    flushMessages();
    EXPECT_TRUE (logEndsWith (*settings, "Playback stopped.")) << "a stopped preview does not also report finishing";

    // An edit while playing stops the preview and drops the pair.
    clickNow ("playButton");
    // This edit stops the preview and drops the pair, so both Play and Stop are disabled.
    slider ("levelSlider").setValue (-6.0, juce::sendNotificationSync);
    EXPECT_FALSE (play.isEnabled());
    EXPECT_FALSE (stop.isEnabled());
    flushMessages();
    EXPECT_TRUE (logEndsWith (*settings, "Playing sweep...")) << "a stop by an edit is not a finished playback";
}

TEST_F (SettingsDialogTest, SnapshotMatchesReference)
{
    open();
    const auto image = snapshots::render (*settings);
    // Pixel (3, 3) is in the dialog's own margin, outside every control.
    snapshots::expectPixel (image, 3, 3, juce::Colour (0xff1a2232), 1, "component background");
    // The log carries the time of day; everything else must match.
    snapshots::expectMatchesReference (image, "settings_1060x590.png",
                                       control<juce::TextEditor> ("statusLog").getBounds());
}

TEST_F (SettingsDialogTest, LayoutFollowsTheGrid)
{
    open();
    // Inner width 1044: groups at 8, 356, 704, each 308 wide: label 102, control 206.
    EXPECT_EQ (control<juce::Label> ("titleLabel").getBounds(), juce::Rectangle<int> (8, 8, 1044, 30));
    // Bottom up: the error label ends at 582, leaving an 8-pixel margin at 590. The log spans 470
    // to 560. Button rows at 390 and 430 are 32 high with 8 between them. The viewport runs from
    // 42 down to the first button row at 390.
    EXPECT_EQ (control<juce::Label> ("errorLabel").getBounds(), juce::Rectangle<int> (8, 560, 1044, 22));
    EXPECT_EQ (control<juce::TextEditor> ("statusLog").getBounds(), juce::Rectangle<int> (8, 470, 1044, 90));
    EXPECT_EQ (button ("defaultsButton").getBounds(), juce::Rectangle<int> (8, 390, 120, 32));
    EXPECT_EQ (button ("generateButton").getBounds(), juce::Rectangle<int> (8, 430, 120, 32));
    EXPECT_EQ (button ("saveButton").getBounds(), juce::Rectangle<int> (136, 430, 120, 32));
    EXPECT_EQ (button ("stopButton").getBounds(), juce::Rectangle<int> (972, 430, 80, 32));
    EXPECT_EQ (button ("playButton").getBounds(), juce::Rectangle<int> (884, 430, 80, 32));
    EXPECT_EQ (control<juce::Viewport> ("settingsViewport").getBounds(), juce::Rectangle<int> (8, 42, 1044, 348));

    // First item at 30 - 12 = 18; headers take 34, rows 36.
    EXPECT_EQ (combo ("typeBox").getBounds(), juce::Rectangle<int> (110, 52, 206, 28));
    // Level is one 36-pixel row below Type: 52 + 36 = 88.
    EXPECT_EQ (slider ("levelSlider").getBounds(), juce::Rectangle<int> (110, 88, 206, 28));
    EXPECT_EQ (slider ("startFrequencySlider").getBounds(), juce::Rectangle<int> (458, 88, 206, 28));
    EXPECT_EQ (slider ("endFrequencySlider").getBounds(), juce::Rectangle<int> (806, 88, 206, 28));
    // Each further block steps down 70 pixels, a 34-pixel header plus a 36-pixel row: 88 + 70 =
    // 158, 158 + 70 = 228, 228 + 70 = 298.
    EXPECT_EQ (slider ("sweepTimeSlider").getY(), 158);
    EXPECT_EQ (combo ("fadeShapeBox").getBounds(), juce::Rectangle<int> (806, 228, 206, 28));
    EXPECT_EQ (slider ("irWindowFadeSlider").getBounds(), juce::Rectangle<int> (110, 298, 206, 28));
    EXPECT_EQ (control<juce::Component> ("settingsGrid").getHeight(), 334);

    // A small dialog scrolls the grid instead of squeezing it.
    settings->setSize (700, 300);
    // The grid keeps its 334-pixel height inside a smaller viewport, which scrolls it.
    EXPECT_EQ (control<juce::Component> ("settingsGrid").getHeight(), 334);
    EXPECT_LT (control<juce::Viewport> ("settingsViewport").getHeight(), 334);
}

// The whole dialog in a real window on the X server, its buttons pressed with real clicks:
// design a Novak sweep, generate it, play it into the virtual device and hear it back, then
// save it.
TEST_F (SettingsDialogTest, DesignGeneratePlayHearAndSaveInTheWindow)
{
    int closedCount = 0;
    // Raw new because the last argument of enterModalState, true, deletes the window when its
    // modal state ends. safeWindow turns null then, and the Save step waits for that.
    auto* content = new SettingsComponent (model, deviceManager, sweeps, [this] { ++savedCount; });
    auto* window = new SweepSettingsDialogWindow (content, [&closedCount] { ++closedCount; });
    juce::Component::SafePointer<juce::Component> safeWindow (window);
    window->setVisible (true);
    window->enterModalState (true, nullptr, true);
    window->setSize (1060, 590);
    window->setResizeLimits (window->getWidth(), window->getHeight() + 40, 3000, 1200);
    EXPECT_EQ (window->getName(), "Engine Settings");
    EXPECT_TRUE (window->isResizable());

    auto& settingsRef = *content;
    // Throws with the name when a control is missing. The casts below throw std::bad_cast on a
    // wrong type.
    auto find = [&] (const juce::String& name) -> juce::Component&
    {
        auto* c = findChild<juce::Component> (settingsRef, name);
        if (c == nullptr)
            throw std::runtime_error (name.toStdString());
        return *c;
    };
    dynamic_cast<juce::ComboBox&> (find ("typeBox")).setSelectedId (2, juce::sendNotificationSync);
    dynamic_cast<juce::Slider&> (find ("fadeOutSlider")).setValue (0.0, juce::sendNotificationSync);
    dynamic_cast<juce::Slider&> (find ("sweepTimeSlider")).setValue (0.5, juce::sendNotificationSync);
    // 2 ms window fades still fit the synchronised 0.345 s sweep (5 ms would not).
    dynamic_cast<juce::Slider&> (find ("irWindowFadeSlider")).setValue (0.002, juce::sendNotificationSync);

    // The window must be showing before xdotool clicks, or the screen coordinates point elsewhere.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window->isShowing(); }, deadlineMs));
    ASSERT_TRUE (clickOnScreen (find ("generateButton")));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return hasPair (sweeps); }, deadlineMs));
    // Copied now because Save later regenerates into sweeps.
    const auto played = sweeps.sweep; // what the preview plays: the active pair at Play time
    ASSERT_EQ (sweeps.sweepSamples, 16579);

    InputRecorder recorder (48000 * 10);
    deviceManager.addAudioCallback (&recorder);
    // The first recorded block shows the device is running and recording before Play is pressed.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return recorder.written.load() > 0; }, deadlineMs));
    ASSERT_TRUE (clickOnScreen (find ("playButton")));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return logEndsWith (settingsRef, "Playback finished."); }, deadlineMs));
    const auto finishedAt = recorder.written.load();
    // The round trip of the device is one buffer plus the chain's delay; wait for it to pass.
    const auto roundTrip = deviceManager.getCurrentAudioDevice()->getOutputLatencyInSamples()
                           + deviceManager.getCurrentAudioDevice()->getInputLatencyInSamples();
    // An extra 4096 samples beyond the round trip give the end of the sweep time to come back
    // before recording stops.
    ASSERT_TRUE (
        runMessageLoopUntil ([&] { return recorder.written.load() > finishedAt + roundTrip + 4096; }, deadlineMs));
    // Once the callback is removed nothing writes to the recorder, so written and the samples
    // below it stay fixed while they are compared.
    deviceManager.removeAudioCallback (&recorder);
    EXPECT_TRUE (dynamic_cast<juce::Button&> (find ("playButton")).isEnabled());
    EXPECT_FALSE (dynamic_cast<juce::Button&> (find ("stopButton")).isEnabled());

    // Find where the sweep arrived: the first sample above a threshold in each, refined by
    // the smallest error over a few samples either side.
    const auto* sweep = played.getReadPointer (0);
    const auto sweepLength = played.getNumSamples();
    const auto recorded = recorder.written.load();
    auto firstAbove = [] (const float* x, int n, float threshold)
    {
        for (int i = 0; i < n; ++i)
            if (std::abs (x[i]) > threshold)
                return i;
        return -1;
    };
    const auto sweepOnset = firstAbove (sweep, sweepLength, 1.0e-3f);
    // The recording's threshold is half the sweep's because the chain halves every sample.
    const auto recordedOnset = firstAbove (recorder.samples.data(), recorded, 0.5e-3f);
    ASSERT_GE (sweepOnset, 0);
    ASSERT_GE (recordedOnset, 0) << "nothing arrived at the input";

    double bestError = 1.0e9;
    int bestLag = 0;
    // Lags within 8 samples either side of the onset difference are tried. Lags below zero or
    // running past what was recorded are skipped. Onsets of 10 and 1210 give lags 1192 to 1208.
    for (int lag = recordedOnset - sweepOnset - 8; lag <= recordedOnset - sweepOnset + 8; ++lag)
    {
        if (lag < 0 || lag + sweepLength > recorded)
            continue;
        testutils::LargestError error;
        for (int i = 0; i < sweepLength; ++i)
            error.add (recorder.samples[(size_t) (lag + i)], 0.5f * sweep[i]);
        if (error.get() < bestError)
        {
            bestError = error.get();
            bestLag = lag;
        }
    }
    // The chain is a gain of one half: every sample comes back halved (float rounding only).
    EXPECT_LT (bestError, 1.0e-4) << "lag " << bestLag;
    float peak = 0.0f;
    for (int i = 0; i < sweepLength; ++i)
        peak = std::max (peak, std::abs (recorder.samples[(size_t) (bestLag + i)]));
    EXPECT_NEAR (juce::Decibels::gainToDecibels (peak), -3.0 - 6.0206, 0.05) << "-3 dBFS sweep through -6 dB";
    // Before the sweep and after it the input is silent.
    for (int i = 0; i < bestLag; ++i)
        ASSERT_LT (std::abs (recorder.samples[(size_t) i]), 1.0e-6f) << "sample " << i;
    for (int i = bestLag + sweepLength; i < recorded; ++i)
        ASSERT_LT (std::abs (recorder.samples[(size_t) i]), 1.0e-6f) << "sample " << i;

    // Save: an edit drops the pair, Save generates the new design into it, onSaved runs
    // once and the window goes away.
    dynamic_cast<juce::Slider&> (find ("levelSlider")).setValue (-6.0, juce::sendNotificationSync);
    ASSERT_FALSE (hasPair (sweeps));
    ASSERT_TRUE (dynamic_cast<juce::Button&> (find ("saveButton")).isEnabled())
        << dynamic_cast<juce::Label&> (find ("errorLabel")).getText();
    ASSERT_TRUE (clickOnScreen (find ("saveButton")));
    // Save ends the modal state, which deletes the window, and the SafePointer then reads null.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return safeWindow == nullptr; }, deadlineMs));
    EXPECT_EQ (savedCount, 1);
    EXPECT_EQ (closedCount, 0) << "Save is not the close button";
    ASSERT_TRUE (hasPair (sweeps));
    EXPECT_EQ (sweeps.sweepSamples, 16579);
    EXPECT_EQ (sweeps.parameters.sweepType, NovakSss);
    EXPECT_EQ (sweeps.parameters.levelDbfs, -6.0);
    // The sweep's largest absolute sample must match the new -6 dBFS level.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (sweeps.sweep.getMagnitude (0, 0, sweeps.sweep.getNumSamples())), -6.0,
                 0.05);
    // The model holds the saved pair's sweep time, the synchronised value.
    EXPECT_EQ (model.read().sweepTimeSec, sweeps.parameters.sweepTimeSec);
}

TEST_F (SettingsDialogTest, ClosingDuringGenerationDropsTheResult)
{
    for (const auto byEscape : { false, true })
    {
        SCOPED_TRACE (byEscape ? "Escape" : "close button");
        auto p = defaultParameters();
        p.sweepType = NovakSss;
        p.fadeOutSec = 0.0;
        p.sweepTimeSec = 5.0;
        model.write (p);
        // Each iteration starts with no pair, so a late result reaching it would show.
        sweeps = {};

        int closedCount = 0;
        auto* content = new SettingsComponent (model, deviceManager, sweeps, [this] { ++savedCount; });
        // No modal state here: the test destroys the window itself by resetting this unique_ptr.
        auto window = std::make_unique<SweepSettingsDialogWindow> (content, [&closedCount] { ++closedCount; });
        window->setVisible (true);

        // Click, close and destroy in one message-thread turn: the job is certainly still
        // out when its dialog is gone.
        auto* save = findChild<juce::TextButton> (*content, "saveButton");
        ASSERT_NE (save, nullptr);
        // Calling onClick directly starts the Save job in this turn.
        save->onClick();
        EXPECT_GE (SettingsComponent::generationJobsInFlight(), 1);
        if (byEscape)
            static_cast<juce::Component&> (*window).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            window->closeButtonPressed();
        EXPECT_EQ (closedCount, 1);
        // The dialog is destroyed while its job is still out. drainGenerationJobs then lets that
        // job's posted result run after its dialog is gone.
        window = nullptr;

        drainGenerationJobs();
        EXPECT_FALSE (hasPair (sweeps)) << "the late result went nowhere";
        // The 5 s asked for stays in the model because no result was loaded.
        EXPECT_EQ (model.read().sweepTimeSec, 5.0) << "the model was not touched";
        EXPECT_EQ (savedCount, 0);
    }
}
