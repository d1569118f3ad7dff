// kalvor's FRD files and distortion tables, read as another tool reads them: a pure delay
// must give zero phase, a polynomial its closed-form harmonic phases, the table's kilohertz
// row the THD that info prints, and the noise column of a linear chain what its h2 reads.

#include "AnalysisTestUtils.h"
#include "ChainSimulation.h"
#include "CliTestUtils.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>

using analysistest::analyse;
using analysistest::BandPowers;
using analysistest::designs;
using analysistest::farina;
using analysistest::maxPhaseError;
using analysistest::novak;
using analysistest::polynomial;
using analysistest::sweepOf;
using analysistest::theoryAt;
using analysistest::thirdOctaveBands;
using analysistest::withPostSilence;
using clitest::kalvor;

namespace
{
/** An FRD file read strictly: '*' lines only before the first data line, then exactly three
    numbers per line separated by tabs.
*/
struct Frd
{
    juce::StringArray comments;
    std::vector<double> frequencies, levels, phases;
    juce::StringArray levelTexts;
};

Frd readFrdStrictly (const juce::File& file)
{
    Frd frd;
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.endsWith ("\r\n"));
    auto lines = juce::StringArray::fromTokens (text, "\n", "");
    EXPECT_EQ (lines[lines.size() - 1], "");
    lines.remove (lines.size() - 1);

    for (auto line : lines)
    {
        EXPECT_TRUE (line.endsWith ("\r")) << "line without CR LF: " << line;
        line = line.trimCharactersAtEnd ("\r");
        if (line.startsWith ("*"))
        {
            EXPECT_TRUE (frd.frequencies.empty()) << "comment after the data: " << line;
            frd.comments.add (line);
            continue;
        }

        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        EXPECT_EQ (fields.size(), 3) << line;
        double values[3] = {};
        for (int i = 0; i < std::min (3, fields.size()); ++i)
        {
            char* end = nullptr;
            const auto s = fields[i].toStdString();
            values[i] = std::strtod (s.c_str(), &end);
            // strtod also reads "nan" and "inf", which no FRD reader takes for a number.
            EXPECT_TRUE (! s.empty() && end == s.c_str() + s.size() && std::isfinite (values[i]))
                << "not a number: \"" << s << "\"";
        }
        frd.frequencies.push_back (values[0]);
        frd.levels.push_back (values[1]);
        frd.phases.push_back (values[2]);
        frd.levelTexts.add (fields[1]);
    }
    return frd;
}

/** Column `column` of a CSV (header line first), as written. */
juce::StringArray csvColumn (const juce::File& file, int column)
{
    juce::StringArray values;
    auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    while (lines.size() > 0 && lines[0].startsWith ("#"))
        lines.remove (0);
    for (int i = 1; i < lines.size(); ++i)
        values.add (juce::StringArray::fromTokens (lines[i], ",", "")[column]);
    return values;
}

/** A distortion CSV as kalvor writes it, by column name; empty cells read as NaN. */
std::map<juce::String, std::vector<double>> readDistortionCsv (const juce::File& file)
{
    std::map<juce::String, std::vector<double>> columns;
    auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    while (lines.size() > 0 && lines[0].startsWith ("#"))
        lines.remove (0);
    const auto names = juce::StringArray::fromTokens (lines[0], ",", "");
    for (int n = 1; n < lines.size(); ++n)
    {
        const auto cells = juce::StringArray::fromTokens (lines[n], ",", "");
        EXPECT_EQ (cells.size(), names.size()) << lines[n];
        for (int c = 0; c < names.size(); ++c)
            columns[names[c]].push_back (cells[c].isEmpty() ? std::numeric_limits<double>::quiet_NaN()
                                                            : cells[c].getDoubleValue());
    }
    return columns;
}

double decibels (double ratio) { return 20.0 * std::log10 (ratio); }
} // namespace

