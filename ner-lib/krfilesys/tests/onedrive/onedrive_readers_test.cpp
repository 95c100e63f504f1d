// The msdrive:// reply readers: items of both formats, pages, drives, errors, copy monitors and
// upload sessions, as tables of replies with cut, nested and skipped members, and what each
// makes of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "krfilesys/onedrive/OneDriveItems.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using namespace NER;

// Wide text is turned into UTF-8 before it is compared, so the expected values in the tables can
// stay plain char literals.
std::string T(const CStringW& s) {
    return testutil::A(NerWideToUtf8(s));
}
std::string A(const CStringA& s) {
    return testutil::A(s);
}

// One read of a reply body from a string stream, as the backend reads its replies. A reply is a
// peer's bytes: whatever it holds, the reader refuses it with a text, never an internal check.
struct Outcome {
    // These defaults stand for a call that reported nothing, so a reader that succeeds without
    // touching the error kind is seen as kind 0.
    bool ok = false;
    DWORD eErr = 0;
    std::string text;
};
// Record and Reader are left open so that one helper serves the single records and the lists
// alike. The record belongs to the caller and is not reset here: a test can fill it with stale
// values first and then see whether the reader clears or keeps them.
template <class Record, class Reader>
Outcome Read(const std::string& json, Record& record, Reader reader) {
    // The stream is opened on the address of this string, so the string is a named local declared
    // before the stream. Locals are destroyed in reverse order, which lets the stream go first.
    CStringA body = testutil::Bytes(json);
    CNerStreamPtr s;
    NerOpenStringReadStream(&body, s);
    Outcome o;
    CStringW sErr;
    // The catcher has to exist before the reader runs, or a report raised during the read would
    // not be counted.
    colltest::ReportCatcher reports;
    o.ok = reader(record, *s, o.eErr, sErr);
    // An EXPECT is used because the fatal ASSERT macros of googletest need a function that returns
    // void. The outcome is still returned, so the row's own checks run as well.
    EXPECT_EQ(reports.Count(), 0u) << "an internal check on the reply " << json;
    o.text = T(sErr);
    return o;
}

// An empty part is found in any text, so a row that gives "" as its failure text would demand
// nothing of the message.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file item of the current format with the members a row changes put in by hand.
std::string FileItem(const std::string& members) {
    // Id, name and both times are present whatever the row adds. With empty members no comma is
    // written, so the object stays valid JSON. These four alone do not make a file: a hash or a
    // download URL has to come from the added members.
    return "{\"id\":\"I1\",\"name\":\"a.txt\",\"createdDateTime\":\"2017-03-04T05:06:07Z\","
           "\"lastModifiedDateTime\":\"2017-03-05T05:06:07Z\"" +
           (members.empty() ? std::string() : "," + members) + "}";
}

// Worked out: 4 March 2017 is day 17229 after 1 January 1970, and 17229 * 86400 = 1488585600. The
// time 05:06:07 adds 18367 seconds, which gives 1488603967.
constexpr DWORD kCreated = 1488603967; // 2017-03-04T05:06:07Z
// One day later at the same time of day, which is the 2017-03-05T05:06:07Z that FileItem and V1
// write as the modification time.
constexpr DWORD kModified = kCreated + 86400;

// One reply and what the reader must make of it. The kind and the text are compared when the row
// fails, the check runs when it succeeds, so a failing row passes nullptr for the check and a good
// row passes 0 and "".
struct ItemCase {
    const char* what;
    std::string json;
    bool ok;
    DWORD kind;       // when it fails
    const char* text; // a part of the failure text
    std::function<void(const OneDriveItem&)> check;
};

