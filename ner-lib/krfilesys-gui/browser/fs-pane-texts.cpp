/*
 * Holds the English texts as one flat array of strings and hands that array to CLocalizedString on
 * the first call. No id stands beside a text: it follows from a start number in digits and the
 * order of the pairs behind it, so the position in the array is what ties a text to its constant
 * in KrPaneText. Code that shows a text calls the registering function first and then looks the
 * text up by that constant. Array and constants are kept in step by hand; nothing here checks one
 * against the other.
 */
#include "krfilesys-gui/browser/fs-pane-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// An entry in digits gives the id of the pair behind it; the pairs after that, each a key and its
// text, count up by one. From 8407 on, Browse_Str_IgnoreBadCerts is 8407, its tip 8408 and
// Browse_Str_PrivKey 8409, as in the header. A pair put into the middle of a run moves the ids of
// the later pairs of that run, so a new one goes at the run's end or the constants change with it.
// This run ends with Browse_Tip_ServerEncrypt at 8434; the next text is 8437, hence a new start
// number.
const char16_t* const kPaneTexts[] = {
    u"",
    u"8303",
    u"Btn_Browse",
    u"Browse",
    u"",
    u"8305",
    u"Btn_Ok",
    u"OK",
    u"Btn_Cancel",
    u"Cancel",
    u"",
    u"8399",
    u"Browse_Str_UTF8_encoding",
    u"UTF-8 file names (off: ANSI encoding)",
    u"Browse_Tip_UTF8_encoding",
    u"Checked: use UTF-8 to encode file and folder names on server.   Un-checked: use ANSI to encode file "
    u"names on server, both client and server must be set to the same ANSI language",
    u"Browse_Str_WinInet",
    u"WinInet-based (complex proxies, auth)",
    u"Browse_Tip_WinInet",
    u"Checked: use WinInet-based implementation that can handle complex proxies and complex Windows-based "
    u"authentication but has limitations and is slower.  Un-checked: use socket-based implementation that "
    u"does not handle complex Windows authentication and proxies but is faster and more robust",
    u"Browse_Str_Use_Proxy",
    u"Connect via Proxy set in Program Options -> Connection",
    u"Browse_Tip_Use_Proxy",
    u"Connect to this server via Proxy server that is specified and enabled in Tools -> Program Options -> "
    u"Connection",
    u"",
    u"8407",
    u"Browse_Str_IgnoreBadCerts",
    u"Do not check SSL server certificates",
    u"Browse_Tip_IgnoreBadCerts",
    u"Checked: allow missing, non-matching or expired SSL server certificates, allow Invalid Certificate "
    u"Authority. Unchecked: check server certificate and produce an error if server has bad missing, "
    u"non-matching or expired SSL certificate",
    u"Browse_Str_PrivKey",
    u"Private key",
    u"Browse_Tip_PrivKey",
    u"File that contains Private SSH key",
    u"Browse_Str_ClientCert",
    u"Certificate",
    u"Browse_Tip_ClientCert",
    u"File that contains certificate/private key pair, in PEM format",
    u"Browse_Str_ActiveMode",
    u"Active FTP Mode (off: Passive mode)",
    u"Browse_Tip_ActiveMode",
    u"Checked: use Active FTP Mode. In Active mode there will be connection from FTP server back to the "
    u"client to transfer data and you must allow it in your firewalls.  \nUn-checked: use Passive FTP mode. "
    u"This way FTP connections can easily be made through firewalls and NAT routers. Recommended and "
    u"default.",
    u"Browse_Str_UseMDTM_FTP",
    u"Use MDTM to get exact file mod time (slow)",
    u"Browse_Tip_UseMDTM_FTP",
    u"Checked: use MDTM command to get exact file modification time from FTP server (VERY SLOW).  "
    u"\nUn-checked: use file listing to get file modification time. These times are rounded to nearest day "
    u"if file is older than 3-6 months.",
    u"Browse_Str_UseMLSD_FTP",
    u"Use MLSD/MLST commands to get file lists",
    u"Browse_Tip_UseMLSD_FTP",
    u"Checked: use MLSD/MLST commands to get file lists. It is a more precise way when implemented correctly "
    u"by FTP server. \nUn-checked: use old style LIST command to get file lists.",
    u"Browse_Str_ImplicitMode",
    u"Implicit FTPS (off: Explicit)",
    u"Browse_Tip_ImplicitMode",
    u"Checked: use Implicit FTP Mode: connect to port 990 using SSL/TLS. \nUn-checked: use Explicit FTPS "
    u"mode: connect on port 21, negotiate for encryption",
    u"Browse_Str_FtpListLa",
    u"Use LIST -la command",
    u"Browse_Tip_FtpListLa",
    u"Checked: When listing folder use 'LIST -la' command to show files whose names atart with dot and "
    u"hidden files.  \nUnchecked: use standard (RFC 959) LIST command.",
    u"Browse_Str_MoveLevelOnly",
    u"RENAME works only at one level",
    u"Browse_Tip_MoveLevelOnly",
    u"Checked: RENAME (MOVE) FTP command can rename files only in the folder where they are now, it cannot "
    u"move them to another folder.  \nUnchecked: RENAME can move to another folder.",
    u"Browse_Str_SessionReuse",
    u"Require TLS session reuse on data connection",
    u"Browse_Tip_SessionReuse",
    u"Checked: require TLS session reuse on data connection (secure).\nUnchecked: no session reuse "
    u"(compatibility mode).",
    u"Browse_Str_HostBasedAddr",
    u"Host-based addressing for Buckets (for euro buckets)",
    u"Browse_Tip_HostBasedAddr",
    u"Checked: Host-based addressing for Buckets: works for Euro buckets, bucket names must be lower case "
    u"letters and digits only.\nUchecked: URL-based addressing for buckets: buckets can have case-sensitive "
    u"names, Amazon does not recommend it",
    u"Browse_Str_Redundancy",
    u"Reduced Redundancy Storage",
    u"Browse_Tip_Redundancy",
    u"If checked, use S3 Reduced Redundancy Storage (RRS) option. If not checked, use default storage "
    u"redundancy.",
    u"Browse_Str_InfrequentAccess",
    u"Infrequent Access Standard Storage",
    u"Browse_Tip_InfrequentAccess",
    u"If checked, use S3 Infrequent Access Standard Storage option. If not checked, use default storage "
    u"redundancy.",
    u"Browse_Str_ServerEncrypt",
    u"Server Side Encryption",
    u"Browse_Tip_ServerEncrypt",
    u"If checked, encrypt files using AES256 on S3. If not checked, store raw file data.",
    u"",
    u"8437",
    u"Browse_Str_UsGovCloud",
    u"US Govt cloud",
    u"Browse_Tip_UsGovCloud",
    u"If checked, then use US Government Cloud servers, separate from other S3 end points.",
    u"Browse_Str_SpecifyACP",
    u"Access Ctrl",
    u"Browse_Tip_SpecifyACP",
    u"Access Control Policy, one of pre-cooked policies: private (default), public-read, public-read-write, "
    u"authenticated-read",
    u"Browse_Str_NativeFiles",
    u"Import/Export Google Native Files",
    u"Browse_Tip_NativeFiles",
    u"If checked, Native format Google Docs files may be downloaded and uploaded, in addition to non-native "
    u"(external) files: download of file causes export from Google doc, upload of Google doc causes import "
    u"of "
    u"local file to Google doc. If unchecjed, only non-native (external) files are exhanged. This mode may "
    u"cause extremely slow analysis and errors.",
};

} // namespace

// The table has static storage, so the pointers passed on stay valid until the process ends,
// whatever CLocalizedString keeps of them. The flag needs no run-time construction and is ready at
// the first call, however early that comes.
void KrBrowseAddPaneTexts() {
    static std::once_flag once;
    // Callers that arrive while the first registration runs wait for it, so a return means the
    // texts have been handed over. Should it throw, the flag stays unset and the next call tries
    // again. The count is in array entries, start numbers and keys included. Neighbouring literals
    // without a comma between them are one entry: a comma lost after a text would glue it to the
    // next key and shift the pairs behind it.
    std::call_once(once,
                   [] { CLocalizedString::AddStrings(kPaneTexts, static_cast<int>(std::size(kPaneTexts))); });
}

} // namespace NER
