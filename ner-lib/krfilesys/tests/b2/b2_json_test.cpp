// The readers of B2's replies, the JSON quoting of request bodies, the bucket-name and path
// rules and the host and port taken from the service's URLs: tables of replies as the service
// writes them, cut ones and odd ones.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "krfilesys/b2/BackblazeFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

using namespace NER;
using fstest::U8;

namespace {

// Runs one reader over a reply held in memory and returns its verdict, with the error text as
// UTF-8. The stream is given the address of body, which is declared first and therefore outlives
// it. The kind is set to 0 beforehand, so that a kind seen afterwards was set by this call and not
// by an earlier one.
template <class Read>
bool ReadReply(const std::string& json, Read read, DWORD& eErr, std::string& text) {
    CStringA body(json.c_str());
    CNerStreamPtr stream;
    NerOpenStringReadStream(&body, stream);
    CStringW sErr;
    eErr = 0;
    const bool ok = read(*stream, eErr, sErr);
    text = U8(sErr);
    return ok;
}

} // namespace

TEST(B2Json, AuthorizationReplyMembersInAnyOrderWithOthersSkipped) {
    // The good row holds an unknown member with nested arrays, a null and a string containing a
    // brace, which must not end the object early. The others show that a null or absent number
    // reads as -1, that a null or empty string counts as missing, and that member names are
    // matched by case: "AuthorizationToken" is not taken.
    const struct {
        const char* json;
        bool ok;
        std::string text; // part of the failure text
    } rows[] = {
        {R"({"apiUrl":"https://api.x:8443","allowed":{"buckets":[{"id":1},[2,{"a":null}]],"x":"}"},)"
         R"("authorizationToken":"T1","downloadUrl":"https://f.x","minimumPartSize":5000000,"accountId":"A"})",
         true, ""},
        {R"({"authorizationToken":"T1","apiUrl":"a","downloadUrl":"d"})", false, "bad minimumPartSize: -1"},
        {R"({"authorizationToken":null,"apiUrl":"a","downloadUrl":"d","minimumPartSize":1})", false,
         "empty authorizationToken"},
        {R"({"AuthorizationToken":"T","apiUrl":"a","downloadUrl":"d","minimumPartSize":1})", false,
         "empty authorizationToken"},
        {R"({"authorizationToken":"T","apiUrl":"a","downloadUrl":"","minimumPartSize":1})", false,
         "empty downloadUrl"},
        {R"({"authorizationToken":"T","apiUrl":"a","downloadUrl":"d","minimumPartSize":null})", false,
         "bad minimumPartSize: -1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        // A new record for every row, so no value read earlier can stand in for a member that this
        // reply lacks.
        B2AuthorizeRecord rec;
        DWORD eErr = 0;
        std::string text;
        const bool ok = ReadReply(row.json, [&](CNerStream& s, DWORD& e, CStringW& t) { return B2AuthorizeReader(rec, s, e, t); },
                            eErr, text);
        EXPECT_EQ(ok, row.ok) << text;
        // Only the first row succeeds, so its values can be written out here.
        if (row.ok) {
            EXPECT_EQ(std::string(rec.m_sToken), "T1");
            EXPECT_EQ(std::string(rec.m_sApiUrl), "https://api.x:8443");
            EXPECT_EQ(rec.m_nMinimumPartSize, 5000000);
        } else {
            EXPECT_NE(text.find(row.text), std::string::npos) << text;
        }
    }
}

// A reply cut right after a comma between members is not a whole reply, whichever reader reads
// it; so is one cut inside an array.
TEST(B2Json, RepliesCutShortFailAsTruncated) {
    using Reader = std::function<bool(CNerStream&, DWORD&, CStringW&)>;
    B2AuthorizeRecord auth;
    B2FileNamesPage page;
    B2BucketTable table;
    B2ErrorRecord error;
    B2LargeFile large;
    // The readers differ in their record types, so each is wrapped into one common signature. The
    // rows below keep pointers to these objects, which must therefore live as long as the table.
    const Reader readAuth = [&](CNerStream& s, DWORD& e, CStringW& t) { return B2AuthorizeReader(auth, s, e, t); };
    const Reader readPage = [&](CNerStream& s, DWORD& e, CStringW& t) { return B2FileListReader(page, s, e, t); };
    const Reader readBuckets = [&](CNerStream& s, DWORD& e, CStringW& t) {
        return B2BucketListReader(table, s, e, t);
    };
    const Reader readError = [&](CNerStream& s, DWORD& e, CStringW& t) { return B2ErrorReader(error, s, e, t); };
    const Reader readLarge = [&](CNerStream& s, DWORD& e, CStringW& t) { return B2LargeFileReader(large, s, e, t); };
    // The first row already has every member the reader needs and still has to fail, because the
    // closing brace never comes. In the second the cut must be reported rather than the members
    // that are absent, since their absence is only a result of the cut.
    const struct {
        const char* json;
        const Reader* reader;
    } rows[] = {
        {R"({"authorizationToken":"T","apiUrl":"a","downloadUrl":"d","minimumPartSize":1,)", &readAuth},
        {R"({"authorizationToken":"T", )", &readAuth},
        {R"({"files": [{"action":"upload","fileName":"a","fileId":"1","contentLength":1,"uploadTimestamp":1},)",
         &readPage},
        {R"({"buckets": [)", &readBuckets},
        {R"({"code":"x",)", &readError},
        {R"({"fileId":"f","bucketId":"b",)", &readLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        DWORD eErr = 0;
        std::string text;
        EXPECT_FALSE(ReadReply(row.json, *row.reader, eErr, text));
        // A cut reply has the kind for bad data, whereas a complete reply that lacks a member
        // gives the general kind, as the listing test checks.
        EXPECT_EQ(eErr, kNerErrKindBadData) << text;
        EXPECT_EQ(text, "truncated reply");
    }
}

TEST(B2Json, FileListingItemsByAction) {
    // The entries cover the choice of time: a string of digits in src_last_modified_millis wins,
    // while "16e3" or a bare number is passed over in favour of uploadTimestamp. The action
    // "UPLOAD" counts as an upload whatever its case, and the elements 7 and "skip" are no objects
    // and are ignored.
    const std::string json =
        R"({"files":[)"
        R"({"action":"folder","fileName":"photos/","fileId":null,"contentLength":0,"uploadTimestamp":0},)"
        R"({"action":"upload","fileName":"photos2","fileId":"4_z1","contentLength":12,"contentSha1":"ab",)"
        R"("uploadTimestamp":1700000123456,"fileInfo":{"src_last_modified_millis":"1600000000999"}},)"
        R"({"action":"UPLOAD","fileName":"odd","fileId":"4_z2","contentLength":3,"uploadTimestamp":1700000001000,)"
        R"("fileInfo":{"src_last_modified_millis":"16e3"}},)"
        R"({"action":"upload","fileName":"num","fileId":"4_z3","contentLength":3,"uploadTimestamp":1700000002000,)"
        R"("fileInfo":{"src_last_modified_millis":1600000000000}},)"
        R"({"action":"hide","fileName":"hidden"},)"
        R"(7,"skip"],"nextFileName":null})";
    B2FileNamesPage page;
    DWORD eErr = 0;
    std::string text;
    ASSERT_TRUE(ReadReply(json, [&](CNerStream& s, DWORD& e, CStringW& t) { return B2FileListReader(page, s, e, t); }, eErr,
                    text))
        << text;
    EXPECT_TRUE(page.m_sNextFileName.IsEmpty());
    // Seven elements are in the array; the two that are not objects leave no item, which gives
    // five.
    ASSERT_EQ(page.m_items.GetCount(), 5u);
    std::vector<std::string> got;
    for (POSITION pos = page.m_items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& fi = page.m_items.GetNext(pos);
        got.push_back(U8(fi.m_sName) + (fi.m_bFolder ? " D" : fi.m_bFile ? " F" : " -") + " " +
                      std::to_string(fi.m_nSize) + " " + std::string(fi.m_sCkSumA) + " " +
                      std::to_string(fi.m_nModTime));
    }
    // Milliseconds are cut down, not rounded: 1600000000999 gives 1600000000. The folder loses its
    // closing slash, and a hide entry is neither file nor folder and has size -1. Two spaces in a
    // row mark an empty checksum.
    const std::vector<std::string> want = {"photos D 0  0", "photos2 F 12 ab 1600000000",
                                           "odd F 3  1700000001", "num F 3  1700000002", "hidden - -1  0"};
    EXPECT_EQ(got, want);

    // Each reply lacks one member that an upload must have, and the text at the same index in the
    // next array names it. The hide entry above lacks the same members and is accepted, so the
    // demand depends on the action.
    const char* broken[] = {
        R"({"files":[{"action":"upload","fileName":"a","contentLength":1,"uploadTimestamp":1}]})",
        R"({"files":[{"action":"upload","fileName":"a","fileId":"1","uploadTimestamp":1}]})",
        R"({"files":[{"action":"upload","fileName":"a","fileId":"1","contentLength":1}]})",
    };
    const char* texts[] = {"missing 'fileId' in file 'a'", "missing 'contentLength' in file 'a'",
                           "missing 'uploadTimestamp' in file 'a'"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(
            ReadReply(broken[i], [&](CNerStream& s, DWORD& e, CStringW& t) { return B2FileListReader(page, s, e, t); },
                eErr, text));
        EXPECT_EQ(text, texts[i]);
        EXPECT_EQ(eErr, kNerErrKindGeneral);
    }
}

TEST(B2Json, BucketsErrorsUploadUrlsAndLargeFiles) {
    DWORD eErr = 0;
    std::string text;
    B2BucketTable table;
    // Both names fall on one key, because the table ignores case, so two buckets in the reply
    // leave one entry.
    ASSERT_TRUE(ReadReply(R"({"buckets":[{"bucketId":"1","bucketName":"Photos1","bucketType":"allPrivate"},)"
                    R"({"bucketId":"2","bucketName":"photos1"}]})",
                    [&](CNerStream& s, DWORD& e, CStringW& t) { return B2BucketListReader(table, s, e, t); }, eErr,
                    text));
    B2BucketRecord rec;
    ASSERT_TRUE(table.Lookup(CStringW(u"photos1"), rec));
    EXPECT_EQ(std::string(rec.m_sBucketId), "2") << "the later of two names equal but for case stays";
    EXPECT_EQ(table.GetCount(), 1u);
    // The table still holds an entry from the reply before. An empty list is a valid answer and
    // must clear it, or removed buckets would live on.
    EXPECT_TRUE(ReadReply(R"({"buckets":[]})",
                    [&](CNerStream& s, DWORD& e, CStringW& t) { return B2BucketListReader(table, s, e, t); }, eErr,
                    text));
    EXPECT_EQ(table.GetCount(), 0u);

    B2ErrorRecord error;
    // A status alone does not make a usable error record.
    EXPECT_FALSE(ReadReply(R"({"status":400})", [&](CNerStream& s, DWORD& e, CStringW& t) { return B2ErrorReader(error, s, e, t); },
                     eErr, text));
    EXPECT_EQ(text, "bad error JSON");
    EXPECT_TRUE(ReadReply(R"({"status":403,"code":"cap_exceeded","message":"Cannot upload files, storage cap exceeded."})",
                    [&](CNerStream& s, DWORD& e, CStringW& t) { return B2ErrorReader(error, s, e, t); }, eErr, text));
    EXPECT_EQ(std::string(error.m_sCode), "cap_exceeded");

    // An upload-URL reply keeps what an earlier one gave for a member it leaves out.
    B2UploadUrl url;
    // Set in advance to stand for an earlier reply; the next one has no uploadUrl and is still
    // accepted.
    url.m_sUploadUrl = u"https://pod.x/up";
    EXPECT_TRUE(ReadReply(R"({"bucketId":"b","authorizationToken":"t"})",
                    [&](CNerStream& s, DWORD& e, CStringW& t) { return B2UploadUrlReader(url, false, s, e, t); }, eErr,
                    text));
    // With the flag true the reply must also carry a fileId, as for the parts of a large file. The
    // record is a new one, so nothing read before can fill the place.
    EXPECT_FALSE(ReadReply(R"({"bucketId":"b","authorizationToken":"t","uploadUrl":"u"})",
                     [&](CNerStream& s, DWORD& e, CStringW& t) {
                         B2UploadUrl fresh;
                         return B2UploadUrlReader(fresh, true, s, e, t);
                     },
                     eErr, text));
    EXPECT_EQ(text, "missing fileId");

    B2LargeFile large;
    // The number 7 is not taken for an identifier: a bucketId that is no string counts as missing.
    EXPECT_FALSE(ReadReply(R"({"fileId":"f","bucketId":7})",
                     [&](CNerStream& s, DWORD& e, CStringW& t) { return B2LargeFileReader(large, s, e, t); }, eErr,
                     text));
    EXPECT_EQ(text, "missing bucketId in large file upload session");
}

TEST(B2Json, QuotingOfRequestTexts) {
    const struct {
        const char16_t* in;
        const char* out;
    } rows[] = {
        {u"a/b c", R"("a\/b c")"},
        {u"q\"\\\b\f\n\r\t", R"("q\"\\\b\f\n\r\t")"},
        {u"<x>\x01", R"("\u003cx\u003e\u0001")"},
        {u"\u00e9\U0001F600", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
    };
    for (const auto& row : rows) {
        CStringA out;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(B2QuoteJsonString(row.in, out, eErr, sErr));
        EXPECT_EQ(std::string(out), row.out);
    }
}

TEST(B2Names, BucketNamesAndPaths) {
    const struct {
        const char16_t* path;
        bool file;
        bool ok;
        const char* bucket;
        const char* rest;
        const char* text;
    } rows[] = {
        {u"", false, true, "", "", ""},
        {u"bucket1", false, false, "", "", "relative paths not allowed"},
        {u"/bucket1", false, true, "bucket1", "", ""},
        {u"/bucket1/", false, true, "bucket1", "", ""},
        {u"/bucket1/a/b/", false, true, "bucket1", "a/b", ""},
        {u"/", false, false, "", "", "bad bucket name: bucket name must be at least 6"},
        {u"/bucket1//", true, false, "", "", "empty path in upload"},
        {u"/bucket1", true, false, "", "", "empty path in upload"},
        {u"/short/x", false, false, "", "", "bad bucket name in path: bucket name must be"},
        {u"/b2-bucket/x", false, false, "", "", "reserved for backblaze use"},
        {u"/B2-bucket", false, false, "", "", "reserved for backblaze use"},
        {u"/my_bucket", false, false, "", "", "bucket name 'my_bucket' contains invalid characters."},
        {u"/b\u00fccher", false, true, "b\xc3\xbc" "cher", "", ""},
        {u"/123456", false, true, "123456", "", ""},
        {u"/12345678901234567890123456789012345678901234567890", false, true,
         "12345678901234567890123456789012345678901234567890", "", ""},
        {u"/123456789012345678901234567890123456789012345678901", false, false, "", "", "at most 50"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(U8(row.path));
        CStringW bucket, rest, sErr;
        DWORD eErr = 0;
        const bool ok = BackblazeCheckBucketPath(row.path, row.file, bucket, rest, eErr, sErr);
        EXPECT_EQ(ok, row.ok) << U8(sErr);
        // The bucket and the rest are compared only after success; a refusal is judged by its kind
        // and a part of its text.
        if (ok) {
            EXPECT_EQ(U8(bucket), row.bucket);
            EXPECT_EQ(U8(rest), row.rest);
        } else {
            EXPECT_EQ(eErr, kNerErrKindGeneral);
            EXPECT_NE(U8(sErr).find(row.text), std::string::npos) << U8(sErr);
        }
    }
}

// The service's URLs decide the port; one that names none means 443.
TEST(B2Names, HostAndPortOfTheServicesUrls) {
    // The port does not follow the scheme: the http row gives 443 like the others that name none.
    // A URL without a path yields "/", and a query stays attached to the path, since both go into
    // the request together.
    const struct {
        const char16_t* url;
        const char* host;
        int port;
        const char* path;
    } rows[] = {
        {u"https://api001.backblazeb2.com", "api001.backblazeb2.com", 443, "/"},
        {u"https://api.b2.localhost:8443", "api.b2.localhost", 8443, "/"},
        {u"https://pod.b2.localhost:9000/b2api/v1/b2_upload_file/b1/x?y=1", "pod.b2.localhost", 9000,
         "/b2api/v1/b2_upload_file/b1/x?y=1"},
        {u"http://f001.b2.localhost/file", "f001.b2.localhost", 443, "/file"},
    };
    for (const auto& row : rows) {
        CStringA host;
        // Starts from 0, which no row expects, so a port that was never set would show.
        int port = 0;
        CStringW path;
        ASSERT_TRUE(B2HostAndPort(row.url, host, port, path)) << U8(row.url);
        EXPECT_EQ(std::string(host), row.host);
        EXPECT_EQ(port, row.port);
        EXPECT_EQ(U8(path), row.path);
    }
    CStringA host;
    int port = 0;
    CStringW path;
    // Text that is no URL must be refused, not turned into a host with the default port.
    EXPECT_FALSE(B2HostAndPort(u"not a url", host, port, path));
}
