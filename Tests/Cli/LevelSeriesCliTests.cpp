// kalvor measure --level-series through the virtual device's soft clipper y = x - x^3/3 (no
// noise): a sine of amplitude A comes back with h1 = A (1 - A^2/4) and h3 = A^3/12, so every
// step's THD, the compression and the levels at 1, 3 and 10 % THD are known in closed form.
// Then the stop rules and the specs that are refused.

#include "CliTestUtils.h"
#include "FrequencyGrid.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace
{
using clitest::jsonLines;

// The --virtual-chain spec for the soft clipper the closed forms above describe; all tests here
// except the clipping one measure through it.
constexpr const char* softClipper = "0,-0.3333333333,-200";

// dBFS to linear amplitude: -12 dBFS gives A = 0.251, 0 dBFS gives A = 1.
double amplitudeOf (double levelDbfs) { return std::pow (10.0, levelDbfs / 20.0); }
// THD is h3 / h1 with h3 = A^3/12 and h1 = A (1 - A^2/4); at A = 1 that is (1/12) / 0.75 = 11.1 %,
// at -10 dBFS (A^2 = 0.1) 0.855 %.
double theoryThdPercent (double A) { return 100.0 * (A * A / 12.0) / (1.0 - A * A / 4.0); }
// h1 relative to the input level, in dB: at A = 1, 20 log10 0.75 = -2.50 dB.
double theoryH1Db (double A) { return 20.0 * std::log10 (1.0 - A * A / 4.0); }
// Inverts theoryThdPercent: x = (A^2/12) / (1 - A^2/4) solves to A^2 = 12x / (1 + 3x), and 10
// log10 of A^2 is the level in dBFS. For 1 % this gives 0.12 / 1.03 = 0.1165, so -9.34 dBFS; 3 %
// gives -4.81 dBFS and 10 % -0.35 dBFS.
double theoryLevelAt (double percent)
{
    const auto x = percent / 100.0;
    return 10.0 * std::log10 (12.0 * x / (1.0 + 3.0 * x));
}

/** The data rows of a CSV file (lines after the "#" comments and the header), split at commas. */
std::vector<juce::StringArray> csvRows (const juce::File& file, juce::String& header)
{
    std::vector<juce::StringArray> rows;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString().trim()))
    {
        if (line.startsWith ("#"))
            continue;
        // Only the first non-comment line is taken as the header, and only while the header passed
        // in is still empty; a caller reusing the string must clear it first, or the header line
        // comes back as a data row.
        if (header.isEmpty())
        {
            header = line;
            continue;
        }
        rows.push_back (juce::StringArray::fromTokens (line, ",", {}));
    }
    return rows;
}

/** Where the series stops counting orders for the default sweep: the start of its fade-out. */
double countingLimitHz()
{
    // Only the sample rate is set on a default result, which is enough to get the limit the
    // default sweep uses at 48 kHz.
    DeconvolutionResult design;
    design.sampleRateHz = 48000.0;
    return FrequencyGrid::highFrequencyLimit (design);
}
} // namespace

