/*
 * Builds and runs the program options dialog, in which a list selects one of six sheets that all
 * exist in the form from the start and are shown or hidden by rules. The constructors load the
 * dialog data first and then call Build, which declares the styles, the sheets and the button row.
 * Fields are bound to members of two records, the program options and the dialog data. Edits reach
 * them through ApplyValues when the user saves, while Cancel closes without that call. The filters
 * are the exception: they are edited in a pane of their own, which the base class loads and
 * stores.
 */
#include "korvelan/options/program-options-dlg.h"

#include <string>

#include "korvelan/main-program/version-check.h"
#include "korvelan/options/job-options-dlg.h"
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "portable/base/ner-localize.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/language.h"
#include "synclib/startup/policies.h"
#include "windows-gui/atl/atl-dlgs.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

// clang-format off
const KrProgOptionsSheet kSheets[kKrProgOptionsSheetCount] = {
    {u"General sheet", u"grp_general_sheet", u"Title_JobGeneral", u"General", 242, u"manual#program-general-tab"},
    {u"Auto sheet", u"grp_auto_sheet", u"Title_Auto", u"Auto", 235, u"manual#program-auto-tab"},
    {u"Security sheet", u"grp_security_sheet", u"Title_Security", u"Security", 324, u"manual#program-security-tab"},
    {u"Glob. filters sheet", u"grp_glob_filters_sheet", u"Title_Filters", u"Filters", 239, u"manual#program-filters-tab"},
    {u"Connection sheet", u"connections_sheet", u"Title_Connect", u"Connection", 236, u"manual#program-connection-tab"},
    {u"About sheet", u"about_sheet", u"Title_About", u"About", 231, u"manual#program-about-tab"},
};
// clang-format on

constexpr int kDialogWidth = 650;
constexpr int kDialogHeight = 450;
constexpr int kAboutIconSize = 48;

CStringW T(const char16_t* pszKey, const char16_t* pszEnglish) {
    return KrJobOptionsText(pszKey, pszEnglish);
}

CNerUIVariant Id(const char16_t* psz) {
    return CNerUIVariant(psz);
}

CNerArray<CNerUIVariant> Ids(std::initializer_list<const char16_t*> list) {
    CNerArray<CNerUIVariant> ids;
    for (const char16_t* psz : list)
        ids.Add(CNerUIVariant(psz));
    return ids;
}

CNerFormViewModel::IValueConverter* Trimmed() {
    return new CNerFormTrimConverter();
}

} // namespace

// Looks up a row of the sheet table and never fails: an index outside 0 to 5 is reported as an
// assertion and then treated as 0. Index 6, for example, returns the General sheet's row. The
// limit is also spelled out in the report text, so a seventh sheet means changing that text too.
const KrProgOptionsSheet& KrProgOptionsSheetAt(int nIndex) {
    if (nIndex < 0 || nIndex >= kKrProgOptionsSheetCount) {
        NerAssertReport("ProgOptionsDlg-v10", __LINE__, 0, u"nIndex>=0 && nIndex<6", 0);
        nIndex = 0;
    }
    return kSheets[nIndex];
}

CProgOptionsDlgV10::CProgOptionsDlgV10(HWND hOwner)
    : CBaseOptionsDlg(T(u"Title_Options", u"Program Options - Korvelan")), m_hOwner(hOwner),
      m_options(KrSettings().m_ProgOptions), m_data(KrProgOptionsDlgData()) {
    // The data must be prepared before Build runs, because the form copies some of it while it is
    // being built: the About sheet passes the product line on as text, and the language list is
    // filled there as well.
    KrPrepareProgOptionsDlgData();
    Build();
}

// Works on records handed in by the caller instead of the program's own settings. It fills the
// data through Load itself, again ahead of Build, so the caller need not load it first.
CProgOptionsDlgV10::CProgOptionsDlgV10(HWND hOwner, ProgramOptions& options, KrProgOptionsData& data)
    : CBaseOptionsDlg(T(u"Title_Options", u"Program Options - Korvelan")), m_hOwner(hOwner), m_options(options),
      m_data(data) {
    m_data.Load();
    Build();
}

