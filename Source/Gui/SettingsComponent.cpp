/*
 * Edits the sweep design in a dialog and turns it into the active sweep pair. Every control change
 * writes the whole parameter set to the shared SettingsModel, advances a generation counter and
 * drops the active pair, so a pair never outlives the settings it was made from. Generate and Save
 * run SweepGenerator on a background thread and hand the result back on the message thread,
 * keeping it only while the counter still matches. Save then calls the owner's callback and closes
 * the dialog. A preview plays a copy of the active sweep through the shared device manager, using
 * a transport source and a player, and the Stop button's enabled state serves as the "playing"
 * flag. SweepSettingsDialogWindow hosts the component and sends both its close button and Escape
 * through one close callback.
 */
#include "SettingsComponent.h"
#include "Palette.h"

#include "AppIcon.h"
#include "DarkTitleBar.h"

#include <memory>

// Counts generation threads across every instance. It goes up before a launch and down on the
// worker once the result is posted, so a nonzero value means a worker may still be running even
// after its dialog is gone.
std::atomic<int> SettingsComponent::jobsInFlight { 0 };

namespace
{
// Grid spacing in pixels: each row is 28 high and is followed by an 8-pixel gap after a row of
// controls, or a 6-pixel gap after a header.
constexpr int rowHeight = 28;
constexpr int rowGap = 8;
constexpr int headerGap = 6;

// The name becomes the component name. The value is edited in a 64 × 20 box on the right, moves in
// multiples of step, and gets the unit after a space, as in "440 Hz".
void setUpSlider (juce::Slider& slider, const juce::String& name, double minimum, double maximum, double step,
                  const juce::String& unit)
{
    slider.setName (name);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 20);
    slider.setRange (minimum, maximum, step);
    slider.setTextValueSuffix (" " + unit);
}

/** JUCE 7's MemoryAudioSource stops its read position at the end of its buffer, while
    AudioTransportSource only reports the end once the position is past it: the preview would
    never finish. This one keeps counting, so the transport stops after the last sample.
*/
class PreviewMemorySource final : public juce::MemoryAudioSource
{
public:
    explicit PreviewMemorySource (juce::AudioBuffer<float>& buffer)
        : juce::MemoryAudioSource (buffer, false, false)
    {
    }

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // The base class fills the block, zeros included once its buffer is used up. The own
        // counter then advances by the block size whether or not samples were left.
        juce::MemoryAudioSource::getNextAudioBlock (info);
        readPosition += info.numSamples;
    }

    void setNextReadPosition (juce::int64 position) override
    {
        juce::MemoryAudioSource::setNextReadPosition (position);
        // Both positions are kept in step, so a rewind to 0 before playing restarts the count as
        // well as the buffer.
        readPosition = position;
    }

    juce::int64 getNextReadPosition() const override { return readPosition; }

private:
    juce::int64 readPosition = 0;
};

void setUpFieldLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (13.0f));
    label.setJustificationType (juce::Justification::centredLeft);
}

void setUpHeader (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (14.0f, juce::Font::bold));
    label.setJustificationType (juce::Justification::centredLeft);
}
} // namespace

