// The file view's connect and expansion flows on the headless backend: a table of locations, each
// with what the tree, the listings and the info pane hold once the results arrived (a folder
// expanded level by level, a missing folder, a file, the kinds that list servers, folder
// bookmarks, failed connects, a rejected login); Stop during a connect and during a sign-in in
// the browser; a result that comes after the tasks were stopped; the chosen folders of a
// multiple selection marked again; owner texts read by the listing task; passwords kept out of
// what the view shows and logs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys-gui/tests/browser/file_view_support.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrOAuth2.h"
#include "portable/system/ner-log.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/loopback_port.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace browsertest {
namespace {

// --- the kinds of the flows ---------------------------------------------------------------------

// How the server-listing kind of a test behaves.
struct ServerKindSetup {
    std::set<int> props{NER::kKrPropListsServers};
    std::vector<std::u16string> servers; // their URLs, in order
    std::u16string listError;            // fail the list with this text
    DWORD connectErrKind = 0;            // fail root connects with this kind (0: connect)
    std::u16string connectError = u"srvlist: refused";
    std::atomic<int> listed{0}; // server lists asked for
};
ServerKindSetup& ServerKind() {
    static ServerKindSetup setup;
    return setup;
}

// The slow store under a prefix of its own: a connect goes into the scripted store, and the
// root it reaches carries the kind's prefix again.
class PrefixedSlowFileSys : public SlowFileSys {
public:
    explicit PrefixedSlowFileSys(const char16_t* szPrefix) : m_szPrefix(szPrefix) {}
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropUrlPrefix)
            return m_szPrefix;
        return SlowFileSys::GetFsString(id);
    }
    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr) override {
        const CStringW prefix(m_szPrefix), scripted(u"scripted://");
        NER::KrConnectInfo inner = conn;
        inner.m_sUrl = scripted + conn.m_sUrl.Mid(prefix.GetLength());
        if (!SlowFileSys::Connect(inner, pProgress, eErr, sErr))
            return false;
        m_sRootUrlPrefix = prefix + m_sRootUrlPrefix.Mid(scripted.GetLength());
        m_Conn = conn;
        return true;
    }

private:
    const char16_t* m_szPrefix;
};

// "srvlist://": lists the servers the test wrote down; its own root connects fail as the test
// says, or connect into the (slow, watched) scripted store.
class ServerListFileSys : public PrefixedSlowFileSys {
public:
    ServerListFileSys() : PrefixedSlowFileSys(u"srvlist://") {}
    NER::KrFileSys* NewInstance() override { return new ServerListFileSys(); }
    bool GetFSpropBool(int id) override { return ServerKind().props.count(id) != 0; }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropDisplayName)
            return u"Server list";
        if (id == NER::kKrPropUrlPrefix)
            return PrefixedSlowFileSys::GetFsString(id);
        return CStringW();
    }
    bool ListServers(const NER::KrConnectInfo& conn, CNerList<NER::KrConnectInfo>& servers, ICopyProgress*,
                     DWORD& eErr, CStringW& sErr) override {
        m_Conn = conn;
        ++ServerKind().listed;
        if (!ServerKind().listError.empty())
            return NER::NerFail(eErr, sErr, 6, CStringW(ServerKind().listError.c_str()));
        for (const auto& url : ServerKind().servers) {
            NER::KrConnectInfo server = conn;
            server.m_sUrl = CStringW(url.c_str());
            server.m_sDisplayName = server.m_sUrl.Mid(server.m_sUrl.ReverseFind(u'/') + 1);
            server.m_sComment = u"a computer of the account";
            servers.AddTail(server);
        }
        return true;
    }
    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr) override {
        if (ServerKind().connectErrKind != 0)
            return NER::NerFail(eErr, sErr, ServerKind().connectErrKind,
                                CStringW(ServerKind().connectError.c_str()));
        return PrefixedSlowFileSys::Connect(conn, pProgress, eErr, sErr);
    }
};

// "owned://": the slow store with owners; each owner text says which thread asked.
class OwnedFileSys : public PrefixedSlowFileSys {
public:
    OwnedFileSys() : PrefixedSlowFileSys(u"owned://") {}
    NER::KrFileSys* NewInstance() override { return new OwnedFileSys(); }
    bool GetFSpropBool(int id) override { return id == NER::kKrPropOwners || SlowFileSys::GetFSpropBool(id); }
    bool GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD&, CStringW&) override {
        std::lock_guard<std::mutex> g(s_lock);
        s_threads.insert(std::this_thread::get_id());
        sOwner = u"owner of " + sPath;
        return true;
    }
    static inline std::mutex s_lock;
    static inline std::set<std::thread::id> s_threads;
};

// "parts://": the slow store that hands a folder's listing over in two parts, the first half as
// the store gives it at once and, for "/p", the rest only once the test opens the gate; "/w" and
// the folders whose names begin with "/w" are handed over one item a part, every part before the
// gate.
class PartsFileSys : public PrefixedSlowFileSys {
public:
    PartsFileSys() : PrefixedSlowFileSys(u"parts://") {}
    NER::KrFileSys* NewInstance() override { return new PartsFileSys(); }
    bool ListDirInParts(const CStringW& sPath, const ListPartFn& onPart, DWORD& eErr,
                        CStringW& sErr) override {
        CNerList<NerFileInfo> rest{10};
        if (!SlowFileSys::ListDir(sPath, rest, eErr, sErr))
            return false;
        CNerList<NerFileInfo> first{10};
        const bool bEach = sPath.StartsWith(u"/w");
        for (size_t half = rest.GetCount() / 2; bEach ? !rest.IsEmpty() : first.GetCount() < half;) {
            first.AddTail(rest.RemoveHead());
            if (bEach && !onPart(first, eErr, sErr))
                return false;
            if (bEach)
                first.RemoveAll();
        }
        if (!first.IsEmpty() && !onPart(first, eErr, sErr))
            return false;
        if (!WaitAtGate(sPath, eErr, sErr))
            return false;
        return rest.IsEmpty() || onPart(rest, eErr, sErr);
    }
    // A caller that takes the listing whole gets it after the gate.
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        return WaitAtGate(sPath, eErr, sErr) && SlowFileSys::ListDir(sPath, items, eErr, sErr);
    }
    static inline Gate s_gate;
    static inline std::atomic<int> s_waiting{0};

private:
    bool WaitAtGate(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
        if (sPath != u"/p" && !sPath.StartsWith(u"/w"))
            return true;
        ++s_waiting;
        const bool opened = s_gate.Wait();
        --s_waiting;
        return opened || NER::NerFail(eErr, sErr, 15, u"parts: the gate never opened");
    }
};

// "localish://": the slow store with a local file system's semantics, whose items lie nowhere on
// this disk, so that a row's icon can come only from its listed record; on the host "share" its
// items are another computer's.
class LocalIconsFileSys : public PrefixedSlowFileSys {
public:
    LocalIconsFileSys() : PrefixedSlowFileSys(u"localish://") {}
    NER::KrFileSys* NewInstance() override { return new LocalIconsFileSys(); }
    bool GetFSpropBool(int id) override {
        return id == NER::kKrPropWindowsSemantics || SlowFileSys::GetFSpropBool(id);
    }
    CStringW MakeTargetPath(const CStringW& sPath) override {
        const bool bShare = m_Conn.m_sUrl.StartsWith(u"localish://share");
        return CStringW(bShare ? u"//share" : u"/kr-nowhere-on-this-disk") + sPath;
    }
};

