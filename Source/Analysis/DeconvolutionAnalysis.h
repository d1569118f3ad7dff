#pragma once

#include "DeconvolutionResult.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace juce::dsp
{
class FFT;
}

/** What one analysing thread keeps between captures: FFT plans by order (planning
    costs more than a transform at these sizes), the spectrum of the Farina pair's inverse
    filter and the deconvolution's work buffer, so a capture costs one forward and one
    inverse transform and allocates only its result. Plans are shared by every cache in
    the process, so a cache prepared for a new pair reuses those the current one holds.
    Not thread-safe otherwise; use one cache per pair (or call clearInverse when it changes).
*/
class AnalysisCache final
{
public:
    AnalysisCache();
    ~AnalysisCache();

    const juce::dsp::FFT& fft (int order);
    void clearInverse();

    /** Plans every transform a sweep-buffer-long capture of the pair needs (deconvolution
        and harmonic spectra), computes the spectrum of the Farina inverse and allocates the
        work buffer, so that the first capture pays for none of it.
    */
    void prepare (const SweepGenerator::GeneratedSweeps& sweeps);

    /** True when a sweep-buffer-long capture of the pair would plan nothing, compute no
        inverse spectrum and allocate no work buffer.
    */
    [[nodiscard]] bool isPreparedFor (const SweepGenerator::GeneratedSweeps& sweeps) const;

private:
    friend class DeconvolutionAnalysis;

    /** The work buffer, at least 2 * size floats; its contents are left as they were. */
    float* workBuffer (int size);

    /** The forward transform (order) of the inverse filter, computed when not yet held. */
    const float* inverseSpectrumFor (const float* inverse, int length, int order);

    std::map<int, std::shared_ptr<const juce::dsp::FFT>> plans;
    std::vector<float> work;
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

    /** The first half of buildDeconvolutionResult: the capture deconvolved with the pair's
        inverse and scaled, not cut (what every period of an average costs). Empty, with
        inverseMissing set, when the pair has no usable inverse.
    */
    [[nodiscard]] static std::vector<float> deconvolve (const SweepGenerator::GeneratedSweeps& sweeps,
                                                        const float* capture, int captureLength,
                                                        bool* inverseMissing = nullptr, AnalysisCache* cache = nullptr);

    /** The second half: a result holding hFull, the pair's fields, the seven windows, the
        harmonic IRs and their spectra.
    */
    [[nodiscard]] static DeconvolutionResult resultFromResponse (const SweepGenerator::GeneratedSweeps& sweeps,
                                                                 std::vector<float> hFull,
                                                                 AnalysisCache* cache = nullptr);

    /** Linear convolution of a with b through the FFT; result has na + nb - 1 samples. */
    [[nodiscard]] static std::vector<float> fftConvolve (const float* a, int na, const float* b, int nb);

    /** The largest FFT the analysis plans: 2^27 points, what a latency calibration of the
        longest sweep buffer (SweepParameters::maximumBufferSamples) needs. Longer
        convolutions are refused: fftConvolve gives an empty result.
    */
    static constexpr int maximumFftOrder = 27;

    /** The smallest FFT order whose size holds length samples; -1 beyond maximumFftOrder. */
    [[nodiscard]] static int fftOrderFor (juce::int64 length);

    /** T'/R x fs: samples per unit of ln(order) between the harmonic impulses, the k-th
        harmonic arriving ln(k) times this before the linear one; 0 when the sweep's band,
        duration or rate is not positive.
    */
    [[nodiscard]] static double samplesPerLnOrder (const SweepParameters& p);

    /** Where the impulse of harmonic order (1..6) is expected in hFull, in samples, fraction
        kept: linearPeakIndex for h1, ln(order) x T'/R x fs earlier for the harmonics (order 6
        marks h6, the start of the residual); the extraction windows are centred on these
        rounded to whole samples. NaN when the sweep's band, duration or rate is not positive.
    */
    [[nodiscard]] static double expectedImpulseIndex (const DeconvolutionResult& result, int order);

