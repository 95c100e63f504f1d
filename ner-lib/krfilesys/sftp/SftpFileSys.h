// SftpFileSys: the file system of "sftp://" sides. It opens a plain TCP connection through the
// HTTP client's connection object, runs the system's own SSH client over it, starts SFTP on the
// session channel (the "sftp" subsystem, or the fallback command that finds sftp-server) and
// carries every operation as SFTP requests.
//
// SftpRequest sends one request and waits for its reply; after a lost connection (code 4) it
// reconnects with the stored record, renumbers the request for the new connection and tries
// again, waiting 8, 16, 30 ... seconds, within the retry time-out and at most 289 attempts. A
// failed login, a changed or unpinned host key and every other failure of code 2 are never
// retried: a retried wrong password locks accounts.
//
// Requests that need no answer in between travel together, in one message of the channel: an
// upload's last WRITE with the file's time (FSETSTAT of the source's, which the rename keeps) and
// the CLOSE; a rename with a look at its target, whose answer serves the read-back that follows
// it and spares a SETSTAT that would change nothing. A file thus takes three waits (OPEN, the
// close, the rename) and gets its final name with its time.
//
// Threads: one thread at a time, as every file system; AbortPendingIo (the base's) only closes
// the socket.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "krfilesys/core/KrInetFileSys.h"
#include "ssh/link/ssh-link.h"
#include "ssh/sftp/sftp.h"

namespace NER {

class SftpFileSys : public KrInetFileSys {
public:
    SftpFileSys();
    ~SftpFileSys() override;
    SftpFileSys(const SftpFileSys&) = delete;
    SftpFileSys& operator=(const SftpFileSys&) = delete;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    uint16_t GetDefaultPort() override { return 22; }

    void Disconnect() override;
    // The routines that start a transfer call this first: the source's record an upload takes its
    // time from is then only one they set for it (see OpenUpload).
    void BeginOperation() override;
    // An empty URL reconnects with the stored record and progress sink (SftpRequest's use).
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    // The note that a connection stored the server's host key at first contact, with its
    // fingerprint; empty when none since the last call.
    CStringW TakeConnectNotice() override;

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    // Renames sent ahead go in groups of 64, each with a look at its target when
    // it renames an upload closed here; what comes back waits for its MoveFile.
    bool TakesMovesAhead() override { return true; }
    void SendMovesAhead(const std::vector<KrMoveAhead>& moves) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                     CStringW& sErr) override;
    bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) override;
    bool DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) override;

    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;

    // Sends the entry's request and leaves the reply in it; the entry may be replaced by a
    // renumbered one after a reconnect. On failure the entry is released and set to null. With
    // ppAlso, that request goes right after the first in the same message and a reply to it that
    // comes first is kept in it (AwaitReply takes one still to come); it is only an addition: a
    // reconnect or a failure releases it and sets it to null.
    bool SftpRequest(sftp_req_entry** ppReq, DWORD& eErr, CStringW& sErr, sftp_req_entry** ppAlso = nullptr);
    // Takes replies until the entry's has come (replies of the transfer's blocks go to them, any
    // other is kept in its entry). False with the receiver's code and text.
    bool AwaitReply(sftp_req_entry* req, DWORD& eErr, CStringW& sErr);
    // Releases an entry (out of the table while no reply came) and sets it to null.
    void DropRequest(sftp_req_entry** ppReq);
    // The link's last SFTP failure as the layer's code (17 not found, 7 access denied, 9 else).
    void FormatError(DWORD& eErr, CStringW& sErr);
    // That code of an SFTP status.
    static DWORD CodeOfStatus(int status);
    // The full server path of a path below the root, in the connection's encoding ("/" for
    // an empty one).
    CStringA ServerPath(const CStringW& sPath);
    // A name the server sent, decoded by the connection's encoding.
    bool NameFromServer(const char* name, int length, CStringW& sName, DWORD& eErr, CStringW& sErr);

    sftp_ssh_link m_link;
    bool m_bSetStatTimes = true;
    bool m_bSetStatAttrs = true;
    sftp_pipeline* m_pTransfer = nullptr;
    sftp_file_handle* m_pFileHandle = nullptr;
    LONGLONG m_nRequested = 0;
    bool m_bUploading = false;
    bool m_bAborting = false;
    CStringW m_sHomeFolder;
    CStringW m_sServerText;
    CStringW m_sFsText;
    int m_nConnects = 0; // connections made (the first and every reconnect)
    int m_lastLoginStatus = 0;
    // The refusal text of a host key that is not the pinned one or not the stored one, with
    // the fingerprints, kept from before the link was closed (closing forgets the keys).
    CStringW m_sPinRefusal;
    // The first-contact note of a connection made since TakeConnectNotice last gave it.
    CStringW m_sConnectNotice;
    int m_nTransferStatus = 0; // the SFTP status of a WRITE refused while another request waited
    // The bytes a listing may bring, as the own protocol's client bounds a reply; tests lower it.
    int64_t m_nMaxListingBytes = 256 * 1024 * 1024;
    // The source's modification time the open upload gives its file (0: none).
    DWORD m_nUploadTime = 0;
    // The uploads closed and not yet renamed, by path: their length and the time they took (0:
    // none). Only their renames look at the target: a server may answer requests out of order,
    // and a look that does not show exactly the upload is not taken.
    struct Uploaded {
        ULONGLONG m_nSize = 0;
        DWORD m_nTime = 0;
    };
    std::map<std::u16string, Uploaded> m_uploaded;
    // The outcomes of renames sent ahead, by source path, until their MoveFile takes them.
    struct MovedAhead {
        CStringW m_sTo;
        bool m_bRenamed = false;
        int m_nStatus = 0;  // the rename's SFTP status when it failed
        CStringW m_sStatus; // and its text
        bool m_bLooked = false;
        sftp_attr_set m_looked{};
    };
    std::map<std::u16string, MovedAhead> m_movedAhead;
    // What the look sent with the last rename found at its target, until the next request: it
    // answers the next GetInfo of the path once and spares the SETSTATs that would change nothing.
    bool m_bLooked = false;
    CStringW m_sLookedPath;
    sftp_attr_set m_looked{};

