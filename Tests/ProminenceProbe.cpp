/*
 * For each of four sweep designs, builds a list of synthetic captures and deconvolves each one two
 * ways: by plain convolution with the inverse filter, and through buildDeconvolutionResult. The
 * captures are the sweep passed through simulated chains at several levels and noise floors, with
 * distortion, with hum and in a reverberant room, plus silence, noise, hum, a click and sweeps
 * that differ from the one analysed. measure reduces each output to how far its largest sample
 * stands above the rest. The figures are printed for inspection, and no expectation is checked.
 */
#include "ChainSimulation.h"
#include "DeconvolutionAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <algorithm>
#include <cstdio>

namespace
{
using Sweeps = SweepGenerator::GeneratedSweeps;
// peakOverRmsAway, peakOverMedian and peakOverRmsAll divide the largest |y| by the RMS outside the
// excluded window, by the median |y| and by the RMS of all samples; before1 and before5 divide it
// by the RMS of the samples ahead of the peak.
struct Measures { double peakOverRmsAway, peakOverMedian, peakOverRmsAll; int peak; double before1, before5; };

// exclusion is the half-width, in samples, of the window around the peak that is left out of
// peakOverRmsAway.
Measures measure (const std::vector<float>& y, int exclusion)
{
    // largest starts below zero, so index 0 becomes the peak even for all-zero input; on ties the
    // earliest index is kept because the comparison is strict.
    int peak = 0; float largest = -1;
    for (size_t i = 0; i < y.size(); ++i) if (std::abs (y[i]) > largest) { largest = std::abs (y[i]); peak = (int) i; }
    double e = 0, eall = 0; int n = 0;
    std::vector<float> a; a.reserve (y.size());
    for (size_t i = 0; i < y.size(); ++i) {
        eall += (double) y[i] * y[i];
        a.push_back (std::abs (y[i]));
        if (std::abs ((int) i - peak) > exclusion) { e += (double) y[i] * y[i]; ++n; }
    }
    // nth_element only partly orders a, placing the element at size/2 where a full sort would put
    // it; for an even size this is the upper of the two middle values.
    std::nth_element (a.begin(), a.begin() + (long) a.size() / 2, a.end());
    const double med = a[a.size() / 2];
    // RMS of the samples from 0 up to peak - guard; it returns -1 when the peak lies within guard
    // samples of the start. For example, a peak at 300 with guard 48 averages 252 samples.
    auto before = [&] (int guard) { double s = 0; int m = std::max (0, peak - guard); for (int i = 0; i < m; ++i) s += (double) y[(size_t) i] * y[(size_t) i]; return m > 0 ? largest / std::sqrt (s / m) : -1.0; };
    // max(1, n) keeps the divisor positive when every sample lies inside the exclusion window.
    return { largest / std::sqrt (e / std::max (1, n)), largest / med, largest / std::sqrt (eall / (double) y.size()), peak, before (48), before (240) };
}

// A fixed seed makes every run draw the same noise.
std::vector<float> gaussian (size_t n, double rms, unsigned seed) { std::mt19937 r (seed); std::normal_distribution<double> d (0, rms); std::vector<float> v (n); for (auto& x : v) x = (float) d (r); return v; }
std::vector<float> hum (size_t n, double fs, double amp, double f = 50) { std::vector<float> v (n); for (size_t i = 0; i < n; ++i) v[i] = (float) (amp * std::sin (2 * M_PI * f * (double) i / fs + 0.3)); return v; }
// Only the overlap of the two lengths is summed; the result keeps a's length.
std::vector<float> add (std::vector<float> a, const std::vector<float>& b) { for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i]; return a; }
// Zero-pads or truncates to exactly n samples.
std::vector<float> fit (const std::vector<float>& a, size_t n) { std::vector<float> v (n, 0.0f); std::copy (a.begin(), a.begin() + (long) std::min (n, a.size()), v.begin()); return v; }
std::vector<float> sweepOf (const SweepParameters& p) { auto g = SweepGenerator::generate (p); return { g.sweep.getReadPointer (0), g.sweep.getReadPointer (0) + g.sweep.getNumSamples() }; }
}

