/*
 * Builds the About dialog. AboutContent lays out a fixed stack of rows (logo, labels, link,
 * licence line) and paints the licence text itself. AboutDialogWindow owns that content and routes
 * both its close button and Escape through one path, so the opener's close callback runs before
 * the modal state ends. The profile link comes from a build setting or, when that is empty, from
 * the README beside the installed program.
 */
#include "AboutDialogWindow.h"
#include "Palette.h"

#include "AppIcon.h"
#include "DarkTitleBar.h"

// Build settings (CMake cache variables ORV_ABOUT_AUTHOR_LINE, ORV_ABOUT_PROFILE_TEXT,
// ORV_ABOUT_PROFILE_URL; ORV_DOC_DIR_FROM_PROGRAM follows the install layout); the fallbacks
// only serve builds that bypass CMake.
#ifndef ORV_ABOUT_AUTHOR_LINE
    #define ORV_ABOUT_AUTHOR_LINE "The ORV Kalvor project"
#endif
#ifndef ORV_ABOUT_PROFILE_TEXT
    #define ORV_ABOUT_PROFILE_TEXT "Project README"
#endif
#ifndef ORV_ABOUT_PROFILE_URL
    #define ORV_ABOUT_PROFILE_URL ""
#endif
#ifndef ORV_DOC_DIR_FROM_PROGRAM
    #define ORV_DOC_DIR_FROM_PROGRAM "../share/doc/orv-kalvor"
#endif

namespace
{
// Built once from the palette and shared by the content and the window's background.
const juce::Colour backgroundColour { Palette::background };
const juce::Colour primaryText { Palette::primaryText };
const juce::Colour secondaryText { Palette::secondaryText };

/** The configured link, or else the README in the documentation folder beside the program:
    the installed one, or its copy that the build tree keeps at the same place relative to
    bin/, so that no build reads the source tree.
*/
juce::URL profileUrl()
{
    // An empty setting, which is also the fallback, falls through to the local README.
    const auto configured = juce::String::fromUTF8 (ORV_ABOUT_PROFILE_URL);
    if (configured.isNotEmpty())
        return juce::URL (configured);

    // juce::File::currentExecutableFile is argv[0] for a program found through PATH.
    const juce::File self ("/proc/self/exe");
    // On Linux /proc/self/exe links to the running binary, so its target gives the real program
    // path even when the program was started through PATH.
    const auto program = self.isSymbolicLink() ? self.getLinkedTarget()
                                               : juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Resolves the documentation folder relative to the program's own folder, e.g. bin/ plus
    // "../share/doc/orv-kalvor" gives share/doc/orv-kalvor/README.md.
    return juce::URL (program.getParentDirectory().getChildFile (ORV_DOC_DIR_FROM_PROGRAM).getChildFile ("README.md"));
}

// Gives every label the same centred, read-only setup.
void setUpLabel (juce::Label& label, const juce::String& text, juce::Font font, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false, false);
}
} // namespace

// Painted by AboutContent::paint, not held by a label.
const juce::String AboutContent::licenceText = "Licensed under the GNU GPL v3 or later.";

AboutContent::AboutContent()
    : profileLink (juce::String::fromUTF8 (ORV_ABOUT_PROFILE_TEXT), profileUrl())
{
    logo.setImage (createAppIcon (96), juce::RectanglePlacement::centred);

    // The same name and version as the application's own ("ORV Kalvor", "0.1.2").
    const juce::String applicationName (JUCE_APPLICATION_NAME_STRING);
    setUpLabel (title, "ORV", juce::Font (28.0f, juce::Font::bold), primaryText);
    // Keeps what follows the first space of the application name, so "ORV Kalvor" shows "Kalvor"
    // under the bold "ORV" title.
    setUpLabel (productName, applicationName.fromFirstOccurrenceOf (" ", false, false),
                juce::Font (20.0f, juce::Font::bold), primaryText);
    setUpLabel (version, juce::String ("Version ") + JUCE_APPLICATION_VERSION_STRING, juce::Font (13.0f),
                secondaryText);
    setUpLabel (description, "Harmonic distortion impulse response measurement software.", juce::Font (13.0f),
                secondaryText);
    setUpLabel (authorLine, juce::String::fromUTF8 (ORV_ABOUT_AUTHOR_LINE), juce::Font (13.0f), secondaryText);
    profileLink.setColour (juce::HyperlinkButton::textColourId, juce::Colour (Palette::accent));
    profileLink.setJustificationType (juce::Justification::centred);
    // This label gets no text; it only reserves the last row, where paint draws licenceText.
    licencePlaceholder.setJustificationType (juce::Justification::centred);
    licencePlaceholder.setEditable (false, false, false);

    // Every row in resized must be added here, or it stays invisible.
    for (auto* child : std::initializer_list<juce::Component*> { &logo, &title, &productName, &version, &description,
                                                                 &authorLine, &profileLink, &licencePlaceholder })
        addAndMakeVisible (child);
}

void AboutContent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (secondaryText);
    g.setFont (juce::Font (13.0f));
    // Drawn at the placeholder's current bounds, so it follows the layout that resized sets.
    g.drawText (licenceText, licencePlaceholder.getBounds(), juce::Justification::centred, true);
}

void AboutContent::resized()
{
    auto inner = getLocalBounds().reduced (margin);
    // Clamps the inner size at zero, so a window smaller than twice the margin gives an empty area
    // rather than a negative one.
    inner.setSize (juce::jmax (0, getWidth() - 2 * margin), juce::jmax (0, getHeight() - 2 * margin));

    struct Row
    {
        juce::Component& component;
        int height, gapBelow;
    };
    // Heights plus gaps add up to 362, the columnHeight constant; changing a row means changing
    // that constant, or the column is no longer centred.
    const Row rows[] = { { logo, 96, 12 },        { title, 34, 2 },
                         { productName, 26, 4 },  { version, 20, 16 },
                         { description, 40, 16 }, { authorLine, 20, 16 },
                         { profileLink, 24, 16 }, { licencePlaceholder, 20, 0 } };

    // With an inner height of 472, the column starts (472 − 362) / 2 = 55 pixels down.
    auto y = inner.getY() + columnOffset (inner.getHeight());
    for (const auto& row : rows)
    {
        row.component.setBounds (inner.getX(), y, inner.getWidth(), row.height);
        y += row.height + row.gapBelow;
    }
}

AboutDialogWindow::AboutDialogWindow (juce::Component* content, std::function<void()> onCloseToUse)
    : juce::DialogWindow ("About", backgroundColour, true, true, 1.0f)
    , onClose (std::move (onCloseToUse))
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    // Takes ownership of content; false keeps the window from resizing to the content, so the
    // fixed 480 × 520 applies.
    setContentOwned (content, false);
    centreWithSize (480, 520);

    // Only a window that already has a native peer can take the dark title bar and the icon.
    if (auto* peer = getPeer(); peer != nullptr && peer->getNativeHandle() != nullptr)
    {
        applyDarkTitleBar (*this);
        peer->setIcon (createAppIcon (32));
    }
}

// Releases the callback and whatever it captured before the base window is torn down.
AboutDialogWindow::~AboutDialogWindow() { onClose = nullptr; }

void AboutDialogWindow::closeButtonPressed()
{
    // Runs before exitModalState, so the opener hears of the close before the dismissal it asked
    // for.
    if (onClose)
        onClose();

    exitModalState (0);
    setVisible (false);
}

bool AboutDialogWindow::escapeKeyPressed()
{
    // The framework's own Escape only hides the window, which would skip the close callback.
    closeButtonPressed();
    // Reports the key as handled, so it goes no further.
    return true;
}
