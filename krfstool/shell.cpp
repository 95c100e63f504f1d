// krfstool's interactive shell: the command table, line reading, the connection step and the
// twenty commands over the connected file system.
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrWholeFile.h"
#include "krfstool/krfstool.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

const KrfstoolCommand KrfstoolCommandTable[kKrfstoolCommandCount] = {
    {u"quit", 0, 0, 0, u"Exit program"},
    {u"ls", 1, 1, 0, u"Listing of the current remote directory"},
    {u"pwd", 2, 1, 0, u"Print current remote directory"},
    {u"cd", 3, 1, 0, u"Change remote directory"},
    {u"pld", 4, 0, 0, u"Print current local directory"},
    {u"lcd", 5, 0, 0, u"Change local directory"},
    {u"md", 6, 1, 1, u"Create remote directory"},
    {u"rm", 7, 1, 1, u"Delete remote file"},
    {u"rmd", 8, 1, 1, u"Delete remote folder"},
    {u"rmrf", 9, 1, 1, u"Recursively delete remote files and folders"},
    {u"mv", 10, 1, 2, u"Rename or move remote file/folder"},
    {u"put", 11, 1, 1, u"Upload local file to remote folder"},
    {u"get", 12, 1, 1, u"Download remote file to local folder"},
    {u"help", 13, 0, 0, u"Show this list of available commands"},
    {u"info", 14, 1, 0, u"Remote file system info"},
    {u"open", 15, 0, 1, u"Connect to another file system"},
    {u"close", 16, 1, 0, u"Disconnect from current file system"},
    {u"mstart", 17, 1, 0, u"Start monitoring the current folder for changes"},
    {u"mstop", 18, 1, 0, u"Stop Monitoring"},
    {u"mlist", 19, 1, 0, u"List changes from monitoring"},
};

int KrfstoolFindCommand(const CStringW& word) {
    for (const KrfstoolCommand& row : KrfstoolCommandTable)
        if (word.CompareNoCase(row.name) == 0)
            return row.id;
    return -1;
}

int KrfstoolReadLine(CStringW& line) {
    NerConsolePrintf(u">");
    CStringA bytes;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        bytes.AppendChar(c);
    }
    if (!any)
        return -1;
    if (!bytes.IsEmpty() && bytes[bytes.GetLength() - 1] == '\r')
        bytes.Truncate(bytes.GetLength() - 1);
    line = NerUtf8ToWide(bytes);
    return 0;
}

int KrfstoolConnect(KrFileSysPtr& fs, const KrfstoolWords& words, CStringW& sErr) {
    if (words.GetCount() == 0) {
        sErr = u"Connect: Path not specified\n";
        return -100;
    }
    if (fs) {
        fs->Close();
        fs.Release();
    }
    KrConnectInfo conn;
    conn.m_sUrl = words[0];
    fs = KrCreateFileSysForUrl(conn.m_sUrl);
    if (!fs) {
        sErr.Format(u"Unknown file system: %s", NerMaskUrlPasswords(conn.m_sUrl));
        return -1;
    }
    conn.m_sUserID = words.GetCount() >= 2 ? CStringW(words[1]) : CStringW();
    // A store signed in through the browser may be named by the key of its saved account; else
    // the word is its user id, whose saved account completes the record below.
    if (fs->GetFSpropBool(kKrPropBrowserSignIn) && words.GetCount() >= 2) {
        CStringA finalKey;
        KrConnectInfo account;
        if (KrAccounts().LookupAccountByKey(NerWideToUtf8(CStringW(words[1])), finalKey, account)) {
            account.m_sUrl = conn.m_sUrl;
            conn = account;
        }
    }
    if (words.GetCount() >= 3)
        conn.SetPasswordPlain(words[2]);
    if (words.GetCount() >= 4) {
        if (fs->GetFSpropBool(119))
            conn.m_sPvtKeyPath = words[3];
        if (fs->GetFSpropBool(126))
            conn.m_bActiveMode = CStringW(words[3]).CompareNoCase(u"A") == 0;
    }
    // Without a password a stored account of the user id completes the record (a token that
    // the browser authorisation saved, for one).
    if (words.GetCount() == 2) {
        KrConnectInfo filled = conn;
        DWORD e = 0;
        CStringW s;
        if (KrAccounts().FillConnFromAccount(filled, e, s))
            conn = filled;
    }
    conn.m_RunOpts.m_bCopyLockedFiles = true;
    KrfstoolApplyPins(conn);
    DWORD eErr = 0;
    if (!fs->Connect(conn, KrfstoolProgress(), eErr, sErr)) {
        // The shell stays disconnected after a failed connection.
        fs->Close();
        return -2;
    }
    const CStringW root = fs->GetRootDir();
    if (!fs->SetRootDir(root, eErr, sErr))
        return -4;
    return 0;
}

