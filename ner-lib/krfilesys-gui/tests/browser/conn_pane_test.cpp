// The connection pane base, headless: the advanced option rows a kind's properties give, two
// check boxes to a table row, in a table of property sets and for the FTP and SFTP backends
// themselves; the rows' element dump against a fixture built with the toolkit's builder; the
// exchange both ways with its change result; the Browse button over the layer's file dialog;
// the options table shown and hidden; the user id, the typed location and the kind index; and
// the password field, which is masked, gives nothing to the clipboard and never shows in a dump.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys-gui/browser/fs-pane-texts.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/leak_checks.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/ftp/FtpFileSys.h"
#include "krfilesys/sftp/SftpFileSys.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform/thread.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/tests/ui/paint_support.h"

namespace {

using browsertest::S;
using browsertest::ScriptedFileSys;
using browsertest::W;

std::vector<std::string> g_reports;
int RecordReport(const char* source, int, int, const char16_t* expr, int) {
    g_reports.push_back(std::string(source) + ":" + (expr != nullptr ? S(expr) : std::string()));
    return 1;
}

// A kind that answers exactly the given option properties.
class PropsFileSys : public ScriptedFileSys {
public:
    explicit PropsFileSys(std::set<int> props, const char16_t* prefix = u"props://")
        : m_props(std::move(props)), m_prefix(prefix) {}
    NER::KrFileSys* NewInstance() override { return new PropsFileSys(m_props, m_prefix); }
    bool GetFSpropBool(int id) override { return m_props.count(id) != 0; }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropDisplayName)
            return u"Props";
        return id == NER::kKrPropUrlPrefix ? CStringW(m_prefix) : CStringW();
    }

private:
    std::set<int> m_props;
    const char16_t* m_prefix;
};

// A pane as a view's would be: the address, optionally the account (user id and password), then
// the advanced options of the kind in a table of their own, shown as the pane's state says.
class CTestConnPane : public CBaseConnPane {
public:
    CTestConnPane(KrConnectInfo* pInfo, KrFileSys* pFs, bool bAccount = true)
        : CBaseConnPane(nullptr, pInfo), m_pFs(pFs), m_bAccount(bAccount) {
        Rebuild();
    }

    bool Rebuild() override {
        RemoveAll();
        BuildAdvancedOptionList(m_pConnInfo);
        m_pAddressEdit = m_pUserIdEdit = m_pPasswordEdit = nullptr;
        m_pAdvancedPane = nullptr;
        CNerUITableBuilder& b = GetTableBuilder();
        b.AddRow(m_pAddressEdit = new CNerUIEdit()).FillWidth();
        if (m_bAccount) {
            b.Add(m_pUserIdEdit = new CNerUIEdit()).FillWidth();
            b.Add(CreatePasswordEdit()).FillWidth().EndRow();
        }
        CNerRefPtr<CNerUITablePane> options(new CNerUITablePane());
        m_nAdvOptCount = AddAdvancedOptionRows(m_pFs, options->GetTableBuilder());
        options->GetTableBuilder().Done();
        if (m_nAdvOptCount > 0) {
            options->SetProperty(NerUIProp::Visible, m_bShowAdvanced);
            m_pAdvancedPane = options;
            b.AddRow(options).FillWidth();
        }
        b.Done();
        return true;
    }
    bool LoadFields() override {
        SetTypedUrl(m_pConnInfo->m_sUrl);
        for (size_t i = 0; i < m_arrAdvOpts.GetCount(); ++i)
            m_bLoadChanged |= ExchangeOptionRow(m_arrAdvOpts[i], false);
        return true;
    }
    void SaveFields() override {
        m_bSaveChanged = false;
        for (size_t i = 0; i < m_arrAdvOpts.GetCount(); ++i)
            m_bSaveChanged |= ExchangeOptionRow(m_arrAdvOpts[i], true);
    }
    bool SetBusy(bool bBusy) override {
        m_bBusy = bBusy;
        return true;
    }

    // The row bound to the option of that label id.
    KrAdvOpt& Row(int nLabelId) {
        const CStringW sLabel = CLocalizedString::LookupPlain(nLabelId);
        for (size_t i = 0; i < m_arrAdvOpts.GetCount(); ++i)
            if (m_arrAdvOpts[i].m_sLabel == sLabel)
                return m_arrAdvOpts[i];
        ADD_FAILURE() << "no row " << nLabelId;
        return m_arrAdvOpts[0];
    }

