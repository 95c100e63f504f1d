// krfstool's entry: the program-wide start-up in its order, the choice by the first word, the two
// local file commands, and the end.
#include <unistd.h>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfstool/krfstool.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-thread.h"
#include "synclib/engine/sync-job.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/policies.h"
#include "synclib/startup/profile-options.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

struct OneShot {
    const char16_t* name;
    int (*run)(const KrfstoolWords&);
    const char16_t* args;
    const char16_t* help;
};

const OneShot kOneShots[] = {
    {u"get", KrfstoolCmdGet, u"<remote-source-file-url> <local-target-file-folder-url>",
     u"Download a file into a local folder or file"},
    {u"wget", KrfstoolCmdWget, u"<remote-source-file-url> <local-target-file-folder-url>",
     u"Download a file over HTTP or HTTPS"},
    {u"put", KrfstoolCmdPut, u"<local-source-file-path> <remote-target-file-folder-url>",
     u"Upload a local file into a folder or file"},
    {u"copy", KrfstoolCmdCopy, u"<source-file-url> <destination-file-folder-url>",
     u"Copy a file between any two file systems"},
    {u"md", KrfstoolCmdMd, u"<target-folder-url>", u"Create a folder"},
    {u"mv", KrfstoolCmdMv, u"<source-file-url> <server-relative-destination-path>",
     u"Rename or move a file or folder within its file system"},
    {u"rm", KrfstoolCmdRm, u"<url>", u"Delete a file"},
    {u"rmd", KrfstoolCmdRmd, u"<url>", u"Delete an empty folder"},
    {u"compare", KrfstoolCmdCompare, u"<url1> <url2>",
     u"Compare two items: kind, size and modification time"},
    {u"replicate", KrfstoolCmdReplicate,
     u"<source-url> <destination-url> [--silent] [--remove-target] [--time-shift=[+|-]N]",
     u"Copy a folder's tree into the destination folder, with its times"},
    {u"timeshift", KrfstoolCmdTimeshift,
     u"<local-path> <time-shift-hours>|compensate [<source-offset>] [<dest-offset>] [--silent]",
     u"Shift the modification times of a local tree"},
};

// What the command line takes besides the commands: developer commands and switches.
const struct {
    const char16_t* form;
    const char16_t* help;
} kMoreForms[] = {
    {u"/test-fs-sequence <sequence-file>", u"Run a file of file-system operations"},
    {u"/write-file-by-size <path> <count>", u"Write a local file of count bytes"},
    {u"/change-file-not-time <path>", u"Change a local file's first byte, keeping its time"},
    {u"/test-...", u"The other developer commands, for the tests of the file systems"},
    {u"/certpin=<fingerprint>", u"Pin the TLS certificate (SHA-256) of every connection made"},
    {u"/hostkey=SHA256:<fingerprint>", u"Pin the SSH host key of every connection made"},
    {u"/attended", u"Let a file system ask (a browser sign-in); a one-shot command then saves the accounts"},
};

bool IsHelpWord(const CStringW& word) {
    for (const char16_t* w : {u"/help", u"--help", u"-h", u"help", u"/?"})
        if (word.CompareNoCase(w) == 0)
            return true;
    return false;
}

// Ends the layer after a one-shot command or the shell.
int Finish(int rc) {
    KrFileSysTerm();
    return rc;
}

} // namespace

void KrfstoolPrintUsage() {
    NerConsolePrintf(u"krfstool %S: files on any registered file system from the console.\n\n",
                     CStringA(kKrfstoolVersion));
    NerConsolePrintf(u"Usage: krfstool <url> [<user> [<password> [<key-file>|A]]]  - the shell over one "
                     u"connection\n");
    NerConsolePrintf(u"       krfstool <command> <arguments>  - one command, then the end\n");
    NerConsolePrintf(u"       krfstool /help (also --help, -h, help)  - this text\n\n");
    NerConsolePrintf(u"Commands of the shell, at its \">\" prompt:\n");
    for (const KrfstoolCommand& row : KrfstoolCommandTable)
        NerConsolePrintf(u"%6s - %s\n", row.name, row.help);
    NerConsolePrintf(u"\nCommands of the command line:\n");
    for (const OneShot& cmd : kOneShots)
        NerConsolePrintf(u"  %s %s - %s\n", cmd.name, cmd.args, cmd.help);
    for (const auto& form : kMoreForms)
        NerConsolePrintf(u"  %s - %s\n", form.form, form.help);
    NerConsolePrintf(
        u"\nLocal paths are file:///abs/path. Passwords in URLs are shown as ***. The exit code is "
        u"0 when the command, or the shell's last line, succeeded.\n");
}

bool KrfstoolRunOneShot(const KrfstoolWords& words, int& rc) {
    if (words.GetCount() == 0)
        return false;
    for (const OneShot& cmd : kOneShots) {
        if (CStringW(words[0]).CompareNoCase(cmd.name) == 0) {
            rc = cmd.run(words);
            return true;
        }
    }
    return false;
}

int KrfstoolWriteFileBySize(const KrfstoolWords& argv) {
    // Without a count there is nothing to say how much to write.
    if (argv.GetCount() < 4) {
        NerConsolePrintf(u"File error: %s\n", u"usage: krfstool /write-file-by-size <path> <count>");
        return -1;
    }
    const long long count = std::atoll(KrfstoolNarrow(argv[3]).GetString());
    CNerFile file;
    DWORD eErr = 0;
    CStringW sErr;
    if (!file.OpenWrite(argv[2], false, 0644, eErr, sErr)) {
        NerConsolePrintf(u"File error: %s\n", sErr);
        return -1;
    }
    unsigned char b = 0x74;
    for (long long i = 0; i < count; ++i) {
        if (!file.Write(&b, 1, eErr, sErr)) {
            NerConsolePrintf(u"File error: %s\n", sErr);
            file.CloseQuiet();
            return -1;
        }
        b = static_cast<unsigned char>(b + 1);
    }
    if (!file.Close(eErr, sErr)) {
        NerConsolePrintf(u"File error: %s\n", sErr);
        return -1;
    }
    return 0;
}

