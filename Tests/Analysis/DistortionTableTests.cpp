// FRD files and distortion against frequency, checked against chains with closed-form answers:
// a pure delay, a first-order low-pass, a memoryless polynomial and a polynomial before a low-pass.

#include "ChainSimulation.h"
#include "CliTestUtils.h"
#include "CurveExport.h"
#include "DeconvolutionAnalysis.h"
#include "DistortionTable.h"
#include "HarmonicCurves.h"
#include "NoiseFloor.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using clitest::kalvor;

namespace
{
using Sweeps = SweepGenerator::GeneratedSweeps;

SweepParameters farina (double seconds)
{
    auto p = defaultParameters();
    p.sweepTimeSec = seconds;
    return p;
}

SweepParameters novak (double seconds)
{
    auto p = farina (seconds);
    p.sweepType = NovakSss;
    p.fadeOutSec = 0.0;
    return p;
}

SweepParameters withPostSilence (SweepParameters p, double seconds)
{
    p.postSilenceSec = seconds;
    return p;
}

struct Design
{
    const char* label;
    SweepParameters parameters;
    juce::StringArray options; // the same sweep as kalvor options
    double flatFromHz; // below, the h1 window's end (the post-silence) cuts the low-frequency tail of h1
};

const std::vector<Design>& designs()
{
    static const std::vector<Design> list {
        { "Farina 0.5 s", farina (0.5), {}, 200.0 },
        { "Novak 0.5 s", novak (0.5), { "--type", "novak", "--fade-out-sec", "0" }, 200.0 },
        { "Farina 2 s, 0.2 s post-silence",
          withPostSilence (farina (2.0), 0.2),
          { "--sweep-sec", "2", "--post-silence-sec", "0.2" },
          50.0 },
    };
    return list;
}

// A sampled polynomial folds harmonics above the Nyquist frequency back into the band; the
// closed form holds only where the highest order stays below it.
constexpr int highestOrder = 5;
bool aliasFree (double f) { return highestOrder * f <= 24000.0; }

std::vector<float> sweepOf (const Sweeps& g)
{
    return { g.sweep.getReadPointer (0), g.sweep.getReadPointer (0) + g.sweep.getNumSamples() };
}

/** H(f) = 1 / (1 + j f / fc), applied exactly in the frequency domain (zero-padded, so no wrap). */
std::complex<double> lowPassResponse (double f, double cornerHz)
{
    return 1.0 / std::complex<double> (1.0, f / cornerHz);
}

std::vector<float> lowPass (const std::vector<float>& x, double cornerHz, double sampleRate)
{
    return chain::filtered (
        x, [cornerHz] (double f) { return lowPassResponse (f, cornerHz); }, sampleRate);
}

DeconvolutionResult analyse (const Sweeps& g, const std::vector<float>& capture)
{
    return DeconvolutionAnalysis::buildDeconvolutionResult (g, capture.data(), (int) capture.size());
}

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
            EXPECT_TRUE (! s.empty() && end == s.c_str() + s.size()) << "not a number: \"" << s << "\"";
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

double maxPhaseError (const std::vector<double>& frequencies, const std::vector<double>& phases, double fromHz,
                      double toHz, const std::function<double (double)>& expected)
{
    double worst = 0.0;
    for (size_t i = 0; i < frequencies.size(); ++i)
        if (frequencies[i] >= fromHz && frequencies[i] <= toHz)
        {
            auto d = std::fmod (phases[i] - expected (frequencies[i]), 360.0);
            d = d > 180.0 ? d - 360.0 : (d <= -180.0 ? d + 360.0 : d);
            worst = std::max (worst, std::abs (d));
        }
    return worst;
}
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
                std::cout << "[ measured ] " << design.label << ": pure delay, h1 |phase| <= " << error
                          << " degrees over " << design.flatFromHz << " Hz .. 16 kHz" << std::endl;
                EXPECT_LT (error, 1.0);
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

TEST (FrdExport, FirstOrderLowPassGivesTheAnalyticPhase)
{
    constexpr double corner = 2000.0;
    for (const auto& design : designs())
    {
        SCOPED_TRACE (design.label);
        const auto g = SweepGenerator::generate (design.parameters);
        const auto r = analyse (g, lowPass (sweepOf (g), corner, 48000.0));
        const auto frequencies = csvGridFrequencies (r);
        const auto phases = phaseDegrees (r, 1, frequencies);

        const auto error = maxPhaseError (frequencies, phases, design.flatFromHz, 10000.0,
                                          [&] (double f) { return -juce::radiansToDegrees (std::atan (f / corner)); });
        std::cout << "[ measured ] " << design.label << ": low-pass at 2 kHz, h1 phase within " << error
                  << " degrees of -atan(f/2000) over " << design.flatFromHz << " Hz .. 10 kHz" << std::endl;
        EXPECT_LT (error, 1.0);

        // The level follows the same filter.
        for (size_t i = 0; i < frequencies.size(); ++i)
            if (frequencies[i] >= design.flatFromHz && frequencies[i] <= 10000.0)
            {
                EXPECT_NEAR (spectrumLevelDb (r.harmonicSpectra[1], frequencies[i], 48000.0),
                             20.0 * std::log10 (std::abs (lowPassResponse (frequencies[i], corner))), 0.1)
                    << frequencies[i] << " Hz";
            }
    }
}

TEST (FrdExport, PhaseIsReferencedToEachHarmonicsExactArrival)
{
    // A pure x^2 term puts h2 at its own expected time: with the fraction of the delay
    // corrected, its phase is flat (the Novak sweep keeps the harmonics in phase).
    const auto g = SweepGenerator::generate (novak (0.5));
    const auto r = analyse (g, chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), { 1.0, 0.1 }));
    const auto frequencies = csvGridFrequencies (r);
    const auto phases = phaseDegrees (r, 2, frequencies);

    // x^2 = (1 - cos 2wt) / 2: the second harmonic of a sine is a cosine turned by -90 degrees.
    std::vector<double> inBand, inBandPhases;
    for (size_t i = 0; i < frequencies.size(); ++i)
        if (frequencies[i] >= 200.0 && frequencies[i] <= 16000.0)
        {
            inBand.push_back (frequencies[i]);
            inBandPhases.push_back (phases[i]);
        }
    const auto spread = maxPhaseError (inBand, inBandPhases, 200.0, 16000.0, [&] (double) { return inBandPhases[0]; });
    std::cout << "[ measured ] Novak 0.5 s, x + 0.1x^2: h2 phase spread " << spread << " degrees over 200 Hz .. 16 kHz"
              << std::endl;
    EXPECT_LT (spread, 1.0);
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
            std::cout << "[ measured ] Novak 0.5 s, " << c.label << ": h" << order << " phase within " << error
                      << " degrees of " << degrees << " over 400 Hz .. 8 kHz" << std::endl;
            EXPECT_LT (error, 0.5);
        }
    }
}