CProgOptionsDlgV10::~CProgOptionsDlgV10() = default;

// Creates the whole form once, before there is a window. The names in kSheets hold it together:
// the sheet name is the selector's value and the key of the help table, and the group name is the
// id under which a sheet's builder opens its group. A new sheet needs a row in the table, a
// builder that uses the same group id, and a call to it below.
void CProgOptionsDlgV10::Build() {
    // The starting value has to be the name of an existing sheet. With a name that is not in the
    // table, none of the visibility rules below would hold and no sheet would show.
    m_sSelectedSheet = kSheets[0].m_pszName;
    SetInitialSize(kDialogWidth, kDialogHeight);
    // The key is the value the selector holds, which is how ShowSheetHelp finds the page. "Auto
    // sheet" gives "manual#program-auto-tab", to be opened below the manual's base address.
    for (const KrProgOptionsSheet& sheet : kSheets)
        m_helpTable.SetAt(sheet.m_pszName, sheet.m_pszHelpPage);
    // One half of a pair: BuildFiltersSheet supplies the pane for this record. Both must be set
    // before the window is created, because the pane is loaded at that moment and SyncFiltersPane
    // reports a broken invariant when it finds only one of them.
    m_pFilters = &m_options.m_GlobFilter;
    m_bCaptionAfterInput = true;
    DeclareStyles();

    BeginVGroup();
    BeginHGroup(Id(u"the_form"));
    CItems items;
    // An item's value is the fixed internal name and its text the translated title, so selection,
    // visibility and help do not depend on the interface language.
    for (const KrProgOptionsSheet& sheet : kSheets)
        items.Add(CNerFormItem(CNerUIVariant(sheet.m_pszName), T(sheet.m_pszTitleKey, sheet.m_pszTitle),
                               CStringW(), new CNerUIImage(sheet.m_nIcon, 24, 24, false)));
    AddListSelector(Id(u"sheet selector"), &m_sSelectedSheet, CNerUITextID(), CNerUITextID(), items);
    BeginVGroup(Id(u"sheets container"));
    BeginGroup(Id(u"Sheets"), false, CNerUITextID(), true, true);
    // Each builder opens its sheet's outer group and closes it again before it returns, so the six
    // groups become siblings inside "Sheets". One missing EndGroup would put the following sheets
    // inside the earlier one, and they would disappear whenever it is hidden.
    BuildGeneralSheet();
    BuildAutoSheet();
    BuildSecuritySheet();
    BuildFiltersSheet();
    BuildConnectionSheet();
    BuildAboutSheet();
    // Ties each group to one value of the selector. As the sheet names differ, at most one sheet
    // is visible at a time; the hidden ones keep their fields and what was typed into them.
    for (const KrProgOptionsSheet& sheet : kSheets)
        ShowWhenEquals(Id(sheet.m_pszGroup), Id(u"sheet selector"), Id(sheet.m_pszName));
    EndGroup(); // Sheets
    EndGroup(); // sheets container
    EndGroup(); // the_form

    BeginHGroup(Id(u"main_buttons"));
    AddHandledLink(Id(u"link to manual"), T(u"Str_OptDetailedHelp", u"Detailed Help"), CStringW(), this,
                   &CProgOptionsDlgV10::OnDetailedHelp);
    AddElement(Id(u"space-0"), new CNerUISpace());
    // The empty variant lets the base class generate a unique name for Save, which nothing here
    // refers to. Cancel below passes an integer instead, so its control id is IDCANCEL.
    AddHandledButton(CNerUIVariant(), T(u"Btn_Save", u"Save"), T(u"Tip_Ok", u"Save values and close the dialog"),
                     this, &CProgOptionsDlgV10::OnSave);
    AddHandledButton(CNerUIVariant(IDCANCEL), T(u"Btn_Cancel", u"Cancel"),
                     T(u"Tip_Cancel", u"Close the dialog without saving values"), this,
                     &CProgOptionsDlgV10::OnCancel);
    EndGroup();
}

