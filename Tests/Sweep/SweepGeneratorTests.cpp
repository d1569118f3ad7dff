/*
 * Checks sweep parameter validation and the sweep generator with GoogleTest. Table-driven
 * validation cases each edit a fresh copy of defaultParameters(), then compare the full ordered
 * list from validate() and check that isValid() agrees with it. The generation tests re-derive
 * lengths, levels, envelopes and fades from the exponential sweep law and check them against the
 * generated buffers. The defaults these tests imply are 20 Hz to 20 kHz over 0.5 s at 48 kHz and
 * -3 dBFS. Novak cases use novakDefaults(), which differs from the defaults only in type and a
 * zero fade-out.
 */
#include "SweepGenerator.h"
#include "TestUtils.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <functional>

namespace
{
// Messages are compared as exact strings, so any wording change in the validator must be copied
// here.
const juce::String startMsg = "Start frequency must be > 0 Hz.";
const juce::String orderMsg = "End frequency must be greater than start frequency.";
const juce::String timeMsg = "Sweep time must be > 0 seconds.";
const juce::String preMsg = "Pre-silence cannot be negative.";
const juce::String postMsg = "Post-silence cannot be negative.";
const juce::String fadeNegMsg = "Fade times cannot be negative.";
const juce::String fadeSumMsg = "Fade-in + fade-out cannot exceed sweep time.";
const juce::String windowMsg = "IR window fade too long for current sweep: reduce fade or increase sweep time";
const juce::String multipleMsg = "Novak SSS requires end frequency to be an integer multiple of start frequency.";
const juce::String novakFadeMsg =
    "Novak SSS: fade-out is not recommended (natural zero-phase termination). Set fade-out to 0.";
const juce::String rateMsg = "Sample rate must be > 0.";
const juce::String bitsMsg = "Bit depth must be 16-bit PCM, 24-bit PCM, or 32-bit float.";

// The number is passed as the validator prints half the sample rate, e.g. "22050" for 44100 or
// "-4" for a rate of -8.
juce::String nyquistMsg (const char* n) { return "End frequency must be below Nyquist (" + juce::String (n) + " Hz)."; }

// One validation row: the label feeds SCOPED_TRACE, change edits the defaults, and expected is the
// whole ordered message list, empty for a valid set.
struct ValidationCase
{
    const char* label;
    std::function<void (SweepParameters&)> change;
    juce::StringArray expected;
};

// A zero fade-out is required because the validator refuses any Novak fade-out. The default 20 Hz
// to 20 kHz band already has an integer ratio of 1000.
SweepParameters novakDefaults()
{
    auto p = defaultParameters();
    p.sweepType = NovakSss;
    p.fadeOutSec = 0.0;
    return p;
}
} // namespace

