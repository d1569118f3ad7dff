/*
 * Deconvolves a captured sweep by FFT multiplication with the pair's inverse, either the Farina
 * time-domain inverse or the Novak stored spectrum, and cuts the response into a linear impulse,
 * four harmonic impulses and a residual. A capture flows through deconvolve, then
 * resultFromResponse, which windows hFull with harmonicWindows and transforms each piece in
 * computeHarmonicSpectra. Latency search and the amplitude-calibration gain read the deconvolved
 * response or the finished result. AnalysisCache keeps FFT plans, a work buffer and the Farina
 * inverse's spectrum between captures. prepare plans ahead exactly what captureShapeOf predicts a
 * sweep-buffer-long capture will use, so that the first capture allocates only its result.
 */
#include "DeconvolutionAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace
{
// Complex product over the non-negative bins only: the inverse transform reads no others.
void multiplySpectra (float* a, const float* b, int fftSize)
{
    // Steps over interleaved re/im pairs for bins 0..fftSize/2, so it touches fftSize + 2 floats.
    // For fftSize 8, i takes 0, 2, 4, 6, 8, which are five bins. Both buffers must hold at least
    // that many floats.
    for (int i = 0; i <= fftSize; i += 2)
    {
        const auto re = a[i] * b[i] - a[i + 1] * b[i + 1];
        const auto im = a[i] * b[i + 1] + a[i + 1] * b[i];
        a[i] = re;
        a[i + 1] = im;
    }
}

/** One plan per order for the whole process, alive while some cache holds it. */
std::shared_ptr<const juce::dsp::FFT> sharedPlan (int order)
{
    static std::mutex mutex;
    // Weak pointers let a plan die once no cache or caller holds it. The expired map entry stays
    // in place and is planned again on the next request.
    static std::map<int, std::weak_ptr<const juce::dsp::FFT>> store;

    const std::lock_guard<std::mutex> lock (mutex);
    auto& entry = store[order];
    if (auto plan = entry.lock())
        return plan;

    auto plan = std::make_shared<const juce::dsp::FFT> (order);
    entry = plan;
    return plan;
}

/** The seven extraction windows for a response of the given length; false (and w left
    alone) when the sweep's band, duration or rate is not positive. An entry is cut from
    hFull when its right edge lies beyond its left.
*/
bool harmonicWindows (const SweepGenerator::GeneratedSweeps& pair, int linearPeakIndex, int length,
                      std::vector<ExtractionWindow>& w)
{
    // With f1 20 Hz, f2 20 kHz, T' 10 s and 48 kHz, spacing is about 69486, so h2 sits 48164
    // samples before h1 and h3 76338 before it.
    const auto spacing = DeconvolutionAnalysis::samplesPerLnOrder (pair.parameters);
    if (! (spacing > 0.0))
        return false;

    // Index 0 stays default; callers read entries 1 to 6.
    w.assign (7, {});

    int c[7] = {};
    c[1] = linearPeakIndex;
    for (int k = 2; k <= 6; ++k)
        c[k] = c[1] - (int) std::round (std::log ((double) k) * spacing);
    for (int k = 1; k <= 6; ++k)
        w[(size_t) k].center = c[k];

    // h1 runs from halfway to h2 up to the end of the post-silence.
    {
        auto left = (c[1] + c[2]) / 2;
        // A midpoint of 0 or below becomes 0, so the window starts at the response's first sample.
        if (left < 1)
            left = 0;
        w[1].left = left;
        // The h1 window reaches past the impulse by the post-silence, so the linear response's
        // decay stays in it, capped at the response length.
        w[1].right = std::min (c[1] + pair.postSilenceSamples, length);
    }

    // h2..h5 are centred on their impulse, reaching halfway to the next one less 3 samples.
    for (int k = 2; k <= 5; ++k)
    {
        // A harmonic whose impulse would lie before the response start keeps the defaults from
        // w.assign.
        if (c[k] < 0)
            continue;
        // With spacing 10000, c2 - c3 = 4055, so half = (4055 - 3) / 2 = 2026 and the window spans
        // c2 ± 2026. The 3 samples keep neighbouring windows apart.
        auto half = c[k] - c[k + 1] - 3;
        if (half <= 0)
            continue;
        half /= 2;
        auto left = c[k] - half;
        if (left < 1)
            left = 0;
        const auto right = std::min (c[k] + half, length);
        if (right - left <= 0)
            continue;
        w[(size_t) k].left = left;
        w[(size_t) k].right = right;
    }

    // The residual takes everything before the midpoint between h5 and h6.
    w[6].left = 0;
    // Clamping keeps the residual inside the response even when the h5/h6 midpoint is negative or
    // past the end.
    w[6].right = std::clamp ((c[6] + c[5]) / 2, 0, length);
    return true;
}

/** What a sweep-buffer-long capture of the pair costs: the deconvolution's FFT order (-1
    without an inverse) and the orders of the harmonic spectra.
*/
struct CaptureShape
{
    int order = -1;
    std::vector<int> spectrumOrders;
};

// Repeats deconvolve's length rules for a capture of sweep.getNumSamples() samples, so that
// prepare and isPreparedFor name the same orders a real capture will request.
CaptureShape captureShapeOf (const SweepGenerator::GeneratedSweeps& pair)
{
    CaptureShape shape;
    const auto capture = pair.sweep.getNumSamples();
    int length = 0;

    if (pair.parameters.sweepType == FarinaEss && pair.inverse.getNumSamples() > 0 && pair.inverse.getNumChannels() > 0)
    {
        // Full linear convolution length of capture and inverse, computed in 64 bits before
        // fftOrderFor rejects sizes beyond 2^27.
        const auto full = (juce::int64) capture + pair.inverse.getNumSamples() - 1;
        shape.order = DeconvolutionAnalysis::fftOrderFor (full);
        if (shape.order < 0)
            return shape;
        length = (int) full;
    }
    else if (pair.parameters.sweepType == NovakSss && pair.inverseSpectrum.getNumSamples() > 0
             && pair.inverseSpectrum.getNumChannels() > 0)
    {
        const auto size = pair.inverseSpectrum.getNumSamples() / 2;
        // Mirrors deconvolve's Novak cut: a capture is shortened so that N + usable - 1 fits the
        // stored spectrum size.
        length = pair.sweepSamples + std::min (capture, std::max (0, size - pair.sweepSamples + 1)) - 1;
        shape.order = DeconvolutionAnalysis::fftOrderFor (size);
    }
    else
    {
        return shape;
    }

    std::vector<ExtractionWindow> w;
    // Uses the same linear peak index as resultFromResponse, so the window lengths match those
    // separateHarmonics will cut.
    if (harmonicWindows (pair, pair.preSilenceSamples + pair.sweepSamples - 1, std::max (0, length), w))
        for (size_t k = 1; k < w.size(); ++k)
            if (w[k].right > w[k].left)
                if (const auto order = DeconvolutionAnalysis::fftOrderFor (w[k].right - std::max (0, w[k].left)); order >= 0)
                    shape.spectrumOrders.push_back (order);
    return shape;
}
} // namespace

