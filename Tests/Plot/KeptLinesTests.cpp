// A plot keeps the lines at the end of its list laid between repaints while they stay as they
// were (the stored curves, while new results replace the live lines before them), and can lay
// stored curves new to the view ahead, off the message thread. Whatever changed since, a
// repaint must show what a plot given the same lines afresh shows.

#include "MessageLoop.h"
#include "Plot.h"
#include "PlotLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr int width = 420, height = 300, pointCount = 3000;

/** A noisy line, so that its columns hold spans as well as segments. */
cmp::LinePointer lineAt (float level, float wobble)
{
    std::vector<float> y ((size_t) pointCount);
    juce::Random random (juce::int64 (level * 1000.0f + wobble));
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = level + wobble * std::sin ((float) i * 0.01f) + 0.3f * random.nextFloat();
    return cmp::LineData::makeUniform (0.0f, 1.0f, std::move (y));
}

cmp::GraphAttribute look (juce::Colour colour, std::vector<float> dashes, float opacity)
{
    cmp::GraphAttribute a;
    a.colour = colour;
    a.stroke = juce::PathStrokeType (1.5f);
    a.dashLengths = std::move (dashes);
    a.opacity = opacity;
    return a;
}

/** Everything a plot is given: its lines, their looks and its view. */
struct Scene
{
    std::vector<cmp::LinePointer> lines;
    cmp::GraphAttributeList looks;
    cmp::Lim x { 0.0f, (float) pointCount }, y { -2.0f, 12.0f };
    juce::Colour lineColour = juce::Colours::white; // for lines without a colour of their own
};

/** Two live lines (solid, without a colour of their own), then five stored ones (dashed). */
Scene firstScene()
{
    Scene s;
    s.lines = { lineAt (1.0f, 0.5f), lineAt (2.0f, 0.7f) };
    s.looks = { cmp::GraphAttribute {}, cmp::GraphAttribute {} };
    for (int k = 0; k < 5; ++k)
    {
        s.lines.push_back (lineAt (1.5f + 2.0f * (float) k, 1.0f));
        s.looks.push_back (look (juce::Colour::fromHSV (0.15f * (float) k, 0.7f, 0.9f, 1.0f), { 6.0f, 3.0f }, 0.7f));
    }
    return s;
}

class ScenePlot
{
public:
    ScenePlot()
        : plot (cmp::Scaling::linear, cmp::Scaling::linear)
    {
        plot.setLookAndFeel (&lnf);
        plot.setSize (width, height);
    }
    ~ScenePlot() { plot.setLookAndFeel (nullptr); }

    void show (const Scene& s)
    {
        lnf.setColour (cmp::firstGraphColourId, s.lineColour);
        plot.plot (s.lines, s.looks);
        plot.xLim (s.x.min, s.x.max);
        plot.yLim (s.y.min, s.y.max);
    }

    juce::Image paint() { return plot.createComponentSnapshot (plot.getLocalBounds(), true, 1.0f); }

    /** Lays the stored lines (from the third on) of s ahead in its view, as the result plots
        do before showing them; true when they had to be laid.
    */
    bool layAhead (const Scene& s)
    {
        lnf.setColour (cmp::firstGraphColourId, s.lineColour);
        plot.xLim (s.x.min, s.x.max);
        plot.yLim (s.y.min, s.y.max);
        const auto laid = std::make_shared<bool> (false);
        if (plot.layAhead (s.lines, s.looks, 2, [laid] { *laid = true; }))
            return false;
        EXPECT_TRUE (runMessageLoopUntil ([laid] { return *laid; }, 60000));
        return true;
    }

    cmp::PlotLookAndFeel lnf;
    cmp::Plot plot;
};

/** Pixels whose channels differ by more than tolerance (two layers may round an overlap
    differently from one).
*/
int differingPixels (const juce::Image& a, const juce::Image& b, int tolerance = 3)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            n += std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                         || std::abs (p.getBlue() - q.getBlue()) > tolerance
                     ? 1
                     : 0;
        }
    return n;
}
} // namespace