// "oauthfs://": signs in through the browser (property 105) before it lists its one server.
class BrowserSignInFileSys : public ScriptedFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new BrowserSignInFileSys(); }
    bool GetFSpropBool(int id) override {
        return id == NER::kKrPropListsServers || id == NER::kKrPropBrowserSignIn;
    }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropDisplayName)
            return u"Browser sign-in";
        if (id == NER::kKrPropUrlPrefix)
            return u"oauthfs://";
        return CStringW();
    }
    bool GetCredentialsFromUser(NER::KrConnectInfo& conn, HWND, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) override {
        NER::KrOAuth2Redirect redirect;
        redirect.m_sCallbackPrefix = "/oauth2callback?";
        if (!NER::KrOAuth2BrowserConsent(static_cast<uint32_t>(s_port),
                                         u"http://127.0.0.1:1/authorize?client_id=kr", redirect, pProgress,
                                         eErr, sErr, 240))
            return false;
        conn.m_sUserID = u"signed-in-" + CStringW(NER::NerUtf8ToWide(redirect.m_sCode));
        return true;
    }
    bool ListServers(const NER::KrConnectInfo& conn, CNerList<NER::KrConnectInfo>& servers, ICopyProgress*,
                     DWORD&, CStringW&) override {
        m_Conn = conn;
        NER::KrConnectInfo server = conn;
        server.m_sUrl = u"scripted://drive1";
        servers.AddTail(server);
        return true;
    }
    static inline int s_port = 0;
};

// --- the fixture ------------------------------------------------------------------------------------

class FileViewFlow : public FileViewTest {
protected:
    void SetUp() override {
        FileViewTest::SetUp();
        ServerKind().props = {NER::kKrPropListsServers};
        ServerKind().servers.clear();
        ServerKind().listError.clear();
        ServerKind().connectErrKind = 0;
        ServerKind().listed = 0;
        // The flows' own kinds in slots the list leaves free, the slow store for scripted://.
        m_registry.reset();
        m_registry = std::make_unique<BrowserRegistry>([](NER::KrFsPrototypeMakers& makers) {
            makers.make[static_cast<int>(NER::KrFsKind::WinCe)] = [] { return new SlowFileSys(); };
            makers.make[static_cast<int>(NER::KrFsKind::Mtp)] = [] { return new ServerListFileSys(); };
            makers.make[static_cast<int>(NER::KrFsKind::Ftp)] = [] { return new OwnedFileSys(); };
            makers.make[static_cast<int>(NER::KrFsKind::Dropbox)] = [] { return new BrowserSignInFileSys(); };
            makers.make[static_cast<int>(NER::KrFsKind::Box)] = [] { return new PartsFileSys(); };
            makers.make[static_cast<int>(NER::KrFsKind::Backblaze)] = [] { return new LocalIconsFileSys(); };
        });
        NER::KrAccounts().Clear();
        auto& store = *ScriptedStoreRef();
        store.Folder(u"", {u"a", u"z"});
        store.Folder(u"/a", {u"b"});
        store.Folder(u"/a/b", {u"c", u"f.txt"});
        store.Folder(u"/a/b/c", {u"d"});
        store.Folder(u"/a/b/c/d", {});
        store.Folder(u"/z", {});
        store.File(u"/a/b/f.txt", "text");
    }
    void TearDown() override {
        FileViewTest::TearDown();
        NER::KrAccounts().Clear();
    }

    // Opens the view at the location, connects it and waits for every result.
    void ConnectTo(const CStringW& url) {
        Open(url);
        PostCommand(NER::kKrCmdConnect);
        ASSERT_TRUE(WaitIdle());
    }

public:
    CTestFileView& View() { return *m_view; }
    std::vector<std::string> Listings() {
        std::vector<std::string> out;
        for (const auto& call : SlowWatchRef()->Calls())
            if (call.rfind("ListDir", 0) == 0)
                out.push_back(call);
        return out;
    }
    HTREEITEM Item(const CStringW& server, const CStringW& path) {
        return m_view->m_tree.FindItemByPath(server, path);
    }
    std::string Note(HTREEITEM ht) {
        const int col = m_view->m_tree.FindColumn(NER::FT_COL_STATUS);
        return col < 0 ? std::string("(no note column)")
                       : S(CStringW(m_view->m_tree.GetItemText(ht, col).c_str()));
    }
    HTREEITEM Caret() { return m_view->m_tree.GetTreeCtrl().GetSelectedItem(); }
};

// --- the table of flows -----------------------------------------------------------------------------

struct FlowRow {
    const char* name;
    std::function<void()> arrange; // before the view opens
    const char16_t* url;
    std::vector<std::string> tree;     // the whole tree, children indented
    std::vector<std::string> listings; // the store's listings in order ("-": not looked at)
    std::string info;                  // the info pane's text; empty: hidden
    // Further checks on the finished view (the red item, the caret, ...).
    std::function<void(FileViewFlow&)> check;
};

void PrintTo(const FlowRow& row, std::ostream* os) {
    *os << row.name;
}

class FileViewFlows : public FileViewFlow, public ::testing::WithParamInterface<FlowRow> {};

TEST_P(FileViewFlows, ResultsArriveAsTheRowSays) {
    const FlowRow& row = GetParam();
    if (row.arrange)
        row.arrange();
    ConnectTo(row.url);
    EXPECT_EQ(row.tree, Tree());
    if (row.listings.empty() || row.listings[0] != "-")
        EXPECT_EQ(row.listings, Listings());
    EXPECT_EQ(row.info, m_view->InfoShown() ? m_view->InfoText() : std::string());
    EXPECT_EQ(0, SlowWatchRef()->Overlaps());
    EXPECT_EQ(std::vector<std::string>{}, FileViewReports()) << "no broken invariant reported";
    if (row.check)
        row.check(*this);
}