namespace {

// What a connection reached, for its "Connected OK" line: the file system's own description,
// or the root's URL where it gives none, and its detail text when it has one.
CStringW ConnectedText(KrFileSys* fs) {
    CStringW text =
        fs->m_sRootText.IsEmpty() ? NerMaskUrlPasswords(fs->MakeFullUrl(CStringW())) : fs->m_sRootText;
    const CStringW detail = fs->GetFsString(30);
    if (!detail.IsEmpty())
        text += u" " + detail;
    return text;
}

struct Shell {
    KrFileSysPtr fs;
    CStringW folder; // the current remote folder, relative to the root
    int lineNo = 0;
    int rc = 0;
    bool quit = false;

    CStringW Remote(const CStringW& arg) const { return folder + u"/" + arg; }

    int WrongUse(const char16_t* text) {
        NerConsolePrintf(u"%s", text);
        return -3;
    }

    int Ls(const KrfstoolWords& w);
    int Run(int id, const KrfstoolWords& w, const CStringW& line);
};

int Shell::Ls(const KrfstoolWords& w) {
    if (w.GetCount() != 1)
        return WrongUse(u"LS must have no arguments\n");
    NerConsolePrintf(u"Listing of: '%s'\n", NerMaskUrlPasswords(fs->MakeFullUrl(folder)));
    CNerList<NerFileInfo> items;
    DWORD eErr = 0;
    CStringW sErr;
    if (!fs->ListDir(folder, items, eErr, sErr)) {
        NerConsolePrintf(u"Error: %s\n", sErr);
        return 1;
    }
    int dirs = 0, files = 0;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        CStringW line;
        line += item.m_bFolder ? u'D' : u'.';
        line += item.m_bLink ? u'@' : u'.';
        line += (item.m_nAttrs & kNerAttrReadOnly) ? u'R' : u'.';
        line += (item.m_nAttrs & kNerAttrHidden) ? u'H' : u'.';
        line += (item.m_nAttrs & kNerAttrSystem) ? u'S' : u'.';
        // A missing time keeps the width of one, so that the columns stay aligned.
        CStringW times;
        times.Format(u" %-19s %-19s", KrfstoolTimeText(item.m_nModTime), KrfstoolTimeText(item.m_nCreTime));
        line += times;
        CStringW size;
        if (item.m_bLink)
            size.Format(u" %12s", u"<link>");
        else if (item.m_bFolder)
            size.Format(u" %12s", u"<dir>");
        else
            size.Format(u" %12lld", item.m_nSize);
        line += size;
        line += u"  " + item.m_sName;
        if (!item.m_sDisplay.IsEmpty())
            line += u" [dspl=" + item.m_sDisplay + u"]";
        if (!item.m_sComment.IsEmpty())
            line += u" [cmnt=" + item.m_sComment + u"]";
        if (item.m_bLink) {
            CStringW target, e2;
            bool drill = false;
            DWORD k = 0;
            if (fs->GetLinkInfo(folder + u"/" + item.m_sName, target, drill, k, e2))
                line += u" -> " + target;
            else
                line += u" -> Error: " + e2;
        }
        NerConsolePrintf(u"%s\n", line);
        if (item.IsFolderNotLink())
            ++dirs;
        else
            ++files;
    }
    NerConsolePrintf(u"Total: %d dirs, %d files\n", dirs, files);
    return 0;
}

