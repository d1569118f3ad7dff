/*
 * Checks how legend rows are chosen, counted, sized and drawn. legendRows turns a scene's labelled
 * lines into rows: live ones first, then stored ones in natural order. When the rows do not fit a
 * height, the last rows give way to a "+ N more" count row. legendMaxHeight and legendMaxWidth
 * bound the box that a Plot places inside its graph and that drawLegend paints. PlotPanel's card
 * menus show or hide the legend on all three plots at once and report each choice through
 * onLegendVisibilityChanged.
 */
#include "Legend.h"
#include "PlotPanel.h"
#include "TrackingPlotLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Passes no colours and red as the fallback; these tests only read the rows' labels, line indices
// and count rows.
std::vector<cmp::LegendEntry> entriesOf (const cmp::StringVector& labels)
{
    return cmp::makeLegendEntries (labels, {}, juce::Colours::red);
}

juce::StringArray textsOf (const std::vector<cmp::LegendEntry>& rows)
{
    juce::StringArray texts;
    for (const auto& row : rows)
        texts.add (row.label);
    return texts;
}

/** A result plot's scene: six live orders, then one labelled line per stored curve (each
    followed by an unlabelled one, as a curve's further orders are).
*/
cmp::StringVector sceneLabels (int storedCurves)
{
    // Stored labels are pushed from the highest run down, so legendRows must reorder them. With
    // storedCurves 2 the list is the six live labels, then "run 2", "", "run 1", "": ten lines,
    // whose two empty labels give no rows.
    cmp::StringVector labels { "h1 (linear)", "h2", "h3", "h4", "h5", "h6+" };
    for (int i = storedCurves; i >= 1; --i)
    {
        labels.push_back ("run " + std::to_string (i));
        labels.push_back ("");
    }
    return labels;
}
} // namespace

TEST (Legend, LiveRowsFirstThenStoredInNaturalOrder)
{
    // The second argument marks how many lines at the front are live, here only "Live". The empty
    // label gives no row, and the rest sort by number whatever their case, so 3 comes before 10.
    const auto rows =
        cmp::legendRows (entriesOf ({ "Live", "run 29", "", "Run 10", "run 3", "run 1" }), 1, juce::Font (14.0f), 1000);
    EXPECT_EQ (textsOf (rows), (juce::StringArray { "Live", "run 1", "run 3", "Run 10", "run 29" }));
    // Each row keeps its line, for the swatch of that line.
    EXPECT_EQ (rows[1].line, 5u);
    EXPECT_EQ (rows[4].line, 1u);
    EXPECT_FALSE (rows.back().more);
}

TEST (Legend, RowsBeyondTheHeightAreCounted)
{
    const juce::Font font (14.0f);
    const auto rowHeight = (int) font.getHeight() + cmp::legendRowGap;
    // legendSize's height of n rows.
    const auto heightOf = [&] (int n) { return (int) (font.getHeight() * (float) n + ((float) n + 0.5f) * 5.0f); };

    struct Row
    {
        int stored, maxHeight;
        int shownRows; // rows drawn, the "+ N more" row included
        const char* last;
    };
    // Traced through the third row: 40 stored curves give 46 rows, but only 10 fit. So 6 live and
    // 3 stored rows are drawn, and the count row stands for the other 46 − 9 = 37. With room for
    // one row, 10 stored and 6 live all go into "+ 16 more".
    const Row table[] {
        { 1, heightOf (7), 7, "run 1" }, // everything fits exactly
        { 2, heightOf (7), 7, "+ 2 more" }, // one row short: the last gives way to the count
        { 40, heightOf (10), 10, "+ 37 more" }, // six live, three stored, the count of the rest
        { 100, heightOf (10) + rowHeight - 1, 10, "+ 97 more" }, // a row less one pixel does not fit
        { 100, heightOf (3), 3, "+ 104 more" }, // the live rows give way as well
        { 10, heightOf (1), 1, "+ 16 more" },
        { 10, heightOf (1) - 1, 0, "" }, // not even one row: no legend
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.stored) + " stored, " + juce::String (row.maxHeight) + " px");
        const auto rows = cmp::legendRows (entriesOf (sceneLabels (row.stored)), 6, font, row.maxHeight);
        ASSERT_EQ ((int) rows.size(), row.shownRows);
        if (rows.empty())
            continue;
        EXPECT_EQ (rows.back().label, juce::String (row.last));
        // The more flag must be set exactly on a count row, which is told apart here by its
        // leading "+".
        EXPECT_EQ (rows.back().more, juce::String (row.last).startsWith ("+"));
        // The box legendSize gives for the kept rows must fit the height the rows were cut to.
        EXPECT_LE (cmp::legendSize (rows, font, true).getHeight(), row.maxHeight);
    }
}

