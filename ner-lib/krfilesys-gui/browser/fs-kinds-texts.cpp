/*
 * Supplies the English wording behind the numeric text ids that the kind catalogue stores. The
 * table is a flat list of pointers read two at a time, and an entry's id follows from its
 * position: a pair with an empty identifier restarts the numbering, and the entries after it count
 * up by one. The ids of the enum in the header are written out by hand, so table and enum have to
 * be changed together. Registration hands over the whole table once, and a text is later looked up
 * by its id.
 */
#include "krfilesys-gui/browser/fs-kinds-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// Pairs of identifier and English text; an empty identifier sets the id of the next entry.
const char16_t* const kKindTexts[] = {
    u"",
    u"8346",
    u"Browse_Short_Tip_MyComputer",
    u"Disks mounted directly to this computer",
    u"Browse_Tip_MyComputer",
    u"My Computer: Disks mounted directly to this computer. Appears as disk letter X: or UNC path \\\\DISK. "
    u"Can "
    u"be local disks, portable disks, portable devices or music players that have disk letter.",
    u"",
    u"8349",
    u"Browse_Short_Tip_MyNetwork",
    u"Windows Network Shares connected via SMB protocol",
    u"Browse_Tip_MyNetwork",
    u"Windows Network Shares connected by SMB protocol. Appears as \\\\SERVER\\SHARE. Folders and Disks must "
    u"be "
    u"Shared on the server computers for them to appear here. Do not forget set share permissions that allow "
    u"writing Shares. If you cannot see shares here, make sure you can see them in Windows Explorer. ",
    u"Browse_Short_Tip_MTP",
    u"Mobile devices (phones, cameras) connected via Media Transfer Protocol",
    u"Browse_Tip_MTP",
    u"Mobile devices such as Cameras and Phones connected by Media Transfer Protocol (MTP). Writing "
    u"reliability "
    u"may be low due to protocol, so use mostly to read.",
    u"Browse_Short_Tip_KRConnect",
    u"Computers and Devices connected via Korvelan Connect by KRTP protocol: Fast P2P",
    u"Browse_Tip_KRConnect",
    u"Korvelan Connect. Computers that belong to the same account can sync with each other. To create "
    u"Korvelan "
    u"Connect account, select Tools -> Setup Korvelan Connect",
    u"Browse_Short_Tip_FTP",
    u"FTP and FTPS servers",
    u"Browse_Tip_FTP",
    u"FTP servers. Enter Server Address, User ID and Password and click Go.",
    u"Browse_Short_Tip_SecureFTP",
    u"SFTP servers (SFTP protocol over SSH)",
    u"Browse_Tip_SecureFTP",
    u"Secure FTP servers (SFTP over SSH). Enter SFTP Server, User ID and Password or Private Key File to "
    u"authenticate. You can use an SSH agent to cache the private key password",
    u"Browse_Short_Tip_WebDav",
    u"Servers accessible via WebDAV protocol",
    u"Browse_Tip_WebDav",
    u"WebDAV server. Enter the URL of the WebDAV folder, such as "
    u"https://server.example.com/folder/subfolder, "
    u"then the User ID and Password to authenticate to the server.",
    u"Browse_Short_Tip_AmazonCD",
    u"Amazon Cloud Drive",
    u"Browse_Tip_AmazonCldDrive",
    u"Amazon Cloud Drive: Click Go button to enter Amazon Account UserId and Password in Your Browser",
    u"Browse_Short_Tip_AmazonS3",
    u"Amazon S3 Online Storage: buckets",
    u"Browse_Tip_AmazonS3",
    u"Amazon S3 Online Storage. Enter Access Key ID and Secret Access Key, click GO to authenticate. Bucket "
    u"is "
    u"top-level folder. Host-Based addressing is used by default",
    u"Browse_Short_Tip_WindowsAzure",
    u"Windows Azure by Microsoft: Blobs and Buckets",
    u"Browse_Tip_WindowsAzure",
    u"Windows Azure Blobs by Microsoft. Enter your Azure username and password, then click GO in order to "
    u"authenticate",
    u"Browse_Short_Tip_AzureFiles",
    u"Windows Azure by Microsoft: Files",
    u"Browse_Tip_AzureFiles",
    u"Windows Azure Files by Microsoft. Enter your Azure username and password, then click GO in order to "
    u"authenticate",
    u"Browse_Short_Tip_GDocs",
    u"Google Docs and Drive (V2 API)",
    u"Browse_Tip_GDocs",
    u"Google Docs. Click Go button to enter Google Account UserId and Password in Your Browser",
    u"Browse_Short_Tip_GDrive",
    u"Google Drive (V3 API, with On File Change)",
    u"Browse_Tip_GDrive",
    u"Google Drive (API V3, Docs only). Click Go button to enter Google Account UserId and Password in Your "
    u"Browser",
    u"Browse_Short_Tip_GTeamDrive",
    u"Google Team Drives (V3 API)",
    u"Browse_Tip_GTeamDrive",
    u"Google Team Drives (V3 API). Click Go button to enter Google Account UserId and Password in Your "
    u"Browser",
    u"Browse_Short_Tip_GNativeDocs",
    u"Google Native Documents import/export (V3 API)",
    u"Browse_Tip_GNativeDocs",
    u"Google Native Documents import/export (V3 API). Click Go button to enter Google Account UserId and "
    u"Password in Your Browser",
    u"Browse_Short_Tip_Dropbox",
    u"Dropbox",
    u"Browse_Tip_Dropbox",
    u"Dropbox Online Storage. Click Go button to enter DropBox Account UserId and Password in Your Browser",
    u"Browse_Short_Tip_OneDriveV2",
    u"Microsoft online drives: OneDrive Consumer, Office365, OneDrive for Business (SharePoint)",
    u"Browse_Tip_OneDriveV2",
    u"All Microsoft drives: OneDrive, Office365, SharePoint. Click Go button to enter Microsoft Account "
    u"UserId "
    u"and Password in Your Browser",
    u"Browse_Short_Tip_SharePoint13",
    u"Microsoft SharePoint 2013",
    u"Browse_Tip_SharePoint13",
    u"SharePoint 2013 (but not later). Enter Server Address, Click Go button, then enter Microsoft Account "
    u"UserId and Password in Your Browser",
    u"",
    u"8385",
    u"Browse_Short_Tip_BoxCom",
    u"Box",
    u"Browse_Tip_BoxCom",
    u"Box Online Storage. Click Go button to enter Box Account UserId and Password in Your Browser",
    u"Browse_Short_Tip_Backblaze",
    u"Backblaze B2 Cloud Storage",
    u"Browse_Tip_Backblaze",
    u"Backblaze B2 Cloud Storage. Enter the B2 Account ID and Application Key and click Go. Both are shown "
    u"on "
    u"the Buckets page of your account on the Backblaze web site, under Show Account ID and Application Key.",
    u"Browse_Short_Tip_OneFile",
    u"Entire file/folder tree is stored in one file, compressed and encrypted, small trees only",
    u"Browse_Tip_OneFile",
    u"Entire file/folder tree is stored in one file, compressed and encrypted. Enter path of local target "
    u"file "
    u"that stores the file/folder tree. Provides most security due to throughout encryption, but the target "
    u"file is assembled in memory and written to disk only when sync ends, so file size is limited by your "
    u"memory.",
    u"",
    u"8393",
    u"Browse_Short_Tip_WinMobile",
    u"Windows Mobile Phone or Pocket PC device",
    u"Browse_Tip_WinMobile",
    u"Windows Mobile Phone or Pocket PC device. ActiveSync or WMDC must be installed and running and the "
    u"device "
    u"must be docked for Korvelan to see it.",
    u"Browse_Short_Tip_Unknown",
    u"No help for this Unknown file system",
    u"Browse_Tip_Unknown",
    u"No help for this Unknown file system",
};

} // namespace

// The ids the table produces must match the enum. The marker "8346" gives the two My Computer
// texts 8346 and 8347; the next marker jumps to 8349, and the run from there ends at 8382. One
// entry inserted before Browse_Short_Tip_FTP would move that text from 8355 to 8356, and the later
// ones up to the marker "8385" with it, while the constants stayed put. Long texts are adjacent
// literals that the language joins into one, so a missing comma between two entries would merge
// them and swap identifiers and texts from there on.
void KrBrowseAddKindTexts() {
    // The flag is a function-local static and so lives as long as the process. Callers that arrive
    // while the first registration is still running wait for it to finish, so none returns before
    // the texts have been handed over. If the registration throws, the flag stays unset and the
    // next call tries again.
    static std::once_flag once;
    // The count passed is the number of pointers, not of pairs or texts: 46 texts and 4 markers
    // make 50 pairs, so 100. It is taken from the array itself and follows when entries are added,
    // but each addition must bring both an identifier and a text to keep the count even. The table
    // has static storage, so its pointers stay valid after this call.
    std::call_once(once,
                   [] { CLocalizedString::AddStrings(kKindTexts, static_cast<int>(std::size(kKindTexts))); });
}

} // namespace NER
