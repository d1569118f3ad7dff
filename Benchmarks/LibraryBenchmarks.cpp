#include "ApplicationMessageLoop.h"
#include "CurveFile.h"
#include "CurveLibrary.h"
#include "DeconvolutionAnalysis.h"
#include "PlotPanel.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>

// A large curve library: 2000 default-sweep curves in 20 folders (one curve file,
// hard-linked under every name) in a temp folder removed at exit, beside an empty one.
namespace
{
constexpr int folderCount = 20, curvesPerFolder = 100;

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

class LargeLibrary
{
public:
    LargeLibrary()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("orv-benchmark-large-library", "", false))
    {
        emptyRoot().createDirectory();
        largeRoot().createDirectory();

        const auto sweeps = SweepGenerator::generate (defaultParameters());
        const auto result = DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, sweeps.sweep.getReadPointer (0),
                                                                             sweeps.sweep.getNumSamples());
        const auto original = folder.getChildFile ("original" + juce::String (CurveFile::extension));
        complete = result.saveToFile (original).wasOk();

        for (int f = 1; f <= folderCount && complete; ++f)
        {
            const auto sub = folderNumber (f);
            complete = sub.createDirectory().wasOk();
            for (int c = 1; c <= curvesPerFolder && complete; ++c)
            {
                std::error_code error;
                std::filesystem::create_hard_link (
                    original.getFullPathName().toStdString(),
                    sub.getChildFile ("run " + juce::String (c) + CurveFile::extension).getFullPathName().toStdString(),
                    error);
                complete = ! error;
            }
        }
    }
    ~LargeLibrary() { folder.deleteRecursively(); }

    [[nodiscard]] juce::File emptyRoot() const { return folder.getChildFile ("empty"); }
    [[nodiscard]] juce::File largeRoot() const { return folder.getChildFile ("large"); }
    [[nodiscard]] juce::File folderNumber (int f) const
    {
        return largeRoot().getChildFile ("Folder " + juce::String (f));
    }

    /** A library on root whose settings live in the temp folder. */
    [[nodiscard]] CurveLibrary::Locations locations (const juce::File& root) const
    {
        return { folder.getChildFile (root.getFileName() + ".settings"), root };
    }

    const juce::File folder;
    bool complete = false;

    JUCE_DECLARE_NON_COPYABLE (LargeLibrary)
};

const LargeLibrary& largeLibrary()
{
    static const LargeLibrary library;
    return library;
}
} // namespace

// Opening the library, as the window does before it is shown: the scan of the folders and
// their order files. /0 an empty library, /1 2000 curves in 20 folders.
static void BM_LibraryOpen (benchmark::State& state)
{
    const auto& large = largeLibrary();
    if (! large.complete)
    {
        state.SkipWithError ("the library could not be written");
        return;
    }
    const auto root = state.range (0) == 0 ? large.emptyRoot() : large.largeRoot();
    for (auto _ : state)
    {
        CurveLibrary library (large.locations (root));
        benchmark::DoNotOptimize (library.getRootNode());
    }
}
BENCHMARK (BM_LibraryOpen)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// One polling tick of an idle library of 2000 curves: /0 reads the folders for their
// signature (what every tick did), /1 the tick itself, which reads them only after the
// kernel reported a change. coreShare is the share of a core the tick costs every 2000 ms.
static void BM_LibraryIdleTick (benchmark::State& state)
{
    const auto& large = largeLibrary();
    if (! large.complete)
    {
        state.SkipWithError ("the library could not be written");
        return;
    }
    CurveLibrary library (large.locations (large.largeRoot()));
    const auto walks = library.getFolderWalkCount();
    const auto readFolders = state.range (0) == 0;

    const auto start = threadSeconds();
    for (auto _ : state)
    {
        if (readFolders)
            benchmark::DoNotOptimize (library.computeFolderSignature());
        else
            library.timerCallback();
    }
    const auto perTick =
        (threadSeconds() - start) / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["coreShare%"] = perTick / (CurveLibrary::pollIntervalMs / 1000.0) * 100.0;
    if (! readFolders && library.getFolderWalkCount() != walks)
        state.SkipWithError ("an idle tick read the folders");
}
BENCHMARK (BM_LibraryIdleTick)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// Ticking a folder of 100 stored curves in the library of 2000, wired as in the window: the
// library's list goes to the plot panel, what the panel read goes back to the library. /0
// reads the curves on the message thread when they are listed (as the window once did), /1
// lists them for the panel's worker. Timed: the message thread's CPU time from the tick
// until the plots have all 100 curves (no paint), sleeping as the application's loop does.
// longestMs is the longest stretch the message thread could not answer: the tick itself, or
// one message.
static void BM_PlotTickLibraryFolder (benchmark::State& state)
{
    const auto& large = largeLibrary();
    if (! large.complete)
    {
        state.SkipWithError ("the library could not be written");
        return;
    }
    const auto reading = state.range (0) == 0 ? CurveLibrary::Reading::now : CurveLibrary::Reading::deferred;
    const auto folder = large.folderNumber (1);

    double longestMs = 0.0, wallMs = 0.0;
    for (auto _ : state)
    {
        // A library opened afresh for every tick: nothing of the folder is read yet.
        CurveLibrary library (large.locations (large.largeRoot()));
        PlotPanel panel;
        panel.setSize (1082, 980);
        library.onVisibleCurvesChanged = [&] { panel.setLibraryCurves (library.getVisibleCurves (reading)); };
        panel.onLibraryCurveRead = [&] (const VisibleCurve& curve) { library.storeReadCurve (curve); };

        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto start = threadSeconds();
        library.setVisible (folder, true);
        auto longest = threadSeconds() - start;
        auto turn = threadSeconds();
        if (! dispatchAsTheApplicationUntil (
                [&] { return panel.isUpToDate() && panel.getLibraryCurves().size() == (size_t) curvesPerFolder; },
                120000,
                [&]
                {
                    const auto now = threadSeconds();
                    longest = std::max (longest, now - turn);
                    turn = now;
                }))
            state.SkipWithError ("the curves were not shown in time");
        state.SetIterationTime (threadSeconds() - start);
        wallMs += juce::Time::getMillisecondCounterHiRes() - wallStart;
        longestMs = std::max (longestMs, longest * 1000.0);

        // Unticked on disk again for the next iteration; not timed.
        library.onVisibleCurvesChanged = nullptr;
        library.setVisible (folder, false);
    }
    state.counters["longestMs"] = longestMs;
    state.counters["wallMs"] = benchmark::Counter (wallMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_PlotTickLibraryFolder)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