//==============================================================================
AnalysisCache::AnalysisCache() = default;
AnalysisCache::~AnalysisCache() = default;

const juce::dsp::FFT& AnalysisCache::fft (int order)
{
    // operator[] inserts an empty slot on first use; holding the shared pointer here keeps the
    // process-wide plan alive as long as this cache lives.
    auto& plan = plans[order];
    if (plan == nullptr)
        plan = sharedPlan (order);
    return *plan;
}

float* AnalysisCache::workBuffer (int size)
{
    // Grows and never shrinks. Twice size because JUCE's real-only transforms work in place on 2 *
    // size floats.
    if (work.size() < (size_t) (2 * size))
        work.assign ((size_t) (2 * size), 0.0f); // touched now, not during a capture
    return work.data();
}

const float* AnalysisCache::inverseSpectrumFor (const float* inverse, int length, int order)
{
    // The key is the pointer, length and order; the contents are not compared. clearInverse forces
    // a recompute.
    if (inverseOrder != order || inverseSource != inverse || inverseLength != length)
    {
        const auto size = 1 << order;
        inverseSpectrum.assign ((size_t) (2 * size), 0.0f);
        std::copy (inverse, inverse + length, inverseSpectrum.begin());
        // The true flag computes only the non-negative bins, the only ones multiplySpectra reads.
        fft (order).performRealOnlyForwardTransform (inverseSpectrum.data(), true);
        inverseOrder = order;
        inverseSource = inverse;
        inverseLength = length;
    }
    return inverseSpectrum.data();
}

