// The Azure Files request layer without a peer: the order and the signed part of the header
// lines, the string SharedKeyLite signs for the service's canonical resources, and the own
// readers of directory pages, share pages and error replies, truncated and malformed ones too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/azure/AzureFilesFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"

using namespace NER;
using fstest::U8;

namespace {

// Each CR LF pair becomes one "|", so "a\r\nb\r\n" comes back as "a|b|". The search restarts at
// the front and ends because "|" cannot form a new pair. A lone CR or LF stays, so a wrongly ended
// line shows in the comparison.
std::string Shown(const CStringA& s) {
    std::string out = s.GetString();
    for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n"))
        out.replace(at, 2, "|");
    return out;
}

} // namespace

// The version line is in none of the inputs, so the call must add it, even to an empty list. The
// x-ms- lines come out sorted: write and range go in; range, version, write come out. A line
// without that prefix, such as marker, lands in the second output.
TEST(AzureFilesHeaders, OrderTable) {
    struct Case {
        std::vector<const char*> lines;
        const char* xms;
        const char* other;
    } cases[] = {
        {{"x-ms-write: update\r\n", "x-ms-range: bytes=0-9\r\n"},
         "x-ms-range: bytes=0-9|x-ms-version: 2017-04-17|x-ms-write: update|", ""},
        {{"x-ms-type: file\r\n", "x-ms-content-length: 5\r\n"},
         "x-ms-content-length: 5|x-ms-type: file|x-ms-version: 2017-04-17|", ""},
        {{}, "x-ms-version: 2017-04-17|", ""},
        {{"marker: m\r\n", "x-ms-copy-source: https://a/b\r\n"},
         "x-ms-copy-source: https://a/b|x-ms-version: 2017-04-17|", "marker: m|"},
    };
    for (const Case& c : cases) {
        // A new array for each case, as Add appends and an earlier row's lines would be ordered
        // along with this one's.
        CNerArray<CStringA> lines;
        for (const char* l : c.lines)
            lines.Add(CStringA(l));
        CStringA xms, other;
        AzureFilesOrderHeaders(lines, xms, other);
        EXPECT_EQ(Shown(xms), c.xms);
        EXPECT_EQ(Shown(other), c.other);
    }
}

// The canonical resource keeps a query only when it begins with "comp", and only up to "&".
TEST(AzureFilesHeaders, StringToSignTable) {
    // Paths are signed as written: %20 stays escaped, and the account goes in front, so
    // "/?comp=list" becomes "/acct/?comp=list". A query that starts with restype is dropped
    // together with its question mark.
    struct Case {
        const char* method;
        const char* url;
        const char* resource;
    } cases[] = {
        {"GET", "/?comp=list", "/acct/?comp=list"},
        {"GET", "/docs/a?comp=list&restype=directory", "/acct/docs/a?comp=list"},
        {"PUT", "/docs/a%20b?comp=range", "/acct/docs/a%20b?comp=range"},
        {"PUT", "/docs?restype=share", "/acct/docs"},
        {"HEAD", "/docs/d?restype=directory", "/acct/docs/d"},
    };
    // Given in sorted order, which the signed string keeps. Only the form changes: the space after
    // each colon goes, and CR LF becomes LF.
    const CStringA headers = "x-ms-range: bytes=0-9\r\nx-ms-version: 2017-04-17\r\nx-ms-write: update\r\n";
    for (const Case& c : cases) {
        // Two empty lines stand between the method and the date. The resource follows the last
        // header's LF directly and has no LF of its own.
        const CStringA sts = AzureStringToSign(c.method, c.url, "", "Mon, 01 Jan 2024 00:00:00 GMT", headers, "acct");
        EXPECT_EQ(std::string(sts.GetString()),
                  std::string(c.method) + "\n\n\nMon, 01 Jan 2024 00:00:00 GMT\nx-ms-range:bytes=0-9\n"
                                          "x-ms-version:2017-04-17\nx-ms-write:update\n" + c.resource);
    }
}

namespace {

// Puts the outcome of one read into a single string, so a table row can state items, marker or
// failure alike. A failed read returns only code and text; items stored before the failure stay in
// the caller's page, where a test can still count them.
std::string ReadList(const std::string& body, bool shares, AzureFileListPage& page) {
    DWORD eErr = 0;
    CStringW sErr;
    if (!AzureFileReadListBody(CStringA(body.c_str()), page, shares, eErr, sErr))
        return "failed " + std::to_string(eErr) + ": " + U8(sErr);
    std::string out;
    for (POSITION pos = page.m_items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& fi = page.m_items.GetNext(pos);
        out += std::string(fi.m_bFolder ? "D " : "F ") + U8(fi.m_sName) +
               (fi.m_bFolder ? "" : " " + std::to_string(fi.m_nSize)) + "; ";
    }
    return out + "next=" + U8(page.m_sNextMarker);
}

// A UTF-8 byte order mark and the XML declaration, put before each table body, so the reader must
// get past both to reach the first element.
const char* kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>";

} // namespace

