/*
 * Tests exporting saved curves to folders. Each exported curve gets a copy of its .orvcurve, a CSV
 * of harmonic levels on a 48-points-per-octave grid, and one mono float WAV per impulse response.
 * The anonymous-namespace helpers build a result whose levels are known in closed form and read
 * the outputs back: readCsv splits a CSV into raw text, lines and cells, readWav decodes the first
 * channel of a WAV, and fileNames lists a folder. Each test works inside its own TempFolder. It
 * calls writeCsv, spectrumLevelDb, FrequencyGrid::logarithmic, exportItem or writeMonoFloatWav,
 * then checks files, names, and the report's savedCount and failures.
 */
#include "CurveExport.h"
#include "CurveTestUtils.h"
#include "FrequencyGrid.h"
#include "WavFiles.h"
#include "TestUtils.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <regex>

namespace
{
// Returns length zeros with gain placed at index at; at must be below length.
std::vector<float> impulse (size_t length, size_t at, float gain)
{
    std::vector<float> ir (length, 0.0f);
    ir[at] = gain;
    return ir;
}

/** h1 a unit impulse (0 dB), h2 half of one (-6.021 dB), h3 a delayed double impulse
    (+6.021 dB), h4 empty, h5 a single sample, h6 empty: every level known in closed form.
*/
DeconvolutionResult knownImpulses()
{
    // Keeps smallResult and replaces only the IRs; index 0 stays empty and is not one of the
    // exported h1 to h6. Spectra are recomputed so the CSV follows the new IRs: 20·log10(0.5) =
    // -6.021 dB and 20·log10(2) = +6.021 dB.
    auto r = testutils::smallResult();
    r.harmonicIrs = { {}, impulse (8, 0, 1.0f), impulse (4, 0, 0.5f), impulse (16, 3, 2.0f), {}, { 2.0f }, {} };
    r.computeHarmonicSpectra();
    return r;
}

struct CsvTable
{
    // The whole file as text, kept so that line endings and a leading byte-order mark can be
    // checked.
    juce::String raw;
    // Lines are split on LF only, so each one still ends with its CR.
    juce::StringArray lines;
    // The cells of each line, split on commas after the trailing CR is removed.
    std::vector<juce::StringArray> rows;
};

CsvTable readCsv (const juce::File& file)
{
    CsvTable t;
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    t.raw = bytes.toString();
    t.lines = juce::StringArray::fromTokens (t.raw, "\n", "");
    // If splitting leaves an empty last entry after the final LF, it is dropped so lines.size()
    // counts only written lines: 480 for a header plus 479 rows.
    if (t.lines.size() > 0 && t.lines[t.lines.size() - 1].isEmpty())
        t.lines.remove (t.lines.size() - 1);
    for (const auto& line : t.lines)
        t.rows.push_back (juce::StringArray::fromTokens (line.trimCharactersAtEnd ("\r"), ",", ""));
    return t;
}

struct WavData
{
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    double rate = 0.0;
    std::vector<float> samples;
};

WavData readWav (const juce::File& file)
{
    WavData w;
    juce::WavAudioFormat format;
    // The reader owns the released stream (the true argument). A null reader, for a missing or
    // non-WAV file, returns the zeroed WavData so the field checks fail instead of dereferencing
    // null.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return w;
    w.channels = (int) reader->numChannels;
    w.bits = (int) reader->bitsPerSample;
    w.isFloat = reader->usesFloatingPointData;
    w.rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Only channel 0 is copied into samples, which is enough because the exported files are
    // expected to be mono.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    w.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return w;
}

juce::StringArray fileNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    // A case-sensitive sort makes the comparisons against expected lists independent of the
    // filesystem's listing order.
    names.sort (false);
    return names;
}
} // namespace