TEST (Legend, StaysWithinAThirdOfTheGraphAndInsideIt)
{
    // The default window's cards and the smallest kalvor plot picture.
    for (const auto size : { juce::Point<int> (1082, 980), juce::Point<int> (200, 200), juce::Point<int> (640, 480) })
        for (const auto stored : { 1, 10, 40, 100 })
        {
            SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y) + ", " + juce::String (stored));
            TrackingPlotLookAndFeel lnf;
            cmp::Plot plot (cmp::Scaling::logarithmic, cmp::Scaling::linear);
            plot.setLookAndFeel (&lnf);
            plot.setSize (size.x, size.y);
            auto labels = sceneLabels (stored);
            // Index size − 2 holds "run 1", the last labelled line. Its name is too long for any
            // card, so the box must stay within legendMaxWidth rather than grow.
            labels[labels.size() - 2] = "a curve with a name far too long for any legend on any card at all";
            // One two-point line per label, so line indices match the labels handed to setLegend.
            plot.plot (std::vector<std::vector<float>> (labels.size(), { 1.0f, 2.0f }));
            plot.setLegend (labels, 6);

            const auto graph = plot.getGraphBounds();
            const auto bounds = plot.getLegendBounds();
            const auto rows = plot.getLegendRows();
            if (! rows.empty())
            {
                EXPECT_TRUE (graph.contains (bounds));
                EXPECT_LE (bounds.getHeight(), cmp::legendMaxHeight (graph, lnf.getLegendFont()));
                // A third of a small graph may not hold two rows, so only a legend of more than
                // two rows is held to that third.
                EXPECT_TRUE (bounds.getHeight() <= graph.getHeight() / 3 || rows.size() <= 2);
                EXPECT_LE (bounds.getWidth(), cmp::legendMaxWidth (graph));
                // Every curve is either a row or counted.
                const auto more =
                    rows.back().more ? rows.back().label.fromFirstOccurrenceOf ("+ ", false, false).getIntValue() : 0;
                // Rows without the count row, plus the number the count row reads, must equal the
                // 6 live and all stored curves. For example, 10 rows ending in "+ 37 more" give 9
                // + 37 = 46 for 40 stored.
                EXPECT_EQ ((int) rows.size() - (rows.back().more ? 1 : 0) + more, 6 + stored);
            }
            else
                EXPECT_LT (cmp::legendMaxHeight (graph, lnf.getLegendFont()),
                           (int) (lnf.getLegendFont().getHeight() * 1.0f + 1.5f * 5.0f));

            // Hiding the legend must empty both its rows and its bounds, whatever the plot's size.
            plot.setLegendVisible (false);
            EXPECT_TRUE (plot.getLegendRows().empty());
            EXPECT_TRUE (plot.getLegendBounds().isEmpty());
            plot.setLookAndFeel (nullptr);
        }
}

TEST (Legend, LongNamesEndInAnEllipsis)
{
    TrackingPlotLookAndFeel lnf;
    const juce::Rectangle<int> graph (0, 0, 600, 400);
    const auto name = juce::String::repeatedString ("measurement of the left channel through the long cable ", 3);
    cmp::LegendEntry entry;
    entry.label = name;
    entry.colour = juce::Colours::white;
    entry.line = 0;
    const std::vector<cmp::LegendEntry> rows { entry };
    // A single row whose name is longer than any box, so the width is capped at legendMaxWidth.
    const auto bounds = lnf.getLegendBounds (graph, rows);
    EXPECT_EQ (bounds.getWidth(), cmp::legendMaxWidth (graph));
    EXPECT_EQ (bounds.getWidth(), 200) << "a third of the graph's width";

    juce::Image image (juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g (image);
        lnf.drawLegend (g, rows, bounds);
    }
    // The swatch still lies inside the legend, after the cut name.
    const auto swatchY = bounds.getY() + 5 + (int) (lnf.getLegendFont().getHeight() / 2.0f);
    int swatchPixels = 0;
    // More than 15 bright pixels among the last 36 of that row show that the white swatch was
    // drawn after the cut name, not pushed out.
    for (int x = bounds.getRight() - 36; x < bounds.getRight(); ++x)
        swatchPixels += image.getPixelAt (x, swatchY).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (swatchPixels, 15);
    // The column just past the right edge must stay fully transparent, so the long name is cut
    // rather than drawn past the box.
    for (int y = 0; y < 400; ++y)
        EXPECT_EQ (image.getPixelAt (bounds.getRight() + 1, y).getAlpha(), 0) << "nothing beyond the legend";
}

TEST (Legend, BothCardsMenusShowAndHideTheLegends)
{
    PlotPanel panel;
    panel.setSize (1082, 980);
    int notified = 0;
    // Counts the notifications, which only the menu choices are expected to send.
    panel.onLegendVisibilityChanged = [&] { ++notified; };

    // Gathers the menu's item texts, leaving out separators, so whole menus can be compared as
    // lists.
    const auto itemsOf = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
            if (! item.getItem().isSeparator)
                texts.add (item.getItem().text);
        return texts;
    };
    EXPECT_EQ (itemsOf (panel.createLowerCardMenu()), (juce::StringArray { "Hide legend" }));
    EXPECT_EQ (itemsOf (panel.createUpperCardMenu()).joinIntoString ("|"),
               "Levels (dB)|Distortion (%)|Distortion (dB)|Hide legend");

    // The lower card's legend item hides the legend on every plot at once, sends one notification
    // and turns the item into "Show legend".
    panel.applyLowerCardMenuChoice (PlotPanel::legendMenuItemId);
    EXPECT_EQ (notified, 1);
    EXPECT_FALSE (panel.isLegendVisible());
    EXPECT_FALSE (panel.getFrequencyPlot().isLegendVisible());
    EXPECT_FALSE (panel.getDistortionPlot().isLegendVisible());
    EXPECT_FALSE (panel.getTimePlot().isLegendVisible());
    EXPECT_EQ (itemsOf (panel.createLowerCardMenu()), (juce::StringArray { "Show legend" }));

    // A plot made anew (other distortion units) keeps the choice.
    panel.applyUpperCardMenuChoice (3);
    EXPECT_FALSE (panel.getDistortionPlot().isLegendVisible());

    // The upper card's legend item switches the same shared choice back on for all plots.
    panel.applyUpperCardMenuChoice (PlotPanel::legendMenuItemId);
    EXPECT_EQ (notified, 2);
    EXPECT_TRUE (panel.getTimePlot().isLegendVisible());
    EXPECT_TRUE (panel.getDistortionPlot().isLegendVisible());

    panel.setLegendVisible (false);
    EXPECT_EQ (notified, 2) << "only the menus report back";
}
