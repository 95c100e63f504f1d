// How the file view's tree grows: a folder expanded by the user is listed on the queue, a server
// item not connected yet is connected; the results of the three browse tasks go into the tree;
// after a root connects, the tree is expanded down to the requested folder (and, choosing
// several folders, to each chosen and excluded one) through the expansion queue, one listing at
// a time.
//
// The result handlers make no file-system call that could meet a task on the queue thread: owner
// texts come with the listing, read by the task itself.
#include "krfilesys-gui/browser/fs-file-view.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>
#include <memory>
#include <string>

#include "krfilesys-gui/browser/fs-file-view-texts.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

constexpr const char* kSource = "fs-file-view-expand";

void Check(int line, const char16_t* pszExpr) {
    NerAssertReport(kSource, line, 0, pszExpr, 1);
}

// The error kinds after which the account is signed in again: authentication failed, and saved
// tokens rejected (with "re-Browse" in the text).
constexpr DWORD kErrKindAuthFailed = 3;
constexpr DWORD kErrKindTokensRejected = 2;

// Where the tree keeps the description of a server item connected at the top.
constexpr int kDescriptionColumn = 3;

HTREEITEM ItemOf(const CAsyncTask* pTask) {
    return reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(pTask->m_item));
}

// The name a server item gets for a URL: what the tree shows never carries a password.
CStringW ServerName(const CStringW& sUrl) {
    return NerMaskUrlPasswords(sUrl);
}

// Keeps the rows of the longest names seen (a name's width follows its length closely enough
// to find the widest among them). Of names of one length the one that sorts first is kept, so
// the rows kept are those of the same names in whatever order they came.
constexpr size_t kMeasuredRows = 16;
bool Longer(const CMeasuredRow& a, const CMeasuredRow& b) {
    return a.length != b.length ? a.length > b.length : a.name.Compare(b.name) < 0;
}
void KeepLongest(std::vector<CMeasuredRow>& longest, const NerFileInfo& item, HTREEITEM ht) {
    const CStringW& shown = item.m_sDisplay.IsEmpty() ? item.m_sName : item.m_sDisplay;
    CMeasuredRow row{shown.GetLength(), item.m_sName, ht};
    if (longest.size() < kMeasuredRows) {
        longest.push_back(std::move(row));
        return;
    }
    auto last = std::min_element(longest.begin(), longest.end(),
                                 [](const CMeasuredRow& a, const CMeasuredRow& b) { return Longer(b, a); });
    if (Longer(row, *last))
        *last = std::move(row);
}

// A local folder's rows take their icons from the listed records (links, devices, the tops of
// mounted file systems), as the items themselves would show them; a share of another computer
// has no such icons here.
bool TakesLocalIcons(const KrFileSysPtr& fs, const CStringW& sItemPath) {
    return fs->GetFSpropBool(kKrPropWindowsSemantics) && !fs->MakeTargetPath(sItemPath).StartsWith(u"//");
}

bool StartsWithNoCase(const CStringW& sText, const CStringW& sPrefix) {
    CStringW rest;
    return NerStripPrefixNoCase(sText, sPrefix, rest);
}

} // namespace

CStringW CFileViewBase::SplitLastPathComponent(CStringW& sPath) {
    if (sPath.IsEmpty()) {
        Check(__LINE__, u"!sPath.IsEmpty()");
        return CStringW();
    }
    bool bFound = false;
    const int at = FindLastPathSeparator(sPath, bFound);
    if (!bFound) {
        CStringW whole = sPath;
        sPath.Empty();
        return whole;
    }
    CStringW last = sPath.Mid(at + 1);
    sPath = sPath.Left(at);
    return last;
}

int CFileViewBase::FindLastPathSeparator(const CStringW& sPath, bool& bFound) {
    for (int i = sPath.GetLength() - 1; i >= 0; --i) {
        if (sPath[i] == u'/') {
            bFound = true;
            return i;
        }
    }
    bFound = false;
    return 0;
}

// --- expansion by the user -------------------------------------------------------------------