//==============================================================================
TEST (FrdExport, PureDelayGivesZeroPhaseOverTheBandThroughKalvor)
{
    constexpr int delay = 123;
    for (const auto& design : designs())
    {
        SCOPED_TRACE (design.label);
        testutils::TempFolder tmp;
        const auto g = SweepGenerator::generate (design.parameters);
        const auto length = g.sweep.getNumSamples();
        const auto recording = chain::apply (g.sweep.getReadPointer (0), length, { 1.0 }, delay, 0.0, 1000);
        ASSERT_TRUE (writeMonoFloatWav (tmp.child ("rec.wav"), recording.data(), (int) recording.size(), 48000.0));

        auto analyzeArgs =
            juce::StringArray { "analyze", "rec.wav", "--latency", juce::String (delay), "--curve", "Delay.orvcurve" };
        analyzeArgs.addArray (design.options);
        const auto a = kalvor (analyzeArgs, tmp.get());
        ASSERT_EQ (a.exitCode, 0) << a.err;
        ASSERT_TRUE (tmp.child ("out").createDirectory().wasOk());
        const auto e = kalvor ({ "export", "Delay.orvcurve", "out", "--frd" }, tmp.get());
        ASSERT_EQ (e.exitCode, 0) << e.err;

        const auto folder = tmp.child ("out/Delay");
        for (int order = 1; order <= 6; ++order)
        {
            SCOPED_TRACE ("h" + std::to_string (order));
            const auto frd = readFrdStrictly (folder.getChildFile ("Delay_h" + juce::String (order) + ".frd"));
            ASSERT_GE (frd.comments.size(), 6);
            EXPECT_TRUE (frd.comments[0].startsWith ("* ORV Kalvor ")) << frd.comments[0];
            EXPECT_EQ (frd.comments[1], "* Curve: Delay");
            EXPECT_TRUE (frd.comments[2].startsWith ("* Harmonic order: " + juce::String (order)));
            EXPECT_TRUE (frd.comments.joinIntoString ("\n").contains ("Hz to 20000.000 Hz"));
            EXPECT_TRUE (frd.comments.joinIntoString ("\n").contains ("* Exported: "));
            EXPECT_EQ (frd.comments[frd.comments.size() - 1], "* Freq(Hz) SPL(dB) Phase(degrees)");

            // The CSV's grid and the CSV's levels, character for character.
            const auto csvFrequencies = csvColumn (folder.getChildFile ("Delay.csv"), 0);
            const auto csvLevels = csvColumn (folder.getChildFile ("Delay.csv"), order);
            ASSERT_EQ ((int) frd.frequencies.size(), csvFrequencies.size());
            EXPECT_EQ (frd.levelTexts, csvLevels);
            for (size_t i = 0; i < frd.frequencies.size(); ++i)
            {
                EXPECT_EQ (frd.frequencies[i], csvFrequencies[(int) i].getDoubleValue());
                if (i > 0)
                {
                    EXPECT_GT (frd.frequencies[i], frd.frequencies[i - 1]);
                }
                EXPECT_GT (frd.phases[i], -180.0);
                EXPECT_LE (frd.phases[i], 180.0);
            }

            if (order == 1)
            {
                const auto error = maxPhaseError (frd.frequencies, frd.phases, design.flatFromHz, 16000.0,
                                                  [] (double) { return 0.0; });
                std::cout << "[ measured ] " << design.label << ": pure delay, h1 |phase| <= " << error.get()
                          << " degrees over " << design.flatFromHz << " Hz .. 16 kHz (" << error.compared()
                          << " points)" << std::endl;
                EXPECT_GT (error.compared(), (size_t) 200);
                EXPECT_LT (error.get(), 1.0);
            }
        }
    }
}

