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

    A recording that a device dropout reaches is never analysed. The callback sees a dropout
    when the device's xrun count changes from one buffer to the next, or when its clock moves
    on further than the buffer before accounts for: the context's host time, where the
    device gives one, by more than half a buffer beyond it; otherwise the wall clock, by more
    than the device can hold back (its round trip) plus stallSlackSeconds. A sound server
    that stalls as a whole (PipeWire, through its ALSA plugin or its JACK library) reports no
    xrun and shows only on the wall clock. The input of that buffer is spoilt, and so is
    everything for one round trip after it, where what was played around the gap comes
    back; after a stall, for as long again as the stall lasted. The round trip is the stored
    latency, or what the device reports (its output and input latencies plus a buffer) when
    that is longer, as before a latency calibration. A capture period holding spoilt samples
    is discarded (an average is made of the others) and reported to the listener; a
    calibration ends with its dropout message.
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

        /** The device dropped samples: dropouts counts the times since the run started. */
        virtual void ioProcessorDropout (int dropouts) { juce::ignoreUnused (dropouts); }

        /** A capture's sweep period was discarded because a dropout reached its recording:
            period counts the sweep periods recorded since the capture started (1 for the
            first), inARow the periods discarded since the last one handed to the engine.
        */
        virtual void ioProcessorPeriodDiscarded (int period, int inARow) { juce::ignoreUnused (period, inARow); }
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

    /** Dropouts the callback has seen, and capture periods it discarded for them, since the
        run started.
    */
    [[nodiscard]] int getDropoutCount() const { return dropouts.load(); }
    [[nodiscard]] int getDiscardedPeriodCount() const { return discardedPeriods.load(); }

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

    /** How late a buffer may start, beyond what the device holds back, before its lateness
        counts as a dropout on a device that gives no host time.
    */
    static constexpr double stallSlackSeconds = 0.05;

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
    static constexpr const char* latencyCalibrationDropoutMessage =
        "Latency calibration failed: the audio device dropped samples during the recording. Calibrate again.";
    static constexpr const char* amplitudeCalibrationDropoutMessage =
        "Amplitude calibration failed: the audio device dropped samples during the recording. Calibrate again.";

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
        deviceStoppedEvent = 4,
        dropoutEvent = 8,
        periodDiscardedEvent = 16,
        latencyDropoutEvent = 32,
        amplitudeDropoutEvent = 64
    };

    void start (Run run, const SweepGenerator::GeneratedSweeps& sweeps);
    void beginPlaying();
    void report (const juce::String& message);
    void timerCallback() override;
    void raise (Event event) { pendingEvents.fetch_or (event); }

    // Audio thread, capture runs: the queue of full blocks waiting for the slot.
    void handOverQueuedBlock();
    int nextFreeBlock() const;

    // Audio thread: how many input samples at the start of this buffer a dropout spoils.
    int spoiltSamples (int numSamples, const juce::AudioIODeviceCallbackContext& context);
    void discardPeriod();

    // Message thread, from the timer.
    void deliverDropouts();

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

    // Dropouts. The device is set while it runs the callback, the rate before a run starts;
    // the rest is the callback's, reset while it is not registered.
    std::atomic<juce::AudioIODevice*> runningDevice { nullptr };
    double runSampleRate = 0.0;
    int roundTripBound = 0; // what the device reports of its round trip, plus a buffer
    int lastXRunCount = 0;
    bool xRunCountKnown = false;
    uint64_t lastHostTimeNs = 0;
    int lastBufferSamples = 0;
    bool hostTimeKnown = false;
    juce::int64 lastCallbackTicks = 0;
    bool callbackTimeKnown = false;
    int spoiltAhead = 0; // input samples still to come that a dropout spoils
    bool recordingSpoilt = false; // the recording in progress holds spoilt samples
    int periodsRecorded = 0;
    int discardedInARow = 0;
    std::atomic<int> dropouts { 0 }, discardedPeriods { 0 };

    // Discarded periods, (period << 32 | inARow), for the timer to report in order.
    static constexpr juce::uint32 discardRecordCount = 32;
    std::atomic<juce::uint64> discardRecords[discardRecordCount] {};
    std::atomic<juce::uint32> discardsWritten { 0 };
    juce::uint32 discardsReported = 0; // message thread
    int dropoutsReported = 0; // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOProcessor)
};
