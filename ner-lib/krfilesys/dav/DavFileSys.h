// DavFileSysNerSock: the file system of WebDAV servers ("http://" and "https://" URLs) on the
// program's own HTTP client. Everything about items comes from PROPFIND and its 207 multistatus
// replies (DavMultiStatusReader); changes are MOVE, COPY, DELETE, MKCOL and, on the system's own
// servers only, PROPPATCH of modification times; file bodies are streamed PUT and GET.
//
// Every request goes through DavRequest: the device headers, the retry rules (a lost connection
// and 429 wait through the retry state; codes 5, 10, 11, 13, 14 end at once), and the server's
// description and DAV header learnt from the first good replies.
//
// Names a server lists are its to choose: a child name that decodes to one holding "/" or to
// ".." never becomes a path (it is skipped with a warning). A replacing MOVE or COPY never
// deletes the target before the new item stands: a target in the way is moved aside first and
// moved back when the second attempt fails.
//
// Threads: one caller at a time, as every file system; AbortPendingIo may come from another.
#pragma once

#include <cstdint>
#include <memory>

#include "krfilesys/core/KrInetFileSys.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-expat.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddDavFileSysMaker(KrFsPrototypeMakers& makers);

// The reader of one multistatus reply: one NerFileInfo per response element, named by its
// decoded href path without a trailing "/".
class DavMultiStatusReader : public CExpatParserT<DavMultiStatusReader> {
public:
    DavMultiStatusReader();

    void OnStartElement(const char* name, const char** attributes);
    void OnEndElement(const char* name);
    void OnText(const CStringA& text);
    // Both quota values, when both were read as numbers.
    bool GetQuota(int64_t& nAvailable, int64_t& nUsed) const;

    // A reply read as it arrives: Begin before its first piece (a fresh parser, no quota, the
    // list to fill), then every piece, the last with bFinal. A piece Expat refuses fails with
    // code 9, the parser's text and a sample of the reply's start that shows what the server
    // sent instead; items read before it stay in the list.
    void Begin(CNerList<NerFileInfo>& items, bool bStrict);
    bool Feed(const char* pData, int nLength, bool bFinal, DWORD& eErr, CStringW& sErr);

    static constexpr uint32_t kInResponse = 1;
    static constexpr uint32_t kHasHref = 2;
    static constexpr uint32_t kLengthSeen = 8;
    static constexpr uint32_t kIsCollection = 16;

    CNerList<NerFileInfo>* m_pItems = nullptr; // not owned; set while a parse runs
    bool m_bStrict = false;                    // a file without a usable length is an error item
    NerFileInfo m_item;
    int64_t m_nQuotaAvailable = 0;
    int64_t m_nQuotaUsed = 0;
    uint32_t m_state = 0;
    CNerList<CStringA> m_propNames; // the properties named in the current propstat
    CStringA m_sSample;              // the reply's first bytes, for the error text
};

// Parses one whole reply body into the list: Begin and one final Feed.
bool DavParseMultiStatus(DavMultiStatusReader& reader, const CStringA& sBody, CNerList<NerFileInfo>& items,
                         bool bStrict, DWORD& eErr, CStringW& sErr);

class DavFileSysNerSock : public KrInetFileSys {
public:
    DavFileSysNerSock();
    ~DavFileSysNerSock() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    void Disconnect() override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    void AbortPendingIo() override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool IsFolder(const CStringW& sPath, bool& bIsFolder, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    uint16_t GetDefaultPort() override;

    // The one request routine of every WebDAV request.
    bool DavRequest(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // A request with an XML body or reply: the XML header lines added, the reply collected (left
    // on the connection for the caller with body mode 2). A reply too large for memory fails
    // with code 9.
    bool SendXmlRequest(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // The Destination header's value for a target path: scheme, host, the port when it is not
    // the scheme's default, the escaped full path.
    CStringA MakeDestinationUrl(const CStringW& sPath);
    // Scheme, host and the port off the scheme's default.
    CStringW ServerOrigin();
    // A request of that verb that may change the server drops what GET replies told of its files.
    void ForgetReadRecords(const CStringA& sVerb);

    bool m_bQuotaSupported = true;
    bool m_bOwnServer = false;
    int32_t m_nIisVersion = 0;
    bool m_bOfficeLive = false;
    CStringA m_sDavHeader;
    bool m_bConnectedOnce = false;
    bool m_bInTransfer = false;
    KrConnectInfo m_storedConn;
    std::unique_ptr<DavFileSysNerSock> m_pSide;

private:
    // A path with an empty, "." or ".." component is refused before anything is sent: the
    // server would resolve it, and it could name something outside the root.
    bool CheckPath(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // The connection of an open transfer carries nothing else until the transfer ends: looks
    // meanwhile go over a connection of their own.
    DavFileSysNerSock* SideConnection(DWORD& eErr, CStringW& sErr);
    bool IsEmptyFolder(const CStringW& sPath, bool& bEmpty, DWORD& eErr, CStringW& sErr);
    // The escaped request path of a full path, "/" added for a folder.
    CStringA RequestPath(const CStringW& sPath, bool bFolder);
    // MOVE or COPY of a file onto its target with "Overwrite: T"; a refusal of the replacing
    // kind moves the target aside, tries again, and puts the target back when that fails.
    bool ReplaceByRequest(const char* pszMethod, const CStringW& sFrom, const CStringW& sTo, bool bRetryOn412,
                          DWORD& eErr, CStringW& sErr);
    bool SendMoveOrCopy(const char* pszMethod, const CStringW& sFrom, const CStringW& sTo,
                        const char* pszExtra, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // PROPFIND, its multistatus read into the list as it arrives: what stays in memory is the
    // items, never the reply. A reply cut off is asked again under the retry rules; one past
    // the in-memory limit fails with code 9. The status is the last reply's.
    bool Propfind(const CStringW& sFullPath, bool bFolder, const char* pszDepth, const char* pszBody,
                  bool bStrict, DavMultiStatusReader& reader, CNerList<NerFileInfo>& items, uint32_t& nStatus,
                  DWORD& eErr, CStringW& sErr);
    // The streamed reply of a sent PROPFIND into the reader; false with bResend when the body
    // was cut and the retry rules allow another request.
    bool ReadMultiStatus(NerHttpTxn& txn, DavMultiStatusReader& reader, bool& bResend, DWORD& eErr,
                         CStringW& sErr);
};

} // namespace NER

using NER::DavFileSysNerSock;
using NER::DavMultiStatusReader;
using NER::DavParseMultiStatus;