    KrFileSys* m_pFs;
    bool m_bAccount;
    bool m_bLoadChanged = false;
    bool m_bSaveChanged = false;
};

// The label a table cell of the options shows: the check box's text or the row's label.
std::string CellLabel(INerUIElement* element) {
    if (auto* box = dynamic_cast<CNerUICheckBox*>(element))
        return S(box->GetText());
    if (INerUIContainer* c = element->GetContainer())
        if (c->GetCount() > 0)
            if (auto* label = dynamic_cast<CNerUIStatic*>(c->GetItem(0)))
                return "[" + S(label->GetText()) + "]";
    return "?";
}

// The table rows of a pane, each the labels of its cells; a cell that ends its row closes it.
std::vector<std::vector<std::string>> TableRows(CNerUITablePane* pane) {
    std::vector<std::vector<std::string>> rows(1);
    for (int i = 0; i < pane->GetCount(); ++i) {
        INerUIElement* e = pane->GetItem(i);
        rows.back().push_back(CellLabel(e));
        if (e->GetProperty(NerUIProp::CellLastInRow).GetBool())
            rows.emplace_back();
    }
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

std::string LaidOutDump(CNerUIElementBase* element) {
    element->SetRect(CNerUIRect(0, 0, 600, 300), false);
    return S(element->DumpHtml());
}

const char kUtf8[] = "UTF-8 file names (off: ANSI encoding)";
const char kProxy[] = "Connect via Proxy set in Program Options -> Connection";
const char kCerts[] = "Do not check SSL server certificates";
const char kActive[] = "Active FTP Mode (off: Passive mode)";
const char kMdtm[] = "Use MDTM to get exact file mod time (slow)";
const char kMlsd[] = "Use MLSD/MLST commands to get file lists";
const char kImplicit[] = "Implicit FTPS (off: Explicit)";
const char kListLa[] = "Use LIST -la command";
const char kRename[] = "RENAME works only at one level";
const char kReuse[] = "Require TLS session reuse on data connection";
const char kPrivKey[] = "[Private key]";
using Rows = std::vector<std::vector<std::string>>;

class ConnPane : public NER::gui::test::PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        g_reports.clear();
        NER::NerSetAssertHook(&RecordReport);
    }
    void TearDown() override {
        NER::NerSetAssertHook(nullptr);
        PaintTest::TearDown();
        NER::KrFileSysDone();
    }
    // The registry with the FTP and SFTP backends and a kind of no options for "file://".
    void FillRegistry() {
        NER::KrFsPrototypeMakers makers;
        makers.make[static_cast<int>(NER::KrFsKind::Local)] = [] { return new PropsFileSys({}, u"file://"); };
        makers.make[static_cast<int>(NER::KrFsKind::Ftp)] = [] { return new NER::FtpFileSysNerSock(); };
        makers.make[static_cast<int>(NER::KrFsKind::Sftp)] = [] { return new NER::SftpFileSys(); };
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr));
    }

    KrConnectInfo m_info;
};

