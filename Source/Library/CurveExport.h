#pragma once

#include "CurveFile.h"
#include "DistortionTable.h"
#include "LevelSeries.h"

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

/** Writes a distortion table: "#" comment lines, then
    freq_Hz,h2_pct,...,h6_pct,thd_pct,noise_pct,unresolved; empty cells for orders that are not
    counted and where there is no noise floor. UTF-8, CR LF.
*/
juce::Result writeDistortionCsv (const DistortionTable& table, const juce::File& target);

/** Writes a level series' steps as read at its atHz: "#" comment lines, then
    level_dBFS,h1_dB,out_dB,compression_dB,thd_pct,h2_pct,h3_pct,h4_pct,h5_pct,h6plus_pct,clipped,
    one row per step; empty cells where an order is not counted or there is no reading. UTF-8,
    CR LF.
*/
juce::Result writeLevelSeriesCsv (const LevelSeries& series, const juce::File& target);

/** Writes the highest levels of a level series: "#" comment lines, then
    freq_Hz,level_at_1pct_dBFS,level_at_3pct_dBFS,level_at_10pct_dBFS,out_at_1pct_dB,out_at_3pct_dB,
    out_at_10pct_dB, one row per third-octave frequency; empty cells where the series does not
    reach the THD. UTF-8, CR LF.
*/
juce::Result writeMaxLevelCsv (const LevelSeries& series, const juce::File& target);

/** Level in dB of a harmonic spectrum at frequency f, interpolated linearly in dB between
    the two neighbouring bins; -200 for spectra under 4 floats or a rate that is not positive.
*/
[[nodiscard]] float spectrumLevelDb (const std::vector<float>& spectrum, double f, double sampleRateHz);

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