LRESULT CFileViewBase::OnItemExpanding(int, NMHDR* pnmh, BOOL&) {
    if (pnmh->hwndFrom != m_tree.m_ctrlTree.m_hWnd && pnmh->hwndFrom != m_tree.m_hWnd)
        Check(__LINE__, u"pnmh->hwndFrom == tree");
    auto* pntv = reinterpret_cast<NMTREEVIEWW*>(pnmh);
    HTREEITEM ht = pntv->itemNew.hItem;
    if (ht == nullptr) {
        Check(__LINE__, u"pntv->itemNew.hItem");
        return 0;
    }
    WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
    HTREEITEM prev = tree.GetSelectedItem();
    tree.SelectItem(ht);
    OnSelChanged(ht, prev);

    if ((pntv->action & TVE_EXPAND) == 0 || m_tree.IsExpandedOnce(ht) || m_tree.IsListed(ht))
        return 0;
    FT_ITEMFLAGS flags;
    if (!m_tree.GetItemFlags(ht, flags))
        return 0;
    HTREEITEM server = m_tree.GetRootOfItem(ht);
    auto* pair = m_ServerItems.Lookup(server);
    if (flags.f.m_bServerLink) {
        if (pair != nullptr)
            m_CurConn = pair->m_value.location;
        CStringW sIgnored;
        Connect(sIgnored);
        return 0;
    }
    KrFileSysPtr fs;
    if (pair != nullptr)
        fs = pair->m_value.m_fs;
    // While a task of the view is out its file system may be in use on the queue thread, so
    // the connected state is not asked then: a file system that has gone away fails the
    // listing, which says so in the item's note.
    if (flags.f.m_bServer && (!fs || (!IsBusy() && !fs->IsConnected()))) {
        HideInfo();
        ReconnectServer(ht);
        return 0;
    }
    if (!fs) {
        Check(__LINE__, u"fs");
        return 0;
    }
    // The file system knows a folder below a volume by its own path ("/tmp"), not the tree's
    // ("///tmp"); a row that has none (a volume whose name is no plain path) is not listed.
    CStringW sPath;
    if (!m_tree.GetItemListPath(ht, sPath))
        return 1;
    AddStatusItem(ht, KrFileViewText(kKrIdsStatusExpanding));
    CStringW sErr;
    if (QueueListing(ht, sPath, false, fs, sErr))
        return 0;
    Check(__LINE__, u"rc");
    RemoveStatusItem(ht);
    return 1;
}

// --- a folder listed ---------------------------------------------------------------------------

bool CFileViewBase::QueueListing(HTREEITEM ht, const CStringW& sPath, bool bSelectAfter, const KrFileSysPtr& fs,
                                 CStringW& sErr) {
    auto* pTask = new CListDirTask(fs, sPath, bSelectAfter ? 1 : 0, m_pProgress);
    pTask->m_hParentWnd = m_hWnd;
    pTask->m_item = reinterpret_cast<uintptr_t>(ht);
    pTask->m_bReadOwners = m_tree.FindColumn(FT_COL_OWNER) >= 0;
    pTask->m_pFeed = std::make_shared<CListingFeed>();
    auto listing = std::make_unique<CListingInFlight>();
    listing->feed = pTask->m_pFeed;
    listing->item = ht;
    listing->path = sPath;
    listing->fs = fs;
    listing->bReadOwners = pTask->m_bReadOwners;
    if (!QueueTask(pTask, kKrMsgFolderListed, 0, sErr)) {
        delete pTask;
        return false;
    }
    m_Listings.push_back(std::move(listing));
    return true;
}

CListingInFlight* CFileViewBase::FindListing(const CListingFeed* pFeed) {
    for (const auto& listing : m_Listings)
        if (listing->feed.get() == pFeed)
            return listing.get();
    return nullptr;
}

LRESULT CFileViewBase::OnFolderPart(UINT, WPARAM, LPARAM lParam, BOOL&) {
    CListingInFlight* pListing = FindListing(reinterpret_cast<const CListingFeed*>(lParam));
    if (pListing != nullptr)
        TakeListingParts(*pListing, false);
    return 0;
}

