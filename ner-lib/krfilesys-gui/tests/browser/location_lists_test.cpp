// The location lists on a headless host: the kind list leaves out the kinds not offered for
// browsing and colours each row by its registry index; the account list folds and unfolds an
// account's bookmarks on a single activation and not on a double click, and selects by a
// connection; the server list's display names and rows; the element dumps of each list's rows
// against rows the test builds from the toolkit itself.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-location-lists.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-localize.h"
#include "windows-gui/tests/ui/paint_support.h"

namespace browsertest {
namespace {

std::vector<std::string> g_reports;
int RecordReport(const char*, int, int, const char16_t* expr, int) {
    g_reports.push_back(expr != nullptr ? S(expr) : std::string());
    return 1;
}

// A kind of a name and a prefix that may hide itself from the chooser.
class ListedKind : public ScriptedFileSys {
public:
    ListedKind(const char16_t* name, const char16_t* prefix, bool hidden)
        : m_name(name), m_prefix(prefix), m_hidden(hidden) {}
    NER::KrFileSys* NewInstance() override { return new ListedKind(m_name, m_prefix, m_hidden); }
    bool GetFSpropBool(int id) override { return id == NER::kKrPropHidden ? m_hidden : false; }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropDisplayName)
            return m_name;
        return id == NER::kKrPropUrlPrefix ? CStringW(m_prefix) : CStringW();
    }

private:
    const char16_t* m_name;
    const char16_t* m_prefix;
    bool m_hidden;
};

struct Slot {
    NER::KrFsKind slot;
    const char16_t* name;
    const char16_t* prefix;
    bool hidden;
};
// Registry indexes 0 to 7; the home folders, the encrypting wrapper and the older Google Drive
// hide themselves.
const Slot kSlots[] = {
    {NER::KrFsKind::Local, u"My Computer", u"file://", false},
    {NER::KrFsKind::Krtp, u"Korvelan Connect", u"krtp://", false},
    {NER::KrFsKind::Ftp, u"FTP", u"ftp://", false},
    {NER::KrFsKind::Sftp, u"SFTP", u"sftp://", false},
    {NER::KrFsKind::Home, u"Home Folders", u"home://", true},
    {NER::KrFsKind::HomeQuota, u"Home Quota", u"homeq://", true},
    {NER::KrFsKind::GDrive2, u"Google Docs V2", u"gdocs2://", true},
    {NER::KrFsKind::Encrypting, u"Encrypted FS", u"encr://", true},
};

struct Activation {
    std::string url;
    bool bookmark;
    bool doubleClick;
};

class Owner {
public:
    void OnAccount(const CAccountRecord& r, bool dbl) {
        calls.push_back({S(r.m_conn.m_sUrl), r.m_bBookmark, dbl});
    }
    void OnServer(const KrConnectInfo& c, bool dbl) { calls.push_back({S(c.m_sUrl), false, dbl}); }
    std::vector<Activation> calls;
};

KrConnectInfo Conn(const char16_t* url, const char* key = "", const char16_t* name = u"",
                   const char16_t* user = u"") {
    KrConnectInfo c;
    c.m_sUrl = url;
    c.m_sAcctKeyA = key;
    c.m_sAcctName = name;
    c.m_sUserID = user;
    return c;
}

class LocationLists : public NER::gui::test::PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        NER::KrFsPrototypeMakers makers;
        for (const Slot& s : kSlots)
            makers.make[static_cast<int>(s.slot)] = [s] {
                return new ListedKind(s.name, s.prefix, s.hidden);
            };
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr));
        m_res = new NerResMgr(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        NER::KrSetFsResMgr(m_res);
        g_reports.clear();
        NER::NerSetAssertHook(&RecordReport);
    }
    void TearDown() override {
        PaintTest::TearDown();
        NER::NerSetAssertHook(nullptr);
        NER::KrSetFsResMgr(nullptr);
        delete m_res;
        NER::KrFileSysDone();
    }
    static int IndexOf(const char16_t* prefix) {
        return NER::KrFindFileSysIndexByUrl(CStringW(prefix) + u"x");
    }

    // An account row of the list placed as its owner places it; bookmarks indented and hidden.
    CAccountItemPane* Place(CAccountList* list, CAccountItemPane* row, CAccountItemPane* account = nullptr) {
        auto& b = list->GetTableBuilder().AddRow(row).FillWidth();
        if (account != nullptr) {
            b.SetCellPaddingLeft(10);
            row->SetProperty(NerUIProp::Visible, false);
            list->m_mapChildren[account].AddTail(row);
        }
        b.EndRow();
        return row;
    }

    NerResMgr* m_res = nullptr;
    Owner m_owner;
};