// Declares the look of elements that are created later, matching them by id. A field renamed in
// one of the builders must be renamed here as well; otherwise it silently loses its style.
void CProgOptionsDlgV10::DeclareStyles() {
    CNerUIStyleSheet& sheet = GetStyleSheet();
    DeclareFormRule(sheet);
    sheet.BeginRule("Sheets").SetMinSize(100, 100).Set(NerUIProp::VScroll, true).Set(NerUIProp::HScroll, false);
    SetCaptionPlacement("NERFORM_EDITBOX");
    for (const char* pszField : {"parallel-autojobs", "autojobs-quant", "months-old-gens"})
        SetCaptionPlacement(pszField);
    // Passwords show masking characters.
    for (const char* pszField : {"proxy-passwd", "smtp-passwd", "admin-passwd", "accts-passwd"}) {
        // The descendant step aims the rule at the input part inside the named field, so the
        // caption is not affected. Masking depends on this list alone: a new password field that
        // is not added to it would show its text in clear.
        sheet.BeginRule(pszField);
        sheet.DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_INPUT").Password();
    }
    sheet.BeginRule("build-info");
    sheet.DescendantStep();
    sheet.BeginRule("NERFORM_FIELD_INPUT")
        .Set(NerUIProp::ReadOnly, true)
        .Set(NerUIProp::Multiline, true)
        .Set(NerUIProp::WordWrap, true);
}

