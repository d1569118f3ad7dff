#pragma once

#include "CurveLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The library column of the main window: "Curves :", a tree of the library's folders and
    curves with visibility boxes and line swatches, and "Take New", "New Folder", "Save" and
    "Delete". The panel keeps no library state: every operation goes to the CurveLibrary and
    the tree is rebuilt whenever the library reports a change, keeping openness and
    selection by path.

    Message thread only. Every dialog, menu, chooser and posted drop continues through a
    safe pointer and does nothing once the panel is gone.
*/
class CurveLibraryPanel final : public juce::Component, public juce::DragAndDropContainer
{
public:
    class CurveTreeItem;

    explicit CurveLibraryPanel (CurveLibrary& library);
    ~CurveLibraryPanel() override;

    /** Run by "Take New" (store the last measurement). */
    std::function<void()> onTakeNew;

    /** Run after the library's visible curves changed (hand them to the plots). */
    std::function<void()> onVisibleCurvesChanged;

    /** Run after the selection changed (getTargetFolder may name another folder). */
    std::function<void()> onSelectionChanged;

    void setTakeNewEnabled (bool enabled);

    /** The folder that receives new items: the root when nothing is selected, else the
        first selected item when it is a folder, otherwise that item's folder.
    */
    [[nodiscard]] juce::File getTargetFolder() const;

    /** Selects the item of file (opening its folders) and scrolls it into view. */
    void selectFile (const juce::File& file);

    /** False: "Save" and "Change library folder..." use JUCE's own folder chooser even
        where the desktop offers one (the tests answer it).
    */
    bool useNativeFileChoosers = true;

    /** The context menu of an item, as right-clicking its row shows it. */
    [[nodiscard]] juce::PopupMenu createContextMenu (const juce::File& file) const;

    /** A curve's file name without ".orvcurve"; a folder's plain name. */
    [[nodiscard]] static juce::String displayNameOf (const juce::File& file);

    /** The file of a drag description "orvcurve:<full path>"; empty for anything else. */
    [[nodiscard]] static juce::File fileFromDragDescription (const juce::var& description);

    static constexpr const char* dragPrefix = "orvcurve:";

    /** Clicks on a row at x <= this (relative to the row) hit the visibility box. */
    static constexpr int boxHitWidth = 17;

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void dragOperationStarted (const juce::DragAndDropTarget::SourceDetails&) override;
    void dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&) override;

    void rebuildTree();
    void updateSelectionButtons();
    [[nodiscard]] juce::Array<juce::File> getSelectedFiles() const;
    [[nodiscard]] juce::Array<juce::File> getSelectedTopLevelFiles() const;
    void selectFiles (const juce::Array<juce::File>& files);
    [[nodiscard]] CurveTreeItem* findItem (const juce::File& file) const;
    void showContextMenu (const juce::File& file);
    void handleMenuResult (const juce::File& file, int id);
    void promptRename (const juce::File& file);
    void handleDeleteClicked();
    void deleteItems (const juce::Array<juce::File>& items);
    void handleSaveClicked();
    void saveItems (const juce::Array<juce::File>& items, const juce::File& destination);
    void handleNewFolderClicked();
    void chooseLibraryFolder();
    void toggleVisibility (const juce::File& file);
    void showMessage (const juce::String& title, const juce::String& text);
    [[nodiscard]] juce::Array<juce::File> dragSetFor (const juce::File& dragged) const;
    void moveDropped (const juce::File& dragged, const juce::File& target, int index);
    [[nodiscard]] juce::String deleteQuestionFor (const juce::Array<juce::File>& items) const;

    CurveLibrary& library;
    juce::Label title;
    juce::TreeView tree;
    juce::TextButton takeNewButton { "Take New" };
    juce::TextButton newFolderButton { "New Folder" };
    juce::TextButton saveButton { "Save" };
    juce::TextButton deleteButton { "Delete" };
    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    std::unique_ptr<CurveTreeItem> rootItem;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveLibraryPanel)
};

/** One folder or curve row of the library tree, built from a CurveNode with its children. */
class CurveLibraryPanel::CurveTreeItem final : public juce::TreeViewItem
{
public:
    CurveTreeItem (CurveLibraryPanel& panel, const CurveNode& node);

    [[nodiscard]] const juce::File& getFile() const { return file; }
    [[nodiscard]] bool isFolderItem() const { return isFolder; }

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    void paintItem (juce::Graphics& g, int width, int height) override;
    void itemClicked (const juce::MouseEvent& e) override;
    void itemDoubleClicked (const juce::MouseEvent& e) override;
    void itemSelectionChanged (bool isNowSelected) override;
    juce::String getTooltip() override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details) override;
    void itemDropped (const juce::DragAndDropTarget::SourceDetails& details, int insertIndex) override;

private:
    CurveLibraryPanel& panel;
    juce::File file;
    bool isFolder = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveTreeItem)
};
