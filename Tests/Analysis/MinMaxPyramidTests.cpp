// The min/max pyramid against a plain pass over the values, the line drawn from its M4
// points against the line through every point, pixel for pixel, and the plots' summary of a
// result against the curves it stands for; levels in dB against the library's.

#include "ChainSimulation.h"
#include "Decibels.h"
#include "DeconvolutionAnalysis.h"
#include "MinMaxPyramid.h"
#include "ResultSummary.h"
#include "WideVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace
{
struct Series
{
    const char* label;
    std::function<float (size_t i, std::mt19937& rng)> value;
};

const std::vector<Series>& seriesKinds()
{
    static const std::vector<Series> kinds {
        { "noise",
          [] (size_t, std::mt19937& rng) { return std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng); } },
        // Few distinct values: ties everywhere, so "first" matters.
        { "ties", [] (size_t, std::mt19937& rng) { return (float) std::uniform_int_distribution<int> (-3, 3) (rng); } },
        { "rising", [] (size_t i, std::mt19937&) { return (float) i; } },
        { "falling", [] (size_t i, std::mt19937&) { return -(float) i; } },
        { "constant", [] (size_t, std::mt19937&) { return 0.25f; } },
        { "decaying ring",
          [] (size_t i, std::mt19937&) { return std::exp (-(float) i / 3000.0f) * std::sin (0.05f * (float) i); } },
    };
    return kinds;
}

std::vector<float> make (const Series& s, size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = s.value (i, rng);
    return v;
}

/** Keeps the loops to their 4-wide builds while it lives (when told to). */
struct NarrowVectors
{
    explicit NarrowVectors (bool narrow)
        : active (narrow)
    {
        if (active)
            wideVectorsAllowed() = false;
    }
    ~NarrowVectors()
    {
        if (active)
            wideVectorsAllowed() = true;
    }
    bool active;
};

MinMaxPyramid::Extremes linearPass (const std::vector<float>& v, size_t begin, size_t end)
{
    MinMaxPyramid::Extremes e { begin, begin };
    for (auto i = begin + 1; i < end; ++i)
    {
        e.minIndex = v[i] < v[e.minIndex] ? i : e.minIndex;
        e.maxIndex = v[i] > v[e.maxIndex] ? i : e.maxIndex;
    }
    return e;
}

/** Pixels a 1-pixel line touches: every point rounded to its pixel, then Bresenham between
    neighbours, as a raster line renderer does.
*/
class Raster
{
public:
    Raster (int w, int h)
        : width (w)
        , height (h)
        , pixels ((size_t) (w * h), 0)
    {
    }

    void line (const std::vector<std::pair<int, int>>& points)
    {
        for (size_t k = 1; k < points.size(); ++k)
            segment (points[k - 1], points[k]);
        if (points.size() == 1)
            set (points[0].first, points[0].second);
    }

    [[nodiscard]] const std::vector<unsigned char>& get() const { return pixels; }
    [[nodiscard]] size_t countSet() const
    {
        size_t n = 0;
        for (auto p : pixels)
            n += p;
        return n;
    }

private:
    void set (int x, int y)
    {
        if (x >= 0 && x < width && y >= 0 && y < height)
            pixels[(size_t) (y * width + x)] = 1;
    }

    void segment (std::pair<int, int> a, std::pair<int, int> b)
    {
        auto [x0, y0] = a;
        const auto [x1, y1] = b;
        const auto dx = std::abs (x1 - x0), dy = -std::abs (y1 - y0);
        const auto sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        auto err = dx + dy;
        for (;;)
        {
            set (x0, y0);
            if (x0 == x1 && y0 == y1)
                return;
            const auto e2 = 2 * err;
            if (e2 >= dy)
            {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx)
            {
                err += dx;
                y0 += sy;
            }
        }
    }

    int width, height;
    std::vector<unsigned char> pixels;
};
} // namespace

