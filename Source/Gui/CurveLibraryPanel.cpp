/*
 * Shows the curve library as a tree of folders and curves and turns clicks, keys, menus and drag
 * and drop into calls on CurveLibrary. The tree is rebuilt from the library's root node whenever
 * the library reports a change, keeping which folders were open; each CurveTreeItem holds only its
 * file and whether it is a folder, and asks the library for visibility, style and readability when
 * it paints. Dialogs, menus and file choosers are asynchronous and reach the panel through
 * SafePointers, so a panel deleted meanwhile is skipped. Deleting, exporting and dragging act on
 * the top-level selected files, so a folder's contents are not handled twice.
 */
#include "CurveLibraryPanel.h"
#include "Palette.h"

#include "CurveExport.h"
#include "CurveStyles.h"
#include "TrackingPlotLookAndFeel.h"

namespace
{
const juce::Colour boxFill { Palette::field };
const juce::Colour boxOutline { Palette::secondaryOutline };
const juce::Colour boxOutlineInactive { Palette::outline };
const juce::Colour tickColour { 0xff7eb0ff };
const juce::Colour primaryText { Palette::primaryText };
const juce::Colour secondaryText { Palette::secondaryText };

constexpr float rowFontHeight = 14.0f;

// True when file lies below any of others; a file is not a child of itself, so e.g. with folder A
// and A/x selected, A stays and A/x is dropped.
bool isInsideAny (const juce::File& file, const juce::Array<juce::File>& others)
{
    for (const auto& other : others)
        if (file.isAChildOf (other))
            return true;
    return false;
}
} // namespace

//==============================================================================
CurveLibraryPanel::CurveLibraryPanel (CurveLibrary& libraryToShow)
    : library (libraryToShow)
{
    title.setName ("titleLabel");
    title.setText ("Curves :", juce::dontSendNotification);
    title.setJustificationType (juce::Justification::centredLeft);
    title.setColour (juce::Label::textColourId, secondaryText);
    addAndMakeVisible (title);

    tree.setName ("curveTree");
    tree.setRootItemVisible (false);
    // Lets several items be chosen for delete, export and drag.
    tree.setMultiSelectEnabled (true);
    tree.setDefaultOpenness (true);
    tree.setIndentSize (16);
    addAndMakeVisible (tree);

    takeNewButton.setName ("takeNewButton");
    takeNewButton.setTooltip ("Store the last measurement in the library");
    // Disabled until the owner calls setTakeNewEnabled.
    takeNewButton.setEnabled (false);
    takeNewButton.onClick = [this]
    {
        if (onTakeNew)
            onTakeNew();
    };
    addAndMakeVisible (takeNewButton);

    newFolderButton.setName ("newFolderButton");
    newFolderButton.onClick = [this] { handleNewFolderClicked(); };
    addAndMakeVisible (newFolderButton);

    saveButton.setName ("saveButton");
    saveButton.setTooltip ("Export the selected curve or folder (.orvcurve, CSV and WAV)");
    saveButton.onClick = [this] { handleSaveClicked(); };
    addAndMakeVisible (saveButton);

    deleteButton.setName ("deleteButton");
    deleteButton.onClick = [this] { handleDeleteClicked(); };
    addAndMakeVisible (deleteButton);

    // The library keeps these lambdas, which capture this panel, so the destructor clears them.
    library.onLibraryChanged = [this] { rebuildTree(); };
    library.onVisibleCurvesChanged = [this]
    {
        repaint();
        if (onVisibleCurvesChanged)
            onVisibleCurvesChanged();
    };

    // Fills the tree at once; later rebuilds come only through onLibraryChanged.
    rebuildTree();
}

CurveLibraryPanel::~CurveLibraryPanel()
{
    library.onLibraryChanged = nullptr;
    library.onVisibleCurvesChanged = nullptr;

    // A drag cut short by our deletion never reports its end; polling must not stay paused.
    if (isDragAndDropActive())
        library.setDragInProgress (false);

    // The tree lets go of the root before rootItem deletes it, so it never holds a deleted item;
    // the chooser goes first so its callback cannot run into a half-destroyed panel.
    tree.setRootItem (nullptr);
    fileChooser.reset();
    rootItem.reset();
}