int KrfstoolChangeFileNotTime(const KrfstoolWords& argv) {
    if (argv.GetCount() < 3) {
        NerConsolePrintf(u"File error: %s\n", u"usage: krfstool /change-file-not-time <path>");
        return -1;
    }
    const CStringW path = argv[2];
    NerFileInfo info;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerGetFileInfo(path, info, eErr, sErr)) {
        NerConsolePrintf(u"File Info: %s\n", sErr);
        return -1;
    }
    // There is no first byte to change in an empty file.
    if (info.m_nSize <= 0) {
        NerConsolePrintf(u"File error: %s\n", u"the file is empty, there is no byte to change");
        return -1;
    }
    CNerFile file;
    if (!file.OpenReadWrite(path, eErr, sErr)) {
        NerConsolePrintf(u"File Open: %s\n", sErr);
        return -1;
    }
    CStringA body;
    const DWORD size = static_cast<DWORD>(info.m_nSize);
    char* buffer = body.GetBuffer(static_cast<int>(size));
    DWORD got = 0;
    if (!file.Read(buffer, size, got, eErr, sErr) || got != size) {
        body.ReleaseBuffer(0);
        if (sErr.IsEmpty())
            sErr = u"the file is shorter than its size";
        NerConsolePrintf(u"File Read: %s\n", sErr);
        file.CloseQuiet();
        return -1;
    }
    buffer[0] = static_cast<char>(static_cast<unsigned char>(buffer[0]) + 1);
    if (!file.SetPosition(0, eErr, sErr)) {
        body.ReleaseBuffer(static_cast<int>(size));
        NerConsolePrintf(u"File Posn: %s\n", sErr);
        file.CloseQuiet();
        return -1;
    }
    const bool written = file.Write(buffer, size, eErr, sErr);
    body.ReleaseBuffer(static_cast<int>(size));
    if (!written || !file.Close(eErr, sErr)) {
        NerConsolePrintf(u"File Write: %s\n", sErr);
        file.CloseQuiet();
        return -1;
    }
    if (!KrfstoolSetLocalModTime(path, info.m_nModTime, eErr, sErr)) {
        NerConsolePrintf(u"File Info: %s\n", sErr);
        return -1;
    }
    return 0;
}

int KrfstoolWMain(const NerCmdLineArgs& args) {
    g_szKrVersionText = kKrfstoolVersion;
    // How to use it needs no profile, no file system and no connection.
    if (args.m_args.GetCount() > 0 && IsHelpWord(args.m_args[0])) {
        KrfstoolPrintUsage();
        return 0;
    }
    CStringW sErr;
    if (!NerInitSystemInfo(sErr)) {
        NerConsolePrintf(u"%s", sErr);
        return -3;
    }
    bool unattended = true;
    for (uint32_t i = 0; i < args.m_args.GetCount(); ++i)
        if (CStringW(args.m_args[i]).CompareNoCase(u"/attended") == 0) {
            unattended = false;
            break;
        }
    KrLoadPolicies();
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, true);
    // Linux has no COM to initialise.
    CStringW profile;
    if (!KrGetProfileFolder(profile, sErr)) {
        NerConsolePrintf(u"Cannot get Korvelan profile path: %s", sErr);
        return -7;
    }
    DWORD eErr = 0;
    if (!KrFileSysInit(profile, unattended, true, eErr, sErr)) {
        NerConsolePrintf(u"Cannot init File Systems: %s", sErr);
        return -8;
    }
    KrfstoolFillHomes();
    const CStringW accounts = profile + u"/accounts-bookmarks.tic";
    if (NerIsFile(accounts)) {
        bool changed = false;
        if (!KrAccounts().Load(accounts, changed, eErr, sErr))
            NerConsolePrintf(u"Cannot load Accounts: %s\n", accounts + u": " + sErr);
    }

    KrfstoolWords words = args.m_args;
    KrfstoolTakePins(words);
    if (words.GetCount() > 0) {
        const CStringW first = words[0];
        if (first.StartsWithNoCase(u"/test-")) {
            KrfstoolWords argv;
            argv.Add(CStringW(u"krfstool"));
            for (uint32_t i = 0; i < words.GetCount(); ++i)
                argv.Add(CStringW(words[i]));
            return Finish(PerformTest(argv));
        }
        if (first == u"/write-file-by-size" || first == u"/change-file-not-time") {
            KrfstoolWords argv;
            argv.Add(CStringW(u"krfstool"));
            for (uint32_t i = 0; i < words.GetCount(); ++i)
                argv.Add(CStringW(words[i]));
            return Finish(first == u"/write-file-by-size" ? KrfstoolWriteFileBySize(argv)
                                                          : KrfstoolChangeFileNotTime(argv));
        }
        int rc = 0;
        if (KrfstoolRunOneShot(words, rc)) {
            if (!unattended) {
                NerConsolePrintf(u"Write accounts to %s: ", accounts);
                if (!KrAccounts().Save(accounts, false, eErr, sErr)) {
                    NerConsolePrintf(u"ERROR: %s\n", sErr);
                    return Finish(1);
                }
                NerConsolePrintf(u"OK\n");
            }
            return Finish(rc);
        }
    }
    return Finish(KrfstoolShell(words));
}

} // namespace NER
