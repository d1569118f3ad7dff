// A stepped-level series through y = x - x^3/3, whose answer is known at every level: a sine
// of amplitude A gives h1 = A (1 - A^2/4) and h3 = A^3/12, so the THD is (A^2/12) / (1 - A^2/4),
// the fundamental compresses by 20 log10 (1 - A^2/4) and the THD reaches x % where
// A^2 = 12 x / (1 + 3 x). A low-pass before the cubic moves every level up by its attenuation.

#include "AnalysisTestUtils.h"
#include "ChainSimulation.h"
#include "LevelSeries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using analysistest::analyse;
using analysistest::lowPass;
using analysistest::lowPassResponse;

namespace
{
// Checks LevelSeries against closed forms by driving the default design through softClipper, the
// cubic y = x - x^3/3, one sweep per level, then comparing each step's THD, compression and output
// level, and the levels where the THD reaches each limit. measureSeries builds one series from the
// first step's result and adds every later result with its level in list order, so points and
// maxLevels are read only after all steps are in. The remaining tests pin the series' pure
// helpers: log interpolation, step specs, the third-octave grid, design matching, the stop rule
// and step names.
const std::vector<double> softClipper { 1.0, 0.0, -1.0 / 3.0 };

double amplitudeOf (double levelDbfs) { return std::pow (10.0, levelDbfs / 20.0); }

// Worked number: at A = 0.5 (about -6 dBFS), A^2/12 = 0.0208 and 1 - A^2/4 = 0.9375, so 2.22 %; at
// full scale A = 1 it reaches 11.1 %, which is why a 10 % limit falls inside a series ending at 0
// dBFS.
double theoryThdPercent (double A) { return 100.0 * (A * A / 12.0) / (1.0 - A * A / 4.0); }

// Gain of the fundamental relative to a linear chain; at A = 1 it is 20 log10 (0.75) = -2.50 dB.
double theoryH1Db (double A) { return 20.0 * std::log10 (1.0 - A * A / 4.0); }

/** The drive amplitude at which the THD is percent. */
double theoryAmplitudeAt (double percent)
{
    // Inverts the THD formula: 1 % gives x = 0.01, A^2 = 0.12 / 1.03, A = 0.341, about -9.34 dBFS;
    // 3 % gives about -4.81 dBFS and 10 % about -0.35 dBFS.
    const auto x = percent / 100.0;
    return std::sqrt (12.0 * x / (1.0 + 3.0 * x));
}

double dbfs (double A) { return 20.0 * std::log10 (A); }

/** The series of the default design through the soft clipper, with an optional low-pass of
    cornerHz before it (0: none).
*/
LevelSeries measureSeries (const std::vector<double>& levels, double cornerHz, double atHz = 1000.0)
{
    auto p = defaultParameters();
    // The series takes its frequency grid and design from the first step's result, so it is
    // created lazily inside the loop rather than before it.
    std::optional<LevelSeries> series;
    for (const auto level : levels)
    {
        p.levelDbfs = level;
        const auto g = SweepGenerator::generate (p);
        auto x = analysistest::sweepOf (g);
        // The filter runs before the clipper, so it lowers the drive the cubic sees; with cornerHz
        // 0 the sweep reaches the cubic unchanged.
        if (cornerHz > 0.0)
            x = lowPass (x, cornerHz, p.sampleRate);
        const auto r = analyse (g, chain::apply (x.data(), (int) x.size(), softClipper));
        if (! series)
            series = LevelSeries::forDesign (r, atHz);
        series->add (r, level);
    }
    return *series;
}
} // namespace

