#pragma once

#include "AudioDeviceSelection.h"
#include "CurveLibrary.h"
#include "CurveLibraryPanel.h"
#include "IOProcessor.h"
#include "LevelSeries.h"
#include "ORVLookAndFeel.h"
#include "PlotPanel.h"
#include "SweepGenerator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class AboutDialogWindow;
class SweepSettingsDialogWindow;

/** The measurement panel that fills the main window. It owns every long-lived object of the
    program (look and feel, device manager, sweep settings and active pair, the I/O processor
    with its engine, the plots, the curve library and its panel), lays out a fixed control
    column on the right, keeps the status read-outs current, and runs the capture,
    calibration, settings, store and self-test flows.

    The run state lives in the processor; the panel mirrors it in its buttons. Results,
    latencies and processor errors arrive as posted calls on the message thread. Dialogs
    belong to the framework; the panel keeps safe pointers to the ones that refer to its
    members and deletes them before those members go.
*/
class Gui final : public juce::Component,
                  public juce::ChangeListener,
                  public juce::Slider::Listener,
                  public juce::Button::Listener,
                  public ConvolutionEngine::Listener,
                  public IOProcessor::Listener
{
public:
    /** What differs between the program and a test: where the library lives, whether
        the system's audio devices are tried before the "Virtual Loop-back" device, and the
        chain that device simulates.
    */
    struct Options
    {
        CurveLibrary::Locations libraryLocations = CurveLibrary::defaultLocations();
        bool trySystemDevices = true;
        VirtualLoopbackChain virtualChain;
    };

    Gui();
    explicit Gui (const Options& options);
    ~Gui() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void convolutionResultReady (std::shared_ptr<const DeconvolutionResult> result) override;
    void latencyCalibrationReady (int latencySamples) override;
    void averageProgress (int periodsAveraged, int periodsPerResult) override;
    void ioProcessorError (const juce::String& message) override;
    void ioProcessorDropout (int dropouts) override;

    /** Copies the open device's rate, bit depth (16 and 24 as they are, anything else as 32)
        and buffer size into the sweep settings; without a device nothing changes.
    */
    void syncDeviceSettings();

    /** Rewrites every status read-out from the settings, the active pair, the processor's
        latency and the engine's calibration state.
    */
    void refreshStatus();

    /** The panel's one way to show an error or notice: an asynchronous dialog titled "ORV". */
    void showModalMessage (const juce::String& message);

    //==========================================================================
    static constexpr int defaultWidth = 1450;
    static constexpr int defaultHeight = 1000;
    /** The settings key that keeps whether the plot cards show their legends. */
    static constexpr const char* legendSettingKey = "plotLegendVisible";

    /** One component's place for a panel of a given size; components are named as their
        members ("startButton"), the two big ones "curveLibraryPanel" and "plotPanel".
    */
    struct Placement
    {
        juce::String name;
        juce::Rectangle<int> bounds;
    };

    /** The whole layout for a panel of width by height pixels, in table order. Pure. */
    [[nodiscard]] static std::vector<Placement> layout (int width, int height);

    /** The samples the self-test report draws: all of them up to 1024, else 1024 taken at
        floor(i * count / 1024), without averaging.
    */
    [[nodiscard]] static std::vector<float> selfTestPlotData (const std::vector<float>& convolution);

    /** "Averaging 3/16" while a capture averages periods (N > 1), "Average" otherwise. */
    [[nodiscard]] static juce::String averageText (bool capturing, int periodsAveraged, int periodsPerResult);

    /** "Device: " and the open device's name, " (simulated)" appended for the virtual
        loop-back device; "Device: none" without one.
    */
    [[nodiscard]] static juce::String deviceText (const juce::AudioIODevice* device);

    /** How the notice ends when the simulated device took over. */
    static constexpr const char* simulatedDeviceNoticeTail =
        "the simulated \"Virtual Loop-back\" device is in use until you choose one in \"Audio Setup\"; its results "
        "are not those of your hardware";

    /** Shown once after the window appears when the system's default device could not be
        opened: in one sentence, what could not be opened and why, and what is in use instead.
        Empty when the default device is open.
    */
    [[nodiscard]] static juce::String deviceNotice (const DefaultDeviceChoice& choice,
                                                    const juce::AudioIODevice* inUse);

    /** Shown when an amplitude calibration finds no sweep to calibrate on. */
    static constexpr const char* amplitudeCalibrationFailedMessage =
        "Amplitude calibration failed: the sweep was not found in the recording. Check the connection and the "
        "input level, then calibrate again.";

    /** Shown when a latency calibration found the delay in a recording that clipped. */
    static constexpr const char* latencyCalibrationClippedMessage =
        "The input clipped during the latency calibration. The latency was found, but lower the output or the input "
        "gain before measuring.";

    /** The status block's warning line: "Input clipped" while the latest result's recording
        clipped, "Dropouts: N" once the device has dropped samples since the run started,
        both on one line when both hold; empty otherwise.
    */
    [[nodiscard]] static juce::String warningText (bool inputClipped, int dropouts);

    /** What the "Level Series" button asks for: levels in dBFS, the THD limit in percent at 1 kHz. */
    struct LevelSeriesRequest
    {
        double fromDbfs = -40.0;
        double stepDb = 3.0;
        double toDbfs = 0.0;
        double thdLimitPercent = 10.0;
    };

    /** Starts a level series with the current sweep design: a new library folder "Level series
        <date and time>" in the target folder, then one result per level, each stored there as a
        curve, until the last level or the first step whose THD at 1 kHz exceeds the limit or
        whose input clipped. Each step's sweep is made off the message thread. Empty when it
        started, else the reason (also shown as a message).
    */
    juce::String startLevelSeries (const LevelSeriesRequest& request);

    /** Stops a running series; the steps taken stay in its folder. */
    void cancelLevelSeries();

    [[nodiscard]] bool isRunningLevelSeries() const { return levelSeriesRun != nullptr; }

    /** "Level series 5/14, -28 dBFS": the step being measured, counted from 1. */
    [[nodiscard]] static juce::String levelSeriesProgressText (int step, int count, double levelDbfs);

    /** The folder of the last series started (empty before the first). */
    [[nodiscard]] juce::File getLevelSeriesFolder() const { return lastLevelSeriesFolder; }

    /** "Latency: 96 smp (2.0 ms)" and the like; ms is 0 when the rate is not positive. */
    [[nodiscard]] static juce::String latencyText (int latencySamples, double sampleRate);

    /** A read-out that wraps between words only, so that a device name such as
        "Virtual Loop-back" keeps its hyphenated word whole on one line.
    */
    class WordWrappingLabel final : public juce::Label
    {
    public:
        using juce::Label::Label;
        void paint (juce::Graphics& g) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WordWrappingLabel)
    };

    /** The warning line: "Input clipped" in red and "Dropouts: N" in orange, squeezed
        sideways rather than cut when both do not fit. Its text is warningText's.
    */
    class WarningLine final : public juce::Label
    {
    public:
        using juce::Label::Label;
        void setWarnings (bool inputClipped, int dropouts);
        void paint (juce::Graphics& g) override;

        static constexpr juce::uint32 clippedColour = 0xffff0000; // juce::Colours::red, as the other alarms
        static constexpr juce::uint32 dropoutsColour = 0xffffa500; // juce::Colours::orange, as the simulated device

    private:
        bool clipped = false;
        int dropouts = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WarningLine)
    };

    /** The self-test report's plot: one black polyline through the samples, scaled to the
        largest magnitude, over white.
    */
    class ConvPlot final : public juce::Component
    {
    public:
        explicit ConvPlot (std::vector<float> samples);
        void paint (juce::Graphics& g) override;

    private:
        std::vector<float> data;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvPlot)
    };

    //==========================================================================
    // Read access for the window and for tests; the panel stays the owner.
    juce::AudioDeviceManager& getDeviceManager() { return deviceManager; }
    IOProcessor& getIOProcessor() { return *ioProcessor; }
    CurveLibrary& getCurveLibrary() { return curveLibrary; }
    SettingsModel& getSettingsModel() { return settingsModel; }
    [[nodiscard]] const SweepGenerator::GeneratedSweeps& getActiveSweeps() const { return activeSweeps; }
    [[nodiscard]] std::shared_ptr<const DeconvolutionResult> getLastResult() const { return lastResult; }
    [[nodiscard]] PlotPanel& getPlotPanel() { return *plotPanel; }
    [[nodiscard]] CurveLibraryPanel& getCurveLibraryPanel() { return *curveLibraryPanel; }
    [[nodiscard]] AboutDialogWindow* getAboutDialog() const;
    [[nodiscard]] SweepSettingsDialogWindow* getSweepSettingsDialog() const;

