// The item records of the own protocol: the extended record, the attribute map, the changed-item
// record and the name list written and read back; the lists of a reply body read and every
// hostile name or changed path refused before it reaches the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/krtp/KrtpRecords.h"
#include "krfilesys/local/NerFileInfoEx.h"
#include "krfilesys/tests/support/records_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using recordstest::ReadFrom;
using recordstest::ReadResult;
using recordstest::Written;
using testutil::A;
using testutil::U;
using namespace NER;

namespace {

CStringA Bytes(const std::string& s) {
    return CStringA(s.data(), static_cast<int>(s.size()));
}

std::string N(const CStringW& s) {
    return A(NerWideToUtf8(s));
}

NerFileInfoEx SampleEx() {
    NerFileInfoEx info;
    info.m_sName = u"Caf\u00e9.txt";
    info.m_bFile = true;
    info.m_nAttrs = 0x800001A4u;
    info.m_nModTime = 1700000000;
    info.m_nSize = 42;
    info.m_bValid = false;
    info.m_sError = u"cannot read: \u00fcber";
    info.m_nErr = 7;
    info.m_bBundle = 1;
    info.m_sLinkTarget = u"/t\u00e4rget";
    info.m_nLinkKind = 1;
    info.m_sOwner = u"ann:staff";
    info.m_sACL = u"user::rw-\ngroup::r--\nother::---\n";
    info.m_ExtAttrs.SetAt("user.bin", CStringA("\x00\n\\\xC8z", 5));
    info.m_ExtAttrs.SetAt("user.a", CStringA("plain"));
    return info;
}

} // namespace

// Every field of the extended record travels, the attribute map in key order with its bytes
// escaped, and reads back as it was written.
TEST(KrtpRecords, ExtendedRecordRoundTrip) {
    const NerFileInfoEx info = SampleEx();
    const std::string text =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return PutTicFileInfoEx(s, info, e, t); });
    EXPECT_NE(text.find("b=1|c[m(\n:6:user.a|!5<plain>\n:8:user.bin|!5<\\00\\0A\\5C\\C8z>)]d:18:cannot read: "
                        "\xC3\xBC"
                        "ber|e=7|f:8:/t\xC3\xA4rget|g=1|h:9:ann:staff|"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.rfind("[a[n:9:Caf\xC3\xA9.txt|", 0), 0u) << text;

    NerFileInfoEx back;
    back.m_bBundle = 5;
    const ReadResult r =
        ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return GetTicFileInfoEx(s, back, e, t); });
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(static_cast<const NerFileInfo&>(back) == static_cast<const NerFileInfo&>(info));
    EXPECT_EQ(U(back.m_sError), U(info.m_sError));
    EXPECT_EQ(back.m_nErr, 7u);
    EXPECT_EQ(back.m_bBundle, 1);
    EXPECT_EQ(U(back.m_sLinkTarget), U(info.m_sLinkTarget));
    EXPECT_EQ(back.m_nLinkKind, 1);
    EXPECT_EQ(U(back.m_sOwner), u"ann:staff");
    EXPECT_EQ(U(back.m_sACL), U(info.m_sACL));
    ASSERT_EQ(back.m_ExtAttrs.GetCount(), 2u);
    CStringA value;
    ASSERT_TRUE(back.m_ExtAttrs.Lookup("user.bin"));
    for (POSITION pos = back.m_ExtAttrs.GetHeadPosition(); pos;) {
        CStringA k, v;
        back.m_ExtAttrs.GetNextAssoc(pos, k, v);
        if (k == "user.bin")
            value = v;
    }
    EXPECT_EQ(A(value), std::string("\x00\n\\\xC8z", 5));

    // The error text may come before the embedded record and is kept.
    NerFileInfoEx early;
    const ReadResult r2 = ReadFrom("[d:3:bad|e=-3|a[n:1:x|r=0|]]", [&](CNerStream& s, DWORD& e, CStringW& t) {
        return GetTicFileInfoEx(s, early, e, t);
    });
    ASSERT_TRUE(r2.ok) << r2.text;
    EXPECT_EQ(U(early.m_sError), u"bad");
    EXPECT_EQ(static_cast<int32_t>(early.m_nErr), -3);
    EXPECT_EQ(U(early.m_sName), u"x");
    EXPECT_EQ(early.m_bBundle, 0);
}