//==============================================================================
namespace
{
/** THD in percent and per order of a chain whose harmonic k at k x f has the amplitude
    amplitudes[k] x |H(k f)|, counting only orders that lie inside the band.
*/
struct Theory
{
    std::array<double, 7> percent {};
    double thd = 0.0;
};

Theory theoryAt (const std::vector<double>& coefficients, double A, double f, double bandEnd,
                 const std::function<double (double)>& magnitude)
{
    Theory t;
    const auto fundamental = std::abs (chain::harmonicAmplitude (coefficients, A, 1)) * magnitude (f);
    double power = 0.0;
    for (int k = 2; k <= 6; ++k)
    {
        if (k * f > bandEnd)
            continue;
        const auto p =
            100.0 * std::abs (chain::harmonicAmplitude (coefficients, A, k)) * magnitude (k * f) / fundamental;
        t.percent[(size_t) k] = p;
        power += p * p;
    }
    t.thd = std::sqrt (power);
    return t;
}

const std::vector<double> polynomial { 1.0, 0.05, 0.03, 0.02, 0.01 }; // h2..h5, THD near 3 %

// Rows the tests compare with theory are the ones the table marks resolved; every row of
// this band must be among them, so that marking rows unresolved cannot escape the
// comparison (48 rows per octave: at least 154 rows). Above 2.9 kHz the h6 of the
// Farina designs lies in the fade-out.
constexpr double comparedFromHz = 300.0, comparedToHz = 2800.0;
const int minimumComparedRows = (int) std::floor (48.0 * std::log2 (comparedToHz / comparedFromHz));

bool mustBeCompared (double f) { return f >= comparedFromHz && f <= comparedToHz; }
} // namespace

