// Export, import and upload of jobs through the commands of the common frame part, with the
// layer's own file dialog driven at its idles: the dialog's folder, filter and flags, export
// into one private profile and import into a second, the older job file, the files an import
// refuses, the group export, and the uploads against the fake job server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvelan/main-program/job-export.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys/core/AccountManager.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/startup/language.h"
#include "synclib/tests/jobs/job_server_test_util.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::CMainFrmStandIn;
using NER::gui::test::GuiTest;

constexpr const char16_t* kProgramKey = u"Software\\Nerin Systems\\Korvelan";
// The start of an entry as DialogDriver::Answer records it: "box ", the title, "|". Tests look for
// it at position 0, which tells the result table from an error box, whose title is "Korvelan".
constexpr const char* kResultBox = "box Jobs/groups imported|";

// Reads a control's text through a buffer of 1024 characters, so anything longer is cut.
std::string Text(HWND hWnd, int nId) {
    char16_t buf[1024] = {};
    GetDlgItemTextW(hWnd, nId, buf, 1024);
    return Utf8(CStringW(buf));
}

// The dialogs a command opens, driven one step per idle of whichever modal loop runs: a file
// dialog gets a name typed (or is cancelled), a box is answered. Each dialog met is recorded:
// "file <title>|<folder shown>|<filters>" and "box <title>|<texts of its windows>".
class DialogDriver {
public:
    using Step = std::function<void(HWND)>;