// The fields of this sheet store into two records. Language, tree density, animations, start with
// Windows and the desktop shortcut belong to m_data, the others to m_options. A new field has to
// be bound to the record whose code reads it afterwards.
void CProgOptionsDlgV10::BuildGeneralSheet() {
    ProgramOptions& o = m_options;
    BeginVGroup(Id(u"grp_general_sheet"));

    BeginTitledVGroup(T(u"Str_UserInterface", u"User Interface"));
    CItems languages;
    const CNerArray<CStringW>& files = KrLanguageFiles();
    // The value of an item is the position of its file in KrLanguageFiles(), so nLanguage is an
    // index into that list and has a meaning only together with the list's current order.
    for (size_t i = 0; i < files.GetCount(); ++i)
        languages.Add(CNerFormItem(CNerUIVariant(static_cast<int>(i)), KrGetLanguageDisplayName(files[i]),
                                   CStringW()));
    AddSelect(Id(u"lang"), &m_data.nLanguage, T(u"Str_Lang", u"Language (restart required)"),
              T(u"Help_Lang", u"Change Korvelan interface language used for menus, options and messages. "
                              u"Korvelan restart is required to make the language change effective."),
              languages);
    CItems density;
    // The stored value is the line spacing itself and not a position in the list: Low density is
    // the widest spacing, 22, and High the narrowest, 16. Reordering the items is therefore
    // harmless, but changing a number means that a value stored earlier no longer matches any
    // item.
    density.Add(CNerFormItem(CNerUIVariant(22), T(u"TreeDisplayDensity_Low", u"Low"), CStringW()));
    density.Add(CNerFormItem(CNerUIVariant(19), T(u"TreeDisplayDensity_Med", u"Medium"), CStringW()));
    density.Add(CNerFormItem(CNerUIVariant(16), T(u"TreeDisplayDensity_Hi", u"High"), CStringW()));
    AddSelect(Id(u"tree-density"), &m_data.nTreeDensity,
              T(u"Str_TreeDisplayDensity", u"Tree Display Density (restart required)"),
              T(u"Tip_TreeDisplayDensity",
                u"Line spacing in Sync Tree. Higher setting allows you to see more items per page."),
              density);
    AddCheckBox(Id(u"no-animations"), &m_data.bNoAnimations, T(u"Str_NoAnimations", u"No animations on Analyze"),
                T(u"Tip_NoAnimations", u"Turn off animations on Analyze."));
    AddCheckBox(Id(u"sort-job-names"), &o.m_bSortJobNamesByAlpha,
                T(u"Chk_SortNamesByAlpha", u"Sort job names by alphabet (restart required)"),
                T(u"Help_SortNamesByAlpha",
                  u"Checked: Offer Sort Job and Group names by alphabet. Unchecked: Offer Sort Job and Group "
                  u"names by job index, so that they can be reordered by dragging and dropping jobs in Job "
                  u"List view (More)"));
    AddCheckBox(
        Id(u"show-system-groups"), &o.m_bShowSystemGroups,
        T(u"Chk_ShowSystemGroups", u"Show Backup / Sync Jobs groups (restart required)"),
        T(u"Help_ShowSystemGroups", u"Show Backup / Sync Jobs groups automatically provided by Korvelan in Job Tree"));
    EndGroup();

    BeginTitledVGroup(T(u"Str_WindowsIntegration", u"Windows Integration"));
    AddCheckBox(Id(u"system-tray"), &o.m_bShowSystemTrayIcon,
                T(u"Chk_ShowSysTray", u"Show Korvelan icon in system tray."),
                T(u"Help_ShowSysTray", u"ON: Show Korvelan icon in system tray when Korvelan runs. OFF: do not "
                                       u"show Korvelan system tray icon when it runs"));
    AddCheckBox(Id(u"tray-on-close"), &o.m_bTrayOnClose,
                T(u"Chk_TrayIcon", u"Hide to System Tray when Main Window is closed."),
                T(u"Help_TrayIcon",
                  u"ON: When you Close Korvelan, it will run in the background. To access Korvelan, use icon "
                  u"in System Tray (desktop lower right corner).  OFF: when you close Korvelan, it unloads from "
                  u"memory."));
    // Hiding to a tray icon that is not shown would leave no way back to the window.
    DisableWhenAllFalse(Id(u"tray-on-close"), Ids({u"system-tray"}));
    // Disabling alone would leave the tick in place, and it would be stored on Save. With both
    // boxes ticked, clearing system-tray therefore also sets tray-on-close to false; ticking
    // system-tray again enables the box but does not bring the tick back.
    SetValueWhenFalse(Id(u"tray-on-close"), CNerUIVariant(false), Id(u"system-tray"));
    AddCheckBox(Id(u"start-with-windows"), &m_data.bRunAtStartup,
                T(u"Chk_AutoStart", u"Start Korvelan when Windows starts."),
                T(u"Help_AutoStart",
                  u"Windows starts Korvelan automatically when you log in into your Windows account, Korvelan "
                  u"is started in minimized state. Turn this option on if you run jobs automatically, that is, "
                  u"if you checked any boxed in Job Options -> Auto tab. Not available in KorvelanZov."));
    AddCheckBox(Id(u"desktop-shortcuts"), &m_data.bDesktopIntegration,
                T(u"Chk_DesktopShortcuts", u"Add Korvelan shortcut to desktop"),
                T(u"Help_DesktopShortcuts", u"Add Korvelan shortcut to deskop and QuickLaunch folder (if present)"));
    EndGroup();

    const CStringW sCompare = T(u"Str_CompareProg", u"Compare Program");
    const CStringW sCompareHelp = T(
        u"Help_CompareProg",
        u"File comparison program called by Compare Files command from file/folder context menu. Its command "
        u"line arguments are paths of the files to be compared. Example: if you specify WinDiff.Exe here then "
        u"Korvelan will call it as: WinDiff file1 file2. If nothing is specified here, use the default "
        u"compare program which is UNIX diff");
    BeginTitledHGroup(sCompare);
    AddEditBox(Id(u"compare-prog-edit"), new CEditStorage(u"compare-prog-edit", &o.m_sCompareProgram),
               sCompare + u":", sCompareHelp, Trimmed());
    // The handler writes the chosen path into "compare-prog-edit" by its id, so that id has to be
    // the same here and in OnBrowseCompareProgram. The log folder's button and edit box below
    // depend on each other in the same way.
    AddHandledButton(Id(u"compare-prog-btn"), T(u"Btn_Browse", u"Browse"), sCompareHelp, this,
                     &CProgOptionsDlgV10::OnBrowseCompareProgram);
    EndGroup();
    AddCheckBox(Id(u"warn-time-outofrange"), &o.m_bWarn_TimeOutOfRange,
                T(u"Chk_Warn_TimeOutOfRange", u"Warn about Time Out Of Range."),
                T(u"Help_Warn_TimeOutOfRange", u"Issue a warning if file modification time is out of [1980,2037] range"));

    BeginTitledVGroup(T(u"Str_Logs", u"Logs"));
    CItems levels;
    const struct {
        const char16_t* key;
        const char16_t* english;
    } levelTexts[] = {{u"Str_LogCritical", u"Critical"},
                      {u"Str_LogError", u"Errors"},
                      {u"Str_LogInfo", u"Actions"},
                      {u"Str_LogDetails", u"Details"}};
    int nLevel = 0;
    // The position in levelTexts is the stored log level, from 0 for Critical to 3 for Details,
    // and it is shown in front of the text, as in "2 - Actions". Inserting or reordering rows
    // would change the meaning of levels already saved.
    for (const auto& level : levelTexts) {
        CStringW sText;
        sText.Format(u"%d - ", nLevel);
        levels.Add(CNerFormItem(CNerUIVariant(nLevel++), sText + T(level.key, level.english), CStringW()));
    }
    AddSelect(Id(u"log-level"), &o.m_llLogLevel, T(u"Str_LogDetailLevel", u"Log Detail Level") + u":",
              T(u"Help_LogDetailLevel",
                u"Level of detail for logs shown in log window. Text log files are saved to: (1) _krdata_ folder "
                u"in the left and right sync folder of the job, (2) global log folder below"),
              levels);
    const CStringW sFolderHelp =
        T(u"Help_LogFolderGlobal", u"Folder to which global logs are written. If empty, write logs to Korvelan "
                                   u"folder in the user application profile folder");
    BeginHGroup(Id(u"log-folder-grp"));
    AddEditBox(Id(u"log-folder-edit"), new CEditStorage(u"log-folder-edit", &o.m_sLogFolder),
               T(u"Str_LogFolderGlobal", u"Log Folder Global") + u":", sFolderHelp, Trimmed());
    AddHandledButton(Id(u"log-folder-btn"), T(u"Btn_Browse", u"Browse"), sFolderHelp, this,
                     &CProgOptionsDlgV10::OnBrowseLogFolder);
    EndGroup();
    AddNumEditWithSpin(Id(u"log-retain-days"), new CEditStorage(u"log-retain-days", &o.m_nRetainLogsDays),
                       T(u"Str_LogRetainDays", u"Log Retain Days") + u":",
                       T(u"Help_LogRetainDays",
                         u"Keep job and global logs for this many days. Delete older global log files."),
                       0, 5000);
    EndGroup();

    EndGroup(); // grp_general_sheet
}

