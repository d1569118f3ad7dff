#pragma once

#include "ConvolutionEngine.h"
#include "SweepGenerator.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** Plays the active sweep on every output of the device manager's open device, records
    input channel 0 sample-aligned with it and hands each finished recording to the engine
    it owns through one atomic slot.

    Runs start and stop on the message thread; the processor is registered as audio
    callback only while a run is active. The device callback takes no lock, allocates
    nothing and logs nothing; it talks to the other threads through the run flags, the
    capture slot and the event flags it raises when a run completes or fails. The
    processor's timer runs on the message thread while a run is registered or an event is
    raised, and turns the events into their calls (the processing error, the completion, the
    stopped device, in that order) and ends calibrations that get no input.

    A capture block in the slot belongs to the engine until the engine has copied it. Full
    blocks that find the slot occupied wait, in order, in a short queue that the callback
    hands over as the slot empties, so that a worker held up by the scheduler for a while
    catches up without a gap; each block still starts with the sweep. Only when no block is
    free for the next period does the run end, with processingErrorMessage.
*/
class IOProcessor final : public juce::AudioIODeviceCallback, private juce::Timer
{
public:
    /** Receives the messages of runs that fail to start or end abnormally, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void ioProcessorError (const juce::String& message) = 0;
    };

    explicit IOProcessor (juce::AudioDeviceManager& deviceManager);
    ~IOProcessor() override;

    /** Hands over the pair the next runs will play. A pair other than the one held is
        copied, a run in progress is stopped, and the engine prepares the pair's analysis on
        its worker; this returns at once. The same pair again costs nothing.
    */
    void setSweeps (const SweepGenerator::GeneratedSweeps& sweeps);

    /** True while a started run waits for its pair's preparation before it plays. */
    [[nodiscard]] bool isWaitingForPreparation() const { return waitingForPreparation; }

    /** Plays the sweep in an endless loop and hands one recording per sweep period to the
        engine. Starting with the pair already handed over prepares nothing; a new pair is
        handed over first, and the run (already reported as capturing) starts playing once
        its preparation is done, without the message thread waiting for it. The same holds
        for the calibrations.
    */
    void startCapture (const SweepGenerator::GeneratedSweeps& sweeps);

    /** Plays the sweep once and records from the first played sample, without dropping the latency. */
    void startLatencyCalibration (const SweepGenerator::GeneratedSweeps& sweeps);

    /** Plays the sweep once and records one sweep length after dropping the stored latency. */
    void startAmplitudeCalibration (const SweepGenerator::GeneratedSweeps& sweeps);

    /** Ends any run; safe at any time, any number of times. A calibration's recording that
        was already handed over is still analysed.
    */
    void stop();

    [[nodiscard]] bool isCapturing() const { return capturing.load(); }
    [[nodiscard]] bool isLatencyCalibrating() const { return latencyCalibrating.load(); }
    [[nodiscard]] bool isAmplitudeCalibrating() const { return amplitudeCalibrating.load(); }

    /** The latency in samples that captures and amplitude calibrations drop once at their start. */
    void setLatencySamples (int newLatency) { latencySamples.exchange (newLatency); }
    [[nodiscard]] int getLatencySamples() const { return latencySamples.load(); }

    ConvolutionEngine& getEngine() { return engine; }

    void setListener (Listener* newListener) { listener = newListener; }
    void addEngineListener (ConvolutionEngine::Listener* l) { engine.addListener (l); }
    void removeEngineListener (ConvolutionEngine::Listener* l) { engine.removeListener (l); }

    /** Capture blocks for a sweep buffer of sweepLength samples at sampleRate: enough that the
        engine may fall about captureSlackSeconds behind, at least 2 and at most
        maximumCaptureBlocks.
    */
    [[nodiscard]] static int captureBlocksFor (int sweepLength, double sampleRate);

    static constexpr double captureSlackSeconds = 2.0;
    static constexpr int maximumCaptureBlocks = 8;

    /** How long a calibration may take before it is ended with noInputArrivedMessage:
        four sweep lengths plus two seconds.
    */
    [[nodiscard]] static int calibrationTimeoutMs (int sweepLength, double sampleRate);

    //==========================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

    //==========================================================================
    static constexpr const char* emptySweepMessage = "Sweep is empty. Generate a valid sweep before starting.";
    static constexpr const char* noDeviceMessage = "No audio device selected. Open Audio Setup and select a device.";
    static constexpr const char* processingErrorMessage =
        "Processing error, convolutions are not finished on sweep time.";
    static constexpr const char* deviceStoppedMessage = "Audio device stopped unexpectedly.";
    static constexpr const char* noInputChannelMessage =
        "The audio device has no active input channel. Open Audio Setup and enable an input channel.";
    static constexpr const char* noInputArrivedMessage = "Calibration stopped: no input arrived from the audio device.";

    [[nodiscard]] static juce::String sampleRateMismatchMessage (double deviceRate, double sweepRate);

private:
    enum class Run
    {
        capture,
        latencyCalibration,
        amplitudeCalibration
    };

    // Raised by the audio side, delivered by the timer.
    enum Event
    {
        processingErrorEvent = 1,
        completionEvent = 2,
        deviceStoppedEvent = 4
    };

    void start (Run run, const SweepGenerator::GeneratedSweeps& sweeps);
    void beginPlaying();
    void report (const juce::String& message);
    void timerCallback() override;
    void raise (Event event) { pendingEvents.fetch_or (event); }

    // Audio thread, capture runs: the queue of full blocks waiting for the slot.
    void handOverQueuedBlock();
    int nextFreeBlock() const;

    static constexpr int eventPollMs = 10;

    int sweepLength = 0;
    // The pair handed over; the callback plays its sweep. Replaced only while no callback runs.
    std::shared_ptr<const SweepGenerator::GeneratedSweeps> pair;
    const float* sweepSamples = nullptr;
    juce::AudioBuffer<float> captureBlocks[maximumCaptureBlocks];
    int captureBlockCount = 2;
    std::atomic<int> activeBlock { 0 };
    int queuedBlocks[maximumCaptureBlocks] = {};
    int queueStart = 0;
    int queueLength = 0;
    std::atomic<juce::AudioBuffer<float>*> pendingCapture { nullptr };
    std::atomic<bool> capturing { false };
    std::atomic<bool> latencyCalibrating { false };
    std::atomic<bool> amplitudeCalibrating { false };
    std::atomic<int> latencySamples { 0 };
    int samplesToSkip = 0;
    int playIndex = 0;
    int recordIndex = 0;
    int latencyRecordLength = 0;
    juce::AudioBuffer<float> latencyRecording;
    juce::AudioBuffer<float> amplitudeRecording;
    ConvolutionEngine engine;
    juce::AudioDeviceManager* deviceManager = nullptr;
    Listener* listener = nullptr;
    bool callbackRegistered = false;
    bool waitingForPreparation = false;
    Run waitingRun = Run::capture;
    std::atomic<int> pendingEvents { 0 };
    double calibrationDeadlineMs = 0.0; // on the millisecond counter; 0 for captures

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOProcessor)
};