SettingsComponent::SettingsComponent (SettingsModel& modelToEdit, juce::AudioDeviceManager& manager,
                                      SweepGenerator::GeneratedSweeps& sweeps, std::function<void()> onSavedToUse)
    : model (modelToEdit)
    , deviceManager (manager)
    , activeSweeps (sweeps)
    , onSaved (std::move (onSavedToUse))
{
    // The grid is built before anything else, so the model can be loaded into its controls further
    // down.
    buildSettingsPanel();

    titleLabel.setName ("titleLabel");
    titleLabel.setText ("Analysis Engine Settings", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (20.0f));
    titleLabel.setJustificationType (juce::Justification::bottomLeft);
    addAndMakeVisible (titleLabel);

    defaultsButton.setName ("defaultsButton");
    generateButton.setName ("generateButton");
    saveButton.setName ("saveButton");
    playButton.setName ("playButton");
    stopButton.setName ("stopButton");
    defaultsButton.onClick = [this] { onDefaults(); };
    generateButton.onClick = [this] { onGenerate(); };
    saveButton.onClick = [this] { onSave(); };
    playButton.onClick = [this] { startPreview(); };
    // Stop both ends the preview and logs it. A preview that runs to its end is logged by
    // changeListenerCallback instead.
    stopButton.onClick = [this]
    {
        stopPreview();
        appendStatus ("Playback stopped.");
    };
    for (auto* button : { &defaultsButton, &generateButton, &saveButton, &playButton, &stopButton })
        addAndMakeVisible (button);

    statusLog.setName ("statusLog");
    statusLog.setTitle ("Status Log");
    statusLog.setMultiLine (true, true);
    statusLog.setReadOnly (true);
    statusLog.setScrollbarsShown (true);
    statusLog.setCaretVisible (false);
    statusLog.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff1a1a1a));
    statusLog.setColour (juce::TextEditor::textColourId, juce::Colour (0xff90ee90));
    addAndMakeVisible (statusLog);

    errorLabel.setName ("errorLabel");
    errorLabel.setFont (juce::Font (13.0f));
    errorLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffa500));
    addAndMakeVisible (errorLabel);

    // The preview chain is transport to player to device: the player is registered with the shared
    // device manager, so the preview plays on the device the measurements use.
    transport.addChangeListener (this);
    player.setSource (&transport);
    deviceManager.addAudioCallback (&player);

    // Play and Stop start disabled. refreshValidation, through updatePlayStopButtons, enables Play
    // if an active pair already exists.
    playButton.setEnabled (false);
    stopButton.setEnabled (false);
    // The model is loaded after buildSettingsPanel has shown the defaults. The controls are set
    // without notifications, so this neither advances the counter nor drops the active pair.
    loadControlsFromModel();
    refreshValidation();
    appendStatus ("Sweep settings ready. Generate a preview or save to update the active sweep pair.");
    // Setting the size last triggers the first resized, once every child exists.
    setSize (1060, 590);
}

SettingsComponent::~SettingsComponent()
{
    // Teardown runs in order: the listener goes first, then playback stops and the source is
    // detached. The player is removed from the device before its source and the preview buffer are
    // released, so the audio thread never reads them after they go.
    transport.removeChangeListener (this);
    transport.stop();
    transport.setSource (nullptr);
    deviceManager.removeAudioCallback (&player);
    player.setSource (nullptr);
    previewSource = nullptr;
    previewBuffer.setSize (0, 0);
}