void CFileViewBase::TakeListingParts(CListingInFlight& listing, bool bAll) {
    // Rows a turn once the first part is shown: a few pages' worth of work, not a folder's.
    constexpr size_t kRowsATurn = 8192;
    const bool bFirst = !listing.bStarted;
    bool bMore = false;
    std::vector<std::unique_ptr<CListingFeed::Part>> parts =
        listing.feed->Take(bAll ? SIZE_MAX : bFirst ? 1 : kRowsATurn, bMore);
    if (bMore && !bAll)
        ::PostMessageW(m_hWnd, kKrMsgFolderPart, 0, reinterpret_cast<LPARAM>(listing.feed.get()));
    if (parts.empty() || !listing.fs || !m_tree.IsValidItem(listing.item))
        return;
    HTREEITEM ht = listing.item;
    if (bFirst) {
        listing.bStarted = true;
        // Listed meanwhile by another listing of the same folder: its rows stand.
        if (m_tree.IsListed(ht))
            return;
        listing.bOwned = true;
        RemoveStatusItem(ht);
        const CStringW full = listing.fs->MakeFullPath(listing.path);
        listing.bShowHidden = !(full.StartsWith(u"~") || full.Find(u"file:///~") >= 0);
        listing.bLocalIcons = TakesLocalIcons(listing.fs, listing.path);
        // Listed from now on: an expansion of the item while the rest comes lists it no second time.
        m_tree.SetListed(ht, true);
    }
    if (!listing.bOwned)
        return;
    WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
    // The turn's parts go in as one batch: one sort and one pass over the rows shown, not one
    // for each block the folder was read in.
    std::vector<CListingRows::Entry> batch;
    for (auto& part : parts) {
        KeepListedItems(listing, part->items, part->owners, batch);
        listing.parts.push_back(std::move(part));
    }
    ::SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    AddListingRows(listing, batch, listing.longest);
    ::SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    if (bFirst) {
        listing.nWidthBefore = m_tree.GetColumnWidth(0);
        listing.nWidthFirst = FitNameColumn(listing.longest);
    }
    if (bFirst) {
        tree.Expand(ht, TVE_EXPAND);
        // The first page now, not after the messages of the parts still to come.
        ::UpdateWindow(tree);
    }
}

int CFileViewBase::FitNameColumn(const std::vector<CMeasuredRow>& longest, int nFrom) {
    // Sized to the new rows only: the rows above kept their width, and measuring every row of a
    // big folder after each turn costs more than the listing itself.
    CNerArray<HTREEITEM> measured;
    for (const CMeasuredRow& entry : longest)
        measured.Add(entry.ht);
    return m_tree.FitColumnToItems(0, measured, nFrom);
}

void CFileViewBase::KeepListedItems(const CListingInFlight& listing, const CNerList<NerFileInfo>& items,
                                    const CNerMap<CStringW, CStringW>& owners,
                                    std::vector<CListingRows::Entry>& batch) {
    const CNerMap<CStringW, CStringW>* pOwners =
        listing.bReadOwners && owners.GetCount() > 0 ? &owners : nullptr;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        const bool bFileLike = item.m_bFile || (item.m_bLink && !m_bLinksAsFolders);
        if (bFileLike && !m_bShowFiles)
            continue;
        if ((item.m_nAttrs & (kNerAttrHidden | kNerAttrSystem)) != 0 && !listing.bShowHidden)
            continue;
        if (m_pfnAccept != nullptr && !m_pfnAccept(item, listing.fs))
            continue;
        batch.push_back(CListingRows::Entry{&item, pOwners});
    }
}

void CFileViewBase::AddListingRows(CListingInFlight& listing, std::vector<CListingRows::Entry>& batch,
                                   std::vector<CMeasuredRow>& longest) {
    FT_ITEMFLAGS none;
    none.n = 0;
    CStringW owner;
    // The rows of a batch share their parent: its facts are asked once, not by a message for each row.
    const CFileTreeCtl::ParentFacts parent = m_tree.GetParentFacts(listing.item);
    // Each new row goes after the last row not after it in the view's order: a batch costs its
    // own rows' insertions and a search among the rows shown, not a walk of them.
    listing.rows.Merge(batch, m_pfnCompare, [&](const CListingRows::Entry& entry, HTREEITEM htAfter) {
        const NerFileInfo* item = entry.item;
        owner.Empty();
        if (entry.owners != nullptr)
            entry.owners->Lookup(item->m_sName, owner);
        const bool bHasChildren = m_bLinksAsFolders ? item->m_bFolder : item->IsFolderNotLink();
        const int image =
            listing.bLocalIcons ? m_tree.GetLocalIconIndex(*item) : m_tree.GetFileIconIndex(*item);
        HTREEITEM added = m_tree.InsertItemWithIcon(*item, owner, image, none, listing.item, &parent,
                                                    bHasChildren, htAfter);
        if (added == nullptr) {
            Check(__LINE__, u"ht");
            return added;
        }
        KeepLongest(longest, *item, added);
        return added;
    });
}

