#include "DeconvolutionAnalysis.h"
#include "LevelSeries.h"
#include "PeriodAverager.h"
#include "SweepSelfTest.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <fftw3.h>

#include <optional>

namespace
{
SweepParameters designFor (int index)
{
    auto p = defaultParameters();
    if (index == 1) // the longest sweep the settings allow, at the highest rate
    {
        p.preSilenceSec = 1.0;
        p.sweepTimeSec = 5.0;
        p.postSilenceSec = 3.0;
        p.sampleRate = 192000.0;
    }
    return p;
}

const char* labelFor (int index) { return index == 0 ? "default 48k" : "1+5+3 s at 192k"; }

// One capture's analysis as the engine's worker runs it once its cache is warm (the plans
// and the inverse filter's spectrum prepared when the pair was handed over): deconvolution,
// windows, spectra.
void BM_BuildDeconvolutionResultWarm (benchmark::State& state)
{
    const auto g = SweepGenerator::generate (designFor ((int) state.range (0)));
    AnalysisCache cache;
    benchmark::DoNotOptimize (DeconvolutionAnalysis::buildDeconvolutionResult (
        g, g.sweep.getReadPointer (0), g.sweep.getNumSamples(), nullptr, &cache));

    for (auto _ : state)
        benchmark::DoNotOptimize (DeconvolutionAnalysis::buildDeconvolutionResult (
            g, g.sweep.getReadPointer (0), g.sweep.getNumSamples(), nullptr, &cache));

    state.counters["sweepPeriodSec"] = g.sweep.getNumSamples() / g.parameters.sampleRate;
    state.SetLabel (labelFor ((int) state.range (0)));
}
BENCHMARK (BM_BuildDeconvolutionResultWarm)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// One period of a synchronous average as the engine's worker runs it: the deconvolution and
// one sum per period, and every 16th period the separation and spectra of the mean. Compare
// with BM_BuildDeconvolutionResultWarm, the analysis of one plain period, in the same run.
void BM_AveragedPeriod (benchmark::State& state)
{
    const auto g = SweepGenerator::generate (designFor ((int) state.range (0)));
    constexpr int periods = 16;
    AnalysisCache cache;
    PeriodAverager averager (periods);
    const auto period = [&]
    {
        const auto hFull =
            DeconvolutionAnalysis::deconvolve (g, g.sweep.getReadPointer (0), g.sweep.getNumSamples(), nullptr, &cache);
        if (averager.add (hFull))
        {
            auto result = DeconvolutionAnalysis::resultFromResponse (g, averager.takeMean(), &cache);
            result.applyGain (1.0f);
            benchmark::DoNotOptimize (result);
        }
    };
    for (int i = 0; i < periods; ++i)
        period(); // warm: plans, the inverse filter's spectrum, the sum

    for (auto _ : state)
        period();

    state.SetLabel (labelFor ((int) state.range (0)));
}
BENCHMARK (BM_AveragedPeriod)->Arg (0)->Arg (1)->Iterations (64)->Unit (benchmark::kMillisecond);

// The same analysis with nothing prepared: FFT planning and the inverse filter's spectrum
// included, as a first capture would pay without the preparation.
void BM_BuildDeconvolutionResultCold (benchmark::State& state)
{
    const auto g = SweepGenerator::generate (designFor ((int) state.range (0)));
    for (auto _ : state)
    {
        AnalysisCache cache;
        benchmark::DoNotOptimize (DeconvolutionAnalysis::buildDeconvolutionResult (
            g, g.sweep.getReadPointer (0), g.sweep.getNumSamples(), nullptr, &cache));
    }
    state.SetLabel (labelFor ((int) state.range (0)));
}
BENCHMARK (BM_BuildDeconvolutionResultCold)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// A level series of the most steps: per step the analysis of one capture (warm, as the
// engine's worker runs it) and its readings at the series' frequency and every third-octave
// frequency, then both tables. Compare with 64 x BM_BuildDeconvolutionResultWarm of the same
// design in the same run: the series may cost at most twice the plain separations.
void BM_LevelSeriesTables (benchmark::State& state)
{
    const auto g = SweepGenerator::generate (designFor ((int) state.range (0)));
    AnalysisCache cache;
    benchmark::DoNotOptimize (DeconvolutionAnalysis::buildDeconvolutionResult (
        g, g.sweep.getReadPointer (0), g.sweep.getNumSamples(), nullptr, &cache));

    for (auto _ : state)
    {
        std::optional<LevelSeries> series;
        for (int step = 0; step < LevelSeries::maximumSteps; ++step)
        {
            const auto result = DeconvolutionAnalysis::buildDeconvolutionResult (
                g, g.sweep.getReadPointer (0), g.sweep.getNumSamples(), nullptr, &cache);
            if (! series)
                series = LevelSeries::forDesign (result, 1000.0);
            series->add (result, -63.0 + step);
        }
        benchmark::DoNotOptimize (series->points());
        benchmark::DoNotOptimize (series->maxLevels());
    }

    state.counters["steps"] = LevelSeries::maximumSteps;
    state.SetLabel (labelFor ((int) state.range (0)));
}
BENCHMARK (BM_LevelSeriesTables)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// The floor: bare forward, forward, inverse transforms of the deconvolution's size.
void BM_FftFloor (benchmark::State& state)
{
    const auto g = SweepGenerator::generate (designFor ((int) state.range (0)));
    const auto length = g.sweep.getNumSamples() + g.sweepSamples - 1;
    int order = 0;
    while ((1 << order) < length)
        ++order;
    const auto size = 1 << order;
    std::vector<float> a ((size_t) (2 * size), 0.0f), b ((size_t) (2 * size), 0.0f);

    juce::dsp::FFT fft (order);
    for (auto _ : state)
    {
        fft.performRealOnlyForwardTransform (a.data(), true);
        fft.performRealOnlyForwardTransform (b.data(), true);
        fft.performRealOnlyInverseTransform (a.data());
        benchmark::DoNotOptimize (a.data());
    }
    state.SetLabel (labelFor ((int) state.range (0)));
}
BENCHMARK (BM_FftFloor)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// The self-test's direct n² convolution at n = 23999.
void BM_SelfTestDirectConvolution (benchmark::State& state)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    for (auto _ : state)
        benchmark::DoNotOptimize (
            directConvolve (g.sweep.getReadPointer (0), g.sweepSamples, g.inverse.getReadPointer (0), g.sweepSamples));
}
BENCHMARK (BM_SelfTestDirectConvolution)->Unit (benchmark::kMillisecond);