void SettingsComponent::buildSettingsPanel()
{
    gridContent.setName ("settingsGrid");

    setUpHeader (sweepSettingsHeader, "Sweep Settings");
    setUpHeader (sweepTimingHeader, "Sweep Timing");
    setUpHeader (sweepFadesHeader, "Sweep Fades");
    setUpHeader (extractionWindowsHeader, "Extraction Windows:");

    setUpFieldLabel (typeLabel, "Type");
    setUpFieldLabel (startFrequencyLabel, "Start Frequency");
    setUpFieldLabel (endFrequencyLabel, "End Frequency");
    setUpFieldLabel (sweepTimeLabel, "Sweep Time");
    setUpFieldLabel (preSilenceLabel, "Pre-Silence");
    setUpFieldLabel (postSilenceLabel, "Post-Silence");
    setUpFieldLabel (fadeInLabel, "Fade In");
    setUpFieldLabel (fadeOutLabel, "Fade Out");
    setUpFieldLabel (fadeShapeLabel, "Fade Shape");
    setUpFieldLabel (irWindowFadeLabel, "Fade In/Out");
    setUpFieldLabel (levelLabel, "Level");

    typeBox.setName ("typeBox");
    typeBox.addItem ("Farina ESS (log)", 1);
    typeBox.addItem ("Novak SSS (synced)", 2);
    fadeShapeBox.setName ("fadeShapeBox");
    fadeShapeBox.addItem ("Tukey (cosine)", 1);
    fadeShapeBox.addItem ("Linear", 2);

    setUpSlider (startFrequencySlider, "startFrequencySlider", 1.0, 20000.0, 1.0, "Hz");
    setUpSlider (endFrequencySlider, "endFrequencySlider", 100.0, 50000.0, 1.0, "Hz");
    setUpSlider (sweepTimeSlider, "sweepTimeSlider", 0.001, 5.0, 0.001, "s");
    setUpSlider (preSilenceSlider, "preSilenceSlider", 0.0, 1.0, 0.001, "s");
    setUpSlider (postSilenceSlider, "postSilenceSlider", 0.0, 3.0, 0.001, "s");
    setUpSlider (fadeInSlider, "fadeInSlider", 0.0, 2.0, 0.001, "s");
    setUpSlider (fadeOutSlider, "fadeOutSlider", 0.0, 3.0, 0.001, "s");
    setUpSlider (irWindowFadeSlider, "irWindowFadeSlider", 0.0, 0.05, 0.001, "s");
    setUpSlider (levelSlider, "levelSlider", -60.0, 0.0, 0.1, "dBFS");

    // Initial values are the defaults; the constructor then loads the model over them.
    showParameters (defaultParameters());

    for (auto* box : { &typeBox, &fadeShapeBox })
        box->onChange = [this] { readControlsIntoModel (true); };
    for (auto* slider : { &startFrequencySlider, &endFrequencySlider, &sweepTimeSlider, &preSilenceSlider,
                          &postSilenceSlider, &fadeInSlider, &fadeOutSlider, &irWindowFadeSlider, &levelSlider })
        slider->onValueChange = [this] { readControlsIntoModel (true); };

    for (auto* child : std::initializer_list<juce::Component*> {
             &sweepSettingsHeader, &sweepTimingHeader,    &sweepFadesHeader,   &extractionWindowsHeader,
             &typeLabel,           &startFrequencyLabel,  &endFrequencyLabel,  &sweepTimeLabel,
             &preSilenceLabel,     &postSilenceLabel,     &fadeInLabel,        &fadeOutLabel,
             &fadeShapeLabel,      &irWindowFadeLabel,    &levelLabel,         &typeBox,
             &fadeShapeBox,        &startFrequencySlider, &endFrequencySlider, &sweepTimeSlider,
             &preSilenceSlider,    &postSilenceSlider,    &fadeInSlider,       &fadeOutSlider,
             &irWindowFadeSlider,  &levelSlider })
        gridContent.addAndMakeVisible (child);

    viewport.setName ("settingsViewport");
    viewport.setViewedComponent (&gridContent, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
}

void SettingsComponent::layoutSettingsPanel (int width, int firstItemY)
{
    // The width is split into three equal columns, each 40 pixels narrower than its third. At the
    // default width of 1044, the columns start at 8, 356 and 704 and are 308 wide, with 102-pixel
    // labels (a third, at most 110) and 206-pixel controls.
    const int groupX[] = { 8, 8 + width / 3, 8 + 2 * width / 3 };
    const int groupWidth = width / 3 - 40;
    const int labelWidth = juce::jmin (groupWidth / 3, 110);
    const int controlWidth = juce::jmax (10, groupWidth - labelWidth);

    int y = firstItemY;

    auto header = [&] (juce::Label& label)
    {
        // Headers span the whole width and push y down by a row plus the smaller header gap.
        label.setBounds (8, y, juce::jmax (0, width - 16), rowHeight);
        y += rowHeight + headerGap;
    };
    auto place = [&] (int group, juce::Label* label, juce::Component& control)
    {
        // Without a label, the control takes its column's whole width, but never less than 10
        // pixels.
        if (label == nullptr)
        {
            control.setBounds (groupX[group], y, juce::jmax (10, groupWidth), rowHeight);
            return;
        }
        label->setBounds (groupX[group], y, labelWidth, rowHeight);
        control.setBounds (groupX[group] + labelWidth, y, controlWidth, rowHeight);
    };
    // Several place calls share one y, so a row only moves down when endRow is called. This lets
    // level, start and end frequency sit side by side.
    auto endRow = [&] { y += rowHeight + rowGap; };

    header (sweepSettingsHeader);
    place (0, &typeLabel, typeBox);
    endRow();
    place (0, &levelLabel, levelSlider);
    place (1, &startFrequencyLabel, startFrequencySlider);
    place (2, &endFrequencyLabel, endFrequencySlider);
    endRow();
    header (sweepTimingHeader);
    place (0, &sweepTimeLabel, sweepTimeSlider);
    place (1, &preSilenceLabel, preSilenceSlider);
    place (2, &postSilenceLabel, postSilenceSlider);
    endRow();
    header (sweepFadesHeader);
    place (0, &fadeInLabel, fadeInSlider);
    place (1, &fadeOutLabel, fadeOutSlider);
    place (2, &fadeShapeLabel, fadeShapeBox);
    endRow();
    header (extractionWindowsHeader);
    place (0, &irWindowFadeLabel, irWindowFadeSlider);
    endRow();

    // The grid's height is the y reached after the last row, so the viewport scrolls exactly over
    // the content.
    gridContent.setSize (width, y);
}

void SettingsComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (Palette::field)); }

