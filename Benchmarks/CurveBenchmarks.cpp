/*
 * Times encoding a curve file, decoding it again and writing its CSV, each from one loop-back
 * result of the default sweep that is built once and shared.
 */
#include "CurveExport.h"
#include "CurveFile.h"
#include "DeconvolutionAnalysis.h"

#include <benchmark/benchmark.h>

namespace
{
const DeconvolutionResult& defaultLoopBack()
{
    // Built on the first call, so the analysis falls outside every timed loop; the generated sweep
    // is analysed as its own capture.
    static const auto result = []
    {
        const auto sweeps = SweepGenerator::generate (defaultParameters());
        return DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, sweeps.sweep.getReadPointer (0),
                                                                sweeps.sweep.getNumSamples());
    }();
    return result;
}
} // namespace

static void BM_EncodeDefaultCurve (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (CurveFile::encode (defaultLoopBack()));
}
BENCHMARK (BM_EncodeDefaultCurve)->Unit (benchmark::kMicrosecond);

// Includes the checks and the recomputed spectra, the cost of showing a stored curve.
static void BM_DecodeDefaultCurve (benchmark::State& state)
{
    // Encoded once before the loop, so only decoding is timed.
    const auto bytes = CurveFile::encode (defaultLoopBack());
    for (auto _ : state)
        benchmark::DoNotOptimize (CurveFile::decode (bytes.getData(), bytes.getSize()));
}
BENCHMARK (BM_DecodeDefaultCurve)->Unit (benchmark::kMicrosecond);

static void BM_WriteCsvOfDefaultCurve (benchmark::State& state)
{
    // Every iteration rewrites this same temp file, which is deleted after the loop.
    const auto file = juce::File::createTempFile (".csv");
    for (auto _ : state)
        benchmark::DoNotOptimize (defaultLoopBack().writeCsv (file));
    file.deleteFile();
}
BENCHMARK (BM_WriteCsvOfDefaultCurve)->Unit (benchmark::kMicrosecond);
