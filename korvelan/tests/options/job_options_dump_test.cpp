// The job options dialog's element dump, on each of its seven sheets, equals the dump of a form
// this test builds from the dialog's description: the selector with its seven sheets, each
// sheet's groups, fields, captions, help texts, ranges, converters and rules, the Filters sheet's
// text and pane, the side sheets (a local folder with its file-system box, a cloud bucket without
// it and with the safe-copy box disabled), the layout settings, and the two rows of links and
// buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/options/job-options-dlg.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIImage.h"

namespace {

using korvelantest::DumpOf;
using korvelantest::S;
using korvelantest::Translate;

// Wraps one field id in the array that DisableWhenAllFalse takes. With a single entry, "all false"
// comes down to that one box being unchecked, as with days-prev-version following
// cleanup-prev-version.
CNerArray<CNerUIVariant> Ids(const char16_t* id) {
    CNerArray<CNerUIVariant> ids;
    ids.Add(CNerUIVariant(id));
    return ids;
}

// Numbers the texts from 0 in the order given, and that number is the value stored in the option.
// Order is therefore part of the data: with the job type texts, Direction = 1 selects "Backup Left
// to Right (1-way)". Inserting a text in the middle would shift the meaning of the values behind
// it. The items carry no help text of their own.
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
    // Builds the whole form at once: style rules first, then the selector, the seven sheets and
    // the two button rows. The fields are given addresses inside o, so o has to outlive the form.
    // pszSheet must be one of the names in the table below, because the visibility rules compare
    // the selector's value with those names.
    CDescribedForm(NER::CJobOptions& o, const char16_t* pszSheet) : m_sSheet(pszSheet) {
        SetTitle(u"[Photos] Options");
        SetInitialSize(650, 650);
        m_bCaptionAfterInput = true;
        CNerUIStyleSheet& sheet = GetStyleSheet();
        // The form takes the dialog's whole height, so its sheets scroll inside it.
        sheet.BeginRule("the_form")
            .SetMinSize(500, 400)
            .SetFontCodepage(1252)
            .Set(NerUIProp::CellHeightLengthMode, 2)
            .Set(NerUIProp::CellHeightLengthValue, 0);
        // Scrolling belongs to the group with id "Sheets", which surrounds the seven sheets but
        // not the selector, so the selector stays in place while a long sheet moves. Sideways
        // scrolling is switched off.
        sheet.BeginRule("Sheets").Set(NerUIProp::VScroll, true).Set(NerUIProp::HScroll, false);
        // One padding for five sheets and the filter pane. The two side sheets, grp_side_sheet-0
        // and grp_side_sheet-1, are not in this list and get no such rule here.
        for (const char* g : {"grp_general_sheet", "grp_filters_sheet", "grp_auto_sheet", "grp_scripts_sheet",
                              "grp_advanced_sheet", "filters_pane"})
            sheet.BeginRule(g).SetPadding4(0, 6, 0, 6);
        // These two ids are the horizontal groups holding a cleanup box and its days field on the
        // General sheet. The left padding indents each row under the save box it belongs to.
        sheet.BeginRule("prev-version").Set(NerUIProp::PaddingLeft, 20);
        sheet.BeginRule("past-version").Set(NerUIProp::PaddingLeft, 20);
        sheet.BeginRule("main_buttons").SetPadding(9, 6).SetFontCodepage(1252);
        // These calls form one nested selector: the input element somewhere below the field
        // maxruntime-int. The digit filter and the width therefore touch that input alone and
        // leave its caption and the other fields as they are.
        sheet.BeginRule("maxruntime-int");
        sheet.DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_INPUT").NumbersOnly().SetMinWidthChars(4);

        // This outer vertical group stacks the_form above the button rows. Inside the_form the
        // selector and the sheets container stand side by side, because that group is horizontal.
        BeginVGroup();
        BeginHGroup(CNerUIVariant(u"the_form"));
        CItems sheets;
        // The name is the value the selector stores and the ShowWhenEquals calls below compare
        // with; the title is the text on display. The row order matches the sheet numbers 0 to 6
        // that the test passes to the real dialog, so rows, numbers and names have to change
        // together.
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
        // The selector is bound to m_sSheet, which the constructor has already filled, so the form
        // opens on the requested sheet without a separate selection step.
        AddListSelector(CNerUIVariant(u"sheet selector"), &m_sSheet, CNerUITextID(), CNerUITextID(), sheets);
        BeginVGroup(CNerUIVariant(u"sheets container"));
        BeginGroup(CNerUIVariant(u"Sheets"), false, CNerUITextID(), true, true);
        // A sheet is first built as a named group, then tied to the selector. All seven are built
        // whichever one is shown, so the rule decides visibility and not existence. This also lets
        // rules on one sheet refer to fields on another.
        General(o);
        ShowWhenEquals(CNerUIVariant(u"grp_general_sheet"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"General sheet"));
        BeginVGroup(CNerUIVariant(u"grp_filters_sheet"));
        AddStatic(u"Choose files to be included or excluded from synchronization.");
        // The filter pane is a ready-made element and not a set of bound fields, so it gets its
        // data through Load, before it is placed in the group under the id its padding rule names.
        m_pPane = new CKrFiltersPane(false, true);
        m_pPane->Load(o.Filters);
        AddElement(CNerUIVariant(u"filters_pane"), m_pPane);
        EndGroup();
        ShowWhenEquals(CNerUIVariant(u"grp_filters_sheet"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"Filters sheet"));
        Auto(o);
        ShowWhenEquals(CNerUIVariant(u"grp_auto_sheet"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"Auto sheet"));
        Scripts(o);
        ShowWhenEquals(CNerUIVariant(u"grp_scripts_sheet"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"Scripts sheet"));
        Advanced(o);
        ShowWhenEquals(CNerUIVariant(u"grp_advanced_sheet"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"Advanced sheet"));
        // The left side is a local folder, the right one a bucket of a cloud store.
        Side(o.Side1.m_Eff_Opts, 0, true, true);
        ShowWhenEquals(CNerUIVariant(u"grp_side_sheet-0"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"Left Side"));
        // The bucket side is built without the file system group and with the safe-copy box
        // disabled. These flags are written out here and not worked out from the address, so they
        // must agree with the addresses the test gives Side1 and Side2.
        Side(o.Side2.m_Eff_Opts, 1, false, false);
        ShowWhenEquals(CNerUIVariant(u"grp_side_sheet-1"), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(u"Right Side"));
        // The three calls close "Sheets", "sheets container" and "the_form" in that order. What
        // follows lands in the outer vertical group, below the form. One call fewer would put the
        // buttons next to the sheets inside the form.
        EndGroup();
        EndGroup();
        EndGroup();

        // Both rows carry the id main_buttons, so the single style rule of that name gives both
        // their padding. The spacers need ids of their own, space-1 and space-0.
        BeginHGroup(CNerUIVariant(u"main_buttons"));
        Link(u"link to program options", u"Open Program Options");
        AddElement(CNerUIVariant(u"space-1"), new CNerUISpace());
        EndGroup();
        BeginHGroup(CNerUIVariant(u"main_buttons"));
        Link(u"link to manual", u"Detailed Help");
        AddElement(CNerUIVariant(u"space-0"), new CNerUISpace());
        // Save has a generated id where Cancel has the fixed IDCANCEL. The same id has to go into
        // ClassForId and into RegisterField, so it is kept in a variable.
        CNerUIVariant save = NewUniqueId();
        // The button is put together by hand because it needs steps that the AddButton call for
        // Cancel does not show: its own class, a registration without bound storage, and the
        // default-button property. Caption and tooltip are set before the field is registered.
        CNerRefPtr<CNerFormButton> pSave(NerFormCreateButton(ClassForId(save)));
        pSave->SetCaption(u"Save");
        pSave->SetTooltip(u"Save values and close the dialog");
        RegisterField(save, nullptr, pSave, pSave->GetValueInterface(), nullptr, pSave->GetElement(), false);
        pSave->GetButton()->SetProperty(NerUIProp::Default, true);
        OnClick(pSave->GetButton());
        OnClick(AddButton(IDCANCEL, u"Cancel", u"Close the dialog without saving values")->GetButton());
        EndGroup();
    }

