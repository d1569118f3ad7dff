// kalvor against full disks, hostile files and absurd options: nothing stored is lost, memory
// stays bounded, every run ends.

#include "CliTestUtils.h"
#include "CurveTestUtils.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

namespace
{
using clitest::kalvor;

/** kalvor with a file size limit of limitKb (SIGXFSZ ignored, so a write past it fails with
    EFBIG as on a full disk) and a limit on its address space of memoryMb.
*/
testutils::CommandResult limitedKalvor (juce::StringArray args, const juce::File& dir, int limitKb, int memoryMb,
                                        int timeoutMs = 120000)
{
    // Each insert goes to the front, so the four inserts read bottom-up: the final argv is
    // /bin/bash -c <script> KALVOR_PATH args..., and bash hands KALVOR_PATH to the script as $0
    // and the caller's args as "$@".
    args.insert (0, KALVOR_PATH);
    // ulimit -v takes kilobytes, hence memoryMb * 1024. The empty trap makes SIGXFSZ ignored, and
    // an ignored signal stays ignored across exec, so an oversize write returns EFBIG instead of
    // killing kalvor. exec replaces bash, so the exit code and output are kalvor's own.
    args.insert (0, "ulimit -f " + juce::String (limitKb) + " -v " + juce::String (memoryMb * 1024)
                        + " && trap '' XFSZ && exec \"$0\" \"$@\"");
    args.insert (0, "-c");
    args.insert (0, "/bin/bash");
    return testutils::runCommand (args, dir, timeoutMs);
}

// 2^30 kB for ulimit -f, a size no run here comes near, so only the memory cap applies.
constexpr int noFileLimit = 1 << 30;
constexpr int memoryLimitMb = 1500; // far below what the faults allocated (2.3 GB and more)

// The whole contents of f, compared byte for byte below to show that a failed run left a stored
// file exactly as it was.
juce::MemoryBlock fileBytes (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    return bytes;
}

/** A WAV header for 32-bit float (or 16-bit PCM) frames whose data chunk claims claimedFrames,
    followed by the given data bytes.
*/
juce::MemoryBlock wavClaiming (juce::int64 claimedFrames, int channels, int bits, const void* data, size_t dataBytes)
{
    juce::MemoryOutputStream out;
    // Example: 16 channels of 16 bits give 32 bytes per frame, so 64 data bytes hold 2 frames.
    const auto bytesPerFrame = channels * bits / 8;
    // Narrowed to 32 bits, the width of a RIFF size field: 600000000 mono float frames claim
    // 2400000000 bytes and 100000000 frames of 32 bytes claim 3200000000, both within uint32; the
    // int casts below keep the low 32 bits that writeInt stores.
    const auto claimedBytes = (juce::uint32) (claimedFrames * bytesPerFrame);
    out.write ("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk header and
    // body (8 + 16) and the data chunk header (8) make the 36.
    out.writeInt ((int) (36 + claimedBytes));
    out.write ("WAVEfmt ", 8);
    // A 16-byte fmt body, the plain layout with no extension fields.
    out.writeInt (16);
    out.writeShort (bits == 32 ? 3 : 1); // IEEE float or PCM
    out.writeShort ((short) channels);
    out.writeInt (48000);
    // Byte rate is the sample rate times the block align written next.
    out.writeInt (48000 * bytesPerFrame);
    out.writeShort ((short) bytesPerFrame);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) claimedBytes);
    // Only dataBytes follow the claim, so the file ends long before the frames its header
    // promises; 44 header bytes plus 64 give the 108 asserted below.
    out.write (data, dataBytes);
    return out.getMemoryBlock();
}

// Trimming first keeps a trailing newline from counting as an extra line.
int linesOf (const juce::String& text) { return juce::StringArray::fromLines (text.trim()).size(); }

/** Every file below folder, hidden or not, as paths relative to it, sorted. */
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        paths.add (f.getRelativePathFrom (folder));
    // Case-sensitive sort, so the before and after lists compare path for path.
    paths.sort (false);
    return paths;
}
} // namespace