// What FFTW wisdom kept across runs of the program could save: planning the largest
// deconvolution's transforms as the FFT wrapper plans them (estimated, unaligned), without
// the wrapper's buffers, against creating the wrapper (planning plus its two buffers).
void BM_FftwEstimatePlanning (benchmark::State& state)
{
    const auto order = (int) state.range (0);
    const auto n = 1 << order;
    auto* in = fftwf_alloc_complex ((size_t) n);
    auto* out = fftwf_alloc_complex ((size_t) n);
    for (auto _ : state)
    {
        auto* r2c = fftwf_plan_dft_r2c_1d (n, (float*) in, out, FFTW_ESTIMATE | FFTW_UNALIGNED);
        auto* c2r = fftwf_plan_dft_c2r_1d (n, out, (float*) in, FFTW_ESTIMATE | FFTW_UNALIGNED);
        fftwf_destroy_plan (r2c);
        fftwf_destroy_plan (c2r);
    }
    fftwf_free (in);
    fftwf_free (out);
}
BENCHMARK (BM_FftwEstimatePlanning)->Arg (13)->Arg (22)->Unit (benchmark::kMillisecond);

void BM_FftWrapperCreation (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::dsp::FFT fft ((int) state.range (0));
        benchmark::DoNotOptimize (&fft);
    }
}
BENCHMARK (BM_FftWrapperCreation)->Arg (13)->Arg (22)->Unit (benchmark::kMillisecond);
} // namespace