    // The hook procedure is static and finds its driver through s_pDriver, so one driver at a time
    // can be in use. The pointer is set before the hook is installed, and the hook covers this
    // thread alone.
    DialogDriver() {
        s_pDriver = this;
        m_hook = SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, NerPlatformThreadId());
    }
    ~DialogDriver() {
        // The hook goes first, so no call can arrive for a driver that is being destroyed.
        UnhookWindowsHookEx(m_hook);
        s_pDriver = nullptr;
    }

    // The file dialog: the name typed and OK, or Cancel for an empty name.
    void Name(const std::u16string& name) {
        // The name is captured by value, because the step runs later, inside the modal loop, when
        // the script that queued it has returned.
        m_steps.push_back([this, name](HWND d) {
            // A dialog of the wrong kind is recorded and closed, not left waiting. The test then
            // fails on the recorded entry instead of hanging in the modal loop.
            if (GetDlgItem(d, NER_FILEDLG_NAME) == nullptr) {
                m_met.push_back("not a file dialog: " + Title(d));
                EndDialog(d, IDCANCEL);
                return;
            }
            std::string filters;
            HWND types = GetDlgItem(d, NER_FILEDLG_TYPE);
            // The filters are read from the type list in its order and joined with commas; with a
            // single filter there is no comma, as FileLine expects.
            const int n = static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                char16_t buf[256] = {};
                SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
                filters += (i > 0 ? "," : "") + Utf8(CStringW(buf));
            }
            m_met.push_back("file " + Title(d) + "|" + Text(d, NER_FILEDLG_FOLDER) + "|" + filters);
            if (name.empty()) {
                // Posted, not sent: the step runs inside the hook while the dialog is reporting
                // its idle, so the command is handled later by the dialog's own message loop.
                PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            SetDlgItemTextW(d, NER_FILEDLG_NAME, name.c_str());
            PostMessageW(d, WM_COMMAND, IDOK, 0);
        });
    }
    // A box or another dialog, ended with the answer.
    void Answer(int nAnswer) {
        m_steps.push_back([this, nAnswer](HWND d) {
            // The reverse of the check in Name: a file dialog met here is noted and cancelled, so
            // a missing or extra dialog shows in the record.
            if (GetDlgItem(d, NER_FILEDLG_NAME) != nullptr) {
                m_met.push_back("file dialog where a box was expected");
                PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            // The texts are read before EndDialog, while the box's windows still exist.
            m_met.push_back("box " + Title(d) + "|" + korvelantest::BoxText(d));
            EndDialog(d, nAnswer);
        });
    }

    std::vector<std::string> Met() const { return m_met; }
    // Steps left over mean that the command opened fewer dialogs than the script foresaw; Run
    // checks this after each command.
    bool Done() const { return m_steps.empty(); }

private:
    static std::string Title(HWND d) {
        char16_t buf[256] = {};
        GetWindowTextW(d, buf, 256);
        return Utf8(CStringW(buf));
    }
    // Sees messages before their window does and acts on WM_ENTERIDLE, which a modal dialog sends
    // to its owner when its queue runs empty. Each such idle uses up one step, so the order of the
    // steps has to match the order of the dialogs.
    static LRESULT Hook(int code, WPARAM wp, LPARAM lp) {
        auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
        if (code == HC_ACTION && cwp->message == WM_ENTERIDLE && s_pDriver != nullptr) {
            DialogDriver& self = *s_pDriver;
            // For a dialog box, WM_ENTERIDLE carries the dialog's handle in lParam; the message
            // itself goes to the owner.
            HWND shown = reinterpret_cast<HWND>(cwp->lParam);
            if (!self.m_steps.empty()) {
                // The step is copied and taken off the list before it runs. Should another idle
                // arrive while it is running, the next step is taken and not this one again.
                Step step = self.m_steps.front();
                self.m_steps.erase(self.m_steps.begin());
                step(shown);
                // An idle is reported when the queue becomes empty, so an empty message is posted
                // to make the loop turn once more and bring the next idle.
                PostMessageW(shown, WM_NULL, 0, 0);
            } else if (++self.m_idles < 50) {
                PostMessageW(shown, WM_NULL, 0, 0);
            } else {
                // Reached when no step is left and a dialog still stands. The first 49 such idles
                // just keep the loop turning; the 50th records "left open" and cancels it. The
                // count is never reset, so later idles of this driver cancel at once.
                self.m_met.push_back("left open: " + Title(shown));
                PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
            }
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    }

    static inline DialogDriver* s_pDriver = nullptr;
    HHOOK m_hook = nullptr;
    std::vector<Step> m_steps;
    std::vector<std::string> m_met;
    int m_idles = 0;
};

// The options of a job in their readable form: two jobs alike in every option give one text.
std::string JobText(const NER::CSyncJobFromList& job) {
    CStringA text;
    NER::CNerStreamPtr stream;
    NER::NerOpenStringWriteStream(&text, stream);
    DWORD e = 0;
    CStringW t;
    // A failure here is reported with its reason but does not stop the function, which then
    // returns whatever text was written.
    EXPECT_TRUE(job.GetOptions().PutTix(*stream, false, 0, e, t)) << Utf8(t);
    stream->Close(e, t);
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// Jobs (name and options), user groups (name and members) and accounts with their folders: what
// an export must carry.
std::map<std::string, std::string> Snapshot(NER::CKorvelanSettings& s) {
    // The prefixes "job ", "group " and "account " keep entries of different kinds apart even when
    // their names are equal. Being a sorted map, two snapshots compare equal whatever order the
    // lists are in.
    std::map<std::string, std::string> out;
    for (int32_t i = 0; i < s.GetJobCount(); ++i)
        out["job " + Utf8(s.GetJobAt(i)->GetOptions().Name)] = JobText(*s.GetJobAt(i));
    NER::KrSettingsAccess::ForEachGroup(s, [&](NER::CJobGroup& g) {
        // System groups are left out, so the comparison covers the groups made by the user or by
        // an import.
        if (g.IsSystemGroup())
            return;
        // The member table gives no useful order, so names pass through a sorted set. For the
        // group Work the text is "Docs,Photos," regardless of the order in which they joined.
        std::set<std::string> members;
        for (POSITION pos = g.JobsInGroup.GetStartPosition(); pos != nullptr;)
            members.insert(Utf8(g.JobsInGroup.GetNext(pos)));
        std::string text;
        for (const std::string& m : members)
            text += m + ",";
        out["group " + Utf8(g.Name)] = text;
    });
    NER::KrAccounts().ForEachAccount([&](NER::KrServerAccount& a) {
        std::set<std::string> folders;
        for (POSITION pos = a.m_mapFolders.GetStartPosition(); pos != nullptr;) {
            CStringW url;
            NER::KrConnAcctBookmark bmk;
            a.m_mapFolders.GetNextAssoc(pos, url, bmk);
            folders.insert(Utf8(url));
        }
        std::string text = Utf8(a.m_sAcctName) + "|" + Utf8(a.m_Conn.m_sUrl) + "|";
        for (const std::string& f : folders)
            text += f + ",";
        out["account " + std::string(a.m_sAcctKeyA.GetString())] = text;
    });
    return out;
}

std::string RegImpExpPath() {
    CStringW value(u"<none>");
    NerRegReadString(value, HKEY_CURRENT_USER, kProgramKey, NER::kKrImpExpPathValue);
    return Utf8(value);
}

// Runs the frame's commands against a private profile with its own home folder. Jobs, accounts,
// selection and current job are process-wide, so ResetList runs both at the start and at the end
// of a test.
class JobExport : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        NER::KrRegisterBuiltInStrings();
        m_frame.m_hWnd = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetActiveWindow(m_frame.m_hWnd);
        // The user's folders: Documents is a folder of the test's own.
        m_sOldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        ::setenv("HOME", m_profile.Path("home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", m_profile.Path("home/.config").c_str(), 1);
        // Documents is the folder the dialog falls back to, and "out" takes the exported files.
        // Both must exist before a dialog opens on them.
        std::filesystem::create_directories(m_profile.Path("home/Documents"));
        std::filesystem::create_directories(m_profile.Path("out"));
        ResetList();
    }
    void TearDown() override {
        ResetList();
        ::setenv("HOME", m_sOldHome.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        NER::KrFileSysDone();
        GuiTest::TearDown();
    }
    // Clears what the process holds in memory. The registry value for the export folder and the
    // frame's remembered folder are not touched, so tests that depend on them set or clear them
    // themselves.
    static void ResetList() {
        NER::CKorvelanSettings& s = KrSettings();
        s.DeleteAllJobs();
        s.m_sJobListFile.Empty();
        s.m_lstSelectedJobs.RemoveAll();
        s.SetCurrentJobAndGroup(CStringW(), CStringW());
        NER::KrAccounts().Clear();
    }

    // Three jobs, a group of two and one of one, an account with two folders and a bookmark.
    void FillList() {
        // Music gets direction 2 and the other two 0, so the jobs differ in an option as well as
        // in name and folders, and an import that lost the direction would not match the snapshot.
        for (const char* name : {"Docs", "Photos", "Music"})
            jobstest::AddJob(KrSettings(), W(name), name[0] == 'M' ? 2 : 0,
                             m_profile.Url(std::string(name) + "/l"),
                             m_profile.Url(std::string(name) + "/r"));
        NER::CJobGroup* pWork = KrSettings().InsertGroup(u"Work");
        pWork->JobsInGroup.Add(u"Docs");
        pWork->JobsInGroup.Add(u"Photos");
        KrSettings().InsertGroup(u"Play")->JobsInGroup.Add(u"Music");
        NER::KrServerAccount account;
        account.m_sAcctKeyA = "ftp://me@host";
        account.m_sAcctName = u"Mine";
        account.m_Conn.m_sUrl = u"ftp://host";
        // Indexing the map creates the folder's entry, which then gets its own URL. The account is
        // complete before PutAccount hands it over.
        for (const char16_t* f : {u"ftp://host/a", u"ftp://host/b"})
            account.m_mapFolders[CStringW(f)].m_sFolderUrl = f;
        NER::KrAccounts().PutAccount(account);
        NER::KrFolderCoords office;
        office.m_sBmkName = u"office";
        office.m_sAcctUrl = u"ftp://host/a";
        // The same key as the account above, which is how the bookmark is tied to it.
        office.m_sAcctKeyA = "ftp://me@host";
        office.m_bStored = true;
        NER::KrAccounts().SetBookmark(office);
        // As a profile's list stands once saved: each side has its account.
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(
            NER::SaveJobsGroupsOptionsAccounts(KrSettings(), CStringW(), u"filled", true, false, e, t))
            << Utf8(t);
    }

    // Runs the command with the driver's steps; what it met.
    std::vector<std::string> Run(LRESULT (KrMainFrmCommon::*handler)(WORD, WORD, HWND, BOOL&), WORD wId,
                                 const std::function<void(DialogDriver&)>& script) {
        // The driver lives for one command. All steps are queued before the handler is called,
        // since the handler blocks in its modal loops and returns when the last dialog has closed.
        DialogDriver driver;
        script(driver);
        BOOL bHandled = TRUE;
        EXPECT_EQ(0, (m_frame.*handler)(0, wId, nullptr, bHandled));
        EXPECT_TRUE(driver.Done()) << "steps left over";
        return driver.Met();
    }

    std::string Documents() { return m_profile.Path("home/Documents"); }
    std::string Out(const std::string& name = "") {
        return m_profile.Path(name.empty() ? "out" : "out/" + name);
    }
    // Has to give the same text as the entry made by DialogDriver::Name: title, folder shown, then
    // the one filter.
    static std::string FileLine(const std::string& title, const std::string& folder) {
        return "file " + title + "|" + folder + "|Korvelan Job List (*.tix)";
    }

    testutil::MainLogFile m_log;
    jobstest::Profile m_profile{"kr-jobexport"};
    CMainFrmStandIn m_frame;
    std::string m_sOldHome;
};

// Makes a full round trip: export from the filled profile, empty the process's lists, import under
// a second profile, and compare snapshots. A repeated export and a repeated import then check the
// handling of names that already exist.
TEST_F(JobExport, ExportThenImportIntoASecondProfileGivesTheSameJobsGroupsAndAccounts) {
    FillList();
    // The last export's folder, written with backslashes, is where the dialog starts.
    CStringW stored = W(Out());
    // A folder stored as \x\out must open the dialog in /x/out; after the export the value is read
    // back with slashes.
    stored.Replace(u"/", u"\\");
    NerRegWriteString(stored, HKEY_CURRENT_USER, kProgramKey, NER::kKrImpExpPathValue);
    std::vector<std::string> met =
        Run(&KrMainFrmCommon::OnExportAllJobs, 32509, [](DialogDriver& d) { d.Name(u"jobs"); });
    EXPECT_EQ(std::vector<std::string>{FileLine("Save As", Out())}, met);
    ASSERT_TRUE(std::filesystem::is_regular_file(Out("jobs.tix"))) << "the default extension is added";
    // The list as it was written (the save gives each side its account).
    const auto before = Snapshot(KrSettings());
    for (const char* part :
         {"job Docs", "job Photos", "job Music", "group Work", "group Play", "account ftp://me@host"})
        EXPECT_EQ(1u, before.count(part)) << part;
    EXPECT_EQ(Out(), RegImpExpPath()) << "the export keeps its folder, with slashes";

    // Again to the same name: the dialog asks before it replaces the file.
    met = Run(&KrMainFrmCommon::OnExportAllJobs, 32509, [](DialogDriver& d) {
        d.Name(u"jobs.tix");
        d.Answer(IDYES);
    });
    // The first entry is the file dialog and the second the question about replacing. Answering
    // Yes lets the export go on.
    ASSERT_EQ(2u, met.size());
    EXPECT_NE(std::string::npos, met[1].find("jobs.tix already exists.")) << met[1];

    // A second profile, empty, without a stored folder: the import starts where the export went.
    ResetList();
    {
        jobstest::Profile second{"kr-jobimport"};
        // Confirms that the registry now seen is the second profile's, which has no folder stored.
        // The dialog's start folder below can then come only from the frame, which still remembers
        // the export.
        ASSERT_EQ("<none>", RegImpExpPath());
        ASSERT_EQ(0, KrSettings().GetJobCount());
        const std::string logBefore = m_log.Text();
        met = Run(&KrMainFrmCommon::OnImportJobs, 32512, [](DialogDriver& d) {
            d.Name(u"jobs.tix");
            d.Answer(IDOK); // the result table
        });
        ASSERT_EQ(2u, met.size());
        EXPECT_EQ(FileLine("Open", Out()), met[0]);
        // The title at the very start shows that the result table came up and not an error box.
        EXPECT_EQ(0u, met[1].find(kResultBox)) << met[1];
        EXPECT_EQ(before, Snapshot(KrSettings()));
        // Looks the bookmark up by name, as the snapshot does not cover bookmarks; the placeholder
        // stays when none is found.
        std::string office = "<none>";
        NER::KrAccounts().ForEachBookmark([&](NER::KrFolderCoords& b) {
            if (b.m_sBmkName == u"office")
                office = Utf8(b.m_sAcctUrl);
        });
        EXPECT_EQ("ftp://host/a", office) << "the named bookmark came along";
        EXPECT_EQ("<none>", RegImpExpPath()) << "an import writes no folder";
        const std::string logged = m_log.Text().substr(logBefore.size());
        EXPECT_EQ(1u, testutil::CountOf(logged, "Command: Tools -> Import Jobs\n"));
        EXPECT_EQ(1u, testutil::CountOf(logged, "Imported 3 jobs from file '" + Out("jobs.tix") + "'.\n"))
            << logged;
        EXPECT_EQ(1u, testutil::CountOf(logged, "Job List saved: Imported Jobs\n"));

        // The same file again: every name exists, nothing is added or changed.
        const std::string logAgain = m_log.Text();
        met = Run(&KrMainFrmCommon::OnImportJobs, 32512, [](DialogDriver& d) {
            d.Name(u"jobs.tix");
            d.Answer(IDOK);
        });
        ASSERT_EQ(2u, met.size());
        // Jobs that were skipped are still reported in the result table, so the second import
        // opens it too, while the log counts 0 jobs.
        EXPECT_EQ(0u, met[1].find(kResultBox)) << met[1];
        EXPECT_EQ(before, Snapshot(KrSettings()));
        EXPECT_EQ(1u, testutil::CountOf(m_log.Text().substr(logAgain.size()), "Imported 0 jobs from file '"));

        // The second profile's own list holds them now.
        NER::CKorvelanSettings loaded;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::LoadJobsGroupsOptions(loaded, false, false, e, t)) << Utf8(t);
        EXPECT_EQ(jobstest::JobNames(KrSettings()), jobstest::JobNames(loaded));
        ASSERT_NE(nullptr, loaded.FindGroup(u"Work"));
        EXPECT_TRUE(loaded.FindGroup(u"Work")->JobsInGroup.Contains(u"Photos"));
        ResetList();
    }
}

// Covers the choice of the start folder. The folder remembered by the frame counts first, then a
// stored full path, and Documents when neither is there.
TEST_F(JobExport, TheDialogStartsInDocumentsUnlessTheStoredFolderIsAFullPath) {
    const struct {
        const char* what;
        std::optional<std::u16string> stored;
        bool documents;
    } cases[] = {
        {"no value", std::nullopt, true},
        {"an empty value", u"", true},
        {"a relative folder", u"out", true},
        {"a rooted folder", u"", false}, // filled below with the out folder
    };
    for (const auto& c : cases) {
        // Removes the value of the round before, so the "no value" case and the others start from
        // the same state.
        NerRegDeleteValue(HKEY_CURRENT_USER, kProgramKey, NER::kKrImpExpPathValue);
        if (c.stored)
            NerRegWriteString(CStringW(c.documents ? c.stored->c_str() : W(Out()).GetString()),
                              HKEY_CURRENT_USER, kProgramKey, NER::kKrImpExpPathValue);
        // A folder remembered from the previous round would be taken before the stored one and
        // hide it.
        m_frame.m_sImportExportFolder.Empty();
        const auto met =
            Run(&KrMainFrmCommon::OnImportJobs, 32512, [](DialogDriver& d) { d.Name(std::u16string()); });
        EXPECT_EQ(std::vector<std::string>{FileLine("Open", c.documents ? Documents() : Out())}, met)
            << c.what;
    }
    // A cancelled export writes nothing and shows nothing.
    NerRegDeleteValue(HKEY_CURRENT_USER, kProgramKey, NER::kKrImpExpPathValue);
    m_frame.m_sImportExportFolder.Empty();
    const auto met =
        Run(&KrMainFrmCommon::OnExportAllJobs, 32509, [](DialogDriver& d) { d.Name(std::u16string()); });
    EXPECT_EQ(std::vector<std::string>{FileLine("Save As", Documents())}, met);
    EXPECT_EQ("<none>", RegImpExpPath());
    // The folder of an import, even a refused one, is where the next dialog of the run starts.
    std::filesystem::create_directories(Out("sub"));
    testutil::WriteAll(Out("sub/bad.tix"), "no list");
    m_frame.m_sImportExportFolder = W(Out());
    Run(&KrMainFrmCommon::OnImportJobs, 32512, [](DialogDriver& d) {
        // A name with a folder in it, relative to the one shown. The frame must then remember
        // "out/sub", the folder of the chosen file, and not the one the dialog opened in.
        d.Name(u"sub/bad.tix");
        d.Answer(IDOK);
    });
    EXPECT_EQ(Out("sub"), Utf8(m_frame.m_sImportExportFolder));
    const auto next =
        Run(&KrMainFrmCommon::OnExportAllJobs, 32509, [](DialogDriver& d) { d.Name(std::u16string()); });
    EXPECT_EQ(std::vector<std::string>{FileLine("Save As", Out("sub"))}, next);
    // Still nothing stored: the one file chosen so far was for an import, and both exports in this
    // part were cancelled.
    EXPECT_EQ("<none>", RegImpExpPath());
}

TEST_F(JobExport, AFileOnlyTheOlderReaderUnderstandsImports) {
    // Two jobs one after another and the record of their groups, as the older job file holds them.
    NER::CKorvelanSettings older;
    jobstest::AddJob(older, u"Old1", 0, m_profile.Url("o1/l"), m_profile.Url("o1/r"));
    jobstest::AddJob(older, u"Old2", 1, m_profile.Url("o2/l"), m_profile.Url("o2/r"));
    // Only Old2 is listed as a member, and its direction is 1 where Old1 has 0, so both the
    // membership and the options can be checked on it.
    const std::string groups =
        "<JobGroupList>\n  GroupCount = 01\n  CurrentGroup = \"Legacy\"\n"
        "<Group> Name = \"Legacy\" JobsInGroup = ( \"Old2\" ) </Group>\n</JobGroupList>\n";
    // The older form has no place for groups beside the jobs, so their record travels as Base64
    // text inside a job entry of a reserved name, here in one slice. The importer must unpack it
    // and not add it as a job.
    const std::string groupJob = "<Job> Name = \"KR10GroupInfo\" GroupSliceCount = 1 GroupSlice0 = \"" +
                                 testutil::A(NER::NerBase64Encode(testutil::Bytes(groups))) + "\" </Job>\n";
    testutil::WriteAll(Out("older.tix"),
                       JobText(*older.GetJobAt(0)) + "\n" + JobText(*older.GetJobAt(1)) + groupJob);

    m_frame.m_sImportExportFolder = W(Out());
    const auto met = Run(&KrMainFrmCommon::OnImportJobs, 32512, [](DialogDriver& d) {
        d.Name(u"older.tix");
        d.Answer(IDOK);
    });
    ASSERT_EQ(2u, met.size());
    EXPECT_EQ(FileLine("Open", Out()), met[0]);
    EXPECT_EQ(0u, met[1].find(kResultBox)) << "no error box: " << met[1];
    // Exactly two names: the entry that carries the groups has not become a third job.
    EXPECT_EQ((std::vector<std::string>{"Old1", "Old2"}), jobstest::JobNames(KrSettings()));
    ASSERT_NE(nullptr, KrSettings().FindJobByName(u"Old2"));
    EXPECT_EQ(1, KrSettings().FindJobByName(u"Old2")->GetOptions().Direction) << "the options come along";
    ASSERT_NE(nullptr, KrSettings().FindGroup(u"Legacy"));
    EXPECT_TRUE(KrSettings().FindGroup(u"Legacy")->JobsInGroup.Contains(u"Old2"));
}

// The job "Kept" is there beforehand, so that a refused import which cleared or extended the list
// would be noticed.
TEST_F(JobExport, FilesAnImportRefusesShowOneErrorAndChangeNothing) {
    jobstest::AddJob(KrSettings(), u"Kept", 0, m_profile.Url("k/l"), m_profile.Url("k/r"));
    testutil::WriteAll(Out("garbage.tix"), "this is no job list");
    // A named pipe ends in .tix like a job list but is not a regular file. Opening it for reading
    // would block, as nothing here writes to it.
    ASSERT_EQ(0, ::mkfifo(Out("pipe.tix").c_str(), 0600));
    const struct {
        const char* name;
        const char* box; // the start of the box's text
    } cases[] = {
        {"garbage.tix", "Cannot Parse Import File: "},
        // A pipe would hold the window until someone writes to it.
        {"pipe.tix", "Cannot Open import: not a regular file: "},
    };
    for (const auto& c : cases) {
        m_frame.m_sImportExportFolder = W(Out());
        const auto met = Run(&KrMainFrmCommon::OnImportJobs, 32512, [&c](DialogDriver& d) {
            d.Name(W(c.name).GetString());
            d.Answer(IDOK);
        });
        ASSERT_EQ(2u, met.size()) << c.name;
        // An error box has the program's name as its title, while a finished import shows the
        // result table under another title.
        EXPECT_EQ(0u, met[1].find("box Korvelan|")) << met[1];
        EXPECT_NE(std::string::npos, met[1].find(c.box)) << met[1];
        EXPECT_EQ(std::vector<std::string>{"Kept"}, jobstest::JobNames(KrSettings())) << c.name;
    }
    // Both readers' reasons are in the text of a file neither understands.
    m_frame.m_sImportExportFolder = W(Out());
    const auto met = Run(&KrMainFrmCommon::OnImportJobs, 32512, [](DialogDriver& d) {
        d.Name(u"garbage.tix");
        d.Answer(IDOK);
    });
    ASSERT_EQ(2u, met.size());
    EXPECT_NE(std::string::npos, met[1].find("; Old Format Error: ")) << met[1];
    // The open dialog wants a file that is there.
    m_frame.m_sImportExportFolder = W(Out());
    // Three steps for one command: the missing name, the message about it, then Cancel, because
    // the file dialog stays open after the message. That gives three entries, with the message in
    // the middle.
    const auto missing = Run(&KrMainFrmCommon::OnImportJobs, 32512, [](DialogDriver& d) {
        d.Name(u"nothere.tix");
        d.Answer(IDOK);
        d.Name(std::u16string());
    });
    ASSERT_EQ(3u, missing.size());
    EXPECT_NE(std::string::npos, missing[1].find("File not found.")) << missing[1];
}

// The same command exports different things depending on what is current. With Work current and no
// job it writes Docs, Photos and the group; with Music current inside Play it writes that job and
// no group.
TEST_F(JobExport, TheGroupExportWritesTheGroupAndTheSelectionExportOnlyTheJobs) {
    FillList();
    const struct {
        const char* what;
        const char16_t* job;   // current job ("" none)
        const char16_t* group; // current group
        std::vector<std::string> jobs;
        std::vector<std::string> groups;
    } cases[] = {
        {"a user group current, no job", u"", u"Work", {"Docs", "Photos"}, {"Work"}},
        {"one job current in the group", u"Music", u"Play", {"Music"}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        KrSettings().SetCurrentJobAndGroup(c.job, c.group);
        // Gives part1.tix and part2.tix. With a new name each time the dialog has no file to ask
        // about, so a single step is enough.
        const std::string name = "part" + std::to_string(++n) + ".tix";
        m_frame.m_sImportExportFolder = W(Out());
        NerRegDeleteValue(HKEY_CURRENT_USER, kProgramKey, NER::kKrImpExpPathValue);
        Run(&KrMainFrmCommon::OnExportJobs, 32511, [&name](DialogDriver& d) { d.Name(W(name).GetString()); });
        // The file is read back into settings and accounts of its own, so nothing already held by
        // the program can make the checks pass.
        NER::CKorvelanSettings back;
        NER::AccountManager accounts;
        CStringW sErr;
        ASSERT_TRUE(NER::KrReadImportFile(W(Out(name)), back, accounts, sErr)) << c.what << Utf8(sErr);
        std::vector<std::string> jobs = jobstest::JobNames(back);
        // Sorted because the row lists its names in alphabetical order and the order in the file
        // is not what is being checked.
        std::sort(jobs.begin(), jobs.end());
        EXPECT_EQ(c.jobs, jobs) << c.what;
        std::vector<std::string> groups;
        NER::KrSettingsAccess::ForEachGroup(back, [&](NER::CJobGroup& g) { groups.push_back(Utf8(g.Name)); });
        EXPECT_EQ(c.groups, groups) << c.what;
        // The program's account travels with the jobs.
        NER::KrServerAccount got;
        EXPECT_TRUE(accounts.GetAccount("ftp://me@host", got)) << c.what;
    }
    // A name that is not a readable job list is refused before anything is written.
    m_frame.m_sImportExportFolder = W(Out());
    const auto met = Run(&KrMainFrmCommon::OnExportAllJobs, 32509, [](DialogDriver& d) {
        // The name has an extension already, so the default one is not added, and the command
        // itself refuses it with a box.
        d.Name(u"jobs.txt");
        d.Answer(IDOK);
    });
    ASSERT_EQ(2u, met.size());
    EXPECT_NE(std::string::npos, met[1].find("Cannot Export: the file name must end in \".tix\"")) << met[1];
    EXPECT_FALSE(std::filesystem::exists(Out("jobs.txt")));
}

// ---- uploads ----------------------------------------------------------------------------------

class JobUpload : public JobExport {
protected:
    // Adds the fake job server, the policies that point to it, the administrator's credentials and
    // three selected jobs. The skip for a user other than root leaves SetUp before any of this;
    // TearDown still runs then.
    void SetUp() override {
        JobExport::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "policies come only from a hive that root owns";
        ASSERT_TRUE(m_env.StartServer());
        m_env.SetRunnerPolicies();
        KrSettings().m_ProgOptions.m_sCCAdmin_UserID = u"admin@corp.example";
        KrSettings().m_ProgOptions.m_sCCAdmin_Password = u"admin-secret";
        for (const char* name : {"One", "Two", "Three"})
            jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(std::string(name) + "/l"),
                             m_profile.Url(std::string(name) + "/r"));
        // Uploads follow the order of the selection, so the jobs are sent as One, Two, Three,
        // which the refusal test relies on.
        for (const char16_t* name : {u"One", u"Two", u"Three"})
            KrSettings().m_lstSelectedJobs.AddTail(name);
    }
    void TearDown() override {
        KrSettings().m_ProgOptions = NER::ProgramOptions();
        // The policy key is deleted first and the policies loaded again afterwards, so that the
        // values held in memory go as well and do not reach later tests.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, NER::kKrPoliciesKey);
        NER::KrLoadPolicies();
        JobExport::TearDown();
    }
    std::vector<std::string> Boxes(LRESULT (KrMainFrmCommon::*handler)(WORD, WORD, HWND, BOOL&), WORD wId) {
        std::vector<std::string> boxes;
        korvelantest::AnswerBoxes(boxes, IDOK);
        BOOL bHandled = TRUE;
        (m_frame.*handler)(0, wId, nullptr, bHandled);
        // The idle handler fills the local vector, so it is removed before the function returns.
        NER::gui::test::Handlers().erase(WM_ENTERIDLE);
        return boxes;
    }
    // Reads the names from the requests the server received, in their order, so it shows what was
    // sent and not what the program reports. The list grows over the whole test.
    std::vector<std::string> UploadedNames() {
        std::vector<std::string> names;
        for (const auto& r : m_env.m_server.RequestsTo("/api/upload-job"))
            names.push_back(r.Get("jobname"));
        return names;
    }

    jobservertest::JobServerEnv m_env;
};

// The answers are handed out one per request: "stored" for One, the error for Two. The third
// answer is never used, because the upload stops at the refusal.
TEST_F(JobUpload, TheSecondOfThreeRefusedStopsTheUploadsWithOneBox) {
    m_env.SetAnswers(
        R"({"paths": {"/api/upload-job": ["stored", "error: job Two is not allowed", "stored"]}})");
    const auto boxes = Boxes(&KrMainFrmCommon::OnUploadJobs, 32501);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("job Two is not allowed")) << boxes[0];
    EXPECT_EQ(std::string::npos, boxes[0].find("Jobs Uploaded OK"));
    EXPECT_EQ((std::vector<std::string>{"One", "Two"}), UploadedNames()) << "the third is not sent";
}

