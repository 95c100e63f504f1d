// WinFileSys: the file system of this computer's folders, reached by "file://" URLs. Every job
// side, browse pane or tool command that names a file:// URL gets its own instance, connects
// it, uses it from one thread at a time and disconnects it.
//
// URLs and paths. "file://" or "file:///" is the computer: its listing shows the users with a
// home folder as "~name" and the mounted volumes under their mount points. "file:///abs/path"
// is a folder; "file:///~name/dir" a folder in a user's home; "file:///=Label:/dir" a folder on
// the mounted volume of that label (resolved at connect); "file://=HOST/..." any of these on the
// computer named HOST, which must be this one. The drive form of other systems
// ("file:///C:/...") fails with "wrong disk designation: ". Relative paths are joined to the root
// as text and must not hold "." or ".." components; "\" is an ordinary character of a name.
// Local paths are the "/" paths themselves (there is no long form) and reach the kernel through
// the file-name codec, so every name the kernel lists reopens under its own bytes.
//
// The root folder is opened once, at Connect (or SetRootDir), as a descriptor (CKrLocalRoot): the
// links of its path are followed then, and a message tells where they led. Every operation works
// on descriptors beneath that one (CKrLocalItem): a link or ".." that another writer of the tree
// planted never leads it outside the root, the last name of a path is never followed unless the
// operation means to (listing a folder, reading a file), and in the state folder "_krdata_" no
// link is followed at all and only a folder of the job's own is used (see LocalItem.h). The path
// of the root is not used again, except to see, at most once every second (the interval can be
// set), whether it still names the folder opened: a root replaced meanwhile (by a link to another
// folder, say) marks the connection lost, and every operation from then on fails with code 14 and
// a text that says so. A root that does not exist yet is opened by the first operation that finds
// it made. With option kKrOptRootsBelowConnect a later SetRootDir may only name a folder below
// the connected one, opened from its descriptor with no link followed (the home file systems ask
// it of their targets). Errors are the platform's Win32 numbers mapped by MapWin32Error to the
// layer's codes.
//
// What the Linux form keeps of the design: the attribute word is the Unix form (bit 31 and the
// mode bits), dot-files are not hidden; owners are "user:group"; ACLs are POSIX ACL texts;
// extended attributes are the "user." namespace; times are set with utimensat (a creation time
// cannot be set and is ignored); links are symbolic links ("dirlink:" for a link to a folder,
// a "junction:" request makes one too); moves replace atomically with rename(2), and across file
// systems copy beside the target, sync and rename before the source goes. Share modes mean
// nothing here. The retries after network failures (code 4: a lost NFS or SMB server) go
// through the retry wait; a refusal for lack of rights is repeated on the local server where
// KrCanUseElevatedServer allows it (see ElevatedChannel.h).
//
// Threads: one thread at a time per object, except AbortPendingIo (any thread). The process-wide
// lock g_csUserProfiles serialises the look-ups of users' home folders.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "krfilesys/core/InetRetryWait.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/ElevatedChannel.h"
#include "krfilesys/local/LocalItem.h"
#include "krfilesys/local/NerFileInfoEx.h"
#include "krfilesys/local/OpenFileRecord.h"
#include "krfilesys/local/PendingIo.h"
#include "krfilesys/local/VolumeSnapshots.h"
#include "krfilesys/local/WinFileSysMonitor.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-error.h"

namespace NER {

// Option of WinFileSys (SetOptionBool): the job carries the owners of its files too, so the
// set-user-ID and set-group-ID bits of a Unix attribute word may be applied; without it they are
// never set, and a program copied from another store cannot become privileged.
constexpr int kKrOptCarryOwners = 142;

// The domain of Microsoft's online document store, by which a WebDAV mount of it is known.
CStringW KrGetOnlineDocsDomain();
void KrSetOnlineDocsDomain(const CStringW& sDomain);

extern CNerCriticalSection g_csUserProfiles;

// How long, in milliseconds, a connection goes on trusting that its root folder's path still
// names the folder it opened before it looks again; -1 restores the default of a second.
void KrSetLocalRootCheckInterval(int nMilliseconds);

// A flush of written files running on its own thread (WinFileSys::StartFlush). The object owns
// the handles it flushes; its end waits for the thread.
class KrLocalFlush {
public:
    KrLocalFlush() = default;
    ~KrLocalFlush();
    KrLocalFlush(const KrLocalFlush&) = delete;
    KrLocalFlush& operator=(const KrLocalFlush&) = delete;
    // Waits for the flush: 0 or the errno of its first failure.
    int Wait();
    // Whether its thread still flushes (any thread may ask).
    bool Running() const { return m_bStarted && !m_bDone.load(); }

private:
    friend class WinFileSys;
    void Run();