const FlowRow kFlows[] = {
    {"FolderExpandedLevelByLevel",
     {},
     u"scripted://h/a/b/c",
     {"scripted://h", "  a", "    b", "      c", "        d", "  z"},
     {"ListDir ", "ListDir /a", "ListDir /a/b", "ListDir /a/b/c"},
     "",
     [](FileViewFlow& t) {
         HTREEITEM c = t.Item(u"scripted://h", u"/a/b/c");
         ASSERT_NE(nullptr, c);
         EXPECT_EQ(c, t.Caret());
         EXPECT_EQ(c, t.View().m_htCurrent);
         EXPECT_TRUE(t.View().m_tree.IsListed(c));
         EXPECT_FALSE(t.View().m_tree.IsListed(t.Item(u"scripted://h", u"/a/b/c/d")));
         EXPECT_FALSE(t.View().m_bTreeChanged);
         EXPECT_EQ("scripted://h/a/b/c", S(t.View().m_CurConn.m_Eff_Conn.m_sUrl));
     }},
    {"MissingFolderShownRedUnderItsNearestAncestor",
     {},
     u"scripted://h/a/x/y",
     {"scripted://h", "  a", "    b", "    x/y", "  z"},
     {"ListDir ", "ListDir /a"},
     "",
     [](FileViewFlow& t) {
         HTREEITEM missing = t.View().m_tree.FindChildItem(t.Item(u"scripted://h", u"/a"), u"x/y", true);
         ASSERT_NE(nullptr, missing) << "the item of the missing part, named with its slash";
         EXPECT_TRUE(t.View().m_tree.HasErrorNote(missing));
         // A view of folders was asked for a folder: the missing one is a folder to be made,
         // with nothing to expand, and the one chosen rather than its nearest ancestor.
         EXPECT_TRUE(t.View().m_tree.IsFolderItem(missing));
         EXPECT_EQ(missing, t.Caret());
         EXPECT_EQ(missing, t.View().m_htCurrent);
         EXPECT_EQ("/a/x/y", S(t.View().GetItemUrl(t.Caret()))) << "the folder a side gets";
         EXPECT_FALSE(t.View().m_tree.HasErrorNote(t.Item(u"scripted://h", u"/a")));
         EXPECT_TRUE(t.View().m_bTreeChanged);
     }},
    {"FileExpandsToItsParent",
     {},
     u"scripted://h/a/b/f.txt",
     {"scripted://h", "  a", "    b", "      c", "  z"},
     {"ListDir ", "ListDir /a", "ListDir /a/b"},
     "",
     [](FileViewFlow& t) { EXPECT_EQ(t.Item(u"scripted://h", u"/a/b"), t.Caret()); }},
    {"OneServerIsExpanded",
     [] { ServerKind().servers = {u"srvlist://pc1"}; },
     u"srvlist://",
     {"srvlist://pc1", "  a", "  z"},
     {"ListDir "},
     "",
     [](FileViewFlow& t) {
         HTREEITEM pc1 = t.Item(u"srvlist://pc1", u"");
         ASSERT_NE(nullptr, pc1);
         EXPECT_TRUE(t.View().m_tree.IsMarked(pc1));
         EXPECT_TRUE(t.View().m_tree.IsListed(pc1));
         EXPECT_EQ(1, ServerKind().listed.load());
         EXPECT_EQ(pc1, t.View().FindServerItemForUrl(u"srvlist://PC1/a/b"))
             << "server parts compared without case";
         EXPECT_EQ(nullptr, t.View().FindServerItemForUrl(u"srvlist://pc2/a"));
     }},
    {"SeveralServersTheFirstIsTheCaret",
     [] {
         ServerKind().servers = {u"srvlist://pc1", u"srvlist://pc2", u"srvlist://pc3"};
     },
     u"srvlist://",
     {"srvlist://pc1", "srvlist://pc2", "srvlist://pc3"},
     {},
     "",
     [](FileViewFlow& t) {
         EXPECT_EQ(t.Item(u"srvlist://pc1", u""), t.Caret());
         EXPECT_FALSE(t.View().m_tree.IsListed(t.Item(u"srvlist://pc1", u"")));
     }},
    {"SharesKindWithoutUserIdLeavesTheServerClosed",
     [] {
         ServerKind().props = {NER::kKrPropListsServers, NER::kKrPropNeedsLogin};
         ServerKind().servers = {u"srvlist://pc1"};
     },
     u"srvlist://",
     {"srvlist://pc1"},
     {},
     "",
     [](FileViewFlow& t) {
         HTREEITEM pc1 = t.Item(u"srvlist://pc1", u"");
         ASSERT_NE(nullptr, pc1);
         EXPECT_TRUE(t.View().m_tree.IsMarked(pc1));
         EXPECT_FALSE(t.View().m_tree.IsListed(pc1));
     }},
    {"NoServers", {}, u"srvlist://", {}, {}, "No Computers are registered for this User.", {}},
    {"ServerListFails",
     [] { ServerKind().listError = u"account locked"; },
     u"srvlist://",
     {},
     {},
     "Cannot get Server List srvlist://: account locked",
     {}},
    {"FolderBookmarksOfTheKind",
     [] {
         for (const char16_t* url : {u"scripted://h/a/b", u"scripted://h/z"}) {
             NER::KrFolderCoords fc;
             fc.m_Eff_Conn.m_sUrl = url;
             NER::KrAccounts().AddServerAccount(fc);
             fc.m_sBmkName = CStringW(u"bookmark ") + CStringW(url).Mid(12);
             NER::KrAccounts().SetBookmark(fc);
         }
     },
     u"scripted://",
     {"scripted://h/a/b", "scripted://h/z"},
     {},
     "",
     [](FileViewFlow& t) {
         HTREEITEM ht = t.Item(u"scripted://h/a/b", u"");
         ASSERT_NE(nullptr, ht);
         FT_ITEMFLAGS flags;
         ASSERT_TRUE(t.View().m_tree.GetItemFlags(ht, flags));
         EXPECT_TRUE(flags.f.m_bBookmark);
         EXPECT_TRUE(flags.f.m_bServer);
         EXPECT_EQ(2u, t.View().m_ServerItems.GetCount());
         // Bookmark items are never the server item of a URL.
         EXPECT_EQ(nullptr, t.View().FindServerItemForUrl(u"scripted://h/a/b/c"));
     }},
    {"FailedConnect",
     [] { ServerKind().connectErrKind = 6; },
     u"srvlist://acct/x",
     {},
     {},
     "Cannot connect to srvlist://acct/x: srvlist: refused",
     {}},
    {"FailedConnectOfAListedServerMarksIt",
     [] {
         ServerKind().servers = {u"srvlist://pc1"};
         ServerKind().connectErrKind = 6;
     },
     u"srvlist://",
     {"srvlist://pc1"},
     {},
     "Cannot connect to srvlist://pc1: srvlist: refused",
     [](FileViewFlow& t) {
         HTREEITEM pc1 = t.Item(u"srvlist://pc1", u"");
         ASSERT_NE(nullptr, pc1);
         EXPECT_TRUE(t.View().m_tree.HasErrorNote(pc1));
         EXPECT_EQ("srvlist: refused", t.Note(pc1));
         EXPECT_FALSE(t.View().m_tree.IsListed(pc1));
     }},
    {"RejectedLoginListsTheAccountInstead",
     [] {
         ServerKind().connectErrKind = 3;
         ServerKind().servers = {u"srvlist://pc1", u"srvlist://pc2"};
     },
     u"srvlist://acct/x",
     {"srvlist://pc1", "srvlist://pc2"},
     {},
     "",
     [](FileViewFlow& t) {
         EXPECT_EQ(1, ServerKind().listed.load());
         EXPECT_EQ("srvlist://acct", S(t.View().m_CurConn.m_Eff_Conn.m_sUrl));
     }},
    {"RejectedTokensListTheAccountInstead",
     [] {
         ServerKind().connectErrKind = 2;
         ServerKind().connectError = u"Saved Tokens rejected, re-Browse with new OAuth";
         ServerKind().servers = {u"srvlist://pc1", u"srvlist://pc2"};
     },
     u"srvlist://acct/x",
     {"srvlist://pc1", "srvlist://pc2"},
     {},
     "",
     [](FileViewFlow& t) { EXPECT_EQ(1, ServerKind().listed.load()); }},
    {"OtherKindTwoIsShown",
     [] {
         ServerKind().connectErrKind = 2;
         ServerKind().connectError = u"share is offline";
     },
     u"srvlist://acct/x",
     {},
     {},
     "Cannot connect to srvlist://acct/x: share is offline",
     [](FileViewFlow& t) { EXPECT_EQ(0, ServerKind().listed.load()); }},
};

INSTANTIATE_TEST_SUITE_P(Table, FileViewFlows, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<FlowRow>& info) {
                             return std::string(info.param.name);
                         });

// --- expansion by the user ----------------------------------------------------------------------------