void CProgOptionsDlgV10::BuildAutoSheet() {
    ProgramOptions& o = m_options;
    BeginVGroup(Id(u"grp_auto_sheet"));

    BeginTitledVGroup(T(u"Title_Auto", u"Auto"));
    AddCheckBox(Id(u"auto-hide-mini-win"), &o.m_bAutoHideMiniWin,
                T(u"Chk_AutoHideMiniWin", u"Auto-hide Mini Window when there is no active jobs."),
                T(u"Help_AutoHideMiniWin", u"ON: Auto-hide Mini Window when there is no active jobs. OFF: always "
                                           u"show mini-window in mini mode"));
    AddNumEditWithSpin(Id(u"parallel-autojobs"), new CEditStorage(u"parallel-autojobs", &o.m_nParallelAutoJobs),
                       T(u"Str_ParallelAutoJobs", u"Auto Jobs to run in parallel max") + u":",
                       T(u"Help_ParallelAutoJobs", u"Maximal number of auto jobs that can be run in parallel. 1 "
                                                   u"means that all jobs started automatically are run "
                                                   u"sequentially"),
                       0, 100);
    AddNumEditWithSpin(Id(u"autojobs-quant"), new CEditStorage(u"autojobs-quant", &o.m_nAutoJobQuantSec),
                       T(u"Str_AutoJobsQuant", u"Auto Jobs Quant") + u":",
                       T(u"Help_AutoJobsQuant", u"All jobs get reviewed every this many seconds to determine "
                                                u"which ones can be run automatically"),
                       0, 100);
    EndGroup();

    BeginTitledHGroup(T(u"Str_FileHistory", u"File History"));
    // The lower bound of 0 is a value with its own meaning, as the help text says: file history is
    // then kept without a time limit instead of being dropped at once.
    AddNumEditWithSpin(
        Id(u"months-old-gens"), new CEditStorage(u"months-old-gens", &o.m_nSaveMonths_OldGens),
        T(u"Chk_CleanupOldGens", u"Keep file generation history for months:"),
        T(u"Help_CleanupOldGens",
          u"Discard file history (generations) that is older than the specified number of months. So file "
          u"history goes into the past for this many months and Korvelan cannot propagate changes that are "
          u"older. If zero, then keep file history in the state file forever (not recommeded)."),
        0, 1000);
    EndGroup();

    // With this policy on, neither update field is created, so the dialog has nothing that could
    // change the two stored options. The test encloses the whole group, which avoids an empty
    // titled frame.
    if (!KrPolicyOn(u"NoAutoUpdate")) {
        BeginTitledVGroup(T(u"Str_Updates", u"Updates"));
        AddCheckBox(Id(u"check-new-ver"), &o.m_bCheckNewVersion,
                    T(u"Chk_AutoChkVer", u"Check for a new version daily"),
                    T(u"Help_AutoChkVer", u"Korvelan contacts its web site daily to check whether a new "
                                          u"version is available for download"));
        // A portable profile gets the daily check but no box for automatic installation. Code that
        // looks up "auto-update" by its id must therefore expect that the field may not exist.
        if (!NerIsPortableProfile())
            AddCheckBox(Id(u"auto-update"), &o.m_bInstallNewVersion,
                        T(u"Chk_AutoInstallVer", u"Auto Install new version when found"),
                        T(u"Help_AutoInstallVer", u"If Korvelan finds new version, it will install it automatically."));
        EndGroup();
    }

    EndGroup(); // grp_auto_sheet
}

