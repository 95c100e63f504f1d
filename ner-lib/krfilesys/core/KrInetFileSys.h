// KrInetFileSys: the base of the file systems that reach their storage over the network (the own
// transfer protocol, FTP, SFTP, WebDAV and the cloud stores). What they share:
// - the connect preamble InitFromConnectInfo, which turns a side's URL and connection record
//   into host, port, TLS flag, credentials, server URL and root path;
// - the server URL text GetServerUrl;
// - the retry wait m_retry, through which every network operation of a backend waits and
//   decides whether to try again after a connection failure (BeginOperation starts a period),
//   with option 141 allowing the retries;
// - the HTTP connection parameters and the HTTP connection (portable/http), over which the
//   backends send their requests and the plain body transfers run.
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
    // Starts a retry period with the connection's retry time-out and the progress sink.
    void BeginOperation() override;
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
    void* m_hRequest = nullptr; // the current request's handle, none when null
    CStringA m_sDownloadText;   // the content of a download the backend produces itself
    bool m_bReconnect = false;  // retries after connection failures are allowed
    CInetRetryWait m_retry;
    // The current transfer's state, kept by the backends between open, pieces and close.
    bool m_bDownloadInRanges = false;
    bool m_bUploadInParts = false;
    int32_t m_nPartNumber = 0;
    CStringW m_sTransferPath;

private:
    void DisconnectInet();
};

} // namespace NER

using NER::KrInetFileSys;
