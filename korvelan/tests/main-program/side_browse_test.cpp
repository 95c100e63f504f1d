// Browsing a side of a job over a machine of the test's own: a mount table with the root file
// system, the volume that holds the profile, a second fixed volume, a labelled USB stick and a
// CIFS share, the block devices under a sysfs of its own and the label links. The browse dialog
// is filled by LoadToBrowse and read back by ChangeRootConfirm as the dialog leaves it; every
// box is answered by a script that records its text, may tick "Do not ask me again" and presses
// the button given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "korvelan/main-program/side-browse.h"
#include "korvelan/tests/support/assert_texts.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "synclib/tests/support/sink_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows/system/NerFile.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace {

namespace fs = std::filesystem;
using jobstest::Utf8;
using jobstest::W;

// One answer of the script: the button pressed, after ticking the check box when asked.
struct Answer {
    // The value the modal box returns to its caller, such as IDYES or IDCANCEL. It comes first, so
    // {IDYES} is an answer without a tick and {IDNO, true} one with it.
    int id;
    bool tick = false;
};

// Fixture for the tests that need a machine. SetUp builds the volumes and installs a handler that
// answers message boxes from m_answers. A test then makes a job with Job, loads a dialog with Load
// and hands the choice to Confirm. What the boxes showed is left in m_boxes for the test to
// compare.
class SideBrowse : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The assert texts are process-wide, so those of an earlier test are dropped before the
        // hook starts recording again.
        korvelantest::AssertTexts().clear();
        NER::NerSetAssertHook(&korvelantest::RecordAssert);
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        NER::KrRegisterBuiltInStrings();
        NER::g_bMainWindowProgram = true;
        m_root = fs::canonical(m_profile.Root()).string();
        // The volumes are matched by their text: the profile by its real path too.
        NER::g_sProfileFolder = W(fs::canonical(m_profile.ProfilePath()).string());
        MakeMachine();
        // Only the address of the member is handed over here, so it has to be withdrawn before the
        // fixture is destroyed; TearDown does that by passing nullptr.
        NER::KrSetBrowseVolumeSourcesForTesting(&m_src);
        m_settings.m_sJobListFile = W(m_profile.Path("jobs.tic"));
        m_main.m_hWnd = MakeTop("main");
        // A modal dialog's message loop sends WM_ENTERIDLE to its owner once its queue is empty,
        // with the dialog's handle in lParam. The boxes are therefore answered from inside the
        // call that shows them, on the same thread and without a user.
        NER::gui::test::Handlers()[WM_ENTERIDLE] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            r = 0;
            // An idle menu loop sends the same message with another wParam; it is swallowed
            // without recording a box or using up an answer.
            if (wp != MSGF_DIALOGBOX)
                return true;
            HWND hBox = reinterpret_cast<HWND>(lp);
            // The text has to be read before EndDialog below, while the box and its controls still
            // exist.
            m_boxes.push_back(korvelantest::BoxText(hBox));
            NER::CNerMsgBoxDlg* shown = NER::KrGetShownMsgBox();
            HICON icon = shown != nullptr && shown->GetIconImage() != nullptr ? shown->GetIconImage()->GetIcon()
                                                                              : nullptr;
            // LoadIconW with a null instance returns the shared system icon, so comparing handles
            // is enough to recognise the error icon. One entry is pushed for each box, in step
            // with m_boxes.
            m_errorIcons.push_back(icon != nullptr && icon == LoadIconW(nullptr, IDI_HAND));
            // Cancel is the fallback for a box the script has no answer for. Without it the modal
            // loop would wait forever; with it the test goes on, and the text gets the prefix
            // "UNEXPECTED " so that a failing check shows which box came too many.
            Answer a{IDCANCEL};
            if (m_next < m_answers.size())
                a = m_answers[m_next++];
            else
                m_boxes.back() = "UNEXPECTED " + m_boxes.back();
            // SendMessageW returns only after the click has been handled, so the check box is
            // already ticked when EndDialog closes the box with the scripted button.
            if (a.tick) {
                NER::CNerMsgBoxDlg* dlg = NER::KrGetShownMsgBox();
                if (dlg != nullptr && dlg->GetCheckBox() != nullptr)
                    SendMessageW(dlg->GetCheckBox()->GetOwnWindow(), BM_CLICK, 0, 0);
            }
            EndDialog(hBox, a.id);
            return true;
        };
    }
    // Takes back the process-wide settings made by SetUp or by a test. The fixture's members are
    // destroyed only after this has run, so nothing global keeps pointing at m_src. The calls do
    // no harm when a test never set the policy, the registrar or the portable flag, which also
    // covers a test that an ASSERT ended early.
    void TearDown() override {
        korvelantest::SetMachinePolicy(u"NoJobEdit", false);
        NER::KrSetBrowseVolumeSourcesForTesting(nullptr);
        NER::KrSetBrowseSideRegistrarForTesting(nullptr);
        NER::g_bPortableApp = false;
        m_settings.DeleteAllJobs();
        NER::KrFileSysDone();
        NER::NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }

    // An absolute path below the test's folder. The result starts with a slash, so U turns "x"
    // into a URL with three slashes after "file:", the first two belonging to the scheme.
    std::string P(const std::string& rel) const { return m_root + "/" + rel; }
    CStringW U(const std::string& rel) const { return W("file://" + P(rel)); }

    // The machine: "/" and the profile's volume (the test's folder) on an internal disk, a
    // second volume of that disk, a USB stick labelled KRUSB and a CIFS share.
    void MakeMachine() {
        // Holds only the descriptions of the machine: mount table, label links, sysfs and device
        // files. The folders that play the mount points lie directly below m_root, and nothing is
        // really mounted on them.
        const std::string m = m_profile.Path("machine");
        fs::create_directories(m + "/dev");
        fs::create_directories(m + "/by-label");
        fs::create_directories(m + "/sys/dev/block");
        // "8:2" is the device number that ties the parts together: the same text stands in the
        // third field of the mount table's line and names the link under sys/dev/block. The first
        // three calls share the disk folder sda and write the same "0" to its removable file.
        Disk(m, "8:2", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda2", false);
        Disk(m, "8:3", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda3", false);
        Disk(m, "8:4", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda4", false);
        // The stick differs from the internal disk in two ways: its sysfs path runs through a usb2
        // folder and its disk's removable file holds 1.
        Disk(m, "8:17", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
             "sdb1", true);
        // The link is relative to by-label, so it resolves to dev/sdb1 of this machine, the same
        // file that the mount table names as the source for media/usb. That is how the label KRUSB
        // leads to the mount point.
        fs::create_symlink("../dev/sdb1", m + "/by-label/KRUSB");
        const std::string dev = m + "/dev/";
        std::ofstream(m + "/mountinfo")
            << "22 1 8:2 / / rw - ext4 " << dev << "sda2 rw\n"
            << "40 22 8:3 / " << m_root << " rw - ext4 " << dev << "sda3 rw\n"
            << "41 40 8:4 / " << P("mnt/data") << " rw - ext4 " << dev << "sda4 rw\n"
            << "42 40 8:17 / " << P("media/usb") << " rw - vfat " << dev << "sdb1 rw\n"
            << "43 40 0:60 / " << P("net/share") << " rw - cifs //127.0.0.1/team rw\n";
        // These folders must really exist, since the accepted disk-root proposal creates a folder
        // below mnt/data.
        for (const char* folder :
             {"mnt/data", "media/usb/photos", "net/share/docs", "home/me/Documents", "x"})
            fs::create_directories(P(folder));
        m_src.m_sMountInfo = W(m + "/mountinfo");
        m_src.m_sByLabel = W(m + "/by-label");
        m_src.m_sSysDevBlock = W(m + "/sys/dev/block");
    }
    // Lays out one partition as sysfs does: the partition's folder inside its disk's folder, the
    // removable flag at the disk, and a link from the device number to the partition. A reader
    // that follows the link finds the flag one level up. Creating a link that already exists
    // throws, so a number may be used only once for each machine.
    static void Disk(const std::string& m, const std::string& number, const std::string& disk,
                     const std::string& part, bool removable) {
        const std::string folder = m + "/sys/devices/" + disk;
        fs::create_directories(folder + "/" + part);
        std::ofstream(folder + "/removable") << (removable ? "1\n" : "0\n");
        std::ofstream(folder + "/" + part + "/partition") << "1\n";
        fs::create_symlink(folder + "/" + part, m + "/sys/dev/block/" + number);
        std::ofstream(m + "/dev/" + part) << "";
    }

    // A job over the two folders (a side may be empty).
    CSyncJobFromList* Job(const CStringW& left, const CStringW& right, int32_t direction = 0) {
        // The job is first added with an ordinary folder on both sides and gets its real URLs
        // afterwards, which is how a side can be left empty.
        CSyncJobFromList* pJob = jobstest::AddJob(m_settings, u"A", direction, U("x"), U("x"));
        pJob->m_options.Side1.m_Eff_Conn.m_sUrl = left;
        pJob->m_options.Side2.m_Eff_Conn.m_sUrl = right;
        return pJob;
    }
    // The dialog made for the side and loaded, as BrowseSide does it.
    CNerRefPtr<CBrowseFsDlg10> Load(CSyncJobFromList* pJob, int nSide) {
        // The reference pointer owns the dialog object; no window is opened for it here.
        // LoadToBrowse is expected to succeed, so a test of a refusal has to make its dialog
        // itself.
        CNerRefPtr<CBrowseFsDlg10> dlg = new CBrowseFsDlg10();
        dlg->m_nSide = nSide;
        EXPECT_TRUE(m_main.LoadToBrowse(pJob, nSide, *dlg));
        return dlg;
    }
    // The user chooses the URL and presses OK; the script's answers for what is asked.
    bool Confirm(CSyncJobFromList* pJob, CBrowseFsDlg10& dlg, const CStringW& sChosen,
                 std::vector<Answer> answers = {}) {
        // The copy has to be made before the call below, which may write the new folder, filters
        // and automatic options into pJob; ChangeRootConfirm gets it as the job's earlier state.
        const CSyncJob before(*pJob);
        dlg.m_CurConn.m_Eff_Conn.m_sUrl = sChosen;
        m_answers = std::move(answers);
        // The cursor and the recorded texts start afresh with each call, so after it m_boxes holds
        // only the boxes of this confirmation.
        m_next = 0;
        m_boxes.clear();
        const bool r = m_main.ChangeRootConfirm(pJob, dlg, before);
        Pump();
        // Catches a question that was scripted but never asked. A box too many does not move
        // m_next past the end, so the tests find that one through the number or the text of
        // m_boxes.
        EXPECT_EQ(m_next, m_answers.size()) << "every answer was asked for";
        return r;
    }
    // Copies the list in its own order, so comparisons with the result also check the order of the
    // filters. GetNext returns the entry and moves pos on, which becomes null after the last one.
    static std::vector<std::string> List(const CNerList<CStringW>& list) {
        std::vector<std::string> out;
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
            out.push_back(Utf8(list.GetNext(pos)));
        return out;
    }
    static DWORD ConfirmValue() {
        // A start value that no test expects: if the read leaves the variable alone, 77 comes back
        // and cannot pass for a stored 0 or 1.
        DWORD value = 77;
        NER::NerRegReadDword(value, HKEY_CURRENT_USER, NER::kKrBrowseRegKey, NER::kKrChangeRootConfirmValue);
        return value;
    }
    static void SetConfirmValue(DWORD value) {
        NER::NerRegWriteDword(value, HKEY_CURRENT_USER, NER::kKrBrowseRegKey, NER::kKrChangeRootConfirmValue);
    }

    // Declared first and therefore destroyed last, so the profile outlives the log, the settings
    // and the main frame declared after it.
    jobstest::Profile m_profile{"kr-browse"};
    testutil::MainLogFile m_log;
    std::string m_root;
    NerVolumeSources m_src;
    CKorvelanSettings m_settings;
    korvelantest::CMainFrmStandIn m_main;
    std::vector<Answer> m_answers;
    // Index of the next answer in m_answers; the idle handler moves it on with each answered box.
    size_t m_next = 0;
    std::vector<std::string> m_boxes;
    std::vector<bool> m_errorIcons; // each box's icon the error icon
};

// Each better form of a chosen folder: what is asked (the box's text, "" for no box), what the
// answer is and the URL the side takes.
TEST_F(SideBrowse, EachProposalAsksItsQuestionAndTheAnswerDecidesTheUrl) {
    // The rows fill this by position, so a new field belongs at the end with a default, as prefix
    // is; otherwise the values of the existing rows shift.
    struct Case {
        const char* what;
        int side;           // browsed side; the left side is the source
        std::string chosen; // "{R}" is the test's folder
        int locality = 0;   // the chosen file system's location kind
        bool portableProfile = false;
        bool silentPortable = false;
        std::vector<Answer> answers;
        std::vector<std::string> asked; // a text each box holds, in order
        std::string taken;
        const char* prefix = ""; // the chosen file system's URL prefix
    };
    const Case cases[] = {
        {"a disk root as destination: a folder named after the source, made",
         1,
         "file://{R}/mnt/data",
         0,
         false,
         false,
         {{IDYES}},
         {"So we will sync to folder {R}/mnt/data/Documents - Backup instead. Is this Ok?"},
         "file://{R}/mnt/data/Documents - Backup"},
        {"a disk root as destination, the proposal declined",
         1,
         "file://{R}/mnt/data",
         0,
         false,
         false,
         {{IDNO}},
         {"So we will sync to folder {R}/mnt/data/Documents - Backup instead."},
         "file://{R}/mnt/data"},
        {"a disk root as the source: nothing proposed",
         0,
         "file://{R}/mnt/data",
         0,
         false,
         false,
         {},
         {},
         "file://{R}/mnt/data"},
        {"a loop-back krtp URL becomes the folder itself",
         1,
         "krtp://127.0.0.1:7000/file://{R}/x",
         3,
         false,
         false,
         {{IDYES}},
         {"So we will change this URL to file://{R}/x. Is this Ok?"},
         "file://{R}/x"},
        {"a krtp URL of another computer stays",
         1,
         "krtp://127.0.0.1:7000/file://{R}/x",
         1,
         false,
         false,
         {},
         {},
         "krtp://127.0.0.1:7000/file://{R}/x"},
        {"a folder on the portable profile's volume is written %KRDISK%",
         1,
         "file://{R}/home/me/Documents",
         0,
         true,
         false,
         {{IDOK}},
         {"Changed portable disk letter to %KRDISK% (disk from which"},
         "file://%KRDISK%/home/me/Documents"},
        {"the same folder in a profile that is not portable stays",
         1,
         "file://{R}/home/me/Documents",
         0,
         false,
         false,
         {},
         {},
         "file://{R}/home/me/Documents"},
        {"a labelled USB stick: its label and the path below its mount point",
         1,
         "file://{R}/media/usb/photos",
         0,
         false,
         false,
         {{IDOK}},
         {"Removable drive with volume name 'KRUSB' has been detected.", "'=KRUSB:/photos'"},
         "file:///=KRUSB:/photos"},
        {"the stick's portable path declined",
         1,
         "file://{R}/media/usb/photos",
         0,
         false,
         false,
         {{IDCANCEL}},
         {"volume name 'KRUSB'"},
         "file://{R}/media/usb/photos"},
        {"the stick's portable path taken without asking",
         1,
         "file://{R}/media/usb/photos",
         0,
         false,
         true,
         {},
         {},
         "file:///=KRUSB:/photos"},
        {"a folder on a CIFS mount: its share's smb:// URL",
         1,
         "file://{R}/net/share/docs",
         0,
         false,
         false,
         {{IDOK}},
         {"Network Share '{R}/net/share' -> '//127.0.0.1/team' has been detected.\nWe propose to use UNC "
          "path "
          "'//127.0.0.1/team/docs' instead of letter path '{R}/net/share/docs'"},
         "smb://127.0.0.1/team/docs"},
        {"a URL prefix of the chosen file system goes before the folder's path",
         1,
         "file://{R}/x",
         0,
         false,
         false,
         {},
         {},
         "krtp://127.0.0.1:7000/file://{R}/x",
         "krtp://127.0.0.1:7000/file://"},
    };
    // Takes its text by value and replaces each {R} in turn, searching from the start again; the
    // rows are static text, while the folder is known only at run time.
    auto put = [this](std::string text) {
        for (size_t at = text.find("{R}"); at != std::string::npos; at = text.find("{R}"))
            text.replace(at, 3, m_root);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_settings.DeleteAllJobs();
        // The first row really creates this folder, so it is removed to give each row the same
        // empty disk root.
        fs::remove_all(P("mnt/data/Documents - Backup"));
        NER::g_bPortableApp = c.portableProfile;
        // The destination's folder was never chosen: no change question.
        CSyncJobFromList* pJob = Job(U("home/me/Documents"), CStringW());
        // The row that browses the source needs its own side empty for the same reason; the left
        // folder set by Job would otherwise count as a change.
        if (c.side == 0)
            pJob->m_options.Side1.m_Eff_Conn.m_sUrl.Empty();
        CNerRefPtr<CBrowseFsDlg10> dlg = Load(pJob, c.side);
        // Set after Load and before Confirm, because they stand for what the user's choice in the
        // open dialog leaves behind.
        dlg->m_nConnLocality = c.locality;
        dlg->m_bUsePortablePathSilently = c.silentPortable ? 1 : 0;
        dlg->m_sPathSuffix = W(c.prefix);
        EXPECT_TRUE(Confirm(pJob, *dlg, W(put(c.chosen)), c.answers));
        // Has to be an ASSERT, since the loop below reads the first box. A row that expects texts
        // must show as many boxes as it has answers, the others none.
        ASSERT_EQ(m_boxes.size(), c.asked.empty() ? 0u : m_answers.size())
            << (m_boxes.empty() ? "" : m_boxes[0]);
        // Each wanted text is looked for in the first box. The stick's row has two texts and one
        // answer, so both must stand in that single box.
        for (const std::string& want : c.asked)
            EXPECT_NE(m_boxes.front().find(put(want)), std::string::npos)
                << m_boxes.front() << "\nwants " << put(want);
        const KrFolderCoords& side = c.side == 0 ? pJob->m_options.Side1 : pJob->m_options.Side2;
        EXPECT_EQ(Utf8(side.m_Eff_Conn.m_sUrl), put(c.taken));
        EXPECT_TRUE(korvelantest::AssertTexts().empty());
    }
    // The accepted disk-root proposal made its folder.
    m_settings.DeleteAllJobs();
    // The accepted proposal is run once more because the later rows have removed the folder the
    // first row made.
    CSyncJobFromList* pJob = Job(U("home/me/Documents"), CStringW());
    CNerRefPtr<CBrowseFsDlg10> dlg = Load(pJob, 1);
    EXPECT_TRUE(Confirm(pJob, *dlg, U("mnt/data"), {{IDYES}}));
    EXPECT_TRUE(fs::is_directory(P("mnt/data/Documents - Backup")));
}

// A proposal whose folder cannot be made keeps the chosen root and says why.
TEST_F(SideBrowse, ADiskRootWhoseFolderCannotBeMadeKeepsTheRoot) {
    CSyncJobFromList* pJob = Job(U("home/me/Documents"), CStringW());
    // A plain file already has the proposed name, so creating the folder fails. Yes accepts the
    // proposal, and the second answer closes the error box that follows.
    std::ofstream(P("mnt/data/Documents - Backup")) << "a file in the way";
    CNerRefPtr<CBrowseFsDlg10> dlg = Load(pJob, 1);
    EXPECT_TRUE(Confirm(pJob, *dlg, U("mnt/data"), {{IDYES}, {IDOK}}));
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_NE(m_boxes[1].find("Cannot create Sync Folder " + P("mnt/data/Documents - Backup") + ":\n"),
              std::string::npos)
        << m_boxes[1];
    EXPECT_EQ(Utf8(pJob->m_options.Side2.m_Eff_Conn.m_sUrl), "file://" + P("mnt/data"));
}

// The source side's path filters go into the dialog and come back unchanged; the other
// filters are carried through; the destination side leaves them alone.
TEST_F(SideBrowse, PathFiltersMakeTheRoundTripThroughTheDialog) {
    CSyncJobFromList* pJob = Job(U("home/me/Documents"), U("mnt/data"));
    pJob->m_options.Filters.Included.AddTail(u"path /a/b/*");
    pJob->m_options.Filters.Included.AddTail(u"*.doc");
    pJob->m_options.Filters.Included.AddTail(u"PATH /c/");
    pJob->m_options.Filters.Excluded.AddTail(u"path /tmp/*");
    pJob->m_options.Filters.Excluded.AddTail(u"path /x/*.bak");

    CNerRefPtr<CBrowseFsDlg10> dlg = Load(pJob, 0);
    EXPECT_EQ(List(dlg->m_tree.m_lstIncludedPaths), (std::vector<std::string>{"/a/b", "/c"}));
    EXPECT_EQ(List(dlg->m_OtherIncludes), (std::vector<std::string>{"*.doc"}));
    EXPECT_EQ(List(dlg->m_tree.m_lstExcludedPaths), (std::vector<std::string>{"/tmp"}));
    EXPECT_EQ(List(dlg->m_OtherExcludes), (std::vector<std::string>{"path /x/*.bak"}));
    EXPECT_TRUE(dlg->m_bAllowMultiSel);
    EXPECT_TRUE(dlg->m_bMultiSelect);
    EXPECT_TRUE(dlg->m_bMultiSelRequested);
    EXPECT_FALSE(dlg->m_bShowFiles);
    EXPECT_EQ(Utf8(dlg->m_sOtherSideUrl), "file://" + P("mnt/data"));
    EXPECT_EQ(Utf8(dlg->m_sTitle), "Left Folder");
    EXPECT_EQ(dlg->m_sProfileFolder, NER::g_sProfileFolder);

    // The log only grows during the test, so its length at this point lets the checks below look
    // at the new lines alone.
    const std::string mark = m_log.Text();
    EXPECT_TRUE(Confirm(pJob, *dlg, U("home/me/Documents")));
    EXPECT_TRUE(m_boxes.empty()) << "the same folder asks nothing";
    EXPECT_EQ(List(pJob->m_options.Filters.Included),
              (std::vector<std::string>{"path /a/b", "path /c", "*.doc"}));
    EXPECT_EQ(List(pJob->m_options.Filters.Excluded),
              (std::vector<std::string>{"path /tmp", "path /x/*.bak"}));
    const std::string log = m_log.Text().substr(mark.size());
    EXPECT_NE(log.find("Job List saved: Browse Dialog: closed by OK"), std::string::npos) << log;
    EXPECT_NE(log.find("=== Browse Dlg Closed: job=A side=0"), std::string::npos) << log;

    // The whole folder chosen in the dialog: the path entries go, the others stay.
    dlg = Load(pJob, 0);
    dlg->m_tree.m_lstIncludedPaths.RemoveAll();
    // "/" selects everything, so the entry /a/b beside it no longer narrows anything and is
    // dropped as well.
    dlg->m_tree.m_lstIncludedPaths.AddTail(u"/");
    dlg->m_tree.m_lstIncludedPaths.AddTail(u"/a/b");
    EXPECT_TRUE(Confirm(pJob, *dlg, U("home/me/Documents")));
    EXPECT_EQ(List(pJob->m_options.Filters.Included), (std::vector<std::string>{"*.doc"}));

    // The destination of a two-way job: no path selection, the filters as they were.
    CNerRefPtr<CBrowseFsDlg10> right = Load(pJob, 1);
    // The right side gets neither a selection nor the other side's URL, although the left folder
    // is set.
    EXPECT_FALSE(right->m_bAllowMultiSel);
    EXPECT_FALSE(right->m_bMultiSelect);
    EXPECT_TRUE(right->m_sOtherSideUrl.IsEmpty());
    EXPECT_EQ(Utf8(right->m_sTitle), "Right Folder");
    // Switches the change question off. The folder x differs from mnt/data, so the question would
    // otherwise appear with no answer scripted, be cancelled and make Confirm return false.
    SetConfirmValue(1);
    EXPECT_TRUE(Confirm(pJob, *right, U("x")));
    EXPECT_EQ(List(pJob->m_options.Filters.Included), (std::vector<std::string>{"*.doc"}));
    EXPECT_EQ(List(pJob->m_options.Filters.Excluded),
              (std::vector<std::string>{"path /tmp", "path /x/*.bak"}));

    // A job going right to left has its source on the right.
    m_settings.DeleteAllJobs();
    pJob = Job(U("home/me/Documents"), U("mnt/data"), 2);
    EXPECT_FALSE(Load(pJob, 0)->m_bAllowMultiSel);
    CNerRefPtr<CBrowseFsDlg10> source = Load(pJob, 1);
    EXPECT_TRUE(source->m_bAllowMultiSel);
    // With no path filters the tree holds one empty entry rather than an empty list. Selection is
    // then allowed but not switched on, which is why the two flags differ here.
    EXPECT_EQ(List(source->m_tree.m_lstIncludedPaths), (std::vector<std::string>{""})) << "the whole folder";
    EXPECT_FALSE(source->m_bMultiSelect) << "no path filters, no path selection";
}

// The change-of-folder question: asked for a new folder while ChangeRootConfirm is 0, its check
// box written back whatever the answer; anything but Yes leaves the job as it was.
TEST_F(SideBrowse, TheChangeQuestionGuardsTheJobAndRemembersDoNotAskAgain) {
    const struct {
        const char* what;
        DWORD stored;
        std::vector<Answer> answers;
        bool changed;
        DWORD after;
    } cases[] = {
        {"Yes changes the folder", 0, {{IDYES}}, true, 0},
        {"No changes nothing, the tick is kept", 0, {{IDNO, true}}, false, 1},
        {"Cancel changes nothing", 0, {{IDCANCEL}}, false, 0},
        {"Yes with the tick", 0, {{IDYES, true}}, true, 1},
        {"not asked again once ticked", 1, {}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_settings.DeleteAllJobs();
        // The value stays in the registry from row to row, and the second row leaves it at 1, so
        // each row writes its own start value.
        SetConfirmValue(c.stored);
        CSyncJobFromList* pJob = Job(U("home/me/Documents"), U("x"));
        pJob->m_options.Filters.Included.AddTail(u"path /a/*");
        pJob->m_options.OnTimerAction = NER::KR_AUTO_SYNC;
        CNerRefPtr<CBrowseFsDlg10> dlg = Load(pJob, 0);
        // Only what Confirm reports to the main frame should count, not events recorded while the
        // job was made and loaded.
        m_main.m_events.clear();
        EXPECT_EQ(Confirm(pJob, *dlg, U("mnt/data"), c.answers), c.changed);
        if (!c.answers.empty()) {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_NE(m_boxes[0].find("Are you sure you want to change the sync folder?"), std::string::npos)
                << m_boxes[0];
            EXPECT_NE(m_boxes[0].find("Do not ask me again"), std::string::npos) << m_boxes[0];
        } else {
            EXPECT_TRUE(m_boxes.empty());
        }
        EXPECT_EQ(ConfirmValue(), c.after);
        EXPECT_EQ(Utf8(pJob->m_options.Side1.m_Eff_Conn.m_sUrl),
                  "file://" + P(c.changed ? "mnt/data" : "home/me/Documents"));
        EXPECT_EQ(pJob->m_options.OnTimerAction, c.changed ? NER::KR_AUTO_NONE : NER::KR_AUTO_SYNC)
            << "Auto options off with the change";
        EXPECT_EQ(List(pJob->m_options.Filters.Included).size(), 1u);
        EXPECT_EQ(m_main.m_events,
                  c.changed ? std::vector<std::string>{"changed A: Changed folder path from Browse dialog"}
                            : std::vector<std::string>{});
    }
}

// A side that cannot take the new connection: the error is shown and the job keeps its folder,
// its filters, its automatic runs and its tree; nothing is saved.
TEST_F(SideBrowse, ASideThatCannotTakeTheConnectionChangesNothing) {
    CSyncJobFromList* pJob = Job(U("home/me/Documents"), U("x"));
    pJob->m_options.Filters.Included.AddTail(u"path /a/*");
    pJob->m_options.Filters.Included.AddTail(u"*.doc");
    pJob->m_options.OnFileChangeAction = NER::KR_AUTO_SYNC;
    // With the change question off, the one box to come is the error, which the single IDOK
    // closes.
    SetConfirmValue(1);
    // Replaces the step that registers the new connection by one that fails with a code and a
    // text. It stays in force until TearDown passes nullptr.
    NER::KrSetBrowseSideRegistrarForTesting(
        [](CJobOptions&, int, const KrFolderCoords&, DWORD& eErr, CStringW& sErr) {
            eErr = 6;
            sErr = u"the account store is locked";
            return false;
        });
    CNerRefPtr<CBrowseFsDlg10> dlg = Load(pJob, 0);
    dlg->m_tree.m_lstIncludedPaths.RemoveAll();
    m_main.m_events.clear();
    const std::string mark = m_log.Text();
    EXPECT_FALSE(Confirm(pJob, *dlg, U("mnt/data"), {{IDOK}}));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find("Canot Set Account: the account store is locked"), std::string::npos)
        << m_boxes[0];
    EXPECT_EQ(Utf8(pJob->m_options.Side1.m_Eff_Conn.m_sUrl), "file://" + P("home/me/Documents"));
    EXPECT_EQ(List(pJob->m_options.Filters.Included), (std::vector<std::string>{"path /a/*", "*.doc"}));
    EXPECT_EQ(pJob->m_options.OnFileChangeAction, NER::KR_AUTO_SYNC);
    EXPECT_TRUE(m_main.m_events.empty()) << "the tree was not reset";
    EXPECT_EQ(m_log.Text().substr(mark.size()).find("Job List saved"), std::string::npos);
    // The job list file lies in this test's own profile and nothing else here saves it, so its
    // absence shows that no save took place.
    EXPECT_FALSE(fs::exists(m_profile.Path("jobs.tic")));
}

// The dialog stays closed for a job that runs, waits, belongs to the runner, or under NoJobEdit.
TEST_F(SideBrowse, TheDialogIsRefusedForABusyJobAndUnderThePolicy) {
    const struct {
        const char* what;
        std::function<void(CSyncJobFromList*)> arrange;
        const char* line;
    } cases[] = {
        {"analysing", [](CSyncJobFromList* p) { p->m_run_state = NER::RUN_state_analyze_running; },
         "LoadToBrowse: cannot be shown while running\n"},
        {"waiting to run", [](CSyncJobFromList* p) { p->m_run_state = NER::RUN_state_requested; },
         "LoadToBrowse: cannot be shown while running\n"},
        {"run by the runner", [](CSyncJobFromList* p) { p->m_bUnderRunner = true; },
         "LoadToBrowse: cannot be shown while running\n"},
        {"the NoJobEdit policy",
         [](CSyncJobFromList*) { korvelantest::SetMachinePolicy(u"NoJobEdit", true); },
         "Browse dialog prohibited by NoJobEdit policy\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_settings.DeleteAllJobs();
        CSyncJobFromList* pJob = Job(U("home/me/Documents"), U("x"));
        // The sink lives only for this row, while the job keeps a pointer to it; the pointer is
        // therefore taken back with SetProgress(nullptr) before the sink goes out of scope.
        synctest::RecordingSink view;
        pJob->SetProgress(&view);
        c.arrange(pJob);
        const std::string mark = m_log.Text();
        // Made by hand because Load expects LoadToBrowse to succeed. Its URL starts empty, which
        // lets the check below tell that a refusal left the dialog untouched.
        CNerRefPtr<CBrowseFsDlg10> dlg = new CBrowseFsDlg10();
        dlg->m_nSide = 0;
        EXPECT_FALSE(m_main.LoadToBrowse(pJob, 0, *dlg));
        pJob->SetProgress(nullptr);
        const std::string log = m_log.Text().substr(mark.size());
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // A job kept from the dialog by its run says so in its view; the policy says nothing.
        const bool bRunning = std::string(c.line).find("running") != std::string::npos;
        EXPECT_EQ(view.Logged("Cannot Browse while job is running, waiting to run, or in Unattanded mode"), bRunning)
            << view.LogText();
        EXPECT_EQ(log.find("Browse Dialog Opening"), std::string::npos) << log;
        EXPECT_TRUE(dlg->m_CurConn.m_Eff_Conn.m_sUrl.IsEmpty()) << "the dialog was not filled";
        // The job is made idle again and the policy lifted before the next row deletes the job and
        // arranges its own single reason for a refusal.
        pJob->m_run_state = NER::RUN_state_not_analyzed;
        pJob->m_bUnderRunner = false;
        korvelantest::SetMachinePolicy(u"NoJobEdit", false);
    }
    EXPECT_TRUE(m_boxes.empty());
}

// The dialog's connection retries as long as the job says, and a side kept from a file system
// that a newer one replaces is pointed out in an error box; the dialog opens all the same.
TEST_F(SideBrowse, TheDialogTakesTheJobsReconnectTimeAndPointsOutAReplacedFileSystem) {
    // The home-folder file system is one the chooser does not offer.
    NER::KrFileSysDone();
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    NER::KrAddWrapFileSysMakers(makers);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) << Utf8(sErr);
    const struct {
        const char* what;
        std::string url;
        int32_t reconnect;
        uint32_t retry;
        const char* box; // "" for none
    } cases[] = {
        {"a local folder", "file://" + P("home/me/Documents"), 45, 45u, ""},
        {"no reconnect time", "file://" + P("home/me/Documents"), 0, 0u, ""},
        {"a folder not chosen yet", "", 300, 300u, ""},
        {"a replaced file system", "home://127.0.0.1/me/docs/", 120, 120u,
         "File system at home://127.0.0.1/me/docs\nhas been replaced by a newer file system, change it to "
         "newer file system.\nOneDrive, Office365, SharePoint, SkyDrive have been replaced by 'OneDrive "
         "Office365'.\n'Google Docs V2' has been replaced by 'Google Drive V3' or 'Google Docs'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_settings.DeleteAllJobs();
        CSyncJobFromList* pJob = Job(W(c.url), U("x"));
        pJob->m_options.ReconnectSeconds = c.reconnect;
        m_answers = {};
        if (*c.box != '\0')
            m_answers.push_back({IDOK});
        // Here the box appears during Load and not in Confirm, so the script and the records are
        // reset by hand, before the dialog is loaded.
        m_next = 0;
        m_boxes.clear();
        m_errorIcons.clear();
        CNerRefPtr<CBrowseFsDlg10> dlg = Load(pJob, 0);
        Pump();
        EXPECT_EQ(dlg->m_CurConn.m_Eff_Conn.m_RunOpts.m_nRetryTimeoutSec, c.retry);
        if (*c.box == '\0') {
            // The message is built only when the check fails, and then there is at least one box,
            // so front() is never called on an empty vector.
            EXPECT_TRUE(m_boxes.empty()) << m_boxes.front();
            continue;
        }
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_NE(m_boxes[0].find(c.box), std::string::npos) << m_boxes[0];
        EXPECT_TRUE(m_errorIcons[0]);
        // The box names the URL without its last slash, but the dialog keeps it exactly as the job
        // had it.
        EXPECT_EQ(Utf8(dlg->m_CurConn.m_Eff_Conn.m_sUrl), c.url) << "the side as it was, to be changed";
    }
}

// Uses no fixture, since KrPlainPathOfFilter is called with nothing but the entry and needs
// neither the machine nor a job.
TEST(SideBrowseFilters, APlainPathEntryIsAPathWithoutPatterns) {
    const struct {
        const char16_t* entry;
        const char* path; // null: an other filter
    } cases[] = {
        {u"path /a/b/*", "/a/b"},    {u"path /a/b/", "/a/b"}, {u"Path /a", "/a"},
        {u"/plain", "/plain"},       {u"path /", nullptr},    {u"*.doc", nullptr},
        {u"path /a/*.doc", nullptr}, {u"path /a?", nullptr},  {u"path /[ab]", nullptr},
        {u"path relative", nullptr}, {u"", nullptr},
    };
    for (const auto& c : cases) {
        CStringW sPath;
        const bool plain = NER::KrPlainPathOfFilter(c.entry, sPath);
        EXPECT_EQ(plain, c.path != nullptr) << Utf8(c.entry);
        // The path is compared only when both sides agree that the entry is plain, because a null
        // expected path cannot be compared as text.
        if (plain && c.path != nullptr)
            EXPECT_EQ(Utf8(sPath), c.path) << Utf8(c.entry);
    }
}

} // namespace
