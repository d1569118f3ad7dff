#pragma once

#include "CurveFile.h"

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

/** Exports a curve file or a library folder (with its whole structure) into dest. */
ExportReport exportItem (const juce::File& item, const juce::File& dest);

/** Recreates folder inside dest (numbered when the name is taken) and exports every curve
    and sub-folder into it; files that are not curves are skipped. A folder reached again
    through a symbolic link, or one that lies inside dest, is not walked.
*/
void exportFolder (const juce::File& folder, const juce::File& dest, ExportReport& report);

/** Writes dest/Name (numbered when taken) holding Name.orvcurve, Name.csv, Name_hFull.wav and
    Name_h1.wav ... Name_h(N-1).wav. Every step runs; true only when all of them succeeded.
    Nothing is created when the curve cannot be loaded.
*/
bool exportCurve (const juce::File& file, const juce::File& dest);

/** Mono 32-bit float WAV at sampleRate, samples unchanged, replacing the target. False for
    empty samples, a rate the WAV header cannot hold, or a failed write.
*/
bool writeWav (const std::vector<float>& samples, double sampleRate, const juce::File& target);

/** The CSV's frequencies: 48 per octave from the sweep's start up to its end (at most the
    Nyquist frequency), or from 20 Hz to 20 kHz when the sweep's band is unusable.
*/
[[nodiscard]] std::vector<double> csvGridFrequencies (const DeconvolutionResult& result);

/** Level in dB of a harmonic spectrum at frequency f, interpolated linearly in dB between
    the two neighbouring bins; -200 for spectra under 4 floats or a rate that is not positive.
*/
[[nodiscard]] float spectrumLevelDb (const std::vector<float>& spectrum, double f, double sampleRateHz);