TEST (DistortionVersusFrequency, MemorylessPolynomialIsFlatAndMatchesTheory)
{
    for (const auto& design : designs())
    {
        SCOPED_TRACE (design.label);
        const auto g = SweepGenerator::generate (design.parameters);
        const auto r = analyse (g, chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), polynomial));
        const auto table = DistortionTable::compute (r);
        const auto A = std::pow (10.0, design.parameters.levelDbfs / 20.0);

        ASSERT_FALSE (table.rows.empty());
        EXPECT_EQ (table.rows.front().frequencyHz, 20.0);
        EXPECT_LE (table.rows.back().frequencyHz, 10000.0);
        EXPECT_GT (table.rows.back().frequencyHz * std::pow (2.0, 1.0 / 48.0), 10000.0);

        double worstResolved = 0.0, worstBelow = 0.0;
        int compared = 0;
        for (const auto& row : table.rows)
        {
            if (mustBeCompared (row.frequencyHz))
            {
                EXPECT_TRUE (row.resolved) << row.frequencyHz << " Hz";
            }
            const auto t = theoryAt (polynomial, A, row.frequencyHz, 20000.0, [] (double) { return 1.0; });
            const auto error = std::abs (row.thdPercent / t.thd - 1.0);
            if (! aliasFree (row.frequencyHz))
                continue;
            auto& worst = row.resolved ? worstResolved : worstBelow;
            worst = std::max (worst, error);
            if (row.resolved && aliasFree (row.frequencyHz))
            {
                EXPECT_NEAR (row.thdPercent, t.thd, 0.005 * t.thd) << row.frequencyHz << " Hz";
                ++compared;
            }

            for (int k = 2; k <= 6; ++k)
                EXPECT_EQ (std::isnan (row.percent[(size_t) k]), k * row.frequencyHz > 20000.0)
                    << "h" << k << " at " << row.frequencyHz << " Hz";
        }
        std::cout << "[ measured ] " << design.label << ": polynomial chain, THD within " << 100.0 * worstResolved
                  << " % (relative) of theory from " << table.lowFrequencyLimitHz
                  << " Hz to 4.8 kHz; below: " << 100.0 * worstBelow << " %; " << compared << " rows compared"
                  << std::endl;
        EXPECT_EQ (table.lowFrequencyLimitHz, 250.0);
        EXPECT_GE (compared, minimumComparedRows);
    }
}

TEST (DistortionVersusFrequency, PolynomialBeforeALowPassFollowsTheFilteredTheory)
{
    constexpr double corner = 2000.0;
    const auto magnitude = [] (double f) { return std::abs (lowPassResponse (f, corner)); };

    for (const auto& design : designs())
    {
        SCOPED_TRACE (design.label);
        const auto g = SweepGenerator::generate (design.parameters);
        const auto distorted = chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), polynomial);
        const auto r = analyse (g, lowPass (distorted, corner, 48000.0));
        const auto table = DistortionTable::compute (r);
        const auto A = std::pow (10.0, design.parameters.levelDbfs / 20.0);

        double worst = 0.0;
        int compared = 0;
        for (const auto& row : table.rows)
        {
            if (mustBeCompared (row.frequencyHz))
            {
                EXPECT_TRUE (row.resolved) << row.frequencyHz << " Hz";
            }
            if (! row.resolved || ! aliasFree (row.frequencyHz))
                continue;
            ++compared;
            const auto t = theoryAt (polynomial, A, row.frequencyHz, 20000.0, magnitude);
            for (int k = 2; k <= 5; ++k)
            {
                if (std::isnan (row.percent[(size_t) k]))
                    continue;
                // h5 after the filter lies near -80 dB, where leakage of -100 dB shows.
                const auto error = std::abs (row.percent[(size_t) k] - t.percent[(size_t) k]);
                const auto tolerance = std::max (0.02 * t.percent[(size_t) k], 1.0e-3);
                worst = std::max (worst, error / tolerance);
                EXPECT_LT (error, tolerance) << "h" << k << " at " << row.frequencyHz << " Hz";
            }
            EXPECT_NEAR (row.thdPercent, t.thd, 0.01 * t.thd) << row.frequencyHz << " Hz";
        }
        std::cout << "[ measured ] " << design.label << ": polynomial then low-pass at 2 kHz, orders within " << worst
                  << " of their tolerance (2 % relative or 0.001 percentage points), " << compared << " rows compared"
                  << std::endl;
        EXPECT_GE (compared, minimumComparedRows);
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

