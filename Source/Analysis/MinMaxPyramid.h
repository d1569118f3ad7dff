#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/** Min/max summaries of a sequence of values at every block size 16 × 2^j (each level
    halves the one below, as in mip-mapping), so that the lowest and the highest value of
    any index range come out of O(log n) summaries and a few blocks of values, never a pass
    over the range. One pixel column's first, lowest, highest and last point (M4) are what a line
    needs to look exactly as if every point of the column were drawn.

    The pyramid keeps no reference to the values; every query takes the same values it was
    built from. It holds values only (half a byte per value) and finds an extreme's index by
    descending to it, so that building it costs about one min/max pass. Immutable once
    built, so any number of threads may query it.
*/
class MinMaxPyramid final
{
public:
    /** Values per block of the lowest level; shorter stretches are read directly. */
    static constexpr size_t leafSize = 16;

    /** Indices of the first lowest and the first highest value of a range. */
    struct Extremes
    {
        size_t minIndex = 0;
        size_t maxIndex = 0;
    };

    /** Up to four indices in ascending order, without repeats. */
    struct Indices
    {
        std::array<size_t, 4> index {};
        size_t count = 0;
    };

    MinMaxPyramid() = default;

    /** Builds the summaries of values[0, count) in one pass over the values (O(n)). */
    MinMaxPyramid (const float* values, size_t count);

    [[nodiscard]] size_t size() const { return numValues; }

    /** The first lowest and the first highest of values[begin, end), as a pass from begin to
        end comparing with < and > would find them (for values without NaN). Needs
        begin < end <= size(). O(log n).
    */
    [[nodiscard]] Extremes extremes (const float* values, size_t begin, size_t end) const;

    /** M4 of values[begin, end): the first, the lowest, the highest and the last point, in
        index order, each once. Needs begin < end <= size(). O(log n).
    */
    [[nodiscard]] Indices m4 (const float* values, size_t begin, size_t end) const;

private:
    struct Level
    {
        std::vector<float> min, max;
    };

    /** The first index holding value within block of level. */
    [[nodiscard]] size_t find (const float* values, size_t level, size_t block, float value, bool lowest) const;

    std::vector<Level> levels; // level j: blocks of leafSize << j values
    size_t numValues = 0;
};
