// A line reduced per pixel column against a plain pass that puts every point in its column:
// the search for a column's end starts where the spacing of the points before it puts it,
// which is far off wherever the spacing changes, and must find the same end anyway.

#include "ColumnDecimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Spacing
{
    const char* label;
    std::function<std::vector<float> (size_t n)> x;
};

const std::vector<Spacing>& spacings()
{
    static const std::vector<Spacing> all {
        { "uniform", [] (size_t) { return std::vector<float>(); } },
        { "geometric",
          [] (size_t n)
          {
              std::vector<float> x (n);
              for (size_t i = 0; i < n; ++i)
                  x[i] = 10.0f * std::pow (2000.0f, (float) i / (float) n);
              return x;
          } },
        // Runs of equal x with wide gaps between them: a column may hold a whole run or none.
        { "clustered",
          [] (size_t n)
          {
              std::vector<float> x (n);
              for (size_t i = 0; i < n; ++i)
                  x[i] = 10.0f + (float) ((i / 97) * (i / 97));
              return x;
          } },
        // Steps of very different sizes, so that the spacing so far says little about what follows.
        { "irregular",
          [] (size_t n)
          {
              std::mt19937 rng (11);
              std::exponential_distribution<float> step (1.0f);
              std::vector<float> x (n);
              auto at = 10.0f;
              for (size_t i = 0; i < n; ++i)
              {
                  const auto s = step (rng);
                  at += i % 1000 < 10 ? 40.0f * s : 0.02f * s * s;
                  x[i] = at;
              }
              return x;
          } },
    };
    return all;
}

/** Every point of the line put in its column, read in index order. */
std::vector<size_t> plainPass (const cmp::LineData& d, const cmp::DecimationView& view, const std::vector<float>& edges)
{
    size_t first = 0, last = d.size();
    while (first < d.size() && d.xAt (first) < view.xLimits.min)
        ++first;
    while (last > 0 && view.xLimits.max < d.xAt (last - 1))
        --last;
    first = first > 0 ? first - 1 : 0;
    last = std::min (d.size(), last + 1);

    std::vector<size_t> out;
    auto start = first;
    for (size_t c = 0; c < edges.size() && start < last; ++c)
    {
        auto end = start;
        if (c + 1 == edges.size())
            end = last;
        else
            while (end < last && d.xAt (end) < edges[c + 1])
                ++end;
        if (end == start)
            continue;
        if (view.downsamplingType == cmp::DownsamplingType::xDownsampling)
            out.push_back (start);
        else
        {
            auto lo = start, hi = start;
            for (auto i = start; i < end; ++i)
            {
                lo = d.yAt (i) < d.yAt (lo) ? i : lo;
                hi = d.yAt (i) > d.yAt (hi) ? i : hi;
            }
            out.push_back (std::min (lo, hi));
            if (lo != hi)
                out.push_back (std::max (lo, hi));
        }
        start = end;
    }
    if (view.downsamplingType == cmp::DownsamplingType::xDownsampling && ! out.empty() && out.back() != last - 1)
        out.push_back (last - 1);
    return out;
}
} // namespace

TEST (ColumnDecimation, EveryColumnHoldsThePointsAPlainPassPutsInIt)
{
    constexpr size_t n = 60000;
    std::vector<float> y (n);
    std::mt19937 rng (5);
    for (auto& v : y)
        v = std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng);

    for (const auto& spacing : spacings())
    {
        const auto x = spacing.x (n);
        const auto data = x.empty() ? cmp::LineData::makeUniform (10.0f, 0.5f, y) : cmp::LineData::make (x, y);
        const auto lowest = data->xAt (0), highest = data->xAt (n - 1);
        for (const auto scaling : { cmp::Scaling::linear, cmp::Scaling::logarithmic })
            for (const auto& limits : { cmp::Lim { lowest, highest }, cmp::Lim { lowest * 1.3f, highest * 0.6f } })
                for (const auto type : { cmp::DownsamplingType::xDownsampling, cmp::DownsamplingType::xyDownsampling })
                {
                    SCOPED_TRACE (std::string (spacing.label) + (scaling == cmp::Scaling::linear ? ", linear" : ", log")
                                  + ", x " + std::to_string (limits.min) + ".." + std::to_string (limits.max)
                                  + (type == cmp::DownsamplingType::xDownsampling ? ", first point" : ", min/max"));
                    const cmp::DecimationView view { { 40, 10, 613, 300 }, limits, { -1.0f, 1.0f }, scaling,
                                                     cmp::Scaling::linear, type };
                    std::vector<float> edges (613);
                    for (size_t c = 0; c < edges.size(); ++c)
                        edges[c] = cmp::valueAtFraction ((float) c / 613.0f, limits, scaling);

                    cmp::DecimatedLine line;
                    cmp::decimateLine (data.get(), view, edges, line);
                    const auto want = plainPass (*data, view, edges);
                    ASSERT_GT (want.size(), 200u); // many columns, not a handful
                    EXPECT_EQ (line.sources, want);
                }
    }
}