TEST(OneDriveItemReader, TableOfItems) {
    // In this table kind 9 goes with a missing or bad date, 19 with a reply that ends too early
    // and 6 with the other refusals. Numbers are read up to their integer part and the exponent is
    // dropped with the fraction: 12.9e1 gives 12, not 129. A value of the wrong JSON type counts
    // as absent, so an id of 5 ends as a missing id while a size of "12" leaves the size at 0.
    const std::vector<ItemCase> cases = {
        {"sha1 in capitals wins over quickXor",
         FileItem("\"size\":5,\"file\":{\"hashes\":{\"quickXorHash\":\"qx+/a=\","
                  "\"sha1Hash\":\"a9993e364706816aba3e25717850c26c9cd0d89d\"}}"),
         true, 0, "",
         [](const OneDriveItem& i) {
             EXPECT_TRUE(i.m_bFile);
             EXPECT_FALSE(i.m_bFolder);
             EXPECT_EQ(i.m_nSize, 5);
             // The quickXor hash comes first in the reply and still loses, so the choice goes by
             // the kind of hash and not by the order of the members. The reply has the digits in
             // lower case; the item holds them in capitals.
             EXPECT_EQ(A(i.m_sCkSumA), "A9993E364706816ABA3E25717850C26C9CD0D89D");
             EXPECT_EQ(i.m_nCreTime, kCreated);
             EXPECT_EQ(i.m_nModTime, kModified);
             EXPECT_EQ(A(i.id), "I1");
             EXPECT_EQ(T(i.m_sName), "a.txt");
             // Without a child count in the reply the count is -1, which keeps a plain file apart
             // from an empty folder with count 0.
             EXPECT_EQ(i.childCount, -1);
         }},
        {"quickXor in capitals, signs kept",
         FileItem("\"size\":5,\"file\":{\"hashes\":{\"quickXorHash\":\"qx+/a1=\"}}"), true, 0, "",
         [](const OneDriveItem& i) { EXPECT_EQ(A(i.m_sCkSumA), "QX+/A1="); }},
        {"fileSystemInfo time wins, an empty one does not",
         "{\"id\":\"I1\",\"name\":\"a\",\"createdDateTime\":\"2017-03-04T05:06:07Z\","
         "\"lastModifiedDateTime\":"
         "\"2017-03-05T05:06:07Z\",\"fileSystemInfo\":{\"createdDateTime\":\"\",\"lastModifiedDateTime\":"
         "\"2017-03-06T05:06:07Z\"},\"@content.downloadUrl\":\"https://d/x\"}",
         true, 0, "",
         [](const OneDriveItem& i) {
             // The two times are chosen separately: the creation time in fileSystemInfo is empty,
             // so the item's own createdDateTime stays.
             EXPECT_EQ(i.m_nCreTime, kCreated);
             // The time from fileSystemInfo is 6 March, one day after the item's own 5 March, so
             // the sum shows which of the two was taken.
             EXPECT_EQ(i.m_nModTime, kModified + 86400);
             EXPECT_EQ(A(i.downloadUrl), "https://d/x");
         }},
        {"a fraction of a second is dropped",
         "{\"id\":\"I1\",\"name\":\"a\",\"createdDateTime\":\"2017-03-04T05:06:07.987Z\","
         "\"lastModifiedDateTime\":"
         "\"2017-03-05T05:06:07.1Z\",\"@content.downloadUrl\":\"u\"}",
         true, 0, "",
         [](const OneDriveItem& i) {
             // The fraction here is .987, so rounding to the nearest second would give kCreated +
             // 1. The expected value holds only if the fraction is cut off.
             EXPECT_EQ(i.m_nCreTime, kCreated);
             EXPECT_EQ(i.m_nModTime, kModified);
         }},
        {"a folder with a count is a folder whatever its size and hashes",
         FileItem("\"size\":77,\"folder\":{\"childCount\":0},\"file\":{\"hashes\":{\"sha1Hash\":\"ab\"}}"),
         true, 0, "",
         [](const OneDriveItem& i) {
             // The childCount member decides, and a count of 0 is enough. The size of 77 and the
             // sha1 hash that came with the same reply must not remain on the folder.
             EXPECT_TRUE(i.m_bFolder);
             EXPECT_FALSE(i.m_bFile);
             EXPECT_EQ(i.m_nSize, 0);
             EXPECT_EQ(i.childCount, 0);
             EXPECT_EQ(A(i.m_sCkSumA), "");
         }},
        {"a folder facet without a count is a file: no hash, no URL", FileItem("\"folder\":{}"), false, 6,
         "item 'a.txt' is not a file", nullptr},
        {"a file without size has size 0", FileItem("\"@content.downloadUrl\":\"u\""), true, 0, "",
         [](const OneDriveItem& i) { EXPECT_EQ(i.m_nSize, 0); }},
        {"a negative size", FileItem("\"size\":-1,\"@content.downloadUrl\":\"u\""), false, 6,
         "item: missing size property", nullptr},
        {"a size given as text is skipped", FileItem("\"size\":\"12\",\"@content.downloadUrl\":\"u\""), true,
         0, "", [](const OneDriveItem& i) { EXPECT_EQ(i.m_nSize, 0); }},
        {"a size with a fraction keeps the integer part",
         FileItem("\"size\":12.9e1,\"@content.downloadUrl\":\"u\""), true, 0, "",
         [](const OneDriveItem& i) { EXPECT_EQ(i.m_nSize, 12); }},
        {"no creation time anywhere", "{\"id\":\"I\",\"name\":\"a\",\"@content.downloadUrl\":\"u\"}", false,
         9, "item: bad createdDateTime property value: ", nullptr},
        {"a modification time that does not parse",
         "{\"id\":\"I\",\"name\":\"a\",\"createdDateTime\":\"2017-03-04T05:06:07Z\",\"lastModifiedDateTime\":"
         "\"yesterday\",\"@content.downloadUrl\":\"u\"}",
         false, 9, "item: bad lastModifiedDateTime property value: yesterday", nullptr},
        {"a creation time before 1970",
         "{\"id\":\"I\",\"name\":\"a\",\"createdDateTime\":\"1969-12-31T23:59:59Z\",\"lastModifiedDateTime\":"
         "\"2017-03-04T05:06:07Z\",\"@content.downloadUrl\":\"u\"}",
         false, 9, "item: bad createdDateTime property value: 1969-12-31T23:59:59Z", nullptr},
        {"an id given as a number is skipped: missing id",
         "{\"id\":5,\"name\":\"a\",\"@content.downloadUrl\":\"u\"}", false, 6, "item: missing id property",
         nullptr},
        {"no name", "{\"id\":\"I\",\"@content.downloadUrl\":\"u\"}", false, 6, "item: missing name property",
         nullptr},
        {"neither hash nor URL nor name reports the skip text first", "{\"id\":\"I\"}", false, 6,
         "item '' is not a file", nullptr},
        {"unknown members at any depth change nothing; the later of two wins",
         "{\"x\":{\"id\":\"bad\",\"a\":[1,{\"name\":\"b\"},[true,null]]},\"id\":\"first\",'id':'I2',name:"
         "\"n\","
         "\"createdDateTime\":\"2017-03-04T05:06:07Z\",\"lastModifiedDateTime\":\"2017-03-05T05:06:07Z\","
         "\"file\":{\"mimeType\":\"x\",\"hashes\":{\"crc32Hash\":\"ff\",\"sha1Hash\":\"ab\"}},\"Name\":"
         "\"other\"}",
         true, 0, "",
         [](const OneDriveItem& i) {
             // Three ids are in the reply. The one inside "x" is at another depth and does not
             // count, "first" is replaced, and the last, written in single quotes, stays.
             EXPECT_EQ(A(i.id), "I2");
             // The member name without quotes is accepted. Member names are case-sensitive, so the
             // later "Name" does not replace the value.
             EXPECT_EQ(T(i.m_sName), "n");
             EXPECT_EQ(A(i.m_sCkSumA), "AB");
         }},
        {"cut after the comma between two members", "{\"id\":\"I\",", false, 19, "end of string", nullptr},
        {"cut inside a nested object", FileItem("\"file\":{\"hashes\":{\"sha1Hash\":\"ab\"").substr(0, 120),
         false, 19, "end of string", nullptr},
        {"no colon after a name", "{\"id\" \"I\"}", false, 6, "JSON syntax error: unexpected char", nullptr},
        {"no comma between members", "{\"id\":\"I\" \"name\":\"a\"}", false, 6, "JSON syntax error", nullptr},
        {"not an object", "[]", false, 6, "JSON syntax error", nullptr},
        {"bad UTF-8 in a wide name", "{\"id\":\"I\",\"name\":\"\xc3\x28\"}", false, 6, "Bad UTF8 encoding",
         nullptr},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new item for each row keeps values of one reply from satisfying the checks of the
        // next.
        OneDriveItem item;
        const Outcome o = Read(c.json, item, OneDriveItemReader);
        EXPECT_EQ(o.ok, c.ok) << o.text;
        if (!c.ok) {
            EXPECT_EQ(o.eErr, c.kind);
            // The texts in the table are parts of the message, so a reader may put more around
            // them without breaking a row.
            EXPECT_TRUE(Has(o.text, c.text)) << o.text;
        } else {
            EXPECT_EQ(o.eErr, 0u);
            // An empty std::function throws when it is called, so the check is tested first.
            if (c.check)
                c.check(item);
        }
    }
}

