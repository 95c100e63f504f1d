// The request layer of the Azure blob backend alone: escaping, the SharedKeyLite signature
// (checked against a plain python3 recomputation of the published scheme), path splitting,
// the listing reader and the Content-MD5 decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/string_test_util.h"

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

namespace {

// The account and the key below are written out a second time inside the Python script, as "/acct"
// and in the b64decode call, and the account also stands in the expected strings of the tables.
// Change them all together, or every signature differs.
constexpr const char* kAccount = "acct";
// Base64 of the 32 bytes 0, 1, ..., 31.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Hex digits hold no blanks or line breaks, so a field such as a header block with its CRLFs stays
// one token when the script splits the line on whitespace.
std::string Hex(const std::string& s) {
    return NerHexEncode(s.data(), static_cast<int>(s.size())).GetString();
}

// The published scheme, written out plainly: the verb, an empty Content-MD5, the content type,
// the date, the lower-cased x-ms- headers sorted by name, "/" + account + the path as sent and
// "?comp=<value>" when the query names comp; HMAC-SHA256 under the decoded key, Base64.
constexpr const char* kPython = R"PY(
import base64, hashlib, hmac, sys, urllib.parse
for line in open(sys.argv[1]):
    verb, path, ctype, date, headers = [("" if x == "-" else bytes.fromhex(x).decode()) for x in line.split()]
    ms = []
    for h in headers.split("\r\n"):
        name, _, value = h.partition(":")
        if name.strip().lower().startswith("x-ms-"):
            ms.append((name.strip().lower(), value.strip()))
    ms.sort()
    p, _, q = path.partition("?")
    query = urllib.parse.parse_qs(q)
    resource = "/acct" + p + ("?comp=" + query["comp"][0] if "comp" in query else "")
    sts = "\n".join([verb, "", ctype, date]) + "\n" + "".join(k + ":" + v + "\n" for k, v in ms) + resource
    key = base64.b64decode("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")
    print(base64.b64encode(hmac.new(key, sts.encode(), hashlib.sha256).digest()).decode())
)PY";

// Signs every case in one run of the script: one line of five fields goes in for each case (verb,
// path, content type, date, headers) and one signature comes out, in the same order. A failure
// gives a short or empty result and no error of its own, so the caller has to compare the counts
// before it pairs them.
std::vector<std::string> PythonSignatures(const std::vector<std::vector<std::string>>& cases) {
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/azsigXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return {};
    const std::string data = std::string(dir) + "/cases", script = std::string(dir) + "/sign.py";
    {
        // The inner block closes this stream before popen. Without it the last lines could still
        // sit in the buffer while Python reads the file.
        std::ofstream out(data);
        for (const auto& c : cases) {
            // An empty field goes out as "-", because the hex of nothing would vanish in the
            // script's split() and leave four fields to unpack into five names. "-" is no hex
            // digit, so it cannot be mistaken for data: verb GET, path /c and no type become
            // "474554 2f63 - ...".
            for (size_t i = 0; i < c.size(); ++i)
                out << (i ? " " : "") << (c[i].empty() ? std::string("-") : Hex(c[i]));
            out << "\n";
        }
        std::ofstream(script) << kPython;
    }
    std::vector<std::string> sigs;
    FILE* p = popen(("/usr/bin/python3 " + script + " " + data).c_str(), "r");
    if (p != nullptr) {
        // A signature is the Base64 of a 32-byte digest, 44 characters and a newline, so one fgets
        // takes a whole line. A line longer than the buffer would arrive as two entries and upset
        // the count.
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            std::string s(buf);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            sigs.push_back(s);
        }
        pclose(p);
    }
    // rmdir removes only an empty folder, so both files have to go first.
    unlink(data.c_str());
    unlink(script.c_str());
    rmdir(dir);
    return sigs;
}

} // namespace

