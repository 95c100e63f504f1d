// A fault-injecting file system for the tests of the copy and transfer routines: any file-system
// class (the memory store, the local file system) with chosen operations failing with chosen
// codes and texts at chosen calls. It counts the calls of every operation it watches, records
// the arguments the routines care about (the lengths announced to the opens, the paths of the
// moves and opens), and can run a test's hook at each call, so a test sees the attempts a routine
// made and what the store held at any step.
//
// Calls are counted from 1 for each operation name (the member function's name). A failure
// planned at call n fails that call only; one planned "from" n fails every call from n on. A
// failing call does not reach the wrapped class.
//
// Threads: one test thread, as every file system.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/system/ner-textconv.h"

namespace fstest {

template <class Base>
class CFaultInjectingFsT : public Base {
public:
    using Base::Base;

    // The nth call of op fails (n counted from the first call ever made).
    void FailCall(const std::string& op, int n, DWORD code, const char16_t* text) {
        m_plans[op].push_back(Plan{n, false, code, text});
    }
    // Every call of op from the nth on fails.
    void FailFrom(const std::string& op, int n, DWORD code, const char16_t* text) {
        m_plans[op].push_back(Plan{n, true, code, text});
    }
    void ClearFaults() { m_plans.clear(); }
    int Count(const std::string& op) const {
        auto it = m_counts.find(op);
        return it == m_counts.end() ? 0 : it->second;
    }
    // Each watched call, before it runs (the op name and the call's number).
    std::function<void(const std::string& op, int n)> m_onCall;

    // What the routines handed over.
    std::vector<ULONGLONG> m_downloadLengths; // OpenDownload's expected length, per call
    std::vector<ULONGLONG> m_uploadLengths;   // OpenUpload's
    std::vector<std::string> m_uploadPaths;
    std::vector<std::pair<std::string, std::string>> m_moves; // MoveFile and MoveFolder
    std::vector<bool> m_uploadCounting;                       // the sink's byte flag at UploadBuf
    std::vector<bool> m_downloadCounting;                     // ... at DownloadBuf
    LONGLONG m_listedSizeDelta = 0;                           // added to the size GetInfo reports for a file
    bool m_bNoTransferInfo = false; // the opens fill no transfer record, as some backends do
    long long m_writtenBytes = 0;   // bytes handed to WriteBuf and WriteBufReq

