/*
 * Carries a side's saved state between the tree in memory and its state file, with the local
 * mirror folder as a halfway house. A save writes a mirror copy and a note of the side's last
 * known status, then puts the file on the side and removes both; a read picks up what an
 * interrupted save left, if the note still matches the side. The status that a read or save stores
 * in the job side is what the next save's note holds. Further functions delete state files, tell
 * the moment of a state, clear idle nested marks and exclude empty folders.
 */
#include "synclib/engine/state-file-io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/clock.h"
#include "platform/errors.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/filter-passes.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/kept-files.h"
#include "synclib/engine/safety-rules.h"
#include "synclib/engine/side-device.h"
#include "synclib/engine/state-file.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrWholeFile.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

constexpr const char* kSource = "state-file-io";

// The numbers run on from 7501 to 7518 for the last entry. A new one belongs at the end: put in
// the middle, it would renumber the messages after it.
enum StateLogKind : int {
    kLogSaved = 7501,
    kLogSaveFailed,
    kLogReadMirror,
    kLogNoMirrorState,
    kLogDeletedState,
    kLogCannotDeleteState,
    kLogReading,
    kLogNoStateFile,
    kLogStateChanged,
    kLogCreatedBy,
    kLogRemovedGens,
    kLogMirrorFound,
    kLogMirrorStale,
    kLogDeleteMirror,
    kLogDeleteStateFile,
    kLogCannotDeleteItem,
    kLogDeleteFolder,
    kLogOtherFolder,
};

// How old a mirror copy may be and still be read instead of the side's file. KrUseMirrorStateFile
// compares whole hours, so an age of 10,799 seconds gives 2 and passes, while 10,800 gives 3 and
// does not.
constexpr int64_t kMirrorHours = 3;
// Capability 20: the file system's paths are local paths, so its files can be moved in place.
constexpr int kPropLocalPaths = 20;
// 31 days of 86,400 seconds. KrReadStateFile multiplies it in 32 bits, which holds for up to 1,603
// months.
constexpr uint32_t kSecondsPerMonth = 2678400;

const KrFolderOptions& SideOpts(const CSyncJob& job, int side) {
    return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
}

// A status with none of the three flags is how this code says that there is no file. For that
// reason m_bFile is set to false by hand after each Clear, so that nothing depends on what Clear
// leaves in it.
bool HasKind(const NerFileInfo& i) {
    return i.m_bFolder || i.m_bLink || i.m_bFile;
}

CStringW SideLabel(int side) {
    return CLocalizedString::LookupPlain(side == 0 ? Str_Left : Str_Right);
}

// Reads a file of a file system through its download operations: on a local file system this is
// the file in place, reached beneath the root and only when it is a regular file.
class CKrFsReadStream : public CNerStream {
public:
    // The file system is borrowed and has to outlive the stream; the size is only handed on to
    // OpenDownload. The 32 KiB buffer is part of the object, so the stream is better made on the
    // heap, as KrReadStateFile does.
    CKrFsReadStream(KrFileSys* pFS, const CStringW& path, ULONGLONG size)
        : m_pFS(pFS), m_sPath(path), m_nSize(size) {}
    // A stream that is dropped without Close still ends its download here. After a Close, this
    // second one finds m_bDownloading false and does not end it twice. There is nobody left to
    // tell of an error.
    ~CKrFsReadStream() override {
        DWORD e = 0;
        CStringW t;
        Close(e, t);
    }

    bool Open(bool bRead, DWORD& err, CStringW& errText) override {
        if (!bRead)
            return NerFail(err, errText, kNerStreamErr, u"read only");
        if (!CNerStream::Open(true, err, errText))
            return false;
        if (!m_pFS->OpenDownload(m_sPath, m_nSize, err, errText))
            return false;
        // Set only once the download has begun, so that Close does not end one that was refused.
        m_bDownloading = true;
        m_bOpen = true;
        return true;
    }
    bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) override {
        if (TakePushedBack(ch))
            return true;
        // The window is refilled when it is used up. A read of 0 bytes is the end, and m_bEof
        // remembers it, so later calls answer without asking the file system again. A failed read
        // is handed on with its own code, which keeps it apart from the end of the file.
        if (m_pWindow == m_pWindowEnd) {
            if (m_bEof)
                return NerFail(err, errText, kNerStreamEnd, u"End of file");
            DWORD got = 0;
            if (!m_pFS->DownloadBuf(m_buffer, sizeof m_buffer, got, err, errText))
                return false;
            if (got == 0) {
                m_bEof = true;
                return NerFail(err, errText, kNerStreamEnd, u"End of file");
            }
            // The block read is the read window: the gzip layer above inflates straight from it.
            m_pWindow = m_buffer;
            m_pWindowEnd = m_buffer + got;
        }
        ch = *m_pWindow++;
        ++m_nPos;
        return true;
    }
    bool PutChar(BYTE, DWORD& err, CStringW& errText) override {
        return NerFail(err, errText, kNerStreamErr, u"read only");
    }
    bool Close(DWORD& err, CStringW& errText) override {
        bool ok = true;
        if (m_bDownloading) {
            // Cleared before the call, so that a CloseDownload that fails is not repeated by the
            // destructor. The base state is reset whether it fails or not.
            m_bDownloading = false;
            ok = m_pFS->CloseDownload(true, err, errText);
        }
        ResetState();
        return ok;
    }

private:
    KrFileSys* m_pFS;
    CStringW m_sPath;
    ULONGLONG m_nSize;
    bool m_bDownloading = false;
    BYTE m_buffer[32768];
};

// What a state file of nCompressed bytes may decode to: 64 times its size, and never more than
// 4 GiB. A sound state file decodes to a few times its size; a planted one of a few hundred
// kilobytes could otherwise decode to gigabytes of names. Beyond it the file is damaged.
void BoundStateStream(CNerStream& s, int64_t nCompressed) {
    // The cap is compared by division so that the product cannot overflow: 4 GiB / 64 is 64 MiB,
    // and a file above that gets the cap without being multiplied. A file of 100,000 bytes may
    // decode to 6,400,000. A negative size, which LocalFileSize gives for one it cannot tell,
    // counts as 0.
    constexpr uint64_t kRatio = 64;
    constexpr uint64_t kMost = 4ull << 30;
    const uint64_t size = nCompressed > 0 ? static_cast<uint64_t>(nCompressed) : 0;
    if (auto* gz = dynamic_cast<CNerGzipStream*>(&s))
        gz->SetReadLimit(size > kMost / kRatio ? kMost : size * kRatio);
}