// Malformed maps and records fail with kind 6 and the reader's text; skippable unknown fields
// do not.
TEST(KrtpRecords, MalformedRecordsFail) {
    struct Case {
        const char* input;
        bool ok;
        const char* text; // the start of the error text
    };
    const Case cases[] = {
        {"[m(\n:1:k|!1<a>\n:1:k|!1<b>)]", false, "key already in StrA RbMap: k"},
        {"[m()]", true, ""},
        {"[q:2:xy|m(:1:k|!1<a>)w=5|]", true, ""},
        {"[m(\n:1:k|!1<\\G0>)]", false, "bad hex char c1"},
        {"[m(\n:1:k|!2<ab))]", false, ""},
        {"[m(\n:1:k|!1<a>", false, ""},
    };
    for (const Case& c : cases) {
        KrExtAttrMap map;
        map.SetAt("old", "x");
        const ReadResult r = ReadFrom(
            c.input, [&](CNerStream& s, DWORD& e, CStringW& t) { return GetTicAttrMap(s, map, e, t); });
        EXPECT_EQ(r.ok, c.ok) << c.input << ": " << r.text;
        if (!c.ok) {
            EXPECT_EQ(r.err, 6u) << c.input;
            EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << c.input << ": " << r.text;
        } else {
            EXPECT_FALSE(map.Lookup("old")) << c.input;
        }
    }

    // In an item record: "=2|" reads as false; a text that is not UTF-8 is refused rather than carried in
    // through the name codec.
    NerFileInfo info;
    const auto read = [&](const char* in) {
        return ReadFrom(in,
                        [&](CNerStream& s, DWORD& e, CStringW& t) { return GetTicFileInfo(s, info, e, t); });
    };
    ReadResult r = read("[n:1:x|f=2|F=1|]");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_FALSE(info.m_bFile);
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_EQ(info.m_nAttrs, 4294967295u);
    r = read("[n:2:\xC0\xAF|]");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(r.text.rfind("bad UTF-8 sequence", 0), 0u) << r.text;
}

// The changed-item record and the name list, written and read back.
TEST(KrtpRecords, ChangedItemAndNameList) {
    ChangedItem item;
    item.m_sPath = u"/d\u00e9j\u00e0/x";
    item.m_nKind = kKrChangeRenamedTo;
    const std::string text =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return PutTicChangedItem(s, item, e, t); });
    EXPECT_EQ(text, "[n:9:/d\xC3\xA9j\xC3\xA0/x|t=4|]");
    ChangedItem back;
    back.m_nKind = 99;
    ASSERT_TRUE(ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) {
                    return GetTicChangedItem(s, back, e, t);
                }).ok);
    EXPECT_EQ(U(back.m_sPath), U(item.m_sPath));
    EXPECT_EQ(back.m_nKind, 4);

    CNerList<CStringW> names;
    CStringA body;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(PutTicNameList(body, names, e, t));
    EXPECT_EQ(A(body), "[a<>]");
    names.AddTail(CStringW(u"a b"));
    names.AddTail(CStringW(u"\u00fcber"));
    body = "X";
    ASSERT_TRUE(PutTicNameList(body, names, e, t));
    EXPECT_EQ(A(body), "X[a<:3:a b|:5:\xC3\xBC"
                       "ber|>]");
    CNerList<CStringW> got;
    ASSERT_TRUE(ReadFrom(A(body).substr(1), [&](CNerStream& s, DWORD& e2, CStringW& t2) {
                    return GetTicNameList(s, got, e2, t2);
                }).ok);
    ASSERT_EQ(got.GetCount(), 2u);
    EXPECT_EQ(U(got.GetHead()), u"a b");
    EXPECT_EQ(U(got.GetTail()), u"\u00fcber");
}

// A listing body: records back to back; empty is an empty list; a byte after the last record
// fails with the verb's prefix, the records before it kept.
TEST(KrtpRecords, ListBodies) {
    DWORD e = 0;
    CStringW t;
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(KrtpReadInfoList(CStringA(), "ListDir", items, e, t));
    EXPECT_EQ(items.GetCount(), 0u);
    ASSERT_TRUE(KrtpReadInfoList(CStringA("[n:1:a|f=1|][n:1:b|F=1|]"), "ListDir", items, e, t)) << N(t);
    ASSERT_EQ(items.GetCount(), 2u);
    EXPECT_EQ(U(items.GetTail().m_sName), u"b");
    items.RemoveAll();
    EXPECT_FALSE(KrtpReadInfoList(CStringA("[n:1:a|][n:1:b|]\n"), "ListDir", items, e, t));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(N(t).rfind("ListDir body: ", 0), 0u) << N(t);
    EXPECT_EQ(items.GetCount(), 2u);

    CNerList<NerFileInfoEx> ex;
    const NerFileInfoEx sample = SampleEx();
    CStringA body;
    CNerStreamPtr out;
    NerOpenStringWriteStream(&body, out);
    ASSERT_TRUE(PutTicFileInfoEx(*out, sample, e, t));
    ASSERT_TRUE(PutTicFileInfoEx(*out, sample, e, t));
    ASSERT_TRUE(KrtpReadInfoExList(body, "ListDirEx", ex, e, t)) << N(t);
    ASSERT_EQ(ex.GetCount(), 2u);
    EXPECT_EQ(U(ex.GetHead().m_sOwner), u"ann:staff");
}

