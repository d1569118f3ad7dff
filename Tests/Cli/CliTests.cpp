/*
 * Runs the kalvor executable as a child process for generate, validate, analyze, info and
 * selftest, checking its exit code, its JSON on stdout, its messages on stderr and the files it
 * writes. The tests expect 0 on success, 2 for bad options or invalid sweep designs, and 1 when a
 * file or recording cannot be used. The WAV helpers build synthetic recordings by passing a
 * generated sweep through a polynomial and a delay, then read formats and samples back. Analyze
 * tests that need a sweep first run generate in the same temporary folder and build their
 * recordings from its sweep.wav.
 */
#include "CliTestUtils.h"
#include "TestUtils.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using clitest::kalvor;
using clitest::parseJson;

// All fields stay zero when the file cannot be read, so a missing or broken WAV shows up as a
// length of 0.
struct WavInfo
{
    int channels = 0, bits = 0;
    bool isFloat = false;
    double rate = 0;
    juce::int64 length = 0;
};

WavInfo readWavInfo (const juce::File& f)
{
    juce::WavAudioFormat wav;
    // The released stream passes to the reader; with the true flag it is also deleted when the
    // format is not recognised, leaving nothing to free on the null path.
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true));
    if (r == nullptr)
        return {};
    return { (int) r->numChannels, (int) r->bitsPerSample, r->usesFloatingPointData, r->sampleRate,
             r->lengthInSamples };
}
} // namespace