void CurveLibraryPanel::setTakeNewEnabled (bool enabled) { takeNewButton.setEnabled (enabled); }

// Only the first selected file counts: a folder is returned as it is, a curve gives its parent,
// and an empty selection gives the library root.
juce::File CurveLibraryPanel::getTargetFolder() const
{
    const auto selected = getSelectedFiles();
    if (selected.isEmpty())
        return library.getRootFolder();

    const auto& first = selected.getReference (0);
    if (const auto* item = findItem (first); item != nullptr && item->isFolderItem())
        return first;
    return first.getParentDirectory();
}

void CurveLibraryPanel::selectFile (const juce::File& file) { selectFiles ({ file }); }

juce::String CurveLibraryPanel::displayNameOf (const juce::File& file)
{
    return isCurveFile (file) ? file.getFileNameWithoutExtension() : file.getFileName();
}

// Reverses getDragSourceDescription; text without the prefix or with a relative path gives an
// empty File, which every caller reads as "not ours".
juce::File CurveLibraryPanel::fileFromDragDescription (const juce::var& description)
{
    const auto text = description.toString();
    if (! text.startsWith (dragPrefix))
        return {};

    const auto path = text.substring (juce::String (dragPrefix).length());
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

//==============================================================================
void CurveLibraryPanel::resized()
{
    auto bounds = getLocalBounds();
    title.setBounds (bounds.removeFromTop (24));
    bounds.removeFromTop (6);

    // With a row 200 wide, halfWidth is (200 − 7) / 2 = 96, leaving an 8-pixel gap between Save
    // and Delete.
    auto buttonRow = bounds.removeFromBottom (24);
    const auto halfWidth = (buttonRow.getWidth() - 7) / 2;
    saveButton.setBounds (buttonRow.removeFromLeft (halfWidth));
    deleteButton.setBounds (buttonRow.removeFromRight (halfWidth));

    bounds.removeFromBottom (7);
    // The other buttons are stacked from the bottom up with 7-pixel gaps, and the tree gets what
    // is left.
    newFolderButton.setBounds (bounds.removeFromBottom (24));
    bounds.removeFromBottom (7);
    takeNewButton.setBounds (bounds.removeFromBottom (24));
    bounds.removeFromBottom (7);
    tree.setBounds (bounds);
}

bool CurveLibraryPanel::keyPressed (const juce::KeyPress& key)
{
    const auto selected = getSelectedFiles();
    // With nothing selected, the key is left to other components.
    if (selected.isEmpty())
        return false;

    if (key == juce::KeyPress (juce::KeyPress::F2Key))
    {
        // Renaming needs one item, yet the key is consumed even with several selected.
        if (selected.size() == 1)
            promptRename (selected.getReference (0));
        return true;
    }

    if (key == juce::KeyPress (juce::KeyPress::deleteKey))
    {
        handleDeleteClicked();
        return true;
    }

    if (key == juce::KeyPress (juce::KeyPress::spaceKey))
    {
        if (selected.size() == 1)
            toggleVisibility (selected.getReference (0));
        return true;
    }

    return false;
}

// Tells the library that a drag is under way; dragOperationEnded and the destructor end it.
void CurveLibraryPanel::dragOperationStarted (const juce::DragAndDropTarget::SourceDetails&)
{
    library.setDragInProgress (true);
}

void CurveLibraryPanel::dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&)
{
    library.setDragInProgress (false);
}