TEST_F(JobUpload, AllUploadedAreConfirmedOnceAndAccountsShowTheServersAnswer) {
    // A single text in place of a list answers every request to that path, so all three jobs get
    // "stored".
    m_env.SetAnswers(
        R"({"paths": {"/api/upload-job": "stored", "/api/upload-accounts": "3 accounts stored"}})");
    const auto done = Boxes(&KrMainFrmCommon::OnUploadJobs, 32501);
    ASSERT_EQ(1u, done.size());
    EXPECT_NE(std::string::npos, done[0].find("Jobs Uploaded OK")) << done[0];
    EXPECT_EQ((std::vector<std::string>{"One", "Two", "Three"}), UploadedNames());
    KrSettings().m_ProgOptions.m_sAccountsPassword = u"shared phrase";
    const auto said = Boxes(&KrMainFrmCommon::OnUploadAccounts, 32500);
    ASSERT_EQ(1u, said.size());
    EXPECT_NE(std::string::npos, said[0].find("Server says: 3 accounts stored")) << said[0];
    // Without the administrator's credentials nothing leaves the computer.
    KrSettings().m_ProgOptions.m_sCCAdmin_Password.Empty();
    const auto refused = Boxes(&KrMainFrmCommon::OnUploadAccounts, 32500);
    ASSERT_EQ(1u, refused.size());
    EXPECT_NE(std::string::npos, refused[0].find("Admin Credentials needed to upload.")) << refused[0];
    // Still the one request from the successful upload before: the refusal came before anything
    // was sent.
    EXPECT_EQ(1u, m_env.m_server.RequestsTo("/api/upload-accounts").size());
    // No job selected and none current: nothing is sent and nothing shown.
    KrSettings().m_lstSelectedJobs.RemoveAll();
    KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
    // The password is put back, so that the missing jobs, and not missing credentials, are the
    // reason why nothing is sent.
    KrSettings().m_ProgOptions.m_sCCAdmin_Password = u"admin-secret";
    EXPECT_EQ(std::vector<std::string>{}, Boxes(&KrMainFrmCommon::OnUploadJobs, 32501));
    // The three names are those of the first upload; the last command has added none.
    EXPECT_EQ(3u, UploadedNames().size());
}

} // namespace