LRESULT CFileViewBase::OnFolderListed(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    CQueuedTask* pRecord = nullptr;
    if (!TakeFinishedTask(wParam, lParam, pRecord))
        return 0;
    // The record (and with it the listing and the owners) is kept to the end of the handler
    // instead of being copied: a big folder's listing is not duplicated.
    std::unique_ptr<CQueuedTask> record(pRecord);
    auto* pTask = static_cast<CListDirTask*>(record->m_pTask);
    const bool bOk = pTask->m_bResult;
    KrFileSysPtr fs = pTask->m_fs;
    const bool bSelectAfter = pTask->m_nCallerFlag != 0;
    HTREEITEM ht = ItemOf(pTask);
    const CStringW listedPath = pTask->m_sPath;
    // The listing's state leaves the view with this handler, whatever it finds.
    std::unique_ptr<CListingInFlight> listing;
    for (auto it = m_Listings.begin(); it != m_Listings.end(); ++it) {
        if ((*it)->feed == pTask->m_pFeed) {
            listing = std::move(*it);
            m_Listings.erase(it);
            break;
        }
    }
    if (ht == nullptr) {
        Check(__LINE__, u"false");
        return 0;
    }
    RemoveStatusItem(ht);
    if (!m_tree.IsValidItem(ht)) {
        Check(__LINE__, u"false");
        return 0;
    }
    if (!bOk)
        m_tree.SetItemNote(ht, NerMaskUrlPasswords(pTask->m_sError), true);
    else if (m_tree.HasErrorNote(ht))
        m_tree.SetItemNote(ht, CStringW(), false);
    if (!bOk)
        pTask->m_listing.RemoveAll();

    if (listing && bOk)
        TakeListingParts(*listing, true);
    const bool bFromParts = listing && listing->bOwned;
    bool bInserted = bFromParts;
    if (bFromParts && !bOk) {
        // A listing that failed shows its error and no rows, as one that failed before any part.
        WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
        ::SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
        for (const CListingRows::Row& row : listing->rows.Rows())
            tree.DeleteItem(row.ht);
        ::SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    } else if (bFromParts) {
        // The first part's fit undone, unless the width changed since (another folder's rows, a
        // drag of the header): the longest of the whole folder are measured from the width before.
        const bool bOwnWidth = listing->nWidthFirst >= 0 && m_tree.GetColumnWidth(0) == listing->nWidthFirst;
        FitNameColumn(listing->longest, bOwnWidth ? listing->nWidthBefore : -1);
    }
    if (!bFromParts && !m_tree.IsListed(ht) && fs) {
        // No part came: an empty folder, a failure, or a task without a feed, whose listing is
        // the one part.
        CStringW itemPath;
        if (!m_tree.GetItemListPath(ht, itemPath))
            itemPath = m_tree.GetItemPath(ht);
        if (m_tree.IsCaseSensitive(ht)) {
            if (itemPath != listedPath)
                Check(__LINE__, u"sPath == sListedDir");
        } else if (itemPath.CompareNoCase(listedPath) != 0) {
            Check(__LINE__, u"sPath.CompareNoCase(sListedDir) == 0");
        }
        CListingInFlight whole;
        whole.item = ht;
        whole.fs = fs;
        whole.bOwned = true;
        whole.bReadOwners = pTask->m_bReadOwners;
        const CStringW full = fs->MakeFullPath(listedPath);
        whole.bShowHidden = !(full.StartsWith(u"~") || full.Find(u"file:///~") >= 0);
        whole.bLocalIcons = TakesLocalIcons(fs, itemPath);
        WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
        ::SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
        std::vector<CMeasuredRow> longest;
        std::vector<CListingRows::Entry> batch;
        KeepListedItems(whole, pTask->m_listing, pTask->m_owners, batch);
        AddListingRows(whole, batch, longest);
        ::SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
        FitNameColumn(longest);
        m_tree.SetListed(ht, true);
        tree.Expand(ht, TVE_EXPAND);
        bInserted = true;
    }
    if (bInserted && bSelectAfter)
        RevealListed(ht);
    listing.reset();
    record.reset();
    ContinueExpansion(ht, fs);
    return 0;
}

