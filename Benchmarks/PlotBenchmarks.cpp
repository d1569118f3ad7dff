#include "ApplicationMessageLoop.h"
#include "CurveFile.h"
#include "DeconvolutionAnalysis.h"
#include "DistortionTable.h"
#include "HarmonicCurves.h"
#include "MessageLoop.h"
#include "PlotPanel.h"
#include "ResultSummary.h"

#include <benchmark/benchmark.h>

#include <ctime>

// The result panel at its size in the default window, rendered offscreen. Every FFT bin
// and every hFull sample is handed to the chart; the floor is one min/max pass over the
// same points, measured in the same run.
namespace
{
constexpr int panelWidth = 1082, panelHeight = 980;

std::shared_ptr<const DeconvolutionResult> loopBack (const SweepParameters& p)
{
    const auto sweeps = SweepGenerator::generate (p);
    return std::make_shared<const DeconvolutionResult> (DeconvolutionAnalysis::buildDeconvolutionResult (
        sweeps, sweeps.sweep.getReadPointer (0), sweeps.sweep.getNumSamples()));
}

struct Scene
{
    std::shared_ptr<DeconvolutionResult> live;
    std::vector<VisibleCurve> library;
};

/** The default sweep's result alone. */
const Scene& defaultScene()
{
    static const Scene scene = []
    {
        auto r = std::make_shared<DeconvolutionResult> (*loopBack (defaultParameters()));
        r->autoScaleViews = 1;
        r->summary = ResultSummary::make (*r); // as the engine's worker delivers it
        return Scene { r, {} };
    }();
    return scene;
}

/** 192 kHz, 1 s + 5 s + 3 s: about 4 million hFull samples per curve, with 10 library
    curves (distinct results, so each has its own spectra to compute).
*/
const Scene& largestScene()
{
    static const Scene scene = []
    {
        auto p = defaultParameters();
        p.sampleRate = 192000.0;
        p.preSilenceSec = 1.0;
        p.sweepTimeSec = 5.0;
        p.postSilenceSec = 3.0;
        const auto base = loopBack (p);
        Scene s;
        s.live = std::make_shared<DeconvolutionResult> (*base);
        s.live->autoScaleViews = 1;
        s.live->summary = ResultSummary::make (*s.live); // as the engine's worker delivers it
        for (int i = 0; i < 10; ++i)
            s.library.push_back (
                { "Capture " + juce::String (i + 1), std::make_shared<const DeconvolutionResult> (*base), i });
        return s;
    }();
    return scene;
}

/** The default sweep's result with the 10 library curves of the largest case: as many
    lines as there, with 1/600 of the points. Read against the largest case, it shows what
    the number of lines costs apart from the number of points.
*/
const Scene& defaultWithLibraryScene()
{
    static const Scene scene = []
    {
        Scene s { defaultScene().live, {} };
        for (int i = 0; i < 10; ++i)
            s.library.push_back ({ "Capture " + juce::String (i + 1),
                                   std::make_shared<const DeconvolutionResult> (*defaultScene().live), i });
        return s;
    }();
    return scene;
}

const Scene& sceneFor (int which)
{
    return which == 0 ? defaultScene() : which == 1 ? largestScene() : defaultWithLibraryScene();
}

/** The largest scene's library curves as stored curve files in a temp folder (removed at
    exit), listed as the window lists curves it has not read: a file, a version, no result.
*/
class StoredLibrary
{
public:
    explicit StoredLibrary (const std::vector<VisibleCurve>& curves)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("orv-benchmark-library", "", false))
    {
        folder.createDirectory();
        for (const auto& curve : curves)
        {
            const auto file = folder.getChildFile (curve.name + CurveFile::extension);
            if (curve.result->saveToFile (file).failed())
                continue; // shows as a missing curve: the benchmark reports it
            listed.push_back ({ curve.name, nullptr, curve.styleIndex, file, { 0, file.getSize() } });
        }
    }
    ~StoredLibrary() { folder.deleteRecursively(); }

