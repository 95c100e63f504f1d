// KrFileSys: the one interface through which the sync engine, the tools and every backend reach
// storage. A file system is one connection (one side of a job, one browser pane, one command of
// a tool): it carries the connection record, the side's folder options, the root folder under a
// root-URL prefix, the progress sink of the current work and the state of one download, one
// upload and the files its caller numbers by handle. Paths given to it are relative to its root
// folder, begin with "/" (the empty path is the root) and use "/".
//
// Every operation that can fail returns true on success; on failure it returns false, puts an
// error code into eErr (4 connection lost, 6 general or not implemented, 7 access denied, 8 in
// use, 9 bad reply or refused, 10 disk full, 12 repeat the request, 13 stopped, 14 not
// connected, 17 not found, 18 not ready, 20 exists, 21 not empty) and a whole sentence into
// sErr, which callers extend with context. Success touches neither. A failed operation leaves
// the object as it was, except what the failing backend itself records (m_bConnectionLost).
// Every default of this base that a backend does not override fails with code 6 and the
// operation's name followed by " not implemented", unless its comment says otherwise; the
// operations ending in Ex run their plain form and then read the information the info-mode
// word asks for.
//
// Names that come from a store's listings, information calls and change records pass
// KrCheckListedName before they are handed on (the local file system excepted: its names come
// from the kernel and the engine's scan judges them).
//
// Threads: one file-system object serves one thread at a time. Only its reference count is
// shared: KrFileSysPtr changes it atomically, so holders on several threads may share an
// object's life. While an operation runs another thread may call AbortPendingIo and the stop
// requests of the progress sink, nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFolderOptions.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-rbtree.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

struct NerFileInfoEx; // the extended record of ListDirEx and GetInfoEx (local listing)
struct ChangedItem;   // one change handed out by GetChangedItems (change monitoring)
class NerHttpTxn;     // a request and its reply of the own transfer protocol
class NerSocket;      // a connected socket of the network library
class KrUploadHolder;
class KrDownloadHolder;

// One rename a caller will make with MoveFile (see KrFileSys::SendMovesAhead).
struct KrMoveAhead {
    CStringW m_sFrom;
    CStringW m_sTo;
};

// The extended attributes of a file: name to bytes, in name order.
using KrExtAttrMap = CNerRBTree<CStringA, CStringA>;

// --- handle numbers, open modes, info modes ---------------------------------------------------

// The handle number of an empty file holder. Callers choose the numbers of the files they open;
// the local file system uses number 0 for its own uploads and downloads.
constexpr DWORD64 kKrNoDescr = static_cast<DWORD64>(-1);

// The open-mode word of OpenFile: access in bits 0-1, creation in bits 2-7, sharing above.
constexpr DWORD kKrOpenRead = 0;
constexpr DWORD kKrOpenWrite = 1;
constexpr DWORD kKrOpenReadWrite = 2; // 3 reads and writes as well
constexpr DWORD kKrOpenCreateNew = 4;
constexpr DWORD kKrOpenExisting = 8;
constexpr DWORD kKrOpenAlways = 16;
constexpr DWORD kKrOpenTruncateExisting = 32;
constexpr DWORD kKrOpenCreateAlways = 64;
constexpr DWORD kKrOpenShareDelete = 0x100;
constexpr DWORD kKrOpenShareRead = 0x200;
constexpr DWORD kKrOpenShareWrite = 0x400;

// The parts of an open-mode word as a backend acts on them: whether it reads and writes, and
// the creation rule (any creation value but the five above opens an existing file).
inline bool KrOpenModeReads(DWORD mode) {
    return (mode & 3) != kKrOpenWrite;
}
inline bool KrOpenModeWrites(DWORD mode) {
    return (mode & 3) != kKrOpenRead;
}
DWORD KrOpenModeCreation(DWORD mode);
// The open(2) access and creation flags of an open-mode word; with bExisting the file is
// opened as it is, never created or cut (a reopen, an unlocked read).
int KrOpenModeFlags(DWORD mode, bool bExisting);

// The info-mode word of the operations ending in Ex: the item's information after the
// operation, and that of its parent folder (of both parents for a move).
constexpr DWORD kKrInfoItem = 1;
constexpr DWORD kKrInfoParent = 2;