void CFileViewBase::ContinueExpansion(HTREEITEM htListed, const KrFileSysPtr& fs) {
    if (!fs)
        return;
    const CStringW rootUrl = ServerName(fs->MakeFullUrl(CStringW()));
    for (;;) {
        if (m_ExpandQueue.IsEmpty()) {
            if (m_bMultiSelect)
                RestoreSelection(rootUrl);
            // A row the user chose while the way was listed stays the current one, which the
            // window's controls and info follow: the folder the listing went to is only opened.
            const HTREEITEM chosen = UserChosenRow(htListed);
            m_htCurrent = chosen != nullptr && m_tree.IsRealItem(chosen) ? chosen : htListed;
            ShowSelectionInfo(false);
            if (m_bExpandingToPath) {
                m_bExpandingToPath = false;
                NerMainLog().Printf(u"CFileViewBase: expanded to %s\n",
                                    ServerName(fs->MakeFullUrl(m_tree.GetItemPath(htListed))));
            }
            return;
        }
        const CExpandEntry entry = m_ExpandQueue.RemoveHead();
        HTREEITEM ht = m_tree.FindItemByPath(rootUrl, entry.path);
        if (ht == nullptr) {
            // A missing folder with a missing folder of the queue below it: the deeper one is
            // shown, named by all of the missing part, so one red item stands for the path.
            if (!entry.m_fi.m_bFolder && !m_ExpandQueue.IsEmpty()) {
                CStringW below;
                if (NerStripPrefixNoCase(m_ExpandQueue.GetHead().path, entry.path + u"/", below) &&
                    !below.IsEmpty())
                    continue;
            }
            HTREEITEM parent = htListed;
            CStringW rest;
            while (parent != nullptr) {
                if (NerStripPrefixNoCase(entry.path, m_tree.GetItemPath(parent) + u"/", rest))
                    break;
                if (m_tree.IsServerItem(parent)) {
                    parent = nullptr;
                    break;
                }
                parent = m_tree.GetParentItem(parent);
            }
            // Not below the server item the listing belongs to: nothing to place it under.
            if (parent == nullptr || rest.IsEmpty())
                continue;
            NerFileInfo info = entry.m_fi;
            info.m_sName = rest;
            // A view of folders names a folder whether it is there or not (a file typed there
            // was cut to its parent before): the one asked for and missing is the folder to be
            // made, and the one chosen. Shown as a file and left unselected, the nearest
            // ancestor stayed chosen and a side got the folder above the one typed.
            const bool bToBeMade =
                entry.m_bAsked && !m_bShowFiles && !info.m_bFolder && !info.m_bFile && !info.m_bLink;
            if (bToBeMade)
                info.SetIsFolder();
            FT_ITEMFLAGS flags;
            flags.n = 0;
            flags.f.m_bErrorNote = 1;
            const bool bHasChildren =
                !bToBeMade && (m_bLinksAsFolders ? info.m_bFolder : info.IsFolderNotLink());
            ht = m_tree.InsertFileItem(info, CStringW(), CStringW(), flags, parent, bHasChildren, false);
            if (ht == nullptr) {
                Check(__LINE__, u"ht");
                continue;
            }
            m_bTreeChanged = true;
            if (bToBeMade) {
                // A folder without a listing to expand: nothing below it yet.
                if (m_tree.GetItemFlags(ht, flags)) {
                    flags.f.m_bFolder = 1;
                    m_tree.SetItemFlags(ht, flags);
                }
                RevealItem(ht);
                htListed = ht;
            }
            if (!bHasChildren)
                continue;
        } else if (m_tree.IsListed(ht) || entry.list == 0) {
            continue;
        }
        ListExpansionEntry(ht, entry.path, fs);
        return;
    }
}

bool CFileViewBase::ListExpansionEntry(HTREEITEM ht, const CStringW& sPath, const KrFileSysPtr& fs) {
    AddStatusItem(ht, KrFileViewText(kKrIdsStatusListing));
    RevealListed(ht);
    CStringW sErr;
    return QueueListing(ht, sPath, true, fs, sErr);
}

void CFileViewBase::RestoreSelection(const CStringW& sRootUrl) {
    HTREEITEM htRoot = m_tree.FindItemByPath(m_sRootUrl, m_tree.m_sCommonRoot);
    if (htRoot == nullptr)
        Check(__LINE__, u"htRoot");
    else
        m_tree.UpdateItemNote(htRoot, htRoot, FTS_INVALID);
    // Folders before the folders below them: the grey state a folder gives its children must
    // not overwrite a chosen or excluded folder below it (an included folder inside an excluded
    // one would otherwise be lost from the selection).
    std::map<std::u16string, bool> marks; // path -> excluded
    auto collect = [&marks, this](const CNerList<CStringW>& paths, bool bExcluded) {
        for (POSITION pos = paths.GetHeadPosition(); pos != nullptr;) {
            CStringW path = m_tree.m_sCommonRoot + paths.GetNext(pos);
            if (path.GetLength() > 1 && path.EndsWith(u"/"))
                path = path.Left(path.GetLength() - 1);
            marks[std::u16string(path.GetString(), static_cast<size_t>(path.GetLength()))] = bExcluded;
        }
    };
    collect(m_tree.m_lstIncludedPaths, false);
    collect(m_tree.m_lstExcludedPaths, true);
    for (const auto& [key, bExcluded] : marks) {
        const CStringW path(key.data(), static_cast<int>(key.size()));
        HTREEITEM ht = m_tree.FindItemByPath(sRootUrl, path);
        if (ht != nullptr) {
            const int nState = bExcluded ? FTS_EXCLUDED : FTS_SELECTED;
            m_tree.SetCheckState(ht, nState);
            m_tree.SetChildrenCheckState(ht, bExcluded ? FTS_GRAYEXCL : FTS_GRAYSEL);
            if (htRoot != nullptr)
                m_tree.UpdateItemNote(ht, htRoot, nState);
        } else {
            m_tree.EnsureCheckedPath(sRootUrl, path, bExcluded);
            m_bTreeChanged = true;
        }
    }
}

