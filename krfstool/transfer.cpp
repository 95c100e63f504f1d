// krfstool's one-shot transfers: get, wget, put, copy, md, mv, rm and rmd, and the URL, local path
// and rate pieces every one-shot command uses.
#include <unistd.h>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrWholeFile.h"
#include "krfstool/krfstool.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Returns true when the command must stop because too few words were given. The count includes the
// command's own name, so "get" with its two arguments needs 3; extra words are ignored. The text
// goes through "%s", so a percent sign in it is printed and not read as a format.
bool Usage(const KrfstoolWords& words, uint32_t needed, const char16_t* text) {
    if (words.GetCount() >= needed)
        return false;
    NerConsolePrintf(u"%s", text);
    return true;
}

// Connect of a fresh file system for the record; the holder owns it either way.
bool ConnectRecord(KrFileSysPtr& fs, const KrConnectInfo& conn, DWORD& eErr, CStringW& sErr) {
    return fs->Connect(conn, KrfstoolProgress(), eErr, sErr);
}

// A file system for the record, connected; each command words its own two failures (the URL as
// given, passwords masked, and the connection's error text fill them in).
bool OpenConnected(const CStringW& shownUrl, const KrConnectInfo& conn, const char16_t* noFileSysFormat,
                   const char16_t* connectFailFormat, KrFileSysPtr& fs) {
    // The holder is filled before the connect is tried, so after a false return it may still hold
    // a file system that is not connected. Callers must go by the return value and not by whether
    // fs is set.
    fs = KrCreateFileSysForUrl(conn.m_sUrl);
    if (!fs) {
        // Each of the two formats must take exactly one string: here the masked URL, below the
        // connection's error text.
        NerConsolePrintf(noFileSysFormat, NerMaskUrlPasswords(shownUrl));
        return false;
    }
    DWORD eErr = 0;
    CStringW sErr;
    if (!ConnectRecord(fs, conn, eErr, sErr)) {
        NerConsolePrintf(connectFailFormat, sErr);
        return false;
    }
    return true;
}

} // namespace

bool KrfstoolParseUrl(const CStringW& urlIn, KrConnectInfo& conn, CStringW& sItemPath, CStringW& sErr) {
    CStringW url = urlIn;
    NerRemoveTrailingSlash(url);
    CNerUrl parsed;
    if (!parsed.Parse(url.GetString())) {
        sErr.Format(u"Failed to parse URL '%s'", NerMaskUrlPasswords(url));
        return false;
    }
    const CStringW path = parsed.GetUrlPath();
    if (path.IsEmpty()) {
        sErr.Format(u"Empty path in URL '%s'", NerMaskUrlPasswords(url));
        return false;
    }
    CStringW name;
    NerGetFileName(name, path);
    sItemPath = u"/" + name;
    CStringW parent;
    NerGetParentPath(parent, path);
    CStringW base = CStringW(parsed.GetSchemeName()) + u"://" + parsed.GetHostName();
    const uint16_t port = parsed.GetPort();
    const int scheme = parsed.GetScheme();
    // Only port 80 on http and port 21 on ftp are left out, so a URL that spells out such a
    // default gives the same record as one that does not. Any other nonzero port is kept: 21 on
    // http stays as ":21".
    if (port != 0 && !(port == 80 && scheme == CNerUrl::kSchemeHttp) &&
        !(port == 21 && scheme == CNerUrl::kSchemeFtp)) {
        CStringW p;
        p.Format(u":%d", static_cast<int>(port));
        base += p;
    }
    conn.m_sUrl = base + parent;
    // The parser decodes both ("me%40mail.org" is the user me@mail.org).
    const CStringW user = parsed.GetUserName();
    conn.m_sUserID = user;
    const CStringW password = parsed.GetPassword();
    conn.SetPasswordPlain(password);
    // Without a password a stored account of the user completes the record (a token that the
    // browser authorisation saved, for one).
    if (password.IsEmpty() && !user.IsEmpty()) {
        // The lookup works on a copy, so whatever a failed one wrote is thrown away with it. Its
        // error is dropped as well: having no stored account is normal, and the connection is then
        // tried with what the URL gave.
        KrConnectInfo filled = conn;
        DWORD e = 0;
        CStringW s;
        if (KrAccounts().FillConnFromAccount(filled, e, s))
            conn = filled;
    }
    // Must come after the account step, since that step may replace the whole record and with it
    // anything applied earlier.
    KrfstoolApplyPins(conn);
    return true;
}

