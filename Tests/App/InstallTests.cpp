// Installs the build tree the way a packager does (cmake --install with DESTDIR) and checks
// what lands where: the file list, the desktop entry and the metainfo through the
// freedesktop and AppStream validators, the icons against the one the window draws, the
// manual page against kalvor's own help, and the installed programs run from elsewhere, the
// window started the way the desktop entry starts it. Xlib comes last: its macros clash with
// names in the other headers.
#include "AboutDialogWindow.h"
#include "AppIcon.h"
#include "CheckedFileWriter.h"
#include "Palette.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include "XWindowTools.h"

#include <X11/Xutil.h>
#include <algorithm>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace
{
const juce::String appId = "org.orv.Kalvor";
const juce::String version = JUCE_APPLICATION_VERSION_STRING;
const juce::String prefix = "/usr";
const std::vector<int> iconSizes { 16, 22, 24, 32, 48, 64, 128, 256, 512 };

/** The build tree installed once, below a temporary DESTDIR, for the whole program. */
struct Installation
{
    testutils::TempFolder destDir;
    testutils::CommandResult install;

    Installation()
        : install (testutils::runCommand ({ "env", "DESTDIR=" + destDir.get().getFullPathName(), ORV_CMAKE_COMMAND,
                                            "--install", ORV_BUILD_DIR, "--prefix", prefix },
                                          {}, 300000))
    {
    }

    [[nodiscard]] juce::File root() const { return destDir.get().getChildFile (prefix.substring (1)); }
    [[nodiscard]] juce::File file (const juce::String& relative) const { return root().getChildFile (relative); }
    [[nodiscard]] juce::File program (const juce::String& name) const { return file ("bin").getChildFile (name); }

    /** Every installed file, relative to the prefix. */
    [[nodiscard]] std::set<juce::String> files() const
    {
        std::set<juce::String> found;
        for (const auto& entry : juce::RangedDirectoryIterator (root(), true, "*", juce::File::findFiles))
            found.insert (entry.getFile().getRelativePathFrom (root()));
        return found;
    }
};

const Installation& installation()
{
    static const Installation installed;
    return installed;
}

bool isExecutable (const juce::File& file)
{
    struct stat s
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &s) == 0 && (s.st_mode & S_IXUSR) != 0;
}

/** The value of key in the desktop entry's main group. */
juce::String desktopValue (const juce::StringArray& lines, const juce::String& key)
{
    for (const auto& line : lines)
        if (line.startsWith (key + "="))
            return line.fromFirstOccurrenceOf ("=", false, false);
    return {};
}

juce::MemoryBlock unzipped (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::GZIPDecompressorInputStream stream (&in, false, juce::GZIPDecompressorInputStream::gzipFormat);
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes);
    return bytes;
}

juce::String gunzip (const juce::File& file) { return unzipped (file).toString(); }

/** Byte search: binaries are no UTF-8 text. */
bool containsBytes (const juce::MemoryBlock& bytes, const juce::String& text)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* end = begin + bytes.getSize();
    const auto* needle = text.toRawUTF8();
    return std::search (begin, end, needle, needle + std::strlen (needle)) != end;
}

/** The commands that kalvor --help lists: the first word of each indented line under "Commands:". */
juce::StringArray listedCommands (const juce::String& help)
{
    juce::StringArray names;
    bool inList = false;
    for (const auto& line : juce::StringArray::fromLines (help))
    {
        if (line == "Commands:")
            inList = true;
        else if (inList && line.trim().isEmpty())
            break;
        else if (inList)
            names.add (line.trim().upToFirstOccurrenceOf (" ", false, false));
    }
    return names;
}

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto& install = installation().install;
        ASSERT_EQ (install.exitCode, 0) << "cmake --install failed:\n" << install.out << install.err;
    }

    static const Installation& installed() { return installation(); }
};
} // namespace