TEST (FrdExport, ExpectedImpulsesAreTheWindowCentresBeforeRounding)
{
    const auto g = SweepGenerator::generate (farina (0.5));
    const auto r = analyse (g, sweepOf (g));
    EXPECT_EQ (expectedImpulseIndex (r, 1), (double) r.linearPeakIndex);
    for (int k = 2; k <= 6; ++k)
    {
        SCOPED_TRACE ("h" + std::to_string (k));
        const auto expected = expectedImpulseIndex (r, k);
        EXPECT_NEAR (expected, (double) r.windows[(size_t) k].center, 0.5);
        EXPECT_NE (expected, std::round (expected)) << "the fraction is kept";
    }

    auto unusable = r;
    unusable.parameters.endFrequencyHz = unusable.parameters.startFrequencyHz;
    EXPECT_TRUE (std::isnan (expectedImpulseIndex (unusable, 2)));
    EXPECT_TRUE (std::isnan (expectedImpulseIndex (r, 0)));
    // Without a usable reference every phase is written as 0.
    for (const auto phase : phaseDegrees (unusable, 2, { 100.0, 1000.0 }))
        EXPECT_EQ (phase, 0.0);
}

//==============================================================================
// The noise floor. A chain without distortion reads only its noise on the h2 curve, so the
// floor, read as h2 is read, must read the same; and a chain with distortion must leave the
// floor where its noise alone puts it.
namespace
{
/** Third-octave-wide bands tiling fromHz..toHz exactly (15 from 300 Hz to 10 kHz). */
std::vector<std::pair<double, double>> thirdOctaveBands (double fromHz, double toHz)
{
    const auto count = std::max (1, (int) std::lround (3.0 * std::log2 (toHz / fromHz)));
    std::vector<std::pair<double, double>> bands;
    for (int b = 0; b < count; ++b)
        bands.emplace_back (fromHz * std::pow (toHz / fromHz, (double) b / count),
                            fromHz * std::pow (toHz / fromHz, (double) (b + 1) / count));
    return bands;
}

/** Mean squares of percent values per band, gathered over any number of recordings. */
struct BandPowers
{
    explicit BandPowers (std::vector<std::pair<double, double>> b)
        : bands (std::move (b))
        , sums (bands.size(), 0.0)
        , counts (bands.size(), 0)
    {
    }

    void add (double frequency, double percent)
    {
        for (size_t b = 0; b < bands.size(); ++b)
            if (frequency >= bands[b].first && frequency < bands[b].second && ! std::isnan (percent))
            {
                sums[b] += percent * percent;
                ++counts[b];
            }
    }

    double db (size_t b) const { return 10.0 * std::log10 (sums[b] / std::max (1, counts[b])); }

    std::vector<std::pair<double, double>> bands;
    std::vector<double> sums;
    std::vector<int> counts;
};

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
    double worstFloorShift = 0.0, worstThd = 0.0;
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
            worstFloorShift = std::max (worstFloorShift, std::abs (shift));
            EXPECT_LT (std::abs (shift), 1.0) << f[i] << " Hz";

            if (f[i] <= 3000.0)
            {
                const auto theory = theoryAt (polynomial, A, f[i], 20000.0, [] (double) { return 1.0; }).thd;
                const auto error = std::abs (distorted["thd_pct"][i] / theory - 1.0);
                worstThd = std::max (worstThd, error);
                EXPECT_LT (error, 0.005) << f[i] << " Hz";
            }
        }
    }

    double worstBand = 0.0;
    for (size_t b = 0; b < h2.bands.size(); ++b)
    {
        const auto difference = h2.db (b) - floor.db (b);
        worstBand = std::max (worstBand, std::abs (difference));
        EXPECT_LT (std::abs (difference), 2.0) << "band " << h2.bands[b].first << " .. " << h2.bands[b].second << " Hz";
        EXPECT_GE (h2.counts[b], (int) recordings * 15);
    }
    std::cout << "[ measured ] linear chain + noise: h2 and the floor agree within " << worstBand
              << " dB on third-octave averages 300 Hz .. 10 kHz (" << recordings
              << " recordings); polynomial chain: floor within " << worstFloorShift
              << " dB of the linear chain's, THD within " << 100.0 * worstThd
              << " % (relative) of theory 300 Hz .. 3 kHz" << std::endl;
}

