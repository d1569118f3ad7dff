#pragma once

#include "DeconvolutionAnalysis.h"
#include "PeriodAverager.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** Deconvolves captures on its own worker thread ("ConvolutionEngine") and delivers the
    results to listeners on the message thread.

    Captures arrive through the pendingCapture slot owned by the audio I/O processor. A buffer
    in the slot belongs to the engine: the worker copies it and only then empties the slot,
    which hands the buffer back to its owner. The owner writes a buffer only while the slot
    does not hold it, and withdrawCapture takes one back at any time. The worker holds a lock
    on its sweep pair while it analyses one capture, so setGeneratedSweeps waits for that
    analysis to finish rather than racing it. Calls posted to the message thread check that
    the engine still exists.
*/
class ConvolutionEngine final
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void convolutionResultReady (std::shared_ptr<const DeconvolutionResult> result) = 0;
        virtual void latencyCalibrationReady (int latencySamples) = 0;

        /** After every period of a measurement that averages several (periodsPerResult > 1):
            periodsAveraged of them are in the current average, periodsPerResult when it
            has just been delivered.
        */
        virtual void averageProgress (int periodsAveraged, int periodsPerResult)
        {
            juce::ignoreUnused (periodsAveraged, periodsPerResult);
        }
    };

    explicit ConvolutionEngine (std::atomic<juce::AudioBuffer<float>*>& pendingCapture);
    ~ConvolutionEngine();

    /** Takes a copy of the pair and prepares its analysis (FFT plans, the inverse filter's
        spectrum, the work buffer) on the calling thread, before the worker sees it, so the
        first capture pays for none of that. Waits for a capture being analysed. Supersedes
        a pair handed over before.
    */
    void setGeneratedSweeps (const SweepGenerator::GeneratedSweeps& newSweeps);

    /** Hands a pair over without waiting: the worker prepares its analysis before it takes
        the next capture and analyses with it from then on. The pair is shared and never
        changed. A later hand-over supersedes one not yet prepared.
    */
    void handOverSweeps (std::shared_ptr<const SweepGenerator::GeneratedSweeps> pair);

    /** True once the pair last handed over (or set) is the one captures are analysed with. */
    [[nodiscard]] bool isHandOverDone() const { return handOversDone.load() == handOversRequested.load(); }

    /** How many pairs have been prepared, by either way, since construction. */
    [[nodiscard]] int getPreparationCount() const { return preparations.load(); }

    /** True when the analysis of a capture of the current pair needs no planning and no
        inverse spectrum any more.
    */
    [[nodiscard]] bool isAnalysisPrepared() const;

    /** Starting or stopping a measurement restarts the average: a partial one is dropped. */
    void setConvolutionRequested (bool shouldConvolve);

    /** How many consecutive periods a measurement averages into one result (1 .. 1024, 1 by
        default); calibrations always take one. A change restarts the average.
    */
    void setPeriodsPerResult (int periods);
    [[nodiscard]] int getPeriodsPerResult() const { return periodsPerResult.load(); }
    static constexpr int maxPeriodsPerResult = 1024;

    void setLatencyCalibrationRequested (bool shouldCalibrate);
    void setAmplitudeCalibrationRequested (bool shouldCalibrate);
    void resetAmplitudeCalibration();

    [[nodiscard]] bool isAmplitudeCalibrated() const { return amplitudeCalibrated.load(); }
    [[nodiscard]] float getCalibrationGain() const { return calibrationGain.load(); }

    /** Whether the last latency calibration's recording clipped; set before its latency is
        delivered. The latency is found all the same.
    */
    [[nodiscard]] bool didLatencyRecordingClip() const { return latencyRecordingClipped.load(); }

    /** Empties the slot and waits while the worker copies a capture, so that the owner may
        write or reshape its buffers once this returns. A capture the worker took before the
        call is dropped unless its analysis had already begun. Call it while the owner hands
        nothing over, off the audio thread.
    */
    void withdrawCapture();

    /** Test hook: runs on the worker after it takes a capture and before it copies it, as a
        worker held up by a long analysis or by the scheduler would. Set it only while no
        capture is handed over.
    */
    void setCaptureTakenHookForTesting (std::function<void()> hook) { captureTakenHook = std::move (hook); }

    /** Test hook: runs on the worker before it prepares a pair handed over, as a long
        preparation would. Set it only while nothing is handed over.
    */
    void setPreparationHookForTesting (std::function<void()> hook) { preparationHook = std::move (hook); }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Receives the "Convolution Error" on the message thread: the GUI shows an alert
        window, the command-line tool prints it. Without one, the message goes to stderr.
    */
    using ErrorReporter = std::function<void (const juce::String& title, const juce::String& message)>;
    static void setErrorReporter (ErrorReporter reporter);

    /** An amplitude calibration whose recording clipped is refused: the gain of a clipped
        chain is not its gain. Its result comes back marked inputClipped and uncalibrated.
    */
    static constexpr const char* amplitudeCalibrationClippedMessage =
        "Amplitude calibration failed: the input clipped. Lower the output or the input gain, then calibrate again.";

    static constexpr const char* errorTitle = "Convolution Error";
    static constexpr const char* noInverseMessage =
        "No valid inverse available for convolution. Please check sweep generation and calibration.";