// Holds the choice of how connection passwords are saved and the account data for the Control
// Center. The admin's email goes through the trim converter, while the two passwords do not, so
// blanks in them count. Both password ids also appear in the masking list of DeclareStyles.
void CProgOptionsDlgV10::BuildSecuritySheet() {
    ProgramOptions& o = m_options;
    BeginVGroup(Id(u"grp_security_sheet"));
    AddCheckBox(Id(u"check-save-pwd-encrd"), &o.m_bSavePasswordsLocalEncrd,
                T(u"Chk_SavePwdsEncrd", u"Save Connection Passwords Locally Encrypted"),
                T(u"Tip_SavePwdsEncrd",
                  u"If checked then passwords from all file system connections are saved after being encrypted "
                  u"with local OS-produces master password not known to Korvelan, which makes them non-portable "
                  u"between computers. If unchecked then file system passwords are encrypted with constant "
                  u"master password, which makes them portable"));
    BeginTitledVGroup(T(u"Str_ControlCenter", u"Control Center Upload"));
    AddEditBox(Id(u"admin-userid"), new CEditStorage(u"admin-userid", &o.m_sCCAdmin_UserID),
               T(u"Str_CC_UserID", u"Company Admin Email"),
               T(u"Tip_CC_UserID", u"Company Administrator Email that identifies Company Admin to Control Center"),
               Trimmed());
    AddEditBox(Id(u"admin-passwd"), new CEditStorage(u"admin-passwd", &o.m_sCCAdmin_Password),
               T(u"Str_CC_Passwd", u"Company Admin Password"),
               T(u"Tip_CC_Passwd", u"Company Administrator Password, to be used with Company Administrator Email "
                                   u"for authentication to Control Center"));
    AddEditBox(Id(u"accts-passwd"), new CEditStorage(u"accts-passwd", &o.m_sAccountsPassword),
               T(u"Str_CC_Accounts_Passwd", u"Accounts Encryption Password"),
               T(u"Tip_CC_Accounts_Passwd",
                 u"Accounts uploaded to Control Center are encrypted by this password, all CC Runners of this "
                 u"Company must specify the same password to decrypt Accounts locally"));
    EndGroup();
    EndGroup(); // grp_security_sheet
}