private:
    void createControls();
    void createStatusLabels();
    void createSmoothingAndAverageControls();
    void showAverageProgress (int periodsAveraged);
    void resetRunControls();
    void toggleCapture();
    void startLatencyCalibration();
    void startAmplitudeCalibration();
    void openAudioSetup();
    void handleSweepSettingsButtonClicked();
    void handleLogoClicked();
    void handleTestButtonClicked();
    void storeLastResult();
    void sweepSettingsSaved();
    void showDeviceNoticeOnceShown (const juce::String& notice);
    void refreshDeviceLine();
    void refreshWarningLine();
    [[nodiscard]] bool hasValidSweepPair() const;
    void openLevelSeriesDialog();
    void prepareLevelSeriesStep();
    void beginLevelSeriesStep (const SweepGenerator::GeneratedSweeps& sweeps);
    void takeLevelSeriesStep (const std::shared_ptr<const DeconvolutionResult>& result);
    void endLevelSeries();
    void showLevelSeriesOfSelection();

    /** A series in progress. */
    struct LevelSeriesRun
    {
        std::vector<double> levels;
        juce::StringArray fileNames;
        size_t index = 0; // the step being measured
        bool capturing = false; // its sweep plays; before, it is being made
        double thdLimitPercent = 10.0;
        SweepParameters design;
        juce::File folder;
        LevelSeries series;
    };

    ORVLookAndFeel lookAndFeel;
    juce::AudioDeviceManager deviceManager;
    juce::Component::SafePointer<juce::Component> sweepSettingsDialog;
    juce::Component::SafePointer<juce::Component> aboutDialog;
    SettingsModel settingsModel;
    SweepGenerator::GeneratedSweeps activeSweeps;
    std::unique_ptr<IOProcessor> ioProcessor;
    std::unique_ptr<PlotPanel> plotPanel;
    CurveLibrary curveLibrary;
    std::unique_ptr<CurveLibraryPanel> curveLibraryPanel;
    std::shared_ptr<const DeconvolutionResult> lastResult;
    std::unique_ptr<LevelSeriesRun> levelSeriesRun;
    juce::File lastLevelSeriesFolder;
    int levelSeriesLoads = 0; // numbers the folder reads, so that only the latest one is shown
    bool thdHidden = true;
    PlotViewMode viewMode = Both;
    double orderMinimum = 1.0;
    double orderMaximum = 6.0;
    int selectedOrder = 6;

    std::unique_ptr<juce::Label> sweepInverseStatusLabel, sweepSamplesLabel, inverseSamplesLabel, latencyStatusLabel,
        amplitudeStatusLabel, winFadeLabel;
    std::unique_ptr<WarningLine> warningStatusLabel;
    bool shownResultClipped = false; // the result on the plots came from a recording that clipped
    int dropoutsSinceStart = 0;
    std::unique_ptr<juce::ImageButton> logoImage;
    std::unique_ptr<juce::GroupComponent> displayGroup;
    std::unique_ptr<juce::Slider> orderSlider;
    std::unique_ptr<juce::TextButton> thdButton, frecButton, irScaleButton;
    std::unique_ptr<juce::Label> orderLabel;
    std::unique_ptr<juce::ComboBox> smoothingBox, averageBox;
    std::unique_ptr<juce::Label> averageStatusLabel;
    std::unique_ptr<juce::TextButton> distortionButton; // the upper card's view: levels or distortion
    std::unique_ptr<juce::TextButton> startButton, sweepSettingsButton, setupButton, levelSeriesButton;
    std::unique_ptr<juce::Label> sampleFrecLabel, bitDepthLabel, sweepTimeLabel, bufferSizeLabel;
    std::unique_ptr<WordWrappingLabel> deviceStatusLabel;
    std::unique_ptr<juce::TextButton> calibrationButton, amplitudeCalibrationButton, testButton;

    // Not one of the panel's members proper: the device dialog refers to deviceManager, so
    // it must not outlive the panel.
    juce::Component::SafePointer<juce::Component> audioSetupDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Gui)
};