// Escaping stops at the first "?": names with unsafe bytes are escaped, the query never again.
TEST(AzureRequest, EscapesThePathNotTheQuery) {
    struct Case {
        const char16_t* path;
        const char* escaped;
    } cases[] = {
        {u"", "/"},
        {u"/c/a b#c+d%e", "/c/a%20b%23c%2Bd%25e"},
        {u"/c/\u00e9t\u00e9.txt", "/c/%C3%A9t%C3%A9.txt"},
        {u"/c?comp=list&restype=container&prefix=a%20b/", "/c?comp=list&restype=container&prefix=a%20b/"},
        {u"/c/x;y=z@w?comp=block&blockid=AAAAAA%3D%3D", "/c/x%3By%3Dz%40w?comp=block&blockid=AAAAAA%3D%3D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AzureEscapePath(c.path), CStringA(c.escaped)) << U8(CStringW(c.path));
}

// The canonical resource keeps the comp parameter alone; the x-ms- lines are sorted whatever
// their order in the request.
TEST(AzureRequest, StringToSignTable) {
    const CStringA date = "Mon, 28 Dec 2026 22:00:00 GMT";
    // Request headers are given as "name: value" lines ending in CRLF. The signed form drops the
    // blank after the colon and ends each line with a bare LF, as the tails below show.
    const CStringA v = "x-ms-version: 2016-05-31\r\n";
    // The two rows with a blob type differ only in the order of their headers and expect one tail,
    // which pins the sorting. The Range row expects no trace of that header, as its name does not
    // begin with x-ms-. In the last row the path stays escaped, for it is signed as it is sent,
    // and restype and blockid drop out of the resource.
    struct Case {
        const char* verb;
        const char* path;
        const char* type;
        CStringA headers;
        const char* tail; // the string after the date line
    } cases[] = {
        {"GET", "/photos?restype=container", "", v, "x-ms-version:2016-05-31\n/acct/photos"},
        {"GET", "/?comp=list", "", v, "x-ms-version:2016-05-31\n/acct/?comp=list"},
        {"PUT", "/c/b?comp=block&blockid=AAAAAA%3D%3D", "application/octet-stream", v,
         "x-ms-version:2016-05-31\n/acct/c/b?comp=block"},
        {"PUT", "/c/b?comp=blocklist", "", v, "x-ms-version:2016-05-31\n/acct/c/b?comp=blocklist"},
        {"PUT", "/c/b", "text/plain",
         "x-ms-blob-type: BlockBlob\r\nx-ms-blob-content-type: text/plain\r\n" + v,
         "x-ms-blob-content-type:text/plain\nx-ms-blob-type:BlockBlob\nx-ms-version:2016-05-31\n/acct/c/b"},
        {"PUT", "/c/b", "text/plain",
         "x-ms-blob-content-type: text/plain\r\nx-ms-blob-type: BlockBlob\r\n" + v,
         "x-ms-blob-content-type:text/plain\nx-ms-blob-type:BlockBlob\nx-ms-version:2016-05-31\n/acct/c/b"},
        {"GET", "/c/a%20b", "", "Range: bytes=0-9\r\n" + v, "x-ms-version:2016-05-31\n/acct/c/a%20b"},
    };
    for (const Case& c : cases) {
        const CStringA sts = AzureStringToSign(c.verb, c.path, c.type, date, c.headers, kAccount);
        // The second newline after the verb is the empty Content-MD5 line. With no content type
        // either, the head reads "GET\n\n\n" and then the date.
        const CStringA head = CStringA(c.verb) + "\n\n" + c.type + "\n" + date + "\n";
        EXPECT_EQ(sts, head + c.tail) << c.path;
    }
}

// Checks the finished header line against a second implementation, where the table above checks
// only the text that gets signed. The copy-source case carries a value with a colon of its own, so
// a header may be split at its first colon only.
TEST(AzureRequest, SignaturesMatchThePublishedSchemeRecomputed) {
    const std::vector<std::vector<std::string>> cases = {
        {"GET", "/photos?comp=list&restype=container&prefix=2019/", "", "Mon, 28 Dec 2026 22:00:00 GMT",
         "x-ms-version: 2016-05-31\r\n"},
        {"PUT", "/photos/a%20b%2Bc.txt", "text/plain", "Tue, 01 Jan 2030 00:00:01 GMT",
         "x-ms-blob-type: BlockBlob\r\nx-ms-blob-content-type: text/plain\r\nx-ms-version: 2016-05-31\r\n"},
        {"PUT", "/c/big.bin?comp=block&blockid=AQAAAA%3D%3D", "application/octet-stream",
         "Wed, 02 Feb 2028 12:34:56 GMT", "x-ms-blob-type: BlockBlob\r\nx-ms-version: 2016-05-31\r\n"},
        {"PUT", "/c/copy", "", "Thu, 03 Mar 2027 01:02:03 GMT",
         "x-ms-copy-source: https://acct.blob.core.windows.net/c/src%20x\r\nx-ms-version: 2016-05-31\r\n"},
        {"DELETE", "/c?restype=container", "", "Fri, 04 Apr 2031 23:59:59 GMT",
         "x-ms-version: 2016-05-31\r\n"},
    };
    const std::vector<std::string> want = PythonSignatures(cases);
    // This has to stop the test, because the loop reads want[i] for every case. A machine without
    // /usr/bin/python3 ends here as a failure, not as a skipped test.
    ASSERT_EQ(want.size(), cases.size()) << "python3 did not sign every case";
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const CStringA line = AzureSignSharedKeyLite(c[0].c_str(), c[1].c_str(), c[2].c_str(), c[3].c_str(),
                                                     c[4].c_str(), kAccount, kKey);
        EXPECT_EQ(std::string(line.GetString()), "Authorization: SharedKeyLite acct:" + want[i]) << c[1];
    }
}

TEST(AzureRequest, DatesAndBlockIds) {
    EXPECT_EQ(AzureFormatDate(1798495200), CStringA("Mon, 28 Dec 2026 22:00:00 GMT"));
    // A block id is the Base64 of the number as four bytes, lowest byte first: 1 is 01 00 00 00
    // and gives "AQAAAA==", and 0x04030201 is 01 02 03 04. The fixed width matters, since the
    // service wants all block ids of one blob to have the same length.
    EXPECT_EQ(AzureBlockId(0), CStringA("AAAAAA=="));
    EXPECT_EQ(AzureBlockId(1), CStringA("AQAAAA=="));
    EXPECT_EQ(AzureBlockId(0x04030201), CStringA("AQIDBA=="));
    CNerList<CStringA> ids;
    // The body has to keep the order of the list, because the service joins the blocks in the
    // order in which they are named there.
    ids.AddTail(AzureBlockId(7));
    ids.AddTail(AzureBlockId(8));
    EXPECT_EQ(AzureBlockListBody(ids),
              CStringA("<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>BwAAAA==</Latest>"
                       "<Latest>CAAAAA==</Latest></BlockList>"));
}

// The root and the path are joined first, then the first component becomes the container, in lower
// case, and the rest the blob, with its leading slash. A backslash does not separate: "/photos"
// and "\x" join into a container "photos\x" with no blob. Having no container at all is accepted
// only when rootAllowed is set.
TEST(AzureRequest, SplitPathTable) {
    struct Case {
        const char16_t* root;
        const char16_t* path;
        bool rootAllowed;
        const char* result; // "container|blob" or "kind: text"
    } cases[] = {
        {u"/Photos", u"/2019/a.jpg", false, "photos|/2019/a.jpg"},
        {u"/photos/", u"", false, "photos|"},
        {u"", u"/", true, "|"},
        {u"", u"/", false, "6: Azure path must contain container name: "},
        {u"/photos", u"x", false, "6: relative paths deprecated: x"},
        {u"/photos", u"\\x", false, "photos\\x|"},
        {u"/$root", u"/a", false, "6: $root container not supported"},
        {u"/photos", u"/a/../b", false,
         "6: Azure path with an empty, \".\" or \"..\" component refused: /photos/a/../b"},
        {u"/photos", u"/a//b", false,
         "6: Azure path with an empty, \".\" or \"..\" component refused: /photos/a//b"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh object with its root set directly and no connection made, so
        // nothing carries over from the row before.
        AzureFileSysNerSock fs;
        fs.m_sRootDir = c.root;
        CStringW container, blob, err;
        DWORD kind = 0;
        const bool ok = fs.SplitPath(c.path, c.rootAllowed, container, blob, kind, err);
        // Both outcomes are folded into one string, so a case that succeeds where a refusal was
        // expected shows its container and blob in the failure message.
        const std::string got = ok ? U8(container) + "|" + U8(blob) : std::to_string(kind) + ": " + U8(err);
        EXPECT_EQ(got, c.result) << U8(CStringW(c.root)) << " " << U8(CStringW(c.path));
    }
}

// The header carries the 16 digest bytes in Base64, and the decoder hands them on as 32 upper-case
// hex digits.
TEST(AzureRequest, ContentMd5) {
    CStringA sum;
    DWORD kind = 0;
    CStringW err;
    ASSERT_TRUE(AzureDecodeContentMd5("1B2M2Y8AsgTpgAmY7PhCfg==", sum, kind, err));
    EXPECT_EQ(sum, CStringA("D41D8CD98F00B204E9800998ECF8427E"));
    // A reply without the header is no error and means that no checksum is known. sum still holds
    // the digest from the call above, so this also proves that the decoder clears it.
    ASSERT_TRUE(AzureDecodeContentMd5("", sum, kind, err));
    EXPECT_TRUE(sum.IsEmpty());
    EXPECT_FALSE(AzureDecodeContentMd5("not*base64", sum, kind, err));
    EXPECT_EQ(kind, 6u);
    EXPECT_EQ(U8(err), "failed to decode Content-MD5 (not*base64)");
}

namespace {

// Builds one listing record, by default complete with size 3 and a time. Passing extra replaces
// all the properties, which is how a test leaves one out. The name goes into the XML as it stands,
// so it must hold no markup characters.
std::string Blob(const std::string& name,
                 const std::string& extra = "<Content-Length>3</Content-Length>"
                                            "<Last-Modified>Mon, 28 Dec 2026 22:00:00 GMT"
                                            "</Last-Modified>") {
    return "<Blob><Name>" + name + "</Name><Properties>" + extra + "</Properties></Blob>";
}

// Parses one page of container "c" and renders each item as "F name size" or "D name size". folder
// begins with the container, so u"c/f" lists the names under the prefix "f/". A failed parse
// becomes the first entry, so it shows up in the comparison.
std::vector<std::string> Read(const std::string& blobs, const char16_t* folder, RecordingSink* sink = nullptr,
                              const char* marker = "") {
    AzureListReader reader(sink);
    // The marker has to be in place before the parse: it names the blob at which this page was
    // asked to continue.
    reader.m_sMarker = marker;
    CNerList<NerFileInfo> list;
    DWORD kind = 0;
    CStringW err;
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>" + blobs +
                             "</Blobs><NextMarker/></EnumerationResults>";
    std::vector<std::string> out;
    if (!reader.ParseReply(body.c_str(), list, u"c", folder, kind, err))
        out.push_back("failed " + std::to_string(kind) + ": " + U8(err));
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& fi = list.GetNext(pos);
        out.push_back(std::string(fi.m_bFolder ? "D " : "F ") + U8(fi.m_sName) + " " +
                      std::to_string(fi.m_nSize));
    }
    return out;
}

} // namespace

// Without a delimiter deeper names fold into first-level folders, each once; the folder's own
// marker is no item.
TEST(AzureListReader, FoldsDeeperNamesIntoFolders) {
    // "f/" is the listed folder itself and drops out, "f/s/1" and "f/s/2" give one folder s, and
    // "f/t/" is the marker of a subfolder t with nothing else in it. Folders have size 0.
    EXPECT_EQ(Read(Blob("f/") + Blob("f/a.txt") + Blob("f/s/1") + Blob("f/s/2") + Blob("f/t/"), u"c/f"),
              (std::vector<std::string>{"F a.txt 3", "D s 0", "D t 0"}));
    // At the top of the container the prefix is empty. Only the first component of "d/x/y" counts,
    // so x is not listed.
    EXPECT_EQ(Read(Blob("a") + Blob("d/x/y"), u"/c/"), (std::vector<std::string>{"F a 3", "D d 0"}));
    // The marker blob of a continuation page is not listed twice.
    EXPECT_EQ(Read(Blob("f/a") + Blob("f/b"), u"c/f", nullptr, "f/a"), (std::vector<std::string>{"F b 3"}));
}

// Names that would leave the folder or name nothing, names outside the prefix, undecodable
// names and blobs without a time never reach the list; the refused ones are told at level 2.
TEST(AzureListReader, RefusedNamesAreLeftOut) {
    RecordingSink sink;
    // Five of the six names must go: a ".." component, a "." component, an empty one, a name
    // outside "f/" and a blob without a time. Only f/ok stays.
    EXPECT_EQ(Read(Blob("f/../x") + Blob("f/./y") + Blob("f//z") + Blob("g/out") +
                       Blob("f/notime", "<Content-Length>1</Content-Length>") + Blob("f/ok"),
                   u"c/f", &sink),
              (std::vector<std::string>{"F ok 3"}));
    int skipped = 0;
    // rfind with position 0 matches only at the start of the message, and the leading "2:" is the
    // level, so a note told at another level would not be counted.
    for (const std::string& m : sink.m_messages)
        skipped += m.rfind("2:Skipping a listed name: ", 0) == 0;
    EXPECT_EQ(skipped, 5) << ::testing::PrintToString(sink.m_messages);
}

// What the service sends wrong is the reply's fault, never an internal one: an item named twice,
// a blob without its size or time, a container without its name. Each is left out with a note,
// and the list holds every item once.
TEST(AzureListReader, RecordsNamedTwiceOrIncompleteAreLeftOutWithoutAReport) {
    // Where a name comes twice with different sizes the first record wins, hence size 3 and not 9.
    // A time in an unknown zone counts as no time, so that blob is left out like one without the
    // element.
    const struct {
        const char* what;
        std::string blobs;
        std::vector<std::string> listed;
        const char* note;
    } cases[] = {
        {"a blob twice", Blob("f/a") + Blob("f/a") + Blob("f/b"), {"F a 3", "F b 3"}, "listed twice: a"},
        {"a blob twice with other sizes",
         Blob("f/a") + Blob("f/a", "<Content-Length>9</Content-Length>"
                                   "<Last-Modified>Mon, 28 Dec 2026 22:00:00 GMT"
                                   "</Last-Modified>"),
         {"F a 3"},
         "listed twice: a"},
        {"a blob without a size",
         Blob("f/s", "<Last-Modified>Mon, 28 Dec 2026 22:00:00 GMT</Last-Modified>"),
         {},
         "a blob without its size or time: s"},
        {"a blob in a zone no date has",
         Blob("f/z", "<Content-Length>3</Content-Length><Last-Modified>Mon, 28 Dec 2026 22:00:00 XYZ"
                     "</Last-Modified>"),
         {},
         "a blob without its size or time: z"},
    };
    for (const auto& c : cases) {
        // The recorder and the sink are new for each case and exist before the parse, so the
        // counts belong to this reply alone.
        kr_string_test::ReportRecorder reports;
        RecordingSink sink;
        EXPECT_EQ(Read(c.blobs, u"c/f", &sink), c.listed) << c.what;
        EXPECT_EQ(reports.Count(), 0u) << c.what;
        bool told = false;
        for (const std::string& m : sink.m_messages)
            told = told || m.find(c.note) != std::string::npos;
        EXPECT_TRUE(told) << c.what << ": " << ::testing::PrintToString(sink.m_messages);
    }
    kr_string_test::ReportRecorder reports;
    AzureListReader reader;
    CNerList<NerFileInfo> list;
    DWORD kind = 0;
    CStringW err;
    // With an empty container and folder the reply is read as a list of containers. The first has
    // no name and the third repeats "p", this time without properties, so one item remains. This
    // reader has no sink, so leaving records out must also work with nobody to tell.
    ASSERT_TRUE(
        reader.ParseReply("<?xml version=\"1.0\"?><EnumerationResults><Containers><Container><Properties>"
                          "<Last-Modified>Mon, 28 Dec 2026 22:00:00 GMT</Last-Modified></Properties>"
                          "</Container><Container><Name>p</Name><Properties><Last-Modified>Mon, 28 Dec "
                          "2026 22:00:00 GMT</Last-Modified></Properties></Container><Container><Name>p"
                          "</Name></Container></Containers></EnumerationResults>",
                          list, u"", u"", kind, err));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(U8(list.GetHead().m_sName), "p");
    EXPECT_EQ(reports.Count(), 0u);
}

// The pages of one listing fill one list: a name a later page repeats is left out however far
// back its first record lies, a file and a folder of one name are two items, and the reader's next
// listing starts afresh.
TEST(AzureListReader, PagesOfOneListingNameEachItemOnce) {
    // Reader and list are both kept across the two pages: the reader has to recognise names that
    // it put into the list on an earlier call.
    AzureListReader reader;
    CNerList<NerFileInfo> list;
    DWORD kind = 0;
    CStringW err;
    // Even the first page ends with an empty NextMarker, and the second call must still count as
    // part of the same listing.
    const auto page = [](const std::string& blobs) {
        return CStringA(("<?xml version=\"1.0\"?><EnumerationResults><Blobs>" + blobs +
                         "</Blobs><NextMarker/></EnumerationResults>")
                            .c_str());
    };
    std::string first;
    // The 300 fillers put a long stretch between the first records and their repeats, so
    // remembering only the latest names would not be enough.
    for (int i = 0; i < 300; ++i)
        first += Blob("f/n" + std::to_string(i));
    ASSERT_TRUE(reader.ParseReply(page(Blob("f/a") + Blob("f/d/1") + first), list, u"c", u"c/f", kind, err));
    // Of these five names only two add an item. n7 and a are already listed as files and "f/d/2"
    // falls into the known folder d, while "f/a/x" brings a folder a beside the file a, and z is
    // new.
    ASSERT_TRUE(
        reader.ParseReply(page(Blob("f/n7") + Blob("f/d/2") + Blob("f/a/x") + Blob("f/a") + Blob("f/z")),
                          list, u"c", u"c/f", kind, err));
    std::vector<std::string> names;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& fi = list.GetNext(pos);
        names.push_back(std::string(fi.m_bFolder ? "D " : "F ") + U8(fi.m_sName));
    }
    // a, d and the 300 fillers from the first page make 302, and the folder a and the file z from
    // the second make 304.
    ASSERT_EQ(names.size(), 304u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
              (std::vector<std::string>{"F a", "D d"}));
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"F n299", "D a", "F z"}));
    // The same reader now gets an empty list, and the names it saw before must not be held against
    // the new one.
    CNerList<NerFileInfo> next;
    ASSERT_TRUE(reader.ParseReply(page(Blob("f/a") + Blob("f/d/1")), next, u"c", u"c/f", kind, err));
    EXPECT_EQ(next.GetCount(), 2u);
}