// Expanding a folder lists it once; expanding it again (or one listed already) starts nothing.
TEST_F(FileViewFlow, ExpandingAFolderListsItOnce) {
    ConnectTo(u"scripted://h");
    HTREEITEM z = Item(u"scripted://h", u"/a");
    ASSERT_NE(nullptr, z);
    EXPECT_FALSE(m_view->m_tree.IsListed(z));
    WTL::CTreeViewCtrl tree = m_view->m_tree.GetTreeCtrl();
    tree.Expand(z, TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_view->m_tree.IsListed(z));
    tree.Expand(z, TVE_COLLAPSE);
    tree.Expand(z, TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ((std::vector<std::string>{"ListDir ", "ListDir /a"}), Listings());
    EXPECT_EQ((std::vector<std::string>{"scripted://h", "  a", "    b", "  z"}), Tree());
    EXPECT_EQ("scripted://h/a", S(m_view->m_CurConn.m_Eff_Conn.m_sUrl));
}

// The name column grows to a listed name that does not fit, and a listing of short names
// leaves it as wide as it was.
TEST_F(FileViewFlow, NameColumnFitsTheListedRows) {
    const std::u16string longName(60, u'w');
    ScriptedStoreRef()->Folder(u"/z", {longName});
    ScriptedStoreRef()->Folder(u"/z/" + longName, {});
    ConnectTo(u"scripted://h");
    auto width = [this] {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        SendMessageW(m_view->m_tree.m_ctrlHeader.m_hWnd, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        return item.cxy;
    };
    const int before = width();
    WTL::CTreeViewCtrl tree = m_view->m_tree.GetTreeCtrl();
    tree.Expand(Item(u"scripted://h", u"/z"), TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    const int grown = width();
    EXPECT_GT(grown, before + 200) << "sixty wide letters";
    HTREEITEM longItem = Item(u"scripted://h", CStringW(u"/z/") + CStringW(longName.c_str()));
    ASSERT_NE(nullptr, longItem);
    RECT label{};
    std::memcpy(&label, &longItem, sizeof longItem);
    ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label)));
    EXPECT_GE(grown, label.right) << "the whole name fits";
    tree.Expand(Item(u"scripted://h", u"/a"), TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(grown, width());
}

// The name column is fitted to the longest names of a folder by their count of letters, and the
// same names give it the same width whichever part of the listing each came in. A short wide name
// that sixteen longer narrow ones leave out widened the column when it came in a part of its own
// (the first, or among the few of a later part), so that a run whose listing the store cut
// elsewhere showed the column, and the tree's scroll range, at another width.
TEST_F(FileViewFlow, NameColumnTakesTheSameWidthWhicheverPartsTheNamesCameIn) {
    auto& store = *ScriptedStoreRef();
    const std::u16string wide(30, u'W');
    std::vector<std::u16string> narrow;
    for (int i = 0; i < 16; ++i)
        narrow.push_back(std::u16string(31, u'i') + static_cast<char16_t>(u'a' + i));
    auto with = [&](std::vector<std::u16string> names, size_t at) {
        names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), wide);
        return names;
    };
    struct Cut {
        const char16_t* folder;
        std::vector<std::u16string> names;
    };
    // "/w..." come one name a part, in the order written; the others in two halves.
    const std::vector<Cut> cuts{
        {u"/wfirst", with(narrow, 0)},
        {u"/wmiddle", with(narrow, 8)},
        {u"/wlast", with(narrow, 16)},
        {u"/halves", with(narrow, 12)},
    };
    // The narrow names alone, and among sixteen names the wide one, which is measured then.
    store.Folder(u"/narrow", narrow);
    store.Folder(u"/measured", with(std::vector<std::u16string>(narrow.begin(), narrow.begin() + 15), 0));
    store.listings[u""].insert(store.listings[u""].end(), {u"narrow", u"measured"});
    for (const Cut& cut : cuts) {
        store.Folder(cut.folder, cut.names);
        store.listings[u""].push_back(CStringW(cut.folder).Mid(1).GetString());
    }
    PartsFileSys::s_gate.Open();
    m_view->m_bShowFiles = true;
    ConnectTo(u"parts://h");
    const HWND header = m_view->m_tree.m_ctrlHeader.m_hWnd;
    auto width = [header] {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        SendMessageW(header, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        return item.cxy;
    };
    const int before = width();
    WTL::CTreeViewCtrl tree = m_view->m_tree.GetTreeCtrl();
    // Each folder from the same width and closed again after, as a view of its own would show it:
    // a listing's start fits the column to every row in sight.
    auto list = [&](const char16_t* folder) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        item.cxy = before;
        SendMessageW(header, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        HTREEITEM ht = Item(u"parts://h", folder);
        EXPECT_NE(nullptr, ht) << S(CStringW(folder));
        tree.Expand(ht, TVE_EXPAND);
        EXPECT_TRUE(WaitIdle());
        const int fitted = width();
        tree.Expand(ht, TVE_COLLAPSE);
        return fitted;
    };
    const int fits = list(u"/narrow");
    for (const Cut& cut : cuts)
        EXPECT_EQ(fits, list(cut.folder)) << S(CStringW(cut.folder));
    EXPECT_GT(list(u"/measured"), fits + 100) << "the wide name among the sixteen longest";
}

// A listing that comes in parts shows its first part's rows, in order, while the rest is still
// being read; the rest goes in among them in order, the rows shown and the caret staying where
// they were.
TEST_F(FileViewFlow, FirstPartShownBeforeTheListingEnds) {
    auto& store = *ScriptedStoreRef();
    // The first half (m, c, x) comes first; the folder q of the second sorts before every file.
    store.Folder(u"/p", {u"m", u"c", u"x", u"a", u"q", u"z", u"n"});
    store.Folder(u"/p/q", {});
    store.listings[u""].push_back(u"p");
    PartsFileSys::s_gate.Reset();
    // A file manager's view, which shows the files beside the folders.
    m_view->m_bShowFiles = true;
    ConnectTo(u"parts://h");
    HTREEITEM p = Item(u"parts://h", u"/p");
    ASSERT_NE(nullptr, p);
    WTL::CTreeViewCtrl tree = m_view->m_tree.GetTreeCtrl();
    auto children = [&] {
        std::vector<std::string> names;
        for (HTREEITEM ht = tree.GetChildItem(p); ht != nullptr; ht = tree.GetNextSiblingItem(ht))
            names.push_back(S(CStringW(tree.GetItemText(ht).c_str())));
        return names;
    };
    tree.Expand(p, TVE_EXPAND);
    const std::vector<std::string> firstPart{"c", "m", "x"};
    ASSERT_TRUE(PumpUntil([&] { return children() == firstPart; })) << ::testing::PrintToString(children());
    // Still listing: the store waits at the gate for the second part.
    EXPECT_TRUE(m_view->IsBusy());
    EXPECT_EQ(1, PartsFileSys::s_waiting.load());
    HTREEITEM m = tree.GetNextSiblingItem(tree.GetChildItem(p));
    HTREEITEM x = tree.GetNextSiblingItem(m);
    tree.SelectItem(m);
    PartsFileSys::s_gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ((std::vector<std::string>{"q", "a", "c", "m", "n", "x", "z"}), children());
    // The rows of the first part are the same rows, not made again, and the caret stays on m.
    EXPECT_EQ(m, Item(u"parts://h", u"/p/m"));
    EXPECT_EQ(x, Item(u"parts://h", u"/p/x"));
    EXPECT_EQ(m, Caret());
    EXPECT_TRUE(m_view->m_tree.IsListed(p));
    EXPECT_EQ((std::vector<std::string>{"ListDir ", "ListDir /p"}), Listings());
}

// A row the user chose while the expansion to the location still waits for a listing stays
// chosen: the listings coming in after it open their folders but neither choose them nor scroll.
TEST_F(FileViewFlow, RowChosenDuringTheExpansionStaysChosenWhenItsListingsComeIn) {
    auto& store = *ScriptedStoreRef();
    store.Folder(u"/o", {});
    store.Folder(u"/p", {u"q"});
    store.Folder(u"/p/q", {});
    store.listings[u""] = {u"o", u"p"};
    PartsFileSys::s_gate.Reset();
    Open(u"parts://h/p/q");
    PostCommand(NER::kKrCmdConnect);
    ASSERT_TRUE(PumpUntil([] { return PartsFileSys::s_waiting.load() == 1; })) << "the listing of /p waits";
    HTREEITEM o = Item(u"parts://h", u"/o");
    HTREEITEM p = Item(u"parts://h", u"/p");
    ASSERT_NE(nullptr, o);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(p, Caret()) << "the expansion chose the folder it lists";
    m_view->m_tree.GetTreeCtrl().SelectItem(o);
    PartsFileSys::s_gate.Open();
    ASSERT_TRUE(WaitIdle());
    HTREEITEM q = Item(u"parts://h", u"/p/q");
    ASSERT_NE(nullptr, q) << "the expansion still went on to the location";
    EXPECT_EQ(o, Caret()) << "the user's choice stays";
    EXPECT_TRUE(m_view->m_tree.IsListed(q));
}

