#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace cmp
{
/** The child that spans the graph area and shows the drag selection. Its selection, in
    its own coordinates, is what the plot zooms to when the mouse is released; a plot may
    overwrite it before that.
*/
class GraphArea final : public juce::Component
{
public:
    GraphArea();

    void setSelection (juce::Point<int> start, juce::Point<int> end);
    void clearSelection();
    [[nodiscard]] bool hasSelection() const { return selecting; }
    [[nodiscard]] juce::Point<int> getSelectionStart() const { return selectionStart; }
    [[nodiscard]] juce::Point<int> getSelectionEnd() const { return selectionEnd; }

    void paint (juce::Graphics& g) override;

private:
    bool selecting = false;
    juce::Point<int> selectionStart, selectionEnd;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphArea)
};
} // namespace cmp
