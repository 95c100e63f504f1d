// Gzip response bodies inflated in place: which encodings are inflated, a truncated or broken
// body, and a body that inflates past the in-memory limit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "portable/http/ner-http-gzip.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::A;

// Gzip of `count` copies of `text`, fed in pieces so that a large input needs no large buffer.
std::string Gzip(const std::string& text, size_t count = 1) {
    // Zeroed allocator fields make zlib use its own malloc and free.
    z_stream zs{};
    // Window bits of 31 are 15 for the largest window plus 16, which asks zlib for a gzip header
    // and trailer instead of the zlib ones.
    EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    // One round more than count: the extra round brings no input and only finishes the stream, so
    // count = 1 gives one round with the text and one with Z_FINISH.
    for (size_t i = 0; i <= count; ++i) {
        const bool last = i == count;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        zs.avail_in = last ? 0 : static_cast<uInt>(text.size());
        // A full output buffer may mean that deflate still holds bytes back, so it is called again
        // until it leaves room; stopping earlier would lose part of the stream.
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

struct Case {
    const char* encoding; // nullptr: no header
    std::string body;
    bool ok;
    std::string after; // the body after the call
    DWORD err;
    const char* errText;
};

TEST(HttpGzipBody, EncodingsAndBrokenBodiesTable) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i) + " of a compressible body\n";
    const std::string zipped = Gzip(text);
    const std::string cut = zipped.substr(0, zipped.size() / 2);
    // Only the name "gzip", in any letter case, inflates the body; with another coding or none the
    // call succeeds and leaves the body as received. An empty body under "gzip" is a failure,
    // unlike a gzip stream of an empty text.
    const std::vector<Case> cases = {
        {"gzip", zipped, true, text, 0, ""},
        {"GZIP", zipped, true, text, 0, ""},
        {"x-gzip", zipped, true, zipped, 0, ""},
        {"deflate", zipped, true, zipped, 0, ""},
        {nullptr, zipped, true, zipped, 0, ""},
        {"gzip", Gzip(""), true, "", 0, ""},
        {"gzip", cut, false, cut, 9, "gzip inflate failed"},
        {"gzip", "not gzip at all", false, "not gzip at all", 9, "gzip inflate failed"},
        {"gzip", "", false, "", 9, "gzip inflate failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoding ? c.encoding : "(none)") + " " + std::to_string(c.body.size()));
        NerHttpTxn txn;
        if (c.encoding != nullptr)
            txn.m_respHeaders.Add("Content-Encoding", c.encoding);
        txn.m_sRespBodyA = testutil::Bytes(c.body);
        DWORD err = 0;
        CStringW sErr;
        EXPECT_EQ(NerHttpDecodeGzipBody(txn, err, sErr), c.ok);
        // Compared inside EXPECT_TRUE so that a mismatch prints a length and not thousands of
        // lines of body.
        EXPECT_TRUE(A(txn.m_sRespBodyA) == c.after) << "body of " << txn.m_sRespBodyA.GetLength() << " bytes";
        if (!c.ok) {
            EXPECT_EQ(err, c.err);
            EXPECT_EQ(A(NerWideToUtf8(sErr)), c.errText);
        }
    }
}

TEST(HttpGzipBody, InflatingPastTheMemoryLimitFails) {
    const std::string block(1 << 20, '\0');
    const std::string bomb = Gzip(block, 300); // 300 MiB of zeros, about 1 MiB zipped
    // The zipped input must stay small, so that the failure below can only come from the size it
    // inflates to.
    ASSERT_LT(bomb.size(), 2u << 20);
    NerHttpTxn txn;
    txn.m_respHeaders.Add("content-encoding", "gzip");
    txn.m_sRespBodyA = testutil::Bytes(bomb);
    DWORD err = 0;
    CStringW sErr;
    EXPECT_FALSE(NerHttpDecodeGzipBody(txn, err, sErr));
    // Kind 6 stands for the limit, where a broken stream gives 9 in the table above.
    EXPECT_EQ(err, 6u);
    EXPECT_EQ(A(NerWideToUtf8(sErr)), "Cannot unzip response body: too large");
    EXPECT_EQ(txn.m_sRespBodyA.GetLength(), static_cast<int>(bomb.size())) << "the body stays as received";
}

} // namespace