TEST (KeptLines, ARepaintShowsWhatAFreshPlotShowsWhateverChanged)
{
    struct Step
    {
        const char* change;
        std::function<void (Scene&)> apply;
        // Laid ahead first, as the result plots show stored curves (expecting it to lay
        // something or not), then changed by thenApply before being shown.
        enum
        {
            shownAtOnce,
            laidAhead,
            nothingToLayAhead
        } ahead = shownAtOnce;
        std::function<void (Scene&, ScenePlot&)> thenApply = [] (Scene&, ScenePlot&) {};
    };
    cmp::Lim zoomedFrom;
    const auto hideStored = [] (Scene& s) { s.lines.resize (2), s.looks.resize (2); };
    const auto showStored = [] (Scene& s)
    {
        const auto f = firstScene();
        s.lines.insert (s.lines.end(), f.lines.begin() + 2, f.lines.end());
        s.looks.insert (s.looks.end(), f.looks.begin() + 2, f.looks.end());
    };
    const Step steps[] {
        { "nothing", [] (Scene&) {} },
        { "a new live result", [] (Scene& s) { s.lines[0] = lineAt (3.0f, 0.4f); } },
        { "another new live result", [] (Scene& s) { s.lines[1] = lineAt (0.5f, 0.9f); } },
        { "nothing again", [] (Scene&) {} },
        { "a stored curve replaced", [] (Scene& s) { s.lines[4] = lineAt (6.0f, 2.0f); } },
        { "a stored curve's dashes",
          [] (Scene& s) {
              s.looks[6].dashLengths = std::vector<float> { 2.0f, 2.0f };
          } },
        { "a stored curve's colour", [] (Scene& s) { s.looks[3].colour = juce::Colours::red; } },
        { "a stored curve's opacity", [] (Scene& s) { s.looks[5].opacity = 0.3f; } },
        { "a stored curve hidden", [] (Scene& s) { s.lines.pop_back(), s.looks.pop_back(); } },
        { "a stored curve shown", [] (Scene& s)
          { s.lines.push_back (lineAt (4.0f, 3.0f)), s.looks.push_back (look (juce::Colours::cyan, {}, 1.0f)); } },
        { "the stored curves in another order", [] (Scene& s) { std::swap (s.lines[2], s.lines[3]); } },
        { "a zoom",
          [] (Scene& s) {
              s.x = { 500.0f, 1500.0f };
          } },
        { "a new live result after the zoom", [] (Scene& s) { s.lines[0] = lineAt (2.5f, 0.2f); } },
        { "the y range",
          [] (Scene& s) {
              s.y = { 0.0f, 8.0f };
          } },
        { "the colour of lines without one", [] (Scene& s) { s.lineColour = juce::Colours::orange; } },
        { "every stored curve hidden", hideStored },
        { "stored curves shown again", showStored },
        { "every stored curve hidden again", hideStored },
        { "stored curves laid ahead", showStored, Step::laidAhead },
        { "a new live result before the stored curves that stay", [] (Scene& s) { s.lines[0] = lineAt (1.2f, 0.6f); },
          Step::nothingToLayAhead },
        { "a stored curve laid ahead",
          [] (Scene& s) {
              s.lines.push_back (lineAt (5.0f, 1.5f)),
                  s.looks.push_back (look (juce::Colours::pink, { 4.0f, 4.0f }, 0.8f));
          },
          Step::laidAhead },
        { "a stored curve laid ahead, then a zoom before it is shown",
          [] (Scene& s) { s.lines[3] = lineAt (7.0f, 1.0f); }, Step::laidAhead,
          [] (Scene& s, ScenePlot&) {
              s.x = { 700.0f, 2000.0f };
          } },
        { "a stored curve laid ahead, then another shown instead", [] (Scene& s) { s.lines[4] = lineAt (3.5f, 2.5f); },
          Step::laidAhead, [] (Scene& s, ScenePlot&) { s.lines[4] = lineAt (8.0f, 0.5f); } },
        { "a stored curve laid ahead, then a new live result with it",
          [] (Scene& s) { s.lines[5] = lineAt (9.0f, 0.8f); }, Step::laidAhead,
          [] (Scene& s, ScenePlot&) { s.lines[1] = lineAt (0.8f, 0.3f); } },
        { "a stored curve laid ahead in a zoom and shown, then zoomed back before a paint",
          [&zoomedFrom] (Scene& s)
          {
              s.lines[2] = lineAt (2.0f, 3.0f);
              zoomedFrom = s.x;
              s.x = { 0.0f, 800.0f };
          },
          Step::laidAhead,
          [&zoomedFrom] (Scene& s, ScenePlot& p)
          {
              p.show (s);
              s.x = zoomedFrom;
              p.plot.xLim (s.x.min, s.x.max);
          } },
    };

    auto scene = firstScene();
    ScenePlot repainted;
    repainted.show (scene);
    (void) repainted.paint();
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.change);
        step.apply (scene);
        if (step.ahead != Step::shownAtOnce)
        {
            EXPECT_EQ (repainted.layAhead (scene), step.ahead == Step::laidAhead);
        }
        step.thenApply (scene, repainted);
        repainted.show (scene);
        const auto image = repainted.paint();

        ScenePlot fresh;
        fresh.show (scene);
        const auto expected = fresh.paint();
        EXPECT_EQ (differingPixels (image, expected), 0);
        // Painted twice with nothing changed in between: the kept lines as they were laid.
        EXPECT_EQ (differingPixels (repainted.paint(), image, 0), 0);
    }
}