// --- property and option ids ------------------------------------------------------------------

// GetFSpropBool: what a store can do. The ids travel to the own protocol's clients and must not
// change.
constexpr int kKrPropWindowsSemantics = 20; // attributes, ACLs, case-insensitive names
constexpr int kKrPropNetworkVolume = 21;
constexpr int kKrPropLocalDisk = 22;    // the engine connects it itself to learn the canonical root URL
constexpr int kKrPropBlockOps = 26;     // positioned and pipelined handle operations
constexpr int kKrPropBlockCompare = 27; // the block-comparison verbs of the own protocol
constexpr int kKrPropCaseSensitive = 28;
constexpr int kKrPropLinks = 29;                // links are listed and copied as links
constexpr int kKrPropNativePathIdentifies = 30; // prefix + GetNativePath names the storage place
constexpr int kKrPropCopyInside = 31;           // CopyFileFs
constexpr int kKrPropMoveFolder = 32;           // MoveFolder natively
constexpr int kKrPropFatTimes = 33;             // two-second times
constexpr int kKrPropMoveKeepsModTime = 34;
constexpr int kKrPropSetModTime = 35;
constexpr int kKrPropFolderModTimes = 37;
constexpr int kKrPropMinuteTimes = 38;
constexpr int kKrPropMonitoring = 39;
constexpr int kKrPropAttributes = 40;
constexpr int kKrPropAcls = 42;
constexpr int kKrPropExtAttrs = 43;
constexpr int kKrPropUnixFamily = 44; // attributes, owners and ACLs compared only between two such stores
constexpr int kKrPropOwners = 46;
constexpr int kKrPropMoveInFolderOnly = 48;
constexpr int kKrPropParallel = 49; // at most GetFSpropInt(kKrPropMaxParallel) transfers
constexpr int kKrPropSourceNames = 50;
constexpr int kKrPropListedChecksums = 51;
constexpr int kKrPropOwnerAclTogether = 54;
constexpr int kKrPropNoMoveFile = 55;
constexpr int kKrPropListsServers = 100;
constexpr int kKrPropChoosableVolume = 102; // a volume of this computer, offered at a server's top
constexpr int kKrPropDevice = 103;
constexpr int kKrPropHidden = 104; // not offered in the chooser
constexpr int kKrPropBrowserSignIn = 105;
constexpr int kKrPropOwnUploadProgress = 109;
constexpr int kKrPropNoTempFile = 110;
constexpr int kKrPropRootInfoMayFail = 111;
constexpr int kKrPropInfoMayLag = 115;
constexpr int kKrPropLocalVolume = 116;
constexpr int kKrPropCheckNewPath = 117;
constexpr int kKrPropNeedsLogin = 118;
constexpr int kKrPropWinInet = 124;
constexpr int kKrPropHostBased = 127;

// GetFSpropInt.
constexpr int kKrPropChecksumKind = 52;  // 0 none, 1 MD5 (32 hex digits), 2 (40), 3 (64), 4 (28), 5 (42-46)
constexpr int kKrPropTransferSize = 106; // preferred transfer size in bytes
constexpr int kKrPropBlockDepth = 107;   // block requests outstanding at once; 0 or less: one at a time
constexpr int kKrPropMaxParallel = 108;

// GetFsString.
constexpr int kKrPropDisplayName = 0;
constexpr int kKrPropUrlPrefix = 1;       // scheme and "://"
constexpr int kKrPropSecureUrlPrefix = 2; // empty when there is none
constexpr int kKrPropTempSuffix = 3;      // suffix of the layer's temporary and lock files; empty: default
constexpr int kKrPropCanonicalRootUrl = 23;
// The identity of the root folder a connection holds open (a local folder's "device:inode"), so
// that a caller can tell whether two connections reach one folder; empty where there is none.
constexpr int kKrPropRootIdentity = 24;
constexpr int kKrPropUserIdLabel = 129;
constexpr int kKrPropPasswordLabel = 130;

