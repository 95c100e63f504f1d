/*
 * Takes the explorer from its command line to an exit code, with the window work behind hooks.
 * KrRunExplorer builds a CExplorerStartup, whose Run calls Start; Start returns at the first step
 * that stops the program, and the teardown sits in Run so that all those returns share it.
 * ReadConnection fills m_start, createMainWindow receives it and OpenItems then walks its item
 * list, so these three must keep their order. The default hooks share one frame and one message
 * loop through the pointers they capture.
 */
#include "krexplorer/explorer/startup.h"

#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "krexplorer/explorer/main-frame.h"
#include "krexplorer/explorer/file-op-dlg.h"
#include "krexplorer/explorer/file-tree-view.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/browser/fs-image-lists.h"
#include "krfilesys-gui/browser/fs-msg-box.h"
#include "krfilesys-gui/setup/connect-setup.h"
#include "krfilesys-gui/setup/otp-dialog.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/net/ner-net-settings.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-policy.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-temp.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/language.h"
#include "synclib/startup/policies.h"
#include "synclib/startup/profile-options.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

constexpr const char16_t* kEmpty = u"";
constexpr int32_t Y = kNerPolicyYesNo;

// The five switches at the end are the ones the main program honours too, so that an
// administrator's choice holds in both programs.
NerPolicy g_aExplorerPolicies[] = {
    {kNerPolicyText2, u"ProfilePath", u"Korvelan Profile folder path", kEmpty},
    {Y, u"DisableCloudDrive", u"Disable Amazon Cloud Drive file system", kEmpty},
    {Y, u"DisableAzure", u"Disable Azure file system", kEmpty},
    {Y, u"DisableBackblaze", u"Disable Backblaze B2 file system", kEmpty},
    {Y, u"DisableBox", u"Disable Box file system", kEmpty},
    {Y, u"DisableDAV", u"Disable WebDAV file system", kEmpty},
    {Y, u"DisableDropbox", u"Disable Dropbox file system", kEmpty},
    {Y, u"DisableEncrypted", u"Disable Encrypted file system", kEmpty},
    {Y, u"DisableFTP", u"Disable FTP file system", kEmpty},
    {Y, u"DisableGDrive", u"Disable Google Drive file system", kEmpty},
    {Y, u"DisableKrtp", u"Disable Korvelan Connect (KRTP) file system", kEmpty},
    {Y, u"DisableMTP", u"Disable MTP file system", kEmpty},
    {Y, u"DisableOneDrive", u"Disable OneDrive Office365 system", kEmpty},
    {Y, u"DisableOneFile", u"Disable OneFile file system", kEmpty},
    {Y, u"DisableS3", u"Disable Amazon S3 file system", kEmpty},
    {Y, u"DisableSFTP", u"Disable SFTP file system", kEmpty},
    {Y, u"DisableWinCE", u"Disable Windows Mobile file system", kEmpty},
    {Y, u"DisableLocalNet", u"Disable Windows Shares file system", kEmpty},
    {Y, u"DisableGTeamDrive", u"Disable Google Team Drive file system", kEmpty},
    {Y, u"DisableGDocs", u"Disable Google Docs file system", kEmpty},
    {Y, u"DisableAzureFile", u"Disable Azure Files API file system", kEmpty},
    {Y, u"DisableSharepoint", u"Disable Sharepoint file system", kEmpty},
    {Y, u"DisableGDrive2", u"Disable Google Docs file system", kEmpty},
    {kNerPolicyEnd, kEmpty, kEmpty, kEmpty},
};

// Holds what one run needs. The command line is a copy that parsing may change, while the hooks
// are only referenced and must outlive the object.
class CExplorerStartup {
public:
    CExplorerStartup(const NerCmdLineArgs& args, int showCmd, const KrExplorerHooks& hooks)
        : m_cmdLine(args), m_hooks(hooks) {
        // The copy starts at the first word, wherever the caller's own reading had stopped.
        m_cmdLine.m_nCurrent = 0;
        m_start.showCmd = showCmd;
    }
    int Run();

private:
    int Start();
    // Reports an error before the main window exists. Without the hook nothing is shown, and the
    // button pressed is of no interest.
    void Box(const CStringW& text) {
        if (m_hooks.showBox)
            m_hooks.showBox(text, MB_ICONERROR, kKrExpBoxSeconds);
    }
    void ReadConnection();
    void OpenItems(HWND owner);

