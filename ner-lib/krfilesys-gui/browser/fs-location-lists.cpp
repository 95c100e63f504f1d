// The location lists: the kind icon, the kind list, the account list and the server list.
#include "krfilesys-gui/browser/fs-location-lists.h"

#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-localize.h"
#include "portable/net/ner-url.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

namespace {

// Only reports. Each caller brings its own handling for what comes next: FillKinds skips the
// index, AddItem still builds the row.
void Report(int line, const char16_t* expr) {
    NerAssertReport("ListViews", line, 0, expr, 0);
}

// Borrowed: nothing here deletes it, so whoever sets one must keep it alive until another, or
// null, is set.
NerResMgr* g_pResMgr = nullptr;

// The toolkit's "no colour": top byte 0xFF.
constexpr int32_t kNoColour = static_cast<int32_t>(0xFF000000u);

UINT CodePage() {
    return static_cast<UINT>(CLocalizedString::GetCodePage());
}

// A single-line text in a font, with colours when given.
CNerUIText* LineText(const CStringW& sText, CNerUIFontDesc& font, const COLORREF* pText = nullptr,
                     const COLORREF* pBack = nullptr) {
    auto* text = new CNerUIText(sText);
    text->SetProperty(NerUIProp::Multiline, false);
    text->SetProperty(NerUIProp::WordWrap, false);
    font.ApplyTo(text);
    if (pText != nullptr)
        text->SetProperty(NerUIProp::ForegroundColor, static_cast<int32_t>(*pText));
    // The lists' default back colour of -1 is 0xFFFFFFFF. Its top byte is 0xFF, so passing it
    // still means no colour, just as passing null leaves the property alone.
    if (pBack != nullptr)
        text->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(*pBack));
    return text;
}

// A pane that cannot take the focus, holding one element that fills it both ways.
CNerUITablePane* Wrapper(INerUIElement* pInner) {
    auto* wrap = new CNerUITablePane;
    wrap->SetProperty(NerUIProp::Focusable, false);
    wrap->GetTableBuilder().Add(pInner).FillBoth().Done();
    return wrap;
}

// The element's rectangle in screen coordinates, from the window that hosts it.
bool ScreenRectOf(INerUIElement* pElement, RECT& out) {
    // False, with out left untouched, while the element has no host window.
    INerUINativeInterface* native = NerUINativeOf(pElement);
    HWND host = native != nullptr ? native->GetHostWindow() : nullptr;
    if (host == nullptr)
        return false;
    // The rectangle is taken as client coordinates of the host, so both corners go through
    // ClientToScreen before they can be compared with the cursor.
    const CNerUIRect r = pElement->GetRect();
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ClientToScreen(host, &tl);
    ClientToScreen(host, &br);
    out = RECT{tl.x, tl.y, br.x, br.y};
    return true;
}

// Tests where the cursor is now, not where an event happened. PtInRect leaves out the right and
// bottom edges, so two rows that share an edge are not both hit. An element without a host window
// is never hit.
bool CursorIn(INerUIElement* pElement) {
    RECT r{};
    POINT pt{};
    GetCursorPos(&pt);
    return ScreenRectOf(pElement, r) && PtInRect(&r, pt);
}

CNerUIElementBase* IconOfSpec(const KrFsIconElementSpec& spec) {
    auto* picture = new CNerUIPicture;
    // The last size is the fallback when none covers the base size. The loop takes the first that
    // does, which is the smallest only if nSizes ascends: with 16, 32, 48, a base of 24 loads 32
    // and a base of 64 loads 48.
    int chosen = spec.nSizes[std::size(spec.nSizes) - 1];
    for (int s : spec.nSizes)
        if (s >= spec.nBaseSize) {
            chosen = s;
            break;
        }
    const CStringW path = KrFsResMgr()->GetResourcePath(kKrFsIconFolder, spec.sFile);
    // Without a resource path the picture stays empty but still gets the base size below, so the
    // row keeps its layout.
    if (!path.IsEmpty())
        picture->SetImage(new CNerUIImage(path.GetString(), chosen, chosen, false), true);
    picture->SetSize(spec.nBaseSize, spec.nBaseSize);
    return picture;
}

} // namespace

