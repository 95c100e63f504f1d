// korvelan's Connect set-up on an X server (tools/with-xvfb starts one for the suite), as root
// runs it: the program started with "/server-config=<user>" "/elevated" "/profile=<folder>"
// shows the Connect wizard, xdotool chooses local only ("No" on the welcome page), Next, Apply,
// and the program ends. Then kr-server's files hold what local-only mode wants (users.tix with
// the local elevation account alone, settings.tix local only with the discovery switches
// cleared), the user's online bookmark is emptied, the old system bookmark is gone, the local
// account bookmark lies in the server's Bookmarks folder, the service's unit runs kr-server as
// root, and the running kr-server answers GetStatus on its Manage API with the local account's
// login (and no longer with the old administrator's).
//
// kr-server's service is its test fixture: the program's systemctl is a stand-in (bound over
// /usr/bin/systemctl in a mount namespace of the program's own) whose start and stop requests
// the test serves by starting and stopping the fixture, so the wizard's own check after Apply
// reaches a kr-server that read the files the wizard wrote, through the very service calls the
// program makes. Before the run the service is installed and running with an administrator
// account, the settings say Connect mode with the discovery switches on, and the user's online
// bookmark holds an account, so the wizard opens on "Yes" and every file the save writes
// changes.
//
// The same run rendered headless in this process first (the same start-up, the same wizard, the
// same stand-in and fixture) gives the places to click and the pictures the screen must show.
//
// The first start as root on a fresh computer without a service manager (a systemctl that finds
// no systemd, bound over the program's as above) is walked too: korvelan started over a fresh
// profile shows the Connect set-up first; local only, Next and Apply save the server's settings
// and show one box that says no service was made; its OK ends the set-up and the new-job wizard
// comes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvelan/main-program/startup.h"
#include "krfilesys-gui/setup/connect-pages.h"
#include "krfilesys-gui/setup/connect-setup.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/KrManageClient.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/tests/support/server_process.h"
#include "platform-gui/headless/headless-backend.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/formats/ner-secrets.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/setup/local-elevation-account.h"
#include "synclib/setup/server-service.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "korvelan/tests/main-program/connect_setup_services.h"
#include "korvelan/tests/main-program/service_manager_stand_in.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_dialog_steps.h"

namespace NER {
namespace {

using korvelan_x11::ClientRect;
using korvelan_x11::CServiceManagerStandIn;
using korvelan_x11::ElementIn;
using korvelan_x11::RectIn;
using korvelan_x11::TextOf;
using NER::gui::test::RunCommand;

constexpr char kWizardTitle[] = "Korvelan Connect Setup";
constexpr char kShotVariable[] = "KR_X11_KORVELAN_CONNECT_SHOT";
constexpr char kAdminUser[] = "admin-one";
constexpr char kAdminPassword[] = "Connect-Admin-Pw-31";
constexpr char kOnlineUser[] = "former-connect-user";
constexpr char kOnlinePassword[] = "Former-Online-Pw-77";
// The pictures, in the order the run reaches them.
const char* const kPoints[] = {"welcome", "welcome-no", "finish"};

std::string Utf8(const CStringW& s) {
    return jobstest::Utf8(s);
}

CStringW Wide(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str()));
}

// What the run needs from the headless start.
struct ConnectScene {
    std::map<std::string, std::string> pixels;
    std::map<std::string, int> widths;
    // "no" (the welcome page's No), "next" (Next, and Apply on the last page), from the wizard's
    // corner.
    std::map<std::string, ClientRect> rects;
    bool bShown = false;       // the wizard showed
    bool bOpenedOnYes = false; // with Yes chosen, from the online bookmark
    bool bNoChosen = false;    // the click on No chose it
    bool bFinish = false;      // Next led to the finish page
    bool bEnded = false;       // Apply ended the wizard
    std::string lastError;     // the wizard's error when Apply did not end it
    std::string box;           // the text of the box Apply showed
    bool bMainWindow = false;  // the start went on to its main window
    std::string otherDialogs;  // dialogs no step expected, by title
    int exitCode = -1000;
};

// The wizard the headless start shows, as KrShowConnectSetupWizard shows it, kept where the
// steps at its idles reach it.
KrConnectSetup* g_pWizard = nullptr;

LRESULT OwnerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, msg, wp, lp);
}