TEST (FrdExport, WithoutTheOptionNothingChanges)
{
    testutils::TempFolder tmp;
    const auto g = SweepGenerator::generate (defaultParameters());
    ASSERT_TRUE (analyse (g, sweepOf (g)).saveToFile (tmp.child ("Run.orvcurve")));
    ASSERT_TRUE (tmp.child ("out").createDirectory().wasOk());

    const auto r = kalvor ({ "export", "Run.orvcurve", "out" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (tmp.child ("out/Run").findChildFiles (juce::File::findFiles, false, "*.frd").size(), 0);
    EXPECT_EQ (tmp.child ("out/Run").getNumberOfChildFiles (juce::File::findFiles), 9);

    const auto e = kalvor ({ "export", "Run.orvcurve", "out", "--frd=yes" }, tmp.get());
    EXPECT_EQ (e.exitCode, 2);
    EXPECT_TRUE (e.err.contains ("option --frd takes no value")) << e.err;
}

// The FRD phase is the phase of the spectrum (JUCE's forward FFT, e^(-j 2 pi f t)) of each
// order's impulse response, taken with 0 at that order's expected arrival: a sine at the
// input that comes out as sin(k wt + phi) in order k reads phi. For y = x + a x^2 + b x^3 and
// x = sin(wt): a x^2 = a/2 - (a/2) cos(2wt) = a/2 + (a/2) sin(2wt - 90 deg), so h2 reads
// -90 degrees for a > 0 and +90 for a < 0; b x^3 = (3b/4) sin(wt) - (b/4) sin(3wt), so h3 reads
// 180 degrees for b > 0 and 0 for b < 0, and h1 reads 0. The Novak sweep keeps every harmonic
// in phase with the fundamental, so these hold at every frequency.
TEST (FrdExport, HarmonicPhasesOfAPolynomialAreTheClosedForm)
{
    struct Chain
    {
        const char* label;
        double a, b;
        double h2Degrees, h3Degrees;
    };
    const Chain chains[] = {
        { "x + 0.1x^2 + 0.05x^3", 0.1, 0.05, -90.0, 180.0 },
        { "x - 0.1x^2 - 0.05x^3", -0.1, -0.05, 90.0, 0.0 },
    };

    for (const auto& c : chains)
    {
        SCOPED_TRACE (c.label);
        testutils::TempFolder tmp;
        const auto g = SweepGenerator::generate (novak (0.5));
        const auto recording =
            chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), { 1.0, c.a, c.b }, 0, 0.0, 1000);
        ASSERT_TRUE (writeMonoFloatWav (tmp.child ("rec.wav"), recording.data(), (int) recording.size(), 48000.0));
        const auto a = kalvor ({ "analyze", "rec.wav", "--type", "novak", "--fade-out-sec", "0", "--latency", "0",
                                 "--curve", "Poly.orvcurve" },
                               tmp.get());
        ASSERT_EQ (a.exitCode, 0) << a.err;
        ASSERT_TRUE (tmp.child ("out").createDirectory().wasOk());
        const auto e = kalvor ({ "export", "Poly.orvcurve", "out", "--frd" }, tmp.get());
        ASSERT_EQ (e.exitCode, 0) << e.err;

        const std::pair<int, double> expected[] = { { 1, 0.0 }, { 2, c.h2Degrees }, { 3, c.h3Degrees } };
        for (const auto& [order, degrees] : expected)
        {
            SCOPED_TRACE ("h" + std::to_string (order));
            const auto frd = readFrdStrictly (tmp.child ("out/Poly/Poly_h" + juce::String (order) + ".frd"));
            // From 400 Hz, clear of the low-frequency tails that the 5 ms window fades let into
            // the harmonic windows (a few degrees at 200 Hz), to 8 kHz, where the third
            // harmonic of the input still lies below the Nyquist frequency.
            constexpr double fromHz = 400.0, toHz = 8000.0;
            int compared = 0;
            for (const auto f : frd.frequencies)
                compared += f >= fromHz && f <= toHz ? 1 : 0;
            ASSERT_GE (compared, (int) std::floor (48.0 * std::log2 (toHz / fromHz)));
            const auto error =
                maxPhaseError (frd.frequencies, frd.phases, fromHz, toHz, [&] (double) { return degrees; });
            std::cout << "[ measured ] Novak 0.5 s, " << c.label << ": h" << order << " phase within " << error.get()
                      << " degrees of " << degrees << " over 400 Hz .. 8 kHz (" << error.compared() << " points)"
                      << std::endl;
            EXPECT_GT (error.compared(), (size_t) 200);
            EXPECT_LT (error.get(), 0.5);
        }
    }
}