TEST (KalvorLevelSeries, SoftClipperSeriesMatchesTheClosedForm)
{
    testutils::TempFolder folder;
    // -12:1:0 steps from -12 to 0 dBFS by 1 dB, 13 levels inclusive, each written as a curve file
    // into the out folder.
    const auto r = clitest::kalvor ({ "measure", "--virtual-chain", softClipper, "--latency-calibrate",
                                      "--level-series", "-12:1:0", "--out", folder.get().getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // Every step printed with its level; the one at 0 dBFS (11.1 %) ends the series at the default limit.
    const auto results = jsonLines (r.out);
    ASSERT_EQ (results.size(), 13);
    for (int i = 0; i < results.size(); ++i)
    {
        const auto level = -12.0 + i;
        const auto& result = results.getReference (i);
        EXPECT_EQ ((double) result["levelDbfs"], level);
        EXPECT_FALSE ((bool) result["clipped"]);
        // Compared as a ratio, so the 1 % tolerance is relative and holds from the smallest THD at
        // -12 dBFS up to 11.1 % at 0 dBFS.
        EXPECT_NEAR ((double) result["thdPercent"] / theoryThdPercent (amplitudeOf (level)), 1.0, 0.01) << level;
        // Curve files are named by level with one decimal, as in L-12.0dBFS.orvcurve.
        EXPECT_TRUE (folder.child ("L" + juce::String (level, 1) + "dBFS.orvcurve").existsAsFile()) << level;
    }
    EXPECT_TRUE (r.err.contains ("kalvor: level series stopped after the step at 0.0 dBFS: the THD at 1000 Hz is "))
        << r.err;

    // The CSV holds one row per step, 11 columns in the header's order.
    juce::String header;
    const auto steps = csvRows (folder.child ("level-series.csv"), header);
    EXPECT_EQ (header, "level_dBFS,h1_dB,out_dB,compression_dB,thd_pct,h2_pct,h3_pct,h4_pct,h5_pct,h6plus_pct,clipped");
    ASSERT_EQ (steps.size(), 13u);
    const auto A0 = amplitudeOf (-12.0);
    double worstThd = 0.0, worstCompression = 0.0;
    for (const auto& row : steps)
    {
        ASSERT_EQ (row.size(), 11) << row.joinIntoString (",");
        const auto level = row[0].getDoubleValue();
        const auto A = amplitudeOf (level);
        SCOPED_TRACE (level);
        const auto thdError = std::abs (row[4].getDoubleValue() / theoryThdPercent (A) - 1.0);
        // Compression is h1 relative to the first step at -12 dBFS: at 0 dBFS, -2.50 dB minus
        // -0.14 dB gives about -2.36 dB.
        const auto compressionError = std::abs (row[3].getDoubleValue() - (theoryH1Db (A) - theoryH1Db (A0)));
        EXPECT_LT (thdError, 0.01);
        EXPECT_LT (compressionError, 0.02);
        EXPECT_NEAR (row[1].getDoubleValue(), theoryH1Db (A), 0.02) << "h1 of the soft clipper";
        // The output level is the input level plus the h1 gain in dB, so it must equal the sum of
        // columns 0 and 1.
        EXPECT_NEAR (row[2].getDoubleValue(), level + row[1].getDoubleValue(), 1e-3);
        // h3 is the only harmonic this clipper makes, so the h3 column must carry the whole THD,
        // to 1 % of its own value.
        EXPECT_NEAR (row[6].getDoubleValue(), 100.0 * (A * A / 12.0) / (1.0 - A * A / 4.0),
                     0.01 * row[6].getDoubleValue());
        EXPECT_EQ (row[10], "0");
        worstThd = std::max (worstThd, thdError);
        worstCompression = std::max (worstCompression, compressionError);
    }
    std::cout << "[ figures  ] kalvor: worst THD relative error " << worstThd << ", worst compression error "
              << worstCompression << " dB" << std::endl;

    // csvRows only takes a header into an empty string, so the one from level-series.csv is
    // cleared before reuse.
    header.clear();
    const auto table = csvRows (folder.child ("max-level.csv"), header);
    EXPECT_EQ (header, "freq_Hz,level_at_1pct_dBFS,level_at_3pct_dBFS,level_at_10pct_dBFS,out_at_1pct_dB,"
                       "out_at_3pct_dB,out_at_10pct_dB");
    const double percents[] = { 1.0, 3.0, 10.0 };
    int compared = 0;
    double worstLevel = 0.0;
    // Each row is one frequency with the input level and the output level at which THD reaches 1,
    // 3 and 10 %.
    for (const auto& row : table)
    {
        ASSERT_EQ (row.size(), 7) << row.joinIntoString (",");
        const auto f = row[0].getDoubleValue();
        SCOPED_TRACE (f);
        for (int x = 0; x < 3; ++x)
        {
            // Above a third of the counting limit h3 is not counted: no THD, no level.
            if (3.0 * f > countingLimitHz())
            {
                EXPECT_TRUE (row[1 + x].isEmpty()) << row.joinIntoString (",");
                continue;
            }
            const auto expected = theoryLevelAt (percents[x]);
            EXPECT_NEAR (row[1 + x].getDoubleValue(), expected, 0.1) << percents[x] << " %";
            // The output level at a THD is that input level plus its h1 gain: for 1 %, -9.34 dBFS
            // plus -0.26 dB gives about -9.60 dB.
            EXPECT_NEAR (row[4 + x].getDoubleValue(), expected + theoryH1Db (amplitudeOf (expected)), 0.1);
            worstLevel = std::max (worstLevel, std::abs (row[1 + x].getDoubleValue() - expected));
            ++compared;
            if (std::abs (f - 1000.0) < 1.0)
                std::cout << "[ figures  ] kalvor at 1 kHz: " << percents[x] << " % at " << row[1 + x]
                          << " dBFS (closed form " << expected << ")" << std::endl;
        }
    }
    // Three percentages at each frequency whose third harmonic is still counted, so at least 12
    // frequencies must have all three levels.
    EXPECT_GE (compared, 3 * 12) << "250 Hz to 5 kHz in thirds of an octave";
    std::cout << "[ figures  ] kalvor: worst level error " << worstLevel << " dB" << std::endl;
}

TEST (KalvorLevelSeries, StopsAfterTheFirstStepAboveTheThdLimit)
{
    // THD 0.85 % at -10 dBFS, 1.08 % at -9 dBFS.
    const auto r = clitest::kalvor ({ "measure", "--virtual-chain", softClipper, "--latency-calibrate",
                                      "--level-series", "-12:1:0", "--stop-thd", "1" });
    // Steps -12, -11, -10 and -9 run; -9 dBFS is the first above 1 % and the series stops after
    // it, so 4 results.
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto results = jsonLines (r.out);
    ASSERT_EQ (results.size(), 4);
    EXPECT_EQ ((double) results.getReference (3)["levelDbfs"], -9.0);
    EXPECT_TRUE (r.err.contains ("kalvor: level series stopped after the step at -9.0 dBFS: the THD at 1000 Hz is 1.0"))
        << r.err;
    // The limit is quoted back as given, "1 %".
    EXPECT_TRUE (r.err.contains (", above the limit of 1 %")) << r.err;
}

TEST (KalvorLevelSeries, StopsAfterTheFirstStepWhoseInputClipped)
{
    // 6 dB of gain takes the -6 dBFS sweep to full scale.
    const auto r = clitest::kalvor (
        { "measure", "--virtual-chain", "0,0,-200,6", "--latency-calibrate", "--level-series", "-12:3:0" });
    // Levels -12, -9 and -6 dBFS: -6 dBFS is the first that clips, so it is the last of 3 results
    // and 0 dBFS never runs.
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto results = jsonLines (r.out);
    ASSERT_EQ (results.size(), 3);
    EXPECT_FALSE ((bool) results.getReference (1)["clipped"]);
    EXPECT_TRUE ((bool) results.getReference (2)["clipped"]);
    EXPECT_TRUE (r.err.contains ("kalvor: level series stopped after the step at -6.0 dBFS: the input clipped"))
        << r.err;
}

TEST (KalvorLevelSeries, BadSpecsAreRefusedInOneLine)
{
    // Each violates a rule of the message: FROM not below TO, TO above 0, STEP zero or negative,
    // too few or too many fields, non-numbers including nan and a unit suffix, empty, or the wrong
    // separator.
    const juce::StringArray badForms { "0:1:-3",   "-3:1:-3", "-3:1:1",  "-3:0:0",   "-3:-1:0", "-3:1",
                                       "-3:1:0:1", "a:1:0",   "nan:1:0", "-3dB:1:0", "",        "-3,1,0" };
    for (const auto& spec : badForms)
    {
        SCOPED_TRACE (spec.quoted());
        const auto r = clitest::kalvor ({ "measure", "--virtual-chain", softClipper, "--level-series", spec });
        EXPECT_EQ (r.exitCode, 2);
        // The refused spec is quoted back exactly as given, the empty one as "".
        EXPECT_EQ (r.err.trim(), "kalvor: option --level-series needs FROM:STEP:TO in dBFS with FROM < TO <= 0 and "
                                 "STEP > 0, got \""
                                     + spec + "\"");
        EXPECT_TRUE (r.out.isEmpty());
    }

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    // Each case is a valid series spec with an option that clashes with it, a series over the step
    // limit (-64 to 0 by 1 dB is 65 levels), or an option that needs --level-series.
    const std::vector<Case> cases {
        { { "--level-series", "-64:1:0" },
          "kalvor: option --level-series makes 65 steps, at most 64 are allowed, got \"-64:1:0\"" },
        { { "--level-series", "-12:1:0", "--captures", "2" },
          "kalvor: option --captures does not apply to --level-series: it takes one result per level" },
        { { "--stop-thd", "5" }, "kalvor: option --stop-thd applies only with --level-series" },
        { { "--at-hz", "500" }, "kalvor: option --at-hz applies only with --level-series" },
        { { "--level-series", "-12:1:0", "--stop-thd", "0" },
          "kalvor: option --stop-thd needs a number above 0, got \"0\"" },
        { { "--level-series", "-12:1:0", "--at-hz", "1k" },
          "kalvor: option --at-hz needs a number above 0, got \"1k\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        auto args = juce::StringArray { "measure", "--virtual-chain", softClipper };
        args.addArray (c.args);
        const auto r = clitest::kalvor (args);
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (r.err.trim(), c.message);
        EXPECT_TRUE (r.out.isEmpty());
    }
}

TEST (KalvorLevelSeries, PlotDrawsTheSeriesOfAFolderAndRefusesWhatIsNoSeries)
{
    testutils::TempFolder folder;
    const auto series = folder.child ("series");
    const auto measured = clitest::kalvor ({ "measure", "--virtual-chain", softClipper, "--latency-calibrate",
                                             "--level-series", "-6:3:0", "--out", series.getFullPathName() });
    ASSERT_EQ (measured.exitCode, 0) << measured.err;

    const auto png = folder.child ("series.png");
    // --at-hz picks the frequency the series is drawn at; the PNG must come out at exactly the
    // requested size.
    const auto r = clitest::kalvor ({ "plot", "--level-series", series.getFullPathName(), "--at-hz", "500", "--width",
                                      "900", "--height", "700", "--out", png.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 900);
    EXPECT_EQ (image.getHeight(), 700);

    // One curve is no series; the result panel's options do not apply to one.
    const auto single = folder.child ("single");
    single.createDirectory();
    series.getChildFile ("L-6.0dBFS.orvcurve").copyFileTo (single.getChildFile ("L-6.0dBFS.orvcurve"));
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        juce::String message;
    };
    // A folder with a single curve fails its work with exit 1; wrong or misplaced options are
    // usage errors with exit 2.
    const std::vector<Case> cases {
        { { "--level-series", single.getFullPathName() },
          1,
          "kalvor: " + single.getFullPathName() + " holds fewer than two curve files" },
        { { "--level-series", series.getFullPathName(), "--thd" },
          2,
          "kalvor: option --thd does not apply to --level-series" },
        { { "--level-series", series.getFullPathName(), "--at-hz", "0" },
          2,
          "kalvor: option --at-hz needs a number above 0, got \"0\"" },
        { { "--at-hz", "500" }, 2, "kalvor: option --at-hz applies only with --level-series" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        auto args = juce::StringArray { "plot", "--out", folder.child ("no.png").getFullPathName() };
        args.addArray (c.args);
        const auto refused = clitest::kalvor (args);
        EXPECT_EQ (refused.exitCode, c.exitCode);
        EXPECT_EQ (refused.err.trim(), c.message);
        // Every case writes to the same no.png, so its absence after each one shows no refused
        // plot wrote anything.
        EXPECT_FALSE (folder.child ("no.png").exists());
    }
}