void ShowKeptWizard(const CStringW& sUser, const CStringW& sProfileFolder, HWND hParent) {
    CNerRefPtr<KrConnectSetup> wizard(new KrConnectSetup());
    wizard->m_sSysUserID = sUser;
    wizard->m_sProfileFolder = sProfileFolder;
    wizard->Init();
    // The modal loop tells its idles only to an owner: the elevated start has none, so the
    // headless one gets a hidden window of its own, which changes nothing the wizard shows.
    HWND hOwner = hParent;
    if (hOwner == nullptr) {
        WNDCLASSEXW wc{sizeof wc,
                       0,
                       &OwnerProc,
                       0,
                       0,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       u"KrConnectSetupOwner",
                       nullptr};
        RegisterClassExW(&wc);
        hOwner = CreateWindowExW(0, u"KrConnectSetupOwner", u"owner", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 nullptr, nullptr);
    }
    g_pWizard = wizard;
    {
        korvelan_x11::LoopTicker ticker;
        wizard->DoModal(hOwner);
    }
    g_pWizard = nullptr;
    if (hOwner != hParent)
        DestroyWindow(hOwner);
}

// The headless dialog's picture, kept in the scene under the name when there is one.
void TakePicture(NER::gui::CNerHeadlessBackend& backend, HWND hDialog, ConnectScene& scene,
                 const std::string& point) {
    std::string rgb = korvelan_x11::HeadlessPicture(backend, hDialog, scene.widths[point]);
    if (!rgb.empty())
        scene.pixels[point] = std::move(rgb);
}

// The wizard's steps up to Apply in a headless run, the one of the number, at an idle of its
// dialog once the step before has been laid out and painted: shown (its places, whether it opened
// on Yes), No; Next; on the finish page Apply, which stands where Next was, as the run on the
// screen clicks it. Its pictures are named after the prefix. False, the dialog ended, where the
// wizard is not on the page the step wants.
bool HeadlessWizardStep(int nStep, HWND hDialog, KrConnectSetup& wizard,
                        NER::gui::CNerHeadlessBackend& backend, ConnectScene& scene,
                        const std::string& prefix) {
    const auto picture = [&](const char* point) { TakePicture(backend, hDialog, scene, prefix + point); };
    const auto refuse = [&](const char* why) {
        scene.otherDialogs += std::string(why) + "\n";
        ::EndDialog(hDialog, IDCANCEL);
        return false;
    };
    const ClientRect next = RectIn(wizard.m_pBtns[CNerWizard::_btnWizNext]->GetOwnWindow(), hDialog);
    if (nStep == 0) {
        scene.bShown = true;
        if (wizard.m_pWelcomePage == nullptr || !wizard.m_pWelcomePage->m_pNo)
            return refuse("no welcome page");
        scene.bOpenedOnYes = wizard.m_nCurPage == KrConnectSetup::kPageWelcome &&
                             wizard.m_pWelcomePage->m_pYes && wizard.m_pWelcomePage->m_pYes->IsChecked();
        scene.rects["no"] = ElementIn(wizard.m_pWelcomePage->m_pNo, hDialog);
        scene.rects["next"] = next;
        picture("welcome");
        korvelan_x11::HeadlessClick(backend, hDialog, scene.rects["no"]);
    } else if (nStep == 1) {
        scene.bNoChosen = wizard.m_pWelcomePage->m_pNo->IsChecked();
        picture("welcome-no");
        korvelan_x11::HeadlessClick(backend, hDialog, next);
    } else {
        scene.bFinish = wizard.m_nCurPage == KrConnectSetup::kPageFinish;
        picture("finish");
        if (!scene.bFinish || next.x != scene.rects["next"].x)
            return refuse("no finish page, or Apply moved");
        korvelan_x11::HeadlessClick(backend, hDialog, next);
    }
    return true;
}

