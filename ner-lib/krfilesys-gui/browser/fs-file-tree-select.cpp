// The file tree's selection of several folders: a toggle, the one-location rule, the common root
// with the paths relative to it, and the notes that show them.
//
// Every chosen folder must lie on one disk or share. A check that would put the common root on
// an item that cannot be checked is refused with a message and undone, so the result stays the
// one before the check.
#include <algorithm>
#include <vector>

#include "krfilesys-gui/browser/fs-file-tree.h"

namespace NER {

namespace {

void Report(int line, const char16_t* expr) {
    NerAssertReport("FileTreeCtl", line, 0, expr, 0);
}

constexpr const char16_t* kRootNote = u"Multiple Selection Root, see checked items below";
constexpr const char16_t* kRefusalCaption = u"Selecting Multiple Folders";
constexpr const char16_t* kRefusalText =
    u"All selected folders must be located on one disk/share, not on many disks";

} // namespace

bool CFileTreeCtl::ToggleCheck(HTREEITEM ht) {
    bool bShown = false, bUndo = false;
    for (;;) {
        HTREEITEM location = GetRootOfItem(ht);
        HTREEITEM before = m_htCurLCA;
        if (bUndo) {
            // The refused check is taken back as a toggle of a checked item would clear it.
            SetCheckState(ht, FTS_SELBOX);
            SetChildrenCheckState(ht, FTS_SELBOX);
        } else {
            const int applied = ApplyTransition(ht);
            if (applied == -1)
                return true;
            if (applied == -2)
                return false;
        }
        m_htCurLCA = nullptr;
        RecalcSelection(location);
        if (!bShown && m_htCurLCA != nullptr && GetCheckState(m_htCurLCA) == FTS_FORBIDDEN) {
            bShown = true;
            bUndo = true;
            MessageBoxW(this->m_hWnd, kRefusalText, kRefusalCaption, MB_ICONERROR);
            continue;
        }
        HTREEITEM after = m_htCurLCA;
        if (before == after && before != nullptr) {
            UpdateItemNote(ht, before, GetCheckState(ht));
        } else {
            if (after != nullptr)
                MarkSelectionRoot(after);
            if (before != nullptr)
                UpdateItemNote(before, after, FTS_INVALID);
        }
        return true;
    }
}

bool CFileTreeCtl::RecalcSelection(HTREEITEM htServer) {
    m_lstChecked.RemoveAll();
    m_lstExcluded.RemoveAll();
    m_sCommonRoot.Empty();
    m_lstIncludedPaths.RemoveAll();
    m_lstExcludedPaths.RemoveAll();
    m_htCurLCA = nullptr;
    if (!CollectChecked(htServer)) {
        Report(__LINE__, u"rc");
        return false;
    }
    if (m_htCurLCA != nullptr) {
        if (!IsFolderItem(m_htCurLCA))
            m_htCurLCA = GetFolderOrSelf(m_htCurLCA);
        m_sCommonRoot = GetItemPath(m_htCurLCA);
    }
    auto relative = [this](const CNerList<HTREEITEM>& items, CNerList<CStringW>& paths) {
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            CStringW path = GetItemPath(items.GetNext(pos));
            if (!m_sCommonRoot.IsEmpty()) {
                if (path.Left(m_sCommonRoot.GetLength()) != m_sCommonRoot)
                    Report(__LINE__, u"_tcsncmp( sPath, m_sCommonRoot, m_sCommonRoot.GetLength() ) == 0");
                path = path.Mid(m_sCommonRoot.GetLength());
            }
            paths.AddTail(path);
        }
    };
    relative(m_lstChecked, m_lstIncludedPaths);
    relative(m_lstExcluded, m_lstExcludedPaths);
    return true;
}