TEST (NoiseFloor, ReadsWhatTheH2CurveOfANoisyLinearChainReads)
{
    // The program's own designs at their default 5 ms window fade: below about 500 Hz the
    // h2 window also holds h1's tail, which is not noise, so the comparison starts there.
    // The 0.5 s sweeps give few bins per band at the bottom: 24 recordings keep the scatter
    // of the averages near 0.4 dB.
    constexpr unsigned recordings = 24;
    for (const auto& design : designs())
    {
        SCOPED_TRACE (design.label);
        const auto g = SweepGenerator::generate (design.parameters);
        BandPowers h2 (thirdOctaveBands (500.0, 10000.0)), floor (h2.bands);
        for (unsigned seed = 1; seed <= recordings; ++seed)
        {
            const auto r = analyse (
                g, chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), { 1.0 }, 0, 1.0e-4, 0, seed));
            for (const auto& row : DistortionTable::compute (r).rows)
            {
                h2.add (row.frequencyHz, row.percent[2]);
                floor.add (row.frequencyHz, row.noisePercent);
            }
        }
        double worst = 0.0;
        for (size_t b = 0; b < h2.bands.size(); ++b)
        {
            worst = std::max (worst, std::abs (h2.db (b) - floor.db (b)));
            EXPECT_NEAR (h2.db (b), floor.db (b), 2.0) << "band from " << h2.bands[b].first << " Hz";
        }
        std::cout << "[ measured ] " << design.label << ": linear chain + noise, h2 and the floor within " << worst
                  << " dB on third-octave averages 500 Hz .. 10 kHz" << std::endl;
    }
}

TEST (NoiseFloor, LiesBeforeEveryHarmonicOfAChainUpToTheSixthOrder)
{
    // 96 kHz and a band up to 8 kHz: even the sixth harmonic stays below the Nyquist
    // frequency, so every order is a clean impulse and nothing folds back.
    auto p = defaultParameters();
    p.sampleRate = 96000.0;
    p.endFrequencyHz = 8000.0;
    p.sweepTimeSec = 1.0;
    ASSERT_TRUE (p.isValid());
    const std::vector<double> polynomial { 1.0, 0.05, 0.03, 0.02, 0.01, 0.05 };
    const auto g = SweepGenerator::generate (p);
    const auto r = analyse (g, chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), polynomial));
    const auto A = std::pow (10.0, p.levelDbfs / 20.0);

    const auto s = NoiseFloor::stretch (r);
    ASSERT_GT (s.right, s.left);
    EXPECT_EQ (s.right - s.left, r.windows[2].right - r.windows[2].left) << "as long as the h2 window";
    EXPECT_LT (s.right, r.windows[6].center) << "before the h6 impulse";
    EXPECT_GT (s.left, 0);

    const auto floor = NoiseFloor::compute (r);
    ASSERT_FALSE (floor.empty());
    EXPECT_NEAR (floor.frequencies.front(), NoiseFloor::lowestFrequency (r, s), 96000.0 / 4096.0);

    // With no noise at all the floor holds only what the deconvolution leaves: far below the
    // weakest order, the sixth, wherever the harmonics are resolved.
    const auto weakest = chain::theoryLevelDb (polynomial, A, 6);
    const auto table = DistortionTable::compute (r);
    double margin = 1000.0;
    for (size_t i = 0; i < floor.frequencies.size(); ++i)
    {
        const double f = floor.frequencies[i];
        if (f < 2.0 * table.lowFrequencyLimitHz || f > table.highFrequencyLimitHz)
            continue;
        margin = std::min (margin, weakest - (double) floor.magnitudesDb[i]);
    }
    std::cout << "[ measured ] x + ... + 0.05 x^6 without noise: the floor lies " << margin << " dB or more below h6 ("
              << weakest << " dB)" << std::endl;
    EXPECT_GT (margin, 40.0);
}

