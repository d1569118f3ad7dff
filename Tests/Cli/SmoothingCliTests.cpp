// kalvor's smoothed exports of a sharp resonance (a peaking filter of Q 10, +12 dB at 1 kHz)
// against the definition computed here from the curve's stored h1 and from the filter's
// closed-form response; a smoothed distortion table of a memoryless chain stays flat; and
// --smooth takes only the offered fractions.

#include "AnalysisTestUtils.h"
#include "ChainSimulation.h"
#include "CliTestUtils.h"
#include "DeconvolutionResult.h"
#include "FrequencyGrid.h"
#include "NoiseFloor.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <utility>

using analysistest::definition;
using analysistest::toDb;
using clitest::kalvor;

namespace
{
/** Bins 0 .. M/2 of the M-point transform of an IR (M the next power of two), as the program
    stores a harmonic's spectrum: frequency and |H|^2.
*/
void binsOf (const std::vector<float>& ir, double sampleRate, std::vector<double>& hz, std::vector<double>& power)
{
    int order = 0;
    while ((1 << order) < (int) ir.size())
        ++order;
    const auto M = 1 << order;
    std::vector<float> x ((size_t) (2 * M), 0.0f);
    std::copy (ir.begin(), ir.end(), x.begin());
    juce::dsp::FFT (order).performRealOnlyForwardTransform (x.data(), true);

    hz.resize ((size_t) (M / 2 + 1));
    power.resize (hz.size());
    for (size_t b = 0; b < hz.size(); ++b)
    {
        hz[b] = (double) b * sampleRate / M;
        power[b] = (double) x[2 * b] * x[2 * b] + (double) x[2 * b + 1] * x[2 * b + 1];
    }
}

/** The peaking filter of the audio EQ cookbook: +gainDb at f0 with quality q. */
struct Peaking
{
    double b0, b1, b2, a1, a2;

    Peaking (double f0, double q, double gainDb, double fs)
    {
        const auto A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * juce::MathConstants<double>::pi * f0 / fs;
        const auto alpha = std::sin (w0) / (2.0 * q), a0 = 1.0 + alpha / A;
        b0 = (1.0 + alpha * A) / a0;
        b1 = -2.0 * std::cos (w0) / a0;
        b2 = (1.0 - alpha * A) / a0;
        a1 = b1;
        a2 = (1.0 - alpha / A) / a0;
    }

    std::vector<float> apply (const float* x, int n, int extra) const
    {
        std::vector<float> y ((size_t) (n + extra));
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            const double x0 = (int) i < n ? x[i] : 0.0;
            const auto y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x0;
            y2 = y1;
            y1 = y0;
            y[i] = (float) y0;
        }
        return y;
    }

    double powerAt (double f, double fs) const
    {
        const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / fs);
        const auto h = (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
        return std::norm (h);
    }
};

struct Csv
{
    juce::String header;
    std::vector<double> frequencies, h1;
};

Csv readCsv (const juce::File& file)
{
    Csv csv;
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    csv.header = lines[0];
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
        csv.frequencies.push_back (cells[0].getDoubleValue());
        csv.h1.push_back (cells[1].getDoubleValue());
    }
    return csv;
}

double maxOf (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); }
} // namespace