TEST (MinMaxPyramid, ExtremesAreThoseOfAPassOverTheRange)
{
    const size_t sizes[] = { 1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 1000, 4099, 65539 };
    for (const auto& kind : seriesKinds())
        for (auto n : sizes)
        {
            SCOPED_TRACE (std::string (kind.label) + ", n = " + std::to_string (n));
            const auto v = make (kind, n, (unsigned) n);
            const MinMaxPyramid pyramid (v.data(), v.size());
            ASSERT_EQ (pyramid.size(), n);

            std::mt19937 rng (7);
            std::vector<std::pair<size_t, size_t>> ranges { { 0, n } };
            if (n <= 70)
            {
                for (size_t b = 0; b < n; ++b)
                    for (auto e = b + 1; e <= n; ++e)
                        ranges.push_back ({ b, e });
            }
            else
            {
                for (int k = 0; k < 2000; ++k)
                {
                    auto b = std::uniform_int_distribution<size_t> (0, n - 1) (rng);
                    auto e = std::uniform_int_distribution<size_t> (b + 1, n) (rng);
                    ranges.push_back ({ b, e });
                }
                // Block edges and their neighbours.
                for (size_t b : { (size_t) 15, (size_t) 16, (size_t) 17, n / 2 - 1, n / 2 })
                    for (size_t e : { n - 17, n - 16, n - 15, n })
                        if (b < e)
                            ranges.push_back ({ b, e });
            }

            for (const auto& [b, e] : ranges)
            {
                const auto got = pyramid.extremes (v.data(), b, e);
                const auto want = linearPass (v, b, e);
                ASSERT_EQ (got.minIndex, want.minIndex) << "range " << b << ".." << e;
                ASSERT_EQ (got.maxIndex, want.maxIndex) << "range " << b << ".." << e;
            }
        }
}

// The pass above reaches the pyramid's levels only in its long sequences: a range of fewer
// than five whole blocks is read value by value. These cover the levels' block edges at sizes
// where they answer.
namespace
{
constexpr size_t leaf = MinMaxPyramid::leafSize;

/** Noise, or few distinct values (ties everywhere, so that "first" matters). */
std::vector<float> values (size_t n, bool ties, unsigned seed)
{
    std::mt19937 rng (seed);
    std::vector<float> v (n);
    for (auto& x : v)
        x = ties ? (float) std::uniform_int_distribution<int> (-2, 2) (rng)
                 : std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng);
    return v;
}

/** The values with the lowest of all at lowAt and the highest at highAt; each is tied with
    the next value where it ends a block, so that the first of the two must be found.
*/
std::vector<float> withExtremesAt (std::vector<float> v, size_t lowAt, size_t highAt)
{
    v[lowAt] = -10.0f;
    v[highAt] = 10.0f;
    if (lowAt + 1 < v.size() && (lowAt + 1) % leaf == 0)
        v[lowAt + 1] = -10.0f; // a tie across the block edge: the first one counts
    if (highAt + 1 < v.size() && (highAt + 1) % leaf == 0)
        v[highAt + 1] = 10.0f;
    return v;
}

/** A range long enough that the pyramid answers it from its levels. */
bool answeredByTheLevels (size_t begin, size_t end)
{
    const auto firstBlock = (begin + leaf - 1) / leaf, endBlock = end / leaf;
    return endBlock >= firstBlock + 5;
}
} // namespace