    NerCmdLineArgs m_cmdLine;
    const KrExplorerHooks& m_hooks;
    KrExplorerStart m_start;
    // Set once initModule has succeeded; it tells Run whether termModule is due.
    bool m_moduleUp = false;
};

// Calls Start and then tears down whatever code it returned. Only a failure of the system facts
// leaves earlier, before there is anything to tear down.
int CExplorerStartup::Run() {
    g_szKrVersionText = kKrVersionText;
    {
        CStringW path;
        NerDeleteOldTempFile(CStringW(u"kr_explorer_trace.log"), false, path);
    }
    CStringW sErr;
    const bool sysOk = m_hooks.initSystemInfo ? m_hooks.initSystemInfo(sErr) : NerInitSystemInfo(sErr);
    if (!sysOk) {
        Box(sErr);
        return kKrExpExitSystemInfo;
    }
    const int code = Start();
    // Called even if no frame was ever made, so a hook must cope with that. The window goes first,
    // while the image lists, the file systems and the window layer that it may still use are up.
    if (m_hooks.closeMainWindow)
        m_hooks.closeMainWindow();
    KrSetExplorerMainFrame(nullptr);
    KrInstallFsImageLists(nullptr);
    // After a profile failure the closing line is left out of the log.
    if (code != kKrExpExitProfile)
        NerMainLog().Printf(u"----- KR Explorer has finished: rc=%d -----\n", code);
    KrFileSysTerm();
    if (m_moduleUp && m_hooks.termModule)
        m_hooks.termModule();
    return code;
}

int CExplorerStartup::Start() {
    DWORD eErr = 0;
    CStringW sErr;
    // Comes before ReadConnection, which looks only at the word that is current in m_cmdLine by
    // then.
    if (!KrParseProfileOptions(m_cmdLine, CStringW(u"Explorer"), eErr, sErr)) {
        Box(sErr);
        return kKrExpExitProfile;
    }
    if (!m_hooks.initModule || !m_hooks.initModule()) {
        // Nothing can be shown without the window layer; the log holds the reason.
        NerMainLog().Printf(u"=== KR Explorer: the window layer cannot start\n");
        return kKrExpExitOk;
    }
    m_moduleUp = true;
    // The bookmark rows and the trees show each location's icon from the program's lists.
    KrInstallFsImageLists(&NerResMgr::Instance());
    {
        // Policies that cannot be loaded are logged and the start goes on.
        CStringW sPolicyErr;
        if (!NerPolicyLoad(true, kKrPoliciesKey, g_aExplorerPolicies, sPolicyErr))
            NerMainLog().Printf(u"Policies: %s\n", sPolicyErr);
        KrInitNetworkSettings();
        CStringA agent;
        agent.Format("Korvelan-Explorer/%d.%d.%d.%d", kKrVersion[0], kKrVersion[1], kKrVersion[2],
                     kKrVersion[3]);
        NerSetUserAgentText(agent);
    }
    const bool fsOk = m_hooks.initFileSystems ? m_hooks.initFileSystems(eErr, sErr)
                                              : KrFileSysInit(g_sProfileFolder, false, true, eErr, sErr);
    if (!fsOk) {
        Box(u"Cannot load file systems: " + sErr);
        return kKrExpExitFileSystems;
    }
    {
        // A language that fails to load does not stop the start: the result and both error values
        // are dropped.
        DWORD eLang = 0;
        CStringW sLang;
        (void)KrLoadLanguage(CStringW(), false, eLang, sLang);
    }
    // The online account's one-time codes are asked in a dialog, not on a terminal.
    KrInstallWindowOneTimeCodePrompt();
    // Run as root, Tools, Connect Setup shows the wizard in this process.
    KrSetConnectSetupWizard(&KrShowConnectSetupWizard);
    CKorvelanSettings& settings = KrSettings();
    // Must succeed before the next step, which derives the sync library's options from these
    // settings.
    if (!LoadJobsGroupsOptions(settings, false, true, eErr, sErr)) {
        Box(u"Cannot Load Accounts/Jobs: " + sErr);
        return kKrExpExitOk;
    }
    KrSetSyncLibOptsFromGlobal(settings);
    ReadConnection();
    HWND frame = m_hooks.createMainWindow ? m_hooks.createMainWindow(m_start) : nullptr;
    if (frame == nullptr)
        return kKrExpExitOk;
    // Needs the frame, which owns the error boxes, and runs before the message loop is entered.
    OpenItems(frame);
    if (m_hooks.runLoop)
        m_hooks.runLoop();
    return kKrExpExitOk;
}