// Unlike the commands that connect to the parent folder, this one connects to the item itself: the
// item's path is appended to the record's URL before Connect. Errors are returned and not printed,
// with code 6 both for a URL that does not parse and for one that no file system serves. When
// Connect fails, fs is already set, so the result decides.
bool KrfstoolFindFileSys(const CStringW& url, KrFileSysPtr& fs, CStringW& sItemPath, DWORD& eErr,
                         CStringW& sErr) {
    KrConnectInfo conn;
    if (!KrfstoolParseUrl(url, conn, sItemPath, sErr)) {
        eErr = 6;
        return false;
    }
    // A stored account completes the record; without one the URL's own credentials stand.
    {
        // This lookup runs whether or not the URL carried a password, while the parser makes its
        // own only when a user came without one.
        KrConnectInfo filled = conn;
        DWORD e = 0;
        CStringW s;
        if (KrAccounts().FillConnFromAccount(filled, e, s))
            conn = filled;
    }
    KrfstoolApplyPins(conn);
    fs = KrCreateFileSysForUrl(conn.m_sUrl);
    if (!fs) {
        eErr = 6;
        sErr.Format(u"no file system for %s", NerMaskUrlPasswords(url));
        return false;
    }
    if (!(conn.m_sUrl.EndsWith(u"/")))
        conn.m_sUrl += sItemPath;
    else
        conn.m_sUrl += sItemPath.Mid(1);
    return fs->Connect(conn, KrfstoolProgress(), eErr, sErr);
}

// Turns a path as typed into a normalized absolute one. Nothing here checks that the path exists,
// so callers do that themselves where it matters. The output is written only on success; a failure
// to read the current folder passes its error text on.
bool KrfstoolLocalFullPath(const CStringW& path, CStringW& sFull, CStringW& sErr) {
    CStringW p = path;
    NerToPortablePathNoCheck(p);
    if (!NerIsFullPath(p)) {
        CStringW cur;
        DWORD e = 0;
        if (!KrfstoolGetCurrentFolder(cur, e, sErr))
            return false;
        p = cur + u"/" + p;
    }
    CStringW norm;
    NerNormalizePath(norm, p);
    // The length test keeps the root "/" from being stripped to an empty path, while "/tmp/"
    // becomes "/tmp".
    if (norm.GetLength() > 1)
        NerRemoveTrailingSlash(norm);
    // The first conversion saw only the path as given; this one also covers the current folder
    // that may have been joined in front.
    NerToPortablePathNoCheck(norm);
    sFull = norm;
    return true;
}

void KrfstoolPrintRate(uint32_t nStart, uint32_t nEnd, LONGLONG nBytes) {
    // Ticks are milliseconds. The unsigned subtraction stays right when the counter wraps once:
    // from 0xFFFFFF00 to 0x00000100 is 0x200, or 512 ms, printed as 0.51 seconds.
    const float seconds = static_cast<float>(nEnd - nStart) / 1000.0f;
    // Very short runs would give a meaningless rate or a division by zero, and a size of zero or
    // below has no rate. For 2097152 bytes in 2000 ms the line reads 2.00 seconds and 1024.00
    // KiB/s.
    if (nBytes > 0 && seconds > 0.1f)
        NerConsolePrintf(u"Done in %.2f seconds (%.2f KiB/s)\n", static_cast<double>(seconds),
                         static_cast<double>(nBytes) / 1024.0 / static_cast<double>(seconds));
    else
        NerConsolePrintf(u"Done in %.2f seconds\n", static_cast<double>(seconds));
}