    // Makes a link field by hand in the same way as the Save button, but with no value interface,
    // since a link holds no value. The picture part is hidden, so the caption alone is seen, and
    // the tooltip is set to an empty string. The click handler goes on the link's pane.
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
        // A new handler object is made for each element and bound to this form, so a handler must
        // not be called after the form is gone.
        pElement->AddEventHandler(NerUIEvent::Click, new NER::CNerSimpleEventHandlerT<CDescribedForm>(
                                                         this, &CDescribedForm::Clicked));
    }
    // Has no work to do: the test shows the form and dumps it without clicking anything. It exists
    // so that the handlers have a target.
    bool Clicked() { return false; }

    // Builds the General sheet as one vertical group with smaller groups inside. Rules that join
    // two fields are added once both fields exist.
    void General(NER::CJobOptions& o) {
        auto Id = [](const char16_t* s) { return CNerUIVariant(s); };
        BeginVGroup(Id(u"grp_general_sheet"));
        BeginTitledVGroup(u"Job type and File deletions");
        // The stored value is the position in the list: 0 is two-way, 1 is left to right, 2 is
        // right to left. Rules here and on the Advanced sheet test for 0, so the two-way entry has
        // to stay first.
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
        // For a two-way job the box is both greyed out and forced on, matching its help text,
        // which says OFF is not allowed there. Disabling alone could leave an unchecked value
        // behind, and setting the value alone would let the user clear it again. With the test's
        // Direction of 1 neither rule applies.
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
        // The group's id is what links this row to the indenting style rule in the constructor;
        // renaming one without the other loses the indent.
        BeginHGroup(Id(u"prev-version"));
        AddCheckBox(
            Id(u"cleanup-prev-version"), &o.CleanupPreviousVersion,
            u"Cleanup _saved_ folder after this many days",
            u"If checked then Remove files that were saved to _krdata_/_saved_ folder, after they spent "
            u"there specified number of days or more. Cleanup occurs after Sync. If not checked, then keep "
            u"files in _krdata_/_saved_ folder forever.");
        // The storage object connects an integer option to a text input, here with a range of 0 to
        // 1000 days. The field has no caption because the check box in front of it already reads
        // as the start of the sentence.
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
        // Same pattern as the days field for the recycle bin. The test stores 14 here, so the dump
        // has a visible number to compare.
        AddNumEditWithSpin(
            Id(u"days-past-versions"), new CEditStorage(u"days-past-versions", &o.SaveDaysPastVersions),
            CNerUITextID(),
            u"Keep Past Versions of deleted/replaced files in folder _krdata_/_history_ for this many "
            u"days",
            0, 1000);
        EndGroup();
        // The two save boxes exclude each other: turning one on clears the other. Both may be off,
        // which means no copies are kept. The test starts with history on and recycle bin off, a
        // state that neither rule has to change.
        SetValueWhenEquals(Id(u"save-prev-version"), CNerUIVariant(false), Id(u"save-past-versions"),
                           CNerUIVariant(true));
        SetValueWhenEquals(Id(u"save-past-versions"), CNerUIVariant(false), Id(u"save-prev-version"),
                           CNerUIVariant(true));
        // The days fields depend on the cleanup boxes and not on the save boxes above them. A days
        // field therefore stays editable while its cleanup box is checked, whatever the save box
        // says.
        DisableWhenAllFalse(Id(u"days-prev-version"), Ids(u"cleanup-prev-version"));
        DisableWhenAllFalse(Id(u"days-past-versions"), Ids(u"cleanup-past-versions"));
        EndGroup();
        BeginVGroup();
        // This field has its own caption, unlike the days fields, as no check box stands in front
        // of it.
        AddNumEditWithSpin(
            Id(u"reconnect"), new CEditStorage(u"reconnect", &o.ReconnectSeconds),
            u"Total seconds for Reconnect attempts",
            u"Total number of seconds allowed for Reconnect attempts for each file system operation "
            u"that fails on Connectivity error",
            0, 30000);
        SetCaptionPlacement("reconnect");
        EndGroup();
        // One text serves both the check box and the number next to it, so the help is the same
        // wherever the pointer rests in the row.
        const char16_t* threads =
            u"If checked, run this many threads in parallel on Sync. This may speed up sync "
            u"with file systems that have high latency and allow several connections to work "
            u"in parallel";
        BeginVGroup();
        BeginHGroup(Id(u"multi-worker"));
        AddCheckBox(Id(u"run-parallel-threads"), &o.SyncParallelThreads,
                    u"Run Parallel Threads in Sync, this many:", threads);
        // The thread count accepts 0 to 99 and is greyed out by the rule below while the check box
        // is off.
        AddNumEditWithSpin(Id(u"worker-threads"), new CEditStorage(u"worker-threads", &o.WorkerThreads),
                           CNerUITextID(), threads, 0, 99);
        DisableWhenAllFalse(Id(u"worker-threads"), Ids(u"run-parallel-threads"));
        EndGroup();
        EndGroup();
        BeginTitledVGroup(u"Speed limit");
        // The number is in kilobytes per second, and 0 switches the limit off. The help's example
        // works out as 100 x 8 = 800 kilobits per second, which it rounds to 1 Mbit.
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
        // A plain edit box with no range or spin control. What keeps it numeric is the
        // maxruntime-int style rule set in the constructor. The test stores 90 with the limit
        // switched on, so the field is enabled in the dump.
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
        // Stored by position again: the test's ShowBalloon value of 2 selects "On Changes and
        // Sync".
        AddSelect(Id(u"balloon-msg"), &o.ShowBalloon, u"Display balloon messages:",
                  u"Choose when to display notification messages in Korvelan system tray icon",
                  Items({u"Never", u"On Conflicts and Errors", u"On Changes and Sync"}));
        SetCaptionPlacement("balloon-msg");
        EndGroup();
    }

    // The trigger boxes: 0 unchecked; 1, 2 and 3 checked; a checked box reads 2.
    static CNerFormItemValueMap* Trigger() {
        // Maps the stored trigger number to a check box state. Three numbers mean checked, so the
        // way back is ambiguous; a checked box reads 2, the last of the three pairs added. Keep
        // that order, because the rules in Auto compare with 2. A stored 1 or 3 also shows as
        // checked, and the test uses both.
        auto* map = new CNerFormItemValueMap();
        map->AddPair(CNerUIVariant(1), CNerUIVariant(true));
        map->AddPair(CNerUIVariant(3), CNerUIVariant(true));
        map->AddPair(CNerUIVariant(2), CNerUIVariant(true));
        map->AddPair(CNerUIVariant(0), CNerUIVariant(false));
        return map;
    }
    // Sets a minimum width on the input below the named field only, so the caption of that field
    // is not widened with it.
    void MinChars(const char* key, int n) {
        CNerUIStyleSheet& sheet = GetStyleSheet();
        sheet.BeginRule(key);
        sheet.DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_INPUT").SetMinWidthChars(n);
    }

    // Builds the Auto sheet in three stages: style rules for its small fields, then the groups and
    // fields, then the rules that join them. The joining rules come last because they reach across
    // groups; several triggers depend on "unattended", which is added after them.
    void Auto(NER::CJobOptions& o) {
        auto Id = [](const char16_t* s) { return CNerUIVariant(s); };
        CNerUIStyleSheet& sheet = GetStyleSheet();
        for (const char* k : {"auto-on-file-change-delay", "auto-on-start-delay", "auto-periodically-hour",
                              "auto-periodically-minute"})
            MinChars(k, 4);
        sheet.BeginRule("auto-on-file-change-delay-sectext").SetWidth(40);
        sheet.BeginRule("auto-on-start-delay-sectext").SetWidth(40);
        // ChildStep limits this rule to a caption directly below the minute field, where the other
        // rules here use DescendantStep and reach any depth.
        sheet.BeginRule("auto-periodically-minute");
        sheet.ChildStep();
        sheet.BeginRule("NERFORM_FIELD_CAPTION").SetWidth(42);
        // These ids belong to empty static texts placed between a check box and the controls after
        // it. They get the same length mode for width as the_form gets for height, so they take up
        // the spare room in the row and push the delay, hour and button controls to its far end.
        for (const char* k : {"auto-on-file-change-flexy", "auto-on-start-flexy", "auto-periodically-flexy",
                              "auto-on-schedule-flexy"})
            sheet.BeginRule(k).Set(NerUIProp::CellWidthLengthMode, 2).Set(NerUIProp::CellWidthLengthValue, 0);
        // Three characters are enough for the highest percentage, 100. The rule restricts length
        // and digits but sets no upper value, so 999 can still be typed.
        sheet.BeginRule("limit-changes-val");
        sheet.DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_INPUT").NumbersOnly().SetMaxTextLength(3).SetMinWidthChars(2);
        sheet.BeginRule("mins-for-locks");
        sheet.DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_INPUT").NumbersOnly().SetMinWidthChars(4);

        // One converter is shared by the six trigger boxes. The smart pointer keeps a reference
        // while the map is passed to each of them, so it is not lost between calls.
        CNerRefPtr<CNerFormItemValueMap> trigger(Trigger());
        const char16_t* delayHelp =
            u"Delay Job start by this many seconds, after trigger for job start has been detected.";
        BeginVGroup(Id(u"grp_auto_sheet"));
        BeginTitledVGroup(Id(u"grp_auto_opts"), u"Auto Analyze and Sync");
        BeginHGroup(Id(u"auto-on-file-change-grp"));
        AddCheckBox(
            Id(u"auto-on-file-change"), &o.OnFileChangeAction, u"On File Change",
            u"Analyze and Sync this Job when file changes in left or right folder or their subfolders. "
            u"Initially Full Analyze is performed, then only changed files/folder are analyzed in an "
            u"incremental manner.",
            trigger);
        AddStatic(Id(u"auto-on-file-change-flexy"), CStringW());
        // The storage name "d" is used for both delay fields, so it does not identify the field.
        // The first argument of AddEditBox does that, and the style and disabling rules go by it.
        AddEditBox(Id(u"auto-on-file-change-delay"), new CEditStorage(u"d", &o.OnFileChangeDelay), u"Delay",
                   delayHelp);
        SetCaptionPlacement("auto-on-file-change-delay");
        AddStatic(Id(u"auto-on-file-change-delay-sectext"), u"sec.");
        EndGroup();
        AddCheckBox(
            Id(u"auto-on-folders-connect"), &o.OnFolderConnectAction, u"On Folders Connect",
            u"Analyze and Sync this Job when both folders of this Job become connected, that is, when the "
            u"folders appear because their disk has been inserted, or because Internet has been "
            u"connected. Also sync on Korvelan start.",
            trigger);
        BeginHGroup(Id(u"auto-on-start-grp"));
        AddCheckBox(Id(u"auto-on-start"), &o.OnStartAction, u"On Korvelan start",
                    u"Analyze and Sync this Job when Korvelan starts.", trigger);
        AddStatic(Id(u"auto-on-start-flexy"), CStringW());
        AddEditBox(Id(u"auto-on-start-delay"), new CEditStorage(u"d", &o.AutoStartDelay), u"Delay",
                   delayHelp);
        SetCaptionPlacement("auto-on-start-delay");
        AddStatic(Id(u"auto-on-start-delay-sectext"), u"sec.");
        EndGroup();
        BeginHGroup(Id(u"auto-periodically-grp"));
        AddCheckBox(Id(u"auto-periodically"), &o.OnTimerAction, u"Periodically (On Timer), every",
                    u"Analyze and Sync this Job every HH hours MM minutes.", trigger);
        AddStatic(Id(u"auto-periodically-flexy"), CStringW());
        // Hours and minutes are two separate options shown in one row. Both follow the same check
        // box through the rules at the end of this method.
        AddEditBox(Id(u"auto-periodically-hour"), new CEditStorage(u"h", &o.TimerIntervalHours), u"hour",
                   CStringW());
        SetCaptionPlacement("auto-periodically-hour", 1);
        AddEditBox(Id(u"auto-periodically-minute"), new CEditStorage(u"m", &o.TimerIntervalMinutes), u"min",
                   CStringW());
        SetCaptionPlacement("auto-periodically-minute", 1);
        EndGroup();
        AddCheckBox(
            Id(u"auto-on-logoff"), &o.OnLogoutAction, u"On Logoff",
            u"Analyze and Sync this Job when you Shut down, Reboot or Logoff your computer. If Windows "
            u"displays 'Program is not responding' message during this Sync, ignore it so that Korvelan "
            u"may complete the synchronization.",
            trigger);
        BeginHGroup(Id(u"auto-on-schedule-grp"));
        AddCheckBox(Id(u"auto-on-schedule"), &o.OnScheduleAction, u"On Schedule",
                    u"Analyze and Sync this Job using schedule specified when you click Configure.", trigger);
        AddStatic(Id(u"auto-on-schedule-flexy"), CStringW());
        // Built by hand like the Save button, but under a fixed id, because a rule below greys it
        // out while the schedule trigger is off. It has no bound storage: pressing it is an
        // action, not a value.
        CNerRefPtr<CNerFormButton> configure(NerFormCreateButton(ClassForId(Id(u"auto-on-schedule-btn"))));
        configure->SetCaption(u"Configure...");
        configure->SetTooltip(
            u"Click to enter Schedule of running this Job. Schedule format is similar to Cron utility.");
        RegisterField(Id(u"auto-on-schedule-btn"), nullptr, configure, configure->GetValueInterface(),
                      nullptr, configure->GetElement(), false);
        OnClick(configure->GetButton());
        EndGroup();
        EndGroup();
        BeginTitledVGroup(Id(u"grp_auto_unattended"), u"Run here in GUI or in Runner Service");
        AddCheckBox(
            Id(u"unattended"), &o.AutoUnattended, u"Run without User Interface (Unattended)",
            u"If checked then Korvelan Runner Service will auto-run this job with no User Interface, in "
            u"Korvelan Runner Service, so it can run even when you are logged out from your Windows "
            u"account. Job is run without user interaction, so you will see job status but not the sync "
            u"tree. Select Job -> Open Left/Right Logs to see the logs. This mode applies to all Auto "
            u"options.");
        EndGroup();
        // Enabled outside a portable profile.
        SetFieldEnabled(Id(u"grp_auto_unattended"), true);
        BeginTitledVGroup(u"Advanced Auto options");
        const char16_t* limitHelp =
            u"Automated Sync is not performed if more than the specified fraction of files in the Job has "
            u"changed. Unusually high number of changed files indicates that something may be wrong and "
            u"manual "
            u"intervention is required. Set to 100% to Sync no matter how big the changes are.";
        BeginHGroup(Id(u"limit-changes"));
        AddCheckBox(Id(u"limit-changes-cap"), &o.LimitChanges, u"Do not Sync if changed files more than",
                    limitHelp);
        // The percentage has no caption; the check box before it and the "%" text after it
        // complete the sentence.
        AddEditBox(Id(u"limit-changes-val"), new CEditStorage(u"l", &o.LimitChangesPercent), CNerUITextID(),
                   limitHelp);
        AddStatic(Id(u"limit-changes-per"), u"%");
        EndGroup();
        const char16_t* locksHelp = u"If checked then in Analyze wait for lock.krl files to be deleted by "
                                    u"another job that set them to "
                                    u"show that it is syncing. Waiting time is 20 minutes by default. If not "
                                    u"checked then produce lock "
                                    u"error if lock files are found during Analyze";
        BeginHGroup(Id(u"wait-locks"));
        AddCheckBox(Id(u"wait-for-locks"), &o.WaitForLocks, u"Wait for Locks to clear, minutes", locksHelp);
        AddEditBox(Id(u"mins-for-locks"), new CEditStorage(u"w", &o.WaitForLocksMinutes), CNerUITextID(),
                   locksHelp);
        EndGroup();
        // Positions give the values once more: 0 leaves the conflict uncopied, 1 and 2 prefer a
        // side, 3 takes the newer file, 4 stops. The test stores 3.
        AddSelect(
            Id(u"autoresolve"), &o.AutoResolveConflicts, u"Automatically resolve conflicts",
            u"Force automatic conflict resolution for jobs that Sync automatically. In non-automated jobs "
            u"all Conflicts result in No Copy if not modified by user. Applies only to 2-way jobs, as 1-way "
            u"jobs do not produce conflicts",
            Items({u"Do Not Copy", u"Left Side Wins", u"Right Side Wins", u"Newer Files Win", u"Stop Sync"}));
        SetCaptionPlacement("autoresolve");
        AddCheckBox(Id(u"rename-losing-file"), &o.RenameLosingFile,
                    u"Conflict Resolution: Rename Losing File, not Delete",
                    u"When automatically resolving a Conflict, rename a file that lost to '<FileName> "
                    u"(Conflicted Copy from <Computer> on <Date>).ext'");
        AddCheckBox(Id(u"autoclear"), &o.AutoClearTree,
                    u"Auto Clear the tree after Analyze/Sync has finished",
                    u"Automatically clear the Changes tree after Analyze/Sync transaction has finished");
        EndGroup();
        EndGroup();

        // The trigger boxes go through the converter and read 0 or 2, so they are compared with
        // off and on. "unattended" is a plain check box without a converter and is compared with
        // true. Comparing a trigger with true, or with a stored 1 or 3, would not match what a
        // checked box reads.
        const CNerUIVariant off(0), on(2), yes(true);
        DisableWhenEquals(Id(u"auto-on-file-change-delay"), Id(u"auto-on-file-change"), off);
        DisableWhenEquals(Id(u"auto-on-file-change-delay-sectext"), Id(u"auto-on-file-change"), off);
        // Watching for file changes makes two other triggers redundant: folder connection and
        // program start are cleared and greyed out. For program start the whole row is disabled,
        // which covers its delay field as well.
        SetValueWhenEquals(Id(u"auto-on-folders-connect"), off, Id(u"auto-on-file-change"), on);
        DisableWhenEquals(Id(u"auto-on-folders-connect"), Id(u"auto-on-file-change"), on);
        // An unattended job cannot keep the start and logoff triggers, so both are cleared and
        // disabled. "autoclear" further down is only disabled by the same box and keeps its value.
        SetValueWhenEquals(Id(u"auto-on-start"), off, Id(u"unattended"), yes);
        DisableWhenEquals(Id(u"auto-on-start"), Id(u"unattended"), yes);
        SetValueWhenEquals(Id(u"auto-on-start"), off, Id(u"auto-on-file-change"), on);
        DisableWhenEquals(Id(u"auto-on-start-delay"), Id(u"auto-on-start"), off);
        DisableWhenEquals(Id(u"auto-on-start-delay-sectext"), Id(u"auto-on-start"), off);
        DisableWhenEquals(Id(u"auto-on-start-grp"), Id(u"auto-on-file-change"), on);
        // The remaining rules grey out a detail field while the box that gives it meaning is off:
        // the interval without the timer, the Configure button without the schedule, the
        // percentage and the minutes without their check boxes.
        DisableWhenEquals(Id(u"auto-periodically-hour"), Id(u"auto-periodically"), off);
        DisableWhenEquals(Id(u"auto-periodically-minute"), Id(u"auto-periodically"), off);
        SetValueWhenEquals(Id(u"auto-on-logoff"), off, Id(u"unattended"), yes);
        DisableWhenEquals(Id(u"auto-on-logoff"), Id(u"unattended"), yes);
        DisableWhenEquals(Id(u"auto-on-schedule-btn"), Id(u"auto-on-schedule"), off);
        DisableWhenAllFalse(Id(u"limit-changes-val"), Ids(u"limit-changes-cap"));
        DisableWhenAllFalse(Id(u"mins-for-locks"), Ids(u"wait-for-locks"));
        DisableWhenEquals(Id(u"autoclear"), Id(u"unattended"), yes);
    }

    // Builds the Scripts sheet: three command fields followed by a legend. The fields share one
    // trimming converter, held by a smart pointer while it is passed around, so blanks around a
    // command or address do not become part of it.
    void Scripts(NER::CJobOptions& o) {
        auto Id = [](const char16_t* s) { return CNerUIVariant(s); };
        CNerRefPtr<CNerFormTrimConverter> trim(new CNerFormTrimConverter());
        BeginVGroup(Id(u"grp_scripts_sheet"));
        BeginTitledVGroup(u"Calling Programs and Sending E-mails");
        AddEditBox(
            Id(u"pre-analyze-action"), new CEditStorage(u"p", &o.PreAnalyzeScriptOrEmail), u"Pre analyze:",
            u"If E-mail address then send log to this e-mail before Analyze starts (using server in Tools "
            u"-> Program Options -> Connect). If program name with parameters, run this Program before "
            u"Analyze starts",
            trim);
        AddEditBox(
            Id(u"post-analyze-action"), new CEditStorage(u"p", &o.PostAnalyzeScriptOrEmail),
            u"Post analyze with no changes:",
            u"If E-mail address then send Analyze log to this e-mail when Analyze finishes with No Changes "
            u"(using server in Tools -> Program Options -> Connect). If program name with arguments, run "
            u"this Program when Analyze finishes with No Changes.",
            trim);
        AddEditBox(
            Id(u"post-sync-action"), new CEditStorage(u"p", &o.PostSyncScriptOrEmail), u"Post sync:",
            u"If E-mail address then send Sync log to this e-mail when Sync (with Changes) finishes (using "
            u"server in Tools -> Program Options -> Connect). If program name with arguments, run this "
            u"Program when Sync (with Changes) finishes",
            trim);
        // The legends hold line breaks and need the multiline property to show them as separate
        // lines. The heading between the two legends is a single line and is added without it.
        auto lines = [](CNerFormStatic* p) { p->GetTextElement()->SetProperty(NerUIProp::Multiline, true); };
        lines(AddStatic(
            Id(u"custom-script-legend"),
            u"\n'errors: ' prefix: run/email only if errors occur\n'nowait: ' prefix: do not wait for "
            u"program to finish\n'noattach: ' prefix: do not attach log file to email\n"
            u"reports@example.com: Email text with variables -- send custom email\n"));
        AddStatic(Id(u"custom-var-capt"), u"Variables can be used in program/email arguments:");
        lines(AddStatic(
            Id(u"custom-var-legend"),
            u"%JOBNAME%\tjob name\n%RESULT%\tresult: empty for ok or 'error message'\n%LOGPATH%\tlog file "
            u"path\n%LF% %RF%\tleft or right folder\n%LF_ACT%\tleft folder resolved\n%RF_ACT%\tright folder "
            u"resolved\n%CHANGED%\tnumber of Changed Items in Post-Analyze\n%ERRORS%\tnumber of Errors in "
            u"Post-Analyze or Post-Sync\n%CONFLICTS%\tnumber of Conflicts in Post-Analyze or Post-Sync\n"
            u"%SYNCOK%\tnumber of Synced-OK items in Post-Sync\n%SYNCCHG%\tnumber of Synced-OK file changes "
            u"in Post-Sync\n%TSTART%\ttime started\n%TFINISH%\ttime finished\n%TELAPSED%\trun duration in "
            u"min"));
        EndGroup();
        EndGroup();
    }

    // Builds the Advanced sheet. Most of it is plain check boxes; the exceptions are the link
    // choice, whose entries need their own help texts, and the move options, which depend on the
    // job type from the General sheet.
    void Advanced(NER::CJobOptions& o) {
        auto Id = [](const char16_t* s) { return CNerUIVariant(s); };
        BeginVGroup(Id(u"grp_advanced_sheet"));
        BeginTitledVGroup(u"Sync");
        AddCheckBox(
            Id(u"copy-create-time"), &o.CopyCreateTime, u"Copy File Creation Time",
            u"If checked then Copy File creation and modification time. If not checked then copy only "
            u"file modification time. Available only in Windows file system");
        AddCheckBox(Id(u"copy-attrs"), &o.CopyAttrs, u"Copy Attributes",
                    u"Copy Hidden, System, ReadOnly, Archive attributes, works only from Windows to Windows");
        AddCheckBox(Id(u"copy-owner"), &o.CopyOwner, u"Copy Owner",
                    u"Copy File/Folder Owner. Works only in NTFS to NTFS job or Mac to Mac job.");
        AddCheckBox(
            Id(u"copy-acl"), &o.CopyACL, u"Copy ACL",
            u"Copy Access Control Lists when file or folder is copied. Copies DACL (but not SACL), works "
            u"only in NTFS to NTFS syncs, files/folders must be in the same NT domain.");
        AddCheckBox(
            Id(u"move-mode"), &o.DeleteSourceAfterCopy, u"Move Mode: Delete Source after Copy",
            u"1-way jobs: Delete source files after successfully copying them to the destination folder. "
            u"This effectively Moves files from Source folder to Destination folder.");
        AddCheckBox(
            Id(u"move-delete-empty-folders"), &o.DeleteEmptyFoldersMove,
            u"Move Mode: Delete Empty Folders after Copy",
            u"Delete Empty Folders in Move Mode: if source folder becomes empty after sync then delete it");
        AddCheckBox(
            Id(u"copy-locked"), &o.CopyLockedFiles, u"Copy locked files using VSS snapshots",
            u"Use Volume Shadow Service to copy from files locked by another process. Not available on "
            u"Windows 2000.  Requires 64-bit Korvelan version on 64-bit systems");
        AddCheckBox(
            Id(u"uber-unlocked-mode"), &o.UberUnlockedUpload,
            u"Uber-unlocked mode: source files may be deleted during upload",
            u"On: Source files may be deleted or moved during upload, they are not locked in any way. "
            u"Off: Use operating system unlocked mode for uploads, it still locks source files against "
            u"move or delete.");
        EndGroup();
        BeginTitledVGroup(u"Analyze");
        AddElement(Id(u"separator-6"), new CNerUISpace());
        AddCheckBox(
            Id(u"detect-moves-renames"), &o.DetectMovesAndRenames,
            u"Detect File and Folder Moves and Renames",
            u"On: File and Folder Moves and Renames are detected and executed as such. Off: File Moves "
            u"and Renames are performed as new file copy and old file delete.");
        AddCheckBox(
            Id(u"est-req-space"), &o.EstimateRequiredSpace, u"Estimate disk space required for Sync",
            u"If checked then Compute how much free disk space is needed to complete the Sync. Keep it On "
            u"for jobs that write to drives with limited free space. Turn it Off for jobs that are "
            u"unlikely to overflow disks, because free space is plentiful on both sides");
        AddCheckBox(
            Id(u"compare-all-checksum"), &o.CompareMD5crc, u"Compare Checksums of All Files (slow)",
            u"If checked then Compare CheckSums of all file bodies (even if file size and mod time is the "
            u"same); after Syncing each file compare CheckSums of Source and Destination file to make "
            u"sure that file has copied with no errors. If not checked then compare only file size and "
            u"file modification time to determine whether files have changed, no verification of file "
            u"copy after Sync. This option makes Sync slower but it guarantees that file bodies are the "
            u"same (per CheckSum)");
        EndGroup();
        BeginTitledVGroup(u"Symbolic links and Junctions:");
        // Filled by hand because Items gives its entries no help text, while each of these needs
        // one. The values are explicit, so here the stored number does not depend on the order.
        // The test's LinksOption of 2 selects "Drill down".
        CItems links;
        links.Add(
            CNerFormItem(CNerUIVariant(0), u"Ignore",
                         u"If selected, Korvelan ignores Symbolic Links and Junctions to files and folders"));
        links.Add(
            CNerFormItem(CNerUIVariant(1), u"Copy as is",
                         u"If selected, Korvelan copies Links to the same links on the destination side. "
                         u"Note that the copied links may be pointing to files that did not copy, because "
                         u"they were outside of the copied folder tree"));
        links.Add(
            CNerFormItem(CNerUIVariant(2), u"Drill down",
                         u"If selected, Korvelan drills down Links. That is, a link to folder will be copied "
                         u"as its target folder and link to file will be copied as its target file. Note "
                         u"that the file duplication may occur, as more than one link may point to one file "
                         u"on the source side"));
        AddRadioGroup(Id(u"folder-links"), &o.LinksOption, CNerUITextID(), false, CNerUITextID(), links);
        EndGroup();
        EndGroup();
        // "dir" is on the General sheet, but all sheets are part of one form, so its id can be
        // used here. Two-way jobs have no single source side to delete from, hence the test for 0.
        DisableWhenEquals(Id(u"move-mode"), Id(u"dir"), CNerUIVariant(0));
        // Deleting emptied folders makes sense only in move mode, so it is greyed out and cleared
        // together when that is off. The test has a one-way job with move mode on, so both boxes
        // stay enabled.
        DisableWhenEquals(Id(u"move-delete-empty-folders"), Id(u"move-mode"), CNerUIVariant(false));
        SetValueWhenEquals(Id(u"move-delete-empty-folders"), CNerUIVariant(false), Id(u"move-mode"),
                           CNerUIVariant(false));
    }

    // Builds the sheet for one side; n is 0 for left and 1 for right. The sheet exists twice in
    // the same form, so each id ends in the side's digit: "compare-md5-" becomes "compare-md5-1"
    // on the right. Values of n other than 0 and 1 would overrun the password arrays.
    void Side(KrFolderOptions& f, int n, bool bFileSystemBox, bool bSafeCopyApplies) {
        const CStringW d = n == 0 ? u"0" : u"1";
        auto Id = [&d](const char16_t* prefix) { return CNerUIVariant(CStringW(prefix) + d); };
        // Style rules take narrow strings, so the class name is built as wide text and converted
        // to UTF-8. For each password field two rules follow, one for the caption and one for the
        // input, and only the input is masked.
        for (const char16_t* prefix : {u"encr-pwd1-", u"encr-pwd2-"}) {
            const CStringA cls = NER::NerWideToUtf8(CStringW(prefix) + d);
            SetCaptionPlacement(cls.GetString());
            // The selector is continued over two statements. That works because GetStyleSheet
            // returns a reference to the form's one sheet, so the second BeginRule carries on from
            // the DescendantStep before it.
            GetStyleSheet().BeginRule(cls.GetString()).DescendantStep();
            GetStyleSheet().BeginRule("NERFORM_FIELD_CAPTION").FillWidth();
            GetStyleSheet().BeginRule(cls.GetString()).DescendantStep();
            GetStyleSheet().BeginRule("NERFORM_FIELD_INPUT").FillWidth().Password();
        }
        // The option holds the password as UTF-8 while the edit boxes work on wide strings, so the
        // form keeps converted copies. They are members and not locals because the boxes are given
        // their addresses. Both start equal, so the repeat field matches from the beginning.
        m_sPassword1[n] = NER::NerUtf8ToWide(f.sPasswdPlain);
        m_sPassword2[n] = m_sPassword1[n];
        BeginVGroup(Id(u"grp_side_sheet-"));
        BeginTitledVGroup(u"What Makes Files Differ");
        AddStatic(u"(x) Compare File Size and Mod Time");
        AddCheckBox(Id(u"compare-md5-"), &f.bCompareCheckSums, u"Compare Checksums when needed (slower)",
                    u"Checked: If Analyze sees that file size did not change on this side but file modification "
                    u"time has changed then Compare CheckSums of files bodies, to verify whether the file has "
                    u"indeed changed; after Syncing a file Compare CheckSums of Source and Destination file to "
                    u"be sure that file has copied correctly. Un-checked: compare only file size and file "
                    u"modification time to determine whether file has changed on this side, no verification of "
                    u"file copy after Sync.");
        AddCheckBox(Id(u"compare-attrs-"), &f.bCompareAttrs, u"Compare Attributes",
                    u"If Analyze sees that file body did not change on this side but Attributes of this file "
                    u"changed then declare Attributes-only change on this side. Works only in NTFS to NTFS "
                    u"syncs");
        AddCheckBox(Id(u"compare-owner-"), &f.bCompareOwner, u"Compare Owner",
                    u"If Analyze sees that file body did not change on this side but File Owner of this file "
                    u"has changed then declare Owner-only change on this side.");
        AddCheckBox(Id(u"compare-acl-"), &f.bCompareACL, u"Compare ACL (slow)",
                    u"If Analyze sees that file body did not change on this side but ACL of this file has "
                    u"changed then declare ACL-only change on this side. Works only in NTFS to NTFS syncs, "
                    u"files/folders must be in the same NT domain");
        EndGroup();
        BeginTitledVGroup(u"Exotic Options (do not change)");
        AddCheckBox(Id(u"nokrdata-"), &f.bNoKrData, u"No _krdata_ folder here",
                    u"If checked then do not create _KRDATA_ folder on this side of the job, instead create "
                    u"_KRDATA_ folder in the Korvelan profile folder on this computer.  If not checked then "
                    u"create _KRDATA_ folder in sync folder on this side of this job. Use this option only for "
                    u"folders that are not synced with any other folders by any other jobs on this or any other "
                    u"computers.");
        AddCheckBox(Id(u"trust-st-"), &f.bTrustStateFile, u"Do not List Folders during Analyze (dangerous)",
                    u"If checked then do not list folders to see what's in them during Analyze, instead trust "
                    u"Korvelan state file to provide file listings. If not checked, perform full Analyze, with "
                    u"listing all folders. This option can be used if only Korvelan (not you and not other "
                    u"program) changes files in folder and sub-folders on this side. Do NOT use this option "
                    u"unless you really KNOW what you are doing.");
        AddCheckBox(Id(u"tmp-dest-"), &f.bUseTmpDestFile, u"Safe Copy using temporary files",
                    u"ON: When copying a file to destination, copy to a temporary file first, then rename it to "
                    u"destination file. It prevents incomplete/corrupted files to be left when Sync operation "
                    u"is terminated unexpectedly. Requires additional disk space, especially for large files.  "
                    u"OFF: copy directly to a destination file: works faster but may result in file loss");
        EndGroup();
        const char16_t* password = u"Encryption password -- key to encrypted file names and bodies";
        BeginTitledVGroup(u"Client Side Encryption");
        AddCheckBox(Id(u"encr-bodies-"), &f.bEncryptFiles, u"Encrypt File Bodies",
                    u"If checked then Encrypt file bodies using AES with 256-bit key and random salt, file size "
                    u"will increase by 32 bytes");
        AddCheckBox(Id(u"encr-paths-"), &f.bEncryptPaths, u"Encrypt File Names",
                    u"If checked then Encrypt file/folder names inside sync folder, using AES with 256-bit key");
        AddEditBox(Id(u"encr-pwd1-"), &m_sPassword1[n], u"Encryption Password", password);
        AddEditBox(Id(u"encr-pwd2-"), &m_sPassword2[n], u"Encryption Password (repeat)", password);
        EndGroup();
        // The group is left out altogether for a side that is not a file system, and not merely
        // hidden, so the ids "compr-1", "uncompr-1" and "fatlike-1" do not exist on the right side
        // of this form. Rules or lookups for them must not be added outside this block.
        if (bFileSystemBox) {
            BeginTitledVGroup(u"File System specific");
            AddCheckBox(Id(u"compr-"), &f.bPreferCompressed, u"Compress in NTFS",
                        u"Compress this side using LZ compression. Works only on NTFS volumes, not on FAT");
            AddCheckBox(Id(u"uncompr-"), &f.bPreferUncompressed, u"Uncompress in NTFS",
                        u"Uncompress this side if the other side is compressed. Works only on NTFS volumes, not "
                        u"on FAT");
            AddCheckBox(Id(u"fatlike-"), &f.bFatLike, u"FAT file system that does not reveal itself",
                        u"Use FAT file system rules, even though file system says that it is not FAT. Some NAS "
                        u"devices mis-report their file system.");
            EndGroup();
        }
        // The password is needed if bodies or names are encrypted, so both password fields are
        // greyed out only when neither box is checked. On the left the test turns on name
        // encryption alone, which is enough to enable them.
        CNerArray<CNerUIVariant> encryption;
        encryption.Add(Id(u"encr-bodies-"));
        encryption.Add(Id(u"encr-paths-"));
        DisableWhenAllFalse(Id(u"encr-pwd1-"), encryption);
        DisableWhenAllFalse(Id(u"encr-pwd2-"), encryption);
        EndGroup();
        // Has to come after the box is added, since the field is looked up by id. The box is shown
        // on both sides and differs only in being enabled.
        SetFieldEnabled(Id(u"tmp-dest-"), bSafeCopyApplies);
    }

    // Storage behind the sheet selector; it holds a sheet name from the table, not a title or a
    // number.
    CStringW m_sSheet;
    CKrFiltersPane* m_pPane = nullptr;
    // Indexed by side, 0 left and 1 right. The first array backs the password fields and the
    // second the repeat fields.
    CStringW m_sPassword1[2];
    CStringW m_sPassword2[2];
};