namespace {

// The inflater fed in pieces of n bytes: the same text (or failure) as one piece gives.
struct PieceResult {
    bool ok;
    std::string text;
    std::string err;
};

// Runs Start, then Feed for each piece, then Finish, and stops at the first failure with its text
// in err. n must not be 0, or the loop would never advance.
PieceResult InflateInPieces(const std::string& zipped, size_t n) {
    NerHttpGzipInflater inflater;
    DWORD eErr = 0;
    CStringW sErr;
    PieceResult r{false, "", ""};
    if (!inflater.Start(16, eErr, sErr)) {
        r.err = A(NerWideToUtf8(sErr));
        return r;
    }
    for (size_t at = 0; at < zipped.size(); at += n) {
        // The last piece may be shorter: 10 bytes in pieces of 7 go in as 7 and 3.
        const size_t take = std::min(n, zipped.size() - at);
        if (!inflater.Feed(zipped.data() + at, static_cast<int64_t>(take), eErr, sErr)) {
            r.err = A(NerWideToUtf8(sErr));
            return r;
        }
    }
    CStringA out;
    // A cut stream shows up only here, because Feed can't know that no more pieces follow. The
    // text is copied on failure too, so the tests also see that a failed Finish hands out nothing.
    r.ok = inflater.Finish(out, eErr, sErr);
    r.text = A(out);
    r.err = r.ok ? "" : A(NerWideToUtf8(sErr));
    return r;
}

} // namespace

TEST(HttpGzipInflater, PiecesOfAnySizeGiveTheWholeBodysResult) {
    std::string text;
    // The product modulo 10007 scatters the row numbers (0, 7919, 5831, ...), so neighbouring rows
    // differ by more than a counter. The largest product, 19999 * 7919, still fits an int.
    for (int i = 0; i < 20000; ++i)
        text += "row " + std::to_string(i * 7919 % 10007) + " of a body that arrives in chunks\n";
    const std::string zipped = Gzip(text);
    struct Row {
        const char* name;
        std::string input;
        bool ok;
        std::string text;
        const char* err;
    } const rows[] = {
        {"whole", zipped, true, text, ""},
        {"empty text", Gzip(""), true, "", ""},
        {"trailing bytes after the member are ignored", zipped + "garbage", true, text, ""},
        {"cut in the middle", zipped.substr(0, zipped.size() / 2), false, "", "gzip inflate failed"},
        {"cut before the trailer", zipped.substr(0, zipped.size() - 3), false, "", "gzip inflate failed"},
        {"not gzip", "plain text, not compressed", false, "", "gzip inflate failed"},
    };
    for (const Row& row : rows) {
        // Pieces of 1 and 7 split the gzip header and trailer between calls, while size + 1 hands
        // over the whole input in one. The row cut by 3 bytes still has 5 of the trailer's 8, so
        // its data is complete and only the check at the end is missing.
        for (size_t n : {size_t{1}, size_t{7}, size_t{4096}, row.input.size() + 1}) {
            SCOPED_TRACE(::testing::Message() << row.name << ", pieces of " << n);
            const PieceResult r = InflateInPieces(row.input, n);
            EXPECT_EQ(r.ok, row.ok) << r.err;
            EXPECT_TRUE(r.text == row.text);
            EXPECT_EQ(r.err, row.err);
        }
    }
}

TEST(HttpGzipInflater, ABombStopsAtTheLimitWhilePiecesStillCome) {
    // 300 MiB of zeros inflate past the in-memory limit: the feed that crosses it fails.
    const std::string block(1 << 20, '\0');
    const std::string zipped = Gzip(block, 300);
    // Pieces of 64 KiB are far smaller than the zipped body, so the limit has to hold over the sum
    // of many feeds and not within one.
    const PieceResult r = InflateInPieces(zipped, 64 << 10);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Cannot unzip response body: too large");
}
