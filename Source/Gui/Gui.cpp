/*
 * Builds and runs the main measurement window. It opens an audio device, or the virtual loopback
 * device when system devices are not tried, and owns the IOProcessor that plays sweeps and reports
 * results, calibrations, dropouts and errors back to this panel. It also connects the plot panel
 * and the curve library panel to each other. Captures, both calibrations and level series disable
 * the buttons that would conflict, and every one of them ends in resetRunControls. Slow work runs
 * on launched threads and comes back through callAsync: sweep generation for a series step, and
 * reading a selected level-series folder. Each of those answers is checked against a safe pointer
 * and against a marker that says whether it is still wanted.
 */
#include "Gui.h"
#include "Palette.h"

#include "AboutDialogWindow.h"
#include "AppIcon.h"
#include "CurveFile.h"
#include "LevelSeriesFolder.h"
#include "ModalMessageContent.h"
#include "SettingsComponent.h"
#include "Smoothing.h"
#include "SweepSelfTest.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace
{
// Shared colours for the panel, the status text and the message dialogs. The red is used only for
// the initial uncalibrated lines; refreshStatus switches to the standard red and green afterwards.
const juce::Colour panelBackground { Palette::background };
const juce::Colour secondaryText { Palette::secondaryText };
const juce::Colour uncalibratedRed { 0xffef7b7b };
const juce::Colour messageBackground { 0xff1b1e39 };

// The self-test plot is thinned to at most this many points; see selfTestPlotData.
constexpr int selfTestPlotPoints = 1024;
// The time axis shows the sweep and the 50 ms after it at 48 kHz.
constexpr int timeAxisExtraSamples = 2400;

// Labels made here never start editing, neither on a single nor on a double click.
std::unique_ptr<juce::Label> makeLabel (const juce::String& name, const juce::String& text)
{
    auto label = std::make_unique<juce::Label> (name, text);
    label->setEditable (false, false, false);
    return label;
}

// layout() finds children by their name, not their caption, so the name must be set separately
// from the text.
std::unique_ptr<juce::TextButton> makeButton (const juce::String& name, const juce::String& text)
{
    auto button = std::make_unique<juce::TextButton> (text);
    button->setName (name);
    return button;
}

void setTextColour (juce::Label& label, juce::Colour colour) { label.setColour (juce::Label::textColourId, colour); }

/** The self-test report window's content: the report text above the convolution plot. */
class SelfTestReport final : public juce::Component
{
public:
    // Fixed 600 by 420 content: the read-only report fills the top 200 px and the plot fills the
    // 200 px below it, both inset by 4 px.
    SelfTestReport (const juce::String& text, std::vector<float> plotData)
        : plot (std::move (plotData))
    {
        editor.setMultiLine (true, true);
        editor.setReadOnly (true);
        editor.setText (text, false);
        editor.setBounds (4, 4, 592, 200);
        addAndMakeVisible (editor);
        plot.setBounds (4, 212, 592, 200);
        addAndMakeVisible (plot);
        setSize (600, 420);
    }

private:
    juce::TextEditor editor;
    Gui::ConvPlot plot;
};
} // namespace

//==============================================================================
Gui::Gui()
    : Gui (Options {})
{
}

// The order of construction matters. The device manager is set up before the IOProcessor that is
// built on it. The panels exist before any callback that uses them is assigned. Every named child
// is created before setSize runs resized.
Gui::Gui (const Options& options)
    : curveLibrary (options.libraryLocations)
{
    // The panel's own lookAndFeel member becomes the default for every component that has none of
    // its own.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // The virtual device is listed beside the system's types in the device dialog, and
    // opened when no real device can be.
    addVirtualLoopbackDeviceType (deviceManager, options.virtualChain);
    // The default device is asked for 2 inputs and 2 outputs. The notice text describing the
    // choice is shown only later. When system devices are skipped, the notice stays empty and the
    // virtual device opens silently.
    juce::String notice;
    if (options.trySystemDevices)
        notice = deviceNotice (chooseDefaultAudioDevice (deviceManager, 2, 2), deviceManager.getCurrentAudioDevice());
    else
        openAudioDevice (deviceManager, VirtualLoopbackDeviceType::typeName, {}, 0.0, 2, 2);
    // Any device change arrives in changeListenerCallback and rewrites the status lines; the
    // destructor removes this listener again.
    deviceManager.addChangeListener (this);

    // The panel is both engine listener and processor listener. The destructor unhooks both before
    // the processor is destroyed, so no callback reaches a panel that is being torn down.
    ioProcessor = std::make_unique<IOProcessor> (deviceManager);
    ioProcessor->addEngineListener (this);
    ioProcessor->setListener (this);

    createControls();

    plotPanel = std::make_unique<PlotPanel>();
    plotPanel->setName ("plotPanel");
    addAndMakeVisible (*plotPanel);
    curveLibraryPanel = std::make_unique<CurveLibraryPanel> (curveLibrary);
    curveLibraryPanel->setName ("curveLibraryPanel");
    addAndMakeVisible (*curveLibraryPanel);
    // Take New stores lastResult into the folder that the library panel currently targets.
    curveLibraryPanel->onTakeNew = [this] { storeLastResult(); };
    // Curves not read yet are read on the plots' worker; what became of them goes back to the
    // library, which caches them or marks them unreadable.
    curveLibraryPanel->onVisibleCurvesChanged = [this]
    { plotPanel->setLibraryCurves (curveLibrary.getVisibleCurves (CurveLibrary::Reading::deferred)); };
    plotPanel->onLibraryCurveRead = [this] (const VisibleCurve& curve) { curveLibrary.storeReadCurve (curve); };
    // A new selection may be a level-series folder, so its series is loaded in the background and
    // shown if found.
    curveLibraryPanel->onSelectionChanged = [this] { showLevelSeriesOfSelection(); };
    // Legend visibility is a view flag kept by the library. It is read here once and written back
    // whenever the user toggles the legend.
    plotPanel->setLegendVisible (curveLibrary.getViewFlag (legendSettingKey, true));
    plotPanel->onLegendVisibilityChanged = [this]
    { curveLibrary.setViewFlag (legendSettingKey, plotPanel->isLegendVisible()); };
    // Keeps the Distortion toggle in step when the plot panel changes its upper view by itself.
    // Because no notification is sent, buttonClicked does not fire back.
    plotPanel->onUpperViewChanged = [this]
    { distortionButton->setToggleState (plotPanel->getUpperView() == DistortionView, juce::dontSendNotification); };

    // The test button is placed over the plot panel's area near the bottom, so it is raised above
    // it.
    testButton->toFront (false);

    createStatusLabels();
    createSmoothingAndAverageControls();

    // Two-line captions; layout() gives these two buttons 56 px rows so that both lines fit.
    calibrationButton = makeButton ("calibrationButton", "Latency\nCalibration");
    amplitudeCalibrationButton = makeButton ("amplitudeCalibrationButton", "Amplitude\nCalibration");
    for (auto* b : { calibrationButton.get(), amplitudeCalibrationButton.get() })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }

    // setSize runs resized, which places every child named in layout(). A child created after this
    // line would stay unplaced until the next resize.
    setSize (defaultWidth, defaultHeight);

    // Start Capture does not toggle on click: toggleCapture sets its state only after a capture
    // has really started.
    startButton->setClickingTogglesState (false);
    thdButton->setClickingTogglesState (true);
    // thdHidden starts true while the THD toggle is off, and buttonClicked flips the two together.
    thdHidden = true;
    orderSlider->setRange (orderMinimum, orderMaximum, 1.0);
    orderSlider->setValue (orderMaximum, juce::dontSendNotification);

    // Copies the open device's rate, depth and buffer size into the settings before the sweep
    // design is read from them below.
    syncDeviceSettings();

    const auto parameters = settingsModel.read();
    // Without a valid stored design no sweeps are made. hasValidSweepPair then stays false, so
    // capture, calibration and level series refuse to start until Sweep Settings saves a design.
    if (parameters.isValid())
    {
        activeSweeps = SweepGenerator::generate (parameters);
        ioProcessor->setSweeps (activeSweeps); // prepared on the engine's worker meanwhile
        // The axis covers the sweep plus 2400 samples. Example: a 240000-sample sweep at 48000 Hz
        // gives 242400 samples, which is 5.05 s.
        plotPanel->setTimeAxisLength (activeSweeps.sweep.getNumSamples() + timeAxisExtraSamples,
                                      activeSweeps.parameters.sampleRate);
        refreshStatus();
    }

    // The plots get the visible curves once at start; later changes arrive through
    // onVisibleCurvesChanged.
    plotPanel->setLibraryCurves (curveLibrary.getVisibleCurves (CurveLibrary::Reading::deferred));

    // Shown only after the window appears; see showDeviceNoticeOnceShown.
    if (notice.isNotEmpty())
        showDeviceNoticeOnceShown (notice);
}

