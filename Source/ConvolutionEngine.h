#pragma once

#include "SweepGenerator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace juce::dsp
{
class FFT;
}
#include <functional>
#include <map>
#include <memory>
#include <vector>

/** Indices into hFull: the IR is hFull[left, right); center is where the harmonic's
    impulse is expected.
*/
struct ExtractionWindow
{
    int left = 0;
    int center = 0;
    int right = 0;

    bool operator== (const ExtractionWindow& o) const
    {
        return left == o.left && center == o.center && right == o.right;
    }
};

/** One analysed capture. harmonicIrs, harmonicSpectra and windows have 7 entries once
    separated: [0] unused, [1] h1 (linear), [2..5] h2..h5, [6] the h6+ residual.
*/
class AnalysisCache;

struct DeconvolutionResult
{
    std::vector<float> hFull;
    int linearPeakIndex = 0;
    double sampleRateHz = 0.0;
    int isAmplitudeCalibration = 0;
    int autoScaleViews = 0;
    std::vector<std::vector<float>> harmonicIrs;
    std::vector<std::vector<float>> harmonicSpectra;
    std::vector<ExtractionWindow> windows;
    int sweepTotalSamples = 0;
    SweepParameters parameters = defaultParameters();

    /** Rebuilds harmonicSpectra from harmonicIrs: entry k holds the full interleaved
        re/im output (2*M floats, M = next power of two of the IR length) of a real-only
        forward FFT; empty IRs give empty spectra; entry 0 is left as it is.
    */
    void computeHarmonicSpectra (AnalysisCache* cache = nullptr);

    /** Multiplies hFull, every IR and every spectrum by gain. */
    void applyGain (float gain);

    /** Writes this result as a curve file, replacing the target through a temporary file
        beside it. False, with any existing target untouched, when the write fails or the
        result could not be read back (no hFull, fewer than 2 or more than 64 IR entries,
        no positive sample rate). Defined in CurveFile.cpp.
    */
    bool saveToFile (const juce::File& target) const;

    /** Reads and validates a curve file; null when it is missing, unreadable or malformed.
        Recomputes the spectra. Defined in CurveFile.cpp.
    */
    [[nodiscard]] static std::shared_ptr<DeconvolutionResult> loadFromFile (const juce::File& file);

    /** Writes the magnitude of every harmonic order on a 48-points-per-octave grid as CSV
        (UTF-8, CR LF). Defined in CurveExport.cpp.
    */
    bool writeCsv (const juce::File& target) const;
};

/** What one analysing thread keeps between captures: FFT plans by order (planning
    costs more than a transform at these sizes) and the spectrum of the Farina pair's
    inverse filter, so a capture costs one forward and one inverse transform. Not
    thread-safe; call clearInverse whenever the sweep pair changes.
*/
class AnalysisCache final
{
public:
    AnalysisCache();
    ~AnalysisCache();

    const juce::dsp::FFT& fft (int order);
    void clearInverse();

private:
    friend class ConvolutionEngine;
    std::map<int, std::unique_ptr<juce::dsp::FFT>> plans;
    std::vector<float> inverseSpectrum;
    int inverseOrder = -1;
    const float* inverseSource = nullptr;
    int inverseLength = 0;

    JUCE_DECLARE_NON_COPYABLE (AnalysisCache)
};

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

    void setGeneratedSweeps (const SweepGenerator::GeneratedSweeps& newSweeps);

    void setConvolutionRequested (bool shouldConvolve);
    void setLatencyCalibrationRequested (bool shouldCalibrate);
    void setAmplitudeCalibrationRequested (bool shouldCalibrate);
    void resetAmplitudeCalibration();

    [[nodiscard]] bool isAmplitudeCalibrated() const { return amplitudeCalibrated.load(); }
    [[nodiscard]] float getCalibrationGain() const { return calibrationGain.load(); }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==========================================================================
    // The analysis itself, as pure functions usable from any thread.

    /** Deconvolves one capture with the pair's inverse and separates the harmonics.
        Sets inverseMissing (when given) if the pair has no usable inverse, in which
        case hFull and the IRs are empty but the window centres are still computed.
        A Novak capture longer than the stored spectrum allows is cut to fit.
    */
    [[nodiscard]] static DeconvolutionResult buildDeconvolutionResult (const SweepGenerator::GeneratedSweeps& sweeps,
                                                                       const float* capture, int captureLength,
                                                                       bool* inverseMissing = nullptr,
                                                                       AnalysisCache* cache = nullptr);

    /** Linear convolution of a with b through the FFT; result has na + nb - 1 samples. */
    [[nodiscard]] static std::vector<float> fftConvolve (const float* a, int na, const float* b, int nb);

    /** Where the linear peak of the capture lands relative to where it should, in samples.
        False when the pair has no time-domain inverse.
    */
    static bool measureLatency (const SweepGenerator::GeneratedSweeps& sweeps, const float* capture, int captureLength,
                                int& latencySamples);

    /** Cuts hFull into the seven windows; nothing happens when the sweep's band,
        duration or rate is not positive.
    */
    static void separateHarmonics (DeconvolutionResult& result, const SweepGenerator::GeneratedSweeps& sweeps);

    /** The gain that brings the 1/f-weighted mean h1 level over the sweep band to 0 dB,
        or 0 when the result does not allow one.
    */
    [[nodiscard]] static float computeAmplitudeCalibrationGain (const DeconvolutionResult& result);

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
    AnalysisCache analysisCache; // the worker's, guarded by sweepsLock

    juce::CriticalSection listenerLock;
    std::vector<Listener*> listeners;

    // Posted calls hold a copy and do nothing once the engine has cleared it.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionEngine)
};
