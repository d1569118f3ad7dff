#include "MinMaxPyramid.h"

#include "WideVectors.h"

#if ORV_HAS_WIDE_VECTORS
    #include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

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

/** The lowest and the highest of each block of leafSize values. */
void leafExtremes (const float* values, size_t blocks, float* min, float* max)
{
    if (wideVectorsAvailable())
        leafExtremesWide (values, blocks, min, max);
    else
        leafExtremesPlain (values, blocks, min, max);
}

/** Where in a block of leafSize values value first occurs (0 when nowhere, as with NaN). */
uint8_t firstEqual (const float* v, float value)
{
#if defined(__SSE2__)
    static_assert (MinMaxPyramid::leafSize == 16);
    const auto x = _mm_set1_ps (value);
    unsigned mask = 0;
    for (unsigned k = 0; k < 4; ++k)
        mask |= (unsigned) _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (v + 4 * k), x)) << (4 * k);
    return mask != 0 ? (uint8_t) __builtin_ctz (mask) : (uint8_t) 0;
#else
    for (size_t k = 0; k < MinMaxPyramid::leafSize; ++k)
        if (v[k] == value)
            return (uint8_t) k;
    return 0;
#endif
}
} // namespace

/** The block of two neighbours: the left one holds the earlier indices, so it keeps an
    extreme they share. Without branches, which noise would make unpredictable.
*/
MinMaxPyramid::Node MinMaxPyramid::parentOf (const Node& l, const Node& r)
{
#if defined(__SSE2__)
    static_assert (sizeof (Node) == 16 && offsetof (Node, max) == 4 && offsetof (Node, minIndex) == 8
                   && offsetof (Node, maxIndex) == 12);
    const auto a = _mm_loadu_ps (reinterpret_cast<const float*> (&l));
    const auto b = _mm_loadu_ps (reinterpret_cast<const float*> (&r));
    // Lane 0 says whether the right minimum wins, lane 1 whether the right maximum does;
    // each decides its value and its index.
    const auto wins = _mm_or_ps (_mm_and_ps (_mm_cmplt_ps (b, a), _mm_castsi128_ps (_mm_setr_epi32 (-1, 0, 0, 0))),
                                 _mm_and_ps (_mm_cmpgt_ps (b, a), _mm_castsi128_ps (_mm_setr_epi32 (0, -1, 0, 0))));
    const auto mask = _mm_shuffle_ps (wins, wins, _MM_SHUFFLE (1, 0, 1, 0));
    Node out;
    _mm_storeu_ps (reinterpret_cast<float*> (&out), _mm_or_ps (_mm_and_ps (mask, b), _mm_andnot_ps (mask, a)));
    return out;
#else
    return { r.min < l.min ? r.min : l.min, r.max > l.max ? r.max : l.max, r.min < l.min ? r.minIndex : l.minIndex,
             r.max > l.max ? r.maxIndex : l.maxIndex };
#endif
}

MinMaxPyramid::MinMaxPyramid (const float* values, size_t count)
    : numValues (count)
{
    const auto blocks = count / leafSize;
    // An index must fit a node; no sequence held in memory comes near that.
    if (blocks == 0 || count > std::numeric_limits<uint32_t>::max())
        return;

    // The extremes come out of the vector loops as two lists, made in chunks and put side by
    // side; the blocks of four leaves get the index of each extreme while the chunk's values
    // are still at hand (a chunk holds whole fours).
    leaves.reserve (blocks);
    std::vector<Node> fours;
    fours.reserve (blocks / 4);
    constexpr size_t chunk = 256;
    std::array<float, chunk> min {}, max {};
    for (size_t b = 0; b < blocks; b += chunk)
    {
        const auto n = std::min (chunk, blocks - b);
        leafExtremes (values + b * leafSize, n, min.data(), max.data());
        for (size_t k = 0; k < n; ++k)
            leaves.push_back ({ min[k], max[k] });
        for (size_t k = 0; k + 3 < n; k += 4)
        {
            // Earlier leaves hold earlier indices: a later one wins only when beyond.
            auto low = k, high = k;
            for (auto j = k + 1; j < k + 4; ++j)
            {
                low = min[j] < min[low] ? j : low;
                high = max[j] > max[high] ? j : high;
            }
            fours.push_back ({ min[low], max[high], (uint32_t) firstIn (values, b + low, min[low]),
                               (uint32_t) firstIn (values, b + high, max[high]) });
        }
    }
    if (! fours.empty())
        nodes.push_back (std::move (fours));

    // Filled by push_back: resizing would first zero what is written next.
    for (auto below = blocks / 4; below / 2 > 0; below /= 2)
    {
        const auto& under = nodes.back();
        std::vector<Node> level;
        level.reserve (below / 2);
        for (size_t b = 0; b < below / 2; ++b)
            level.push_back (parentOf (under[2 * b], under[2 * b + 1]));
        nodes.push_back (std::move (level));
    }
}