// Returns the text that the choice builds for the device actually in use; the constructor shows it
// only when it is not empty.
juce::String Gui::deviceNotice (const DefaultDeviceChoice& choice, const juce::AudioIODevice* inUse)
{
    return choice.describe (inUse, simulatedDeviceNoticeTail);
}

void Gui::showDeviceNoticeOnceShown (const juce::String& notice)
{
    // The panel is built before its window is shown; the notice waits for the window, so
    // that it is centred on it and seen after it.
    juce::Component::SafePointer<Gui> safeThis (this);
    // Re-checks every 100 ms until the panel is showing. The safe pointer ends this chain if the
    // panel is deleted first; while the panel lives but never shows, the checks go on.
    juce::Timer::callAfterDelay (100,
                                 [safeThis, notice]
                                 {
                                     if (safeThis == nullptr)
                                         return;
                                     if (safeThis->isShowing())
                                         safeThis->showModalMessage (notice);
                                     else
                                         safeThis->showDeviceNoticeOnceShown (notice);
                                 });
}

Gui::~Gui()
{
    // Open dialogs refer to the device manager and the settings; they go first.
    for (auto* dialog :
         { sweepSettingsDialog.getComponent(), aboutDialog.getComponent(), audioSetupDialog.getComponent() })
        delete dialog;

    // The library goes before the plot panel, whose reading may still report back.
    plotPanel->onLibraryCurveRead = nullptr;

    // The processor is stopped and unhooked before it is released, and the device is closed only
    // after the processor that used it is gone.
    ioProcessor->stop();
    ioProcessor->removeEngineListener (this);
    ioProcessor->setListener (nullptr);
    ioProcessor = nullptr;
    deviceManager.removeChangeListener (this);
    deviceManager.closeAudioDevice();

    // The look and feel stays the default until it is destroyed (the framework holds it by a
    // weak reference). Resetting the default here would tell every window on the desktop,
    // among them the main window that is deleting this panel, which would then replace its
    // native window half-way through its own destruction.
}

// Creates the controls of the right-hand column. Each one is named so that layout() can place it,
// and most report to buttonClicked or sliderValueChanged.
void Gui::createControls()
{
    logoImage = std::make_unique<juce::ImageButton> ("logoImage");
    // The logo is a button that shows the app icon in all three states, scaled with the button and
    // keeping its proportions, with no overlay colour; clicking it opens the About dialog.
    logoImage->setImages (false, true, true, createAppIcon (96), 1.0f, juce::Colours::transparentBlack, {}, 1.0f,
                          juce::Colours::transparentBlack, {}, 1.0f, juce::Colours::transparentBlack, 0.0f);
    addAndMakeVisible (*logoImage);
    logoImage->addListener (this);

    displayGroup = std::make_unique<juce::GroupComponent> ("displayGroup", "Display");
    addAndMakeVisible (*displayGroup);

    // The value is set before the listener is attached, so no change can reach sliderValueChanged
    // before plotPanel exists.
    orderSlider = std::make_unique<juce::Slider> ("orderSlider");
    orderSlider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    orderSlider->setTextBoxStyle (juce::Slider::TextBoxAbove, false, 40, 20);
    orderSlider->setTitle ("Order");
    orderSlider->setRange (orderMinimum, orderMaximum, 1.0);
    orderSlider->setValue (orderMaximum, juce::dontSendNotification);
    addAndMakeVisible (*orderSlider);
    orderSlider->addListener (this);

    thdButton = makeButton ("thdButton", "THD");
    thdButton->setClickingTogglesState (true);
    thdButton->setToggleState (false, juce::dontSendNotification);
    // Not a toggle: each click moves viewMode on through its three values.
    frecButton = makeButton ("frecButton", "Plots");
    // On: the impulse response in dB, where the harmonic impulses and the noise show.
    irScaleButton = makeButton ("irScaleButton", "IR dB");
    irScaleButton->setClickingTogglesState (true);
    for (auto* b : { thdButton.get(), frecButton.get(), irScaleButton.get() })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }

    // layout() matches this child by the name "new orderLabel", so that exact name must stay.
    orderLabel = makeLabel ("new orderLabel", "Order");
    orderLabel->setJustificationType (juce::Justification::centredLeft);
    setTextColour (*orderLabel, secondaryText);
    addAndMakeVisible (*orderLabel);

    distortionButton = makeButton ("distortionButton", "Distortion");
    distortionButton->setClickingTogglesState (true);
    distortionButton->setTooltip ("Harmonic distortion relative to the fundamental in the upper card; right-click the "
                                  "card for percent or dB");
    addAndMakeVisible (*distortionButton);
    distortionButton->addListener (this);

    // The start button's toggle state is the running flag that toggleCapture and resetRunControls
    // read.
    startButton = makeButton ("startButton", "Start Capture");
    startButton->setToggleState (false, juce::dontSendNotification);
    sweepSettingsButton = makeButton ("sweepSettingsButton", "Engine Settings");
    setupButton = makeButton ("setupButton", "Audio Setup");
    testButton = makeButton ("testButton", "Run Sweep Test");
    levelSeriesButton = makeButton ("levelSeriesButton", "Level Series");
    levelSeriesButton->setTooltip ("Measure the current sweep at a series of levels: distortion and compression "
                                   "against level, and the highest level at 1, 3 and 10 % THD");
    for (auto* b :
         { startButton.get(), sweepSettingsButton.get(), setupButton.get(), testButton.get(), levelSeriesButton.get() })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }
    // Kept wired for builds that show it; the program itself never does.
    testButton->setVisible (false);
}