// Sets up what both dialogs need to be compared fairly: the same owner window, the same text
// translator and the same profile. The profile is a member, so it is in place before SetUp runs
// and is removed after TearDown.
class JobOptionsDump : public NER::gui::test::GuiTest {
protected:
    // The registry hives (the policies, the manual's address) are this test's own.
    jobstest::Profile m_profile;

    void SetUp() override {
        GuiTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        // The translator is global to the process, so the earlier one is saved before it is
        // replaced and put back in TearDown. Without that, later tests in the same program would
        // run with this one's translator.
        m_previousTranslator = GetTextIDTranslator();
        SetTextIDTranslator(&Translate);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1100, 900});
        Pump();
    }
    void TearDown() override {
        // SetUp may have ended without a window, so the handle is checked. The owner is destroyed
        // before the base class takes the GUI environment down.
        if (m_owner != nullptr)
            DestroyWindow(m_owner);
        GuiTest::TearDown();
        SetTextIDTranslator(m_previousTranslator);
    }
    // The dialog's dump; its pixels as a PNG of that name in the folder $KR_TEST_SHOTS names, when set.
    template <class T>
    std::string ShownDump(T* pDialog, const std::string& shot) {
        // Takes over the freshly created dialog: callers pass the result of new and keep no
        // pointer. The reference keeps the object alive while its window is created, dumped and
        // destroyed, and is released on return.
        CNerRefPtr<T> hold(pDialog);
        // The surfaces present before the dialog opens, the owner's among them. Comparing with
        // this list afterwards is how the dialog's own surface is found.
        const std::vector<NER::gui::NerSurfaceId> before = m_backend.GetSurfaceIds();
        HWND h = pDialog->CreateModeless(m_owner);
        // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions can be used only in
        // functions that return void, and this one returns the dump.
        EXPECT_NE(nullptr, h);
        // Lets the pending window messages run before the picture and the dump are taken, so that
        // both show the dialog after it has handled them.
        Pump();
        if (const char* shots = std::getenv("KR_TEST_SHOTS"))
            for (NER::gui::NerSurfaceId id : m_backend.GetSurfaceIds())
                if (std::find(before.begin(), before.end(), id) == before.end()) {
                    // Only the first new surface is written, then the search stops, so one call
                    // gives at most one picture.
                    Shoot(id, std::string(shots) + "/" + shot);
                    break;
                }
        // The dump is taken while the window still exists. After that the window is destroyed and
        // the queue emptied, so that nothing of this dialog is left over when the next one is
        // shown.
        std::string dump = DumpOf(pDialog->GetRootGroup()->GetElement());
        DestroyWindow(h);
        Pump();
        return dump;
    }
    static void Shoot(NER::gui::NerSurfaceId id, const std::string& path) {
        NER::gui::NerSurfacePixels px;
        // Without pixels no file is written and the test goes on; the pictures are an aid and do
        // not decide the result.
        if (!NER::gui::NerGuiGetSurfacePixels(id, px))
            return;
        NER::gui::NerSurfacePixelsLock hold;
        NER::gui::NerImage image;
        image.width = px.width;
        image.height = px.height;
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x) {
                // Rows are stride bytes apart, which may be more than width x 4, so the row start
                // uses stride and only the column uses 4. Each pixel is stored blue, green, red,
                // and its fourth byte is ignored in favour of full opacity: bytes 10 20 30 (hex)
                // become FF302010. The size_t cast keeps the offset from overflowing an int on
                // large surfaces.
                const uint8_t* p = px.data + static_cast<size_t>(y) * px.stride + x * 4;
                image.argb.push_back(0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
            }
        NER::gui::WritePngFile(image, path);
    }
    HWND m_owner = nullptr;
    NerUITextIDTranslator m_previousTranslator = nullptr;
};