void SettingsComponent::resized()
{
    // Every removal is capped by jmin at what is left, so on a small window the lower parts shrink
    // to zero instead of getting negative sizes. At 1060 × 590 the viewport keeps 348 of the 574
    // inner pixels, after 30 for the title, 4 gap, 22 error line, 90 log, 8 gap and 72 for the
    // buttons.
    auto area = getLocalBounds().reduced (8);
    const auto innerWidth = area.getWidth();

    const auto titleHeight = juce::jmin (30, area.getHeight());
    titleLabel.setBounds (area.removeFromTop (titleHeight));
    area.removeFromTop (juce::jmin (4, area.getHeight()));

    errorLabel.setBounds (area.removeFromBottom (juce::jmin (22, area.getHeight())));
    statusLog.setBounds (area.removeFromBottom (juce::jmin (90, area.getHeight())));
    area.removeFromBottom (juce::jmin (8, area.getHeight()));

    auto buttons = area.removeFromBottom (juce::jmin (72, area.getHeight()));
    auto firstLine = buttons.removeFromTop (juce::jmin (32, buttons.getHeight()));
    defaultsButton.setBounds (firstLine.removeFromLeft (juce::jmin (120, firstLine.getWidth())));
    buttons.removeFromTop (juce::jmin (8, buttons.getHeight()));
    auto secondLine = buttons.removeFromTop (juce::jmin (32, buttons.getHeight()));
    generateButton.setBounds (secondLine.removeFromLeft (juce::jmin (120, secondLine.getWidth())));
    secondLine.removeFromLeft (juce::jmin (8, secondLine.getWidth()));
    saveButton.setBounds (secondLine.removeFromLeft (juce::jmin (120, secondLine.getWidth())));
    // Play and Stop sit at the right end of the second button row, with Generate and Save at its
    // left.
    stopButton.setBounds (secondLine.removeFromRight (juce::jmin (80, secondLine.getWidth())));
    secondLine.removeFromRight (juce::jmin (8, secondLine.getWidth()));
    playButton.setBounds (secondLine.removeFromRight (juce::jmin (80, secondLine.getWidth())));

    viewport.setBounds (area);
    // The grid is laid out at the full inner width, and its first header starts titleHeight − 12
    // pixels down the grid (18 at the usual 30), not at its top edge.
    layoutSettingsPanel (innerWidth, titleHeight - 12);
}

void SettingsComponent::loadControlsFromModel() { showParameters (model.read()); }