// The first texts come from the stored settings; refreshStatus later rewrites them from the device
// and the generated sweeps.
void Gui::createStatusLabels()
{
    const auto p = settingsModel.read();
    sampleFrecLabel = makeLabel ("sampleFrecLabel", "Sample Rate: " + juce::String (p.sampleRate));
    bitDepthLabel = makeLabel ("bitDepthLabel", "Bit Depth: " + juce::String (p.bitDepth));
    bufferSizeLabel = makeLabel ("bufferSizeLabel", "Buffer Size: " + juce::String (p.bufferSize));
    sweepInverseStatusLabel = makeLabel ("sweepInverseStatusLabel", "Sweep&Inverse");
    sweepTimeLabel = makeLabel ("sweepTimeLabel", "Sweep Duration: " + juce::String (p.sweepTimeSec));
    sweepSamplesLabel = makeLabel ("sweepSamplesLabel", "Sweep Samples: 0");
    inverseSamplesLabel = makeLabel ("inverseSamplesLabel", "Inverse Samples: 0");
    latencyStatusLabel = makeLabel ("latencyStatusLabel", "Latency: Uncalibrated");
    amplitudeStatusLabel = makeLabel ("amplitudeStatusLabel", "Amplitude Uncalibrated");
    winFadeLabel = makeLabel ("winFadeLabel", "Windows Fade: ");
    // The device line wraps and the warning line paints its own colours, so both are Label
    // subclasses. They are cast to Label here only to share the loop below.
    deviceStatusLabel = std::make_unique<WordWrappingLabel> ("deviceStatusLabel");
    deviceStatusLabel->setEditable (false, false, false);
    refreshDeviceLine();
    warningStatusLabel = std::make_unique<WarningLine> ("warningStatusLabel");
    warningStatusLabel->setEditable (false, false, false);

    for (auto* label :
         { static_cast<juce::Label*> (deviceStatusLabel.get()), sampleFrecLabel.get(), bitDepthLabel.get(),
           bufferSizeLabel.get(), sweepTimeLabel.get(), sweepInverseStatusLabel.get(), sweepSamplesLabel.get(),
           inverseSamplesLabel.get(), latencyStatusLabel.get(), amplitudeStatusLabel.get(), winFadeLabel.get(),
           static_cast<juce::Label*> (warningStatusLabel.get()) })
        addAndMakeVisible (*label);

    // Both lines start bold and red; refreshStatus turns each one green once the engine reports it
    // calibrated.
    for (auto* label : { latencyStatusLabel.get(), amplitudeStatusLabel.get() })
    {
        label->setFont (juce::Font (14.0f, juce::Font::bold));
        setTextColour (*label, uncalibratedRed);
    }
}

void Gui::createSmoothingAndAverageControls()
{
    // Item ids: 1 is no smoothing, then 1/48 ... 1/1 octave; the averages use N as their id.
    smoothingBox = std::make_unique<juce::ComboBox> ("smoothingBox");
    smoothingBox->addItem ("Smooth off", 1);
    // Each fraction N gets item id N + 1. Example: the 1/3 octave item has id 4, so onChange
    // passes 3 to the plots, while "Smooth off" (id 1) passes 0.
    for (int i = (int) Smoothing::fractions.size(); --i >= 0;)
        smoothingBox->addItem ("1/" + juce::String (Smoothing::fractions[(size_t) i]) + " oct",
                               Smoothing::fractions[(size_t) i] + 1);
    smoothingBox->setSelectedId (1, juce::dontSendNotification);
    smoothingBox->setTooltip ("Fractional-octave smoothing of the frequency curves");
    // The max with 0 also turns id 0, which the box reports when nothing is selected, into no
    // smoothing.
    smoothingBox->onChange = [this] { plotPanel->setSmoothing (std::max (0, smoothingBox->getSelectedId() - 1)); };

    averageBox = std::make_unique<juce::ComboBox> ("averageBox");
    // Each average count is its own item id, so getSelectedId gives the count directly.
    for (const auto n : { 1, 2, 4, 8, 16, 32 })
        averageBox->addItem (juce::String (n), n);
    averageBox->setSelectedId (1, juce::dontSendNotification);
    averageBox->setTooltip ("Sweep periods averaged into each result");
    averageBox->onChange = [this]
    {
        // A new N restarts the average in the engine.
        ioProcessor->getEngine().setPeriodsPerResult (averageBox->getSelectedId());
        showAverageProgress (0);
    };

    // Starts as plain "Average", because averageText shows no progress while nothing is capturing.
    averageStatusLabel = makeLabel ("averageStatusLabel", averageText (false, 0, 1));
    setTextColour (*averageStatusLabel, secondaryText);

    for (auto* c :
         std::initializer_list<juce::Component*> { smoothingBox.get(), averageBox.get(), averageStatusLabel.get() })
        addAndMakeVisible (*c);
}

// Example: capturing with 3 of 8 periods gives "Averaging 3/8". With N of 1, or when not
// capturing, the label reads just "Average".
juce::String Gui::averageText (bool capturing, int periodsAveraged, int periodsPerResult)
{
    if (! capturing || periodsPerResult < 2)
        return "Average";
    return "Averaging " + juce::String (periodsAveraged) + "/" + juce::String (periodsPerResult);
}

// N is read from the box rather than from the engine, so the label always shows the count last
// chosen.
void Gui::showAverageProgress (int periodsAveraged)
{
    averageStatusLabel->setText (averageText (ioProcessor->isCapturing(), periodsAveraged, averageBox->getSelectedId()),
                                 juce::dontSendNotification);
}

void Gui::averageProgress (int periodsAveraged, int periodsPerResult)
{
    // A period of the average before a change of N may still report.
    if (periodsPerResult == averageBox->getSelectedId())
        showAverageProgress (periodsAveraged);
}

//==============================================================================
void Gui::paint (juce::Graphics& g) { g.fillAll (panelBackground); }

