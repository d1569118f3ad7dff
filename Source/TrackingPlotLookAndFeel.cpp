/*
 * Turns a polyline and a dash list into one path of dash sub-paths, optionally clipped to a
 * rectangle, and draws short legend swatches. createDashedPath feeds each segment, or its part
 * inside the clip, to a DashWalker that carries the pattern's position from one segment to the
 * next. Parts cut away are passed to skip so the phase still advances. Even entries of the list
 * are drawn and odd ones are gaps.
 */
#include "TrackingPlotLookAndFeel.h"

#include <cmath>

namespace
{
/** Dash lists the dash generator can walk: every length finite and not negative, and a
    positive total. Anything else would stall the walk, so such lines draw nothing.
*/
bool isWalkablePattern (const std::vector<float>& dashLengths)
{
    double total = 0.0;
    for (auto d : dashLengths)
    {
        if (! std::isfinite (d) || d < 0.0f)
            return false;
        total += d;
    }
    return total > 0.0;
}

/** Walks one polyline through a dash pattern, adding the dash parts to a path. */
class DashWalker
{
public:
    DashWalker (const std::vector<float>& lengths, juce::Path& target)
        : d (lengths)
        , path (target)
    {
        for (auto x : d)
            total += x;
        // The front is read without a check because callers have first passed isWalkablePattern,
        // whose positive total implies a non-empty list; remaining is what is left of entry index.
        remaining = d.front();
    }

    /** Walks the stretch a → b through the pattern, drawing its dash parts. */
    void walk (juce::Point<float> a, juce::Point<float> b)
    {
        const auto length = (double) a.getDistanceFrom (b);
        if (! (length > 0.0))
            return;

        double pos = 0.0;
        while (pos < length)
        {
            // Each step ends at the earlier of the current entry's end and the stretch's end. A
            // zero-length entry gives a zero step and advance passes it, so the loop still moves
            // on because the total is positive.
            const auto step = std::min (remaining, length - pos);
            if (index % 2 == 0)
            {
                if (! penDown)
                {
                    path.startNewSubPath (pointAt (a, b, pos / length));
                    penDown = true;
                }
                path.lineTo (pointAt (a, b, (pos + step) / length));
            }
            remaining -= step;
            pos += step;
            // The tolerance takes a float leftover from repeated subtraction as the entry's end,
            // instead of walking a near-zero remainder.
            if (remaining <= 1.0e-4)
                advance();
        }
    }

    /** Moves the pattern on by x without drawing. */
    void skip (double x)
    {
        // Lifting the pen makes the next drawn dash open a new sub-path rather than join across
        // the skipped stretch.
        penDown = false;
        if (! (x > 0.0))
            return;
        if (x < remaining)
        {
            remaining -= x;
            return;
        }

        // fmod drops whole repeats, so a long skip costs at most one pass over the entries. With
        // {4, 2}, remaining 3 in entry 0 and x = 10: rest = fmod(7, 6) = 1, index moves to 1, 1 <
        // 2, so remaining = 1, one unit into the gap.
        auto rest = std::fmod (x - remaining, total);
        index = (index + 1) % d.size();
        while (rest >= (double) d[index])
        {
            rest -= (double) d[index];
            index = (index + 1) % d.size();
        }
        remaining = (double) d[index] - rest;
    }

private:
    static juce::Point<float> pointAt (juce::Point<float> a, juce::Point<float> b, double t)
    {
        return { (float) (a.x + (b.x - a.x) * t), (float) (a.y + (b.y - a.y) * t) };
    }

    void advance()
    {
        index = (index + 1) % d.size();
        remaining = (double) d[index];
        // A dash that runs past a segment's end keeps the pen down, so the next walk continues it
        // with lineTo through the joint.
        if (index % 2 == 1)
            penDown = false;
    }

