// The multistatus reader on replies as servers write them: hrefs in both forms and escaped,
// collections, failed propstats in either order, dates, sizes, quotas, bodies that are no XML,
// and a bounded run of mangled replies under the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "krfilesys/dav/DavFileSys.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/string_test_util.h"

using namespace NER;

namespace {

// Wraps response elements, taken as they are, in a multistatus whose D prefix stands for the DAV:
// namespace. Nothing is checked or escaped, so a test can also put an href or a propstat directly
// under the root. The tests parse the result with DavParseMultiStatus and turn each item into one
// line with Row.
std::string Doc(const std::string& responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses +
           "</D:multistatus>";
}

// Builds one response with one propstat; more goes in after that propstat, which is how a case
// adds a second one with another status. The href is not escaped here, so a percent sign in it
// reaches the parser as an escape.
std::string Resp(const std::string& href, const std::string& props,
                 const std::string& status = "HTTP/1.1 200 OK", const std::string& more = "") {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props + "</D:prop><D:status>" +
           status + "</D:status></D:propstat>" + more + "</D:response>";
}

// The two resource types a case chooses between: a collection element inside makes the item a
// folder, an empty type makes it a file. A record with no type at all also comes out as a file, as
// the case of the response in a propstat shows.
const std::string kColl = "<D:resourcetype><D:collection/></D:resourcetype>";
const std::string kFileType = "<D:resourcetype/>";

// name|kind (d, f or -)|size|modification time|error
std::string Row(const NerFileInfo& i) {
    const char kind = i.m_bFolder ? 'd' : i.m_bFile ? 'f' : '-';
    return NerWideToUtf8(i.m_sName).GetString() + std::string("|") + kind + "|" + std::to_string(i.m_nSize) +
           "|" + std::to_string(i.m_nModTime) + "|" +
           (i.m_bValid ? "" : NerWideToUtf8(i.m_sError).GetString());
}

struct Case {
    const char* what;
    std::string body;
    // Strict makes a file that lists no length an error item; otherwise the same record stays
    // valid with size -1.
    bool strict;
    std::vector<std::string> rows;
};

} // namespace

