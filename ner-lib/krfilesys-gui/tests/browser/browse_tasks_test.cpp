// The browse tasks on their own: the failures of the server list, the credential prompt that
// changes the user id (the account's links follow it), a root whose URL comes back in other
// letters, a folder that does not exist yet, a stop right after connecting and a stop while the
// queue runs the connect, link targets that cannot be read or resolved, closing file systems,
// and the descriptions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-browse-tasks.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "krfilesys/core/AccountManager.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace browsertest {
namespace {

// The progress sink of a view: it keeps the messages it is given.
class ViewSink : public ICopyProgress {
public:
    void Message(int level, const CStringW& sText) override {
        m_messages.push_back(std::to_string(level) + " " + S(sText));
    }
    std::vector<std::string> m_messages;
};

// A kind of the own protocol whose credential prompt changes the user id to "new".
class PromptingFileSys : public ScriptedFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new PromptingFileSys(); }
    bool GetFSpropBool(int id) override {
        return id == NER::kKrPropListsServers || id == NER::kKrPropBlockCompare;
    }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropDisplayName)
            return u"Prompting";
        if (id == NER::kKrPropUrlPrefix)
            return u"krtp://";
        return CStringW();
    }
    bool GetCredentialsFromUser(NER::KrConnectInfo& conn, HWND, ICopyProgress*, DWORD&, CStringW&) override {
        ++s_prompts;
        conn.m_sUserID = u"new";
        return true;
    }
    bool ListServers(const NER::KrConnectInfo& conn, CNerList<NER::KrConnectInfo>& servers, ICopyProgress*,
                     DWORD&, CStringW&) override {
        for (const char16_t* name : {u"krtp://pc1.acct.korvelan", u"krtp://pc2.acct.korvelan"}) {
            NER::KrConnectInfo server = conn;
            server.m_sUrl = name;
            servers.AddTail(server);
        }
        return true;
    }
    static inline int s_prompts = 0;
};

class BrowseTasks : public ::testing::Test {
protected:
    BrowseTasks()
        : m_registry([](NER::KrFsPrototypeMakers& makers) {
              // In the own protocol's slot: the prompting kind stands for krtp:// here.
              makers.make[static_cast<int>(NER::KrFsKind::Krtp)] = [] { return new PromptingFileSys(); };
          }) {}
    void SetUp() override {
        ScriptedStoreRef() = std::make_shared<ScriptedStore>();
        NER::KrAccounts().Clear();
    }
    void TearDown() override { NER::KrAccounts().Clear(); }

    static NER::KrFolderCoords At(const CStringW& url) {
        NER::KrFolderCoords fc;
        fc.m_Eff_Conn.m_sUrl = url;
        return fc;
    }

    secretstest::TestInstallation m_install;
    BrowserRegistry m_registry;
};

TEST_F(BrowseTasks, ServersOfAnUnknownKind) {
    CListServersTask task(At(u"nowhere://host/x"), nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "Bad File System at nowhere://host/x");
}

TEST_F(BrowseTasks, ServersOfAKindThatListsNone) {
    CListServersTask task(At(u"scripted://host/x"), nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "File System scripted://host/x cannot list servers.");
    EXPECT_TRUE(task.m_fs) << "the file system made stays with the task";
}

