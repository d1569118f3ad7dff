#include "SweepGenerator.h"

#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr float piFloat = 3.1415927f;

bool isNovak (const SweepParameters& p) { return p.sweepType == NovakSss; }

// Walks back from the last active sample to the nearest zero crossing so that the
// looped sweep ends without a click; returns the cut index.
int findZeroCrossCut (const float* p, int pre, int lastActive)
{
    for (int j = lastActive; j > pre; --j)
    {
        if (p[j] == 0.0f)
            return j;

        if ((p[j] > 0.0f && p[j - 1] < 0.0f) || (p[j] < 0.0f && p[j - 1] > 0.0f))
            return std::abs (p[j - 1]) >= std::abs (p[j]) ? j : j - 1;
    }

    return p[pre] == 0.0f ? pre : lastActive;
}

void applyFades (float* active, int n, const SweepParameters& p)
{
    const auto fs = p.sampleRate;
    const auto nIn = std::min (n, juce::roundToInt (fs * p.fadeInSec));
    const auto nOut = std::min (n, juce::roundToInt (fs * p.fadeOutSec));
    const bool tukey = p.fadeShape == Tukey;

    for (int j = 0; j < nIn; ++j)
    {
        const auto x = (float) j * piFloat / (float) nIn;
        active[j] *= tukey ? (1.0f - std::cos (x)) * 0.5f : (float) j / (float) nIn;
    }

    for (int j = 0; j < nOut; ++j)
    {
        const auto x = (float) j * piFloat / (float) nOut;
        active[n - nOut + j] *= tukey ? (std::cos (x) + 1.0f) * 0.5f : 1.0f - (float) j / (float) nOut;
    }
}

// Whether generate() leaves at least one sounding sample for this sweep time, by the same
// arithmetic. A Novak rate is rounded to whole periods of the start frequency and gives no
// samples when that rounds to none. A Farina sweep starts at phase 0 and is cut back to its
// last zero crossing, so it keeps more than its silent first sample only once the phase of
// its last sample has passed pi (the phase grows by less than pi per sample below Nyquist).
bool hasActiveSamples (const SweepParameters& p, double sweepTimeSec)
{
    const auto fs = p.sampleRate;
    const auto f1 = p.startFrequencyHz;
    const auto R = std::log (p.endFrequencyHz / f1);

    if (isNovak (p))
    {
        const auto k = juce::roundToInt (f1 * sweepTimeSec / R);
        return k >= 1 && juce::roundToInt (k / f1 * R * fs) > 0;
    }

    const auto N = juce::roundToInt (fs * sweepTimeSec);
    if (N < 2)
        return false;
    const auto K = sweepTimeSec / R;
    const auto lastPhase = (std::exp ((N - 1) / fs / K) - 1.0) * f1 * twoPi * K;
    return lastPhase > juce::MathConstants<double>::pi;
}

// The shortest sweep time with active samples, rounded up to the 0.1 ms the message shows.
double shortestActiveSweepTime (const SweepParameters& p)
{
    double low = 0.0, high = 1.0 / p.sampleRate;
    for (int i = 0; i < 64 && ! hasActiveSamples (p, high); ++i)
        high *= 2.0;

    for (int i = 0; i < 60; ++i)
    {
        const auto middle = 0.5 * (low + high);
        (hasActiveSamples (p, middle) ? high : low) = middle;
    }

    auto shown = std::ceil (high * 1.0e4) / 1.0e4;
    for (int i = 0; i < 100 && ! hasActiveSamples (p, shown); ++i)
        shown += 1.0e-4;
    return shown;
}
} // namespace

const SweepParameters& defaultParameters()
{
    static const SweepParameters defaults;
    return defaults;
}

