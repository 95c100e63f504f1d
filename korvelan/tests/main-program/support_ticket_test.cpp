// The support ticket against tools/test-peers/upload-stub.py over TLS with the test CA: the zip
// holds the system text and the log files (only those) of the machine's recorded profiles and of
// the running program's, it goes to the support server's path with the language, the progress
// window tells the steps, and the server's web address opens through the opener; the command
// deletes the zip after a ticket, and each failure (no server setting, a refused upload, an
// answer that is no web address, a page that cannot open) is one box over the main window with
// the zip's path, which stays for the user to mail.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "korvelan/main-program/progress-dialog.h"
#include "korvelan/main-program/support-ticket.h"
#include "korvelan/tests/support/command_test.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "synclib/jobs/program-state.h"
#include "windows/system/NerDiagZip.h"
#include "windows/system/SafeRegKey.h"
#include "windows/tests/support/crash_test_util.h"

namespace {

using korvelantest::S;

constexpr const char16_t* kKey = u"Software\\Nerin Systems\\Korvelan";
constexpr const char16_t* kProfilesKey = u"Software\\Nerin Systems\\Korvelan\\Profiles";
constexpr const char* kTicketPath = "/php/krss/main/?lang=de&log_attached=yes";

std::string Text(HWND hWnd, int id) {
    char16_t buf[512] = {};
    ::GetDlgItemTextW(hWnd, id, buf, 512);
    return S(CStringW(buf));
}

class SupportTicket : public korvelantest::CommandTest<> {
protected:
    SupportTicket() : CommandTest("kr-ticket") {}

