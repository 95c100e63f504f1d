// The localised texts of the connection pane's advanced options and of the text prompt: their
// numeric ids and the compiled-in English table. Each option's tooltip is the text whose id
// follows its label's. A language file may replace any of them by its key.
//
// KrBrowseAddPaneTexts registers the table once per process (later calls do nothing); the pane
// and the prompt call it before their first look-up, so code without a start-up (tests, tools)
// still finds the texts.
//
// Threads: the first call registers; call it on the UI thread before other threads look up.
#pragma once

namespace NER {

// Under a namespace of their own: other tables of the program name the same ids.
namespace KrPaneText {
enum : int {
    Btn_Browse = 8303,
    Btn_Ok = 8305,
    Btn_Cancel = 8306,
    Browse_Str_UTF8_encoding = 8399,
    Browse_Str_WinInet = 8401,
    Browse_Str_Use_Proxy = 8403,
    Browse_Str_IgnoreBadCerts = 8407,
    Browse_Str_PrivKey = 8409,
    Browse_Str_ClientCert = 8411,
    Browse_Str_ActiveMode = 8413,
    Browse_Str_UseMDTM_FTP = 8415,
    Browse_Str_UseMLSD_FTP = 8417,
    Browse_Str_ImplicitMode = 8419,
    Browse_Str_FtpListLa = 8421,
    Browse_Str_MoveLevelOnly = 8423,
    Browse_Str_SessionReuse = 8425,
    Browse_Str_HostBasedAddr = 8427,
    Browse_Str_Redundancy = 8429,
    Browse_Str_InfrequentAccess = 8431,
    Browse_Str_ServerEncrypt = 8433,
    Browse_Str_UsGovCloud = 8437,
    Browse_Str_SpecifyACP = 8439,
    Browse_Str_NativeFiles = 8441,
};
} // namespace KrPaneText

void KrBrowseAddPaneTexts();

} // namespace NER

using NER::KrBrowseAddPaneTexts;
