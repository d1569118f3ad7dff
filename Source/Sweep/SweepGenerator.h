#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

enum SweepType
{
    FarinaEss = 0,
    NovakSss = 1
};

enum FadeShape
{
    Linear = 0,
    Tukey = 1
};

/** One sweep design record. Sample rate, bit depth and buffer size mirror the open
    audio device; everything else is the user's design.
*/
struct SweepParameters
{
    int sweepType = FarinaEss;
    double startFrequencyHz = 20.0;
    double endFrequencyHz = 20000.0;
    double sweepTimeSec = 0.5;
    double preSilenceSec = 0.0;
    double postSilenceSec = 0.01;
    double fadeInSec = 0.05;
    double fadeOutSec = 0.01;
    double irWindowFadeSec = 0.005;
    int fadeShape = Tukey;
    double levelDbfs = -3.0;
    double sampleRate = 48000.0;
    int bitDepth = 24;
    int bufferSize = 512;

    /** The device rates the program works at. */
    static constexpr double minimumSampleRate = 8000.0;
    static constexpr double maximumSampleRate = 768000.0;

    /** The longest sweep buffer (pre-silence + sweep + post-silence): 2^24 samples, 87 s at
        192 kHz, 349 s at 48 kHz. It bounds every buffer and FFT that a run allocates.
    */
    static constexpr juce::int64 maximumBufferSamples = (juce::int64) 1 << 24;

    /** The messages of every failing rule, in rule order; empty when the record is valid. */
    [[nodiscard]] juce::StringArray validate() const;
    [[nodiscard]] bool isValid() const { return validate().isEmpty(); }

    /** The sweep buffer's length in samples as generate rounds it (before its zero-cross
        trim, which keeps the length), in 64 bits; -1 when a duration or the rate is not a
        finite number or the length does not fit 2^62.
    */
    [[nodiscard]] juce::int64 bufferSamples() const;
};

/** The shared read-only defaults, built once on first use. */
const SweepParameters& defaultParameters();

/** Holds the current sweep design; read and written as a whole. */
class SettingsModel final
{
public:
    SettingsModel()
        : parameters (defaultParameters())
    {
    }

    [[nodiscard]] SweepParameters read() const { return parameters; }
    void write (const SweepParameters& newParameters) { parameters = newParameters; }

private:
    SweepParameters parameters;
};

class SweepGenerator final
{
public:
    struct GeneratedSweeps
    {
        SweepParameters parameters = defaultParameters();
        juce::AudioBuffer<float> sweep;
        juce::AudioBuffer<float> inverse;
        double sweepRateSec = 0.0;
        juce::AudioBuffer<float> inverseSpectrum;
        int preSilenceSamples = 0;
        int sweepSamples = 0;
        int postSilenceSamples = 0;
        int trimmedSamples = 0;
        std::vector<float> irWindowFade;
        double deconvolutionScale = 1.0;
    };

    /** Builds the played sweep, its inverse filter and everything the engine derives
        from them. Pure: safe on any thread. Does not validate; callers do. A record whose
        buffer would exceed SweepParameters::maximumBufferSamples gives an empty pair.
        Costs one exp and sin per sweep sample, plus M/2 bins of trigonometry for Novak.
    */
    [[nodiscard]] static GeneratedSweeps generate (const SweepParameters& parameters);

    /** The two report lines shown to the user after a generation. */
    [[nodiscard]] static juce::StringArray generationReport (const GeneratedSweeps& sweeps);

    /** FFT length M of the Novak inverse spectrum: the next power of two that holds the
        linear convolution of a sweep-buffer-long recording with the inverse filter.
    */
    [[nodiscard]] static int novakSpectrumSize (int bufferSamples, int sweepSamples);

    /** The raised-cosine fade-in of the harmonic extraction windows, round(rate * fadeSec)
        samples rising from 0; each window's tail takes 1 minus it.
    */
    [[nodiscard]] static std::vector<float> windowFade (double sampleRate, double fadeSec);
};