TEST_F (InstallTest, InstallsExactlyTheProgramsDataAndDocumentation)
{
    std::set<juce::String> expected {
        "bin/orv-kalvor",
        "bin/kalvor",
        "bin/orv-kalvor-launcher",
        "share/applications/" + appId + ".desktop",
        "share/metainfo/" + appId + ".metainfo.xml",
        "share/icons/hicolor/scalable/apps/" + appId + ".svg",
        "share/man/man1/kalvor.1.gz",
        "share/doc/orv-kalvor/README.md",
        "share/doc/orv-kalvor/LICENSE",
    };
    for (const auto size : iconSizes)
        expected.insert ("share/icons/hicolor/" + juce::String (size) + "x" + juce::String (size) + "/apps/" + appId
                         + ".png");
    // The README's pictures and the pages it links to come along.
    const juce::File sourceDocs (juce::String (ORV_SOURCE_DIR) + "/docs");
    for (const auto& entry : juce::RangedDirectoryIterator (sourceDocs, true, "*", juce::File::findFiles))
        expected.insert ("share/doc/orv-kalvor/docs/" + entry.getFile().getRelativePathFrom (sourceDocs));

    const auto found = installed().files();
    for (const auto& path : expected)
        EXPECT_EQ (found.count (path), 1u) << "missing: " << path;
    for (const auto& path : found)
        EXPECT_EQ (expected.count (path), 1u) << "not expected: " << path;

    for (const auto* name : { "orv-kalvor", "kalvor", "orv-kalvor-launcher" })
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (isExecutable (installed().program (name)));
    }
}

TEST_F (InstallTest, DesktopEntryIsValidAndStartsTheInstalledLauncher)
{
    const auto entry = installed().file ("share/applications/" + appId + ".desktop");
    const auto validation = testutils::runCommand ({ "desktop-file-validate", entry.getFullPathName() });
    EXPECT_EQ (validation.exitCode, 0) << "desktop-file-validate (desktop-file-utils) failed or is missing:\n"
                                       << validation.out << validation.err;
    EXPECT_EQ (validation.out + validation.err, "") << "the validator has remarks";

    const auto lines = juce::StringArray::fromLines (entry.loadFileAsString());
    EXPECT_EQ (lines[0], "[Desktop Entry]");
    EXPECT_EQ (desktopValue (lines, "Type"), "Application");
    EXPECT_EQ (desktopValue (lines, "Name"), "ORV Kalvor");
    EXPECT_TRUE (desktopValue (lines, "Comment").isNotEmpty());
    EXPECT_EQ (desktopValue (lines, "Categories"), "AudioVideo;Audio;");
    EXPECT_EQ (desktopValue (lines, "Terminal"), "false");
    EXPECT_EQ (desktopValue (lines, "Icon"), appId);

    // Found through PATH, so the same entry serves every prefix; here it is the launcher
    // installed beside the program.
    const auto exec = desktopValue (lines, "Exec");
    EXPECT_EQ (exec, "orv-kalvor-launcher");
    EXPECT_TRUE (isExecutable (installed().program (exec.upToFirstOccurrenceOf (" ", false, false))));
}

TEST_F (InstallTest, MetainfoPassesAppStreamValidationAndNamesTheDesktopEntry)
{
    const auto metainfo = installed().file ("share/metainfo/" + appId + ".metainfo.xml");
    const auto validation =
        testutils::runCommand ({ "appstreamcli", "validate", "--no-net", metainfo.getFullPathName() });
    EXPECT_EQ (validation.exitCode, 0) << "appstreamcli validate (appstream) failed or is missing:\n"
                                       << validation.out << validation.err;

    const auto xml = juce::XmlDocument::parse (metainfo);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("id")->getAllSubText(), appId);
    EXPECT_EQ (xml->getChildByName ("name")->getAllSubText(), "ORV Kalvor");
    const auto* launchable = xml->getChildByName ("launchable");
    ASSERT_NE (launchable, nullptr);
    EXPECT_EQ (launchable->getAllSubText(), appId + ".desktop");
}

// The theme's icons are the window's icon: the SVG text itself, and its renderings at every size.
TEST_F (InstallTest, IconsAreTheWindowsIconAtEveryThemeSize)
{
    const auto hicolor = installed().file ("share/icons/hicolor");
    EXPECT_EQ (hicolor.getChildFile ("scalable/apps/" + appId + ".svg").loadFileAsString(), appIconSvg());

    for (const auto size : iconSizes)
    {
        SCOPED_TRACE ("size " + juce::String (size));
        const auto file =
            hicolor.getChildFile (juce::String (size) + "x" + juce::String (size) + "/apps/" + appId + ".png");
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getWidth(), size);
        ASSERT_EQ (image.getHeight(), size);

        // PNG keeps straight alpha, the image premultiplied: a level or two of rounding.
        const auto expected = createAppIcon (size);
        int differing = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto a = image.getPixelAt (x, y).getPixelARGB();
                const auto b = expected.getPixelAt (x, y).getPixelARGB();
                if (std::abs (a.getAlpha() - b.getAlpha()) > 2 || std::abs (a.getRed() - b.getRed()) > 2
                    || std::abs (a.getGreen() - b.getGreen()) > 2 || std::abs (a.getBlue() - b.getBlue()) > 2)
                    ++differing;
            }
        EXPECT_EQ (differing, 0);
    }
}

