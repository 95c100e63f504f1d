/*
 * Builds the job options form, runs it modally and writes the result into the job. The constructor
 * walks the sheet table, builds the sheets that policy leaves on and ties each built group to the
 * selector; it also records which were built, and Save consults that record. The Save button and
 * Enter both go through OnSaveClicked to ApplyValues, which checks the passwords, lets the base
 * class store the bound fields and then adds the values that need extra handling. Cancel and the
 * program options link end the dialog without storing.
 */
#include "korvelan/options/job-options-dlg.h"

#include "korvelan/options/job-options-run.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "synclib/startup/policies.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

namespace {

// clang-format off
const KrJobOptionsSheet kSheets[kKrJobOptionsSheetCount] = {
    {u"General sheet", u"grp_general_sheet", u"Title_JobGeneral", u"General", 242, u"manual#general_tab", u"NoOptionsGeneral"},
    {u"Filters sheet", u"grp_filters_sheet", u"Title_Filters", u"Filters", 239, u"manual#filters_tab", u"NoOptionsFilters"},
    {u"Auto sheet", u"grp_auto_sheet", u"Title_Auto", u"Auto", 235, u"manual#auto_tab", u"NoOptionsAuto"},
    {u"Scripts sheet", u"grp_scripts_sheet", u"Title_Script", u"Scripts", 245, u"manual#scripts_tab", u"NoOptionsScript"},
    {u"Advanced sheet", u"grp_advanced_sheet", u"Title_JobAdvanced", u"Advanced", 234, u"manual#advanced_tab", u"NoOptionsAdvanced"},
    {u"Left Side", u"grp_side_sheet-0", u"Title_JobLeftSide", u"Left Side", 211, u"manual#side_tab", u"NoOptionsLeft"},
    {u"Right Side", u"grp_side_sheet-1", u"Title_JobRightSide", u"Right Side", 266, u"manual#side_tab", u"NoOptionsRight"},
};
// clang-format on

constexpr int kSheetGeneral = 0;
// These constants are row numbers of kSheets, by which the constructor picks a builder. Moving a
// row without its constant would build the wrong sheet under that title.
constexpr int kSheetFilters = 1;
constexpr int kSheetAuto = 2;
constexpr int kSheetScripts = 3;
constexpr int kSheetAdvanced = 4;
// The right side's row has to follow this one directly, because i - kSheetLeft is the side number:
// row 5 gives 0, row 6 gives 1.
constexpr int kSheetLeft = 5;
constexpr int kDialogSize = 650;

CStringW SideKey(const char16_t* pszPrefix, int nSide) {
    CStringW s(pszPrefix);
    s += nSide == 0 ? u"0" : u"1";
    return s;
}

// A free function because it runs in the base class initialiser, before m_pJob is set. A job named
// Photos gives "[Photos] Options" in English, no job gives "[] Options".
CStringW TitleOf(CSyncJob* pJob) {
    CStringW sTitle(u"[");
    if (pJob != nullptr)
        sTitle += pJob->GetOptions().Name;
    sTitle += u"] ";
    sTitle += KrJobOptionsText(u"Str_Options", u"Options");
    return sTitle;
}

void TrimBothEnds(CStringW& s) {
    s.Trim();
}

} // namespace

// An index outside the table is reported and then answered with row 0, General, so callers get a
// valid row in every case.
const KrJobOptionsSheet& KrJobOptionsSheetAt(int nIndex) {
    if (nIndex < 0 || nIndex >= kKrJobOptionsSheetCount) {
        NerAssertReport("JobOptionsDlg-v10", __LINE__, 0, u"nIndex>=0 && nIndex<7", 0);
        nIndex = 0;
    }
    return kSheets[nIndex];
}

// Callers leave out the prefix: Btn_Save is looked up as IDS_Btn_Save.
CStringW KrJobOptionsText(const char16_t* pszKey, const char16_t* pszEnglish) {
    return CLocalizedString::LookupByName(CStringW(u"IDS_") + pszKey, CStringW(pszEnglish));
}