// The folders a side's state file of the state root names. Only the job's own root names them:
// a nested state root's file belongs to the job whose root it is, and this job rewrites it without
// a name. The other side is written for older readers, which compare both; this side's folder
// alone tells whose state a file is.
KrStatePair PairOf(const CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder) {
    KrStatePair pair;
    // Both the writing and the reading take their pair from here, so the names in a file and the
    // names it is held against are made in the same way. For a nested root the pair stays empty,
    // and without a file system the identity does.
    if (sFolder.IsEmpty()) {
        pair.m_sSide = KrSideFolderName(&job, side);
        pair.m_sOther = KrSideFolderName(&job, 1 - side);
        if (pFS != nullptr)
            pair.m_sSideId = pFS->GetFsString(kKrPropRootIdentity);
    }
    return pair;
}

// The size of a local file, -1 when it cannot be told.
int64_t LocalFileSize(const CStringW& path) {
    NerFileInfo info;
    DWORD e = 0;
    CStringW t;
    return NerGetFileInfo(path, info, e, t) ? info.m_nSize : -1;
}

bool OpenGzipOver(CNerStream* inner, CNerStreamPtr& out, DWORD& eErr, CStringW& sErr) {
    // The inner stream belongs to this function from the call on: holder frees it when it cannot
    // be opened, and Detach hands it to the gzip layer. That layer is put into out before it is
    // opened, so one Reset is enough when its opening fails.
    CNerStreamPtr holder(inner);
    if (!inner->Open(true, eErr, sErr))
        return false;
    auto* gz = new CNerGzipStream();
    gz->SetInner(holder.Detach());
    out.Reset(gz);
    if (!gz->Open(true, eErr, sErr)) {
        out.Reset();
        return false;
    }
    return true;
}

// A fresh name beside the target for the file being written.
CStringW TempBeside(const CStringW& path) {
    static std::atomic<unsigned> counter{0};
    CStringW t;
    // The process number keeps two programs apart and the counter two calls within one: "/m/state"
    // becomes "/m/state.tmp-4711-1" and then "/m/state.tmp-4711-2". The name stays in the target's
    // folder because rename replaces a file in one step only within one file system.
    t.Format(u"%s.tmp-%d-%u", path, static_cast<int>(::getpid()), counter.fetch_add(1) + 1);
    return t;
}

