// The HTTP multipart writers: a form-data body of a text field, a file and the close delimiter,
// its length computed beforehand from the part texts, sent to the stub, which tells the length
// and MD5 of what it received.
#include <gtest/gtest.h>

#include <string>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-connection.h"
#include "portable/net/ner-mime.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

// The length of a multipart body has to be known before the first byte goes out, because it
// travels in the request's headers. The test computes it from the part texts, builds the same body
// in memory, and then compares both with what the stub says it received.
TEST(HttpMultipart, AFormWithATextAndAFileMatchesItsComputedLength) {
    httptest::HttpStub stub;
    std::string error;
    ASSERT_TRUE(stub.Start({}, &error)) << error;
    testutil::TempFolder folder("kr-multipart");
    // 70000 bytes is more than 64 KiB, so a sender that stopped after one block of that size would
    // miss the total.
    const std::string file = Body(70000, 5);
    testutil::WriteAll(folder.Path("dump.bin"), file);

    CStringA boundary;
    ASSERT_TRUE(NerMakeMimeBoundary(boundary));
    CStringA textPart, fileHead;
    const int textLength =
        NerMimeTextPart(boundary, "text/plain", "form-data; name=\"note\"", "what happened", textPart);
    const int headLength = NerMimeBinaryPartHead(boundary, "application/octet-stream",
                                                 "form-data; name=\"dump\"; filename=\"dump.bin\"", fileHead);
    // Behind the file come a line end (2), "--" (2), the boundary, "--" (2) and two line ends (4).
    // That makes 2 + boundary + 8.
    const int64_t total =
        textLength + headLength + static_cast<int64_t>(file.size()) + 2 + boundary.GetLength() + 8;
    const std::string expected = A(textPart) + A(fileHead) + file + "\r\n--" + A(boundary) + "--\r\n\r\n";
    ASSERT_EQ(static_cast<int64_t>(expected.size()), total);

    NerHttpConnection conn;
    NerHttpConnParams params = httptest::Params(stub.Port());
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(conn.Connect(params, nullptr, eErr, sErr)) << S(sErr);
    NerHttpTxn txn = httptest::Request("POST", "/echo");
    // With this body kind SendRecv leaves the body to the caller: the parts follow through the
    // handle it fills in, and FinishTxn then fetches the answer. The parts must add up to the
    // length set here.
    txn.m_nBodyKind = 2;
    txn.m_n64ReqBodyLen = total;
    CNerInternetHandle hRequest;
    ASSERT_TRUE(conn.SendRecv(hRequest, txn, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(NerHttpSendMultipartText(conn, hRequest, txn, boundary, "text/plain",
                                         "form-data; name=\"note\"", "what happened", eErr, sErr))
        << S(sErr);
    ASSERT_TRUE(NerHttpSendMultipartFile(conn, hRequest, txn, boundary, "application/octet-stream",
                                         "form-data; name=\"dump\"; filename=\"dump.bin\"",
                                         folder.W("dump.bin"), eErr, sErr))
        << S(sErr);
    // The "--" added to the boundary makes this the closing delimiter.
    ASSERT_TRUE(NerHttpSendMultipartDelimiter(conn, hRequest, txn, boundary + "--", eErr, sErr)) << S(sErr);
    ASSERT_TRUE(conn.FinishTxn(hRequest, txn, eErr, sErr)) << S(sErr);
    // The stub answers with method, target, body length and MD5, so one comparison covers the
    // count and the content.
    EXPECT_EQ(A(txn.m_sRespBodyA), "POST /echo " + std::to_string(total) + " " +
                                       A(NerMd5Hex(expected.data(), static_cast<int>(expected.size()))));

    // The missing file is what gets reported, although hRequest has already been finished.
    NerHttpTxn missing = httptest::Request("POST", "/echo");
    EXPECT_FALSE(NerHttpSendMultipartFile(conn, hRequest, missing, boundary, "application/octet-stream", "",
                                          folder.W("none.bin"), eErr, sErr));
    EXPECT_EQ(S(sErr).rfind("cannot open file to read: ", 0), 0u) << S(sErr);
}

} // namespace
