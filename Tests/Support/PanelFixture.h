#pragma once

#include "Gui.h"
#include "MessageLoop.h"
#include "ModalMessageContent.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace testutils
{
/** The visible dialog windows with this title. */
inline std::vector<juce::DialogWindow*> dialogsTitled (const juce::String& title)
{
    std::vector<juce::DialogWindow*> found;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (w->getName() == title && w->isVisible())
                found.push_back (w);
    return found;
}

/** Counts a button's clicks after the panel (registered earlier) has handled them. */
struct ClickCounter final : public juce::Button::Listener
{
    explicit ClickCounter (juce::Button& b)
        : button (b)
    {
        button.addListener (this);
    }
    ~ClickCounter() override { button.removeListener (this); }
    void buttonClicked (juce::Button*) override { ++clicks; }

    juce::Button& button;
    int clicks = 0;
};

/** The measurement panel with its library in a temporary folder, never a system device:
    its children by name, clicks as a user makes them, and the message dialogs it opened,
    which are real windows on the test program's private X server.
*/
class PanelFixture : public ::testing::Test
{
public:
    static constexpr int deadlineMs = 30000;

protected:
    void makePanel (Gui::Options options = {})
    {
        options.libraryLocations = { home.child ("ORV.settings"), home.child ("Curves") };
        options.trySystemDevices = false;
        gui = std::make_unique<Gui> (options);
    }

    void TearDown() override
    {
        closeDialogs();
        gui = nullptr;
    }

    template <typename T>
    T& child (const juce::String& name)
    {
        for (auto* c : gui->getChildren())
            if (c->getName() == name)
                if (auto* t = dynamic_cast<T*> (c))
                    return *t;
        throw std::runtime_error ("no child " + name.toStdString());
    }

    juce::Label& label (const juce::String& name) { return child<juce::Label> (name); }
    juce::Button& button (const juce::String& name) { return child<juce::Button> (name); }

    /** Clicks as a user does (the click arrives as a posted message) and waits until the
        panel has handled it.
    */
    void click (const juce::String& name)
    {
        auto& b = button (name);
        ClickCounter counter (b);
        b.triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return counter.clicks > 0; }, deadlineMs)) << name;
    }

    /** The texts of the open "ORV" message dialogs. */
    static juce::StringArray messages()
    {
        juce::StringArray texts;
        for (auto* w : dialogsTitled ("ORV"))
            if (auto* content = dynamic_cast<ModalMessageContent*> (w->getContentComponent()))
                texts.add (content->getEditor().getText());
        return texts;
    }

    static void closeDialogs()
    {
        for (const auto* title : { "ORV", "Audio Setings", "About", "Engine Settings", "Sweep Test Report" })
            for (auto* w : dialogsTitled (title))
                delete w;
    }

    static bool waitFor (const std::function<bool()>& done, int timeoutMs = deadlineMs)
    {
        return runMessageLoopUntil (done, timeoutMs);
    }

    TempFolder home;
    std::unique_ptr<Gui> gui;
};
} // namespace testutils
