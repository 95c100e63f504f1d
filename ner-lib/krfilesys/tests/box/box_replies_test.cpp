// The readers of Box replies: the user, error objects, single items and listing pages, with
// the cuts and hostile names a peer can send, and the name rules.
#include <gtest/gtest.h>

#include "krfilesys/box/BoxReplies.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"

namespace {

// The two times differ by one second, so a reader that swapped created and modified would be
// noticed.
const char* kTimes = R"("created_at":"2016-05-03T11:12:13Z","modified_at":"2016-05-03T11:12:14Z")";

// Wraps the members in braces and adds the times. The members go in as an argument and not as the
// format, so a percent sign in them would stay as it is. They must not end with a comma, since one
// is added here.
CStringA Item(const char* members) {
    CStringA s;
    s.Format("{%s,%s}", members, kTimes);
    return s;
}

TEST(BoxReplies, UserReadsSpaceAndRequiresId) {
    BoxUser user;
    DWORD eErr = 0;
    CStringW sErr;
    // The amount comes in exponent form and has to be read as the whole number 1500000000000. The
    // unknown nested member at the end has to be skipped without disturbing the rest.
    ASSERT_TRUE(BoxReadUserText(R"({"type":"user","id":"17","name":"N\u00e4me","space_amount":1.5e12,"space_used":12,)"
                                R"("max_upload_size":5000,"status":"active","extra":{"a":[1,2]}})",
                                user, eErr, sErr))
        << NerWideToUtf8(sErr).GetString();
    EXPECT_EQ(user.m_sId, "17");
    EXPECT_EQ(NerWideToUtf8(user.m_sName), NerWideToUtf8(CStringW(u"N\u00e4me")));
    EXPECT_EQ(user.m_nSpaceAmount, 1500000000000LL);
    EXPECT_EQ(user.m_nSpaceUsed, 12);
    EXPECT_EQ(user.m_nMaxUploadSize, 5000);

    // The same user object is read into again, so these defaults also show that old values are
    // cleared: the used space goes from 12 to 0 and the upload limit from 5000 to -1, which means
    // not given.
    ASSERT_TRUE(BoxReadUserText(R"({"id":"1","space_amount":10})", user, eErr, sErr));
    EXPECT_EQ(user.m_nSpaceUsed, 0);
    EXPECT_EQ(user.m_nMaxUploadSize, -1);

    EXPECT_FALSE(BoxReadUserText(R"({"name":"x"})", user, eErr, sErr));
    EXPECT_EQ(NerWideToUtf8(sErr), NerWideToUtf8(CStringW(u"missing User ID")));
    // Kind 6 marks a reply that is complete but wrong in content, as against kind 9 for one that
    // was cut.
    EXPECT_EQ(eErr, 6u);
}

TEST(BoxReplies, ErrorObjectAndRange) {
    BoxError error;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(BoxReadErrorText(R"({"type":"error","status":403,"code":"storage_limit_exceeded","message":"full"})",
                                 error, eErr, sErr));
    EXPECT_EQ(error.m_nStatus, 403);
    EXPECT_EQ(error.m_sCode, "storage_limit_exceeded");
    EXPECT_EQ(NerWideToUtf8(error.m_sMessage), NerWideToUtf8(CStringW(u"full")));
    // The status is 2 to the power of 32, one more than 32 bits can hold. Cut to 32 bits it would
    // become 0, so the reader has to refuse it instead.
    EXPECT_FALSE(BoxReadErrorText(R"({"status":4294967296})", error, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
}

// The kind is compared only for cases that must fail, and a null text leaves the message
// unchecked.
struct ItemCase {
    CStringA body;
    bool ok;
    DWORD kind;
    const char16_t* text; // a part of the error text, or null
};

TEST(BoxReplies, SingleItemChecks) {
    // Values of type and item_status match without case, but member names do not: "Type" counts as
    // absent, so the reported type is empty. A size given as a string fails just like a missing
    // one. Cut replies and the bad time give kind 9, while wrong content and a missing comma give
    // kind 6.
    const ItemCase cases[] = {
        {Item(R"("type":"file","id":"5","name":"a","size":3,"sha1":"ab09cd","item_status":"active")"), true, 0, nullptr},
        {Item(R"("type":"FILE","id":"5","name":"a","size":3,"item_status":"Active")"), true, 0, nullptr},
        {Item(R"("type":"folder","id":"6","name":"d","item_status":"active")"), true, 0, nullptr},
        {Item(R"("type":"file","id":"5","name":"a","item_status":"active")"), false, 6, u"item: missing size property"},
        {Item(R"("type":"file","id":"5","name":"a","size":"3","item_status":"active")"), false, 6,
         u"item: missing size property"},
        {Item(R"("Type":"file","id":"5","name":"a","size":3,"item_status":"active")"), false, 6,
         u"unknown item type ''"},
        {Item(R"("type":"web_link","id":"5","name":"a","item_status":"active")"), false, 6, nullptr},
        {Item(R"("type":"file","id":"5","name":"a","size":1,"item_status":"deleted")"), false, 6,
         u"skip item with inactive status 'deleted'"},
        {Item(R"("type":"file","name":"a","size":1,"item_status":"active")"), false, 6, u"item: missing id property"},
        {Item(R"("type":"file","id":"5","size":1,"item_status":"active")"), false, 6, u"item: missing name property"},
        {R"({"type":"folder","id":"6","name":"d","item_status":"active","created_at":null,"modified_at":"2016-05-03T11:12:14Z"})",
         false, 9, u"item: bad created_at property value: "},
        // Cut replies: inside a value, right after a comma, before the closing brace.
        {R"({"type":"folder","id":"6","na)", false, 9, u"truncated reply"},
        {R"({"type":"folder","id":"6",)", false, 9, u"truncated reply"},
        {R"({"type":"folder","id":"6")", false, 9, u"truncated reply"},
        {R"({"type":"folder" "id":"6"})", false, 6, nullptr},
    };
    for (const ItemCase& c : cases) {
        // Item, error kind and text are new for each case, so nothing left by one case can satisfy
        // the next.
        BoxItem item;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = BoxReadItemText(c.body, item, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << c.body.GetString() << " " << NerWideToUtf8(sErr).GetString();
        if (!c.ok) {
            EXPECT_EQ(eErr, c.kind) << c.body.GetString();
        }
        if (c.text != nullptr) {
            // Find returns -1 when the text is absent, and a match at the very start gives 0,
            // hence the comparison with zero.
            EXPECT_GE(sErr.Find(c.text), 0) << c.body.GetString() << " " << NerWideToUtf8(sErr).GetString();
        }
    }
}

TEST(BoxReplies, ItemFieldsAndTimes) {
    BoxItem item;
    DWORD eErr = 0;
    CStringW sErr;
    // The parent object has an id and a name of its own. The checks below show that these do not
    // overwrite the item's. The raw string leaves the escape in the name for the reader to decode.
    ASSERT_TRUE(BoxReadItemText(Item(R"("type":"file","id":"5","name":"R\u00e9port.TXT","size":3,"sha1":"ab09cdef",)"
                                     R"("item_status":"active","parent":{"id":"0","name":"x"})"),
                                item, eErr, sErr));
    // Kind 1 is a file. The listing test below shows 2 for a folder.
    EXPECT_EQ(item.m_nKind, 1);
    EXPECT_EQ(item.m_sId, "5");
    EXPECT_EQ(NerWideToUtf8(item.m_pMeta->m_sName), NerWideToUtf8(CStringW(u"R\u00e9port.TXT")));
    // The reply gives the checksum in lower case. It is stored in upper case, so comparisons need
    // one form only.
    EXPECT_EQ(item.m_pMeta->m_sSha1, "AB09CDEF");
    EXPECT_EQ(item.m_pMeta->m_nSize, 3);
    // 2016-05-03 is day 16924 since 1970, which gives 1462233600 seconds. Adding 40333 for
    // 11:12:13 gives this value.
    EXPECT_EQ(item.m_pMeta->m_tCreated, 1462273933);
    EXPECT_EQ(item.m_pMeta->m_tModified, 1462273934);
    NerFileInfo info;
    info.Clear();
    // The modification time, not the creation time, goes into m_nModTime, as the last digit shows:
    // 4 and not 3.
    item.m_pMeta->FillInfo(info);
    EXPECT_EQ(info.m_nSize, 3);
    EXPECT_EQ(info.m_nModTime, 1462273934u);
    EXPECT_EQ(info.m_sCkSumA, "AB09CDEF");
}

// Keeps levels and texts in two vectors of equal length, where the same index belongs to the same
// message.
class Sink : public ICopyProgress {
public:
    void Message(int level, const CStringW& sText) override {
        levels.push_back(level);
        texts.push_back(sText);
    }
    std::vector<int> levels;
    std::vector<CStringW> texts;
};

TEST(BoxReplies, ListingSkipsAndPages) {
    // Five entries follow although total_count says 3, so the count is not held against the list.
    // The web link, the trashed folder and the bare number are left out without failing the page,
    // and the comma before the closing bracket is accepted.
    CStringA body = "{\"total_count\":3,\"entries\":[";
    body += Item(R"("type":"file","id":"1","name":"f","size":1,"item_status":"active")") + ",";
    body += Item(R"("type":"web_link","id":"2","name":"w","item_status":"active")") + ",";
    body += Item(R"("type":"folder","id":"3","name":"d","item_status":"trashed")") + ",";
    body += "7,";
    body += Item(R"("type":"folder","id":"4","name":"e","item_status":"active")") + ",";
    body += "],\"limit\":200,\"next_marker\":\"m2\"}";
    BoxItemList list;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(BoxReadItemListText(body, list, nullptr, eErr, sErr)) << NerWideToUtf8(sErr).GetString();
    ASSERT_EQ(list.m_items.size(), 2u);
    EXPECT_EQ(list.m_items[0].m_sId, "1");
    EXPECT_EQ(list.m_items[1].m_nKind, 2);
    // Three entries are missing from the result but the count is 2, so not every entry left out
    // adds to it.
    EXPECT_EQ(list.m_nSkipped, 2);
    EXPECT_EQ(list.m_nLimit, 200);
    EXPECT_EQ(list.m_sNextMarker, "m2");

    // An empty array, a null and no entries member at all are valid empty pages. The list still
    // holds the page read above, so the checks also prove the reset: the limit goes from 200 to -1
    // and the marker "m2" to empty.
    for (const char* empty : {R"({"entries":[]})", R"({"entries":null})", R"({"total_count":0})"}) {
        ASSERT_TRUE(BoxReadItemListText(empty, list, nullptr, eErr, sErr)) << empty;
        EXPECT_TRUE(list.m_items.empty());
        EXPECT_EQ(list.m_nLimit, -1);
        EXPECT_TRUE(list.m_sNextMarker.IsEmpty());
    }

    // A trashed file without a size fails the whole page.
    EXPECT_FALSE(BoxReadItemListText(
        "{\"entries\":[" + Item(R"("type":"file","id":"1","name":"f","item_status":"trashed")") + "]}", list, nullptr,
        eErr, sErr));
    // The trashed folder above was merely skipped, so the missing size is found before the status
    // gets a chance to drop the item.
    EXPECT_EQ(NerWideToUtf8(sErr), NerWideToUtf8(CStringW(u"item: missing size property")));
}

TEST(BoxReplies, CutListingIsNeverComplete) {
    const CStringA entry = Item(R"("type":"file","id":"1","name":"f","size":1,"item_status":"active")");
    // The cuts fall at different depths. The fourth lacks nothing but the outer brace, yet a
    // complete array is not enough. The fifth ends before any entries member, which in a closed
    // object would be a valid empty page and must not be taken for one here.
    const CStringA cuts[] = {
        "{\"entries\":[" + entry + ",",
        "{\"entries\":[" + entry,
        "{\"entries\":[" + entry + "],",
        "{\"entries\":[" + entry + "]",
        "{\"limit\":200,",
        "{\"entries\":[{\"type\":\"file\",",
    };
    for (const CStringA& cut : cuts) {
        BoxItemList list;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(BoxReadItemListText(cut, list, nullptr, eErr, sErr)) << cut.GetString();
        // Kind 9 separates a cut reply from one with wrong content.
        EXPECT_EQ(eErr, 9u) << cut.GetString();
        EXPECT_EQ(NerWideToUtf8(sErr), NerWideToUtf8(CStringW(u"truncated reply"))) << cut.GetString();
    }
}

TEST(BoxReplies, HostileNamesAreLeftOutAndTold) {
    CStringA body = "{\"entries\":[";
    for (const char* name : {"../x", "", "a/b", "..", "ok"}) {
        CStringA m;
        // The name is put in without JSON escaping, which works because none of the names holds a
        // quote or a backslash.
        m.Format(R"("type":"file","id":"1","name":"%s","size":1,"item_status":"active")", name);
        body += Item(m) + ",";
    }
    body += "]}";
    BoxItemList list;
    Sink sink;
    DWORD eErr = 0;
    CStringW sErr;
    // The empty name already fails the item's own check, as a reply fault.
    EXPECT_FALSE(BoxReadItemListText(body, list, &sink, eErr, sErr));
    EXPECT_EQ(NerWideToUtf8(sErr), NerWideToUtf8(CStringW(u"item: missing name property")));

    // The commas and quotes in the pattern make it match the empty name alone. The page can then
    // be read: "fine" and "ok" stay, and "../x", "a/b" and ".." are skipped.
    body.Replace(",\"name\":\"\",", ",\"name\":\"fine\",");
    // The failed read met "../x" before the empty name and may have reported it already. Clearing
    // the levels makes the count of 3 below belong to the second read.
    sink.levels.clear();
    ASSERT_TRUE(BoxReadItemListText(body, list, &sink, eErr, sErr)) << NerWideToUtf8(sErr).GetString();
    ASSERT_EQ(list.m_items.size(), 2u);
    EXPECT_EQ(NerWideToUtf8(list.m_items[0].m_pMeta->m_sName), NerWideToUtf8(CStringW(u"fine")));
    EXPECT_EQ(NerWideToUtf8(list.m_items[1].m_pMeta->m_sName), NerWideToUtf8(CStringW(u"ok")));
    EXPECT_EQ(list.m_nSkipped, 3);
    ASSERT_EQ(sink.levels.size(), 3u);
    for (int level : sink.levels)
        EXPECT_EQ(level, 2);
}

TEST(BoxReplies, NameRules) {
    // Just the names "." and ".." are refused for their dots, so three dots pass. Both kinds of
    // slash are refused wherever they stand. The last two cases fix the length limit: 255
    // characters pass and 256 do not.
    struct {
        CStringW name;
        bool ok;
    } const cases[] = {
        {u".", false},   {u"..", false}, {u"...", true}, {u"a/b", false},
        {u"/a", false},  {u"a\\b", false}, {CStringW(u'x', 255), true}, {CStringW(u'x', 256), false},
    };
    for (const auto& c : cases) {
        CStringW sErr;
        EXPECT_EQ(BoxCheckName(c.name, sErr), c.ok) << NerWideToUtf8(c.name).GetString();
        // The text must be empty on success and filled on refusal, so a caller can show it
        // whenever the check fails.
        EXPECT_EQ(sErr.IsEmpty(), c.ok);
    }
    CStringA json;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(BoxNameToJson(u"a\"b\\c\u00e9", json, eErr, sErr));
    // The result includes the surrounding quotes. The quote and the backslash are escaped, while
    // the accented letter is written as its two UTF-8 bytes, c3 and a9, and not as a JSON escape.
    EXPECT_EQ(json, "\"a\\\"b\\\\c\xc3\xa9\"");
}

} // namespace