// The right column sits at fixed offsets from the right edge w, and the action buttons are
// anchored to the bottom edge h. The plots take the width between the library column and the right
// column. Example: at w = 1200 the plot panel is 832 px wide, from x 176 to 1008, and the right
// column starts at x 1011.
std::vector<Gui::Placement> Gui::layout (int w, int h)
{
    return {
        { "curveLibraryPanel", { 14, 20, 156, h - 34 } },
        { "plotPanel", { 176, 19, w - 368, h - 20 } },
        { "logoImage", { w - 189, 30, 180, 80 } },
        { "displayGroup", { w - 189, 127, 180, 139 } },
        { "orderSlider", { w - 176, 150, 48, 68 } },
        // Four toggles beside the knob in 22 px rows, the smoothing box across the group below.
        { "thdButton", { w - 112, 143, 95, 22 } },
        { "frecButton", { w - 113, 166, 95, 22 } },
        { "irScaleButton", { w - 113, 189, 95, 22 } },
        { "distortionButton", { w - 113, 212, 95, 22 } },
        { "smoothingBox", { w - 176, 239, 158, 22 } },
        { "new orderLabel", { w - 176, 206, 47, 24 } },
        // Two lines: a device name rarely fits one.
        { "deviceStatusLabel", { w - 184, 270, 170, 36 } },
        // 18 px rows, so that the block and the averaging row end above the action buttons
        // at the minimum window size.
        { "sampleFrecLabel", { w - 184, 306, 170, 18 } },
        { "bitDepthLabel", { w - 184, 324, 170, 18 } },
        { "bufferSizeLabel", { w - 184, 342, 170, 18 } },
        { "sweepInverseStatusLabel", { w - 184, 360, 170, 18 } },
        { "sweepTimeLabel", { w - 184, 378, 170, 18 } },
        { "sweepSamplesLabel", { w - 184, 396, 170, 18 } },
        { "inverseSamplesLabel", { w - 184, 414, 170, 18 } },
        { "winFadeLabel", { w - 184, 432, 170, 18 } },
        { "latencyStatusLabel", { w - 184, 450, 170, 18 } },
        { "amplitudeStatusLabel", { w - 184, 468, 170, 18 } },
        { "warningStatusLabel", { w - 184, 486, 170, 18 } },
        { "averageStatusLabel", { w - 184, 507, 106, 22 } },
        { "averageBox", { w - 76, 507, 62, 22 } },
        // 6-pixel gaps, so that the status block still ends above them at the minimum window size.
        { "amplitudeCalibrationButton", { w - 186, h - 294, 172, 56 } },
        { "calibrationButton", { w - 186, h - 232, 172, 56 } },
        // Side by side, so that the level series has a row of its own.
        { "setupButton", { w - 186, h - 170, 84, 48 } },
        { "sweepSettingsButton", { w - 98, h - 170, 84, 48 } },
        { "levelSeriesButton", { w - 186, h - 116, 172, 48 } },
        { "startButton", { w - 186, h - 62, 172, 48 } },
        { "testButton", { (w - 150) / 2, h - 60, 150, 24 } },
    };
}

void Gui::resized()
{
    // Every placement is matched against every child by name. A child whose name is not listed
    // keeps its bounds, and a listed name with no child is skipped.
    for (const auto& placement : layout (getWidth(), getHeight()))
        for (auto* child : getChildren())
            if (child->getName() == placement.name)
                child->setBounds (placement.bounds);
}

//==============================================================================
void Gui::buttonClicked (juce::Button* button)
{
    if (button == thdButton.get())
    {
        // The flag flips, and the plots are told to show THD when it was hidden before the click,
        // so the first click shows it.
        const auto wasHidden = thdHidden;
        thdHidden = ! thdHidden;
        plotPanel->setShowThd (wasHidden);
    }
    else if (button == frecButton.get())
    {
        // Steps through the three view modes and wraps from the third back to the first.
        viewMode = static_cast<PlotViewMode> ((viewMode + 1) % 3);
        plotPanel->setViewMode (viewMode);
    }
    else if (button == irScaleButton.get())
        plotPanel->setTimeScale (irScaleButton->getToggleState() ? TimePlot::Scale::decibels : TimePlot::Scale::linear);
    else if (button == distortionButton.get())
        plotPanel->setUpperView (distortionButton->getToggleState() ? DistortionView : LevelsView);
    else if (button == startButton.get())
        toggleCapture();
    else if (button == levelSeriesButton.get())
    {
        // One button both starts a series and, while a series runs, cancels it;
        // prepareLevelSeriesStep sets its caption to say which.
        if (isRunningLevelSeries())
            cancelLevelSeries();
        else
            openLevelSeriesDialog();
    }
    else if (button == setupButton.get())
        openAudioSetup();
    else if (button == sweepSettingsButton.get())
        handleSweepSettingsButtonClicked();
    else if (button == logoImage.get())
        handleLogoClicked();
    else if (button == testButton.get())
        handleTestButtonClicked();
    else if (button == calibrationButton.get())
        startLatencyCalibration();
    else if (button == amplitudeCalibrationButton.get())
        startAmplitudeCalibration();
}

void Gui::sliderValueChanged (juce::Slider* slider)
{
    if (slider != orderSlider.get())
        return;

    // nearbyint rounds halves to even in the default rounding mode.
    selectedOrder = juce::jlimit (1, 6, (int) std::nearbyint (slider->getValue()));
    // Example: a value of 2.5 rounds to 2 and is then clamped to the range 1 to 6 before it
    // reaches the plots.
    plotPanel->setMaxOrder (selectedOrder);
}

void Gui::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Any change that the device manager broadcasts re-syncs the settings and rewrites every
    // status line.
    if (source == &deviceManager)
        refreshStatus();
}

//==============================================================================
void Gui::syncDeviceSettings()
{
    // With no device open, the stored settings are left as they are.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return;

    auto p = settingsModel.read();
    p.sampleRate = device->getCurrentSampleRate();
    const auto bits = device->getCurrentBitDepth();
    // Depths other than 16 and 24 are stored as 32. Example: a device reporting 20 bits is
    // recorded as 32.
    p.bitDepth = (bits == 16 || bits == 24) ? bits : 32;
    p.bufferSize = device->getCurrentBufferSizeSamples();
    settingsModel.write (p);
}

// Example: a virtual loopback device named Out reads "Device: Out (simulated)". A null device
// reads "Device: none".
juce::String Gui::deviceText (const juce::AudioIODevice* device)
{
    if (device == nullptr)
        return "Device: none";
    auto text = "Device: " + device->getName();
    if (device->getTypeName() == VirtualLoopbackDeviceType::typeName)
        text << " (simulated)";
    return text;
}

void Gui::refreshDeviceLine()
{
    const auto* device = deviceManager.getCurrentAudioDevice();
    deviceStatusLabel->setText (deviceText (device), juce::dontSendNotification);
    // Red means no device and orange means the simulated one. A real device drops the override, so
    // the look and feel's colour shows.
    if (device == nullptr)
        setTextColour (*deviceStatusLabel, juce::Colours::red);
    else if (device->getTypeName() == VirtualLoopbackDeviceType::typeName)
        setTextColour (*deviceStatusLabel, juce::Colours::orange);
    else
        deviceStatusLabel->removeColour (juce::Label::textColourId);
}

// Example: clipped input with 3 dropouts gives "Input clipped  Dropouts: 3". With neither, the
// text is empty and the warning line is blank.
juce::String Gui::warningText (bool inputClipped, int dropouts)
{
    juce::StringArray parts;
    if (inputClipped)
        parts.add ("Input clipped");
    if (dropouts > 0)
        parts.add ("Dropouts: " + juce::String (dropouts));
    return parts.joinIntoString ("  ");
}

void Gui::refreshWarningLine() { warningStatusLabel->setWarnings (shownResultClipped, dropoutsSinceStart); }