// Every range of five whole blocks and more of sequences of 5 to 17 blocks, with and without
// a partial block at either end: each edge of each level, from both sides, in both builds.
TEST (MinMaxPyramid, EveryRangeTheLevelsAnswerAtSmallSizes)
{
    for (const bool narrow : { false, true })
        for (const bool ties : { false, true })
            for (const size_t n : { 5 * leaf, 5 * leaf + 1, 6 * leaf - 1, 8 * leaf, 8 * leaf + 7, 11 * leaf + 3,
                                    16 * leaf, 17 * leaf + 15 })
            {
                SCOPED_TRACE (std::string (narrow ? "4 wide" : "widest available") + (ties ? ", ties" : ", noise")
                              + ", n = " + std::to_string (n));
                const auto v = values (n, ties, (unsigned) n);
                const auto pyramid = [&]
                {
                    const NarrowVectors build (narrow);
                    return MinMaxPyramid (v.data(), v.size());
                }();

                size_t compared = 0;
                for (size_t b = 0; b < n; ++b)
                    for (auto e = b + 1; e <= n; ++e)
                    {
                        if (! answeredByTheLevels (b, e))
                            continue;
                        const auto got = pyramid.extremes (v.data(), b, e);
                        const auto want = linearPass (v, b, e);
                        ASSERT_EQ (got.minIndex, want.minIndex) << "range " << b << ".." << e;
                        ASSERT_EQ (got.maxIndex, want.maxIndex) << "range " << b << ".." << e;
                        ++compared;
                    }
                // At least every range from one block edge to another five blocks or more on.
                const auto spare = n / leaf - 5;
                EXPECT_GE (compared, (spare + 1) * (spare + 2) / 2);
            }
}

// In long sequences the extremes sit on the first and the last index of a block, tied with
// the neighbouring block's first where a block ends, for ranges that start and end on every
// offset within a block around them.
TEST (MinMaxPyramid, ExtremesOnBlockEdgesOfLongSequences)
{
    for (const bool narrow : { false, true })
        for (const size_t n : { (size_t) 4099, (size_t) 65539 })
        {
            const auto base = values (n, false, 3);
            // Edges of blocks of levels 4, 6 and 7 or 11 (256, 1024, 2048 or 32768 values).
            for (const size_t edge : { (size_t) 256, (size_t) 1024, n > 65536 ? (size_t) 32768 : (size_t) 2048 })
                for (const auto& [lowAt, highAt] :
                     { std::pair { edge, edge + 2 * leaf - 1 }, std::pair { edge - 1, edge + leaf },
                       std::pair { edge + leaf - 1, edge - leaf } })
                {
                    SCOPED_TRACE (std::string (narrow ? "4 wide" : "widest available") + ", n = " + std::to_string (n)
                                  + ", lowest at " + std::to_string (lowAt) + ", highest at "
                                  + std::to_string (highAt));
                    const auto v = withExtremesAt (base, lowAt, highAt);
                    const auto pyramid = [&]
                    {
                        const NarrowVectors build (narrow);
                        return MinMaxPyramid (v.data(), v.size());
                    }();

                    size_t compared = 0;
                    for (size_t startOffset = 0; startOffset < 2 * leaf; ++startOffset)
                        for (size_t endOffset = 0; endOffset < 2 * leaf; ++endOffset)
                        {
                            const auto b = edge - 8 * leaf + startOffset;
                            const auto e = std::min (n, edge + 8 * leaf + endOffset);
                            ASSERT_TRUE (answeredByTheLevels (b, e));
                            const auto got = pyramid.extremes (v.data(), b, e);
                            const auto want = linearPass (v, b, e);
                            ASSERT_EQ (got.minIndex, want.minIndex) << "range " << b << ".." << e;
                            ASSERT_EQ (got.maxIndex, want.maxIndex) << "range " << b << ".." << e;
                            ++compared;
                        }
                    EXPECT_EQ (compared, 4 * leaf * leaf);
                }
        }
}

// The ranges above are answered from the levels, not by reading every value: values changed
// after the pyramid was built, inside whole blocks away from the extremes, are not seen.
// (Every query must take the values the pyramid was built from; this only shows which path
// answered.)
TEST (MinMaxPyramid, RangesOfFiveWholeBlocksAreAnsweredFromTheLevels)
{
    const size_t n = 8 * leaf;
    auto v = values (n, false, 5);
    v[leaf] = -10.0f;
    v[7 * leaf - 1] = 10.0f;
    const MinMaxPyramid pyramid (v.data(), v.size());

    auto changed = v;
    changed[4 * leaf + 3] = -20.0f;
    changed[4 * leaf + 5] = 20.0f;
    const auto fromLevels = pyramid.extremes (changed.data(), 0, n);
    EXPECT_EQ (fromLevels.minIndex, leaf);
    EXPECT_EQ (fromLevels.maxIndex, 7 * leaf - 1);

    // Four whole blocks are read value by value.
    const auto scanned = pyramid.extremes (changed.data(), 2 * leaf, 6 * leaf);
    EXPECT_EQ (scanned.minIndex, 4 * leaf + 3);
    EXPECT_EQ (scanned.maxIndex, 4 * leaf + 5);
}

