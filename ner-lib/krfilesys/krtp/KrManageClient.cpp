#include "krfilesys/krtp/KrManageClient.h"

#include "krfilesys/krtp/NerFileServer.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

int32_t KrManageClient::LocalManagePort() {
    NerFileServer& model = KrFileServer();
    CNerLockGuard guard(&model.GetLock());
    const int32_t port = model.m_Settings.m_nKrtpManagePort;
    return port > 0 && port < 65536 ? port : kKrManageDefaultPort;
}

bool KrManageClient::Connect(const CStringW& sUserId, const CStringW& sPassword, DWORD& eErr,
                             CStringW& sErr) {
    Disconnect();
    m_params.m_sHostA = "127.0.0.1";
    m_params.m_nPort = LocalManagePort();
    m_params.m_bHttps = false;
    m_params.m_sUserId = sUserId;
    m_params.m_sPasswd = sPassword;
    // The server is on this computer: the program's proxy settings never apply.
    m_params.m_bUseProxy = false;
    m_params.m_sUrl.Empty();
    if (!m_conn.Connect(m_params, nullptr, eErr, sErr))
        return false;
    m_bConnected = true;
    return true;
}

void KrManageClient::Disconnect() {
    m_conn.Close(true);
    m_bConnected = false;
    m_params = NerHttpConnParams();
}

bool KrManageClient::Run(NerHttpTxn& txn, bool bServerError, DWORD& eErr, CStringW& sErr) {
    txn.m_sVerbA = "Manage";
    txn.m_sUriA = "/";
    txn.m_bFollowRedirects = false;
    if (NerHttpRunTxn(txn, m_conn, eErr, sErr))
        return true;
    if (bServerError)
        NerHttpApplyServerError(txn, eErr, sErr);
    return false;
}

bool KrManageClient::GetStatus(DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = "Manage-method: GetStatus\r\n";
    if (!Run(txn, false, eErr, sErr))
        return false;
    if (txn.m_sServerA.IsEmpty() && txn.GetRespHeader("server").IsEmpty()) {
        sErr = u"Server version incorrect";
        return false;
    }
    return true;
}

bool KrManageClient::ChangeServerSettings(const NerFileServerSettings& settings, const CStringW& sSysUser,
                                          DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    CNerStreamPtr out;
    NerOpenStringWriteStream(&txn.m_sReqBodyA, out);
    if (!settings.PutTix(*out, 0, eErr, sErr) || !out->Close(eErr, sErr))
        return false;
    txn.m_nBodyKind = 0;
    // A name with a line break would end the header early and start one of its own.
    CStringA user = NerWideToUtf8(sSysUser);
    user.Replace("\r", "_");
    user.Replace("\n", "_");
    txn.m_sReqHeadersA = "manage-method: ChangeServerSettings\r\nsys-user: " + user + "\r\n";
    return Run(txn, true, eErr, sErr);
}

bool KrManageClient::ShutdownComputer(DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = "Manage-method: ShutdownComputer\r\n";
    return Run(txn, true, eErr, sErr);
}

} // namespace NER
