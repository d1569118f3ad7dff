/*
 * Builds immutable graph lines in four ways: owned x and y lists, owned y with uniform x, and two
 * views into memory that an owner pointer keeps alive. Each sets the x and y pointers and the
 * count. It then either makes its own min/max summary through summarise or points summaryOf at a
 * summary it is given.
 */
#include "LineData.h"

#include <algorithm>

namespace cmp
{
LinePointer LineData::make (std::vector<float> x, std::vector<float> y)
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<LineData> line (new LineData());
    // Five x values and three y values give three points.
    const auto n = std::min (x.size(), y.size());
    x.resize (n);
    y.resize (n);
    line->ownX = std::move (x);
    line->ownY = std::move (y);
    // The pointers are taken after the move, so they point into the line's own vectors.
    line->xValues = line->ownX.data();
    line->yValues = line->ownY.data();
    line->count = n;
    // An unsorted x list gets no summary.
    line->ascending = std::is_sorted (line->ownX.begin(), line->ownX.end());
    line->summarise();
    return line;
}

LinePointer LineData::makeUniform (float firstX, float stepX, std::vector<float> y)
{
    std::shared_ptr<LineData> line (new LineData());
    line->ownY = std::move (y);
    line->yValues = line->ownY.data();
    line->count = line->ownY.size();
    line->firstX = firstX;
    line->stepX = stepX;
    // A negative step counts as descending, so the line gets no summary.
    line->ascending = stepX >= 0.0f;
    line->summarise();
    return line;
}

LinePointer LineData::viewUniform (float firstX, float stepX, const float* y, size_t count,
                                   std::shared_ptr<const void> owner, const MinMaxPyramid* summary)
{
    std::shared_ptr<LineData> line (new LineData());
    line->owner = std::move (owner);
    line->yValues = count > 0 ? y : nullptr;
    // A null y gives a count of zero, and a count of zero gives a null y.
    line->count = y != nullptr ? count : 0;
    line->firstX = firstX;
    line->stepX = stepX;
    line->ascending = stepX >= 0.0f;
    // A given summary is used only when its size matches the count.
    if (summary != nullptr && summary->size() == line->count)
        line->summaryOf = summary;
    else
        line->summarise();
    return line;
}

LinePointer LineData::view (const float* x, const float* y, size_t count, const MinMaxPyramid& summary,
                            std::shared_ptr<const void> owner)
{
    std::shared_ptr<LineData> line (new LineData());
    line->owner = std::move (owner);
    // A null pointer or a mismatched summary leaves an empty line, while summaryOf still refers to
    // the given summary.
    const auto usable = x != nullptr && y != nullptr && summary.size() == count;
    line->xValues = usable ? x : nullptr;
    line->yValues = usable ? y : nullptr;
    line->count = usable ? count : 0;
    line->summaryOf = &summary;
    return line;
}

void LineData::summarise()
{
    // Columns of an unordered line are found point by point; only ascending lines use it.
    if (ascending && count > 0)
        ownSummary = MinMaxPyramid (yValues, count);
}
} // namespace cmp
