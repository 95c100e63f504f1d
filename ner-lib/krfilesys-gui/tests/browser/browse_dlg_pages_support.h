// What the browse dialog's flow and accounts suites share: the dialog opened modeless on the
// headless backend over the test registry (a real local file system, a kind that keeps accounts
// and a device kind, both over the scripted store, and a kind that lists servers), a private
// profile, an empty account store of the process in memory, jobs of the process's list that
// use accounts, and a script for the small modal dialogs the dialog opens (message boxes, the
// text prompts): each idle of their modal loop runs the next step with their window.
//
// Threads: the test thread runs the dialog; the view's queue thread enters the file systems.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys-gui/tests/browser/file_view_support.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/tests/support/test_util.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace browsertest {

// A store reached under another scheme: the scripted store with the kind's own prefix.
template <const char16_t* kPrefix, const char16_t* kName>
class PrefixedScriptedFileSys : public SlowFileSys {
public:
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropUrlPrefix)
            return kPrefix;
        if (id == NER::kKrPropDisplayName)
            return kName;
        return SlowFileSys::GetFsString(id);
    }
    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr) override {
        const CStringW prefix(kPrefix);
        NER::KrConnectInfo inner = conn;
        inner.m_sUrl = u"scripted://" + conn.m_sUrl.Mid(prefix.GetLength());
        if (!SlowFileSys::Connect(inner, pProgress, eErr, sErr))
            return false;
        m_sRootUrlPrefix = prefix + m_sRootUrlPrefix.Mid(11);
        m_Conn = conn;
        return true;
    }
};

inline constexpr char16_t kAcctPrefix[] = u"acct://";
inline constexpr char16_t kAcctName[] = u"Account Store";
inline constexpr char16_t kDevPrefix[] = u"dev://";
inline constexpr char16_t kDevName[] = u"Test Device";

// A kind that keeps accounts (property 118), as the server and cloud kinds do.
class AcctFileSys : public PrefixedScriptedFileSys<kAcctPrefix, kAcctName> {
public:
    NER::KrFileSys* NewInstance() override { return new AcctFileSys(); }
    bool GetFSpropBool(int id) override {
        return id == NER::kKrPropNeedsLogin || SlowFileSys::GetFSpropBool(id);
    }
};

// A device kind: it keeps accounts too, and is still listed at once (properties 100 and 103).
class DeviceFileSys : public PrefixedScriptedFileSys<kDevPrefix, kDevName> {
public:
    NER::KrFileSys* NewInstance() override { return new DeviceFileSys(); }
    bool GetFSpropBool(int id) override {
        return id == NER::kKrPropNeedsLogin || id == NER::kKrPropListsServers || id == NER::kKrPropDevice ||
               SlowFileSys::GetFSpropBool(id);
    }
    bool ListServers(const NER::KrConnectInfo& conn, CNerList<NER::KrConnectInfo>& servers, ICopyProgress*,
                     DWORD&, CStringW&) override {
        NER::KrConnectInfo phone = conn;
        phone.m_sUrl = u"dev://phone";
        phone.m_sDisplayName = u"phone";
        servers.AddTail(phone);
        return true;
    }
};