// Syncs the finished file and puts it under its name, so that a crash leaves the old copy or
// the new one, never a part.
bool CommitLocalFile(const CStringW& temp, const CStringW& path, DWORD& eErr, CStringW& sErr) {
    const CStringA nativeTemp = NerPathToNative(temp);
    const CStringA native = NerPathToNative(path);
    // The file is opened again only to be synced; with O_NOFOLLOW the open fails when a link
    // stands there. The sync has to come before the rename: the other way round, a crash could
    // leave the final name on data that never reached the disk.
    const int fd = ::open(nativeTemp.GetString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // errno is copied at once, because the close and unlink that follow may change it before
        // the message is made.
        if (::fsync(fd) != 0)
            err = errno;
        ::close(fd);
    }
    if (err == 0 && ::rename(nativeTemp.GetString(), native.GetString()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(nativeTemp.GetString());
        sErr = path + u": " + NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
        return false;
    }
    CStringW folder;
    NerGetParentPath(folder, path);
    // Syncing the folder makes the rename itself outlast a power loss. A failure here is not
    // reported, since the complete file already stands under its name.
    const int dfd = ::open(NerPathToNative(folder).GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// A small text goes the same way as a state file, through a temporary, a sync and a rename, so a
// reader finds the old text or the new one. CommitLocalFile removes the temporary itself when it
// fails; a failed write has to do so here.
bool WriteSmallLocalFile(const CStringW& path, const CStringA& text, DWORD& eErr, CStringW& sErr) {
    const CStringW temp = TempBeside(path);
    if (!NerWriteFileFromStringA(temp, text, eErr, sErr)) {
        NerDeleteFileQuiet(temp);
        return false;
    }
    return CommitLocalFile(temp, path, eErr, sErr);
}

// Names the note that lies beside a mirror copy. It holds, in the text form of KrFileInfoDump, the
// status last recorded for the side's own state file. KrWriteStateFile writes it and
// KrUseMirrorStateFile compares it, so both have to take the name from here.
CStringW MirrorInfoPath(const CStringW& localCopy) {
    CStringW path;
    NerReplaceExtension(path, localCopy, u".kri");
    return path;
}

// The node of a state root's path: each name made a key as the job's rules say.
KrSyncTreeNode* FindStateRoot(CSyncJob& job, const CStringW& sFolder, const KrNameRules& rules,
                              CStringW& sErr) {
    return KrLookupSidePath(job.GetTree(), sFolder, rules, sErr);
}

// The saved records (and generations) of the side below a state root, taken out after a damaged
// file put some of them in.
void ForgetSavedState(KrSyncTreeNode* node, int side) {
    // Clears the node itself and then everything beneath it. The other side's records and the
    // current items in m_cur stay, so only this side's memory of former syncs is lost.
    node->m_data.m_saved[side].Clear();
    node->m_data.m_gens[side].Free();
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        ForgetSavedState(child, side);
}

// The state file of a folder as a message names it: the side's own path, or the folder's URL
// where the side is not connected.
CStringW PrintableStateFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder) {
    const CStringW sidePath = KrStateFilePath(sFolder);
    return pFS != nullptr && pFS->IsConnected() ? pFS->MakeTargetPath(sidePath)
                                                : job.GetSideUrl(side) + sidePath;
}

} // namespace

// An empty folder stands for the side's root, while "/docs" gives the state file of a nested state
// root in that folder.
CStringW KrStateFilePath(const CStringW& sFolder) {
    return sFolder + kKrStateFolder + u"/" + kKrStateFileName;
}

CStringW KrStateRootKey(const CStringW& sFolder) {
    // Turns a state root's path into one key for the job side's table of statuses. Storing and
    // looking up both take their key from here; with a key made in another way, the save would not
    // find the status that the read stored.
    CStringW key;
    bool changed = false;
    NerMakeValidFileName(key, sFolder, false, false, changed);
    return key;
}

bool KrStateStatusEqual(const NerFileInfo& a, const NerFileInfo& b) {
    // Three cases: two absent files are equal, an absent and a present one differ, and two present
    // ones have to share a type flag, the size and the time. A file written anew with the same 500
    // bytes at time 1001 instead of 1000 therefore counts as changed.
    if (!HasKind(a) && !HasKind(b))
        return true;
    if (!HasKind(a) || !HasKind(b))
        return false;
    const bool common = (a.m_bFolder && b.m_bFolder) || (a.m_bLink && b.m_bLink) || (a.m_bFile && b.m_bFile);
    return common && a.m_nSize == b.m_nSize && a.m_nModTime == b.m_nModTime;
}

NerFileInfo KrRecordedStateStatus(const CSyncJob& job, int side, const CStringW& sFolder) {
    NerFileInfo info;
    // A root whose status was never stored gets the same answer as one whose file was missing. The
    // note of a first save thus says that the side had no file, which stays true for as long as
    // that save has not arrived there.
    if (!job.m_sides[side].LookupStateFileInfo(KrStateRootKey(sFolder), info)) {
        info.Clear();
        info.m_bFile = false;
    }
    return info;
}

bool KrGetLocalStateCopy(const CSyncJob& job, int side, const CStringW& sFolder, CStringW& sPath, DWORD& eErr,
                         CStringW& sErr) {
    CStringW mirror;
    if (!KrGetMirrorFolder(&job, side, sFolder, mirror, eErr, sErr))
        return false;
    sPath = mirror + u"/" + kKrStateFileName;
    return true;
}

// ---- saving -------------------------------------------------------------------------------------

bool KrWriteStateFile(CSyncJob& job, int side, KrFileSys* pFS, KrSyncTreeNode* item, const CStringW& sFolder,
                      DWORD& eErr, CStringW& sErr) {
    // The order is: local temporary, mirror copy, note, the side's file, its new status, removal
    // of copy and note. A failure before the commit removes the temporary and leaves an older copy
    // as it was. A failure while the file goes to the side returns before the final removal, which
    // lets the next KrReadStateFile take up what this sync recorded.
    KrStateScanAddTexts();
    CStringW mirror;
    if (!KrGetMirrorFolder(&job, side, sFolder, mirror, eErr, sErr))
        return false;
    DWORD e = 0;
    CStringW t;
    if (!NerCreateFolderPath(mirror, 0755, e, t))
        return NerFail(eErr, sErr, e, u"creating mirror folder: " + t);
    const CStringW local = mirror + u"/" + kKrStateFileName;
    const CStringW temp = TempBeside(local);
    {
        CNerStreamPtr out;
        if (!NerOpenWriteStream(temp, true, CStringA(), out, e, t)) {
            NerDeleteFileQuiet(temp);
            return NerFail(eErr, sErr, e, u"opening state mirror file: " + t);
        }
        // Within a run the name rules come from the file systems of both sides; outside one only
        // this side's is at hand and is given for both.
        const KrNameRules rules = job.m_pRunContext != nullptr ? KrGetNameRules(job, job.m_pRunContext->m_fs)
                                                               : KrGetNameRules(job, pFS, pFS);
        if (!KrWriteStateTree(*out, job, side, item,
                              pFS != nullptr ? pFS->GetFSpropInt(kKrPropChecksumKind) : 0, rules, e, t,
                              PairOf(job, side, pFS, sFolder))) {
            // The close reports into variables of its own, so that the message below still carries
            // the error of the write. The stream is released before its file is deleted.
            DWORD e2 = 0;
            CStringW t2;
            out->Close(e2, t2);
            out.Reset();
            NerDeleteFileQuiet(temp);
            return NerFail(eErr, sErr, e, u"writing state mirror file: " + t);
        }
        // Data may still be written on closing, as a gzip stream ends with a trailer. A failed
        // close therefore means an incomplete file, which must not reach the commit.
        if (!out->Close(e, t)) {
            out.Reset();
            NerDeleteFileQuiet(temp);
            return NerFail(eErr, sErr, e, u"closing state mirror file: " + t);
        }
    }
    if (!CommitLocalFile(temp, local, e, t))
        return NerFail(eErr, sErr, e, u"closing state mirror file: " + t);

    CSyncJobSide& jobSide = job.m_sides[side];
    // On a side with bNoKrData the mirror copy is the state file itself, so the save ends here: no
    // note is needed, nothing goes to the side, and the copy must not be deleted. The status
    // recorded is that of the local file.
    if (SideOpts(job, side).bNoKrData) {
        NerFileInfo info;
        if (NerGetFileInfo(local, info, e, t))
            jobSide.StoreStateFileInfo(KrStateRootKey(sFolder), info);
        job.AddLogLine(3, kLogSaved,
                       CLocalizedString::LookupFormat1(Str_Status_SaveStateFile, local) + u"\n");
        return true;
    }
    const CStringW infoPath = MirrorInfoPath(local);
    // The note gets the status from before this save, because the new one is stored only after the
    // transfer. It is written when the copy is already committed and the side not yet touched, so
    // an interruption from here on leaves a pair that the next read can judge.
    if (!WriteSmallLocalFile(infoPath,
                             NerWideToUtf8(KrFileInfoDump(KrRecordedStateStatus(job, side, sFolder))), e, t))
        return NerFail(eErr, sErr, e, u"cannot write state file info: " + t);

    const CStringW sidePath = KrStateFilePath(sFolder);
    const bool connected = pFS != nullptr && pFS->IsConnected();
    const CStringW printable = PrintableStateFile(job, side, pFS, sFolder);
    ICopyProgress* sink = job.GetProgress();
    // This check and the next two come after copy and note are written: a save given up here has
    // not reached the side, but its result waits in the mirror folder.
    if (job.m_options.FastStop && sink->CheckStop(eErr, sErr))
        return false;
    // The loss of a connection can show in three places: the file system's own answer, its
    // m_bConnectionLost flag and the run context's flag for the side. Any one of them is enough to
    // leave the side's file alone.
    const bool disconnected =
        !connected || pFS->m_bConnectionLost.load() ||
        (job.m_pRunContext != nullptr && job.m_pRunContext->m_bDisconnected[side & 1].load());
    if (disconnected)
        return NerFail(eErr, sErr, 14, u"Do not save state file on disconnected file system: " + printable);
    // One click does not end the save at this point; from the second on, the transfer to the side
    // is given up.
    if (job.m_nStopClicks.load() >= 2)
        return NerFail(eErr, sErr, 14,
                       u"Do not save state file because Stop button clicked two times or more");

    // There are three ways to the side: a move where its paths are local, an upload under a
    // temporary name followed by a rename, and, where kKrPropNoMoveFile is set, an upload straight
    // to the final name.
    if (pFS->GetFSpropBool(kPropLocalPaths)) {
        if (!pFS->MoveFileFromLocal(local, sidePath, e, t))
            return NerFail(eErr, sErr, e, u"moving state file into place: " + t);
    } else if (!pFS->GetFSpropBool(kKrPropNoMoveFile)) {
        // The new file goes under a temporary name first, so that an upload cut short never
        // leaves a half-written state file that would block the job.
        if (sink->CheckHardStop(e, t))
            return NerFail(eErr, sErr, e, u"Hard-Stop: " + t);
        const CStringW uploadName = sFolder + kKrStateFolder + u"/_file_state_upload";
        const CStringW upload = uploadName + KrGetTempSuffix(uploadName, pFS);
        if (!KrUploadFileFromFile(pFS, upload, local, e, t))
            return NerFail(eErr, sErr, e, u"Cannot upload temp state file: " + t);
        if (!KrMoveTempIntoPlace(pFS, upload, sidePath, e, t))
            return NerFail(eErr, sErr, e, u"Cannot move state file temp to perm: " + t);
    } else if (!KrUploadFileFromFile(pFS, sidePath, local, e, t)) {
        return NerFail(eErr, sErr, e, u"Cannot upload state file: " + t);
    }

    job.AddLogLine(3, kLogSaved,
                   CLocalizedString::LookupFormat1(Str_Status_SaveStateFile, printable) + u"\n");
    NerFileInfo info;
    // The side's file is asked for its status again, because the side decides which size and time
    // it shows. A later save of the same job puts this status into its note, where the next read
    // compares it.
    if (pFS->GetInfo(sidePath, info, e, t))
        jobSide.StoreStateFileInfo(KrStateRootKey(sFolder), info);
    // Only now, with the file on the side, can copy and note go. The copy goes first: a note left
    // alone does no harm, since a read looks for the copy before it opens the note.
    NerDeleteFileQuiet(local);
    NerDeleteFileQuiet(infoPath);
    return true;
}

bool KrSaveFolderState(KrSyncTreeNode* item, CSyncJob& job, CSyncMainWorker& ctx, DWORD& /*eErr*/,
                       CStringW& /*sErr*/) {
    // Each side is saved by itself: a failure is logged and counted in m_nErrors, the other side
    // still gets its turn, and the result is true in either case. The job's own root is saved with
    // or without marks. Any other item is saved only on a side where it is marked as a state root
    // or as holding an embedded state.
    for (int side = 0; side < 2; ++side) {
        KrFileSys* fs = ctx.GetFS(side);
        if (fs == nullptr)
            continue;
        const uint32_t marks = item->m_data.m_SideData[side].m_word;
        if (item != job.GetTree() && (marks & (KrSideMarks::STATE_ROOT | KrSideMarks::EMBEDDED_STATE)) == 0)
            continue;
        const CStringW path = KrItemSidePath(item, side);
        DWORD e = 0;
        CStringW t;
        if (!KrWriteStateFile(job, side, fs, item, path, e, t)) {
            // The job's own folder has the empty path: the message names the file on its side.
            job.AddLogLine(1, kLogSaveFailed,
                           CLocalizedString::LookupFormat1(Str_Status_SaveStateFile,
                                                           PrintableStateFile(job, side, fs, path)) +
                               u"\n- ERROR: " + t + u"\n");
            job.m_nErrors.fetch_add(1);
        } else if (item == job.GetTree()) {
            KrRecordSideDevice(job, side, fs);
        }
    }
    return true;
}

uint32_t KrClearIdleEmbeddedMarks(KrSyncTreeNode* item) {
    if (item == nullptr)
        return 0;
    // The user's choice goes before the computed action. The result is the number of items with
    // something to do in this subtree, the item included, and the children are visited first
    // because their counts decide. A folder with three idle children gives 0 and loses its
    // EMBEDDED_STATE mark, so KrSaveFolderState passes it by; with one child to copy the sum is 1
    // and the mark stays.
    const BYTE chosen =
        item->m_data.m_userAction != USESYSTEM ? item->m_data.m_userAction : item->m_data.m_action;
    uint32_t busy = chosen != NO_COPY ? 1 : 0;
    for (KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext)
        busy += KrClearIdleEmbeddedMarks(child);
    if (busy == 0) {
        // The two sides are judged apart. One on which the item is a state root already keeps its
        // mark, as a state file that exists there still has to be kept up.
        for (auto& marks : item->m_data.m_SideData) {
            if ((marks.m_word & KrSideMarks::STATE_ROOT) == 0)
                marks.SetWordBit(KrSideMarks::EMBEDDED_STATE, false);
        }
    }
    return busy;
}

// ---- reading ------------------------------------------------------------------------------------

bool KrCountMirrorStateItems(const CSyncJob& job, int side, KrFileSys* pFS, uint32_t& nItems, DWORD& eErr,
                             CStringW& sErr) {
    nItems = 0;
    CStringW local;
    if (!KrGetLocalStateCopy(job, side, CStringW(), local, eErr, sErr))
        return false;
    // A side without a mirror copy has nothing to count, which is a success with 0 items, not an
    // error.
    if (!NerPathExists(local))
        return true;
    CNerStreamPtr in;
    if (!NerOpenReadStream(local, true, CStringA(), in, eErr, sErr))
        return false;
    BoundStateStream(*in, LocalFileSize(local));
    // The file is read into a job of its own, so the real job's tree and its records are not
    // touched by the counting. The count has to be taken before this job goes out of scope.
    CSyncJob scratch;
    scratch.ResetSyncTree();
    KrStateReadContext ctx;
    ctx.m_pSideFs = pFS;
    ctx.m_rules = KrGetNameRules(job, pFS, pFS);
    ctx.m_tNow = NerPlatformNow();
    ctx.m_expected = PairOf(job, side, pFS, CStringW());
    const bool parsed = KrReadStateStream(*in, scratch, side, scratch.GetTree(), ctx, eErr, sErr);
    DWORD e2 = 0;
    CStringW t2;
    in->Close(e2, t2);
    // A file that was written for another folder counts as 0 items and still as a success.
    if (parsed && !ctx.m_bOtherFolder)
        nItems = KrCountSavedPresent(scratch.GetTree(), side);
    return parsed;
}

bool KrUseMirrorStateFile(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sSidePath,
                          const CStringW& sPrintable, const CStringW& sLocalCopy, const CStringW& sFolder,
                          bool& bUse, DWORD& /*eErr*/, CStringW& /*sErr*/) {
    // The answer is in bUse; the return value is true on every path, since trouble here only means
    // that the copy is not used. The copy may be used when the side's file still has the status
    // the note recorded, so that nothing newer was put there since, and when the copy itself is
    // recent enough.
    bUse = false;
    NerFileInfo current;
    DWORD e = 0;
    CStringW t;
    if (pFS->GetInfo(sSidePath, current, e, t)) {
        const KrNameRules rules = job.m_pRunContext != nullptr ? KrGetNameRules(job, job.m_pRunContext->m_fs)
                                                               : KrGetNameRules(job, pFS, pFS);
        CStringW lookupErr;
        // The side has a state file in this folder, so its node is marked as a state root, one of
        // the marks that make KrSaveFolderState write it again.
        if (KrSyncTreeNode* node = FindStateRoot(job, sFolder, rules, lookupErr))
            node->m_data.m_SideData[side].SetWordBit(KrSideMarks::STATE_ROOT, true);
    } else {
        current.Clear();
        current.m_bFile = false;
    }
    CStringA stored;
    const CStringA currentText = NerWideToUtf8(KrFileInfoDump(current));
    // The note is read with a limit of 512, so the current text is cut to the same length;
    // otherwise a longer status could not match. After a first save that was interrupted, the note
    // says "no file" and so does the side, and the copy is good. Once another run has put a file
    // there, the texts differ and the copy is deleted.
    const bool infoRead = NerReadFileToStringA(MirrorInfoPath(sLocalCopy), 512, stored, e, t);
    if (!infoRead || stored != currentText.Left(512)) {
        CStringW line;
        line.Format(u"Not using/deleting cached state file, because remote state file has changed since last "
                    u"Sync:\nState file: %s\n%S != \n%S\n",
                    sPrintable, currentText, stored);
        job.AddLogLine(2, kLogMirrorStale, line);
        NerDeleteFileQuiet(sLocalCopy);
        return true;
    }
    NerFileInfo copy;
    if (NerGetFileInfo(sLocalCopy, copy, e, t)) {
        const int64_t now = NerPlatformNow();
        const int64_t age = now - static_cast<int64_t>(copy.m_nModTime);
        // A copy dated now or later is refused, as its age cannot be judged. For a copy that is
        // too old bUse just stays false, and KrReadStateFile then deletes it.
        if (static_cast<int64_t>(copy.m_nModTime) < now && age / 3600 < kMirrorHours) {
            job.AddLogLine(
                2, kLogMirrorFound,
                u"Found mirror state file (left by unfinished sync), use it instead of remote state "
                u"file: " +
                    sLocalCopy + u"\n");
            bUse = true;
        }
    }
    return true;
}

bool KrReadStateFile(CSyncJob& job, int side, CNerArray<KrFileSysPtr>& fsList, const CStringW& sFolder,
                     uint32_t& nStateFilesRead, DWORD& eErr, CStringW& sErr) {
    KrStateScanAddTexts();
    KrSyncLibAddTexts();
    KrFileSys* fs = fsList.GetCount() > static_cast<size_t>(side) ? fsList.GetAt(side).Get() : nullptr;
    // Without a connected file system nothing can be said about the side's state, so this is an
    // error and not the case of a side without a state file.
    if (fs == nullptr || !fs->IsConnected())
        return NerFail(eErr, sErr, 6, u"KrReadStateFile: file system is not connected");
    const CStringW label = SideLabel(side);
    CStringW mirror;
    DWORD e = 0;
    CStringW t;
    if (!KrGetMirrorFolder(&job, side, sFolder, mirror, e, t))
        return NerFail(eErr, sErr, e, u"KrReadStateFile: " + t);
    const CStringW localCopy = mirror + u"/" + kKrStateFileName;
    const CStringW sidePath = KrStateFilePath(sFolder);
    const CStringW printable = fs->MakeTargetPath(sidePath);
    const bool noKrData = SideOpts(job, side).bNoKrData;
    const KrNameRules rules = KrGetNameRules(job, fsList);
    KrJobGuards& guards = KrGuardsOf(job);
    CSyncJobSide& jobSide = job.m_sides[side];

    // Each round of the loop tries to read the state once. Only two things lead to another round,
    // and each sets its flag: the file could not be opened (secondPass), or it is damaged and may
    // be deleted (deleting). A flag that is already set no longer allows a new round for its
    // reason, so there are at most three.
    bool deleting = false;
    bool secondPass = false;
    for (;;) {
        CStringW fileToRead;        // a local file to read, or empty for the side's file in place
        bool inPlace = false;       // the side's own file through the file system
        bool isDownload = false;    // a temporary download of ours
        bool usedLocalCopy = false; // the mirror's copy of an interrupted save
        bool noState = false;
        NerFileInfo status;
        status.Clear();
        status.m_bFile = false;

        if (noKrData) {
            if (deleting) {
                if (NerDeleteFile(localCopy, e, t))
                    job.AddLogLine(2, kLogDeletedState, label + u": Deleted State File " + localCopy + u"\n");
                else
                    job.AddLogLine(1, kLogCannotDeleteState,
                                   label + u": Cannot Delete State File: " + t + u"\n");
            }
            NerFileInfo info;
            // The mirror copy is the state file here and is read where it lies. isDownload and
            // usedLocalCopy stay false, so neither dropDownload nor the handling of damaged copies
            // further down removes it; only a round with deleting set does.
            if (NerGetFileInfo(localCopy, info, e, t)) {
                job.AddLogLine(3, kLogReadMirror, label + u": Read state from mirror " + localCopy + u"\n");
                fileToRead = localCopy;
                status = info;
            } else if (e == kNerErrKindNotFound) {
                noState = true;
                if (sFolder.IsEmpty()) {
                    const CStringW line = label + u": State file does not exist in mirror: " + localCopy;
                    job.AddLogLine(2, kLogNoMirrorState, line + u"\n");
                    sErr = line;
                }
            } else {
                return NerFail(eErr, sErr, e,
                               u"Cannot determine state file status: " + localCopy + u": " + t);
            }
        } else {
            if (deleting) {
                // A deletion that fails is only logged. The file is then read once more, and if it
                // is still damaged, the deleting flag turns that into the final error.
                if (fs->DeleteFile(sidePath, e, t))
                    job.AddLogLine(2, kLogDeletedState, label + u": Deleted State File " + printable + u"\n");
                else
                    job.AddLogLine(1, kLogCannotDeleteState,
                                   label + u": Cannot Delete State File: " + t + u"\n");
            }
            bool exists = true;
            if (!fs->GetInfo(sidePath, status, e, t)) {
                // Only "not found" may count as having no state. Any other error ends the read: a
                // side taken for one without a state because of a passing failure would be
                // analysed without its saved records.
                if (e != kNerErrKindNotFound)
                    return NerFail(eErr, sErr, e,
                                   u"Cannot determine state file status: " + printable + u": " + t);
                exists = false;
                status.Clear();
                status.m_bFile = false;
            }
            const CStringW text = sFolder.IsEmpty()
                                      ? CLocalizedString::LookupFormat1(Str_Status_ReadStateFile, printable)
                                      : CLocalizedString::LookupFormat1(Str_Status_ReadEmbeddedStateFile,
                                                                        fs->MakeTargetPath(sFolder));
            {
                int percent = 0;
                {
                    // The percentage is read under the job's lock, and the inner block releases
                    // the lock before ReportProgress is called. A negative value is shown as 0.
                    CNerLockGuard hold(&job.GetJobLock());
                    percent = job.GetProgress()->m_nLastPercent;
                }
                job.ReportProgress(percent < 0 ? 0 : percent, text);
            }
            job.AddLogLine(3, kLogReading, label + u": " + text + u"\n");
            if (exists) {
                // Where paths are local, the first round reads the file in place and does not look
                // at the mirror. The second round, after an opening that failed, goes the way of
                // the other file systems: the mirror copy if it may be used, otherwise a temporary
                // download.
                if (!fs->GetFSpropBool(kPropLocalPaths) || secondPass) {
                    if (NerPathExists(localCopy)) {
                        bool use = false;
                        KrUseMirrorStateFile(job, side, fs, sidePath, printable, localCopy, sFolder, use, e,
                                             t);
                        if (use) {
                            fileToRead = localCopy;
                            usedLocalCopy = true;
                        } else {
                            NerDeleteFileQuiet(localCopy);
                        }
                    }
                    if (fileToRead.IsEmpty()) {
                        CStringW temp;
                        // The temporary file is this function's to remove: at once when the
                        // download fails, through dropDownload when the reading is over, or with
                        // the damaged copies below.
                        if (!NerCreateTempFile(u"krs", temp, e, t))
                            return NerFail(eErr, sErr, e,
                                           u"Cannot get temp file while resding state file: " + t);
                        if (!KrDownloadFileToFile(fs, sidePath, temp, status.m_nSize, e, t)) {
                            NerDeleteFileQuiet(temp);
                            return NerFail(eErr, sErr, e,
                                           u"Cannot download state file: " + printable + u": " + t);
                        }
                        fileToRead = temp;
                        isDownload = true;
                    }
                } else {
                    inPlace = true;
                }
            } else {
                // A missing file can also mean that the very first save was cut after its mirror
                // copy was written. If the note agrees that the side had no file, that copy is the
                // state.
                if (NerPathExists(localCopy)) {
                    bool use = false;
                    KrUseMirrorStateFile(job, side, fs, sidePath, printable, localCopy, sFolder, use, e, t);
                    if (use) {
                        fileToRead = localCopy;
                        usedLocalCopy = true;
                    } else {
                        NerDeleteFileQuiet(localCopy);
                    }
                }
                if (fileToRead.IsEmpty()) {
                    const CStringW line = label + u": State file does not exist: " + printable;
                    job.AddLogLine(2, kLogNoStateFile, line + u"\n");
                    sErr = line;
                    noState = true;
                }
            }
        }

        if (noState) {
            // Having no state is a success, though sErr may carry the log line. The empty status
            // stored here makes the next save's note say "no file". For the root, Discarded tells
            // a file that this call deleted as damaged from one that was not there, and the empty
            // moment replaces what an earlier read left.
            NerFileInfo empty;
            empty.Clear();
            empty.m_bFile = false;
            jobSide.StoreStateFileInfo(KrStateRootKey(sFolder), empty);
            if (sFolder.IsEmpty()) {
                jobSide.m_nRootState = deleting ? KrRootState::Discarded : KrRootState::NoFile;
                jobSide.m_savedTaken = KrStateMoment();
            }
            if (job.GetProgress()->CheckStop(eErr, sErr))
                return false;
            return true;
        }

        // Removes only a download made in this round. A mirror copy that was used stays until a
        // save has reached the side, so a run that is cut again can still find it.
        auto dropDownload = [&] {
            if (isDownload)
                NerDeleteFileQuiet(fileToRead);
        };
        CStringW lookupErr;
        KrSyncTreeNode* node = FindStateRoot(job, sFolder, rules, lookupErr);
        // The state is read into the node at this path, so the tree must hold the folder already;
        // a path it does not hold is an error.
        if (node == nullptr) {
            dropDownload();
            return NerFail(eErr, sErr, 6, u"ReadStateFile LookupByPath: " + lookupErr);
        }
        if (!noKrData) {
            NerFileInfo again;
            if (fs->GetInfo(sidePath, again, e, t) && !KrStateStatusEqual(again, status)) {
                CStringW line;
                line.Format(
                    u"State file has changed after the 1st reading:\nState file: %s\n[%s] != \n[%s]\n",
                    printable, KrFileInfoDump(again), KrFileInfoDump(status));
                job.AddLogLine(2, kLogStateChanged, line);
                status = again;
            }
        }
        jobSide.StoreStateFileInfo(KrStateRootKey(sFolder), status);

        CNerStreamPtr in;
        DWORD eOpen = 0;
        CStringW sOpen;
        bool opened = false;
        if (inPlace) {
            // The size is passed on as an unsigned number, so a negative one is given as 0 instead
            // of wrapping to a huge value.
            opened = OpenGzipOver(
                new CKrFsReadStream(fs, sidePath,
                                    static_cast<ULONGLONG>(status.m_nSize < 0 ? 0 : status.m_nSize)),
                in, eOpen, sOpen);
        } else {
            opened = NerOpenReadStream(fileToRead, true, CStringA(), in, eOpen, sOpen);
        }
        // The limit is measured by the compressed size of what is really read: the side's status
        // for a file read in place, the local file's own size otherwise.
        if (opened)
            BoundStateStream(*in, inPlace ? status.m_nSize : LocalFileSize(fileToRead));
        CStringW failure;
        bool parseFailed = false;
        DWORD eParse = 0;
        if (opened) {
            KrStateReadContext ctx;
            ctx.m_pSideFs = fs;
            ctx.m_rules = rules;
            // An option of 2 months gives 5,356,800 seconds; 0 or a negative number gives 0.
            ctx.m_nKeepSeconds =
                g_SyncLibOptions.m_nSaveMonths_OldGens > 0
                    ? static_cast<uint32_t>(g_SyncLibOptions.m_nSaveMonths_OldGens) * kSecondsPerMonth
                    : 0;
            ctx.m_tNow = NerPlatformNow();
            ctx.m_nRootLevel = KrNodeLevel(node);
            ctx.m_expected = PairOf(job, side, fs, sFolder);
            CStringW sParse;
            const bool parsed = KrReadStateStream(*in, job, side, node, ctx, eParse, sParse);
            // The close reports into variables of its own, because eParse and sParse still decide
            // what happens next.
            DWORD e2 = 0;
            CStringW t2;
            in->Close(e2, t2);
            in.Reset();
            if (parsed && ctx.m_bOtherFolder) {
                // The state of another folder (one copied here with its state folder): what it
                // lists was synchronised there, and taking it for this folder's would delete here
                // what was never deleted. The side starts as one that was never synchronised.
                CStringW line;
                line.Format(
                    u"%s: State file %s was written for another folder (%s), not for %s: this side is "
                    u"analysed as if it had never been synchronised\n",
                    label, printable, ctx.m_found.m_sSide, ctx.m_expected.m_sSide);
                job.AddLogLine(1, kLogOtherFolder, line);
                // The call succeeds, but the file is not counted in nStateFilesRead, and the empty
                // moment keeps that file's time from being taken for this side's.
                jobSide.m_nRootState = KrRootState::OtherFolder;
                jobSide.m_savedTaken = KrStateMoment();
                dropDownload();
                if (job.GetProgress()->CheckStop(eErr, sErr))
                    return false;
                return true;
            }
            if (parsed) {
                if (!ctx.m_sCreatedBy.IsEmpty()) {
                    CStringW line;
                    line.Format(u"%s: %s: created %S\n", label, printable, ctx.m_sCreatedBy);
                    job.AddLogLine(3, kLogCreatedBy, line);
                }
                if (ctx.m_nRemovedGenerations != 0 || ctx.m_nRemovedStumps != 0) {
                    CStringW line;
                    line.Format(u"%s: %s: Removed %d old generations, removed %d file stumps\n", label,
                                printable, static_cast<int>(ctx.m_nRemovedGenerations),
                                static_cast<int>(ctx.m_nRemovedStumps));
                    job.AddLogLine(3, kLogRemovedGens, line);
                }
                // The root's file sets the moment outright and a nested file can only move it
                // back, so the root has to be read first. With 100 from the root, a nested file of
                // 90 makes it 90, one of 120 changes nothing, and one without a known moment is
                // passed over.
                ++nStateFilesRead;
                // The side's records are unsure from the earliest moment a file read names.
                if (sFolder.IsEmpty())
                    jobSide.m_savedTaken = ctx.m_taken;
                else if (ctx.m_taken.IsKnown() && (!jobSide.m_savedTaken.IsKnown() ||
                                                   jobSide.m_savedTaken.IsLaterThan(
                                                       ctx.m_taken.m_nSeconds, ctx.m_taken.m_nNanoseconds)))
                    jobSide.m_savedTaken = ctx.m_taken;
                if (sFolder.IsEmpty())
                    jobSide.m_nRootState = KrRootState::Read;
                dropDownload();
                if (job.GetProgress()->CheckStop(eErr, sErr))
                    return false;
                return true;
            }
            // What the damaged file put into the tree goes again.
            ForgetSavedState(node, side);
            // Only copies are removed here, a download or what an interrupted save left. A damaged
            // state file itself, read in place or kept in the mirror for a bNoKrData side, waits
            // for the decision below.
            if (!noKrData && (isDownload || usedLocalCopy))
                NerDeleteFileQuiet(fileToRead);
            // A fatal error is returned before the handling of damage, so it neither raises
            // m_bCorruptState nor leads to the state file being deleted.
            if (NerIsFatalCopyError(eParse))
                return NerFail(eErr, sErr, eParse, sParse);
            failure = CLocalizedString::LookupString(Str_Msg_CannotParseStateFile) + u": " + printable +
                      u": " + sParse;
            parseFailed = true;
        } else {
            dropDownload();
            // An opening that fails gets one more round. For a file read in place this also
            // changes the way: the second round reads a local copy of it.
            if (!secondPass) {
                secondPass = true;
                continue;
            }
            failure = CLocalizedString::LookupString(Str_Msg_CannotOpenStateFile) + u": " + printable +
                      u": " + sOpen;
        }
        (void)parseFailed;
        // Deleting a damaged state needs the m_bDeleteCorruptState permission. Without it the call
        // raises m_bCorruptState in the job's guards and fails. With it the next round deletes the
        // file first and, once it is gone, ends as a side without a state.
        if (!guards.m_bDeleteCorruptState.load()) {
            guards.m_bCorruptState = true;
            return NerFail(eErr, sErr, 6, failure);
        }
        if (deleting)
            return NerFail(eErr, sErr, 6, failure);
        deleting = true;
    }
}

// ---- deleting -----------------------------------------------------------------------------------

namespace {

// True for the state folder at the side's root and what lies in it. The slash in the prefix keeps
// out a neighbour whose name only begins the same, and a nested state folder such as the one below
// "/docs" does not count.
bool IsInStateFolder(const CStringW& sPath) {
    const CStringW folder(kKrStateFolder);
    return sPath == folder || sPath.StartsWith(folder + u"/");
}

// Works on one folder and calls itself for those below. Mode 0 deletes everything and then the
// folder; mode 1 deletes only state files and leaves the folders. A failure that is not fatal is
// logged, clears bAllOk and lets the work go on, while a fatal code ends the whole walk. True
// therefore means only that the walk came to its end; whether all went well is in bAllOk.
bool DeleteTree(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, int nMode, bool bRecycle,
                ICopyProgress* pSink, bool& bAllOk, DWORD& eErr, CStringW& sErr) {
    NerFileInfo info;
    if (!pFS->GetInfo(sFolder, info, eErr, sErr))
        return false;
    DWORD e = 0;
    CStringW t;
    // A link is deleted as a link and its target is not entered, so nothing outside the folder is
    // reached through it.
    if (info.m_bLink) {
        if (!pFS->DeleteLink(sFolder, eErr, sErr))
            return false;
        return true;
    }
    if (!info.m_bFolder)
        return NerFail(eErr, sErr, 6, u"not a folder or link: " + pFS->MakeTargetPath(sFolder));
    CNerList<NerFileInfo> items;
    if (!pFS->ListDir(sFolder, items, e, t))
        return NerFail(eErr, sErr, e, u"cannot list folder: " + t);
    CNerList<CStringW> folders;
    const bool inStateFolder = sFolder.EndsWith(kKrStateFolder);
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& entry = items.GetNext(pos);
        if (entry.m_sName.IsEmpty() || entry.m_sName == u"." || entry.m_sName == u"..")
            continue;
        const CStringW path = sFolder + u"/" + entry.m_sName;
        // Folders are put aside until the files here are done. A link to a folder is not among
        // them: it is handled below like a file and not walked into.
        if (entry.m_bFolder && !entry.m_bLink) {
            folders.AddTail(path);
            continue;
        }
        // Mode 1 takes a file only when the folder's path ends in the state folder's name and the
        // file has one of the two state file names, so a user's file of the same name elsewhere
        // stays.
        if (nMode == 1 &&
            (!inStateFolder || (entry.m_sName != kKrStateFileName && entry.m_sName != u"_file_state._kr")))
            continue;
        bool ok = false;
        // Only real files outside the root's state folder are kept. Links hold no content to keep,
        // and what lies in the state folder is deleted directly.
        if (nMode == 0 && bRecycle && !entry.m_bLink && !IsInStateFolder(path)) {
            // A file the caller wants kept goes to the side's kept files; when the job keeps
            // none it stays rather than being lost.
            if (!KeepsReplacedFiles(job, false)) {
                e = 6;
                t = u"the file is kept: the job keeps no deleted files";
            } else {
                ok = KrSaveReplacedFile(job, side, pFS, path, false, pSink, e, t);
            }
        } else {
            ok = entry.m_bLink ? pFS->DeleteLink(path, e, t) : pFS->DeleteFile(path, e, t);
        }
        const CStringW printable = pFS->MakeTargetPath(path);
        if (ok) {
            job.AddLogLine(0, kLogDeleteStateFile,
                           CLocalizedString::LookupFormat1(
                               nMode == 1 ? Str_Msg_StateFileDeleted : Str_Msg_FileDeleted, printable) +
                               u"\n");
        } else {
            job.AddLogLine(1, kLogCannotDeleteItem,
                           CLocalizedString::LookupFormat2(Str_Msg_CannotDelete, printable, t) + u"\n");
            if (NerIsFatalCopyError(e))
                return NerFail(eErr, sErr, e, t);
            bAllOk = false;
        }
    }
    for (POSITION pos = folders.GetHeadPosition(); pos != nullptr;) {
        // A failure in one subfolder does not spare the others, unless its code is fatal; it is
        // only remembered in bAllOk.
        if (!DeleteTree(job, side, pFS, folders.GetNext(pos), nMode, bRecycle, pSink, bAllOk, eErr, sErr)) {
            if (NerIsFatalCopyError(eErr))
                return false;
            bAllOk = false;
        }
    }
    // The folder goes last, when its files and subfolders have had their turn.
    if (nMode == 0) {
        const CStringW printable = pFS->MakeTargetPath(sFolder);
        if (pFS->DeleteFolder(sFolder, e, t)) {
            job.AddLogLine(0, kLogDeleteFolder,
                           CLocalizedString::LookupFormat1(Str_Msg_FolderDeleted, printable) + u"\n");
        } else {
            job.AddLogLine(1, kLogCannotDeleteItem,
                           CLocalizedString::LookupFormat2(Str_Msg_CannotDelete, printable, t) + u"\n");
            if (NerIsFatalCopyError(e))
                return NerFail(eErr, sErr, e, t);
            bAllOk = false;
        }
    }
    return true;
}

} // namespace