class X11KorvelanConnectSetup : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanConnectSetup() : X11KorvelanFixture("x11-korvelan-connect") {}

    void SetUp() override {
        X11KorvelanFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(::geteuid(), 0u) << "the Connect set-up runs as root";
        m_platform = m_root + "/platform";
        m_secrets = m_root + "/config/korvelan";
        std::filesystem::create_directories(m_platform + "/etc/systemd/system");
        // This run installs the service itself.
        std::filesystem::remove(m_platform + "/etc/systemd/system/korvelan-server.service");
        std::filesystem::create_directories(m_secrets);
        ::setenv("KR_SERVER_PROFILE", m_server.Profile().c_str(), 1);
        m_savedSecrets = NerGetSecretsFolder();
        m_savedBookmarks = g_sBookmarksFolder_Machine;
        m_standIn = std::make_unique<CServiceManagerStandIn>(
            m_root + "/service-manager",
            [this](const std::string& verb, const std::string& unit) { return ServeService(verb, unit); });
        korvelan_x11::UseSystemctlForServices(m_standIn->Script());
        KrSetConnectSetupWizard(&ShowKeptWizard);
    }
    void TearDown() override {
        KrSetConnectSetupWizard(nullptr);
        korvelan_x11::UseSystemctlForServices("");
        m_standIn.reset();
        {
            std::lock_guard<std::mutex> guard(m_serverLock);
            m_server.Stop(SIGKILL);
        }
        NerSetSecretsFolder(m_savedSecrets);
        g_sBookmarksFolder_Machine = m_savedBookmarks;
        ::unsetenv("KR_SERVER_PROFILE");
        X11KorvelanFixture::TearDown();
    }

    // kr-server's service as the stand-in's requests want it: the fixture started on the
    // settings the server's folder holds (the wizard keeps their ports), or stopped.
    bool ServeService(const std::string& verb, const std::string& unit) {
        if (unit != m_unit)
            return false;
        std::lock_guard<std::mutex> guard(m_serverLock);
        if (verb == "stop") {
            m_server.StopKeepingPorts(SIGTERM); // a start again comes on the same ports
            return true;
        }
        if (verb != "start")
            return false;
        m_server.m_bKeepSettings = true;
        const testing::AssertionResult started =
            m_server.Start({}, {"KR_PLATFORM_ROOT=" + m_platform, "KR_LOOPBACK_ONLY=1"});
        if (!started)
            m_serveErrors += std::string(started.message()) + "\n";
        ++m_nStarts;
        return static_cast<bool>(started);
    }

    // The state both runs start from: the service installed and running with one
    // administrator account, the settings in Connect mode with discovery, the user's online
    // bookmark holding an account and an old system bookmark beside it.
    void PrepareScene(const std::string& profile);
    // The files, the service and the server after a local-only Apply of the run over the
    // profile.
    void ExpectLocalOnly(const std::string& profile, const std::string& run);
    ConnectScene RenderHeadless(const std::string& profile);
    // The hooks of the program's start headless in this process, as root, on the X screen's
    // monitor: the layer on the backend, and a box noted among the scene's other dialogs after
    // the words.
    KrStartupHooks HeadlessHooks(NER::gui::CNerHeadlessBackend& backend, ConnectScene& scene,
                                 const std::string& boxWords) {
        backend.SetMonitors(ScreenMonitors());
        KrStartupHooks hooks;
        hooks.initModule = [&backend] { return NER::gui::NerGuiInitialize(&backend); };
        hooks.termModule = [] { NER::gui::NerGuiShutdown(); };
        hooks.showBox = [&scene, boxWords](const CStringW& text, UINT, UINT) {
            scene.otherDialogs += boxWords + Utf8(text) + "\n";
            return IDOK;
        };
        hooks.forceElevated = 1;
        return hooks;
    }
    // The first start over the profile, headless, as root, with this process's service calls
    // going to a systemctl that finds no service manager: the Connect set-up, local only, Next,
    // Apply, the box (the picture "first-box", the place "box-ok"), whose OK lets the start go on
    // to the main window. Its pictures are named "first-..." beside the other run's.
    ConnectScene RenderFirstStart(const std::string& profile, const std::string& systemctl);
    // korvelan started on the X server with the arguments, as root, reaching no address beyond
    // this computer, its systemctl the given script (bound over the one it runs, in a mount
    // namespace of its own); -1 when it could not start.
    pid_t StartProgram(const std::string& systemctl, const std::vector<std::string>& args);
    // The Connect set-up on the X server as a person goes through it up to Apply: the wizard
    // awaited, its welcome page, No, Next, the finish page and Apply, each page compared with the
    // headless picture of its name after the prefix. The wizard's window; "" when none showed,
    // the program then killed and the log under the folder in the failure.
    std::string WalkToApply(pid_t& pid, const ConnectScene& scene, const std::string& prefix,
                            const std::string& logFolder);
    // A systemctl that finds no systemd, as on a computer started without it.
    std::string NoManagerSystemctl() {
        const std::string path = m_root + "/systemctl-no-manager";
        testutil::WriteAll(path,
                           "#!/bin/sh\n"
                           "echo 'System has not been booted with systemd as init system (PID 1). Can'\\''t "
                           "operate.' >&2\n"
                           "echo 'Failed to connect to bus: No such file or directory' >&2\n"
                           "exit 1\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // GetStatus on the running server's Manage API with the login; "" when it answered.
    std::string ManageStatus(const CStringW& sUser, const CStringW& sPassword) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrFileServer().ComputeServerFolders(Wide(m_server.Profile()), eErr, sErr) ||
            !KrFileServer().LoadSettings(CStringW(), eErr, sErr))
            return "the server's settings: " + Utf8(sErr);
        KrManageClient client;
        if (!client.Connect(sUser, sPassword, eErr, sErr) || !client.GetStatus(eErr, sErr))
            return Utf8(sErr).empty() ? "refused" : Utf8(sErr);
        return "";
    }

    std::string CompareScreen(const std::string& window, const ConnectScene& scene,
                              const std::string& point) {
        const auto it = scene.pixels.find(point);
        const auto width = scene.widths.find(point);
        return korvelan_x11::CompareScreen(window, it == scene.pixels.end() ? std::string() : it->second,
                                           width == scene.widths.end() ? 0 : width->second, kShotVariable,
                                           point);
    }

    krservertest::ServerProcess m_server;
    std::mutex m_serverLock;
    int m_nStarts = 0;
    std::string m_serveErrors;
    std::unique_ptr<CServiceManagerStandIn> m_standIn;
    std::string m_unit = "korvelan-server.service";
    std::string m_platform, m_secrets;
    CStringW m_savedSecrets, m_savedBookmarks;
};

