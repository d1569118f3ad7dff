/*
 * Drives each of the program's file writers (curve file, CSV, FRD, two WAV writers, distortion
 * table, order file) into a write that stops partway, by lowering the process's file size limit,
 * and expects the write to fail, the old file to stay and no temporary to be left. The same
 * writers are then run without the limit to show they do replace the target. Further tests check
 * the wording of failure reasons, that a replaced file keeps its permission bits and gets the
 * requested line ends, that keepExistingTarget refuses an existing name, and that
 * moveWithoutReplacing refuses any occupied target, even an empty folder.
 */
#include "CheckedFileWriter.h"
#include "CurveExport.h"
#include "CurveLibrary.h"
#include "CurveTestUtils.h"
#include "DistortionTable.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
/** Lowers the process's file size limit while it lives, with SIGXFSZ ignored, as a full disk
    or a quota would stop a write: write takes a part, then fails with EFBIG. Works as root.
    Nothing may be printed while it lives.
*/
class FileSizeLimit final
{
public:
    // Only the soft limit (rlim_cur) is lowered, from a copy of the current limits, so the
    // destructor can put the saved pair back. With SIGXFSZ ignored, a write past the limit returns
    // EFBIG instead of ending the process. active stays false when setrlimit refuses the value.
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limit = previous;
        limit.rlim_cur = bytes;
        active = setrlimit (RLIMIT_FSIZE, &limit) == 0;
    }

    // The limit is restored before the old SIGXFSZ handler, so no write can raise the signal under
    // the default action while the lowered limit still holds.
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    // Callers must check this: without it, a writer that never hit the limit would look like one
    // that failed correctly.
    bool active = false;

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

// Lists folders as well as files, one level deep, so a leftover temporary of either kind makes the
// listing differ from the target alone.
juce::Array<juce::File> everythingIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
}

/** One of the program's writers: what it writes into the folder, and how. */
struct Writer
{
    const char* label;
    const char* fileName;
    std::function<juce::Result (const juce::File& target)> write;
};

// The 300 order entries make the order file, like every other writer's output, larger than the
// 8192-byte limit used below. Test 405 checks that size.
std::vector<Writer> everyWriter()
{
    const auto result = testutils::defaultLoopBack();
    std::vector<OrderEntry> order;
    for (int i = 0; i < 300; ++i)
        order.push_back ({ "Capture 2025-03-01 14-05-" + juce::String (i) + ".orvcurve", i % 2 == 0 });

    return {
        { "curve file", "a.orvcurve", [result] (const juce::File& f) { return result->saveToFile (f); } },
        { "CSV", "a.csv", [result] (const juce::File& f) { return result->writeCsv (f); } },
        { "FRD", "a.frd", [result] (const juce::File& f) { return writeFrd (*result, 1, "a", f); } },
        { "WAV export", "a.wav",
          [result] (const juce::File& f)
          { return writeMonoFloatWav (f, result->hFull.data(), (int) result->hFull.size(), result->sampleRateHz); } },
        { "WAV file", "b.wav",
          [result] (const juce::File& f)
          { return writeMonoFloatWav (f, result->hFull.data(), (int) result->hFull.size(), 48000.0); } },
        { "distortion table", "d.csv",
          [result] (const juce::File& f) { return writeDistortionCsv (DistortionTable::compute (*result), f); } },
        { "order file", ".orvorder.json",
          [order] (const juce::File& f)
          {
              // writeOrder takes the folder and reports only a bool, so it is wrapped into a
              // Result. The listing checks pass only if the file it writes is named
              // ".orvorder.json".
              return CurveLibrary::writeOrder (f.getParentDirectory(), order) ? juce::Result::ok()
                                                                              : juce::Result::fail ("order file");
          } },
    };
}
} // namespace

TEST (CheckedFileWriter, AShortWriteKeepsTheOldFileAndRemovesItsTemporary)
{
    for (const auto& writer : everyWriter())
    {
        SCOPED_TRACE (writer.label);
        testutils::TempFolder tmp;
        const auto target = tmp.child (writer.fileName);
        ASSERT_TRUE (target.replaceWithText ("the old content"));

        // Both values are set inside the inner block and checked after it, so the limit is lifted
        // before any assertion prints.
        juce::Result written = juce::Result::ok();
        bool limited = false;
        {
            FileSizeLimit limit (8192); // every writer here writes more
            limited = limit.active;
            written = writer.write (target);
        }
        ASSERT_TRUE (limited) << "setrlimit (RLIMIT_FSIZE) failed";

        EXPECT_TRUE (written.failed()) << "a truncated file was reported as written";
        EXPECT_EQ (target.loadFileAsString(), "the old content") << "the old file was replaced";
        // The exact listing equal to the target alone catches a temporary kept by the failed
        // write.
        EXPECT_EQ (everythingIn (tmp.get()), juce::Array<juce::File> { target }) << "a temporary file was left";

        // Without the limit the same writer replaces the file, again leaving nothing else.
        EXPECT_TRUE (writer.write (target).wasOk());
        EXPECT_GT (target.getSize(), 8192);
        EXPECT_EQ (everythingIn (tmp.get()), juce::Array<juce::File> { target });
    }
}

