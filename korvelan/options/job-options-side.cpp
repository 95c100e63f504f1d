// The Left Side and Right Side sheets of the job options dialog: what makes a file differ on the
// side, the exotic options about the state folder and copying, client-side encryption with its
// password pair, and the options of Windows file systems (for local and share folders only).
//
// Every key and group of a side sheet ends in the side's digit, "0" left and "1" right. The two
// password fields are bound to the dialog's own entries, not to the side's options: the side's
// password changes only in Save, after the pair was found equal.
#include "korvelan/options/job-options-dlg.h"

#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-describe.h"

namespace NER {

namespace {

CStringW Key(const char16_t* pszPrefix, int nSide) {
    CStringW s(pszPrefix);
    s += nSide == 0 ? u"0" : u"1";
    return s;
}

CStringA KeyA(const char16_t* pszPrefix, int nSide) {
    return NerWideToUtf8(Key(pszPrefix, nSide));
}

// The Windows file-system options mean something only where the folder is a local one or a
// share; the scheme is compared as written.
bool HasWindowsFileSystem(const CStringW& sUrl) {
    return sUrl.StartsWith(u"file://") || sUrl.StartsWith(u"smb://");
}

} // namespace

void CJobOptionsDlg2::BuildSideSheet(int nSide) {
    if (m_pJob == nullptr || nSide < 0 || nSide > 1)
        return;
    CJobOptions& o = m_pJob->GetOptions();
    KrFolderOptions& side = (nSide == 0 ? o.Side1 : o.Side2).m_Eff_Opts;
    constexpr auto* T = &KrJobOptionsText;
    auto Id = [nSide](const char16_t* pszPrefix) { return CNerUIVariant(Key(pszPrefix, nSide)); };

    CNerUIStyleSheet& sheet = GetStyleSheet();
    for (const char16_t* pszPassword : {u"encr-pwd1-", u"encr-pwd2-"}) {
        const CStringA sClass = KeyA(pszPassword, nSide);
        SetCaptionPlacement(sClass.GetString());
        sheet.BeginRule(sClass.GetString()).DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_CAPTION").FillWidth();
        sheet.BeginRule(sClass.GetString()).DescendantStep();
        sheet.BeginRule("NERFORM_FIELD_INPUT").FillWidth().Password();
    }

    // A side that already encrypts shows its password in both fields, so an untouched pair passes.
    m_sFirstPassword[nSide] = NerUtf8ToWide(side.sPasswdPlain);
    m_sSecondPassword[nSide] = m_sFirstPassword[nSide];

    BeginVGroup(Id(u"grp_side_sheet-"));

    BeginTitledVGroup(T(u"Str_Side_Analyze", u"What Makes Files Differ"));
    AddStatic(T(u"Chk_CompareFileSizeTime", u"(x) Compare File Size and Mod Time"));
    AddCheckBox(Id(u"compare-md5-"), &side.bCompareCheckSums,
                T(u"Chk_CompareCheckSumSide", u"Compare Checksums when needed (slower)"),
                T(u"Help_CompareCheckSumSide",
                  u"Checked: If Analyze sees that file size did not change on this side but file "
                  u"modification time has changed then Compare CheckSums of files bodies, to verify whether "
                  u"the file has indeed changed; after Syncing a file Compare CheckSums of Source and "
                  u"Destination file to be sure that file has copied correctly. Un-checked: compare only "
                  u"file size and file modification time to determine whether file has changed on this "
                  u"side, no verification of file copy after Sync."));
    AddCheckBox(Id(u"compare-attrs-"), &side.bCompareAttrs, T(u"Chk_CompareAttrs", u"Compare Attributes"),
                T(u"Help_CompareAttrs",
                  u"If Analyze sees that file body did not change on this side but Attributes of this file "
                  u"changed then declare Attributes-only change on this side. Works only in NTFS to NTFS "
                  u"syncs"));
    AddCheckBox(Id(u"compare-owner-"), &side.bCompareOwner, T(u"Chk_CompareOwner", u"Compare Owner"),
                T(u"Help_CompareOwner",
                  u"If Analyze sees that file body did not change on this side but File Owner of this file "
                  u"has changed then declare Owner-only change on this side."));
    AddCheckBox(Id(u"compare-acl-"), &side.bCompareACL, T(u"Chk_CompareACL", u"Compare ACL (slow)"),
                T(u"Help_CompareACL",
                  u"If Analyze sees that file body did not change on this side but ACL of this file has "
                  u"changed then declare ACL-only change on this side. Works only in NTFS to NTFS syncs, "
                  u"files/folders must be in the same NT domain"));
    EndGroup();

    BeginTitledVGroup(T(u"Str_Side_Exotic", u"Exotic Options (do not change)"));
    AddCheckBox(Id(u"nokrdata-"), &side.bNoKrData, T(u"Chk_NoKrData_Side", u"No _krdata_ folder here"),
                T(u"Help_NoKrData_Side",
                  u"If checked then do not create _KRDATA_ folder on this side of the job, instead create "
                  u"_KRDATA_ folder in the Korvelan profile folder on this computer.  If not checked then "
                  u"create _KRDATA_ folder in sync folder on this side of this job. Use this option only for "
                  u"folders that are not synced with any other folders by any other jobs on this or any "
                  u"other computers."));
    AddCheckBox(Id(u"trust-st-"), &side.bTrustStateFile,
                T(u"Chk_FastPreAnalyze", u"Do not List Folders during Analyze (dangerous)"),
                T(u"Help_FastPreAnalyze",
                  u"If checked then do not list folders to see what's in them during Analyze, instead trust "
                  u"Korvelan state file to provide file listings. If not checked, perform full Analyze, "
                  u"with listing all folders. This option can be used if only Korvelan (not you and not "
                  u"other program) changes files in folder and sub-folders on this side. Do NOT use this "
                  u"option unless you really KNOW what you are doing."));
    AddCheckBox(Id(u"tmp-dest-"), &side.bUseTmpDestFile,
                T(u"Chk_UseSafeCopy", u"Safe Copy using temporary files"),
                T(u"Help_UseSafeCopy",
                  u"ON: When copying a file to destination, copy to a temporary file first, then rename it "
                  u"to destination file. It prevents incomplete/corrupted files to be left when Sync "
                  u"operation is terminated unexpectedly. Requires additional disk space, especially for "
                  u"large files.  OFF: copy directly to a destination file: works faster but may result in "
                  u"file loss"));
    EndGroup();

    const CStringW sPasswordHelp =
        T(u"Help_Encrypt_Password", u"Encryption password -- key to encrypted file names and bodies");
    BeginTitledVGroup(T(u"Str_Side_Encryption", u"Client Side Encryption"));
    AddCheckBox(Id(u"encr-bodies-"), &side.bEncryptFiles, T(u"Chk_Encrypt_FileBodies", u"Encrypt File Bodies"),
                T(u"Help_Encrypt_FileBodies",
                  u"If checked then Encrypt file bodies using AES with 256-bit key and random salt, file size "
                  u"will increase by 32 bytes"));
    AddCheckBox(Id(u"encr-paths-"), &side.bEncryptPaths, T(u"Chk_Encrypt_FilePaths", u"Encrypt File Names"),
                T(u"Help_Encrypt_FilePaths",
                  u"If checked then Encrypt file/folder names inside sync folder, using AES with 256-bit key"));
    AddEditBox(Id(u"encr-pwd1-"), &m_sFirstPassword[nSide], T(u"Chk_Encrypt_Password", u"Encryption Password"),
               sPasswordHelp);
    AddEditBox(Id(u"encr-pwd2-"), &m_sSecondPassword[nSide],
               T(u"Chk_Encrypt_Password2", u"Encryption Password (repeat)"), sPasswordHelp);
    EndGroup();

    if (HasWindowsFileSystem(m_pJob->GetSideUrl(nSide))) {
        BeginTitledVGroup(T(u"Str_Side_FileSystem", u"File System specific"));
        AddCheckBox(Id(u"compr-"), &side.bPreferCompressed, T(u"Browse_Str_PreferCompressed", u"Compress in NTFS"),
                    T(u"Browse_Tip_PreferCompressed",
                      u"Compress this side using LZ compression. Works only on NTFS volumes, not on FAT"));
        AddCheckBox(Id(u"uncompr-"), &side.bPreferUncompressed,
                    T(u"Browse_Str_PreferUncompressed", u"Uncompress in NTFS"),
                    T(u"Browse_Tip_PreferUncompressed",
                      u"Uncompress this side if the other side is compressed. Works only on NTFS volumes, not "
                      u"on FAT"));
        AddCheckBox(Id(u"fatlike-"), &side.bFatLike,
                    T(u"Browse_Str_FatLike", u"FAT file system that does not reveal itself"),
                    T(u"Browse_Tip_FatLike",
                      u"Use FAT file system rules, even though file system says that it is not FAT. Some NAS "
                      u"devices mis-report their file system."));
        EndGroup();
    }

    // A password is asked for only while the side encrypts something.
    CNerArray<CNerUIVariant> encryption;
    encryption.Add(Id(u"encr-bodies-"));
    encryption.Add(Id(u"encr-paths-"));
    DisableWhenAllFalse(Id(u"encr-pwd1-"), encryption);
    DisableWhenAllFalse(Id(u"encr-pwd2-"), encryption);

    EndGroup(); // grp_side_sheet-

    // Where the side's file system always writes whole objects (the cloud stores) a temporary
    // file buys nothing, so the choice is shown but cannot be changed.
    bool bApplies = true;
    KrUsesTmpDest(*m_pJob, nSide, nullptr, bApplies);
    SetFieldEnabled(Id(u"tmp-dest-"), bApplies);
}

} // namespace NER