// Each message list must also keep the validator's rule order, not just contain the right
// messages.
TEST (SweepValidation, RulesAndMessagesInOrder)
{
    const std::vector<ValidationCase> cases {
        { "defaults are valid", [] (SweepParameters&) {}, {} },
        { "zero start also leaves no room for the window fade",
          [] (SweepParameters& p) { p.startFrequencyHz = 0.0; },
          { startMsg, windowMsg } },
        { "start equals end skips the window rule",
          [] (SweepParameters& p) { p.startFrequencyHz = p.endFrequencyHz = 1000.0; },
          { orderMsg } },
        { "20k at 44.1k passes Nyquist", [] (SweepParameters& p) { p.sampleRate = 44100.0; }, {} },
        { "22050 at 44.1k fails Nyquist",
          [] (SweepParameters& p)
          {
              // Nyquist is 22050 here and the end frequency must be strictly below it, so equality
              // fails.
              p.sampleRate = 44100.0;
              p.endFrequencyHz = 22050.0;
          },
          { nyquistMsg ("22050") } },
        { "zero sweep time",
          [] (SweepParameters& p)
          {
              // Fades and the window fade are zeroed so that their rules, which depend on the
              // sweep time, add no messages of their own.
              p.sweepTimeSec = 0.0;
              p.fadeInSec = p.fadeOutSec = 0.0;
              p.irWindowFadeSec = 0.0;
          },
          { timeMsg } },
        { "negative silences",
          [] (SweepParameters& p)
          {
              p.preSilenceSec = -0.1;
              p.postSilenceSec = -0.1;
          },
          { preMsg, postMsg } },
        { "both fades negative give one message",
          [] (SweepParameters& p)
          {
              p.fadeInSec = -0.1;
              p.fadeOutSec = -0.1;
          },
          { fadeNegMsg } },
        { "fades summing to the sweep time pass",
          [] (SweepParameters& p)
          {
              // 0.3 + 0.2 equals the 0.5 s default sweep time, so the sum rule allows equality;
              // 0.21 in the next case exceeds it.
              p.fadeInSec = 0.3;
              p.fadeOutSec = 0.2;
          },
          {} },
        { "fades over the sweep time fail",
          [] (SweepParameters& p)
          {
              p.fadeInSec = 0.3;
              p.fadeOutSec = 0.21;
          },
          { fadeSumMsg } },
        { "window fade just fits (gap 633, limit 630)",
          [] (SweepParameters& p) { p.irWindowFadeSec = 630.0 / 96000.0; },
          {} },
        { "window fade one sample too long",
          [] (SweepParameters& p) { p.irWindowFadeSec = 631.0 / 96000.0; },
          { windowMsg } },
        { "very short sweep leaves no room for a window fade",
          [] (SweepParameters& p)
          {
              // A 1 ms sweep cannot hold even a 0.1 ms window fade, but the same sweep with no
              // window fade passes in the next case.
              p.sweepTimeSec = 0.001;
              p.fadeInSec = p.fadeOutSec = 0.0;
              p.irWindowFadeSec = 0.0001;
          },
          { windowMsg } },
        { "very short sweep without window fade",
          [] (SweepParameters& p)
          {
              p.sweepTimeSec = 0.001;
              p.fadeInSec = p.fadeOutSec = 0.0;
              p.irWindowFadeSec = 0.0;
          },
          {} },
        { "Novak 20 to 20k", [] (SweepParameters& p) { p = novakDefaults(); }, {} },
        { "Novak end not a multiple",
          [] (SweepParameters& p)
          {
              // 19990 / 20 = 999.5, which is not an integer ratio. The Farina case below shows the
              // same band is accepted for the other sweep type.
              p = novakDefaults();
              p.endFrequencyHz = 19990.0;
          },
          { multipleMsg } },
        { "Novak with a fade-out",
          [] (SweepParameters& p)
          {
              p = novakDefaults();
              p.fadeOutSec = 0.001;
          },
          { novakFadeMsg } },
        { "Farina ignores the Novak rules", [] (SweepParameters& p) { p.endFrequencyHz = 19990.0; }, {} },
        { "zero sample rate also fails Nyquist first",
          [] (SweepParameters& p)
          {
              // A zero rate makes Nyquist 0, so 20 kHz fails that rule before the rate rule
              // itself. The window fade is zeroed to keep the window rule silent.
              p.sampleRate = 0.0;
              p.irWindowFadeSec = 0.0;
          },
          { nyquistMsg ("0"), rateMsg } },
        { "bit depth 8", [] (SweepParameters& p) { p.bitDepth = 8; }, { bitsMsg } },
        { "bit depth 20", [] (SweepParameters& p) { p.bitDepth = 20; }, { bitsMsg } },
        { "bit depth 40", [] (SweepParameters& p) { p.bitDepth = 40; }, { bitsMsg } },
        { "bit depth 0", [] (SweepParameters& p) { p.bitDepth = 0; }, { bitsMsg } },
        { "bit depth 16", [] (SweepParameters& p) { p.bitDepth = 16; }, {} },
        { "bit depth 32", [] (SweepParameters& p) { p.bitDepth = 32; }, {} },
        { "every rule but the first at once keeps rule order",
          [] (SweepParameters& p)
          {
              // Start 3 passes the first rule while end 2.5 breaks ordering, and the window rule
              // is then skipped. Rate -8 gives the "-4" Nyquist text. The fade sum 0 exceeds the
              // -1 s sweep, and 2.5/3 is not an integer.
              p.sweepType = NovakSss;
              p.startFrequencyHz = 3.0;
              p.endFrequencyHz = 2.5;
              p.sweepTimeSec = -1.0;
              p.preSilenceSec = p.postSilenceSec = -1.0;
              p.fadeInSec = -1.0;
              p.fadeOutSec = 1.0;
              p.sampleRate = -8.0;
              p.bitDepth = 12;
          },
          { orderMsg, nyquistMsg ("-4"), timeMsg, preMsg, postMsg, fadeNegMsg, fadeSumMsg, multipleMsg, novakFadeMsg,
            rateMsg, bitsMsg } },
    };

    // Every case starts from fresh defaults, so the edits of one row never leak into the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto p = defaultParameters();
        c.change (p);
        const auto messages = p.validate();
        // On failure the actual messages are printed joined with " | ", which makes an ordering
        // difference easy to spot.
        EXPECT_EQ (messages, c.expected) << messages.joinIntoString (" | ");
        EXPECT_EQ (p.isValid(), c.expected.isEmpty());
    }
}