bool CFileTreeCtl::CollectChecked(HTREEITEM ht) {
    if (!::IsWindow(this->m_hWnd))
        return false;
    if (ht == nullptr) {
        ht = reinterpret_cast<HTREEITEM>(::SendMessageW(m_ctrlTree.m_hWnd, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        if (ht == nullptr)
            return false;
    }
    auto visit = [this](HTREEITEM item) {
        const int state = GetCheckState(item);
        if (state == FTS_SELECTED)
            m_lstChecked.AddTail(item);
        else if (state == FTS_EXCLUDED)
            m_lstExcluded.AddTail(item);
        else
            return state;
        m_htCurLCA = GetCommonAncestor(m_htCurLCA, item);
        return state;
    };
    if (visit(ht) == FTS_EXCLUDED)
        return true;
    for (HTREEITEM child = GetTreeCtrl().GetChildItem(ht); child != nullptr;
         child = GetTreeCtrl().GetNextSiblingItem(child)) {
        if (IsFolderItem(child)) {
            if (!CollectChecked(child))
                Report(__LINE__, u"rc");
        } else {
            visit(child);
        }
    }
    return true;
}

HTREEITEM CFileTreeCtl::GetCommonAncestor(HTREEITEM a, HTREEITEM b) {
    if (a == nullptr)
        return b;
    if (b == nullptr || a == b)
        return a;
    auto chain = [this](HTREEITEM item) {
        std::vector<HTREEITEM> up;
        for (HTREEITEM cur = item; cur != nullptr && cur != TVI_ROOT; cur = GetParentItem(cur))
            up.push_back(cur);
        return std::vector<HTREEITEM>(up.rbegin(), up.rend());
    };
    const std::vector<HTREEITEM> ca = chain(a), cb = chain(b);
    HTREEITEM common = nullptr;
    for (size_t i = 0; i < ca.size() && i < cb.size() && ca[i] == cb[i]; ++i)
        common = ca[i];
    return common;
}

void CFileTreeCtl::MarkSelectionRoot(HTREEITEM htRoot) {
    if (htRoot == nullptr || !IsValidItem(htRoot)) {
        Report(__LINE__, u"htCurLCA && IsValidItem(htCurLCA)");
        return;
    }
    for (POSITION pos = m_lstChecked.GetHeadPosition(); pos != nullptr;)
        UpdateItemNote(m_lstChecked.GetNext(pos), htRoot, FTS_SELECTED);
    for (POSITION pos = m_lstExcluded.GetHeadPosition(); pos != nullptr;)
        UpdateItemNote(m_lstExcluded.GetNext(pos), htRoot, FTS_EXCLUDED);
    UpdateItemNote(htRoot, htRoot, FTS_INVALID);
}

void CFileTreeCtl::UpdateItemNote(HTREEITEM ht, HTREEITEM htRoot, int nState) {
    if (ht == nullptr || !IsValidItem(ht)) {
        Report(__LINE__, u"htCheck && IsValidItem(htCheck)");
        return;
    }
    if (ht == htRoot) {
        SetItemNote(ht, kRootNote, false);
        return;
    }
    if (nState == FTS_INVALID)
        nState = GetCheckState(ht);
    if (nState != FTS_SELECTED && nState != FTS_EXCLUDED) {
        SetItemNote(ht, CStringW(), false);
        return;
    }
    if (htRoot == nullptr || !IsValidItem(htRoot))
        Report(__LINE__, u"htCurLCA && IsValidItem(htCurLCA)");
    const CStringW path = GetItemPath(ht);
    const CStringW root = GetItemPath(htRoot);
    if (path.Left(root.GetLength()) != root)
        Report(__LINE__, u"StrLeftEq(sPath, sRoot)");
    CStringW note;
    note.Format(nState == FTS_SELECTED ? u"Include '%s'" : u"Exclude '%s'",
                path.Mid(root.GetLength()).GetString());
    SetItemNote(ht, note, false);
}

HTREEITEM CFileTreeCtl::EnsureCheckedPath(const CStringW& sServer, const CStringW& sPath, bool bExcluded) {
    HTREEITEM location = FindChildItem(TVI_ROOT, sServer, false);
    if (location == nullptr) {
        Report(__LINE__, u"ht");
        return nullptr;
    }
    if (!IsServerItem(location))
        Report(__LINE__, u"IsServerItem(ht)");
    if (sPath.IsEmpty())
        return location;
    const bool bCase = IsCaseSensitive(location);
    // The deepest row the tree has of the path, found as FindItemByPath finds rows, so that a
    // volume's row ("/boot" of "//boot/grub") is found and not made again by the name "".
    int cut = sPath.GetLength();
    HTREEITEM cur = FindItemBelow(location, sPath, bCase);
    while (cur == nullptr && cut > 0) {
        cut = std::max(sPath.Left(cut).ReverseFind(u'/'), 0);
        cur = FindItemBelow(location, sPath.Left(cut), bCase);
    }
    if (cur == location)
        cut = 0;
    CStringW rest = sPath.Mid(cut);
    CNerArray<CStringW> parts;
    if (cur == location && rest.StartsWith(u"//")) {
        // A volume without a row is named by its mount point as far as the path tells it: "/"
        // for "///tmp", else the first folder ("/boot" for "//boot/grub"), whose row then has
        // the path asked for.
        int end = rest.StartsWith(u"///") ? 2 : rest.FindChar(u'/', 2);
        if (end < 0)
            end = rest.GetLength();
        parts.Add(rest.Mid(1, end - 1));
        rest = rest.Mid(end);
    }
    SplitPath(rest, parts);
    for (size_t i = 0; i < parts.GetCount(); ++i) {
        HTREEITEM found = FindChildItem(cur, parts[i], bCase);
        if (found != nullptr) {
            cur = found;
            continue;
        }
        NerFileInfo info;
        info.m_sName = parts[i];
        if (i + 1 < parts.GetCount())
            info.SetIsFolder();
        else
            info.SetIsFile();
        FT_ITEMFLAGS none;
        none.n = 0;
        HTREEITEM created = InsertFileItem(info, CStringW(), CStringW(), none, cur, true, false);
        if (created == nullptr) {
            Report(__LINE__, u"ht");
            return nullptr;
        }
        cur = created;
        // Only the remembered item carries the state: a folder made on the way and checked too
        // would come back from the next recount as one more chosen folder.
        if (i + 1 == parts.GetCount())
            SetCheckState(cur, bExcluded ? FTS_EXCLUDED : FTS_SELECTED);
    }
    return cur;
}

} // namespace NER
