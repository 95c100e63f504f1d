// The explorer's file view: the context menu's enabled states by the item's flag word, and the
// keys that act only on their release with exactly their modifiers.
#include <gtest/gtest.h>

#include "krexplorer/explorer/file-tree-view.h"

namespace {

TEST(FileTreeViewMenu, EnabledStatesFollowTheItemFlags) {
    // Open, Delete, Rename, Reload, Download, New Folder, Cut, Copy, Paste, Properties.
    const struct {
        const char* name;
        DWORD flags;
        bool on[10];
    } cases[] = {
        {"a file", 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"a folder", NER::kKrItemFolder, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"a server row",
         NER::kKrItemServer | NER::kKrItemRestricted | NER::kKrItemFolder,
         {1, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
        {"a server row refusing new items",
         NER::kKrItemServer | NER::kKrItemRestricted | NER::kKrItemNoNewItems,
         {1, 0, 0, 1, 1, 1, 1, 1, 0, 1}},
        {"a placeholder", NER::kKrItemPlaceholder, {1, 0, 0, 1, 1, 1, 0, 0, 0, 1}},
        {"a placeholder in a folder without folders",
         NER::kKrItemPlaceholder | NER::kKrItemNoFolders,
         {1, 0, 0, 1, 1, 0, 0, 0, 0, 1}},
        {"a command row", 0x200000 | NER::kKrItemNoNewItems, {1, 0, 0, 1, 1, 1, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool on[10];
        CFileTreeView::ContextMenuStates(c.flags, on);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(on[i], c.on[i]) << "entry " << i;
        EXPECT_EQ(CFileTreeView::IsRealItem(c.flags), c.on[6]);
    }
}

} // namespace