void CExplorerStartup::ReadConnection() {
    // The variable goes from the environment whether it is used or not: no child inherits the
    // password.
    CStringW fromEnv;
    // Taken before the command line is looked at, so that the variable is consumed even when a
    // typed text wins.
    const bool haveEnv = m_hooks.takeEnvConnectoid && m_hooks.takeEnvConnectoid(fromEnv);
    CStringW typed;
    const bool haveArg = NerStripPrefixNoCase(m_cmdLine.GetCurrent(), CStringW(u"/conn="), typed);
    CStringW text;
    if (haveArg && !typed.IsEmpty()) {
        // Every user of the machine can read a command line: the text stays out of the log.
        NerMainLog().Printf(u"=== Connection read from the command line: /conn=*****\n");
        text = typed;
    } else if (haveEnv) {
        text = fromEnv;
    } else if (!haveArg) {
        m_start.conn.m_Eff_Conn.m_sUrl = u"file://";
        return;
    }
    // A bare "/conn=" without the variable announced a connection that never came: it is read
    // as the empty text it is, and logged as a bad one.
    (void)KrReadInitialConnection(text, m_start);
}

void CExplorerStartup::OpenItems(HWND owner) {
    for (POSITION pos = m_start.items.GetHeadPosition(); pos != nullptr;) {
        const CStringW item = m_start.items.GetNext(pos);
        CStringW sErr;
        // Without the hook each item counts as failed and gets the general text below.
        const bool ok =
            m_hooks.openItem ? m_hooks.openItem(owner, m_start.conn.m_Eff_Conn, item, sErr) : false;
        if (ok)
            continue;
        // A failed item is told and the rest still open: ending silently would leave the user
        // with nothing on the screen and no reason.
        if (sErr.IsEmpty())
            sErr = u"The item could not be opened";
        // Both the item and the error can contain a URL with a password, so both are masked in the
        // log, and the error again in the box.
        NerMainLog().Printf(u"Open %s: %s\n", NerMaskUrlPasswords(item), NerMaskUrlPasswords(sErr));
        if (m_hooks.showOwnedBox)
            m_hooks.showOwnedBox(owner, NerMaskUrlPasswords(sErr), MB_ICONERROR);
    }
}

} // namespace

// Gives out the very array that Start passes to NerPolicyLoad, not a copy, so a change made
// through the pointer changes the program's table.
NerPolicy* KrExplorerPolicyTable() {
    return g_aExplorerPolicies;
}