    const juce::File folder;
    std::vector<VisibleCurve> listed;

    JUCE_DECLARE_NON_COPYABLE (StoredLibrary)
};

const StoredLibrary& storedLargestLibrary()
{
    static const StoredLibrary stored (largestScene().library);
    return stored;
}

/** The stored curves read on the calling thread, as the window once did before handing them over. */
std::vector<VisibleCurve> readHere (const std::vector<VisibleCurve>& listed)
{
    std::vector<VisibleCurve> curves;
    for (auto curve : listed)
        if ((curve.result = DeconvolutionResult::loadFromFile (curve.file)) != nullptr)
            curves.push_back (std::move (curve));
    return curves;
}

void show (PlotPanel& panel, const Scene& scene)
{
    panel.setSize (panelWidth, panelHeight);
    panel.setLibraryCurves (scene.library);
    panel.setResult (scene.live);
}

/** show, then the library curves' summaries, which the panel's summariser makes off the
    message thread, until the panel draws all of the scene.
*/
void showAll (PlotPanel& panel, const Scene& scene, benchmark::State& state)
{
    show (panel, scene);
    if (! runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 120000))
        state.SkipWithError ("the library curves were not summarised in time");
}

/** CPU time of the calling thread: the message thread's own work, not the time it waits. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** The live result and every library curve's result of a scene. */
std::vector<const DeconvolutionResult*> resultsOf (const Scene& scene)
{
    std::vector<const DeconvolutionResult*> results { scene.live.get() };
    for (const auto& c : scene.library)
        results.push_back (c.result.get());
    return results;
}

/** Every point the plots are handed: hFull and the magnitudes of every order of every curve. */
std::vector<std::vector<float>> pointsOf (const Scene& scene)
{
    std::vector<std::vector<float>> all;
    const auto add = [&] (const DeconvolutionResult& r)
    {
        all.push_back (r.hFull);
        auto curves = HarmonicCurves::compute (r, 6);
        for (auto& m : curves.magnitudesDb)
            if (! m.empty())
                all.push_back (std::move (m));
    };
    add (*scene.live);
    for (const auto& c : scene.library)
        add (*c.result);
    return all;
}
} // namespace

// A new panel handed a scene, up to its first paint that draws all of it. Library curves read
// from files have no summary yet: they are summarised off the message thread, and until they
// are the plots keep what they showed (in the largest scene, nothing: the live result is
// drawn with the curves). The time is the message thread's CPU time for setData, the posted
// calls that hand the summaries to the plots and the paint that draws every curve, not the
// time it waits for the summariser; wallMs is the time until the scene is drawn.
static void BM_PlotSetDataAndFirstPaint (benchmark::State& state)
{
    const auto& scene = sceneFor ((int) state.range (0));
    double wallMs = 0.0;
    for (auto _ : state)
    {
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto start = threadSeconds();
        auto panel = std::make_unique<PlotPanel>();
        show (*panel, scene);
        if (! runMessageLoopUntil ([&] { return panel->isUpToDate(); }, 120000))
        {
            state.SkipWithError ("the library curves were not summarised in time");
            break;
        }
        benchmark::DoNotOptimize (panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f));
        state.SetIterationTime (threadSeconds() - start);
        wallMs += juce::Time::getMillisecondCounterHiRes() - wallStart;

        if (panel->getFrequencyPlot().getNumGraphLines() < 1 + scene.library.size())
        {
            state.SkipWithError ("the first paint did not draw every curve");
            break;
        }
    }
    state.counters["wallMs"] = benchmark::Counter (wallMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_PlotSetDataAndFirstPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseManualTime();

static void BM_PlotRepaintAfterZoomStep (benchmark::State& state)
{
    const auto& scene = sceneFor ((int) state.range (0));
    PlotPanel panel;
    showAll (panel, scene, state);
    benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));

    bool in = true;
    for (auto _ : state)
    {
        // Alternating in and out keeps every step inside the zoom bounds.
        const auto factor = in ? 1.3f : 0.7692308f;
        panel.getFrequencyPlot().zoomBy (factor, true, false);
        panel.getTimePlot().zoomBy (factor, true, false);
        in = ! in;
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));
    }
}
BENCHMARK (BM_PlotRepaintAfterZoomStep)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime();