TEST (DistortionVersusFrequency, KalvorWritesTheTableAndItsKilohertzRowIsTheThd)
{
    testutils::TempFolder tmp;
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto recording = chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), polynomial);
    ASSERT_TRUE (writeMonoFloatWav (tmp.child ("rec.wav"), recording.data(), (int) recording.size(), 48000.0));

    const auto a =
        kalvor ({ "analyze", "rec.wav", "--curve", "Run.orvcurve", "--distortion-csv", "a/analyze.csv" }, tmp.get());
    ASSERT_EQ (a.exitCode, 0) << a.err;
    const auto i = kalvor ({ "info", "Run.orvcurve", "--distortion-csv", "info.csv" }, tmp.get());
    ASSERT_EQ (i.exitCode, 0) << i.err;

    const auto analyzeText = tmp.child ("a/analyze.csv").loadFileAsString();
    EXPECT_EQ (analyzeText, tmp.child ("info.csv").loadFileAsString());

    auto lines = juce::StringArray::fromLines (analyzeText.trimEnd());
    ASSERT_TRUE (analyzeText.contains ("\r\n"));
    int comments = 0;
    while (lines[comments].startsWith ("#"))
        ++comments;
    EXPECT_GE (comments, 2);
    EXPECT_TRUE (analyzeText.contains ("above the band")) << analyzeText.substring (0, 400);
    EXPECT_EQ (lines[comments], "freq_Hz,h2_pct,h3_pct,h4_pct,h5_pct,h6_pct,thd_pct,noise_pct,unresolved");

    const auto thd = (double) clitest::parseJson (i.out)["thdPercent"];
    bool sawKilohertz = false;
    double firstNoise = 0.0;
    for (int n = comments + 1; n < lines.size(); ++n)
    {
        const auto cells = juce::StringArray::fromTokens (lines[n], ",", "");
        ASSERT_EQ (cells.size(), 9) << lines[n];
        const auto f = cells[0].getDoubleValue();
        if (cells[0] == "1000.000")
        {
            sawKilohertz = true;
            std::ostringstream expected;
            expected << std::fixed << std::setprecision (6) << thd;
            EXPECT_EQ (cells[6], juce::String (expected.str()));
            EXPECT_EQ (cells[8], "0");
        }
        // Below the floor's lowest frequency (2 f under 194 Hz here) the noise cell stays empty.
        if (cells[7].isNotEmpty() && firstNoise == 0.0)
            firstNoise = f;
        EXPECT_EQ (cells[7].isEmpty(), firstNoise == 0.0) << lines[n];
        for (int k = 2; k <= 6; ++k)
            EXPECT_EQ (cells[k - 1].isEmpty(), k * f > 20000.0) << lines[n];
    }
    EXPECT_TRUE (sawKilohertz);
    EXPECT_GT (firstNoise, 194.0 / 2.0 - 12.0);
    EXPECT_LT (firstNoise, 194.0 / 2.0 + 24.0);

    const auto bad = kalvor ({ "info", "Run.orvcurve", "--distortion-csv", "Run.orvcurve/x.csv" }, tmp.get());
    EXPECT_EQ (bad.exitCode, 1);
    EXPECT_TRUE (bad.err.contains ("cannot write the distortion table")) << bad.err;
}