TEST (KalvorCli, GenerateDefaultsWritesTheFarinaPair)
{
    testutils::TempFolder tmp;
    // Runs in tmp, so the relative --out "pair" becomes tmp/pair.
    const auto r = kalvor ({ "generate", "--out", "pair" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.isEmpty()) << r.err;

    const auto j = parseJson (r.out);
    // Default design at 48 kHz: 23999 sweep samples plus 481 of post-silence make the 24480-sample
    // sweepLength, and the report's 0.51 s is 24480 / 48000 while sweepTimeSec is 23999 / 48000 ≈
    // 0.49998 s. A Farina pair has no inverse spectrum, hence 0 floats and no .f32 file.
    EXPECT_EQ ((int) j["sweepSamples"], 23999);
    EXPECT_EQ ((int) j["trimmedSamples"], 1);
    EXPECT_EQ ((int) j["postSilenceSamples"], 481);
    EXPECT_EQ ((int) j["sweepLength"], 24480);
    EXPECT_EQ ((int) j["inverseSamples"], 23999);
    EXPECT_EQ ((int) j["inverseSpectrumFloats"], 0);
    EXPECT_EQ ((int) j["irWindowFadeSamples"], 240);
    EXPECT_DOUBLE_EQ ((double) j["sweepTimeSec"], 23999.0 / 48000.0);
    ASSERT_TRUE (j["report"].isArray());
    EXPECT_EQ (j["report"][0].toString(), "Sweep generated: 0.51s, 24480 samples. Inverse: 23999 samples.");

    const auto dir = tmp.child ("pair");
    const auto sweep = readWavInfo (dir.getChildFile ("sweep.wav"));
    EXPECT_EQ (sweep.channels, 1);
    EXPECT_EQ (sweep.bits, 32);
    EXPECT_TRUE (sweep.isFloat);
    EXPECT_EQ (sweep.rate, 48000.0);
    EXPECT_EQ (sweep.length, 24480);
    EXPECT_EQ (readWavInfo (dir.getChildFile ("inverse.wav")).length, 23999);
    EXPECT_FALSE (dir.getChildFile ("inverse_spectrum.f32").exists());
}

TEST (KalvorCli, GenerateNovakWritesTheSpectrum)
{
    testutils::TempFolder tmp;
    const auto r = kalvor ({ "generate", "--type", "novak", "--fade-out-sec", "0", "--sample-rate", "44100", "--out",
                             tmp.get().getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto j = parseJson (r.out);
    const int floats = j["inverseSpectrumFloats"];
    EXPECT_GT (floats, 0);
    // A Novak design stores its inverse spectrum as a power-of-two count of 4-byte floats; the
    // file size must be that count times 4.
    EXPECT_TRUE (juce::isPowerOfTwo (floats));
    EXPECT_EQ (tmp.child ("inverse_spectrum.f32").getSize(), (juce::int64) floats * 4);
    EXPECT_EQ (readWavInfo (tmp.child ("sweep.wav")).rate, 44100.0);
    EXPECT_TRUE (j["report"][0].toString().endsWith ("(Novak sync'd)"));

    // The default Novak design at 48 kHz needs 16579 sweep samples, unlike the 23999 of the
    // default Farina sweep.
    const auto at48k = parseJson (kalvor ({ "generate", "--type", "novak", "--fade-out-sec", "0" }).out);
    EXPECT_EQ ((int) at48k["sweepSamples"], 16579);
}

TEST (KalvorCli, InvalidDesignsPrintTheMessagesAndWriteNothing)
{
    testutils::TempFolder tmp;
    // 19990 Hz is no whole multiple of the start frequency and the default fade-out is kept: both
    // messages come back, one per stderr line, with exit code 2 and no output folder created.
    const auto r = kalvor ({ "generate", "--type", "novak", "--end-hz", "19990", "--out", "never" }, tmp.get());
    EXPECT_EQ (r.exitCode, 2);
    EXPECT_TRUE (r.out.isEmpty());
    EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()),
               juce::StringArray (
                   { "Novak SSS requires end frequency to be an integer multiple of start frequency.",
                     "Novak SSS: fade-out is not recommended (natural zero-phase termination). Set fade-out to 0." }));
    EXPECT_FALSE (tmp.child ("never").exists());

    // A 0.01 s Novak sweep with every fade and the window fade set to zero is rejected for having
    // no active samples, again before the folder is written.
    const auto empty = kalvor ({ "generate", "--type", "novak", "--sweep-sec", "0.01", "--fade-in-sec", "0",
                                 "--fade-out-sec", "0", "--window-fade-sec", "0", "--out", "never" },
                               tmp.get());
    EXPECT_EQ (empty.exitCode, 2) << empty.out;
    EXPECT_TRUE (empty.out.isEmpty());
    EXPECT_TRUE (empty.err.contains ("no active samples")) << empty.err;
    EXPECT_FALSE (tmp.child ("never").exists());

    // validate checks the design without writing: 0.3 s + 0.2 s of fades exceed a 0.4 s sweep,
    // while a valid design exits 0 and prints nothing at all.
    const auto v = kalvor ({ "validate", "--sweep-sec", "0.4", "--fade-in-sec", "0.3", "--fade-out-sec", "0.2" });
    EXPECT_EQ (v.exitCode, 2);
    EXPECT_EQ (v.err.trimEnd(), "Fade-in + fade-out cannot exceed sweep time.");

    const auto ok = kalvor ({ "validate", "--type", "novak", "--fade-out-sec", "0" });
    EXPECT_EQ (ok.exitCode, 0);
    EXPECT_TRUE (ok.out.isEmpty() && ok.err.isEmpty());
}

TEST (KalvorCli, BadArgumentsNameTheOption)
{
    struct Row
    {
        juce::StringArray args;
        const char* mention;
    };
    // Unknown options, a missing value, unit suffixes, an empty value, nan, inf, a fractional bit
    // depth, unknown enum values and an unknown subcommand: each must produce exactly one stderr
    // line naming the offending word, exit code 2 and empty stdout.
    const Row rows[] = {
        { { "generate", "--bogus", "1" }, "--bogus" },
        { { "generate", "--sweep-sec" }, "--sweep-sec" },
        { { "generate", "--end-hz", "20k" }, "--end-hz" },
        { { "generate", "--end-hz", "" }, "--end-hz" },
        { { "generate", "--level-dbfs", "nan" }, "--level-dbfs" },
        { { "validate", "--sweep-sec", "inf" }, "--sweep-sec" },
        { { "validate", "--bit-depth", "24.5" }, "--bit-depth" },
        { { "generate", "--type", "pink" }, "--type" },
        { { "generate", "--fade-shape", "cosine" }, "--fade-shape" },
        { { "frobnicate" }, "frobnicate" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.args.joinIntoString (" "));
        const auto r = kalvor (row.args);
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << r.err;
        EXPECT_TRUE (r.err.contains (row.mention)) << r.err;
        EXPECT_TRUE (r.out.isEmpty());
    }
}

TEST (KalvorCli, UnwritableOutputFolderIsAnError)
{
    testutils::TempFolder tmp;
    const auto blocker = tmp.child ("file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    // tmp/file is a plain file, so the folder tmp/file/sub cannot be created; that is a runtime
    // failure, exit code 1.
    const auto r = kalvor ({ "generate", "--out", blocker.getChildFile ("sub").getFullPathName() });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.err.contains ("cannot create")) << r.err;
    EXPECT_TRUE (r.out.isEmpty());
}

TEST (KalvorCli, HelpExplainsTheOptions)
{
    const auto top = kalvor ({ "--help" });
    EXPECT_EQ (top.exitCode, 0);
    EXPECT_TRUE (top.out.contains ("generate") && top.out.contains ("validate"));

    // Each subcommand's --help exits 0 and lists its own options.
    const auto gen = kalvor ({ "generate", "--help" });
    EXPECT_EQ (gen.exitCode, 0);
    for (const auto* option : { "--type", "--start-hz", "--window-fade-sec", "--bit-depth", "--out" })
        EXPECT_TRUE (gen.out.contains (option)) << option;
}

namespace
{
// Writes samples at full gain to channel 0 and at 0.25 to every further channel, 32 bits per
// sample, replacing any earlier file. Empty samples give a file with no frames. Returns false when
// no writer can be made or the write fails.
bool writeWav (const juce::File& f, const std::vector<float>& samples, double rate, int channels = 1)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (
        wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned) channels, 32, {}, 0));
    if (w == nullptr)
        return false;
    juce::AudioBuffer<float> b (channels, (int) samples.size());
    for (int c = 0; c < channels && ! samples.empty(); ++c)
        b.copyFrom (c, 0, samples.data(), (int) samples.size(), c == 0 ? 1.0f : 0.25f);
    return w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}

