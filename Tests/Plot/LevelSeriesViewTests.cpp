// The "Level series" view: a series through y = x - x^3/3 drawn as distortion and compression
// against level and as the levels at 1, 3 and 10 % THD against frequency, with the choice of
// frequency, zoom and trace points, and its picture.

#include "LevelSeriesView.h"
#include "PlotPanel.h"
#include "PlotTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const std::vector<double> softClipper { 1.0, 0.0, -1.0 / 3.0 };

/** The default design through the soft clipper at -24, -22, ... 0 dBFS, read at 1 kHz. */
const LevelSeries& softClipperSeries()
{
    static const LevelSeries series = []
    {
        std::optional<LevelSeries> s;
        const auto levels = LevelSeries::levels (-24.0, 2.0, 0.0).value();
        for (const auto level : levels)
        {
            auto p = defaultParameters();
            p.levelDbfs = level;
            const auto result = plottest::chainResult (softClipper, p);
            if (! s)
                s = LevelSeries::forDesign (*result, 1000.0);
            s->add (*result, level);
        }
        return *s;
    }();
    return series;
}

double theoryThdPercent (double levelDbfs)
{
    const auto A2 = std::pow (10.0, levelDbfs / 10.0);
    return 100.0 * (A2 / 12.0) / (1.0 - A2 / 4.0);
}

