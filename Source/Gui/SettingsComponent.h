#pragma once

#include "SweepGenerator.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

/** The sweep design dialog's content. It edits the caller's SettingsModel in place, writes
    every finished generation into the caller's active GeneratedSweeps, and previews the
    active sweep on the caller's device through its own AudioSourcePlayer.

    Every user edit bumps the generation counter and empties the active pair; a generation
    runs on a short-lived thread with a copy of the parameters and comes back through one
    posted call, which is dropped when the counter moved on or this component is gone.
    Message thread only, apart from the generation job and the preview's audio callback.
*/
class SettingsComponent final : public juce::Component, private juce::ChangeListener
{
public:
    SettingsComponent (SettingsModel& model, juce::AudioDeviceManager& deviceManager,
                       SweepGenerator::GeneratedSweeps& activeSweeps, std::function<void()> onSaved);
    ~SettingsComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Generation jobs started by any settings dialog that have not yet posted their result. */
    [[nodiscard]] static int generationJobsInFlight() { return jobsInFlight.load(); }

private:
    using Completion = std::function<void (SweepGenerator::GeneratedSweeps&&)>;

    void buildSettingsPanel();
    void layoutSettingsPanel (int width, int firstItemY);
    void loadControlsFromModel();
    void showParameters (const SweepParameters& p); // sets the controls without notifying
    void readControlsIntoModel (bool userChange);
    void refreshValidation();
    void invalidateActiveSweeps();
    void updatePlayStopButtons();
    void startPreview();
    void stopPreview();
    void appendStatus (const juce::String& message);
    void onDefaults();
    void onGenerate();
    void onSave();
    void runGeneration (const juce::String& message, Completion completion);
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    [[nodiscard]] bool hasActivePair() const;

    SettingsModel& model;
    juce::AudioDeviceManager& deviceManager;
    SweepGenerator::GeneratedSweeps& activeSweeps;
    std::function<void()> onSaved;

    int generationCounter = 0;
    bool generating = false;

    juce::Label titleLabel;

    // The grid scrolls inside the viewport when the dialog is small.
    juce::Component gridContent;
    juce::Label sweepSettingsHeader, sweepTimingHeader, sweepFadesHeader, extractionWindowsHeader;
    juce::Label typeLabel, startFrequencyLabel, endFrequencyLabel, sweepTimeLabel, preSilenceLabel, postSilenceLabel,
        fadeInLabel, fadeOutLabel, fadeShapeLabel, irWindowFadeLabel, levelLabel;
    juce::ComboBox typeBox, fadeShapeBox;
    juce::Slider startFrequencySlider, endFrequencySlider, sweepTimeSlider, preSilenceSlider, postSilenceSlider,
        fadeInSlider, fadeOutSlider, irWindowFadeSlider, levelSlider;
    juce::Viewport viewport;

    juce::TextButton defaultsButton { "Defaults" }, generateButton { "Generate" }, saveButton { "Save" },
        playButton { "Play" }, stopButton { "Stop" };
    juce::TextEditor statusLog;
    juce::Label errorLabel;

    // Preview chain: player -> transport -> memory source over a private copy of the sweep.
    juce::AudioSourcePlayer player;
    juce::AudioTransportSource transport;
    juce::AudioBuffer<float> previewBuffer;
    std::unique_ptr<juce::MemoryAudioSource> previewSource;

    static std::atomic<int> jobsInFlight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};

/** The "Engine Settings" window around a SettingsComponent: resizable, closed by its close
    button or Escape. The opener makes it modal with delete-when-dismissed.
*/
class SweepSettingsDialogWindow final : public juce::DialogWindow
{
public:
    SweepSettingsDialogWindow (SettingsComponent* content, std::function<void()> onClosed);
    ~SweepSettingsDialogWindow() override;

    void closeButtonPressed() override;

    /** Escape goes through closeButtonPressed, so the close callback always runs. */
    bool escapeKeyPressed() override;

private:
    std::function<void()> onClosed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SweepSettingsDialogWindow)
};
