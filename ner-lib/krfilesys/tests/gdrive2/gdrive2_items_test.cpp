// The Drive v2 item decoding (each native kind, folders, files, dates, refusals), the shortcut
// text and export URL of each kind, the upload metadata body, and the node metadata by kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/tests/support/gdrive2_fake.h"

namespace {

using fstest::U8;
using g2test::W;

// Plain copy of what one DecodeItem call hands back, in standard types so that gtest can compare
// and print them. The zero and empty defaults let the refusal rows show which values were still
// untouched when decoding stopped.
struct Decoded {
    bool ok = false;
    DWORD eErr = 0;
    std::string err, id, name, exportName;
    int flags = 0;
    long long size = 0;
    DWORD created = 0, modified = 0;
    std::string checksum, linked;
};

// Parses the text first and decodes the parsed value second, so broken JSON in a test fails as a
// parse error and is not mistaken for a refused item. The outputs are copied whatever DecodeItem
// returns, because the refusal rows check the name and dates filled in before the refusal.
Decoded Decode(const std::string& json, fstest::RecordingSink* sink = nullptr) {
    NER::GoogleFileSysNerSock fs;
    fs.SetProgress(sink);
    CNerAutoPtr<CNerJsonValue> value;
    unsigned e = 0;
    CStringW t;
    // EXPECT and not ASSERT, since a fatal assertion can only stand in a function returning void.
    EXPECT_TRUE(NER::NerJsonParseA(json.c_str(), value, e, t)) << json;
    Decoded d;
    CStringA id;
    CStringW name, exportName, sErr;
    BYTE flags = 0;
    NER::GoogleDriveNodeMetadata meta;
    d.ok = fs.DecodeItem(value.Get(), id, name, exportName, flags, meta, d.eErr, sErr);
    // Copied on success too: an item with an unreadable createdDate is accepted and still leaves a
    // note here.
    d.err = U8(sErr);
    d.id = id.GetString();
    d.name = U8(name);
    d.exportName = U8(exportName);
    // Widened from BYTE to int so that a mismatch prints as a number and not as a character.
    d.flags = flags;
    d.size = meta.m_nSize;
    d.created = meta.m_nCreated;
    d.modified = meta.m_nModified;
    d.checksum = meta.m_sChecksum.GetString();
    return d;
}

// Builds an item with fixed id and dates. The extra text goes in just before the closing brace, so
// it must start with a comma, as in ,"fileSize":"12". The title is inserted unescaped, so a quote
// or backslash in it would break the JSON.
std::string Item(const std::string& title, const std::string& mime, const std::string& more = "") {
    return R"({"id":"D1","title":")" + title + R"(","mimeType":")" + mime +
           R"(","createdDate":"2020-01-02T03:04:05.000Z","modifiedDate":"2021-01-02T03:04:05.000Z")" + more +
           "}";
}

class GDrive2Items : public ::testing::Test {
protected:
    // The expected URLs below rest on this host and port. Members are constructed before SetUp
    // runs, so the value is set after m_defaults exists.
    void SetUp() override { s3test::LoopbackDefaults::Set(NER::kKrGDriveDocsHost, u"docs.example:8443"); }
    s3test::LoopbackDefaults m_defaults;
};