TEST (NoiseFloor, KalvorReadsTheNoiseOfALinearChainAsItsH2CurveDoes)
{
    // 2 s sweep with a 20 ms window fade: the h2 window is clean of h1's low-frequency tail
    // down to 300 Hz (below 62.5 Hz), so there it holds nothing but the noise. White noise of
    // 3e-5 RMS (-90 dBFS) lies 40 dB above what the deconvolution itself leaves in h2, and
    // low enough to keep the polynomial's THD within 0.5 %.
    auto p = withPostSilence (farina (2.0), 0.2);
    p.irWindowFadeSec = 0.02;
    const juce::StringArray options { "--sweep-sec", "2", "--post-silence-sec", "0.2", "--window-fade-sec", "0.02" };
    const std::vector<double> linear { 1.0 }, polynomial { 1.0, 0.03, 0.01 };
    constexpr double noiseRms = 3.0e-5;
    // One recording's third-octave averages of h2 scatter by about 1 dB, the floor's a little
    // less; six recordings of the same chain bring that under 0.5 dB.
    constexpr unsigned recordings = 6;

    testutils::TempFolder tmp;
    const auto g = SweepGenerator::generate (p);
    const auto A = std::pow (10.0, p.levelDbfs / 20.0);
    const auto analyseWithKalvor =
        [&] (const std::vector<double>& coefficients, unsigned seed, const juce::String& name)
    {
        const auto recording =
            chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), coefficients, 0, noiseRms, 0, seed);
        EXPECT_TRUE (writeMonoFloatWav (tmp.child (name + ".wav"), recording.data(), (int) recording.size(), 48000.0));
        auto args = juce::StringArray { "analyze", name + ".wav", "--distortion-csv", name + ".csv" };
        args.addArray (options);
        const auto r = kalvor (args, tmp.get());
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return readDistortionCsv (tmp.child (name + ".csv"));
    };

    BandPowers h2 (thirdOctaveBands (300.0, 10000.0)), floor (h2.bands);
    testutils::LargestError worstFloorShift, worstThd;
    for (unsigned seed = 1; seed <= recordings; ++seed)
    {
        SCOPED_TRACE ("recording " + std::to_string (seed));
        auto clean = analyseWithKalvor (linear, seed, "linear" + juce::String (seed));
        auto distorted = analyseWithKalvor (polynomial, seed, "polynomial" + juce::String (seed));
        const auto& f = clean["freq_Hz"];
        ASSERT_FALSE (f.empty());
        ASSERT_EQ (distorted["freq_Hz"], f);
        ASSERT_EQ (clean["noise_pct"].size(), f.size());

        for (size_t i = 0; i < f.size(); ++i)
        {
            h2.add (f[i], clean["h2_pct"][i]);
            floor.add (f[i], clean["noise_pct"][i]);
            if (f[i] < 300.0 || f[i] > 10000.0)
                continue;

            // The same noise under a distorting chain: the floor must not move.
            const auto shift = decibels (distorted["noise_pct"][i] / clean["noise_pct"][i]);
            worstFloorShift.add (shift);
            EXPECT_LT (std::abs (shift), 1.0) << f[i] << " Hz";

            if (f[i] <= 3000.0)
            {
                const auto theory = theoryAt (polynomial, A, f[i], 20000.0, [] (double) { return 1.0; }).thd;
                const auto error = std::abs (distorted["thd_pct"][i] / theory - 1.0);
                worstThd.add (error);
                EXPECT_LT (error, 0.005) << f[i] << " Hz";
            }
        }
    }

    testutils::LargestError worstBand;
    for (size_t b = 0; b < h2.bands.size(); ++b)
    {
        const auto difference = h2.db (b) - floor.db (b);
        worstBand.add (difference);
        EXPECT_LT (std::abs (difference), 2.0) << "band " << h2.bands[b].first << " .. " << h2.bands[b].second << " Hz";
        EXPECT_GE (h2.counts[b], (int) recordings * 15);
    }
    std::cout << "[ measured ] linear chain + noise: h2 and the floor agree within " << worstBand.get()
              << " dB on third-octave averages 300 Hz .. 10 kHz (" << recordings
              << " recordings); polynomial chain: floor within " << worstFloorShift.get()
              << " dB of the linear chain's, THD within " << 100.0 * worstThd.get()
              << " % (relative) of theory 300 Hz .. 3 kHz" << std::endl;
    EXPECT_TRUE (std::isfinite (worstFloorShift.get()) && std::isfinite (worstThd.get())
                 && std::isfinite (worstBand.get()));
    EXPECT_GT (worstThd.compared(), (size_t) recordings * 100);
}