/** The y of line at x, from the points the plot was given. */
float lineValueAt (cmp::Plot& plot, size_t line, float x)
{
    const auto& data = plot.getLineData (line);
    for (size_t i = 0; i < data->size(); ++i)
        if (std::abs (data->xAt (i) - x) < 1e-4f)
            return data->yAt (i);
    return std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST (LevelSeriesView, ChartsCarryTheSeriesLinesAtTheChosenFrequency)
{
    LevelSeriesView view;
    view.setSize (1082, 980);
    view.setSeries (softClipperSeries());

    auto& distortion = view.getPlot (LevelSeriesPlot::Kind::distortion);
    const cmp::StringVector orders { "h2", "h3", "h4", "h5", "THD" };
    EXPECT_EQ (distortion.getLegendLabels(), orders);
    EXPECT_EQ (distortion.getYScaling(), cmp::Scaling::logarithmic);
    EXPECT_EQ (distortion.getXLim(), (cmp::Lim { -24.0f, 0.0f }));
    for (const auto level : { -24.0f, -10.0f, 0.0f })
        EXPECT_NEAR (lineValueAt (distortion, 4, level) / theoryThdPercent (level), 1.0, 0.01) << level;

    auto& compression = view.getPlot (LevelSeriesPlot::Kind::compression);
    ASSERT_EQ (compression.getNumGraphLines(), 1u);
    EXPECT_EQ (lineValueAt (compression, 0, -24.0f), 0.0f) << "the first step is the reference";
    const auto A2 = 1.0, A02 = std::pow (10.0, -2.4);
    EXPECT_NEAR (lineValueAt (compression, 0, 0.0f), 20.0 * std::log10 ((1.0 - A2 / 4.0) / (1.0 - A02 / 4.0)), 0.02);

    auto& maxLevel = view.getPlot (LevelSeriesPlot::Kind::maxLevel);
    const cmp::StringVector limits { "1 % THD", "3 % THD", "10 % THD" };
    EXPECT_EQ (maxLevel.getLegendLabels(), limits);
    EXPECT_EQ (maxLevel.getXScaling(), cmp::Scaling::logarithmic);
    // The 2 dB steps keep the interpolation within 0.05 dB of the closed form here.
    EXPECT_NEAR (lineValueAt (maxLevel, 0, 1000.0f), -9.3366, 0.05);
    EXPECT_NEAR (lineValueAt (maxLevel, 1, 1000.0f), -4.8112, 0.05);

    // The choice lists the series' frequency, then the table's; picking one redraws the first two charts.
    auto& choice = view.getFrequencyChoice();
    ASSERT_EQ (choice.getNumItems(), 1 + (int) softClipperSeries().frequencies.size());
    EXPECT_EQ (choice.getItemText (0), "at 1000 Hz");
    EXPECT_EQ (view.describe(), "Level series at 1000 Hz: 13 steps, -24.0 ... 0.0 dBFS");
    choice.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (view.getFrequencyIndex(), 0);
    EXPECT_EQ (view.describe(), "Level series at 251 Hz: 13 steps, -24.0 ... 0.0 dBFS");
    EXPECT_NEAR (lineValueAt (distortion, 4, -10.0f) / theoryThdPercent (-10.0), 1.0, 0.01);
}

TEST (LevelSeriesView, ZoomAndTracePointsWorkAsOnTheResultPlots)
{
    LevelSeriesView view;
    view.setSize (1082, 980);
    view.setSeries (softClipperSeries());

    for (const auto kind :
         { LevelSeriesPlot::Kind::distortion, LevelSeriesPlot::Kind::compression, LevelSeriesPlot::Kind::maxLevel })
    {
        auto& plot = view.getPlot (kind);
        SCOPED_TRACE ((int) kind);
        plottest::renderOnBackground (view); // lays the ticks out
        const auto before = plot.getXLim();
        EXPECT_TRUE (plot.zoomBy (2.0f, true, false));
        EXPECT_NE (plot.getXLim(), before);
        EXPECT_TRUE (plot.keyPressed (juce::KeyPress ('0')));
        EXPECT_EQ (plot.getXLim(), before);

        const auto graph = plot.getGraphBounds();
        EXPECT_TRUE (plot.addTracePointNear (graph.getCentre().toFloat()));
        EXPECT_EQ (plot.getTracePoints().size(), 1u);
    }
}

TEST (LevelSeriesView, TheUpperCardOffersTheViewOnlyWhileThereIsASeries)
{
    PlotPanel panel;
    panel.setSize (1082, 980);
    const auto levelSeriesItem = [&panel]
    {
        // The iterator holds a reference: the menu must outlive it.
        const auto menu = panel.createUpperCardMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID == 4)
                return it.getItem();
        return juce::PopupMenu::Item();
    };
    EXPECT_EQ (levelSeriesItem().itemID, 0) << "no series, no item";
    panel.applyUpperCardMenuChoice (4);
    EXPECT_EQ (panel.getUpperView(), LevelsView) << "no series, no view";

    panel.setLevelSeries (softClipperSeries());
    EXPECT_EQ (levelSeriesItem().text, "Level series");
    EXPECT_TRUE (levelSeriesItem().isEnabled);
    panel.applyUpperCardMenuChoice (4);
    EXPECT_EQ (panel.getUpperView(), LevelSeriesUpperView);
    EXPECT_TRUE (levelSeriesItem().isTicked);
    EXPECT_EQ (panel.getFrequencyCard().title.getText(), "Level Series");
    EXPECT_TRUE (panel.getLevelSeriesView().isVisible());
    EXPECT_FALSE (panel.getFrequencyPlot().isVisible());
    EXPECT_EQ (panel.getLevelSeriesView().getSeries().steps.size(), 13u);

    // A selection that is not a series takes the view away.
    panel.setLevelSeries (std::nullopt);
    EXPECT_EQ (panel.getUpperView(), LevelsView);
    EXPECT_FALSE (panel.getLevelSeriesView().isVisible());
    EXPECT_TRUE (panel.getFrequencyPlot().isVisible());
    EXPECT_EQ (levelSeriesItem().itemID, 0);
}

TEST (LevelSeriesView, PictureMatchesTheReference)
{
    PlotPanel panel;
    panel.setSize (1082, 980);
    panel.setViewMode (FrequencyOnly);
    panel.setLevelSeries (softClipperSeries());
    panel.setUpperView (LevelSeriesUpperView);
    plottest::expectMatchesReference (plottest::renderOnBackground (panel), "level_series_view.png");
}