TEST_F (InstallTest, ManualPageCarriesTheHelpOfEveryCommand)
{
    const auto help = testutils::runCommand ({ installed().program ("kalvor").getFullPathName(), "--help" });
    ASSERT_EQ (help.exitCode, 0) << help.err;
    const auto commands = listedCommands (help.out);
    ASSERT_GE (commands.size(), 8) << help.out;

    const auto page = gunzip (installed().file ("share/man/man1/kalvor.1.gz"));
    EXPECT_TRUE (page.contains (".TH KALVOR \"1\"")) << page.substring (0, 400);
    EXPECT_TRUE (page.contains ("\"kalvor " + version + "\"")) << "the page's version";
    for (const auto& command : commands)
    {
        SCOPED_TRACE (command);
        EXPECT_TRUE (page.contains (".SS \"kalvor " + command + "\""));
        const auto commandHelp =
            testutils::runCommand ({ installed().program ("kalvor").getFullPathName(), command, "--help" });
        ASSERT_EQ (commandHelp.exitCode, 0);
        // The usage line, as roff writes it (hyphens escaped).
        const auto usage = juce::StringArray::fromLines (commandHelp.out)[0];
        EXPECT_TRUE (page.contains (usage.replace ("-", "\\-"))) << usage;
    }
}

TEST_F (InstallTest, NothingInstalledRefersToTheSourceOrBuildTree)
{
    const juce::String sourceDir (ORV_SOURCE_DIR), buildDir (ORV_BUILD_DIR);
    for (const auto& path : installed().files())
    {
        SCOPED_TRACE (path);
        const auto file = installed().root().getChildFile (path);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        if (path.endsWith (".gz"))
            bytes = unzipped (file);
        const auto isElf = bytes.getSize() > 4
                           && std::memcmp (bytes.getData(),
                                           "\x7f"
                                           "ELF",
                                           4)
                                  == 0;
        if (isElf)
        {
            // Assertion messages name source files; a path the program would open must not.
            EXPECT_FALSE (containsBytes (bytes, sourceDir + "/README.md"));
            EXPECT_FALSE (containsBytes (bytes, buildDir));
            const auto libraries = testutils::runCommand ({ "ldd", file.getFullPathName() });
            EXPECT_EQ (libraries.exitCode, 0) << libraries.err;
            EXPECT_FALSE (libraries.out.contains ("not found")) << libraries.out;
            EXPECT_FALSE (libraries.out.contains (buildDir)) << libraries.out;
        }
        else
        {
            EXPECT_FALSE (containsBytes (bytes, sourceDir));
            EXPECT_FALSE (containsBytes (bytes, buildDir));
        }
    }
}

// The About dialog's link, unless a release configured one, is the README beside the
// program: installed at share/doc/orv-kalvor, and kept at the same place relative to bin/ in
// the build tree that this test program runs from.
TEST_F (InstallTest, AboutLinkOpensTheReadmeBesideTheProgram)
{
    AboutContent content;
    auto* link = dynamic_cast<juce::HyperlinkButton*> (content.getChildComponent (6));
    ASSERT_NE (link, nullptr);
    const juce::String configured (ORV_ABOUT_PROFILE_URL);
    if (configured.isNotEmpty())
    {
        EXPECT_EQ (link->getURL().toString (false), configured);
        return;
    }

    const auto target = link->getURL().getLocalFile();
    EXPECT_EQ (target, juce::File (ORV_BUILD_DIR).getChildFile ("share/doc/orv-kalvor/README.md"));
    EXPECT_EQ (target.loadFileAsString(), juce::File (ORV_SOURCE_DIR).getChildFile ("README.md").loadFileAsString());
    EXPECT_EQ (installed().file ("share/doc/orv-kalvor/README.md").loadFileAsString(), target.loadFileAsString());
}