// A null job is reported but does not stop construction: the Filters and Auto builders return
// early, and a later Save is refused by ApplyValues.
CJobOptionsDlg2::CJobOptionsDlg2(CSyncJob* pJob, int nFirstSheet)
    : CBaseOptionsDlg(TitleOf(pJob)), m_pJob(pJob) {
    SetInitialSize(kDialogSize, kDialogSize);
    if (m_pJob == nullptr)
        NerAssertReport("JobOptionsDlg-v10", __LINE__, 0, u"m_pJob", 0);
    for (const KrJobOptionsSheet& sheet : kSheets)
        m_helpTable.SetAt(sheet.m_pszName, sheet.m_pszAnchor);
    m_bCaptionAfterInput = true;
    DeclareStyles();

    // The form's rows stack in an unnamed vertical root: the first group opened stays open and
    // holds everything placed after it.
    BeginVGroup();
    BeginHGroup(CNerUIVariant(u"the_form"));
    // The selector is bound to this member, so the value set here picks the sheet shown first. It
    // is the row's name, not its index, and the show rules below compare against the same name.
    m_sSelectedSheet = KrJobOptionsSheetAt(nFirstSheet).m_pszName;
    CItems items;
    for (const KrJobOptionsSheet& sheet : kSheets)
        items.Add(CNerFormItem(CNerUIVariant(sheet.m_pszName),
                               KrJobOptionsText(sheet.m_pszTitleKey, sheet.m_pszTitle), CStringW(),
                               new CNerUIImage(sheet.m_nIcon, 24, 24, false)));
    AddListSelector(CNerUIVariant(u"sheet selector"), &m_sSelectedSheet, CNerUITextID(), CNerUITextID(),
                    items);
    BeginVGroup(CNerUIVariant(u"sheets container"));
    BeginGroup(CNerUIVariant(u"Sheets"), false, CNerUITextID(), true, true);
    for (int i = 0; i < kKrJobOptionsSheetCount; ++i) {
        const KrJobOptionsSheet& sheet = kSheets[i];
        // Skipping before the builder runs means the sheet binds no fields, and its m_bSheetBuilt
        // entry stays false.
        if (KrPolicyOn(sheet.m_pszPolicy))
            continue;
        if (i == kSheetGeneral)
            BuildGeneralSheet();
        else if (i == kSheetFilters)
            BuildFiltersSheet();
        else if (i == kSheetAuto)
            BuildAutoSheet();
        else if (i == kSheetScripts)
            BuildScriptsSheet();
        else if (i == kSheetAdvanced)
            BuildAdvancedSheet();
        else if (i >= kSheetLeft)
            BuildSideSheet(i - kSheetLeft);
        // A builder may return without creating its group, as the Auto one does without a job.
        // Such a sheet must not count as built, and there is no group to attach a show rule to.
        if (GetField(CNerUIVariant(sheet.m_pszGroup)) == nullptr)
            continue;
        m_bSheetBuilt[i] = true;
        ShowWhenEquals(CNerUIVariant(sheet.m_pszGroup), CNerUIVariant(u"sheet selector"),
                       CNerUIVariant(sheet.m_pszName));
    }
    EndGroup(); // Sheets
    EndGroup(); // sheets container
    EndGroup(); // the_form

    BeginHGroup(CNerUIVariant(u"main_buttons"));
    AddLink(CNerUIVariant(u"link to program options"),
            KrJobOptionsText(u"Str_OpenProgrammOpt", u"Open Program Options"), CStringW(),
            &CJobOptionsDlg2::OnProgramOptionsLink);
    AddElement(CNerUIVariant(u"space-1"), new CNerUISpace());
    EndGroup();
    BeginHGroup(CNerUIVariant(u"main_buttons"));
    AddLink(CNerUIVariant(u"link to manual"), KrJobOptionsText(u"Str_OptDetailedHelp", u"Detailed Help"),
            CStringW(), &CJobOptionsDlg2::OnManualLink);
    AddElement(CNerUIVariant(u"space-0"), new CNerUISpace());
    // Save has no control id, so a click reaches its handler directly; Enter arrives as command
    // IDOK and is caught in ProcessWindowMessage.
    CNerFormButton* pSave = AddButton(CNerUIVariant(), KrJobOptionsText(u"Btn_Save", u"Save"),
                                      KrJobOptionsText(u"Tip_Ok", u"Save values and close the dialog"),
                                      &CJobOptionsDlg2::OnSaveClicked);
    pSave->GetButton()->SetProperty(NerUIProp::Default, true);
    AddButton(CNerUIVariant(IDCANCEL), KrJobOptionsText(u"Btn_Cancel", u"Cancel"),
              KrJobOptionsText(u"Tip_Cancel", u"Close the dialog without saving values"),
              &CJobOptionsDlg2::OnCancelClicked);
    EndGroup();
}

CJobOptionsDlg2::~CJobOptionsDlg2() = default;