// Code 6 marks a value that cannot be used, such as an empty name or a size of 12a; code 19 marks
// a body that ends too early, even when only the closing root tag is missing. In a file name &amp;
// is decoded but &lt; stays, so a&amp;b&lt;c reads as a&b&lt;c.
TEST(AzureFilesMarkup, DirectoryPageTable) {
    struct Case {
        const char* name;
        std::string body;
        std::string want;
    } cases[] = {
        {"files and directories",
         "<EnumerationResults ShareName=\"s\"><Entries><File><Name>a.txt</Name><Properties>"
         "<Content-Length>12</Content-Length></Properties></File><Directory><Name>sub</Name><Properties />"
         "</Directory></Entries><NextMarker /></EnumerationResults>",
         "F a.txt 12; D sub; next="},
        {"names as the bytes stand but &amp;, names in UTF-8",
         "<EnumerationResults><Entries><File><Name>a&amp;b&lt;c</Name><Properties><Content-Length>0"
         "</Content-Length></Properties></File><Directory><Name>\xC3\xA9t\xC3\xA9</Name></Directory></Entries>"
         "</EnumerationResults>",
         "F a&b&lt;c 0; D \xC3\xA9t\xC3\xA9; next="},
        {"children found at any depth, other elements passed over, a marker",
         "<!-- c --><EnumerationResults><Marker>x</Marker><Entries><Extra><File><Name>n</Name><Junk/>"
         "<Properties><![CDATA[zz]]><Content-Length>7</Content-Length></Properties></File></Extra></Entries>"
         "<NextMarker>page2</NextMarker></EnumerationResults>\n",
         "F n 7; next=page2"},
        {"upper and lower case element names",
         "<enumerationresults><ENTRIES><file><NAME>q</NAME><properties><content-length>3</content-length>"
         "</properties></file></ENTRIES></enumerationresults>",
         "F q 3; next="},
        {"empty file name", "<EnumerationResults><Entries><File><Name></Name></File></Entries></EnumerationResults>",
         "failed 6: empty file name"},
        {"empty directory name",
         "<EnumerationResults><Entries><Directory><Name/></Directory></Entries></EnumerationResults>",
         "failed 6: empty directory name"},
        {"size that is no number",
         "<EnumerationResults><Entries><File><Name>ok</Name><Properties><Content-Length>1</Content-Length>"
         "</Properties></File><File><Name>x</Name><Properties><Content-Length>12a</Content-Length></Properties>"
         "</File></Entries></EnumerationResults>",
         "failed 6: parsing file size: "},
        {"truncated inside an element",
         "<EnumerationResults><Entries><File><Name>a</Name><Properties><Content-Le", "failed 19: "},
        {"truncated after an element", "<EnumerationResults><Entries></Entries>", "failed 19: "},
    };
    for (const Case& c : cases) {
        AzureFileListPage page;
        const std::string got = ReadList(kHead + c.body, false, page);
        // Only the first want.size() characters are compared, so "failed 19: " fixes the code and
        // leaves the wording after it open.
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
        // The file "ok" was stored before the size 12a of the second one failed the read, so a
        // failed page still holds its earlier items.
        if (std::string(c.name) == "size that is no number")
            EXPECT_EQ(page.m_items.GetCount(), 1u) << "the file of the bad size stays out of the page";
    }
}

// Shares are reported as folders. Their names stay as sent: b&amp;c keeps its entity, which a
// directory page would decode in a file name. An empty Shares element is a successful read with no
// items.
TEST(AzureFilesMarkup, SharePageTable) {
    struct Case {
        std::string body;
        std::string want;
    } cases[] = {
        {"<EnumerationResults><Shares><Share><Name>docs</Name><Properties><Quota>5</Quota></Properties></Share>"
         "<Share><Name>b&amp;c</Name></Share></Shares><NextMarker>m2</NextMarker></EnumerationResults>",
         "D docs; D b&amp;c; next=m2"},
        {"<EnumerationResults><Shares /></EnumerationResults>", "next="},
        {"<EnumerationResults><Shares><Share><Name>x", "failed 19: "},
    };
    for (const Case& c : cases) {
        AzureFileListPage page;
        const std::string got = ReadList(kHead + c.body, true, page);
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.body;
    }
}

TEST(AzureFilesMarkup, ErrorReply) {
    AzureFileErrorPair pair;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(AzureFileReadErrorBody(
        CStringA((std::string(kHead) + "<Error><Code>ShareNotFound</Code><Message>The specified share does not "
                                       "exist.\nRequestId:1\nTime:2026</Message></Error>")
                     .c_str()),
        pair, eErr, sErr))
        << U8(sErr);
    EXPECT_EQ(U8(pair.m_sCode), "ShareNotFound");
    // The message ends at its first line feed, so the RequestId and Time lines are cut off.
    EXPECT_EQ(U8(pair.m_sMessage), "The specified share does not exist.");
    // The body stops inside Code, so the read must fail with 19, as truncated pages do, and not
    // pass "X" off as a complete code.
    EXPECT_FALSE(AzureFileReadErrorBody(CStringA("<Error><Code>X"), pair, eErr, sErr));
    EXPECT_EQ(eErr, 19u);
}