juce::StringArray SweepParameters::validate() const
{
    juce::StringArray errors;
    const auto f1 = startFrequencyHz;
    const auto f2 = endFrequencyHz;
    const auto fs = sampleRate;
    const auto T = sweepTimeSec;

    if (f1 <= 0.0)
        errors.add ("Start frequency must be > 0 Hz.");
    if (f1 >= f2)
        errors.add ("End frequency must be greater than start frequency.");
    if (f2 >= fs * 0.5)
        errors.add ("End frequency must be below Nyquist (" + juce::String (fs * 0.5) + " Hz).");
    if (T <= 0.0)
        errors.add ("Sweep time must be > 0 seconds.");
    if (preSilenceSec < 0.0)
        errors.add ("Pre-silence cannot be negative.");
    if (postSilenceSec < 0.0)
        errors.add ("Post-silence cannot be negative.");
    if (fadeInSec < 0.0 || fadeOutSec < 0.0)
        errors.add ("Fade times cannot be negative.");
    if (fadeInSec + fadeOutSec > T)
        errors.add ("Fade-in + fade-out cannot exceed sweep time.");

    // The h5 extraction window spans the gap between the 5th and 6th harmonic
    // impulses minus 3 samples; both edge fades must fit inside it.
    const auto R = std::log (f2 / f1);
    if (R > 0.0)
    {
        const auto gap = juce::roundToInt (std::log (1.2) * T / R * fs);
        const auto limit = std::max (gap - 3, 0);
        if (2.0 * irWindowFadeSec * fs > (double) limit)
            errors.add ("IR window fade too long for current sweep: reduce fade or increase sweep time");
    }

    if (sweepType == NovakSss)
    {
        if (std::fmod (f2, f1) > 0.001)
            errors.add ("Novak SSS requires end frequency to be an integer multiple of start frequency.");
        if (fadeOutSec > 0.0)
            errors.add ("Novak SSS: fade-out is not recommended (natural zero-phase termination). Set fade-out to 0.");
    }

    if (fs <= 0.0)
        errors.add ("Sample rate must be > 0.");
    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
        errors.add ("Bit depth must be 16-bit PCM, 24-bit PCM, or 32-bit float.");

    const bool rateInRange = fs >= minimumSampleRate && fs <= maximumSampleRate;
    const auto length = bufferSamples();
    const bool lengthInRange = length >= 0 && length <= maximumBufferSamples;

    // A design that passes the rules above can still be too short to hold one sample; the
    // search for the shortest time counts samples in int, so it waits for a sane size.
    const bool bandUsable = f1 > 0.0 && f2 > f1 && fs > 0.0 && f2 < fs * 0.5;
    if (bandUsable && T > 0.0 && rateInRange && lengthInRange && ! hasActiveSamples (*this, T))
        errors.add ("Sweep time too short: the sweep would have no active samples. Use at least "
                    + juce::String (shortestActiveSweepTime (*this), 4) + " s for " + juce::String (f1) + "-"
                    + juce::String (f2) + " Hz.");

    // Written so that a rate that is not a number fails too.
    if (! (fs <= 0.0) && ! rateInRange)
        errors.add ("Sample rate must be between " + juce::String (minimumSampleRate) + " and "
                    + juce::String (maximumSampleRate) + " Hz.");

    if (rateInRange && ! lengthInRange)
        errors.add ("Pre-silence + sweep + post-silence must not exceed " + juce::String (maximumBufferSamples)
                    + " samples (" + juce::String ((double) maximumBufferSamples / fs, 3) + " s at " + juce::String (fs)
                    + " Hz).");

    return errors;
}

namespace
{
// Samples for a duration, rounded as roundToInt does (halves to even) but in 64 bits, or -1
// beyond what any buffer could hold.
juce::int64 samplesFor (double seconds, double fs)
{
    const auto value = seconds * fs;
    if (! std::isfinite (value) || std::abs (value) > 4.0e18)
        return -1;
    return std::max ((juce::int64) 0, (juce::int64) std::nearbyint (value));
}
} // namespace

juce::int64 SweepParameters::bufferSamples() const
{
    const auto fs = sampleRate;
    const auto pre = samplesFor (preSilenceSec, fs);
    auto sweep = samplesFor (sweepTimeSec, fs);
    const auto post = samplesFor (postSilenceSec, fs);

    if (sweepType == NovakSss && sweep > 0)
    {
        // As generate: a whole number of start-frequency periods.
        const auto R = std::log (endFrequencyHz / startFrequencyHz);
        const auto periods = std::nearbyint (startFrequencyHz * sweepTimeSec / R);
        sweep = samplesFor (periods / startFrequencyHz * R, fs);
    }

    if (pre < 0 || sweep < 0 || post < 0 || pre + sweep + post > ((juce::int64) 1 << 62))
        return -1;
    return pre + sweep + post;
}

int SweepGenerator::novakSpectrumSize (int bufferSamples, int sweepSamples)
{
    const auto convolutionLength = std::max (2, bufferSamples + sweepSamples - 1);
    return juce::nextPowerOfTwo (convolutionLength);
}

std::vector<float> SweepGenerator::windowFade (double sampleRate, double fadeSec)
{
    const auto fadeLength = std::max (0, juce::roundToInt (sampleRate * fadeSec));
    std::vector<float> fade ((size_t) fadeLength);
    for (int j = 0; j < fadeLength; ++j)
        fade[(size_t) j] = (1.0f - std::cos ((float) j * piFloat / (float) fadeLength)) * 0.5f;
    return fade;
}