TEST_F(LocationLists, TheKindListSkipsHiddenKindsAndColoursRowsByRegistryIndex) {
    CNerRefPtr<CFsList10> list(new CFsList10(0, 0));
    // My Computer, Korvelan Connect, FTP, SFTP: indexes 0 to 3, the hidden ones (4 to 7) left out.
    ASSERT_EQ(list->GetCount(), 4);
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        int kind = -1;
        ASSERT_TRUE(list->m_mapRowKind.Lookup(row, kind));
        EXPECT_EQ(kind, row);
        auto* back = static_cast<CNerUIElementBase*>(list->GetRowElement(row, 0));
        EXPECT_EQ(back->GetPropertyAs(NerUIProp::BackgroundColor), kind % 2 ? 0xF0F0F0 : 0xDCDCDC);
    }
    // With no row current the lookup enters the missing row with the first index.
    EXPECT_EQ(list->GetCurrentIndex(), -1);
    EXPECT_EQ(list->GetSelectedKind(), 0);
    EXPECT_EQ(list->m_mapRowKind.GetCount(), 5u);
    list->SetCurrentIndex(3);
    EXPECT_EQ(list->GetSelectedKind(), 3);
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(LocationLists, AHiddenKindBetweenOthersLeavesTwoNeighboursOfOneColour) {
    // Registry: computer (0), a hidden home kind (1), FTP (2).
    NER::KrFileSysDone();
    NER::KrFsPrototypeMakers makers;
    makers.make[static_cast<int>(NER::KrFsKind::Local)] = [] {
        return new ListedKind(u"My Computer", u"file://", false);
    };
    makers.make[static_cast<int>(NER::KrFsKind::Krtp)] = [] {
        return new ListedKind(u"Home", u"home://", true);
    };
    makers.make[static_cast<int>(NER::KrFsKind::Ftp)] = [] {
        return new ListedKind(u"FTP", u"ftp://", false);
    };
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::KrFillFileSysList(
        makers, [](const CStringW&) { return false; }, eErr, sErr));
    CNerRefPtr<CFsList10> list(new CFsList10(0, 0));
    ASSERT_EQ(list->GetCount(), 2);
    std::vector<int> colours, kinds;
    for (int row = 0; row < 2; ++row) {
        colours.push_back(static_cast<CNerUIElementBase*>(list->GetRowElement(row, 0))
                              ->GetPropertyAs(NerUIProp::BackgroundColor));
        kinds.push_back(list->m_mapRowKind[row]);
    }
    EXPECT_EQ(kinds, (std::vector<int>{0, 2}));
    EXPECT_EQ(colours, (std::vector<int>{0xDCDCDC, 0xDCDCDC}));
}

class AccountListTest : public LocationLists {
protected:
    // Two accounts of the FTP kind, the first with two bookmarks; a third account without any.
    void Build() {
        m_list = new CAccountList(&m_owner, &Owner::OnAccount, 0);
        m_list->EnableScrolling();
        const int ftp = IndexOf(u"ftp://");
        m_acct = Place(m_list.p, m_list->AddItem(Conn(u"ftp://h/", "K1", u"Work"), ftp, false, u"Work"));
        m_bm1 = Place(m_list.p, m_list->AddItem(Conn(u"ftp://h/docs"), ftp, true, u"docs"), m_acct);
        m_bm2 = Place(m_list.p, m_list->AddItem(Conn(u"ftp://h/art"), ftp, true, u"art"), m_acct);
        m_lone = Place(m_list.p, m_list->AddItem(Conn(u"ftp://lone/", "K2", u"Lone"), ftp, false, u"Lone"));
        m_list->GetTableBuilder().Done();
        auto* page = new CNerUITablePane;
        page->GetTableBuilder().Add(m_list.p).FillBoth().Done();
        Host(page, 300, 300);
        m_backend.AdvanceClock(100);
        Pump();
    }
    void TearDown() override {
        m_list = nullptr;
        LocationLists::TearDown();
    }
    std::string Shown() { return std::to_string(m_bm1->IsVisible()) + std::to_string(m_bm2->IsVisible()); }
    bool Highlighted(CAccountItemPane* row) {
        return row->GetPropertyAs(NerUIProp::BackgroundColor) == static_cast<int>(row->m_clrHighlight);
    }

