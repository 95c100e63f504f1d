// What the start-up tests share: a private platform root (hives, named objects, the peer
// socket), a fresh profile folder per start, the in-memory backend as the module, boxes answered
// by a script, and the main log read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvelan/main-program/startup.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/shell/peer-windows.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/setup/runner-services.h"

namespace NER::test {

inline std::string Narrow(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

inline CStringW Wide(const std::string& s) {
    CStringW out;
    for (char c : s)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// The service manager the start-up's checks ask: a fake of the test's (on) or the real one.
void KrTestUseFakeServices(bool on);
// On that fake: the next call of the operation ("Create", "Start", ...) fails with the code; the
// state of a service (0: there is none).
void KrTestFakeServiceFailNext(const char* operation, DWORD code);
DWORD KrTestFakeServiceState(const char* name);
// Makes the service there and running.
void KrTestFakeServiceRunning(const char* name);
// Whether that fake's manager runs (it does at first).
void KrTestFakeServiceManagerRunning(bool bRunning);

// What the set-ups' stand-ins saw, one line a call: the wizards ("connect wizard <user>
// <profile>", "runner wizard ...") and the elevated launcher ("launch <program> [<arg>]...
// wait|no wait", which succeeds).
inline std::vector<std::string>& KrSetupCalls() {
    static std::vector<std::string> calls;
    return calls;
}
inline void KrRecordConnectWizard(const CStringW& user, const CStringW& profile, HWND parent) {
    KrSetupCalls().push_back("connect wizard " + Narrow(user) + " " + Narrow(profile) +
                             (parent ? " parent" : " no parent"));
}
inline void KrRecordRunnerWizard(const CStringW& user, const CStringW& profile, HWND parent) {
    KrSetupCalls().push_back("runner wizard " + Narrow(user) + " " + Narrow(profile) +
                             (parent ? " parent" : " no parent"));
}
inline bool KrRecordLaunch(const CStringW& program, const std::vector<CStringW>& args, bool wait, DWORD&,
                           CStringW&) {
    std::string line = "launch " + Narrow(program);
    for (const CStringW& a : args)
        line += " [" + Narrow(a) + "]";
    KrSetupCalls().push_back(line + (wait ? " wait" : " no wait"));
    return true;
}

struct KrShownBox {
    std::string text;
    UINT type = 0;
    UINT seconds = 0;
};

// One start-up run's world: what it showed, opened and started.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "kstart-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_root = buf.data();
        ::setenv("KR_PLATFORM_ROOT", (m_root + "/platform").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        ::unsetenv("SUDO_UID");
        ::unsetenv("PKEXEC_UID");
        std::filesystem::create_directories(m_root + "/platform");
        std::filesystem::create_directories(m_root + "/config");
        // The desktop registration writes its launchers here, never into the tester's own.
        ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        std::ofstream(m_root + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << m_root << "/desktop\"\n";
        m_profile = m_root + "/profile";
        std::filesystem::create_directories(m_profile);
        KrTestUseFakeServices(true);
        // One start per process in the program: what an earlier test's start loaded goes.
        KrSettings().m_sJobListFile.Empty();
        // The set-ups reach stand-ins, and the installed program is one of the test's.
        KrSetupCalls().clear();
        KrSetConnectSetupWizard(&KrRecordConnectWizard);
        KrSetRunnerSetupWizard(&KrRecordRunnerWizard);
        KrSetElevatedLauncherForTesting(&KrRecordLaunch);
        std::filesystem::create_directories(m_root + "/bin");
        std::ofstream(m_root + "/bin/korvelan") << "#!/bin/sh\n";
        KrSetSetupProgramFolderForTesting(Wide(m_root + "/bin"));
    }
    void TearDown() override {
        KrSetConnectSetupWizard(nullptr);
        KrSetRunnerSetupWizard(nullptr);
        KrSetElevatedLauncherForTesting(nullptr);
        KrSetSetupProgramFolderForTesting(CStringW());
        KrTestUseFakeServices(false);
        ::unsetenv("KR_PLATFORM_ROOT");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("SUDO_UID");
        ::unsetenv("PKEXEC_UID");
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // The hooks of a test start: the headless module, recorded boxes (answered with
    // m_boxAnswer), texts, addresses and starts.
    KrStartupHooks Hooks() {
        KrStartupHooks hooks;
        hooks.initModule = [this] {
            ++m_moduleInits;
            if (m_moduleFails)
                return false;
            const bool up = NER::gui::NerGuiInitialize(&m_backend);
            if (!up)
                return false;
            // One start per process in the program: a thread of a new process has an empty
            // queue, while this one may still hold what an earlier start's end left on it (the
            // quit that a frame destroyed after its loop posts), which would end this start's
            // loop at once.
            MSG left;
            while (::PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE))
                ;
            NER::gui::NerGuiListenForPeers(true);
            return true;
        };
        hooks.termModule = [] {
            NER::gui::NerGuiListenForPeers(false);
            NER::gui::NerGuiShutdown();
        };
        hooks.showBox = [this](const CStringW& text, UINT type, UINT seconds) {
            // The language step's notice (information icon) lets the start go on; the tests of
            // failures look at the others.
            (type == MB_ICONINFORMATION ? m_notices : m_boxes).push_back({Narrow(text), type, seconds});
            return m_boxAnswer;
        };
        hooks.showText = [this](const CStringA& text, CStringW&) {
            m_texts.emplace_back(text.GetString());
            return true;
        };
        hooks.openUrl = [this](const CStringW& url, CStringW& sErr) {
            m_urls.push_back(Narrow(url));
            sErr = u"no browser";
            return m_openWorks;
        };
        hooks.startAsDesktopUser = [this](const CStringW& program, const CStringW& cmdLine, CStringW& sErr) {
            m_starts.push_back(Narrow(program) + " | " + Narrow(cmdLine));
            sErr = u"no desktop user";
            return m_startWorks;
        };
        hooks.waitOneSecond = [this] { ++m_seconds; };
        hooks.runMainWindow = [this](const KrMainWindowStart& start) {
            m_mainWindows.push_back(Narrow(start.cmdLine));
            return m_windowWorks;
        };
        hooks.closeMainWindow = [this] { ++m_closes; };
        hooks.mainWindowExitCode = [this] { return m_frameExitCode; };
        hooks.forceElevated = m_elevated;
        return hooks;
    }

    int Run(const std::vector<std::string>& words) {
        NerCmdLineArgs args;
        for (const std::string& w : words)
            args.m_args.Add(Wide(w));
        return KrRunMainProgram(args, SW_SHOWNORMAL, Hooks());
    }

    // Every main log the profile holds, one after the other.
    std::string Log() const {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_profile, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Korvelan", 0) == 0 && entry.path().extension() == ".log") {
                std::ifstream f(entry.path());
                std::stringstream ss;
                ss << f.rdbuf();
                all += ss.str();
            }
        }
        return all;
    }

    NER::gui::CNerHeadlessBackend m_backend;
    std::string m_root;
    std::string m_profile;
    int m_elevated = 0;
    int m_boxAnswer = IDOK;
    bool m_moduleFails = false;
    bool m_openWorks = true;
    bool m_startWorks = true;
    bool m_windowWorks = true;
    int m_frameExitCode = 0; // what the frame set while it ran
    int m_moduleInits = 0;
    int m_seconds = 0;
    int m_closes = 0;
    std::vector<KrShownBox> m_boxes;
    std::vector<KrShownBox> m_notices;
    std::vector<std::string> m_texts;
    std::vector<std::string> m_urls;
    std::vector<std::string> m_starts;
    std::vector<std::string> m_mainWindows;
};

} // namespace NER::test