// Options pushed into a file system. The base ignores every option.
constexpr int kKrOptHomeInt = 133; // the home-folder file systems
constexpr int kKrOptHomeString = 135;
constexpr int kKrOptHomeBool = 136;
constexpr int kKrOptEncryptFiles = 137;    // bool: the encrypting wrapper encrypts file bodies
constexpr int kKrOptEncryptPaths = 138;    // bool: ... and names
constexpr int kKrOptEncryptPassword = 139; // narrow text: the folder's clear password
constexpr int kKrOptRetryConnection = 141; // bool: the internet base retries after connection failures
// bool, set before Connect: SetRootDir may only name the connected folder or one below it, which
// the local file system opens from the connected folder's descriptor with no link followed.
constexpr int kKrOptRootsBelowConnect = 143;

// --- the file system ---------------------------------------------------------------------------

class KrFileSys {
public:
    KrFileSys();

    // URLs this class serves: those beginning with its prefix (GetFsString 1) or its secure
    // prefix (2), compared case-sensitively.
    virtual bool MatchesUrl(const CStringW& sUrl);
    // Runs the base Disconnect: a backend releases what is its own in its own destructor.
    virtual ~KrFileSys();
    KrFileSys(const KrFileSys&) = delete;
    KrFileSys& operator=(const KrFileSys&) = delete;