TEST (LevelSeriesMaths, SoftClipperMatchesTheClosedFormAtEveryStepAndFrequency)
{
    // -24 to 0 in 1 dB steps includes both ends, giving the 25 steps asserted below.
    const auto levels = LevelSeries::levels (-24.0, 1.0, 0.0);
    ASSERT_TRUE (levels.has_value());
    const auto series = measureSeries (*levels, 0.0);
    ASSERT_EQ (series.steps.size(), 25u);
    ASSERT_FALSE (series.frequencies.empty());

    const auto A0 = amplitudeOf (levels->front());
    double worstThd = 0.0, worstCompression = 0.0;
    // Index -1 stands for the series' own frequency atHz; 0 and up walk the grid in
    // series.frequencies.
    for (int i = -1; i < (int) series.frequencies.size(); ++i)
    {
        const auto f = i < 0 ? series.atHz : series.frequencies[(size_t) i];
        // h3 is counted only where 3 f lies below the counting limit; above, the THD reads ~0.
        if (3.0 * f > series.countedUpToHz)
            continue;
        SCOPED_TRACE (f);
        for (const auto& point : series.points (i))
        {
            const auto A = amplitudeOf (point.levelDbfs);
            const auto thdError = std::abs (point.thdPercent / theoryThdPercent (A) - 1.0);
            // Compression is reported relative to the first (quietest) step, so the theory
            // subtracts the fundamental's gain at A0 as well.
            const auto compressionError = std::abs (point.compressionDb - (theoryH1Db (A) - theoryH1Db (A0)));
            EXPECT_LT (thdError, 0.01) << "THD at " << point.levelDbfs << " dBFS: " << point.thdPercent;
            EXPECT_LT (compressionError, 0.02) << "compression at " << point.levelDbfs << " dBFS";
            // The output level must be exactly the drive level plus the fundamental's gain, with
            // nothing else added.
            EXPECT_NEAR (point.outDb, point.levelDbfs + point.h1Db, 1e-12);
            EXPECT_FALSE (point.clipped);
            worstThd = std::max (worstThd, thdError);
            worstCompression = std::max (worstCompression, compressionError);
        }
    }
    std::cout << "[ figures  ] worst THD relative error " << worstThd << ", worst compression error "
              << worstCompression << " dB" << std::endl;
}

TEST (LevelSeriesMaths, LevelsAtOneThreeAndTenPercentAreFlatAtTheClosedForm)
{
    const auto series = measureSeries (*LevelSeries::levels (-24.0, 1.0, 0.0), 0.0);
    const auto table = series.maxLevels();
    ASSERT_EQ (table.size(), series.frequencies.size());

    double worst = 0.0;
    int compared = 0;
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.frequencyHz);
        for (size_t x = 0; x < LevelSeries::thdLimitsPercent.size(); ++x)
        {
            // The same closed-form amplitude applies at every frequency, because the clipper has
            // no memory; this is the flatness being tested.
            const auto A = theoryAmplitudeAt (LevelSeries::thdLimitsPercent[x]);
            if (3.0 * row.frequencyHz > series.countedUpToHz)
            {
                EXPECT_TRUE (std::isnan (row.levelDbfs[x])) << "no order counted, no level";
                continue;
            }
            EXPECT_NEAR (row.levelDbfs[x], dbfs (A), 0.1) << LevelSeries::thdLimitsPercent[x] << " %";
            EXPECT_NEAR (row.outDb[x], dbfs (A) + theoryH1Db (A), 0.1) << LevelSeries::thdLimitsPercent[x] << " %";
            worst = std::max (worst, std::abs (row.levelDbfs[x] - dbfs (A)));
            ++compared;
            if (std::abs (row.frequencyHz - 1000.0) < 1.0)
                std::cout << "[ figures  ] at 1 kHz: " << LevelSeries::thdLimitsPercent[x] << " % at "
                          << row.levelDbfs[x] << " dBFS (closed form " << dbfs (A) << ")" << std::endl;
        }
    }
    EXPECT_GE (compared, 3 * 12) << "250 Hz to 5 kHz in thirds of an octave";
    std::cout << "[ figures  ] worst level error " << worst << " dB over " << compared << " readings" << std::endl;
}

