#pragma once

#include "DeconvolutionAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** Deconvolves captures on its own worker thread ("ConvolutionEngine") and delivers the
    results to listeners on the message thread.

    Captures arrive through the pendingCapture slot owned by the audio I/O processor: the
    worker takes a buffer by exchanging the slot with null and copies it at once. The
    worker holds a lock on its sweep pair while it analyses one capture, so
    setGeneratedSweeps waits for that analysis to finish rather than racing it.
    Calls posted to the message thread check that the engine still exists.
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
    };

    explicit ConvolutionEngine (std::atomic<juce::AudioBuffer<float>*>& pendingCapture);
    ~ConvolutionEngine();

    /** Takes a copy of the pair and prepares its analysis (FFT plans, the inverse filter's
        spectrum, the work buffer) on the calling thread, before the worker sees it, so the
        first capture pays for none of that. Waits for a capture being analysed.
    */
    void setGeneratedSweeps (const SweepGenerator::GeneratedSweeps& newSweeps);

    /** True when the analysis of a capture of the current pair needs no planning and no
        inverse spectrum any more.
    */
    [[nodiscard]] bool isAnalysisPrepared() const;

    void setConvolutionRequested (bool shouldConvolve);
    void setLatencyCalibrationRequested (bool shouldCalibrate);
    void setAmplitudeCalibrationRequested (bool shouldCalibrate);
    void resetAmplitudeCalibration();

    [[nodiscard]] bool isAmplitudeCalibrated() const { return amplitudeCalibrated.load(); }
    [[nodiscard]] float getCalibrationGain() const { return calibrationGain.load(); }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Receives the "Convolution Error" on the message thread: the GUI shows an alert
        window, the command-line tool prints it. Without one, the message goes to stderr.
    */
    using ErrorReporter = std::function<void (const juce::String& title, const juce::String& message)>;
    static void setErrorReporter (ErrorReporter reporter);

    static constexpr const char* errorTitle = "Convolution Error";
    static constexpr const char* noInverseMessage =
        "No valid inverse available for convolution. Please check sweep generation and calibration.";

private:
    class EngineThread;

    void processCapture (const juce::AudioBuffer<float>& capture);
    void runMeasurement (const float* capture, int length);
    void runAmplitudeCalibration (const float* capture, int length);
    void runLatencyCalibration (const float* capture, int length);
    bool anyModeArmed() const;

    /** Runs call on every listener on the message thread, unless the engine is gone by then. */
    void postToListeners (std::function<void (Listener&)> call);
    void sendConvolutionResult (DeconvolutionResult&& result);
    void sendCalibrationResult (int latency);
    void postError();

    std::unique_ptr<EngineThread> thread;
    std::atomic<bool> convolutionRequested { false };
    std::atomic<bool> latencyCalibrationRequested { false };
    std::atomic<bool> amplitudeCalibrationRequested { false };
    std::atomic<bool> amplitudeCalibrated { false };
    std::atomic<float> calibrationGain { 1.0f };
    std::atomic<juce::AudioBuffer<float>*>& pendingCapture;

    juce::CriticalSection sweepsLock; // held by the worker for one whole capture
    SweepGenerator::GeneratedSweeps sweeps;
    std::unique_ptr<AnalysisCache> analysisCache; // prepared for sweeps, the worker's, guarded by sweepsLock

    juce::CriticalSection listenerLock;
    std::vector<Listener*> listeners;

    // Posted calls hold a copy and do nothing once the engine has cleared it.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionEngine)
};