void X11KorvelanConnectSetup::PrepareScene(const std::string& profile) {
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        m_server.Stop(SIGTERM);
        m_nStarts = 0;
        m_serveErrors.clear();
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 1\n<Account> UserID = \"" + std::string(kAdminUser) +
                               "\" PasswordClear = \"" + kAdminPassword +
                               "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        // Listeners on 127.0.0.1 only, whatever mode the settings name.
        m_server.m_extraSettings = {"ListenOnlyIpAddr = \"127.0.0.1\"",
                                    "UpnpSearchAddress = \"127.0.0.1:9\""};
        m_server.WriteSettings();
    }
    std::error_code ec;
    std::filesystem::remove(m_platform + "/etc/systemd/system/" + m_unit, ec);
    m_standIn->Forget(m_unit);
    CStringW common, why;
    ASSERT_TRUE(KrGetCommonProfileFolder(common, why)) << Utf8(why);
    std::filesystem::remove_all(Utf8(common) + "/server/Bookmarks", ec);

    std::string sErr;
    ASSERT_TRUE(korvelan_x11::InstallServerService(sErr)) << sErr << "\n" << m_serveErrors;
    ASSERT_EQ(m_standIn->State(m_unit), "active");
    ASSERT_EQ(ManageStatus(Wide(kAdminUser), Wide(kAdminPassword)), "")
        << "the service stands: the fixture answers its administrator";
    m_standIn->ForgetCalls();

    // Connect mode with the discovery switches, read by the wizard when it opens; the running
    // server never sees them (it reads its settings at its start), so it reaches no address
    // beyond this computer.
    {
        std::string text = testutil::ReadAll(m_server.Profile() + "/settings.tix");
        const size_t end = text.rfind("</ServerSettings>");
        ASSERT_NE(end, std::string::npos) << text;
        text.insert(end,
                    "KrtpFileLocalOnly = No\nGlobalDiscovery = Yes\nReceiver = Yes\nForwarderServer = Yes\n"
                    "KrtpMapExtPortViaUpnp = Yes\n");
        testutil::WriteAll(m_server.Profile() + "/settings.tix", text);
    }

    std::filesystem::create_directories(profile + "/Bookmarks");
    // Written as the user's own program writes them: under the profile's key.
    NerSetSecretsFolder(Wide(profile));
    KrConnectInfo online;
    online.m_sUserID = Wide(kOnlineUser);
    ASSERT_TRUE(online.SetPasswordPlain(Wide(kOnlinePassword)));
    DWORD eErr = 0;
    ASSERT_TRUE(KrSaveOnlineAccount(Wide(profile + "/Bookmarks/KrOnlineAcct.krb"), true, online, eErr, why))
        << Utf8(why);
    ASSERT_TRUE(KrSaveOnlineAccount(Wide(profile + "/Bookmarks/KrSystemAcct.krb"), true, online, eErr, why))
        << Utf8(why);
}