int Shell::Run(int id, const KrfstoolWords& w, const CStringW& line) {
    const uint32_t n = w.GetCount();
    DWORD eErr = 0;
    CStringW sErr;
    switch (id) {
    case 0:
        NerConsolePrintf(u"Exit krfstool\n");
        quit = true;
        return 0;
    case 1:
        return Ls(w);
    case 2:
        NerConsolePrintf(u"Current remote dir is '%s'\n", NerMaskUrlPasswords(fs->MakeFullUrl(folder)));
        return 0;
    case 3: {
        if (n != 2)
            return WrongUse(u"Argument dir-name is required\n");
        CStringW next;
        if (CStringW(w[1]) == u"/") {
            next.Empty();
        } else {
            CStringW base = folder;
            NerAddTrailingSlash(base);
            NerNormalizePath(next, base + w[1]);
            if (next == u"/")
                next.Empty();
            else if (next.GetLength() > 1)
                NerRemoveTrailingSlash(next);
        }
        bool isFolder = false;
        if (!fs->IsFolder(next, isFolder, eErr, sErr)) {
            NerConsolePrintf(u"bad folder: %s\n", sErr);
            return -3;
        }
        if (!isFolder) {
            NerConsolePrintf(u"not folder: %s\n", next);
            return -3;
        }
        folder = next;
        NerConsolePrintf(u"CD to: %s\n", folder);
        return 0;
    }
    case 4: {
        if (n != 1)
            return WrongUse(u"PLD: no arguments must be specified\n");
        CStringW cur;
        if (!KrfstoolGetCurrentFolder(cur, eErr, sErr)) {
            NerConsolePrintf(u"Error: %s\n", sErr);
            return id;
        }
        NerConsolePrintf(u"Current local dir: '%s'\n", cur);
        return 0;
    }
    case 5: {
        if (n != 2)
            return WrongUse(u"Argument dir-name is required\n");
        CStringW cur;
        if (!KrfstoolSetCurrentFolder(w[1], eErr, sErr) || !KrfstoolGetCurrentFolder(cur, eErr, sErr)) {
            NerConsolePrintf(u"Cannot change dir to '%s': %s\n", w[1], sErr);
            return id;
        }
        NerConsolePrintf(u"Current local dir: '%s'\n", cur);
        return 0;
    }
    case 6:
    case 7:
    case 8:
    case 9: {
        if (n != 2)
            return WrongUse(id == 7 ? u"Argument file-name is required\n"
                                    : u"Argument dir-name is required\n");
        const CStringW path = Remote(w[1]);
        bool ok = false;
        if (id == 6)
            ok = fs->MakeFolder(path, eErr, sErr);
        else if (id == 7)
            ok = fs->DeleteFile(path, eErr, sErr);
        else if (id == 8)
            ok = fs->DeleteFolder(path, eErr, sErr);
        else
            ok = KrDeleteFolderTree(fs.Get(), path, nullptr, eErr, sErr);
        static const char16_t* const done[] = {u"Remote dir created: %s\n", u"Remote file deleted: %s\n",
                                               u"Remote dir deleted: %s\n",
                                               u"Remote dir recurse deleted: %s\n"};
        static const char16_t* const failed[] = {
            u"Cannot make dir '%s': %s\n", u"Cannot delete file '%s': %s\n", u"Cannot delete dir '%s': %s\n",
            u"Cannot recurse delete dir '%s': %s\n"};
        if (!ok) {
            NerConsolePrintf(failed[id - 6], path, sErr);
            return id;
        }
        NerConsolePrintf(done[id - 6], path);
        return 0;
    }
    case 10: {
        if (n != 3) {
            // A script must not go on as if the move had been made.
            NerConsolePrintf(u"Two arguments: 'mv <src> <dst>' required\n");
            return -3;
        }
        const CStringW from = Remote(w[1]), to = Remote(w[2]);
        if (!fs->MoveFile(from, to, eErr, sErr)) {
            NerConsolePrintf(u"Cannot move file '%s': %s\n", from, sErr);
            return id;
        }
        NerConsolePrintf(u"Remote file moved: '%s' to '%s'\n", from, to);
        return 0;
    }
    case 11: {
        if (n != 2)
            return WrongUse(u"Argument file-name is required\n");
        CStringW local;
        if (!KrfstoolLocalFullPath(w[1], local, sErr)) {
            NerConsolePrintf(u"Failed to get full destination path: %s\n", sErr);
            return id;
        }
        // The argument names the remote file in the current folder; a full local path would
        // make a path below the local one, so it puts the file under its name there.
        CStringW target = Remote(w[1]);
        CStringW typed = w[1];
        NerToPortablePathNoCheck(typed);
        if (NerIsFullPath(typed)) {
            CStringW name;
            NerGetFileName(name, local);
            target = folder + u"/" + name;
        }
        NerConsolePrintf(u"Uploading local file '%s' to '%s'\n", local,
                         NerMaskUrlPasswords(fs->MakeFullUrl(target)));
        if (!KrUploadFileFromFile(fs.Get(), target, local, eErr, sErr)) {
            NerConsolePrintf(u"Upload Error: %s\n", sErr);
            return id;
        }
        NerConsolePrintf(u"Uploaded.\n");
        return 0;
    }
    case 12: {
        if (n != 2)
            return WrongUse(u"Argument file-name is required\n");
        CStringW local;
        if (!KrfstoolLocalFullPath(w[1], local, sErr)) {
            NerConsolePrintf(u"Failed to get full destination path: %s\n", sErr);
            return id;
        }
        const CStringW path = Remote(w[1]);
        NerConsolePrintf(u"Downloading remote file '%s' to '%s'\n",
                         NerMaskUrlPasswords(fs->MakeFullUrl(path)), local);
        if (!KrDownloadFileToFile(fs.Get(), path, local, -1, eErr, sErr)) {
            NerConsolePrintf(u"Download Error: %s\n", sErr);
            return id;
        }
        NerConsolePrintf(u"Downloaded file.\n");
        return 0;
    }
    case 13:
        KrfstoolPrintUsage();
        return 0;
    case 14:
        NerConsolePrintf(u"Connected to %s: '%s'\n", fs->GetFsString(kKrPropDisplayName),
                         NerMaskUrlPasswords(fs->MakeFullUrl(CStringW())));
        NerConsolePrintf(u"%s %s\n", fs->m_sRootText, fs->GetFsString(30));
        // Linux names have no 8.3 form: that label is always 0.
        NerConsolePrintf(
            u"Local:%d, Case:%d, Is8.3:%d, CopyMod:%d, SetMod:%d, RndMod:%d,\nUser:%d, Key:%d, Ftp:%d\n",
            fs->GetFSpropBool(20) ? 1 : 0, fs->GetFSpropBool(28) ? 1 : 0, 0, fs->GetFSpropBool(34) ? 1 : 0,
            fs->GetFSpropBool(35) ? 1 : 0, fs->GetFSpropBool(38) ? 1 : 0, fs->GetFSpropBool(118) ? 1 : 0,
            fs->GetFSpropBool(119) ? 1 : 0, fs->GetFSpropBool(126) ? 1 : 0);
        return 0;
    case 15: {
        if (n < 2)
            return WrongUse(u"Argument URL is required\n");
        KrfstoolWords words;
        NerSplitCommandLine(words, line.GetLength() > 5 ? line.Mid(5).GetString() : u"");
        if (words.GetCount() == 0)
            return WrongUse(u"Argument URL is required\n");
        NerConsolePrintf(u"Connecting to '%s'\n", NerMaskUrlPasswords(words[0]));
        const int code = KrfstoolConnect(fs, words, sErr);
        if (code != 0) {
            NerConsolePrintf(u"Connect failed: %s\n", sErr);
            if (fs) {
                fs->Close();
                fs.Release();
            }
            return id;
        }
        NerConsolePrintf(u"Connected OK: %s\n", ConnectedText(fs.Get()));
        return 0;
    }
    case 16:
        fs->Close();
        fs.Release();
        NerConsolePrintf(u"Disconnected.\n");
        return 0;
    case 17:
        if (!fs->StartMonitoring(CStringW(), eErr, sErr)) {
            NerConsolePrintf(u"Monitoring err: %s\n", sErr);
            return id;
        }
        NerConsolePrintf(u"Monitoring ON\n");
        return 0;
    case 18:
        if (!fs->StopMonitoring(eErr, sErr)) {
            NerConsolePrintf(u"Monitoring err: %s\n", sErr);
            return id;
        }
        NerConsolePrintf(u"Monitoring OFF\n");
        return 0;
    case 19: {
        CNerList<ChangedItem> changes;
        if (!fs->GetChangedItems(changes, eErr, sErr)) {
            NerConsolePrintf(u"Monitoring err: %s\n", sErr);
            return id;
        }
        NerConsolePrintf(u"Changes: %d\n", static_cast<int>(changes.GetCount()));
        for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;) {
            const ChangedItem& change = changes.GetNext(pos);
            const time_t when = static_cast<time_t>(change.m_nTime);
            struct tm utc {};
            char stamp[32] = "";
            if (::gmtime_r(&when, &utc) != nullptr)
                std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
            NerConsolePrintf(u"%s: %d %s\n", NerUtf8ToWide(stamp), static_cast<int>(change.m_nKind),
                             change.m_sPath);
        }
        return 0;
    }
    default:
        NerConsolePrintf(u"Unknown command '%s', type 'help' for commands list\n", w[0]);
        return -3;
    }
}

} // namespace

