// The localised help texts of the file-system kinds: their numeric ids and the compiled-in
// English table. The kind list shows the short texts, the connection pane the long ones; a
// language file may replace any of them by its key.
//
// KrBrowseAddKindTexts registers the table once per process (later calls do nothing); the
// catalogue calls it when it is first filled, so code without a start-up (tests, tools) still
// finds the texts.
#pragma once

namespace NER {

enum KrBrowseKindTextId : int {
    Browse_Short_Tip_MyComputer = 8346,
    Browse_Tip_MyComputer = 8347,
    Browse_Short_Tip_MyNetwork = 8349,
    Browse_Tip_MyNetwork = 8350,
    Browse_Short_Tip_MTP = 8351,
    Browse_Tip_MTP = 8352,
    Browse_Short_Tip_KRConnect = 8353,
    Browse_Tip_KRConnect = 8354,
    Browse_Short_Tip_FTP = 8355,
    Browse_Tip_FTP = 8356,
    Browse_Short_Tip_SecureFTP = 8357,
    Browse_Tip_SecureFTP = 8358,
    Browse_Short_Tip_WebDav = 8359,
    Browse_Tip_WebDav = 8360,
    Browse_Short_Tip_AmazonCD = 8361,
    Browse_Tip_AmazonCldDrive = 8362,
    Browse_Short_Tip_AmazonS3 = 8363,
    Browse_Tip_AmazonS3 = 8364,
    Browse_Short_Tip_WindowsAzure = 8365,
    Browse_Tip_WindowsAzure = 8366,
    Browse_Short_Tip_AzureFiles = 8367,
    Browse_Tip_AzureFiles = 8368,
    Browse_Short_Tip_GDocs = 8369,
    Browse_Tip_GDocs = 8370,
    Browse_Short_Tip_GDrive = 8371,
    Browse_Tip_GDrive = 8372,
    Browse_Short_Tip_GTeamDrive = 8373,
    Browse_Tip_GTeamDrive = 8374,
    Browse_Short_Tip_GNativeDocs = 8375,
    Browse_Tip_GNativeDocs = 8376,
    Browse_Short_Tip_Dropbox = 8377,
    Browse_Tip_Dropbox = 8378,
    Browse_Short_Tip_OneDriveV2 = 8379,
    Browse_Tip_OneDriveV2 = 8380,
    Browse_Short_Tip_SharePoint13 = 8381,
    Browse_Tip_SharePoint13 = 8382,
    Browse_Short_Tip_BoxCom = 8385,
    Browse_Tip_BoxCom = 8386,
    Browse_Short_Tip_Backblaze = 8387,
    Browse_Tip_Backblaze = 8388,
    Browse_Short_Tip_OneFile = 8389,
    Browse_Tip_OneFile = 8390,
    Browse_Short_Tip_WinMobile = 8393,
    Browse_Tip_WinMobile = 8394,
    Browse_Short_Tip_Unknown = 8395,
    Browse_Tip_Unknown = 8396,
};

void KrBrowseAddKindTexts();

} // namespace NER

using NER::KrBrowseAddKindTexts;