TEST(DavMultiStatus, ReadsTheResponsesAsServersWriteThem) {
    // Both forms name the same second, 784903526 since 1970, so the rows expect one number
    // whichever form a record uses.
    const std::string date = "<D:getlastmodified>Tue, 15 Nov 1994 12:45:26 GMT</D:getlastmodified>";
    const std::string iso = "<D:getlastmodified>1994-11-15T12:45:26Z</D:getlastmodified>";
    // Rows give the decoded path without scheme, host, port and closing slash. A faulty value
    // spoils only its own field: the unknown month leaves time 0 beside the size 1, and the size
    // 12x becomes 9223372036854775807, the largest signed 64-bit value. A failed length counts
    // against a collection only while its type is not yet read, hence the two cases that differ in
    // the order of their propstats.
    const std::vector<Case> cases = {
        {"a folder with a file and a collection",
         Doc(Resp("/dav/a/", kColl + date) +
             Resp("/dav/a/x.txt", kFileType + date + "<D:getcontentlength>12</D:getcontentlength>") +
             Resp("/dav/a/sub/", kColl + date)),
         true,
         {"/dav/a|d|0|784903526|", "/dav/a/x.txt|f|12|784903526|", "/dav/a/sub|d|0|784903526|"}},
        {"absolute and escaped hrefs",
         Doc(Resp("http://127.0.0.1:8080/dav/a/x%20y%C3%A9.txt",
                  kFileType + iso + "<D:getcontentlength>3</D:getcontentlength>") +
             Resp("/dav/a/x%20y%C3%A9.txt", kFileType + iso + "<D:getcontentlength>3</D:getcontentlength>")),
         true,
         {"/dav/a/x y\xC3\xA9.txt|f|3|784903526|", "/dav/a/x y\xC3\xA9.txt|f|3|784903526|"}},
        {"a failed length propstat makes the file an error item",
         Doc(Resp("/d/f", kFileType + date, "HTTP/1.1 200 OK",
                  "<D:propstat><D:prop><D:getcontentlength/></D:prop><D:status>HTTP/1.1 404 Not "
                  "Found</D:status></D:propstat>")),
         true,
         {"/d/f|f|0|784903526|HTTP/1.1 404 Not Found"}},
        {"a collection's failed length before its type is an error",
         Doc("<D:response><D:href>/d/c/</D:href><D:propstat><D:prop><D:getcontentlength/></"
             "D:prop><D:status>HTTP/1.1 "
             "404 Not Found</D:status></D:propstat><D:propstat><D:prop>" +
             kColl + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"),
         true,
         {"/d/c|d|0|0|HTTP/1.1 404 Not Found"}},
        {"a collection's failed length after its type is nothing",
         Doc("<D:response><D:href>/d/c/</D:href><D:propstat><D:prop>" + kColl +
             "</D:prop><D:status>HTTP/1.1 200 "
             "OK</D:status></D:propstat><D:propstat><D:prop><D:getcontentlength/>"
             "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"),
         true,
         {"/d/c|d|0|0|"}},
        {"a file without a length, strict",
         Doc(Resp("/d/f", kFileType + date)),
         true,
         {"/d/f|f|-1|784903526|File has no getcontentlength attribute: /d/f"}},
        {"a file without a length, not strict",
         Doc(Resp("/d/f", kFileType + date)),
         false,
         {"/d/f|f|-1|784903526|"}},
        {"an unknown month",
         Doc(Resp("/d/f", kFileType + "<D:getlastmodified>Tue, 15 Nox 1994 12:45:26 GMT</D:getlastmodified>"
                                      "<D:getcontentlength>1</D:getcontentlength>")),
         true,
         {"/d/f|f|1|0|bad month in date: Tue, 15 Nox 1994 12:45:26 GMT"}},
        {"an unreadable size",
         Doc(Resp("/d/f", kFileType + "<D:getcontentlength>12x</D:getcontentlength>")),
         false,
         {"/d/f|f|9223372036854775807|0|"}},
        {"a response without href is left out",
         Doc("<D:response><D:propstat><D:prop>" + kColl + "</D:prop></D:propstat></D:response>" +
             Resp("/d/g", kFileType + "<D:getcontentlength>0</D:getcontentlength>")),
         true,
         {"/d/g|f|0|0|"}},
        {"names decode to what they are; the listing judges them",
         Doc(Resp("/d/a%2Fb", kFileType + "<D:getcontentlength>1</D:getcontentlength>") +
             Resp("/d/..", kFileType + "<D:getcontentlength>1</D:getcontentlength>")),
         true,
         {"/d/a/b|f|1|0|", "/d/..|f|1|0|"}},
    };
    for (const Case& c : cases) {
        DavMultiStatusReader reader;
        CNerList<NerFileInfo> items;
        DWORD eErr = 0;
        CStringW sErr;
        // True is expected even where a row holds an error: the fault of one record is told in its
        // item, and false is kept for a body that is refused as a whole.
        ASSERT_TRUE(DavParseMultiStatus(reader, CStringA(c.body.c_str()), items, c.strict, eErr, sErr))
            << c.what << ": " << NerWideToUtf8(sErr).GetString();
        std::vector<std::string> rows;
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            rows.push_back(Row(items.GetNext(pos)));
        EXPECT_EQ(rows, c.rows) << c.what;
    }
}

// Elements in the wrong places name no item, and a record whose href is no UTF-8 is never read
// as another name: such records are left out, as the server's fault and never an internal one.
TEST(DavMultiStatus, MisnestedRecordsAreLeftOutWithoutAReport) {
    const std::string len = "<D:getcontentlength>1</D:getcontentlength>";
    // The outer record of the nested pair is lost while the inner one and the next sibling are
    // read, so a misplaced element does not cost the records after it. The response in a propstat
    // has no length and is parsed without strict, or its row would carry an error. The unknown
    // time zone keeps its record, with time 0 and an error.
    const std::vector<Case> cases = {
        {"a response nested in a response",
         Doc("<D:response><D:href>/d/outer</D:href>" + Resp("/d/inner", kFileType + len) + "</D:response>" +
             Resp("/d/next", kFileType + len)),
         true,
         {"/d/inner|f|1|0|", "/d/next|f|1|0|"}},
        {"an href outside any response",
         Doc("<D:href>/d/stray</D:href>" + Resp("/d/g", kFileType + len)),
         true,
         {"/d/g|f|1|0|"}},
        {"a response in a propstat",
         Doc("<D:propstat><D:response><D:href>/d/p</D:href></D:response></D:propstat>"),
         false,
         {"/d/p|f|-1|0|"}},
        {"an href that is no UTF-8",
         Doc(Resp("/d/%FF", kFileType + len) + Resp("/d/g", kFileType + len)),
         true,
         {"/d/g|f|1|0|"}},
        {"a date in a zone no date has",
         Doc(Resp("/d/z",
                  kFileType + len + "<D:getlastmodified>Tue, 15 Nov 1994 12:45:26 XYZ</D:getlastmodified>")),
         true,
         {"/d/z|f|1|0|bad time zone in date: Tue, 15 Nov 1994 12:45:26 XYZ"}},
    };
    for (const Case& c : cases) {
        kr_string_test::ReportRecorder reports;
        DavMultiStatusReader reader;
        CNerList<NerFileInfo> items;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(DavParseMultiStatus(reader, CStringA(c.body.c_str()), items, c.strict, eErr, sErr))
            << c.what << ": " << NerWideToUtf8(sErr).GetString();
        std::vector<std::string> rows;
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            rows.push_back(Row(items.GetNext(pos)));
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(reports.Count(), 0u) << c.what;
    }
}

TEST(DavMultiStatus, QuotasNeedBothValues) {
    struct Q {
        std::string props;
        bool known;
        int64_t available, used;
    };
    // A quota of -1 is a value like others and counts as known. One value missing, or one that is
    // no number, makes the pair unknown even if the other could be read; the zeros in those rows
    // are fillers that no check reads.
    const std::vector<Q> cases = {
        {"<D:quota-available-bytes>1000</D:quota-available-bytes><D:quota-used-bytes>24</D:quota-used-bytes>",
         true, 1000, 24},
        {"<D:quota-available-bytes>-1</D:quota-available-bytes><D:quota-used-bytes>-1</D:quota-used-bytes>",
         true, -1, -1},
        {"<D:quota-available-bytes>1000</D:quota-available-bytes>", false, 0, 0},
        {"<D:quota-available-bytes>lots</D:quota-available-bytes><D:quota-used-bytes>1</D:quota-used-bytes>",
         false, 0, 0},
    };
    for (const Q& q : cases) {
        DavMultiStatusReader reader;
        CNerList<NerFileInfo> items;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(DavParseMultiStatus(reader, CStringA(Doc(Resp("/d/", kColl + q.props)).c_str()), items,
                                        false, eErr, sErr));
        int64_t a = 0, u = 0;
        // The two numbers are compared after a true answer only; what GetQuota leaves in them
        // otherwise is not pinned down.
        EXPECT_EQ(reader.GetQuota(a, u), q.known) << q.props;
        if (q.known) {
            EXPECT_EQ(a, q.available);
            EXPECT_EQ(u, q.used);
        }
    }
}

TEST(DavMultiStatus, ABodyThatIsNoXmlShowsWhatCame) {
    struct B {
        std::string body;
        std::string tail; // what follows the parser's text
    };
    // Markup is reduced to its words in document order, joined by single blanks, and control bytes
    // are written as decimal character references. Plain words add nothing, so the error then ends
    // with the parser's own text.
    const std::vector<B> cases = {
        {"<html><head><title>Oops</title></head><body><h1>Login required</h1>please sign in<br></html>",
         " -- Parsing HTML: Oops Login required please sign in"},
        {"plain words, not a document", ""},
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x08xy", 10),
         " -- Parsing binary: &#1;&#2;&#3;&#4;&#5;&#6;&#7;&#8;xy"},
    };
    for (const B& b : cases) {
        DavMultiStatusReader reader;
        CNerList<NerFileInfo> items;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(DavParseMultiStatus(reader, CStringA(b.body.data(), static_cast<int>(b.body.size())),
                                         items, true, eErr, sErr));
        EXPECT_EQ(eErr, 9u);
        const std::string text = NerWideToUtf8(sErr).GetString();
        EXPECT_EQ(text.rfind("XML Parser error ", 0), 0u) << text;
        const size_t cut = text.find(" -- ");
        // The parser's wording before the first " -- " is not compared. Without that mark the tail
        // counts as empty; substr with npos would throw.
        EXPECT_EQ(cut == std::string::npos ? std::string() : text.substr(cut), b.tail) << text;
    }
}