TEST (LevelSeriesMaths, LowPassBeforeTheCubicMovesTheLevelsUpByItsAttenuation)
{
    constexpr double corner = 2000.0;
    const auto series = measureSeries (*LevelSeries::levels (-24.0, 1.0, 0.0), corner);
    int compared = 0;
    for (const auto& row : series.maxLevels())
    {
        if (3.0 * row.frequencyHz > series.countedUpToHz)
            continue;
        SCOPED_TRACE (row.frequencyHz);
        // Positive dB: the input must be raised by this much for the cubic to see the same
        // amplitude as without the filter.
        const auto attenuationDb = -20.0 * std::log10 (std::abs (lowPassResponse (row.frequencyHz, corner)));
        for (size_t x = 0; x < LevelSeries::thdLimitsPercent.size(); ++x)
        {
            const auto expected = dbfs (theoryAmplitudeAt (LevelSeries::thdLimitsPercent[x])) + attenuationDb;
            // A crossing that would need more than full scale cannot appear in a series ending at
            // 0 dBFS, so no level may be reported.
            if (expected > 0.0)
            {
                EXPECT_TRUE (std::isnan (row.levelDbfs[x])) << "beyond full scale";
                continue;
            }
            if (expected > -0.5)
                continue; // the series' last interval ends at 0 dBFS: too near to call either way
            EXPECT_NEAR (row.levelDbfs[x], expected, 0.1) << LevelSeries::thdLimitsPercent[x] << " %";
            ++compared;
        }
    }
    EXPECT_GE (compared, 20);
}

TEST (LevelSeriesMaths, InterpolationIsLinearInLogThdAgainstLevel)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* label;
        std::vector<double> levels, thd;
        double percent, expected;
    };
    // THD = 10^(L/10 + 1) % is a straight line in log(THD): the interpolation is exact on it.
    const auto line = [] (double L) { return std::pow (10.0, L / 10.0 + 1.0); };
    // Other worked cases: 2 % is halfway in log between 1 % and 4 %, so -6 + 3/2 = -4.5; in the
    // skipped case -9 (0.5 %) and -3 (2 %) are joined directly, and 1 % lies halfway, at -6.
    const std::vector<Case> cases {
        { "on a straight line", { -12.0, -9.0, -6.0 }, { line (-12), line (-9), line (-6) }, 1.0, -10.0 },
        { "exactly at a step", { -6.0, -3.0, 0.0 }, { 1.0, 3.0, 10.0 }, 3.0, -3.0 },
        { "halfway in log", { -6.0, -3.0 }, { 1.0, 4.0 }, 2.0, -4.5 },
        { "never reached", { -6.0, -3.0, 0.0 }, { 0.1, 0.2, 0.5 }, 1.0, nan },
        { "already above at the first step", { -6.0, -3.0 }, { 2.0, 4.0 }, 1.0, nan },
        { "the lowest crossing counts", { -9.0, -6.0, -3.0, 0.0 }, { 0.5, 2.0, 0.5, 2.0 }, 1.0, -7.5 },
        { "a step without a reading is skipped", { -9.0, -6.0, -3.0 }, { 0.5, nan, 2.0 }, 1.0, -6.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto level = LevelSeries::levelAtThd (c.levels, c.thd, c.percent);
        if (std::isnan (c.expected))
            EXPECT_TRUE (std::isnan (level)) << level;
        else
            EXPECT_NEAR (level, c.expected, 1e-9);
    }
}

TEST (LevelSeriesMaths, SpecsGiveTheirStepsOrNothing)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* label;
        double from, step, to;
        int count; // 0: refused; above 64: too many
        double last;
    };
    // -40 + 13 x 3 = -1, so the first case stops one step short of 0 with 14 levels; the 0.1 dB
    // case must still count 11 despite accumulated rounding.
    const std::vector<Case> cases {
        { "-40:3:0 stops short of 0", -40.0, 3.0, 0.0, 14, -1.0 },
        { "-12:1:0 lands on 0", -12.0, 1.0, 0.0, 13, 0.0 },
        { "-40:0.1:-39 lands on -39", -40.0, 0.1, -39.0, 11, -39.0 },
        { "64 steps", -63.0, 1.0, 0.0, 64, 0.0 },
        { "65 steps", -64.0, 1.0, 0.0, 65, 0.0 },
        { "from above to", 0.0, 1.0, -3.0, 0, 0.0 },
        { "from at to", -3.0, 1.0, -3.0, 0, 0.0 },
        { "to above full scale", -3.0, 1.0, 1.0, 0, 0.0 },
        { "no step", -3.0, 0.0, 0.0, 0, 0.0 },
        { "negative step", -3.0, -1.0, 0.0, 0, 0.0 },
        { "infinite from", -inf, 1.0, 0.0, 0, 0.0 },
        { "NaN step", -3.0, nan, 0.0, 0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (LevelSeries::stepCount (c.from, c.step, c.to), c.count);
        const auto levels = LevelSeries::levels (c.from, c.step, c.to);
        // stepCount still reports an oversized count such as 65, but levels refuses it just as it
        // refuses a bad spec.
        if (c.count == 0 || c.count > LevelSeries::maximumSteps)
        {
            EXPECT_FALSE (levels.has_value());
            continue;
        }
        ASSERT_TRUE (levels.has_value());
        ASSERT_EQ ((int) levels->size(), c.count);
        EXPECT_EQ (levels->front(), c.from);
        EXPECT_NEAR (levels->back(), c.last, 1e-9);
        for (size_t i = 1; i < levels->size(); ++i)
            EXPECT_NEAR ((*levels)[i] - (*levels)[i - 1], c.step, 1e-9);
    }
}