    void SetUp() override {
        CommandTest::SetUp();
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        m_cert = m_tls.Issue("support", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        m_sOldLanguage = g_sCurrentLanguage;
        g_sCurrentLanguage = u"de-deutsch.pls";
        m_sOldProfile = NER::g_sProfileFolder;
        NerClearDiagnosticPathsForTests();
        // The running program's profile, and another the machine's record names; each beside
        // its log a file that must not leave the computer.
        m_own = m_tls.Folder().Path("own");
        m_other = m_tls.Folder().Path("other");
        for (const std::string& folder : {m_own, m_other}) {
            std::filesystem::create_directories(folder);
            testutil::WriteAll(folder + "/korvelan.log", "log of " + folder + "\n");
            testutil::WriteAll(folder + "/accounts.tix", "secret\n");
        }
        NER::g_sProfileFolder = NER::NerUtf8ToWide(m_own.c_str());
        NER::NerRegWriteString(CStringW(u"0"), HKEY_LOCAL_MACHINE, kProfilesKey,
                               NER::NerUtf8ToWide(m_other.c_str()).GetString());
        NER::gui::test::Handlers()[WM_ENTERIDLE] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            r = 0;
            if (wp != MSGF_DIALOGBOX)
                return true;
            HWND hBox = reinterpret_cast<HWND>(lp);
            if (NER::CNerMsgBoxDlg* box = NER::KrGetShownMsgBox())
                m_boxes.push_back(korvelantest::MsgBoxText(box));
            m_owners.push_back(GetWindow(hBox, GW_OWNER));
            EndDialog(hBox, IDOK);
            return true;
        };
    }
    void TearDown() override {
        NER::gui::test::Handlers().erase(WM_ENTERIDLE);
        NerClearDiagnosticPathsForTests();
        NER::g_sProfileFolder = m_sOldProfile;
        g_sCurrentLanguage = m_sOldLanguage;
        CommandTest::TearDown();
    }
    void UseServer(const crashtest::UploadStub* stub) {
        if (stub == nullptr)
            NER::NerRegDeleteValue(HKEY_LOCAL_MACHINE, kKey, NER::kKrSupportServer);
        else
            NER::NerRegWriteString(NER::NerUtf8ToWide(stub->Host().c_str()), HKEY_LOCAL_MACHINE, kKey,
                                   NER::kKrSupportServer);
    }
    bool StartStub(crashtest::UploadStub& stub, std::vector<std::string> args) {
        args.insert(args.end(), {"--path", kTicketPath});
        std::string error;
        const bool ok = stub.Start(m_cert, args, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // The zip entries a recorded file goes under.
    static std::string Entry(const std::string& path) {
        return S(NerDiagnosticEntryName(NER::NerUtf8ToWide(path.c_str())));
    }
    // The ticket command's zip: the first line of the box names it.
    static std::string ZipOfBox(const std::string& box) {
        return box.substr(0, box.find(":\n"));
    }

    tlstest::TlsEnvironment m_tls;
    testca::Issued m_cert;
    krguitest::CRecordingStarter m_starter;
    std::string m_own, m_other;
    std::vector<std::string> m_boxes;
    std::vector<HWND> m_owners;
    CStringW m_sOldLanguage, m_sOldProfile;
};

TEST_F(SupportTicket, TheLogsGoToTheSupportServerAndItsTicketPageOpens) {
    crashtest::UploadStub stub;
    const std::string saved = m_tls.Folder().Path("saved");
    std::filesystem::create_directories(saved);
    ASSERT_TRUE(StartStub(stub, {"--save", saved}));
    UseServer(&stub);
    const std::string zip = m_tls.Folder().Path("Korvelan-ticket.zip");
    NER::CProgressDlg progress;
    ASSERT_NE(nullptr, progress.Create(m_frame.m_hWnd));
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(KrSendSupportTicket(NER::NerUtf8ToWide(zip.c_str()), &progress, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(sErr), "");
    EXPECT_EQ(stub.Count(std::string("REQUEST POST ") + kTicketPath + " "), 1) << stub.Output();
    EXPECT_EQ(stub.Count("UPLOAD ok name=9-"), 1) << stub.Output();
    EXPECT_EQ(m_starter.m_calls, std::vector<std::string>{"open http://127.0.0.1/ticket/1 open"});
    EXPECT_EQ(Text(progress.m_hWnd, NER::CProgressDlg::kIdText), "Creating a ticket in Korvelan Support System");
    // What the server received is the zip as written: the system text and the two logs alone.
    EXPECT_EQ(testutil::ReadAll(saved + "/Korvelan-ticket.zip"), testutil::ReadAll(zip));
    const std::set<std::string> entries = crashtest::ZipEntries(zip);
    EXPECT_EQ(entries, (std::set<std::string>{"_sysinfo.txt", Entry(m_own + "/korvelan.log"),
                                              Entry(m_other + "/korvelan.log")}));
    progress.DestroyWindow();
}

TEST_F(SupportTicket, TheCommandDeletesTheZipOfATicketAndKeepsItWhenOneFails) {
    crashtest::UploadStub accepting, refusing, thanking, pretending;
    ASSERT_TRUE(StartStub(accepting, {}));
    ASSERT_TRUE(StartStub(refusing, {"--full"}));
    ASSERT_TRUE(StartStub(thanking, {"--answer", "Thank you"}));
    ASSERT_TRUE(StartStub(pretending, {"--answer", "httpd: no tickets today"}));
    const std::string mail = "\n\nPlease e-mail this error text and ZIP file to support@korvelan.org";
    struct Case {
        const char* what;
        const crashtest::UploadStub* server;
        std::string browserFailure;
        bool profilesKey = true;
        std::string error; // the box's text after the zip's path; empty: no box
        std::vector<std::string> opened;
    };
    const std::vector<Case> cases = {
        {"a ticket", &accepting, "", true, "", {"open http://127.0.0.1/ticket/1 open"}},
        {"no machine record of profiles", &accepting, "", false, "", {"open http://127.0.0.1/ticket/2 open"}},
        {"no support server", nullptr, "", true,
         "Cannot send ZIP file with logs: the support server is not set: the machine setting \"SupportServer\" "
         "under Software\\Nerin Systems\\Korvelan names it",
         {}},
        {"the server's disk is full", &refusing, "", true,
         "Cannot send ZIP file with logs: Server says: Insufficient Storage (status code 507)", {}},
        {"an answer that is no page", &thanking, "", true,
         "Korvelan Server did not accept the ZIP file with logs: Server Said:\nThank you", {}},
        {"an answer that only begins like one", &pretending, "", true,
         "Korvelan Server did not accept the ZIP file with logs: Server Said:\nhttpd: no tickets today", {}},
        {"the page cannot be opened", &accepting, "no browser", true,
         "Cannot open support URL to send ZIP file with logs: no browser",
         {"open http://127.0.0.1/ticket/3 open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseServer(c.server);
        if (!c.profilesKey)
            NER::NerRegDeleteKeyTree(HKEY_LOCAL_MACHINE, kKey, u"Profiles");
        m_starter.m_calls.clear();
        m_starter.m_sFailure = c.browserFailure;
        m_boxes.clear();
        m_owners.clear();
        const std::string before = m_log.Text();
        BOOL bHandled = TRUE;
        EXPECT_EQ(0, m_frame.OnSupportTicket(0, 32305, nullptr, bHandled));
        const std::string log = m_log.Text().substr(before.size());
        EXPECT_EQ(1u, testutil::CountOf(log, "The create support ticket dialog is opening.\n")) << log;
        EXPECT_EQ(m_starter.m_calls, c.opened);
        if (c.error.empty()) {
            EXPECT_TRUE(m_boxes.empty()) << m_boxes[0];
            EXPECT_EQ(1u, testutil::CountOf(log, "The create support ticket dialog closed.\n")) << log;
            continue;
        }
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_owners, std::vector<HWND>{m_frame.m_hWnd});
        const std::string zip = ZipOfBox(m_boxes[0]);
        EXPECT_EQ(m_boxes[0], zip + ":\n" + c.error + mail);
        // "<temporary folder>/Korvelan-YYYY-MM-DD-HH-MM-SS.zip", kept for the user.
        const std::string name = std::filesystem::path(zip).filename().string();
        EXPECT_EQ(name.size(), std::string("Korvelan-2026-12-31-17-00-00.zip").size()) << name;
        EXPECT_EQ(name.rfind("Korvelan-", 0), 0u) << name;
        EXPECT_TRUE(std::filesystem::exists(zip)) << zip;
        EXPECT_EQ(testutil::CountOf(log, "The create support ticket dialog closed.\n"), 0u) << log;
        std::filesystem::remove(zip);
    }
    // The two tickets' zips went with the command; the failed third one's was removed above.
    CStringW temp;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::NerGetTempFolder(temp, eErr, sErr)) << S(sErr);
    const std::string out = accepting.Output();
    EXPECT_EQ(accepting.Count("UPLOAD ok "), 3) << out;
    for (size_t at = out.find("filename="); at != std::string::npos; at = out.find("filename=", at + 1)) {
        const std::string file = out.substr(at + 9, out.find(' ', at) - at - 9);
        EXPECT_FALSE(std::filesystem::exists(S(temp) + "/" + file)) << file;
    }
    EXPECT_EQ(refusing.Count("REQUEST POST "), 1) << refusing.Output();
}

} // namespace