namespace
{
// A sweep counts as silent when no active samples remain or when the whole buffer, silences
// included, peaks at exactly zero.
bool isSilentSweep (const SweepGenerator::GeneratedSweeps& g)
{
    return g.sweepSamples == 0 || g.sweep.getMagnitude (0, 0, g.sweep.getNumSamples()) == 0.0f;
}

// The shortest sweep time the "no active samples" message names, in seconds.
double namedMinimum (const juce::String& message)
{
    // Reads the number between "at least " and the following " s" in the last validation message.
    return message.fromFirstOccurrenceOf ("at least ", false, false)
        .upToFirstOccurrenceOf (" s", false, false)
        .getDoubleValue();
}
} // namespace

// A Novak rate rounds to whole periods of the start frequency, so below R / (2·f1) seconds
// (R = ln(f2/f1)) no period is left; a Farina sweep is cut back to its last zero crossing, so
// one whose phase never passes pi keeps only its silent first sample.
TEST (SweepValidation, ASweepWithoutActiveSamplesIsRefusedAfterTheOtherRules)
{
    // Fades and the window fade are zeroed so the only possible failure is the lack of active
    // samples.
    const auto novakShort = [] (double seconds, double f1, double f2)
    {
        auto p = novakDefaults();
        p.startFrequencyHz = f1;
        p.endFrequencyHz = f2;
        p.sweepTimeSec = seconds;
        p.fadeInSec = p.fadeOutSec = p.irWindowFadeSec = 0.0;
        return p;
    };
    const auto farinaShort = [] (double seconds, double f1, double f2)
    {
        auto p = defaultParameters();
        p.startFrequencyHz = f1;
        p.endFrequencyHz = f2;
        p.sweepTimeSec = seconds;
        p.fadeInSec = p.fadeOutSec = p.irWindowFadeSec = 0.0;
        return p;
    };

    struct Row
    {
        const char* label;
        SweepParameters p;
        // The bounds come from the sweep law. Take a Farina sweep with phase 2π·f1·K·(e^(t/K)−1)
        // and K = T/R. At t = T its phase reaches 2π·T·(f2−f1)/R, which passes π only when T >
        // R/(2·(f2−f1)).
        double minimumSec; // the bound from the continuous sweep law; 0 when the sweep has samples
        juce::StringArray before; // messages of the existing rules, which come first
    };
    // R = ln(20000/20) for the default band, about 6.908.
    const auto R = std::log (1000.0);
    // Worked bounds: Novak from 20 Hz needs about 6.908/40 ≈ 0.173 s, and from 100 Hz ln 128/200 ≈
    // 0.0243 s. Farina from 20 Hz to 20 kHz needs ≈ 0.173 ms, and from 1 to 2 kHz ≈ 0.347 ms, so
    // each short row falls below its bound.
    const Row rows[] = {
        { "Novak 20 Hz to 20 kHz for 10 ms", novakShort (0.01, 20.0, 20000.0), R / 40.0, {} },
        { "Novak just below R / 2f1", novakShort (R / 40.0 - 1.0e-4, 20.0, 20000.0), R / 40.0, {} },
        { "Novak just above R / 2f1", novakShort (R / 40.0 + 1.0e-4, 20.0, 20000.0), 0.0, {} },
        { "Novak from 100 Hz", novakShort (0.01, 100.0, 12800.0), std::log (128.0) / 200.0, {} },
        { "Farina for 0.1 ms", farinaShort (0.0001, 20.0, 20000.0), R / (2.0 * 19980.0), {} },
        { "Farina for 1 ms has cycles to spare", farinaShort (0.001, 20.0, 20000.0), 0.0, {} },
        { "Farina 1 kHz to 2 kHz for 0.2 ms",
          farinaShort (0.0002, 1000.0, 2000.0),
          std::log (2.0) / (2.0 * 1000.0),
          {} },
        { "other failures come first",
          [&]
          {
              // The 8-bit depth and the Novak fade-out add two earlier messages, which must
              // precede the no-active-samples message in rule order.
              auto p = novakShort (0.01, 20.0, 20000.0);
              p.bitDepth = 8;
              p.fadeOutSec = 0.001;
              return p;
          }(),
          R / 40.0,
          { novakFadeMsg, bitsMsg } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const auto messages = row.p.validate();
        const auto silent = isSilentSweep (SweepGenerator::generate (row.p));

        // A zero bound marks a row whose sweep must validate and also produce sound.
        if (row.minimumSec == 0.0)
        {
            EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString (" | ");
            EXPECT_FALSE (silent);
            continue;
        }

        EXPECT_TRUE (silent) << "the generator leaves no active sample";
        // ASSERT rather than EXPECT, since the loop below indexes messages by the size of before.
        ASSERT_EQ (messages.size(), row.before.size() + 1) << messages.joinIntoString (" | ");
        for (int i = 0; i < row.before.size(); ++i)
            EXPECT_EQ (messages[i], row.before[i]);

        const auto& last = messages[messages.size() - 1];
        // The last message must name the band as the two frequencies printed by juce::String,
        // joined with "-" and followed by " Hz".
        EXPECT_TRUE (
            last.contains (juce::String (row.p.startFrequencyHz) + "-" + juce::String (row.p.endFrequencyHz) + " Hz"))
            << last;
        // No shorter than the continuous law allows, and the shortest to the 0.1 ms shown.
        const auto named = namedMinimum (last);
        EXPECT_GE (named, row.minimumSec) << last;

        // Bit depth and fade-out are reset so that only the sweep time decides validity at the
        // named minimum.
        auto atMinimum = row.p;
        atMinimum.sweepTimeSec = named;
        atMinimum.bitDepth = 24;
        atMinimum.fadeOutSec = 0.0;
        EXPECT_TRUE (atMinimum.isValid()) << atMinimum.validate().joinIntoString (" | ");
        EXPECT_FALSE (isSilentSweep (SweepGenerator::generate (atMinimum))) << "at the named " << named << " s";

        // Taking 0.1 ms off the named time must make the sweep silent and rejected, so the named
        // value is the shortest at that resolution.
        auto shorter = atMinimum;
        shorter.sweepTimeSec = named - 1.0e-4;
        EXPECT_FALSE (shorter.isValid()) << "at " << shorter.sweepTimeSec << " s";
        EXPECT_TRUE (isSilentSweep (SweepGenerator::generate (shorter))) << "at " << shorter.sweepTimeSec << " s";
    }
}

// Checks that SettingsModel::read hands out a copy and that write replaces the stored parameters.
TEST (SweepValidation, SettingsModelStartsFromDefaultsAndCopiesWhole)
{
    SettingsModel model;
    auto p = model.read();
    EXPECT_EQ (p.sweepTimeSec, defaultParameters().sweepTimeSec);
    p.sweepTimeSec = 2.0;
    // 0.5 is the default sweep time; editing the copy must not reach the model.
    EXPECT_EQ (model.read().sweepTimeSec, 0.5) << "read hands out a copy";
    model.write (p);
    EXPECT_EQ (model.read().sweepTimeSec, 2.0);
}

// With the Farina default, 0.5 s at 48 kHz is 24000 samples. The zero-cross trim removes 1,
// leaving 23999. The total 24480 = 24000 + 480, with the trimmed sample counted as post-silence
// (481).
TEST (SweepGeneration, DefaultFarinaPairAt48k)
{
    const auto g = SweepGenerator::generate (defaultParameters());

    EXPECT_EQ (g.preSilenceSamples, 0);
    EXPECT_EQ (g.sweepSamples, 23999);
    EXPECT_EQ (g.trimmedSamples, 1);
    EXPECT_EQ (g.postSilenceSamples, 481);
    EXPECT_EQ (g.sweep.getNumChannels(), 1);
    EXPECT_EQ (g.sweep.getNumSamples(), 24480);
    EXPECT_EQ (g.inverse.getNumSamples(), 23999);
    // The rate and the analytic inverse spectrum apply only to Novak sweeps, so a Farina sweep
    // leaves them zero and empty.
    EXPECT_EQ (g.sweepRateSec, 0.0);
    EXPECT_EQ (g.inverseSpectrum.getNumSamples(), 0);
    EXPECT_EQ (g.inverseSpectrum.getNumChannels(), 0);
    EXPECT_DOUBLE_EQ (g.parameters.sweepTimeSec, 23999.0 / 48000.0);
    // 240 samples is 5 ms at 48 kHz.
    EXPECT_EQ (g.irWindowFade.size(), 240u);

    // Everything after the trim cut is silence, the cut itself included.
    const auto* s = g.sweep.getReadPointer (0);
    // Index 23998 is the last active sample, the trim cut, and it must be an exact zero; 23997
    // must still carry signal.
    for (int i = 23998; i < g.sweep.getNumSamples(); ++i)
        ASSERT_EQ (s[i], 0.0f) << i;
    EXPECT_NE (s[23997], 0.0f);

    EXPECT_EQ (SweepGenerator::generationReport (g),
               juce::StringArray ({ "Sweep generated: 0.51s, 24480 samples. Inverse: 23999 samples.",
                                    "Zero-cross trim: 1 samples removed from the active sweep." }));

    // A is the -3 dBFS amplitude. The expected scale is 4·f2 / (fs²·A²·(T/R)), where T is the
    // trimmed duration 23999/48000 s.
    const double A = std::pow (10.0, -3.0 / 20.0);
    const double expectedScale =
        4.0 * 20000.0 / (48000.0 * 48000.0 * A * A * ((23999.0 / 48000.0) / std::log (1000.0)));
    EXPECT_NEAR (g.deconvolutionScale, expectedScale, expectedScale * 1e-12);
}

// The Novak rate is round(f1·T/R)/f1, and N = round(rate·R·fs). For example, T = 0.5 gives
// 20·0.5/6.908 ≈ 1.448, which rounds to 1 and gives L = 0.05. Then N = round(0.05·6.908·48000) =
// 16579.
TEST (SweepGeneration, NovakDurationsFollowTheRoundedRate)
{
    struct Row
    {
        double T;
        double L;
        int N;
    };
    for (const auto& row : { Row { 0.5, 0.05, 16579 }, Row { 1.0, 0.15, 49736 }, Row { 5.0, 0.7, 232101 } })
    {
        SCOPED_TRACE (row.T);
        auto p = novakDefaults();
        p.sweepTimeSec = row.T;
        const auto g = SweepGenerator::generate (p);
        EXPECT_NEAR (g.sweepRateSec, row.L, 1e-12);
        EXPECT_EQ (g.sweepSamples, row.N);
        EXPECT_EQ (g.trimmedSamples, 0);
        EXPECT_EQ (g.inverse.getNumSamples(), row.N);
        EXPECT_EQ (g.sweep.getNumSamples(), row.N + 480);
        EXPECT_DOUBLE_EQ (g.parameters.sweepTimeSec, row.N / 48000.0);
        // For Novak the scale depends only on amplitude and rate: 1/(A·fs).
        EXPECT_NEAR (g.deconvolutionScale, 1.0 / (std::pow (10.0, -3.0 / 20.0) * 48000.0), 1e-15);
        EXPECT_TRUE (SweepGenerator::generationReport (g)[0].endsWith (" samples. (Novak sync'd)"));
    }
}

TEST (SweepGeneration, PeakEqualsRequestedLevel)
{
    // The generator normalises so that the absolute peak of the whole buffer equals the requested
    // level, 0 dBFS included.
    for (const auto type : { FarinaEss, NovakSss })
        for (const auto level : { -3.0, -12.0, 0.0 })
        {
            SCOPED_TRACE (juce::String (type) + " " + juce::String (level));
            auto p = type == NovakSss ? novakDefaults() : defaultParameters();
            p.levelDbfs = level;
            const auto g = SweepGenerator::generate (p);
            EXPECT_NEAR (g.sweep.getMagnitude (0, 0, g.sweep.getNumSamples()), std::pow (10.0, level / 20.0), 1e-6);
        }
}

// The inverse is the sweep reversed and multiplied by exp(−i/(N/R)). Its time constant N/R is in
// samples, since N/fs/R·fs reduces to that.
TEST (SweepGeneration, InverseIsTheReversedSweepUnderARisingEnvelope)
{
    for (const auto type : { FarinaEss, NovakSss })
    {
        SCOPED_TRACE (type);
        auto p = type == NovakSss ? novakDefaults() : defaultParameters();
        p.preSilenceSec = 0.01;
        const auto g = SweepGenerator::generate (p);
        const int pre = g.preSilenceSamples, N = g.sweepSamples;
        const auto* s = g.sweep.getReadPointer (0);
        const auto* inv = g.inverse.getReadPointer (0);
        const double fs = 48000.0, R = std::log (1000.0);

        // 0.01 s of pre-silence at 48 kHz is 480 samples.
        EXPECT_EQ (pre, 480);
        for (int i = 0; i < pre; ++i)
            ASSERT_EQ (s[i], 0.0f);
        // The inverse starts from the last active sweep sample, which is exactly zero for a
        // trimmed Farina sweep.
        EXPECT_EQ (inv[0], s[pre + N - 1]);
        if (type == FarinaEss)
        {
            EXPECT_EQ (inv[0], 0.0f) << "a trimmed Farina sweep ends on an exact zero";
        }

        for (int i = 0; i < N; ++i)
        {
            const auto envelope = std::exp (-i / (N / fs / R * fs));
            ASSERT_NEAR (inv[i], s[pre + N - 1 - i] * envelope, 1e-6) << i;
        }

        // The envelope falls by f2/f1 over the filter: +6 dB per octave in frequency.
        EXPECT_NEAR (std::exp (-(N - 1) / (N / fs / R * fs)), 20.0 / 20000.0, 1e-4);
    }
}

// K uses the requested 0.5 s rather than the trimmed duration, so the trim only shortens the sweep
// and never changes its law.
TEST (SweepGeneration, UnfadedFarinaFollowsTheExponentialLaw)
{
    auto p = defaultParameters();
    p.fadeInSec = p.fadeOutSec = 0.0;
    p.levelDbfs = 0.0;
    const auto g = SweepGenerator::generate (p);
    const auto* s = g.sweep.getReadPointer (0);
    const double fs = 48000.0, K = 0.5 / std::log (1000.0);

    // sin(0) gives an exact zero for the first sample; the last active sample is the zero-crossing
    // cut.
    EXPECT_EQ (s[0], 0.0f);
    EXPECT_EQ (s[g.sweepSamples - 1], 0.0f) << "the trim cut is the last active sample";
    for (int i = 0; i < g.sweepSamples - 1; ++i)
        ASSERT_NEAR (s[i], std::sin ((std::exp (i / fs / K) - 1.0) * 20.0 * 2.0 * juce::MathConstants<double>::pi * K),
                     2e-6)
            << i;
}

// Fade lengths are round(fs·seconds) clamped to N. For example, 0.05 s gives 2400 fade-in samples,
// while a 2 s fade-in covers the whole sweep.
TEST (SweepGeneration, FadesShapeTheEnvelope)
{
    struct Row
    {
        const char* label;
        int shape;
        double fadeIn, fadeOut;
    };
    // Shape 7 checks that any value other than Tukey fades linearly.
    const Row rows[] = { { "tukey", Tukey, 0.05, 0.01 },
                         { "linear", Linear, 0.05, 0.01 },
                         { "unknown shape fades linearly", 7, 0.05, 0.01 },
                         { "fade-in longer than the sweep", Linear, 2.0, 0.0 },
                         { "no fades", Tukey, 0.0, 0.0 } };
    const double fs = 48000.0, K = 0.5 / std::log (1000.0), pi = juce::MathConstants<double>::pi;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        auto p = defaultParameters();
        p.fadeShape = row.shape;
        p.fadeInSec = row.fadeIn;
        p.fadeOutSec = row.fadeOut;
        const auto g = SweepGenerator::generate (p);
        const auto* s = g.sweep.getReadPointer (0);
        const int N = g.sweepSamples;
        const int nIn = std::min (N, juce::roundToInt (fs * row.fadeIn));
        const int nOut = std::min (N, juce::roundToInt (fs * row.fadeOut));

        // Gain actually applied to each sample, relative to the unfaded law.
        std::vector<double> gain ((size_t) N, -1.0);
        // The gain is measured only where the unfaded value exceeds 0.2 in magnitude, to avoid
        // dividing by near-zeros. A value of -1 marks a sample left unmeasured.
        for (int i = 0; i < N - 1; ++i)
        {
            const auto raw = std::sin ((std::exp (i / fs / K) - 1.0) * 20.0 * 2.0 * pi * K);
            if (std::abs (raw) > 0.2)
                gain[(size_t) i] = s[i] / raw;
        }

        // Tukey ramps are raised cosines and linear ramps are i/n. A sample inside both fades, as
        // with the full-length fade-in, gets the product of the two.
        const auto expected = [&] (int i)
        {
            double v = 1.0;
            if (i < nIn)
                v *= row.shape == Tukey ? 0.5 * (1.0 - std::cos (i * pi / nIn)) : (double) i / nIn;
            if (i >= N - nOut)
            {
                const auto j = i - (N - nOut);
                v *= row.shape == Tukey ? 0.5 * (std::cos (j * pi / nOut) + 1.0) : 1.0 - (double) j / nOut;
            }
            return v;
        };

        // The level step scales everything by one constant; find it where no fade acts.
        double level = 0.0;
        // The search runs from the end back to the first measured sample whose expected fade gain
        // is above 0.5, so small fade values do not amplify rounding errors.
        for (int i = N - 1; i >= 0 && level == 0.0; --i)
            if (gain[(size_t) i] > 0.0 && expected (i) > 0.5)
                level = gain[(size_t) i] / expected (i);
        ASSERT_GT (level, 0.0);

        EXPECT_EQ (s[0], 0.0f);
        for (int i = 0; i < N - 1; ++i)
        {
            if (gain[(size_t) i] >= -0.5)
            {
                ASSERT_NEAR (gain[(size_t) i], expected (i) * level, 1e-4 * level) << i;
            }
        }
    }
}

