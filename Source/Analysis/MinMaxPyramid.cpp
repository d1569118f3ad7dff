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
    for (size_t b = 0; b < blocks; ++b)
    {
        const auto* v = values + b * leafSize;
        auto lo = v[0], hi = v[0];
        for (size_t k = 1; k < leafSize; ++k)
        {
            lo = v[k] < lo ? v[k] : lo;
            hi = v[k] > hi ? v[k] : hi;
        }
        leaf.min[b] = lo;
        leaf.max[b] = hi;
    }
    levels.push_back (std::move (leaf));

    while ((blocks /= 2) > 0)
    {
        const auto& below = levels.back();
        Level level;
        level.min.resize (blocks);
        level.max.resize (blocks);
        for (size_t b = 0; b < blocks; ++b)
        {
            const auto l = 2 * b, r = 2 * b + 1;
            level.min[b] = below.min[r] < below.min[l] ? below.min[r] : below.min[l];
            level.max[b] = below.max[r] > below.max[l] ? below.max[r] : below.max[l];
        }
        levels.push_back (std::move (level));
    }
}

size_t MinMaxPyramid::find (const float* values, size_t level, size_t block, float value, bool lowest) const
{
    // The left half holds the earlier indices: the value lies there whenever it reaches it.
    for (; level > 0; --level)
    {
        const auto& below = levels[level - 1];
        const auto left = 2 * block;
        block = (lowest ? below.min[left] : below.max[left]) == value ? left : left + 1;
    }
    const auto first = block * leafSize;
    for (auto i = first; i < first + leafSize; ++i)
        if (values[i] == value)
            return i;
    return first; // not reached for values without NaN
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
    // A few blocks' worth of values are read faster directly than through the levels.
    if (levels.empty() || firstBlock + 4 >= endBlock)
    {
        scan (begin, end);
        return { run.minIndex, run.maxIndex };
    }

    scan (begin, firstBlock * leafSize);

    // The whole blocks [firstBlock, endBlock) as O(log n) aligned blocks of the levels, taken
    // in index order: the left ones as they are found, the right ones in reverse. A block that
    // holds a new extreme is remembered, and the index found in it at the end.
    struct Part
    {
        size_t level, block;
    };
    std::array<Part, 64> left, right; // filled up to numLeft / numRight
    size_t numLeft = 0, numRight = 0;
    auto l = firstBlock, r = endBlock;
    for (size_t j = 0; l < r; ++j, l /= 2, r /= 2)
    {
        if ((l & 1) != 0)
            left[numLeft++] = { j, l++ };
        if ((r & 1) != 0)
            right[numRight++] = { j, --r };
    }

    const Part none { levels.size(), 0 };
    Part lowPart = none, highPart = none;
    const auto takeBlock = [&] (const Part& p)
    {
        const auto& level = levels[p.level];
        const auto low = level.min[p.block], high = level.max[p.block];
        if (run.empty || low < run.min)
            lowPart = p;
        if (run.empty || high > run.max)
            highPart = p;
        run.take (0, low, 0, high);
    };
    for (size_t k = 0; k < numLeft; ++k)
        takeBlock (left[k]);
    for (size_t k = numRight; k > 0; --k)
        takeBlock (right[k - 1]);

    // Unless a value of the tail wins, the extreme lies in the last block that improved it.
    const auto tail = endBlock * leafSize;
    scan (tail, end);
    if (lowPart.level != none.level && run.minIndex < tail)
        run.minIndex = find (values, lowPart.level, lowPart.block, run.min, true);
    if (highPart.level != none.level && run.maxIndex < tail)
        run.maxIndex = find (values, highPart.level, highPart.block, run.max, false);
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
