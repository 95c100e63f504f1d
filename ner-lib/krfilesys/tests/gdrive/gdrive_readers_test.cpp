// The Drive reply readers and the item's cache record: tables of replies, cut-off replies, the
// exact Tic form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/gdrive/GoogleDriveItem.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"

namespace {

using namespace NER;
using fstest::U8;

// Flattens an item into one line so that a table row can state it as a single string: id, name,
// mimeType, parents, md5Checksum, createdTime, modifiedTime and size, with a bar between fields.
// Each parent is followed by a comma, so parents A and B give "A,B," and no parents give an empty
// field.
std::string ItemText(const GoogleDriveItem& it) {
    std::string parents;
    for (const CStringA& p : it.parents)
        parents += std::string(p.GetString()) + ",";
    return std::string(it.id.GetString()) + "|" + U8(it.name) + "|" + it.mimeType.GetString() + "|" + parents + "|" +
           it.md5Checksum.GetString() + "|" + it.createdTime.GetString() + "|" + it.modifiedTime.GetString() + "|" +
           std::to_string(it.size);
}

// Runs one reader over a string and folds its outcome into text: "ok", or "fail", the error number
// and the message. A failure without a message keeps the separator, so the rows expect "fail 18: "
// with the space at its end. What was read stays in the caller's object, which the callable
// captures by reference.
template <typename Fn>
std::string Read(const std::string& json, Fn read) {
    // The stream is given the address of this string, so the string is declared first and
    // destroyed last.
    CStringA text(json.c_str());
    CNerStreamPtr in;
    NerOpenStringReadStream(&text, in);
    DWORD eErr = 0;
    CStringW sErr;
    if (!read(*in, eErr, sErr))
        return "fail " + std::to_string(eErr) + ": " + U8(sErr);
    return "ok";
}

TEST(GDriveReaders, FileResources) {
    // The rows fix these rules. A slash in a name becomes "_", and a missing createdTime takes the
    // modifiedTime. Folders need no modifiedTime, other items do. The size counts when it is a
    // string: the number 12 leaves -1, while the string "12x" fails the whole item. Times are kept
    // as text, so "t" passes. A repeated "parents" key appends, giving "A,B,", and keys are
    // matched by case, so "Id" does not replace "id". The failure texts end with the name and id
    // as far as they were read.
    const struct {
        const char* json;
        const char* expect; // the item, or the failure
    } rows[] = {
        {R"({"id":"1","name":"a/b","mimeType":"text/plain","parents":["P"],"md5Checksum":"ab","modifiedTime":"2017-05-04T12:34:56.789Z","size":"12"})",
         "1|a_b|text/plain|P,|ab|2017-05-04T12:34:56.789Z|2017-05-04T12:34:56.789Z|12"},
        {R"({"id":"F","name":"dir","mimeType":"application/vnd.google-apps.folder"})", "F|dir|application/vnd.google-apps.folder|||||-1"},
        {R"({"id":"S","name":"sheet","mimeType":"application/vnd.google-apps.spreadsheet","modifiedTime":"t"})", "S|sheet|application/vnd.google-apps.spreadsheet|||t|t|-1"},
        {R"({"id":"N","name":"n","mimeType":"x","modifiedTime":"t","size":12})", "N|n|x|||t|t|-1"},
        {R"({"id":"N","name":"n","mimeType":"x","modifiedTime":"t","size":"12x"})", "fail 6: failed to parse file size '12x'"},
        {R"({"name":"gone","trashed":true})", "fail 18: "},
        {R"({"id":"P2","name":"p","mimeType":"x","modifiedTime":"t","parents":["A",""]})", "fail 6: empty item parent id; name=p id=P2"},
        {R"({"name":"noid","mimeType":"x"})", "fail 6: missing item id; name=noid"},
        {R"({"id":"7","name":"nomime"})", "fail 6: missing item mimeType; name=nomime id=7"},
        {R"({"id":"7","name":"f","mimeType":"x"})", "fail 6: missing file modifiedTime; name=f id=7"},
        {R"({"id":"R","parents":["A"],"parents":["B"],"mimeType":"application/vnd.google-apps.folder","Id":"no"})", "R||application/vnd.google-apps.folder|A,B,||||-1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        // A fresh item for each row: a field the reply leaves out must show its default, not the
        // value of the row before.
        GoogleDriveItem item;
        const std::string got = Read(row.json, [&](CNerStream& in, DWORD& e, CStringW& s) { return item.ReadJson(in, e, s); });
        EXPECT_EQ(got == "ok" ? ItemText(item) : got, row.expect);
    }
}

TEST(GDriveReaders, PagesChangesErrorsAndTokens) {
    // The column "what" picks the reader. In a file list the trashed entry without an id and the
    // bare number 3 are skipped, while an incomplete search fails the whole reply. Changes of type
    // teamDrive are dropped, and a removed file keeps its id from fileId. The inner error messages
    // are joined as "A; B" and win over the outer "C"; an outer message alone reads as empty,
    // without a failure. A quota without a limit gives -1, but one without usage fails.
    const struct {
        const char* what;
        const char* json;
        const char* expect;
    } rows[] = {
        {"files", R"({"nextPageToken":"n2","files":[{"id":"a","name":"x","mimeType":"m","modifiedTime":"t"},{"trashed":true},3,{"id":"b","name":"y","mimeType":"application/vnd.google-apps.folder"}]})",
         "n2:a,b,"},
        {"files", R"({"files":[],"incompleteSearch":true})", "fail 6: incomplete search flag set"},
        {"files", R"({"files":[{"id":"a","name":"x","mimeType":"m","modifiedTime":"t"}],)", "fail"},
        {"files", R"({"files":[{"id":"a","name":"x","mimeType":"m","modifiedTime":"t"})", "fail"},
        {"changes", R"({"newStartPageToken":"9","changes":[{"type":"teamDrive","teamDriveId":"T"},{"fileId":"X","removed":true},{"fileId":"Y","type":"file","file":{"id":"Y","name":"y","mimeType":"m","modifiedTime":"t","trashed":true}}]})",
         "9:X-removed,Y-trashed,"},
        {"changes", R"({"changes":[{"type":"teamDrive"}],"nextPageToken":"3"})", "3:"},
        {"changes", R"({"changes":[{"fileId":"Z","file":{"id":"Z","name":"z","mimeType":"m","parents":[""]}}]})", "fail 6: empty change item parent id; name=z id=Z"},
        {"error", R"({"error": {"errors": [{"message": "A"}, {"message": "B"}], "message": "C"}})", "A; B"},
        {"error", R"({"error": {"code": 403, "message": "C"}})", ""},
        {"token", R"({"kind":"drive#startPageToken","startPageToken":"42"})", "42"},
        {"quota", R"({"storageQuota":{"limit":"1000","usage":"7","usageInDrive":"1"}})", "1000/7"},
        {"quota", R"({"storageQuota":{"usage":"7"}})", "-1/7"},
        {"quota", R"({"storageQuota":{"limit":"1000"}})", "fail 6: missing storageQuota.usage"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        std::string got;
        // Each branch fills "got" after its reader has succeeded, so on a failure the message in
        // "result" is what gets compared.
        std::string result = Read(row.json, [&](CNerStream& in, DWORD& e, CStringW& s) {
            const std::string what = row.what;
            if (what == "files") {
                GoogleFilesList list;
                if (!GoogleFilesListReader(list, in, e, s))
                    return false;
                got = std::string(list.nextPageToken.GetString()) + ":";
                for (POSITION pos = list.items.GetHeadPosition(); pos != nullptr;)
                    got += std::string(list.items.GetNext(pos).id.GetString()) + ",";
            } else if (what == "changes") {
                GoogleChangesList list;
                if (!GoogleChangesListReader(list, in, e, s))
                    return false;
                // The rows that get this far carry one of the two tokens each, so joining them
                // shows whichever came: "9" from newStartPageToken, "3" from nextPageToken.
                got = std::string((list.newStartPageToken + list.nextPageToken).GetString()) + ":";
                for (POSITION pos = list.changes.GetHeadPosition(); pos != nullptr;) {
                    const GoogleDriveChange& c = list.changes.GetNext(pos);
                    got += std::string(c.file.id.GetString()) + (c.removed ? "-removed" : "") +
                           (c.trashed ? "-trashed" : "") + ",";
                }
            } else if (what == "error") {
                GoogleErrorReply reply;
                if (!GoogleErrorReader(reply, in, e, s))
                    return false;
                got = U8(reply.message);
            } else if (what == "token") {
                CStringA token;
                if (!GoogleStartPageTokenReader(token, in, e, s))
                    return false;
                got = token.GetString();
            } else {
                // Whatever is not one of the four names above is read as a quota, so a misspelt
                // name in a row ends up here.
                GoogleStorageQuota q;
                if (!GoogleStorageQuotaReader(q, in, e, s))
                    return false;
                got = std::to_string(q.limit) + "/" + std::to_string(q.usage);
            }
            return true;
        });
        // A bare "fail" accepts any error number and text, which suits the cut-off replies; rfind
        // with position 0 tests the prefix.
        if (std::string(row.expect) == "fail")
            EXPECT_EQ(result.rfind("fail", 0), 0u) << result << " " << got;
        else
            EXPECT_EQ(result == "ok" ? got : result, row.expect);
    }
}

TEST(GDriveReaders, TheCacheRecordHasItsExactFormAndReadsBack) {
    GoogleDriveItem item;
    item.id = "1aB";
    item.name = u"Notes.txt";
    item.mimeType = "text/plain";
    item.parents = {"0Ab"};
    CStringA text;
    {
        // The writer lives in a block of its own and is closed before the text is compared, so
        // nothing is still held back in the stream.
        CNerStreamPtr out;
        NerOpenStringWriteStream(&text, out);
        DWORD e = 0;
        CStringW s;
        ASSERT_TRUE(item.PutTic(*out, e, s));
        ASSERT_TRUE(out->Close(e, s));
    }
    // A text field is a tag, its length, the value and a bar: "n:9:Notes.txt|" holds nine bytes.
    // The parents stand between "p<" and ">" without tags of their own, and the size is a plain
    // decimal after "s=".
    EXPECT_EQ(std::string(text.GetString()), "[i:3:1aB|n:9:Notes.txt|t:10:text/plain|p<:3:0Ab|>c:0:|x:0:|y:0:|s=-1|]");

    // The second row shows what reading tolerates: the unknown field "w" is skipped by its length,
    // fields left out stay empty, and a second parents list replaces the first, so "c" remains
    // where JSON would have appended. Lengths count UTF-8 bytes, so the three letters of its name
    // are written as 5. The third row promises nine bytes where seven are left, and the fourth
    // ends before the closing bracket.
    const struct {
        const char* tic;
        const char* expect;
    } rows[] = {
        {"[i:3:1aB|n:9:Notes.txt|t:10:text/plain|p<:3:0Ab|>c:0:|x:0:|y:0:|s=-1|]", "1aB|Notes.txt|text/plain|0Ab,||||-1"},
        {"[i:1:x|w:3:new|n:5:\xc3\xa9t\xc3\xa9|p<:1:a|:1:b|>p<:1:c|>s=5|]", "x|\xc3\xa9t\xc3\xa9||c,||||5"},
        {"[i:1:x|n:9:short|]", "fail"},
        {"[i:1:x|", "fail"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tic);
        GoogleDriveItem back;
        const std::string got = Read(row.tic, [&](CNerStream& in, DWORD& e, CStringW& s) { return back.GetTic(in, e, s); });
        if (std::string(row.expect) == "fail")
            EXPECT_EQ(got.rfind("fail", 0), 0u) << got;
        else
            EXPECT_EQ(got == "ok" ? ItemText(back) : got, row.expect);
    }
}

TEST(GDriveReaders, NativeDocumentsAndTheMetadataBody) {
    GoogleDriveItem doc;
    doc.id = "D1";
    CStringA stub;
    CStringW ext;
    // The type is matched without regard to case, and the stub carries the id of the item passed
    // in.
    GoogleNativeDocExtension("APPLICATION/VND.GOOGLE-APPS.DOCUMENT", doc, stub, ext);
    EXPECT_EQ(U8(ext), ".gdoc");
    EXPECT_NE(std::string(stub.GetString()).find("\"resource_id\": \"document:D1\" }"), std::string::npos);
    // The same two strings go in again, still filled from the call before: a type that is not
    // native has to empty them.
    GoogleNativeDocExtension("application/pdf", doc, stub, ext);
    EXPECT_TRUE(stub.IsEmpty() && ext.IsEmpty());
    EXPECT_FALSE(GoogleIsNativeDocMime(GoogleDriveItem()));

    GoogleDriveItem parent;
    parent.id = "P";
    CStringA json;
    DWORD e = 0;
    CStringW s;
    // The item acts as the parent folder: its id becomes the "parents" entry. Quotes and
    // backslashes in the name are escaped, and an empty type is written as an empty string rather
    // than refused, unlike an empty name or a parent without an id.
    ASSERT_TRUE(parent.MakeUploadMetadata(u"a \"q\"\\b", "", json, e, s));
    EXPECT_EQ(std::string(json.GetString()), R"({"parents":["P"],"name":"a \"q\"\\b","mimeType":""})");
    EXPECT_FALSE(parent.MakeUploadMetadata(u"", "x", json, e, s));
    EXPECT_EQ(U8(s), "empty name");
    EXPECT_FALSE(GoogleDriveItem().MakeUploadMetadata(u"n", "x", json, e, s));
    EXPECT_EQ(U8(s), "empty parent ID");
}

} // namespace