void AnalysisCache::prepare (const SweepGenerator::GeneratedSweeps& pair)
{
    const auto shape = captureShapeOf (pair);
    if (shape.order < 0)
        return;

    fft (shape.order);
    // The deconvolution's work buffer for this order, sized as deconvolve will request it.
    workBuffer (1 << shape.order);
    if (pair.parameters.sweepType == FarinaEss)
        inverseSpectrumFor (pair.inverse.getReadPointer (0), pair.inverse.getNumSamples(), shape.order);
    for (const auto order : shape.spectrumOrders)
        fft (order);
}

bool AnalysisCache::isPreparedFor (const SweepGenerator::GeneratedSweeps& pair) const
{
    const auto shape = captureShapeOf (pair);
    if (shape.order < 0)
        return false;

    const auto planned = [this] (int order) { return plans.count (order) != 0; };
    // 2 << order equals 2 * (1 << order), the floats workBuffer allocates for that size.
    if (! planned (shape.order) || work.size() < (size_t) (2 << shape.order))
        return false;
    if (! std::all_of (shape.spectrumOrders.begin(), shape.spectrumOrders.end(), planned))
        return false;

    // A Novak pair carries its own spectrum, so only the Farina case needs the cached inverse
    // spectrum.
    return pair.parameters.sweepType != FarinaEss
           || (inverseOrder == shape.order && inverseSource == pair.inverse.getReadPointer (0)
               && inverseLength == pair.inverse.getNumSamples());
}

void AnalysisCache::clearInverse()
{
    inverseSpectrum.clear();
    inverseOrder = -1;
    inverseSource = nullptr;
    inverseLength = 0;
}

//==============================================================================
void DeconvolutionResult::computeHarmonicSpectra (AnalysisCache* cache)
{
    // Without a caller's cache, plans live only for this call unless another cache still holds
    // them.
    AnalysisCache local;
    auto& plans = cache != nullptr ? *cache : local;

    harmonicSpectra.resize (harmonicIrs.size());

    for (size_t k = 1; k < harmonicIrs.size(); ++k)
    {
        const auto& ir = harmonicIrs[k];
        auto& spectrum = harmonicSpectra[k];

        if (ir.empty())
        {
            spectrum.clear();
            continue;
        }

        const auto order = DeconvolutionAnalysis::fftOrderFor ((juce::int64) ir.size());
        if (order < 0)
        {
            spectrum.clear();
            continue;
        }
        const auto size = 1 << order;
        // The spectrum buffer is built in place: the IR first, then zeros up to 2 * size floats,
        // ready for the in-place transform.
        spectrum.assign (ir.begin(), ir.end()); // one pass: the IR, then zeros up to 2 * size
        spectrum.resize ((size_t) (2 * size), 0.0f);
        // The false flag computes the full spectrum, negative bins included.
        plans.fft (order).performRealOnlyForwardTransform (spectrum.data(), false);
    }
}

bool DeconvolutionResult::reachesClipping (const float* samples, int n)
{
    if (samples == nullptr || n <= 0)
        return false;
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, n);
    return range.getStart() <= -clippingLevel || range.getEnd() >= clippingLevel;
}

void DeconvolutionResult::applyGain (float gain)
{
    // The transform is linear, so scaling the spectra keeps them equal to the transforms of the
    // scaled IRs.
    juce::FloatVectorOperations::multiply (hFull.data(), gain, (int) hFull.size());
    for (auto& ir : harmonicIrs)
        juce::FloatVectorOperations::multiply (ir.data(), gain, (int) ir.size());
    for (auto& spectrum : harmonicSpectra)
        juce::FloatVectorOperations::multiply (spectrum.data(), gain, (int) spectrum.size());
}

