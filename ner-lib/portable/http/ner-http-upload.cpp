// Request bodies after the head: pieces from memory, texts and local files, in chunked coding
// when the body's length is -2, and the end of the body.
#include "portable/http/ner-http-connection.h"

#include "portable/http/ner-http-curl.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"

namespace NER {

namespace {

// Pieces of a file upload: they bound its memory and how often it can be stopped.
constexpr DWORD kFilePiece = 32768;

} // namespace

bool NerHttpConnection::SendBodyBuf(CNerInternetHandle& hRequest, NerHttpTxn& txn, const void* pData,
                                    uint32_t count, DWORD& eErr, CStringW& sErr) {
    if (m_bUseWinInet)
        return NerCurlSendBody(*this, hRequest, txn, pData, count, eErr, sErr);
    const bool ok = txn.m_n64ReqBodyLen == -2 ? m_sock.SendChunk(pData, count, eErr, sErr)
                                              : m_sock.SendData(pData, count, eErr, sErr);
    if (!ok)
        return false;
    txn.m_n64UploadedLen += count;
    return true;
}

bool NerHttpConnection::SendBodyString(CNerInternetHandle& hRequest, NerHttpTxn& txn, const CStringA& sText,
                                       DWORD& eErr, CStringW& sErr) {
    return SendBodyBuf(hRequest, txn, sText.GetString(), static_cast<uint32_t>(sText.GetLength()), eErr,
                       sErr);
}

bool NerHttpConnection::SendBodyFile(CNerInternetHandle& hRequest, NerHttpTxn& txn, const CStringW& sPath,
                                     DWORD& eErr, CStringW& sErr) {
    CNerFile file;
    if (!file.OpenRead(sPath, eErr, sErr)) {
        sErr.Insert(0, u"cannot open file to read: ");
        return false;
    }
    BYTE buffer[kFilePiece];
    for (;;) {
        DWORD read = 0;
        if (!file.Read(buffer, kFilePiece, read, eErr, sErr)) {
            sErr.Insert(0, u"cannot read file: ");
            return false;
        }
        if (read == 0)
            return true;
        if (!SendBodyBuf(hRequest, txn, buffer, read, eErr, sErr)) {
            sErr.Insert(0, u"cannot write file: ");
            return false;
        }
    }
}

bool NerHttpConnection::EndBodySend(CNerInternetHandle& hRequest, NerHttpTxn& txn, DWORD& eErr,
                                    CStringW& sErr) {
    if (m_bUseWinInet)
        return true;
    if (txn.m_n64ReqBodyLen == -2 && !m_sock.SendChunk(nullptr, 0, eErr, sErr)) {
        sErr.Insert(0, u"Cannot write chunk: ");
        return false;
    }
    if (!m_sock.Flush(eErr, sErr)) {
        sErr.Insert(0, u"Cannot flush chunk: ");
        return false;
    }
    return true;
}

} // namespace NER
