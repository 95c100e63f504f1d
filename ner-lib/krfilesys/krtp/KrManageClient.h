// KrManageClient: the local programs' side of the Manage API of this computer's kr-server. It
// speaks plain HTTP to 127.0.0.1 on the server's Manage port (KrtpManagePort of the local
// server settings, 33334 unless they say otherwise) and answers the server's Digest challenge
// with the account given to Connect. No proxy is ever used: the server is on this computer.
//
// Calling order: Connect, any number of requests on the open connection, Disconnect (or the
// end of the object). A second Connect closes the first connection.
//
// Threads: one client belongs to one caller and is used from one thread at a time.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-params.h"
#include "platform/types.h"

namespace NER {

class NerFileServerSettings;

constexpr int32_t kKrManageDefaultPort = 33334;

class KrManageClient {
public:
    KrManageClient() = default;
    ~KrManageClient() { Disconnect(); }
    KrManageClient(const KrManageClient&) = delete;
    KrManageClient& operator=(const KrManageClient&) = delete;

    bool Connect(const CStringW& sUserId, const CStringW& sPassword, DWORD& eErr, CStringW& sErr);
    void Disconnect();
    // A success status and a non-empty "Server" header; else "Server version incorrect".
    bool GetStatus(DWORD& eErr, CStringW& sErr);
    // The settings as settings.tix holds them, and the system user whose job runner is to be
    // refreshed (empty: every one); the server saves them and restarts.
    bool ChangeServerSettings(const NerFileServerSettings& settings, const CStringW& sSysUser, DWORD& eErr,
                              CStringW& sErr);
    // The server starts the computer's power-off.
    bool ShutdownComputer(DWORD& eErr, CStringW& sErr);

    bool IsConnected() const { return m_bConnected; }
    // The port Connect uses: the local server settings' Manage port.
    static int32_t LocalManagePort();

private:
    bool Run(NerHttpTxn& txn, bool bServerError, DWORD& eErr, CStringW& sErr);

    NerHttpConnParams m_params;
    NerHttpConnection m_conn;
    bool m_bConnected = false;
};

} // namespace NER

using NER::kKrManageDefaultPort;
using NER::KrManageClient;