// Names no item may have, from every list a server sends: each one fails the list with kind 9
// and never reaches the caller.
TEST(KrtpRecords, HostileNamesRefused) {
    const std::vector<std::string> hostile = {"",  ".",     "..",   "a/b",
                                              "/", "..\\x", "a\\b", std::string("a\0b", 3)};
    for (const std::string& name : hostile) {
        const std::string rec = "[n:" + std::to_string(name.size()) + ":" + name + "|f=1|]";
        DWORD e = 0;
        CStringW t;
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(KrtpReadInfoList(Bytes("[n:2:ok|]" + rec + "[n:3:end|]"), "ListDir", items, e, t))
            << name;
        EXPECT_EQ(e, 9u) << name;
        EXPECT_EQ(N(t).rfind("ListDir: Refused item name", 0), 0u) << N(t);
        EXPECT_EQ(items.GetCount(), 1u) << name;

        CNerList<NerFileInfoEx> ex;
        e = 0;
        EXPECT_FALSE(KrtpReadInfoExList(Bytes("[a" + rec + "]"), "ListDirEx", ex, e, t)) << name;
        EXPECT_EQ(e, 9u) << name;
        EXPECT_EQ(ex.GetCount(), 0u) << name;
    }
    // A name in odd UTF-8 (an overlong "/", a lone surrogate) is no name at all.
    for (const std::string& odd :
         {std::string("\xC0\xAF"), std::string("\xED\xB0\x80"), std::string("a\xFF")}) {
        DWORD e = 0;
        CStringW t;
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(KrtpReadInfoList(Bytes("[n:" + std::to_string(odd.size()) + ":" + odd + "|]"), "ListDir",
                                      items, e, t));
        EXPECT_EQ(e, 6u);
        EXPECT_EQ(items.GetCount(), 0u);
    }
}

// A file's size below -1 (the record's "no size") is a record no store can have: it fails the
// list as a bad name does, in either list; a folder's size is never read.
TEST(KrtpRecords, NegativeSizesRefused) {
    DWORD e = 0;
    CStringW t;
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(KrtpReadInfoList(Bytes("[n:2:ok|f=1|s=3|][n:3:neg|f=1|s=-2|]"), "ListDir", items, e, t));
    EXPECT_EQ(e, 9u);
    EXPECT_EQ(N(t), "ListDir: Refused item \"neg\" from the file system: its size -2 is negative");
    EXPECT_EQ(items.GetCount(), 1u);
    CNerList<NerFileInfoEx> ex;
    e = 0;
    EXPECT_FALSE(
        KrtpReadInfoExList(Bytes("[a[n:3:neg|f=1|s=-9223372036854775808|]]"), "ListDirEx", ex, e, t));
    EXPECT_EQ(e, 9u);
    EXPECT_EQ(ex.GetCount(), 0u);
    items.RemoveAll();
    ASSERT_TRUE(
        KrtpReadInfoList(Bytes("[n:1:d|F=1|s=-5|][n:1:u|f=1|s=-1|][n:1:z|f=1|s=0|]"), "ListDir", items, e, t))
        << N(t);
    EXPECT_EQ(items.GetCount(), 3u);
}

// A server's top names file systems by their URL prefix: only there, and only a bare prefix,
// may a name hold "/".
TEST(KrtpRecords, AServersTopListsBarePrefixes) {
    struct Case {
        std::string name;
        bool atTop;
    } cases[] = {
        {"qhome://", true},     {"file://", true},    {"s3s+x-1.b://", true}, {"qhome://S0", false},
        {"qhome:///", false},   {"://", false},       {"1x://", false},       {"a b://", false},
        {"qhome:/", false},     {"../x://", false},   {"x://\\", false},
    };
    for (const Case& c : cases) {
        const std::string rec = "[n:" + std::to_string(c.name.size()) + ":" + c.name + "|f=1|]";
        for (bool top : {false, true}) {
            DWORD e = 0;
            CStringW t;
            CNerList<NerFileInfo> items;
            const KrtpListing listing = top ? KrtpListing::ServerTop : KrtpListing::Items;
            EXPECT_EQ(KrtpReadInfoList(Bytes(rec), "ListDir", items, e, t, listing), top && c.atTop)
                << c.name << " top " << top;
            CNerList<NerFileInfoEx> ex;
            EXPECT_EQ(KrtpReadInfoExList(Bytes("[a" + rec + "]"), "ListDirEx", ex, e, t, listing),
                      top && c.atTop)
                << c.name << " top " << top;
        }
    }
}

