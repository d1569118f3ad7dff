#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The About dialog's content: logo, names, version, description, author line, profile link
    and the licence line, in one column centred vertically inside a 24-pixel margin.
*/
class AboutContent final : public juce::Component
{
public:
    AboutContent();

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int margin = 24;
    static constexpr int columnHeight = 362;

    /** Top of the column relative to the inner area: centred, never above it. */
    [[nodiscard]] static int columnOffset (int innerHeight) { return juce::jmax (0, (innerHeight - columnHeight) / 2); }

    static const juce::String licenceText;

private:
    juce::ImageComponent logo;
    juce::Label title, productName, version, description, authorLine;
    juce::HyperlinkButton profileLink;
    juce::Label licencePlaceholder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutContent)
};

/** The "About" dialog window: fixed 480 × 520, closed by its close button or Escape. The
    opener makes it modal with delete-when-dismissed; the close callback tells it the window
    is going.
*/
class AboutDialogWindow final : public juce::DialogWindow
{
public:
    AboutDialogWindow (juce::Component* content, std::function<void()> onClose);
    ~AboutDialogWindow() override;

    void closeButtonPressed() override;

    /** Escape goes through closeButtonPressed, so the close callback always runs. */
    bool escapeKeyPressed() override;

private:
    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutDialogWindow)
};