//==============================================================================
std::vector<float> DeconvolutionAnalysis::fftConvolve (const float* a, int na, const float* b, int nb)
{
    if (na <= 0 || nb <= 0)
        return {};

    // Padding to at least na + nb - 1 keeps the circular product from wrapping. For na 1000 and nb
    // 500 the length is 1499 and the order 11, 2048 points.
    const auto order = DeconvolutionAnalysis::fftOrderFor ((juce::int64) na + nb - 1);
    if (order < 0)
        return {};
    const auto length = na + nb - 1;
    const auto size = 1 << order;
    const auto plan = sharedPlan (order); // planned already when a prepared cache holds this order
    const auto& fft = *plan;

    // Allocated per call, since no cache is given; 2 * size floats each for the in-place
    // transforms.
    std::vector<float> x ((size_t) (2 * size), 0.0f);
    std::vector<float> y ((size_t) (2 * size), 0.0f);
    std::copy (a, a + na, x.begin());
    std::copy (b, b + nb, y.begin());

    fft.performRealOnlyForwardTransform (x.data(), true);
    fft.performRealOnlyForwardTransform (y.data(), true);
    multiplySpectra (x.data(), y.data(), size);
    fft.performRealOnlyInverseTransform (x.data());

    // Drops the zero-padded tail beyond the linear convolution.
    x.resize ((size_t) length);
    return x;
}

int DeconvolutionAnalysis::prominenceGuardSamples (double sampleRate)
{
    // For 48 kHz this is 48 samples. The minimum of 1 keeps a guard at very low rates.
    return std::max (1, (int) std::lround (sampleRate * 0.001));
}

float DeconvolutionAnalysis::peakProminence (const float* response, int length, int guardSamples, int& peakIndex)
{
    peakIndex = 0;
    // Starting below zero makes the first sample the peak even for an all-zero response.
    float largest = -1.0f;
    for (int i = 0; i < length; ++i)
        if (std::abs (response[i]) > largest)
        {
            largest = std::abs (response[i]);
            peakIndex = i;
        }

    const auto before = peakIndex - std::max (0, guardSamples);
    // No energy before the peak means no baseline. The negated test also returns 0 when largest is
    // NaN.
    if (! (largest > 0.0f) || before <= 0)
        return 0.0f;

    double energy = 0.0;
    for (int i = 0; i < before; ++i)
        energy += (double) response[i] * (double) response[i];

    const auto rms = std::sqrt (energy / before);
    // A peak with only exact zeros before it counts as infinitely prominent.
    return rms > 0.0 ? (float) (largest / rms) : std::numeric_limits<float>::infinity();
}

DeconvolutionAnalysis::LatencySearch DeconvolutionAnalysis::measureLatency (const SweepGenerator::GeneratedSweeps& pair,
                                                                            const float* capture, int captureLength,
                                                                            int& latencySamples)
{
    const auto n = pair.inverse.getNumSamples();
    if (n <= 0 || pair.inverse.getNumChannels() < 1)
        return LatencySearch::inverseMissing;

    const auto y = fftConvolve (capture, captureLength, pair.inverse.getReadPointer (0), n);

    int peak = 0;
    const auto prominence =
        peakProminence (y.data(), (int) y.size(), prominenceGuardSamples (pair.parameters.sampleRate), peak);

    // For pre-silence 4800 and N 48000 the peak belongs at 52799; a peak at 52899 gives latency
    // 100.
    latencySamples = peak - (pair.preSilenceSamples + pair.sweepSamples - 1);

    if (latencySamples < 0 || ! (prominence >= minimumPeakProminence))
        return LatencySearch::noSweep;
    return LatencySearch::found;
}

DeconvolutionResult DeconvolutionAnalysis::buildDeconvolutionResult (const SweepGenerator::GeneratedSweeps& pair,
                                                                     const float* capture, int captureLength,
                                                                     bool* inverseMissing, AnalysisCache* cache)
{
    AnalysisCache local;
    auto& c = cache != nullptr ? *cache : local;
    // The same cache serves the deconvolution and the harmonic spectra, so both reuse its plans.
    return resultFromResponse (pair, deconvolve (pair, capture, captureLength, inverseMissing, &c), &c);
}