void X11KorvelanConnectSetup::ExpectLocalOnly(const std::string& profile, const std::string& run) {
    SCOPED_TRACE(run);
    DWORD eErr = 0;
    CStringW sErr;
    NerFileServer model;
    ASSERT_TRUE(model.ComputeServerFolders(Wide(m_server.Profile()), eErr, sErr)) << Utf8(sErr);
    ASSERT_TRUE(model.LoadSettingsAndUsers(CStringW(), eErr, sErr)) << Utf8(sErr);
    std::string accounts;
    for (POSITION pos = model.m_Accounts.GetStartPosition(); pos != nullptr;)
        accounts += Utf8(model.m_Accounts.GetNext(pos)->m_key) + " ";
    EXPECT_EQ(accounts, "mjyv_yanjq_oh_gj ") << "users.tix holds the local elevation account alone";
    NerFileServerAccount local;
    if (model.m_Accounts.Lookup(CStringW(kKrLocalElevationUserId), local)) {
        EXPECT_TRUE(local.m_bIsAdmin);
        EXPECT_FALSE(local.m_bImpersonate);
        EXPECT_FALSE(local.m_bRegisterWithMediator);
        EXPECT_EQ(Utf8(local.m_sSysUserID), "");
    }
    const NerFileServerSettings& settings = model.m_Settings;
    EXPECT_TRUE(settings.m_bKrtpFileServer);
    EXPECT_TRUE(settings.m_bKrtpFileLocalOnly) << "settings.tix: local only";
    EXPECT_FALSE(settings.m_bGlobalDiscovery);
    EXPECT_FALSE(settings.m_bReceiver);
    EXPECT_FALSE(settings.m_bForwarderServer);
    EXPECT_FALSE(settings.m_bKrtpMapExtPortViaUpnp);
    EXPECT_EQ(settings.m_nKrtpManagePort, m_server.ManagePort()) << "the other settings stay";

    // The user's bookmarks: the online one emptied, the old system one gone.
    NerSetSecretsFolder(Wide(m_secrets));
    const std::string onlinePath = profile + "/Bookmarks/KrOnlineAcct.krb";
    EXPECT_TRUE(std::filesystem::exists(onlinePath));
    KrConnectInfo online;
    online.m_sUserID = u"not read";
    KrConnectAccountLoad(Wide(onlinePath), online, eErr, sErr);
    EXPECT_EQ(Utf8(online.m_sUserID), "") << "the online bookmark is emptied";
    EXPECT_TRUE(online.m_sPasswordEncryptedA.IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(profile + "/Bookmarks/KrSystemAcct.krb"));

    // The local account bookmark in the server's Bookmarks folder, with its generated password.
    CStringW common;
    ASSERT_TRUE(KrGetCommonProfileFolder(common, sErr)) << Utf8(sErr);
    KrConnectInfo localBookmark;
    ASSERT_TRUE(
        KrConnectAccountLoad(common + u"/server/Bookmarks/KrLocalAcct.krb", localBookmark, eErr, sErr))
        << Utf8(sErr);
    EXPECT_EQ(Utf8(localBookmark.m_sUserID), "mjyv_yanjq_oh_gj");
    const CStringW password = localBookmark.GetPasswordPlain();
    EXPECT_EQ(password.GetLength(), kKrLocalElevationPasswordLength);

    // The service: its unit runs kr-server as root, and runs.
    std::string commandLine, account, unit;
    ASSERT_TRUE(korvelan_x11::ReadServerUnit(commandLine, account, unit)) << "the unit file of " << m_unit;
    EXPECT_EQ(unit, m_unit);
    EXPECT_NE(commandLine.find("/kr-server\" /service"), std::string::npos) << commandLine;
    EXPECT_EQ(account, "");
    EXPECT_EQ(m_standIn->State(m_unit), "active");
    const std::string calls = m_standIn->Calls();
    EXPECT_NE(calls.find("stop --no-block -- " + m_unit), std::string::npos)
        << "the running service stopped:\n"
        << calls;
    EXPECT_NE(calls.find("start --no-block -- " + m_unit), std::string::npos) << "and started:\n" << calls;
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        EXPECT_EQ(m_serveErrors, "");
        EXPECT_EQ(m_nStarts, 2) << "the fixture started for the installed service, then once by Apply";
    }

    // The running server takes the local account's login, and no longer the old one's.
    EXPECT_EQ(ManageStatus(localBookmark.m_sUserID, password), "") << "GetStatus with the local account";
    EXPECT_NE(ManageStatus(Wide(kAdminUser), Wide(kAdminPassword)), "") << "the old administrator is gone";
}