juce::String Gui::latencyText (int latencySamples, double sampleRate)
{
    // Example: 480 samples at 48000 Hz gives "Latency: 480 smp (10.0 ms)". A rate of 0 shows 0.0
    // ms instead of dividing by zero.
    const auto ms = sampleRate > 0.0 ? latencySamples * 1000.0 / sampleRate : 0.0;
    return "Latency: " + juce::String (latencySamples) + " smp (" + juce::String (ms, 1) + " ms)";
}

void Gui::refreshStatus()
{
    // The device is re-read into the settings first, so every line below describes the current
    // device.
    syncDeviceSettings();
    const auto p = settingsModel.read();

    refreshDeviceLine();
    sampleFrecLabel->setText ("Sample Rate: " + juce::String (p.sampleRate), juce::dontSendNotification);
    bitDepthLabel->setText ("Bit Depth: " + juce::String (p.bitDepth), juce::dontSendNotification);
    bufferSizeLabel->setText ("Buffer Size: " + juce::String (p.bufferSize), juce::dontSendNotification);
    sweepTimeLabel->setText ("Sweep Duration: " + juce::String (p.sweepTimeSec), juce::dontSendNotification);

    const auto sweepSamples = activeSweeps.sweep.getNumSamples();
    const auto inverseSamples = activeSweeps.inverse.getNumSamples();
    // Green only when both the sweep and its inverse have at least one sample.
    setTextColour (*sweepInverseStatusLabel,
                   sweepSamples >= 1 && inverseSamples >= 1 ? juce::Colours::green : juce::Colours::red);

    // The sample-rate label never gets a colour override here, so its colour serves as the normal
    // text colour to restore after red.
    const auto normalText = sampleFrecLabel->findColour (juce::Label::textColourId);
    sweepSamplesLabel->setText ("Sweep Samples: " + juce::String (sweepSamples), juce::dontSendNotification);
    setTextColour (*sweepSamplesLabel, sweepSamples < 1 ? juce::Colours::red : normalText);
    inverseSamplesLabel->setText ("Inverse Samples: " + juce::String (inverseSamples), juce::dontSendNotification);
    setTextColour (*inverseSamplesLabel, inverseSamples < 1 ? juce::Colours::red : normalText);

    const auto latency = ioProcessor->getLatencySamples();
    // A latency of 0 or less counts as uncalibrated.
    if (latency > 0)
    {
        latencyStatusLabel->setText (latencyText (latency, p.sampleRate), juce::dontSendNotification);
        setTextColour (*latencyStatusLabel, juce::Colours::green);
    }
    else
    {
        latencyStatusLabel->setText ("Latency: Uncalibrated", juce::dontSendNotification);
        setTextColour (*latencyStatusLabel, juce::Colours::red);
    }

    const auto calibrated = ioProcessor->getEngine().isAmplitudeCalibrated();
    amplitudeStatusLabel->setText (calibrated ? "Amplitude Calibrated" : "Amplitude Uncalibrated",
                                   juce::dontSendNotification);
    setTextColour (*amplitudeStatusLabel, calibrated ? juce::Colours::green : juce::Colours::red);

    // irWindowFadeSec is in seconds. Example: 0.005 shows "Windows Fade: 5.0 ms".
    winFadeLabel->setText ("Windows Fade: " + juce::String (p.irWindowFadeSec * 1000.0, 1) + " ms",
                           juce::dontSendNotification);
}

// Does not block: launchAsync returns at once, and the message window owns its content.
void Gui::showModalMessage (const juce::String& message)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "ORV";
    options.dialogBackgroundColour = messageBackground;
    options.content.setOwned (new ModalMessageContent (message));
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;

    // The icon is set only when the window exists and already has a native peer.
    if (auto* window = options.launchAsync())
        if (auto* peer = window->getPeer())
            peer->setIcon (createAppIcon (32));
}

//==============================================================================
bool Gui::hasValidSweepPair() const
{
    // Valid here means both buffers have at least one channel; sample counts are checked only by
    // refreshStatus.
    return activeSweeps.sweep.getNumChannels() > 0 && activeSweeps.inverse.getNumChannels() > 0;
}

void Gui::resetRunControls()
{
    // Every run ends here: capture, either calibration, a level series, or an error. The processor
    // is stopped and every run button is enabled again.
    ioProcessor->stop();
    if (levelSeriesRun != nullptr)
    {
        // An error or another run ends the series; what it measured stays in its folder.
        levelSeriesRun.reset();
        levelSeriesButton->setButtonText ("Level Series");
        curveLibrary.refresh();
    }
    if (startButton->getToggleState())
    {
        startButton->setToggleState (false, juce::dontSendNotification);
        startButton->setButtonText ("Start Capture");
    }
    showAverageProgress (0); // a partial average is dropped with the run
    for (auto* b : { startButton.get(), sweepSettingsButton.get(), calibrationButton.get(),
                     amplitudeCalibrationButton.get(), levelSeriesButton.get() })
        b->setEnabled (true);
}

// The start button's toggle state tells the cases apart. When it is on, the click stops the run;
// when it is off, the click starts one.
void Gui::toggleCapture()
{
    if (! hasValidSweepPair())
    {
        showModalMessage ("Generate and save a valid sweep pair in Sweep Settings before starting a capture.");
        return;
    }

    if (startButton->getToggleState())
    {
        resetRunControls();
        return;
    }

    ioProcessor->startCapture (activeSweeps);
    if (! ioProcessor->isCapturing())
        return; // the processor has reported why

    // Dropouts are counted from this start, so the warning line is cleared of any earlier count.
    dropoutsSinceStart = 0;
    refreshWarningLine();
    startButton->setToggleState (true, juce::dontSendNotification);
    startButton->setButtonText ("Running");
    showAverageProgress (0);
    // The start button stays enabled so that its next click can stop the capture; the other run
    // buttons stay off until resetRunControls.
    for (auto* b : { sweepSettingsButton.get(), calibrationButton.get(), amplitudeCalibrationButton.get(),
                     levelSeriesButton.get() })
        b->setEnabled (false);
}

void Gui::startLatencyCalibration()
{
    if (! hasValidSweepPair())
    {
        showModalMessage ("Generate and save a valid sweep pair in Sweep Settings before starting calibration.");
        return;
    }

    // The run buttons stay disabled until latencyCalibrationReady or ioProcessorError calls
    // resetRunControls.
    for (auto* b : { calibrationButton.get(), amplitudeCalibrationButton.get(), startButton.get(),
                     sweepSettingsButton.get(), levelSeriesButton.get() })
        b->setEnabled (false);
    ioProcessor->startLatencyCalibration (activeSweeps);
}

void Gui::startAmplitudeCalibration()
{
    if (! hasValidSweepPair())
    {
        showModalMessage (
            "Generate and save a valid sweep pair in Sweep Settings before starting amplitude calibration.");
        return;
    }

    // This run ends in convolutionResultReady with a result flagged as an amplitude calibration,
    // or in ioProcessorError.
    for (auto* b : { amplitudeCalibrationButton.get(), calibrationButton.get(), startButton.get(),
                     sweepSettingsButton.get(), levelSeriesButton.get() })
        b->setEnabled (false);
    ioProcessor->startAmplitudeCalibration (activeSweeps);
    refreshStatus();
}

