/*
 * Builds the report in one pass over the item's basic information, which has to be fetched first:
 * without it the report is a single error line. The link target, the owner and the ACL come from
 * further calls to the file system, and a failure in one of these becomes a line of its own while
 * the rest of the report goes on.
 */
#include "krfilesys-gui/browser/fs-item-info.h"

#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-time.h"

namespace NER {

CStringW FormatItemInfo(KrFileSysPtr fs, const CStringW& sPath) {
    CStringW text;
    NerFileInfo info;
    // One kind and text for every call: an earlier failure's text stays until a later call
    // replaces it.
    DWORD eErr = 0;
    CStringW sErr;
    // The null test comes first, so GetInfo is not called without a file system; the message below
    // repeats the test to choose its text.
    if (!fs || !fs->GetInfo(sPath, info, eErr, sErr)) {
        text.Format(u"GetInfo Err: %s\n", fs ? sErr : CStringW(u"No File System"));
        return text;
    }
    text.AppendFormat(u"Path: %s\n", fs->MakeTargetPath(sPath));
    // An item marked invalid does not end the report: its error is one more line, and the fields
    // below are still printed.
    if (!info.m_bValid && !info.m_sError.IsEmpty())
        text.AppendFormat(u"ItemErr: %s\n", info.m_sError);
    text += u"Type: ";
    // A folder that is also a link takes the link branch, so its target is shown and its folder
    // flags are not.
    if (info.m_bFolder && !info.m_bLink) {
        text += u"Folder";
        if (info.m_nVolFlags != 0) {
            // The flags are separate bits and can add up: a value of 5 (4 + 1) gives "Folder
            // [Disk] [NoFiles]".
            if (info.m_nVolFlags & 4)
                text += u" [Disk]";
            if (info.m_nVolFlags & 1)
                text += u" [NoFiles]";
            if (info.m_nVolFlags & 2)
                text += u" [NoFolders]";
        }
        text += u"\n";
    } else if (info.m_bLink) {
        text += u"Link\n";
        CStringW target;
        bool bKind = false;
        if (fs->GetLinkInfo(sPath, target, bKind, eErr, sErr))
            text.AppendFormat(u"Target-%d: %s\n", bKind ? 1 : 0, target);
        else
            text.AppendFormat(u"GetLinkInfo Err: %s\n", sErr);
    } else {
        text += u"File\n";
        text.AppendFormat(u"Size: %s\n", NerFormatInt64(info.m_nSize));
    }
    CStringW created;
    CStringW modified;
    NerFormatDateTime(created, info.m_nCreTime);
    NerFormatDateTime(modified, info.m_nModTime);
    text.AppendFormat(u"Created: %s\n", created);
    text.AppendFormat(u"Modified: %s\n", modified);
    text.AppendFormat(u"Attrs: %s\n", NerAttributesToText(info.m_nAttrs, true));
    if (!info.m_sDisplay.IsEmpty())
        text.AppendFormat(u"Display: %s\n", info.m_sDisplay);
    if (!info.m_sComment.IsEmpty())
        text.AppendFormat(u"Comment: %s\n", info.m_sComment);
    // Owner and ACL are asked for only where the file system reports the property, so other file
    // systems get no line for them, not even an error.
    if (fs->GetFSpropBool(kKrPropOwners)) {
        CStringW owner;
        if (fs->GetFileOwner(sPath, owner, eErr, sErr))
            text.AppendFormat(u"Owner: %s\n", owner);
        else
            text.AppendFormat(u"OwnerErr: %s\n", sErr);
    }
    if (fs->GetFSpropBool(kKrPropAcls)) {
        CStringW acl;
        if (fs->GetFileACL(sPath, acl, eErr, sErr))
            text.AppendFormat(u"ACL: %s\n", acl);
        else
            text.AppendFormat(u"ACLerr: %s\n", sErr);
    }
    if (!info.m_sCkSumA.IsEmpty())
        text.AppendFormat(u"CheckSum: %S\n", info.m_sCkSumA);
    return text;
}

} // namespace NER