    bool ListDir(const CStringW& p, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        return Hit("ListDir", eErr, sErr) && Base::ListDir(p, items, eErr, sErr);
    }
    bool GetInfo(const CStringW& p, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        if (!Hit("GetInfo", eErr, sErr) || !Base::GetInfo(p, info, eErr, sErr))
            return false;
        if (info.m_bFile && info.m_nSize >= 0)
            info.m_nSize += m_listedSizeDelta;
        return true;
    }
    bool DeleteFile(const CStringW& p, DWORD& eErr, CStringW& sErr) override {
        return Hit("DeleteFile", eErr, sErr) && Base::DeleteFile(p, eErr, sErr);
    }
    bool DeleteLink(const CStringW& p, DWORD& eErr, CStringW& sErr) override {
        return Hit("DeleteLink", eErr, sErr) && Base::DeleteLink(p, eErr, sErr);
    }
    bool MakeFolder(const CStringW& p, DWORD& eErr, CStringW& sErr) override {
        return Hit("MakeFolder", eErr, sErr) && Base::MakeFolder(p, eErr, sErr);
    }
    bool DeleteFolder(const CStringW& p, DWORD& eErr, CStringW& sErr) override {
        return Hit("DeleteFolder", eErr, sErr) && Base::DeleteFolder(p, eErr, sErr);
    }
    bool MoveFile(const CStringW& a, const CStringW& b, DWORD& eErr, CStringW& sErr) override {
        if (m_bInMoveFolder) // the wrapped class's folder move runs its file move
            return Base::MoveFile(a, b, eErr, sErr);
        m_moves.emplace_back(N(a), N(b));
        return Hit("MoveFile", eErr, sErr) && Base::MoveFile(a, b, eErr, sErr);
    }
    bool MoveFolder(const CStringW& a, const CStringW& b, DWORD& eErr, CStringW& sErr) override {
        m_moves.emplace_back(N(a), N(b));
        if (!Hit("MoveFolder", eErr, sErr))
            return false;
        m_bInMoveFolder = true;
        const bool ok = Base::MoveFolder(a, b, eErr, sErr);
        m_bInMoveFolder = false;
        return ok;
    }
    bool CopyFileFs(const CStringW& a, const CStringW& b, DWORD& eErr, CStringW& sErr) override {
        return Hit("CopyFileFs", eErr, sErr) && Base::CopyFileFs(a, b, eErr, sErr);
    }
    bool SetFileModTime(const CStringW& p, DWORD m, DWORD c, DWORD& eErr, CStringW& sErr) override {
        return Hit("SetFileModTime", eErr, sErr) && Base::SetFileModTime(p, m, c, eErr, sErr);
    }
    bool OpenUpload(const CStringW& p, ULONGLONG n, DWORD& eErr, CStringW& sErr) override {
        m_uploadLengths.push_back(n);
        m_uploadPaths.push_back(N(p));
        return Hit("OpenUpload", eErr, sErr) && Base::OpenUpload(p, n, eErr, sErr);
    }
    bool UploadBuf(const void* d, DWORD n, DWORD& eErr, CStringW& sErr) override {
        m_uploadCounting.push_back(this->GetProgress() && this->GetProgress()->m_bCountBytes.load());
        return Hit("UploadBuf", eErr, sErr) && Base::UploadBuf(d, n, eErr, sErr);
    }
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override {
        // The wrapped close always runs, so the transfer ends, as a backend's failed close does.
        const bool hit = Hit(bCommit ? "CloseUpload" : "AbandonUpload", eErr, sErr);
        DWORD e = 0;
        CStringW s;
        const bool ok = Base::CloseUpload(hit && bCommit, hit ? eErr : e, hit ? sErr : s);
        return hit && ok;
    }
    bool OpenDownload(const CStringW& p, ULONGLONG n, DWORD& eErr, CStringW& sErr) override {
        m_downloadLengths.push_back(n);
        if (!Hit("OpenDownload", eErr, sErr) || !Base::OpenDownload(p, n, eErr, sErr))
            return false;
        if (m_bNoTransferInfo)
            this->m_TransferInfo.Clear();
        return true;
    }
    bool DownloadBuf(void* b, DWORD n, DWORD& got, DWORD& eErr, CStringW& sErr) override {
        m_downloadCounting.push_back(this->GetProgress() && this->GetProgress()->m_bCountBytes.load());
        return Hit("DownloadBuf", eErr, sErr) && Base::DownloadBuf(b, n, got, eErr, sErr);
    }
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override {
        const bool hit = Hit(bCommit ? "CloseDownload" : "AbandonDownload", eErr, sErr);
        DWORD e = 0;
        CStringW s;
        const bool ok = Base::CloseDownload(bCommit, hit ? eErr : e, hit ? sErr : s);
        return hit && ok;
    }
    bool OpenFile(DWORD64 h, const CStringW& p, DWORD mode, DWORD& eErr, CStringW& sErr) override {
        return Hit("OpenFile", eErr, sErr) && Base::OpenFile(h, p, mode, eErr, sErr);
    }
    bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) override {
        const bool hit = Hit("CloseFile", eErr, sErr);
        DWORD e = 0;
        CStringW s;
        const bool ok = Base::CloseFile(h, hit ? eErr : e, hit ? sErr : s);
        return hit && ok;
    }
    bool SetFilePosn(DWORD64 h, LONGLONG n, DWORD& eErr, CStringW& sErr) override {
        return Hit("SetFilePosn", eErr, sErr) && Base::SetFilePosn(h, n, eErr, sErr);
    }
    bool SetFileLength(DWORD64 h, LONGLONG n, DWORD& eErr, CStringW& sErr) override {
        return Hit("SetFileLength", eErr, sErr) && Base::SetFileLength(h, n, eErr, sErr);
    }
    bool ReadBuf(DWORD64 h, void* b, DWORD n, DWORD& got, DWORD& eErr, CStringW& sErr) override {
        return Hit("ReadBuf", eErr, sErr) && Base::ReadBuf(h, b, n, got, eErr, sErr);
    }
    bool WriteBuf(DWORD64 h, const void* d, DWORD n, DWORD& eErr, CStringW& sErr) override {
        if (!Hit("WriteBuf", eErr, sErr))
            return false;
        m_writtenBytes += n;
        return Base::WriteBuf(h, d, n, eErr, sErr);
    }
    bool WriteBufReq(DWORD64 h, const void* d, DWORD n, DWORD& eErr, CStringW& sErr) override {
        if (!Hit("WriteBufReq", eErr, sErr))
            return false;
        m_writtenBytes += n;
        return Base::WriteBufReq(h, d, n, eErr, sErr);
    }
    bool ReadBufCrc(DWORD64 h, CStringA& crc, DWORD n, DWORD& got, DWORD& eErr, CStringW& sErr) override {
        return Hit("ReadBufCrc", eErr, sErr) && Base::ReadBufCrc(h, crc, n, got, eErr, sErr);
    }

protected:
    // Counts the call and fails it when a plan says so.
    bool Hit(const std::string& op, DWORD& eErr, CStringW& sErr) {
        const int n = ++m_counts[op];
        if (m_onCall)
            m_onCall(op, n);
        auto it = m_plans.find(op);
        if (it == m_plans.end())
            return true;
        for (const Plan& p : it->second) {
            if (n == p.n || (p.from && n >= p.n)) {
                eErr = p.code;
                sErr = p.text.c_str();
                return false;
            }
        }
        return true;
    }
    static std::string N(const CStringW& s) { return NER::NerWideToUtf8(s).GetString(); }

private:
    struct Plan {
        int n;
        bool from;
        DWORD code;
        std::u16string text;
    };
    std::map<std::string, std::vector<Plan>> m_plans;
    std::map<std::string, int> m_counts;
    bool m_bInMoveFolder = false;
};

} // namespace fstest