bool KrDeleteStateFiles(CSyncJob& job, int side, KrFileSys* pFS, const CStringW& sFolder, int nMode,
                        bool bRecycle, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
    KrStateScanAddTexts();
    // The side starts afresh: the device it was synchronised on is forgotten with its state.
    if ((nMode == 1 && sFolder.IsEmpty()) || (nMode == 0 && sFolder == kKrStateFolder)) {
        CStringW mirror;
        DWORD e = 0;
        CStringW t;
        if (KrGetMirrorFolder(&job, side, CStringW(), mirror, e, t))
            NerDeleteFileQuiet(mirror + u"/" + kKrSideDeviceFileName);
    }
    if (nMode == 1) {
        CStringW mirror;
        DWORD e = 0;
        CStringW t;
        // On a side with bNoKrData the mirror copy is the state, so deleting on the side alone
        // would leave it in force. Where the mirror folder cannot be told, this step is passed
        // over and the side's own files are still deleted.
        if (KrGetMirrorFolder(&job, side, sFolder, mirror, e, t)) {
            for (const char16_t* name : {kKrStateFileName, u"_file_state._kr"}) {
                const CStringW path = mirror + u"/" + name;
                if (NerPathExists(path) && NerDeleteFile(path, e, t))
                    job.AddLogLine(0, kLogDeleteMirror, u"Delete Mirror State File " + path + u"\n");
            }
        }
    }
    bool allOk = true;
    if (!DeleteTree(job, side, pFS, sFolder, nMode, bRecycle, pSink, allOk, eErr, sErr))
        return false;
    // The walk may end without an error text when single items failed and were only logged; the
    // caller then gets this general one, with false as the result.
    if (!allOk && sErr.IsEmpty())
        sErr = u"some items could not be deleted";
    return allOk;
}