// A row the user clicked while the expansion to the location still waits for a listing is the
// view's current row once the listings came in, as the address is its location: the controls
// and the info that follow the current row showed the folder the expansion went to.
TEST_F(FileViewFlow, RowClickedDuringTheExpansionStaysCurrentWhenItsListingsComeIn) {
    struct Case {
        const char* name;
        const char16_t* path; // the row clicked
        const char16_t* url;  // its location
    };
    const Case cases[] = {
        {"a folder beside the way", u"/o", u"parts://h/o"},
        {"the server's row", u"", u"parts://h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (m_hWnd != nullptr)
            ::DestroyWindow(m_hWnd);
        Pump();
        m_view->Release();
        m_view = new CTestFileView();
        m_view->AddRef();
        m_view->SetResourceManager(m_res);
        auto& store = *ScriptedStoreRef();
        store.Folder(u"/o", {});
        store.Folder(u"/p", {u"q"});
        store.Folder(u"/p/q", {});
        store.listings[u""] = {u"o", u"p"};
        PartsFileSys::s_gate.Reset();
        Open(u"parts://h/p/q");
        PostCommand(NER::kKrCmdConnect);
        ASSERT_TRUE(PumpUntil([] { return PartsFileSys::s_waiting.load() == 1; }))
            << "the listing of /p waits";
        HTREEITEM row =
            c.path[0] == 0 ? m_view->m_tree.GetTreeCtrl().GetRootItem() : Item(u"parts://h", c.path);
        ASSERT_NE(nullptr, row);
        ASSERT_NE(row, Caret()) << "the expansion chose the folder it lists";
        // The tree-list's click: the caret moves to the row, and the row's click is told.
        m_view->m_tree.GetTreeCtrl().SelectItem(row);
        NMLISTVIEW nm{};
        nm.hdr.hwndFrom = m_view->m_tree.m_hWnd;
        nm.hdr.idFrom = NER::kFileTreeCtlId;
        nm.hdr.code = static_cast<UINT>(NER::kKrTreeItemClickCode);
        nm.lParam = reinterpret_cast<LPARAM>(row);
        SendMessageW(m_hWnd, WM_NOTIFY, NER::kFileTreeCtlId, reinterpret_cast<LPARAM>(&nm));
        ASSERT_EQ(row, m_view->shownRow) << "the click made the row current";
        PartsFileSys::s_gate.Open();
        ASSERT_TRUE(WaitIdle());
        ASSERT_NE(nullptr, Item(u"parts://h", u"/p/q")) << "the expansion still went on to the location";
        auto path = [&](HTREEITEM ht) {
            return ht == nullptr ? std::string("none") : S(m_view->m_tree.GetItemPath(ht));
        };
        EXPECT_EQ(path(row), path(Caret())) << "the user's choice stays";
        EXPECT_EQ(path(row), path(m_view->m_htCurrent)) << "the view's current row";
        EXPECT_EQ(path(row), path(m_view->shownRow)) << "the row the controls last showed";
        EXPECT_EQ(S(c.url), S(m_view->m_CurConn.m_Eff_Conn.m_sUrl));
        EXPECT_EQ(S(c.url), S(m_view->Pane()->GetTypedUrl())) << "the address shown";
        EXPECT_EQ(std::vector<std::string>{}, FileViewReports()) << "no broken invariant reported";
    }
}

// Parts that came before the view took any are not put in all in one turn: the first part's
// rows are there after the one message that showed them, the others follow in later turns
// while the listing still runs.
TEST_F(FileViewFlow, PartsGoInTurnByTurn) {
    auto& store = *ScriptedStoreRef();
    std::vector<std::u16string> names;
    for (int i = 0; i < 5000; ++i)
        names.push_back(u"w" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                        CStringW(std::to_string(i).c_str()).GetString());
    store.Folder(u"/w", names);
    store.listings[u""].push_back(u"w");
    PartsFileSys::s_gate.Reset();
    m_view->m_bShowFiles = true;
    ConnectTo(u"parts://h");
    HTREEITEM w = Item(u"parts://h", u"/w");
    ASSERT_NE(nullptr, w);
    WTL::CTreeViewCtrl tree = m_view->m_tree.GetTreeCtrl();
    auto rows = [&] {
        size_t n = 0;
        for (HTREEITEM ht = tree.GetChildItem(w); ht != nullptr; ht = tree.GetNextSiblingItem(ht))
            ++n;
        return n;
    };
    tree.Expand(w, TVE_EXPAND);
    // Every part is put before the store waits at the gate; no message is handled meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (PartsFileSys::s_waiting.load() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(1, PartsFileSys::s_waiting.load());
    // One message at a time until the status line gave way to rows.
    HTREEITEM status = tree.GetChildItem(w);
    MSG msg;
    while (tree.GetChildItem(w) == status && std::chrono::steady_clock::now() < deadline) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    ASSERT_NE(status, tree.GetChildItem(w));
    EXPECT_EQ(1u, rows()) << "the first part alone";
    ASSERT_TRUE(PumpUntil([&] { return rows() == names.size(); }));
    EXPECT_TRUE(m_view->IsBusy());
    PartsFileSys::s_gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(names.size(), rows());
}

// The icons of a local folder's rows are what the listing read each item to be (a link, a
// device, the top of a mounted file system, a folder, a file by its name), not what another
// look at each item would find; a share of another computer's shows its items by name alone.
TEST_F(FileViewFlow, LocalRowsShowTheIconsOfTheirListedRecords) {
    auto& store = *ScriptedStoreRef();
    store.Folder(u"/k", {u"tty", u"mnt", u"lnk", u"notes.txt", u"sub"});
    store.listings[u""].push_back(u"k");
    store.File(u"/k/tty", "");
    store.nodes[u"/k/tty"].nodeKind = NER::kNerNodeDevice;
    store.Folder(u"/k/mnt", {});
    store.nodes[u"/k/mnt"].nodeKind = NER::kNerNodeMountRoot;
    store.File(u"/k/lnk", "");
    store.nodes[u"/k/lnk"].link = true;
    store.nodes[u"/k/lnk"].linkTarget = u"notes.txt";
    store.File(u"/k/notes.txt", "text");
    store.Folder(u"/k/sub", {});
    struct Case {
        const char16_t* url;
        std::map<std::string, const char16_t*> icons;
    };
    const Case cases[] = {
        {u"localish://h",
         {{"tty", u"ft_device.ico"},
          {"mnt", u"ft_disk.ico"},
          {"lnk", u"ft_link.ico"},
          {"notes.txt", u"ft_text.ico"},
          {"sub", u"ft_folder.ico"}}},
        {u"localish://share",
         {{"tty", u"ft_file.ico"},
          {"mnt", u"ft_folder.ico"},
          {"lnk", u"ft_file.ico"},
          {"notes.txt", u"ft_text.ico"},
          {"sub", u"ft_folder.ico"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(S(c.url));
        if (m_hWnd != nullptr)
            ::DestroyWindow(m_hWnd);
        Pump();
        m_view->Release();
        m_view = new CTestFileView();
        m_view->AddRef();
        m_view->SetResourceManager(m_res);
        m_view->m_bShowFiles = true;
        ConnectTo(c.url);
        HTREEITEM k = Item(c.url, u"/k");
        ASSERT_NE(nullptr, k);
        WTL::CTreeViewCtrl tree = m_view->m_tree.GetTreeCtrl();
        tree.Expand(k, TVE_EXPAND);
        ASSERT_TRUE(WaitIdle());
        std::map<std::string, const char16_t*> shown;
        for (HTREEITEM ht = tree.GetChildItem(k); ht != nullptr; ht = tree.GetNextSiblingItem(ht)) {
            TVITEMW item{};
            item.mask = TVIF_HANDLE | TVIF_IMAGE;
            item.hItem = ht;
            ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
            const char16_t* file = u"(none)";
            for (const char16_t* f : {u"ft_device.ico", u"ft_disk.ico", u"ft_link.ico", u"ft_text.ico",
                                      u"ft_folder.ico", u"ft_file.ico"})
                if (m_res->GetIconIndex(NER::kKrFsIconFolder, f, 16) == item.iImage)
                    file = f;
            shown[S(CStringW(tree.GetItemText(ht).c_str()))] = file;
        }
        EXPECT_EQ(c.icons.size(), shown.size());
        for (const auto& [name, file] : c.icons)
            EXPECT_EQ(S(file), S(shown[name])) << name;
    }
}

// A listing that fails leaves the item listed without children and its error in the note.
TEST_F(FileViewFlow, FailedListingIsTheItemsNote) {
    ScriptedStoreRef()->listings.erase(u"/z");
    ConnectTo(u"scripted://h");
    HTREEITEM z = Item(u"scripted://h", u"/z");
    ASSERT_NE(nullptr, z);
    m_view->m_tree.GetTreeCtrl().Expand(z, TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_view->m_tree.HasErrorNote(z));
    EXPECT_EQ("scripted: no such folder", Note(z));
    EXPECT_TRUE(m_view->m_tree.IsListed(z));
    EXPECT_FALSE(m_view->InfoShown());
}

// --- stopping ---------------------------------------------------------------------------------------

// Stop while the store does not answer the connect: the connect ends at once (the store would
// wait a minute for a stop), the tree is empty, nothing is shown.
TEST_F(FileViewFlow, StopDuringAConnect) {
    ScriptedStoreRef()->connectWaitsForStop = true;
    Open(u"scripted://h/a");
    PostCommand(NER::kKrCmdConnect);
    ASSERT_TRUE(PumpUntil([] { return ScriptedStoreRef()->connectWaiting.load(); }));
    EXPECT_TRUE(m_view->IsBusy());
    EXPECT_EQ((std::vector<std::string>{"Connecting..."}), Tree());
    const auto started = std::chrono::steady_clock::now();
    PostCommand(NER::kKrCmdStop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    Pump();
    EXPECT_TRUE(Tree().empty());
    EXPECT_FALSE(m_view->InfoShown());
    EXPECT_TRUE(m_view->m_ServerItems.IsEmpty());
}

// A result whose task was taken back by a stop changes nothing when its message comes.
TEST_F(FileViewFlow, ResultAfterStopAllTasksIsIgnored) {
    ConnectTo(u"scripted://h");
    const auto before = Tree();
    HTREEITEM z = Item(u"scripted://h", u"/z");
    ASSERT_NE(nullptr, z);
    // The listing runs to its end while the test thread dispatches nothing, so its result
    // message waits; the stop then discards the finished record.
    m_view->m_tree.GetTreeCtrl().Expand(z, TVE_EXPAND);
    ASSERT_TRUE(WaitUntil([this] { return m_view->m_TaskQueue.GetFinishedCount() == 1; }));
    m_view->StopAllTasks();
    Pump();
    EXPECT_FALSE(m_view->IsBusy());
    EXPECT_FALSE(m_view->m_tree.IsListed(Item(u"scripted://h", u"/z")));
    std::vector<std::string> after = Tree();
    EXPECT_EQ(before.size() + 1, after.size()) << "only the status line stands under the folder";
    EXPECT_EQ(1, std::count(after.begin(), after.end(), std::string("    Expanding...")));
}

// The sign-in of a kind that signs in through the browser runs inside the server list's task;
// the window keeps serving messages while the consent waits, and Stop ends the wait.
class FileViewSignIn : public FileViewFlow {
protected:
    void SetUp() override {
        FileViewFlow::SetUp();
        m_savedUnattended = NER::g_bKrFileSysUnattended.load();
        NER::g_bKrFileSysUnattended = false;
        BrowserSignInFileSys::s_port = testutil::FreeLoopbackPort();
        NER::NerMainLog().SetFolder(m_folder.W());
        NER::NerMainLog().SetFileName(u"main.log");
    }
    void TearDown() override {
        FileViewFlow::TearDown();
        NER::NerMainLog().CloseFile(true);
        NER::NerMainLog().SetFileName(CStringW());
        NER::NerMainLog().SetFolder(CStringW());
        NER::g_bKrFileSysUnattended = m_savedUnattended;
    }
    // The browser: writes down the consent URL and, when told, fetches the redirect back with
    // the state the consent sent and the code "granted".
    void Browser(bool bAnswer) {
        const std::string script = m_folder.Path("browser.sh");
        std::string body = "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" + m_folder.Path("url.part") +
                           "\" && mv \"" + m_folder.Path("url.part") + "\" \"" + m_folder.Path("url") +
                           "\"\n";
        if (bAnswer)
            body += "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
                    "curl -s -o /dev/null \"http://127.0.0.1:" +
                    std::to_string(BrowserSignInFileSys::s_port) +
                    "/oauth2callback?code=granted&state=$state\"\n";
        testutil::WriteAll(script, body);
        ::chmod(script.c_str(), 0755);
        m_browser = std::make_unique<envtest::ScopedEnv>("BROWSER", script.c_str());
    }
    bool BrowserStarted() { return std::filesystem::exists(m_folder.Path("url")); }

    testutil::TempFolder m_folder;
    std::unique_ptr<envtest::ScopedEnv> m_browser;
    envtest::ScopedEnv m_display{"DISPLAY", ":99"};
    bool m_savedUnattended = false;
};

TEST_F(FileViewSignIn, ConsentInTheBrowserThenTheServerIsListed) {
    Browser(true);
    ConnectTo(u"oauthfs://");
    EXPECT_TRUE(BrowserStarted());
    EXPECT_EQ((std::vector<std::string>{"scripted://drive1", "  a", "  z"}), Tree());
    EXPECT_EQ("signed-in-granted", S(m_view->m_CurConn.m_Eff_Conn.m_sUserID));
    EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();
}

TEST_F(FileViewSignIn, StopEndsTheWaitForTheBrowser) {
    Browser(false);
    Open(u"oauthfs://");
    PostCommand(NER::kKrCmdConnect);
    ASSERT_TRUE(PumpUntil([this] { return BrowserStarted(); }));
    // The window answers while the consent waits on the queue thread.
    int served = 0;
    for (int i = 0; i < 3; ++i) {
        const LRESULT r = SendMessageW(m_hWnd, WM_GETTEXTLENGTH, 0, 0);
        served += r >= 0 ? 1 : 0;
    }
    EXPECT_EQ(3, served);
    EXPECT_TRUE(m_view->IsBusy());
    EXPECT_EQ((std::vector<std::string>{"Listing..."}), Tree());
    const auto started = std::chrono::steady_clock::now();
    PostCommand(NER::kKrCmdStop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120))
        << "the consent waits 240 s";
    Pump();
    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(0, NER::g_nOAuth2Sessions.load());
}

// --- multiple selection -----------------------------------------------------------------------------

// The chosen and excluded folders of a job come back checked after the expansion; one that is
// not there is put into the tree checked, and the summary warns that the tree changed.
TEST_F(FileViewFlow, MultipleSelectionRestoredAfterTheExpansion) {
    auto& store = *ScriptedStoreRef();
    store.Folder(u"/a/b/c/d", {u"e"});
    store.Folder(u"/a/b/c/d/e", {});
    m_view->m_bMultiSelect = true;
    m_view->m_bMultiSelRequested = true;
    m_view->m_sOtherSideUrl = u"file:///other";
    for (const char16_t* p : {u"/c", u"/c/d/e/", u"/gone"})
        m_view->m_tree.m_lstIncludedPaths.AddTail(p);
    m_view->m_tree.m_lstExcludedPaths.AddTail(u"/c/d");
    ConnectTo(u"scripted://h/a/b");
    EXPECT_EQ((std::vector<std::string>{"ListDir ", "ListDir /a", "ListDir /a/b", "ListDir /a/b/c",
                                        "ListDir /a/b/c/d"}),
              Listings())
        << "the chosen folders' parents are listed, the chosen ones only shown";
    auto& tree = m_view->m_tree;
    HTREEITEM c = Item(u"scripted://h", u"/a/b/c");
    HTREEITEM d = Item(u"scripted://h", u"/a/b/c/d");
    HTREEITEM e = Item(u"scripted://h", u"/a/b/c/d/e");
    HTREEITEM gone = Item(u"scripted://h", u"/a/b/gone");
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, e);
    ASSERT_NE(nullptr, gone) << "the missing chosen folder is put in";
    EXPECT_EQ(FTS_SELECTED, tree.GetCheckState(c));
    EXPECT_EQ(FTS_EXCLUDED, tree.GetCheckState(d));
    EXPECT_EQ(FTS_SELECTED, tree.GetCheckState(e));
    EXPECT_TRUE(m_view->m_bTreeChanged);
    EXPECT_EQ(d, m_view->m_htCurrent) << "the folder listed last";
    EXPECT_EQ(0u, m_view->InfoText().find(
                      "Some filter items were not listed, you should check SHOW FILES AND LINKS box."))
        << m_view->InfoText();
}

// --- the faults mended ---------------------------------------------------------------------------

// With the owner column shown, the owners come with the listing, read on the queue thread;
// the window thread asks the file system nothing.
TEST_F(FileViewFlow, OwnersAreReadByTheListingTask) {
    m_view->m_tree.AddColumn(NER::FT_COL_OWNER);
    {
        std::lock_guard<std::mutex> g(OwnedFileSys::s_lock);
        OwnedFileSys::s_threads.clear();
    }
    ConnectTo(u"owned://h/a");
    HTREEITEM b = Item(u"owned://h", u"/a/b");
    ASSERT_NE(nullptr, b);
    const int col = m_view->m_tree.FindColumn(NER::FT_COL_OWNER);
    ASSERT_GE(col, 0);
    EXPECT_EQ("owner of /a/b", S(CStringW(m_view->m_tree.GetItemText(b, col).c_str())));
    std::lock_guard<std::mutex> g(OwnedFileSys::s_lock);
    ASSERT_FALSE(OwnedFileSys::s_threads.empty());
    EXPECT_EQ(0u, OwnedFileSys::s_threads.count(std::this_thread::get_id()));
}

// Without the owner column nobody asks for owners.
TEST_F(FileViewFlow, NoOwnerColumnNoOwnerRequests) {
    {
        std::lock_guard<std::mutex> g(OwnedFileSys::s_lock);
        OwnedFileSys::s_threads.clear();
    }
    ConnectTo(u"owned://h/a");
    ASSERT_NE(nullptr, Item(u"owned://h", u"/a/b"));
    std::lock_guard<std::mutex> g(OwnedFileSys::s_lock);
    EXPECT_TRUE(OwnedFileSys::s_threads.empty());
}

// A password written into the location never reaches the info pane, the tree or the log.
TEST_F(FileViewSignIn, PasswordsInTheLocationAreMasked) {
    ServerKind().connectErrKind = 6;
    ConnectTo(u"srvlist://bob:s3cr3t@acct/x");
    ASSERT_TRUE(m_view->InfoShown());
    EXPECT_EQ("Cannot connect to srvlist://bob:***@acct/x: srvlist: refused", m_view->InfoText());
    ServerKind().connectErrKind = 0;
    ServerKind().servers = {u"srvlist://bob:s3cr3t@pc1"};
    m_view->m_CurConn = NER::KrFolderCoords();
    m_view->m_CurConn.m_Eff_Conn.m_sUrl = u"srvlist://";
    PostCommand(NER::kKrCmdConnect);
    ASSERT_TRUE(WaitIdle());
    for (const std::string& line : Tree())
        EXPECT_EQ(std::string::npos, line.find("s3cr3t")) << line;
    NER::NerMainLog().CloseFile(true);
    const std::string log = testutil::ReadAll(m_folder.Path("main.log"));
    EXPECT_NE(std::string::npos, log.find("CRootConnectTask: url=srvlist://bob:***@acct/x")) << log;
    EXPECT_EQ(std::string::npos, log.find("s3cr3t"));
}

// --- real stores ---------------------------------------------------------------------------------------

// A location below the base of a real store (a local folder, the share of a private smbd, a
// private sshd): its folders listed and the tree expanded to it, every level on the way listed
// once and files left out.
class FileViewStores : public FileViewFlow, public ::testing::WithParamInterface<Backend> {};

TEST_P(FileViewStores, FoldersListedAndExpandedToARememberedFolder) {
    BackendSide side(GetParam());
    if (!side.SkipReason().empty())
        GTEST_SKIP() << side.SkipReason();
    std::string why;
    ASSERT_TRUE(side.Prepare(why)) << why;
    ASSERT_TRUE(side.Arrange({{"/docs", TreeItem::Folder},
                              {"/docs/2026", TreeItem::Folder},
                              {"/docs/2026/march", TreeItem::Folder},
                              {"/docs/2026/april", TreeItem::Folder},
                              {"/docs/notes.txt", TreeItem::File, "notes"},
                              {"/photos", TreeItem::Folder}},
                             why))
        << why;
    m_view->m_CurConn = side.Location("/docs/2026");
    ConnectTo(m_view->m_CurConn.m_Eff_Conn.m_sUrl);
    EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();
    const CStringW server = m_view->m_sRootUrl;
    const CStringW remembered = m_view->m_tree.m_sCommonRoot;
    ASSERT_FALSE(server.IsEmpty());
    ASSERT_TRUE(remembered.EndsWith(u"/docs/2026")) << S(remembered);
    HTREEITEM folder = Item(server, remembered);
    ASSERT_NE(nullptr, folder) << S(server) << " " << S(remembered);
    EXPECT_TRUE(m_view->m_tree.IsListed(folder));
    EXPECT_EQ(folder, Caret());
    std::vector<std::string> below;
    DumpTree(folder, 0, below);
    EXPECT_EQ((std::vector<std::string>{"april", "march"}), below);
    CStringW parentPath = remembered;
    NER::CFileViewBase::SplitLastPathComponent(parentPath);
    HTREEITEM docs = Item(server, parentPath);
    ASSERT_NE(nullptr, docs);
    EXPECT_TRUE(m_view->m_tree.IsListed(docs));
    std::vector<std::string> inDocs;
    DumpTree(docs, 0, inDocs);
    EXPECT_EQ((std::vector<std::string>{"2026", "  april", "  march"}), inDocs)
        << "no files without show files";
    // The current location is the remembered folder, as the store names it.
    EXPECT_EQ(S(side.Location("/docs/2026").m_Eff_Conn.m_sUrl), S(m_view->m_CurConn.m_Eff_Conn.m_sUrl));
}

INSTANTIATE_TEST_SUITE_P(Stores, FileViewStores,
                         ::testing::Values(Backend::File, Backend::Smb, Backend::Sftp),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return BackendName(info.param);
                         });

// --- helpers of the flow ------------------------------------------------------------------------------

TEST(FileViewPaths, SplitLastPathComponent) {
    struct Case {
        const char16_t* in;
        const char16_t* last;
        const char16_t* rest;
    };
    const Case cases[] = {
        {u"/a/b/c", u"c", u"/a/b"}, {u"/a", u"a", u""}, {u"name", u"name", u""}, {u"/a/b/", u"", u"/a/b"}};
    for (const Case& c : cases) {
        CStringW path = c.in;
        EXPECT_EQ(S(c.last), S(NER::CFileViewBase::SplitLastPathComponent(path))) << S(c.in);
        EXPECT_EQ(S(c.rest), S(path)) << S(c.in);
    }
    bool found = true;
    EXPECT_EQ(0, NER::CFileViewBase::FindLastPathSeparator(u"plain", found));
    EXPECT_FALSE(found);
    EXPECT_EQ(4, NER::CFileViewBase::FindLastPathSeparator(u"/a/b/c", found));
    EXPECT_TRUE(found);
}

} // namespace
// A server whose certificate this computer does not trust: the user is shown the fingerprint
// the refusal names and asked; Yes pins it in the connection (as /certpin does) and connects
// again, No leaves the refusal on screen and the connection without a pin.
TEST_F(FileViewFlow, ARefusedCertificateIsOfferedForPinningAndYesConnectsWithThePin) {
    const std::string print =
        "3A:1F:00:9C:44:D2:7B:E0:15:8A:6C:90:21:BB:4E:F7:02:D9:63:1C:A5:88:7E:30:FF:41:2B:C6:0D:97:5E:11";
    const std::string refusal =
        "No Certificate or it does not verify (error 18): self-signed certificate; the "
        "server's certificate has the SHA-256 fingerprint " +
        print +
        ": if it is the one its server shows, trust it alone by pinning that fingerprint "
        "with the side switch /certpin1= or /certpin2= (krcli job-update <job> "
        "/certpin2=<fingerprint>) or with krfstool /certpin=<fingerprint> <url>";
    auto& store = *ScriptedStoreRef();
    store.pinWanted = print;
    store.pinRefusal = std::u16string(NER::NerUtf8ToWide(CStringA(refusal.c_str())).GetString());
    static std::vector<std::string> asked;
    static int s_answer = IDNO;
    static HWND s_answered = nullptr;
    asked.clear();
    HHOOK hook = ::SetWindowsHookExW(
        WH_MSGFILTER,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            NER::CNerMsgBoxDlg* shown = NER::KrGetShownMsgBox();
            if (code == MSGF_DIALOGBOX && shown != nullptr && ::IsWindow(shown->m_hWnd) &&
                shown->m_hWnd != s_answered) {
                s_answered = shown->m_hWnd;
                asked.push_back(S(shown->GetMessageElement()->GetText()));
                ::EndDialog(shown->m_hWnd, s_answer);
            }
            if (code == MSGF_DIALOGBOX)
                ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
            return ::CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, ::NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    Open(u"scripted://h/a");
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        asked.clear();
        s_answer = answer;
        s_answered = nullptr;
        PostCommand(NER::kKrCmdConnect);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find(print), std::string::npos) << asked[0];
        EXPECT_EQ(answer == IDYES ? print : std::string(),
                  std::string(View().m_CurConn.m_Eff_Conn.m_sCertPinA.GetString()));
        EXPECT_EQ(answer == IDYES, Item(u"scripted://h", u"/a") != nullptr) << "connected with the pin";
    }
    ::UnhookWindowsHookEx(hook);
}