std::vector<float> DeconvolutionAnalysis::deconvolve (const SweepGenerator::GeneratedSweeps& pair, const float* capture,
                                                      int captureLength, bool* inverseMissing, AnalysisCache* cache)
{
    AnalysisCache local;
    auto& c = cache != nullptr ? *cache : local;
    std::vector<float> hFull;
    const auto N = pair.sweepSamples;
    bool missing = true;
    // A negative length is treated as an empty capture.
    captureLength = std::max (0, captureLength);

    // The product goes out of the cache's work buffer into a response of exactly hFull's
    // length, scaled on the way.
    const auto scale = (float) pair.deconvolutionScale;
    const auto takeResponse = [&] (const float* x, int length)
    {
        hFull.resize ((size_t) std::max (0, length));
        juce::FloatVectorOperations::multiply (hFull.data(), x, scale, (int) hFull.size());
        missing = false;
    };

    // The order is only computed when a Farina inverse exists. Otherwise it is 0, so the branch
    // below is reached only for a convolution too long to plan.
    const auto farinaOrder = pair.inverse.getNumSamples() > 0 && pair.inverse.getNumChannels() > 0
                                 ? DeconvolutionAnalysis::fftOrderFor ((juce::int64) captureLength + pair.inverse.getNumSamples() - 1)
                                 : 0;
    if (pair.parameters.sweepType == FarinaEss && farinaOrder < 0)
    {
        jassertfalse; // no run records that much: the result stays empty
        // The inverse exists and only the size is refused, so the result is not reported as
        // missing.
        missing = false;
    }
    else if (pair.parameters.sweepType == FarinaEss)
    {
        if (pair.inverse.getNumSamples() > 0 && pair.inverse.getNumChannels() > 0)
        {
            const auto* inverse = pair.inverse.getReadPointer (0);
            const auto n = pair.inverse.getNumSamples();
            const auto order = farinaOrder;
            const auto length = captureLength + n - 1;
            const auto size = 1 << order;
            const auto& fft = c.fft (order);
            // Reused across captures of the same pair; only the capture needs a forward transform.
            const auto* inverseSpectrum = c.inverseSpectrumFor (inverse, n, order);

            // The forward transform reads the first size floats only.
            auto* x = c.workBuffer (size);
            std::copy (capture, capture + captureLength, x);
            // workBuffer keeps old contents, so the tail must be zeroed. Otherwise samples of a
            // previous capture would enter this product.
            std::fill (x + captureLength, x + size, 0.0f);
            fft.performRealOnlyForwardTransform (x, true);
            multiplySpectra (x, inverseSpectrum, size);
            fft.performRealOnlyInverseTransform (x);
            // length ≤ size because the order was chosen for captureLength + n - 1.
            takeResponse (x, length);
        }
    }
    else if (pair.parameters.sweepType == NovakSss)
    {
        if (pair.inverseSpectrum.getNumSamples() > 0 && pair.inverseSpectrum.getNumChannels() > 0)
        {
            const auto size = pair.inverseSpectrum.getNumSamples() / 2;
            auto usable = captureLength;

            // The product must not wrap around the stored spectrum's size. For size 131072 and N
            // 48000, at most 83073 capture samples fit.
            if (N + captureLength - 1 > size)
            {
                jassertfalse; // a capture longer than the stored spectrum was made for
                usable = std::max (0, size - N + 1); // the tail beyond the spectrum is dropped
            }

            const auto length = N + usable - 1;
            // The transform order follows the stored spectrum, not the capture length.
            const auto order = DeconvolutionAnalysis::fftOrderFor (size);
            const auto& fft = c.fft (order);

            auto* x = c.workBuffer (size);
            std::copy (capture, capture + usable, x);
            std::fill (x + usable, x + size, 0.0f);
            fft.performRealOnlyForwardTransform (x, true);
            multiplySpectra (x, pair.inverseSpectrum.getReadPointer (0), size);
            fft.performRealOnlyInverseTransform (x);
            takeResponse (x, length);
        }
    }

    if (inverseMissing != nullptr)
        *inverseMissing = missing;

    return hFull;
}