    /** How a latency search ended. */
    enum class LatencySearch
    {
        found, // the sweep's impulse stands clearly out; latencySamples holds where it lies
        noSweep, // the recording does not hold this sweep: nothing stands out
        inverseMissing // the pair has no time-domain inverse
    };

    /** Where the linear peak of the capture lands relative to where it should, in samples.
        The peak counts only when it stands clearly above the response before it (see
        peakProminence) and lies no earlier than where it belongs (a chain cannot answer
        before it is driven); a recording of noise, hum, silence or another sweep has none.
        latencySamples is written whenever the inverse exists.
    */
    static LatencySearch measureLatency (const SweepGenerator::GeneratedSweeps& sweeps, const float* capture,
                                         int captureLength, int& latencySamples);

    /** How clearly the largest magnitude of a deconvolved response stands out: that peak
        over the RMS of everything before it, leaving out guardSamples next to the peak.
        The region before the linear impulse of a sweep holds only its harmonics and the
        noise, while reverberation comes after it, so a real sweep stands far above
        minimumPeakProminence even in a reverberant room, and noise, hum or a sweep of another
        band, length or type stay well below it wherever their peak does not lie earlier than
        the sweep's would. 0 for a silent response or one whose peak has nothing before it.
        peakIndex receives the first largest sample.
    */
    [[nodiscard]] static float peakProminence (const float* response, int length, int guardSamples, int& peakIndex);

    /** The prominence a calibration needs (32 dB), with a margin on both sides: a short
        sweep buried in noise as loud as itself still scores above it, noise, hum and other
        sweeps stay below it.
    */
    static constexpr float minimumPeakProminence = 40.0f;

    /** The samples next to the peak that peakProminence leaves out: 1 ms, the main lobe
        and the band-limit ringing of the impulse.
    */
    [[nodiscard]] static int prominenceGuardSamples (double sampleRate);

    /** Cuts hFull into the seven windows; nothing happens when the sweep's band,
        duration or rate is not positive.
    */
    static void separateHarmonics (DeconvolutionResult& result, const SweepGenerator::GeneratedSweeps& sweeps);

    /** The band the amplitude calibration averages over. It is where the sweep plays at full
        level, from where its fade-in ends to where its fade-out begins (its frequency rises
        as f1 (f2/f1)^(t/T')), each edge moved calibrationBandMarginOctaves further in; and it
        starts no lower than the h1 window resolves: calibrationWindowPeriods periods of its
        start frequency fit into the shorter side of the h1 window. Empty (first >= second)
        when the fades leave no such band. For the default sweep: 149.7 Hz to 13.8 kHz.
    */
    [[nodiscard]] static std::pair<double, double> calibrationBand (const DeconvolutionResult& result);

    /** How far inside the fades the calibration band begins and ends, in octaves. A deconvolved
        sweep's level does not step at a fade's edge: each frequency is played over a stretch
        of the sweep, which blurs the edge over a few per cent of its frequency at the top of
        the band and far more at the bottom.
    */
    static constexpr double calibrationBandMarginOctaves = 1.0 / 3.0;

    /** The h1 window cuts the low-frequency tail of the linear impulse, and the level ripples
        (by 0.4 dB at 100 Hz with the default sweep's 10 ms after the impulse) where less than
        about one and a half periods fit into the window's shorter side. Left in the mean, the
        ripple moves a calibrated chain's level by up to 0.1 dB.
    */
    static constexpr double calibrationWindowPeriods = 1.5;

    /** Fades an extraction window's edges: the first samples by fade, the last by 1 minus
        it. A window shorter than twice the fade is left as it is.
    */
    static void applyWindowFades (std::vector<float>& ir, const std::vector<float>& fade);

    /** The gain that brings the 1/f-weighted mean h1 level over the calibration band to 0 dB,
        or 0 when the result does not allow one: no h1 spectrum, no band, or no sweep in
        the capture (the largest peak of hFull does not reach minimumPeakProminence, lies
        more than the guard before the h1 centre, or beyond the h1 window).
    */
    [[nodiscard]] static float computeAmplitudeCalibrationGain (const DeconvolutionResult& result);

private:
    DeconvolutionAnalysis() = delete;
};