NerResMgr* KrFsResMgr() {
    return g_pResMgr != nullptr ? g_pResMgr : &NerResMgr::Instance();
}

void KrSetFsResMgr(NerResMgr* pResMgr) {
    g_pResMgr = pResMgr;
}

CNerUIElementBase* KrMakeFsKindIcon(int nIndex, bool bSmall, bool bShowFolder) {
    return IconOfSpec(KrFsKindIconSpec(nIndex, bSmall, bShowFolder));
}

CNerUIElementBase* KrMakeFsIconElement(const CStringW& sFile, bool bSmall) {
    return IconOfSpec(KrFsIconSpec(sFile, bSmall));
}

// Compares instead of subtracting, because *a - *b overflows for values such as -2147483648 and 1.
// Neither pointer may be null.
int KrCompareInt(const int* a, const int* b) {
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

// --- the kind icon ---------------------------------------------------------------------------------

void CKrFsIcon::SetKind(int nIndex) {
    // Drops the previous icon, so the pane holds one at a time. m_bSmall is read on the next line,
    // so SetSmall has no effect on an icon that is already set.
    RemoveAll();
    Add(KrMakeFsKindIcon(nIndex, m_bSmall, false));
}

void CKrFsIcon::SetIconFile(const CStringW& sFile) {
    RemoveAll();
    Add(KrMakeFsIconElement(sFile, m_bSmall));
}

// --- the kind list ---------------------------------------------------------------------------------

CFsList10::CFsList10(int, int) {
    m_fontName.InitDerived(CodePage(), 3, false);
    m_fontTip.InitDerived(CodePage(), 3, false);
    // Must follow the font set-up, since LineText applies the fonts to the texts while the rows
    // are being built.
    FillKinds();
}

CFsList10::~CFsList10() = default;

// Appends one row per kind that can be shown and removes none, so a second call would list the
// kinds twice. It returns true even when no row was added.
bool CFsList10::FillKinds() {
    const int count = KrGetFileSysCount();
    for (int index = 0; index < count; ++index) {
        KrFileSys* proto = KrGetFileSysPrototype(static_cast<unsigned>(index));
        if (proto == nullptr) {
            Report(__LINE__, u"pFSinfo");
            continue;
        }
        if (proto->GetFSpropBool(kKrPropHidden))
            continue;
        const CStringW name = proto->GetFsString(kKrPropDisplayName);
        CStringW tip, shortTip;
        KrGetFsKindTips(index, tip, shortTip);
        // The colours alternate by registry index, so a skipped kind shifts them.
        auto* back = new CNerUITablePane;
        // With kind 1 hidden, kinds 0 and 2 are neighbours and both get 0xDCDCDC.
        back->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(index % 2 ? 0xF0F0F0 : 0xDCDCDC));
        auto* icon = new CKrFsIcon;
        icon->SetKind(index);
        auto* table = new CNerUITablePane;
        table->GetTableBuilder()
            .SetCellPadding(2, 5, 9, 5)
            .Add(icon)
            .SetCellPaddingLeft(3)
            .SetCellPaddingRight(9)
            .NoVerticalFill()
            .Add(LineText(name, m_fontName))
            .SetCellWidth(160)
            .Add(LineText(shortTip, m_fontTip, &m_clrTipText, &m_clrTipBack))
            .SetCellPadding(0, 0, 18, 0)
            .Done();
        back->GetTableBuilder().Add(Wrapper(table)).FillBoth().Done();
        AppendRow().Add(back).FillWidth().EndRow();
        CloseLastRow();
        // Skipped kinds make row numbers and registry indexes drift apart, and this map leads
        // back. With kind 1 hidden, kind 2 sits in row 1, so the map holds 0 to 0 and 1 to 2. It
        // has to come after the row is appended, because GetCount() - 1 must name that row.
        m_mapRowKind.SetAt(GetCount() - 1, index);
    }
    GetTableBuilder().Done();
    return true;
}

// A result of 0 can be the first kind or a row without an entry; a caller that must tell them
// apart has to check GetCurrentIndex itself.
int CFsList10::GetSelectedKind() {
    return m_mapRowKind[GetCurrentIndex()];
}