//==============================================================================
void CurveLibraryPanel::rebuildTree()
{
    // The openness state is keyed by each item's unique name (its full path), so folders that
    // survive a rebuild reopen as they were.
    const auto state = tree.getOpennessState (true);

    std::unique_ptr<CurveTreeItem> newRoot;
    if (const auto* node = library.getRootNode())
        newRoot = std::make_unique<CurveTreeItem> (*this, *node);

    // The tree switches to the new root before assigning rootItem deletes the old one, so it never
    // points at a freed item.
    tree.setRootItem (newRoot.get());
    rootItem = std::move (newRoot);

    // The second argument also brings back the stored selection.
    if (rootItem != nullptr && state != nullptr)
        tree.restoreOpennessState (*state, true);

    // The selection may have changed with the rebuild, so the buttons and listener are refreshed.
    updateSelectionButtons();
}

void CurveLibraryPanel::updateSelectionButtons()
{
    // Delete and Save need at least one selected item.
    const auto anySelected = tree.getNumSelectedItems() > 0;
    saveButton.setEnabled (anySelected);
    deleteButton.setEnabled (anySelected);
    // Also runs for every item whose selection changes, through itemSelectionChanged.
    if (onSelectionChanged)
        onSelectionChanged();
}

juce::Array<juce::File> CurveLibraryPanel::getSelectedFiles() const
{
    juce::Array<juce::File> files;
    for (int i = 0; i < tree.getNumSelectedItems(); ++i)
        if (auto* item = dynamic_cast<CurveTreeItem*> (tree.getSelectedItem (i)))
            files.add (item->getFile());
    return files;
}

juce::Array<juce::File> CurveLibraryPanel::getSelectedTopLevelFiles() const
{
    const auto selected = getSelectedFiles();
    juce::Array<juce::File> topLevel;
    for (const auto& file : selected)
        if (! isInsideAny (file, selected))
            topLevel.add (file);
    return topLevel;
}

void CurveLibraryPanel::selectFiles (const juce::Array<juce::File>& files)
{
    // An empty list leaves nothing selected.
    tree.clearSelectedItems();

    CurveTreeItem* first = nullptr;
    for (const auto& file : files)
    {
        auto* item = findItem (file);
        if (item == nullptr)
            continue;

        // Opens every ancestor, or a selected row could stay hidden inside a closed folder.
        for (auto* parent = item->getParentItem(); parent != nullptr; parent = parent->getParentItem())
            parent->setOpen (true);

        // False keeps the earlier picks selected, which allows several files.
        item->setSelected (true, false);
        if (first == nullptr)
            first = item;
    }

    // Only the first file found is scrolled into view; files not in the tree are ignored.
    if (first != nullptr)
        tree.scrollToKeepItemVisible (first);

    updateSelectionButtons();
}

CurveLibraryPanel::CurveTreeItem* CurveLibraryPanel::findItem (const juce::File& file) const
{
    // Depth-first over the whole tree, comparing whole File paths; null when there is no tree or
    // no match.
    std::function<CurveTreeItem*(CurveTreeItem*)> search = [&] (CurveTreeItem* item) -> CurveTreeItem*
    {
        if (item->getFile() == file)
            return item;

        for (int i = 0; i < item->getNumSubItems(); ++i)
            if (auto* child = dynamic_cast<CurveTreeItem*> (item->getSubItem (i)))
                if (auto* found = search (child))
                    return found;
        return nullptr;
    };

    return rootItem != nullptr ? search (rootItem.get()) : nullptr;
}

//==============================================================================
juce::PopupMenu CurveLibraryPanel::createContextMenu (const juce::File& file) const
{
    const auto state = library.getVisibilityState (file);

    juce::PopupMenu menu;
    // A folder with every curve shown offers "Hide", any other state offers "Show"; a folder
    // holding no curves gets the entry greyed out.
    menu.addItem (1, state == CurveLibrary::VisibilityState::All ? "Hide from plots" : "Show on plots",
                  state != CurveLibrary::VisibilityState::NoCurves);
    // The ids here must match the cases in handleMenuResult.
    menu.addItem (2, "Rename...");
    menu.addItem (3, "Show in Explorer");
    menu.addSeparator();
    menu.addItem (4, "Open library folder");
    menu.addItem (5, "Change library folder...");
    return menu;
}