// A local file system's computer names its volumes by their mount points: only there may a
// name be an absolute path, and only one whose every component could be an item's name. A
// hostile server's mount point in an ordinary folder, or in a server's top, is refused whole.
TEST(KrtpRecords, AComputerListsMountPoints) {
    struct Case {
        std::string name;
        bool atComputer;
        bool elsewhere;
    } cases[] = {
        {"/", true, false},        {"/boot", true, false},
        {"/a/b", true, false},     {"/mnt/usb stick", true, false},
        {"~user", true, true},     {"disk", true, true},
        {"/a//b", false, false},   {"/a/../b", false, false},
        {"/./a", false, false},    {"/a/", false, false},
        {"//", false, false},      {"/..", false, false},
        {"/a\\b", false, false},   {std::string("/a\0b", 4), false, false},
        {"a/b", false, false},     {"..", false, false},
        {"file://", false, false},
    };
    for (const Case& c : cases) {
        const std::string rec = "[n:" + std::to_string(c.name.size()) + ":" + c.name + "|f=1|]";
        for (KrtpListing listing : {KrtpListing::Items, KrtpListing::ServerTop, KrtpListing::Computer}) {
            const bool expected = listing == KrtpListing::Computer    ? c.atComputer
                                  : listing == KrtpListing::ServerTop ? c.elsewhere || c.name == "file://"
                                                                      : c.elsewhere;
            DWORD e = 0;
            CStringW t;
            CNerList<NerFileInfo> items;
            EXPECT_EQ(KrtpReadInfoList(Bytes(rec), "ListDir", items, e, t, listing), expected)
                << c.name << " listing " << static_cast<int>(listing);
            EXPECT_EQ(items.GetCount(), expected ? 1u : 0u) << c.name;
            if (!expected) {
                EXPECT_EQ(e, 9u) << c.name;
                EXPECT_NE(N(t).find("Refused item name"), std::string::npos) << c.name << ": " << N(t);
            }
            CNerList<NerFileInfoEx> ex;
            EXPECT_EQ(KrtpReadInfoExList(Bytes("[a" + rec + "]"), "ListDirEx", ex, e, t, listing), expected)
                << c.name << " listing " << static_cast<int>(listing);
        }
    }
}

// Changed paths are checked component by component; the kinds that carry no path pass.
TEST(KrtpRecords, ChangedPathsChecked) {
    struct Case {
        const char* path;
        int32_t kind;
        bool ok;
    };
    const Case cases[] = {
        {"/a/b.txt", 0, true},   {"", 2, true},        {"/..", 0, false},   {"/a/../../etc", 1, false},
        {"../x", 0, false},      {"a/b", 3, false},    {"/a//b", 4, false}, {"/a/", 2, false},
        {"/a\\..\\b", 0, false}, {"/a/./b", 0, false}, {"/../x", 8, true},  {"boom: refused", 10, true},
        {"/x/..", 99, false},
    };
    for (const Case& c : cases) {
        ChangedItem item;
        item.m_sPath = CStringW(NerUtf8ToWide(c.path));
        item.m_nKind = c.kind;
        DWORD e = 0;
        CStringW t;
        EXPECT_EQ(KrtpCheckChangedPath(item, e, t), c.ok) << c.path;
        if (!c.ok)
            EXPECT_EQ(e, 9u) << c.path;
    }
    // A zero character inside a component is not cut off there.
    CNerList<ChangedItem> nul;
    DWORD eNul = 0;
    CStringW tNul;
    EXPECT_FALSE(KrtpReadChangedItems(Bytes(std::string("[n:4:/a\0b|t=0|]", 15)), nul, eNul, tNul));
    EXPECT_EQ(eNul, 9u) << N(tNul);
    EXPECT_EQ(nul.GetCount(), 0u);

    // Through a reply body: the record before the climbing one is kept, nothing after it.
    CNerList<ChangedItem> changes;
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(
        KrtpReadChangedItems(CStringA("[n:2:/a|t=0|][n:8:/a/../..|t=1|][n:2:/b|t=0|]"), changes, e, t));
    EXPECT_EQ(e, 9u);
    EXPECT_EQ(N(t).rfind("GetChangedItems: Refused changed path", 0), 0u) << N(t);
    ASSERT_EQ(changes.GetCount(), 1u);
    EXPECT_EQ(U(changes.GetHead().m_sPath), u"/a");
}
