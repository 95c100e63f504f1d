/*
 * Feeds literal JSON replies to the AmazonRead…Body functions and checks the records, tokens,
 * error kinds and message texts they hand back. Most tests walk a table: each row holds a body
 * plus either the expected result or a part of the failure text. Node records are flattened to one
 * string by Show, so a single comparison covers kind, id, name, size, checksum and skip mark.
 * Listing pages go through two steps, reading and then AmazonDropSkippedNodes, which removes
 * refused nodes and reports them to a sink. The last test covers the metadata object built from a
 * node, including calls with keys it refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/amazoncd/AmazonReplies.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/base/ner-base.h"

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

namespace {

// One ISO date with milliseconds and one HTTP-style date, so a node built with them exercises both
// formats. DatesAndStatus depends on these exact values.
const char* const kDates = R"("createdDate":"2021-03-04T05:06:07.891Z","modifiedDate":"Thu, 04 Mar 2021 06:00:00 GMT")";

// The dates are joined with a comma, so members must not be empty when they are added.
std::string Node(const std::string& members, bool dates = true) {
    return "{" + members + (dates ? std::string(",") + kDates : std::string()) + "}";
}

// A listed record as "kind id name size md5 skip".
std::string Show(const NerFileInfo& fi) {
    // A skipped list node has neither flag set and shows as "-".
    const char* kind = fi.m_bFolder ? "D" : fi.m_bFile ? "F" : "-";
    // Empty fields keep their separating spaces: a folder without checksum or skip mark ends in
    // two spaces after its size, as in "D d1 Docs 0  ".
    return std::string(kind) + " " + U8(fi.m_sName) + " " + U8(fi.m_sDisplay) + " " + std::to_string(fi.m_nSize) +
           " " + fi.m_sCkSumA.GetString() + " " + U8(fi.m_sError);
}

std::vector<std::string> Shown(const AmazonNodeList& list) {
    std::vector<std::string> out;
    // GetNext returns the current element and moves pos on, so the loop needs no step of its own.
    for (POSITION pos = list.m_nodes.GetHeadPosition(); pos != nullptr;)
        out.push_back(Show(list.m_nodes.GetNext(pos)));
    return out;
}

struct NodeCase {
    const char* what;
    std::string body;
    bool ok;
    std::string shown; // on success
    // In these tables 6 goes with content that is wrong or missing, 9 with a reply that is cut
    // short or too large.
    DWORD kind;        // on failure
    const char* text;  // part of the failure text
};

TEST(AmazonNodeReader, TableOfNodes) {
    // The md5 comes back in upper case (ab01ef gives AB01EF), and a size is taken only from an
    // unquoted number that starts with a digit. The body cut inside contentProperties has no name
    // either, yet must report truncation, so a cut takes precedence over missing members. The
    // oversized body is well-formed JSON, 10 bytes of framing above kAmazonMaxReplyBytes.
    const std::vector<NodeCase> cases = {
        {"file", Node(R"("id":"f1","name":"A.txt","kind":"FILE","status":"AVAILABLE","contentProperties":{"size":12,"md5":"ab01ef","extra":[1,2]})"),
         true, "F f1 A.txt 12 AB01EF ", 0, ""},
        {"folder", Node(R"("id":"d1","name":"Docs","kind":"FOLDER","parents":["r"],"labels":{"x":1})"), true,
         "D d1 Docs 0  ", 0, ""},
        {"size as a string stays 0", Node(R"("id":"f","name":"n","kind":"FILE","contentProperties":{"size":"12","md5":"a"})"),
         true, "F f n 0 A ", 0, ""},
        {"size starting with a point stays 0", Node(R"("id":"f","name":"n","kind":"FILE","contentProperties":{"size":.5,"md5":"a"})"),
         true, "F f n 0 A ", 0, ""},
        {"id of another type is missing", Node(R"("id":7,"name":"n","kind":"FOLDER")"), false, "", 6, "missing node id"},
        {"file without md5", Node(R"("id":"f","name":"n","kind":"FILE")"), false, "", 6, "missing file md5"},
        {"asset is unknown here", Node(R"("id":"f","name":"n","kind":"ASSET")"), false, "", 6, "unknown node kind ASSET"},
        {"root without name", Node(R"("id":"r","kind":"FOLDER","isRoot":true)"), false, "", 6, "missing node name"},
        {"bad created date", R"({"id":"f","name":"n","kind":"FOLDER","createdDate":"yesterday","modifiedDate":"2021-03-04T05:06:07Z"})",
         false, "", 6, "bad createdDate: yesterday"},
        {"absent modified date", R"({"id":"f","name":"n","kind":"FOLDER","createdDate":"2021-03-04T05:06:07Z"})", false, "", 6,
         "bad modifiedDate: "},
        {"cut after a comma", R"({"id":"f","name":"n","kind":"FOLDER",)", false, "", 9, "truncated reply"},
        {"cut inside a string", R"({"id":"f","name":"n)", false, "", 9, "truncated reply"},
        {"cut inside contentProperties", R"({"id":"f","kind":"FILE","contentProperties":{"md5":"a",)", false, "", 9,
         "truncated reply"},
        {"garbage after the object", Node(R"("id":"d","name":"n","kind":"FOLDER")") + "x", false, "", 6, "JSON syntax error"},
        {"oversized", "{\"pad\":\"" + std::string(kAmazonMaxReplyBytes, 'x') + "\"}", false, "", 9, "reply too large"},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        NerFileInfo fi;
        DWORD e = 0;
        CStringW m;
        const bool ok = AmazonReadNodeBody(CStringA(c.body.c_str()), fi, e, m);
        // Fatal on purpose: the checks below depend on which outcome was reached. It also ends the
        // whole test, so later rows are not run.
        ASSERT_EQ(ok, c.ok) << U8(m);
        if (ok) {
            EXPECT_EQ(Show(fi), c.shown);
        } else {
            EXPECT_EQ(e, c.kind);
            EXPECT_NE(U8(m).find(c.text), std::string::npos) << U8(m);
        }
    }
}

// A node read by itself is accepted with status TRASH, and the status lands in m_sComment; in a
// listing the same status marks the node as skipped.
TEST(AmazonNodeReader, DatesAndStatus) {
    NerFileInfo fi;
    DWORD e = 0;
    CStringW m;
    ASSERT_TRUE(AmazonReadNodeBody(Node(R"("id":"d","name":"n","kind":"FOLDER","status":"TRASH")").c_str(), fi, e, m))
        << U8(m);
    // 05:06:07 is 18367 seconds after midnight, and 1614816000 + 18367 gives this value.
    EXPECT_EQ(fi.m_nCreTime, 1614834367u); // the fraction of a second dropped
    EXPECT_EQ(fi.m_nModTime, 1614837600u);
    EXPECT_EQ(U8(fi.m_sComment), "TRASH");
}

TEST(AmazonNodeListReader, TableOfPages) {
    const std::string f = Node(R"("id":"f1","name":"a.txt","kind":"FILE","status":"AVAILABLE","contentProperties":{"md5":"0a","size":3})");
    const std::string d = Node(R"("id":"d1","name":"Sub","kind":"FOLDER","status":"AVAILABLE")");
    struct PageCase {
        const char* what;
        std::string body;
        bool ok;
        std::vector<std::string> shown;
        std::string token;
        DWORD kind;
        const char* text;
    };
    // The reader keeps skipped nodes in the list and marks the reason in m_sError: A for an asset,
    // T for a status that is trashed or absent, N for an empty name, which a root is excused from.
    // An asset passes without id or dates, but a trashed file still needs its md5, so a skip
    // doesn't excuse a broken file node. One such node or an unknown kind fails the whole page.
    const std::vector<PageCase> cases = {
        {"two nodes and a token", R"({"count":2,"nextToken":"abc","data":[)" + f + "," + d + "]}", true,
         {"F f1 a.txt 3 0A ", "D d1 Sub 0  "}, "abc", 0, ""},
        {"no token ends the listing", R"({"data":[)" + d + "]}", true, {"D d1 Sub 0  "}, "", 0, ""},
        {"asset skipped", R"({"data":[{"kind":"ASSET","status":"TRASH"}]})", true, {"-   0  A"}, "", 0, ""},
        {"trashed and absent status skipped",
         R"({"data":[)" + Node(R"("id":"x","name":"t","kind":"FOLDER","status":"TRASH")") + "," +
             Node(R"("id":"y","name":"u","kind":"FOLDER")") + "]}",
         true, {"- x  0  T", "- y  0  T"}, "", 0, ""},
        {"nameless node skipped, root kept",
         R"({"data":[)" + Node(R"("id":"x","name":"","kind":"FOLDER","status":"AVAILABLE")") + "," +
             Node(R"("id":"r","kind":"FOLDER","status":"AVAILABLE","isRoot":true)") + "]}",
         true, {"- x  0  N", "D r  0  "}, "", 0, ""},
        {"elements that are not objects skipped", R"({"data":[1,"s",null,)" + d + "]}", true, {"D d1 Sub 0  "}, "", 0, ""},
        {"trashed file without md5 fails", R"({"data":[{"id":"x","name":"t","kind":"FILE","status":"TRASH"}]})", false,
         {}, "", 6, "missing file md5"},
        {"unknown kind fails the page", R"({"data":[{"id":"x","name":"t","kind":"LINK"}]})", false, {}, "", 6,
         "unknown node kind LINK"},
        {"cut after a comma between nodes", R"({"data":[)" + d + ",", false, {}, "", 9, "truncated reply"},
        {"cut after the array", R"({"data":[)" + d + "],", false, {}, "", 9, "truncated reply"},
        {"cut before the closing brace", R"({"data":[)" + d + "]", false, {}, "", 9, "truncated reply"},
        {"empty body", "", false, {}, "", 9, "truncated reply"},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        AmazonNodeList list;
        // A leftover token from an earlier page. The rows without nextToken expect it empty, so
        // the reader has to clear it rather than leave it alone.
        list.m_sNextToken = u"old";
        DWORD e = 0;
        CStringW m;
        const bool ok = AmazonReadNodeListBody(CStringA(c.body.c_str()), list, e, m);
        ASSERT_EQ(ok, c.ok) << U8(m);
        if (ok) {
            EXPECT_EQ(Shown(list), c.shown);
            EXPECT_EQ(U8(list.m_sNextToken), c.token);
        } else {
            EXPECT_EQ(e, c.kind);
            EXPECT_NE(U8(m).find(c.text), std::string::npos) << U8(m);
        }
    }
}

TEST(AmazonNodeListReader, RefusedNamesAreLeftOutWithAMessage) {
    std::string body = R"({"data":[)";
    // The four backslashes become two in the JSON text, which decode to a single one in the node's
    // name.
    const char* names[] = {"ok.txt", "..", "", ".", "a/b", "x\\\\y", "../x", "Fine"};
    // Each name also forms the id, so a message can be traced to the name that caused it; the
    // empty name gives the id "id-".
    for (const char* n : names)
        body += Node(std::string(R"("id":"id-)") + n + R"(","kind":"FOLDER","status":"AVAILABLE","name":")" + n + "\"") +
                ",";
    // Turns the comma after the last node into the array's closing bracket.
    body.back() = ']';
    body += "}";
    AmazonNodeList list;
    DWORD e = 0;
    CStringW m;
    // Refused names must not fail the page; the other nodes are still wanted.
    ASSERT_TRUE(AmazonReadNodeListBody(body.c_str(), list, e, m)) << U8(m);
    RecordingSink sink;
    AmazonDropSkippedNodes(list, u"/top", &sink);
    EXPECT_EQ(Shown(list), (std::vector<std::string>{"D id-ok.txt ok.txt 0  ", "D id-Fine Fine 0  "}));
    // Eight names, two kept, so one message for each of the six left out.
    ASSERT_EQ(sink.m_messages.size(), 6u);
    // Messages follow the page order: ".." is reported first and the empty name second, with a
    // wording of its own. That is why the loop below passes over index 1.
    EXPECT_EQ(sink.m_messages[1], "2:skipping node that has no name (id=id-)");
    for (size_t i : {0u, 2u, 3u, 4u, 5u})
        EXPECT_EQ(sink.m_messages[i].rfind("2:listing folder /top: left out node id-", 0), 0u) << sink.m_messages[i];
    EXPECT_TRUE(sink.HasMessage("id-../x"));
}

TEST(AmazonSmallReplies, Quota) {
    struct QuotaCase {
        const char* body;
        bool ok;
        // 64-bit, since the first row's quota of 5368709120 doesn't fit in 32 bits.
        LONGLONG quota, available;
        const char* text;
    };
    // A value of the wrong type, such as "1000" in quotes or .5, counts as a missing property,
    // while unknown members like lastCalculated are passed over.
    const QuotaCase cases[] = {
        {R"({"quota":5368709120,"lastCalculated":"x","available":1000})", true, 5368709120LL, 1000, ""},
        {R"({"quota":10,"available":"1000"})", false, 0, 0, "missing available property"},
        {R"({})", false, 0, 0, "missing quota property"},
        {R"({"quota":.5,"available":3})", false, 0, 0, "missing quota property"},
        {R"({"quota":10,)", false, 0, 0, "truncated reply"},
        {R"({"quota":10;"available":3})", false, 0, 0, "unexpected char ';'"},
    };
    for (const QuotaCase& c : cases) {
        SCOPED_TRACE(c.body);
        AmazonQuota q;
        DWORD e = 0;
        CStringW m;
        ASSERT_EQ(AmazonReadQuotaBody(c.body, q, e, m), c.ok) << U8(m);
        if (c.ok) {
            EXPECT_EQ(q.m_nQuota, c.quota);
            EXPECT_EQ(q.m_nAvailable, c.available);
        } else {
            EXPECT_NE(U8(m).find(c.text), std::string::npos) << U8(m);
        }
    }
}

// Only the nodeId directly inside info counts: the one beside it ("outside") and the one nested
// deeper ("inner") must both be ignored.
TEST(AmazonSmallReplies, Conflict) {
    AmazonConflict c;
    DWORD e = 0;
    CStringW m;
    ASSERT_TRUE(AmazonReadConflictBody(
        R"({"nodeId":"outside","code":"NAME_ALREADY_EXISTS","info":{"n":1,"nodeId":"N-1","x":{"nodeId":"inner"}},"logref":"z"})",
        c, e, m))
        << U8(m);
    EXPECT_EQ(U8(c.m_sCode), "NAME_ALREADY_EXISTS");
    EXPECT_EQ(std::string(c.m_sNodeId.GetString()), "N-1");
    // Code and node id are both present before the cut, yet the read must fail: values from an
    // incomplete reply are not accepted.
    AmazonConflict cut;
    EXPECT_FALSE(AmazonReadConflictBody(R"({"code":"NAME_ALREADY_EXISTS","info":{"nodeId":"N-1",)", cut, e, m));
    EXPECT_EQ(e, 9u);
}

// Global because the assert hook is a plain function and can't carry a counter of its own.
int g_asserts = 0;
int CountAssert(const char*, int, int, const char16_t*, int) {
    ++g_asserts;
    return 0;
}

TEST(AmazonCloudDriveApiMetadata, PropertiesOfANode) {
    NerFileInfo fi;
    fi.SetIsFile();
    fi.m_nSize = 77;
    fi.m_nCreTime = 10;
    fi.m_nModTime = 20;
    fi.m_sDisplay = u"Report.PDF";
    fi.m_sCkSumA = "ABCD";
    // The caller owns the object FromNode returns, hence the unique_ptr.
    std::unique_ptr<FsOIDCacheMetadata> meta(AmazonCloudDriveApiMetadata::FromNode(fi));
    EXPECT_EQ(U8(meta->GetTextW(kAcdMetaName)), "Report.PDF");
    EXPECT_EQ(std::string(meta->GetTextA(kAcdMetaMd5).GetString()), "ABCD");
    EXPECT_EQ(meta->GetInt64(kAcdMetaSize), 77);
    EXPECT_EQ(meta->GetInt32(kAcdMetaCreated), 10u);
    EXPECT_EQ(meta->GetInt32(kAcdMetaModified), 20u);
    NerFileInfo out;
    meta->FillInfo(out);
    EXPECT_EQ(out.m_nSize, 77);
    EXPECT_EQ(out.m_nModTime, 20u);
    EXPECT_EQ(std::string(out.m_sCkSumA.GetString()), "ABCD");
    // The test never sets a checksum type on the source node; FillInfo supplies it along with the
    // checksum.
    EXPECT_EQ(out.m_nCkType, 1);

    NerFileInfo folder;
    folder.SetIsFolder();
    folder.m_sCkSumA = "";
    std::unique_ptr<FsOIDCacheMetadata> fm(AmazonCloudDriveApiMetadata::FromNode(folder));
    // A folder's size reads as 0, distinct from the -1 that GetInt64 returns for a refused key.
    EXPECT_EQ(fm->GetInt64(kAcdMetaSize), 0);

    // The hook counts assertions while the next four calls use keys their accessors refuse. Each
    // must return its neutral value: empty text, -1, 0 or a null pointer.
    NerSetAssertHook(&CountAssert);
    g_asserts = 0;
    EXPECT_TRUE(meta->GetTextW(1).IsEmpty());
    EXPECT_EQ(meta->GetInt64(4), -1);
    EXPECT_EQ(meta->GetInt32(3), 0u);
    EXPECT_EQ(meta->SetInt64(5, 1), nullptr);
    // The refused SetInt64 has left the stored size untouched, and this valid read must not add to
    // the count.
    EXPECT_EQ(meta->GetInt64(kAcdMetaSize), 77);
    // Reset before the test ends so that later tests don't report into this counter. The checks
    // since the hook was set are EXPECTs because a failing ASSERT would return early and skip this
    // line.
    NerSetAssertHook(nullptr);
    EXPECT_EQ(g_asserts, 4);
}

} // namespace