// Both arguments are resolved before the file system is connected, so a bad local path fails
// early. The item's information is read before the download because it supplies the size and, for
// a folder target, the file name. As in the other commands, 0 means success and 1 a failure
// already reported on the console.
int KrfstoolCmdGet(const KrfstoolWords& words) {
    if (Usage(words, 3, u"\nUSAGE: krfstool get <remote-source-file-url> <local-target-file-folder-url>\n"))
        return 1;
    KrConnectInfo conn;
    CStringW item, sErr;
    DWORD eErr = 0;
    if (!KrfstoolParseUrl(words[1], conn, item, sErr)) {
        NerConsolePrintf(u"%s\n", sErr);
        return 1;
    }
    CStringW local;
    if (!KrfstoolLocalFullPath(words[2], local, sErr)) {
        NerConsolePrintf(u"Failed to calculate local file name: %s\n", sErr);
        return 1;
    }
    KrFileSysPtr fs;
    if (!OpenConnected(words[1], conn, u"Do not have file system for %s\n", u"Cannot Connect: %s\n", fs))
        return 1;
    NerFileInfo info;
    if (!fs->GetInfo(item, info, eErr, sErr)) {
        NerConsolePrintf(u"Cannot GetInfo src: %s\n", sErr);
        return 1;
    }
    NerFileInfo localInfo;
    DWORD e = 0;
    CStringW s;
    // A failed lookup is no error here: the target does not exist yet and the path is taken as the
    // new file's own name. Its code and text therefore go to throwaway variables.
    if (NerGetFileInfo(local, localInfo, e, s) && localInfo.m_bFolder) {
        // The store names the item (an information call that names none leaves the URL's own
        // name); that name must stay one component inside the folder.
        const CStringW name = info.m_sName.IsEmpty() ? item.Mid(1) : info.m_sName;
        if (!KrfstoolCheckName(name, eErr, sErr)) {
            NerConsolePrintf(u"Download failed: %s\n", sErr);
            return 1;
        }
        local += u"/" + name;
    }
    NerConsolePrintf(u"Downloading: %s => %s\n", NerMaskUrlPasswords(words[1]), local);
    const uint32_t start = KrfstoolTicks();
    // The download writes beside the target and takes its name only when complete, so a failure
    // leaves an existing file as it was.
    if (!KrDownloadFileToFile(fs.Get(), item, local, info.m_nSize, eErr, sErr)) {
        NerConsolePrintf(u"Download failed: %s\n", sErr);
        return 1;
    }
    // The rate rests on the size the file system reported before the download, not on a count of
    // bytes received.
    KrfstoolPrintRate(start, KrfstoolTicks(), info.m_nSize);
    return 0;
}

namespace {

// Counts all passes of the outer loop, the first included. With up to five connect attempts inside
// each request, a host that never answers may be tried 10 x 5 = 50 times.
constexpr int kWgetAttempts = 10;

// The local file a download goes to: the path as given, or inside it under the URL's file name
// when it is an existing folder; its folder must exist.
bool WgetTarget(const CStringW& sWord, const CNerUrl& url, CStringW& sTarget) {
    CStringW sErr;
    if (!KrfstoolLocalFullPath(sWord, sTarget, sErr)) {
        NerConsolePrintf(u"Cannot create absolute path from %s: %s\n", sWord, sErr);
        return false;
    }
    NerFileInfo info;
    DWORD eErr = 0;
    if (NerGetFileInfo(sTarget, info, eErr, sErr) && info.m_bFolder) {
        CStringW name;
        NerGetFileName(name, CStringW(url.GetUrlPath()));
        // A URL whose path ends in a slash yields no file name to use inside the folder, so it is
        // turned down before anything is fetched.
        if (name.IsEmpty() || !KrfstoolCheckName(name, eErr, sErr)) {
            NerConsolePrintf(u"Bad download location %s\n", sTarget);
            return false;
        }
        sTarget += u"/" + name;
        return true;
    }
    // Here the target is an existing file or nothing at all. Since no folder is created on the
    // way, the parent is checked now and not after a long download.
    CStringW parent;
    NerGetParentPath(parent, sTarget);
    if (parent.IsEmpty() || !NerGetFileInfo(parent, info, eErr, sErr) || !info.m_bFolder) {
        NerConsolePrintf(u"Bad download location %s\n", sTarget);
        return false;
    }
    return true;
}

} // namespace