// --- the account list --------------------------------------------------------------------------------

CAccountItemPane::CAccountItemPane(CAccountList* pList)
    : m_pList(pList), m_clrText(GetSysColor(COLOR_BTNTEXT)),
      m_clrHighlightText(GetSysColor(COLOR_HIGHLIGHTTEXT)), m_clrHighlight(GetSysColor(COLOR_HIGHLIGHT)) {
    AddEventHandler(NerUIEvent::Click,
                    new CNerSimpleEventHandlerT<CAccountItemPane>(this, &CAccountItemPane::OnActivate));
    AddEventHandler(NerUIEvent::Focus,
                    new CNerSimpleEventHandlerT<CAccountItemPane>(this, &CAccountItemPane::OnFocus));
    AddEventHandler(NerUIEvent::Blur,
                    new CNerSimpleEventHandlerT<CAccountItemPane>(this, &CAccountItemPane::OnBlur));
    // Gives the new row its normal colours. The system colours were read once, just above, so a
    // later theme change does not reach existing rows.
    SetHighlight(false);
}

// Sets both colours in both directions: leaving out the text colour when switching off would keep
// highlight-coloured text on a plain background.
void CAccountItemPane::SetHighlight(bool bOn) {
    SetProperty(NerUIProp::BackgroundColor, bOn ? static_cast<int32_t>(m_clrHighlight) : kNoColour);
    SetProperty(NerUIProp::ForegroundColor, static_cast<int32_t>(bOn ? m_clrHighlightText : m_clrText));
}

// Single activation, which folds or unfolds the bookmarks. Double clicks take another way, through
// CAccountList::OnListMouse.
bool CAccountItemPane::OnActivate() {
    m_pList->ActivateItem(this, false);
    return true;
}

bool CAccountItemPane::OnFocus() {
    SetHighlight(true);
    return true;
}

bool CAccountItemPane::OnBlur() {
    SetHighlight(false);
    return true;
}

// Run by the constructor template, so the row font is ready before the first AddItem.
void CAccountList::Init() {
    m_fontRow.InitDerived(CodePage(), 3, false);
}

CAccountList::~CAccountList() = default;

CAccountItemPane* CAccountList::AddItem(const KrConnectInfo& conn, int nKind, bool bBookmark,
                                        const CStringW& sBookmarkText) {
    // An empty text is reported, but the row is still built and registered.
    if (sBookmarkText.IsEmpty())
        Report(__LINE__, u"!sBookmarkText.IsEmpty()");
    auto* row = new CAccountItemPane(this);
    auto* inner = new CNerUITablePane;
    inner->GetTableBuilder()
        .SetCellPadding(2, 5, 2, 5)
        .Add(KrMakeFsKindIcon(nKind, false, bBookmark))
        .SetCellPaddingLeft(3)
        .SetCellPaddingRight(3)
        .NoVerticalFill()
        .AddSpace()
        .SetCellWidth(5)
        .Add(LineText(sBookmarkText, m_fontRow))
        .SpanToRowEnd()
        .NoVerticalFill()
        .FillWidth()
        .Done();
    // The handler is bound to the list and is not told which row was hit, which is why OnListMouse
    // searches by cursor position.
    inner->AddEventHandler(NerUIEvent::Mouse, new CNer1ArgEventHandlerT<CAccountList, CNerUIEvent&>(
                                                  this, &CAccountList::OnListMouse));
    // The outer row takes the focus because it carries the focus and click handlers; the wrapper
    // between it and the content cannot.
    row->SetProperty(NerUIProp::Focusable, true);
    row->GetTableBuilder().SetProperty(NerUIProp::ColumnGap, 4).Add(Wrapper(inner)).FillWidth().Done();
    // Registers the row: ActivateItem and OnListMouse know only rows in this map. The key is a
    // bare pointer, so an entry must not outlive its row.
    CAccountRecord& record = m_mapItems[row];
    record.m_conn = conn;
    record.m_bBookmark = bBookmark;
    return row;
}

