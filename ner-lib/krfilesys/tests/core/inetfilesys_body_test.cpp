// The plain body transfers of the network file systems' base against the HTTP stub: a streamed
// upload in pieces and a download in pieces over the base's connection, request handle and
// transaction, the byte counts, the kept-alive connection after a whole transfer, and the closed
// one after a transfer given up or a body left half read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "krfilesys/core/KrInetFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_util.h"

using httptest::Body;
using testutil::A;

namespace {

// gtest streams narrow text, so a wide error string is turned into UTF-8 before it is written to a
// failed assertion.
std::string S(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

// The base with the least a backend adds: its open operations start the request.
class BodyFs : public KrInetFileSys {
public:
    KrFileSys* NewInstance() override { return new BodyFs(); }
    bool GetFSpropBool(int) override { return false; }
    CStringW GetFsString(int id) override { return id == 1 ? CStringW(u"http") : CStringW(u"https"); }
    uint16_t GetDefaultPort() override { return 80; }
    // Connecting, listing, querying and deleting fail without filling in an error. The tests need
    // none of them, because the first open makes the connection through Ready.
    bool Connect(const KrConnectInfo&, ICopyProgress*, DWORD&, CStringW&) override { return false; }
    bool ListDir(const CStringW&, CNerList<NerFileInfo>&, DWORD&, CStringW&) override { return false; }
    bool GetInfo(const CStringW&, NerFileInfo&, DWORD&, CStringW&) override { return false; }
    bool DeleteFile(const CStringW&, DWORD&, CStringW&) override { return false; }

    // The path is the request target.
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override {
        if (!Ready(eErr, sErr))
            return false;
        // One transaction object serves each request in turn, so it is reset before the fields are
        // filled in; a reset after them would wipe the new request.
        m_txn.Reset();
        m_txn.m_sVerbA = "PUT";
        m_txn.m_sUriA = NerWideToUtf8(sPath);
        m_txn.m_nBodyKind = 2;
        // The length is declared before any of the body is sent, so a complete upload has to pass
        // exactly this many bytes to UploadBuf.
        m_txn.m_n64ReqBodyLen = static_cast<int64_t>(nLength);
        // This only sends the start of the request, since the body still has to follow in pieces.
        // OpenDownload has no body to send and can use SendRecv at once.
        return m_connection.SendRequest(m_hRequest, m_txn, eErr, sErr);
    }
    bool OpenDownload(const CStringW& sPath, ULONGLONG, DWORD& eErr, CStringW& sErr) override {
        if (!Ready(eErr, sErr))
            return false;
        m_txn.Reset();
        m_txn.m_sVerbA = "GET";
        m_txn.m_sUriA = NerWideToUtf8(sPath);
        m_txn.m_nRespBodyMode = 1;
        return m_connection.SendRecv(m_hRequest, m_txn, eErr, sErr);
    }

    // SetUp copies the stub's port here. It has to be set before the first open, because Ready
    // reads it when it connects.
    int m_nPort = 0;

private:
    // Connects only when the socket is not connected. That lets a second request share a kept
    // connection, and gives a new one to a request that follows a closed transfer.
    bool Ready(DWORD& eErr, CStringW& sErr) {
        if (m_connection.m_sock.IsConnected())
            return true;
        m_connParams.m_sHostA = "127.0.0.1";
        m_connParams.m_nPort = m_nPort;
        m_connParams.m_bUseProxy = false;
        return m_connection.Connect(m_connParams, m_pProgress, eErr, sErr);
    }
};

class InetBody : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_stub.Start({}, &error)) << error;
        m_fs.m_nPort = m_stub.Port();
        m_fs.SetProgress(&m_sink);
    }
    void TearDown() override { m_fs.SetProgress(nullptr); }

    // Drains the stub's pending output first, so lines already written by the server are counted
    // too. The output covers the whole test, so the result is a running total.
    int Count(const std::string& what) {
        m_stub.Drain();
        const std::string& out = m_stub.Output();
        int n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
            ++n;
        return n;
    }

    // Members are destroyed in reverse order, so the file system goes first, while the sink and
    // the server it uses still exist.
    httptest::HttpStub m_stub;
    ICopyProgress m_sink;
    BodyFs m_fs;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(InetBody, UploadInPiecesThenDownloadOnTheSameConnection) {
    const std::string data = Body(100000);
    ASSERT_TRUE(m_fs.OpenUpload(u"/echo", data.size(), m_eErr, m_sErr)) << S(m_sErr);
    // Switched off by hand so that the check after CloseUpload proves the close switched it on
    // again.
    m_sink.m_bReportSocketBytes = false;
    // 100000 bytes go out as three pieces of 30000 and a last one of 10000.
    for (size_t at = 0; at < data.size(); at += 30000) {
        const size_t n = std::min<size_t>(30000, data.size() - at);
        ASSERT_TRUE(m_fs.UploadBuf(data.data() + at, static_cast<DWORD>(n), m_eErr, m_sErr)) << S(m_sErr);
    }
    EXPECT_EQ(m_fs.m_nTransferDone, 100000);
    ASSERT_TRUE(m_fs.CloseUpload(true, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(m_sink.m_bReportSocketBytes) << "the request boundary is marked on the sink";
    EXPECT_EQ(m_sink.m_nSocketBytes, 0u);
    EXPECT_TRUE(m_fs.m_txn.m_sVerbA.IsEmpty()) << "the request is over";
    std::string md5 = A(NerMd5Hex(testutil::Bytes(data)));
    // The digest is compared as text with the stub's line, so its case has to match. The cast
    // matters because tolower is undefined for negative char values.
    for (char& c : md5)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(m_stub.WaitForLine("ECHOED PUT /echo 100000 " + md5)) << m_stub.Output();

    // OpenDownload above does not zero the count, and without this the 100000 uploaded bytes could
    // be added to the 70000 expected below.
    m_fs.m_nTransferDone = 0;
    ASSERT_TRUE(m_fs.OpenDownload(u"/bytes?n=70000", 0, m_eErr, m_sErr)) << S(m_sErr);
    std::string got;
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        ASSERT_TRUE(m_fs.DownloadBuf(buffer, sizeof buffer, n, m_eErr, m_sErr)) << S(m_sErr);
        got.append(buffer, n);
        // A piece shorter than the buffer marks the end of the body: 70000 bytes arrive as four
        // full pieces of 16384 and one of 4464.
        if (n < sizeof buffer)
            break;
    }
    EXPECT_EQ(got, Body(70000));
    EXPECT_EQ(m_fs.m_nTransferDone, 70000);
    ASSERT_TRUE(m_fs.CloseDownload(true, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(m_fs.m_connection.m_sock.IsConnected()) << "a whole transfer keeps the connection";
    // Upload and download together were accepted as a single connection.
    EXPECT_EQ(Count("ACCEPTED"), 1);
}

TEST_F(InetBody, ATransferGivenUpClosesTheConnection) {
    struct Case {
        const char* what;
        bool upload;
        bool commit;
    } const cases[] = {
        {"upload abandoned", true, false},
        {"download abandoned", false, false},
        // The rest of a body nobody read would be the next reply.
        {"download closed half read", false, true},
    };
    int accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[1000];
        DWORD n = 0;
        if (c.upload) {
            ASSERT_TRUE(m_fs.OpenUpload(u"/echo", 5000, m_eErr, m_sErr)) << S(m_sErr);
            // Only 1000 of the 5000 declared bytes are sent, so the request is still incomplete
            // when it is closed.
            ASSERT_TRUE(m_fs.UploadBuf(buffer, sizeof buffer, m_eErr, m_sErr)) << S(m_sErr);
            EXPECT_TRUE(m_fs.CloseUpload(c.commit, m_eErr, m_sErr)) << S(m_sErr);
        } else {
            ASSERT_TRUE(m_fs.OpenDownload(u"/bytes?n=50000", 0, m_eErr, m_sErr)) << S(m_sErr);
            ASSERT_TRUE(m_fs.DownloadBuf(buffer, sizeof buffer, n, m_eErr, m_sErr)) << S(m_sErr);
            EXPECT_EQ(n, sizeof buffer);
            EXPECT_TRUE(m_fs.CloseDownload(c.commit, m_eErr, m_sErr)) << S(m_sErr);
        }
        ++accepted;
        EXPECT_FALSE(m_fs.m_connection.m_sock.IsConnected());
        // The next request starts clean on a new connection.
        ASSERT_TRUE(m_fs.OpenDownload(u"/bytes?n=10", 0, m_eErr, m_sErr)) << S(m_sErr);
        ++accepted;
        ASSERT_TRUE(m_fs.DownloadBuf(buffer, sizeof buffer, n, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_EQ(std::string(buffer, n), Body(10));
        // Giving up this download closes the connection, so the next case has to open its own and
        // the accepted count rises by two per case, to 6 at the end.
        ASSERT_TRUE(m_fs.CloseDownload(false, m_eErr, m_sErr));
        EXPECT_EQ(Count("ACCEPTED"), accepted);
    }
}

TEST_F(InetBody, DetachAndDisconnect) {
    ASSERT_TRUE(m_fs.OpenDownload(u"/bytes?n=10", 0, m_eErr, m_sErr)) << S(m_sErr);
    char buffer[64];
    DWORD n = 0;
    ASSERT_TRUE(m_fs.DownloadBuf(buffer, sizeof buffer, n, m_eErr, m_sErr));
    ASSERT_TRUE(m_fs.CloseDownload(true, m_eErr, m_sErr));
    NerSocket taken;
    ASSERT_TRUE(m_fs.DetachSocketTo(taken, m_eErr, m_sErr));
    EXPECT_TRUE(taken.IsConnected());
    EXPECT_FALSE(m_fs.m_connection.m_sock.IsConnected());
    // The request is written by hand on the detached socket. The stub's line for it shows that the
    // connection was handed over alive and not closed.
    ASSERT_TRUE(taken.SendString("GET /bytes?n=3 HTTP/1.1\r\nHost: x\r\n\r\n", m_eErr, m_sErr) &&
                taken.Flush(m_eErr, m_sErr))
        << S(m_sErr);
    ASSERT_TRUE(m_stub.WaitForLine("REQUEST GET /bytes?n=3")) << m_stub.Output();
    // The sink reaches the connection; Disconnect clears the request state.
    EXPECT_EQ(m_fs.m_connection.m_pProgress, &m_sink);
    // Both fields are set by hand, so the checks below can only pass if Disconnect itself clears
    // them.
    m_fs.m_txn.m_sVerbA = "PUT";
    m_fs.m_bUploadInParts = true;
    m_fs.Disconnect();
    EXPECT_TRUE(m_fs.m_txn.m_sVerbA.IsEmpty());
    EXPECT_FALSE(m_fs.m_bUploadInParts);
}

} // namespace