TEST (MinMaxPyramid, M4GivesFirstLowestHighestLastInIndexOrderOnce)
{
    const std::vector<float> v { 3, 5, 1, 4, 4, 2, 9, 0, 7, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 8, 1, 2, 3 };
    const MinMaxPyramid pyramid (v.data(), v.size());

    struct Row
    {
        size_t begin, end;
        std::vector<size_t> expected;
    };
    const Row rows[] = {
        { 0, 24, { 0, 6, 7, 23 } }, // highest before lowest
        { 0, 3, { 0, 1, 2 } }, // first is neither extreme, last is the lowest
        { 9, 20, { 9, 19 } }, // all equal: the first is both extremes
        { 4, 5, { 4 } }, // one point
        { 2, 7, { 2, 6 } }, // first is the lowest, last the highest
        { 19, 24, { 19, 20, 21, 23 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("range " + std::to_string (row.begin) + ".." + std::to_string (row.end));
        const auto m = pyramid.m4 (v.data(), row.begin, row.end);
        ASSERT_EQ (m.count, row.expected.size());
        for (size_t k = 0; k < m.count; ++k)
            EXPECT_EQ (m.index[k], row.expected[k]);
    }
}

// Points with ascending x mapped onto pixel columns; each column's M4 points, joined, touch
// exactly the pixels that the line through every point touches.
TEST (MinMaxPyramid, LineThroughM4PointsIsPixelIdenticalToLineThroughEveryPoint)
{
    struct Axis
    {
        const char* label;
        bool logarithmic;
        size_t count;
    };
    const Axis axes[] = {
        { "linear x, 700 points a column", false, 200000 },
        { "logarithmic x (FFT bins): from under one to thousands a column", true, 131072 },
        { "linear x, fewer points than columns", false, 150 },
    };
    constexpr int width = 300, height = 200;

    for (const auto& kind : seriesKinds())
        for (const auto& axis : axes)
        {
            SCOPED_TRACE (std::string (kind.label) + ", " + axis.label);
            const auto y = make (kind, axis.count, 11);
            std::vector<float> x (axis.count);
            for (size_t i = 0; i < axis.count; ++i)
                x[i] = axis.logarithmic ? (float) (i + 1) : (float) i;

            auto lo = y[0], hi = y[0];
            for (auto value : y)
            {
                lo = std::min (lo, value);
                hi = std::max (hi, value);
            }
            if (! (hi > lo))
                hi = lo + 1.0f;

            const auto xMin = x.front(), xMax = x.back();
            const auto column = [&] (float value)
            {
                const auto f = axis.logarithmic ? std::log (value / xMin) / std::log (xMax / xMin)
                                                : (value - xMin) / (xMax - xMin);
                return std::min (width - 1, (int) std::floor (f * (float) width));
            };
            const auto row = [&] (float value)
            { return std::min (height - 1, (int) std::floor ((hi - value) / (hi - lo) * (float) height)); };
            const auto pixel = [&] (size_t i) { return std::make_pair (column (x[i]), row (y[i])); };

            std::vector<std::pair<int, int>> every, reduced;
            for (size_t i = 0; i < axis.count; ++i)
                every.push_back (pixel (i));

            const MinMaxPyramid pyramid (y.data(), y.size());
            size_t start = 0;
            while (start < axis.count)
            {
                auto end = start + 1;
                while (end < axis.count && column (x[end]) == column (x[start]))
                    ++end;
                const auto m = pyramid.m4 (y.data(), start, end);
                for (size_t k = 0; k < m.count; ++k)
                    reduced.push_back (pixel (m.index[k]));
                start = end;
            }

            Raster all (width, height), m4 (width, height);
            all.line (every);
            m4.line (reduced);
            EXPECT_GT (all.countSet(), 0u);
            EXPECT_TRUE (all.get() == m4.get());
            EXPECT_LE (reduced.size(), (size_t) 4 * width + 4);
        }
}

// The engine's summary of a result for the plots against HarmonicCurves, which the export,
// the command-line tool and the markers read.
TEST (ResultSummary, HoldsTheHarmonicCurvesAndTheirLevels)
{
    struct Row
    {
        const char* label;
        SweepParameters parameters;
    };
    auto novak = defaultParameters();
    novak.sweepType = NovakSss;
    novak.fadeOutSec = 0.0;
    auto fast = defaultParameters();
    fast.sampleRate = 96000.0;
    const Row rows[] = { { "Farina 48 kHz", defaultParameters() },
                         { "Novak 48 kHz", novak },
                         { "Farina 96 kHz", fast } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const auto sweeps = SweepGenerator::generate (row.parameters);
        const auto recording =
            chain::apply (sweeps.sweep.getReadPointer (0), sweeps.sweep.getNumSamples(), { 1.0, 0.1, 0.05 });
        const auto r =
            DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, recording.data(), (int) recording.size());
        const auto summary = ResultSummary::make (r);
        const auto curves = HarmonicCurves::compute (r, 6);

        for (size_t k = 1; k < 7; ++k)
        {
            SCOPED_TRACE ("order " + std::to_string (k));
            ASSERT_EQ (summary->curves.frequencies[k], curves.frequencies[k]);
            ASSERT_EQ (summary->curves.magnitudesDb[k].size(), curves.magnitudesDb[k].size());
            for (size_t i = 0; i < curves.magnitudesDb[k].size(); ++i)
                ASSERT_NEAR (summary->curves.magnitudesDb[k][i], curves.magnitudesDb[k][i], 1e-4) << "point " << i;
            EXPECT_EQ (summary->magnitudeSummaries[k].size(), curves.magnitudesDb[k].size());
        }
        EXPECT_EQ (summary->levels, harmonicLevels (curves, 6)) << "the marker levels, to the bit";
        EXPECT_EQ (summary->impulseSummary.size(), r.hFull.size());

        EXPECT_TRUE (summary->describes (r));
        const auto copy = r;
        EXPECT_FALSE (summary->describes (copy)) << "a copy's buffers are not the summarised ones";
    }
}

// The noise floor's levels in dB against the library's log10, to the bit: powers over the
// whole range, next to 1 (where the level is tiny and holds many bits) and at the threshold,
// and powers whose level lies next to halfway between two floats, where an approximation
// alone would round the other way.
TEST (Decibels, PowersReadTheLibrarysLevelsToTheBit)
{
    std::vector<double> powers { 0.0,
                                 -1.0,
                                 1.0e-30,
                                 std::nextafter (1.0e-30, 1.0),
                                 1.0,
                                 10.0,
                                 0.1,
                                 2.0,
                                 0.5,
                                 1.0e30,
                                 std::nextafter (1.0, 0.0),
                                 std::nextafter (1.0, 2.0) };
    std::mt19937_64 rng (5);
    std::uniform_real_distribution<double> exponent (-30.0, 30.0), nearOne (-1.0e-9, 1.0e-9);
    for (int i = 0; i < 100000; ++i)
        powers.push_back (std::pow (10.0, exponent (rng)));
    for (int i = 0; i < 10000; ++i)
        powers.push_back (1.0 + nearOne (rng));
    std::uniform_real_distribution<float> level (-299.0f, 299.0f);
    for (int i = 0; i < 100000; ++i)
    {
        const auto f = level (rng);
        const auto halfway = 0.5 * ((double) f + (double) std::nextafter (f, 1000.0f));
        auto p = std::pow (10.0, halfway / 10.0);
        for (int step = 0; step < 3; ++step, p = std::nextafter (p, 0.0))
            powers.push_back (p);
    }

    for (const auto wide : { true, false })
    {
        SCOPED_TRACE (wide ? "wide vectors where the processor has them" : "narrow vectors");
        const NarrowVectors narrow (! wide);
        std::vector<double> scratch (powers.size());
        std::vector<float> levels (powers.size());
        decibelsOfPowers (powers.data(), powers.size(), scratch.data(), levels.data());
        size_t wrong = 0;
        for (size_t i = 0; i < powers.size(); ++i)
        {
            const auto want = powers[i] > 1e-30 ? (float) (10.0 * std::log10 (powers[i])) : noLevelDb;
            if (levels[i] != want && ++wrong <= 5)
                ADD_FAILURE() << "power " << powers[i] << ": " << levels[i] << " dB instead of " << want << " dB";
        }
        EXPECT_EQ (wrong, 0u) << "of " << powers.size() << " powers";
    }
}

// The loops that run 8 wide on a processor with AVX2 and FMA are built 4 wide as well for
// the others: those give the same pyramids, the same frequencies, levels and noise floor,
// and magnitudes as close to the curves.
TEST (ResultSummary, NarrowVectorsGiveWhatWideOnesGive)
{
    for (const auto& kind : seriesKinds())
        for (const size_t n : { 1000, 4099, 65539 })
        {
            SCOPED_TRACE (std::string (kind.label) + ", n = " + std::to_string (n));
            const auto v = make (kind, n, (unsigned) n + 1);
            const MinMaxPyramid wide (v.data(), v.size());
            const auto narrow = [&]
            {
                const NarrowVectors off (true);
                return MinMaxPyramid (v.data(), v.size());
            }();
            std::mt19937 rng (11);
            for (int k = 0; k < 2000; ++k)
            {
                const auto b = std::uniform_int_distribution<size_t> (0, n - 1) (rng);
                const auto e = std::uniform_int_distribution<size_t> (b + 1, n) (rng);
                const auto want = linearPass (v, b, e);
                const auto got = narrow.extremes (v.data(), b, e);
                ASSERT_EQ (got.minIndex, want.minIndex) << "range " << b << ".." << e;
                ASSERT_EQ (got.maxIndex, want.maxIndex) << "range " << b << ".." << e;
                EXPECT_EQ (wide.extremes (v.data(), b, e).minIndex, want.minIndex);
            }
        }

    const auto sweeps = SweepGenerator::generate (defaultParameters());
    const auto recording =
        chain::apply (sweeps.sweep.getReadPointer (0), sweeps.sweep.getNumSamples(), { 1.0, 0.1, 0.05 }, 0, 1.0e-4);
    const auto r = DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, recording.data(), (int) recording.size());
    const auto curves = HarmonicCurves::compute (r, 6);
    const auto wide = ResultSummary::make (r);
    const auto narrow = [&]
    {
        const NarrowVectors off (true);
        return ResultSummary::make (r);
    }();
    for (size_t k = 1; k < 7; ++k)
    {
        SCOPED_TRACE ("order " + std::to_string (k));
        ASSERT_EQ (narrow->curves.frequencies[k], wide->curves.frequencies[k]);
        ASSERT_EQ (narrow->curves.magnitudesDb[k].size(), curves.magnitudesDb[k].size());
        for (size_t i = 0; i < curves.magnitudesDb[k].size(); ++i)
            ASSERT_NEAR (narrow->curves.magnitudesDb[k][i], curves.magnitudesDb[k][i], 1e-4) << "point " << i;
    }
    EXPECT_EQ (narrow->levels, wide->levels);
    EXPECT_EQ (narrow->noiseFloor.frequencies, wide->noiseFloor.frequencies);
    EXPECT_EQ (narrow->noiseFloor.magnitudesDb, wide->noiseFloor.magnitudesDb);
}
