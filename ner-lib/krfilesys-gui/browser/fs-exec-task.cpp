/*
 * Carries out two explorer operations on a connected location: fetching one remote file to open it
 * on the desktop, and deleting a selection. Both check the item paths before connecting and tell
 * the sink about their progress, closing each begun operation with EndOperation on the failing
 * returns too. The fetched copy is written through an open descriptor, removed if the transfer
 * fails, and tested for program content before the opener gets it. The deletion expands the
 * selection, walks it backwards and collects failed items instead of stopping. Cancel reaches a
 * running task through the sink, which is polled between blocks and items.
 */
#include "krfilesys-gui/browser/fs-exec-task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "krfilesys-gui/browser/fs-temp-copy.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

int64_t Now() {
    return static_cast<int64_t>(::time(nullptr));
}

// Loops because write may take fewer bytes than asked: with n = 10 and w = 4, p moves on by 4 and
// 6 bytes remain. An interrupted call is repeated with nothing lost; any other error ends the
// copy.
bool WriteAll(int fd, const unsigned char* p, size_t n, DWORD& eErr, CStringW& sErr) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            const DWORD code = NerErrnoToWin32(errno, NerErrnoObject::File);
            sErr = u"write: " + NerGetErrorTextAndCode(code, eErr);
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Streams the remote file into the open copy; the copy takes the file's modification time.
bool DownloadInto(KrFileSys* pFS, const CStringW& sPath, const NerFileInfo& info, int fd,
                  IFileOpProgress* pSink, DWORD& eErr, CStringW& sErr) {
    // A size below zero is passed as 0, so it cannot turn into a huge unsigned number.
    if (!pFS->OpenDownload(sPath, info.m_nSize > 0 ? static_cast<ULONGLONG>(info.m_nSize) : 0, eErr, sErr))
        return false;
    std::vector<unsigned char> buffer(KrFsBufferSize(pFS));
    LONGLONG done = 0;
    for (;;) {
        // Breaking out of the loop leads to the failure exit at the end. The returns in the got ==
        // 0 branch bypass it, because CloseDownload has already been called there.
        if (pSink->CheckAbort(eErr, sErr))
            break;
        DWORD got = 0;
        if (!pFS->DownloadBuf(buffer.data(), static_cast<DWORD>(buffer.size()), got, eErr, sErr))
            break;
        // A successful read of 0 bytes is the end of the file. Only here is the download closed as
        // complete, and an error of that close still fails the copy.
        if (got == 0) {
            if (!pFS->CloseDownload(true, eErr, sErr))
                return false;
            // Set after the last write, since a later write would move the modification time
            // again. UTIME_OMIT leaves the access time alone, and a remote time of 0 is not
            // applied.
            if (info.m_nModTime != 0) {
                struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(info.m_nModTime), 0}};
                if (::futimens(fd, times) != 0) {
                    const DWORD code = NerErrnoToWin32(errno, NerErrnoObject::File);
                    sErr = u"setting the copy's time: " + NerGetErrorTextAndCode(code, eErr);
                    return false;
                }
            }
            return true;
        }
        if (!WriteAll(fd, buffer.data(), got, eErr, sErr))
            break;
        done += got;
        pSink->SetItemBytes(done);
    }
    // The close gets its own error pair, so the read, write or stop error that ended the loop
    // stays in eErr and sErr.
    DWORD eClose = 0;
    CStringW sClose;
    pFS->CloseDownload(false, eClose, sClose);
    return false;
}

} // namespace

// --- the sink ----------------------------------------------------------------------------------------

CAsyncTask* CFileOpTask::SetProgress(IFileOpProgress* pProgress) {
    m_pProgress = pProgress;
    return this;
}

// Only leaves a request on the sink: the task is still running when this returns and ends at a
// later CheckAbort.
void CFileOpTask::Cancel() {
    Sink()->RequestStop(false, "Browsing Stop");
}

// --- the temporary copy ---------------------------------------------------------------------------------

CGetTempFileTask::CGetTempFileTask(const KrFolderCoords& location, const CStringW& sFsPath)
    : m_location(location), m_sFsPath(sFsPath) {}

CStringW CGetTempFileTask::Describe() {
    CStringW text;
    text.Format(u"Open %s", NerMaskUrlPasswords(m_sFsPath));
    return text;
}

