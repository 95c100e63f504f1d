// The file-system layer's start and end for a program.
#include "synclib/startup/filesys-init.h"

#include <sys/stat.h>
#include <unistd.h>

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/local/ElevatedChannel.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/amazoncd/AmazonCloudDriveFs.h"
#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/azure/AzureFilesFileSys.h"
#include "krfilesys/b2/BackblazeFileSys.h"
#include "krfilesys/gdrive/GoogleDocsFileSys.h"
#include "krfilesys/gdrive/GoogleDriveFileSys.h"
#include "krfilesys/gdrive/GoogleTeamDriveFileSys.h"
#include "krfilesys/gdrive2/GoogleFileSysNerSock.h"
#include "krfilesys/dropbox/DropboxFileSys.h"
#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "krfilesys/box/BoxFileSys.h"
#include "krfilesys/sharepoint/SharePointFileSys.h"
#include "krfilesys/s3/S3FileSys.h"
#include "krfilesys/dav/DavFileSys.h"
#include "krfilesys/ftp/FtpFileSys.h"
#include "krfilesys/mtp/MtpFileSys.h"
#include "krfilesys/sftp/SftpFileSys.h"
#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "portable/collections/ner-lock.h"
#include "portable/formats/ner-secrets.h"
#include "portable/http/ner-http-cookies.h"
#include "portable/http/ner-http-curl.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/sync-job.h"
#include "synclib/startup/device-id-store.h"
#include "synclib/startup/policies.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

CNerCriticalSection& InitLock() {
    static CNerCriticalSection cs;
    return cs;
}

bool g_bListBuilt = false;

// The backends built so far, in the list's order.
void AddPrototypeMakers(KrFsPrototypeMakers& makers) {
    KrAddLocalFileSysMaker(makers);
    KrAddKrtpFileSysMaker(makers);
    KrAddNetFileSysMaker(makers);
    KrAddMtpFileSysMaker(makers);
    KrAddFtpFileSysMaker(makers);
    KrAddSftpFileSysMaker(makers);
    KrAddDavFileSysMaker(makers);
    KrAddS3FileSysMaker(makers);
    KrAddAzureFileSysMaker(makers);
    KrAddAzureFilesFileSysMaker(makers);
    KrAddBackblazeFileSysMaker(makers);
    KrAddGoogleDriveFileSysMaker(makers);
    KrAddGoogleDriveV2FileSysMaker(makers);
    KrAddGoogleTeamDriveFileSysMaker(makers);
    KrAddGoogleDocsFileSysMaker(makers);
    KrAddDropboxFileSysMaker(makers);
    KrAddOneDriveFileSysMaker(makers);
    KrAddSharePointFileSysMaker(makers);
    KrAddBoxFileSysMaker(makers);
    KrAddAmazonCloudDriveMaker(makers);
    KrAddWrapFileSysMakers(makers);
}

} // namespace

bool KrFileSysInit(const CStringW& sProfileFolder, bool bUnattended, bool bFull, DWORD& eErr,
                   CStringW& sErr) {
    CNerLockGuard guard(&InitLock());
    g_bKrFileSysUnattended.store(bUnattended);
    g_bUnattendedMode.store(bUnattended);
    if (g_bListBuilt)
        return true;
    if (KrGetFileSysCount() != 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"FS count must be zero";
        return false;
    }
    g_sKrFileSysProfileFolder = sProfileFolder;
    NerSetSecretsFolder(sProfileFolder);

    const CStringW cookies = sProfileFolder + u"/cookies";
    CStringW why;
    if (!NerIsFolderOrLink(cookies) && !NerCreateFolderPath(cookies, kNerAttrUnixMode | 0700, eErr, why)) {
        sErr = u"cookies dir: " + why;
        return false;
    }
    // The sites' cookies are the user's sessions: a folder left readable by an older start is
    // made private again (a link is left alone, its target is not ours to change).
    CStringA nativeCookies;
    struct stat st {};
    DWORD eNative = 0;
    CStringW sNative;
    if (NerPathToNative(cookies, nativeCookies, eNative, sNative) &&
        ::lstat(nativeCookies.GetString(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(nativeCookies.GetString(), 0700);
    NerHttpSetCookieFolder(cookies);
    // The user's client certificates for servers that ask for one; the folder is the user's to
    // fill, and is only read while it is closed to everyone else.
    NerHttpSetClientCertFolder(sProfileFolder + u"/client-certs");
    if (bFull && !KrCreateBookmarksFolder(sProfileFolder, eErr, why)) {
        sErr = u"bookmarks folder: " + why;
        return false;
    }
    if (bFull) {
        if (!g_bPortableApp) {
            DWORD e = 0;
            if (!KrFileServer().LoadSettingsAndUsers(CStringW(), e, why))
                NerMainLog().Printf(u"KrFileSysInit: cannot load server settings: err=%s\n", why);
        } else if (!KrLoadPortableDeviceId(sProfileFolder, eErr, sErr)) {
            return false;
        }
    }
    {
        DWORD e = 0;
        CStringW s;
        KrCreateServerBookmarksFolder(e, s);
    }
    CStringW descr = u"Korvelan on " + g_sOsName + u" on " + NerGetComputerName();
    g_sDeviceDescrA = NerWideToUtf8(descr);

    // Sockets need no start on Linux.
    KrFsPrototypeMakers makers;
    AddPrototypeMakers(makers);
    if (!KrFillFileSysList(
            makers, [](const CStringW& sOption) { return KrPolicyOn(sOption); }, eErr, sErr)) {
        KrFileSysDone();
        return false;
    }
    // A refused local operation may be repeated through this computer's kr-server; a portable
    // installation has no server of its own to ask.
    if (!g_bPortableApp)
        KrSetElevatedConnector(&KrspFileSys::ConnectElevatedLocal);
    g_bListBuilt = true;
    return true;
}

void KrFileSysTerm() {
    CNerLockGuard guard(&InitLock());
    KrFileSysDone();
    KrSetElevatedConnector(nullptr);
    NerHttpSetCookieFolder(CStringW());
    NerHttpSetClientCertFolder(CStringW());
    g_bListBuilt = false;
}

} // namespace NER