SweepGenerator::GeneratedSweeps SweepGenerator::generate (const SweepParameters& parameters)
{
    GeneratedSweeps out;
    const auto& p = parameters;
    const auto fs = p.sampleRate;
    const auto f1 = p.startFrequencyHz;
    const auto f2 = p.endFrequencyHz;
    const auto T = p.sweepTimeSec;
    const auto R = std::log (f2 / f1);

    // Sized in 64 bits first: a record that skipped validation must not wrap an int round.
    const auto length = p.bufferSamples();
    if (length < 0 || length > SweepParameters::maximumBufferSamples)
    {
        jassertfalse; // callers validate
        out.parameters = p;
        return out;
    }

    const auto pre = (int) samplesFor (p.preSilenceSec, fs);
    auto N = (int) samplesFor (T, fs);
    auto post = (int) samplesFor (p.postSilenceSec, fs);

    double L = 0.0;
    if (isNovak (p))
    {
        // Rounding the rate to a whole number of start-frequency periods aligns
        // every harmonic's phase with the fundamental.
        const auto k = std::nearbyint (f1 * T / R);
        L = k / f1;
        N = (int) samplesFor (L * R, fs);
    }

    out.sweep.setSize (1, pre + N + post);
    out.sweep.clear();
    auto* s = out.sweep.getWritePointer (0);

    if (isNovak (p))
    {
        const auto phaseScale = f1 * twoPi * L;
        for (int i = 0; i < N; ++i)
            s[pre + i] = (float) std::sin (std::exp (i / fs / L) * phaseScale);
        out.sweepRateSec = L;
    }
    else
    {
        const auto K = T / R;
        const auto phi = f1 * twoPi * K;
        for (int i = 0; i < N; ++i)
            s[pre + i] = (float) std::sin ((std::exp (i / fs / K) - 1.0) * phi);

        if (N > 0)
        {
            const auto cut = findZeroCrossCut (s, pre, pre + N - 1);
            std::fill (s + cut, s + out.sweep.getNumSamples(), 0.0f);
            const auto trimmedN = cut - pre + 1;
            out.trimmedSamples = N - trimmedN;
            post += out.trimmedSamples;
            N = trimmedN;
        }
    }

    applyFades (s + pre, N, p);

    const auto peak = out.sweep.getMagnitude (0, 0, out.sweep.getNumSamples());
    if (peak > 0.0f)
        out.sweep.applyGain ((float) std::pow (10.0, p.levelDbfs / 20.0) / peak);

    out.inverse.setSize (1, N);
    {
        auto* inv = out.inverse.getWritePointer (0);
        const auto D = (N / fs / R) * fs;
        for (int i = 0; i < N; ++i)
            inv[i] = s[pre + N - 1 - i] * (float) std::exp (-i / D);
    }

    if (isNovak (p))
    {
        const auto M = novakSpectrumSize (pre + N + post, N);
        out.inverseSpectrum.setSize (1, 2 * M);
        out.inverseSpectrum.clear();

        if (f1 > 0.0)
        {
            auto* spectrum = out.inverseSpectrum.getWritePointer (0);
            constexpr double pi = juce::MathConstants<double>::pi;

            for (int b = 1; b <= M / 2; ++b)
            {
                const auto f = b * fs / M;
                const auto A = 2.0 * std::sqrt (f / L);
                const auto phase = pi / 4.0 - (1.0 - std::log (f / f1)) * (f * twoPi * L) - twoPi * b * (N - 1) / M;
                spectrum[2 * b] = (float) (A * std::cos (phase));
                spectrum[2 * b + 1] = b == M / 2 ? 0.0f : (float) (A * std::sin (phase));
            }
        }
    }

    out.irWindowFade = windowFade (fs, p.irWindowFadeSec);

    const auto A = std::pow (10.0, p.levelDbfs / 20.0);
    const auto activeDuration = N / fs;
    auto scale = isNovak (p) ? 1.0 / (A * fs) : 4.0 * f2 / (fs * fs * A * A * (activeDuration / R));

    if (! std::isfinite (scale) || scale <= 0.0)
    {
        jassertfalse; // a sane record always gives a positive, finite scale
        scale = 1.0;
    }

    out.deconvolutionScale = scale;
    out.parameters = p;
    out.parameters.sweepTimeSec = activeDuration;
    out.preSilenceSamples = pre;
    out.sweepSamples = N;
    out.postSilenceSamples = post;
    return out;
}

juce::StringArray SweepGenerator::generationReport (const GeneratedSweeps& g)
{
    const auto total = g.sweep.getNumSamples();
    auto first = "Sweep generated: " + juce::String (total / g.parameters.sampleRate, 2) + "s, " + juce::String (total)
                 + " samples. " + "Inverse: " + juce::String (g.inverse.getNumSamples()) + " samples.";
    if (g.parameters.sweepType == NovakSss)
        first << " (Novak sync'd)";

    return { first, "Zero-cross trim: " + juce::String (g.trimmedSamples) + " samples removed from the active sweep." };
}