    // A new disconnected object of the same class with a count of 0.
    virtual KrFileSys* NewInstance() = 0;
    virtual bool GetFSpropBool(int id) = 0;
    virtual CStringW GetFsString(int id) = 0;
    // 0 for every id.
    virtual int GetFSpropInt(int id);
    virtual void SetOptionBool(int id, bool bValue);
    virtual void SetOptionInt(int id, int nValue);
    virtual void SetOptionString(int id, const CStringW& sValue);
    virtual void SetOptionStringA(int id, const CStringA& sValue);
    // Back to the state after construction, except the folder options and the system user id.
    // Backends close their own resources first and then call this.
    virtual void Disconnect();
    // To the progress sink's Message when a sink is set.
    virtual void Message(int level, const CStringW& sText);
    // Splits a URL of this class (its prefix compared without regard to case) into the server
    // part and the path part ("/..." or empty). A URL of another class: sErr "not <display
    // name> URL", false, no code.
    virtual bool BreakURL(const CStringW& sUrl, CStringW& sServer, CStringW& sPath, CStringW& sErr);
    virtual bool GetCredentialsFromUser(KrConnectInfo& conn, HWND hParent, ICopyProgress* pProgress,
                                        DWORD& eErr, CStringW& sErr);
    // The base keeps the record and the sink, empties the list and fails.
    virtual bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                             ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
    virtual bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                         CStringW& sErr) = 0;
    // True.
    virtual bool Flush(DWORD& eErr, CStringW& sErr);
    // The virtual Disconnect.
    virtual void Close();
    virtual bool IsConnected();
    // Returns the sink it replaces.
    virtual ICopyProgress* SetProgress(ICopyProgress* pProgress);
    // May be called from another thread to cut a wait on the store short; the base has none.
    virtual void AbortPendingIo();
    virtual bool DetachSocketTo(NerSocket& target, DWORD& eErr, CStringW& sErr);
    // The new root ("" or "/..."; one trailing "/" dropped); the connection URL follows when it
    // ends with the old root. Code 6 "Wrong path in SetRootDir: " for a relative root.
    virtual bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr);
    // Prefix + root + path without one trailing "/" (kept after "://" and ":///"); the text
    // "--file system not connected, report to support--" while disconnected.
    virtual CStringW MakeFullUrl(const CStringW& sPath);
    virtual CStringW MakeFullPath(const CStringW& sPath);
    virtual CStringW MakeTargetPath(const CStringW& sPath);
    virtual CStringW GetRootUrlPrefix();
    // The secure prefix when the connection is secure and the class has one, else the plain.
    virtual CStringW GetUrlPrefix();
    // "no stat".
    virtual CStringW GetConnectionStatus();
    // Leaves both untouched.
    virtual void GetConnectionFlags(bool& bFlag1, bool& bFlag2);
    // Empty.
    virtual CStringW GetNativePath();
    virtual void SetSystemUserId(const CStringW& sUserId);
    // This object; a wrapper returns the file system it wraps.
    virtual KrFileSys* GetTargetFileSys();
    // What the last Connect did that its user is to be told where the run's results show, not
    // only in the log (an SSH server's host key stored at first contact), given once: the text
    // is gone after the call. Empty in the base.
    virtual CStringW TakeConnectNotice();

    virtual bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                         CStringW& sErr) = 0;
    // The listing of ListDir handed to onPart in parts as the folder is read, so that a window
    // can show the first entries of a big folder before the rest is read; the part's records
    // are the callee's to move out. onPart answering false ends the listing, which fails with
    // the text and kind onPart gave. A file system that reads its folders whole hands over one
    // part at the end.
    using ListPartFn = std::function<bool(CNerList<NerFileInfo>& part, DWORD& eErr, CStringW& sErr)>;
    virtual bool ListDirInParts(const CStringW& sPath, const ListPartFn& onPart, DWORD& eErr, CStringW& sErr);
    // The listing of ListDir handed to sink one entry at a time, for a caller that keeps the
    // entries in its own form: the record handed over is the callee's and is reused for the next
    // entry, so that a local folder is listed without a record and a name block per entry. The
    // entries, their order and fields, and the answer are ListDir's; entries handed before a
    // failure are the caller's to drop. The base hands over what ListDir gave, so a file system
    // (or a wrapper or test double) that overrides ListDir alone lists here exactly as there.
    class ListSink {
    public:
        virtual void Add(const NerFileInfo& entry) = 0;

    protected:
        ~ListSink() = default;
    };
    virtual bool ListDirTo(const CStringW& sPath, ListSink& sink, DWORD& eErr, CStringW& sErr);
    virtual bool ListDirEx(const CStringW& sPath, DWORD options, int maxItems,
                           const CNerList<CStringW>& names, CNerList<NerFileInfoEx>& items, DWORD& eErr,
                           CStringW& sErr);
    virtual bool ListDirExReq(const CStringW& sPath, DWORD options, int maxItems,
                              const CNerList<CStringW>& names, DWORD& eErr, CStringW& sErr);
    virtual bool ListDirExResp(CNerList<NerFileInfoEx>& items, DWORD& eErr, CStringW& sErr);
    virtual bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) = 0;
    virtual bool GetInfoReq(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool GetInfoResp(NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    virtual bool GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr);
    // "GetInfoEx not implemented".
    virtual bool GetInfoExReq(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool GetInfoExResp(NerFileInfoEx& info, DWORD& eErr, CStringW& sErr);
    // A missing item is no failure: true with the flag false. A link that is neither folder
    // nor file is judged by its target ("cannot drill: " before the target's error).
    virtual bool IsFile(const CStringW& sPath, bool& bIsFile, DWORD& eErr, CStringW& sErr);
    virtual bool IsFolder(const CStringW& sPath, bool& bIsFolder, DWORD& eErr, CStringW& sErr);
    // "GetFreeDiskSpace not available".
    virtual bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                  LONGLONG& nFree, DWORD& eErr, CStringW& sErr);
    // Whether a new path may be created, for the stores that say so (bool id 117). The base
    // sets only the text "CheckNewPath not implemented", no code.
    virtual bool CheckNewPath(const CStringW& sPath, bool bFolder, CStringW& sErr);
    virtual bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    // Renames a store can send all together where each would wait for its own answer: a caller
    // whose store takes them names the renames of new files it is about to make, in their order,
    // then makes each with MoveFile, which takes its outcome from what came back (a failure is
    // met as MoveFile meets it); an empty list forgets what no MoveFile asked for. The base takes
    // none (false) and SendMovesAhead does nothing: the caller renames one by one.
    virtual bool TakesMovesAhead();
    virtual void SendMovesAhead(const std::vector<KrMoveAhead>& moves);
    // Moves a file onto a name that must be free: code 20 when an item stands there, which is
    // never replaced. bAtomic tells whether the store looked at the name and filled it in one
    // step, so that of two callers racing for one name exactly one succeeds. The base cannot: it
    // asks GetInfo and then moves with MoveFile (bAtomic false), and a caller that counts on the
    // name being its own reads back what stands there.
    virtual bool MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                                   CStringW& sErr);
    virtual bool MoveFileEx(const CStringW& sFrom, const CStringW& sTo, DWORD infoMode, NerFileInfo& toInfo,
                            NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo, DWORD& eErr,
                            CStringW& sErr);
    virtual bool MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                                   CStringW& sErr);
    virtual bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    // Moves with MoveFile, as MoveFileEx does.
    virtual bool MoveFolderEx(const CStringW& sFrom, const CStringW& sTo, DWORD infoMode, NerFileInfo& toInfo,
                              NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo, DWORD& eErr,
                              CStringW& sErr);
    virtual bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) = 0;
    virtual bool DeleteFileEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                              CStringW& sErr);
    virtual bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool MakeFolderEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& info,
                              NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr);
    virtual bool DeleteFolderEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                                CStringW& sErr);
    // The folder must be empty.
    virtual bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // The base sets bMustDrillDown to false and fails.
    virtual bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                             CStringW& sErr);
    virtual bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    virtual bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr);
    virtual bool CreateLinkEx(const CStringW& sPath, const CStringW& sTarget, DWORD infoMode,
                              NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr);
    virtual bool DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool DeleteLinkEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                              CStringW& sErr);
    // The image bytes of a thumbnail; width and height carry the size asked for in and the
    // size got out.
    virtual bool DownloadThumb(const CStringW& sPath, CStringA& sImage, DWORD& nWidth, DWORD& nHeight,
                               DWORD& eErr, CStringW& sErr);
    virtual bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    virtual bool SendRecvKrtpReqResp(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath,
                                     DWORD& eErr, CStringW& sErr);
    virtual bool SendRecvKrtpReq(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                                 CStringW& sErr);
    virtual bool SendRecvKrtpResp(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    virtual bool GetShadowCopy(const CStringW& sPath, CStringW& sSnapshotPath, DWORD& eErr, CStringW& sErr);
    virtual bool GetVolumeSnapshot(const CStringW& sVolume, CStringW& sSnapshotPath, DWORD& eErr,
                                   CStringW& sErr);
    // Kind 0 asks for MD5: the base reads the file through the download operations and gives
    // 32 upper-case hexadecimal digits and the number of bytes read in nLength (nLength in is
    // the expected length). Any other kind fails with code 6.
    virtual bool GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA, ULONGLONG& nLength,
                                 DWORD& eErr, CStringW& sErr);
    // Called at the start of a transfer routine; the base has nothing to begin.
    virtual void BeginOperation();
    // The plain open, then the holder takes this file system.
    virtual bool OpenUploadEx(const CStringW& sPath, ULONGLONG nLength, KrUploadHolder& upload, DWORD& eErr,
                              CStringW& sErr);
    virtual bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) = 0;
    virtual bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) = 0;
    // The plain close; the holder is empty afterwards whatever it gave.
    virtual bool CloseUploadEx(KrUploadHolder& upload, bool bCommit, DWORD& eErr, CStringW& sErr);
    // bCommit false abandons the upload.
    virtual bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) = 0;
    virtual bool OpenDownloadEx(const CStringW& sPath, ULONGLONG nLength, KrDownloadHolder& download,
                                DWORD& eErr, CStringW& sErr);
    virtual bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) = 0;
    // nGot is 0 at the end of the file.
    virtual bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) = 0;
    virtual bool CloseDownloadEx(KrDownloadHolder& download, bool bCommit, DWORD& eErr, CStringW& sErr);
    virtual bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) = 0;

    virtual bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr);
    virtual bool GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    // Item information by handle, parent information by path.
    virtual bool OpenFileEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode,
                            NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr);
    virtual bool OpenFileReq(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr);
    virtual bool OpenFileResp(DWORD& eErr, CStringW& sErr);
    // "OpenFileReq not implemented".
    virtual bool OpenFileReqEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode, DWORD& eErr,
                               CStringW& sErr);
    virtual bool OpenFileRespEx(DWORD infoMode, NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr,
                                CStringW& sErr);
    virtual bool SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr);
    virtual bool GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool FlushFile(DWORD64 h, DWORD& eErr, CStringW& sErr);
    virtual bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr);
    // Item information by path after the close.
    virtual bool CloseFileEx(DWORD64 h, const CStringW& sPath, DWORD infoMode, NerFileInfo& info, DWORD& eErr,
                             CStringW& sErr);
    // Both halves fail as CloseFile does: "CloseFile not implemented".
    virtual bool CloseFileReq(DWORD64 h, DWORD& eErr, CStringW& sErr);
    virtual bool CloseFileResp(DWORD& eErr, CStringW& sErr);
    virtual bool CloseFileReqEx(DWORD64 h, const CStringW& sPath, DWORD infoMode, DWORD& eErr,
                                CStringW& sErr);
    virtual bool CloseFileRespEx(DWORD infoMode, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    virtual bool GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr);
    virtual bool SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr);
    virtual bool SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr);
    virtual bool SetFileLengthEx(DWORD64 h, LONGLONG nLength, DWORD infoMode, NerFileInfo& info, DWORD& eErr,
                                 CStringW& sErr);
    // SetFilePosn, then ReadBuf.
    virtual bool ReadBufPosn(DWORD64 h, LONGLONG nPosn, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                             CStringW& sErr);
    virtual bool ReadBufPosnReq(DWORD64 h, LONGLONG nPosn, DWORD nCount, DWORD& eErr, CStringW& sErr);
    virtual bool ReadBufPosnResp(void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr);
    virtual bool ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr);
    virtual bool ReadBufReq(DWORD64 h, DWORD nCount, DWORD& eErr, CStringW& sErr);
    virtual bool ReadBufResp(void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr);
    // Reads and hands back only the checksum of what was read.
    virtual bool ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                            CStringW& sErr);
    // SetFilePosn, then ReadBufCrc.
    virtual bool ReadBufCrcPosn(DWORD64 h, LONGLONG nPosn, CStringA& sCrcA, DWORD nCount, DWORD& nGot,
                                DWORD& eErr, CStringW& sErr);
    // SetFilePosn, then WriteBuf.
    virtual bool WriteBufPosn(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD& eErr,
                              CStringW& sErr);
    virtual bool WriteBufPosnEx(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD infoMode,
                                NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    virtual bool WriteBufPosnReq(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD& eErr,
                                 CStringW& sErr);
    virtual bool WriteBufPosnResp(DWORD& eErr, CStringW& sErr);
    virtual bool WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr);
    virtual bool WriteBufReq(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr);
    virtual bool WriteBufResp(DWORD& eErr, CStringW& sErr);
    // Both times of GetInfo.
    virtual bool GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                CStringW& sErr);
    virtual bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                CStringW& sErr);
    virtual bool SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                        CStringW& sErr);
    virtual bool SetFileModTimeEx(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD infoMode,
                                  NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    virtual bool SetFileModTimeByHandleEx(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD infoMode,
                                          NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    // Both times of GetInfo.
    virtual bool GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                  CStringW& sErr);
    virtual bool SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                  CStringW& sErr);
    // True: a store without attributes has nothing to change.
    virtual bool SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr);
    virtual bool GetFileOwnerACL(const CStringW& sPath, CStringW& sOwnerAcl, DWORD& eErr, CStringW& sErr);
    virtual bool SetFileOwnerACL(const CStringW& sPath, const CStringW& sOwnerAcl, DWORD& eErr,
                                 CStringW& sErr);
    virtual bool GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr);
    // The owner of each item of one folder's listing, as GetFileOwner gives it, handed to onOwner
    // in the items' order; an item whose owner cannot be read is passed over, and onOwner
    // answering false stops. False when the file system reads owners one item at a time only
    // (the default): the caller asks GetFileOwner for each.
    using OwnerFn = std::function<bool(const CStringW& sName, const CStringW& sOwner)>;
    virtual bool GetFolderOwners(const CStringW& sFolder, const CNerList<NerFileInfo>& items, const OwnerFn& onOwner);
    virtual bool SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr);
    virtual bool SetFileOwnerIfYouCan(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr);
    virtual bool SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr);
    virtual bool GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr);
    virtual bool SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                                  CStringW& sErr);
    virtual bool SetExtendedAttrsEx(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD infoMode,
                                    NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    virtual bool SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                                     CStringW& sErr);
    virtual bool SetFileLengthByNameEx(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD infoMode,
                                       NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    virtual bool ReadFileToStr(const CStringW& sPath, CStringA& sText, DWORD& eErr, CStringW& sErr);
    virtual bool WriteFileFromStr(const CStringW& sPath, const CStringA& sText, DWORD& eErr, CStringW& sErr);
    // The path as the store's server sees it: the root folder followed by the path, without a
    // trailing "/". A path not beginning with "/" is reported and gives
    // "---relative-path-deprecated--".
    virtual CStringW GetRelativePath(const CStringW& sPath);
    // True: nothing to do after a folder or file was copied here.
    virtual bool PostCopyFolderOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                          CStringW& sErr);
    virtual bool PostCopyFileOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                        CStringW& sErr);
    virtual bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr);
    virtual bool StopMonitoring(DWORD& eErr, CStringW& sErr);
    // The base also sets the identifier to 0.
    virtual bool GetFileIdentifier(const CStringW& sPath, ULONGLONG& nId, DWORD& eErr, CStringW& sErr);
    virtual bool Ping(DWORD& eErr, CStringW& sErr);
    // "Multiplexing not implemented", both.
    virtual bool MultiplexingOn(bool bSend, bool bReceive, bool& bSent, bool& bReceived, NerSocket* pOther,
                                int nIgnored, DWORD& eErr, CStringW& sErr);
    virtual bool MultiplexingOff(DWORD& eErr, CStringW& sErr);

    // --- non-virtual -------------------------------------------------------------------------

    // The hard-stop test: the connection is lost, or the sink reports a hard stop. Nothing that
    // closes a transfer or a file is sent to such a file system.
    bool IsDisconnectedOrStopped();
    // CopyFileFs, then DeleteFile of the source; the delete's result is the result.
    bool MoveByCopy(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    // The root folder below the prefix: empty or "/...", without a trailing "/".
    const CStringW& GetRootDir() const { return m_sRootDir; }
    LONG GetRefCount() const { return m_nRef.load(); }
    ICopyProgress* GetProgress() const { return m_pProgress; }

    // --- state shared with the backends and the transfer routines ---------------------------

    std::atomic<LONG> m_nRef{0}; // changed only by KrFileSysPtr
    KrConnectInfo m_Conn;        // its m_sUrl is the file system's URL
    KrFolderOptions m_Opts;      // copied in after a successful connect
    CStringW m_sRootUrlPrefix;   // scheme and server part, no path ("file://")
    CStringW m_sRootDir;
    CStringW m_sConnectRoot; // a third base text a backend may keep from its connect
    CStringW m_sRootText;    // shown after "Connected to "
    CStringW m_sConnDetails; // shown after the root text
    bool m_bConnected = false;
    bool m_bSleeping = false;
    bool m_bMonitorAttrs = false;         // change monitoring also reports attribute changes
    bool m_bMonitorSecurity = false;      // ... and owner and ACL changes
    ICopyProgress* m_pProgress = nullptr; // not owned
    int m_nCloseness =
        0; // 4 local volume, 3 own server here, 2 network or device, 1 own server nearby, 0 other
    CStringW m_sSystemUserId; // who should own the files this connection writes
    bool m_bOwnProfileOnly = true;
    bool m_bUnlockedRead = false;
    bool m_bCreatedAlready = false; // the last MakeFolder found the folder there
    bool m_bReadSnapshot = false;   // the next download reads through a volume snapshot
    // The store's listings give a file's size as a download delivers it (FTP, SFTP): the
    // whole-file routines fail a download that ends at another size, before anything takes the
    // file's name, rather than keep what a peer cut short or padded out.
    bool m_bListedSizeExact = false;
    NerFileInfo m_TransferInfo;     // the current transfer's record
    ULONGLONG m_nTransferSize = 0;
    LONGLONG m_nTransferDone = 0;
    // Set by a backend when an operation failed with code 4 and its retries gave up; another
    // thread's work may set it while an operation runs.
    std::atomic<bool> m_bConnectionLost{false};

protected:
    // The information calls of the Ex operations: the item by path, its parent by path.
    bool InfoAfter(DWORD infoMode, const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    bool ParentInfoAfter(DWORD infoMode, const CStringW& sPath, NerFileInfo& info, DWORD& eErr,
                         CStringW& sErr);
    bool HandleInfoAfter(DWORD infoMode, DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr);

private:
    // Runs the base form only, from the constructor and the destructor.
    void DisconnectBase();
    bool ItemKind(const CStringW& sPath, bool bFolder, bool& bResult, DWORD& eErr, CStringW& sErr);
};

// --- the reference holder ----------------------------------------------------------------------

// Holds one reference. Taking a new object counts it first and then lets the old one go, so a
// holder given the object it already holds keeps it alive. The last release destroys the object.
class KrFileSysPtr {
public:
    KrFileSysPtr() = default;
    KrFileSysPtr(KrFileSys* p) { Assign(p); }
    KrFileSysPtr(const KrFileSysPtr& other) { Assign(other.m_pT); }
    KrFileSysPtr& operator=(KrFileSys* p) {
        Assign(p);
        return *this;
    }
    KrFileSysPtr& operator=(const KrFileSysPtr& other) {
        Assign(other.m_pT);
        return *this;
    }
    ~KrFileSysPtr() { Release(); }

    // A null or dead object is reported ("m_pT && m_pT->m_nRef>0") and returned anyway.
    KrFileSys* operator->() const;
    KrFileSys* Get() const { return m_pT; }
    explicit operator bool() const { return m_pT != nullptr; }
    // The count after this holder's reference went; 0 for an empty holder. The holder is empty
    // afterwards. A count already 0 is reported and left as it is.
    LONG Release();

private:
    void Assign(KrFileSys* p);
    KrFileSys* m_pT = nullptr;
};

// --- helpers of the layer --------------------------------------------------------------------

// GetInfo's link flag; a missing item is no link (true, flag false).
bool KrIsLink(KrFileSys* pFS, const CStringW& sPath, bool& bIsLink, DWORD& eErr, CStringW& sErr);
// True without a sink; otherwise the source must not have changed (CheckSourceChanged) and
// OnProgress must agree to go on.
bool KrProgressContinue(ICopyProgress* pProgress, LONGLONG nBytesDone, int flags, DWORD& eErr,
                        CStringW& sErr);
// Codes 4 and 12, the retry codes: the attempt ends and the next one may begin
// (NerIsRetryCopyError, which layers below the file systems use too). (The codes on which a
// copy ends at once are NerIsFatalCopyError's.)
bool KrIsRetryCode(DWORD eErr);
// The transfer buffer of a file system: its preferred size, at least 32768 bytes.
DWORD KrFsBufferSize(KrFileSys* pFS);
// A read that failed because the file is in use (8) is tried once more through a snapshot when
// the connection asks for locked files to be copied: true when the flag was set for that try.
bool KrUseSnapshotForNextTry(KrFileSys* pFS, DWORD eErr);
// 32 upper-case hexadecimal digits of a 16-byte digest; "()" for sixteen zero bytes.
CStringA KrDigestText(const BYTE digest[16]);

// The check of an item name that a store hands out: refuses "", ".", "..", and names holding
// "/", "\" or a zero character, with code 9 and a text that shows the name. Such a name would
// make a path that leaves its folder or names another item than the store meant.
bool KrCheckListedName(const CStringW& sName, DWORD& eErr, CStringW& sErr);
// The same check on a name's bytes as a store sent them, before they are decoded: a zero byte
// among them (which a decoder would take for the name's end) refuses the name with that text.
bool KrCheckListedNameBytes(const CStringA& sBytes, DWORD& eErr, CStringW& sErr);
// The check of a listed file's size: one below -1 (the record's "no size"), a peer's number past
// what a size can be, is refused with code 9, as a bad name is.
bool KrCheckListedSize(const NerFileInfo& info, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrCheckListedName;
using NER::KrCheckListedNameBytes;
using NER::KrCheckListedSize;
using NER::KrDigestText;
using NER::KrExtAttrMap;
using NER::KrFileSys;
using NER::KrFileSysPtr;
using NER::KrFsBufferSize;
using NER::KrIsLink;
using NER::KrIsRetryCode;
using NER::KrMoveAhead;
using NER::KrOpenModeCreation;
using NER::KrOpenModeFlags;
using NER::KrOpenModeReads;
using NER::KrOpenModeWrites;
using NER::KrProgressContinue;
using NER::KrUseSnapshotForNextTry;