void CurveLibraryPanel::showContextMenu (const juce::File& file)
{
    // The menu answers later, when the panel may be gone.
    juce::Component::SafePointer<CurveLibraryPanel> safe (this);
    createContextMenu (file).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&tree).withMousePosition(),
                                            [safe, file] (int id)
                                            {
                                                if (safe != nullptr)
                                                    safe->handleMenuResult (file, id);
                                            });
}

void CurveLibraryPanel::handleMenuResult (const juce::File& file, int id)
{
    switch (id)
    {
        case 1:
            toggleVisibility (file);
            break;
        case 2:
            promptRename (file);
            break;
        case 3:
            file.revealToUser();
            break;
        case 4:
            library.getRootFolder().startAsProcess();
            break;
        case 5:
            chooseLibraryFolder();
            break;
        default:
            break; // dismissed
    }
}

void CurveLibraryPanel::toggleVisibility (const juce::File& file)
{
    const auto state = library.getVisibilityState (file);
    // All hides everything; Some or None shows everything; a folder without curves is left alone.
    if (state != CurveLibrary::VisibilityState::NoCurves)
        library.setVisible (file, state != CurveLibrary::VisibilityState::All);
}

//==============================================================================
void CurveLibraryPanel::promptRename (const juce::File& file)
{
    // The library root cannot be renamed from here.
    if (file == library.getRootFolder())
        return;

    const auto oldName = displayNameOf (file);
    auto* window = new juce::AlertWindow (
        "Rename", "New name for \"" + oldName + "\":", juce::MessageBoxIconType::NoIcon, getTopLevelComponent());
    window->addTextEditor ("name", oldName);
    window->addButton ("Rename", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<CurveLibraryPanel> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    // The final true makes the window delete itself once dismissed, so the raw pointer from new is
    // not leaked; safeWindow still guards against it being gone.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safe, safeWindow, file, oldName] (int result)
                                 {
                                     // The window is deleted only after its callbacks ran.
                                     if (result != 1 || safe == nullptr || safeWindow == nullptr)
                                         return;

                                     const auto entered = safeWindow->getTextEditorContents ("name");
                                     // Leaving the name as it was, give or take spaces, does
                                     // nothing; otherwise the untrimmed text goes to renameItem.
                                     if (entered.trim() == oldName)
                                         return;

                                     const auto renamed = safe->library.renameItem (file, entered);
                                     // renameItem gives an empty File on failure, its renamed file
                                     // on success.
                                     if (renamed == juce::File())
                                         safe->showMessage ("Rename", "Could not rename to \"" + entered
                                                                          + "\". The name may be empty, invalid or "
                                                                            "already in use.");
                                     else
                                         safe->selectFile (renamed);
                                 }),
                             true);

    // Runs after the window went modal, so the name is ready to be typed over.
    if (auto* editor = window->getTextEditor ("name"))
    {
        editor->grabKeyboardFocus();
        editor->selectAll();
    }
}

void CurveLibraryPanel::handleNewFolderClicked()
{
    const auto target = getTargetFolder();
    // An empty File means the library could not create the folder.
    const auto created = library.createFolder (target);
    if (created == juce::File())
    {
        showMessage ("New Folder", "The folder could not be created in " + target.getFullPathName());
        return;
    }

    selectFile (created);
    // The new folder is selected first, so the rename prompt appears over a visible row.
    promptRename (created);
}