// ---- the moment of a state ----------------------------------------------------------------------

namespace {

// Null means the system's clock. It is atomic because the clock may be set while other threads ask
// for a moment.
std::atomic<KrStateMoment (*)()> g_pfnStateClock{nullptr};

} // namespace

KrStateMoment KrStateMomentNow() {
    if (KrStateMoment(*clock)() = g_pfnStateClock.load())
        return clock();
    struct timespec ts {};
    KrStateMoment now;
    // On Linux, file systems commonly stamp files from this same coarse clock, so a moment taken
    // here and a file's time can be compared; a finer clock could be ahead of the stamp of a file
    // written just after. A time that is not positive or does not fit into 32 bits is not stored,
    // and the moment is returned as it was constructed.
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &ts) == 0 && ts.tv_sec > 0 &&
        ts.tv_sec <= static_cast<time_t>(UINT32_MAX)) {
        now.m_nSeconds = static_cast<uint32_t>(ts.tv_sec);
        now.m_nNanoseconds = static_cast<uint32_t>(ts.tv_nsec);
    }
    return now;
}

void KrSetStateClockForTesting(KrStateMoment (*pfnClock)()) {
    g_pfnStateClock.store(pfnClock);
}

// ---- the empty-folder exclusion -----------------------------------------------------------------

