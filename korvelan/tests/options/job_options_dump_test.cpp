// The job options dialog's element dump, on the General sheet and on the Filters sheet, equals
// the dump of a form this test builds from the dialog's description: the selector with its seven
// sheets, the General sheet's groups, fields, captions, help texts, ranges and rules, the Filters
// sheet's text and pane, the layout settings, and the two rows of links and buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/options/job-options-dlg.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIImage.h"

namespace {

// The language table's texts by id, as the main window gives them to the toolkit.
bool Translate(int id, CStringW& text) {
    if (g_mStrings.Lookup(id) == nullptr)
        return false;
    text = CLocalizedString::LookupPlain(id);
    return true;
}

std::string S(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

// Window handles and icon handles differ between two trees; everything else must not.
std::string DumpOf(INerUIElement* e) {
    static const std::regex handle("HWND='[^']*'|hIcon=[0-9A-Fa-f]+|NERFORM_UNIQUE_[0-9]+");
    return std::regex_replace(S(e->DumpHtml()), handle, "handle");
}

CNerArray<CNerUIVariant> Ids(const char16_t* id) {
    CNerArray<CNerUIVariant> ids;
    ids.Add(CNerUIVariant(id));
    return ids;
}

CNerFormBuilder::CItems Items(std::initializer_list<const char16_t*> texts) {
    CNerFormBuilder::CItems items;
    int n = 0;
    for (const char16_t* t : texts)
        items.Add(CNerFormItem(CNerUIVariant(n++), t, CStringW()));
    return items;
}

// The dialog as its description gives it, shown on one sheet.
class CDescribedForm : public CNerFormDialog {
public:
    CDescribedForm(NER::CJobOptions& o, const char16_t* pszSheet) : m_sSheet(pszSheet) {
        SetTitle(u"[Photos] Options");
        SetInitialSize(650, 650);
        m_bCaptionAfterInput = true;
        CNerUIStyleSheet& sheet = GetStyleSheet();
        sheet.BeginRule("the_form").SetMinSize(500, 400).SetFontCodepage(1252);
        sheet.BeginRule("Sheets").Set(NerUIProp::VScroll, true).Set(NerUIProp::HScroll, false);
        for (const char* g : {"grp_general_sheet", "grp_filters_sheet", "grp_auto_sheet", "grp_scripts_sheet",
                              "grp_advanced_sheet", "filters_pane"})
            sheet.BeginRule(g).SetPadding4(0, 6, 0, 6);
        sheet.BeginRule("prev-version").Set(NerUIProp::PaddingLeft, 20);
        sheet.BeginRule("past-version").Set(NerUIProp::PaddingLeft, 20);
        sheet.BeginRule("main_buttons").SetPadding(9, 6).SetFontCodepage(1252);
        sheet.BeginRule("maxruntime-int");
        sheet.DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_INPUT").NumbersOnly().SetMinWidthChars(4);

        BeginVGroup();
        BeginHGroup(CNerUIVariant(u"the_form"));
        CItems sheets;
        const struct {
            const char16_t* name;
            const char16_t* title;
            int icon;
        } table[] = {{u"General sheet", u"General", 242},   {u"Filters sheet", u"Filters", 239},
                     {u"Auto sheet", u"Auto", 235},         {u"Scripts sheet", u"Scripts", 245},
                     {u"Advanced sheet", u"Advanced", 234}, {u"Left Side", u"Left Side", 211},
                     {u"Right Side", u"Right Side", 266}};
        for (const auto& row : table)
            sheets.Add(CNerFormItem(CNerUIVariant(row.name), row.title, CStringW(),
                                    new CNerUIImage(row.icon, 24, 24, false)));
        AddListSelector(CNerUIVariant(u"sheet selector"), &m_sSheet, CNerUITextID(), CNerUITextID(), sheets);
        BeginVGroup(CNerUIVariant(u"sheets container"));
        BeginGroup(CNerUIVariant(u"Sheets"), false, CNerUITextID(), true, true);
        General(o);
        ShowWhenEquals(CNerUIVariant(u"grp_general_sheet"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"General sheet"));
        BeginVGroup(CNerUIVariant(u"grp_filters_sheet"));
        AddStatic(u"Choose files to be included or excluded from synchronization.");
        m_pPane = new CKrFiltersPane(false, true);
        m_pPane->Load(o.Filters);
        AddElement(CNerUIVariant(u"filters_pane"), m_pPane);
        EndGroup();
        ShowWhenEquals(CNerUIVariant(u"grp_filters_sheet"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"Filters sheet"));
        EndGroup();
        EndGroup();
        EndGroup();

        BeginHGroup(CNerUIVariant(u"main_buttons"));
        Link(u"link to program options", u"Open Program Options");
        AddElement(CNerUIVariant(u"space-1"), new CNerUISpace());
        EndGroup();
        BeginHGroup(CNerUIVariant(u"main_buttons"));
        Link(u"link to manual", u"Detailed Help");
        AddElement(CNerUIVariant(u"space-0"), new CNerUISpace());
        CNerUIVariant save = NewUniqueId();
        CNerRefPtr<CNerFormButton> pSave(NerFormCreateButton(ClassForId(save)));
        pSave->SetCaption(u"Save");
        pSave->SetTooltip(u"Save values and close the dialog");
        RegisterField(save, nullptr, pSave, pSave->GetValueInterface(), nullptr, pSave->GetElement(), false);
        pSave->GetButton()->SetProperty(NerUIProp::Default, true);
        OnClick(pSave->GetButton());
        OnClick(AddButton(IDCANCEL, u"Cancel", u"Close the dialog without saving values")->GetButton());
        EndGroup();
    }

    void Link(const char16_t* name, const char16_t* caption) {
        CNerRefPtr<CNerFormLink> p(NerFormCreateLink(ClassForId(CNerUIVariant(name))));
        p->SetCaption(caption);
        p->SetTooltip(CStringW());
        p->GetPicture()->SetVisible(false);
        RegisterField(CNerUIVariant(name), nullptr, p, nullptr, nullptr, p->GetElement(), false);
        OnClick(p->GetPane());
    }

    // Each link and button has its click handler.
    void OnClick(CNerUIElementBase* pElement) {
        pElement->AddEventHandler(NerUIEvent::Click, new NER::CNerSimpleEventHandlerT<CDescribedForm>(
                                                         this, &CDescribedForm::Clicked));
    }
    bool Clicked() { return false; }

    void General(NER::CJobOptions& o) {
        auto Id = [](const char16_t* s) { return CNerUIVariant(s); };
        BeginVGroup(Id(u"grp_general_sheet"));
        BeginTitledVGroup(u"Job type and File deletions");
        AddSelect(
            Id(u"dir"), &o.Direction, u"Job Type:",
            u"Preferred direction of Sync.  Two-way jobs keep left and right folders in sync, even if files "
            u"change on both sides.  One-way jobs propagate file changes from Left to Right or from Right "
            u"to Left, they are used mostly for Backup purposes.",
            Items({u"Synchronize 2-Way", u"Backup Left to Right (1-way)", u"Backup Right to Left (1-way)"}));
        SetCaptionPlacement("dir");
        AddCheckBox(
            Id(u"propagate-deletions"), &o.PropagateDeletions, u"Propagate Deletions",
            u"ON in 1-way job: If a file or folder has been deleted by user on the source side, Korvelan "
            u"will delete it on the destination side.  ON in 2-way job: If a file or folder has been "
            u"deleted by user on one side, Korvelan will delete it on the other side when doing Sync.  OFF "
            u"in 1-way jobs: deletions on source side are turned into excluded items. OFF in 2-way jobs: "
            u"not allowed.");
        DisableWhenEquals(Id(u"propagate-deletions"), Id(u"dir"), CNerUIVariant(0));
        SetValueWhenEquals(Id(u"propagate-deletions"), CNerUIVariant(true), Id(u"dir"), CNerUIVariant(0));
        EndGroup();
        BeginVGroup();
        AddCheckBox(Id(u"create-if-not-found"), &o.CreateFolderIfNotFound,
                    u"Create left/right Sync folders if they are not found.",
                    u"Korvelan will create left/right sync folders if they are not present.");
        EndGroup();
        BeginTitledVGroup(u"Recycle Bin");
        AddCheckBox(
            Id(u"save-prev-version"), &o.SavePreviousVersion,
            u"Save deleted/replaced files to Recycle Bin, last version only",
            u"If checked then Save files that are deleted or replaced by Korvelan to 'recycle bin' located "
            u"in _krdata_/_saved_ folder. Only the most recent version of the deleted/replaced file is "
            u"saved. If not checked then deleted/replaced files are gone and cannot be recovered.");
        BeginHGroup(Id(u"prev-version"));
        AddCheckBox(
            Id(u"cleanup-prev-version"), &o.CleanupPreviousVersion,
            u"Cleanup _saved_ folder after this many days",
            u"If checked then Remove files that were saved to _krdata_/_saved_ folder, after they spent "
            u"there specified number of days or more. Cleanup occurs after Sync. If not checked, then keep "
            u"files in _krdata_/_saved_ folder forever.");
        AddNumEditWithSpin(
            Id(u"days-prev-version"), new CEditStorage(u"days-prev-version", &o.SaveDaysPreviousVersion),
            CNerUITextID(),
            u"Keep Previous Versions of deleted/replaced files in folder _krdata_/_saved_ for this "
            u"many days",
            0, 1000);
        EndGroup();
        AddCheckBox(
            Id(u"save-past-versions"), &o.SavePastVersions,
            u"Save deleted/replaced files to History folder, multiple versions",
            u"If checked then Save files that are deleted or replaced by Korvelan to _krdata_/_history_ "
            u"folder. Multiple versions are saved. Every time Korvelan is about to rewrite or delete a file, "
            u"it is saved to _krdata_/_history_ folder with timestamp added to its name. If not checked "
            u"then history is not saved.");
        BeginHGroup(Id(u"past-version"));
        AddCheckBox(
            Id(u"cleanup-past-versions"), &o.CleanupPastVersions,
            u"Cleanup _history_ folder after this many days",
            u"If checked then Remove files that are saved to _krdata_/_history_ folder, after they spent "
            u"there specified number of days or more. Cleanup occurs after Sync. If not checked, then keep "
            u"files in _krdata_/_history_ folder forever.");
        AddNumEditWithSpin(
            Id(u"days-past-versions"), new CEditStorage(u"days-past-versions", &o.SaveDaysPastVersions),
            CNerUITextID(),
            u"Keep Past Versions of deleted/replaced files in folder _krdata_/_history_ for this many "
            u"days",
            0, 1000);
        EndGroup();
        SetValueWhenEquals(Id(u"save-prev-version"), CNerUIVariant(false), Id(u"save-past-versions"),
                           CNerUIVariant(true));
        SetValueWhenEquals(Id(u"save-past-versions"), CNerUIVariant(false), Id(u"save-prev-version"),
                           CNerUIVariant(true));
        DisableWhenAllFalse(Id(u"days-prev-version"), Ids(u"cleanup-prev-version"));
        DisableWhenAllFalse(Id(u"days-past-versions"), Ids(u"cleanup-past-versions"));
        EndGroup();
        BeginVGroup();
        AddNumEditWithSpin(
            Id(u"reconnect"), new CEditStorage(u"reconnect", &o.ReconnectSeconds),
            u"Total seconds for Reconnect attempts",
            u"Total number of seconds allowed for Reconnect attempts for each file system operation "
            u"that fails on Connectivity error",
            0, 30000);
        SetCaptionPlacement("reconnect");
        EndGroup();
        const char16_t* threads =
            u"If checked, run this many threads in parallel on Sync. This may speed up sync "
            u"with file systems that have high latency and allow several connections to work "
            u"in parallel";
        BeginVGroup();
        BeginHGroup(Id(u"multi-worker"));
        AddCheckBox(Id(u"run-parallel-threads"), &o.SyncParallelThreads,
                    u"Run Parallel Threads in Sync, this many:", threads);
        AddNumEditWithSpin(Id(u"worker-threads"), new CEditStorage(u"worker-threads", &o.WorkerThreads),
                           CNerUITextID(), threads, 0, 99);
        DisableWhenAllFalse(Id(u"worker-threads"), Ids(u"run-parallel-threads"));
        EndGroup();
        EndGroup();
        BeginTitledVGroup(u"Speed limit");
        AddNumEditWithSpin(
            Id(u"down-speed-limit"), new CEditStorage(u"down-speed-limit", &o.SpeedLimit),
            u"File Copy Speed Limit in KByte/s",
            u"Slow down file copy (upload or download) if average Download/Upload file copy speed "
            u"exceeds this value specified in Kbytes / second. 0 means No Limit. 100 means 100 "
            u"Kbytes/sec or approx 1 Mbit/sec",
            0, 100000);
        SetCaptionPlacement("down-speed-limit");
        EndGroup();
        BeginTitledVGroup(u"Time limit");
        BeginHGroup(Id(u"maxruntime"));
        AddCheckBox(Id(u"maxruntime-bool"), &o.LimitRunTime, u"Max Time To Run (min)",
                    u"Max Time To Run (min)");
        AddEditBox(
            Id(u"maxruntime-int"), new CEditStorage(u"maxruntime-int", &o.MaxTimeToRun), CNerUITextID(),
            u"If job runs longer than the specified time (in min), it will be stopped. 0 means no limit");
        DisableWhenAllFalse(Id(u"maxruntime-int"), Ids(u"maxruntime-bool"));
        EndGroup();
        EndGroup();
        BeginTitledVGroup(u"After Job Finish");
        AddCheckBox(Id(u"auto-shutdown"), &o.ShutdownAfterRun, u"Shutdown After Job Finished",
                    u"Shutdown this Computer, After this Job has Finished without errors");
        EndGroup();
        AddSelect(Id(u"balloon-msg"), &o.ShowBalloon, u"Display balloon messages:",
                  u"Choose when to display notification messages in Korvelan system tray icon",
                  Items({u"Never", u"On Conflicts and Errors", u"On Changes and Sync"}));
        SetCaptionPlacement("balloon-msg");
        EndGroup();
    }

    CStringW m_sSheet;
    CKrFiltersPane* m_pPane = nullptr;
};

class JobOptionsDump : public NER::gui::test::GuiTest {
protected:
    // The registry hives (the policies, the manual's address) are this test's own.
    jobstest::Profile m_profile;

    void SetUp() override {
        GuiTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        m_previousTranslator = GetTextIDTranslator();
        SetTextIDTranslator(&Translate);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1100, 900});
        Pump();
    }
    void TearDown() override {
        if (m_owner != nullptr)
            DestroyWindow(m_owner);
        GuiTest::TearDown();
        SetTextIDTranslator(m_previousTranslator);
    }
    // The dialog's dump; its pixels as a PNG of that name in the folder $KR_TEST_SHOTS names, when set.
    template <class T>
    std::string ShownDump(T* pDialog, const std::string& shot) {
        CNerRefPtr<T> hold(pDialog);
        const std::vector<NER::gui::NerSurfaceId> before = m_backend.GetSurfaceIds();
        HWND h = pDialog->CreateModeless(m_owner);
        EXPECT_NE(nullptr, h);
        Pump();
        if (const char* shots = std::getenv("KR_TEST_SHOTS"))
            for (NER::gui::NerSurfaceId id : m_backend.GetSurfaceIds())
                if (std::find(before.begin(), before.end(), id) == before.end()) {
                    Shoot(id, std::string(shots) + "/" + shot);
                    break;
                }
        std::string dump = DumpOf(pDialog->GetRootGroup()->GetElement());
        DestroyWindow(h);
        Pump();
        return dump;
    }
    static void Shoot(NER::gui::NerSurfaceId id, const std::string& path) {
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px))
            return;
        NER::gui::NerSurfacePixelsLock hold;
        NER::gui::NerImage image;
        image.width = px.width;
        image.height = px.height;
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x) {
                const uint8_t* p = px.data + static_cast<size_t>(y) * px.stride + x * 4;
                image.argb.push_back(0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
            }
        NER::gui::WritePngFile(image, path);
    }
    HWND m_owner = nullptr;
    NerUITextIDTranslator m_previousTranslator = nullptr;
};