    CNerRefPtr<CAccountList> m_list;
    CAccountItemPane* m_acct = nullptr;
    CAccountItemPane* m_bm1 = nullptr;
    CAccountItemPane* m_bm2 = nullptr;
    CAccountItemPane* m_lone = nullptr;
};

TEST_F(AccountListTest, ASingleActivationFoldsAndUnfoldsAndADoubleClickOnlyCallsTheOwner) {
    Build();
    EXPECT_EQ(Shown(), "00");
    // A click (or Enter) on the account row.
    m_acct->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(Shown(), "11");
    m_acct->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(Shown(), "00");
    // A double click over the visible account row, with the cursor on it.
    const CNerUIRect rc = m_acct->GetRect();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ClientToScreen(NER::NerUINativeOf(m_acct)->GetHostWindow(), &pt);
    SetCursorPos(pt.x, pt.y);
    CNerUIEvent ev(NerUIEvent::Mouse, true);
    ev.m_bDoubleClick = 1;
    EXPECT_FALSE(m_list->OnListMouse(ev));
    EXPECT_EQ(Shown(), "00");
    // A mouse event without the double-click flag does nothing.
    CNerUIEvent single(NerUIEvent::Mouse, true);
    EXPECT_FALSE(m_list->OnListMouse(single));
    ASSERT_EQ(m_owner.calls.size(), 3u);
    const Activation want[] = {
        {"ftp://h/", false, false}, {"ftp://h/", false, false}, {"ftp://h/", false, true}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_owner.calls[i].url, want[i].url);
        EXPECT_EQ(m_owner.calls[i].bookmark, want[i].bookmark);
        EXPECT_EQ(m_owner.calls[i].doubleClick, want[i].doubleClick);
    }
    // A bookmark activated reports itself as one; it has no rows to fold.
    m_list->ActivateItem(m_bm1, false);
    EXPECT_TRUE(m_owner.calls.back().bookmark);
    EXPECT_EQ(m_owner.calls.back().url, "ftp://h/docs");
}