// Answers each box the view shows with the answer set, keeping its text.
class BoxAnswers {
public:
    BoxAnswers() {
        s_asked.clear();
        m_hook = ::SetWindowsHookExW(WH_MSGFILTER, &BoxAnswers::Filter, nullptr, ::NerPlatformThreadId());
    }
    ~BoxAnswers() {
        if (m_hook != nullptr)
            ::UnhookWindowsHookEx(m_hook);
    }
    BoxAnswers(const BoxAnswers&) = delete;
    BoxAnswers& operator=(const BoxAnswers&) = delete;
    bool Hooked() const { return m_hook != nullptr; }
    // The next boxes get this answer; the texts asked so far are forgotten.
    void Answer(int answer) {
        s_answer = answer;
        s_answered = nullptr;
        s_asked.clear();
    }
    const std::vector<std::string>& Asked() const { return s_asked; }

private:
    static LRESULT Filter(int code, WPARAM wParam, LPARAM lParam) {
        NER::CNerMsgBoxDlg* shown = NER::KrGetShownMsgBox();
        if (code == MSGF_DIALOGBOX && shown != nullptr && ::IsWindow(shown->m_hWnd) &&
            shown->m_hWnd != s_answered) {
            s_answered = shown->m_hWnd;
            s_asked.push_back(S(shown->GetMessageElement()->GetText()));
            ::EndDialog(shown->m_hWnd, s_answer);
        }
        if (code == MSGF_DIALOGBOX)
            ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK m_hook = nullptr;
    static inline std::vector<std::string> s_asked;
    static inline int s_answer = IDNO;
    static inline HWND s_answered = nullptr;
};

// The first connection to an SSH server (a private sshd, a host-key store that has never met it)
// shows the server's host key by its fingerprint and asks before the key is stored: No leaves
// the refusal on screen and stores nothing, so the next connection asks again; Yes pins the key
// in the location (as /hostkey does), connects and stores it, so that a later connection without
// the pin goes through without a question. The server's key changed: the connection is refused,
// the question names the new key as another than the one known, and No leaves it refused.
TEST_F(FileViewFlow, TheFirstContactWithAnSshServerAsksWithItsHostKeyBeforeStoringIt) {
    BackendSide side(Backend::Sftp);
    if (!side.SkipReason().empty())
        GTEST_SKIP() << side.SkipReason();
    std::string why;
    ASSERT_TRUE(side.Prepare(why)) << why;
    const std::string print = side.HostKeyFingerprint();
    ASSERT_EQ(print.rfind("SHA256:", 0), 0u) << print;
    BoxAnswers boxes;
    ASSERT_TRUE(boxes.Hooked());
    Open(side.Location("").m_Eff_Conn.m_sUrl);
    auto connect = [&](int answer) {
        boxes.Answer(answer);
        m_view->m_CurConn = side.Location("");
        PostCommand(NER::kKrCmdConnect);
        EXPECT_TRUE(WaitIdle());
        EXPECT_TRUE(WaitIdle());
    };
    auto connected = [&] {
        return !m_view->InfoShown() && m_view->m_tree.GetTreeCtrl().GetRootItem() != nullptr;
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        connect(IDNO);
        ASSERT_EQ(boxes.Asked().size(), 1u) << "asked at every first contact until the key is accepted";
        EXPECT_NE(boxes.Asked()[0].find("for the first time"), std::string::npos) << boxes.Asked()[0];
        EXPECT_NE(boxes.Asked()[0].find(print), std::string::npos) << boxes.Asked()[0];
        EXPECT_FALSE(connected());
        EXPECT_NE(m_view->InfoText().find("not known on this computer"), std::string::npos)
            << m_view->InfoText();
        EXPECT_TRUE(m_view->m_CurConn.m_Eff_Conn.m_sHostKeyPinA.IsEmpty());
    }

    connect(IDYES);
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_NE(boxes.Asked()[0].find(print), std::string::npos) << boxes.Asked()[0];
    EXPECT_EQ(std::string(m_view->m_CurConn.m_Eff_Conn.m_sHostKeyPinA.GetString()), print);
    EXPECT_TRUE(connected()) << m_view->InfoText();

    // A later contact, without the pin: the stored key is used, nothing is asked.
    connect(IDNO);
    EXPECT_TRUE(boxes.Asked().empty()) << boxes.Asked()[0];
    EXPECT_TRUE(connected()) << m_view->InfoText();

    ASSERT_TRUE(side.NewHostKey(why)) << why;
    const std::string changed = side.HostKeyFingerprint();
    ASSERT_NE(changed, print);
    connect(IDNO);
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_NE(boxes.Asked()[0].find("other than the one known"), std::string::npos) << boxes.Asked()[0];
    EXPECT_NE(boxes.Asked()[0].find(changed), std::string::npos) << boxes.Asked()[0];
    EXPECT_FALSE(connected());
    EXPECT_NE(m_view->InfoText().find("has changed"), std::string::npos) << m_view->InfoText();
    EXPECT_TRUE(m_view->m_CurConn.m_Eff_Conn.m_sHostKeyPinA.IsEmpty());
}

} // namespace browsertest
