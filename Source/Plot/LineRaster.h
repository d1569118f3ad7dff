#pragma once

#include "ColumnDecimation.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace cmp
{
/** What a line is laid with: resolved from its attributes by the look and feel on the
    message thread, so that the line can be laid on any thread without it.
*/
struct LineStyle
{
    juce::Colour colour;
    float width = 1.0f;
    std::vector<float> dashes; // empty: solid
};

/** Draws graph lines straight into an image layer over the graph area, one pixel column at a
    time, instead of stroking paths: a repaint then costs the pixels a line touches, not JUCE's
    path stroker and edge table per line.

    Each piece of a line inside one pixel column becomes a vertical run from its lowest to its
    highest y, widened above and below so that it holds the ink of the stroke's piece in the
    column, with the partial rows at both ends covered by their overlap (antialiasing); steep
    pieces are laid the same way across rows. Dense columns (spans) are vertical runs too. A line's pieces are merged by the
    highest coverage per pixel before its colour is laid, so a translucent line darkens every
    pixel once, joints and crossings of its own included. Dashes follow the arc length of the
    drawn polyline; the pattern's phase runs on across segments outside the area and across
    segments drawn as column spans, which are always solid.

    Works in the pixels of the target: points in plot coordinates are moved by the layer's
    origin and multiplied by its scale. One thread at a time: a plot lays groups of its lines
    into rasters of their own on its paint workers and absorbs them in order.
*/
class LineRaster
{
public:
    /** Starts a layer for area (plot coordinates) drawn at scale physical pixels per unit;
        the layer is cleared.
    */
    void begin (juce::Rectangle<int> area, float scale);

    /** Lays one line (points in plot coordinates) in colour. Segments flagged in covered are
        left to spans, each of which fills its pixel column between top and bottom. Empty
        dashes (or a pattern not worth walking: lengths not finite, negative or adding up to
        nothing) draw the line solid.
    */
    void addLine (const std::vector<juce::Point<float>>& points, const std::vector<uint8_t>& covered,
                  const std::vector<ColumnSpan>& spans, juce::Colour colour, float width,
                  const std::vector<float>& dashes);
    void addLine (const std::vector<juce::Point<float>>& points, const std::vector<uint8_t>& covered,
                  const std::vector<ColumnSpan>& spans, const LineStyle& style)
    {
        addLine (points, covered, spans, style.colour, style.width, style.dashes);
    }

    /** Draws the layer's content into g at the area given to begin and, unless keep is set,
        empties the layer; a kept layer can be drawn again without laying its lines anew.
    */
    void drawTo (juce::Graphics& g, bool keep = false);

    /** Draws other's content over this layer's, as drawing the two in turn would, and empties
        other: a group of lines laid apart is then drawn with one blit. Both must have begun
        with the same area and scale.
    */
    void absorb (LineRaster& other);

    /** Makes this layer under's content with over's drawn over it, leaving both as they are: two
        layers that stay are then drawn with one blit. Both must have begun with the same area
        and scale.
    */
    void combine (const LineRaster& under, const LineRaster& over);

    [[nodiscard]] bool hasContent() const { return touched; }

    /** Whether g paints into pixels that a layer can be blitted onto 1:1 (the software
        renderer, no rotation or shear); 0 when not, else the physical pixels per unit.
    */
    [[nodiscard]] static float usableScale (juce::Graphics& g);

private:
    struct DashState
    {
        size_t index = 0;
        double remaining = 0.0;
    };

    void addSegment (juce::Point<float> p, juce::Point<float> q, bool penUpAtP, bool penUpAtQ);
    void addSteepSegment (juce::Point<float> p, juce::Point<float> q, bool penUpAtP, bool penUpAtQ);
    void markTouched (int firstColumn, int lastColumn, int top, int bottom);
    void addRun (int column, float top, float bottom, float weight);
    void spread (int column, float top, float bottom, float weight, float side);
    void compose (juce::Colour colour);
    [[nodiscard]] juce::Rectangle<int> touchedPixels() const;
    void clearTouched();
    /** Draws other's touched pixels over this layer's and marks them touched here. */
    void overlayFrom (const LineRaster& other);
    void skipDashes (DashState& state, double length) const;

    juce::Rectangle<int> area;
    float scale = 1.0f;
    int width = 0, height = 0; // layer pixels
    juce::Image layer;
    bool touched = false;
    // The layer pixels composed into since the layer was last emptied (right < left when none).
    int touchedLeft = std::numeric_limits<int>::max(), touchedTop = std::numeric_limits<int>::max();
    int touchedRight = -1, touchedBottom = -1;

    // Per coverage 0..255 of the line being composed: what its colour adds to a pixel's even
    // and odd bytes, and how much of the pixel stays (of 256).
    struct Blend
    {
        juce::uint32 even = 0, odd = 0, keep = 256;
    };
    std::array<Blend, 256> blends {};

    // The line being laid: coverage 0..255 per pixel, row by row, and each column's rows
    // touched since the last compose (first > last when none).
    std::vector<uint8_t> coverage;
    std::vector<int> firstRow, lastRow;
    int firstColumn = 0, lastColumn = -1;

    float lineWidth = 1.0f, halfWidth = 0.5f;
    std::vector<double> dashLengths; // layer pixels
    double dashTotal = 0.0;
};
} // namespace cmp