void SettingsComponent::showParameters (const SweepParameters& p)
{
    // Values are set without notification. Otherwise each one would call readControlsIntoModel,
    // advance the counter and drop the pair that onGenerate and onSave have just stored.
    typeBox.setSelectedItemIndex (p.sweepType, juce::dontSendNotification);
    startFrequencySlider.setValue (p.startFrequencyHz, juce::dontSendNotification);
    endFrequencySlider.setValue (p.endFrequencyHz, juce::dontSendNotification);
    sweepTimeSlider.setValue (p.sweepTimeSec, juce::dontSendNotification);
    preSilenceSlider.setValue (p.preSilenceSec, juce::dontSendNotification);
    postSilenceSlider.setValue (p.postSilenceSec, juce::dontSendNotification);
    fadeInSlider.setValue (p.fadeInSec, juce::dontSendNotification);
    fadeOutSlider.setValue (p.fadeOutSec, juce::dontSendNotification);
    // The fade shape maps item index 0 to Tukey and any other index to Linear, and back again in
    // readControlsIntoModel.
    fadeShapeBox.setSelectedItemIndex (p.fadeShape == Tukey ? 0 : 1, juce::dontSendNotification);
    irWindowFadeSlider.setValue (p.irWindowFadeSec, juce::dontSendNotification);
    levelSlider.setValue (p.levelDbfs, juce::dontSendNotification);
}

void SettingsComponent::readControlsIntoModel (bool userChange)
{
    // Starting from the defaults, every field without a control keeps its default value.
    auto p = defaultParameters();
    p.sweepType = typeBox.getSelectedItemIndex();
    p.startFrequencyHz = startFrequencySlider.getValue();
    p.endFrequencyHz = endFrequencySlider.getValue();
    p.sweepTimeSec = sweepTimeSlider.getValue();
    p.preSilenceSec = preSilenceSlider.getValue();
    p.postSilenceSec = postSilenceSlider.getValue();
    p.fadeInSec = fadeInSlider.getValue();
    p.fadeOutSec = fadeOutSlider.getValue();
    p.fadeShape = fadeShapeBox.getSelectedItemIndex() == 0 ? Tukey : Linear;
    p.levelDbfs = levelSlider.getValue();
    p.irWindowFadeSec = irWindowFadeSlider.getValue();

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        p.sampleRate = device->getCurrentSampleRate();
        const auto bits = device->getCurrentBitDepth();
        // The device's bit depth is kept only when it is 16 or 24. Any other depth, such as 20 or
        // 32, is stored as 32.
        p.bitDepth = (bits == 16 || bits == 24) ? bits : 32;
        p.bufferSize = device->getCurrentBufferSizeSamples();
    }
    else
    {
        // Without an open device, the rate, depth and buffer size already in the model are carried
        // over unchanged.
        const auto previous = model.read();
        p.sampleRate = previous.sampleRate;
        p.bitDepth = previous.bitDepth;
        p.bufferSize = previous.bufferSize;
    }

    model.write (p);

    // Only a user's change advances the counter. A running generation then holds an older token,
    // so its result is discarded, and the current pair is dropped as stale.
    if (userChange)
    {
        ++generationCounter;
        invalidateActiveSweeps();
    }

    refreshValidation();
}

bool SettingsComponent::hasActivePair() const
{
    // A pair counts only when both the sweep and the inverse hold channels.
    return activeSweeps.sweep.getNumChannels() > 0 && activeSweeps.inverse.getNumChannels() > 0;
}

void SettingsComponent::invalidateActiveSweeps()
{
    // A running preview is stopped first, because it plays the pair that is being dropped.
    if (transport.isPlaying() || previewSource != nullptr)
        stopPreview();

    if (activeSweeps.sweep.getNumChannels() > 0 || activeSweeps.inverse.getNumChannels() > 0)
    {
        activeSweeps.sweep.setSize (0, 0);
        activeSweeps.inverse.setSize (0, 0);
        activeSweeps.inverseSpectrum.setSize (0, 0);
        activeSweeps.sweepRateSec = 0.0;
        activeSweeps.preSilenceSamples = 0;
        activeSweeps.sweepSamples = 0;
        activeSweeps.postSilenceSamples = 0;
    }

    updatePlayStopButtons();
}