// Each row's flags byte is first checked against the decoded one and then used itself to ask for
// the shortcut text, export URL and extension. The three lookups therefore depend on the id and
// the flags alone, not on the decoded item.
TEST_F(GDrive2Items, NativeKindsDecodeToAShortcutAndAnExportTwin) {
    struct Case {
        const char* mime;
        // The low five bits are 0x09 in each row and the upper three tell the kinds apart: 0x29 is
        // 0x20 + 0x09, 0x49 is 0x40 + 0x09. The map row has no upper bits and gets neither a
        // shortcut nor an export URL.
        int flags;
        const char* shortcut; // after "https://docs.example:8443"
        const char* exportUrl;
        const char* exportName;
    };
    // A null pointer stands for an expected empty string. The form has a page to open but nothing
    // to export, and the map has neither, yet both still decode with the name "Plan.URL" and an
    // export name.
    const std::vector<Case> cases = {
        {"application/vnd.google-apps.document", 0x29, "/document/d/D1/edit?usp=drivesdk",
         "/feeds/download/documents/export/Export?id=D1&exportFormat=docx", "Plan.docx"},
        {"application/vnd.google-apps.spreadsheet", 0x49, "/spreadsheets/d/D1/edit?usp=drivesdk",
         "/spreadsheets/export?id=D1&exportFormat=xlsx", "Plan.xlsx"},
        {"application/vnd.google-apps.drawing", 0x69, "/drawings/d/D1/edit?usp=drivesdk",
         "/feeds/download/drawings/Export?id=D1&exportFormat=svg", "Plan.svg"},
        {"application/vnd.google-apps.presentation", 0x89, "/presentation/d/D1/edit?usp=drivesdk",
         "/feeds/download/presentations/Export?id=D1&exportFormat=pptx", "Plan.pptx"},
        {"application/vnd.google-apps.form", 0xa9, "/forms/d/D1/edit?usp=drivesdk", nullptr,
         "Plan.unsupported"},
        {"application/vnd.google-apps.map", 0x09, nullptr, nullptr, "Plan.unsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        const Decoded d = Decode(Item("Plan", c.mime));
        // Fatal, so the first kind that is refused ends the whole test, not just its row.
        ASSERT_TRUE(d.ok) << d.err;
        EXPECT_EQ(d.name, "Plan.URL");
        EXPECT_EQ(d.exportName, c.exportName);
        EXPECT_EQ(d.flags, c.flags);
        const std::string shortcut = NER::GoogleShortcutText("D1", static_cast<BYTE>(c.flags)).GetString();
        const std::string url = NER::GoogleExportUrl("D1", static_cast<BYTE>(c.flags)).GetString();
        EXPECT_EQ(shortcut,
                  c.shortcut ? "[InternetShortcut]\nURL=https://docs.example:8443" + std::string(c.shortcut)
                             : std::string());
        EXPECT_EQ(url, c.exportUrl ? "https://docs.example:8443" + std::string(c.exportUrl) : std::string());
        // The reported size is the length of the generated shortcut text. For the document that is
        // 23 characters up to and including "URL=", 25 for the host part and 32 for the path, 80
        // in all; for the map it is 0.
        EXPECT_EQ(d.size, static_cast<long long>(shortcut.size()));
        // Skips the five characters of "Plan.", so the extension is expected without its dot, as
        // in "docx".
        EXPECT_EQ(U8(NER::GoogleExportExtension(static_cast<BYTE>(c.flags))),
                  std::string(c.exportName).substr(5));
    }
}

TEST_F(GDrive2Items, FilesFoldersDatesAndRefusals) {
    struct Case {
        const char* what;
        std::string json;
        bool ok;
        DWORD eErr;
        const char* err;
        const char* name;
        int flags;
        long long size;
        DWORD created, modified;
        const char* checksum;
    };
    // Dates become seconds since 1970 in UTC: 2020-01-02T03:04:05Z is 1577934245, and 946684800 is
    // the start of 2000. The refused rows also pin the order of work: a bad modifiedDate leaves
    // the created date filled and the modified one 0, while a bad fileSize is found after both
    // dates are set. In the "bad modifiedDate" row "2021" occurs only in that date, so the
    // replacement cannot touch the created one.
    const std::vector<Case> cases = {
        {"file",
         Item("a/b", "text/plain", R"(,"fileSize":"12","md5Checksum":"abcdef0123456789abcdef0123456789")"),
         true, 0, "", "a_b", 0x01, 12, 1577934245, 1609556645, "ABCDEF0123456789ABCDEF0123456789"},
        {"folder", Item("F", "application/vnd.google-apps.folder"), true, 0, "", "F", 0x02, 0, 1577934245,
         1609556645, ""},
        {"no modifiedDate: the created one",
         R"({"id":"D1","title":"x","mimeType":"text/plain","fileSize":"1","md5Checksum":"00","createdDate":"2020-01-02T03:04:05.000Z"})",
         true, 0, "", "x", 0x01, 1, 1577934245, 1577934245, "00"},
        {"bad createdDate: 2000 and a note",
         R"({"id":"D1","title":"x","mimeType":"text/plain","fileSize":"1","createdDate":"soon","modifiedDate":"2021-01-02T03:04:05Z"})",
         true, 0, "invalid createdDate: soon", "x", 0x01, 1, 946684800, 1609556645, ""},
        {"trashed", Item("x", "text/plain", R"(,"labels":{"trashed":true})"), false, 17, "not found", "x", 0,
         0, 0, 0, ""},
        {"no id", R"({"title":"x","mimeType":"text/plain"})", false, 9, "failed to get item id", "", 0, 0, 0,
         0, ""},
        {"no title", R"({"id":"D1","mimeType":"text/plain"})", false, 9, "failed to get item title", "", 0, 0,
         0, 0, ""},
        {"no mime", R"({"id":"D1","title":"x"})", false, 9, "failed to get item mimeType", "x", 0, 0, 0, 0,
         ""},
        {"bad modifiedDate", Item("x", "text/plain").replace(Item("x", "text/plain").find("2021"), 4, "20x1"),
         false, 9, "invalid modifiedDate: 20x1-01-02T03:04:05.000Z", "x", 0x01, 0, 1577934245, 0, ""},
        {"bad size", Item("x", "text/plain", R"(,"fileSize":"12a")"), false, 6, "invalid fileSize: 12a", "x",
         0x01, 0, 1577934245, 1609556645, ""},
        {"not an object", "[1]", false, 9, "empty or unparseable response", "", 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = Decode(c.json);
        EXPECT_EQ(d.ok, c.ok);
        EXPECT_EQ(d.eErr, c.eErr);
        EXPECT_EQ(d.err, c.err);
        EXPECT_EQ(d.name, c.name);
        // Only the trashed row, with code 17, leaves here; its error and name have been compared,
        // its dates are not.
        if (!c.ok && c.eErr != 9 && c.eErr != 6)
            continue;
        // Flags, size and checksum are compared for accepted items only, so those columns do not
        // bind a refused row.
        if (c.ok) {
            EXPECT_EQ(d.flags, c.flags);
            EXPECT_EQ(d.size, c.size);
            EXPECT_EQ(d.checksum, c.checksum);
        }
        EXPECT_EQ(d.created, c.created);
        EXPECT_EQ(d.modified, c.modified);
    }
    // A size without a checksum: an empty checksum and one warning.
    fstest::RecordingSink sink;
    const Decoded d = Decode(Item("nohash", "text/plain", R"(,"fileSize":"3")"), &sink);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.checksum, "");
    // Compares the whole list, so a second message would fail the test as well as a missing one.
    EXPECT_EQ(sink.m_messages,
              (std::vector<std::string>{
                  "2:fileSize is present while md5Checksum is not present for file 'nohash'"}));
}

// The comparison is byte for byte, so the spacing and the key order of the body are fixed along
// with the escaping.
TEST_F(GDrive2Items, UploadMetadataEscapesTheTitle) {
    struct Case {
        std::u16string name;
        const char* mime;
        const char* json;
    };
    const std::vector<Case> cases = {
        {u"plain.txt", "", R"({ "parents": [ { "id":"P1" } ], "title": "plain.txt" })"},
        {u"F", "application/vnd.google-apps.folder",
         R"({ "parents": [ { "id":"P1" } ], "title": "F", "mimeType": "application/vnd.google-apps.folder" })"},
        {u"q\"b\\s/t\t<n>\x01", "",
         R"({ "parents": [ { "id":"P1" } ], "title": "q\"b\\s\/t\t\u003cn\u003e\u0001" })"},
        {u"\u00e9\u20ac", "", "{ \"parents\": [ { \"id\":\"P1\" } ], \"title\": \"\xc3\xa9\xe2\x82\xac\" }"},
    };
    for (const Case& c : cases) {
        CStringA json;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::GoogleFileSysNerSock::BuildMetadataJson("P1", CStringW(c.name.c_str()), c.mime, json,
                                                                 eErr, sErr))
            << U8(sErr);
        EXPECT_EQ(std::string(json.GetString()), c.json);
    }
    CStringA json;
    DWORD eErr = 0;
    CStringW sErr;
    // A high surrogate with no low one after it has no valid UTF-8 form, so the name cannot be
    // converted and no body may be built from it.
    const char16_t lone[] = {u'a', 0xd800, 0};
    EXPECT_FALSE(NER::GoogleFileSysNerSock::BuildMetadataJson("P1", CStringW(lone), "", json, eErr, sErr));
    // Searching backwards from position 0 can only match at the start, so this tests a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(U8(sErr).rfind("converting name to json: ", 0), 0u);
}