TEST_F(ConnPane, TheOptionListHoldsTheTwentyOptionsInOrderBoundToTheRecord) {
    PropsFileSys fs({});
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    ASSERT_EQ(pane->m_arrAdvOpts.GetCount(), static_cast<size_t>(kKrAdvOptCount));
    struct Want {
        int32_t kind;
        int32_t prop;
        const void* member;
        const char* label;
    };
    const Want want[] = {
        {1, 122, &m_info.m_bUtf8, kUtf8},
        {1, 124, &m_info.m_bWinInet, "WinInet-based (complex proxies, auth)"},
        {1, 123, &m_info.m_bUseProxy, kProxy},
        {1, 114, &m_info.m_bBadCerts, kCerts},
        {3, 120, &m_info.m_sPvtKeyPath, "Certificate"},
        {3, 119, &m_info.m_sPvtKeyPath, "Private key"},
        {1, 126, &m_info.m_bActiveMode, kActive},
        {1, 126, &m_info.m_bUseMDTM, kMdtm},
        {1, 126, &m_info.m_bUseMLSD, kMlsd},
        {1, 126, &m_info.m_bImplicitMode, kImplicit},
        {1, 126, &m_info.m_bUseListLA, kListLa},
        {1, 126, &m_info.m_bMoveLevelOnly, kRename},
        {1, 126, &m_info.m_bDataConnSessionReuse, kReuse},
        {1, 127, &m_info.m_bHostBasedAddr, "Host-based addressing for Buckets (for euro buckets)"},
        {1, 127, &m_info.m_bReducedRedundancy, "Reduced Redundancy Storage"},
        {1, 127, &m_info.m_bInfrequentAccess, "Infrequent Access Standard Storage"},
        {1, 127, &m_info.m_bServerSideEncryption, "Server Side Encryption"},
        {1, 127, &m_info.m_bUsGovCloud, "US Govt cloud"},
        {2, 131, &m_info.m_sAccessPolicy, "Access Ctrl"},
        {1, 132, &m_info.m_bImportExportNativeFiles, "Import/Export Google Native Files"},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const KrAdvOpt& row = pane->m_arrAdvOpts[i];
        EXPECT_EQ(row.m_nKind, want[i].kind);
        EXPECT_EQ(row.m_nFsProp, want[i].prop);
        const void* bound = row.m_nKind == 1 ? static_cast<const void*>(row.m_pbValue)
                                             : static_cast<const void*>(row.m_psValue);
        EXPECT_EQ(bound, want[i].member);
        EXPECT_EQ(row.m_nKind == 1 ? nullptr : row.m_pbValue, nullptr) << "one value pointer per row";
        EXPECT_EQ(S(row.m_sLabel), want[i].label);
        EXPECT_FALSE(row.m_sTip.IsEmpty());
    }
    // The tooltip is the text after the label's.
    EXPECT_EQ(S(pane->m_arrAdvOpts[5].m_sTip), "File that contains Private SSH key");
    EXPECT_EQ(S(pane->m_arrAdvOpts[18].m_sTip),
              "Access Control Policy, one of pre-cooked policies: private (default), public-read, "
              "public-read-write, authenticated-read");
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(ConnPane, EachPropertySetGivesItsRowsTwoCheckBoxesToATableRow) {
    struct Case {
        const char* name;
        std::set<int> props;
        int count;
        Rows rows;
    };
    const Case cases[] = {
        {"no option property", {1, 2, 118}, 0, {}},
        {"encoding and key file", {122, 119}, 2, {{kUtf8, kPrivKey}}},
        {"the FTP set",
         {114, 122, 123, 126},
         10,
         {{kUtf8, kProxy}, {kCerts, kActive}, {kMdtm, kMlsd}, {kImplicit, kListLa}, {kRename, kReuse}}},
        // A file row first of a pair: the check box after it stands alone, the pairing shifts.
        {"key file before the FTP flags",
         {119, 126},
         8,
         {{kPrivKey}, {kActive}, {kMdtm, kMlsd}, {kImplicit, kListLa}, {kRename, kReuse}}},
        {"the S3 set with its access policy",
         {127, 131, 132},
         7,
         {{"Host-based addressing for Buckets (for euro buckets)", "Reduced Redundancy Storage"},
          {"Infrequent Access Standard Storage", "Server Side Encryption"},
          {"US Govt cloud", "[Access Ctrl]"},
          {"Import/Export Google Native Files"}}},
        {"certificate file alone", {120}, 1, {{"[Certificate]"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropsFileSys fs(c.props);
        CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
        EXPECT_EQ(pane->m_nAdvOptCount, c.count);
        if (c.count == 0) {
            EXPECT_EQ(pane->m_pAdvancedPane, nullptr);
            continue;
        }
        ASSERT_NE(pane->m_pAdvancedPane, nullptr);
        EXPECT_EQ(TableRows(pane->m_pAdvancedPane), c.rows);
        // Only the rows built have elements.
        int built = 0;
        for (size_t i = 0; i < pane->m_arrAdvOpts.GetCount(); ++i) {
            const KrAdvOpt& row = pane->m_arrAdvOpts[i];
            const bool shown = c.props.count(row.m_nFsProp) != 0;
            EXPECT_EQ(row.m_pCheckBox != nullptr, shown && row.m_nKind == 1) << i;
            EXPECT_EQ(row.m_pEdit != nullptr, shown && row.m_nKind != 1) << i;
            EXPECT_EQ(row.m_pButton != nullptr, shown && row.m_nKind == 3) << i;
            built += shown ? 1 : 0;
        }
        EXPECT_EQ(built, c.count);
    }
}

TEST_F(ConnPane, TheFtpAndSftpBackendsGiveTheirOwnRows) {
    FillRegistry();
    struct Case {
        const char16_t* url;
        int count;
        Rows rows;
    };
    const Case cases[] = {
        {u"sftp://host/", 2, {{kUtf8, kPrivKey}}},
        {u"ftp://host/",
         10,
         {{kUtf8, kProxy}, {kCerts, kActive}, {kMdtm, kMlsd}, {kImplicit, kListLa}, {kRename, kReuse}}},
        {u"file:///", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(S(c.url));
        KrFileSys* proto = NER::KrFindFileSysByUrl(c.url);
        ASSERT_NE(proto, nullptr);
        CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, proto));
        EXPECT_EQ(pane->m_nAdvOptCount, c.count);
        EXPECT_EQ(pane->m_pAdvancedPane != nullptr ? TableRows(pane->m_pAdvancedPane) : Rows{}, c.rows);
    }
}

// The options table as the toolkit's builder makes it from the rows' description.
CNerUICheckBox* FixtureBox(int nLabelId) {
    auto* box = new CNerUICheckBox(CLocalizedString::LookupPlain(nLabelId));
    box->SetTooltip(CLocalizedString::LookupPlain(nLabelId + 1));
    box->SetProperty(NerUIProp::Multiline, true);
    box->SetProperty(NerUIProp::WordWrap, true);
    box->SetProperty(NerUIProp::EndEllipsis, false);
    box->SetProperty(NerUIProp::PathEllipsis, false);
    box->SetProperty(NerUIProp::WordEllipsis, false);
    return box;
}

CNerUITablePane* FixtureKeyFileRow() {
    const CStringW tip(u"File that contains Private SSH key");
    auto* label = new CNerUIStatic(CStringW(u"Private key"));
    label->SetTooltip(tip);
    label->SetProperty(NerUIProp::MinWidth, 50);
    label->SetProperty(NerUIProp::Multiline, true);
    label->SetProperty(NerUIProp::WordWrap, true);
    label->SetProperty(NerUIProp::EndEllipsis, false);
    label->SetProperty(NerUIProp::PathEllipsis, false);
    label->SetProperty(NerUIProp::WordEllipsis, false);
    auto* edit = new CNerUIEdit();
    edit->SetProperty(NerUIProp::Border, true);
    edit->SetTooltip(tip);
    edit->SetProperty(NerUIProp::BackgroundColor, 0xFFFFFF);
    auto* button = new CNerUIButton(CStringW(u"Browse..."));
    button->SetProperty(NerUIProp::MinWidthChars, 9);
    button->SetProperty(NerUIProp::NoPreferredWidth, true);
    button->SetTooltip(tip);
    // The button's click handler (one, as the pane binds it to its row).
    static KrAdvOpt s_row;
    button->OnClick(&s_row, &KrAdvOpt::OnBrowseButton);
    auto* row = new CNerUITablePane();
    row->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, 5)
        .Add(label)
        .NoVerticalFill()
        .Add(edit)
        .NoVerticalFill()
        .FillWidth()
        .Add(button)
        .NoVerticalFill()
        .Done();
    return row;
}

TEST_F(ConnPane, TheOptionsTableDumpsAsTheFixtureBuiltWithTheToolkit) {
    using namespace NER::KrPaneText;
    struct Case {
        const char* name;
        std::set<int> props;
        std::function<void(CNerUITableBuilder&)> fill;
    };
    const Case cases[] = {{"encoding and key file",
                           {122, 119},
                           [](CNerUITableBuilder& b) {
                               b.Add(FixtureBox(Browse_Str_UTF8_encoding))
                                   .NoVerticalFill()
                                   .FillWidth()
                                   .Add(FixtureKeyFileRow())
                                   .NoVerticalFill()
                                   .FillWidth()
                                   .SetColSpan(0)
                                   .EndRow();
                           }},
                          {"the FTP set", {114, 122, 123, 126}, [](CNerUITableBuilder& b) {
                               const int ids[] = {Browse_Str_UTF8_encoding,  Browse_Str_Use_Proxy,
                                                  Browse_Str_IgnoreBadCerts, Browse_Str_ActiveMode,
                                                  Browse_Str_UseMDTM_FTP,    Browse_Str_UseMLSD_FTP,
                                                  Browse_Str_ImplicitMode,   Browse_Str_FtpListLa,
                                                  Browse_Str_MoveLevelOnly,  Browse_Str_SessionReuse};
                               for (size_t i = 0; i < std::size(ids); ++i) {
                                   b.Add(FixtureBox(ids[i])).NoVerticalFill().FillWidth();
                                   if (i % 2 == 1)
                                       b.EndRow();
                               }
                           }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropsFileSys fs(c.props);
        CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
        ASSERT_NE(pane->m_pAdvancedPane, nullptr);
        // The fixture placed and hidden as the test pane places its options table.
        CNerRefPtr<CNerUITablePane> holder(new CNerUITablePane());
        auto* want = new CNerUITablePane();
        c.fill(want->GetTableBuilder());
        want->GetTableBuilder().Done();
        want->SetProperty(NerUIProp::Visible, false);
        holder->GetTableBuilder().AddRow(want).FillWidth().Done();
        const std::string got = LaidOutDump(pane->m_pAdvancedPane);
        EXPECT_EQ(got, LaidOutDump(want));
        EXPECT_NE(got.find("Text='UTF-8 file names (off: ANSI encoding)'"), std::string::npos)
            << "the dump shows the elements' texts";
    }
}

TEST_F(ConnPane, TheExchangeReportsWhetherTheRecordChanged) {
    using namespace NER::KrPaneText;
    PropsFileSys fs({114, 119, 122, 126, 131});
    m_info.m_bUtf8 = true;
    m_info.m_bBadCerts = false;
    m_info.m_sAccessPolicy = u"private";
    m_info.m_sPvtKeyPath = u"/home/ann/.ssh/id_ed25519";
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    KrAdvOpt& utf8 = pane->Row(Browse_Str_UTF8_encoding);
    KrAdvOpt& certs = pane->Row(Browse_Str_IgnoreBadCerts);
    KrAdvOpt& policy = pane->Row(Browse_Str_SpecifyACP);
    KrAdvOpt& key = pane->Row(Browse_Str_PrivKey);
    ASSERT_NE(utf8.m_pCheckBox, nullptr);
    ASSERT_NE(policy.m_pEdit, nullptr);

    // Towards the elements nothing changes in the record, whatever the elements held.
    utf8.m_pCheckBox->SetCheck(false);
    certs.m_pCheckBox->SetCheck(true);
    policy.m_pEdit->SetEditText(u"stale");
    EXPECT_TRUE(pane->LoadFields());
    EXPECT_FALSE(pane->m_bLoadChanged);
    EXPECT_TRUE(utf8.m_pCheckBox->IsChecked());
    EXPECT_FALSE(certs.m_pCheckBox->IsChecked());
    EXPECT_EQ(S(policy.m_pEdit->GetEditText()), "private");
    EXPECT_EQ(S(key.m_pEdit->GetEditText()), "/home/ann/.ssh/id_ed25519");

    // Saving what was loaded changes nothing.
    pane->SaveFields();
    EXPECT_FALSE(pane->m_bSaveChanged);

    struct Step {
        const char* name;
        KrAdvOpt* row;
        std::function<void()> edit;
        bool changed;
        std::function<bool()> stored;
    };
    const Step steps[] = {
        {"a flag set", &certs, [&] { certs.m_pCheckBox->SetCheck(true); }, true,
         [&] { return m_info.m_bBadCerts; }},
        {"the same flag saved again", &certs, [] {}, false, [&] { return m_info.m_bBadCerts; }},
        {"a flag cleared", &utf8, [&] { utf8.m_pCheckBox->SetCheck(false); }, true,
         [&] { return !m_info.m_bUtf8; }},
        {"a policy typed in its own case", &policy, [&] { policy.m_pEdit->SetEditText(u"Public-Read"); },
         true, [&] { return m_info.m_sAccessPolicy == u"Public-Read"; }},
        {"the policy in another case only", &policy, [&] { policy.m_pEdit->SetEditText(u"public-read"); },
         true, [&] { return m_info.m_sAccessPolicy == u"public-read"; }},
        {"the same policy saved again", &policy, [] {}, false,
         [&] { return m_info.m_sAccessPolicy == u"public-read"; }},
        {"the key file emptied", &key, [&] { key.m_pEdit->SetEditText(u""); }, true,
         [&] { return m_info.m_sPvtKeyPath.IsEmpty(); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.edit();
        EXPECT_EQ(pane->ExchangeOptionRow(*s.row, true), s.changed);
        EXPECT_TRUE(s.stored());
    }
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(ConnPane, RowsWithoutElementsOrOfAnUnknownKindCopyNothing) {
    using namespace NER::KrPaneText;
    PropsFileSys fs({122});
    m_info.m_bBadCerts = false;
    m_info.m_sAccessPolicy = u"private";
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    // Rows the kind does not show were not built: nothing reaches the record from them.
    EXPECT_FALSE(pane->ExchangeOptionRow(pane->Row(Browse_Str_IgnoreBadCerts), true));
    EXPECT_FALSE(pane->ExchangeOptionRow(pane->Row(Browse_Str_SpecifyACP), true));
    EXPECT_FALSE(m_info.m_bBadCerts);
    EXPECT_EQ(S(m_info.m_sAccessPolicy), "private");
    EXPECT_TRUE(g_reports.empty());

    bool flag = true;
    KrAdvOpt odd(7, 0, &flag, CStringW(u"odd"), CStringW());
    CNerRefPtr<CNerUITablePane> table(new CNerUITablePane());
    pane->BuildOptionRow(table->GetTableBuilder(), odd);
    table->GetTableBuilder().Done();
    EXPECT_EQ(table->GetCount(), 0);
    EXPECT_FALSE(pane->ExchangeOptionRow(odd, true));
    EXPECT_TRUE(flag);
    EXPECT_EQ(g_reports, (std::vector<std::string>{"ConnPane:false", "ConnPane:false"}));
}

// The layer's file dialog answered at its first idle: the typed name chosen, or cancelled.
std::u16string g_chosen;
int g_dialogs = 0;
LRESULT CALLBACK_AnswerFileDialog(int code, WPARAM wp, LPARAM lp) {
    auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
    if (code == HC_ACTION && cwp->message == WM_ENTERIDLE) {
        HWND dialog = reinterpret_cast<HWND>(cwp->lParam);
        ++g_dialogs;
        if (g_chosen.empty()) {
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        } else {
            SetDlgItemTextW(dialog, NER_FILEDLG_NAME, g_chosen.c_str());
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

TEST_F(ConnPane, BrowseFillsTheFileRowsEditAndACancelLeavesIt) {
    testutil::TempFolder dir;
    testutil::WriteAll(dir.Path("id_rsa"), "key");
    PropsFileSys fs({119});
    m_info.m_sPvtKeyPath = u"/old/key";
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    Host(pane, 600, 200);
    pane->LoadFields();
    KrAdvOpt& key = pane->Row(NER::KrPaneText::Browse_Str_PrivKey);
    ASSERT_NE(key.m_pButton, nullptr);
    HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROC, &CALLBACK_AnswerFileDialog, nullptr, NerPlatformThreadId());
    g_dialogs = 0;
    const CStringW chosen = dir.W("id_rsa");
    g_chosen.assign(chosen.GetString(), static_cast<size_t>(chosen.GetLength()));
    EXPECT_TRUE(key.m_pButton->RaiseEvent(NerUIEvent::Click, false));
    EXPECT_EQ(S(key.m_pEdit->GetEditText()), dir.Path("id_rsa"));
    EXPECT_EQ(S(m_info.m_sPvtKeyPath), "/old/key") << "the record waits for the fields to be saved";
    g_chosen.clear();
    EXPECT_TRUE(key.m_pButton->RaiseEvent(NerUIEvent::Click, false));
    EXPECT_EQ(S(key.m_pEdit->GetEditText()), dir.Path("id_rsa")) << "a cancelled dialog leaves the edit";
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(g_dialogs, 2);
    pane->SaveFields();
    EXPECT_TRUE(pane->m_bSaveChanged);
    EXPECT_EQ(S(m_info.m_sPvtKeyPath), dir.Path("id_rsa"));

    // A row without an edit is reported and opens nothing.
    KrAdvOpt bare(3, 0, &m_info.m_sPvtKeyPath, CStringW(u"bare"), CStringW());
    g_dialogs = 0;
    EXPECT_TRUE(bare.OnBrowseButton());
    EXPECT_EQ(g_dialogs, 0);
    EXPECT_EQ(g_reports, std::vector<std::string>{"ConnPane:m_pEdit"});
}

TEST_F(ConnPane, ShowingTheOptionsReturnsTheStateBeforeAndSurvivesARebuild) {
    PropsFileSys fs({122, 123});
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    ASSERT_NE(pane->m_pAdvancedPane, nullptr);
    EXPECT_FALSE(pane->m_pAdvancedPane->GetBoolProperty(NerUIProp::Visible));
    EXPECT_FALSE(pane->ShowAdvancedOptions(true));
    EXPECT_TRUE(pane->m_pAdvancedPane->GetBoolProperty(NerUIProp::Visible));
    EXPECT_TRUE(pane->ShowAdvancedOptions(true)) << "already shown";
    EXPECT_TRUE(pane->m_pAdvancedPane->GetBoolProperty(NerUIProp::Visible));
    pane->Rebuild();
    EXPECT_TRUE(pane->m_pAdvancedPane->GetBoolProperty(NerUIProp::Visible)) << "the new table starts shown";
    EXPECT_TRUE(pane->ToggleAdvancedOptions());
    EXPECT_FALSE(pane->m_bShowAdvanced);
    EXPECT_FALSE(pane->m_pAdvancedPane->GetBoolProperty(NerUIProp::Visible));
    EXPECT_TRUE(pane->ToggleAdvancedOptions());
    EXPECT_TRUE(pane->m_bShowAdvanced);

    // Without a table only the state is kept.
    PropsFileSys none({});
    CNerRefPtr<CTestConnPane> bare(new CTestConnPane(&m_info, &none));
    EXPECT_EQ(bare->m_pAdvancedPane, nullptr);
    EXPECT_FALSE(bare->ShowAdvancedOptions(true));
    EXPECT_TRUE(bare->m_bShowAdvanced);
    EXPECT_TRUE(bare->ShowAdvancedOptions(false));
    EXPECT_FALSE(bare->m_bShowAdvanced);
}

TEST_F(ConnPane, TheUserIdGoesToTheRecordAndToTheFieldWithTheCaretAtTheStart) {
    PropsFileSys fs({});
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    Host(pane, 600, 200);
    pane->SetUserId(u"ann@example.com");
    EXPECT_EQ(S(m_info.m_sUserID), "ann@example.com");
    EXPECT_EQ(S(pane->m_pUserIdEdit->GetEditText()), "ann@example.com");
    EXPECT_EQ(pane->m_pUserIdEdit->GetSelStart(), 0);
    EXPECT_EQ(pane->m_pUserIdEdit->GetSelEnd(), 0);
    DWORD start = 1, end = 1;
    SendMessageW(pane->m_pUserIdEdit->GetOwnWindow(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);

    KrConnectInfo other;
    CNerRefPtr<CTestConnPane> noAccount(new CTestConnPane(&other, &fs, false));
    EXPECT_EQ(noAccount->m_pUserIdEdit, nullptr);
    noAccount->SetUserId(u"bob");
    EXPECT_EQ(S(other.m_sUserID), "bob");
}

TEST_F(ConnPane, TheAddressShowsLocalPathsAndTypedPathsBecomeUrls) {
    PropsFileSys fs({});
    m_info.m_sUrl = u"ftp://kept/";
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    Host(pane, 600, 200);
    struct Case {
        const char16_t* url;
        const char* shown;
    };
    const Case shown[] = {
        {u"file:///home/ann/Documents", "/home/ann/Documents"},
        {u"smb://files/public/reports", "//files/public/reports"},
        {u"file://=LAPTOP/Documents", "//=LAPTOP/Documents"},
        {u"ftp://host.example.com/pub", "ftp://host.example.com/pub"},
    };
    for (const Case& c : shown) {
        SCOPED_TRACE(S(c.url));
        pane->SetTypedUrl(c.url);
        EXPECT_EQ(S(pane->m_pAddressEdit->GetEditText()), c.shown);
        EXPECT_EQ(pane->m_pAddressEdit->GetSelStart(), 0);
        EXPECT_EQ(pane->m_pAddressEdit->GetSelEnd(), 0);
        EXPECT_EQ(S(pane->GetTypedUrl()), S(c.url)) << "the shown path comes back as its URL";
    }
    EXPECT_EQ(S(m_info.m_sUrl), "ftp://kept/") << "the record is not changed";

    const Case typed[] = {
        {u"/srv/data", "file:///srv/data"},
        {u"//server/share/dir", "smb://server/share/dir"},
        {u"//=LAPTOP/Documents", "file://=LAPTOP/Documents"},
        {u"///srv/three", "file://///srv/three"},
        {u"sftp://host/x", "sftp://host/x"},
    };
    for (const Case& c : typed) {
        SCOPED_TRACE(S(c.url));
        pane->m_pAddressEdit->SetEditText(c.url);
        EXPECT_EQ(S(pane->GetTypedUrl()), c.shown);
    }

    // A pane without an address field shows nothing and gives an empty location.
    pane->m_pAddressEdit = nullptr;
    pane->SetTypedUrl(u"file:///x");
    EXPECT_TRUE(pane->GetTypedUrl().IsEmpty());
}

TEST_F(ConnPane, TheKindIndexIsTheRegistrysForTheRecordsUrl) {
    FillRegistry();
    PropsFileSys fs({});
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    const struct {
        const char16_t* url;
        int index;
    } cases[] = {
        {u"sftp://host/x", NER::KrFindFileSysIndex(NER::KrFindFileSysByUrl(u"sftp://"))},
        {u"ftp://host/", NER::KrFindFileSysIndex(NER::KrFindFileSysByUrl(u"ftp://"))},
        {u"nothing://x", -1},
        {u"", -1},
    };
    EXPECT_NE(cases[0].index, cases[1].index);
    for (const auto& c : cases) {
        SCOPED_TRACE(S(c.url));
        m_info.m_sUrl = c.url;
        EXPECT_EQ(pane->GetFsKindIndex(), c.index);
    }
}

TEST_F(ConnPane, ThePasswordIsMaskedGivesNothingToTheClipboardAndNeverShowsInADump) {
    PropsFileSys fs({});
    CNerRefPtr<CTestConnPane> pane(new CTestConnPane(&m_info, &fs));
    Host(pane, 600, 200);
    const CStringW secret(u"Pw-s3cret-Zq");
    pane->m_pPasswordEdit->SetEditText(secret);
    pane->m_pAddressEdit->SetEditText(u"/srv/visible");
    HWND password = pane->m_pPasswordEdit->GetOwnWindow();
    HWND address = pane->m_pAddressEdit->GetOwnWindow();
    ASSERT_NE(password, nullptr);
    EXPECT_NE(GetWindowLongW(password, GWL_STYLE) & ES_PASSWORD, 0);
    EXPECT_EQ(GetWindowLongW(address, GWL_STYLE) & ES_PASSWORD, 0);

    struct Case {
        HWND edit;
        UINT message;
        const char* clipboard;
        const char* left;
    };
    const Case cases[] = {
        // The address field shows that the steps reach the clipboard at all.
        {address, WM_COPY, "/srv/visible", "/srv/visible"},
        {password, WM_COPY, "(none)", "Pw-s3cret-Zq"},
        {password, WM_CUT, "(none)", "Pw-s3cret-Zq"},
        {address, WM_CUT, "/srv/visible", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + (c.edit == password ? " password" : " address"));
        browsertest::EmptyTheClipboard();
        SendMessageW(c.edit, EM_SETSEL, 0, -1);
        SendMessageW(c.edit, c.message, 0, 0);
        EXPECT_EQ(browsertest::ClipboardText(), c.clipboard);
        char16_t buf[64] = {};
        GetWindowTextW(c.edit, buf, 64);
        EXPECT_EQ(S(CStringW(buf)), c.left);
    }
    browsertest::EmptyTheClipboard();

    const std::string dump = S(pane->DumpHtml());
    EXPECT_EQ(dump.find("Pw-s3cret-Zq"), std::string::npos);
    EXPECT_NE(dump.find("(protected)"), std::string::npos);
    EXPECT_EQ(S(pane->m_pPasswordEdit->GetEditText()), "Pw-s3cret-Zq") << "the field keeps what was typed";
}

} // namespace