bool CFileViewBase::ExpandToPath(const CStringW& sPath, HTREEITEM htServer, CStringW& sErr) {
    m_tree.m_sCommonRoot = sPath;
    auto* pair = m_ServerItems.Lookup(htServer);
    if (pair == nullptr || !pair->m_value.m_fs) {
        Check(__LINE__, u"nfo.m_fs");
        sErr = u"nothing to expand";
        return false;
    }
    m_CurConn = pair->m_value.location;
    KrFileSysPtr fs = pair->m_value.m_fs;

    // Ordinal order puts every folder before the folders below it.
    std::map<std::u16string, uint8_t> keys;
    auto addPrefixes = [&keys](const CStringW& path, bool bLast) {
        const std::u16string p(path.GetString(), static_cast<size_t>(path.GetLength()));
        size_t at = 0;
        while (at < p.size()) {
            size_t slash = p.find(u'/', at);
            const size_t end = slash == std::u16string::npos ? p.size() : slash;
            if (end > at && (bLast || end < p.size()))
                keys[p.substr(0, end) + u"/"] = 1;
            if (slash == std::u16string::npos)
                break;
            at = slash + 1;
        }
    };
    addPrefixes(sPath, true);
    if (m_bMultiSelect) {
        auto addChosen = [&](const CNerList<CStringW>& paths) {
            for (POSITION pos = paths.GetHeadPosition(); pos != nullptr;) {
                CStringW full = sPath + paths.GetNext(pos);
                if (full.EndsWith(u"/"))
                    full = full.Left(full.GetLength() - 1);
                addPrefixes(full, false);
                keys[std::u16string(full.GetString(), static_cast<size_t>(full.GetLength()))] = 0;
            }
        };
        addChosen(m_tree.m_lstIncludedPaths);
        addChosen(m_tree.m_lstExcludedPaths);
    }
    m_sRootUrl = ServerName(fs->MakeFullUrl(CStringW()));
    WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
    if (m_tree.IsListed(htServer)) {
        tree.Expand(htServer, TVE_EXPAND);
        tree.SelectItem(htServer);
    } else {
        keys[u"/"] = 1;
    }

    CStringW asked = sPath;
    while (asked.EndsWith(u"/"))
        asked = asked.Left(asked.GetLength() - 1);
    m_ExpandQueue.RemoveAll();
    for (const auto& [key, list] : keys) {
        CExpandEntry entry;
        entry.path = CStringW(key.data(), static_cast<int>(key.size()));
        if (entry.path.EndsWith(u"/"))
            entry.path = entry.path.Left(entry.path.GetLength() - 1);
        DWORD eInfo = 0;
        CStringW sInfo;
        if (!fs->GetInfo(entry.path, entry.m_fi, eInfo, sInfo))
            entry.m_fi.Clear();
        if (entry.path.IsEmpty())
            entry.m_fi.SetIsFolder(); // the root stands whatever its information says
        entry.list = list;
        entry.m_bAsked = entry.path == asked;
        m_ExpandQueue.AddTail(entry);
    }
    if (m_ExpandQueue.IsEmpty()) {
        Check(__LINE__, u"false");
        sErr = u"nothing to expand";
        return false;
    }

    AddStatusItem(htServer, KrFileViewText(kKrIdsStatusListing));
    RevealItem(htServer);
    const CExpandEntry first = m_ExpandQueue.RemoveHead();
    if (!first.m_fi.IsFolderNotLink())
        Check(__LINE__, u"item_to_list.m_fi.IsFolderNotLink()");
    // A server item listed already gets its first listing attached to the entry's own item,
    // so that the result handler lists that folder instead of finding the server item listed.
    HTREEITEM htFirst = htServer;
    if (m_tree.IsListed(htServer)) {
        HTREEITEM own = m_tree.FindItemByPath(m_sRootUrl, first.path);
        if (own != nullptr && own != htServer) {
            RemoveStatusItem(htServer);
            AddStatusItem(own, KrFileViewText(kKrIdsStatusListing));
            htFirst = own;
        }
    }
    m_bExpandingToPath = QueueListing(htFirst, first.path, true, fs, sErr);
    return m_bExpandingToPath;
}