juce::String CurveLibraryPanel::deleteQuestionFor (const juce::Array<juce::File>& items) const
{
    juce::String question;
    if (items.size() == 1)
    {
        const auto& item = items.getReference (0);
        const auto* itemRow = findItem (item);
        if (itemRow != nullptr && itemRow->isFolderItem())
            question = "Delete the folder \"" + displayNameOf (item) + "\" and the "
                       + juce::String (library.countCurves (item)) + " curve(s) inside it?";
        else
            question = "Delete the curve \"" + displayNameOf (item) + "\"?";
    }
    else
    {
        int total = 0;
        for (const auto& item : items)
        {
            const auto* itemRow = findItem (item);
            // Folder rows count their curves and curve rows count one, e.g. a folder of 3 curves
            // plus one curve gives "2 selected items (4 curve(s) in total)".
            total += (itemRow != nullptr && itemRow->isFolderItem()) ? library.countCurves (item) : 1;
        }
        question = "Delete the " + juce::String (items.size()) + " selected items (" + juce::String (total)
                   + " curve(s) in total)?";
    }

    return question + "\n\n" + "They will be moved to the Recycle Bin.";
}

void CurveLibraryPanel::handleDeleteClicked()
{
    // Top-level items only, so a folder and a curve inside it are not deleted twice.
    const auto items = getSelectedTopLevelFiles();
    if (items.isEmpty())
        return;

    juce::Component::SafePointer<CurveLibraryPanel> safe (this);
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Delete")
                                      .withMessage (deleteQuestionFor (items))
                                      .withButton ("Delete")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (getTopLevelComponent()),
                                  [safe, items] (int result)
                                  {
                                      // Result 1 is the Delete button; Cancel and closing the box
                                      // do nothing.
                                      if (result == 1 && safe != nullptr)
                                          safe->deleteItems (items);
                                  });
}

void CurveLibraryPanel::deleteItems (const juce::Array<juce::File>& items)
{
    juce::StringArray failed;
    // Keeps going after a failure and reports all failed names together.
    for (const auto& item : items)
        if (! library.deleteItem (item))
            failed.add (displayNameOf (item));

    if (! failed.isEmpty())
        showMessage ("Delete", "Could not delete: " + failed.joinIntoString (", "));
}

//==============================================================================
void CurveLibraryPanel::handleSaveClicked()
{
    // Top-level items only, so a curve inside a selected folder is not exported twice.
    const auto items = getSelectedTopLevelFiles();
    if (items.isEmpty())
        return;

    const auto description = items.size() == 1 ? "\"" + displayNameOf (items.getReference (0)) + "\""
                                               : juce::String (items.size()) + " items";

    // Kept in a member because the chooser must live until its asynchronous callback runs; a new
    // choice replaces the old one.
    fileChooser = std::make_unique<juce::FileChooser> (
        "Choose a folder to save " + description + " to",
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), juce::String(), useNativeFileChoosers);

    juce::Component::SafePointer<CurveLibraryPanel> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [safe, items] (const juce::FileChooser& chooser)
                              {
                                  const auto destination = chooser.getResult();
                                  // An empty result means the chooser was cancelled.
                                  if (safe != nullptr && destination != juce::File())
                                      safe->saveItems (items, destination);
                              });
}

void CurveLibraryPanel::saveItems (const juce::Array<juce::File>& items, const juce::File& destination)
{
    // An export written inside the library would itself become part of the library.
    if (library.isInsideLibrary (destination))
    {
        showMessage ("Save",
                     "Choose a folder outside the curves library (" + library.getRootFolder().getFullPathName() + ").");
        return;
    }

    int total = 0;
    juce::StringArray failures;
    for (const auto& item : items)
    {
        // Each item adds its saved curves and failures, so one message covers the whole selection.
        const auto report = exportItem (item, destination);
        total += report.savedCount;
        failures.addArray (report.failures);
    }

    if (! failures.isEmpty())
        showMessage ("Save", "Saved " + juce::String (total)
                                 + " curve(s). These could not be saved: " + failures.joinIntoString (", "));
    else
        showMessage ("Save", "Saved " + juce::String (total) + " curve(s) to " + destination.getFullPathName());
}