// The range is tested first, so -1 or 7 answers false without reading outside the array.
bool CJobOptionsDlg2::IsSheetBuilt(int nIndex) const {
    return nIndex >= 0 && nIndex < kKrJobOptionsSheetCount && m_bSheetBuilt[nIndex];
}

void CJobOptionsDlg2::DeclareStyles() {
    CNerUIStyleSheet& sheet = GetStyleSheet();
    DeclareFormRule(sheet);
    // The sheets scroll down, never sideways.
    sheet.BeginRule("Sheets").Set(NerUIProp::VScroll, true).Set(NerUIProp::HScroll, false);
    for (const char* pszGroup : {"grp_general_sheet", "grp_filters_sheet", "grp_auto_sheet",
                                 "grp_scripts_sheet", "grp_advanced_sheet", "filters_pane"})
        sheet.BeginRule(pszGroup).SetPadding4(0, 6, 0, 6);
    for (const char* pszRow : {"prev-version", "past-version"})
        sheet.BeginRule(pszRow).Set(NerUIProp::PaddingLeft, 20);
    sheet.BeginRule("main_buttons").SetPadding(9, 6).SetFontCodepage(CLocalizedString::GetCodePage());
    // The run-time limit takes digits only, at least four of them wide.
    sheet.BeginRule("maxruntime-int");
    sheet.DescendantStep();
    sheet.BeginRule("NERFORM_FIELD_INPUT").NumbersOnly().SetMinWidthChars(4);
}

CNerFormButton* CJobOptionsDlg2::AddButton(const CNerUIVariant& name, const CStringW& sCaption,
                                           const CStringW& sHelp, Handler pfnHandler) {
    return AddHandledButton(name, sCaption, sHelp, this, pfnHandler);
}

CNerFormLink* CJobOptionsDlg2::AddLink(const CNerUIVariant& name, const CStringW& sCaption,
                                       const CStringW& sHelp, Handler pfnHandler) {
    return AddHandledLink(name, sCaption, sHelp, this, pfnHandler);
}

void CJobOptionsDlg2::BuildFiltersSheet() {
    if (m_pJob == nullptr)
        return;
    BeginVGroup(CNerUIVariant(u"grp_filters_sheet"));
    AddStatic(KrJobOptionsText(u"Str_FiltersChooseFiles",
                               u"Choose files to be included or excluded from synchronization."));
    // The filters are not bound like an ordinary field: the address of the job's filters and the
    // pane that edits them are put into two inherited members.
    m_pFilters = &m_pJob->GetOptions().Filters;
    m_pFiltersPane = new CKrFiltersPane(false, true);
    AddElement(CNerUIVariant(u"filters_pane"), m_pFiltersPane);
    EndGroup();
}

// Reads the form's fields, not the job, because it runs before anything is stored. A side without
// a password field, or with neither encryption box checked, passes without a comparison.
bool CJobOptionsDlg2::PasswordsMismatch(int nSide) {
    if (FindEntry(CNerUIVariant(SideKey(u"encr-pwd1-", nSide))) == nullptr)
        return false;
    const bool bEncrypts = GetFieldValue(CNerUIVariant(SideKey(u"encr-bodies-", nSide))).GetBool() ||
                           GetFieldValue(CNerUIVariant(SideKey(u"encr-paths-", nSide))).GetBool();
    if (!bEncrypts)
        return false;
    const CStringW sFirst = GetFieldValue(CNerUIVariant(SideKey(u"encr-pwd1-", nSide))).ToString();
    const CStringW sSecond = GetFieldValue(CNerUIVariant(SideKey(u"encr-pwd2-", nSide))).ToString();
    if (sFirst == sSecond)
        return false;
    const CStringW sText =
        nSide == 0 ? KrJobOptionsText(
                         u"Job_Opt_LSide_Pwd_DontMatch",
                         u"Passwords for left side encryption do not match.\nPlease enter password again.")
                   : KrJobOptionsText(
                         u"Job_Opt_RSide_Pwd_DontMatch",
                         u"Passwords for right side encryption do not match.\nPlease enter password again.");
    KrMsgBox(GetHostWindowHandle(), sText, MB_OK | MB_ICONERROR);
    return true;
}