DeconvolutionResult DeconvolutionAnalysis::resultFromResponse (const SweepGenerator::GeneratedSweeps& pair,
                                                               std::vector<float> hFull, AnalysisCache* cache)
{
    DeconvolutionResult result;
    result.hFull = std::move (hFull);
    // The expected linear peak, the same position measureLatency measures against.
    result.linearPeakIndex = pair.preSilenceSamples + pair.sweepSamples - 1;
    result.sampleRateHz = pair.parameters.sampleRate;
    result.sweepTotalSamples = pair.preSilenceSamples + pair.sweepSamples + pair.postSilenceSamples;
    result.parameters = pair.parameters;

    separateHarmonics (result, pair);
    result.computeHarmonicSpectra (cache);
    return result;
}

void DeconvolutionAnalysis::applyWindowFades (std::vector<float>& ir, const std::vector<float>& fade)
{
    const auto m = fade.size();
    // At least 2m samples keep the fade-in and fade-out from overlapping. For m 4 and size 10,
    // samples 0..3 are scaled by fade and 6..9 by 1 - fade.
    if (m == 0 || ir.size() < 2 * m)
        return;

    const auto tail = ir.size() - m;
    for (size_t j = 0; j < m; ++j)
    {
        ir[j] *= fade[j];
        ir[tail + j] *= 1.0f - fade[j];
    }
}

void DeconvolutionAnalysis::separateHarmonics (DeconvolutionResult& result, const SweepGenerator::GeneratedSweeps& pair)
{
    const auto& h = result.hFull;
    const auto length = (int) h.size();
    // When this fails, harmonicIrs stays as it was, so computeHarmonicSpectra sizes the spectra to
    // match it.
    if (! harmonicWindows (pair, result.linearPeakIndex, length, result.windows))
        return;

    result.harmonicIrs.assign (7, {});
    for (size_t k = 1; k < 7; ++k)
    {
        const auto& w = result.windows[k];
        if (w.right - w.left <= 0)
            continue;

        const auto from = std::clamp (w.left, 0, length);
        // Clamping keeps from ≤ to ≤ length, so the iterator range stays inside hFull.
        const auto to = std::clamp (w.right, from, length);
        result.harmonicIrs[k].assign (h.begin() + from, h.begin() + to);
        applyWindowFades (result.harmonicIrs[k], pair.irWindowFade);
    }
}

std::pair<double, double> DeconvolutionAnalysis::calibrationBand (const DeconvolutionResult& r)
{
    const auto& p = r.parameters;
    const auto f1 = p.startFrequencyHz, f2 = p.endFrequencyHz, T = p.sweepTimeSec;
    if (! (f1 > 0.0 && f2 > f1 && T > 0.0))
        return { 0.0, 0.0 };

    // For f1 20 Hz, f2 20 kHz and T' 10 s, t = 0.1 s gives 20 × 1000^0.01, about 21.4 Hz; times
    // the 2^(1/3) margin, about 27 Hz.
    const auto frequencyAt = [&] (double t) { return f1 * std::pow (f2 / f1, juce::jlimit (0.0, 1.0, t / T)); };
    const auto margin = std::exp2 (calibrationBandMarginOctaves);
    auto start = frequencyAt (std::max (0.0, p.fadeInSec)) * margin;
    const auto end = frequencyAt (T - std::max (0.0, p.fadeOutSec)) / margin;

    if (r.windows.size() >= 2 && r.sampleRateHz > 0.0)
    {
        const auto& w = r.windows[1];
        // In seconds. A shorter side of 480 samples at 48 kHz is 0.01 s, which lifts the start to
        // 1.5 / 0.01 = 150 Hz.
        const auto shorterSide = std::min (w.center - w.left, w.right - w.center) / r.sampleRateHz;
        if (shorterSide > 0.0)
            start = std::max (start, calibrationWindowPeriods / shorterSide);
    }
    return { start, end };
}