TEST_F(JobOptionsDump, OnGeneralAndOnFiltersEqualsTheDescribedForm) {
    struct Case {
        const char* what;
        int sheet;
        const char16_t* name;
    };
    for (const Case& c : {Case{"General", 0, u"General sheet"}, Case{"Filters", 1, u"Filters sheet"}}) {
        SCOPED_TRACE(c.what);
        NER::CSyncJob job;
        NER::CJobOptions& o = job.GetOptions();
        o.Name = u"Photos";
        o.Direction = 1;
        o.SavePastVersions = true;
        o.SavePreviousVersion = false;
        o.SaveDaysPastVersions = 14;
        o.LimitRunTime = true;
        o.MaxTimeToRun = 90;
        o.ShowBalloon = 2;
        o.Filters.Included.AddTail(CStringW(u"*.jpg"));
        o.Filters.Excluded.AddTail(CStringW(u"~*"));
        o.Filters.ExcludeSystem = true;
        NER::CJobOptions copy = o;
        const std::string got =
            ShownDump(new CJobOptionsDlg2(&job, c.sheet), std::string("job-options-") + c.what + ".png");
        const std::string want =
            ShownDump(new CDescribedForm(copy, c.name), std::string("described-") + c.what + ".png");
        EXPECT_EQ(want, got);
        if (const char* keep = std::getenv("KR_TEST_DUMPS"); keep != nullptr && want != got) {
            std::ofstream(std::string(keep) + "/want-" + c.what + ".html") << want;
            std::ofstream(std::string(keep) + "/got-" + c.what + ".html") << got;
        }
        EXPECT_NE(std::string::npos, got.find("Backup Left to Right (1-way)"));
    }
}

} // namespace