// The href would take its value from a file on disk through the external entity. The whole reply
// is refused with code 9, and the empty list shows that no record was made from it.
TEST(DavMultiStatus, AnEntityDeclarationIsRefused) {
    const std::string body = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                             "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&e;</D:href></D:response>"
                             "</D:multistatus>";
    DavMultiStatusReader reader;
    CNerList<NerFileInfo> items;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(DavParseMultiStatus(reader, CStringA(body.c_str()), items, true, eErr, sErr));
    EXPECT_EQ(eErr, 9u);
    EXPECT_TRUE(items.IsEmpty());
}

// Mangled replies: bytes flipped, cut and repeated; each parse ends, a refused one with code 9.
TEST(DavMultiStatus, MangledRepliesEndCleanly) {
    const std::string seed = Doc(
        Resp("/dav/a/", kColl) +
        Resp("/dav/a/x%20y.txt",
             kFileType +
                 "<D:getlastmodified>Tue, 15 Nov 1994 12:45:26 GMT</D:getlastmodified><D:getcontentlength>"
                 "12</D:getcontentlength>") +
        Resp("/dav/a/q", "<D:quota-available-bytes>5</D:quota-available-bytes>", "HTTP/1.1 403 Forbidden"));
    // The fixed seed makes a failing round come back on the next run of the same build.
    std::mt19937 rng(51);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string body = seed;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // The modulo needs a body that is not empty; the refill at the end of each edit sees
            // to that.
            const size_t at = rng() % body.size();
            switch (rng() % 4) {
            case 0:
                body[at] = static_cast<char>(rng() % 256);
                break;
            case 1:
                body.erase(at, rng() % 20);
                break;
            case 2:
                // substr makes a copy before the insert, so a piece of the body, up to 39 bytes,
                // can go back into the same body.
                body.insert(at, body.substr(rng() % body.size(), rng() % 40));
                break;
            default:
                body.resize(at);
                break;
            }
            if (body.empty())
                body = "<";
        }
        DavMultiStatusReader reader;
        CNerList<NerFileInfo> items;
        DWORD eErr = 0;
        CStringW sErr;
        // The length is passed along because an edit may have written a zero byte, which would end
        // a plain C string.
        if (DavParseMultiStatus(reader, CStringA(body.data(), static_cast<int>(body.size())), items, true,
                                eErr, sErr))
            ++parsed;
        else
            ASSERT_EQ(eErr, 9u);
    }
    // Guards the test itself: if each mangled body were refused, the rounds would have shown
    // nothing but the failure path.
    EXPECT_GT(parsed, 0);
}