TEST_F(AccountListTest, SelectingByConnectionFindsTheBookmarkOrTheAccountWhoseUrlItTakes) {
    Build();
    struct Row {
        KrConnectInfo conn;
        bool exact;
        const char* url;
        const char* highlighted; // a account, 1 and 2 bookmarks, l lone, - none
    };
    const Row rows[] = {
        {Conn(u"ftp://h/art", "K1"), true, "ftp://h/art", "2"},
        {Conn(u"ftp://h/other", "K1"), false, "ftp://h/", "a"},
        // By name when the key says nothing.
        {Conn(u"ftp://h/docs", "", u"Work"), true, "ftp://h/docs", "1"},
        {Conn(u"ftp://h/docs", "", u"work"), false, "ftp://h/docs", "-"},
        // An account without bookmarks is passed over.
        {Conn(u"ftp://lone/x", "K2"), false, "ftp://lone/x", "-"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(S(r.conn.m_sUrl));
        for (CAccountItemPane* p : {m_acct, m_bm1, m_bm2, m_lone}) {
            p->SetHighlight(false);
            if (p == m_bm1 || p == m_bm2)
                p->SetProperty(NerUIProp::Visible, false);
        }
        KrConnectInfo conn = r.conn;
        bool exact = !r.exact;
        m_list->SelectByConnection(conn, exact);
        EXPECT_EQ(exact, r.exact);
        EXPECT_EQ(S(conn.m_sUrl), r.url);
        std::string lit;
        for (auto [p, c] : {std::pair{m_acct, 'a'}, {m_bm1, '1'}, {m_bm2, '2'}, {m_lone, 'l'}})
            if (Highlighted(p))
                lit += c;
        EXPECT_EQ(lit.empty() ? "-" : lit, r.highlighted);
        EXPECT_EQ(Shown(), std::string(r.highlighted) == "-" ? "00" : "11");
    }
}

TEST_F(AccountListTest, AnEmptyRowTextIsReportedAndTheRowBuiltAllTheSame) {
    Build();
    g_reports.clear();
    CNerRefPtr<CAccountItemPane> row(m_list->AddItem(Conn(u"ftp://x/"), 2, false, CStringW()));
    EXPECT_NE(row.p, nullptr);
    EXPECT_EQ(g_reports, std::vector<std::string>{"!sBookmarkText.IsEmpty()"});
    EXPECT_TRUE(m_list->m_mapItems.Lookup(row.p) != nullptr);
}

TEST_F(LocationLists, ADoubleClickOverAServerRowHandsTheOwnerItsConnection) {
    CNerRefPtr<CServerList> list(new CServerList(&m_owner, &Owner::OnServer));
    list->EnableScrolling();
    CNerList<KrConnectInfo> servers;
    servers.AddTail(Conn(u"ftp://one/", "", u"", u"u"));
    servers.AddTail(Conn(u"ftp://two/", "", u"", u"u"));
    ASSERT_EQ(list->Fill(servers), 2);
    auto* page = new CNerUITablePane;
    page->GetTableBuilder().Add(list.p).FillBoth().Done();
    Host(page, 300, 200);
    m_backend.AdvanceClock(100);
    Pump();
    auto* second = static_cast<CNerUIElementBase*>(list->GetPane()->GetItem(1));
    const CNerUIRect rc = second->GetRect();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ClientToScreen(NER::NerUINativeOf(second)->GetHostWindow(), &pt);
    SetCursorPos(pt.x, pt.y);
    CNerUIEvent move(NerUIEvent::Mouse, true);
    EXPECT_TRUE(list->OnRowMouse(move));
    EXPECT_TRUE(m_owner.calls.empty());
    CNerUIEvent dbl(NerUIEvent::Mouse, true);
    dbl.m_bDoubleClick = 1;
    EXPECT_TRUE(list->OnRowMouse(dbl));
    ASSERT_EQ(m_owner.calls.size(), 1u);
    EXPECT_EQ(m_owner.calls[0].url, "ftp://two/");
    EXPECT_TRUE(m_owner.calls[0].doubleClick);
}

TEST(ServerNames, KrtpHostsLoseTheirSuffixAndTheUserOthersShowUserAtHost) {
    struct Row {
        const char16_t* url;
        const char16_t* user;
        const char* shown;
    };
    const Row rows[] = {
        {u"krtp://laptop.ann.korvelan/", u"ann", "laptop"},
        {u"KRTPS://Laptop.ANN.Korvelan:4430/x", u"ann", "Laptop"},
        {u"krtp://laptop.korvelan/", u"ann", "laptop"},
        {u"krtp://laptop.ann.example.com/", u"ann", ""},
        {u"ftp://files.example.com/pub", u"bob", "bob@files.example.com"},
        {u"sftp://host:2222/", u"", "@host"},
        {u"not a url", u"bob", "not a url"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(S(r.url));
        EXPECT_EQ(S(CServerList::DisplayNameOf(Conn(r.url, "", u"", r.user))), r.shown);
    }
}

// An element's dump once laid out in a rectangle of its own: the tables dump their cells only
// when they have a grid.
// Icon handles differ from load to load and are left out.
std::string LaidOutDump(CNerUIElementBase* element) {
    element->SetRect(CNerUIRect(0, 0, 400, 90), false);
    return std::regex_replace(S(element->DumpHtml()), std::regex("hIcon=[0-9A-F]+"), "hIcon");
}

// The texts of an element's subtree in tree order (the dump shows their styles, not their words).
std::string Texts(INerUIElement* element) {
    std::string out;
    if (auto* text = dynamic_cast<CNerUIText*>(element))
        out += "[" + S(text->GetText()) + "]";
    if (INerUIContainer* c = element->GetContainer())
        for (int i = 0; i < c->GetCount(); ++i)
            out += Texts(c->GetItem(i));
    return out;
}

// The row the server list builds for one server, made here from the toolkit as the list's
// description gives it.
CNerUITablePane* ExpectedServerRow(CServerList* list, const KrConnectInfo& conn, int kind,
                                   CNerUIFontDesc& nameFont, CNerUIFontDesc& descFont) {
    auto text = [](const CStringW& s, CNerUIFontDesc& f) {
        auto* t = new CNerUIText(s);
        t->SetProperty(NerUIProp::Multiline, false);
        t->SetProperty(NerUIProp::WordWrap, false);
        f.ApplyTo(t);
        return t;
    };
    auto* desc = text(conn.m_sComment, descFont);
    desc->SetProperty(NerUIProp::ForegroundColor, 0x646464);
    desc->SetProperty(NerUIProp::BackgroundColor, -1);
    auto* block = new CNerUITablePane;
    block->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 4)
        .AddRow(text(CServerList::DisplayNameOf(conn), nameFont))
        .EndRow()
        .AddRow(desc)
        .SetCellPaddingLeft(10)
        .EndRow()
        .Done();
    auto* table = new CNerUITablePane;
    table->GetTableBuilder()
        .SetCellPadding(2, 5, 2, 5)
        .Add(NER::KrMakeFsKindIcon(kind, false, false))
        .SetCellPaddingLeft(3)
        .SetCellPaddingRight(3)
        .NoVerticalFill()
        .AddSpace()
        .SetCellWidth(5)
        .Add(block)
        .FillWidth()
        .Done();
    table->AddEventHandler(NerUIEvent::Mouse, new CNer1ArgEventHandlerT<CServerList, CNerUIEvent&>(
                                                  list, &CServerList::OnRowMouse));
    auto* wrap = new CNerUITablePane;
    wrap->SetProperty(NerUIProp::Focusable, false);
    wrap->GetTableBuilder().Add(table).FillBoth().Done();
    auto* row = new CNerUITablePane;
    row->GetTableBuilder().Add(wrap).FillBoth().Done();
    return row;
}

TEST_F(LocationLists, TheServerListHoldsOneRowPerServerAsTheFixtureBuildsIt) {
    CNerRefPtr<CServerList> list(new CServerList(&m_owner, &Owner::OnServer));
    CNerList<KrConnectInfo> servers;
    EXPECT_EQ(list->Fill(servers), 0);
    EXPECT_TRUE(list->IsEmpty());
    KrConnectInfo a = Conn(u"krtp://box.ann.korvelan/", "", u"", u"ann");
    a.m_sComment = u"10.0.0.2:4430[127.0.0.1:4430] udp 4431";
    KrConnectInfo b = Conn(u"krtp://old.korvelan/", "", u"", u"ann");
    b.m_sComment = u"[INACTIVE] 10.0.0.3:4430[:0] udp 0";
    servers.AddTail(a);
    servers.AddTail(b);
    EXPECT_EQ(list->Refill(servers), 2);
    EXPECT_FALSE(list->IsEmpty());
    EXPECT_EQ(list->m_mapItems.GetCount(), 2u);
    ASSERT_EQ(list->GetPane()->GetCount(), 2);
    CNerUIFontDesc nameFont, descFont;
    nameFont.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 3, false);
    descFont.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
    const int kind = IndexOf(u"krtp://");
    int i = 0;
    for (const KrConnectInfo* c : {&a, &b}) {
        SCOPED_TRACE(i);
        // The fixture's row placed as the list places its rows.
        CNerRefPtr<CNerUITablePane> holder(new CNerUITablePane);
        CNerUITablePane* want = ExpectedServerRow(list.p, *c, kind, nameFont, descFont);
        holder->GetTableBuilder().AddRow(want).FillWidth().EndRow().Done();
        auto* got = static_cast<CNerUIElementBase*>(list->GetPane()->GetItem(i++));
        const std::string dump = LaidOutDump(got);
        EXPECT_EQ(dump, LaidOutDump(want));
        EXPECT_EQ(Texts(got), "[" + S(CServerList::DisplayNameOf(*c)) + "][" + S(c->m_sComment) + "]");
        KrConnectInfo stored;
        ASSERT_TRUE(list->m_mapItems.Lookup(got, stored));
        EXPECT_EQ(S(stored.m_sUrl), S(c->m_sUrl));
    }
    // Refilling replaces the rows.
    servers.RemoveTail();
    EXPECT_EQ(list->Refill(servers), 1);
    EXPECT_EQ(list->GetPane()->GetCount(), 1);
}