// Joins the names in list order, with a semicolon after each one and also after the last: two
// items give "a;b;". An empty list gives "", while an item with an empty name would still show as
// ";".
std::string Names(const CNerList<OneDriveItem>& items) {
    std::string out;
    for (POSITION p = items.GetHeadPosition(); p != nullptr;) {
        const OneDriveItem& i = items.GetNext(p);
        out += T(i.m_sName) + ";";
    }
    return out;
}

// The default extra member is a download URL, which is enough for the element to count as a file;
// passing "" gives an element that is neither file nor folder. The name goes into the JSON
// unescaped, so a caller writes JSON escapes itself: the argument "back\\\\slash" reaches the
// reader as two backslashes and is decoded to one.
std::string Elem(const std::string& name, const std::string& extra = "\"@content.downloadUrl\":\"u\"") {
    return "{\"id\":\"id-" + name + "\",\"name\":\"" + name +
           "\",\"createdDateTime\":\"2017-03-04T05:06:07Z\",\"lastModifiedDateTime\":\"2017-03-04T05:06:"
           "07Z\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

// One page of a folder listing. The names, the next link and the refused count are compared for
// rows that succeed; a failing row is judged by its kind and text alone.
struct PageCase {
    const char* what;
    std::string json;
    bool ok;
    DWORD kind;
    const char* text;
    const char* names; // of the items, in order
    const char* next;
    // Counts names turned down, not everything left out. In the row of bad names seven of eight
    // elements are refused and "ok" remains, while an element that is neither folder nor file
    // disappears with a count of 0.
    size_t refused;
};

TEST(OneDriveItemListReader, TableOfPages) {
    // One element can be dropped without harm to the page, but an element that is broken, such as
    // one without an id, fails the whole read. The array is lenient at its end, where ",]" and
    // ",,]" pass, and strict at its start, where "[," followed by an element is a syntax error.
    const std::vector<PageCase> cases = {
        {"a page and its next link",
         "{\"@odata.context\":\"x\",\"value\":[" + Elem("a") + "," + Elem("b") +
             "],\"@odata.nextLink\":\"https://h/n\"}",
         true, 0, "", "a;b;", "https://h/n", 0},
        {"no next link: the last page", "{\"value\":[" + Elem("a") + "]}", true, 0, "", "a;", "", 0},
        {"Value with a capital V is not the list", "{\"Value\":[" + Elem("a") + "]}", true, 0, "", "", "", 0},
        {"an empty array", "{\"value\":[]}", true, 0, "", "", "", 0},
        {"null", "{\"value\":null}", true, 0, "", "", "", 0},
        {"strings, numbers and nested arrays are passed over",
         "{\"value\":[\"s\",12,[1,[2]]," + Elem("a") + ",-3.5]}", true, 0, "", "a;", "", 0},
        {"a comma before the closing bracket", "{\"value\":[" + Elem("a") + ",]}", true, 0, "", "a;", "", 0},
        {"an empty position before the closing bracket", "{\"value\":[" + Elem("a") + ",,]}", true, 0, "",
         "a;", "", 0},
        {"an array that opens with a comma and an element", "{\"value\":[," + Elem("a") + "]}", false, 6,
         "JSON syntax error", "", "", 0},
        {"an entry that is neither folder nor downloadable file is left out",
         "{\"value\":[" + Elem("a") + "," + Elem("b", "") + "," + Elem("c") + "]}", true, 0, "", "a;c;", "",
         0},
        {"an element without id fails the page",
         "{\"value\":[" + Elem("a") + ",{\"name\":\"b\",\"@content.downloadUrl\":\"u\"}]}", false, 6,
         "item: missing id property", "a;b;", "", 0},
        {"names that could leave the folder are left out",
         "{\"value\":[" + Elem("../x") + "," + Elem("\\n../x") + "," + Elem("") + "," + Elem("a/b") + "," +
             Elem("..") + "," + Elem(".") + "," + Elem("ok") + "," + Elem("back\\\\slash") + "]}",
         true, 0, "", "ok;", "", 7},
        {"cut inside the array", "{\"value\":[" + Elem("a") + ",", false, 19, "end of string", "a;", "", 0},
        {"cut before the closing brace", "{\"value\":[" + Elem("a") + "]", false, 19, "end of string", "a;",
         "", 0},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        OneDriveItemList page;
        // A last page has no next link member, so the reader must clear this value itself. If it
        // stayed, a caller that follows the link until it is empty would ask for another page.
        page.nextLink = "stale";
        const Outcome o = Read(c.json, page, OneDriveItemListReader);
        EXPECT_EQ(o.ok, c.ok) << o.text;
        if (!c.ok) {
            EXPECT_EQ(o.eErr, c.kind);
            EXPECT_TRUE(Has(o.text, c.text)) << o.text;
            continue;
        }
        EXPECT_EQ(Names(page.items), c.names);
        EXPECT_EQ(A(page.nextLink), c.next);
        EXPECT_EQ(page.refused.GetCount(), c.refused);
    }
}

TEST(OneDriveItemListReader, RefusedNamesAreReportedWithTheName) {
    OneDriveItemList page;
    const Outcome o = Read("{\"value\":[" + Elem("../evil") + "]}", page, OneDriveItemListReader);
    // The fatal checks come first because GetHead below needs an entry in the refused list.
    ASSERT_TRUE(o.ok) << o.text;
    ASSERT_EQ(page.refused.GetCount(), 1u);
    EXPECT_TRUE(Has(T(page.refused.GetHead()), "../evil")) << T(page.refused.GetHead());
    EXPECT_EQ(page.items.GetCount(), 0u);
}

TEST(OneDriveErrorReader, Table) {
    struct Case {
        std::string json;
        bool ok;
        const char* code;
        const char* message;
    };
    // Replies without an error object succeed with empty texts, since having no error is not a
    // failure of the read. The code inside innerError is deeper and must not replace
    // "itemNotFound". Only the reply that is cut short fails.
    const std::vector<Case> cases = {
        {"{}", true, "", ""},
        {"{\"error\":\"text, not an object\"}", true, "", ""},
        {"{\"error\":{\"code\":\"itemNotFound\",\"message\":\"gone\",\"innerError\":{\"code\":\"x\"}}}", true,
         "itemNotFound", "gone"},
        {"{\"error\":{\"code\":\"a\"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        OneDriveError e;
        // The rows that expect an empty code pass only if the reader clears this first.
        e.code = u"stale";
        const Outcome o = Read(c.json, e, OneDriveErrorReader);
        EXPECT_EQ(o.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(T(e.code), c.code);
            EXPECT_EQ(T(e.message), c.message);
        }
    }
}

TEST(OneDriveDriveReader, Table) {
    struct Case {
        const char* what;
        std::string json;
        bool ok;
        const char* text;
        // Called without a test for null, so a row that is expected to succeed must supply a
        // function here; only failing rows may pass nullptr.
        std::function<void(const OneDriveDriveInfo&)> check;
    };
    // The order of the members matters in these rows. When webUrl is met the id must already have
    // been read, and an owner name that comes later no longer stands in for the user's. A reply
    // without webUrl passes even without an id, as the empty object shows.
    const std::vector<Case> cases = {
        {"an empty object", "{}", true, "",
         [](const OneDriveDriveInfo& d) {
             // -1 stands for an unknown quota, so that a real quota of 0 can be told from one that
             // was not given.
             EXPECT_EQ(d.quotaTotal, -1);
             EXPECT_EQ(d.quotaRemaining, -1);
             EXPECT_EQ(T(d.id), "");
         }},
        {"webUrl before id", "{\"webUrl\":\"https://x\",\"id\":\"D\"}", false, "missing drive.id", nullptr},
        {"id before webUrl; the owner's name stands for the user's",
         "{\"@odata.type\":\"#Microsoft.FileServices.Drive\",\"id\":\"D\",\"driveType\":\"business\","
         "\"owner\":"
         "{\"displayName\":\"Team\"},\"quota\":{\"total\":100,\"remaining\":40,\"used\":60},\"name\":"
         "\"Docs\","
         "\"webUrl\":\"https://x\"}",
         true, "",
         [](const OneDriveDriveInfo& d) {
             EXPECT_EQ(T(d.odataType), "#Microsoft.FileServices.Drive");
             EXPECT_EQ(T(d.driveType), "business");
             // The owner object has no user here, so its own displayName "Team" fills the field of
             // the user's name.
             EXPECT_EQ(T(d.ownerUserDisplayName), "Team");
             EXPECT_EQ(d.quotaTotal, 100);
             EXPECT_EQ(d.quotaRemaining, 40);
             EXPECT_EQ(T(d.name), "Docs");
         }},
        {"a user's own name is kept",
         "{\"id\":\"D\",\"owner\":{\"user\":{\"id\":\"u1\",\"displayName\":\"Ann\"},\"displayName\":\"Team\"}"
         ","
         "\"webUrl\":\"w\"}",
         true, "",
         [](const OneDriveDriveInfo& d) {
             EXPECT_EQ(T(d.ownerUserId), "u1");
             // Both names are given, "Ann" for the user and "Team" for the owner. The user's name
             // wins although the owner's comes later in the reply.
             EXPECT_EQ(T(d.ownerUserDisplayName), "Ann");
         }},
        {"the owner after webUrl does not stand in",
         "{\"id\":\"D\",\"webUrl\":\"w\",\"owner\":{\"displayName\":\"T\"}}", true, "",
         [](const OneDriveDriveInfo& d) { EXPECT_EQ(T(d.ownerUserDisplayName), ""); }},
        {"quotas of null, a leading point and a text stay unknown",
         "{\"quota\":{\"total\":null,\"remaining\":.5}}", true, "",
         [](const OneDriveDriveInfo& d) {
             // Neither null nor .5 is taken as an integer, and the read still succeeds. The
             // percentage of a copy status, a floating point value, does accept .5.
             EXPECT_EQ(d.quotaTotal, -1);
             EXPECT_EQ(d.quotaRemaining, -1);
         }},
        {"a quoted total stays unknown", "{\"quota\":{\"total\":\"5\"}}", true, "",
         [](const OneDriveDriveInfo& d) { EXPECT_EQ(d.quotaTotal, -1); }},
        {"a total with fraction and exponent keeps its integer part", "{\"quota\":{\"total\":7.9e3}}", true,
         "", [](const OneDriveDriveInfo& d) { EXPECT_EQ(d.quotaTotal, 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneDriveDriveInfo d;
        // Differs from both -1 and the totals in the table, so a reader that left the old value in
        // place would fail the rows with an unknown quota.
        d.quotaTotal = 99;
        const Outcome o = Read(c.json, d, OneDriveDriveReader);
        EXPECT_EQ(o.ok, c.ok) << o.text;
        if (c.ok) {
            EXPECT_EQ(o.eErr, 0u);
            c.check(d);
        } else {
            EXPECT_EQ(o.eErr, 6u);
            EXPECT_TRUE(Has(o.text, c.text)) << o.text;
        }
    }
}

TEST(OneDriveDriveListReader, AppendsTheFirstPageAndNamesAFailedDrive) {
    CNerList<OneDriveDriveInfo> drives;
    // An entry that is in the list beforehand shows that the reader appends and does not start a
    // new list.
    drives.AddTail();
    Outcome o =
        Read("{\"value\":[{\"id\":\"A\",\"webUrl\":\"w\"},7,{\"id\":\"B\"}],\"@odata.nextLink\":\"n\"}",
             drives, OneDriveDriveListReader);
    ASSERT_TRUE(o.ok) << o.text;
    // One entry from before plus A and B makes three. The bare 7 between them is passed over and
    // adds no empty drive.
    ASSERT_EQ(drives.GetCount(), 3u);
    EXPECT_EQ(T(drives.GetTail().id), "B");

    CNerList<OneDriveDriveInfo> bad;
    o = Read("{\"value\":[{\"id\":\"A\"},{\"webUrl\":\"w\"}]}", bad, OneDriveDriveListReader);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.eErr, 6u);
    // The whole text is compared: the list reader puts its own words in front of the message of
    // the single drive reader.
    EXPECT_EQ(o.text, "reading drive list item: missing drive.id");
    // The drive that failed stays in the list behind A, so after a failed read the list holds a
    // partly filled entry and a caller must go by the result, not by the count.
    EXPECT_EQ(bad.GetCount(), 2u);
}

TEST(OneDriveCopyStatusReader, LeavesAbsentMembersAsTheyWere) {
    OneDriveCopyStatus st;
    // Unlike the other records, this one is not reset by its reader: the two values set here must
    // survive a reply that names only the status.
    st.operation = "before";
    st.percentageComplete = 12.5;
    Outcome o = Read("{\"status\":\"inProgress\"}", st, OneDriveCopyStatusReader);
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_EQ(A(st.operation), "before");
    EXPECT_DOUBLE_EQ(st.percentageComplete, 12.5);
    EXPECT_EQ(A(st.status), "inProgress");

    // The same record is read into again, so these values must replace both the preset ones and
    // the "inProgress" of the first reply.
    o = Read("{\"operation\":\"itemCopy\",\"percentageComplete\":.5,\"status\":\"completed\",\"resourceId\":"
             "\"x\"}",
             st, OneDriveCopyStatusReader);
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_DOUBLE_EQ(st.percentageComplete, 0.5);
    EXPECT_EQ(A(st.status), "completed");
}

TEST(OneDriveUploadSessionReader, RangesKeepTheirPositions) {
    struct Case {
        std::string json;
        // The expected ranges by index. In the second row the 5 is not a string but still takes
        // index 0 as an empty text, so "10-" stays at index 1 as in the reply.
        std::vector<std::string> ranges;
    };
    const std::vector<Case> cases = {
        {"{\"uploadUrl\":\"https://u/1\",\"nextExpectedRanges\":[\"0-99\",\"200-\"]}", {"0-99", "200-"}},
        {"{\"nextExpectedRanges\":[5,\"10-\"]}", {"", "10-"}},
        {"{\"nextExpectedRanges\":[]}", {}},
        {"{\"nextExpectedRanges\":\"0-\"}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        OneDriveUploadSession session;
        // Must be gone after the read even if nextExpectedRanges is an empty array or a plain
        // string, where the expected list is empty.
        session.nextExpectedRanges.Add("stale");
        const Outcome o = Read(c.json, session, OneDriveUploadSessionReader);
        ASSERT_TRUE(o.ok) << o.text;
        // Fatal on purpose: the loop below indexes the session's array by the size of the expected
        // one, which is in range only if both have the same count.
        ASSERT_EQ(session.nextExpectedRanges.GetCount(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i)
            EXPECT_EQ(A(session.nextExpectedRanges[i]), c.ranges[i]);
    }
    OneDriveUploadSession session;
    Read("{\"uploadUrl\":\"https://u/1\"}", session, OneDriveUploadSessionReader);
    EXPECT_EQ(A(session.uploadUrl), "https://u/1");
}

// ---- the older format ------------------------------------------------------------------------

std::string V1(const std::string& type, const std::string& name, const std::string& extra = "") {
    // The id is made from the name, so "a" gets "v-a". Size, content address and tag are left out
    // unless the caller adds them, and the type is written as given, which lets rows try capitals
    // and unknown types.
    return "{\"type\":\"" + type + "\",\"name\":\"" + name + "\",\"id\":\"v-" + name +
           "\",\"dateTimeCreated\":\"2017-03-04T05:06:07Z\",\"dateTimeLastModified\":"
           "\"2017-03-05T05:06:07Z\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

TEST(OneDriveV1ItemReader, TableOfItems) {
    struct Case {
        const char* what;
        std::string json;
        bool ok;
        DWORD kind;
        const char* text;
        std::function<void(const OneDriveV1Item&)> check;
    };
    // Kind 18 marks entries that are meant to be skipped, which are OneNote files and unknown
    // types; the list reader leaves these out and goes on. Kinds 6, 9 and 19 go with the same
    // sorts of failure as in the table of the current format. The cut at 30 characters falls right
    // after the member name "id", before its colon.
    const std::vector<Case> cases = {
        {"FOLDER in capitals is a folder; no count is 0", V1("FOLDER", "d"), true, 0, "",
         [](const OneDriveV1Item& i) {
             EXPECT_TRUE(i.m_bFolder);
             // Without a count an older folder gets 0, where an item of the current format starts
             // from -1.
             EXPECT_EQ(i.childCount, 0);
         }},
        {"a file with its address, size and tag",
         V1("File", "a.txt",
            "\"size\":9,\"contentUrl\":\"https://c/1\",\"webUrl\":\"https://w/"
            "1\",\"eTag\":\"\\\"{X},1,2\\\"\""),
         true, 0, "",
         [](const OneDriveV1Item& i) {
             EXPECT_TRUE(i.m_bFile);
             EXPECT_EQ(i.m_nSize, 9);
             EXPECT_EQ(A(i.contentUrl), "https://c/1");
             EXPECT_EQ(A(i.webUrl), "https://w/1");
             // The tag serves as the checksum text, with V in place of each comma: "{X},1,2"
             // becomes "{X}V1V2". The quotes that belong to the tag stay.
             EXPECT_EQ(A(i.m_sCkSumA), "\"{X}V1V2\"");
             EXPECT_EQ(i.m_nCreTime, kCreated);
             EXPECT_EQ(i.m_nModTime, kModified);
         }},
        {"a file without size has size 0", V1("file", "a"), true, 0, "",
         [](const OneDriveV1Item& i) { EXPECT_EQ(i.m_nSize, 0); }},
        {"a negative size", V1("file", "a", "\"size\":-5"), false, 6, "missing item file size", nullptr},
        {"a OneNote file in capitals", V1("file", "Notes.ONE"), false, 18, "skip OneNote files", nullptr},
        {"a OneNote table of contents", V1("file", "x.onetoc2"), false, 18, "skip OneNote files", nullptr},
        {"another type", V1("link", "a"), false, 18, "link", nullptr},
        {"an empty object has an unknown type", "{}", false, 18, "unknown", nullptr},
        {"no id", "{\"type\":\"file\",\"name\":\"a\"}", false, 6, "missing item ID", nullptr},
        {"no name", "{\"type\":\"file\",\"id\":\"a\"}", false, 6, "missing item name", nullptr},
        {"a date that does not parse",
         "{\"type\":\"file\",\"id\":\"a\",\"name\":\"a\",\"dateTimeCreated\":\"x\"}", false, 9,
         "item: bad createdDateTime property value: x", nullptr},
        {"a count of 64 bits is taken singly", V1("folder", "d", "\"childCount\":5000000000"), true, 0, "",
         [](const OneDriveV1Item& i) { EXPECT_EQ(i.childCount, 5000000000LL); }},
        {"cut", V1("file", "a").substr(0, 30), false, 19, "end of string", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneDriveV1Item item;
        const Outcome o = Read(c.json, item, OneDriveV1ItemReader);
        EXPECT_EQ(o.ok, c.ok) << o.text;
        if (c.ok) {
            // Called directly, so a good row in this table needs a check function.
            c.check(item);
        } else {
            EXPECT_EQ(o.eErr, c.kind);
            EXPECT_TRUE(Has(o.text, c.text)) << o.text;
        }
    }
}

TEST(OneDriveV1ItemListReader, TableOfPages) {
    struct Case {
        const char* what;
        std::string json;
        bool ok;
        const char* text;
        const char* names;
    };
    // A count of 5000000000 is more than 32 bits can hold. The single item reader takes it, as the
    // table above shows, but here it fails the page with a range error. Skipped types and refused
    // names only shorten the list.
    const std::vector<Case> cases = {
        {"a OneNote file in the middle is left out",
         "{\"value\":[" + V1("file", "a") + "," + V1("file", "b.one") + "," + V1("folder", "c") +
             "],\"@odata.nextLink\":\"https://h/next\"}",
         true, "", "a;c;"},
        {"an unknown type is left out", "{\"value\":[" + V1("thing", "a") + "," + V1("file", "b") + "]}",
         true, "", "b;"},
        {"an element without id fails the page",
         "{\"value\":[" + V1("file", "a") + ",{\"type\":\"file\",\"name\":\"b\"}," + V1("file", "c") + "]}",
         false, "missing item ID", ""},
        {"a count past 32 bits fails the page",
         "{\"value\":[" + V1("folder", "d", "\"childCount\":5000000000") + "]}", false,
         "Integer value out of range", ""},
        {"names that could leave the folder are left out",
         "{\"value\":[" + V1("file", "../x") + "," + V1("file", "") + "," + V1("file", "ok") + "]}", true, "",
         "ok;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneDriveV1ItemList page;
        const Outcome o = Read(c.json, page, OneDriveV1ItemListReader);
        EXPECT_EQ(o.ok, c.ok) << o.text;
        if (!c.ok) {
            // The rows that fail here do so with kind 6; the skip kind 18 of a single element must
            // not come out as the result of the page.
            EXPECT_EQ(o.eErr, 6u);
            EXPECT_TRUE(Has(o.text, c.text)) << o.text;
            continue;
        }
        std::string names;
        for (POSITION p = page.items.GetHeadPosition(); p != nullptr;) {
            const OneDriveV1Item& i = page.items.GetNext(p);
            names += T(i.m_sName) + ";";
            EXPECT_EQ(A(i.webUrl), "") << "a page's items carry no web address";
        }
        EXPECT_EQ(names, c.names);
    }
    OneDriveV1ItemList page;
    // The read has to succeed before GetHead is used below, so a failure ends the test here.
    ASSERT_TRUE(Read("{\"value\":[" + V1("folder", "d") + "],\"@odata.nextLink\":\"n\"}", page,
                     OneDriveV1ItemListReader)
                    .ok);
    EXPECT_EQ(A(page.nextLink), "n");
    EXPECT_EQ(page.items.GetHead().childCount, 0);
}

TEST(OneDriveV1Item, CopyToItemKeepsFilesAndMakesTheRestFolders) {
    OneDriveV1Item file;
    ASSERT_TRUE(Read(V1("file", "a", "\"size\":3,\"contentUrl\":\"https://c\",\"eTag\":\"e,1\""), file,
                     OneDriveV1ItemReader)
                    .ok);
    OneDriveItem item;
    // CopyToItem has to overwrite the target completely, so a comment from earlier use must not be
    // left on it.
    item.m_sComment = u"stale";
    file.CopyToItem(item);
    EXPECT_TRUE(item.m_bFile);
    EXPECT_EQ(item.m_nSize, 3);
    // The content address of the older format takes the place of the download URL in the current
    // one.
    EXPECT_EQ(A(item.downloadUrl), "https://c");
    EXPECT_EQ(A(item.m_sCkSumA), "eV1");
    EXPECT_EQ(A(item.id), "v-a");
    EXPECT_EQ(T(item.m_sComment), "");

    OneDriveV1Item folder;
    ASSERT_TRUE(Read(V1("folder", "d", "\"childCount\":4"), folder, OneDriveV1ItemReader).ok);
    // The target still holds the file from above, so this also shows that a used item turns into a
    // folder with its own count and times.
    folder.CopyToItem(item);
    EXPECT_TRUE(item.m_bFolder);
    EXPECT_EQ(item.childCount, 4);
    EXPECT_EQ(item.m_nCreTime, kCreated);
}

} // namespace
