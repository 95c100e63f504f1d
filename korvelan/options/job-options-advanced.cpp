// The Advanced sheet of the job options dialog: the job-wide copy options, move mode for one-way
// jobs, the analysis options and the treatment of symbolic links and junctions.
//
// Move mode deletes the source files after they were copied; the deleted files cannot be had
// back on the source side, so checking it asks first, and any answer but Yes unchecks it.
#include "korvelan/options/job-options-dlg.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"

namespace NER {

namespace {

// The check box, the rules and the change handler all find the field by this name. If one of them
// used another spelling, the question before deleting sources would no longer be tied to the box.
constexpr const char16_t* kMoveMode = u"move-mode";

} // namespace

void CJobOptionsDlg2::BuildAdvancedSheet() {
    // Without a job there is no options record to bind to, so the sheet gets no groups, fields or
    // rules.
    if (m_pJob == nullptr)
        return;
    // A reference to the job's own record, not a copy: the fields below are handed the addresses
    // of its members. The record has to stay in place for as long as the form can use them.
    CJobOptions& o = m_pJob->GetOptions();
    // Short names for two functions. T takes a text's name and its English default, Id takes a
    // field's name.
    constexpr auto* T = &KrJobOptionsText;
    constexpr auto* Id = &KrJobOptionsId;

    // This outer group holds the whole sheet, with three titled groups inside it. Each Begin call
    // needs its own EndGroup; one too few or too many would put the elements that follow into the
    // wrong group.
    BeginVGroup(Id(u"grp_advanced_sheet"));

    BeginTitledVGroup(T(u"Str_ColumnSync", u"Sync"));
    AddCheckBox(
        Id(u"copy-create-time"), &o.CopyCreateTime, T(u"Chk_CopyCreateTime", u"Copy File Creation Time"),
        T(u"Help_CopyCreateTime",
          u"If checked then Copy File creation and modification time. If not checked then copy only file "
          u"modification time. Available only in Windows file system"));
    AddCheckBox(Id(u"copy-attrs"), &o.CopyAttrs, T(u"Chk_CopyAttrs", u"Copy Attributes"),
                T(u"Help_CopyAttrs",
                  u"Copy Hidden, System, ReadOnly, Archive attributes, works only from Windows to Windows"));
    AddCheckBox(
        Id(u"copy-owner"), &o.CopyOwner, T(u"Chk_CopyOwner", u"Copy Owner"),
        T(u"Help_CopyOwner", u"Copy File/Folder Owner. Works only in NTFS to NTFS job or Mac to Mac job."));
    AddCheckBox(
        Id(u"copy-acl"), &o.CopyACL, T(u"Chk_CopyACL", u"Copy ACL"),
        T(u"Help_CopyACL",
          u"Copy Access Control Lists when file or folder is copied. Copies DACL (but not SACL), works only "
          u"in NTFS to NTFS syncs, files/folders must be in the same NT domain."));
    // The box alone does not protect the user: the question is asked in OnFieldChanged, and the
    // rules at the end of this method tie the box to the job's direction.
    AddCheckBox(
        Id(kMoveMode), &o.DeleteSourceAfterCopy,
        T(u"Radio_OneWayDeleteSource", u"Move Mode: Delete Source after Copy"),
        T(u"Help_OneWayDeleteSource",
          u"1-way jobs: Delete source files after successfully copying them to the destination folder. This "
          u"effectively Moves files from Source folder to Destination folder."));
    // Has a flag of its own in the record but depends on move mode, which the last two rules of
    // this method enforce.
    AddCheckBox(
        Id(u"move-delete-empty-folders"), &o.DeleteEmptyFoldersMove,
        T(u"Check_DeleteEmptyFolders", u"Move Mode: Delete Empty Folders after Copy"),
        T(u"Help_DeleteEmptyFolders",
          u"Delete Empty Folders in Move Mode: if source folder becomes empty after sync then delete it"));
    AddCheckBox(
        Id(u"copy-locked"), &o.CopyLockedFiles,
        T(u"Chk_CopyLocked", u"Copy locked files using VSS snapshots"),
        T(u"Help_CopyLocked",
          u"Use Volume Shadow Service to copy from files locked by another process. Not available on Windows "
          u"2000.  Requires 64-bit Korvelan version on 64-bit systems"));
    AddCheckBox(
        Id(u"uber-unlocked-mode"), &o.UberUnlockedUpload,
        T(u"Chk_UberUnlockedUploads", u"Uber-unlocked mode: source files may be deleted during upload"),
        T(u"Help_UberUnlockedUploads",
          u"On: Source files may be deleted or moved during upload, they are not locked in any way. Off: Use "
          u"operating system unlocked mode for uploads, it still locks source files against move or "
          u"delete."));
    EndGroup();

    BeginTitledVGroup(T(u"Str_ColumnAnalyze", u"Analyze"));
    // A spacer with an id but no option behind it, so it holds no value to load or store.
    AddElement(Id(u"separator-6"), new CNerUISpace());
    AddCheckBox(
        Id(u"detect-moves-renames"), &o.DetectMovesAndRenames,
        T(u"Chk_DetectsMovesRenames", u"Detect File and Folder Moves and Renames"),
        T(u"Help_DetectsMovesRenames",
          u"On: File and Folder Moves and Renames are detected and executed as such. Off: File Moves and "
          u"Renames are performed as new file copy and old file delete."));
    AddCheckBox(
        Id(u"est-req-space"), &o.EstimateRequiredSpace,
        T(u"Chk_CalcReqSpace", u"Estimate disk space required for Sync"),
        T(u"Help_CalcReqSpace",
          u"If checked then Compute how much free disk space is needed to complete the Sync. Keep it On for "
          u"jobs that write to drives with limited free space. Turn it Off for jobs that are unlikely to "
          u"overflow disks, because free space is plentiful on both sides"));
    AddCheckBox(
        Id(u"compare-all-checksum"), &o.CompareMD5crc,
        T(u"Chk_CompareCheckSumAll", u"Compare Checksums of All Files (slow)"),
        T(u"Help_CompareCheckSumAll",
          u"If checked then Compare CheckSums of all file bodies (even if file size and mod time is the "
          u"same); after Syncing each file compare CheckSums of Source and Destination file to make sure "
          u"that file has copied with no errors. If not checked then compare only file size and file "
          u"modification time to determine whether files have changed, no verification of file copy after "
          u"Sync. This option makes Sync slower but it guarantees that file bodies are the same (per "
          u"CheckSum)"));
    EndGroup();

    BeginTitledVGroup(T(u"LinksOption", u"Symbolic links and Junctions:"));
    // The numbers 0, 1 and 2 are the values kept in LinksOption, not just positions: choosing
    // "Drill down" stores 2. The items may be shown in another order, but renumbering them would
    // change what existing jobs mean.
    CItems links;
    links.Add(
        CNerFormItem(CNerUIVariant(0), T(u"Radio_Ignore", u"Ignore"),
                     T(u"Help_Links_Ignore",
                       u"If selected, Korvelan ignores Symbolic Links and Junctions to files and folders")));
    links.Add(
        CNerFormItem(CNerUIVariant(1), T(u"Radio_CopyAsIs", u"Copy as is"),
                     T(u"Help_Links_CopyAsIs",
                       u"If selected, Korvelan copies Links to the same links on the destination side. Note "
                       u"that the copied links may be pointing to files that did not copy, because they were "
                       u"outside of the copied folder tree")));
    links.Add(CNerFormItem(
        CNerUIVariant(2), T(u"Radio_DrillDown", u"Drill down"),
        T(u"Help_Links_DrillDown",
          u"If selected, Korvelan drills down Links. That is, a link to folder will be copied as "
          u"its target folder and link to file will be copied as its target file. Note that the "
          u"file duplication may occur, as more than one link may point to one file on the source "
          u"side")));
    // The empty text ids leave the radio group without texts of its own; the titled group around
    // it already names the choice.
    AddRadioGroup(Id(u"folder-links"), &o.LinksOption, CNerUITextID(), false, CNerUITextID(), links);
    EndGroup();

    EndGroup(); // grp_advanced_sheet

    // Moving files makes sense only where one side is the source.
    DisableWhenEquals(Id(kMoveMode), Id(u"dir"), CNerUIVariant(0));
    // Disabling alone would leave a check mark standing in the greyed box, so the next rule also
    // sets it to false. With both boxes checked, unchecking move mode greys and clears this one.
    // Checking move mode again enables it, but neither rule brings the old check back.
    DisableWhenEquals(Id(u"move-delete-empty-folders"), Id(kMoveMode), CNerUIVariant(false));
    SetValueWhenEquals(Id(u"move-delete-empty-folders"), CNerUIVariant(false), Id(kMoveMode),
                       CNerUIVariant(false));
}

// Asks after the fact: the box is already checked when the question appears. Yes leaves it so and
// returns true; otherwise the check is taken back and the result is false.
bool CJobOptionsDlg2::ConfirmMoveMode() {
    const int32_t nAnswer =
        KrMsgBox(GetHostWindowHandle(),
                 KrJobOptionsText(
                     u"Warn_OneWayDeleteSource",
                     u"Are you sure that you want to delete source files after they copy to destination?\n"
                     u"Deleted files cannot be recovered on the source side.\nClick YES only if you are "
                     u"absolutely sure."),
                 MB_YESNO | MB_ICONWARNING);
    // Compared with IDYES and not with IDNO, so a box that could not be shown, or was closed in
    // some other way, also counts as a refusal.
    if (nAnswer == IDYES)
        return true;
    // The value is reset before the rules run, because they depend on it: with false in place, the
    // empty-folders box is disabled and cleared again. If this write should itself arrive in
    // OnFieldChanged, the false value keeps the question from being asked twice.
    SetFieldValue(CNerUIVariant(kMoveMode), CNerUIVariant(false));
    ApplyRulesFor(CNerUIVariant(kMoveMode));
    return false;
}

void CJobOptionsDlg2::OnFieldChanged(const CNerUIVariant& id) {
    // The base class handles the change first, while the box is still checked. A refusal comes
    // after that, which is why ConfirmMoveMode applies the rules once more itself. Unchecking the
    // box asks nothing, since the test below also needs the value to be true.
    CBaseOptionsDlg::OnFieldChanged(id);
    // Only the user's check asks; loading a job already in move mode does not come here.
    if (id.Compare(CNerUIVariant(kMoveMode)) == 0 && GetFieldValue(id).GetBool())
        ConfirmMoveMode();
}

} // namespace NER