int KrfstoolShell(const KrfstoolWords& words) {
    Shell sh;
    const bool interactive = ::isatty(STDIN_FILENO) != 0;
    if (words.GetCount() > 0) {
        NerConsolePrintf(u"Connecting to '%s'\n", NerMaskUrlPasswords(words[0]));
        CStringW sErr;
        const int code = KrfstoolConnect(sh.fs, words, sErr);
        if (code != 0) {
            NerConsolePrintf(u"Connect failed: %s\n", sErr);
            if (sh.fs) {
                sh.fs->Close();
                sh.fs.Release();
            }
            if (!interactive)
                return code;
        } else {
            NerConsolePrintf(u"Connected OK: %s\n", ConnectedText(sh.fs.Get()));
        }
    } else {
        NerConsolePrintf(u"Ready. Type 'help' and press Enter for the list of commands.\n");
    }
    while (!sh.quit) {
        CStringW line;
        if (KrfstoolReadLine(line) != 0) {
            NerConsolePrintf(u"\nGot <EOF>, must go now.\n");
            break;
        }
        ++sh.lineNo;
        if (!interactive)
            NerConsolePrintf(u"%s\n", KrfstoolMaskLine(line));
        KrfstoolWords w;
        NerSplitCommandLine(w, line.GetString());
        if (w.GetCount() == 0)
            continue;
        const int id = KrfstoolFindCommand(w[0]);
        if (id >= 0 && KrfstoolCommandTable[id].needsConnection && (!sh.fs || !sh.fs->IsConnected())) {
            NerConsolePrintf(u"Disconnected. Use 'open' to connect, 'quit' to exit.\n");
            sh.rc = id;
        } else {
            sh.rc = 0;
            sh.rc = sh.Run(id, w, line);
        }
        if (!interactive && sh.rc != 0) {
            NerConsolePrintf(u"Error in line %d: command '%s'\nTry again!\n", sh.lineNo,
                             KrfstoolMaskLine(line));
            break;
        }
    }
    if (sh.fs) {
        sh.fs->Close();
        sh.fs.Release();
    }
    return sh.rc;
}

} // namespace NER