float DeconvolutionAnalysis::computeAmplitudeCalibrationGain (const DeconvolutionResult& r)
{
    if (r.harmonicSpectra.size() < 2 || r.harmonicSpectra[1].empty() || r.windows.size() < 2)
        return 0.0f;

    // Without the sweep's impulse in h1 the level would be that of noise or hum. The capture
    // is aligned, so the impulse lies at the h1 centre or after it (by a latency not dropped),
    // never before it by more than the guard: earlier than that it is not this sweep's.
    int peak = 0;
    const auto guard = prominenceGuardSamples (r.sampleRateHz);
    const auto prominence = peakProminence (r.hFull.data(), (int) r.hFull.size(), guard, peak);
    // The peak must lie no more than the guard before the h1 centre and inside the h1 window.
    // Otherwise the level measured would not come from this sweep.
    if (! (prominence >= minimumPeakProminence) || peak < r.windows[1].center - guard || peak < r.windows[1].left
        || peak >= r.windows[1].right)
        return 0.0f;

    const auto& spectrum = r.harmonicSpectra[1];
    // The spectrum holds 2 * size floats, so M is the FFT size. At 48 kHz and M 65536 a bin is
    // about 0.73 Hz wide.
    const auto M = (int) spectrum.size() / 2;
    const auto binWidth = r.parameters.sampleRate / M;
    const auto [bandStart, bandEnd] = calibrationBand (r);
    if (! (bandStart < bandEnd))
        return 0.0f;
    const auto lo = (int) std::ceil (bandStart / binWidth);
    const auto hi = (int) std::floor (bandEnd / binWidth);
    const auto first = std::max (lo, 1);
    // Bin 0 (DC) and the Nyquist bin are left out; the band is cut to the bins that remain.
    const auto last = std::min (hi, M / 2 - 1);
    if (first > last)
        return 0.0f;

    // 1/f weighting: every band of equal relative width counts equally, as the energy
    // of an exponential sweep is spread.
    double sum = 0.0, total = 0.0;
    for (int b = first; b <= last; ++b)
    {
        const double re = spectrum[(size_t) (2 * b)], im = spectrum[(size_t) (2 * b + 1)];
        const auto power = re * re + im * im;
        // A zero bin would give log10(0), so it is skipped along with its weight.
        if (power > 0.0)
        {
            const auto weight = 1.0 / (b * binWidth);
            sum += 10.0 * std::log10 (power) * weight;
            total += weight;
        }
    }

    if (total <= 0.0)
        return 0.0f;

    // The weighted mean is in dB. Averaging in dB and converting back gives a level of about 0.501
    // for a mean of -6 dB.
    const auto level = (float) std::pow (10.0, sum / total / 20.0);
    if (level < 1e-12f)
        return 0.0f;

    // The 0 dB target is a factor of 1, so the gain is 1/level; for level 0.501 that is about 2.0.
    return std::pow (10.0f, 0.0f / 20.0f) / level;
}

int DeconvolutionAnalysis::fftOrderFor (juce::int64 length)
{
    int order = 0;
    // Smallest order with 2^order ≥ length. A length of 1 or less gives 0, and 1499 gives 11.
    while (order <= maximumFftOrder && ((juce::int64) 1 << order) < length)
        ++order;
    return order <= maximumFftOrder ? order : -1;
}

double DeconvolutionAnalysis::samplesPerLnOrder (const SweepParameters& p)
{
    const auto R = std::log (p.endFrequencyHz / p.startFrequencyHz);
    const auto spacing = p.sweepTimeSec / R * p.sampleRate;
    // A zero start frequency makes R infinite and spacing 0. Band ratios that give a NaN fail the
    // R > 0 test and also return 0.
    return R > 0.0 && p.sweepTimeSec > 0.0 && p.sampleRate > 0.0 && std::isfinite (spacing) ? spacing : 0.0;
}

double DeconvolutionAnalysis::expectedImpulseIndex (const DeconvolutionResult& r, int order)
{
    const auto& p = r.parameters;
    const auto R = std::log (p.endFrequencyHz / p.startFrequencyHz);
    if (! (R > 0.0) || ! (p.sweepTimeSec > 0.0) || ! (r.sampleRateHz > 0.0) || order < 1)
        return std::numeric_limits<double>::quiet_NaN();

    // A Novak sweep's rate L is a whole number of start-frequency periods and T'/R equals it
    // only up to the rounding of the sweep to whole samples; its harmonics keep to L exactly.
    auto rate = p.sweepTimeSec / R;
    if (p.sweepType == NovakSss)
        rate = std::round (p.startFrequencyHz * rate) / p.startFrequencyHz;

    return (double) r.linearPeakIndex - std::log ((double) order) * rate * r.sampleRateHz;
}