void CurveLibraryPanel::chooseLibraryFolder()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Choose the curves library folder", library.getRootFolder(),
                                                       juce::String(), useNativeFileChoosers);

    juce::Component::SafePointer<CurveLibraryPanel> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [safe] (const juce::FileChooser& chooser)
                              {
                                  const auto folder = chooser.getResult();
                                  // An empty result means the chooser was cancelled, and the root
                                  // stays unchanged.
                                  if (safe != nullptr && folder != juce::File())
                                      safe->library.setRootFolder (folder);
                              });
}

void CurveLibraryPanel::showMessage (const juce::String& messageTitle, const juce::String& text)
{
    // No callback: the message only needs to be seen.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::InfoIcon)
                                      .withTitle (messageTitle)
                                      .withMessage (text)
                                      .withButton ("OK")
                                      .withAssociatedComponent (getTopLevelComponent()),
                                  nullptr);
}

//==============================================================================
juce::Array<juce::File> CurveLibraryPanel::dragSetFor (const juce::File& dragged) const
{
    // Dragging a selected row moves the whole top-level selection; dragging an unselected row
    // moves only that row.
    if (getSelectedFiles().contains (dragged))
        return getSelectedTopLevelFiles();
    return { dragged };
}

void CurveLibraryPanel::moveDropped (const juce::File& dragged, const juce::File& target, int index)
{
    const auto items = dragSetFor (dragged);
    const auto moved = library.moveItems (items, target, index);
    // Partial failure is reported by count, and only the items that moved get selected.
    if (moved.size() < items.size())
        showMessage ("Move", juce::String (items.size() - moved.size()) + " item(s) could not be moved.");
    selectFiles (moved);
}

//==============================================================================
CurveLibraryPanel::CurveTreeItem::CurveTreeItem (CurveLibraryPanel& owner, const CurveNode& node)
    : panel (owner)
    , file (node.file)
    , isFolder (node.isFolder)
{
    // Builds the whole subtree at once from the library's nodes; addSubItem hands each child to
    // its parent item.
    for (const auto& child : node.children)
        addSubItem (new CurveTreeItem (panel, *child));
}

// Folders show an open arrow even when empty.
bool CurveLibraryPanel::CurveTreeItem::mightContainSubItems() { return isFolder; }

// Full paths keep names unique and let rebuildTree match openness across rebuilds.
juce::String CurveLibraryPanel::CurveTreeItem::getUniqueName() const { return file.getFullPathName(); }

void CurveLibraryPanel::CurveTreeItem::paintItem (juce::Graphics& g, int width, int height)
{
    const auto& library = panel.library;
    const auto state = library.getVisibilityState (file);
    const auto unreadable = ! isFolder && library.isUnreadable (file);
    // Centres the 12-pixel box, e.g. a 20-pixel row puts it at y = 4.
    const auto y = (float) ((height - 12) / 2);

    const juce::Rectangle<float> box (2.0f, y, 12.0f, 12.0f);
    g.setColour (boxFill);
    g.fillRoundedRectangle (box, 2.0f);
    // Unreadable files and folders holding no curves get a faded outline.
    if (! unreadable && state != CurveLibrary::VisibilityState::NoCurves)
        g.setColour (boxOutline);
    else
        g.setColour (boxOutlineInactive.withAlpha (0.5f));
    g.drawRoundedRectangle (box, 2.0f, 1.0f);

    if (state == CurveLibrary::VisibilityState::All)
    {
        juce::Path tick;
        tick.startNewSubPath (4.5f, y + 6.0f);
        tick.lineTo (7.0f, y + 9.0f);
        tick.lineTo (11.5f, y + 2.5f);
        g.setColour (tickColour);
        g.strokePath (tick, juce::PathStrokeType (1.8f));
    }
    else if (state == CurveLibrary::VisibilityState::Some)
    {
        g.setColour (tickColour);
        g.fillRect (5.0f, y + 5.0f, 6.0f, 2.0f);
    }

    auto textStart = 20;
    if (! isFolder)
    {
        const auto styleIndex = library.getStyleIndex (file);
        // A negative style index means the curve has no line style, so no sample line is drawn,
        // though the text keeps its place at 46.
        if (styleIndex >= 0)
            TrackingPlotLookAndFeel::drawLineSample (g, { 20.0f, (float) (height / 2) - 1.0f, 22.0f, 2.0f },
                                                     primaryText, dashPatternForStyle (styleIndex), 2.0f);
        textStart = 46;
    }

    g.setFont (juce::Font (rowFontHeight, isFolder ? juce::Font::bold : juce::Font::plain));
    g.setColour (unreadable ? secondaryText.withAlpha (0.45f) : (isFolder ? primaryText : secondaryText));
    g.drawText (displayNameOf (file), textStart, 0, width - 2 - textStart, height, juce::Justification::centredLeft,
                true);
}