    const std::vector<float>& d;
    juce::Path& path;
    double total = 0.0;
    size_t index = 0;
    double remaining = 0.0;
    bool penDown = false;
};

/** Liang–Barsky: the parameters t0 < t1 of the part of a → b inside r, or false. */
bool clipSegment (juce::Point<float> a, juce::Point<float> b, juce::Rectangle<float> r, double& t0, double& t1)
{
    t0 = 0.0;
    t1 = 1.0;
    const double dx = (double) b.x - a.x, dy = (double) b.y - a.y;
    const double p[4] = { -dx, dx, -dy, dy };
    const double q[4] = { (double) a.x - r.getX(), (double) r.getRight() - a.x, (double) a.y - r.getY(),
                          (double) r.getBottom() - a.y };

    for (int e = 0; e < 4; ++e)
    {
        if (p[e] == 0.0)
        {
            // Parallel to this edge: only its own side of the range matters.
            if (q[e] < 0.0)
                return false;
            continue;
        }
        const auto t = q[e] / p[e];
        // A negative p is an edge where the line enters, which raises t0; a positive p is an edge
        // where it leaves, which lowers t1.
        if (p[e] < 0.0)
            t0 = std::max (t0, t);
        else
            t1 = std::min (t1, t);
    }
    // Strict, so a segment that only touches the rectangle is treated as outside.
    return t0 < t1;
}
} // namespace

bool TrackingPlotLookAndFeel::isSolidPattern (const std::vector<float>& dashLengths)
{
    return dashLengths.empty() || (dashLengths.size() == 2 && dashLengths[0] >= 1000000.0f && dashLengths[1] <= 0.0f);
}

juce::Path TrackingPlotLookAndFeel::createDashedPath (const std::vector<juce::Point<float>>& points,
                                                      const std::vector<float>& dashLengths,
                                                      juce::Rectangle<float> clip)
{
    juce::Path path;
    if (points.size() < 2 || ! isWalkablePattern (dashLengths))
        return path;

    DashWalker walker (dashLengths, path);
    // The negated test also counts a NaN width or height as no clip.
    const auto unclipped = ! (clip.getWidth() > 0.0f && clip.getHeight() > 0.0f);

    for (size_t k = 1; k < points.size(); ++k)
    {
        const auto a = points[k - 1], b = points[k];
        const auto length = (double) a.getDistanceFrom (b);
        if (! (length > 0.0))
            continue;

        if (unclipped)
        {
            walker.walk (a, b);
            continue;
        }

        double t0 = 0.0, t1 = 1.0;
        if (! clipSegment (a, b, clip, t0, t1))
        {
            // The skip uses the full length, so the phase after a hidden stretch matches the
            // unclipped line.
            walker.skip (length);
            continue;
        }

        const auto at = [&] (double t)
        { return juce::Point<float> ((float) (a.x + (b.x - a.x) * t), (float) (a.y + (b.y - a.y) * t)); };

        // This skip also lifts the pen, so a line that leaves and re-enters clip never bridges the
        // outside stretch.
        if (t0 > 0.0)
            walker.skip (t0 * length);
        walker.walk (at (t0), at (t1));
        if (t1 < 1.0)
            walker.skip ((1.0 - t1) * length);
    }
    return path;
}

void TrackingPlotLookAndFeel::drawLineSample (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour,
                                              const std::vector<float>& dashLengths, float thickness)
{
    const auto y = bounds.getCentreY();
    juce::Path line;
    line.startNewSubPath (bounds.getX(), y);
    line.lineTo (bounds.getRight(), y);

    const juce::PathStrokeType stroke (thickness);
    g.setColour (colour);

    if (isSolidPattern (dashLengths))
    {
        g.strokePath (line, stroke);
        return;
    }

    // JUCE's dasher never finishes on a pattern without a positive total.
    if (! isWalkablePattern (dashLengths))
        return;

    juce::Path dashed;
    // createDashedStroke gives the outline of the dashes, which is why the result is filled rather
    // than stroked.
    stroke.createDashedStroke (dashed, line, dashLengths.data(), (int) dashLengths.size(), juce::AffineTransform(),
                               1.0f);
    g.fillPath (dashed);
}