bool CJobOptionsDlg2::ApplyValues(bool& bChanged, CStringW& sError) {
    // Leaves sError empty, so OnSaveClicked reports the failure but shows no error box.
    if (m_pJob == nullptr)
        return false;
    // Both pairs are checked before anything is stored: a refused Save must leave the job as it
    // was, not with the other sheets' fields already written.
    for (int nSide = 0; nSide < 2; ++nSide)
        if (PasswordsMismatch(nSide))
            return true;
    // Must come before the steps below: it fills the script texts that are trimmed next and the
    // password entries copied further down. If it refuses, EndModal is not reached and the dialog
    // stays open.
    if (!CBaseOptionsDlg::ApplyValues(bChanged, sError))
        return false;
    CJobOptions& options = m_pJob->GetOptions();
    TrimBothEnds(options.PreAnalyzeScriptOrEmail);
    TrimBothEnds(options.PostAnalyzeScriptOrEmail);
    TrimBothEnds(options.PostSyncScriptOrEmail);
    if (m_bSheetBuilt[kSheetAuto])
        options.Schedule = m_schedule;
    for (int nSide = 0; nSide < 2; ++nSide) {
        if (FindEntry(CNerUIVariant(SideKey(u"encr-pwd1-", nSide))) == nullptr)
            continue;
        const bool bEncrypts = GetFieldValue(CNerUIVariant(SideKey(u"encr-bodies-", nSide))).GetBool() ||
                               GetFieldValue(CNerUIVariant(SideKey(u"encr-paths-", nSide))).GetBool();
        KrFolderOptions& side = (nSide == 0 ? options.Side1 : options.Side2).m_Eff_Opts;
        // A side with neither encryption box checked gets an empty password, even if one was
        // typed. The first entry is enough, since PasswordsMismatch has already found both equal
        // for a side that encrypts.
        side.sPasswdPlain = bEncrypts ? NerWideToUtf8(m_sFirstPassword[nSide]) : CStringA();
    }
    EndModal(IDOK);
    return true;
}

BOOL CJobOptionsDlg2::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                           LRESULT& lResult, DWORD dwMsgMapID) {
    // The high word is 0 for a button click or menu and 1 for an accelerator. Larger values are
    // other control notifications, for example 0x0300 for an edit change, and go to the base
    // class.
    if (dwMsgMapID == 0 && uMsg == WM_COMMAND && LOWORD(wParam) == IDOK && HIWORD(wParam) <= 1) {
        OnSaveClicked();
        lResult = 0;
        return TRUE;
    }
    return CBaseOptionsDlg::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

bool CJobOptionsDlg2::OnSaveClicked() {
    bool bChanged = false;
    CStringW sError;
    if (!ApplyValues(bChanged, sError)) {
        // A refused value keeps the dialog open: ending it would tell the caller all was stored.
        NerAssertReport("JobOptionsDlg-v10", __LINE__, 0, u"bRes", 0);
        if (!sError.IsEmpty())
            ShowApplyError(sError);
    }
    return true;
}

bool CJobOptionsDlg2::OnCancelClicked() {
    EndModal(IDCANCEL);
    return true;
}

bool CJobOptionsDlg2::OnProgramOptionsLink() {
    EndModal(IDCANCEL);
    HWND hTop = GetHostWindowHandle();
    // Climbs to the outermost window: a child leads to its parent, another window to its owner.
    // For a dialog owned by the main window hTop goes from the dialog to the main window, whose
    // missing owner ends the loop.
    for (HWND hNext = hTop; hNext != nullptr;) {
        hTop = hNext;
        hNext = (::GetWindowLongW(hTop, GWL_STYLE) & WS_CHILD) != 0 ? ::GetParent(hTop)
                                                                    : ::GetWindow(hTop, GW_OWNER);
    }
    // With no window above the dialog, hTop is still the dialog itself and nothing is sent. The
    // command is posted, so this handler returns without waiting for it to be carried out.
    if (hTop != nullptr && hTop != GetHostWindowHandle())
        ::PostMessageW(hTop, WM_COMMAND, MAKEWPARAM(kKrCmdProgOptions, 0), 0);
    return true;
}

bool CJobOptionsDlg2::OnManualLink() {
    return ShowSheetHelp();
}

// The reference pointer keeps the dialog alive until DoModal returns. Save writes straight into
// the caller's job, so on IDOK the job already holds the new options.
INT_PTR KrRunJobOptionsDialog(CSyncJob& job, int nFirstSheet, HWND hWndOwner) {
    CNerRefPtr<CJobOptionsDlg2> dlg(new CJobOptionsDlg2(&job, nFirstSheet));
    return dlg->DoModal(hWndOwner);
}

} // namespace NER