void CProgOptionsDlgV10::BuildFiltersSheet() {
    // The pointer is kept besides being added to the form, because the base class uses it to load
    // the pane from m_pFilters and to store it back. The form's own bindings do not cover what is
    // edited in it.
    m_pFiltersPane = new CKrFiltersPane(false, true);
    BeginVGroup(Id(u"grp_glob_filters_sheet"));
    AddStatic(T(u"Str_FiltersChooseFiles", u"Choose files to be included or excluded from synchronization."));
    AddElement(Id(u"filters_pane"), m_pFiltersPane);
    EndGroup();
}

// Shows the icon, the product line, the site link and the build details, and offers the update
// check. The product line is handed over as text at this point, so a later change of m_data would
// not show up here.
void CProgOptionsDlgV10::BuildAboutSheet() {
    BeginTitledVGroup(Id(u"about_sheet"), T(u"Title_About", u"About"));
    BeginHGroup();
    auto* pIcon = new CNerUIPicture();
    pIcon->SetImage(NerResMgr::Instance().GetIconImage(kKrAboutResourceGroup,
                                                       NerIsPortableProfile() ? u"KorvelanZov.ico" : u"Korvelan.ico",
                                                       kAboutIconSize),
                    false);
    AddElement(Id(u"about-icon"), pIcon);
    BeginVGroup();
    AddStatic(Id(u"version-text"), m_data.sProductLine);
    const CStringW sSite = KrAboutSiteUrl();
    AddLink(sSite, sSite, sSite);
    EndGroup();
    EndGroup();
    // An edit box used for display: the "build-info" rule in DeclareStyles makes its input
    // read-only, multi-line and word-wrapped. Without that rule the user could type into it.
    AddEditBox(Id(u"build-info"), &m_data.sBuildInfo, CNerUITextID(), CNerUITextID());
    BeginHGroup();
    AddElement(Id(u"space-1"), new CNerUISpace());
    AddHandledButton(Id(u"check-update-btn"), T(u"Cmd_CheckUpdates", u"Check for Updates"),
                     T(u"Help_ChkVer", u"Korvelan connects to its web site and checks whether a newer version is "
                                       u"available for download"),
                     this, &CProgOptionsDlgV10::OnCheckForUpdates);
    EndGroup();
    EndGroup(); // about_sheet
}

bool CProgOptionsDlgV10::ApplyValues(bool& bChanged, CStringW& sError) {
    CBaseOptionsDlg::ApplyValues(bChanged, sError);
    return true;
}

