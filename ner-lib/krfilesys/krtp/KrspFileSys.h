// KrspFileSys: the file system of a folder on a computer that runs kr-server, over the system's
// own protocol (krtp://host[:port]/path over TCP, krtps:// over TLS, port 33333 by default).
// Every operation is one HTTP POST, a verb call: the verb in the request path, the operation's
// path escaped in "uri", the arguments in further headers and the body, the results in the
// reply's status, headers and Tic records.
//
// The wire (KrtpSendRecv.cpp): every request of a connected session carries the session id and
// a sequence number that a resend keeps, so the server can answer a repeated request from what
// it did the first time instead of doing it again. Requests may be pipelined: the request halves
// put their requests on the wire, the reply halves hand the replies back in request order; a
// plain call made while requests are outstanding drops them and closes the connection. Every
// successful reply must name the same server id as the first one of the session. Credentials
// travel only through HTTP authentication; Basic is never answered on a plain connection to a
// host other than the loopback address unless the connection record allows it.
//
// The transport (KrtpSendRecvMachine): connects, sends the due request, reads the due reply and
// decides after a failure whether to give up, to resend at once or after the retry wait; a
// reply with status 518 (the server still runs an earlier request of the session) waits and
// resends the same sequence number.
//
// Mediated URLs (a host "<computer>.<user>.korvelan") name their target by account: the route
// comes from the mediator's "/arrange-connect" (a direct address, or a forwarder that relays
// the requests, optionally as a pipe). A failed route is tested and reported to the mediator
// ("/report-conn") before the next arrange; the forwarder's 518, 519, 521 and 525 steer waits
// and new routes; at most four routes are tried per call. The URL's credentials go to whatever
// host the mediator names, so on these routes only Digest is answered, never Basic.
//
// Threads: one thread uses an instance, its connection, counters and store; only AbortPendingIo
// may come from another thread. Parallel transfers use separate instances and sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "krfilesys/core/KrBodyDigests.h"
#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrInetFileSys.h"
#include "krfilesys/krtp/KrtpRecords.h"
#include "krfilesys/local/NerFileInfoEx.h"
#include "portable/http/ner-httptxn.h"

namespace NER {

struct KrFsPrototypeMakers;

class KrspFileSys : public KrInetFileSys {
public:
    explicit KrspFileSys(bool bCanPipe = true);
    ~KrspFileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    int GetFSpropInt(int id) override;
    CStringW GetFsString(int id) override;
    uint16_t GetDefaultPort() override { return 33333; }

    // --- connection -------------------------------------------------------------------------
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    void Disconnect() override;
    bool BreakURL(const CStringW& sUrl, CStringW& sServer, CStringW& sPath, CStringW& sErr) override;
    CStringW GetNativePath() override;
    bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) override;
    // The record's online account (its user id, else its e-mail address, and its password),
    // asking for a one-time code (KrAskOneTimeCode) while the mediator wants one; the record then
    // carries the account's user id. A prompt given up: "Canceled by User: " and the mediator's
    // text.
    bool GetCredentialsFromUser(KrConnectInfo& conn, HWND hParent, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) override;
    // The active computers of the record's online account, from the mediator's discovery list,
    // each as a copy of the record with its ".korvelan" URL, description and name.
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    // The server's capability lines "#id=value", one a line; a bad line empties what was read.
    bool GetFSprops(const NerHttpTxn& reply);
    // Whether uploads send their times with the close where the server takes them (the default);
    // off, they are sent by handle as to an older server. Process-wide, for tests of that form.
    static void SetTimesWithCloseForTesting(bool bUse);
    // Connect reaches the server over this Unix-domain socket in place of the URL's host and
    // port (kept by NewInstance). Empty: TCP.
    void SetLocalSocket(const CStringA& sPath) { m_sLocalSocketA = sPath; }
    // The connector of the local file system's elevated repeats (ElevatedChannel.h): fs becomes
    // a session of this computer's kr-server at its computer root ("file:///" there), reached
    // over kKrElevatedSocketName in root's runtime folder. The server knows the caller by the
    // socket's peer credentials alone: nothing here names a user or sends a password.
    static bool ConnectElevatedLocal(KrFileSysPtr& fs, bool bLockedFiles, ICopyProgress* pProgress,
                                     DWORD& eErr, CStringW& sErr);
    CStringW GetConnectionStatus() override;
    void GetConnectionFlags(bool& bDirect, bool& bPipe) override;
    void AbortPendingIo() override;
    // Starts a retry period, except while the connection stands given up (m_bConnectionLost):
    // then the period that ran out goes on until a reply comes.
    void BeginOperation() override;