// Reads channel 0 of a WAV into floats, the whole length in one read.
std::vector<float> readSamples (const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true));
    juce::AudioBuffer<float> b (1, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, false);
    return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
}
} // namespace

TEST (KalvorCli, AnalyzeFindsTheDelayAndTheDistortionOfARecording)
{
    testutils::TempFolder tmp;
    ASSERT_EQ (kalvor ({ "generate", "--sweep-sec", "1", "--out", "pair" }, tmp.get()).exitCode, 0);
    const auto sweep = readSamples (tmp.child ("pair/sweep.wav"));

    // y = x + 0.01x² + 0.01x³, 300 samples late, recorded in stereo.
    const int delay = 300;
    // The recording is the sweep run through the polynomial, shifted 300 samples late, with 4000
    // extra zeros at the end; the stereo file carries it again at a quarter of the level in
    // channel 1.
    std::vector<float> recording (sweep.size() + 4000, 0.0f);
    for (size_t i = 0; i < sweep.size(); ++i)
    {
        const double x = sweep[i];
        recording[i + delay] = (float) (x + 0.01 * x * x + 0.01 * x * x * x);
    }
    ASSERT_TRUE (writeWav (tmp.child ("rec.wav"), recording, 48000.0, 2));

    const auto r = kalvor ({ "analyze", "rec.wav", "--sweep-sec", "1", "--find-latency" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto j = parseJson (r.out);
    EXPECT_EQ ((int) j["latencySamples"], delay);
    EXPECT_EQ ((int) j["hFullPeakIndex"], (int) j["linearPeakIndex"]);
    ASSERT_EQ (j["windows"].size(), 7);
    ASSERT_EQ (j["levelsDb"].size(), 6);

    const double A = std::pow (10.0, -3.0 / 20.0);
    // Expected levels relative to the sweep peak A ≈ 0.708: c1 = A + 0.0075·A³ reads about +0.03
    // dB, c2 = 0.01·A²/2 about -49.0 dB and c3 = 0.01·A³/4 about -58.0 dB, each within 0.02 dB;
    // THD gets a 0.5 % relative tolerance.
    const double c1 = A + 0.75 * 0.01 * A * A * A, c2 = 0.01 * A * A / 2, c3 = 0.01 * A * A * A / 4;
    EXPECT_NEAR ((double) j["levelsDb"][0], 20 * std::log10 (c1 / A), 0.02);
    EXPECT_NEAR ((double) j["levelsDb"][1], 20 * std::log10 (c2 / A), 0.02);
    EXPECT_NEAR ((double) j["levelsDb"][2], 20 * std::log10 (c3 / A), 0.02);
    const double thd = std::sqrt (c2 * c2 + c3 * c3) / c1 * 100.0;
    EXPECT_NEAR ((double) j["thdPercent"], thd, thd * 0.005);

    const auto fixed =
        parseJson (kalvor ({ "analyze", "rec.wav", "--sweep-sec", "1", "--latency", "300" }, tmp.get()).out);
    EXPECT_EQ (fixed["levelsDb"][1].toString(), j["levelsDb"][1].toString())
        << "a given latency is dropped like a found one";

    // The stored curve reads back with the same levels.
    const auto stored = kalvor (
        { "analyze", "rec.wav", "--sweep-sec", "1", "--find-latency", "--curve", "curves/rec.orvcurve" }, tmp.get());
    ASSERT_EQ (stored.exitCode, 0) << stored.err;
    const auto info = kalvor ({ "info", "curves/rec.orvcurve" }, tmp.get());
    ASSERT_EQ (info.exitCode, 0) << info.err;
    EXPECT_EQ (juce::JSON::toString (parseJson (info.out)["levelsDb"]), juce::JSON::toString (j["levelsDb"]));
    EXPECT_EQ (kalvor ({ "analyze", "rec.wav", "--curve", "rec.wav/x.orvcurve" }, tmp.get()).exitCode, 1)
        << "a curve that cannot be written is an error";

    // The generated sweep analysed as its own recording has no delay: latency 0.
    const auto loop = parseJson (kalvor ({ "analyze", "pair/sweep.wav", "--sweep-sec", "1" }, tmp.get()).out);
    EXPECT_EQ ((int) loop["latencySamples"], 0);
    EXPECT_EQ ((int) loop["hFullPeakIndex"], (int) loop["linearPeakIndex"]);
}

// The played buffer begins with its pre-silence: kalvor must expect the linear impulse that
// much later and must not count the pre-silence as delay of the chain.
TEST (KalvorCli, AnalyzeKeepsThePreSilenceOutOfTheChainsDelay)
{
    struct Design
    {
        const char* label;
        juce::StringArray options;
    };
    const Design designs[] = {
        { "Farina 1 s, 0.2 s pre-silence", { "--sweep-sec", "1", "--pre-silence-sec", "0.2" } },
        { "Novak 1 s, 0.2 s pre-silence",
          { "--type", "novak", "--fade-out-sec", "0", "--sweep-sec", "1", "--pre-silence-sec", "0.2" } },
    };
    struct Chain
    {
        const char* label;
        double a2, a3;
        int delay;
    };
    const Chain chains[] = { { "a delay of 300 samples", 0.0, 0.0, 300 },
                             { "x + 0.02x² + 0.01x³, 1000 samples late", 0.02, 0.01, 1000 } };
    constexpr int pre = 9600; // 0.2 s at 48 kHz

    for (const auto& design : designs)
    {
        SCOPED_TRACE (design.label);
        testutils::TempFolder tmp;
        auto generate = juce::StringArray { "generate", "--out", "pair" };
        generate.addArray (design.options);
        const auto g = kalvor (generate, tmp.get());
        ASSERT_EQ (g.exitCode, 0) << g.err;
        // The sweep length comes from generate's JSON because linearPeakIndex must be pre +
        // sweepSamples - 1: the impulse sits one sample before the sweep's end, pushed back by the
        // 9600 pre-silence samples.
        const auto sweepSamples = (int) parseJson (g.out)["sweepSamples"];
        ASSERT_EQ ((int) parseJson (g.out)["preSilenceSamples"], pre);
        const auto played = readSamples (tmp.child ("pair/sweep.wav"));
        ASSERT_GT (sweepSamples, 40000);
        for (int i = 0; i < pre; ++i)
            ASSERT_EQ (played[(size_t) i], 0.0f) << "the played buffer begins with its pre-silence";

        for (const auto& c : chains)
        {
            SCOPED_TRACE (c.label);
            // Each recording is the whole played buffer, pre-silence included, run through the
            // chain and shifted by its delay, with 4000 zeros of tail.
            std::vector<float> recording (played.size() + (size_t) c.delay + 4000, 0.0f);
            for (size_t i = 0; i < played.size(); ++i)
            {
                const double x = played[i];
                recording[i + (size_t) c.delay] = (float) (x + c.a2 * x * x + c.a3 * x * x * x);
            }
            // Both chains write the same rec.wav in turn, so each analysis reads the recording of
            // the current chain.
            ASSERT_TRUE (writeWav (tmp.child ("rec.wav"), recording, 48000.0));

            // Finding the latency and giving it must both report exactly the chain's delay, not
            // the delay plus the pre-silence.
            for (const auto& latencyOption :
                 { juce::StringArray { "--find-latency" }, juce::StringArray { "--latency", juce::String (c.delay) } })
            {
                SCOPED_TRACE (latencyOption.joinIntoString (" "));
                auto args = juce::StringArray { "analyze", "rec.wav" };
                args.addArray (design.options);
                args.addArray (latencyOption);
                const auto r = kalvor (args, tmp.get());
                ASSERT_EQ (r.exitCode, 0) << r.err;
                const auto j = parseJson (r.out);
                EXPECT_EQ ((int) j["latencySamples"], c.delay);
                EXPECT_EQ ((int) j["linearPeakIndex"], pre + sweepSamples - 1);
                EXPECT_EQ ((int) j["hFullPeakIndex"], (int) j["linearPeakIndex"]);

                const double A = std::pow (10.0, -3.0 / 20.0);
                const double levels[] = { A + 0.75 * c.a3 * A * A * A, c.a2 * A * A / 2, c.a3 * A * A * A / 4 };
                for (int k = 1; k <= 3; ++k)
                    if (levels[k - 1] > 0.0)
                    {
                        EXPECT_NEAR ((double) j["levelsDb"][k - 1], 20 * std::log10 (levels[k - 1] / A), 0.02)
                            << "h" << k;
                    }
            }
        }
    }
}

TEST (KalvorCli, AnalyzeRefusesRecordingsItCannotUse)
{
    testutils::TempFolder tmp;
    ASSERT_EQ (kalvor ({ "generate", "--out", "pair" }, tmp.get()).exitCode, 0);
    // Recordings that each fail differently: text under a .wav name, no frames, only 1000 frames,
    // silence, a 50 Hz hum, seeded noise that is the same on every run, and silence at 44.1 kHz.
    ASSERT_TRUE (tmp.child ("text.wav").replaceWithText ("RIFF but not really"));
    ASSERT_TRUE (writeWav (tmp.child ("empty.wav"), {}, 48000.0));
    ASSERT_TRUE (writeWav (tmp.child ("short.wav"), std::vector<float> (1000, 0.1f), 48000.0));
    ASSERT_TRUE (writeWav (tmp.child ("silence.wav"), std::vector<float> (60000, 0.0f), 48000.0));
    ASSERT_TRUE (writeWav (tmp.child ("at44k.wav"), std::vector<float> (60000, 0.0f), 44100.0));
    std::vector<float> hum (60000), noise (60000);
    juce::Random random (5);
    for (size_t i = 0; i < hum.size(); ++i)
    {
        hum[i] = 0.1f * std::sin (juce::MathConstants<float>::twoPi * 50.0f * (float) i / 48000.0f);
        noise[i] = 0.2f * (random.nextFloat() - 0.5f);
    }
    ASSERT_TRUE (writeWav (tmp.child ("hum.wav"), hum, 48000.0));
    ASSERT_TRUE (writeWav (tmp.child ("noise.wav"), noise, 48000.0));

    struct Row
    {
        juce::StringArray args;
        const char* mention;
    };
    // Missing, unreadable, empty and short files, recordings with no impulse to calibrate on and a
    // rate mismatch each exit 1 with one stderr line and nothing on stdout; short.wav and the
    // sweep read with --latency 100 both trip the "fewer than" check.
    const Row rows[] = {
        { { "analyze", "missing.wav" }, "not found" },
        { { "analyze", "text.wav" }, "not a readable WAV" },
        { { "analyze", "empty.wav" }, "empty" },
        { { "analyze", "short.wav" }, "fewer than" },
        { { "analyze", "pair/sweep.wav", "--latency", "100" }, "fewer than" },
        { { "analyze", "silence.wav", "--find-latency" }, "A valid latency calibration was not found." },
        { { "analyze", "hum.wav", "--find-latency" }, "A valid latency calibration was not found." },
        { { "analyze", "noise.wav", "--find-latency" }, "A valid latency calibration was not found." },
        { { "analyze", "at44k.wav", "--sample-rate", "48000" }, "does not match" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.args.joinIntoString (" "));
        const auto r = kalvor (row.args, tmp.get());
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (r.out.isEmpty()) << "no made-up numbers: " << r.out;
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << r.err;
        EXPECT_TRUE (r.err.contains (row.mention)) << r.err;
    }

    // A negative latency and a missing recording argument are option errors, exit 2, not failures
    // of the recording.
    EXPECT_EQ (kalvor ({ "analyze", "pair/sweep.wav", "--latency", "-3" }, tmp.get()).exitCode, 2);
    EXPECT_EQ (kalvor ({ "analyze" }, tmp.get()).exitCode, 2);
}

// A recording the user may not read (mode 000). Root reads anything, so as root the tool runs
// as "nobody" (uid and gid 65534).
TEST (KalvorCli, AnalyzeReportsARecordingItCannotOpen)
{
    juce::StringArray command { KALVOR_PATH, "analyze" };
    // setpriv sets both real and effective ids to 65534 and clears supplementary groups, so no
    // group membership can grant read access either.
    if (::geteuid() == 0)
    {
        ASSERT_TRUE (juce::File ("/usr/bin/setpriv").existsAsFile())
            << "as root every file is readable: the test runs kalvor through setpriv (util-linux, "
               "installed by scripts/install-deps.sh)";
        command = juce::StringArray { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups",   KALVOR_PATH,     "analyze" };
    }

    testutils::TempFolder tmp; // mode 755: others may enter it
    const auto locked = tmp.child ("locked.wav");
    ASSERT_TRUE (locked.replaceWithText ("RIFF"));
    // Mode 0 clears every permission bit, so the file exists but cannot be opened; its content
    // never matters.
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    command.add (locked.getFullPathName());

    const auto r = testutils::runCommand (command);
    EXPECT_EQ (r.exitCode, 1) << r.err;
    EXPECT_TRUE (r.out.isEmpty()) << r.out;
    // The whole output is one stderr line naming the full path.
    EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()),
               juce::StringArray ("kalvor: cannot open " + locked.getFullPathName()));
}

TEST (KalvorCli, SelfTestPassesAndWritesItsFiles)
{
    // selftest writes into testResult next to the executable; deleting it first means any file
    // found was written by this run.
    const auto folder = juce::File (KALVOR_PATH).getParentDirectory().getChildFile ("testResult");
    folder.deleteRecursively();

    const auto r = kalvor ({ "selftest" });
    EXPECT_EQ (r.exitCode, 0) << r.out;
    const auto lines = juce::StringArray::fromLines (r.out);
    EXPECT_EQ (lines[0], "Sweep Test PASS");
    EXPECT_EQ (lines[1], "");
    // The default sweep has 23999 samples; its full convolution with the 23999-sample inverse is
    // 23999 + 23999 - 1 = 47997 long, and the peak must land exactly at index 23998 with zero
    // tolerance.
    EXPECT_EQ (lines[2], "N_sweep=23999 convLen=47997");
    EXPECT_TRUE (lines[3].startsWith ("peakIdx=23998 expected=23998 peakError=0 tolerance=0 peakVal=")) << lines[3];

    // conv_report.txt must equal stdout after the first blank line, that is everything past the
    // PASS line.
    EXPECT_EQ (folder.getChildFile ("conv_report.txt").loadFileAsString(),
               r.out.fromFirstOccurrenceOf ("\n\n", false, false));
    EXPECT_EQ (readWavInfo (folder.getChildFile ("conv_result.wav")).length, 47997);
}

// Scripts tell a self-test that found no usable sweep from bad options by the exit code.
TEST (KalvorCli, SelfTestNamesItsExitCodes)
{
    // An unknown option is an option error with exit 2, and the help text must document the 3-5
    // range.
    EXPECT_EQ (kalvor ({ "selftest", "--bogus" }).exitCode, 2);
    const auto help = kalvor ({ "selftest", "--help" });
    EXPECT_TRUE (help.out.contains ("3-5 no usable sweep")) << help.out;
}