bool CGetTempFileTask::Work(DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    NerMainLog().Printf(u"CGetTempFileTask: m_sFsPath=%s\n", m_sFsPath);
    sink->m_tStart = Now();
    // The remote name becomes a local file name: it must be one name, not a path.
    if (!KrCheckItemPath(m_sFsPath, eErr, sErr))
        return false;
    KrFileSysPtr fs;
    if (!ConnectLocation(fs, m_location, sink, eErr, sErr))
        return false;
    CKrTempCopyFolder folder;
    if (!folder.Open(Now(), eErr, sErr))
        return false;
    CStringW remoteName;
    NerGetFileName(remoteName, m_sFsPath);
    bool changed = false;
    CStringW localName;
    NerMakeValidFileName(localName, remoteName, true, false, changed);

    NerFileInfo info;
    if (!fs->GetInfo(m_sFsPath, info, eErr, sErr))
        return false;
    KrSetProgressBytes(info);
    int fd = -1;
    if (!folder.CreateCopy(localName, fd, m_sLocalPath, eErr, sErr))
        return false;
    // Closes the descriptor on every return from here on. It has to outlive the download, because
    // the program test reads the start of the copy through it.
    struct FdCloser {
        int fd;
        ~FdCloser() {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};

    // This file system only describes the target to the sink in BeginOperation; the bytes
    // themselves go through fd.
    KrFileSysPtr local;
    KrFileSys* pLocal = nullptr;
    CStringW localRel;
    const bool localOk = KrConnectLocalFS(m_sLocalPath, pLocal, localRel, sink, eErr, sErr);
    local = pLocal;
    if (!localOk) {
        folder.Remove(m_sLocalPath);
        return false;
    }
    CNerList<NerFileInfo> list;
    list.AddTail(info);
    sink->BeginOperation(kKrFsOpCopying, fs.Get(), list, local.Get(), localRel);
    sink->BeginItem(kKrFsOpCopying, info, m_sFsPath, localRel);
    if (!DownloadInto(fs.Get(), m_sFsPath, info, fd, sink, eErr, sErr)) {
        sErr = u"Cannot copy file: " + sErr;
        sink->EndItem(kKrFsOpCopying, false, sErr);
        sink->EndOperation();
        folder.Remove(m_sLocalPath);
        return false;
    }
    sink->EndItem(kKrFsOpCopying, true, sErr);
    sink->EndOperation();
    NerMainLog().Printf(u"CGetTempFileTask: KrOpenFileInShell: %s\n", m_sLocalPath);

    unsigned char head[4] = {};
    // pread takes its own offset, so it reads the first bytes although the descriptor stands at
    // the end after the download. A failed read is passed on as 0 bytes.
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (KrCopyLooksLikeProgram(localName, head, got > 0 ? static_cast<size_t>(got) : 0)) {
        CStringW question;
        question.Format(kKrOpenProgramQuestion, m_sLocalPath);
        if (sink->AskOnError(m_sLocalPath, question, 0) == kKrAnswerAbort) {
            eErr = kNerErrKindStopped;
            sErr = u"Aborted by user";
            return false;
        }
    }
    CStringW sOpen;
    if (!NerShellOpenWithDialog(m_sLocalPath, u"open", sOpen)) {
        sErr = u"Cannot open file: " + sOpen;
        eErr = kNerErrKindGeneral;
        return false;
    }
    sink->m_tEnd = Now();
    return true;
}

// --- delete
// --------------------------------------------------------------------------------------------------

CDeleteTask::CDeleteTask(const KrFolderCoords& location, const CNerList<CStringW>& items)
    : m_location(location), m_items(items) {}

CStringW CDeleteTask::Describe() {
    CStringW text;
    text.Format(u"Deleting %d items from %s", static_cast<int>(m_items.GetCount()),
                NerMaskUrlPasswords(m_location.m_Eff_Conn.m_sUrl));
    return text;
}

bool CDeleteTask::Work(DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    if (m_items.IsEmpty()) {
        sErr = u"No Files Specified";
        eErr = kNerErrKindGeneral;
        return false;
    }
    NerMainLog().Printf(u"CDeleteTask: %d items\n", static_cast<int>(m_items.GetCount()));
    sink->m_tStart = Now();
    CNerList<NerFileInfo> items;
    KrSelectionFromPaths(m_items, items, m_ItemErrors);
    // The common folder is moved into a copy, so m_location and the text of Describe stay as the
    // task was given them.
    KrFolderCoords location = m_location;
    CStringW common;
    // With encrypted paths the URL and the names stay whole. Otherwise the items /a/b/x and /a/b/y
    // make the location point at /a/b.
    if (!location.m_Eff_Opts.bEncryptPaths)
        KrMoveCommonFolderToUrl(location, items, common, eErr, sErr);
    KrFileSysPtr fs;
    if (!ConnectLocation(fs, location, sink, eErr, sErr))
        return false;
    CNerList<NerFileInfo> expanded;
    if (!ExpandFileList(fs.Get(), sink, items, expanded, eErr, sErr))
        return false;
    sink->BeginOperation(kKrFsOpDeleting, fs.Get(), expanded, nullptr, CStringW());
    // Goes from the tail because a folder stands ahead of its content in the expanded list: of /a
    // and /a/x the file goes first, and the folder is empty when its turn comes.
    for (POSITION pos = expanded.GetTailPosition(); pos != nullptr;) {
        const NerFileInfo& item = expanded.GetPrev(pos);
        if (sink->CheckAbort(eErr, sErr)) {
            sink->EndOperation();
            return false;
        }
        const CStringW url = fs->MakeFullUrl(item.m_sName);
        sink->BeginItem(kKrFsOpDeleting, item, item.m_sName, CStringW());
        // Each item has its own error pair. A failure goes to EndItem and m_ItemErrors, and the
        // task still returns true.
        DWORD eItem = 0;
        CStringW sItem;
        bool ok;
        // Links are tested first, because a link may carry the folder flag as well and must not
        // reach DeleteFolder.
        if (item.m_bLink)
            ok = fs->DeleteLink(item.m_sName, eItem, sItem);
        else if (item.m_bFolder)
            ok = fs->DeleteFolder(item.m_sName, eItem, sItem);
        else
            ok = fs->DeleteFile(item.m_sName, eItem, sItem);
        sink->EndItem(kKrFsOpDeleting, ok, sItem);
        if (!ok)
            m_ItemErrors.AddTail(CTaskItemError(url, sItem, 2));
    }
    sink->EndOperation();
    fs->Close();
    sink->m_tEnd = Now();
    NerMainLog().Printf(u"CDeleteTask: ret OK\n");
    return true;
}

} // namespace NER