// Fetches over HTTP directly, without a file system or stored accounts; the credentials are those
// in the URL. The whole response body is held in memory and written only after the request has
// succeeded, so memory use grows with the size of the download.
int KrfstoolCmdWget(const KrfstoolWords& words) {
    if (Usage(words, 3, u"\nUSAGE: krfstool wget <remote-source-file-url> <local-target-file-folder-url>\n"))
        return 1;
    CNerUrl url;
    if (!url.Parse(words[1].GetString())) {
        NerConsolePrintf(u"Failed to parse URL: %s\n", NerMaskUrlPasswords(words[1]));
        return 1;
    }
    // With this target the body is fetched and timed but never written, and the checks on the
    // target folder are skipped. The comparison ignores case, so "/DEV/NULL" counts too.
    const bool discard = words[2].CompareNoCase(u"/dev/null") == 0;
    CStringW target = words[2];
    if (!discard && !WgetTarget(words[2], url, target))
        return 1;
    DWORD eErr = 0;
    CStringW sErr;
    // The loop has no condition of its own: it ends by a return on success, on a write error or
    // after the last attempt. Only a failed request is repeated.
    for (int attempt = 1;; ++attempt) {
        NerConsolePrintf(u"Downloading: %s => %s\n", NerMaskUrlPasswords(words[1]), target);
        const uint32_t start = KrfstoolTicks();
        // Parameters and transaction are made anew on each pass, so nothing left by a failed
        // request, such as part of a body, reaches the next.
        NerHttpConnParams params;
        params.m_sUrl = words[1];
        params.m_sUserId = url.GetUserName();
        params.m_sPasswd = url.GetPassword();
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        // Five connect attempts, the first given a second, each next one twice as long.
        if (NerHttpDoTxnAndCloseEx(txn, params, 5, 1, nullptr, eErr, sErr)) {
            KrfstoolPrintRate(start, KrfstoolTicks(), txn.m_sRespBodyA.GetLength());
            if (discard)
                return 0;
            // A file is written to a private temporary name in its folder and renamed over the
            // name, so a failure leaves an existing file as it was; a device or a pipe at the
            // name is written as it is, never replaced by a file.
            if (!NerWriteFileFromStringA(target, txn.m_sRespBodyA, eErr, sErr)) {
                NerConsolePrintf(u"Failed to write file: %s\n", sErr);
                return 1;
            }
            NerConsolePrintf(u"Succeeded to write file: %s\n", target);
            return 0;
        }
        NerConsolePrintf(u"Request failed: %s\n", sErr);
        // Tested before the pause, so the last failure returns at once. With a pause of 1000 ms,
        // ten failed attempts spend 9 x 1000 ms, or 9 seconds, waiting between them.
        if (attempt == kWgetAttempts) {
            NerConsolePrintf(u"Cannot download, after %d retries: %s\n", kWgetAttempts, sErr);
            return 1;
        }
        NerConsolePrintf(u"Retry...\n");
        NerSleepMs(KrfstoolPauseMs("KR_WGET_RETRY_PAUSE_MS", 1000));
    }
}

// The mirror of get: the local file is checked before the remote side is connected, and an
// existing remote folder as target receives the file under its local name.
int KrfstoolCmdPut(const KrfstoolWords& words) {
    if (Usage(words, 3, u"\nUSAGE: krfstool put <local-source-file-path> <remote-target-file-folder-url>\n"))
        return 1;
    CStringW local, sErr, item;
    DWORD eErr = 0;
    if (!KrfstoolLocalFullPath(words[1], local, sErr)) {
        NerConsolePrintf(u"'%s': %s\n", words[1], sErr);
        return 1;
    }
    ULONGLONG size = 0;
    // Serves two ends: it proves that the source can be found before connecting, and it gives the
    // byte count for the rate line.
    if (!NerGetFileSize(local, size, eErr, sErr)) {
        NerConsolePrintf(u"File '%s' not found\n", local);
        return 1;
    }
    KrConnectInfo conn;
    if (!KrfstoolParseUrl(words[2], conn, item, sErr)) {
        NerConsolePrintf(u"%s\n", sErr);
        return 1;
    }
    KrFileSysPtr fs;
    if (!OpenConnected(words[2], conn, u"Don't have file system for '%s'\n", u"failed: %s\n", fs))
        return 1;
    NerFileInfo info;
    DWORD e = 0;
    CStringW s;
    // A failed lookup usually means the target is not there yet, so the item is used as the new
    // file's name. The error is discarded; a real problem shows up again in the upload.
    if (fs->GetInfo(item, info, e, s) && info.m_bFolder) {
        CStringW name;
        NerGetFileName(name, local);
        if (!KrfstoolCheckName(name, eErr, sErr)) {
            NerConsolePrintf(u"Upload failed: %s\n", sErr);
            return 1;
        }
        // The result stays relative to the connected parent: item "/docs" and local file "a.txt"
        // give "/docs/a.txt".
        item += u"/" + name;
    }
    NerConsolePrintf(u"Uploading: %s => %s\n", local, NerMaskUrlPasswords(fs->MakeFullUrl(item)));
    const uint32_t start = KrfstoolTicks();
    if (!KrUploadFileFromFile(fs.Get(), item, local, eErr, sErr)) {
        NerConsolePrintf(u"Upload failed: %s\n", sErr);
        return 1;
    }
    KrfstoolPrintRate(start, KrfstoolTicks(), static_cast<LONGLONG>(size));
    return 0;
}