void Gui::convolutionResultReady (std::shared_ptr<const DeconvolutionResult> result)
{
    if (result == nullptr)
        return;

    // During a series, only a result of the step now capturing, at that step's level, gets
    // through. Any other result is dropped before it reaches the plots.
    if (levelSeriesRun != nullptr && result->isAmplitudeCalibration == 0)
    {
        // A period of the previous step analysed after its stop has that step's level.
        if (! levelSeriesRun->capturing
            || result->parameters.levelDbfs != levelSeriesRun->levels[levelSeriesRun->index])
            return;
    }

    // Kept for Take New, whose button becomes usable as soon as any result has arrived.
    lastResult = result;
    curveLibraryPanel->setTakeNewEnabled (true);
    plotPanel->setResult (result);
    plotPanel->setVisible (true);
    // Drawn all the same; the warning stays until a result that did not clip replaces it.
    shownResultClipped = result->inputClipped;
    refreshWarningLine();

    // A series step saves the result and moves the series on; it never falls through to the
    // calibration handling below.
    if (levelSeriesRun != nullptr && result->isAmplitudeCalibration == 0)
    {
        takeLevelSeriesStep (result);
        return;
    }

    // The calibration run ends with this result. Clipped input is reported first; otherwise a
    // failure is reported when the engine is still uncalibrated. Capture results outside a series
    // change nothing more here.
    if (result->isAmplitudeCalibration == 1)
    {
        resetRunControls();
        refreshStatus();
        if (result->inputClipped)
            showModalMessage (ConvolutionEngine::amplitudeCalibrationClippedMessage);
        else if (! ioProcessor->getEngine().isAmplitudeCalibrated())
            showModalMessage (amplitudeCalibrationFailedMessage);
    }
}

void Gui::latencyCalibrationReady (int latencySamples)
{
    // The value is stored even when it is below 1; the status line then shows it as uncalibrated.
    ioProcessor->setLatencySamples (latencySamples);
    resetRunControls();
    refreshStatus();

    if (latencySamples < 1)
        showModalMessage ("A valid latency calibration was not found.");
    else if (ioProcessor->getEngine().didLatencyRecordingClip())
        showModalMessage (latencyCalibrationClippedMessage);
}

void Gui::ioProcessorDropout (int dropouts)
{
    // The processor discards the periods they reach; the line says how often it happened.
    dropoutsSinceStart = dropouts;
    refreshWarningLine();
}

void Gui::ioProcessorError (const juce::String& message)
{
    // The message is shown first, then any run, level series included, is ended.
    showModalMessage (message);
    resetRunControls();
}

//==============================================================================
void Gui::openAudioSetup()
{
    // Any run is stopped first, because the device may be changed underneath it.
    resetRunControls();

    // 1 to 2 inputs and 1 to 2 outputs, with no MIDI lists, channels not shown as stereo pairs,
    // and advanced options not hidden behind a button.
    auto selector =
        std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 1, 2, 1, 2, false, false, false, false);
    selector->setSize (500, 400);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Audio Setings";
    options.dialogBackgroundColour = panelBackground;
    options.content.setOwned (selector.release());
    options.componentToCentreAround = this;
    options.useNativeTitleBar = false;
    options.escapeKeyTriggersCloseButton = true;
    options.resizable = true;
    // Held as a safe pointer, so it becomes null once the window is gone and the destructor can
    // delete a window that is still open.
    audioSetupDialog = options.launchAsync();
}

void Gui::handleSweepSettingsButtonClicked()
{
    // Only one settings dialog exists at a time; a second click brings the open one to the front.
    if (auto* open = sweepSettingsDialog.getComponent())
    {
        open->toFront (true);
        return;
    }

    juce::Component::SafePointer<Gui> safeThis (this);
    // Two callbacks are wired here. The content's callback runs on save and applies the new
    // sweeps. The window's callback runs on close and refreshes the status. Both do nothing once
    // the panel is gone.
    auto* content = new SettingsComponent (settingsModel, deviceManager, activeSweeps,
                                           [safeThis]
                                           {
                                               if (safeThis != nullptr)
                                                   safeThis->sweepSettingsSaved();
                                           });
    auto* window = new SweepSettingsDialogWindow (content,
                                                  [safeThis]
                                                  {
                                                      if (safeThis == nullptr)
                                                          return;
                                                      safeThis->sweepSettingsDialog = nullptr;
                                                      safeThis->refreshStatus();
                                                  });
    sweepSettingsDialog = window;
    window->setVisible (true);
    // Modal and deleted when dismissed, so the window frees itself when it closes.
    window->enterModalState (true, nullptr, true);
    window->setSize (1060, 590);
    // The minimum size is the starting width by the starting height plus 40, that is 1060 by 630,
    // and the maximum is 3000 by 1200.
    window->setResizeLimits (window->getWidth(), window->getHeight() + 40, 3000, 1200);
    window->centreAroundComponent (this, window->getWidth(), window->getHeight());
}

void Gui::sweepSettingsSaved()
{
    // The sweeps go to the engine only when the pair is valid. The time axis and the status lines
    // follow the saved design in every case.
    sweepSettingsDialog = nullptr;
    if (hasValidSweepPair())
        ioProcessor->setSweeps (activeSweeps); // prepared on the engine's worker meanwhile
    plotPanel->setTimeAxisLength (activeSweeps.sweep.getNumSamples() + timeAxisExtraSamples,
                                  activeSweeps.parameters.sampleRate);
    refreshStatus();
}

void Gui::handleLogoClicked()
{
    if (auto* open = aboutDialog.getComponent())
    {
        open->toFront (true);
        return;
    }

    juce::Component::SafePointer<Gui> safeThis (this);
    // The About window deletes itself when dismissed. Its close callback clears the pointer, so
    // the next click opens a new window.
    auto* window = new AboutDialogWindow (new AboutContent(),
                                          [safeThis]
                                          {
                                              if (safeThis != nullptr)
                                                  safeThis->aboutDialog = nullptr;
                                          });
    aboutDialog = window;
    window->setVisible (true);
    window->enterModalState (true, nullptr, true);
    window->setSize (480, 520);
    window->centreAroundComponent (this, 480, 520);
}

// Null when no About window is open, or when the held component is of another type.
AboutDialogWindow* Gui::getAboutDialog() const { return dynamic_cast<AboutDialogWindow*> (aboutDialog.getComponent()); }

SweepSettingsDialogWindow* Gui::getSweepSettingsDialog() const
{
    return dynamic_cast<SweepSettingsDialogWindow*> (sweepSettingsDialog.getComponent());
}

void Gui::storeLastResult()
{
    if (lastResult == nullptr)
    {
        showModalMessage ("There is no measurement to store yet.");
        return;
    }

    // A default File means failure, and problem then holds the library's reason. On success the
    // new curve is selected and scrolled into view.
    const auto targetFolder = curveLibraryPanel->getTargetFolder();
    juce::String problem;
    const auto file = curveLibrary.storeCapture (lastResult, targetFolder, &problem);
    if (file == juce::File())
        showModalMessage ("Could not store the capture: " + problem);
    else
        curveLibraryPanel->selectFile (file);
}

