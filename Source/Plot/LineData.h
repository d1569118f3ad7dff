#pragma once

#include "MinMaxPyramid.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace cmp
{
/** The points of one graph line with the min/max summary of its y values, made once (on
    any thread: making one costs a pass over the points) and never changed, so plots share
    it without copying. x is either a list or uniform (firstX + i × stepX), and the y values
    are either the line's own or a view into data that owner keeps alive.
*/
class LineData final
{
public:
    /** Pairs x[i] with y[i]; the longer list is cut to the shorter. */
    [[nodiscard]] static std::shared_ptr<const LineData> make (std::vector<float> x, std::vector<float> y);
    [[nodiscard]] static std::shared_ptr<const LineData> makeUniform (float firstX, float stepX, std::vector<float> y);
    /** y[0, count) stays owned by owner, which the line keeps alive. With summary (of those
        y values, kept alive by owner too) the line costs nothing per point; without, it
        makes its own.
    */
    [[nodiscard]] static std::shared_ptr<const LineData> viewUniform (float firstX, float stepX, const float* y,
                                                                      size_t count, std::shared_ptr<const void> owner,
                                                                      const MinMaxPyramid* summary = nullptr);
    /** x[0, count) ascending and y[0, count) with their summary, all kept alive by owner:
        costs nothing per point.
    */
    [[nodiscard]] static std::shared_ptr<const LineData> view (const float* x, const float* y, size_t count,
                                                               const MinMaxPyramid& summary,
                                                               std::shared_ptr<const void> owner);

    [[nodiscard]] size_t size() const { return count; }
    [[nodiscard]] float xAt (size_t i) const { return xValues != nullptr ? xValues[i] : firstX + (float) i * stepX; }
    [[nodiscard]] float yAt (size_t i) const { return yValues[i]; }
    [[nodiscard]] const float* yData() const { return yValues; }
    /** Asks the processor to fetch point i (i < size()), which is about to be read. */
    void prefetch (size_t i) const
    {
        if (xValues != nullptr)
            __builtin_prefetch (xValues + i);
        __builtin_prefetch (yValues + i);
    }
    [[nodiscard]] bool isAscending() const { return ascending; }
    [[nodiscard]] const MinMaxPyramid& getSummary() const { return *summaryOf; }

private:
    LineData() = default;
    void summarise();

    std::vector<float> ownX, ownY;
    std::shared_ptr<const void> owner;
    const float* xValues = nullptr; // null: uniform
    const float* yValues = nullptr;
    size_t count = 0;
    float firstX = 0.0f, stepX = 1.0f;
    bool ascending = true;
    MinMaxPyramid ownSummary;
    const MinMaxPyramid* summaryOf = &ownSummary;
};

using LinePointer = std::shared_ptr<const LineData>;
} // namespace cmp