void SettingsComponent::refreshValidation()
{
    // validate returns one message per problem. They are shown joined by " | ", and any message
    // disables Generate and Save. With none, Generate and Save stay disabled only while a
    // generation runs.
    const auto messages = model.read().validate();
    if (messages.isEmpty())
    {
        errorLabel.setText ({}, juce::dontSendNotification);
        generateButton.setEnabled (! generating);
        saveButton.setEnabled (! generating);
    }
    else
    {
        errorLabel.setText (messages.joinIntoString (" | "), juce::dontSendNotification);
        generateButton.setEnabled (false);
        saveButton.setEnabled (false);
    }

    updatePlayStopButtons();
}

void SettingsComponent::updatePlayStopButtons()
{
    if (hasActivePair())
    {
        // Play is enabled only when a pair exists, nothing plays (Stop is disabled) and no
        // generation runs. Stop's own state is left as it is while a pair exists.
        playButton.setEnabled (! stopButton.isEnabled() && ! generating);
    }
    else
    {
        playButton.setEnabled (false);
        stopButton.setEnabled (false);
    }
}

void SettingsComponent::startPreview()
{
    // Detach the old source first: the audio thread must be done with the buffer before it
    // is overwritten.
    transport.setSource (nullptr);
    previewSource = nullptr;

    // The preview plays a copy, so replacing or dropping activeSweeps later does not change the
    // samples the audio thread reads.
    previewBuffer.makeCopyOf (activeSweeps.sweep);
    previewSource = std::make_unique<PreviewMemorySource> (previewBuffer);
    // No read-ahead and no thread. The source's rate is the model's sample rate and at most 2
    // channels are used, so the transport resamples when the device runs at another rate.
    transport.setSource (previewSource.get(), 0, nullptr, model.read().sampleRate, 2);
    transport.setPosition (0.0);
    transport.start();

    playButton.setEnabled (false);
    stopButton.setEnabled (true);
    appendStatus ("Playing sweep...");
}

void SettingsComponent::stopPreview()
{
    transport.stop();
    transport.setSource (nullptr);
    previewSource = nullptr;
    // Stop is disabled before updatePlayStopButtons, so Play can come back at once when a pair
    // exists.
    stopButton.setEnabled (false);
    updatePlayStopButtons();
}

void SettingsComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The transport also broadcasts when it starts. Acting only when it has stopped while Stop is
    // still enabled catches a preview that reached its end, because stopPreview disables Stop
    // before the broadcast arrives, so "finished" is never logged after a manual stop.
    if (source == &transport && ! transport.isPlaying() && stopButton.isEnabled())
    {
        stopPreview();
        appendStatus ("Playback finished.");
    }
}

void SettingsComponent::appendStatus (const juce::String& message)
{
    // Each line is stamped with the local time as HH:MM:SS.
    const auto line = "[" + juce::Time::getCurrentTime().formatted ("%H:%M:%S") + "] " + message + "\n";
    // The caret is moved to the end first, so a click inside the log never makes the new line land
    // in the middle.
    statusLog.moveCaretToEnd();
    statusLog.insertTextAtCaret (line);
}

void SettingsComponent::onDefaults()
{
    // The defaults go to the controls without notification. readControlsIntoModel then adds the
    // device's settings, advances the counter and drops the pair once, as for any user change.
    model.write (defaultParameters());
    loadControlsFromModel();
    readControlsIntoModel (true);
    appendStatus ("Sweep settings restored to defaults.");
}