//==============================================================================
juce::String Gui::levelSeriesProgressText (int step, int count, double levelDbfs)
{
    // Levels within 0.05 dB of a whole number are printed as integers. Example: step 2 of 5 at
    // -20.02 gives "Level series 2/5, -20 dBFS", while -17.5 gives "-17.5 dBFS".
    const auto whole = std::abs (levelDbfs - std::round (levelDbfs)) < 0.05;
    return "Level series " + juce::String (step) + "/" + juce::String (count) + ", "
           + (whole ? juce::String (juce::roundToInt (levelDbfs)) : juce::String (levelDbfs, 1)) + " dBFS";
}

void Gui::openLevelSeriesDialog()
{
    auto* dialog = new juce::AlertWindow ("Level Series",
                                          "One sweep of the current design per level, from the lowest up; the "
                                          "series stops after a step whose THD at 1 kHz exceeds the limit or "
                                          "whose input clipped.",
                                          juce::MessageBoxIconType::NoIcon, this);
    // The fields start from the request's defaults. Start (result 1) hands the four parsed values
    // to startLevelSeries, which does all the checking; Cancel or Escape does nothing.
    const LevelSeriesRequest defaults;
    dialog->addTextEditor ("from", juce::String (defaults.fromDbfs), "From (dBFS)");
    dialog->addTextEditor ("step", juce::String (defaults.stepDb), "Step (dB)");
    dialog->addTextEditor ("to", juce::String (defaults.toDbfs), "To (dBFS)");
    dialog->addTextEditor ("limit", juce::String (defaults.thdLimitPercent), "THD limit (%)");
    dialog->addButton ("Start", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    juce::Component::SafePointer<Gui> safeThis (this);
    dialog->enterModalState (
        true,
        juce::ModalCallbackFunction::create (
            [safeThis, dialog] (int choice)
            {
                if (safeThis == nullptr || choice != 1)
                    return;
                // Text that is not a number reads as 0.
                const auto value = [dialog] (const char* name)
                { return dialog->getTextEditorContents (name).trim().getDoubleValue(); };
                safeThis->startLevelSeries ({ value ("from"), value ("step"), value ("to"), value ("limit") });
            }),
        true);
}

juce::String Gui::startLevelSeries (const LevelSeriesRequest& request)
{
    // Each refusal is both shown and returned. An empty return means the series has started.
    const auto refuse = [this] (const juce::String& why)
    {
        showModalMessage (why);
        return why;
    };
    if (! hasValidSweepPair())
        return refuse ("Generate and save a valid sweep pair in Sweep Settings before starting a level series.");
    if (isRunningLevelSeries() || ioProcessor->isCapturing())
        return refuse ("Stop the running measurement before starting a level series.");

    const auto levels = LevelSeries::levels (request.fromDbfs, request.stepDb, request.toDbfs);
    // The negated comparison also refuses a NaN limit, which a plain "<= 0" test would let
    // through.
    if (! levels || ! (request.thdLimitPercent > 0.0))
        return refuse ("A level series needs From < To <= 0 dBFS, a Step above 0 dB, at most "
                       + juce::String (LevelSeries::maximumSteps) + " steps and a THD limit above 0 %.");

    const auto name = "Level series " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S");
    // The folder is created in the target folder under the library's default name and then renamed
    // to the timestamp. If only the rename fails, the series uses the folder under its first name.
    auto folder = curveLibrary.createFolder (curveLibraryPanel->getTargetFolder());
    if (folder != juce::File())
        if (const auto renamed = curveLibrary.renameItem (folder, name); renamed != juce::File())
            folder = renamed;
    if (folder == juce::File())
        return refuse ("Could not create a library folder for the level series.");

    levelSeriesRun = std::make_unique<LevelSeriesRun>();
    levelSeriesRun->levels = *levels;
    levelSeriesRun->thdLimitPercent = request.thdLimitPercent;
    levelSeriesRun->design = settingsModel.read();
    levelSeriesRun->folder = folder;
    lastLevelSeriesFolder = folder;
    levelSeriesRun->fileNames = LevelSeries::stepNames (*levels);

    dropoutsSinceStart = 0;
    refreshWarningLine();
    // The series button stays enabled, because its next click cancels the series.
    for (auto* b :
         { startButton.get(), sweepSettingsButton.get(), calibrationButton.get(), amplitudeCalibrationButton.get() })
        b->setEnabled (false);
    prepareLevelSeriesStep();
    return {};
}

void Gui::prepareLevelSeriesStep()
{
    auto& run = *levelSeriesRun;
    const auto level = run.levels[run.index];
    levelSeriesButton->setButtonText (levelSeriesProgressText ((int) run.index + 1, (int) run.levels.size(), level)
                                      + "\nClick to cancel");
    // capturing stays false until the new sweeps arrive, so any result from the previous step is
    // dropped in the meantime.
    run.capturing = false;

    // A long sweep takes a while to make: its pair is made off the message thread, and the
    // step begins when it arrives, if the series is still the one that asked for it.
    auto p = run.design;
    p.levelDbfs = level;
    juce::Component::SafePointer<Gui> safeThis (this);
    // This raw pointer only identifies the run that asked; on the message thread it is compared,
    // never dereferenced.
    const auto* asking = levelSeriesRun.get();
    juce::Thread::launch (
        [safeThis, p, asking]
        {
            auto sweeps = std::make_shared<const SweepGenerator::GeneratedSweeps> (SweepGenerator::generate (p));
            juce::MessageManager::callAsync (
                [safeThis, sweeps, asking, level = p.levelDbfs]
                {
                    // The step begins only if the panel still exists, the same run is active,
                    // nothing is capturing and the current level is the one generated. Otherwise
                    // the sweeps are dropped, for example after a cancel or a restart.
                    if (safeThis != nullptr && safeThis->levelSeriesRun.get() == asking
                        && ! safeThis->levelSeriesRun->capturing
                        && safeThis->levelSeriesRun->levels[safeThis->levelSeriesRun->index] == level)
                        safeThis->beginLevelSeriesStep (*sweeps);
                });
        });
}

void Gui::beginLevelSeriesStep (const SweepGenerator::GeneratedSweeps& sweeps)
{
    levelSeriesRun->capturing = true;
    ioProcessor->startCapture (sweeps);
    // If the capture fails to start, the whole series ends.
    if (! ioProcessor->isCapturing())
        resetRunControls(); // the processor has reported why
}

void Gui::takeLevelSeriesStep (const std::shared_ptr<const DeconvolutionResult>& result)
{
    auto& run = *levelSeriesRun;
    // Each step keeps exactly one result: capture stops at the first result accepted for the step.
    ioProcessor->stop();
    run.capturing = false;

    const auto file = run.folder.getChildFile (run.fileNames[(int) run.index] + CurveFile::extension);
    // A failed save ends the series; step files saved before it stay in the folder.
    if (const auto saved = result->saveToFile (file); saved.failed())
    {
        showModalMessage ("Could not store the level series step " + file.getFullPathName() + ": "
                          + saved.getErrorMessage());
        resetRunControls();
        return;
    }

    // The first step sets the series up from this result's design at 1000 Hz, the frequency at
    // which the THD limit is checked.
    if (run.series.steps.empty())
        run.series = LevelSeries::forDesign (*result, 1000.0);
    run.series.add (*result, run.levels[run.index]);

    const auto stop = LevelSeries::stopAfter (run.series.steps.back(), run.thdLimitPercent);
    // Because of short-circuit evaluation, the index advances only when the stop rule says go on.
    // The series ends after a flagged step or after the last level.
    if (stop != LevelSeries::Stop::goOn || ++run.index >= run.levels.size())
    {
        endLevelSeries();
        return;
    }
    prepareLevelSeriesStep();
}

void Gui::endLevelSeries()
{
    // The series and its folder are taken out before resetRunControls destroys the run that holds
    // them.
    auto series = std::move (levelSeriesRun->series);
    const auto folder = levelSeriesRun->folder;
    resetRunControls(); // ends the run and refreshes the library
    curveLibraryPanel->selectFile (folder);
    // A series of only one step is saved but not plotted.
    if (series.steps.size() >= 2)
    {
        plotPanel->setLevelSeries (std::move (series));
        plotPanel->setUpperView (LevelSeriesUpperView);
        distortionButton->setToggleState (false, juce::dontSendNotification);
    }
}

void Gui::cancelLevelSeries()
{
    if (isRunningLevelSeries())
        resetRunControls();
}

void Gui::showLevelSeriesOfSelection()
{
    // Reading a folder's curves may take a while: off the message thread, and only the
    // latest selection's answer is shown.
    const auto number = ++levelSeriesLoads;
    const auto folder = curveLibraryPanel->getTargetFolder();
    juce::Component::SafePointer<Gui> safeThis (this);
    juce::Thread::launch (
        [safeThis, folder, number]
        {
            juce::String problem;
            auto series =
                std::make_shared<std::optional<LevelSeries>> (LevelSeriesFolder::load (folder, 1000.0, problem));
            juce::MessageManager::callAsync (
                [safeThis, series, number]
                {
                    if (safeThis == nullptr || number != safeThis->levelSeriesLoads)
                        return;
                    // An empty optional clears the plots' series. When none remains, the
                    // Distortion toggle is resynced to the upper view.
                    safeThis->plotPanel->setLevelSeries (std::move (*series));
                    if (! safeThis->plotPanel->hasLevelSeries())
                        safeThis->distortionButton->setToggleState (
                            safeThis->plotPanel->getUpperView() == DistortionView, juce::dontSendNotification);
                });
        });
}

//==============================================================================
std::vector<float> Gui::selfTestPlotData (const std::vector<float>& convolution)
{
    const auto count = convolution.size();
    // Data of at most 1024 points is returned whole. Longer data is thinned by index. Example:
    // 4096 samples keep indexes 0, 4, and so on up to 4092.
    if (count <= (size_t) selfTestPlotPoints)
        return convolution;

    std::vector<float> data ((size_t) selfTestPlotPoints);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = convolution[i * count / (size_t) selfTestPlotPoints];
    return data;
}

void Gui::handleTestButtonClicked()
{
    juce::String report;
    std::vector<float> convolution;
    juce::String writeProblem;
    // The test runs to completion on the message thread before the report window opens; a status
    // of 0 means pass.
    const auto status = runSweepSelfTest (report, convolution, &writeProblem);
    auto text = juce::String (status == 0 ? "Sweep Test PASS\n\n" : "Sweep Test FAIL\n\n") + report;
    // A failure to write the report files is added to the text; the pass or fail verdict still
    // stands.
    if (writeProblem.isNotEmpty())
        text << "\nThe report files could not be written: " << writeProblem << "\n";

    auto container = std::make_unique<SelfTestReport> (text, selfTestPlotData (convolution));

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Sweep Test Report";
    options.dialogBackgroundColour = juce::Colours::lightgrey;
    options.content.setOwned (container.release());
    options.componentToCentreAround = this;
    options.useNativeTitleBar = true;
    options.escapeKeyTriggersCloseButton = true;
    options.resizable = true;
    options.launchAsync();
}

void Gui::WordWrappingLabel::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    // Lays the text out word-wrapped from the top left inside the label's border. A long device
    // name therefore continues on a second line instead of being shortened.
    juce::AttributedString text;
    text.append (getText(), lf.getLabelFont (*this), findColour (textColourId));
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);

    const auto area = lf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds()).toFloat();
    juce::TextLayout layout;
    layout.createLayout (text, area.getWidth());
    layout.draw (g, area);
}