// --- a root connected ----------------------------------------------------------------------------

LRESULT CFileViewBase::OnRootConnected(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    CQueuedTask* pRecord = nullptr;
    if (!TakeFinishedTask(wParam, lParam, pRecord))
        return 0;
    auto* pTask = static_cast<CRootConnectTask*>(pRecord->m_pTask);
    const bool bOk = pTask->m_bResult;
    const DWORD nErrKind = pTask->m_nErrKind;
    const CStringW sError = pTask->m_sError;
    const CStringW url = pTask->m_location.m_Eff_Conn.m_sUrl;
    KrFileSysPtr fs = pTask->m_fs;
    HTREEITEM ht = ItemOf(pTask);
    const bool bRootValid = pTask->m_bRootValid;
    const NerFileInfo rootInfo = pTask->m_rootInfo;
    const NerFileInfo folderInfo = pTask->m_folderInfo;
    CStringW path = pTask->m_sRelPath;
    delete pRecord;
    HideInfo();
    RemoveStatusItem(ht);

    if (bOk && fs) {
        if (ht != TVI_ROOT && m_tree.IsValidItem(ht) && bRootValid && rootInfo.m_nVolFlags != 0) {
            FT_ITEMFLAGS flags;
            if (m_tree.GetItemFlags(ht, flags)) {
                flags.f.m_bNoFiles = (rootInfo.m_nVolFlags & 1) ? 1 : 0;
                flags.f.m_bNoFolders = (rootInfo.m_nVolFlags & 2) ? 1 : 0;
                flags.f.m_bNoSelect = (rootInfo.m_nVolFlags & 3) ? 1 : 0;
                m_tree.SetItemFlags(ht, flags);
            }
        }
        const bool bNoCase = !fs->GetFSpropBool(kKrPropCaseSensitive);
        if (ht == TVI_ROOT) {
            // The root's information as the task read it on the queue thread (a root that a
            // store cannot describe, the top of a share server, counts as a plain folder
            // there): asking again here would be a call into the store on the window thread.
            if (!bRootValid) {
                ShowError(NerMaskUrlPasswords(sError));
                return 0;
            }
            NerFileInfo info = rootInfo;
            const CStringW rootUrl = fs->MakeFullUrl(CStringW());
            info.m_sName = ServerName(rootUrl);
            info.SetIsFolder();
            const CStringW native =
                fs->GetFSpropBool(kKrPropWindowsSemantics) ? fs->MakeTargetPath(CStringW()) : CStringW();
            ht = m_tree.InsertServerItem(info, native, KrFindFileSysIndexByUrl(rootUrl), bNoCase, false);
            if (ht != nullptr) {
                m_tree.GetTreeCtrl().SetItemState(ht, TVIS_SELECTED | TVIS_EXPANDEDONCE,
                                                  TVIS_SELECTED | TVIS_EXPANDEDONCE);
                m_tree.MarkItem(ht, true, true);
                if (m_tree.ColumnCount() > kDescriptionColumn)
                    m_tree.SetItemText(ht, kDescriptionColumn,
                                       NerMaskUrlPasswords(fs->m_sRootText).GetString());
            }
        }
        FT_ITEMFLAGS flags;
        if (ht == nullptr || !m_tree.IsValidItem(ht) || !m_tree.GetItemFlags(ht, flags)) {
            Check(__LINE__, u"false");
            return 0;
        }
        if (!flags.f.m_bServer)
            Check(__LINE__, u"ft.f.m_bServer");
        flags.f.m_bNoCase = bNoCase ? 1 : 0;
        m_tree.SetItemFlags(ht, flags);
        ServerItemInfo& record = m_ServerItems[ht];
        record.m_fs = fs;
        record.location = m_CurConn;
        if (folderInfo.m_bFile && !folderInfo.m_bFolder && !path.IsEmpty())
            SplitLastPathComponent(path);
        CStringW sErr;
        if (!ExpandToPath(path, ht, sErr))
            ShowError(sErr);
        m_bTreeChanged = false;
        return 0;
    }

    if (nErrKind == kErrKindAuthFailed ||
        (nErrKind == kErrKindTokensRejected && sError.Find(u"re-Browse") >= 0)) {
        KrConnectInfo account;
        CStringA sKeyA;
        KrAccountKeyFromConn(m_CurConn.m_Eff_Conn, account, sKeyA);
        m_CurConn.m_Eff_Conn.m_sUrl = account.m_sUrl;
        auto* pList = new CListServersTask(m_CurConn, m_pProgress);
        pList->m_hParentWnd = m_hWnd;
        pList->m_item = reinterpret_cast<uintptr_t>(TVI_ROOT);
        CStringW sErr;
        if (!QueueTask(pList, kKrMsgServersListed, 0, sErr))
            delete pList;
        return 0;
    }
    if (ht == TVI_ROOT && OfferTrust(sError))
        return 0;
    CStringW message;
    message.Format(u"Cannot connect to %s: %s", NerMaskUrlPasswords(url), NerMaskUrlPasswords(sError));
    ShowError(message);
    if (ht != nullptr && ht != TVI_ROOT) {
        if (!m_tree.ResetFolderItem(ht, true, true))
            Check(__LINE__, u"rc2");
        m_tree.SetItemNote(ht, NerMaskUrlPasswords(sError), true);
    }
    return 0;
}