TEST (Smoothing, ExportOfASharpResonanceFollowsTheDefinition)
{
    testutils::TempFolder tmp;
    // A post-silence of 0.1 s keeps the resonance's whole ring-down (a few ms) in the h1 window.
    auto p = defaultParameters();
    p.postSilenceSec = 0.1;
    const auto g = SweepGenerator::generate (p);
    const Peaking peaking (1000.0, 10.0, 12.0, p.sampleRate);
    const auto recording = peaking.apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), 4800);
    ASSERT_TRUE (writeMonoFloatWav (tmp.child ("rec.wav"), recording.data(), (int) recording.size(), p.sampleRate));

    auto r = kalvor ({ "analyze", "rec.wav", "--post-silence-sec", "0.1", "--curve", "Peak.orvcurve" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;

    std::map<int, Csv> csv;
    for (const auto fraction : { 0, 3, 6 })
    {
        const auto dest = tmp.child ("smooth-" + juce::String (fraction));
        ASSERT_TRUE (dest.createDirectory().wasOk());
        juce::StringArray args { "export", "Peak.orvcurve", dest.getFullPathName(), "--frd" };
        if (fraction > 0)
            args.addArray ({ "--smooth", juce::String (fraction) });
        r = kalvor (args, tmp.get());
        ASSERT_EQ (r.exitCode, 0) << r.err;
        csv[fraction] = readCsv (dest.getChildFile ("Peak").getChildFile ("Peak.csv"));

        // The FRD levels are the CSV's, and both name the smoothing.
        const auto frd = juce::StringArray::fromLines (
            dest.getChildFile ("Peak").getChildFile ("Peak_h1.frd").loadFileAsString().trimEnd());
        const auto smoothingLine = "* Smoothing: 1/" + juce::String (fraction) + " octave (levels only, not the phase)";
        EXPECT_EQ (frd.contains (smoothingLine), fraction > 0) << frd.joinIntoString ("\n");
        EXPECT_EQ (
            csv[fraction].header.startsWith ("freq_Hz (smoothed 1/" + juce::String (fraction) + " octave),h1_dB"),
            fraction > 0)
            << csv[fraction].header;
        int row = 0;
        for (const auto& line : frd)
            if (! line.startsWith ("*"))
            {
                const auto fields = juce::StringArray::fromTokens (line, "\t", "");
                ASSERT_LT (row, (int) csv[fraction].h1.size());
                EXPECT_EQ (fields[1].getDoubleValue(), csv[fraction].h1[(size_t) row]) << line;
                ++row;
            }
        EXPECT_EQ (row, (int) csv[fraction].h1.size());
    }
    EXPECT_EQ (csv[0].header, "freq_Hz,h1_dB,h2_dB,h3_dB,h4_dB,h5_dB,h6_dB");

    // The definition, from the h1 impulse response the curve file stores.
    const auto curve = DeconvolutionResult::loadFromFile (tmp.child ("Peak.orvcurve"));
    ASSERT_NE (curve, nullptr);
    std::vector<double> hz, power;
    binsOf (curve->harmonicIrs[1], curve->sampleRateHz, hz, power);

    for (const auto fraction : { 3, 6 })
    {
        SCOPED_TRACE (fraction);
        const auto& table = csv[fraction];
        testutils::LargestError worst;
        for (size_t i = 0; i < table.frequencies.size(); ++i)
            if (table.frequencies[i] >= 100.0 && table.frequencies[i] <= 10000.0)
                worst.add (table.h1[i], toDb (definition (hz, power, table.frequencies[i], fraction)));
        std::cout << "[ measured ] peaking filter Q 10 +12 dB at 1 kHz, --smooth " << fraction << ": h1 within "
                  << worst.get() << " dB of the definition over 100 Hz .. 10 kHz (" << worst.compared() << " rows)"
                  << std::endl;
        EXPECT_GT (worst.compared(), (size_t) 300);
        EXPECT_LT (worst.get(), 0.05);
    }

    // 1/3 octave lowers the +12 dB peak by what the definition gives for the filter's own
    // response on the same bins.
    std::vector<double> filterPower (hz.size());
    for (size_t b = 0; b < hz.size(); ++b)
        filterPower[b] = peaking.powerAt (hz[b], p.sampleRate);
    std::vector<double> rawTheory, smoothTheory;
    for (const auto f : csv[0].frequencies)
    {
        rawTheory.push_back (toDb (peaking.powerAt (f, p.sampleRate)));
        smoothTheory.push_back (toDb (definition (hz, filterPower, f, 3)));
    }
    const auto expectedDrop = maxOf (rawTheory) - maxOf (smoothTheory);
    const auto measuredDrop = maxOf (csv[0].h1) - maxOf (csv[3].h1);
    std::cout << "[ measured ] 1/3 octave lowers the peak from " << maxOf (csv[0].h1) << " dB by " << measuredDrop
              << " dB; the definition on the filter's response gives " << expectedDrop << " dB" << std::endl;
    EXPECT_NEAR (maxOf (csv[0].h1), 12.0, 0.1) << "the measured resonance";
    EXPECT_GT (expectedDrop, 3.0);
    EXPECT_NEAR (measuredDrop, expectedDrop, 0.1);
}

TEST (Smoothing, DistortionTableOfAPolynomialStaysFlatWhenSmoothed)
{
    testutils::TempFolder tmp;
    const auto g = SweepGenerator::generate (defaultParameters());
    const std::vector<double> coefficients { 1.0, 0.02, 0.01 };
    const auto recording =
        chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), coefficients, 0, 0.0, 1000);
    ASSERT_TRUE (writeMonoFloatWav (tmp.child ("rec.wav"), recording.data(), (int) recording.size(), 48000.0));
    const auto r = kalvor ({ "analyze", "rec.wav", "--distortion-csv", "d.csv", "--smooth", "3" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto text = tmp.child ("d.csv").loadFileAsString();
    EXPECT_TRUE (text.contains ("# Smoothing: every order's curve, h1's included, smoothed to 1/3 octave before the "
                                "reading.\r\n"))
        << text;

    // A memoryless chain distorts equally at every frequency, smoothed or not.
    const auto A = std::pow (10.0, -3.0 / 20.0);
    const auto theory =
        100.0
        * std::hypot (chain::harmonicAmplitude (coefficients, A, 2), chain::harmonicAmplitude (coefficients, A, 3))
        / chain::harmonicAmplitude (coefficients, A, 1);
    int rows = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto cells = juce::StringArray::fromTokens (line, ",", "");
        if (line.startsWith ("#") || cells.size() < 8 || ! cells[0].containsOnly ("0123456789."))
            continue;
        const auto f = cells[0].getDoubleValue();
        if (f < 300.0 || f > 3000.0)
            continue;
        EXPECT_NEAR (cells[6].getDoubleValue(), theory, theory * 0.01) << line;
        ++rows;
    }
    EXPECT_GT (rows, 100);
}