void Gui::WarningLine::setWarnings (bool inputClipped, int dropoutCount)
{
    // Repaints only when the clipping flag or the dropout count changes. The stored text is
    // updated too, so getText returns the combined message.
    if (clipped == inputClipped && dropouts == dropoutCount)
        return;
    clipped = inputClipped;
    dropouts = dropoutCount;
    setText (warningText (clipped, dropouts), juce::dontSendNotification);
    repaint();
}

void Gui::WarningLine::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    const auto area = lf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds()).toFloat();
    // Draws the clipped part and the dropout part in their own colours on one line. When both do
    // not fit, the font is squeezed horizontally. Example: text 200 px wide in a 170 px area gets
    // a horizontal scale of 0.85.
    const auto first = warningText (clipped, 0);
    const auto second = warningText (false, dropouts);
    const auto gap = first.isNotEmpty() && second.isNotEmpty() ? juce::String ("  ") : juce::String();

    auto font = lf.getLabelFont (*this);
    const auto width = font.getStringWidthFloat (first + gap + second);
    if (width > area.getWidth())
        font.setHorizontalScale (area.getWidth() / width);
    g.setFont (font);

    // The dropout part starts where the first part and the gap end, measured with the squeezed
    // font.
    const auto firstWidth = font.getStringWidthFloat (first + gap);
    g.setColour (juce::Colour (clippedColour));
    g.drawText (first, area.withWidth (firstWidth), juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (dropoutsColour));
    g.drawText (second, area.withTrimmedLeft (firstWidth), juce::Justification::centredLeft, false);
}

Gui::ConvPlot::ConvPlot (std::vector<float> samples)
    : data (std::move (samples))
{
}

void Gui::ConvPlot::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);

    // Samples are scaled by the largest magnitude, so the peak fills the height less a 4 px
    // margin. Empty or all-zero data leaves a plain white box.
    float largest = 0.0f;
    for (auto v : data)
        largest = juce::jmax (largest, std::abs (v));
    if (data.empty() || largest <= 0.0f)
        return;

    const auto n = data.size();
    const auto width = (float) getWidth();
    const auto h2 = (float) (getHeight() / 2);
    juce::Path path;
    for (size_t i = 0; i < n; ++i)
    {
        // A single sample sits at the left edge instead of dividing by zero.
        const auto x = n > 1 ? (float) i / (float) (n - 1) * (width - 4.0f) + 2.0f : 2.0f;
        // Example: at height 200, h2 is 100, so a sample equal to the peak is drawn at y 4 and its
        // negative at y 196.
        const auto y = h2 - data[i] / largest * (h2 - 4.0f);
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    g.setColour (juce::Colours::black);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}