TEST (CheckedFileWriter, TheReasonNamesWhatFailed)
{
    testutils::TempFolder tmp;
    const auto target = tmp.child ("a.orvcurve");

    juce::Result written = juce::Result::ok();
    {
        FileSizeLimit limit (8192);
        written = testutils::defaultLoopBack()->saveToFile (target);
    }
    // The reason is "writing failed: " followed by the system's text for EFBIG. The target did not
    // exist before, so the failed write must not create it.
    EXPECT_EQ (written.getErrorMessage(), "writing failed: File too large");
    EXPECT_FALSE (target.exists());

    // The parent folder does not exist, so the writer cannot create its file there, and the reason
    // names that folder with the system's error text.
    const auto noFolder = tmp.child ("missing").getChildFile ("a.csv");
    EXPECT_EQ (CheckedFileWriter::writeText (noFolder, "x").getErrorMessage(),
               "cannot create a file in " + noFolder.getParentDirectory().getFullPathName()
                   + ": No such file or directory");
}

TEST (CheckedFileWriter, ReplacesTheTargetKeepingItsPermissions)
{
    testutils::TempFolder tmp;
    const auto target = tmp.child ("report.txt");
    ASSERT_TRUE (target.replaceWithText ("old"));
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    // The text mixes LF and CR LF, and the expected output shows that an existing CR LF is not
    // doubled to CR CR LF.
    ASSERT_TRUE (CheckedFileWriter::writeText (target, "one\ntwo\r\nthree\n", "\r\n").wasOk());
    EXPECT_EQ (target.loadFileAsString(), "one\r\ntwo\r\nthree\r\n") << "CR LF stays one line end";

    struct stat info;
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    // The mode 0640 set before the write survives it, even though the content is replaced.
    EXPECT_EQ (info.st_mode & 0777, 0640u);

    ASSERT_TRUE (CheckedFileWriter::writeText (target, "a\r\nb\n", "\n").wasOk());
    EXPECT_EQ (target.loadFileAsString(), "a\nb\n");
    EXPECT_EQ (everythingIn (tmp.get()).size(), 1);
}

TEST (CheckedFileWriter, KeepingAnExistingTargetRefusesToReplaceIt)
{
    testutils::TempFolder tmp;
    const auto target = tmp.child ("Capture.orvcurve");
    ASSERT_TRUE (target.replaceWithText ("stored a moment ago"));

    // keepExistingTarget fails with "the target exists" and leaves both the content and the folder
    // as they were.
    const auto written = CheckedFileWriter::writeBytes (target, "new", 3, CheckedFileWriter::Mode::keepExistingTarget);
    EXPECT_EQ (written.getErrorMessage(), "the target exists");
    EXPECT_EQ (target.loadFileAsString(), "stored a moment ago");
    EXPECT_EQ (everythingIn (tmp.get()).size(), 1);

    const auto fresh = tmp.child ("Capture(2).orvcurve");
    EXPECT_TRUE (CheckedFileWriter::writeBytes (fresh, "new", 3, CheckedFileWriter::Mode::keepExistingTarget).wasOk());
    EXPECT_EQ (fresh.loadFileAsString(), "new");
}

TEST (CheckedFileWriter, MovesNeverReplaceWhatIsAtTheTarget)
{
    testutils::TempFolder tmp;
    const auto file = tmp.child ("Run.orvcurve");
    const auto other = tmp.child ("Other.orvcurve");
    const auto folder = tmp.child ("A");
    const auto emptyFolder = tmp.child ("B");
    ASSERT_TRUE (file.replaceWithText ("run"));
    ASSERT_TRUE (other.replaceWithText ("other"));
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("x.orvcurve").replaceWithText ("x"));
    ASSERT_TRUE (emptyFolder.createDirectory().wasOk());

    // What juce::File::moveFileTo and rename(2) would replace.
    EXPECT_TRUE (moveWithoutReplacing (file, other).failed());
    EXPECT_EQ (other.loadFileAsString(), "other");
    EXPECT_EQ (file.loadFileAsString(), "run");
    EXPECT_TRUE (moveWithoutReplacing (folder, emptyFolder).failed()) << "an empty folder is replaced by rename(2)";
    EXPECT_TRUE (folder.getChildFile ("x.orvcurve").existsAsFile());
    EXPECT_TRUE (emptyFolder.isDirectory());

    // Moves to free names succeed, for a file and for a whole folder with its contents.
    EXPECT_TRUE (moveWithoutReplacing (file, emptyFolder.getChildFile ("Run.orvcurve")).wasOk());
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (emptyFolder.getChildFile ("Run.orvcurve").loadFileAsString(), "run");
    EXPECT_TRUE (moveWithoutReplacing (folder, emptyFolder.getChildFile ("A")).wasOk());
    EXPECT_TRUE (emptyFolder.getChildFile ("A").getChildFile ("x.orvcurve").existsAsFile());
}