void SettingsComponent::runGeneration (const juce::String& message, Completion completion)
{
    if (! model.read().isValid())
    {
        appendStatus ("ERROR: Invalid parameters - fix highlighted issues first.");
        return;
    }

    appendStatus (message);
    // Setting generating before refreshValidation disables Generate, Save and Play until the
    // result is back.
    generating = true;
    refreshValidation();

    // The parameters and token are copied by value, so the worker never touches the model or the
    // component.
    const auto parameters = model.read();
    const auto token = generationCounter;
    juce::Component::SafePointer<SettingsComponent> safeThis (this);

    ++jobsInFlight;
    const auto launched = juce::Thread::launch (
        [parameters, token, safeThis, completion = std::move (completion)]() mutable
        {
            auto result = std::make_shared<SweepGenerator::GeneratedSweeps> (SweepGenerator::generate (parameters));

            juce::MessageManager::callAsync (
                [result, token, safeThis, completion = std::move (completion)]
                {
                    // The dialog may have been closed while the job ran: then the result is
                    // dropped and nothing of the caller's is touched.
                    auto* self = safeThis.getComponent();
                    if (self == nullptr)
                        return;

                    // generating is cleared even for a discarded result, so the buttons come back
                    // in both cases.
                    self->generating = false;
                    if (self->generationCounter == token)
                        completion (std::move (*result));
                    else
                        self->appendStatus ("Generation discarded because sweep settings changed.");

                    // The completion may delete this component (Save's callback can close the
                    // dialog), so safeThis is checked again before self is used.
                    if (safeThis != nullptr)
                        self->refreshValidation();
                });
            --jobsInFlight;
        });

    // When no thread could be launched, the counter and the busy state are undone at once, because
    // no worker will do it.
    if (! launched)
    {
        --jobsInFlight;
        generating = false;
        appendStatus ("ERROR: The sweep could not be generated (no thread available).");
        refreshValidation();
    }
}

void SettingsComponent::onGenerate()
{
    runGeneration ("Generating sweep...",
                   [this] (SweepGenerator::GeneratedSweeps&& result)
                   {
                       // The generated pair replaces the active one. Its parameters are then
                       // written back and shown, so the model and controls match what the pair was
                       // made from.
                       activeSweeps = std::move (result);
                       updatePlayStopButtons();
                       model.write (activeSweeps.parameters);
                       loadControlsFromModel();
                       for (const auto& line : SweepGenerator::generationReport (activeSweeps))
                           appendStatus (line);
                   });
}

void SettingsComponent::onSave()
{
    runGeneration ("Generating sweep and inverse before save...",
                   [this] (SweepGenerator::GeneratedSweeps&& result)
                   {
                       activeSweeps = std::move (result);
                       updatePlayStopButtons();
                       appendStatus ("Sweep settings saved and active buffers updated.");
                       model.write (activeSweeps.parameters);
                       loadControlsFromModel();

                       // onSaved may delete this component, so the parent window is only looked up
                       // when safeThis is still valid afterwards.
                       juce::Component::SafePointer<SettingsComponent> safeThis (this);
                       if (onSaved)
                           onSaved();

                       // Leaving the modal state with 0 ends the dialog from the save path,
                       // without going through closeButtonPressed.
                       if (safeThis != nullptr)
                           if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
                               window->exitModalState (0);
                   });
}

// Escape may close the window and it is placed on the desktop at once. The native title bar and
// the resizable corner are set before the content is added.
SweepSettingsDialogWindow::SweepSettingsDialogWindow (SettingsComponent* content, std::function<void()> onClosedToUse)
    : juce::DialogWindow ("Engine Settings", juce::Colour (Palette::background), true, true)
    , onClosed (std::move (onClosedToUse))
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    // The window owns the content and takes its size, so the centred window is 1060 × 590 plus its
    // frame.
    setContentOwned (content, true);
    centreWithSize (getWidth(), getHeight());

    // The dark title bar and the icon are only applied when the window already has a native
    // handle.
    if (auto* peer = getPeer(); peer != nullptr && peer->getNativeHandle() != nullptr)
    {
        applyDarkTitleBar (*this);
        peer->setIcon (createAppIcon (32));
    }
}

SweepSettingsDialogWindow::~SweepSettingsDialogWindow() { onClosed = nullptr; }

void SweepSettingsDialogWindow::closeButtonPressed()
{
    // The owner's callback runs first, while the window is still modal. After that the window only
    // hides; it is not deleted here.
    if (onClosed)
        onClosed();

    exitModalState (0);
    setVisible (false);
}

bool SweepSettingsDialogWindow::escapeKeyPressed()
{
    // The framework's own Escape only hides the window, which would skip the close callback.
    closeButtonPressed();
    // Returning true marks the key as handled, so it goes no further.
    return true;
}