// Acts on double clicks alone; single clicks reach ActivateItem through the row's own Click
// handler.
bool CAccountList::OnListMouse(CNerUIEvent& ev) {
    if (!ev.m_bDoubleClick)
        return false;
    std::vector<CAccountItemPane*> hit;
    for (POSITION pos = m_mapItems.GetStartPosition(); pos != nullptr;) {
        CAccountItemPane* row = m_mapItems.GetNext(pos)->m_key;
        // Bookmarks of a folded account are hidden but still in the map, so they are left out
        // whatever rectangle they report.
        if (row->IsVisible() && CursorIn(row))
            hit.push_back(row);
    }
    // The owner may refill the list from its call: the rows are taken first.
    for (CAccountItemPane* row : hit)
        ActivateItem(row, true);
    return false;
}

// The row pointer serves only as a lookup key and is never dereferenced, so a row that has left
// both maps ends here without a call.
void CAccountList::ActivateItem(CAccountItemPane* pRow, bool bDoubleClick) {
    // Only a single activation folds. Each child flips its own state, and a row without an entry
    // in m_mapChildren has nothing to flip.
    if (auto* children = m_mapChildren.Lookup(pRow); children != nullptr && !bDoubleClick) {
        for (POSITION pos = children->m_value.GetHeadPosition(); pos != nullptr;) {
            CAccountItemPane* child = children->m_value.GetNext(pos);
            child->SetProperty(NerUIProp::Visible, !child->IsVisible());
        }
    }
    if (pRow == nullptr)
        return;
    // A copy, because the delegate may refill the list and so remove the map entry while it is
    // still using the record.
    CAccountRecord record;
    if (!m_mapItems.Lookup(pRow, record))
        return;
    if (m_delegate)
        m_delegate(record, bDoubleClick);
}

void CAccountList::SelectByConnection(KrConnectInfo& conn, bool& bExact) {
    bExact = false;
    CAccountItemPane* found = nullptr;
    for (POSITION pos = m_mapItems.GetStartPosition(); pos != nullptr;) {
        auto* pair = m_mapItems.GetNext(pos);
        const KrConnectInfo& stored = pair->m_value.m_conn;
        // Either field is enough for a match. Empty fields of conn are ruled out first, otherwise
        // two accounts without a key would count as the same one.
        const bool match = (!conn.m_sAcctKeyA.IsEmpty() && conn.m_sAcctKeyA == stored.m_sAcctKeyA) ||
                           (!conn.m_sAcctName.IsEmpty() && conn.m_sAcctName == stored.m_sAcctName);
        if (!match)
            continue;
        auto* children = m_mapChildren.Lookup(pair->m_key);
        // Also passes over bookmark rows, which may match the same account but have no children of
        // their own.
        if (children == nullptr)
            continue;
        // The account is the provisional answer, replaced below if a bookmark has the wanted URL.
        found = pair->m_key;
        for (POSITION c = children->m_value.GetHeadPosition(); c != nullptr;) {
            CAccountItemPane* bookmark = children->m_value.GetNext(c);
            // Shown outright rather than toggled, so an account that is already unfolded stays
            // open.
            bookmark->SetProperty(NerUIProp::Visible, true);
            CAccountRecord record;
            if (m_mapItems.Lookup(bookmark, record) && record.m_conn.m_sUrl == conn.m_sUrl) {
                found = bookmark;
                bExact = true;
            }
        }
        // Writes to the caller's connection: without an exact bookmark it now points at the
        // account's URL, matching the highlighted row.
        if (!bExact)
            conn.m_sUrl = stored.m_sUrl;
        break;
    }
    if (found != nullptr) {
        // The highlight is also set directly, so it does not depend on a Focus event arriving.
        found->SetFocus();
        found->SetHighlight(true);
    }
}

// --- the server list ----------------------------------------------------------------------------------

void CServerList::Init() {
    m_fontName.InitDerived(CodePage(), 3, false);
    m_fontDesc.InitDerived(CodePage(), 2, false);
}

CServerList::~CServerList() = default;