// The prompt of an own-protocol location changes the user id: the sink hears of it at level 2
// and the old account links to the new one; with no old user id nothing is said.
TEST_F(BrowseTasks, ChangedUserIdMovesTheAccountLinks) {
    struct Case {
        const char16_t* oldUser;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {u"old", {"2 UserId changed from old to new"}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(S(c.oldUser));
        NER::KrAccounts().Clear();
        NER::KrFolderCoords location = At(u"krtp://acct.korvelan/docs");
        location.m_Eff_Conn.m_sUserID = c.oldUser;
        CStringA oldKey;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrAccounts().SaveAccount(location.m_Eff_Conn, oldKey, eErr, sErr)) << S(sErr);
        ViewSink sink;
        CListServersTask task(location, &sink);
        const int prompts = PromptingFileSys::s_prompts;
        ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
        EXPECT_EQ(PromptingFileSys::s_prompts, prompts + 1);
        EXPECT_EQ(task.m_servers.GetCount(), 2u);
        EXPECT_EQ(sink.m_messages, c.messages);
        EXPECT_EQ(S(task.m_location.m_Eff_Conn.m_sUserID), "new");
        NER::KrServerAccount old;
        ASSERT_TRUE(NER::KrAccounts().GetAccount(oldKey, old));
        if (c.oldUser[0] != 0)
            EXPECT_EQ(std::string(old.m_sLinkKeyA.GetString()), "krtp://new");
        else
            EXPECT_TRUE(old.m_sLinkKeyA.IsEmpty());
        EXPECT_TRUE(NER::KrAccounts().HasAccount("krtp://new")) << "the new user's account is kept";
    }
}

// A store that writes the root's URL in its own letters: the relative path is still found.
TEST_F(BrowseTasks, RootUrlInOtherLettersStillGivesTheRelativePath) {
    auto& store = *ScriptedStoreRef();
    store.upperCaseRootUrl = true;
    store.Folder(u"", {u"a"});
    store.Folder(u"/a", {u"b"});
    store.Folder(u"/a/b", {});
    CRootConnectTask task(At(u"scripted://host/a/b"), nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(task.m_fs->MakeFullUrl(CStringW())), "SCRIPTED://HOST");
    EXPECT_EQ(S(task.m_sRelPath), "/a/b");
    EXPECT_TRUE(task.m_bRootValid);
}

TEST_F(BrowseTasks, RootConnectToAFolderNotThereYet) {
    ScriptedStoreRef()->Folder(u"", {});
    CRootConnectTask task(At(u"scripted://host/new/folder"), nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_TRUE(task.m_folderInfo.m_bFolder);
    EXPECT_FALSE(task.m_folderInfo.m_bFile);
    EXPECT_EQ(task.m_folderInfo.m_nSize, 0);
    EXPECT_EQ(S(task.m_sRelPath), "/new/folder");
}

TEST_F(BrowseTasks, StopRightAfterConnecting) {
    ScriptedStoreRef()->Folder(u"", {});
    ViewSink sink;
    CRootConnectTask task(At(u"scripted://host/x"), &sink);
    task.Cancel();
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(S(sErr), "stopped by requested by user");
    EXPECT_FALSE(task.m_fs) << "the connected file system is dropped";
}

// Links: one whose target cannot be read carries "Error: " and the reason; a folder link whose
// target cannot be resolved is listed as a plain folder; the listing succeeds.
TEST_F(BrowseTasks, ListingWithLinksThatCannotBeRead) {
    auto& store = *ScriptedStoreRef();
    store.Folder(u"", {u"d"});
    store.Folder(u"/d", {u"bad", u"unresolved", u"good", u"plain.txt"});
    ScriptedNode bad;
    bad.link = true;
    bad.file = true;
    bad.linkUnreadable = true;
    store.nodes[u"/d/bad"] = bad;
    ScriptedNode unresolved;
    unresolved.link = true;
    unresolved.folder = true;
    unresolved.linkUnresolved = true;
    unresolved.linkTarget = u"/far/away";
    store.nodes[u"/d/unresolved"] = unresolved;
    ScriptedNode good;
    good.link = true;
    good.file = true;
    good.linkTarget = u"plain.txt";
    store.nodes[u"/d/good"] = good;
    store.File(u"/d/plain.txt", "p");

    NER::KrFileSysPtr fs(new ScriptedFileSys());
    DWORD eErr = 0;
    CStringW sErr;
    NER::KrConnectInfo conn;
    conn.m_sUrl = u"scripted://host";
    ASSERT_TRUE(fs->Connect(conn, nullptr, eErr, sErr));
    CListDirTask task(fs, u"/d", 0, nullptr);
    EXPECT_EQ(S(task.Describe()), "Listing 'scripted://host/d'");
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    std::vector<std::string> seen;
    for (POSITION pos = task.m_listing.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = task.m_listing.GetNext(pos);
        seen.push_back(S(item.m_sName) + (item.m_bLink ? " link" : "") + (item.m_bFolder ? " folder" : "") +
                       (item.m_bFile ? " file" : "") + " [" + S(item.m_sComment) + "]");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"bad link file [Error: scripted link cannot be read]",
                                              "unresolved folder [/far/away]", "good link file [plain.txt]",
                                              "plain.txt file []"}));
}