TEST_F(GDrive2Items, MetadataAnswersItsKindsOnly) {
    NER::GoogleDriveNodeMetadata meta;
    meta.SetTextW(0, u"Plan.docx");
    meta.SetTextA(2, "ABC");
    // The setters return a non-null pointer when they take the kind and null when they do not, as
    // the call with kind 7 below shows.
    EXPECT_NE(meta.SetInt64(3, 42), nullptr);
    EXPECT_NE(meta.SetInt32(4, 100), nullptr);
    EXPECT_NE(meta.SetInt32(5, 200), nullptr);
    EXPECT_EQ(U8(meta.GetTextW(0)), "Plan.docx");
    EXPECT_EQ(std::string(meta.GetTextA(2).GetString()), "ABC");
    EXPECT_EQ(meta.GetInt64(3), 42);
    NerFileInfo info;
    info.Clear();
    // Carries the values set by kind number over to the named fields: kind 3 to the size, 4 to the
    // creation time, 5 to the modification time and 2 to the checksum.
    meta.FillInfo(info);
    EXPECT_EQ(info.m_nSize, 42);
    EXPECT_EQ(info.m_nCreTime, 100u);
    EXPECT_EQ(info.m_nModTime, 200u);
    EXPECT_EQ(std::string(info.m_sCkSumA.GetString()), "ABC");
    // Another kind is the empty value and changes nothing.
    EXPECT_EQ(meta.SetInt64(7, 1), nullptr);
    // The empty value of a 64-bit read is -1, that of a 32-bit read 0.
    EXPECT_EQ(meta.GetInt64(7), -1);
    // Kind 3 holds a 64-bit value, so a 32-bit read of it gives 0 and not a shortened 42.
    EXPECT_EQ(meta.GetInt32(3), 0u);
    EXPECT_EQ(meta.GetInt64(3), 42);
}

} // namespace
