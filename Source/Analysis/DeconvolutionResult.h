#pragma once

#include "SweepGenerator.h"

#include <juce_core/juce_core.h>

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

class AnalysisCache;
class ResultSummary;

/** One analysed capture. harmonicIrs, harmonicSpectra and windows have 7 entries once
    separated: [0] unused, [1] h1 (linear), [2..5] h2..h5, [6] the h6+ residual.
*/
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
    /** The recording (one of the recordings of an average) reached clippingLevel: its
        distortion is the input's, not the chain's. Not kept in curve files.
    */
    bool inputClipped = false;

    /** A recorded sample at or above this fraction of full scale counts as clipped. */
    static constexpr float clippingLevel = 0.999f;

    /** Whether any of the n samples reaches clippingLevel in magnitude. */
    [[nodiscard]] static bool reachesClipping (const float* samples, int n);
    /** What the plots draw of it, made off the message thread by the engine's worker; null
        for results made elsewhere (the plots then summarise them themselves). Valid only while
        its describes() holds.
    */
    std::shared_ptr<const ResultSummary> summary;

    /** Rebuilds harmonicSpectra from harmonicIrs: entry k holds the full interleaved
        re/im output (2*M floats, M = next power of two of the IR length) of a real-only
        forward FFT; empty IRs give empty spectra; entry 0 is left as it is.
    */
    void computeHarmonicSpectra (AnalysisCache* cache = nullptr);

    /** Multiplies hFull, every IR and every spectrum by gain. */
    void applyGain (float gain);

    /** Writes this result as a curve file through the checked writer, replacing the target.
        Fails with the reason, leaving any existing target untouched, when the write fails or
        the result could not be read back (no hFull, fewer than 2 or more than 64 IR entries,
        no positive sample rate). The curve file format belongs to the library layer, which
        implements this.
    */
    juce::Result saveToFile (const juce::File& target) const;

    /** Reads and validates a curve file; null when it is missing, unreadable or malformed.
        Recomputes the spectra. Implemented by the library layer.
    */
    [[nodiscard]] static std::shared_ptr<DeconvolutionResult> loadFromFile (const juce::File& file);

    /** Writes the magnitude of every harmonic order on a 48-points-per-octave grid as CSV
        (UTF-8, CR LF) through the checked writer, smoothed to 1/smoothing octave when smoothing
        is 1 or more (the header's first cell says so); fails with the reason. Implemented by
        the library layer with the other exports.
    */
    juce::Result writeCsv (const juce::File& target, int smoothing = 0) const;
};