// The base class must run first, since it applies the form's rules for the changed field. Suppose
// proxy-manual is on and the user ticks proxy-auto: the base pass clears proxy-manual, and the
// extra call below then applies the rules that depend on proxy-manual, which disables host and
// port. The mail switches are dealt with last, by their own handlers.
void CProgOptionsDlgV10::OnFieldChanged(const CNerUIVariant& id) {
    CBaseOptionsDlg::OnFieldChanged(id);
    // A proxy box that turned the other one off changed that one too: the rules that read it
    // (the inputs it enables) follow.
    if (id.Compare(Id(u"proxy-auto")) == 0)
        ApplyRulesFor(Id(u"proxy-manual"));
    else if (id.Compare(Id(u"proxy-manual")) == 0)
        ApplyRulesFor(Id(u"proxy-auto"));
    if (id.Compare(Id(u"smtp-secure")) == 0)
        OnSmtpSecureChanged();
    else if (id.Compare(Id(u"smtp-starttls")) == 0)
        OnSmtpStartTlsChanged();
}

// The values are stored before EndModal, while the window and its fields are still there to be
// read. IDOK then becomes the result that KrRunProgramOptionsDialog hands to its caller.
bool CProgOptionsDlgV10::OnSave() {
    bool bChanged = false;
    CStringW sError;
    ApplyValues(bChanged, sError);
    EndModal(IDOK);
    return true;
}

// Leaves out ApplyValues, the step that moves the fields and the filters pane into their records,
// so what was typed is dropped.
bool CProgOptionsDlgV10::OnCancel() {
    EndModal(IDCANCEL);
    return true;
}

bool CProgOptionsDlgV10::OnBrowseCompareProgram() {
    // Programs here carry no extension, so the chooser lists every file.
    const CStringW sTitle = T(u"Str_ExecutableFiles", u"Executable Files") + u" (*)";
    std::u16string filter(sTitle.GetString(), static_cast<size_t>(sTitle.GetLength()));
    // Windows expects pairs of display text and pattern, each ended by a null character, and one
    // more null after the last pair. The result is "Executable Files (*)", null, "*", null, null.
    // The explicit length of 4 is needed because a string built from the bare literal would stop
    // at its leading null and be empty.
    filter += std::u16string(u"\0*\0\0", 4);
    CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, filter.c_str(),
                    ::GetActiveWindow());
    if (dlg.DoModal() == IDOK)
        SetFieldValue(Id(u"compare-prog-edit"), CNerUIVariant(CStringW(dlg.m_szFileName)));
    return true;
}

bool CProgOptionsDlgV10::OnBrowseLogFolder() {
    // The chooser starts from the text now in the field, which may differ from the saved folder if
    // the user has already edited it.
    const CStringW sCurrent = GetFieldValue(Id(u"log-folder-edit")).ToString();
    CFolderDialog dlg(GetHostWindowHandle(), u"Select folder",
                      BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE);
    dlg.SetInitialFolder(sCurrent.GetString(), true);
    // An empty path is ignored even after OK, so the field keeps its text. This matters because an
    // empty log folder is a valid setting that selects the default location.
    if (dlg.DoModal() == IDOK && dlg.GetFolderPath()[0] != 0)
        SetFieldValue(Id(u"log-folder-edit"), CNerUIVariant(CStringW(dlg.GetFolderPath())));
    return true;
}

bool CProgOptionsDlgV10::OnCheckForUpdates() {
    KrCheckNewVersionNow(GetHostWindowHandle());
    return true;
}

// AddHandledLink deduces its class both from the dialog pointer and from the handler, so the
// handler must be a member of this class. Passing the inherited ShowSheetHelp directly would
// deduce the base class for one of them and fail to compile.
bool CProgOptionsDlgV10::OnDetailedHelp() {
    return ShowSheetHelp();
}

// Runs the dialog modally on the program's own settings and returns the code given to EndModal:
// IDOK after Save, IDCANCEL after Cancel. The optional hook is called when the form is complete
// but not yet on screen; null means there is none. The reference held here keeps the dialog object
// alive until DoModal has returned.
INT_PTR KrRunProgramOptionsDialog(HWND hOwner, void (*pBeforeShow)()) {
    CNerRefPtr<CProgOptionsDlgV10> dlg(new CProgOptionsDlgV10(hOwner));
    if (pBeforeShow != nullptr)
        pBeforeShow();
    return dlg->DoModal(hOwner);
}

} // namespace NER
