/*
 * Gives the process a private temporary folder, makes files in it, removes stale ones and shows
 * text in the user's viewer. NerGetTempFolder is the base: it picks the folder, makes it when
 * missing and checks owner and mode on each call, under one lock. Creating a file builds on that
 * and draws names from a process-wide atomic counter until an exclusive open succeeds.
 * NerShowTextInNotepad writes such a file, closes it and only then starts the viewer. Console
 * output stands apart and uses none of this.
 */
#include "portable/system/ner-temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops-internal.h"
#include "portable/system/ner-file.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/runfolder.h"
#include "platform/spawn.h"
#include "platform/xdgfolders.h"

namespace NER {

using namespace fileops;

namespace {

constexpr int64_t kOldTempFileSeconds = 86400;
constexpr int kConsoleChars = 65536;
constexpr int kCreateTries = 100;

CNerCriticalSection g_tempFolderLock;
std::atomic<int32_t> g_tempNameCounter{0};
std::atomic<int32_t> g_madeNameCounter{0};
std::atomic<NerNotepadStarter> g_notepadStarter{nullptr};

// The process id keeps running processes apart, the atomic counter the threads of one process:
// process 812 with the prefix "log" gets "log_812_1.tmp" first. A file left by an earlier process
// with the same id can still bear that name, so a name alone does not prove that it is free.
CStringW TempName(const char16_t* prefix, std::atomic<int32_t>& counter) {
    CStringW name;
    name.Format(u"%s_%d_%d.tmp", (prefix && *prefix) ? prefix : u"krt", static_cast<int>(::getpid()),
                static_cast<int>(counter.fetch_add(1) + 1));
    return name;
}

// The system's temporary path: $TMPDIR when it is an absolute path, else /tmp.
CStringW SystemTempPath() {
    // A relative TMPDIR is ignored, since its meaning would change with the current folder.
    const char* env = std::getenv("TMPDIR");
    CStringW base = (env && env[0] == '/') ? NerPathFromNative(env) : CStringW(u"/tmp");
    CStringW path;
    NerGetLongPathName(path, base);
    NerRemoveTrailingSlash(path);
    // An empty result, as when the trailing slash of the root is removed, becomes "/" again.
    return path.IsEmpty() ? CStringW(u"/") : path;
}

// The access kind set here is also a signal: NerGetTempFolder empties its folder result when it
// sees it.
bool Refuse(const CStringW& folder, const char16_t* why, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindAccess;
    sErr = CStringW(u"cannot create temp folder: ") + folder + why;
    return false;
}

// Makes the private folder when missing and checks that it is a real folder of this user that
// nobody else may enter.
bool EnsurePrivateFolder(const CStringW& folder, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NativePath(folder, native, eErr, sErr))
        return false;
    // An existing folder is no error here, but it earns no trust either: the checks below apply to
    // it just as to a new one.
    if (::mkdir(native.GetString(), 0700) != 0 && errno != EEXIST)
        return SystemFailure(errno, NerErrnoObject::Folder, u"cannot create temp folder: ", eErr, sErr);
    // Owner and mode are read from this open descriptor, so they belong to the very folder that
    // was opened, even if the path is changed meanwhile.
    FdHolder fd(OpenFolderNoFollow(AT_FDCWD, native.GetString()));
    if (fd.Get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return Refuse(folder, u" is a link or a file, not a private folder", eErr, sErr);
        return SystemFailure(errno, NerErrnoObject::Folder, u"cannot create temp folder: ", eErr, sErr);
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        return SystemFailure(errno, NerErrnoObject::Folder, u"cannot create temp folder: ", eErr, sErr);
    if (st.st_uid != ::geteuid())
        return Refuse(folder, u" belongs to another user", eErr, sErr);
    // Any right for group or others is refused, not repaired: 0700 & 077 is 0 and passes, 0755 &
    // 077 is 055 and fails.
    if ((st.st_mode & 077) != 0)
        return Refuse(folder, u" is open to other users (its mode is not 0700)", eErr, sErr);
    return true;
}

// A new file made exclusively in the temporary folder; its handle, or -1 with the error filled.
int CreateTempFileFd(const char16_t* prefix, CStringW& path, DWORD& eErr, CStringW& sErr) {
    CStringW folder;
    if (!NerGetTempFolder(folder, eErr, sErr))
        return -1;
    // Each attempt takes a new number. Only a name already in use leads to another try; other
    // errors would come back with any name and end the loop at once.
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        path = folder + u"/" + TempName(prefix, g_tempNameCounter);
        const CStringA native = NerPathToNative(path);
        // O_EXCL with O_CREAT makes the open fail when the name exists, even as a link, so a
        // returned descriptor belongs to a file made by this call. The caller must close it.
        int fd = ::open(native.GetString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            SystemFailure(errno, NerErrnoObject::File, CStringW(u"cannot create temp file ") + path + u": ",
                          eErr, sErr);
            return -1;
        }
    }
    SystemFailure(EEXIST, NerErrnoObject::File, CStringW(u"cannot create temp file in ") + folder + u": ",
                  eErr, sErr);
    return -1;
}

// True means that the program was started, not that it has shown the file.
bool StartNotepad(HWND owner, const CStringW& file, CStringW& sErr) {
    if (NerNotepadStarter starter = g_notepadStarter.load())
        return starter(owner, file, sErr);
    // Linux has no Notepad: the text file goes to the user's program for text files, the opener
    // that the shell's document starts use too.
    std::string opener;
    if (!NerFindProgram(NerOpenerProgramName(), opener)) {
        sErr.Format(u"nothing can open '%s': the opener program '%s' is not installed (error %d)", file,
                    NerPathFromNative(NerOpenerProgramName().c_str()),
                    static_cast<int>(ERROR_NO_ASSOCIATION));
        return false;
    }
    pid_t pid = -1;
    if (int err = NerSpawnProgram({opener, std::string(NerPathToNative(file).GetString())}, NerChildStdio{},
                                  true, pid)) {
        // The spawn returns its error number, so it must be recorded as the last error before
        // NerGetLastErrorText can put it into words.
        NerSetLastErrno(err, NerErrnoObject::File);
        sErr = NerGetLastErrorText();
        return false;
    }
    return true;
}

} // namespace