size_t MinMaxPyramid::firstIn (const float* values, size_t leaf, float value)
{
    return leaf * leafSize + firstEqual (values + leaf * leafSize, value);
}

MinMaxPyramid::Extremes MinMaxPyramid::extremes (const float* values, size_t begin, size_t end) const
{
    Running run;
    const auto scan = [&] (size_t from, size_t to)
    {
        for (auto i = from; i < to; ++i)
            run.take (i, values[i], i, values[i]);
    };
    const auto result = [&run]() -> Extremes { return { run.minIndex, run.maxIndex, run.min, run.max }; };

    const auto firstBlock = (begin + leafSize - 1) / leafSize;
    const auto endBlock = end / leafSize;
    // A few blocks' worth of values are read faster directly than through the levels.
    if (leaves.empty() || firstBlock + 4 >= endBlock)
    {
        scan (begin, end);
        return result();
    }

    scan (begin, firstBlock * leafSize);

    // The whole blocks [firstBlock, endBlock) as O(log n) aligned blocks of the levels, taken
    // in index order: the left ones as they are found, the right ones in reverse.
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

    // A leaf that holds a new extreme is remembered, and the index found in its values at
    // the end; a higher block knows its extremes' indices.
    constexpr auto none = std::numeric_limits<size_t>::max();
    size_t lowLeaf = none, highLeaf = none;
    const auto takeBlock = [&] (const Part& p)
    {
        float low, high;
        size_t lowAt, highAt, leaf = none;
        if (p.level == 0)
        {
            low = leaves[p.block].min;
            high = leaves[p.block].max;
            lowAt = highAt = p.block * leafSize;
            leaf = p.block;
        }
        else
        {
            const auto& node = nodes[p.level - 2][p.block];
            low = node.min;
            high = node.max;
            lowAt = node.minIndex;
            highAt = node.maxIndex;
        }
        if (run.empty || low < run.min)
            lowLeaf = leaf;
        if (run.empty || high > run.max)
            highLeaf = leaf;
        run.take (lowAt, low, highAt, high);
    };
    // Pairs of leaves have no level of their own: each is its two leaves.
    const auto take = [&] (const Part& p)
    {
        if (p.level != 1)
            return takeBlock (p);
        takeBlock ({ 0, 2 * p.block });
        takeBlock ({ 0, 2 * p.block + 1 });
    };
    for (size_t k = 0; k < numLeft; ++k)
        take (left[k]);
    for (size_t k = numRight; k > 0; --k)
        take (right[k - 1]);

    // Unless a value of the tail wins.
    const auto tail = endBlock * leafSize;
    scan (tail, end);
    if (lowLeaf != none && run.minIndex < tail)
        run.minIndex = firstIn (values, lowLeaf, run.min);
    if (highLeaf != none && run.maxIndex < tail)
        run.maxIndex = firstIn (values, highLeaf, run.max);
    return result();
}

void MinMaxPyramid::prefetch (const float* values, size_t index) const
{
    if (leaves.empty() || index >= numValues)
        return;
    // The values read at both ends of a range lie in the block around index.
    __builtin_prefetch (values + index);
    if (index > 0)
        __builtin_prefetch (values + index - 1);
    auto block = index / leafSize;
    __builtin_prefetch (leaves.data() + std::min (block, leaves.size() - 1));
    block /= 2;
    for (const auto& level : nodes)
    {
        block /= 2;
        if (level.size() < 4096)
            break;
        __builtin_prefetch (level.data() + std::min (block, level.size() - 1));
    }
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