TEST (LevelSeriesMaths, ThirdOctavesCoverTheResolvedBand)
{
    auto r = DeconvolutionResult();
    r.sampleRateHz = 48000.0;
    r.parameters = defaultParameters();
    const auto list = LevelSeries::thirdOctaveFrequencies (r);
    ASSERT_FALSE (list.empty());
    // 1.25 / 5 ms = 250 Hz up to half the fade-out's start, 20 x 1000^0.98 / 2 = 8.7 kHz.
    EXPECT_NEAR (list.front(), 251.19, 0.01);
    EXPECT_NEAR (list.back(), 7943.28, 0.01);
    // 10^2.4 up to 10^3.9 in tenths of a decade makes 16 centres.
    EXPECT_EQ (list.size(), 16u);
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_NEAR (list[i] / list[i - 1], std::pow (10.0, 0.1), 1e-12);
}

TEST (LevelSeriesMaths, DesignsDifferingOnlyInLevelBelongToOneSeries)
{
    const auto a = defaultParameters();
    auto b = a;
    b.levelDbfs = -20.0;
    // Level alone may differ; any other parameter, such as sweep time, splits the series.
    EXPECT_TRUE (LevelSeries::sameDesignApartFromLevel (a, b));
    b.sweepTimeSec = 1.0;
    EXPECT_FALSE (LevelSeries::sameDesignApartFromLevel (a, b));
}

TEST (LevelSeriesMaths, ASeriesStopsAfterAClippedStepOrOneAboveTheLimit)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* label;
        bool clipped;
        double thd;
        LevelSeries::Stop expected;
    };
    // The limit is a strict bound (10.0 goes on, 10.01 stops), a NaN reading never stops a series,
    // and clipping stops it whatever the THD.
    const std::vector<Case> cases {
        { "below the limit", false, 9.99, LevelSeries::Stop::goOn },
        { "at the limit", false, 10.0, LevelSeries::Stop::goOn },
        { "above the limit", false, 10.01, LevelSeries::Stop::thdAboveLimit },
        { "no reading", false, nan, LevelSeries::Stop::goOn },
        { "clipped below the limit", true, 1.0, LevelSeries::Stop::inputClipped },
        { "clipped above the limit", true, 50.0, LevelSeries::Stop::inputClipped },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        LevelSeries::Step step;
        step.clipped = c.clipped;
        step.at.thdPercent = c.thd;
        EXPECT_EQ (LevelSeries::stopAfter (step, 10.0), c.expected);
    }
}

TEST (LevelSeriesMaths, StepNamesCarryOneDecimalUnlessTwoWouldShareOne)
{
    // -0.0 must print without a minus sign; in the second call -0.95 and -0.9 would collide at one
    // decimal, so every name there takes two.
    EXPECT_EQ (LevelSeries::stepNames ({ -12.0, -11.0, -0.0 }),
               (juce::StringArray { "L-12.0dBFS", "L-11.0dBFS", "L0.0dBFS" }));
    EXPECT_EQ (LevelSeries::stepNames ({ -1.0, -0.95, -0.9 }),
               (juce::StringArray { "L-1.00dBFS", "L-0.95dBFS", "L-0.90dBFS" }));
    EXPECT_EQ (LevelSeries::stepNames ({ -40.0, -37.0 }), (juce::StringArray { "L-40.0dBFS", "L-37.0dBFS" }));
}