// Opens two separate connections, even when both URLs name the same server, and passes the file
// from one file system to the other. Source and destination are each connected at their parent
// folder, so both item paths are relative to their own connection.
int KrfstoolCmdCopy(const KrfstoolWords& words) {
    if (Usage(words, 3, u"\nUSAGE: krfstool copy <source-file-url> <destination-file-folder-url>\n"))
        return 1;
    KrConnectInfo srcConn, dstConn;
    CStringW srcItem, dstItem, sErr;
    DWORD eErr = 0;
    if (!KrfstoolParseUrl(words[1], srcConn, srcItem, sErr)) {
        NerConsolePrintf(u"Source: %s\n", sErr);
        return 1;
    }
    if (!KrfstoolParseUrl(words[2], dstConn, dstItem, sErr)) {
        NerConsolePrintf(u"Dest: %s\n", sErr);
        return 1;
    }
    KrFileSysPtr src;
    if (!OpenConnected(words[1], srcConn, u"Do not have file system for '%s'\n", u"Connect Source: %s\n",
                       src))
        return 1;
    KrFileSysPtr dst;
    if (!OpenConnected(words[2], dstConn, u"Do not have file system for '%s'\n", u"Connect Dest: %s\n", dst))
        return 1;
    NerFileInfo info;
    if (!src->GetInfo(srcItem, info, eErr, sErr)) {
        NerConsolePrintf(u"GetInfo Source: %s\n", sErr);
        return 1;
    }
    NerFileInfo dstInfo;
    DWORD e = 0;
    CStringW s;
    if (dst->GetInfo(dstItem, dstInfo, e, s) && dstInfo.m_bFolder) {
        // The name the source reports wins over the one in the URL; when it reports none, the URL
        // item without its leading slash is used, "/a.txt" giving "a.txt". Either way it is
        // checked before being joined to the destination folder.
        const CStringW name = info.m_sName.IsEmpty() ? srcItem.Mid(1) : info.m_sName;
        if (!KrfstoolCheckName(name, eErr, sErr)) {
            NerConsolePrintf(u"Copy failed: %s\n", sErr);
            return 1;
        }
        dstItem += u"/" + name;
    }
    NerConsolePrintf(u"Copying: %s => %s\n", NerMaskUrlPasswords(words[1]), NerMaskUrlPasswords(words[2]));
    const uint32_t start = KrfstoolTicks();
    // A variable of its own, so that the size from GetInfo remains untouched for the rate line.
    LONGLONG length = info.m_nSize;
    if (!KrCopyFileBetweenFs(src.Get(), srcItem, dst.Get(), dstItem, CStringW(), length, eErr, sErr)) {
        NerConsolePrintf(u"Copy failed: %s\n", sErr);
        return 1;
    }
    KrfstoolPrintRate(start, KrfstoolTicks(), info.m_nSize);
    return 0;
}

namespace {

// md, rm and rmd: the parent's file system connected, with its messages.
bool ConnectParent(const CStringW& urlIn, KrFileSysPtr& fs, KrConnectInfo& conn, CStringW& item) {
    CStringW sErr;
    DWORD eErr = 0;
    if (!KrfstoolParseUrl(urlIn, conn, item, sErr)) {
        NerConsolePrintf(u"%s\n", sErr);
        return false;
    }
    // Creation and connection are done here and not through OpenConnected, because the progress
    // text belongs between them: "Connecting to" leaves its line open, and "Connected" or "failed"
    // completes it.
    fs = KrCreateFileSysForUrl(conn.m_sUrl);
    if (!fs) {
        NerConsolePrintf(u"Don't have file system for '%s'\n", NerMaskUrlPasswords(urlIn));
        return false;
    }
    NerConsolePrintf(u"Connecting to '%s' ... ", NerMaskUrlPasswords(conn.m_sUrl));
    if (!ConnectRecord(fs, conn, eErr, sErr)) {
        NerConsolePrintf(u"failed: %s\n", sErr);
        return false;
    }
    NerConsolePrintf(u"Connected\n");
    return true;
}

} // namespace