TEST(AzureListReader, ContainersMarkersAndErrors) {
    AzureListReader reader;
    CNerList<NerFileInfo> list;
    DWORD kind = 0;
    CStringW err;
    ASSERT_TRUE(reader.ParseReply(
        "<?xml version=\"1.0\"?><EnumerationResults><Containers><Container><Name>photos</Name><Properties>"
        "<Last-Modified>Mon, 28 Dec 2026 22:00:00 "
        "GMT</Last-Modified></Properties></Container><Container><Name>..</Name>"
        "</Container></Containers><NextMarker>next one</NextMarker></EnumerationResults>",
        list, u"", u"", kind, err));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_TRUE(list.GetHead().m_bFolder);
    EXPECT_EQ(U8(list.GetHead().m_sName), "photos");
    // A container's Last-Modified lands in the creation time. The number is the same moment that
    // the date test formats as 22:00:00 GMT on 28 Dec 2026.
    EXPECT_EQ(list.GetHead().m_nCreTime, 1798495200u);
    // A NextMarker with text means that more pages follow, and the text is kept whole, blank
    // included, for the next request.
    EXPECT_TRUE(reader.m_bTruncated);
    EXPECT_EQ(reader.m_sNextMarker, CStringA("next one"));

    AzureListReader error;
    // An error document is well-formed XML, so the parse succeeds and the caller has to look at
    // m_bError. The byte order mark in front must not disturb it, and the message is cut at its
    // first line break, which drops the request id.
    ASSERT_TRUE(
        error.Parse("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>ServerBusy</Code>"
                    "<Message>Busy now.\nRequestId:1</Message></Error>",
                    err, true));
    EXPECT_TRUE(error.m_bError);
    EXPECT_EQ(error.m_sErrorCode, CStringA("ServerBusy"));
    EXPECT_EQ(error.m_sErrorMessage, CStringA("Busy now."));

    AzureListReader bad;
    // A body that breaks off must fail and not pass for a short or empty listing. Its kind, 9,
    // sets it apart from the refusals of kind 6 above.
    EXPECT_FALSE(bad.ParseReply("<EnumerationResults><Blobs>", list, u"c", u"c", kind, err));
    EXPECT_EQ(kind, 9u);
    EXPECT_EQ(U8(err).rfind("XML Parser error", 0), 0u) << U8(err);
}