TEST (KalvorRobust, AShortWriteKeepsTheStoredFilesAndExitsWithTheReason)
{
    testutils::TempFolder tmp;
    ASSERT_EQ (kalvor ({ "generate", "--out", "pair" }, tmp.get()).exitCode, 0);
    const auto made = kalvor ({ "analyze", "pair/sweep.wav", "--curve", "good.orvcurve" }, tmp.get());
    ASSERT_EQ (made.exitCode, 0) << made.err;
    const auto good = fileBytes (tmp.child ("good.orvcurve"));
    // Over 100 kB, so the 100 kB limit below must make rewriting this file fail partway.
    ASSERT_GT (good.getSize(), 100u * 1024u);
    // Every file present before the failing runs; any path found later and not here must be a
    // whole file of an export.
    const auto stored = filesBelow (tmp.get());
    ASSERT_TRUE (stored.contains ("good.orvcurve")) << stored.joinIntoString (", ");

    // The curve file is 289 kB, the limit 100 kB.
    const auto curve =
        limitedKalvor ({ "analyze", "pair/sweep.wav", "--curve", "good.orvcurve" }, tmp.get(), 100, memoryLimitMb);
    EXPECT_EQ (curve.exitCode, 1) << curve.err;
    EXPECT_EQ (curve.err.trim(), "kalvor: cannot write the curve file " + tmp.child ("good.orvcurve").getFullPathName()
                                     + ": writing failed: File too large");
    // Byte-identical bytes prove the stored curve was not truncated or replaced before the write
    // failed.
    EXPECT_EQ (fileBytes (tmp.child ("good.orvcurve")), good) << "the stored curve was replaced";
    EXPECT_NE (CurveFile::load (tmp.child ("good.orvcurve")), nullptr);

    struct Case
    {
        const char* label;
        juce::StringArray args;
        const char* message;
    };
    ASSERT_TRUE (tmp.child ("out").createDirectory().wasOk());
    ASSERT_TRUE (tmp.child ("whole").createDirectory().wasOk());
    // The distortion table case names good.orvcurve as its own output, so a failed write must not
    // clobber the curve it reads; the sweep case regenerates into pair, which must leave
    // pair/sweep.wav intact.
    const Case cases[] = {
        { "export", { "export", "good.orvcurve", "out" }, "Saved 0 curve(s). These could not be saved: good" },
        { "distortion table",
          { "info", "good.orvcurve", "--distortion-csv", "good.orvcurve" },
          "kalvor: cannot write the distortion table " },
        { "sweep files", { "generate", "--out", "pair" }, "kalvor: cannot write " },
    };
    const auto sweep = fileBytes (tmp.child ("pair/sweep.wav"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // 10 kB, low enough that even the small outputs fail.
        const auto r = limitedKalvor (c.args, tmp.get(), 10, memoryLimitMb);
        EXPECT_EQ (r.exitCode, 1) << r.out << r.err;
        // Export reports on stdout, the others on stderr, so both streams are searched.
        EXPECT_TRUE ((r.out + r.err).contains (c.message)) << r.out << r.err;
        EXPECT_EQ (fileBytes (tmp.child ("good.orvcurve")), good);
        EXPECT_EQ (fileBytes (tmp.child ("pair/sweep.wav")), sweep);
    }

    // Nothing half-written stays behind, hidden or not, under any name. An export keeps the
    // files it wrote whole before a later one failed: each must be the file an export without
    // the limit writes, byte for byte.
    const auto left = filesBelow (tmp.get());
    // A reference export without any limit, the byte-for-byte model for whatever the failed export
    // left in out.
    const auto whole = kalvor ({ "export", "good.orvcurve", "whole" }, tmp.get());
    ASSERT_TRUE (tmp.child ("whole").isDirectory()) << whole.out << whole.err;
    int exported = 0;
    for (const auto& path : left)
    {
        if (stored.contains (path))
            continue;
        ASSERT_TRUE (path.startsWith ("out/")) << "left behind: " << path;
        const auto written = tmp.child (path),
                   intact = tmp.child ("whole").getChildFile (path.fromFirstOccurrenceOf ("out/", false, false));
        EXPECT_TRUE (intact.existsAsFile()) << "left behind: " << path;
        EXPECT_EQ (fileBytes (written), fileBytes (intact)) << "left behind half-written: " << path;
        ++exported;
    }
    // No file that existed before the failing runs may have vanished.
    for (const auto& path : stored)
        EXPECT_TRUE (left.contains (path)) << "gone: " << path;
    // Reported only; the counts are not asserted.
    std::cout << "[ measured ] files left by the failed runs: " << (left.size() - stored.size()) << ", " << exported
              << " of them whole files of the export" << std::endl;
}

TEST (KalvorRobust, AWavHeaderIsOnlyAClaim)
{
    testutils::TempFolder tmp;
    // 16 zero floats, 64 bytes of silence.
    const float samples[16] = {};

    // 108 bytes that claim 600 million mono frames, and 16 channels of 100 million frames.
    const auto mono = wavClaiming (600000000, 1, 32, samples, sizeof (samples));
    ASSERT_EQ (mono.getSize(), 108u);
    ASSERT_TRUE (tmp.child ("mono.wav").replaceWithData (mono.getData(), mono.getSize()));
    // 16 channels of 16-bit frames: the same 64 bytes are only 2 frames, the count the warning
    // must report.
    const auto wide = wavClaiming (100000000, 16, 16, samples, sizeof (samples));
    ASSERT_TRUE (tmp.child ("wide.wav").replaceWithData (wide.getData(), wide.getSize()));

    struct Case
    {
        const char* label;
        juce::StringArray args;
        const char* warning;
    };
    const Case cases[] = {
        { "mono", { "analyze", "mono.wav" }, "claims 600000000 frames, but only 16 were found" },
        { "mono, latency search",
          { "analyze", "mono.wav", "--find-latency" },
          "claims 600000000 frames, but only 16 were found" },
        { "16 channels", { "analyze", "wide.wav" }, "claims 100000000 frames, but only 2 were found" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Holding what the headers claim as floats would take 2.4 GB for the mono file and 6.4 GB
        // for the wide one, far above the 1500 MB cap, so the run only succeeds if the frames
        // actually present are what gets read; 30 s bounds a run that stalls.
        const auto r = limitedKalvor (c.args, tmp.get(), noFileLimit, memoryLimitMb, 30000);
        EXPECT_EQ (r.exitCode, 1) << r.err;
        const auto lines = juce::StringArray::fromLines (r.err.trim());
        // Exactly two lines: the header warning, then the analysis failure on silence; either
        // failure text below is accepted.
        ASSERT_EQ (lines.size(), 2) << r.err;
        EXPECT_TRUE (lines[0].startsWith ("kalvor: warning: the header of ")) << lines[0];
        EXPECT_TRUE (lines[0].contains (c.warning)) << lines[0];
        EXPECT_TRUE (lines[1].contains ("A valid latency calibration was not found.")
                     || lines[1].contains ("fewer than the latency (0) plus one sweep period"))
            << lines[1];
        EXPECT_TRUE (r.out.isEmpty()) << "no result of silence";
    }
}

TEST (KalvorRobust, ARecordingCutShortIsStillAnalysedWithOneWarning)
{
    testutils::TempFolder tmp;
    ASSERT_EQ (kalvor ({ "generate", "--out", "pair" }, tmp.get()).exitCode, 0);

    // A recorder killed mid-write: the header was written for twice the frames that arrived,
    // and those hold one sweep period and a little more.
    const auto sweep = readWavFile (tmp.child ("pair/sweep.wav"));
    ASSERT_TRUE (sweep.error.isEmpty()) << sweep.error;
    // The sweep followed by 1000 zero samples: one sweep period and a little more.
    std::vector<float> recorded ((size_t) sweep.audio.getNumSamples() + 1000, 0.0f);
    std::copy_n (sweep.audio.getReadPointer (0), sweep.audio.getNumSamples(), recorded.begin());
    const auto frames = (juce::int64) recorded.size();
    // The header claims twice the frames written, as a recorder stopped mid-write would leave it.
    const auto cut = wavClaiming (frames * 2, 1, 32, recorded.data(), recorded.size() * sizeof (float));
    ASSERT_TRUE (tmp.child ("cut.wav").replaceWithData (cut.getData(), cut.getSize()));

    const auto r = limitedKalvor ({ "analyze", "cut.wav" }, tmp.get(), noFileLimit, memoryLimitMb);
    EXPECT_EQ (r.exitCode, 0) << r.err;
    // The analysis succeeds with the header warning as its only stderr line and a JSON object on
    // stdout.
    EXPECT_EQ (linesOf (r.err), 1) << r.err;
    EXPECT_TRUE (r.err.contains ("claims " + juce::String (frames * 2) + " frames, but only " + juce::String (frames)
                                 + " were found; analysing those"))
        << r.err;
    EXPECT_TRUE (clitest::parseJson (r.out).isObject());
}

// 16777216 is 2^24 samples: 16777216 / 48000 = 349.525 s and 16777216 / 192000 = 87.381 s, the
// figures in the messages; 20000 s at 48 kHz would be 960000000 samples. Exit code 2 marks a
// refused option.
TEST (KalvorRobust, SweepOptionsStopAtTheirLimits)
{
    struct Case
    {
        const char* label;
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] = {
        { "post-silence 50000 s",
          { "generate", "--post-silence-sec", "50000" },
          "Pre-silence + sweep + post-silence must not exceed 16777216 samples (349.525 s at 48000 Hz)." },
        { "post-silence 20000 s",
          { "generate", "--post-silence-sec", "20000" },
          "Pre-silence + sweep + post-silence must not exceed 16777216 samples (349.525 s at 48000 Hz)." },
        { "sweep 1e5 s",
          { "validate", "--sweep-sec", "1e5", "--fade-in-sec", "0" },
          "Pre-silence + sweep + post-silence must not exceed 16777216 samples (349.525 s at 48000 Hz)." },
        { "at 192 kHz",
          { "generate", "--sample-rate", "192000", "--sweep-sec", "90" },
          "Pre-silence + sweep + post-silence must not exceed 16777216 samples (87.381 s at 192000 Hz)." },
        { "1 MHz", { "generate", "--sample-rate", "1000000" }, "Sample rate must be between 8000 and 768000 Hz." },
        { "4 kHz",
          { "validate", "--sample-rate", "4000", "--end-hz", "1000" },
          "Sample rate must be between 8000 and 768000 Hz." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh folder per case, so no case sees another's output.
        testutils::TempFolder tmp;
        const auto r = limitedKalvor (c.args, tmp.get(), noFileLimit, memoryLimitMb, 30000);
        EXPECT_EQ (r.exitCode, 2) << r.err;
        EXPECT_TRUE (juce::StringArray::fromLines (r.err).contains (c.message)) << r.err;
    }

    // The longest buffer is allowed: 349.5 s of sweep and silence at 48 kHz.
    testutils::TempFolder tmp;
    // 300 s plus 49.5 s is 349.5 s, just under the 349.525 s limit, and must be accepted.
    const auto longest = limitedKalvor ({ "validate", "--sweep-sec", "300", "--post-silence-sec", "49.5" }, tmp.get(),
                                        noFileLimit, memoryLimitMb);
    EXPECT_EQ (longest.exitCode, 0) << longest.err;
}

TEST (KalvorRobust, ACurveWithAnAbsurdBandIsRefusedAtOnce)
{
    // Written by an independent writer: valid header and hash, band 1e-150 ... 1e150 Hz at 1e300 Hz.
    auto tree = CurveFile::toValueTree (*testutils::defaultLoopBack());
    // The top-level rate and the sweep's rate are set alike, so only their range can be refused.
    tree.setProperty ("sampleRateHz", 1e300, nullptr);
    auto sweep = tree.getChildWithName ("SweepParameters");
    sweep.setProperty ("sampleRate", 1e300, nullptr);
    sweep.setProperty ("startFrequencyHz", 1e-150, nullptr);
    sweep.setProperty ("endFrequencyHz", 1e150, nullptr);

    testutils::TempFolder tmp;
    ASSERT_TRUE (testutils::writeBytes (tmp.child ("huge.orvcurve"), testutils::curveBytesFor (tree)));
    ASSERT_TRUE (tmp.child ("out").createDirectory().wasOk());

    const auto exported =
        limitedKalvor ({ "export", "huge.orvcurve", "out" }, tmp.get(), noFileLimit, memoryLimitMb, 20000);
    // Exit 1 within 20 s shows the file was refused, not worked on until the timeout.
    EXPECT_EQ (exported.exitCode, 1) << "still running after 20 s, or " << exported.out << exported.err;
    EXPECT_EQ (exported.out.trim(), "Saved 0 curve(s). These could not be saved: huge");

    const auto info = limitedKalvor ({ "info", "huge.orvcurve", "--distortion-csv", "d.csv" }, tmp.get(), noFileLimit,
                                     memoryLimitMb, 20000);
    EXPECT_EQ (info.exitCode, 1);
    // The message names sampleRateHz, the value found outside the allowed range.
    EXPECT_EQ (info.err.trim(), "kalvor: " + tmp.child ("huge.orvcurve").getFullPathName()
                                    + " is not a valid curve file: sampleRateHz 1e+300 is outside 8000 to 768000 Hz");
}

TEST (KalvorRobust, AMeasurementOfManyCapturesDoesNotTimeOutAtOnce)
{
    // 2 x 0.51 s x 2e9 captures: far beyond an int of milliseconds. The run is watched until
    // two results have arrived, however long a busy machine takes for them, and then stopped.
    testutils::TempFolder tmp;
    // The child's output goes to files, read while it runs; start flag 0 captures nothing.
    const auto out = tmp.child ("out"), err = tmp.child ("err");
    juce::ChildProcess run;
    // As in limitedKalvor, sh passes KALVOR_PATH as $0 and the measure options as "$@"; exec makes
    // the redirected process kalvor itself.
    ASSERT_TRUE (run.start (
        { "/bin/sh", "-c",
          "exec \"$0\" \"$@\" >" + out.getFullPathName().quoted ('\'') + " 2>" + err.getFullPathName().quoted ('\''),
          KALVOR_PATH, "measure", "--device-type", "Virtual Loop-back", "--captures", "2000000000" },
        0));

    // One result per line, counted once its line has ended.
    const auto results = [&] { return juce::StringArray::fromLines (out.loadFileAsString()).size() - 1; };
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    // Waits until two results, the process ending, or 120 s, whichever comes first.
    while (results() < 2 && run.isRunning() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (20);
    // Taken before the kill, which would otherwise end it.
    const auto stillRunning = run.isRunning();
    run.kill();
    // Waits for the child to finish before the result files are read for the last time.
    run.waitForProcessToFinish (10000);

    EXPECT_GE (results(), 2) << "results arrive while it runs: " << err.loadFileAsString();
    // A run that ended by itself within this time means its time budget for 2e9 captures went
    // wrong instead of lasting the 2 x 0.51 s x 2e9 it needs.
    EXPECT_TRUE (stillRunning) << "it ended by itself: " << err.loadFileAsString();
    EXPECT_FALSE (err.loadFileAsString().contains ("No result arrived in time.")) << err.loadFileAsString();
}