int KrfstoolCmdMd(const KrfstoolWords& words) {
    if (Usage(words, 2, u"\nUSAGE: krfstool md <target-folder-url>\n"))
        return 1;
    CStringW url = words[1];
    // The parser strips the slash from its own copy; doing it here as well keeps it out of the
    // closing message.
    NerRemoveTrailingSlash(url);
    KrFileSysPtr fs;
    KrConnectInfo conn;
    CStringW item, sErr;
    DWORD eErr = 0;
    if (!ConnectParent(url, fs, conn, item))
        return 1;
    if (!fs->MakeFolder(item, eErr, sErr)) {
        NerConsolePrintf(u"Failed to make directory: %s\n", sErr);
        return 1;
    }
    NerConsolePrintf(u"Folder created: '%s'\n", NerMaskUrlPasswords(url));
    return 0;
}

// Shared body of rm and rmd; the flag selects both the wording and the delete call. The item's
// type is not looked up first, so what happens when rm is given a folder, or rmd a file, is up to
// the file system.
static int RemoveItem(const KrfstoolWords& words, bool bFolder) {
    if (Usage(words, 2, bFolder ? u"\nUSAGE: krfstool rmd <url>\n" : u"\nUSAGE: krfstool rm <url>\n"))
        return 1;
    KrFileSysPtr fs;
    KrConnectInfo conn;
    CStringW item, sErr;
    DWORD eErr = 0;
    if (!ConnectParent(words[1], fs, conn, item))
        return 1;
    NerConsolePrintf(bFolder ? u"Removing directory '%s' ... " : u"Removing file '%s' ... ",
                     NerMaskUrlPasswords(conn.m_sUrl + item));
    const bool ok = bFolder ? fs->DeleteFolder(item, eErr, sErr) : fs->DeleteFile(item, eErr, sErr);
    if (!ok) {
        NerConsolePrintf(u"failed: %s\n", sErr);
        return 1;
    }
    NerConsolePrintf(u"Done\n");
    return 0;
}

int KrfstoolCmdRm(const KrfstoolWords& words) {
    return RemoveItem(words, false);
}

int KrfstoolCmdRmd(const KrfstoolWords& words) {
    return RemoveItem(words, true);
}