bool KrHasPresentChild(const KrSyncTreeNode* item) {
    // Asking about no item is reported as an error of the program, yet it is answered with false,
    // so the caller can go on.
    if (item == nullptr) {
        NerAssertReport(kSource, 601, 0, u"false", 1);
        return false;
    }
    // Only direct children are looked at, and one that is present on either side is enough.
    for (const KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (child->m_data.m_cur[0].IsPresentItem() || child->m_data.m_cur[1].IsPresentItem())
            return true;
    }
    return false;
}

// Excludes folders in which nothing is left to synchronise. The children are done first, so
// emptiness moves upwards: in "/a/b/c" with an empty c, first c is excluded, then b, then a. The
// root is entered even if it is no folder on either side, but is not excluded itself. With
// bExclude false the walk changes nothing.
void KrExcludeEmptyFolderItems(KrSyncTreeNode* item, bool bExclude, bool bIsRoot) {
    if (item == nullptr)
        return;
    if (!bIsRoot && !item->m_data.m_cur[0].IsPresentFolder() && !item->m_data.m_cur[1].IsPresentFolder())
        return;
    for (KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (child->m_data.m_cur[0].IsPresentFolder() || child->m_data.m_cur[1].IsPresentFolder())
            KrExcludeEmptyFolderItems(child, bExclude, false);
    }
    // Children that are excluded already do not count, so a folder whose files were all filtered
    // out is as empty as one that holds none.
    uint32_t count = 0;
    for (KrSyncTreeNode* child = item->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if ((child->m_data.m_marks & KR_MARK_EXCLUDED) == 0 &&
            (child->m_data.m_cur[0].IsPresentItem() || child->m_data.m_cur[1].IsPresentItem()))
            ++count;
    }
    if (count == 0 && bExclude && !bIsRoot && (item->m_data.m_marks & KR_MARK_EXCLUDED) == 0) {
        // The mark alone is not enough: the action is cleared so that nothing is done for the
        // folder, the reason is added to the item, and ExcludeSubtree is called for what lies
        // below. The test for the mark above keeps a folder from getting the reason twice.
        item->m_data.m_marks = static_cast<BYTE>(item->m_data.m_marks | KR_MARK_EXCLUDED);
        item->m_data.m_action = NO_COPY;
        item->AppendReason(CLocalizedString::LookupString(Str_ExclBy_EmptyFolder));
        ExcludeSubtree(item, nullptr, true);
    }
}

} // namespace NER
