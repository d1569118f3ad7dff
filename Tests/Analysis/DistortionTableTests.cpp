// Distortion against frequency, checked against chains with closed-form answers: a memoryless
// polynomial must read flat at its theoretical THD, and a polynomial before a low-pass must
// follow the filtered theory order by order; the views' coarser grids and lower order limits
// must keep the table's rule.

#include "AnalysisTestUtils.h"
#include "ChainSimulation.h"
#include "DistortionTable.h"
#include "HarmonicCurves.h"
#include "NoiseFloor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using analysistest::analyse;
using analysistest::designs;
using analysistest::lowPass;
using analysistest::lowPassResponse;
using analysistest::polynomial;
using analysistest::theoryAt;

namespace
{
// A sampled polynomial folds harmonics above the Nyquist frequency back into the band; the
// closed form holds only where the highest order stays below it.
constexpr int highestOrder = 5;
bool aliasFree (double f) { return highestOrder * f <= 24000.0; }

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

        testutils::LargestError worstResolved, worstBelow;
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
            worst.add (error);
            if (row.resolved && aliasFree (row.frequencyHz))
            {
                EXPECT_NEAR (row.thdPercent, t.thd, 0.005 * t.thd) << row.frequencyHz << " Hz";
                ++compared;
            }

            for (int k = 2; k <= 6; ++k)
                EXPECT_EQ (std::isnan (row.percent[(size_t) k]), k * row.frequencyHz > 20000.0)
                    << "h" << k << " at " << row.frequencyHz << " Hz";
        }
        std::cout << "[ measured ] " << design.label << ": polynomial chain, THD within " << 100.0 * worstResolved.get()
                  << " % (relative) of theory from " << table.lowFrequencyLimitHz
                  << " Hz to 4.8 kHz; below: " << 100.0 * worstBelow.get() << " %; " << compared << " rows compared"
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

        testutils::LargestError worst;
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
                worst.add (error / tolerance);
                EXPECT_LT (error, tolerance) << "h" << k << " at " << row.frequencyHz << " Hz";
            }
            EXPECT_NEAR (row.thdPercent, t.thd, 0.01 * t.thd) << row.frequencyHz << " Hz";
        }
        std::cout << "[ measured ] " << design.label << ": polynomial then low-pass at 2 kHz, orders within "
                  << worst.get() << " of their tolerance (2 % relative or 0.001 percentage points), " << compared
                  << " rows compared" << std::endl;
        EXPECT_GE (compared, minimumComparedRows);
    }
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
    const auto infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ (levelAtAscending ({ 1.0f, 2.0f, 3.0f, infinity }, { -1.0f, -2.0f, -3.0f, -4.0f }, infinity), -4.0f)
        << "an infinite target reads the last point, as the bisection did";
}

TEST (DistortionVersusFrequency, LevelsReadUpwardsFromTheLastAreTheLevelsOfTheLinearSearch)
{
    // Evenly spaced bins (the guess lands on them) and log-spaced points (it does not); the
    // targets climb, fall between points, jump back and run off both ends.
    std::vector<float> even, logSpaced;
    for (int i = 1; i <= 5000; ++i)
    {
        even.push_back (0.37f * (float) i);
        logSpaced.push_back (20.0f * std::pow (2.0f, (float) i / 480.0f));
    }
    std::vector<double> targets { -1.0, 0.0 };
    for (double t = 0.1; t < 2.0e5; t *= 1.013)
        targets.push_back (t);
    for (const double t : { 900.0, 900.0, 899.99, 12.0, 1.0e7, 30.0, 30.5 })
        targets.push_back (t);

    for (const auto* frequencies : { &even, &logSpaced })
    {
        std::vector<float> levels (frequencies->size());
        for (size_t i = 0; i < levels.size(); ++i)
            levels[i] = -(float) i;
        size_t from = 0;
        for (const auto target : targets)
        {
            SCOPED_TRACE (target);
            ASSERT_EQ (levelAtAscending (*frequencies, levels, target, from), levelAt (*frequencies, levels, target));
            ASSERT_LE (from, frequencies->size());
        }
        from = frequencies->size() + 10; // a stale start beyond a shorter curve
        EXPECT_EQ (levelAtAscending (*frequencies, levels, 3.0, from), levelAt (*frequencies, levels, 3.0));
    }
}