    // --- metadata verbs (KrspVerbsMeta.cpp) ------------------------------------------------
    bool GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    // A creation time of 0 is not sent: the item keeps its own.
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    bool SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                CStringW& sErr) override;
    bool SetFileModTimeEx(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD infoMode,
                          NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTimeByHandleEx(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD infoMode,
                                  NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) override;
    bool GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    bool SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    bool GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    // The owner-and-ACL text travels one byte a character ("?" above U+00FF).
    bool GetFileOwnerACL(const CStringW& sPath, CStringW& sOwnerAcl, DWORD& eErr, CStringW& sErr) override;
    bool SetFileOwnerACL(const CStringW& sPath, const CStringW& sOwnerAcl, DWORD& eErr,
                         CStringW& sErr) override;
    bool GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr) override;
    bool SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                          CStringW& sErr) override;
    bool SetExtendedAttrsEx(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD infoMode,
                            NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                             CStringW& sErr) override;
    bool SetFileLengthByNameEx(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD infoMode,
                               NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;

    // --- the wire ---------------------------------------------------------------------------
    // One request and its reply, not pipelined; true with a 2xx status.
    bool KrtpSendRecv(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                      CStringW& sErr);
    // The reply half: the reply of the oldest request not handed over yet, the whole stored
    // transaction copied into txn; true only with a 2xx status.
    bool KrtpRspRecvStore(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool SendRecvKrtpReqResp(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                             CStringW& sErr) override;
    bool SendRecvKrtpReq(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                         CStringW& sErr) override;
    bool SendRecvKrtpResp(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) override;

    // --- namespace verbs (KrspVerbsNames.cpp) -----------------------------------------------
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool ListDirEx(const CStringW& sPath, DWORD options, int maxItems, const CNerList<CStringW>& names,
                   CNerList<NerFileInfoEx>& items, DWORD& eErr, CStringW& sErr) override;
    bool ListDirExReq(const CStringW& sPath, DWORD options, int maxItems, const CNerList<CStringW>& names,
                      DWORD& eErr, CStringW& sErr) override;
    bool ListDirExResp(CNerList<NerFileInfoEx>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoReq(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoResp(NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoExReq(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoExResp(NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) override;
    bool IsFile(const CStringW& sPath, bool& bIsFile, DWORD& eErr, CStringW& sErr) override;
    bool IsFolder(const CStringW& sPath, bool& bIsFolder, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFileEx(const CStringW& sFrom, const CStringW& sTo, DWORD infoMode, NerFileInfo& toInfo,
                    NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo, DWORD& eErr,
                    CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolderEx(const CStringW& sFrom, const CStringW& sTo, DWORD infoMode, NerFileInfo& toInfo,
                      NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo, DWORD& eErr,
                      CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFileEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                      CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolderEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& info, NerFileInfo& parentInfo,
                      DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolderEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                        CStringW& sErr) override;
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                     CStringW& sErr) override;
    bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) override;
    bool CreateLinkEx(const CStringW& sPath, const CStringW& sTarget, DWORD infoMode, NerFileInfo& info,
                      NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteLinkEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                      CStringW& sErr) override;
    // A server that does not know the verb leaves the caller the base's "not implemented".
    bool DownloadThumb(const CStringW& sPath, CStringA& sImage, DWORD& nWidth, DWORD& nHeight, DWORD& eErr,
                       CStringW& sErr) override;
    bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) override;
    bool StopMonitoring(DWORD& eErr, CStringW& sErr) override;
    bool GetFileIdentifier(const CStringW& sPath, ULONGLONG& nId, DWORD& eErr, CStringW& sErr) override;
    // No retry of any kind: a failed ping leaves reconnecting forbidden until the next Connect.
    bool Ping(DWORD& eErr, CStringW& sErr) override;

    // --- multiplexing (KrspMultiplex.cpp) ---------------------------------------------------
    // Off puts the connection into the non-blocking mode that On works in (the names read
    // inverted): requests are buffered, the handle never blocks, and nothing switches back.
    bool MultiplexingOff(DWORD& eErr, CStringW& sErr) override;
    // One round without blocking: flushes the pending request (bSend), looks for the whole
    // reply (bReceive), and waits in slices with the stop check. True with bSent or bReceived
    // when that is done, or with neither when the other socket has something to read. A whole
    // reply is left for the reply half to take.
    bool MultiplexingOn(bool bSend, bool bReceive, bool& bSent, bool& bReceived, NerSocket* pOther,
                        int nIgnored, DWORD& eErr, CStringW& sErr) override;

    // --- transfer verbs (KrspVerbsFiles.cpp) ------------------------------------------------
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool GetVolumeSnapshot(const CStringW& sVolume, CStringW& sSnapshotPath, DWORD& eErr,
                           CStringW& sErr) override;
    bool GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA, ULONGLONG& nLength,
                         DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override;
    bool OpenFileReq(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override;
    bool OpenFileResp(DWORD& eErr, CStringW& sErr) override;
    bool OpenFileEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode, NerFileInfo& info,
                    NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) override;
    bool OpenFileReqEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode, DWORD& eErr,
                       CStringW& sErr) override;
    bool OpenFileRespEx(DWORD infoMode, NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr,
                        CStringW& sErr) override;
    bool GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) override;
    // The open files live in the server's session, which puts them to sleep itself when the
    // session idles and wakes them at the next request: nothing to do here.
    bool SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr) override;
    // The mode and path the file under h was opened with by this connection.
    bool GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool CloseFileReq(DWORD64 h, DWORD& eErr, CStringW& sErr) override;
    bool CloseFileResp(DWORD& eErr, CStringW& sErr) override;
    bool CloseFileEx(DWORD64 h, const CStringW& sPath, DWORD infoMode, NerFileInfo& info, DWORD& eErr,
                     CStringW& sErr) override;
    bool CloseFileReqEx(DWORD64 h, const CStringW& sPath, DWORD infoMode, DWORD& eErr,
                        CStringW& sErr) override;
    bool CloseFileRespEx(DWORD infoMode, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLengthEx(DWORD64 h, LONGLONG nLength, DWORD infoMode, NerFileInfo& info, DWORD& eErr,
                         CStringW& sErr) override;
    // A "read" count above the bytes the body brought fails with kind 9.
    bool ReadBufPosn(DWORD64 h, LONGLONG nPosn, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                     CStringW& sErr) override;
    bool ReadBufPosnReq(DWORD64 h, LONGLONG nPosn, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufPosnResp(void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufReq(DWORD64 h, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufResp(void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                    CStringW& sErr) override;
    bool ReadBufCrcPosn(DWORD64 h, LONGLONG nPosn, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                        CStringW& sErr) override;
    bool WriteBufPosn(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD& eErr,
                      CStringW& sErr) override;
    bool WriteBufPosnEx(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD infoMode,
                        NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool WriteBufPosnReq(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD& eErr,
                         CStringW& sErr) override;
    bool WriteBufPosnResp(DWORD& eErr, CStringW& sErr) override;
    bool WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool WriteBufReq(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool WriteBufResp(DWORD& eErr, CStringW& sErr) override;

    // --- replies taken later (KrspDeferred.cpp) ---------------------------------------------
    // A group gathers requests whose replies are taken later, all at once or as the wire asks:
    // the first failure among its requests is the group's outcome, an optional request only
    // notes its own. Any other call first takes the replies still on the way into their groups,
    // so it never abandons them; a lost connection fails every group still waiting.
    struct GroupOutcome {
        bool ok = true;
        DWORD eErr = 0;
        CStringW sErr;
        NerHttpTxn kept;    // the reply of the request sent to be kept
        CStringW sOptional; // what the optional requests refused (empty: nothing)
    };
    // Requests sent from now on belong to a new group until CloseGroup; its token.
    uint64_t OpenGroup();
    void CloseGroup();
    // The group's outcome once its replies are in (and those of every group before it); false
    // when the group failed (its text in out.sErr).
    bool TakeGroup(uint64_t token, GroupOutcome& out, DWORD& eErr, CStringW& sErr);
    // Whether every reply of the group is in (or will never come).
    bool GroupDone(uint64_t token);
    // A record the server sent with a change's answer (a move's destination): the next GetInfo
    // of the same path is answered from it, any other call to GetInfo forgets it.
    void PrimeInfo(const CStringW& sPath, const NerFileInfo& info) {
        m_sPrimedPath = sPath;
        m_primedInfo = info;
        m_bPrimed = true;
    }
    // Requests on the wire whose replies belong to groups.
    size_t GroupedOnTheWire() const { return m_grouped.size(); }
    // The replies of the oldest requests are taken until no more than nMax are on the wire.
    void TakeGroupedDownTo(size_t nMax);
    // An upload leaves its replies on the wire (at most m_nDeferredLimit requests of all groups):
    // CloseUpload returns once the close is sent, its group in LastUploadGroup(). The limit stays
    // below what the copy conveyor keeps out (64 uploads of four requests and their renames), so
    // the replies are taken as each file's write goes out and a file's requests leave together;
    // at 256 the conveyor's own waits took them, and the held requests went out two or three
    // times a file.
    bool m_bDeferUploads = false;
    size_t m_nDeferredLimit = 200;
    uint64_t LastUploadGroup() const { return m_nUploadGroup; }
    // Request halves in the open group: a move with the destination's record kept, and an
    // attribute word whose refusal does not fail the group.
    bool MoveFileExReq(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool SetAttributesReq(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr);
    // The item's record of the kept reply: a move's destination, or the file an upload opened
    // (an upload keeps its open's reply).
    static bool KeptItemInfo(const GroupOutcome& out, NerFileInfo& info, DWORD& eErr, CStringW& sErr);

    // The path of "uri": UTF-8 with every byte below 0x20 or above 0x7E and the 22 characters
    // that could end or change a header or a URL written as "%" and two upper-case digits.
    static CStringA EscapePath(const CStringW& sPath);
    // A new session id: "S-", the computer name, the local date and time, the process and
    // thread ids in hexadecimal and a process-wide count of at least six digits.
    static CStringA MakeSessionId();
    // The job and the run the requests of a job's connection name ("fr-job", "fr-run"), so that
    // a new run takes over what a killed one left on the server: the job as a hash of the local
    // user and the job's key (KrConnRunOpts), the run as a random text made once per process.
    // Both empty outside a job.
    static void ClientRunHeaders(const CStringA& sJobKeyA, CStringA& sJobA, CStringA& sRunA);

    // The session, readable by the tests and the verb files.
    const CStringA& SessionId() const { return m_sSessionIdA; }
    const CStringA& ServerId() const { return m_sServerIdA; }
    const CStringW& HomeFolder() const { return m_sHomeFolder; }
    const CStringW& ServerInfo() const { return m_sServerInfo; }
    int32_t m_nSeqNoReqIn = 1;
    int32_t m_nSeqNoReqOut = 1;
    int32_t m_nSeqNoRspIn = 1;
    int32_t m_nSeqNoRspOut = 1;
    bool m_bAllowReconnect = false;
    int64_t m_tLastExchange = 0;
    // May answer a Basic challenge over plain TCP to a host that is not the loopback address
    // (the password then crosses the network in the clear). Kept across Disconnect.
    bool m_bAllowPlainBasicAuth = false;
    // The longest wait for a reply on the connection, in seconds (a test shortens it).
    int m_nReplyWaitSec = 90;

protected:
    bool m_bCanPipe;

private:
    bool TakeAccountUserId(DWORD& eErr, CStringW& sErr);
    // A stored request: the caller's own transaction (plain call) or a copy the store owns.
    struct Stored {
        NerHttpTxn* pTxn = nullptr;
        std::unique_ptr<NerHttpTxn> owned;
    };

    bool KrtpSendRecvMachine(DWORD& eErr, CStringW& sErr);
    // The steps of the machine, each deciding to retry (on this route or a new one), to give up
    // or to go on.
    enum class Next { Retry, RetryClosing, NewRoute, Fail, Done };
    // The parameters the main connection goes to: the URL's, or the mediated route's.
    NerHttpConnParams& Route() { return m_bMediated ? m_routeParams : m_connParams; }
    bool ForwarderRoute() const {
        return m_bMediated && (m_sRouteUserA != m_sToUserA || m_sRouteComputerA != m_sToComputerA);
    }
    // The mediated steps (KrtpMediated.cpp).
    bool MediatedPrepare(DWORD& eErr, CStringW& sErr);
    bool MediatedResolve(DWORD& eErr, CStringW& sErr);
    bool OpenMediator(const char* label, bool* pLost, DWORD& eErr, CStringW& sErr);
    bool ArrangeConnect(DWORD& eErr, CStringW& sErr);
    bool ReadArrangeReply(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool ReportConnectionFailure(bool bTest, int64_t nMsSinceStart, bool& bMediatorLost,
                                 const CStringW& sReason, DWORD& eErr, CStringW& sErr);
    // A report, then a new route (or this one again when the mediator was lost meanwhile).
    Next ReportAndReroute(bool bTest, const CStringW& sPrefix, DWORD& eErr, CStringW& sErr);
    Next StartPipe(DWORD& eErr, CStringW& sErr);
    Next OnRelayStatus(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    void UnsetRoute();
    void ClearMediated();
    Next OnConnectFailure(const CStringA& verb, DWORD& eErr, CStringW& sErr);
    Next OnSendFailure(const CStringA& verb, DWORD& eErr, CStringW& sErr);
    Next OnReceiveFailure(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool WaitAndRetry(const CStringA& verb, DWORD& eErr, CStringW& sErr);
    // True, with the error the connection was given up with, while it stands given up after a
    // server that let every reply wait run out: a later operation that tried would wait the whole
    // reply wait again. Once the job's retry time (at least one reply wait) has passed since,
    // one operation tries the server again.
    bool GivenUpOnSilentServer(DWORD& eErr, CStringW& sErr);
    bool Stopped(DWORD& eErr, CStringW& sErr);
    bool CheckServerId(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // A reply names another server than the session's first one: the server was restarted (or
    // replaced) and knows nothing of the session. True, with m_bServerRestarted set and code 12,
    // when the session may be logged in again; the reply's id in the text.
    bool ServerRestarted(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // The session made anew on the restarted server: a new session id, Connect and the root
    // folder the session stood at. What the old session had open is gone.
    bool LoginAgain(DWORD& eErr, CStringW& sErr);
    // After a call whose request met a restarted server: the session made anew; true when the
    // request may go again as it is (it names no open file of the old session).
    bool AfterRestart(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool PrepareRequest(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                        CStringW& sErr);
    void AddSessionHeaders(NerHttpTxn& txn);
    NerHttpTxn* Fetch(int32_t seq);
    // The reply half itself: the reply of the oldest request not handed over yet.
    bool TakeReply(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // The store emptied: every request on the wire is forgotten, and the groups waiting for
    // replies fail with the text.
    void DropStore(DWORD eErr = 4,
                   const CStringW& sErr = u"the connection to the server was lost before its reply came");
    void ResetCounters();
    void CloseConnection();
    int ElapsedSeconds() const;

    // The path names the first level of a server's top.
    bool AtServerTop(const CStringW& sPath) const;
    // The path names the computer of a local file system on the server, whose first level
    // names its volumes by their mount points.
    bool AtServersComputer(const CStringW& sPath) const;
    KrtpListing ListingOf(const CStringW& sPath) const;
    bool ListDirExRequest(NerHttpTxn& txn, DWORD options, int maxItems, const CNerList<CStringW>& names,
                          DWORD& eErr, CStringW& sErr);
    bool MoveEx(const char* verb, const CStringW& sFrom, const CStringW& sTo, DWORD infoMode,
                NerFileInfo& toInfo, NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo, DWORD& eErr,
                CStringW& sErr);
    bool PlainVerb(const char* verb, const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    bool ParentExVerb(const char* verb, const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo,
                      DWORD& eErr, CStringW& sErr);
    // "locked-length" and "locked-modtime" into the transfer's record, when the reply has them.
    bool ReadLocked(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);

    // The grouped requests: sequence number to group, and whether the reply is kept or optional.
    struct Grouped {
        uint64_t token = 0;
        bool keep = false;
        bool optional = false;
    };
    struct Group {
        uint64_t token = 0;
        int pending = 0;
        bool closed = false;
        GroupOutcome out;
    };
    bool SendGrouped(NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, bool bKeep,
                     bool bOptional, DWORD& eErr, CStringW& sErr);
    Group* FindGroup(uint64_t token);
    // Takes the reply at the front of the wire into its group; false when the front reply is
    // no grouped one.
    bool TakeOneGrouped();
    // Takes every grouped reply that stands before a reply someone else waits for.
    void TakeGroupedAtFront();
    // Every group still waiting for a reply fails with the text: its replies will not come.
    void FailWaitingGroups(DWORD eErr, const CStringW& sErr);
    bool UploadFailed(DWORD& eErr, CStringW& sErr);
    std::map<int32_t, Grouped> m_grouped;
    std::deque<Group> m_groups;
    uint64_t m_nNextGroup = 1;
    uint64_t m_nOpenGroup = 0;
    uint64_t m_nUploadGroup = 0;
    DWORD m_nUploadModTime = 0, m_nUploadCreTime = 0;
    // The server takes an upload's times with its close (it said so at SetRootDir): one request
    // a file fewer. An older server is sent them by handle before the close.
    bool m_bCloseTakesTimes = false;
    bool m_bPrimed = false;
    CStringW m_sPrimedPath;
    NerFileInfo m_primedInfo;
    // The record the last download put into m_TransferInfo: an upload that finds it still there
    // takes no times from it (they are another file's).
    NerFileInfo m_downloadInfo;

    // The whole-file download through handle 0 keeps up to the block depth of reads on the
    // wire, so that the server reads, hashes and sends the next piece while this side hashes and
    // stores the last one. Reads run ahead in pieces of the first read's size; what the caller
    // did not take yet waits in m_ahead. An upload's requests form a group (the open, the
    // writes, the times, the close), answered together: a failure is reported by a later write
    // or by the close, which never commits after one.
    void ResetAhead();
    bool TakeAheadRead(DWORD& eErr, CStringW& sErr);
    bool FillReadAhead(DWORD& eErr, CStringW& sErr);
    // Takes the replies still on the way, so that the connection stays in step.
    void DrainAhead();
    // An upload's blocks whose digests are still being worked out, oldest first: the oldest goes
    // on the wire once its digest is there, while the ones after it are hashed. Only where the
    // body travels with its digest and more blocks follow.
    struct DigestedBlock {
        CStringA body;
        std::shared_ptr<KrBodyDigest> digest;
    };
    std::deque<DigestedBlock> m_uploadAhead;
    // The digest of the next request's body, worked out before it was sent.
    CStringA m_sGivenBodyMd5A;
    bool BodyDigestNeeded() const { return !(m_connParams.m_bHttps && !m_bMediated); }
    bool SendUploadWrite(const CStringA& sBody, DWORD& eErr, CStringW& sErr);
    // Sends the blocks whose digests are there (bAll: every block, waiting for each digest), and
    // the oldest while too many wait.
    bool SendDigestedBlocks(bool bAll, DWORD& eErr, CStringW& sErr);
    int m_nAheadOut = 0;       // reads on the wire whose replies are not taken
    LONGLONG m_nAheadSent = 0; // reads asked for since the open
    bool m_bAheadEnd = false;  // a short read came: nothing more is asked for
    DWORD m_nAheadPiece = 0;
    std::vector<BYTE> m_ahead;
    DWORD m_nAheadHave = 0, m_nAheadTaken = 0;

    // The connect verb's reply: the texts of the connection, URL-unescaped and then UTF-8.
    bool ReadConnectReply(const NerHttpTxn& reply, DWORD& eErr, CStringW& sErr);

    std::map<int32_t, Stored> m_store;
    bool m_bNeedSend = false;
    bool m_bNeedRecv = false;
    bool m_bSentInCall = false;
    bool m_bRecvInCall = false;
    int64_t m_nAttemptStartMs = 0;
    int m_nSendCount = 0;
    // The time-out last set on the main connection's socket, and that socket.
    int m_nSocketTimeout = 0;
    int m_hTimeoutSocket = -1;
    // The last receive failed only after the whole reply wait (the server accepted and was silent).
    bool m_bReplyWaitRanOut = false;
    // When the connection was given up after such a wait (the retry clock's seconds; 0: it was
    // not), and the error it was given up with.
    int64_t m_tSilentGivenUp = 0;
    DWORD m_eSilentErr = 0;
    CStringW m_sSilentErr;

    CStringA m_sSessionIdA;
    CStringA m_sClientJobA; // ClientRunHeaders
    CStringA m_sClientRunA;
    CStringA m_sServerIdA;
    CStringA m_sLocalSocketA;
    bool m_bEmptyIdWarned = false;
    bool m_bServerRestarted = false; // set by the machine, taken by the call that ran it
    bool m_bLoggingIn = false;       // LoginAgain runs: a change of server id is not another restart
    CStringW m_sConnectPath;         // the root path the Connect verb named
    bool m_bDeleAuth = false;
    CStringA m_sTicketA;

    // The mediated route. The target as written in the host goes to the mediator and the pipe
    // start; its normalised form into the verb requests' "user" and "computer".
    bool m_bMediated = false;
    CStringA m_sToUserA, m_sToComputerA;
    CStringA m_sToUserNormA, m_sToComputerNormA;
    CStringA m_sRouteUserA, m_sRouteComputerA;
    NerHttpConnParams m_routeParams;
    bool m_bPipe = false;
    bool m_bPipeStarted = false;
    int m_nExtInt = -1;
    int m_nNetLocation = 0;
    CStringA m_sOwnExtAddrA, m_sOwnLocalAddrA;
    int m_nResolveAttempts = 0;
    NerHttpConnParams m_medParams;
    NerHttpConnection m_medConnection;
    CStringW m_sRootPath;
    // The files this connection opened: descriptor to open mode and path.
    std::map<DWORD64, std::pair<DWORD, CStringW>> m_openFiles;
    CStringW m_sHomeFolder;
    CStringW m_sServerInfo;
    // Connected to the server's top, whose first level names file systems by their URL prefix.
    bool m_bServerTop = false;
    // The server's session is on its local file system ("file://"), whose empty root folder is
    // the computer.
    bool m_bServerLocalFs = false;
    CStringW m_sUrlPrefix;
    std::map<int, bool> m_props;
};

// The prototype maker for the file-system list.
void KrAddKrtpFileSysMaker(KrFsPrototypeMakers& makers);

} // namespace NER

using NER::KrAddKrtpFileSysMaker;
using NER::KrspFileSys;