void CurveLibraryPanel::CurveTreeItem::itemClicked (const juce::MouseEvent& e)
{
    // A popup click opens the menu; an ordinary click on the box toggles visibility, and elsewhere
    // it only selects.
    if (e.mods.isPopupMenu())
        panel.showContextMenu (file);
    else if (e.x <= boxHitWidth)
        panel.toggleVisibility (file);
}

void CurveLibraryPanel::CurveTreeItem::itemDoubleClicked (const juce::MouseEvent& e)
{
    // A double-click on the box does not rename, so quick clicks on the box only toggle it.
    if (e.x > boxHitWidth)
        panel.promptRename (file);
}

void CurveLibraryPanel::CurveTreeItem::itemSelectionChanged (bool) { panel.updateSelectionButtons(); }

juce::String CurveLibraryPanel::CurveTreeItem::getTooltip()
{
    if (! isFolder && panel.library.isUnreadable (file))
        return "This file could not be read: " + file.getFullPathName();
    return file.getFullPathName();
}

juce::var CurveLibraryPanel::CurveTreeItem::getDragSourceDescription()
{
    return juce::String (dragPrefix) + file.getFullPathName();
}

bool CurveLibraryPanel::CurveTreeItem::isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details)
{
    // Only folders take drops.
    if (! isFolder)
        return false;

    const auto dragged = fileFromDragDescription (details.description);
    if (dragged == juce::File())
        return false;

    // Refuses when any dragged folder is this folder or one of its ancestors, e.g. dragging A onto
    // A/B, so a folder can never move into itself.
    for (const auto& item : panel.dragSetFor (dragged))
        if (item.isDirectory() && (item == file || file.isAChildOf (item)))
            return false;
    return true;
}

void CurveLibraryPanel::CurveTreeItem::itemDropped (const juce::DragAndDropTarget::SourceDetails& details,
                                                    int insertIndex)
{
    const auto dragged = fileFromDragDescription (details.description);
    if (dragged == juce::File())
        return;

    // By default the drop goes into this folder at the tree's insert position.
    auto target = file;
    auto index = insertIndex;

    // The tree reads the middle of an open folder's row as "between its rows"; it means
    // "into this folder, at its end".
    if (auto* view = getOwnerView())
    {
        const auto dropY = details.localPosition.y;
        auto* row = dynamic_cast<CurveTreeItem*> (view->getItemAt (dropY));
        if (row != nullptr && row != this && row->isFolder)
        {
            const auto top = row->getItemPosition (true).getY();
            // A 20-pixel row gives quarter 5, so a drop between 5 and 15 pixels below the row's
            // top goes into that folder at its end (index −1).
            const auto quarter = row->getItemHeight() / 4;
            if (dropY > top + quarter && dropY < top + row->getItemHeight() - quarter
                && row->isInterestedInDragSource (details))
            {
                target = row->file;
                index = -1;
            }
        }
    }

    juce::Component::SafePointer<CurveLibraryPanel> safe (&panel);
    // Deferred so that a rebuild of the tree, which deletes this item, cannot happen inside this
    // item's own call.
    juce::MessageManager::callAsync (
        [safe, dragged, target, index]
        {
            if (safe != nullptr)
                safe->moveDropped (dragged, target, index);
        });
}