// Connects at the source's parent, brings source and destination to paths on the server, moves the
// connection's root to their common folder and then picks one of three ways: a direct move, a copy
// with delete done by the file system, or a round trip through a local temporary file.
int KrfstoolCmdMv(const KrfstoolWords& words) {
    if (Usage(words, 3, u"\nUSAGE: krfstool mv <source-file-url> <server-relative-destination-path>\n"))
        return 1;
    KrConnectInfo conn;
    CStringW item, sErr;
    DWORD eErr = 0;
    if (!KrfstoolParseUrl(words[1], conn, item, sErr)) {
        NerConsolePrintf(u"%s\n", sErr);
        return 1;
    }
    NerConsolePrintf(u"Connecting to '%s' ... ", NerMaskUrlPasswords(conn.m_sUrl));
    KrFileSys* pFS = nullptr;
    const bool connected = KrConnectAnyFS(conn, nullptr, pFS, eErr, sErr);
    // The raw pointer goes into its holder before the result is tested, so the early return after
    // a failed connect releases it too.
    KrFileSysPtr fs(pFS);
    if (!connected) {
        NerConsolePrintf(u"failed: %s\n", sErr);
        return 1;
    }
    NerConsolePrintf(u"OK\n");
    // The item is relative to the connected folder, while the destination is given relative to the
    // server. Both must start from the same root before a common folder can be taken from them.
    CStringW source = fs->GetRelativePath(item);
    CStringW dest = words[2];
    // A destination given as a URL names its path on the server after the server's part, which
    // must be the source's: the move never leaves the file system it was connected to.
    if (dest.Find(u"://") >= 0) {
        // The destination may carry the user and password as the source does: they are no part
        // of the server's name.
        KrConnectInfo destConn;
        // Parsing serves only to drop the user and password; the destination's credentials are
        // never used to connect. If it fails, its message is ignored and the text goes to BreakURL
        // unchanged, which then decides.
        CStringW destItem, sParse;
        const CStringW bare =
            KrfstoolParseUrl(dest, destConn, destItem, sParse) ? destConn.m_sUrl + destItem : dest;
        CStringW server, path, sourceServer, sourcePath, sSplit;
        // The order matters: the server names are compared only once both URLs have been split.
        // The comparison ignores case, as host names do, and a URL without a path is refused
        // because it gives the move no target.
        if (!fs->BreakURL(bare, server, path, sSplit) ||
            !fs->BreakURL(conn.m_sUrl, sourceServer, sourcePath, sSplit) ||
            server.CompareNoCase(sourceServer) != 0 || path.IsEmpty()) {
            NerConsolePrintf(u"The destination '%s' is not a path on the server of '%s'\n",
                             NerMaskUrlPasswords(dest), NerMaskUrlPasswords(conn.m_sUrl));
            return 1;
        }
        dest = path;
    }
    CStringW common;
    NerCommonFolderPath(common, source, dest);
    NerConsolePrintf(u"Change root directory to '%s' ... ", common);
    if (!fs->SetRootDir(common, eErr, sErr)) {
        NerConsolePrintf(u"failed: %s\n", sErr);
        return 1;
    }
    NerConsolePrintf(u"OK\n");
    // Both paths are cut by the same length, as they must now be relative to the new root. With
    // the common folder "/a", "/a/b/x" becomes "/b/x" and "/a/c/y" becomes "/c/y". Cutting without
    // the root change, or the reverse, would address other files.
    source = source.Mid(common.GetLength());
    dest = dest.Mid(common.GetLength());
    CStringW srcParent, dstParent;
    NerGetParentPath(srcParent, source);
    NerGetParentPath(dstParent, dest);
    // Stays false when no temporary file can be created, so that case reaches the failure message
    // below with the error text set there.
    bool ok = false;
    // A file system limited to moves within one folder can still rename: "/x" to "/y" share a
    // parent and go directly, while "/b/x" to "/c/y" need one of the copying ways.
    if (!fs->GetFSpropBool(kKrPropMoveInFolderOnly) || srcParent == dstParent) {
        NerConsolePrintf(u"Moving %s -> %s ... ", source, dest);
        ok = fs->MoveFile(source, dest, eErr, sErr);
    } else if (fs->GetFSpropBool(kKrPropCopyInside)) {
        NerConsolePrintf(u"Moving (copy-delete) %s -> %s ... ", source, dest);
        ok = fs->MoveByCopy(source, dest, eErr, sErr);
    } else {
        CStringW temp;
        if (NerCreateTempFile(u"krfstool", temp, eErr, sErr)) {
            NerConsolePrintf(u"Downloading file %s ... ", source);
            // No GetInfo was made for the source, so -1 stands where get passes the known size.
            ok = KrDownloadFileToFile(fs.Get(), source, temp, -1, eErr, sErr);
            if (ok) {
                NerConsolePrintf(u"DONE\nuploading file %s ... ", dest);
                ok = KrUploadFileFromFile(fs.Get(), dest, temp, eErr, sErr);
            }
            // The source is deleted only after the upload has reported success, so an earlier
            // failure leaves it in place. If the delete itself fails, the file exists at both
            // paths and the command reports failure.
            if (ok) {
                NerConsolePrintf(u"DONE\ndeleting source file %s ... ", source);
                ok = fs->DeleteFile(source, eErr, sErr);
            }
            // Runs whether the steps above succeeded or not, and takes no error arguments, so the
            // text of the step that failed survives for the final message.
            NerDeleteFileQuiet(temp);
        }
    }
    if (!ok) {
        NerConsolePrintf(u"FAILED: %s\n", sErr);
        return 1;
    }
    NerConsolePrintf(u"DONE\n");
    return 0;
}

} // namespace NER