static void BM_PlotFloorMinMaxPass (benchmark::State& state)
{
    const auto points = pointsOf (sceneFor ((int) state.range (0)));
    size_t count = 0;
    for (const auto& v : points)
        count += v.size();
    for (auto _ : state)
    {
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
        for (const auto& v : points)
            for (auto x : v)
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x);
            }
        benchmark::DoNotOptimize (lo);
        benchmark::DoNotOptimize (hi);
    }
    state.counters["points"] = (double) count;
}
BENCHMARK (BM_PlotFloorMinMaxPass)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// A new live result while the scene stays shown: setResult of a fresh copy of the live
// result, then the paint it causes. The copy and its summary, which the engine's worker
// makes, are made outside the timed region.
static void BM_PlotNewLiveResult (benchmark::State& state)
{
    const auto& scene = sceneFor ((int) state.range (0));
    PlotPanel panel;
    showAll (panel, scene, state);
    benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));

    for (auto _ : state)
    {
        state.PauseTiming();
        auto fresh = std::make_shared<DeconvolutionResult> (*scene.live);
        fresh->autoScaleViews = 0;
        fresh->summary = ResultSummary::make (*fresh);
        std::shared_ptr<const DeconvolutionResult> next = std::move (fresh);
        state.ResumeTiming();

        panel.setResult (std::move (next));
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));
    }
}
BENCHMARK (BM_PlotNewLiveResult)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime();

// The baseline of the two above: the same panel painted again with nothing changed.
static void BM_PlotRepaint (benchmark::State& state)
{
    const auto& scene = sceneFor ((int) state.range (0));
    PlotPanel panel;
    showAll (panel, scene, state);
    benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));

    for (auto _ : state)
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));
}
BENCHMARK (BM_PlotRepaint)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime();