// Tries the text as a connectoid first and as a path only when that fails. On failure the start is
// left as it was, and the text is logged with its URL passwords masked.
bool KrReadInitialConnection(const CStringW& sText, KrExplorerStart& start) {
    KrConnOptsList record;
    if (KrConnOptsListFromText(CStringA(sText), record)) {
        start.conn.m_Eff_Conn = record.m_Conn;
        start.conn.m_Eff_Opts = record.m_Opts;
        // The items are replaced, not added to, so a second call leaves only those of the last
        // connectoid.
        start.items.RemoveAll();
        for (POSITION pos = record.m_lstItems.GetHeadPosition(); pos != nullptr;)
            start.items.AddTail(record.m_lstItems.GetNext(pos));
        return true;
    }
    CStringW path = sText;
    // Strips blanks, line ends and double quotes from both ends in any mixture: a quoted
    // "/srv/data" followed by a newline becomes /srv/data. Those inside the path stay.
    auto junk = [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\t' || c == u' ' || c == u'"'; };
    while (!path.IsEmpty() && junk(path[0]))
        path.Delete(0);
    while (!path.IsEmpty() && junk(path[path.GetLength() - 1]))
        path.Delete(path.GetLength() - 1);
    if (!path.IsEmpty() && NerPathExists(path)) {
        start.conn.m_Eff_Conn.m_sUrl = KrPathToUrl(path);
        return true;
    }
    NerMainLog().Printf(u"Bad Connectoid: %s\n", NerMaskUrlPasswords(sText));
    return false;
}

// Builds the hooks that work on the real window system. Those that need the frame or the loop must
// come from the same call, because they share them by capture.
KrExplorerHooks KrDefaultExplorerHooks() {
    KrExplorerHooks hooks;
    hooks.showBox = [](const CStringW& text, UINT type, UINT seconds) {
        return KrFsMsgBoxTimeout(nullptr, text, type, static_cast<int>(seconds));
    };
    hooks.showOwnedBox = [](HWND owner, const CStringW& text, UINT type) {
        return KrFsMsgBox(owner, text, type);
    };
    hooks.takeEnvConnectoid = [](CStringW& text) {
        const char* value = std::getenv(kKrConnEnvName);
        // An empty variable counts as no connection, like one that is not set.
        if (value == nullptr || *value == '\0')
            return false;
        // The text is copied before unsetenv, after which the pointer from getenv may no longer be
        // used.
        text = CStringW(CStringA(value));
        ::unsetenv(kKrConnEnvName);
        return true;
    };
    // std::function needs targets that can be copied, which a captured unique_ptr would prevent.
    // The shared pointer also lets the create, open and close hooks see the same slot, empty until
    // the frame is made.
    auto frame = std::make_shared<std::unique_ptr<CMainFrame>>();
    auto loop = std::make_shared<WTL::CMessageLoop>();
    hooks.createMainWindow = [frame, loop](const KrExplorerStart& start) -> HWND {
        // Registered before the frame is made, so that code running during its creation can
        // already find the loop.
        KrGuiAppModule().AddMessageLoop(loop.get());
        *frame = std::make_unique<CMainFrame>();
        CMainFrame& f = **frame;
        KrSetExplorerMainFrame(&f);
        // These fields are filled before CreateMainWindow because WM_CREATE, and with it OnCreate,
        // runs inside that call.
        f.m_StartConn = start.conn;
        f.m_sProfileFolder = g_sProfileFolder;
        char buf[4096];
        // readlink adds no terminating zero, so the path is taken by its length n, at most 4095
        // bytes. On failure m_sProgramPath keeps its value.
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0)
            f.m_sProgramPath.assign(buf, static_cast<size_t>(n));
        // If this fails, the frame object stays in its slot until closeMainWindow, which Run calls
        // in that case too.
        HWND h = f.CreateMainWindow();
        if (h == nullptr)
            return nullptr;
        ::ShowWindow(h, start.showCmd);
        return h;
    };
    hooks.openItem = [frame](HWND, const KrConnectInfo& conn, const CStringW& sItem, CStringW& sErr) {
        // The view is looked up for each item, and its window is tested because it may be gone
        // while the frame object still exists.
        CFileTreeView* view = *frame ? (*frame)->m_pFileView : nullptr;
        if (view == nullptr || !::IsWindow(view->m_hWnd)) {
            sErr = u"No file view to open the item in";
            return false;
        }
        KrFolderCoords location;
        location.m_Eff_Conn = conn;
        // A download still running after its second goes on in its own window, counted until
        // its end reaches the file view.
        CNerRefPtr<CFileOpDlg> dlg;
        // The wait is limited to 1000 milliseconds.
        const bool ok = RunTaskModal(new CGetTempFileTask(location, sItem), view->m_hWnd, kKrMsgTaskDone, 0,
                                     1000, false, dlg, sErr);
        // A dialog handed back belongs to an operation still under way, so it is added to the
        // view's pending ones whatever ok says.
        if (dlg)
            KrAddPendingOp(view->m_PendingOps, dlg);
        return ok;
    };
    hooks.runLoop = [loop] { (void)loop->Run(); };
    // The window is destroyed while its object still exists, since WM_DESTROY is handled by that
    // object. Then the global pointer is cleared, before the object it points to is deleted.
    hooks.closeMainWindow = [frame] {
        // The user may have closed the window already, or creation may have failed, so both the
        // object and its window are tested.
        if (*frame && ::IsWindow((*frame)->m_hWnd))
            (*frame)->DestroyWindow();
        KrSetExplorerMainFrame(nullptr);
        frame->reset();
        KrGuiAppModule().RemoveMessageLoop();
    };
    return hooks;
}

// Returns only after the teardown, so the hooks need to live no longer than this call.
int KrRunExplorer(const NerCmdLineArgs& args, int showCmd, const KrExplorerHooks& hooks) {
    CExplorerStartup startup(args, showCmd, hooks);
    return startup.Run();
}

} // namespace NER