TEST_F(LocationLists, TheKindAndAccountRowsDumpAsTheFixturesBuildThem) {
    CNerRefPtr<CFsList10> kinds(new CFsList10(0, 0));
    CNerUIFontDesc font;
    font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 3, false);
    auto text = [&font](const CStringW& s) {
        auto* t = new CNerUIText(s);
        t->SetProperty(NerUIProp::Multiline, false);
        t->SetProperty(NerUIProp::WordWrap, false);
        font.ApplyTo(t);
        return t;
    };
    auto wrap = [](INerUIElement* inner) {
        auto* w = new CNerUITablePane;
        w->SetProperty(NerUIProp::Focusable, false);
        w->GetTableBuilder().Add(inner).FillBoth().Done();
        return w;
    };
    // The FTP kind's row (registry index 2).
    CStringW tip, shortTip;
    KrGetFsKindTips(2, tip, shortTip);
    auto* tipText = text(shortTip);
    tipText->SetProperty(NerUIProp::ForegroundColor, 0x321E1E);
    tipText->SetProperty(NerUIProp::BackgroundColor, -1);
    auto* icon = new CKrFsIcon;
    icon->SetKind(2);
    auto* table = new CNerUITablePane;
    table->GetTableBuilder()
        .SetCellPadding(2, 5, 9, 5)
        .Add(icon)
        .SetCellPaddingLeft(3)
        .SetCellPaddingRight(9)
        .NoVerticalFill()
        .Add(text(u"FTP"))
        .SetCellWidth(160)
        .Add(tipText)
        .SetCellPadding(0, 0, 18, 0)
        .Done();
    auto* back = new CNerUITablePane;
    back->SetProperty(NerUIProp::BackgroundColor, 0xDCDCDC);
    back->GetTableBuilder().Add(wrap(table)).FillBoth().Done();
    CNerRefPtr<CNerUITablePane> holder(new CNerUITablePane);
    holder->GetTableBuilder().Add(back).FillWidth().EndRow().Done();
    const std::string dump = LaidOutDump(static_cast<CNerUIElementBase*>(kinds->GetRowElement(2, 0)));
    EXPECT_EQ(dump, LaidOutDump(back));
    EXPECT_EQ(Texts(back), "[FTP][" + S(shortTip) + "]");

    // A bookmark row of the account list.
    CNerRefPtr<CAccountList> accounts(new CAccountList(&m_owner, &Owner::OnAccount, 0));
    CNerRefPtr<CAccountItemPane> got(accounts->AddItem(Conn(u"ftp://h/docs"), 2, true, u"docs"));
    CNerRefPtr<CAccountItemPane> want(new CAccountItemPane(accounts.p));
    auto* inner = new CNerUITablePane;
    inner->GetTableBuilder()
        .SetCellPadding(2, 5, 2, 5)
        .Add(NER::KrMakeFsKindIcon(2, false, true))
        .SetCellPaddingLeft(3)
        .SetCellPaddingRight(3)
        .NoVerticalFill()
        .AddSpace()
        .SetCellWidth(5)
        .Add(text(u"docs"))
        .SpanToRowEnd()
        .NoVerticalFill()
        .FillWidth()
        .Done();
    inner->AddEventHandler(NerUIEvent::Mouse, new CNer1ArgEventHandlerT<CAccountList, CNerUIEvent&>(
                                                  accounts.p, &CAccountList::OnListMouse));
    want->SetProperty(NerUIProp::Focusable, true);
    want->GetTableBuilder().SetProperty(NerUIProp::ColumnGap, 4).Add(wrap(inner)).FillWidth().Done();
    const std::string rowDump = LaidOutDump(got.p);
    EXPECT_EQ(rowDump, LaidOutDump(want.p));
    EXPECT_EQ(Texts(got.p), "[docs]");
    // The bookmark shows the folder icon at the small size, the account its kind's at 32.
    EXPECT_EQ(S(KrFsKindIconSpec(2, false, true).sFile), "show_folder.ico");
}

} // namespace
} // namespace browsertest