TEST (NoiseFloor, WithoutRoomBeforeTheHarmonicsThereIsNone)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto whole = analyse (g, sweepOf (g));
    ASSERT_FALSE (NoiseFloor::compute (whole).empty());

    struct Row
    {
        const char* label;
        std::function<void (DeconvolutionResult&)> damage;
    };
    const Row rows[] {
        { "no windows", [] (DeconvolutionResult& r) { r.windows.clear(); } },
        { "no h2 window", [] (DeconvolutionResult& r) { r.windows[2].right = r.windows[2].left; } },
        { "hFull cut before the stretch", [] (DeconvolutionResult& r) { r.hFull.resize (1000); } },
        { "no band", [] (DeconvolutionResult& r) { r.parameters.endFrequencyHz = r.parameters.startFrequencyHz; } },
        { "no rate", [] (DeconvolutionResult& r) { r.sampleRateHz = 0.0; } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        auto r = whole;
        row.damage (r);
        EXPECT_TRUE (NoiseFloor::compute (r).empty());
        for (const auto& tableRow : DistortionTable::compute (r).rows)
            ASSERT_TRUE (std::isnan (tableRow.noisePercent));
    }
    EXPECT_EQ (NoiseFloor().levelAt (1000.0), noLevelDb);
}

TEST (DistortionVersusFrequency, TheViewsGridAndOrderLimitKeepTheRule)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto r = analyse (g, chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), polynomial));
    const auto curves = HarmonicCurves::compute (r, 6);
    const auto floor = NoiseFloor::compute (r);

    // 48 per octave and every order is the CSV's table, row for row.
    const auto csv = DistortionTable::compute (r);
    const auto same = DistortionTable::compute (r, curves, floor, 48, 6);
    ASSERT_EQ (same.rows.size(), csv.rows.size());
    for (size_t i = 0; i < csv.rows.size(); ++i)
    {
        EXPECT_EQ (same.rows[i].frequencyHz, csv.rows[i].frequencyHz);
        EXPECT_EQ (same.rows[i].thdPercent, csv.rows[i].thdPercent);
    }

    // The kilohertz row reads what the THD at 1 kHz reads.
    const auto kilohertz = std::find_if (csv.rows.begin(), csv.rows.end(),
                                         [] (const DistortionTable::Row& row) { return row.frequencyHz == 1000.0; });
    ASSERT_NE (kilohertz, csv.rows.end());
    EXPECT_EQ (kilohertz->thdPercent, thdPercent (harmonicLevels (curves, 6, 1000.0)));

    const auto dense = DistortionTable::compute (r, curves, floor, 96, 3);
    EXPECT_NEAR ((double) dense.rows.size(), 2.0 * (double) csv.rows.size(), 3.0);
    for (const auto& row : dense.rows)
    {
        for (int k = 4; k <= 6; ++k)
            ASSERT_TRUE (std::isnan (row.percent[(size_t) k])) << "h" << k << " is above the limit";
        const auto h2 = row.percent[2], h3 = std::isnan (row.percent[3]) ? 0.0 : row.percent[3];
        ASSERT_NEAR (row.thdPercent, std::sqrt (h2 * h2 + h3 * h3), 1.0e-9 * row.thdPercent) << row.frequencyHz;
    }
}

TEST (DistortionVersusFrequency, BisectedLevelsAreTheLevelsOfTheLinearSearch)
{
    const std::vector<float> frequencies { 10.0f, 20.0f, 30.0f, 40.0f };
    const std::vector<float> levels { -1.0f, -2.0f, -3.0f, -4.0f };
    for (const double target : { -5.0, 0.0, 10.0, 14.0, 15.0, 16.0, 25.0, 29.9, 35.0, 40.0, 41.0, 1e9 })
    {
        SCOPED_TRACE (target);
        EXPECT_EQ (levelAtAscending (frequencies, levels, target), levelAt (frequencies, levels, target));
    }
    EXPECT_EQ (levelAtAscending ({}, {}, 1.0), noLevelDb);
    EXPECT_EQ (levelAtAscending ({ 5.0f }, { -7.0f }, 100.0), -7.0f);
}
