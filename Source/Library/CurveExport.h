#pragma once

#include "CurveFile.h"

#include <utility>
#include <vector>

/** Export of library items for other tools: per curve a folder with a copy of the curve
    file, a CSV table of the harmonic magnitudes and mono 32-bit float WAV files of hFull
    and of every harmonic IR. Synchronous; message thread in the program.
*/

struct ExportReport
{
    int savedCount = 0; // curves written completely
    juce::StringArray failures; // curve names, folder names or destination paths, in the order met
};

/** What an export writes beyond the curve copy, the CSV and the WAV files. */
struct ExportOptions
{
    bool frd = false; // also Name_h1.frd ... Name_h(N-1).frd, for speaker and crossover design tools
    int smoothing = 0; // the CSV and FRD levels smoothed to 1/smoothing octave; 0 leaves them as measured
};

/** Exports a curve file or a library folder (with its whole structure) into dest. */
ExportReport exportItem (const juce::File& item, const juce::File& dest, const ExportOptions& options = {});

/** Recreates folder inside dest (numbered when the name is taken) and exports every curve
    and sub-folder into it; files that are not curves are skipped. A folder reached again
    through a symbolic link, or one that lies inside dest, is not walked.
*/
void exportFolder (const juce::File& folder, const juce::File& dest, ExportReport& report,
                   const ExportOptions& options = {});

/** Writes dest/Name (numbered when taken) holding Name.orvcurve, Name.csv, Name_hFull.wav and
    Name_h1.wav ... Name_h(N-1).wav. Every step runs; true only when all of them succeeded.
    Nothing is created when the curve cannot be loaded. With options.frd, also
    Name_h1.frd ... Name_h(N-1).frd.
*/
bool exportCurve (const juce::File& file, const juce::File& dest, const ExportOptions& options = {});

/** Mono 32-bit float WAV at sampleRate, samples unchanged, replacing the target. False for
    empty samples, a rate the WAV header cannot hold, or a failed write (with the reason).
*/
juce::Result writeWav (const std::vector<float>& samples, double sampleRate, const juce::File& target);

/** The band the CSV covers: the sweep's start and its end (at most the Nyquist frequency),
    or 20 Hz to 20 kHz (at most the Nyquist frequency) when the sweep's band is unusable.
*/
[[nodiscard]] std::pair<double, double> csvBandHz (const DeconvolutionResult& result);

/** The most rows an exported grid has, whatever the stored band. */
constexpr int maximumCsvRows = 1000;

/** The CSV's frequencies: 48 per octave from the sweep's start (at least 1 Hz) up to its end
    (at most the Nyquist frequency), or from 20 Hz to 20 kHz when the sweep's band is
    unusable; at most maximumCsvRows of them.
*/
[[nodiscard]] std::vector<double> csvGridFrequencies (const DeconvolutionResult& result);

/** Level in dB of a harmonic spectrum at frequency f, interpolated linearly in dB between
    the two neighbouring bins; -200 for spectra under 4 floats or a rate that is not positive.
*/
[[nodiscard]] float spectrumLevelDb (const std::vector<float>& spectrum, double f, double sampleRateHz);

/** Where the impulse of harmonic order (1..6) is expected in hFull, in samples, fraction
    kept: linearPeakIndex for h1, ln(order) x T'/R x fs earlier for the harmonics (order 6
    marks h6, the start of the residual). NaN when the sweep's band, duration or rate is
    not positive.
*/
[[nodiscard]] double expectedImpulseIndex (const DeconvolutionResult& result, int order);

/** The levels of harmonic order (1 .. number of spectra - 1) at each ascending frequency as
    the CSV writes them: spectrumLevelDb, or with smoothing >= 1 the 1/smoothing-octave
    power mean of the bins around each frequency.
*/
[[nodiscard]] std::vector<float> csvLevelsDb (const DeconvolutionResult& result, int order,
                                              const std::vector<double>& frequencies, int smoothing = 0);

/** Phase in degrees, in (-180, 180], of harmonic order (1 .. number of IRs - 1) at each
    frequency, referenced to that order's expected impulse (a linear-phase correction of
    the IR's spectrum) and interpolated between the two neighbouring bins as the CSV's
    levels are. 0 where the order has no spectrum or no level.
*/
[[nodiscard]] std::vector<double> phaseDegrees (const DeconvolutionResult& result, int order,
                                                const std::vector<double>& frequencies);

/** Writes one harmonic order as an FRD text file: '*' comment lines (program, curve name,
    order, sweep, smoothing when there is one, export date, column names), then
    "frequency<TAB>level<TAB>phase" lines on the CSV's grid with the CSV's levels (smoothed
    as the CSV's are; the phase never is). UTF-8, CR LF.
*/
juce::Result writeFrd (const DeconvolutionResult& result, int order, const juce::String& curveName,
                       const juce::File& target, juce::Time exportTime = juce::Time::getCurrentTime(),
                       int smoothing = 0);
