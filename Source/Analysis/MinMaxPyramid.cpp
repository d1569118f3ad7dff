#include "MinMaxPyramid.h"

#include "WideVectors.h"

#if ORV_HAS_WIDE_VECTORS
    #include <immintrin.h>
#endif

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

ORV_INLINE_LOOP void leafExtremesLoop (const float* values, size_t blocks, float* min, float* max)
{
    for (size_t b = 0; b < blocks; ++b)
    {
        const auto* v = values + b * MinMaxPyramid::leafSize;
        auto lo = v[0], hi = v[0];
        for (size_t k = 1; k < MinMaxPyramid::leafSize; ++k)
        {
            lo = v[k] < lo ? v[k] : lo;
            hi = v[k] > hi ? v[k] : hi;
        }
        min[b] = lo;
        max[b] = hi;
    }
}

ORV_INLINE_LOOP void pairExtremesLoop (const float* belowMin, const float* belowMax, size_t blocks, float* min,
                                       float* max)
{
    for (size_t b = 0; b < blocks; ++b)
    {
        const auto l = 2 * b, r = 2 * b + 1;
        min[b] = belowMin[r] < belowMin[l] ? belowMin[r] : belowMin[l];
        max[b] = belowMax[r] > belowMax[l] ? belowMax[r] : belowMax[l];
    }
}

#if ORV_HAS_WIDE_VECTORS
/** The horizontal extremes of eight vectors, as eight lanes in their order: pairs of lanes
    are folded together three times (a transpose and reduce), so that eight blocks cost about
    what one does folded alone.
*/
template <bool lowest>
ORV_WIDE_VECTORS ORV_INLINE_LOOP __m256 fold (__m256 a, __m256 b)
{
    return lowest ? _mm256_min_ps (a, b) : _mm256_max_ps (a, b);
}

template <bool lowest>
ORV_WIDE_VECTORS ORV_INLINE_LOOP __m256 foldEight (const __m256* x)
{
    __m256 pairs[4], quads[2];
    for (int k = 0; k < 4; ++k)
        pairs[k] =
            fold<lowest> (_mm256_unpacklo_ps (x[2 * k], x[2 * k + 1]), _mm256_unpackhi_ps (x[2 * k], x[2 * k + 1]));
    for (int k = 0; k < 2; ++k)
        quads[k] = fold<lowest> (_mm256_shuffle_ps (pairs[2 * k], pairs[2 * k + 1], _MM_SHUFFLE (1, 0, 1, 0)),
                                 _mm256_shuffle_ps (pairs[2 * k], pairs[2 * k + 1], _MM_SHUFFLE (3, 2, 3, 2)));
    return fold<lowest> (_mm256_permute2f128_ps (quads[0], quads[1], 0x20),
                         _mm256_permute2f128_ps (quads[0], quads[1], 0x31));
}

/** The leaves eight at a time, each block's halves compared first. For values without NaN
    the order of the comparisons changes nothing but, at most, the sign of a zero, which
    compares equal to its opposite.
*/
ORV_WIDE_VECTORS void leafExtremesWide (const float* values, size_t blocks, float* min, float* max)
{
    static_assert (MinMaxPyramid::leafSize == 16);
    size_t b = 0;
    for (; b + 8 <= blocks; b += 8)
    {
        __m256 lo[8], hi[8];
        for (size_t k = 0; k < 8; ++k)
        {
            const auto* v = values + (b + k) * MinMaxPyramid::leafSize;
            const auto first = _mm256_loadu_ps (v), second = _mm256_loadu_ps (v + 8);
            lo[k] = _mm256_min_ps (first, second);
            hi[k] = _mm256_max_ps (first, second);
        }
        _mm256_storeu_ps (min + b, foldEight<true> (lo));
        _mm256_storeu_ps (max + b, foldEight<false> (hi));
    }
    leafExtremesLoop (values + b * MinMaxPyramid::leafSize, blocks - b, min + b, max + b);
}
#else
void leafExtremesWide (const float* values, size_t blocks, float* min, float* max)
{
    leafExtremesLoop (values, blocks, min, max);
}
#endif
#if ORV_HAS_WIDE_VECTORS
/** The same with the 4-wide units every x86-64 processor has: four blocks at a time. */
template <bool lowest>
__m128 foldNarrow (__m128 a, __m128 b)
{
    return lowest ? _mm_min_ps (a, b) : _mm_max_ps (a, b);
}

template <bool lowest>
__m128 foldFour (const __m128* x)
{
    const auto ab = foldNarrow<lowest> (_mm_unpacklo_ps (x[0], x[1]), _mm_unpackhi_ps (x[0], x[1]));
    const auto cd = foldNarrow<lowest> (_mm_unpacklo_ps (x[2], x[3]), _mm_unpackhi_ps (x[2], x[3]));
    return foldNarrow<lowest> (_mm_movelh_ps (ab, cd), _mm_movehl_ps (cd, ab));
}

void leafExtremesPlain (const float* values, size_t blocks, float* min, float* max)
{
    size_t b = 0;
    for (; b + 4 <= blocks; b += 4)
    {
        __m128 lo[4], hi[4];
        for (size_t k = 0; k < 4; ++k)
        {
            const auto* v = values + (b + k) * MinMaxPyramid::leafSize;
            const auto v0 = _mm_loadu_ps (v), v1 = _mm_loadu_ps (v + 4), v2 = _mm_loadu_ps (v + 8),
                       v3 = _mm_loadu_ps (v + 12);
            lo[k] = _mm_min_ps (_mm_min_ps (v0, v1), _mm_min_ps (v2, v3));
            hi[k] = _mm_max_ps (_mm_max_ps (v0, v1), _mm_max_ps (v2, v3));
        }
        _mm_storeu_ps (min + b, foldFour<true> (lo));
        _mm_storeu_ps (max + b, foldFour<false> (hi));
    }
    leafExtremesLoop (values + b * MinMaxPyramid::leafSize, blocks - b, min + b, max + b);
}
#else
void leafExtremesPlain (const float* values, size_t blocks, float* min, float* max)
{
    leafExtremesLoop (values, blocks, min, max);
}
#endif

ORV_WIDE_VECTORS void pairExtremesWide (const float* belowMin, const float* belowMax, size_t blocks, float* min,
                                        float* max)
{
    pairExtremesLoop (belowMin, belowMax, blocks, min, max);
}
void pairExtremesPlain (const float* belowMin, const float* belowMax, size_t blocks, float* min, float* max)
{
    pairExtremesLoop (belowMin, belowMax, blocks, min, max);
}

/** The lowest and the highest of each block of leafSize values. */
void leafExtremes (const float* values, size_t blocks, float* min, float* max)
{
    if (wideVectorsAvailable())
        leafExtremesWide (values, blocks, min, max);
    else
        leafExtremesPlain (values, blocks, min, max);
}

/** The lowest and the highest of each pair of blocks of the level below. */
void pairExtremes (const float* belowMin, const float* belowMax, size_t blocks, float* min, float* max)
{
    if (wideVectorsAvailable())
        pairExtremesWide (belowMin, belowMax, blocks, min, max);
    else
        pairExtremesPlain (belowMin, belowMax, blocks, min, max);
}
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
    leafExtremes (values, blocks, leaf.min.data(), leaf.max.data());
    levels.push_back (std::move (leaf));

    while ((blocks /= 2) > 0)
    {
        const auto& below = levels.back();
        Level level;
        level.min.resize (blocks);
        level.max.resize (blocks);
        pairExtremes (below.min.data(), below.max.data(), blocks, level.min.data(), level.max.data());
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