// Showing the largest scene's 10 library curves, stored as files, while the live result
// stays: the curves listed as files (/1) are read, validated and summarised on the panel's
// worker; /0 reads them on the message thread first, as the window once did. Timed: the
// message thread's CPU time from the list to the paint that shows the curves, the files
// included (setLibraryCurves, its paint, the posted calls that hand over what the worker
// made, the final paint), not the time it waits, sleeping as the application's loop does;
// wallMs is the time until the curves are
// shown. repaintMs is a plain repaint of the resulting scene (BM_PlotRepaint/1) in the same
// run, and xRepaint the ratio of the two; keptPictureMs is the paint in between (the old
// picture, kept), and xRepaintShownOnly the ratio without it.
static void BM_PlotShowLibraryCurves (benchmark::State& state)
{
    const auto& scene = sceneFor ((int) state.range (0));
    const auto readOnWorker = state.range (1) == 1;
    const auto& stored = storedLargestLibrary();
    if (stored.listed.size() != scene.library.size())
    {
        state.SkipWithError ("the library curves could not be stored");
        return;
    }

    PlotPanel panel;
    panel.setSize (panelWidth, panelHeight);
    panel.setResult (scene.live);
    benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));

    double wallMs = 0.0, shownSeconds = 0.0, keptPictureSeconds = 0.0;
    for (auto _ : state)
    {
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto start = threadSeconds();
        panel.setLibraryCurves (readOnWorker ? stored.listed : readHere (stored.listed));
        const auto keptStart = threadSeconds();
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));
        keptPictureSeconds += threadSeconds() - keptStart;
        if (! dispatchAsTheApplicationUntil ([&] { return panel.isUpToDate(); }, 120000))
            state.SkipWithError ("the library curves were not read and summarised in time");
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));
        const auto seconds = threadSeconds() - start;
        state.SetIterationTime (seconds);
        shownSeconds += seconds;
        wallMs += juce::Time::getMillisecondCounterHiRes() - wallStart;
        if (panel.getLibraryCurves().size() != stored.listed.size())
            state.SkipWithError ("a stored curve was not shown");

        // Hidden again: what was read and summarised goes, so the next iteration reads anew.
        panel.setLibraryCurves ({});
    }

    // The resulting scene, painted again with nothing changed: the first paint after the
    // curves arrive lays them all, so it is not one of those timed.
    panel.setLibraryCurves (stored.listed);
    if (! runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 120000))
        state.SkipWithError ("the library curves were not read and summarised in time");
    benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));
    constexpr int repaints = 10;
    const auto repaintStart = threadSeconds();
    for (int i = 0; i < repaints; ++i)
        benchmark::DoNotOptimize (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f));
    const auto repaintMs = (threadSeconds() - repaintStart) * 1000.0 / repaints;

    const auto iterations = (double) state.iterations();
    state.counters["wallMs"] = benchmark::Counter (wallMs, benchmark::Counter::kAvgIterations);
    state.counters["repaintMs"] = repaintMs;
    state.counters["xRepaint"] = iterations > 0 ? shownSeconds * 1000.0 / iterations / repaintMs : 0.0;
    // The paint in between is one a window makes only when something else asks for it:
    // setLibraryCurves leaves the plots as they are until the curves are ready.
    state.counters["keptPictureMs"] = iterations > 0 ? keptPictureSeconds * 1000.0 / iterations : 0.0;
    state.counters["xRepaintShownOnly"] =
        iterations > 0 ? (shownSeconds - keptPictureSeconds) * 1000.0 / iterations / repaintMs : 0.0;
}
BENCHMARK (BM_PlotShowLibraryCurves)
    ->Args ({ 1, 0 })
    ->Args ({ 1, 1 })
    ->ArgNames ({ "scene", "readOnWorker" })
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime();

// What depends on the number of points and is done off the message thread: the summary of
// every result of the scene (magnitudes in dB, their pyramids and hFull's), as the engine's
// worker makes it for each live result; read against BM_PlotFloorMinMaxPass.
static void BM_PlotSummariesOffThread (benchmark::State& state)
{
    const auto results = resultsOf (sceneFor ((int) state.range (0)));
    for (auto _ : state)
        for (const auto* r : results)
            benchmark::DoNotOptimize (ResultSummary::make (*r));
}
BENCHMARK (BM_PlotSummariesOffThread)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// The distortion view's table of every result of the scene, read from its summary on the
// view's grid with every order, as the view makes it on the message thread for the live
// result and for each stored curve shown; read against BM_PlotRepaint.
static void BM_DistortionTableOfSummary (benchmark::State& state)
{
    std::vector<std::pair<const DeconvolutionResult*, std::shared_ptr<const ResultSummary>>> summarised;
    for (const auto* r : resultsOf (sceneFor ((int) state.range (0))))
        summarised.emplace_back (r, ResultSummary::make (*r));
    for (auto _ : state)
        for (const auto& [result, summary] : summarised)
            benchmark::DoNotOptimize (DistortionTable::compute (*result, summary->curves, summary->noiseFloor, 96, 6));
}
BENCHMARK (BM_DistortionTableOfSummary)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// The noise floor alone, the part of a summary that transforms and reads its levels through
// the library's log10 and pow: one stretch of hFull as long as the h2 window per result. Read
// against BM_PlotSummariesOffThread (which makes it once per result) and BM_PlotFloorMinMaxPass.
static void BM_NoiseFloor (benchmark::State& state)
{
    const auto results = resultsOf (sceneFor ((int) state.range (0)));
    for (auto _ : state)
        for (const auto* r : results)
            benchmark::DoNotOptimize (NoiseFloor::compute (*r));
}
BENCHMARK (BM_NoiseFloor)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