bool NerGetTempFolder(CStringW& folder, DWORD& eErr, CStringW& sErr) {
    // Checked on every call, not only the first: cleaners of the temporary path may remove
    // the folder while the process runs, and a failure must not read as success later.
    CNerLockGuard guard(&g_tempFolderLock);
    CStringW privateFolder;
    if (::geteuid() == 0) {
        // Any user may make a folder in /tmp before a service does; root's lives under /run.
        std::string base;
        if (!NerRootRuntimeFolder(base)) {
            sErr = CStringW(u"cannot create temp folder: ") + NerPathFromNative(base.c_str()) + u": " +
                   NerGetErrorTextAndCode(NerGetLastError(), eErr);
            // Must follow the line above, which fills eErr while it builds the text.
            folder = eErr == kNerErrKindAccess ? CStringW() : NerPathFromNative(base.c_str()) + u"/tmp";
            return false;
        }
        privateFolder = NerPathFromNative(base.c_str()) + u"/tmp";
    } else {
        const CStringW base = SystemTempPath();
        privateFolder = base;
        // Avoids a double slash when the temporary path is the root itself.
        if (privateFolder != u"/")
            privateFolder += u"/";
        privateFolder.AppendFormat(u"korvelan-%u", static_cast<unsigned>(::geteuid()));
        // Local error variables, so the caller's are written only when this step fails.
        DWORD e = 0;
        CStringW s;
        if (!NerCreateFolderPath(base, kNerAttrUnixMode | 0777, e, s)) {
            folder = privateFolder;
            eErr = e;
            sErr = CStringW(u"cannot create temp folder: ") + s;
            return false;
        }
    }
    // Set before the check, so that a failure such as a full disk still tells the caller which
    // folder was meant. After an access failure it is emptied, so nobody goes on to use a folder
    // that was refused.
    folder = privateFolder;
    if (!EnsurePrivateFolder(privateFolder, eErr, sErr)) {
        if (eErr == kNerErrKindAccess)
            folder.Empty();
        return false;
    }
    return true;
}

// Makes the folder but not the file. The number comes from the counter that CreateTempFileFd uses
// too, so the two do not hand out the same name.
bool NerGetTempFileName(const char16_t* prefix, CStringW& path, DWORD& eErr, CStringW& sErr) {
    CStringW folder;
    if (!NerGetTempFolder(folder, eErr, sErr))
        return false;
    path = folder + u"/" + TempName(prefix, g_tempNameCounter);
    return true;
}