// The check above sees a stale layer: drawn over a scene it no longer shows, the stored lines
// of the first scene leave thousands of pixels of their own.
TEST (KeptLines, ALayerOfOtherLinesWouldShow)
{
    ScenePlot first, second;
    auto scene = firstScene();
    first.show (scene);
    const auto before = first.paint();
    scene.lines[4] = lineAt (6.0f, 2.0f);
    second.show (scene);
    EXPECT_GT (differingPixels (before, second.paint()), 300);
}

// Lines are told apart by their data's address, which a line made after another was freed may
// take: the freed line's pixels must not stand for it.
TEST (KeptLines, ALineMadeWhereAFreedOneLayIsLaidAnew)
{
    auto scene = firstScene();
    ScenePlot repainted;
    repainted.show (scene);
    (void) repainted.paint();
    (void) repainted.paint(); // every line kept

    const auto* address = scene.lines.back().get();
    scene.lines.back() = lineAt (0.0f, 0.0f);
    repainted.show (scene); // the last line's data freed
    std::vector<cmp::LinePointer> others;
    while (scene.lines.back().get() != address && others.size() < 1000)
    {
        others.push_back (scene.lines.back());
        scene.lines.back() = lineAt (9.5f, 2.0f);
    }
    ASSERT_EQ (scene.lines.back().get(), address) << "no line was made at the freed one's address";
    others.clear();
    repainted.show (scene);

    ScenePlot fresh;
    fresh.show (scene);
    EXPECT_EQ (differingPixels (repainted.paint(), fresh.paint()), 0);
}

// A plot that goes while its lines are laid ahead hears nothing of them, and a later layAhead
// replaces an earlier one: only the later one is heard of.
TEST (KeptLines, OnlyTheLastLayAheadOfALivePlotIsHeardOf)
{
    auto scene = firstScene();
    auto gone = std::make_unique<ScenePlot>();
    ScenePlot staying;
    for (auto* p : { gone.get(), &staying })
    {
        p->show (scene);
        (void) p->paint();
    }

    auto heard = std::make_shared<std::vector<std::string>>();
    scene.lines.push_back (lineAt (4.5f, 1.0f));
    scene.looks.push_back (look (juce::Colours::yellow, {}, 1.0f));
    EXPECT_FALSE (gone->plot.layAhead (scene.lines, scene.looks, 2, [heard] { heard->push_back ("gone"); }));
    gone.reset();
    EXPECT_FALSE (staying.plot.layAhead (scene.lines, scene.looks, 2, [heard] { heard->push_back ("replaced"); }));
    scene.lines.back() = lineAt (5.5f, 1.0f);
    bool laidWhenHeard = false;
    EXPECT_FALSE (staying.plot.layAhead (scene.lines, scene.looks, 2,
                                         [&, heard]
                                         {
                                             heard->push_back ("last");
                                             laidWhenHeard = staying.plot.layAhead (scene.lines, scene.looks, 2, {});
                                         }));

    // The jobs run in turn and post in turn, so once the last is heard of the others have been.
    ASSERT_TRUE (runMessageLoopUntil ([heard] { return ! heard->empty(); }, 60000));
    EXPECT_EQ (*heard, std::vector<std::string> { "last" });
    EXPECT_TRUE (laidWhenHeard) << "heard of before its own lines were laid";
}