    std::vector<int> m_fds;   // folders (one per volume), or with m_bEachFile the files
    bool m_bEachFile = false; // a network volume: each file is synced on its own
    // With m_bEachFile, the folders whose new names are to stay, each synced on its own.
    std::vector<int> m_folderFds;
    int m_err = 0;
    bool m_bStarted = false;
    std::atomic<bool> m_bDone{false};
    std::thread m_thread;
};

class WinFileSys : public KrFileSys {
public:
    WinFileSys();
    ~WinFileSys() override;

    KrFileSys* NewInstance() override;

    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    void SetOptionBool(int id, bool bValue) override;

    // Closes what is open, gives back the volume snapshot this object is bound to ("Release
    // Snapshot of Volume " to the sink when it was the last user) and the one it holds.
    void Disconnect() override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    // Breaks the blocking system call the object's thread is in, with a signal (ESTALE-prone
    // network volumes are where this matters). A volume mounted "hard" over NFS cannot be
    // interrupted: the call then ends only when the server answers.
    void AbortPendingIo() override;
    bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) override;
    // The account the files should belong to; a state folder of that account is the job's own too.
    void SetSystemUserId(const CStringW& sUserId) override;
    CStringW MakeFullUrl(const CStringW& sPath) override;
    CStringW MakeFullPath(const CStringW& sPath) override;
    CStringW MakeTargetPath(const CStringW& sPath) override;
    // The mount point of the root folder's volume: two sides with the same prefix and native path
    // are on one volume.
    CStringW GetNativePath() override;