TEST_F(BrowseTasks, ListingWithoutAFileSystem) {
    CListDirTask task(NER::KrFileSysPtr(), u"/x", 1, nullptr);
    EXPECT_EQ(S(task.Describe()), "Listing '/x'");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "No File System");
}

TEST_F(BrowseTasks, DisconnectClosesAndReleases) {
    CDisconnectTask empty;
    EXPECT_EQ(S(empty.Describe()), "Disconnecting 0 filesystem(s)");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(empty.ExecTask(eErr, sErr));

    auto* raw = new ScriptedFileSys();
    NER::KrFileSysPtr fs(raw);
    NER::KrFileSysPtr watcher(fs);
    NER::KrConnectInfo conn;
    conn.m_sUrl = u"scripted://host";
    ASSERT_TRUE(fs->Connect(conn, nullptr, eErr, sErr));
    CDisconnectTask task;
    EXPECT_TRUE(task.AddFileSys(fs));
    EXPECT_FALSE(fs) << "the reference moved into the task";
    EXPECT_EQ(S(task.Describe()), "Disconnecting 1 filesystem(s)");
    EXPECT_EQ(raw->GetRefCount(), 2);
    EXPECT_TRUE(task.ExecTask(eErr, sErr));
    EXPECT_FALSE(raw->IsConnected());
    EXPECT_EQ(raw->GetRefCount(), 1) << "the task's reference is gone";
}

TEST_F(BrowseTasks, DescriptionsMaskPasswords) {
    const CStringW url = u"smb://bob:s3cret@host/share";
    CListServersTask servers(At(url), nullptr);
    CRootConnectTask root(At(url), nullptr);
    EXPECT_EQ(S(servers.Describe()), "Getting servers list for filesystem 'smb://bob:***@host/share'");
    EXPECT_EQ(S(root.Describe()), "Connecting to the root of 'smb://bob:***@host/share'");
}

// Stopping the queue while the connect waits on a server: the stop reaches the connect through
// the view's sink, the task fails and no message comes to the view.
class BrowseQueue : public NER::gui::test::GuiTest {
protected:
    BrowserRegistry m_registry;
};

TEST_F(BrowseQueue, StopWhileConnecting) {
    ScriptedStoreRef() = std::make_shared<ScriptedStore>();
    ScriptedStoreRef()->connectWaitsForStop = true;
    HWND view = MakeTop("view");
    m_log.Start();
    ViewSink sink;
    CTaskQueueThread queue;
    CStringW sErr;
    NER::KrFolderCoords location;
    location.m_Eff_Conn.m_sUrl = u"scripted://host/x";
    ASSERT_TRUE(
        queue.Enqueue(new CRootConnectTask(location, &sink), view, NER::kKrMsgRootConnected, 0, sErr));
    ASSERT_TRUE(WaitUntil([] { return ScriptedStoreRef()->connectWaiting.load(); }));
    queue.Stop();
    PumpUntil([] { return false; }, 1);
    EXPECT_EQ(m_log.Count(view, NER::kKrMsgRootConnected), 0u);
    EXPECT_EQ(queue.GetFinishedCount(), 0u);
    ScriptedStoreRef() = std::make_shared<ScriptedStore>();
}

} // namespace
} // namespace browsertest