TEST (CurveExport, CsvOfTheDefaultLoopBackHas479RowsOnThe48PerOctaveGrid)
{
    testutils::TempFolder tmp;
    const auto file = tmp.child ("Run.csv");
    ASSERT_TRUE (testutils::defaultLoopBack()->writeCsv (file));

    const auto csv = readCsv (file);
    EXPECT_FALSE (csv.raw.startsWith ("\xef\xbb\xbf")) << "no byte-order mark";
    EXPECT_TRUE (csv.raw.endsWith ("\r\n"));
    // Deleting every CR LF pair and then finding no leftover CR or LF proves there is no bare line
    // ending anywhere.
    EXPECT_EQ (csv.raw.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends with CR LF";

    // One header plus 479 rows. Over 20 Hz to 20 kHz, 48·log2(1000) ≈ 478.4, so there are 478
    // steps after 20 Hz, and the last row is 20·2^(478/48) ≈ 19896.974 Hz.
    ASSERT_EQ (csv.lines.size(), 480);
    EXPECT_EQ (csv.rows[0].joinIntoString (","), "freq_Hz,h1_dB,h2_dB,h3_dB,h4_dB,h5_dB,h6_dB");
    EXPECT_EQ (csv.rows[1][0], "20.000");
    EXPECT_EQ (csv.rows[479][0], "19896.974");

    // Every cell, the frequency included, must have exactly three decimals and an optional minus
    // sign.
    const std::regex number (R"(-?\d+\.\d{3})");
    for (size_t i = 1; i < csv.rows.size(); ++i)
    {
        ASSERT_EQ (csv.rows[i].size(), 7) << csv.lines[(int) i];
        for (const auto& value : csv.rows[i])
            ASSERT_TRUE (std::regex_match (value.toStdString(), number)) << csv.lines[(int) i];
    }
}

TEST (CurveExport, CsvLevelsOfKnownImpulses)
{
    testutils::TempFolder tmp;
    const auto file = tmp.child ("known.csv");
    ASSERT_TRUE (knownImpulses().writeCsv (file));

    const auto csv = readCsv (file);
    // Levels for h1 to h6. Every row is the same because an impulse at any delay has a flat
    // magnitude; h4 to h6 all read the -200 dB floor.
    const juce::StringArray expected { "0.000", "-6.021", "6.021", "-200.000", "-200.000", "-200.000" };
    ASSERT_EQ (csv.rows.size(), 480u);
    for (size_t i = 1; i < csv.rows.size(); ++i)
    {
        auto levels = csv.rows[i];
        // Drops the frequency column so that only the six levels are compared.
        levels.remove (0);
        ASSERT_EQ (levels, expected) << csv.lines[(int) i];
    }
}

TEST (CurveExport, LevelsInterpolateInDecibelsBetweenBins)
{
    // Bins 0, 1, 2 (Nyquist) at 0, 20 and 40 dB; 8 floats, 4 bins of 1 Hz at 4 Hz sampling.
    const std::vector<float> rising { 1.0f, 0.0f, 10.0f, 0.0f, 100.0f, 0.0f, 7.0f, 7.0f };
    // Bin 1 is silent here, so its level is taken as -200 dB.
    const std::vector<float> hole { 1.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f };

    struct Case
    {
        const char* label;
        const std::vector<float>* spectrum;
        double f, fs;
        float expected;
    };
    const std::vector<float> tooShort { 1.0f, 0.0f };
    // Interpolation is in dB. Halfway between 0 and 20 dB gives 10, not the 20·log10(5.5) ≈ 14.8
    // that linear magnitudes would give. 1.25 Hz gives 20 + 0.25·20 = 25, and the silent bin gives
    // (0 - 200)/2 = -100. Past Nyquist the level stays at the last bin, ignoring the extra floats
    // 7, 7.
    const Case cases[] = {
        { "on bin 0", &rising, 0.0, 4.0, 0.0f },
        { "halfway to bin 1", &rising, 0.5, 4.0, 10.0f },
        { "on bin 1", &rising, 1.0, 4.0, 20.0f },
        { "a quarter past bin 1", &rising, 1.25, 4.0, 25.0f },
        { "at Nyquist", &rising, 2.0, 4.0, 40.0f },
        { "beyond Nyquist stays there", &rising, 3.5, 4.0, 40.0f },
        { "a silent bin counts as -200", &hole, 0.5, 4.0, -100.0f },
        { "fewer than 4 floats", &tooShort, 1.0, 4.0, -200.0f },
        { "no sample rate", &rising, 1.0, 0.0, -200.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (spectrumLevelDb (*c.spectrum, c.f, c.fs), c.expected, 1e-4f) << c.label;
}

TEST (CurveExport, GridFollowsTheSweepBandWithinNyquist)
{
    struct Case
    {
        const char* label;
        double start, end, fs;
        double expectedStart, expectedEnd;
        size_t rows;
    };
    // Rows = floor(48·log2(end/start)) + 1. That gives 479 for 20 Hz to 20 kHz, 491 for 20 Hz to
    // 24 kHz (Nyquist at 48 kHz), 463 for 20 Hz to 16 kHz and 49 for one octave. A start that is
    // zero, NaN or not below the end falls back to 20 Hz to 20 kHz, and the end is cut at half the
    // rate.
    const Case cases[] = {
        { "20 Hz to 20 kHz at 48 kHz", 20.0, 20000.0, 48000.0, 20.0, 20000.0, 479 },
        { "start 0 falls back to 20 Hz to 20 kHz", 0.0, 20000.0, 48000.0, 20.0, 20000.0, 479 },
        { "start at the end falls back", 1000.0, 1000.0, 48000.0, 20.0, 20000.0, 479 },
        { "start above the end falls back", 2000.0, 1000.0, 48000.0, 20.0, 20000.0, 479 },
        { "an end above Nyquist is cut", 20.0, 30000.0, 48000.0, 20.0, 24000.0, 491 },
        { "the fallback stops at Nyquist too", 0.0, 20000.0, 32000.0, 20.0, 16000.0, 463 },
        { "a NaN start falls back", std::nan (""), 20000.0, 48000.0, 20.0, 20000.0, 479 },
        { "one octave", 100.0, 200.0, 48000.0, 100.0, 200.0, 49 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        DeconvolutionResult r;
        r.sampleRateHz = c.fs;
        r.parameters.startFrequencyHz = c.start;
        r.parameters.endFrequencyHz = c.end;
        const auto grid = FrequencyGrid::logarithmic (r);
        ASSERT_EQ (grid.size(), c.rows);
        EXPECT_EQ (grid.front(), c.expectedStart);
        // The last point may not exceed the end (the 1e-12 tolerance absorbs rounding), yet one
        // more 1/48-octave step must pass it.
        EXPECT_LE (grid.back(), c.expectedEnd * (1.0 + 1e-12));
        EXPECT_GT (grid.back() * std::pow (2.0, 1.0 / 48.0), c.expectedEnd)
            << "the last point is the last one below the end";
        // Every case has at least 49 points, so grid[48] exists and must lie exactly one octave
        // above the first point.
        EXPECT_NEAR (grid[48] / grid[0], 2.0, 1e-12) << "48 points per octave";
    }

    // A default result has no rate and no band, so the grid is empty.
    DeconvolutionResult noRate;
    EXPECT_TRUE (FrequencyGrid::logarithmic (noRate).empty()) << "no rate, no band: a header only";
}

TEST (CurveExport, ACurveBecomesAFolderOfCopyCsvAndWavFiles)
{
    testutils::TempFolder tmp;
    const auto result = testutils::defaultLoopBack();
    // The curve sits in its own library folder, kept apart from the export destination.
    const auto curve = tmp.child ("library/Run.orvcurve");
    curve.getParentDirectory().createDirectory();
    ASSERT_TRUE (result->saveToFile (curve));
    const auto dest = tmp.child ("dest");
    ASSERT_TRUE (dest.createDirectory().wasOk());

    const auto report = exportItem (curve, dest);
    EXPECT_EQ (report.savedCount, 1);
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures.joinIntoString (", ");

    const auto folder = dest.getChildFile ("Run");
    // The folder takes the curve's base name. The files are the copy, the CSV, h1 to h6 and hFull,
    // in case-sensitive sorted order.
    EXPECT_EQ (fileNames (folder),
               juce::StringArray ({ "Run.csv", "Run.orvcurve", "Run_h1.wav", "Run_h2.wav", "Run_h3.wav", "Run_h4.wav",
                                    "Run_h5.wav", "Run_h6.wav", "Run_hFull.wav" }));
    EXPECT_TRUE (folder.getChildFile ("Run.orvcurve").hasIdenticalContentTo (curve));
    EXPECT_EQ (readCsv (folder.getChildFile ("Run.csv")).lines.size(), 480);

    // Every WAV must be mono 32-bit float at 48 kHz, with samples bit-identical to the result's.
    const auto check = [] (const juce::File& wavFile, const std::vector<float>& samples)
    {
        SCOPED_TRACE (wavFile.getFileName());
        const auto wav = readWav (wavFile);
        EXPECT_EQ (wav.channels, 1);
        EXPECT_EQ (wav.bits, 32);
        EXPECT_TRUE (wav.isFloat);
        EXPECT_EQ (wav.rate, 48000.0);
        EXPECT_EQ (wav.samples, samples) << "samples unchanged";
    };
    check (folder.getChildFile ("Run_hFull.wav"), result->hFull);
    for (int k = 1; k <= 6; ++k)
        check (folder.getChildFile ("Run_h" + juce::String (k) + ".wav"), result->harmonicIrs[(size_t) k]);

    // Again into the same place: a numbered folder, files still named after the curve.
    EXPECT_EQ (exportItem (curve, dest).savedCount, 1);
    EXPECT_TRUE (dest.getChildFile ("Run(2)/Run.csv").existsAsFile());
    EXPECT_TRUE (dest.getChildFile ("Run(2)/Run_h6.wav").existsAsFile());
}

TEST (CurveExport, AFolderKeepsItsStructureAndSkipsOtherFiles)
{
    testutils::TempFolder tmp;
    // Set holds two readable curves (one nested in Sub), an unreadable curve, a text file, a
    // dot-file and an empty folder.
    const auto set = tmp.child ("library/Set");
    ASSERT_TRUE (set.getChildFile ("Sub").createDirectory().wasOk());
    ASSERT_TRUE (set.getChildFile ("Empty").createDirectory().wasOk());
    ASSERT_TRUE (testutils::writeCurve (set.getChildFile ("A.orvcurve")));
    ASSERT_TRUE (testutils::writeCurve (set.getChildFile ("Sub/B.orvcurve")));
    ASSERT_TRUE (set.getChildFile ("Bad.orvcurve").replaceWithText ("not a curve"));
    ASSERT_TRUE (set.getChildFile ("notes.txt").replaceWithText ("not a curve either"));
    ASSERT_TRUE (set.getChildFile (".orvorder.json").replaceWithText ("{\"order\": []}"));
    const auto dest = tmp.child ("dest");
    ASSERT_TRUE (dest.createDirectory().wasOk());

    const auto report = exportItem (set, dest);
    EXPECT_EQ (report.savedCount, 2);
    // The unreadable curve is reported by its base name, without the extension.
    EXPECT_EQ (report.failures, juce::StringArray ({ "Bad" }));
    // Empty is recreated as an empty folder, so the structure is kept even where no curve lives.
    EXPECT_EQ (fileNames (dest.getChildFile ("Set")), juce::StringArray ({ "A", "Empty", "Sub" }))
        << "no folder for the unreadable curve, no other files";
    EXPECT_TRUE (dest.getChildFile ("Set/A/A_hFull.wav").existsAsFile());
    EXPECT_TRUE (dest.getChildFile ("Set/Sub/B/B.orvcurve").existsAsFile());
}

TEST (CurveExport, InvalidDestinationsAreReportedByPath)
{
    testutils::TempFolder tmp;
    const auto folder = tmp.child ("library/Set");
    ASSERT_TRUE (folder.getChildFile ("Inner").createDirectory().wasOk());
    const auto curve = folder.getChildFile ("A.orvcurve");
    ASSERT_TRUE (testutils::writeCurve (curve));
    const auto aFile = tmp.child ("a file");
    ASSERT_TRUE (aFile.replaceWithText ("x"));

    // Each destination is refused before anything is written: it is a file, it does not exist, it
    // is the item itself, or it lies inside the item. The failure entry is the destination's full
    // path.
    const std::tuple<const char*, juce::File, juce::File> cases[] = {
        { "a file, not a folder", curve, aFile },
        { "a missing folder", curve, tmp.child ("missing") },
        { "the folder itself", folder, folder },
        { "a folder inside the item", folder, folder.getChildFile ("Inner") },
    };
    for (const auto& [label, item, dest] : cases)
    {
        SCOPED_TRACE (label);
        const auto report = exportItem (item, dest);
        EXPECT_EQ (report.savedCount, 0);
        EXPECT_EQ (report.failures, juce::StringArray (dest.getFullPathName()));
    }
    EXPECT_EQ (fileNames (folder), juce::StringArray ({ "A.orvcurve", "Inner" })) << "nothing was written";
    EXPECT_FALSE (tmp.child ("missing").exists());

    // A missing item is reported by its base name, not by the destination.
    EXPECT_EQ (exportItem (tmp.child ("Gone.orvcurve"), tmp.get()).failures, juce::StringArray ("Gone"));
}

TEST (CurveExport, AnEmptyHarmonicLeavesTheCurveIncomplete)
{
    testutils::TempFolder tmp;
    auto r = knownImpulses();
    const auto curve = tmp.child ("Sparse.orvcurve");
    // knownImpulses still saves with h4 and h6 empty; only the export treats the curve as
    // incomplete.
    ASSERT_TRUE (r.saveToFile (curve));
    const auto dest = tmp.child ("dest");
    ASSERT_TRUE (dest.createDirectory().wasOk());

    // h4 and h6 are empty: no WAV for them, so the curve counts as not saved.
    const auto report = exportItem (curve, dest);
    EXPECT_EQ (report.savedCount, 0);
    EXPECT_EQ (report.failures, juce::StringArray ("Sparse"));
    EXPECT_EQ (fileNames (dest.getChildFile ("Sparse")),
               juce::StringArray ({ "Sparse.csv", "Sparse.orvcurve", "Sparse_h1.wav", "Sparse_h2.wav", "Sparse_h3.wav",
                                    "Sparse_h5.wav", "Sparse_hFull.wav" }))
        << "what could be written stays";
}

TEST (CurveExport, LinksInsideAnExportedFolderAreWalkedOnce)
{
    testutils::TempFolder tmp;
    const auto set = tmp.child ("library/Set");
    ASSERT_TRUE (set.createDirectory().wasOk());
    ASSERT_TRUE (testutils::writeCurve (set.getChildFile ("A.orvcurve")));
    const auto dest = tmp.child ("dest");
    ASSERT_TRUE (dest.createDirectory().wasOk());
    // createSymbolicLink makes the link at its argument pointing to the file it is called on. So
    // Set/up points back to Set itself, and Set/out points to the destination.
    ASSERT_TRUE (set.createSymbolicLink (set.getChildFile ("up"), true));
    ASSERT_TRUE (dest.createSymbolicLink (set.getChildFile ("out"), true));

    const auto report = exportItem (set, dest);
    EXPECT_EQ (report.savedCount, 1);
    EXPECT_TRUE (report.failures.isEmpty());
    EXPECT_TRUE (dest.getChildFile ("Set/A/A.csv").existsAsFile());
    EXPECT_FALSE (dest.getChildFile ("Set/up").exists()) << "already exported";
    EXPECT_FALSE (dest.getChildFile ("Set/out/Set").exists()) << "the output is never walked";
}

TEST (CurveExport, WavFilesNeedSamplesAndARateTheHeaderCanHold)
{
    testutils::TempFolder tmp;
    // Each refused call must return false and leave no file behind. 1e12 Hz is beyond what the WAV
    // header's rate can hold.
    const std::tuple<const char*, std::vector<float>, double> refused[] = {
        { "no samples", {}, 48000.0 },
        { "rate 0", { 1.0f }, 0.0 },
        { "negative rate", { 1.0f }, -48000.0 },
        { "NaN rate", { 1.0f }, std::nan ("") },
        { "rate beyond the header", { 1.0f }, 1e12 },
    };
    for (const auto& [label, samples, rate] : refused)
    {
        SCOPED_TRACE (label);
        EXPECT_FALSE (writeMonoFloatWav (tmp.child ("x.wav"), samples.data(), (int) samples.size(), rate));
        EXPECT_FALSE (tmp.child ("x.wav").exists());
    }

    const auto file = tmp.child ("ok.wav");
    // About 19 kB of old text. Afterwards, the small size shows the file was replaced rather than
    // appended to.
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("longer old content ", 1000)));
    const std::vector<float> samples { 0.5f, -0.25f, 1.5f };
    ASSERT_TRUE (writeMonoFloatWav (file, samples.data(), (int) samples.size(), 96000.0));
    const auto wav = readWav (file);
    // 1.5 survives unclipped because the samples are stored as floats.
    EXPECT_EQ (wav.samples, samples) << "replaced, not appended; values beyond 1 kept";
    EXPECT_EQ (wav.rate, 96000.0);
    // Three samples plus the header fit well under 200 bytes.
    EXPECT_LT (file.getSize(), 200);
}