private:
    // The record and sink of the last connect that was asked for: reconnects use them.
    KrConnectInfo m_storedConn;
    ICopyProgress* m_pStoredProgress = nullptr;

    // Drops the open transfer and its handle (not valid on another connection).
    void DropTransfer();
    // The start of an upload or a download: the old transfer dropped, the counters set.
    void BeginTransfer(const CStringW& sPath, ULONGLONG nLength);
    // The handshake until the session channel takes data, then SFTP's start and the home folder.
    bool ConnectSession(DWORD& eErr, CStringW& sErr);
    // The failure of a connect whose login cannot succeed on another try: code 2, its text.
    bool FailLogin(DWORD& eErr, CStringW& sErr);
    void KeepLoginStatus();
    // Replaces the entry by one with a new id and the same request.
    void Renumber(sftp_req_entry** ppReq);
    // A reply to a block of the open transfer that came while another request waited: it goes
    // to its block (a refused WRITE marks the upload failed). False for any other reply.
    bool KeepTransferReply(sftp_pkt* reply);
    // A reply to the entry *ppAlso while another's is awaited: kept in it. False for any other.
    bool KeepAlsoReply(sftp_pkt* reply, sftp_req_entry** ppAlso);
    // The rename's own outcome (sent now, or ahead): false only when no answer came (eErr and
    // sErr say why); bRenamed, else the SFTP status and its text.
    bool FirstRename(const CStringW& sFrom, const CStringW& sTo, const CStringA& from, const CStringA& to,
                     bool& bRenamed, int& nStatus, CStringW& sStatus, DWORD& eErr, CStringW& sErr);
    // Takes the upload's record of sFrom: whether the look shows exactly that file.
    bool ShowsUpload(const CStringW& sFrom, bool bSeen, const sftp_attr_set& attrs);
    // Whether the look after a rename answers for the path (see m_bLooked).
    bool Looked(const CStringW& sPath) const { return m_bLooked && m_sLookedPath == sPath; }
    // Takes one reply inside a no-stop section.
    sftp_pkt* ReceiveOne(DWORD& eErr, CStringW& sErr);
    // One status request through SftpRequest: true for status 0; otherwise eErr and sErr say
    // why (the prefix before the SFTP text).
    bool StatusRequest(sftp_req_entry* req, const char16_t* prefix, DWORD& eErr, CStringW& sErr);
    bool Lstat(const CStringA& sServerPath, bool follow, sftp_attr_set& attrs, bool& bReplied, DWORD& eErr,
               CStringW& sErr);
    bool SetStat(const CStringA& sServerPath, const sftp_attr_set& attrs, bool& bFlag, DWORD& eErr,
                 CStringW& sErr);
    bool TakeReadReply(DWORD& eErr, CStringW& sErr);
    bool AddReads(bool bAtOpen, DWORD& eErr, CStringW& sErr);
};

// A no-stop section of a progress sink that may be absent: soft stops wait until it ends.
struct SftpNoStop {
    ICopyProgress* p;
    explicit SftpNoStop(ICopyProgress* progress) : p(progress) {
        if (p)
            p->BeginNoStop();
    }
    ~SftpNoStop() {
        if (p)
            p->EndNoStop();
    }
    SftpNoStop(const SftpNoStop&) = delete;
    SftpNoStop& operator=(const SftpNoStop&) = delete;
};

// The reply SftpRequest left in the entry, handed to a decoder that releases both.
inline sftp_pkt* SftpTakeReply(sftp_req_entry* req) {
    sftp_pkt* reply = req->reply;
    req->reply = nullptr;
    return reply;
}

struct KrFsPrototypeMakers;
// Puts the maker of the sftp:// prototype into the list's makers.
void KrAddSftpFileSysMaker(KrFsPrototypeMakers& makers);

// The item record from SFTP attributes: false for a type other than link, folder, file or none.
bool SftpAttrsToInfo(const sftp_attr_set& attrs, NerFileInfo& info);

// The fingerprint of the host key that a refusal's text (a changed key, or a key that is not
// the pinned one) says the server offers, to be accepted as the side's pin; empty without one.
CStringA KrSftpOfferedHostKeyOf(const CStringW& sErr);
// Whether the refusal is of a server met for the first time, whose key a person is to accept
// (KrConnRunOpts::m_bAskNewHostKey), the key it offers named in it.
bool KrSftpIsFirstContact(const CStringW& sErr);

} // namespace NER

using NER::KrAddSftpFileSysMaker;
using NER::KrSftpIsFirstContact;
using NER::KrSftpOfferedHostKeyOf;
using NER::SftpAttrsToInfo;
using NER::SftpFileSys;