// Shows the real dialog and the described form on each sheet in turn, with equal options, and
// compares their dumps as text. The described form is the expected side, so an intended change to
// the dialog has to be repeated in CDescribedForm.
TEST_F(JobOptionsDump, OnEachBuiltSheetEqualsTheDescribedForm) {
    struct Case {
        const char* what;
        // The real dialog selects its sheet by number and the described form by name, so each case
        // carries both. They have to name the same sheet, or the dumps would differ in which one
        // is visible.
        int sheet;
        const char16_t* name;
    };
    for (const Case& c : {Case{"General", 0, u"General sheet"}, Case{"Filters", 1, u"Filters sheet"},
                          Case{"Auto", 2, u"Auto sheet"}, Case{"Scripts", 3, u"Scripts sheet"},
                          Case{"Advanced", 4, u"Advanced sheet"}, Case{"Left", 5, u"Left Side"},
                          Case{"Right", 6, u"Right Side"}}) {
        // All sheets run through the same lines, so this adds the sheet's short name to a failure
        // message.
        SCOPED_TRACE(c.what);
        // A new job for each sheet, so that nothing a dialog did to its options reaches the next
        // round.
        NER::CSyncJob job;
        NER::CJobOptions& o = job.GetOptions();
        // The form's title is the fixed text "[Photos] Options", so this name and that title
        // belong together.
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
        // A stored 1 shows as checked and reads 2, so the rules clear and disable the
        // folder-connect and start triggers. Together with OnTimerAction = 3 this covers the two
        // numbers that a checked box does not itself produce.
        o.OnFileChangeAction = 1;
        o.OnFileChangeDelay = 15;
        o.OnTimerAction = 3;
        o.AutoUnattended = true;
        o.AutoResolveConflicts = 3;
        o.PostSyncScriptOrEmail = u"notify.sh %JOBNAME%";
        o.DeleteSourceAfterCopy = true;
        o.LinksOption = 2;
        // The two addresses decide what the real dialog offers for each side; they match the flags
        // passed to Side in the described form.
        o.Side1.m_Eff_Conn.m_sUrl = u"file:///srv/photos";
        o.Side1.m_Eff_Opts.bEncryptPaths = true;
        o.Side1.m_Eff_Opts.bFatLike = true;
        o.Side1.m_Eff_Opts.sPasswdPlain = "pw";
        o.Side2.m_Eff_Conn.m_sUrl = u"s3://bucket/photos";
        o.Side2.m_Eff_Opts.bCompareACL = true;
        o.Side2.m_Eff_Opts.bUseTmpDestFile = false;
        // Taken before either dialog opens. The dialog works on the job and the form on the copy,
        // so a value changed by a rule in one cannot leak into the other and hide a difference.
        NER::CJobOptions copy = o;
        // The file systems' list, as the program starts it: the bucket's backend is found.
        DWORD eErr = 0;
        CStringW sErr;
        // Fatal on purpose: without the file systems the comparison has no meaning, and a failure
        // ends the test for the remaining sheets too.
        ASSERT_TRUE(NER::KrFileSysInit(NER::g_sProfileFolder, true, false, eErr, sErr));
        const std::string got =
            ShownDump(new CJobOptionsDlg2(&job, c.sheet), std::string("job-options-") + c.what + ".png");
        const std::string want =
            ShownDump(new CDescribedForm(copy, c.name), std::string("described-") + c.what + ".png");
        // Paired with the start above in each round. It runs after both dialogs are gone, and
        // before the comparison, so a mismatch cannot skip it.
        NER::KrFileSysTerm();
        // Non-fatal, so a difference on one sheet still lets the others be checked and the two
        // dumps below be written.
        EXPECT_EQ(want, got);
        // The dumps are long, so on a mismatch both can be kept as files for a side-by-side look,
        // for example want-Auto.html and got-Auto.html. Nothing is written when they are equal or
        // the variable is not set.
        if (const char* keep = std::getenv("KR_TEST_DUMPS"); keep != nullptr && want != got) {
            std::ofstream(std::string(keep) + "/want-" + c.what + ".html") << want;
            std::ofstream(std::string(keep) + "/got-" + c.what + ".html") << got;
        }
        // These texts come from the General, Auto and Left Side sheets, yet they are expected in
        // every round. This shows that the dump includes sheets that are not visible, and it
        // guards against two empty dumps counting as equal.
        EXPECT_NE(std::string::npos, got.find("Backup Left to Right (1-way)"));
        EXPECT_NE(std::string::npos, got.find("Newer Files Win"));
        EXPECT_NE(std::string::npos, got.find("FAT file system that does not reveal itself"));
    }
}

} // namespace
