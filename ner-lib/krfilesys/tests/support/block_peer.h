// An in-process stand-in for a remote file system of the own transfer protocol, for the tests of
// the block transfers and the resumable copy: a memory store that answers the three block verbs
// ("DownloadFileBlock", "UploadFileBlock-CompareCRC", "UploadFileBlock-SendBlocks") as the server
// does, and the pipelined halves of the handle operations (ReadBufReq/Resp, WriteBufPosnReq/Resp,
// WriteBufReq/Resp) and of the verbs (SendRecvKrtpReq/Resp).
//
// Like a real connection it carries one queue of replies in the order of the requests: a reply
// taken by the wrong kind of call fails with code 9 "reply out of order", so a routine that
// loses step with its requests is caught. The download's file is the handle number 0, as on the
// server. A test may change the store before an answer is made (a source that changes in the
// middle) and rewrite an answer (a hostile peer).
//
// Threads: one test thread.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/http/ner-httptxn.h"

namespace fstest {

class CBlockPeerFs : public MemFileSys {
public:
    // Properties 26 and 27 on, conveyor depth as given.
    explicit CBlockPeerFs(int depth = 0, MemConfig config = MemConfig());

    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    void Disconnect() override;

    bool ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                    CStringW& sErr) override;
    bool ReadBufReq(DWORD64 h, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufResp(void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool WriteBufPosnReq(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD& eErr,
                         CStringW& sErr) override;
    bool WriteBufPosnResp(DWORD& eErr, CStringW& sErr) override;
    bool WriteBufReq(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool WriteBufResp(DWORD& eErr, CStringW& sErr) override;
    bool SendRecvKrtpReqResp(NER::NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                             CStringW& sErr) override;
    bool SendRecvKrtpReq(NER::NerHttpTxn& txn, const CStringA& sVerbA, const CStringW& sPath, DWORD& eErr,
                         CStringW& sErr) override;
    bool SendRecvKrtpResp(NER::NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) override;

    // Before the nth answer of a verb is made (counted from 1 per verb).
    std::function<void(const std::string& verb, int n)> m_beforeAnswer;
    // Rewrites the nth answer of a verb.
    std::function<void(const std::string& verb, int n, std::string& answer)> m_tamper;
    // What the block verbs moved: data bytes sent back or received, pieces kept.
    long long m_dataBytes = 0;
    int m_requests = 0;
    int m_maxOutstanding = 0; // the most replies that were waiting at once

private:
    struct Reply {
        enum Kind { Verb, Read, Write } kind = Verb;
        bool ok = true;
        DWORD code = 0;
        CStringW text;
        std::string body;
        CStringA verb;
    };
    bool Queue(Reply reply);
    bool Take(Reply::Kind kind, Reply& reply, DWORD& eErr, CStringW& sErr);
    // The server's side of the verbs: false with a code and text for a request it refuses.
    bool Answer(const std::string& verb, const NER::NerHttpTxn& txn, std::string& answer, DWORD& eErr,
                CStringW& sErr);
    bool AnswerDownload(const std::string& body, std::string& answer, DWORD& eErr, CStringW& sErr);
    bool AnswerCompare(const std::string& body, std::string& answer, DWORD& eErr, CStringW& sErr);
    bool AnswerSendBlocks(const std::string& body, bool bOneFile, DWORD& eErr, CStringW& sErr);

    std::deque<Reply> m_replies;
    std::map<std::string, int> m_verbCounts;
    bool m_bDownloadHandle = false;
};

} // namespace fstest
