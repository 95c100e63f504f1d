// FtpFileSysNerSock: the file system of "ftp://" and "ftps://" sides. One control connection
// (the base's NerHttpConnection, used as a plain byte stream, TLS after "AUTH TLS" or from the
// first byte in implicit mode) and one data connection per transfer or listing.
//
// What a connection learns about its server (FEAT, broken MLSD, CWD that succeeds on a file,
// single-item listings that lie) is kept in m_caps; a refusal switches a flag off for the rest
// of the connection, and the automatic reconnects of SendCommReadResp keep the record.
//
// Peers are not trusted with addresses: a passive data connection goes to the control
// connection's peer whatever address PASV names (only through a proxy, where the peer is not
// known, is the PASV address used), and an active one is taken only from that peer.
//
// Nor with names and sizes: a listed name that is no single item of its folder ("../x", "a/b",
// "x\0y") refuses the listing with KrCheckListedName's text, never becomes another name (only
// MLST, which answers with the item's path, is reduced to its last component before the check);
// a listing that holds more than m_nMaxListingBytes (its records counted by the memory they
// take, the lines that make none by their bytes) fails; and a download ends at the size the listing
// gave or fails (m_bListedSizeExact), its end read from the server before the bytes count as
// whole.
//
// Threads: one thread at a time, as every file system; AbortPendingIo only closes the sockets.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include "krfilesys/core/KrInetFileSys.h"
#include "portable/collections/ner-list.h"

namespace NER {

struct FtpCaps {
    bool m_bRenameDeletesTarget = false;
    bool m_bWindowsServer = false;
    bool m_bHas_MDTM_get = false;
    bool m_bHas_MDTM_set = false;
    bool m_bHas_MFMT_set = false;
    bool m_bHas_MLST = false;
    // SIZE offered in FEAT, and not yet answered with something that is no size.
    bool m_bHas_SIZE = false;
    bool m_bCdTestDone = false;
    bool m_bCdTestUnreliable = false;
    // The server made data connections new sessions where the control connection's was
    // offered: they go on unresumed from then on.
    bool m_bDataTlsNotResumed = false;
    // Whether a copy's own record of what it made (size sent, time set) agrees with what the
    // server then lists: 0 not yet compared, 1 agrees, -1 differs (never used again).
    int m_nOwnRecordAgrees = 0;
    bool m_bListOneTested[4] = {false, false, false, false};
    bool m_bListOneBroken[4] = {false, false, false, false};
};

// The most memory a listing read from a server may hold, as the own protocol's client bounds a
// reply.
constexpr int64_t kFtpMaxListingBytes = 256 * 1024 * 1024;

// The transfer that a data connection carries, for what its end may assume.
enum class FtpTransferKind { None, Download, Upload, Listing };

class FtpFileSysNerSock : public KrInetFileSys {
public:
    FtpFileSysNerSock();
    ~FtpFileSysNerSock() override;
    FtpFileSysNerSock(const FtpFileSysNerSock&) = delete;
    FtpFileSysNerSock& operator=(const FtpFileSysNerSock&) = delete;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    uint16_t GetDefaultPort() override { return 21; }