ConnectScene X11KorvelanConnectSetup::RenderHeadless(const std::string& profile) {
    ConnectScene scene;
    NER::gui::CNerHeadlessBackend backend;
    KrStartupHooks hooks = HeadlessHooks(backend, scene, "a box: ");
    hooks.runMainWindow = [&](const KrMainWindowStart&) {
        scene.otherDialogs += "the main window\n";
        return false;
    };
    int nIdle = 0, nStep = 0;
    // The wizard's steps up to Apply, after which the wizard ends.
    NER::gui::test::ModalIdleStep steps(
        [&](HWND hDialog) {
            backend.AdvanceClock(20);
            if (TextOf(hDialog) != kWizardTitle || g_pWizard == nullptr) {
                scene.otherDialogs += "\"" + TextOf(hDialog) + "\"\n";
                ::EndDialog(hDialog, IDCANCEL);
                return false;
            }
            if (++nIdle % 40 != 0)
                return false;
            if (nStep < 3) {
                if (!HeadlessWizardStep(nStep, hDialog, *g_pWizard, backend, scene, ""))
                    return false;
            } else {
                // Apply did not end the wizard: ended here, so that the test fails rather than
                // hangs.
                scene.lastError = Utf8(g_pWizard->m_sLastError);
                TakePicture(backend, hDialog, scene, "failed");
                ::EndDialog(hDialog, IDCANCEL);
            }
            ++nStep;
            return false;
        },
        IDCANCEL);
    NerCmdLineArgs args;
    args.m_args.Add(u"/server-config=" + NerGetDomainUserName());
    args.m_args.Add(CStringW(u"/elevated"));
    args.m_args.Add(u"/profile=" + Wide(profile));
    scene.exitCode = KrRunMainProgram(args, SW_SHOWNORMAL, hooks);
    scene.bEnded = nStep == 3;
    return scene;
}

