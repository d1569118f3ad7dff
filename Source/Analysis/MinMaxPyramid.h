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
    built from. It holds about a byte per value: the lowest level its blocks' extremes, the
    levels from four blocks up with the index of each, so that a query reads a cache line per
    block it takes and, beside the values at both ends of its range, at most one block of
    values to find an index in; building it costs about a min/max pass and a look at the
    block of each extreme of four. Immutable once built, so any number of threads may query
    it.
*/
class MinMaxPyramid final
{
public:
    /** Values per block of the lowest level; shorter stretches are read directly. */
    static constexpr size_t leafSize = 16;

    /** The first lowest and the first highest value of a range, and their indices. */
    struct Extremes
    {
        size_t minIndex = 0;
        size_t maxIndex = 0;
        float min = 0.0f, max = 0.0f;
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
        end comparing with < and > would find them (for values without NaN), with their
        values. Needs
        begin < end <= size(). O(log n).
    */
    [[nodiscard]] Extremes extremes (const float* values, size_t begin, size_t end) const;

    /** Asks the processor to fetch what a query whose range begins or ends at index reads,
        so that the queries of a row of neighbouring ranges wait for memory together rather
        than one after another. Changes nothing.
    */
    void prefetch (const float* values, size_t index) const;

    /** M4 of values[begin, end): the first, the lowest, the highest and the last point, in
        index order, each once. Needs begin < end <= size(). O(log n).
    */
    [[nodiscard]] Indices m4 (const float* values, size_t begin, size_t end) const;

private:
    /** A block of the lowest level: its values' extremes side by side. */
    struct Leaf
    {
        float min = 0.0f, max = 0.0f;
    };

    /** A block of a higher level, with the index of the first of each extreme. */
    struct Node
    {
        float min = 0.0f, max = 0.0f;
        uint32_t minIndex = 0, maxIndex = 0;
    };

    [[nodiscard]] static Node parentOf (const Node& left, const Node& right);

    /** The index of value's first occurrence in the lowest-level block leaf. */
    [[nodiscard]] static size_t firstIn (const float* values, size_t leaf, float value);

    std::vector<Leaf> leaves;
    std::vector<std::vector<Node>> nodes; // nodes[j]: blocks of leafSize << (j + 2) values
    size_t numValues = 0;
};