// The script of the modal dialogs: each idle of a modal loop owned by the browse dialog runs the
// next step with the modal window; a loop that outlives its script is cancelled and reported.
struct ModalScript {
    std::vector<std::function<void(HWND)>> steps;
    size_t next = 0;
    HWND ignore = nullptr;
    std::vector<std::string> boxes; // the text of every message box shown
};
inline ModalScript*& CurrentScript() {
    static ModalScript* script = nullptr;
    return script;
}
inline LRESULT CALLBACK_ModalStep(int code, WPARAM wp, LPARAM lp) {
    auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
    ModalScript* script = CurrentScript();
    // The idles of the browse dialog's own modal run are its owner's: not the script's.
    if (code == HC_ACTION && cwp->message == WM_ENTERIDLE && script != nullptr &&
        cwp->hwnd != script->ignore) {
        HWND modal = reinterpret_cast<HWND>(cwp->lParam);
        if (script->next < script->steps.size()) {
            script->steps[script->next++](modal);
        } else {
            ADD_FAILURE() << "a modal dialog outlived its script";
            PostMessageW(modal, WM_COMMAND, IDCANCEL, 0);
        }
        PostMessageW(modal, WM_NULL, 0, 0);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// A step that reads the shown message box and presses the button.
inline std::function<void(HWND)> AnswerBox(int button) {
    return [button](HWND box) {
        CNerMsgBoxDlg* shown = KrGetShownMsgBox();
        ModalScript* script = CurrentScript();
        if (shown != nullptr && shown->GetMessageElement() != nullptr && script != nullptr) {
            // The box shows its lines as an edit control does: "\r\n" each.
            std::string text = S(shown->GetMessageElement()->GetEditText());
            for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
                text.erase(at, 1);
            script->boxes.push_back(text);
        }
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    };
}

// Types the text into the first edit control of a modal window, replacing what it holds.
inline void TypeInto(NER::gui::CNerHeadlessBackend& backend, HWND modal, const char16_t* text) {
    HWND edit = nullptr;
    for (HWND c = GetWindow(modal, GW_CHILD); c != nullptr && edit == nullptr;
         c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[32] = {};
        GetClassNameW(c, cls, 32);
        if (std::u16string(cls) == u"Edit")
            edit = c;
    }
    ASSERT_NE(nullptr, edit) << "no edit control";
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (const char16_t* c = text; *c != 0; ++c)
        backend.KeyPress(static_cast<UINT>(*c >= u'a' && *c <= u'z' ? *c - u'a' + 'A' : *c),
                         std::u16string(1, *c));
}

class BrowseDlgPages : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ScriptedStoreRef() = std::make_shared<ScriptedStore>();
        SlowWatchRef() = std::make_shared<SlowWatch>();
        m_registry = std::make_unique<BrowserRegistry>([](NER::KrFsPrototypeMakers& makers) {
            makers.make[static_cast<int>(NER::KrFsKind::Ftp)] = [] { return new AcctFileSys(); };
            makers.make[static_cast<int>(NER::KrFsKind::Mtp)] = [] { return new DeviceFileSys(); };
        });
        FileViewReports().clear();
        NER::NerSetAssertHook(&RecordFileViewReport);
        m_res = new NerResMgr(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        NER::KrSetFsResMgr(m_res);
        NER::KrAccounts().Clear();
        NER::KrSetAccountsStorePath(CStringW());
        m_hook = SetWindowsHookExW(WH_CALLWNDPROC, &CALLBACK_ModalStep, nullptr, NerPlatformThreadId());
        ASSERT_NE(nullptr, m_hook);
        CurrentScript() = &m_script;
        m_owner = MakeTop("owner", WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 100});
        m_script.ignore = m_owner;
    }
    void TearDown() override {
        Close();
        CurrentScript() = nullptr;
        UnhookWindowsHookEx(m_hook);
        for (CSyncJobFromList* job : m_jobs)
            NER::KrSettings().RemoveJob(job);
        NER::KrAccounts().Clear();
        DestroyWindow(m_owner);
        Pump();
        NER::NerSetAssertHook(nullptr);
        m_registry.reset();
        NER::KrSetFsResMgr(nullptr);
        delete m_res;
        GuiTest::TearDown();
    }

public:
    // Opens the dialog modeless for the left side at the location (empty: the kinds page).
    void Open(const CStringW& sUrl = CStringW()) {
        m_dlg = new CBrowseFsDlg10();
        m_dlg->AddRef();
        m_dlg->SetResourceManager(m_res);
        m_dlg->m_nSide = 0;
        m_dlg->m_nWidth = 640;
        m_dlg->m_nHeight = 480;
        m_dlg->m_sTitle = u"Left Folder";
        m_dlg->m_sProfileFolder = m_profile.W();
        m_dlg->m_CurConn.m_Eff_Conn.m_sUrl = sUrl;
        m_hWnd = m_dlg->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
    }
    void Close() {
        if (m_dlg == nullptr)
            return;
        if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
            ::DestroyWindow(m_hWnd);
        Pump();
        m_dlg->Release();
        m_dlg = nullptr;
        m_hWnd = nullptr;
    }
    bool WaitIdle() {
        return PumpUntil([this] { return !m_dlg->IsBusy(); });
    }
    // Chooses the kind of that URL prefix in the kind list as a click on its row does.
    void ChooseKind(const CStringW& sPrefix) {
        const int nKind = NER::KrFindFileSysIndexByUrl(sPrefix + u"x");
        ASSERT_GE(nKind, 0) << S(sPrefix);
        int row = -1;
        for (POSITION pos = m_dlg->m_pKindList->m_mapRowKind.GetStartPosition(); pos != nullptr;) {
            auto* pair = m_dlg->m_pKindList->m_mapRowKind.GetNext(pos);
            if (pair->m_value == nKind)
                row = pair->m_key;
        }
        ASSERT_GE(row, 0) << "no row for " << S(sPrefix);
        // The kinds page first, as the kind button shows it.
        if (m_dlg->GetShownPage() != NER::kKrBrowsePageKinds)
            m_dlg->OnKindButton();
        m_dlg->m_pKindList->SetCurrentIndex(row);
        m_dlg->OnKindChosen();
        Pump();
    }
    // Types into the connection pane's address as the user does.
    void TypeAddress(const CStringW& sText) {
        ASSERT_TRUE(m_dlg->m_pConnPane);
        m_dlg->m_pConnPane->SetTypedUrl(sText);
    }
    // A key event on the dialog's root element; true when handled.
    bool Key(UINT vk, bool bDown = true) {
        CNerUIEvent ev(NER::NerUIEvent::Key, true);
        ev.m_bDown = bDown ? 1 : 0;
        ev.m_nVirtualKey = vk;
        // Through the root element, where the dialog binds its key handler.
        return m_dlg->m_pRootPane->OnEvent(ev);
    }
    std::string Title() {
        char16_t buf[256] = {};
        GetWindowTextW(m_hWnd, buf, 256);
        return S(CStringW(buf));
    }
    std::string InfoText() { return m_dlg->m_pInfoText ? S(m_dlg->m_pInfoText->GetText()) : std::string(); }
    bool InfoShown() { return m_dlg->m_pInfoPane && m_dlg->m_pInfoPane->IsVisible(); }
    std::vector<std::string> Tree() { return TreeLines(m_dlg->m_tree); }

    // An account of the store: its connection, name and folder bookmarks.
    CStringA AddAccount(const CStringW& sUrl, const CStringW& sUser, const CStringW& sName,
                        const std::vector<CStringW>& bookmarks = {}) {
        NER::KrServerAccount account;
        account.m_Conn.m_sUrl = sUrl;
        account.m_Conn.m_sUserID = sUser;
        NER::KrConnectInfo acctConn;
        NER::KrAccountKeyFromConn(account.m_Conn, acctConn, account.m_sAcctKeyA);
        account.m_Conn.m_sAcctKeyA = account.m_sAcctKeyA;
        account.m_sAcctName = sName;
        for (const CStringW& url : bookmarks)
            account.m_mapFolders[url].m_sFolderUrl = url;
        NER::KrAccounts().PutAccount(account);
        return account.m_sAcctKeyA;
    }
    // A job of the process's list whose left side uses the account key and URL.
    void AddJobUsing(const CStringW& sName, const CStringA& sKey, const CStringW& sAcctUrl) {
        CSyncJobFromList* job = jobstest::AddJob(NER::KrSettings(), sName);
        ASSERT_NE(nullptr, job);
        job->m_options.Side1.m_sAcctKeyA = sKey;
        job->m_options.Side1.m_sAcctUrl = sAcctUrl;
        m_jobs.push_back(job);
    }

    std::unique_ptr<BrowserRegistry> m_registry;
    NerResMgr* m_res = nullptr;
    HHOOK m_hook = nullptr;
    ModalScript m_script;
    testutil::TempFolder m_profile{"kr-browse-profile"};
    testutil::TempFolder m_tree{"kr-browse-tree"};
    std::vector<CSyncJobFromList*> m_jobs;
    HWND m_owner = nullptr;
    HWND m_hWnd = nullptr;
    CBrowseFsDlg10* m_dlg = nullptr;
};

} // namespace browsertest
