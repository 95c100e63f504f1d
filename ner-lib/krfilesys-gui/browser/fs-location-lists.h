// The location lists the browser picks from before any folder is listed: the icon of a kind
// (CKrFsIcon), the kinds offered for browsing (CFsList10), the saved accounts of a kind with
// their folder bookmarks, which unfold under an account when it is activated (CAccountList with
// its rows CAccountItemPane), and the servers a file system found (CServerList).
//
// All are elements of the toolkit: the three lists are window-backed scrollable table panes, the
// icon and the account row windowless table panes. The owner (the browse dialog) fills the
// account and server lists, reads the kind list's selection and is called back, through a member
// function bound at construction, when the user activates an account, a bookmark or a server.
//
// Icons are the files of the resource folder "krfilesys" shown at the size their kind asks for
// (fs-kinds.h), loaded through the browser's resource manager.
//
// Threads: the UI thread of the owner; nothing is locked.
#pragma once

#include <functional>

#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIListPane.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

// The resource manager the browser's icon elements load from: the process-wide one unless a
// caller (a test) set another; null sets the process-wide one back.
NerResMgr* KrFsResMgr();
void KrSetFsResMgr(NerResMgr* pResMgr);

// The icon element of a kind (registry index, negative for none), of the folder, or of one icon
// file: a picture of the file at the smallest offered size that covers the base size, shown at
// the base size.
CNerUIElementBase* KrMakeFsKindIcon(int nIndex, bool bSmall, bool bShowFolder);
CNerUIElementBase* KrMakeFsIconElement(const CStringW& sFile, bool bSmall);

// -1, 0 or 1 as *a is below, equal to or above *b.
int KrCompareInt(const int* a, const int* b);

class CKrFsIcon : public CNerUITablePane {
public:
    CKrFsIcon() = default;
    CKrFsIcon* SetSmall() {
        m_bSmall = true;
        return this;
    }
    void SetKind(int nIndex);
    void SetIconFile(const CStringW& sFile);

    bool m_bSmall = false;
};

// The kinds offered for browsing, one row per registered prototype in registry order.
class CFsList10 : public CNerUIListPane {
public:
    CFsList10(int, int);
    ~CFsList10() override;
    bool FillKinds();
    // The registry index of the current row; a row without an entry (none current) is entered
    // with 0, the first index.
    int GetSelectedKind();

    COLORREF m_clrTipText = 0x321E1E;
    COLORREF m_clrTipBack = static_cast<COLORREF>(-1);
    CNerUIFontDesc m_fontName;
    CNerUIFontDesc m_fontTip;
    CNerMap<int, int> m_mapRowKind;
};

class CAccountList;

// What an account or bookmark row stands for.
struct CAccountRecord {
    KrConnectInfo m_conn;
    bool m_bBookmark = false;
};

class CAccountItemPane : public CNerUITablePane {
public:
    explicit CAccountItemPane(CAccountList* pList);
    void SetHighlight(bool bOn);

    CAccountList* m_pList;
    COLORREF m_clrText;
    COLORREF m_clrHighlightText;
    COLORREF m_clrHighlight;

private:
    bool OnActivate();
    bool OnFocus();
    bool OnBlur();
};

class CAccountList : public CNerUITablePaneWnd {
public:
    using Delegate = std::function<void(const CAccountRecord&, bool)>;

    template <class C>
    CAccountList(C* pOwner, void (C::*pfnActivate)(const CAccountRecord&, bool), int)
        : m_pOwner(pOwner), m_delegate([pOwner, pfnActivate](const CAccountRecord& r, bool b) {
              (pOwner->*pfnActivate)(r, b);
          }) {
        Init();
    }
    ~CAccountList() override;

    // A row for a connection, not yet placed: the owner adds it as a list row (bookmark rows
    // indented and hidden) and lists bookmark rows under their account in m_mapChildren.
    CAccountItemPane* AddItem(const KrConnectInfo& conn, int nKind, bool bBookmark,
                              const CStringW& sBookmarkText);
    void ActivateItem(CAccountItemPane* pRow, bool bDoubleClick);
    // Finds the row of the connection's account (by key, else by name) that has bookmarks, shows
    // them and highlights the bookmark of the same URL (exact) or else the account, whose URL
    // then replaces the connection's.
    void SelectByConnection(KrConnectInfo& conn, bool& bExact);
    bool OnListMouse(CNerUIEvent& ev);

    void* m_pOwner;
    Delegate m_delegate;
    CNerUIFontDesc m_fontRow;
    CNerMap<CAccountItemPane*, CAccountRecord> m_mapItems;
    CNerMap<CAccountItemPane*, CNerList<CAccountItemPane*>> m_mapChildren;

private:
    void Init();
};

class CServerList : public CNerUITablePaneWnd {
public:
    using Delegate = std::function<void(const KrConnectInfo&, bool)>;

    template <class C>
    CServerList(C* pOwner, void (C::*pfnActivate)(const KrConnectInfo&, bool))
        : m_pOwner(pOwner), m_delegate([pOwner, pfnActivate](const KrConnectInfo& c, bool b) {
              (pOwner->*pfnActivate)(c, b);
          }) {
        Init();
    }
    ~CServerList() override;

    bool IsEmpty() const { return m_nCount <= 0; }
    int Refill(const CNerList<KrConnectInfo>& servers);
    int Fill(const CNerList<KrConnectInfo>& servers);
    bool OnRowMouse(CNerUIEvent& ev);
    // The name a server row shows for its connection.
    static CStringW DisplayNameOf(const KrConnectInfo& conn);

    void* m_pOwner;
    Delegate m_delegate;
    COLORREF m_clrDescText = 0x646464;
    COLORREF m_clrDescBack = static_cast<COLORREF>(-1);
    CNerUIFontDesc m_fontName;
    CNerUIFontDesc m_fontDesc;
    int m_nCount = 0;
    CNerMap<CNerUIElementBase*, KrConnectInfo> m_mapItems;

private:
    void Init();
};

} // namespace NER

using NER::CAccountItemPane;
using NER::CAccountList;
using NER::CAccountRecord;
using NER::CFsList10;
using NER::CKrFsIcon;
using NER::CServerList;
using NER::KrCompareInt;
using NER::KrFsResMgr;
using NER::KrMakeFsIconElement;
using NER::KrMakeFsKindIcon;
using NER::KrSetFsResMgr;
