// A server tree for the tests of the socket servers: an accept server whose connections answer
// a few paths with NerServerTxn, a log sink that keeps every message of the tree, and the
// counts of the process's threads and descriptors.
//
// Paths: "/hello" (200, "hello"), "/echo" (reads the body, answers its length and MD5),
// "/refuse" (403 without reading the body), "/inject" (a reason text and a header value with
// CR LF), "/peer" (the peer address and the address the log names), "/stream" (a chunked body
// the handler sends itself); anything else is 404. A body that fails its checksum is refused
// with 400 and its kind.
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-textconv.h"

namespace servertest {

// Every message of a tree, with its level.
class LogSink {
public:
    void Attach(NerServerTreeRoot& root) {
        root.m_logCallback = [this](int level, const CStringA& text) { Add(level, text); };
    }
    void Add(int level, const CStringA& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(level, std::string(text.GetString()));
    }
    // Lines that hold the part (at that level, or any level for -1).
    size_t Count(const std::string& part, int level = -1) {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t n = 0;
        for (const auto& [lineLevel, line] : m_lines)
            if (line.find(part) != std::string::npos && (level < 0 || lineLevel == level))
                ++n;
        return n;
    }
    std::string Find(const std::string& part) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& entry : m_lines)
            if (entry.second.find(part) != std::string::npos)
                return entry.second;
        return std::string();
    }
    std::string All() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string all;
        for (const auto& [level, line] : m_lines)
            all += std::to_string(level) + " " + line + "\n";
        return all;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_lines;
};

// What the connections of one accept server share with the test.
struct Options {
    bool deferContinue = false;
    CStringA serverId;
    std::atomic<int> requests{0};
};

class Connection : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        auto* options = static_cast<Options*>(m_pUserContext);
        NerServerTxn txn;
        for (;;) {
            if (GetServerTreeRoot()->CheckStop(eErr, sErr))
                return false;
            txn.Reset();
            txn.m_pProgress = GetServerTreeRoot();
            txn.m_bDeferContinue = options != nullptr && options->deferContinue;
            bool end = false;
            if (!txn.RecvRequest(*m_pSocket, end, eErr, sErr)) {
                if (eErr == 4 && m_pSocket->IsConnected()) {
                    Refuse(txn, 400, eErr, sErr);
                    DWORD e = 0;
                    CStringW s;
                    txn.SendResponse(*m_pSocket, e, s);
                }
                return false;
            }
            if (end)
                return true;
            if (options != nullptr) {
                ++options->requests;
                txn.m_sServerId = options->serverId;
            }
            if (!Handle(txn, eErr, sErr))
                return false;
            if (txn.m_bCloseRequested)
                return true;
        }
    }

private:
    static void Refuse(NerServerTxn& txn, int32_t status, DWORD eKind, const CStringW& text) {
        txn.m_nStatus = status;
        txn.m_eErrKind = eKind;
        txn.m_sStatusText = NER::NerWideToUtf8(text);
        txn.m_sRespBody = "refused";
    }

    bool Handle(NerServerTxn& txn, DWORD& eErr, CStringW& sErr) {
        const CStringA uri = txn.m_sUri;
        txn.m_nStatus = 200;
        if (uri == "/hello") {
            txn.m_sRespBody = "hello";
            txn.AddHeader("x-test", "1");
        } else if (uri == "/echo") {
            if (!txn.RecvBody(*m_pSocket, eErr, sErr)) {
                if (eErr != 4 || !m_pSocket->IsConnected())
                    return false;
                Refuse(txn, 400, eErr, sErr);
                txn.SendResponse(*m_pSocket, eErr, sErr);
                return false;
            }
            txn.m_sRespBody.Format("len=%d md5=%s", txn.m_sBody.GetLength(), NerMd5Hex(txn.m_sBody));
        } else if (uri == "/refuse") {
            txn.m_nStatus = 403;
            txn.m_eErrKind = 2;
            txn.m_sStatusText = "No access";
            txn.m_sRespBody = "no";
        } else if (uri == "/inject") {
            txn.m_nStatus = 404;
            txn.m_eErrKind = 6;
            txn.m_sStatusText = "bad\r\nset-cookie: evil=1";
            txn.AddHeader("x-name", "a\r\nx-evil: 1");
            txn.m_sRespBody = "none";
        } else if (uri == "/peer") {
            txn.m_sRespBody = txn.m_sPeerAddress + " " + txn.GetLoggedPeer();
        } else if (uri == "/stream") {
            txn.m_nBodyMode = 2;
            txn.m_n64RespLen = -2;
            if (!txn.SendResponse(*m_pSocket, eErr, sErr))
                return false;
            for (const char* piece : {"one ", "two ", "three"})
                if (!m_pSocket->SendChunk(piece, static_cast<uint32_t>(strlen(piece)), eErr, sErr))
                    return false;
            return m_pSocket->SendChunk(nullptr, 0, eErr, sErr) && m_pSocket->Flush(eErr, sErr);
        } else {
            txn.m_nStatus = 404;
            txn.m_sRespBody = "not here";
        }
        return txn.SendResponse(*m_pSocket, eErr, sErr);
    }
};

class AcceptServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        auto* connection = new Connection(m_sName + "-conn", this);
        connection->m_pSslParams = m_pSslParams;
        connection->m_pUserContext = m_pUserContext;
        if (connection->Start(pSocket, eErr, sErr))
            return true;
        delete connection;
        return false;
    }
};

inline int CountEntries(const char* folder) {
    int n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++n;
        ::closedir(dir);
    }
    return n;
}

inline int ThreadCount() {
    return CountEntries("/proc/self/task");
}

// Open descriptors, less the one the count itself holds open.
inline int DescriptorCount() {
    return CountEntries("/proc/self/fd") - 1;
}

// The output (standard output and error) of a command line the test wrote itself.
inline std::string Run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

} // namespace servertest