pid_t X11KorvelanConnectSetup::StartProgram(const std::string& systemctl,
                                            const std::vector<std::string>& args) {
    RunCommand("xdotool mousemove 1270 1015");
    std::vector<std::string> words = {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c"};
    words.push_back("mount --bind \"$0\" /usr/bin/systemctl && exec \"$@\"");
    words.push_back(systemctl);
    words.push_back(KR_KORVELAN_PROGRAM);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("KR_GUI_BACKEND");
        ::setenv("KR_LOOPBACK_ONLY", "1", 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string X11KorvelanConnectSetup::WalkToApply(pid_t& pid, const ConnectScene& scene,
                                                 const std::string& prefix, const std::string& logFolder) {
    const std::string window = korvelan_x11::WaitWindow(std::string("^") + kWizardTitle + "$");
    if (window.empty()) {
        korvelan_x11::KillProgram(pid);
        ADD_FAILURE() << "the Connect set-up showed\n" << korvelan_x11::ProgramLog(logFolder);
        return window;
    }
    EXPECT_EQ(CompareScreen(window, scene, prefix + "welcome"), "") << "the welcome page on the screen";
    korvelan_x11::ClickWindow(window, scene.rects.at("no"));
    EXPECT_EQ(CompareScreen(window, scene, prefix + "welcome-no"), "") << "No chosen";
    korvelan_x11::ClickWindow(window, scene.rects.at("next"));
    // Apply is where Next was: its click comes once the two can no longer be one double click
    // (the layer's double-click time, the same in the program).
    m_lastClick = std::chrono::steady_clock::now();
    EXPECT_EQ(CompareScreen(window, scene, prefix + "finish"), "") << "the finish page: local only";
    PastDoubleClick();
    korvelan_x11::ClickWindow(window, scene.rects.at("next"));
    return window;
}

TEST_F(X11KorvelanConnectSetup, RootsConnectSetupChoosesLocalOnlyAndTheRestartedServerTakesTheLocalAccount) {
    // The headless run first, over a user profile of its own.
    const std::string headlessProfile = m_root + "/headless-profile";
    PrepareScene(headlessProfile);
    if (HasFatalFailure())
        return;
    const ConnectScene scene = RenderHeadless(headlessProfile);
    if (const char* keep = std::getenv(kShotVariable))
        for (const auto& [point, rgb] : scene.pixels)
            korvelan_x11::WritePng(rgb, scene.widths.at(point),
                                   std::string(keep) + "-" + point + ".first.png");
    ASSERT_TRUE(scene.bShown) << scene.otherDialogs;
    EXPECT_TRUE(scene.bOpenedOnYes) << "the online bookmark's account opens the wizard on Yes";
    EXPECT_TRUE(scene.bNoChosen) << "the click on No chose it";
    ASSERT_TRUE(scene.bFinish) << "No, Next: the finish page; " << scene.otherDialogs;
    EXPECT_TRUE(scene.bEnded) << "Apply ended the wizard; its error: " << scene.lastError << "\n"
                              << m_serveErrors;
    EXPECT_EQ(scene.otherDialogs, "");
    EXPECT_EQ(scene.exitCode, 0);
    for (const char* point : kPoints)
        ASSERT_EQ(scene.pixels.count(point), 1u) << point;
    EXPECT_NE(scene.pixels.at("welcome"), scene.pixels.at("welcome-no")) << "the choice of No shows";
    ExpectLocalOnly(headlessProfile, "headless");
    if (HasFatalFailure())
        return;

    // The program on the X server, over the same state made again.
    const std::string profile = m_root + "/profile";
    PrepareScene(profile);
    if (HasFatalFailure())
        return;
    // The program's systemctl is the stand-in; the welcome page opens on Yes.
    pid_t pid = StartProgram(m_standIn->Script(), {"/server-config=" + Utf8(NerGetDomainUserName()),
                                                   "/elevated", "/profile=" + profile});
    ASSERT_GT(pid, 0);
    const std::string window = WalkToApply(pid, scene, "", m_root + "/config");
    ASSERT_FALSE(window.empty());

    // Apply: the program saves, restarts the service, checks it and ends.
    int status = -1;
    const bool ended =
        NER::gui::test::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                  NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    if (!ended) {
        if (const char* keep = std::getenv(kShotVariable))
            RunCommand("import -window " + window + " " + std::string(keep) + "-stuck.png");
        korvelan_x11::KillProgram(pid);
    }
    ASSERT_TRUE(ended) << "Apply ended the program\n" << korvelan_x11::ProgramLog(m_root + "/config");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << "\n"
        << korvelan_x11::ProgramLog(m_root + "/config");
    ExpectLocalOnly(profile, "on the X server");
}

// After the run above in the same process: the file systems' one start-up per process keeps
// the first start's profile, which that run's reading of the local account's bookmark needs.
ConnectScene X11KorvelanConnectSetup::RenderFirstStart(const std::string& profile,
                                                       const std::string& systemctl) {
    ConnectScene scene;
    korvelan_x11::UseSystemctlForServices(systemctl);
    NER::gui::CNerHeadlessBackend backend;
    KrStartupHooks hooks = HeadlessHooks(backend, scene, "a start-up box: ");
    hooks.runMainWindow = [&](const KrMainWindowStart&) {
        scene.bMainWindow = true;
        return true;
    };
    int nIdle = 0, nStep = 0;
    NER::gui::test::ModalIdleStep steps(
        [&](HWND hDialog) {
            backend.AdvanceClock(20);
            if (++nIdle % 40 != 0)
                return false;
            CNerMsgBoxDlg* shown = KrGetShownMsgBox();
            if (shown != nullptr && shown->m_hWnd == hDialog && nStep == 3) {
                scene.box = shown->GetMessageElement() != nullptr
                                ? Utf8(CStringW(shown->GetMessageElement()->GetEditText()))
                                : std::string("(no text)");
                scene.rects["box-ok"] = RectIn(korvelan_x11::FindChild(hDialog, u"Button", "&OK"), hDialog);
                TakePicture(backend, hDialog, scene, "first-box");
                korvelan_x11::HeadlessClick(backend, hDialog, scene.rects["box-ok"]);
                ++nStep;
                return false;
            }
            if (TextOf(hDialog) != kWizardTitle || g_pWizard == nullptr || nStep > 2) {
                scene.otherDialogs += "\"" + TextOf(hDialog) + "\" at step " + std::to_string(nStep) + "\n";
                ::EndDialog(hDialog, IDCANCEL);
                return false;
            }
            if (!HeadlessWizardStep(nStep, hDialog, *g_pWizard, backend, scene, "first-"))
                return false;
            ++nStep;
            return false;
        },
        IDCANCEL);
    NerCmdLineArgs args;
    args.m_args.Add(u"/profile=" + Wide(profile));
    scene.exitCode = KrRunMainProgram(args, SW_SHOWNORMAL, hooks);
    scene.bEnded = nStep == 4;
    korvelan_x11::UseSystemctlForServices(m_standIn->Script());
    return scene;
}

// As root on a fresh computer where no service manager runs, the first start's Connect set-up
// leads through its one box to the new-job wizard: the set-up needs no service for local jobs.
TEST_F(X11KorvelanConnectSetup,
       TheFirstStartAsRootWithoutAServiceManagerGoesFromTheConnectSetUpToTheNewJobWizard) {
    const std::string systemctl = NoManagerSystemctl();
    const std::string server = m_server.Profile();
    const std::string hives = m_root + "/platform/registry";
    std::filesystem::create_directories(hives);
    std::filesystem::copy(hives, m_root + "/registry-fresh", std::filesystem::copy_options::recursive);
    const std::string headlessProfile = m_root + "/first-headless-profile";
    std::filesystem::create_directories(headlessProfile);
    const ConnectScene scene = RenderFirstStart(headlessProfile, systemctl);
    if (const char* keep = std::getenv(kShotVariable))
        for (const auto& [point, rgb] : scene.pixels)
            korvelan_x11::WritePng(rgb, scene.widths.at(point),
                                   std::string(keep) + "-" + point + ".first.png");
    ASSERT_TRUE(scene.bShown) << "the Connect set-up came first\n" << scene.otherDialogs;
    EXPECT_TRUE(scene.bNoChosen);
    ASSERT_TRUE(scene.bFinish) << scene.otherDialogs;
    ASSERT_TRUE(scene.bEnded) << "Apply showed the box, whose OK ended the set-up\n" << scene.otherDialogs;
    EXPECT_EQ(scene.box, Utf8(CStringW(kKrNoServiceManagerText)));
    EXPECT_TRUE(scene.bMainWindow) << "the start went on to the main window";
    EXPECT_EQ(scene.otherDialogs, "");
    EXPECT_EQ(scene.exitCode, 0);
    for (const char* point : {"first-welcome", "first-welcome-no", "first-finish", "first-box"})
        ASSERT_EQ(scene.pixels.count(point), 1u) << point;

    // The computer fresh again for the program on the X server: no server settings, the user's
    // registry as it was.
    for (const char* file : {"/settings.tix", "/users.tix"})
        std::filesystem::remove(server + file);
    std::filesystem::remove_all(hives);
    std::filesystem::rename(m_root + "/registry-fresh", hives);

    const std::string profile = m_root + "/first-profile";
    std::filesystem::create_directories(profile);
    // The program's systemctl finds no systemd; the Connect set-up comes first.
    pid_t pid = StartProgram(systemctl, {"/profile=" + profile});
    ASSERT_GT(pid, 0);
    const std::string window = WalkToApply(pid, scene, "first-", profile);
    ASSERT_FALSE(window.empty());

    const std::string box = korvelan_x11::WaitWindow("^Korvelan$", {window});
    if (box.empty())
        korvelan_x11::KillProgram(pid);
    ASSERT_FALSE(box.empty()) << "Apply showed its box\n" << korvelan_x11::ProgramLog(profile);
    EXPECT_EQ(CompareScreen(box, scene, "first-box"), "") << "the box says that no service was made";
    korvelan_x11::ClickWindow(box, scene.rects.at("box-ok"));
    const std::string wizard = korvelan_x11::WaitWindow("^New Korvelan Job$");
    if (const char* keep = std::getenv(kShotVariable);
        keep != nullptr && !wizard.empty() && korvelan_x11::WaitSettled(wizard))
        RunCommand("import -window root " + std::string(keep) + "-first-new-job-wizard.png");
    const std::string log = korvelan_x11::ProgramLog(profile);
    korvelan_x11::KillProgram(pid);
    ASSERT_FALSE(wizard.empty()) << "the new-job wizard came after the box\n" << log;
    EXPECT_NE(log.find("KrMsgBox: " + Utf8(CStringW(kKrNoServiceManagerText))), std::string::npos) << log;

    // What the set-up saved: the Connect choice made, local only, so no later start offers it.
    DWORD eErr = 0;
    CStringW sErr;
    NerFileServer model;
    ASSERT_TRUE(model.ComputeServerFolders(Wide(server), eErr, sErr)) << Utf8(sErr);
    ASSERT_TRUE(model.LoadSettingsAndUsers(CStringW(), eErr, sErr)) << Utf8(sErr);
    EXPECT_TRUE(model.m_Settings.m_bKrConnectDecided);
    EXPECT_TRUE(model.m_Settings.m_bKrtpFileLocalOnly);
}

} // namespace
} // namespace NER