TEST_F (InstallTest, ProgramsPrintTheProjectVersionFromAnotherFolder)
{
    testutils::TempFolder elsewhere;
    for (const auto* name : { "kalvor", "orv-kalvor" })
    {
        SCOPED_TRACE (name);
        // Without a display: the version is printed before the window or the log would open.
        const auto run = testutils::runCommand (
            { "env", "-u", "DISPLAY", installed().program (name).getFullPathName(), "--version" }, elsewhere.get());
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, juce::String (name) + " " + version + "\n");
        EXPECT_EQ (run.err, "");
        EXPECT_FALSE (elsewhere.child ("logs").exists());
    }
}

TEST_F (InstallTest, KalvorGeneratesASweepFromAnotherFolder)
{
    testutils::TempFolder elsewhere;
    const auto run = testutils::runCommand (
        { installed().program ("kalvor").getFullPathName(), "generate", "--out", "sweep" }, elsewhere.get());
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto figures = juce::JSON::parse (run.out);
    EXPECT_GT ((int) figures.getProperty ("sweepSamples", 0), 0) << run.out;
    EXPECT_GT (elsewhere.child ("sweep").getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 0);
}

// The launcher makes the user's state folder, XDG_STATE_HOME when it is an absolute path, else
// ~/.local/state, and passes its arguments on; the window test sees the program run there.
TEST_F (InstallTest, LauncherMakesTheUserStateFolderAndPassesItsArguments)
{
    struct Case
    {
        const char* label;
        juce::String stateHome; // relative to the temporary folder; empty: unset
        juce::String expectedFolder;
    };
    const std::vector<Case> cases {
        { "XDG_STATE_HOME unset", {}, "home/.local/state/orv-kalvor" },
        { "XDG_STATE_HOME set", "state", "state/orv-kalvor" },
        { "XDG_STATE_HOME relative", "relative", "home/.local/state/orv-kalvor" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        testutils::TempFolder folder;
        folder.child ("home").createDirectory();
        juce::StringArray command { "env", "-u", "XDG_STATE_HOME", "HOME=" + folder.child ("home").getFullPathName() };
        if (c.stateHome.isNotEmpty())
            command.add ("XDG_STATE_HOME="
                         + (c.stateHome == "relative" ? c.stateHome : folder.child (c.stateHome).getFullPathName()));
        command.addArray ({ installed().program ("orv-kalvor-launcher").getFullPathName(), "--version" });

        const auto run = testutils::runCommand (command, folder.get());
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, "orv-kalvor " + version + "\n");
        EXPECT_TRUE (folder.child (c.expectedFolder).isDirectory());
    }
}

namespace
{
using testutils::x11::sendDeleteWindow;

/** The first viewable top-level window with this title, or 0. */
Window findViewableWindow (Display* d, const juce::String& title)
{
    XSync (d, False);
    const auto found = testutils::x11::findWindows (d, title);
    return found.empty() ? 0 : found.front();
}

juce::Image grab (Display* d, Window w)
{
    XWindowAttributes a;
    if (! XGetWindowAttributes (d, w, &a))
        return {};

    juce::Image image (juce::Image::RGB, a.width, a.height, false);
    if (auto* x = XGetImage (d, w, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap))
    {
        juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < a.height; ++y)
            for (int i = 0; i < a.width; ++i)
                bits.setPixelColour (i, y, juce::Colour ((juce::uint32) (XGetPixel (x, i, y) | 0xff000000)));
        XDestroyImage (x);
    }
    return image;
}

/** Drawn: mostly the panel's own tones (background, fields, lists), with text and controls on them. */
bool showsThePanel (const juce::Image& image)
{
    if (! image.isValid())
        return false;

    int panelTones = 0;
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = image.getPixelAt (x, y).getARGB();
            panelTones += (c == Palette::background || c == Palette::field || c == Palette::list) ? 1 : 0;
            colours.insert (c);
        }
    const auto sampled = ((image.getWidth() + 1) / 2) * ((image.getHeight() + 1) / 2);
    return panelTones > sampled / 2 && colours.size() > 50;
}

} // namespace