    // --- listing and information ------------------------------------------------------------
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    // A folder read from its descriptor is handed over after each block of entries it gave.
    bool ListDirInParts(const CStringW& sPath, const ListPartFn& onPart, DWORD& eErr, CStringW& sErr) override;
    bool ListDirTo(const CStringW& sPath, ListSink& sink, DWORD& eErr, CStringW& sErr) override;
    bool ListDirEx(const CStringW& sPath, DWORD options, int maxItems, const CNerList<CStringW>& names,
                   CNerList<NerFileInfoEx>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    // The inode number.
    bool GetFileIdentifier(const CStringW& sPath, ULONGLONG& nId, DWORD& eErr, CStringW& sErr) override;

    // --- namespace ---------------------------------------------------------------------------
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                           CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    // renameat2 with RENAME_NOREPLACE, or a hard link where the file system lacks it; only a
    // folder that can do neither is looked at first and then renamed (bAtomic false).
    bool MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                           CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bUnreadable, DWORD& eErr,
                     CStringW& sErr) override;
    bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) override;
    bool DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;

    // --- file input and output -----------------------------------------------------------------
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    // An upload is written to a temporary file beside its target (random name, O_EXCL and
    // O_NOFOLLOW, 0600 while written). CloseUpload with bCommit syncs it and renames it over the
    // target, which keeps the replaced file's permission bits and owner (a new file gets the
    // folder options' permissions under the umask); without bCommit, and on every other end of
    // the upload (a new upload, disconnect), the temporary file is removed and the target keeps
    // what it held. A target that could not be written in place is refused as before. An open
    // upload stays open through sleep.
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override;
    bool OpenFileEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode, NerFileInfo& info,
                    NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) override;
    bool SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr) override;
    bool GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) override;
    bool GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) override;
    bool ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                    CStringW& sErr) override;
    bool WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    // Option bit 0x01 also reserves the blocks up to the length (zero-filled, never the disk's
    // old content).
    bool SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                             CStringW& sErr) override;

    // --- times, attributes, owner, ACL, attributes, compression ----------------------------
    bool SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) override;
    // SetAttributes of a regular file whose present mode the caller knows (the mode a copy gave
    // it, see m_nCopiedMode): no look at the file first, and no change when the mode is right.
    bool SetAttributesOfCopy(const CStringW& sPath, DWORD nAttrs, mode_t nMode, DWORD& eErr, CStringW& sErr);
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                CStringW& sErr) override;
    bool SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    bool GetFileOwnerACL(const CStringW& sPath, CStringW& sOwnerAcl, DWORD& eErr, CStringW& sErr) override;
    bool SetFileOwnerACL(const CStringW& sPath, const CStringW& sOwnerAcl, DWORD& eErr,
                         CStringW& sErr) override;
    bool GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    // Each item described beneath the folder's own descriptor, without following a link in its
    // name, and each account named once; the computer's root is left to GetFileOwner. Asked by
    // the handler of a listing in parts for the part it was handed, the owners are those the
    // listing's own reading of each entry found, and the accounts are named once a listing.
    bool GetFolderOwners(const CStringW& sFolder, const CNerList<NerFileInfo>& items, const OwnerFn& onOwner) override;
    bool SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    bool SetFileOwnerIfYouCan(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr) override;
    bool SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                          CStringW& sErr) override;
    bool PostCopyFolderOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                  CStringW& sErr) override;
    bool PostCopyFileOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                CStringW& sErr) override;

    // --- snapshots and monitoring --------------------------------------------------------------
    // The path of a local file inside the snapshot of its volume, the snapshot made or shared
    // through the process's table (VolumeSnapshots.h); the object stays bound to that volume
    // until it disconnects, and the last object bound to a volume releases its snapshot.
    // GetVolumeSnapshot makes a snapshot of the volume in this process and keeps it until the
    // object disconnects. Both report failure through the text alone and leave eErr as it was.
    // On Linux the snapshot facility cannot be loaded: both fail with "Cannot Init VSS DLL"
    // (GetShadowCopy with "Non-Elevated GetVolumeSnapshot: " in front).
    bool GetShadowCopy(const CStringW& sPath, CStringW& sSnapshotPath, DWORD& eErr, CStringW& sErr) override;
    bool GetVolumeSnapshot(const CStringW& sVolume, CStringW& sSnapshotPath, DWORD& eErr,
                           CStringW& sErr) override;
    // Change monitoring of a folder tree (see WinFileSysMonitor.h). StartMonitoring returns once
    // the watch runs or has failed; running out of inotify watches fails it with a text that
    // names fs.inotify.max_user_watches. GetChangedItems hands out the queued changes, oldest
    // first, with paths relative to the root. StopMonitoring must run on the thread that started.
    bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) override;
    bool StopMonitoring(DWORD& eErr, CStringW& sErr) override;

    // --- its own ------------------------------------------------------------------------------
    // A file:// URL as a local path (see the header's comment); resolveUser turns "~name" into
    // the home folder. registerDrive is kept for the network-share file system.
    virtual bool ResolveLocalPath(const CStringW& sUrl, bool bResolveUser, bool bRegisterDrive,
                                  CStringW& sLocal, DWORD& eErr, CStringW& sErr);
    // The local path of a path relative to the root.
    bool ToLocalPath(const CStringW& sRel, bool bResolveUser, bool bRegisterDrive, CStringW& sLocal,
                     DWORD& eErr, CStringW& sErr);
    // The layer's code of a Win32 number into eErr, and the system's text. A full disk also
    // tells the sink when most of the disk is free all the same.
    CStringW MapWin32Error(DWORD win32, DWORD& eErr);

    bool IsFatVolume() const { return m_bFatVolume; }
    bool IsNetworkVolume() const { return m_bNetworkVolume; }
    const CStringW& GetLocalRoot() const { return m_root.Path(); }
    // The item of a local path, opened beneath the root as every operation opens its items (for
    // the local copies, which work on items of two file systems).
    bool OpenItemOf(const CStringW& sLocal, CKrLocalItem& item, DWORD& eErr, CStringW& sErr) {
        return OpenLocal(sLocal, item, u"", eErr, sErr);
    }
    CInetRetryWait& RetryWait() { return m_retry; }
    // The owner SetFileOwnerIfYouCan gives this connection's new files; false when it gives none
    // (or the account cannot be looked up, which SetFileOwnerIfYouCan then reports).
    bool NewFileOwner(uid_t& uid, gid_t& gid);
    // The volume of the root refused a clone of a file's extents: the copies there use the
    // kernel's copy from the start.
    bool m_bCloneRefused = false;

    // Copies into this file system's temporary names whose flush the caller takes over: set
    // while such a copy runs, it leaves the copy unsynced (see KrLocalCopyOptions).
    bool m_bDeferFlush = false;
    // While such a copy runs: the final path of its target (empty: none), which lets the copy go
    // to an unnamed file in the target's folder instead of the temporary name; the copy then
    // hands the unnamed file's descriptor over in m_nUnnamedFd, which the caller owns, flushes
    // and links into place with PlaceUnnamed. A volume that has no unnamed files is not asked
    // again (m_bUnnamedRefused).
    CStringW m_sUnnamedTarget;
    int m_nUnnamedFd = -1;
    bool m_bUnnamedRefused = false;
    // Puts the unnamed file fd under sPath (relative to the root), which must not exist: false
    // with kNerErrKindExists when it does, or with the failure's text.
    bool PlaceUnnamed(int fd, const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // While one lives, GetInfo of sPath on this file system and this thread reads the file
    // through fd, the descriptor that wrote it and gave it that name: no look-up of the name,
    // which another user of the folder could have swapped for another file meanwhile.
    class CHeldFile {
    public:
        CHeldFile(WinFileSys* pFS, const CStringW& sPath, int fd);
        ~CHeldFile();
        CHeldFile(const CHeldFile&) = delete;
        CHeldFile& operator=(const CHeldFile&) = delete;

    private:
        bool m_bHeld = false;
    };
    // The mode the last local copy into this connection gave the file it wrote (-1: none, or
    // changed by name since, as by the owner set afterwards). A caller resets it before a copy.
    int m_nCopiedMode = -1;
    // Brings the content written to the files (paths relative to the root) onto the disk: one
    // syncfs of each volume their folders lie on, or where the root is on a network volume an
    // fdatasync of each file, a few at a time in parallel. False with the first failure's text.
    bool FlushWritten(const std::vector<CStringW>& files, DWORD& eErr, CStringW& sErr);
    // The same flush on a thread of its own, so that the caller goes on copying meanwhile: what
    // it needs is opened here (null, with the failure, when that fails), the flush itself runs
    // on the returned object's thread and FinishFlush waits for it.
    // unnamed: open unnamed files the copies went to besides the named ones (see m_sUnnamedTarget),
    // nUnnamedCopies the copies they stand for: where the root is on a local volume one of each
    // folder is enough, each is looked at for its volume; on a network volume each is synced.
    // folders (paths relative to the root): folders names were made in before the flush began,
    // which are to stay with it: on a local volume their volumes are flushed too, on a network
    // volume each folder is synced. A folder that cannot be opened (gone meanwhile) is left out,
    // no failure of the flush.
    std::unique_ptr<KrLocalFlush> StartFlush(const std::vector<CStringW>& files, DWORD& eErr, CStringW& sErr,
                                             const std::vector<int>& unnamed = {}, size_t nUnnamedCopies = 0,
                                             const std::vector<CStringW>& folders = {});
    // Waits for a flush that StartFlush began; false with the text of its failure.
    bool FinishFlush(KrLocalFlush& flush, DWORD& eErr, CStringW& sErr);
    // Set by a server while one of its requests runs whose answer waits for a flush of the
    // whole volume (OpenVolumeForFlush): a close of a written file leaves out its own sync.
    bool m_bCloseUnsynced = false;
    // What one of the server's requests changed on this volume, noted while m_pChanged is set
    // (by that server, around the request): its own descriptors of the files whose bytes or
    // inode the request changed and of the folders it made a name in, so that an fsync of each
    // makes the request durable without a flush of the whole volume. A step that noted all it
    // changed counts itself in nSteps; one that could not (a descriptor refused, a way through
    // the local server or a copy across volumes) leaves the count, and the caller flushes the
    // volume instead.
    // nSmallCloses and nLargeCloses count the written files closed with less than
    // kKrLargeWrittenFile bytes and with at least that many. With bCountOnly the steps are only
    // counted, but for a large file closed, which is noted all the same; nNotedSteps counts the
    // steps whose descriptors were taken.
    struct KrChangedItems {
        std::vector<int> files;
        std::vector<int> folders;
        int nSteps = 0;
        int nNotedSteps = 0;
        int nSmallCloses = 0;
        int nLargeCloses = 0;
        bool bCountOnly = false;
        KrChangedItems() = default;
        ~KrChangedItems() { Clear(); }
        KrChangedItems(const KrChangedItems&) = delete;
        KrChangedItems& operator=(const KrChangedItems&) = delete;
        void Clear();
    };
    KrChangedItems* m_pChanged = nullptr;
    static constexpr long long kKrLargeWrittenFile = 1 << 20;
    // A descriptor of the root's folder for a flush of its volume (syncfs), which the caller
    // closes; -1 for a network volume or where the root cannot be opened (no root of its own:
    // the caller then flushes every volume).
    int OpenVolumeForFlush();

    // A step of a request whose changes are noted (m_pChanged): the file fileFd (-1: none) and
    // the folders parentFd and otherParentFd (-1: none) it changed, or nothing, when it changed
    // none.
    void NoteChanged(int fileFd, int parentFd, int otherParentFd = -1, bool bEvenCounting = false);
    // Whether the running request's steps take descriptors of what they change.
    bool NotesItems() const { return m_pChanged != nullptr && !m_pChanged->bCountOnly; }

    // The bracket AbortPendingIo breaks, for the copy routines that block on this object's
    // behalf.
    CKrPendingIo& PendingIo() { return m_pendingIo; }

protected:
    // Whether a refusal for lack of rights may be repeated on the local server (tests of the
    // repeat answer true).
    virtual bool CanUseElevated();
    // The entries of one folder, at most limit of them (0: all); ListDir and ListDirEx are built
    // on it, so a file system with another store gives only this.
    virtual bool ListDirCore(const CStringW& sRel, size_t limit, CNerList<NerFileInfo>& items, DWORD& eErr,
                             CStringW& sErr);

    bool DetectVolumeType(DWORD& eErr, CStringW& sErr);
    // Resolves a relative path and opens its item beneath the root. On failure eErr and sErr
    // describe it (the system text, mapped) with the prefix in front.
    bool OpenRel(const CStringW& sRel, CKrLocalItem& item, CStringW& sLocal, const char16_t* prefix,
                 DWORD& eErr, CStringW& sErr);
    // bOpenedNext as CKrLocalItem::Open's.
    bool OpenLocal(const CStringW& sLocal, CKrLocalItem& item, const char16_t* prefix, DWORD& eErr,
                   CStringW& sErr, bool bOpenedNext = false);
    // The item was renamed or removed: a folder held at its path or below it is no longer used.
    void ForgetHeld(const CKrLocalItem& item) { m_held.Forget(item.Rest()); }
    // Whether the root may still be used: opens a root that did not exist yet, and sees now and
    // then whether its path still names the folder held; a replaced root fails this and every
    // later call with code 14 and marks the connection lost.
    bool CheckRoot(DWORD& eErr, CStringW& sErr);
    // The mapped failure of the errno of the last call.
    bool Fail(int err, const char16_t* prefix, DWORD& eErr, CStringW& sErr);
    // After a code-4 failure: wait and tell whether to try again; giving up marks the
    // connection lost and leaves the wait's code and text.
    bool WaitAfterNetworkFailure(const char* verb, DWORD& eErr, CStringW& sErr);
    // A refusal the local server may repeat: code 7 while the repeat is allowed.
    bool MayElevate(DWORD eErr) { return eErr == kNerErrKindAccess && CanUseElevated(); }
    // The repeat of a refused operation on the local server, and the forwarding of an elevated
    // handle's operations: "; Elevating <op>: " and the connection's text when the server cannot
    // be reached (the code stays), "; Elevated <op>: " and the server's text with its code when
    // the server refuses too.
    template <class Call>
    bool Elevate(const char* op, DWORD& eErr, CStringW& sErr, Call call);
    // What one attempt of a local operation came to: done; failed with eErr and sErr (a network
    // failure is waited out and the attempt made again, a refusal for lack of rights repeated on
    // the local server); or failed for good.
    enum class KrTry { Done, Failed, Final };
    // The attempts of one operation under the retry wait: the wait's verb, and op (null: none)
    // with elevated, the call of the server's file system, for the repeat on the local server.
    template <class Attempt, class Call>
    bool Retrying(const char* verb, const char* op, DWORD& eErr, CStringW& sErr, Attempt attempt,
                  Call elevated);
    template <class Attempt>
    bool Retrying(const char* verb, DWORD& eErr, CStringW& sErr, Attempt attempt);
    // The mode of the item at the local path set to mode (the local server repeats the whole
    // SetAttributes with nAttrs where rights are lacking).
    bool SetMode(const CStringW& local, DWORD nAttrs, mode_t mode, DWORD& eErr, CStringW& sErr);
    // An owner, ACL or attribute operation on the item of a relative path: act(item, win32, text)
    // does the work; its failure is mapped, and a refusal for lack of rights is repeated on the
    // local server through op and elevated(server, local path, code, text) unless op is null.
    template <class Act, class Call>
    bool OnItem(const CStringW& sPath, const char* op, DWORD& eErr, CStringW& sErr, Act act, Call elevated);
    template <class Act>
    bool OnItem(const CStringW& sPath, DWORD& eErr, CStringW& sErr, Act act);

private:
    friend class WinFileSysTestAccess;

    bool ListComputer(CNerList<NerFileInfo>& items);
    // Into items, or with a sink one reused record at a time (items then stays empty).
    bool ListFolder(const CStringW& sLocal, size_t limit, CNerList<NerFileInfo>& items, ListSink* sink,
                    DWORD& eErr, CStringW& sErr);
    void ProbeTimes(int dirFd, const CStringW& sFolder, const NerFileInfo& entry);
    void FillFromStatx(const struct statx& st, bool targetIsFolder, NerFileInfo& info) const;
    void ShiftTimes(NerFileInfo& info) const;
    bool MoveFileInternal(const CStringW& sFrom, const CStringW& sTo, bool bFromOutside,
                          const CStringW& sToRel, DWORD& eErr, CStringW& sErr);
    bool UploadFromLocalFile(const CStringW& sLocal, const CStringW& sToRel, DWORD& eErr, CStringW& sErr);
    bool IsVolumeRoot(const CKrLocalItem& item);
    KrOpenFileRecord& Entry(DWORD64 h);
    int OpenFlags(DWORD openMode, bool bUnlocked, bool bReopen) const;
    unsigned NewFileMode() const;
    // The descriptor of a regular file, or -1 (err) or kNotRegular; pStatus, when given, gets the
    // file's status as the open found it.
    int OpenRegularFile(const CKrLocalItem& item, int flags, int& err, struct statx* pStatus = nullptr);
    // A failed OpenRegularFile (fd, err) of the local path as an attempt's end: a name that is no
    // regular file, or a path that leaves the root, is final; any other failure is mapped.
    KrTry OpenFailure(const CKrLocalItem& item, int fd, int err, const CStringW& prefix,
                      const CStringW& local, DWORD& eErr, CStringW& sErr);
    // The temporary file an upload writes beside its target, in the record: 0, or the errno
    // (kNotRegular for a target that is neither a file nor a link).
    int BeginUpload(const CKrLocalItem& item, const CStringW& sLocal, KrOpenFileRecord& entry);
    // Puts the upload in place (synced, with the mode of a new file or of the file it replaces,
    // then the connection's owner) or, without bCommit, removes it; the record is reset.
    bool FinishUpload(KrOpenFileRecord& entry, bool bCommit, DWORD& eErr, CStringW& sErr);
    bool ReadUnlocked(KrOpenFileRecord& entry, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                      CStringW& sErr);
    bool SetTimes(const CStringW& sPath, DWORD nModTime, bool bFolder, DWORD& eErr, CStringW& sErr);
    bool CompressionStep(const CStringW& sPath, bool bFolder, bool bCompress, CStringW& sAction, DWORD& eErr,
                         CStringW& sErr);
    void ReleaseSnapshot();

    CStringW m_sNativeUrl;
    // Opens the root folder of its path (below m_connectRoot and without links when roots are
    // kept below the connected one) and tells where the path's links led.
    bool OpenRoot(DWORD& win32, int& err, CStringW& sErr);
    // The state folders' owner of the roots from the system user.
    void ApplyStateFolderOwner();

    CKrLocalRoot m_root;        // the root folder: every operation resolves beneath it
    CKrHeldFolders m_held;      // the folders below it the operations of the last second used
    // While OpenFileEx's open runs: where the open puts the status of the descriptor it keeps,
    // and whether it did.
    struct statx* m_pOpenLook = nullptr;
    bool m_bOpenLooked = false;
    CKrLocalRoot m_connectRoot; // with m_bRootsBelowConnect: the folder Connect opened
    // The volume root of m_root's path, found once per root: the analysis asks for it for every
    // item it plans to copy, and finding it reads the whole mount table.
    CNerCriticalSection m_csVolumeRoot;
    CStringW m_sVolumeRootOf;
    CStringW m_sVolumeRoot;
    void ForgetVolumeRoot();
    bool m_bRootsBelowConnect = false;
    bool m_bRootReplaced = false;
    CStringW m_sRootReplaced;
    int64_t m_nRootCheckedMs = 0;
    bool m_bNetworkVolume = false;
    CStringW m_sMappedRemotePath;
    CKrPendingIo m_pendingIo;
    bool m_bFatVolume = false;
    bool m_bWebDavVolume = false;
    bool m_bOnlineDocsVolume = false;
    bool m_bPosixAclVolume = true;
    bool m_bTimeProbeDone = false;
    bool m_bTimesAgree = false;
    int32_t m_nTimeOffsetSec = 0;
    bool m_bCarryOwners = false;
    CInetRetryWait m_retry;
    CNerMap<DWORD64, KrOpenFileRecord> m_openFiles;
    CKrElevatedChannel m_elevatedFs;
    KrSnapshotBinding m_snapshot; // the volume whose shared snapshot this object reads from
    CKrVssSnapshot m_vssSnapshot; // the snapshot GetVolumeSnapshot made, held until disconnect
    CWinFileSysMonitor m_FileMonitor;
    DWORD m_dwMonThreadId = 0;
    CStringW m_sCachedUser;
    CStringW m_sCachedProfile;
    // The owner SetFileOwnerIfYouCan gives new files, as last looked up (empty: not yet).
    CStringW m_sParsedOwner;
    uid_t m_parsedUid = static_cast<uid_t>(-1);
    gid_t m_parsedGid = static_cast<gid_t>(-1);
};