private:
    class EngineThread;

    /** What the engine's counts were when the worker took a capture: a withdrawal or a
        restart of the average after that means the capture was recorded before it.
    */
    struct CaptureStamp
    {
        juce::uint32 handOver = 0;
        juce::uint32 averageGeneration = 0;
    };

    void prepareHandedOverPair();
    bool copyPendingCapture (juce::AudioBuffer<float>& copy, CaptureStamp& stamp);
    void processCapture (const juce::AudioBuffer<float>& capture, CaptureStamp stamp);
    void runMeasurement (const float* capture, int length, bool clipped, juce::uint32 averageGenerationAtCopy);
    void runAmplitudeCalibration (const float* capture, int length, bool clipped);
    void runLatencyCalibration (const float* capture, int length, bool clipped);
    bool anyModeArmed() const;

    /** Runs call on every listener on the message thread, unless the engine is gone by then. */
    void postToListeners (std::function<void (Listener&)> call);
    void sendConvolutionResult (DeconvolutionResult&& result);
    void sendCalibrationResult (int latency);
    void sendAverageProgress (int periodsAveraged, int periods);
    void postError();

    std::function<void()> captureTakenHook;
    std::function<void()> preparationHook;
    std::unique_ptr<EngineThread> thread;
    std::atomic<bool> convolutionRequested { false };
    std::atomic<bool> latencyCalibrationRequested { false };
    std::atomic<bool> amplitudeCalibrationRequested { false };
    std::atomic<bool> amplitudeCalibrated { false };
    std::atomic<float> calibrationGain { 1.0f };
    std::atomic<bool> latencyRecordingClipped { false };
    std::atomic<int> periodsPerResult { 1 };
    std::atomic<juce::uint32> averageGeneration { 0 }; // every change restarts the average
    std::atomic<juce::AudioBuffer<float>*>& pendingCapture;

    // Held by the worker while it copies a capture; withdrawCapture waits for it. Each
    // withdrawal counts, and captures taken before the latest one are not analysed.
    juce::CriticalSection copyLock;
    std::atomic<juce::uint32> handOverCount { 0 };

    juce::CriticalSection sweepsLock; // held by the worker for one whole capture
    std::shared_ptr<const SweepGenerator::GeneratedSweeps> sweeps;
    std::unique_ptr<AnalysisCache> analysisCache; // prepared for sweeps, the worker's, guarded by sweepsLock
    PeriodAverager averager; // the worker's, guarded by sweepsLock
    juce::uint32 averagerGeneration = 0;
    bool averageClipped = false; // one of the periods in the average clipped; with the averager

    // A pair handed over and not yet taken by the worker. Each hand-over (and each
    // setGeneratedSweeps) counts; a preparation finished for an older count is dropped.
    // Taken before sweepsLock where both are held.
    juce::CriticalSection handOverLock;
    std::shared_ptr<const SweepGenerator::GeneratedSweeps> handedOver;
    std::atomic<int> handOversRequested { 0 };
    std::atomic<int> handOversDone { 0 };
    std::atomic<int> preparations { 0 };

    juce::CriticalSection listenerLock;
    std::vector<Listener*> listeners;

    // Posted calls hold a copy and do nothing once the engine has cleared it.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionEngine)
};