namespace
{
/** The cells of a distortion table's data rows (after the comments and the header). */
std::vector<juce::StringArray> distortionRows (const juce::File& file)
{
    std::vector<juce::StringArray> rows;
    bool header = true;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString().trimEnd()))
    {
        if (line.startsWith ("#"))
            continue;
        if (! std::exchange (header, false))
            rows.push_back (juce::StringArray::fromTokens (line, ",", ""));
    }
    return rows;
}

/** One curve's points as the program holds them (bins 1 .. M/2 of its transform) and their
    powers, and the power the definition gives at the point nearest to f.
*/
struct Bins
{
    std::vector<double> hz, power;

    double smoothedNear (double f, int fraction) const
    {
        size_t nearest = 1;
        for (size_t b = 1; b < hz.size(); ++b)
            if (std::abs (hz[b] - f) < std::abs (hz[nearest] - f))
                nearest = b;
        return definition (hz, power, hz[nearest], fraction);
    }
};
} // namespace

// On a chain whose orders rise and fall with frequency (the polynomial before the resonance,
// with noise), the smoothed table reads every order, h1 and the noise floor from their curves
// smoothed by the definition: order k at the point nearest to k x f, h1 at f, the floor at
// 2 x f, each smoothed over its own points.
TEST (Smoothing, DistortionTableOfAResonantChainIsReadFromSmoothedCurves)
{
    constexpr int fraction = 6;
    testutils::TempFolder tmp;
    auto p = defaultParameters();
    p.postSilenceSec = 0.1;
    const auto g = SweepGenerator::generate (p);
    const auto n = g.sweep.getNumSamples();
    const auto distorted = chain::apply (g.sweep.getReadPointer (0), n, { 1.0, 0.05, 0.02 }, 0, 1.0e-4, 4800);
    const auto recording =
        Peaking (1000.0, 10.0, 12.0, p.sampleRate).apply (distorted.data(), (int) distorted.size(), 0);
    ASSERT_TRUE (writeMonoFloatWav (tmp.child ("rec.wav"), recording.data(), (int) recording.size(), p.sampleRate));
    auto r = kalvor ({ "analyze", "rec.wav", "--post-silence-sec", "0.1", "--curve", "Res.orvcurve", "--distortion-csv",
                       "smoothed.csv", "--smooth", juce::String (fraction) },
                     tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    r = kalvor ({ "info", "Res.orvcurve", "--distortion-csv", "plain.csv" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto curve = DeconvolutionResult::loadFromFile (tmp.child ("Res.orvcurve"));
    ASSERT_NE (curve, nullptr);
    std::array<Bins, 7> orders;
    for (size_t k = 1; k < 7; ++k)
        binsOf (curve->harmonicIrs[k], curve->sampleRateHz, orders[k].hz, orders[k].power);
    Bins noise;
    const auto floor = NoiseFloor::compute (*curve);
    ASSERT_FALSE (floor.empty());
    noise.hz.push_back (0.0); // where the orders hold DC, which is never read
    noise.power.push_back (0.0);
    for (size_t i = 0; i < floor.frequencies.size(); ++i)
    {
        noise.hz.push_back (floor.frequencies[i]);
        noise.power.push_back (std::pow (10.0, floor.magnitudesDb[i] / 10.0));
    }
    auto grid = FrequencyGrid::logarithmic (*curve);
    grid.push_back (1000.0); // the row of the THD at 1 kHz

    const auto smoothed = distortionRows (tmp.child ("smoothed.csv")), plain = distortionRows (tmp.child ("plain.csv"));
    ASSERT_EQ (smoothed.size(), plain.size());
    // Relative to the definition, less the half of the last written digit.
    testutils::LargestError error, change;
    const auto relative = [] (const juce::String& cell, double expected)
    { return std::max (0.0, std::abs (cell.getDoubleValue() - expected) - 0.5e-6) / expected; };
    size_t noiseCells = 0;
    for (size_t row = 0; row < smoothed.size(); ++row)
    {
        const auto& cells = smoothed[row];
        ASSERT_EQ (cells.size(), 9) << cells.joinIntoString (",");
        // The row's frequency as the table has it, not as written to three decimals.
        const auto written = cells[0].getDoubleValue();
        const auto f = *std::min_element (grid.begin(), grid.end(),
                                          [written] (double a, double b)
                                          { return std::abs (a - written) < std::abs (b - written); });
        ASSERT_NEAR (f, written, 1.0e-3) << "a row off the grid: " << cells[0];

        const auto fundamental = orders[1].smoothedNear (f, fraction);
        double thdSquared = 0.0;
        for (int k = 2; k <= 6; ++k)
        {
            if (cells[k - 1].isEmpty())
                continue;
            const auto expected = 100.0 * std::sqrt (orders[(size_t) k].smoothedNear (k * f, fraction) / fundamental);
            thdSquared += expected * expected;
            error.add (relative (cells[k - 1], expected));
            change.add ((cells[k - 1].getDoubleValue() - plain[row][k - 1].getDoubleValue()) / expected);
        }
        error.add (relative (cells[6], std::sqrt (thdSquared)));

        // The floor where it holds the noise at 2 x f (within half a point of its range).
        const auto halfPoint = 0.5 * (noise.hz[2] - noise.hz[1]);
        const auto inFloor = 2.0 * f >= noise.hz[1] - halfPoint && 2.0 * f <= noise.hz.back() + halfPoint;
        EXPECT_EQ (cells[7].isNotEmpty(), inFloor) << cells.joinIntoString (",");
        if (inFloor && cells[7].isNotEmpty())
        {
            const auto expected = 100.0 * std::sqrt (noise.smoothedNear (2.0 * f, fraction) / fundamental);
            error.add (relative (cells[7], expected));
            ++noiseCells;
        }
    }
    std::cout << "[ measured ] resonant chain, --smooth " << fraction << ": orders, THD and noise within "
              << error.get() << " (relative) of the definition over " << error.compared()
              << " cells; smoothing moved the orders by up to " << change.get() << " (relative)" << std::endl;
    EXPECT_GT (error.compared(), (size_t) 1500);
    EXPECT_GT (noiseCells, (size_t) 200);
    EXPECT_LT (error.get(), 1.0e-4);
    EXPECT_GT (change.get(), 0.2) << "the chain's orders are flat: smoothing changes nothing";
}

TEST (Smoothing, KalvorTakesOnlyTheOfferedFractions)
{
    testutils::TempFolder tmp;
    const auto g = SweepGenerator::generate (defaultParameters());
    ASSERT_TRUE (
        writeMonoFloatWav (tmp.child ("rec.wav"), g.sweep.getReadPointer (0), g.sweep.getNumSamples(), 48000.0));
    ASSERT_EQ (kalvor ({ "analyze", "rec.wav", "--curve", "c.orvcurve" }, tmp.get()).exitCode, 0);

    for (const auto* value : { "0", "2", "5", "96", "third", "6.0" })
    {
        SCOPED_TRACE (value);
        for (const auto& args :
             { juce::StringArray { "export", "c.orvcurve", ".", "--smooth", value },
               juce::StringArray { "plot", "--live", "c.orvcurve", "--out", "p.png", "--smooth", value },
               juce::StringArray { "info", "c.orvcurve", "--distortion-csv", "d.csv", "--smooth", value },
               juce::StringArray { "analyze", "rec.wav", "--distortion-csv", "d.csv", "--smooth", value } })
        {
            const auto r = kalvor (args, tmp.get());
            EXPECT_EQ (r.exitCode, 2) << args.joinIntoString (" ");
            EXPECT_TRUE (r.err.contains ("option --smooth needs 1, 3, 6, 12, 24 or 48 (1/N octave), got \""
                                         + juce::String (value) + "\""))
                << r.err;
        }
    }

    for (const auto& command : { "info c.orvcurve", "analyze rec.wav" })
    {
        auto args = juce::StringArray::fromTokens (command, " ", "");
        args.addArray ({ "--smooth", "3" });
        const auto r = kalvor (args, tmp.get());
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_TRUE (r.err.contains ("--smooth applies to --distortion-csv, which is missing")) << r.err;
    }
    EXPECT_FALSE (tmp.child ("p.png").exists());
    EXPECT_FALSE (tmp.child ("d.csv").exists());
}