TEST (Probe, Prominence)
{
    // The designs are: 0 the defaults, 1 a 1 s sweep, 2 a 1 s Novak sweep without fade-out, 3 a
    // 0.1 s sweep.
    for (auto design : { 0, 1, 2, 3 })
    {
        auto p = defaultParameters();
        if (design == 1) p.sweepTimeSec = 1.0;
        if (design == 2) { p.sweepType = NovakSss; p.sweepTimeSec = 1.0; p.fadeOutSec = 0.0; }
        if (design == 3) { p.sweepTimeSec = 0.1; }
        const auto g = SweepGenerator::generate (p);
        const auto fs = p.sampleRate;
        const auto len = g.sweep.getNumSamples();
        const auto extra = 2000;
        const auto A = std::pow (10.0, p.levelDbfs / 20.0);
        // Converts an absolute dBFS target into a gain relative to the sweep's own peak A, so
        // lvl(-40) times the sweep peaks at -40 dBFS.
        auto lvl = [&] (double dbfs) { return std::pow (10.0, dbfs / 20.0) / A; };
        struct Case { std::string name; std::vector<float> capture; };
        std::vector<Case> cases;
        const auto* s = g.sweep.getReadPointer (0);
        // Every call passes 300 and extra; the room cases below shift their output by the same 300
        // samples so all captures line up.
        auto through = [&] (std::vector<double> c, int d, double noise) { return chain::apply (s, len, c, d, noise, extra); };
        const auto n90 = std::pow (10.0, -90 / 20.0);
        cases.push_back ({ "loopback", through ({ 1.0 }, 300, 0) });
        cases.push_back ({ "-40 dBFS, noise -90", through ({ lvl (-40) }, 300, n90) });
        cases.push_back ({ "-60 dBFS, noise -70", through ({ lvl (-60) }, 300, std::pow (10.0, -70 / 20.0)) });
        cases.push_back ({ "-60 dBFS, noise -60", through ({ lvl (-60) }, 300, std::pow (10.0, -60 / 20.0)) });
        cases.push_back ({ "-60 dBFS, noise -50", through ({ lvl (-60) }, 300, std::pow (10.0, -50 / 20.0)) });
        cases.push_back ({ "-60 dBFS, noise -40", through ({ lvl (-60) }, 300, std::pow (10.0, -40 / 20.0)) });
        cases.push_back ({ "distorting x+.3x2+.3x3", through ({ 1.0, 0.3, 0.3 }, 300, n90) });
        cases.push_back ({ "loopback + hum -30", add (through ({ lvl (-20) }, 300, n90), hum ((size_t) (len + 300 + extra), fs, std::pow (10.0, -30 / 20.0))) });
        // This is the same length as the hum added in the case above, so the whole capture gets
        // hum.
        const auto total = (size_t) (len + 300 + extra);
        for (double drr : { 0.0, -10.0, -20.0 })
        {
            // a room: direct sound plus an exponentially decaying noise tail, RT60 0.5 s
            const auto tailLen = (int) (0.5 * fs);
            // The same seed gives every DRR the same tail shape; only its scale changes.
            auto tail = gaussian ((size_t) tailLen, 1.0, 11);
            double e = 0;
            // The amplitude envelope 10^(-3 i / tailLen) reaches 10^-3, i.e. -60 dB, at the end of
            // the 0.5 s tail, which is the RT60 the comment above names. e accumulates the tail's
            // energy.
            for (int i = 0; i < tailLen; ++i) { tail[(size_t) i] *= (float) std::pow (10.0, -3.0 * i / tailLen); e += (double) tail[(size_t) i] * tail[(size_t) i]; }
            // The scale sets the tail energy to 10^(-drr/10) times that of the unit direct
            // impulse. DRR 0 gives energy 1, and DRR -20 gives energy 100.
            const auto k = std::sqrt (std::pow (10.0, -drr / 10.0) / e);
            for (auto& v : tail) v *= (float) k;
            // The direct sound is a unit impulse at index 0, set after scaling so the scaling does
            // not change it.
            tail[0] = 1.0f;
            auto wet = DeconvolutionAnalysis::fftConvolve (s, len, tail.data(), tailLen);
            std::vector<float> rec (total, 0.0f);
            // The room output is delayed by 300 samples, set to -20 dBFS and cut at total.
            for (size_t i = 0; i + 300 < total && i < wet.size(); ++i) rec[i + 300] = wet[i] * (float) lvl (-20);
            cases.push_back ({ "room DRR " + std::to_string ((int) drr), rec });
        }
        cases.push_back ({ "silence", std::vector<float> (total, 0.0f) });
        cases.push_back ({ "noise -20", gaussian (total, 0.1, 3) });
        cases.push_back ({ "noise -90", gaussian (total, n90, 4) });
        cases.push_back ({ "hum 50 -20", hum (total, fs, 0.1) });
        cases.push_back ({ "hum 60 + noise", add (hum (total, fs, 0.1, 60), gaussian (total, 0.001, 5)) });
        // A single impulse at sample 1000 with no sweep in it.
        std::vector<float> click (total, 0.0f); click[1000] = 0.5f;
        cases.push_back ({ "click", click });
        // From here on each capture holds a sweep other than the one analysed, padded or cut to
        // total.
        auto q = p; q.startFrequencyHz = 100; q.endFrequencyHz = 10000;
        cases.push_back ({ "other band 100-10k", fit (sweepOf (q), total) });
        q = p; q.sweepTimeSec = p.sweepTimeSec * 2;
        cases.push_back ({ "twice as long", fit (sweepOf (q), total) });
        q = p; q.sweepTimeSec = p.sweepTimeSec / 2;
        cases.push_back ({ "half as long", fit (sweepOf (q), total) });
        q = p; q.sweepTimeSec = p.sweepTimeSec * 1.1;
        cases.push_back ({ "10% longer", fit (sweepOf (q), total) });
        // Switches to the other sweep type and drops the fade-out, as design 2 does for Novak.
        q = p; q.sweepType = p.sweepType == NovakSss ? FarinaEss : NovakSss; q.fadeOutSec = 0;
        cases.push_back ({ "other type", fit (sweepOf (q), total) });
        q = p; q.endFrequencyHz = 10000;
        cases.push_back ({ "20-10k", fit (sweepOf (q), total) });

        printf ("== design %d (%s %.2f s)\n", design, p.sweepType == NovakSss ? "Novak" : "Farina", p.sweepTimeSec);
        for (auto& c : cases)
        {
            // The lat column is the offset of the convolution peak from preSilenceSamples +
            // sweepSamples - 1.
            const auto y = DeconvolutionAnalysis::fftConvolve (c.capture.data(), (int) c.capture.size(), g.inverse.getReadPointer (0), g.inverse.getNumSamples());
            const auto lat = measure (y, 48);
            const auto r = DeconvolutionAnalysis::buildDeconvolutionResult (g, c.capture.data(), len);
            const auto amp = measure (r.hFull, 48);
            // The off column is the offset of the hFull peak from the result's own
            // linearPeakIndex.
            printf ("%-28s latency: away %8.1f bef1 %8.1f bef5 %8.1f lat %6d | hFull: away %8.1f bef1 %8.1f bef5 %8.1f off %6d\n", c.name.c_str(),
                    lat.peakOverRmsAway, lat.before1, lat.before5, lat.peak - (g.preSilenceSamples + g.sweepSamples - 1),
                    amp.peakOverRmsAway, amp.before1, amp.before5, amp.peak - r.linearPeakIndex);
        }
    }
}
