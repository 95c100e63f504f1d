// The main frame over a test account store: the bookmark list in its pane and a row opening its
// connection, Save Bookmark for a typed location and for a named bookmark, the options dialog
// applied, tested and saved, the local server's web page, Edit Connection's state, and the
// remote desktop tunnel that the list starts and the frame's close ends, and a server folder that
// a job of the program's list uses kept from deletion. The store's lock is the user's own, and a
// save that cannot take it within its bound says so instead of freezing the window.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "krexplorer/explorer/main-frame.h"
#include "krfilesys-gui/explorer/kr-name-dialog.h"
#include "krfilesys-gui/explorer/kr-options-dialog.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/tests/support/accounts_test_util.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/namedobj.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"

namespace {

using NER::gui::test::GuiTest;

std::string T(const CStringW& s) {
    return recordstest::T(s);
}

KrFolderCoords Folder(const char16_t* url, const char16_t* user) {
    KrFolderCoords fc;
    fc.m_Eff_Conn.m_sUrl = url;
    fc.m_Eff_Conn.m_sUserID = user;
    return fc;
}

// A named bookmark, registered and stored in memory.
KrFolderCoords Named(const char16_t* name, const char16_t* url, const char16_t* user,
                     bool encrypted = false) {
    KrFolderCoords fc = Folder(url, user);
    fc.m_Eff_Opts.bEncryptFiles = encrypted;
    NER::KrAccounts().AddServerAccount(fc);
    fc.m_sBmkName = name;
    fc.m_bStored = true;
    NER::KrAccounts().SetBookmark(fc);
    return fc;
}

// Whether something listens on 127.0.0.1 at the port.
bool Listens(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class FrameListsTest : public GuiTest, protected accountstest::AccountsSetting {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        RegisterClass(u"FileViewStandIn");
        SetUpAccounts();
        Named(u"Work", u"ftp://h/d", u"u");
        Named(u"Vault [Encrypted-F]", u"ftp://h/vault", u"u", true);
        KrFolderCoords folder = Folder(u"krtp://127.0.0.1:9/docs", u"ann");
        NER::KrAccounts().AddServerAccount(folder);
        m_savedProxy = NER::KrSettings().m_ProgOptions.m_proxy;
    }
    void TearDown() override {
        if (m_frame && ::IsWindow(m_frame->m_hWnd))
            m_frame->DestroyWindow();
        Pump();
        m_frame.reset();
        NER::KrSettings().m_ProgOptions.m_proxy = m_savedProxy;
        TearDownAccounts();
        GuiTest::TearDown();
    }

    KrMainFrameHooks Hooks() {
        KrMainFrameHooks hooks;
        hooks.showBox = [this](HWND, const CStringW& text, UINT) {
            m_boxes.push_back(T(text));
            return m_answer;
        };
        hooks.mustShutDown = [] { return false; };
        hooks.pendingTasks = [] { return 0; };
        hooks.createFileView = [](HWND parent) {
            return ::CreateWindowExW(0, u"FileViewStandIn", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                     parent, nullptr, nullptr, nullptr);
        };
        hooks.runNameDialog = [this](CEnterNameDlg& dlg) {
            m_calls.push_back("name dialog '" + T(dlg.m_sTitle) + "'");
            dlg.m_sName = m_typedName;
            return m_nameAnswer;
        };
        hooks.runOptionsDialog = [this](CKreOptionsDlg& dlg) {
            m_calls.push_back("options dialog from host '" + std::string(dlg.m_settings.m_sHost.GetString()) +
                              "'");
            dlg.m_settings = m_edited;
            return m_optionsAnswer;
        };
        hooks.saveSettings = [this](const CStringW& reason, DWORD& eErr, CStringW& sErr) {
            m_calls.push_back("save '" + T(reason) + "'");
            if (m_saveFailure.empty())
                return true;
            eErr = 6;
            sErr = NER::NerUtf8ToWide(CStringA(m_saveFailure.c_str()));
            return false;
        };
        hooks.applyProxy = [this](const NerProxySettings& proxy, DWORD& eErr, CStringW& sErr) {
            m_calls.push_back("apply proxy '" + std::string(proxy.m_sHost.GetString()) + "' " +
                              std::to_string(proxy.m_nPort));
            if (m_proxyFails) {
                eErr = 6;
                sErr = u"no answer";
            }
            return !m_proxyFails;
        };
        hooks.webUiPort = [] { return 11123; };
        if (m_realSaves)
            hooks.saveSettings = nullptr;
        return hooks;
    }

    void Open() {
        m_frame = std::make_unique<CMainFrame>(Hooks());
        m_frame->m_StartConn.m_Eff_Conn.m_sUrl = u"file:///srv/data";
        ASSERT_NE(m_frame->CreateMainWindow(), nullptr);
        ::ShowWindow(m_frame->m_hWnd, SW_SHOW);
        Pump();
    }

    CConnListCtrl& List() { return m_frame->m_BookmarkList; }
    std::string Text(int row) {
        char16_t buf[256] = {};
        List().GetItemText(row, 0, buf, 256);
        return T(CStringW(buf));
    }
    int Row(const std::string& text) {
        for (int i = 0; i < List().GetItemCount(); ++i)
            if (Text(i) == text)
                return i;
        return -1;
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < List().GetItemCount(); ++i)
            rows.push_back(std::to_string(List().GetItemKind(i)) + " " + Text(i));
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void Focus(int row) {
        List().SetItemState(row, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    }
    void Command(UINT id) {
        ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, id, 0);
        Pump();
    }
    std::string StoredUrl(const char16_t* name) {
        KrFolderCoords fc;
        return NER::KrAccounts().GetNamedBmk(name, fc) ? T(fc.m_Eff_Conn.m_sUrl) : std::string("(none)");
    }

    std::unique_ptr<CMainFrame> m_frame;
    krguitest::CRecordingStarter m_starter;
    std::vector<std::string> m_boxes;
    std::vector<std::string> m_calls;
    int m_answer = IDOK;
    CStringW m_typedName;
    INT_PTR m_nameAnswer = IDOK;
    NerProxySettings m_edited;
    INT_PTR m_optionsAnswer = IDOK;
    std::string m_saveFailure;
    bool m_proxyFails = false;
    NerProxySettings m_savedProxy;
    bool m_realSaves = false; // the frame's own saves, to the files, not the recording hook
};

TEST_F(FrameListsTest, ThePaneListsTheStoreAndARowOpensItsConnection) {
    Open();
    EXPECT_EQ(::GetParent(List().m_hWnd), m_frame->m_BookmarkPane.m_hWnd);
    EXPECT_EQ(std::vector<std::string>({"1 Vault [Encrypted-F]", "1 Work", "3 krtp://127.0.0.1:9/docs"}),
              Rows());

    struct Case {
        const char* row;
        const char* url;
        const char* user;
        bool encrypted; // the folder options as opened
    };
    const Case cases[] = {
        {"Work", "ftp://h/d", "u", false},
        // A job's encrypted folder is browsed as its stored bytes: without the folder options.
        {"Vault [Encrypted-F]", "ftp://h/vault", "u", false},
        {"krtp://127.0.0.1:9/docs", "krtp://127.0.0.1:9/docs", "ann", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        m_frame->m_StartConn = KrFolderCoords();
        const int row = Row(c.row);
        ASSERT_GE(row, 0);
        // The list's Connect posts WM_APP + 1 with the row to the frame.
        Focus(row);
        ::SendMessageW(List().m_hWnd, WM_COMMAND, CConnListCtrl::kIdConnect, 0);
        Pump();
        EXPECT_EQ(c.url, T(m_frame->m_StartConn.m_Eff_Conn.m_sUrl));
        EXPECT_EQ(c.user, T(m_frame->m_StartConn.m_Eff_Conn.m_sUserID));
        EXPECT_EQ(c.encrypted, m_frame->m_StartConn.m_Eff_Opts.bEncryptFiles);
    }
    // A row that is not there opens nothing.
    m_frame->m_StartConn = KrFolderCoords();
    EXPECT_FALSE(m_frame->OpenBookmark(List().GetItemCount()));
    EXPECT_EQ("", T(m_frame->m_StartConn.m_Eff_Conn.m_sUrl));
    EXPECT_EQ(std::vector<std::string>(), m_boxes);
}

struct SaveCase {
    const char* name;
    const char* bookmarkName; // the connection's name before Save
    const char* typed;        // the name typed into the dialog
    INT_PTR dialogAnswer;
    int boxAnswer;        // the answer to the overwrite question
    bool storeUnreadable; // the store's file cannot be read again, so its write fails
    std::vector<std::string> calls;
    std::vector<std::string> boxes;
    std::vector<std::string> rows; // the list's kind-1 rows afterwards
    const char* workUrl;           // the store's "Work" afterwards
    const char* docsUrl;           // the store's "Docs" afterwards
};

const SaveCase kSaveCases[] = {
    {"TypedLocationIsNamedAndAdded",
     "",
     "  Docs ",
     IDOK,
     IDYES,
     false,
     {"name dialog 'Enter Bookmark Name'"},
     {},
     {"1 Docs", "1 Vault [Encrypted-F]", "1 Work"},
     "ftp://h/d",
     "sftp://srv/new"},
    {"CancelStoresNothing",
     "sftp://srv/new",
     "Docs",
     IDCANCEL,
     IDYES,
     false,
     {"name dialog 'Enter Bookmark Name'"},
     {},
     {"1 Vault [Encrypted-F]", "1 Work"},
     "ftp://h/d",
     "(none)"},
    {"AnExistingNameAnsweredNoKeepsBoth",
     "",
     "Work",
     IDOK,
     IDNO,
     false,
     {"name dialog 'Enter Bookmark Name'"},
     {"Bookmark 'Work' already exists.\nDo you want to overwrite it?"},
     {"1 Vault [Encrypted-F]", "1 Work"},
     "ftp://h/d",
     "(none)"},
    {"AnExistingNameAnsweredYesIsReplacedInItsRow",
     "",
     "Work",
     IDOK,
     IDYES,
     false,
     {"name dialog 'Enter Bookmark Name'"},
     {"Bookmark 'Work' already exists.\nDo you want to overwrite it?"},
     {"1 Vault [Encrypted-F]", "1 Work"},
     "sftp://srv/new",
     "(none)"},
    // The bookmark stays in memory, the list as it was and nothing is shown.
    {"AFailedSaveOnlyLogs",
     "",
     "Docs",
     IDOK,
     IDYES,
     true,
     {"name dialog 'Enter Bookmark Name'"},
     {},
     {"1 Vault [Encrypted-F]", "1 Work"},
     "ftp://h/d",
     "sftp://srv/new"},
    // Opened from a named bookmark: saved under its name without a question.
    {"ANamedConnectionSavesUnderItsName",
     "Work",
     "",
     IDOK,
     IDYES,
     false,
     {},
     {},
     {"1 Vault [Encrypted-F]", "1 Work"},
     "sftp://srv/new",
     "(none)"},
};

class FrameSaveTable : public FrameListsTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(FrameSaveTable, SaveBookmarkAsksStoresAndShowsTheRow) {
    const SaveCase& c = GetParam();
    Open();
    m_typedName = NER::NerUtf8ToWide(CStringA(c.typed));
    m_nameAnswer = c.dialogAnswer;
    m_answer = c.boxAnswer;
    if (c.storeUnreadable) {
        std::filesystem::remove(m_store);
        std::filesystem::create_directory(m_store);
    }
    m_frame->m_StartConn = Folder(u"sftp://srv/new", u"bob");
    m_frame->m_StartConn.m_sBmkName = NER::NerUtf8ToWide(CStringA(c.bookmarkName));
    Command(NER::kKrFrmSave);
    EXPECT_EQ(c.calls, m_calls);
    EXPECT_EQ(c.boxes, m_boxes);
    std::vector<std::string> rows;
    for (const std::string& r : Rows())
        if (r.rfind("1 ", 0) == 0)
            rows.push_back(r);
    EXPECT_EQ(c.rows, rows);
    EXPECT_EQ(c.workUrl, StoredUrl(u"Work"));
    EXPECT_EQ(c.docsUrl, StoredUrl(u"Docs"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameSaveTable, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<SaveCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(FrameListsTest, ANamedBookmarkSavedByTheFrameReachesTheStoreFile) {
    Open();
    m_frame->m_StartConn = Folder(u"sftp://srv/new", u"bob");
    m_frame->m_StartConn.m_sBmkName = u"Work";
    Command(NER::kKrFrmSave);
    const std::string file = testutil::ReadAll(m_store);
    EXPECT_NE(file.find("sftp://srv/new"), std::string::npos) << "the store file holds the saved location";
}

struct OptionsCase {
    const char* name;
    INT_PTR answer;
    bool proxyFails;
    const char* saveFailure;
    std::vector<std::string> calls;
    std::vector<std::string> boxes;
    bool takesTheEdit; // the program options hold the edited proxy afterwards
};

const OptionsCase kOptionsCases[] = {
    {"OkAppliesTestsAndSaves",
     IDOK,
     false,
     "",
     {"options dialog from host 'old.proxy'", "apply proxy 'proxy.test' 8080", "save 'Saving Options'"},
     {},
     true},
    {"CancelChangesNothing", IDCANCEL, false, "", {"options dialog from host 'old.proxy'"}, {}, false},
    // A failed test is only logged: the user's choice is still kept and saved.
    {"AFailedTestStillSaves",
     IDOK,
     true,
     "",
     {"options dialog from host 'old.proxy'", "apply proxy 'proxy.test' 8080", "save 'Saving Options'"},
     {},
     true},
    {"AFailedSaveIsShown",
     IDOK,
     false,
     "disk full",
     {"options dialog from host 'old.proxy'", "apply proxy 'proxy.test' 8080", "save 'Saving Options'"},
     {"Saving Options: disk full"},
     true},
};

class FrameOptionsTable : public FrameListsTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(FrameOptionsTable, OptionsAreAppliedTestedAndSavedOnOk) {
    const OptionsCase& c = GetParam();
    NerProxySettings old;
    old.m_bUseProxy_Auto = false;
    old.m_bUseProxy_Manual = true;
    old.m_sHost = "old.proxy";
    old.m_nPort = 3128;
    NER::KrSettings().m_ProgOptions.m_proxy = old;
    m_edited = old;
    m_edited.m_sHost = "proxy.test";
    m_edited.m_nPort = 8080;
    m_optionsAnswer = c.answer;
    m_proxyFails = c.proxyFails;
    m_saveFailure = c.saveFailure;
    Open();
    Command(NER::kKrFrmOptions);
    EXPECT_EQ(c.calls, m_calls);
    EXPECT_EQ(c.boxes, m_boxes);
    EXPECT_TRUE(NER::KrSettings().m_ProgOptions.m_proxy == (c.takesTheEdit ? m_edited : old));
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameOptionsTable, ::testing::ValuesIn(kOptionsCases),
                         [](const ::testing::TestParamInfo<OptionsCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(FrameListsTest, ServerAdvancedOptionsOpensTheLocalWebPageOrSaysWhyNot) {
    Open();
    Command(NER::kKrFrmServerWebUi);
    EXPECT_EQ(std::vector<std::string>({"open http://127.0.0.1:11123 open"}), m_starter.m_calls);
    EXPECT_EQ(std::vector<std::string>(), m_boxes);
    m_starter.m_sFailure = "no web browser";
    Command(NER::kKrFrmServerWebUi);
    ASSERT_EQ(1u, m_boxes.size());
    EXPECT_NE(m_boxes[0].find("no web browser"), std::string::npos) << m_boxes[0];
}

TEST_F(FrameListsTest, EditConnectionIsEnabledForAFocusedNamedBookmarkInAShownPane) {
    Open();
    struct Case {
        const char* row;
        bool paneShown;
        bool enabled;
    };
    const Case cases[] = {
        {"Work", true, true},
        {"krtp://127.0.0.1:9/docs", true, false},
        {"Work", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + (c.paneShown ? " shown" : " hidden"));
        Focus(Row(c.row));
        const bool shown = m_frame->m_Splitter.GetSinglePaneMode() != WTL::SPLIT_PANE_RIGHT;
        if (shown != c.paneShown)
            Command(NER::kKrFrmViewConnections);
        ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, 0, 0);
        EXPECT_EQ(c.enabled, (m_frame->UIGetState(NER::kKrFrmEditConnection) & WTL::UPDUI_DISABLED) == 0);
    }
}

TEST_F(FrameListsTest, DesktopConnectOpensATunnelThatTheFramesCloseEnds) {
    Open();
    // The desktop client stands in as a program that ends at once.
    m_frame->m_RemoteDesktopClient.m_program = {"true"};
    // Another kind of bookmark refuses, through the list's box.
    Focus(Row("Work"));
    ::SendMessageW(List().m_hWnd, WM_COMMAND, CConnListCtrl::kIdDesktopConnect, 0);
    Pump();
    EXPECT_EQ(std::vector<std::string>({"Only KRTP server can build tunnels"}), m_boxes);
    EXPECT_EQ(0u, m_frame->m_TunnelRoot.GetServerCount());

    m_boxes.clear();
    Focus(Row("krtp://127.0.0.1:9/docs"));
    ::SendMessageW(List().m_hWnd, WM_COMMAND, CConnListCtrl::kIdDesktopConnect, 0);
    Pump();
    EXPECT_EQ(std::vector<std::string>(), m_boxes);
    ASSERT_EQ(1u, m_frame->m_TunnelRoot.GetServerCount());
    int port = 0;
    m_frame->m_TunnelRoot.ForEachServer(
        [&](NER::NerAcceptServer* s) { port = static_cast<int>(s->m_nPort); });
    ASSERT_GT(port, 0);
    EXPECT_TRUE(Listens(port));

    ::SendMessageW(m_frame->m_hWnd, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(::IsWindow(m_frame->m_hWnd));
    EXPECT_EQ(0u, m_frame->m_TunnelRoot.GetServerCount());
    EXPECT_FALSE(Listens(port)) << "the listener is gone with the frame";
}

TEST_F(FrameListsTest, AServerFolderThatAJobOfTheListUsesIsNotDeleted) {
    KrFolderCoords folder = Folder(u"krtp://127.0.0.1:9/docs", u"ann");
    NER::KrAccounts().AddServerAccount(folder);
    CSyncJob job;
    job.SetName(u"Nightly");
    job.m_options.Side2 = folder;
    CStringW sErr;
    CSyncJobFromList* added = NER::KrSettings().AddJob(job, &sErr);
    ASSERT_NE(added, nullptr) << T(sErr);
    struct Remove {
        CSyncJobFromList* job;
        ~Remove() { NER::KrSettings().RemoveJob(job); }
    } remove{added};
    Open();
    Focus(Row("krtp://127.0.0.1:9/docs"));
    ::SendMessageW(List().m_hWnd, WM_COMMAND, CConnListCtrl::kIdDelete, 0);
    Pump();
    ASSERT_EQ(1u, m_boxes.size());
    EXPECT_NE(m_boxes[0].find("used by Jobs: Nightly"), std::string::npos) << m_boxes[0];
    EXPECT_GE(Row("krtp://127.0.0.1:9/docs"), 0) << "the row stays";
}

// Another program of the user holds the store's lock (flock on the mutex's file, as a mutex
// holder does) for longer than the save waits: the save tells the user and stores nothing; once
// the lock is free the same save goes through.
TEST_F(FrameListsTest, SaveBookmarkWhileAnotherProgramHoldsTheStoresLockSaysSoAndFreezesNothing) {
    bool global = true;
    std::string name, scope;
    ASSERT_TRUE(NerNamedObjectFileName(kKrAccountsMutexName, 'm', global, name));
    EXPECT_FALSE(global) << "the store is the user's: so is its lock";
    ASSERT_TRUE(NerNamedObjectScope(global, scope));
    const std::string file = scope + "/" + name;
    ASSERT_TRUE(NER::KrAccountsMutex().HasHandle());
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "no other user may open it";

    const std::string held = file + ".held";
    const std::string script = "echo > '" + held + "'; exec sleep 60";
    const pid_t holder = ::fork();
    if (holder == 0) {
        // A group of its own: flock and the command it waits on end together.
        ::setpgid(0, 0);
        // -o: the lock stays with flock alone, so it goes when flock is killed.
        ::execlp("flock", "flock", "-o", "-x", file.c_str(), "sh", "-c", script.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(holder, 0);
    for (int i = 0; i < 600 && !std::filesystem::exists(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool isHeld = std::filesystem::exists(held);
    Open();
    m_typedName = u"Docs";
    m_frame->m_StartConn = Folder(u"sftp://srv/new", u"bob");
    if (isHeld)
        Command(NER::kKrFrmSave);
    if (::kill(-holder, SIGKILL) != 0)
        ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    std::filesystem::remove(held);
    ASSERT_TRUE(isHeld) << "the other program took the lock";
    EXPECT_EQ((std::vector<std::string>{T(kKrAccountsBusyText)}), m_boxes);
    EXPECT_EQ("(none)", StoredUrl(u"Docs")) << "nothing was stored";

    m_boxes.clear();
    Command(NER::kKrFrmSave);
    EXPECT_EQ(std::vector<std::string>{}, m_boxes);
    EXPECT_EQ("sftp://srv/new", StoredUrl(u"Docs")) << "a free lock saves";
}

// After the lock test above, which looks for the store's lock where its own installation made it.
// Another program saved a bookmark after the explorer read the store: the explorer's Save
// Bookmark, of a typed location and of one opened from a named bookmark, writes the store as the
// file holds it, so the other program's bookmark stays in the file beside the explorer's.
TEST_F(FrameListsTest, SaveBookmarkLeavesWhatAnotherProgramSavedSince) {
    Open();
    m_typedName = u"Docs";
    m_nameAnswer = IDOK;
    const struct {
        const char16_t* opened; // the connection's bookmark name
        const char16_t* theirs; // what the other program saved just before
        const char16_t* theirsUrl;
    } cases[] = {{u"", u"Theirs", u"smb://srv/theirs"}, {u"Work", u"Theirs Too", u"smb://srv/too"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(T(c.opened));
        DWORD eErr = 0;
        CStringW sErr;
        NER::AccountManager other;
        bool dropped = false;
        if (std::filesystem::exists(m_store))
            ASSERT_TRUE(other.Load(NER::KrGetAccountsStorePath(), dropped, eErr, sErr)) << T(sErr);
        KrFolderCoords theirs = Folder(c.theirsUrl, u"joe");
        other.AddServerAccount(theirs);
        theirs.m_sBmkName = c.theirs;
        theirs.m_bStored = true;
        other.SetBookmark(theirs);
        ASSERT_TRUE(other.SaveNamedBmk(theirs, eErr, sErr)) << T(sErr);

        m_frame->m_StartConn = Folder(u"ftp://srv/new", u"bob");
        m_frame->m_StartConn.m_sBmkName = c.opened;
        Command(NER::kKrFrmSave);
        NER::AccountManager after;
        ASSERT_TRUE(after.Load(NER::KrGetAccountsStorePath(), dropped, eErr, sErr)) << T(sErr);
        KrFolderCoords got;
        EXPECT_TRUE(after.GetNamedBmk(c.theirs, got)) << "the other program's bookmark stays";
        const bool saved = after.GetNamedBmk(*c.opened != 0 ? c.opened : u"Docs", got);
        EXPECT_TRUE(saved) << "the explorer's is saved";
        if (saved)
            EXPECT_EQ("ftp://srv/new", T(got.m_Eff_Conn.m_sUrl));
    }
    EXPECT_EQ(std::vector<std::string>(), m_boxes);
}

// The explorer read the job list at its start; korvelan then added a job and deleted another and
// saved the list. A bookmark saved or renamed in the explorer, and its options saved, leave the
// list's jobs as korvelan saved them: the explorer's copy, with the deleted job and without the
// added one, is not written back.
TEST_F(FrameListsTest, TheExplorersSavesLeaveTheJobListAsAnotherProgramSavedIt) {
    const std::string list = Path("jobs-groups-options.tic");
    CKorvelanSettings& mine = NER::KrSettings();
    const CStringW oldList = mine.m_sJobListFile;
    struct Restore {
        CKorvelanSettings& settings;
        CStringW list;
        ~Restore() {
            settings.DeleteAllJobs();
            settings.m_sJobListFile = list;
        }
    } restore{mine, oldList};
    mine.m_sJobListFile = NER::NerUtf8ToWide(CStringA(list.c_str()));
    CStringW sErr;
    ASSERT_TRUE(mine.CreateJob(u"Deleted By Korvelan", 0, CStringW(), CStringW(), CStringW(), sErr))
        << T(sErr);

    m_realSaves = true;
    Open();
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"Save Bookmark",
         [&] {
             m_typedName = u"Docs";
             m_frame->m_StartConn = Folder(u"ftp://srv/new", u"bob");
             Command(NER::kKrFrmSave);
             ASSERT_EQ("ftp://srv/new", StoredUrl(u"Docs"));
         }},
        {"Rename",
         [&] {
             List().m_runNameDialog = [](CEnterNameDlg& dlg) {
                 dlg.m_sName = u"Renamed";
                 return static_cast<INT_PTR>(IDOK);
             };
             Focus(Row("Work"));
             ::SendMessageW(List().m_hWnd, WM_COMMAND, CConnListCtrl::kIdRename, 0);
             Pump();
             ASSERT_EQ("ftp://h/d", StoredUrl(u"Renamed"));
         }},
        {"Options",
         [&] {
             m_edited.m_bUseProxy_Manual = true;
             m_edited.m_sHost = "proxy.test";
             m_edited.m_nPort = 8080;
             Command(NER::kKrFrmOptions);
             EXPECT_NE(testutil::ReadAll(list).find("proxy.test"), std::string::npos) << "the proxy is saved";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKorvelanSettings korvelan;
        korvelan.m_sJobListFile = mine.m_sJobListFile;
        ASSERT_TRUE(korvelan.CreateJob(u"Added By Korvelan", 0, CStringW(), CStringW(), CStringW(), sErr))
            << T(sErr);
        DWORD eErr = 0;
        ASSERT_TRUE(
            NER::SaveJobsGroupsOptionsAccounts(korvelan, CStringW(), u"korvelan", false, false, eErr, sErr))
            << T(sErr);
        c.write();
        const std::string text = testutil::ReadAll(list);
        EXPECT_NE(text.find("Added By Korvelan"), std::string::npos) << "the added job stays";
        EXPECT_EQ(text.find("Deleted By Korvelan"), std::string::npos) << "the deleted job stays deleted";
    }
    EXPECT_EQ(std::vector<std::string>(), m_boxes);
}

// The list is drawn by its owner-draw code, which the frame hands its drawing to: each row shows
// its name in the window's picture, a saved bookmark's row too (without that they stayed blank).
TEST_F(FrameListsTest, TheRowsOfTheListAreDrawnWithTheirNames) {
    Open();
    m_typedName = u"Docs";
    m_frame->m_StartConn = Folder(u"sftp://srv/new", u"bob");
    Command(NER::kKrFrmSave);
    ::InvalidateRect(List().m_hWnd, nullptr, TRUE);
    for (int i = 0; i < 20; ++i) {
        m_backend.AdvanceClock(50);
        Pump();
    }
    NER::gui::NerSurfaceId frame = 0;
    NER::gui::NerSurfacePixels px;
    RECT want{};
    ::GetWindowRect(m_frame->m_hWnd, &want);
    for (NER::gui::NerSurfaceId id : m_backend.GetSurfaceIds())
        if (NER::gui::NerGuiGetSurfacePixels(id, px) && px.width == want.right - want.left)
            frame = id;
    ASSERT_NE(frame, 0u);
    ASSERT_TRUE(NER::gui::NerGuiGetSurfacePixels(frame, px));
    for (const char* name : {"Work", "Docs"}) {
        SCOPED_TRACE(name);
        const int row = Row(name);
        ASSERT_GE(row, 0);
        RECT rc{LVIR_BOUNDS, 0, 0, 0};
        ASSERT_TRUE(List().GetItemRect(row, &rc, LVIR_BOUNDS));
        POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
        ::ClientToScreen(List().m_hWnd, &tl);
        ::ClientToScreen(List().m_hWnd, &br);
        // Text pixels: dark ones on the row's light ground.
        int dark = 0;
        NER::gui::NerSurfacePixelsLock hold;
        for (int y = tl.y - want.top; y < br.y - want.top; ++y)
            for (int x = tl.x - want.left; x < std::min<int>(br.x - want.left, px.width); ++x) {
                if (x < 0 || y < 0 || y >= px.height)
                    continue;
                const uint8_t* p = px.data + static_cast<size_t>(y) * px.stride + x * 4;
                dark += p[0] < 100 && p[1] < 100 && p[2] < 100;
            }
        EXPECT_GT(dark, 10) << "the row shows its name";
    }
}

} // namespace
