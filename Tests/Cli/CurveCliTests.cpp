/*
 * Runs the kalvor command line's info and export subcommands against curve files written into a
 * temporary folder and checks their output, messages, exit codes and written files. info's JSON is
 * compared with fixed values of the default loop-back result, and with harmonic levels and THD
 * computed in-process from the same result, so the printout and the library agree. Files that
 * cannot be read must give exactly one stderr line with the reason. export is checked on one file
 * and on a folder mixing good and broken curves, and bad usage must exit with 2 rather than 1.
 */
#include "CliTestUtils.h"
#include "CurveTestUtils.h"
#include "HarmonicCurves.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

using clitest::kalvor;
using clitest::parseJson;

TEST (KalvorCurves, InfoPrintsTheStoredFieldsAndLevels)
{
    testutils::TempFolder tmp;
    const auto result = testutils::defaultLoopBack();
    ASSERT_TRUE (result->saveToFile (tmp.child ("Run.orvcurve")));

    // The bare file name is resolved against the temporary folder passed as the second argument,
    // where the result was just saved.
    const auto r = kalvor ({ "info", "Run.orvcurve" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.isEmpty()) << r.err;

    const auto j = parseJson (r.out);
    EXPECT_EQ ((double) j["sampleRateHz"], 48000.0);
    EXPECT_EQ ((int) j["linearPeakIndex"], 23998);
    EXPECT_EQ ((int) j["sweepTotalSamples"], 24480);
    EXPECT_EQ ((int) j["harmonicCount"], 7);
    EXPECT_EQ ((int) j["hFullSamples"], 48478);
    ASSERT_EQ (j["irSamples"].size(), 6);
    EXPECT_EQ ((int) j["irSamples"][0], 24479 - 22794);
    EXPECT_EQ ((int) j["irSamples"][5], 18089);
    ASSERT_EQ (j["windows"].size(), 7);
    EXPECT_EQ ((int) j["windows"][2]["left"], 20887);
    EXPECT_EQ ((int) j["windows"][2]["center"], 21590);
    EXPECT_EQ ((int) j["windows"][2]["right"], 22293);
    EXPECT_EQ ((int) j["sweepParameters"]["sweepType"], 0);
    // The sweep time is expected as 23999 samples at 48 kHz, about 0.49998 s.
    EXPECT_DOUBLE_EQ ((double) j["sweepParameters"]["sweepTimeSec"], 23999.0 / 48000.0);
    EXPECT_EQ ((double) j["sweepParameters"]["sampleRate"], 48000.0);

    // The levels vector is indexed from 1 (h1 at levels[1]), while the printed levelsDb array
    // starts at h1 in slot 0, hence the k - 1 below.
    const auto levels = harmonicLevels (HarmonicCurves::compute (*result, 6), 6, 1000.0);
    ASSERT_EQ (j["levelsDb"].size(), 6);
    for (int k = 1; k <= 6; ++k)
        EXPECT_NEAR ((double) j["levelsDb"][k - 1], levels[(size_t) k], 1e-4) << "h" << k;
    EXPECT_NEAR ((double) j["thdPercent"], thdPercent (levels), 1e-9);
}

TEST (KalvorCurves, InfoExplainsInOneLineWhyAFileIsNotACurve)
{
    testutils::TempFolder tmp;
    ASSERT_TRUE (tmp.child ("text.orvcurve").replaceWithText ("hello, this is not a curve"));
    auto bytes = CurveFile::encode (testutils::smallResult());
    // Dropping the last byte keeps a valid header but leaves a length that disagrees with it,
    // which gives the "does not match" case rather than a magic failure.
    bytes.setSize (bytes.getSize() - 1);
    ASSERT_TRUE (testutils::writeBytes (tmp.child ("short.orvcurve"), bytes));

    // Three distinct failures: no file at all, a file without the curve magic, and a truncated
    // curve; each must name its own reason.
    const std::pair<const char*, const char*> cases[] = {
        { "missing.orvcurve", "file not found" },
        { "text.orvcurve", "magic" },
        { "short.orvcurve", "does not match" },
    };
    for (const auto& [name, reason] : cases)
    {
        SCOPED_TRACE (name);
        const auto r = kalvor ({ "info", name }, tmp.get());
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
        // trimEnd drops the final newline, so a single message line counts as exactly 1.
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << r.err;
        EXPECT_TRUE (r.err.contains ("is not a valid curve file")) << r.err;
        EXPECT_TRUE (r.err.contains (reason)) << r.err;
    }
}

TEST (KalvorCurves, ExportWritesTheCurveFolder)
{
    testutils::TempFolder tmp;
    ASSERT_TRUE (testutils::defaultLoopBack()->saveToFile (tmp.child ("Run.orvcurve")));
    ASSERT_TRUE (tmp.child ("out").createDirectory().wasOk());

    const auto r = kalvor ({ "export", "Run.orvcurve", "out" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // The folder is named relatively on the command line but reported as a full path.
    EXPECT_EQ (r.out.trimEnd(), "Saved 1 curve(s) to " + tmp.child ("out").getFullPathName());

    // Each curve is exported into a subfolder named after the file without its extension: a
    // byte-identical copy of the curve, a CSV of 480 lines and seven WAV files.
    const auto folder = tmp.child ("out/Run");
    EXPECT_TRUE (folder.getChildFile ("Run.orvcurve").hasIdenticalContentTo (tmp.child ("Run.orvcurve")));
    EXPECT_EQ (juce::StringArray::fromLines (folder.getChildFile ("Run.csv").loadFileAsString().trimEnd()).size(), 480);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 7);
}

TEST (KalvorCurves, ExportReportsWhatCouldNotBeSaved)
{
    testutils::TempFolder tmp;
    ASSERT_TRUE (tmp.child ("Set").createDirectory().wasOk());
    ASSERT_TRUE (testutils::writeCurve (tmp.child ("Set/Good.orvcurve")));
    ASSERT_TRUE (tmp.child ("Set/Bad.orvcurve").replaceWithText ("broken"));
    ASSERT_TRUE (tmp.child ("out").createDirectory().wasOk());

    // One good and one broken curve: the good one is saved, the broken one is listed by name
    // without extension, and the partial failure gives exit code 1.
    auto r = kalvor ({ "export", "Set", "out" }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.out.trimEnd(), "Saved 1 curve(s). These could not be saved: Bad");

    // A destination that does not exist saves nothing and lists the destination's full path itself
    // as what could not be saved.
    r = kalvor ({ "export", "Set", "nowhere" }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.out.trimEnd(),
               "Saved 0 curve(s). These could not be saved: " + tmp.child ("nowhere").getFullPathName());

    // Usage errors (a missing destination, info without a file, an unknown option) exit with 2,
    // apart from the 1 of a run that fails.
    EXPECT_EQ (kalvor ({ "export", "Set" }, tmp.get()).exitCode, 2);
    EXPECT_EQ (kalvor ({ "info" }, tmp.get()).exitCode, 2);
    EXPECT_EQ (kalvor ({ "info", "--bogus", "x" }, tmp.get()).exitCode, 2);
}