// The window fade table is 240 samples that start at 0, reach 0.5 at the midpoint, rise strictly
// and stay below 1; a zero window fade gives an empty table.
TEST (SweepGeneration, WindowFadeTable)
{
    auto p = defaultParameters();
    auto g = SweepGenerator::generate (p);
    ASSERT_EQ (g.irWindowFade.size(), 240u);
    EXPECT_EQ (g.irWindowFade.front(), 0.0f);
    EXPECT_NEAR (g.irWindowFade[120], 0.5f, 1e-6f);
    for (size_t j = 1; j < g.irWindowFade.size(); ++j)
        ASSERT_GT (g.irWindowFade[j], g.irWindowFade[j - 1]);
    EXPECT_LT (g.irWindowFade.back(), 1.0f);

    p.irWindowFadeSec = 0.0;
    EXPECT_TRUE (SweepGenerator::generate (p).irWindowFade.empty());
}

TEST (SweepGeneration, NovakSpectrumLayoutAndImpulsePosition)
{
    // Default Novak at 0.5 s gives N = 16579 and length N + 480 = 17059. Their linear convolution
    // needs 33637 samples, so M = 65536.
    const auto g = SweepGenerator::generate (novakDefaults());
    const int N = g.sweepSamples, length = g.sweep.getNumSamples();
    const int M = juce::nextPowerOfTwo (length + N - 1);
    ASSERT_EQ (M, 65536);
    ASSERT_EQ (g.inverseSpectrum.getNumChannels(), 1);
    // The spectrum uses JUCE's interleaved real/imaginary layout over 2·M floats. Bins 0 to M/2
    // fill the first M+2 floats; the DC bin, the Nyquist imaginary part and all floats beyond must
    // be zero.
    ASSERT_EQ (g.inverseSpectrum.getNumSamples(), 2 * M);

    const auto* spectrum = g.inverseSpectrum.getReadPointer (0);
    EXPECT_EQ (spectrum[0], 0.0f);
    EXPECT_EQ (spectrum[1], 0.0f);
    EXPECT_EQ (spectrum[M + 1], 0.0f) << "imaginary part of the Nyquist bin";
    for (int i = M + 2; i < 2 * M; ++i)
        ASSERT_EQ (spectrum[i], 0.0f) << i;

    // Deconvolving the sweep with the analytic spectrum gives one impulse where the
    // time-domain inverse would put it: at pre + N - 1.
    juce::dsp::FFT fft (juce::roundToInt (std::log2 (M)));
    std::vector<float> data ((size_t) (2 * M), 0.0f);
    std::copy (g.sweep.getReadPointer (0), g.sweep.getReadPointer (0) + length, data.begin());
    fft.performRealOnlyForwardTransform (data.data(), true);
    // Only bins 0 to M/2 are multiplied, since the inverse real transform reads just those.
    for (int b = 0; b <= M / 2; ++b)
    {
        const std::complex<float> x (data[(size_t) (2 * b)], data[(size_t) (2 * b + 1)]);
        const std::complex<float> y (spectrum[2 * b], spectrum[2 * b + 1]);
        const auto z = x * y;
        data[(size_t) (2 * b)] = z.real();
        data[(size_t) (2 * b + 1)] = z.imag();
    }
    fft.performRealOnlyInverseTransform (data.data());
    const auto peak = std::max_element (data.begin(), data.begin() + M,
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ ((int) std::distance (data.begin(), peak), g.preSilenceSamples + N - 1);
}

// Checks that a non-finite or non-positive deconvolution scale is replaced by 1.0 and reported
// exactly once through the JUCE logger.
TEST (SweepGeneration, NonPositiveScaleFallsBackWithALoggedAssertion)
{
    for (const auto type : { FarinaEss, NovakSss })
    {
        SCOPED_TRACE (type);
        auto p = type == NovakSss ? novakDefaults() : defaultParameters();
        // 10^(-500) underflows to zero in double, so any division by the amplitude gives infinity.
        p.levelDbfs = -10000.0; // amplitude underflows to 0, so the scale is infinite

        // CapturingLogger must be in place before generate, so that the assertion line lands in
        // its list.
        testutils::CapturingLogger log;
        const auto g = SweepGenerator::generate (p);
        EXPECT_EQ (g.deconvolutionScale, 1.0);
        ASSERT_EQ (log.getLines().size(), 1);
        EXPECT_TRUE (log.getLines()[0].startsWith ("JUCE Assertion failure in SweepGenerator.cpp:"))
            << log.getLines()[0];
    }
}