// --- servers listed ----------------------------------------------------------------------------

LRESULT CFileViewBase::OnServersListed(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    CQueuedTask* pRecord = nullptr;
    if (!TakeFinishedTask(wParam, lParam, pRecord))
        return 0;
    std::unique_ptr<CQueuedTask> record(pRecord);
    auto* pTask = static_cast<CListServersTask*>(record->m_pTask);
    const bool bOk = pTask->m_bResult;
    const CStringW url = pTask->m_location.m_Eff_Conn.m_sUrl;
    if (bOk && pTask->m_fs) {
        KrFileSys* target = pTask->m_fs->GetTargetFileSys();
        static_cast<KrConnectInfo&>(m_CurConn.m_Eff_Conn) =
            target != nullptr ? target->m_Conn : pTask->m_fs->m_Conn;
    }
    RemoveStatusItem(TVI_ROOT);
    if (!bOk) {
        CStringW message;
        message.Format(u"Cannot get Server List %s: %s", NerMaskUrlPasswords(url),
                       NerMaskUrlPasswords(pTask->m_sError));
        ShowWarning(message);
        return 0;
    }
    if (pTask->m_servers.IsEmpty()) {
        ShowWarning(StartsWithNoCase(url, u"mtp://")
                        ? CStringW(u"No MTP devices are detected.")
                        : CStringW(u"No Computers are registered for this User."));
        return 0;
    }
    KrFileSys* proto = KrFindFileSysByUrl(url);
    const int nKind = KrFindFileSysIndexByUrl(url);
    const bool bNative = proto != nullptr && proto->GetFSpropBool(kKrPropWindowsSemantics);
    const bool bNoCase = proto == nullptr || !proto->GetFSpropBool(kKrPropCaseSensitive);
    HTREEITEM first = nullptr;
    for (POSITION pos = pTask->m_servers.GetHeadPosition(); pos != nullptr;) {
        const KrConnectInfo& server = pTask->m_servers.GetNext(pos);
        CStringW part, path, sErr;
        if (!KrBreakUrl(server.m_sUrl, part, path, sErr)) {
            Check(__LINE__, u"rc");
            continue;
        }
        NerFileInfo info;
        info.m_sName = ServerName(part);
        info.m_sDisplay = server.m_sDisplayName;
        info.m_sComment = server.m_sComment;
        info.SetIsFolder();
        const CStringW native = bNative ? KrPathToUrl(part) : CStringW();
        HTREEITEM ht = m_tree.InsertServerItem(info, native, nKind, bNoCase, false);
        if (ht == nullptr) {
            Check(__LINE__, u"ht");
            continue;
        }
        ServerItemInfo item(server);
        item.m_sDescription = server.m_sComment;
        m_ServerItems.SetAt(ht, item);
        if (first == nullptr)
            first = ht;
    }
    if (pTask->m_servers.GetCount() == 1 && first != nullptr) {
        const bool bKeepClosed = proto != nullptr && proto->GetFSpropBool(kKrPropNeedsLogin) &&
                                 !proto->GetFSpropBool(kKrPropBrowserSignIn) &&
                                 m_CurConn.m_Eff_Conn.m_sUserID.IsEmpty();
        m_tree.MarkItem(first, true, true);
        if (!bKeepClosed)
            m_tree.GetTreeCtrl().Expand(first, TVE_EXPAND);
    } else if (first != nullptr) {
        m_tree.GetTreeCtrl().SelectItem(first);
    }
    m_tree.SetColumnWidth(0, 0);
    m_bTreeChanged = false;
    return 0;
}

} // namespace NER
