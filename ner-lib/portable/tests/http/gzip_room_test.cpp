// The room a gzip body is inflated into: a body of exactly the in-memory limit fits and one
// byte more does not, whatever the trailer's size claim; a first member larger than the
// trailer says grows its room until it fits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "portable/http/ner-http-gzip.h"
#include "portable/http/ner-http-head.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::A;

// Gzip of size bytes of the pattern 'a' + i % 26 (in pieces, so no large input is held).
std::string GzipPattern(size_t size) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string piece(26 * 4096, '\0');
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>('a' + i % 26);
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    size_t done = 0;
    for (;;) {
        const size_t take = std::min(piece.size(), size - done);
        const bool last = done + take == size;
        zs.next_in = reinterpret_cast<Bytef*>(piece.data());
        zs.avail_in = static_cast<uInt>(take);
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0);
        done += take;
        if (last)
            break;
    }
    deflateEnd(&zs);
    return out;
}

bool IsPattern(const CStringA& body, size_t size) {
    if (static_cast<size_t>(body.GetLength()) != size)
        return false;
    const char* p = body.GetString();
    for (size_t i = 0; i < size; ++i)
        if (p[i] != static_cast<char>('a' + i % 26))
            return false;
    return true;
}

bool Inflate(const std::string& zipped, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    txn.m_respHeaders.Add("content-encoding", "gzip");
    txn.m_sRespBodyA = testutil::Bytes(zipped);
    return NerHttpDecodeGzipBody(txn, eErr, sErr);
}

TEST(HttpGzipRoom, TheLimitItselfFitsAndOneByteMoreDoesNot) {
    const size_t limit = static_cast<size_t>(kNerHttpMaxMemoryBody);
    struct Case {
        size_t size;
        bool ok;
    } const cases[] = {{limit, true}, {limit + 1, false}};
    for (const Case& c : cases) {
        const std::string zipped = GzipPattern(c.size);
        NerHttpTxn txn;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_EQ(Inflate(zipped, txn, eErr, sErr), c.ok) << c.size << ": " << A(NerWideToUtf8(sErr));
        if (c.ok) {
            EXPECT_TRUE(IsPattern(txn.m_sRespBodyA, c.size));
        } else {
            EXPECT_EQ(eErr, 6u);
            EXPECT_EQ(A(NerWideToUtf8(sErr)), "Cannot unzip response body: too large");
            EXPECT_EQ(txn.m_sRespBodyA.GetLength(), static_cast<int>(zipped.size()));
        }
    }
}

TEST(HttpGzipRoom, AMemberLargerThanTheTrailerSaysGrowsItsRoom) {
    // Two members: the trailer at the end gives the second member's 10 bytes, while the first,
    // the one inflated, has 3 MiB.
    const std::string zipped = GzipPattern(3 << 20) + GzipPattern(10);
    NerHttpTxn txn;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Inflate(zipped, txn, eErr, sErr)) << A(NerWideToUtf8(sErr));
    EXPECT_TRUE(IsPattern(txn.m_sRespBodyA, 3 << 20)) << txn.m_sRespBodyA.GetLength();

    // A trailer that claims more than the body holds is found out by the inflater's own check.
    std::string lying = GzipPattern(1000);
    lying[lying.size() - 2] = '\x7f';
    NerHttpTxn bad;
    EXPECT_FALSE(Inflate(lying, bad, eErr, sErr));
    EXPECT_EQ(eErr, 9u);
    EXPECT_EQ(A(NerWideToUtf8(sErr)), "gzip inflate failed");
}

} // namespace