    void Disconnect() override;
    // An empty URL reconnects with the record and settings already held (SendCommReadResp).
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    void AbortPendingIo() override;

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool IsFolder(const CStringW& sPath, bool& bIsFolder, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;

    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;

    // --- the control channel ------------------------------------------------------------------

    // One command and its reply, reconnecting (and restoring the folder and m_caps) after a
    // lost connection; true with whatever reply came, the caller judges the code. With
    // pbReplyLost, a command whose reply the lost connection took is not sent again: the call
    // reconnects and returns true with *pbReplyLost set (nCode 0), for the caller to find out
    // from the server whether it ran.
    bool SendCommReadResp(const CStringA& sCommand, int& nCode, CStringA& sReply, DWORD& eErr, CStringW& sErr,
                          bool* pbReplyLost = nullptr);
    // One command and its reply on the present connection, no reconnect.
    bool SendCommandReadReply(const CStringA& sCommand, int& nCode, CStringA& sReply, DWORD& eErr,
                              CStringW& sErr);
    bool SendCommand(const CStringA& sCommand, DWORD& eErr, CStringW& sErr);
    bool ReadReply(int& nCode, CStringA& sReply, DWORD& eErr, CStringW& sErr);
    // CWD unless the folder is current and was entered less than two minutes ago.
    bool ChangeDir(const CStringW& sFolder, DWORD& eErr, CStringW& sErr);
    bool SendCwd(const CStringW& sFolder, DWORD& eErr, CStringW& sErr);
    // Splits a full server path into parent and name and makes the parent current.
    bool ChangeDirToParent(const CStringW& sPath, CStringW& sName, CStringW& sParent, DWORD& eErr,
                           CStringW& sErr);

    // --- data connections -----------------------------------------------------------------------

    // Opens the data connection and starts the command on it (125 or 150 answered).
    bool DownUpLoadFileStart(const CStringA& sCommand, FtpTransferKind kind, DWORD& eErr, CStringW& sErr);
    // Closes the data connection and reads the final reply.
    bool EndTransfer(DWORD& eErr, CStringW& sErr);

    // --- listings and items -----------------------------------------------------------------------

    bool ListFolder(const CStringW& sHostPath, bool bSingleItem, CNerList<NerFileInfo>& items, DWORD& eErr,
                    CStringW& sErr);
    bool ListOneItem(const CStringW& sName, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    // One listing line into an item, or bSkip for a line that names no usable item.
    bool ParseListLine(const CStringA& sLine, bool bMlsd, bool& bSkip, NerFileInfo& info, DWORD& eErr,
                       CStringW& sErr);
    // bPathGiven: the line names the item by its path (MLST), of which its last component is
    // the name; an MLSD line names it by its name alone.
    bool ParseMlstFacts(const CStringA& sLine, NerFileInfo& info, bool& bSkip, DWORD& eErr, CStringW& sErr,
                        bool bPathGiven = false);
    bool GetFileModTimeFtp(const CStringW& sHostPath, DWORD& nTime, DWORD& eErr, CStringW& sErr);
    bool GetMdtm(const CStringW& sName, DWORD& nTime, DWORD& eErr, CStringW& sErr);
    // A file described by SIZE and MDTM in its parent: bAnswered with the item filled, or clear
    // where the server refused or answered something unreadable (the caller lists instead);
    // false only for a failure that ends the look-up.
    bool GetInfoBySizeTime(const CStringW& sHostPath, NerFileInfo& info, bool& bAnswered, DWORD& eErr,
                           CStringW& sErr);

    // A path below the root that names no "." or ".." component: no operation leaves the root.
    bool CheckPath(const CStringW& sPath, DWORD& eErr, CStringW& sErr) const;
    // A name or path in the connection's encoding, and a name from the server back to text.
    CStringA ToServer(const CStringW& sText) const;
    bool FromServer(const CStringA& sBytes, CStringW& sText, DWORD& eErr, CStringW& sErr) const;

    CStringW m_sCurrHostDir;
    bool m_bInIsFolder = false;
    bool m_bSecureDataConn = false;
    bool m_bControlSecure = false;
    bool m_bControlSessionSpent = false; // a data connection resumed the TLS 1.3 session
    NerHttpConnection m_dataConn;
    int m_nLastTransferReply = 0;
    int64_t m_tLastCwd = 0;
    FtpCaps m_caps;
    CStringW m_sWelcome;
    CStringW m_sServerInfo;
    CStringW m_sHomeFolder;
    bool m_bConnectedOnce = false;
    // The C clock of the CWD cache; tests move it.
    int64_t (*m_pNow)() = nullptr;
    // How long an active data connection may take to come in, in seconds.
    int m_nAcceptWaitSec = 30;
    // The bytes a listing may hold; tests lower it.
    int64_t m_nMaxListingBytes = kFtpMaxListingBytes;

private:
    KrConnectInfo m_storedConn; // the record of the last explicit Connect
    ICopyProgress* m_pStoredProgress = nullptr;
    FtpTransferKind m_transfer = FtpTransferKind::None;
    ULONGLONG m_nOpenSize = 0; // the size given at open, ~0 when unknown
    bool m_bDownloadEnded = false; // the data connection closed and the server's verdict was good
    bool m_bNameRefused = false;   // the last line parsed named an item that is no child name
    CStringW m_sTransferHostPath;

    std::unique_ptr<FtpFileSysNerSock> m_pSide; // for looks while a transfer is open

    // The file this connection last uploaded, as it made it: the bytes the server took and,
    // once set, the time; moved with a rename, dropped by any other change. A look at it
    // right after answers from here where the server's listings are known to agree.
    struct OwnRecord {
        CStringW sPath;
        LONGLONG nSize = -1;
        DWORD nTime = 0;
        bool bTimeSet = false;
    };
    OwnRecord m_own;
    bool OwnRecordUsable() const;
    bool AnswerFromOwnRecord(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    bool GetInfoFromServer(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr);

    int64_t Now() const;
    // A client TLS session on a socket of this connection: its trust, and the context that keeps
    // sessions resumable for the data connections.
    bool StartTls(NerSocket& sock, int flags, DWORD& eErr, CStringW& sErr);
    // What the control connection's TLS start adds to its flags.
    int ControlTlsFlags() const;
    FtpFileSysNerSock* SideConnection(DWORD& eErr, CStringW& sErr);
    bool Login(DWORD& eErr, CStringW& sErr);
    bool DiscoverFeatures(DWORD& eErr, CStringW& sErr);
    bool SecureDataChannel(DWORD& eErr, CStringW& sErr);
    bool OpenPassive(const CStringA& sCommand, bool& bRetry, DWORD& eErr, CStringW& sErr);
    bool OpenActive(const CStringA& sCommand, bool& bRetry, DWORD& eErr, CStringW& sErr);
    // After the control connection was lost at the end of a passive transfer.
    bool JudgeLostEnd(const CStringW& sLost, DWORD& eErr, CStringW& sErr);
    bool ReadListing(bool bMlsd, bool bSingleItem, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    bool ListFolderOnce(const CStringW& sHostPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    bool ListSingle(const CStringW& sHostPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    bool MdtmPass(const CStringW& sHostPath, bool bSingleItem, CNerList<NerFileInfo>& items, DWORD& eErr,
                  CStringW& sErr);
    bool GetInfoSlow(const CStringW& sHostPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    // RNFR and RNTO of two paths of the side. An RNTO whose reply was lost is not sent blindly
    // again: where both names are there, the source's earlier description tells a rename that
    // did not run from a new item under the old name.
    bool RenameOnce(const CStringW& sFrom, const CStringW& sTo, int& nCode, CStringA& sReply, DWORD& eErr,
                    CStringW& sErr);
    bool MoveFileOnServer(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool SetModTimeOnServer(const CStringW& sPath, DWORD nModTime, DWORD& eErr, CStringW& sErr);
    // What the server's state shows of a change whose reply was lost.
    enum class ChangeSeen { Done, NotDone, Unclear };
    // A look at the server after such a loss: false only where the look itself failed; sSeen
    // says what it found, for the note or the error.
    using ChangeLook = std::function<bool(ChangeSeen& seen, CStringW& sSeen, DWORD& eErr, CStringW& sErr)>;
    // A command that changes the server: where its reply is lost, the look decides whether it
    // ran (success, reported as code 250), did not (sent once more) or cannot be told (an error).
    bool SendChange(const CStringA& sCommand, const ChangeLook& look, int& nCode, CStringA& sReply,
                    DWORD& eErr, CStringW& sErr);
    // Whether an item is at a path of the side, as the server describes it.
    bool LookAt(const CStringW& sPath, bool& bThere, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    // The item at a path in one or two commands (MLST, or SIZE and MDTM), to tell later whether
    // what is there is still the same item; bKnown clear where the server described it neither way.
    bool QuickLook(const CStringW& sPath, NerFileInfo& info, bool& bKnown, DWORD& eErr, CStringW& sErr);
    bool SimpleCommand(const char* verb, const CStringW& sHostPath, const ChangeLook& look, DWORD& eErr,
                       CStringW& sErr);
};

// The item a LIST line names, as the line parser gives it.
struct FtpListResult {
    const char* name = nullptr;
    int nameLength = 0;
    bool mayBeFolder = false;
    bool mayBeFile = false;
    int64_t size = 0;
    int64_t time = 0;
};

// One LIST line (without its line end) in the EPLF, UNIX, VMS or MS-DOS layout: false for a
// line it does not recognise, or whose date, clock time or size is out of range.
bool FtpParseListLine(FtpListResult& result, const char* line, int length);
// Seconds since 1970 of a date (month 0-11) read as UTC; false for a date out of range.
bool FtpListDateSeconds(int64_t year, int month, int64_t day, int64_t& seconds);
// The date of month and day in the year that puts it less than 350 days before now.
int64_t FtpListGuessYear(int month, int day, int64_t now);
// A three-letter month name in any case, 0-11, or -1.
int FtpListMonth(const char* text, int length);
// "YYYYMMDDHHMMSS" (anything after it ignored) as seconds since 1970 UTC.
bool FtpParseTime(const CStringA& sText, DWORD& nTime, CStringW& sErr);

// The number of a "213" reply to SIZE: digits alone, blanks around them allowed.
bool FtpParseSizeReply(const CStringA& sReply, LONGLONG& nSize);

// A reply text for an error text or a note: UTF-8 when it is valid, else Windows-1252.
CStringW FtpReplyText(const CStringA& bytes);

struct KrFsPrototypeMakers;
// Puts the maker of the ftp:// and ftps:// prototype into the list's makers.
void KrAddFtpFileSysMaker(KrFsPrototypeMakers& makers);

} // namespace NER

using NER::FtpFileSysNerSock;
using NER::FtpListResult;
using NER::FtpParseListLine;
using NER::FtpParseTime;
using NER::KrAddFtpFileSysMaker;
