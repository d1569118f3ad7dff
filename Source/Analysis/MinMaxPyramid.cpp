#include "MinMaxPyramid.h"

#include <algorithm>

namespace
{
/** Running first-lowest and first-highest; later candidates win only when strictly beyond. */
struct Running
{
    bool empty = true;
    size_t minIndex = 0, maxIndex = 0;
    float min = 0.0f, max = 0.0f;

    void take (size_t lowIndex, float low, size_t highIndex, float high)
    {
        if (empty || low < min)
        {
            min = low;
            minIndex = lowIndex;
        }
        if (empty || high > max)
        {
            max = high;
            maxIndex = highIndex;
        }
        empty = false;
    }
};
} // namespace

MinMaxPyramid::MinMaxPyramid (const float* values, size_t count)
    : numValues (count)
{
    auto blocks = count / leafSize;
    if (blocks == 0)
        return;

    Level leaf;
    leaf.min.resize (blocks);
    leaf.max.resize (blocks);
    leaf.minIndex.resize (blocks);
    leaf.maxIndex.resize (blocks);
    for (size_t b = 0; b < blocks; ++b)
    {
        const auto* v = values + b * leafSize;
        size_t lo = 0, hi = 0;
        for (size_t k = 1; k < leafSize; ++k)
        {
            lo = v[k] < v[lo] ? k : lo;
            hi = v[k] > v[hi] ? k : hi;
        }
        leaf.min[b] = v[lo];
        leaf.max[b] = v[hi];
        leaf.minIndex[b] = (uint32_t) (b * leafSize + lo);
        leaf.maxIndex[b] = (uint32_t) (b * leafSize + hi);
    }
    levels.push_back (std::move (leaf));

    while ((blocks /= 2) > 0)
    {
        const auto& below = levels.back();
        Level level;
        level.min.resize (blocks);
        level.max.resize (blocks);
        level.minIndex.resize (blocks);
        level.maxIndex.resize (blocks);
        for (size_t b = 0; b < blocks; ++b)
        {
            const auto l = 2 * b, r = 2 * b + 1;
            // The left half holds the earlier indices: it keeps ties.
            const auto lowRight = below.min[r] < below.min[l];
            const auto highRight = below.max[r] > below.max[l];
            level.min[b] = lowRight ? below.min[r] : below.min[l];
            level.minIndex[b] = lowRight ? below.minIndex[r] : below.minIndex[l];
            level.max[b] = highRight ? below.max[r] : below.max[l];
            level.maxIndex[b] = highRight ? below.maxIndex[r] : below.maxIndex[l];
        }
        levels.push_back (std::move (level));
    }
}

MinMaxPyramid::Extremes MinMaxPyramid::extremes (const float* values, size_t begin, size_t end) const
{
    Running run;
    const auto scan = [&] (size_t from, size_t to)
    {
        for (auto i = from; i < to; ++i)
            run.take (i, values[i], i, values[i]);
    };

    const auto firstBlock = (begin + leafSize - 1) / leafSize;
    const auto endBlock = end / leafSize;
    if (levels.empty() || firstBlock >= endBlock)
    {
        scan (begin, end);
        return { run.minIndex, run.maxIndex };
    }

    scan (begin, firstBlock * leafSize);

    // The whole blocks [firstBlock, endBlock) as O(log n) aligned blocks of the levels, taken
    // in index order: the left ones as they are found, the right ones in reverse.
    struct Part
    {
        size_t level, block;
    };
    std::array<Part, 64> left {}, right {};
    size_t numLeft = 0, numRight = 0;
    auto l = firstBlock, r = endBlock;
    for (size_t j = 0; l < r; ++j, l /= 2, r /= 2)
    {
        if ((l & 1) != 0)
            left[numLeft++] = { j, l++ };
        if ((r & 1) != 0)
            right[numRight++] = { j, --r };
    }

    const auto takeBlock = [&] (const Part& p)
    {
        const auto& level = levels[p.level];
        run.take (level.minIndex[p.block], level.min[p.block], level.maxIndex[p.block], level.max[p.block]);
    };
    for (size_t k = 0; k < numLeft; ++k)
        takeBlock (left[k]);
    for (size_t k = numRight; k > 0; --k)
        takeBlock (right[k - 1]);

    scan (endBlock * leafSize, end);
    return { run.minIndex, run.maxIndex };
}

MinMaxPyramid::Indices MinMaxPyramid::m4 (const float* values, size_t begin, size_t end) const
{
    const auto e = extremes (values, begin, end);
    std::array<size_t, 4> all { begin, std::min (e.minIndex, e.maxIndex), std::max (e.minIndex, e.maxIndex), end - 1 };
    Indices out;
    for (auto i : all)
        if (out.count == 0 || out.index[out.count - 1] != i)
            out.index[out.count++] = i;
    return out;
}