// Joins strings only: the folder is neither made nor checked, and the numbers come from a counter
// of their own.
void NerMakeTempFileName(const CStringW& folder, const char16_t* prefix, CStringW& path) {
    path = folder + u"/" + TempName(prefix, g_madeNameCounter);
}

// Leaves an empty file behind, which holds the name until the caller opens or deletes it.
bool NerCreateTempFile(const char16_t* prefix, CStringW& path, DWORD& eErr, CStringW& sErr) {
    int fd = CreateTempFileFd(prefix, path, eErr, sErr);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The path comes back to the caller whether or not anything was deleted. The time is a parameter,
// so the age rule can be run against any moment.
void NerDeleteOldTempFileAt(const CStringW& fileName, bool bWindowsFolder, int64_t now, CStringW& path) {
    DWORD eErr = 0;
    CStringW sErr;
    if (bWindowsFolder) {
        path = NerPathFromNative(kNerOsFolder);
        path += u"/temp";
    } else if (!NerGetTempFolder(path, eErr, sErr)) {
        return;
    }
    path += u"/";
    path += fileName;
    NerFileInfo info;
    if (!NerGetFileInfo(path, info, eErr, sErr) || info.m_bFolder)
        return;
    // The file must be older than the limit: at exactly 86400 seconds it stays, at 86401 it goes.
    // A modification time in the future gives a negative age and keeps the file.
    if (now - static_cast<int64_t>(info.m_nModTime) > kOldTempFileSeconds)
        NerDeleteFileQuiet(path);
}

void NerDeleteOldTempFile(const CStringW& fileName, bool bWindowsFolder, CStringW& path) {
    NerDeleteOldTempFileAt(fileName, bWindowsFolder, static_cast<int64_t>(std::time(nullptr)), path);
}

bool NerShowTextInNotepad(HWND owner, const CStringA& text, DWORD& eErr, CStringW& sErr) {
    CStringW path;
    int fd = CreateTempFileFd(nullptr, path, eErr, sErr);
    if (fd < 0)
        return false;
    FdHolder holder(fd);
    CStringA body = text;
    // All line ends become "\n" first, so the next step cannot double a "\r": "a\r\nb\nc" turns
    // into "a\nb\nc" and then "a\r\nb\r\nc".
    body.Replace("\r\n", "\n");
    body.Replace("\n", "\r\n");
    const char* p = body.GetString();
    size_t left = static_cast<size_t>(body.GetLength());
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interruption by a signal is simply tried again.
        ssize_t put = ::write(fd, p, left);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return SystemFailure(errno, NerErrnoObject::File, CStringW(u"cannot write ") + path + u": ", eErr,
                                 sErr);
        }
        p += put;
        left -= static_cast<size_t>(put);
    }
    // Release takes the descriptor from the holder, which would otherwise close it a second time.
    // The result is checked because some file systems report a failed write only at close.
    if (::close(holder.Release()) != 0)
        return SystemFailure(errno, NerErrnoObject::File, CStringW(u"cannot write ") + path + u": ", eErr,
                             sErr);
    CStringW sStart;
    if (!StartNotepad(owner, path, sStart)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Cannot open text file: ") + sStart;
        return false;
    }
    // The file stays on disk, since the viewer may read it after this call has returned.
    return true;
}

void NerConsolePrintfV(const char16_t* format, NerArgList args) {
    CStringW text;
    text.FormatV(format, args);
    // The limit counts UTF-16 units, so the bytes written can be more than kConsoleChars.
    if (text.GetLength() > kConsoleChars)
        text.Truncate(kConsoleChars);
    const CStringA bytes = NerWideToUtf8ForLog(NerMaskUrlPasswords(text));
    // Written by length, not as a format, so percent signs in the finished text have no effect.
    // The flush brings it out at once even when the output is a pipe.
    std::fwrite(bytes.GetString(), 1, static_cast<size_t>(bytes.GetLength()), stdout);
    std::fflush(stdout);
}

void NerSetNotepadStarterForTests(NerNotepadStarter starter) {
    // Null brings back the normal way through the opener program.
    g_notepadStarter.store(starter);
}

} // namespace NER