// An unparsable URL is shown as it stands. For krtp, host "desk.guest.korvelan" with user "guest"
// becomes "desk.guest" and then "desk"; with another user it stays "desk.guest". Other schemes
// give the user, an at sign and the host.
CStringW CServerList::DisplayNameOf(const KrConnectInfo& conn) {
    CNerUrl url;
    if (!url.Parse(conn.m_sUrl.GetString()))
        return conn.m_sUrl;
    CStringW host = url.GetHostName();
    if (conn.m_sUrl.Left(4).CompareNoCase(u"krtp") == 0) {
        CStringW name;
        // A krtp host without this suffix yields an empty name.
        if (!NerStripSuffixNoCase(host, u".korvelan", name))
            return CStringW();
        CStringW shorter;
        // With an empty user the suffix would be a lone dot, hence the first test.
        if (!conn.m_sUserID.IsEmpty() && NerStripSuffixNoCase(name, u"." + conn.m_sUserID, shorter))
            name = shorter;
        return name;
    }
    CStringW shown;
    shown.Format(u"%s@%s", conn.m_sUserID.GetString(), host.GetString());
    return shown;
}

int CServerList::Refill(const CNerList<KrConnectInfo>& servers) {
    // Fill resets only the count and the map and then appends, so the old rows must go first.
    RemoveAllElements();
    return Fill(servers);
}

int CServerList::Fill(const CNerList<KrConnectInfo>& servers) {
    // Reset before the empty check, so that an empty result leaves IsEmpty true and no old entries
    // to hit.
    m_nCount = 0;
    m_mapItems.RemoveAll();
    if (servers.IsEmpty())
        return 0;
    // One kind, taken from the first server, gives every row its icon, so the list should hold
    // servers of a single file system. GetHead needs the empty check above.
    const int kind = KrFindFileSysIndexByUrl(servers.GetHead().m_sUrl);
    for (POSITION pos = servers.GetHeadPosition(); pos != nullptr;) {
        const KrConnectInfo& conn = servers.GetNext(pos);
        auto* block = new CNerUITablePane;
        block->GetTableBuilder()
            .SetProperty(NerUIProp::RowGap, 4)
            .AddRow(LineText(DisplayNameOf(conn), m_fontName))
            .EndRow()
            .AddRow(LineText(conn.m_sComment, m_fontDesc, &m_clrDescText, &m_clrDescBack))
            .SetCellPaddingLeft(10)
            .EndRow()
            .Done();
        auto* table = new CNerUITablePane;
        table->GetTableBuilder()
            .SetCellPadding(2, 5, 2, 5)
            .Add(KrMakeFsKindIcon(kind, false, false))
            .SetCellPaddingLeft(3)
            .SetCellPaddingRight(3)
            .NoVerticalFill()
            .AddSpace()
            .SetCellWidth(5)
            .Add(block)
            .FillWidth()
            .Done();
        table->AddEventHandler(NerUIEvent::Mouse, new CNer1ArgEventHandlerT<CServerList, CNerUIEvent&>(
                                                      this, &CServerList::OnRowMouse));
        auto* row = new CNerUITablePane;
        row->GetTableBuilder().Add(Wrapper(table)).FillBoth().Done();
        // Keyed by the outer row, the element whose rectangle OnRowMouse tests against the cursor.
        m_mapItems.SetAt(row, conn);
        GetTableBuilder().AddRow(row).FillWidth().EndRow();
        ++m_nCount;
    }
    GetTableBuilder().Done();
    return m_nCount;
}

bool CServerList::OnRowMouse(CNerUIEvent& ev) {
    // Other mouse events, such as moves, end here without a search.
    if (!ev.m_bDoubleClick && ev.m_nType != NerUIEvent::Click)
        return true;
    for (POSITION pos = m_mapItems.GetStartPosition(); pos != nullptr;) {
        auto* pair = m_mapItems.GetNext(pos);
        if (CursorIn(pair->m_key)) {
            // Copied before the call, since the delegate may refill the list and drop this entry.
            // The break below then keeps the loop from using its old position.
            const KrConnectInfo conn = pair->m_value;
            if (m_delegate)
                m_delegate(conn, ev.m_bDoubleClick != 0);
            break;
        }
    }
    return true;
}

} // namespace NER
