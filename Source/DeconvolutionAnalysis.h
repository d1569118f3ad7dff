#pragma once

#include "DeconvolutionResult.h"

#include <map>
#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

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
    friend class DeconvolutionAnalysis;
    std::map<int, std::unique_ptr<juce::dsp::FFT>> plans;
    std::vector<float> inverseSpectrum;
    int inverseOrder = -1;
    const float* inverseSource = nullptr;
    int inverseLength = 0;

    JUCE_DECLARE_NON_COPYABLE (AnalysisCache)
};

/** The analysis of one capture, as pure functions usable from any thread: deconvolution,
    latency, harmonic separation and the amplitude-calibration gain.
*/
class DeconvolutionAnalysis final
{
public:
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

private:
    DeconvolutionAnalysis() = delete;
};