// The window, started the way the desktop entry starts it, from a folder that is neither the
// source nor the build tree; it keeps its log in the state folder and quits on close.
TEST_F (InstallTest, DesktopEntryStartsTheWindowInTheStateFolder)
{
    testutils::x11::XServer xserver;
    ASSERT_TRUE (xserver.start());
    ASSERT_NE (xserver.display, nullptr) << "could not start Xvfb (scripts/install-deps.sh installs it)";
    auto* d = xserver.display;

    const auto entry =
        juce::StringArray::fromLines (installed().file ("share/applications/" + appId + ".desktop").loadFileAsString());
    const auto launcher = installed().program (desktopValue (entry, "Exec"));

    struct Case
    {
        const char* label;
        bool setStateHome;
        juce::String stateFolder; // relative to the temporary folder
    };
    const std::vector<Case> cases {
        { "XDG_STATE_HOME unset", false, "home/.local/state/orv-kalvor" },
        { "XDG_STATE_HOME set", true, "state/orv-kalvor" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        testutils::TempFolder folder;
        const auto home = folder.child ("home");
        const auto elsewhere = folder.child ("elsewhere");
        home.createDirectory();
        elsewhere.createDirectory();

        auto script = "cd " + elsewhere.getFullPathName().quoted ('\'') + " && exec env -u XDG_STATE_HOME HOME="
                      + home.getFullPathName().quoted ('\'') + " DISPLAY=" + xserver.name + " ";
        if (c.setStateHome)
            script << "XDG_STATE_HOME=" << folder.child ("state").getFullPathName().quoted ('\'') << " ";
        script << launcher.getFullPathName().quoted ('\'') << " 2>&1";
        juce::ChildProcess app;
        ASSERT_TRUE (app.start (juce::StringArray { "/bin/sh", "-c", script }));

        Window window = 0;
        const auto windowDeadline = juce::Time::getMillisecondCounter() + 60000;
        while (window == 0 && app.isRunning() && juce::Time::getMillisecondCounter() < windowDeadline)
        {
            window = findViewableWindow (d, "ORV Kalvor");
            if (window == 0)
                juce::Thread::sleep (100);
        }
        if (window == 0)
        {
            app.kill();
            FAIL() << "no window titled \"ORV Kalvor\" appeared: " << app.readAllProcessOutput();
        }

        auto image = grab (d, window);
        const auto paintDeadline = juce::Time::getMillisecondCounter() + 30000;
        while (! showsThePanel (image) && juce::Time::getMillisecondCounter() < paintDeadline)
        {
            juce::Thread::sleep (100);
            image = grab (d, window);
        }
        EXPECT_TRUE (showsThePanel (image)) << "the window was never drawn";

        if (const auto* keep = std::getenv ("ORV_INSTALL_TEST_SCREENSHOT"))
        {
            juce::MemoryOutputStream png;
            juce::PNGImageFormat().writeImageToStream (image, png);
            EXPECT_TRUE (
                CheckedFileWriter::writeBytes (juce::File (juce::String (keep)), png.getData(), png.getDataSize())
                    .wasOk());
        }

        // The desktop matches the window to its entry by the window's class.
        XClassHint hint {};
        ASSERT_TRUE (XGetClassHint (d, window, &hint));
        EXPECT_EQ (juce::String (hint.res_class), desktopValue (entry, "StartupWMClass"));
        XFree (hint.res_name);
        XFree (hint.res_class);

        EXPECT_TRUE (folder.child (c.stateFolder).getChildFile ("logs/JUCEAssertions.log").existsAsFile());
        EXPECT_FALSE (home.getChildFile ("logs").exists());
        EXPECT_FALSE (elsewhere.getChildFile ("logs").exists());

        sendDeleteWindow (d, window);
        EXPECT_TRUE (app.waitForProcessToFinish (30000)) << "the window did not close";
        if (app.isRunning())
            app.kill();
        else
            EXPECT_EQ (app.getExitCode(), 0u);

        // The server may give the next program's window the same id: wait until this one is gone.
        const auto goneDeadline = juce::Time::getMillisecondCounter() + 30000;
        while (findViewableWindow (d, "ORV Kalvor") != 0 && juce::Time::getMillisecondCounter() < goneDeadline)
            juce::Thread::sleep (50);
        ASSERT_EQ (findViewableWindow (d, "ORV Kalvor"), 0u);
    }
}