// Gives the list of prototypes the local file system, the first of its backends.
void KrAddLocalFileSysMaker(KrFsPrototypeMakers& makers);

// Tests see every flush of FlushWritten and StartFlush before it is made (the number of files it
// covers, 0 for one of folders alone) and may fail it: a non-zero errno is reported as the flush's own failure. Null removes it.
using KrLocalFlushHook = int (*)(size_t nFiles, void* context);
void KrSetLocalFlushHookForTesting(KrLocalFlushHook hook, void* context);
// Tests see every flush of StartFlush on its own thread before it flushes, as a slow volume
// would hold it there. Null removes it.
using KrLocalFlushRunHook = void (*)(void* context);
void KrSetLocalFlushRunHookForTesting(KrLocalFlushRunHook hook, void* context);
// Tests see, in place of the kernel's, each start of the write-back of a range of a file that
// WriteBuf wrote (the descriptor, the range's first byte and its length). Null removes it.
using KrWriteBackHook = void (*)(int fd, off64_t nFrom, off64_t nLength);
void KrSetWriteBackHookForTesting(KrWriteBackHook hook);

} // namespace NER

using NER::g_csUserProfiles;
using NER::KrAddLocalFileSysMaker;
using NER::KrGetOnlineDocsDomain;
using NER::KrSetLocalRootCheckInterval;
using NER::KrSetOnlineDocsDomain;
using NER::WinFileSys;
