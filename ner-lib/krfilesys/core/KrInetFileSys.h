// KrInetFileSys: the base of the file systems that reach their storage over the network (the own
// transfer protocol, FTP, SFTP, WebDAV and the cloud stores). What they share:
// - the connect preamble InitFromConnectInfo, which turns a side's URL and connection record
//   into host, port, TLS flag, credentials, server URL and root path;
// - the server URL text GetServerUrl;
// - the retry wait m_retry, through which every network operation of a backend waits and
//   decides whether to try again after a connection failure (BeginOperation starts a period),
//   with option 141 allowing the retries;
// - the HTTP connection parameters, the HTTP connection (portable/http), its current request
//   handle and transaction, over which the backends send their requests, and the plain body
//   transfers: a backend opens the request (the transaction's head sent, a streamed body of
//   kind 2, or the response head received with its body left on the connection), then the
//   pieces go through UploadBuf or DownloadBuf and the request ends with CloseUpload or
//   CloseDownload. Each piece counts into the transferred bytes and restarts the retry clock.
//
// Threads: one thread at a time, as every file system; the retry wait has no lock of its own.
#pragma once

#include <cstdint>

#include "krfilesys/core/InetRetryWait.h"
#include "krfilesys/core/KrFileSys.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-params.h"

namespace NER {

class KrInetFileSys : public KrFileSys {
public:
    KrInetFileSys();
    ~KrInetFileSys() override;

    // Option 141 allows the retries after connection failures (m_bReconnect); every other id
    // is ignored.
    void SetOptionInt(int id, int nValue) override;
    void SetOptionBool(int id, bool bValue) override;
    // The connection closed, the parameters back to their defaults, no retries, the retry
    // time-out 90 s, the transfer state cleared; then the base.
    void Disconnect() override;
    // Closes the request handle and starts a retry period with the connection's retry time-out
    // and the progress sink.
    void BeginOperation() override;
    // The sink goes to the connection (and its socket) too.
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    // From another thread: wakes the request blocked on the connection's socket.
    void AbortPendingIo() override;
    // The connected socket (TLS state and buffers included) moves to the caller's object; the
    // connection is left without one. Always true.
    bool DetachSocketTo(NerSocket& target, DWORD& eErr, CStringW& sErr) override;

    // The next piece of the current request's body.
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    // bCommit ends the body and receives the response (a failure returns at once); without it
    // the upload is abandoned and the connection closed. Then the request is over.
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    // The next piece of the current response's body; nGot below nSize at its end.
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    // Ends the body's reception; bCommit false (a download given up) or a body not read to its
    // end closes the connection, so that the rest of the body never reads as the next reply.
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    // A transfer begins (on) or ends (off) for the sink: the HTTP client's byte reports are
    // switched and their count zeroed.
    void SetTransferReporting(bool bOn);
    // The protocol's default TCP port.
    virtual uint16_t GetDefaultPort() = 0;

    // The connect preamble over the file system's own connection record. The plain scheme (with
    // its default port) and the secure one are the schemes the backend accepts; either may be
    // empty. keepSchemeSlash keeps the "/" of a root path that ends in "://" or ":///". On
    // failure sErr says why ("Cannot parse URL ", "URL must have %S:// or %S:// prefix", "Host
    // Name cannot be empty", or the password's decryption text); no code is set, the caller
    // reports 6.
    bool InitFromConnectInfo(KrConnectInfo& conn, const CStringA& sPlainScheme, int nPlainPort,
                             const CStringA& sSecureScheme, int nSecurePort, bool bKeepSchemeSlash,
                             CStringW& sRootPath, CStringW& sErr);
    // The URL prefix, the host, and ":%d" with the port unless it is 0 or the default port.
    CStringW GetServerUrl();
    // The length check of the checksum text a backend put into a listed file's record, and the
    // stamp of the record's checksum kind: KrVerifyCheckSum (KrWholeFile.h) for this store.
    void VerifyCheckSum(NerFileInfo& info);

    NerHttpConnParams m_connParams;
    NerHttpConnection m_connection;
    CNerInternetHandle m_hRequest; // the current request's handle
    NerHttpTxn m_txn;              // the current request and its response
    CStringA m_sDownloadText;      // the content of a download the backend produces itself
    bool m_bReconnect = false;     // retries after connection failures are allowed
    CInetRetryWait m_retry;
    // The current transfer's state, kept by the backends between open, pieces and close.
    bool m_bDownloadInRanges = false;
    bool m_bUploadInParts = false;
    int32_t m_nPartNumber = 0;
    CStringW m_sTransferPath;

private:
    void DisconnectInet();
    // A new request begins for the sink's byte count.
    void MarkRequestBoundary();
};

} // namespace NER

using NER::KrInetFileSys;
