// The Dropbox reply readers, the argument object and the content hash, on texts of their own.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys/dropbox/DropboxFileSys.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/crypt_test_util.h"

namespace {

using NER::DropboxListFolderResult;
using NER::DropboxMetadataResult;

// Brings wide text to UTF-8 bytes, so the checks compare it with plain literals and a failing
// check can print it.
std::string U8(const CStringW& s) {
    return NER::NerWideToUtf8(s).GetString();
}

// Copies the text into a string, opens a stream over that string and hands it to the given reader.
// The stream gets the address of body, so the reader has to finish before this function returns.
// The copy goes through c_str(), so a text with a NUL inside would be cut there.
template <class Result, class Reader>
bool Read(const std::string& text, Result& result, Reader reader, DWORD& eErr, CStringW& sErr) {
    CStringA body(text.c_str());
    NER::CNerStreamPtr stream;
    NER::NerOpenStringReadStream(&body, stream);
    return reader(result, *stream, eErr, sErr);
}

// A file entry with all the fields the rows below take away one at a time. Its size of 5 and its
// content_hash belong to the content "hello", whose hash is checked further down.
const char* kFile = R"({".tag": "file", "name": "a.txt", "server_modified": "2017-03-01T10:20:30Z", "size": 5,
 "content_hash": "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50"})";

// Rows marked ok are compared by the number of entries, the others by the start of the message.
// Some oddities are let through (a comma before the bracket, an element that is no object, a tag
// in other letter case), while a file entry lacking size, hash or time fails the whole listing,
// even when a good entry came before it.
TEST(DropboxReplies, ListingsReadOrFailAsTheirTextSays) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        size_t entries;
        const char* error; // the beginning of the message of a failure
    };
    // A std::string, because the rows join it to literals with +, which two plain char pointers do
    // not allow.
    const std::string file = kFile;
    const Case cases[] = {
        {"empty, no cursor", R"({"entries": []})", true, 0, ""},
        {"comma before ]", "{\"entries\": [" + file + ",], \"cursor\": \"c1\", \"has_more\": true}", true, 1, ""},
        {"non-object element skipped", "{\"entries\": [3, " + file + "]}", true, 1, ""},
        {"folder needs no time or size", R"({"entries": [{".tag": "FOLDER", "name": "d"}]})", true, 1, ""},
        {"tag written File", R"({"entries": [{".tag": "File", "name": "f", "server_modified": "2017-03-01T10:20:30Z",
            "size": 1, "content_hash": "x"}]})",
         true, 1, ""},
        {"deleted entry", R"({"entries": [{".tag": "deleted", "name": "gone"}]})", false, 0,
         "unknown .tag value 'deleted'"},
        {"key Size is another key", R"({"entries": [{".tag": "file", "name": "f", "Size": 3,
            "server_modified": "2017-03-01T10:20:30Z", "content_hash": "x"}]})",
         false, 0, "missing size field"},
        {"size as a text", R"({"entries": [{".tag": "file", "name": "f", "size": "3",
            "server_modified": "2017-03-01T10:20:30Z", "content_hash": "x"}]})",
         false, 0, "missing size field"},
        {"size of null", R"({"entries": [{".tag": "file", "name": "f", "size": null,
            "server_modified": "2017-03-01T10:20:30Z", "content_hash": "x"}]})",
         false, 0, "missing size field"},
        {"a second file without size", "{\"entries\": [" + file + R"(, {".tag": "file", "name": "g",
            "server_modified": "2017-03-01T10:20:30Z", "content_hash": "x"}]})",
         false, 0, "missing size field"},
        {"no hash", R"({"entries": [{".tag": "file", "name": "f", "size": 3,
            "server_modified": "2017-03-01T10:20:30Z"}]})",
         false, 0, "empty content_hash field"},
        {"no time", R"({"entries": [{".tag": "file", "name": "f", "size": 3, "content_hash": "x"}]})", false, 0,
         "empty server_modified field"},
        {"time without T and Z", R"({"entries": [{".tag": "file", "name": "f", "size": 3, "content_hash": "x",
            "server_modified": "2017-03-01 10:20:30"}]})",
         false, 0, "bad server_modified: '2017-03-01 10:20:30': "},
    };
    // Result, code and message are new for each row, so nothing left by one reply can satisfy the
    // checks of the next.
    for (const Case& c : cases) {
        DropboxListFolderResult result;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = Read(c.text, result, NER::DropboxListFolderReader, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << c.what << ": " << U8(sErr);
        // Branches on what the reader returned, not on what the row expects: a mismatch is already
        // reported above, and the checks that follow then still look at values that belong to that
        // outcome.
        if (ok) {
            EXPECT_EQ(result.entries.GetCount(), c.entries) << c.what;
        } else {
            // rfind with position 0 can match only at the very start, so this is a "starts with"
            // test. The row with a malformed time needs it, since its message goes on after the
            // last colon.
            EXPECT_EQ(U8(sErr).rfind(c.error, 0), 0u) << c.what << ": " << U8(sErr);
            // The code started as 0, so a nonzero value shows that the reader set it along with
            // the message.
            EXPECT_NE(eErr, 0u) << c.what;
        }
    }
}

TEST(DropboxReplies, AFileEntryGivesItsRecord) {
    DropboxListFolderResult result;
    DWORD eErr = 0;
    CStringW sErr;
    const std::string text = std::string("{\"entries\": [") + kFile +
                             R"(, {".tag": "folder", "name": "d\u00e9"}], "cursor": "AAB", "has_more": true})";
    ASSERT_TRUE(Read(text, result, NER::DropboxListFolderReader, eErr, sErr)) << U8(sErr);
    // Has to stop the test on a mismatch: GetHead and GetTail below need a list that is not empty.
    // The order of the text is kept, the file at the head and the folder at the tail.
    ASSERT_EQ(result.entries.GetCount(), 2u);
    const NerFileInfo& f = result.entries.GetHead();
    EXPECT_EQ(U8(f.m_sName), "a.txt");
    EXPECT_TRUE(f.m_bFile);
    EXPECT_EQ(f.m_nSize, 5);
    EXPECT_EQ(f.m_nModTime, 1488363630u); // 2017-03-01 10:20:30 UTC
    // The entry carries a single time, server_modified, and the record shows it as the creation
    // time too.
    EXPECT_EQ(f.m_nCreTime, 1488363630u);
    // 64 hex digits are the 32 bytes of a SHA-256 value.
    EXPECT_EQ(std::string(f.m_sCkSumA.GetString()).size(), 64u);
    const NerFileInfo& d = result.entries.GetTail();
    EXPECT_TRUE(d.m_bFolder);
    EXPECT_EQ(U8(d.m_sName), "d\xc3\xa9");
    // A folder entry has no size field, and its record reads 0.
    EXPECT_EQ(d.m_nSize, 0);
    EXPECT_EQ(std::string(result.cursor.GetString()), "AAB");
    EXPECT_TRUE(result.has_more);
}

// A reply cut right after a comma is no complete reply: read as one, a cut listing would make
// the missing items look deleted.
TEST(DropboxReplies, AReplyCutAfterACommaFailsAsTruncated) {
    const std::string file = kFile;
    // The cuts fall after a finished array, after a complete file entry, inside an entry, and at
    // the top level with no blank after the comma. In the second one a good entry has already been
    // read, and the reply must fail all the same. The accepted row with a comma before the bracket
    // differs in that its text goes on and closes.
    const std::string cut[] = {
        R"({"entries": [], )",
        "{\"entries\": [" + file + ", ",
        R"({"entries": [{".tag": "file", "name": "a", )",
        R"({"cursor": "c",)",
    };
    for (const std::string& text : cut) {
        DropboxListFolderResult result;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(Read(text, result, NER::DropboxListFolderReader, eErr, sErr)) << text;
        EXPECT_EQ(eErr, NER::kNerErrKindBadData) << text;
        // Compared whole, not by its beginning: all of these cuts give this one message, and no
        // complaint about a missing field comes first.
        EXPECT_EQ(U8(sErr), "truncated reply") << text;
    }
    DropboxMetadataResult meta;
    DWORD eErr = 0;
    CStringW sErr;
    // The metadata reader reports a cut in the same words as the listing reader.
    EXPECT_FALSE(Read(R"({".tag": "file", )", meta, NER::DropboxMetadataReader, eErr, sErr));
    EXPECT_EQ(U8(sErr), "truncated reply");
}

TEST(DropboxReplies, MetadataTakesTheDefaultTagWhenItHasNone) {
    // Holds every field a file needs, so the one text serves as file and as folder, and the
    // outcome depends on the default tag alone.
    const std::string noTag = R"({"name": "x", "server_modified": "2017-03-01T10:20:30Z", "size": 2,
        "content_hash": "h"})";
    struct Case {
        const char* tag;
        bool ok;
        bool folder;
    } cases[] = {{"file", true, false}, {"folder", true, true}, {"", false, false}};
    for (const Case& c : cases) {
        DropboxMetadataResult result;
        // Has to be set before the read, because the reader takes it from the result it is given.
        // With an empty default the item has no kind, and the reply is refused as having the
        // unknown tag ''.
        result.defaultTag = c.tag;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(Read(noTag, result, NER::DropboxMetadataReader, eErr, sErr), c.ok) << c.tag;
        if (c.ok)
            EXPECT_EQ(result.item.m_bFolder, c.folder) << c.tag;
        else
            EXPECT_EQ(U8(sErr), "unknown .tag value ''");
    }
}

TEST(DropboxReplies, SpaceUsageSessionAndErrorReplies) {
    // The same object goes through all four reads. After the first it holds 5 and 100, yet the
    // later replies still fail for the field they lack, so values from an earlier reply do not
    // count as present.
    NER::DropboxSpaceUsage usage;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Read(R"({"used": 5, "allocation": {".tag": "individual", "allocated": 100}})", usage,
                     NER::DropboxSpaceUsageReader, eErr, sErr))
        << U8(sErr);
    EXPECT_EQ(usage.used, 5);
    EXPECT_EQ(usage.allocated, 100);
    EXPECT_FALSE(Read(R"({"used": 5})", usage, NER::DropboxSpaceUsageReader, eErr, sErr));
    EXPECT_EQ(U8(sErr), "missing allocation.allocated field");
    // With both fields absent it is the allocation that gets reported; the missing used field is
    // named only once allocated is there.
    EXPECT_FALSE(Read(R"({})", usage, NER::DropboxSpaceUsageReader, eErr, sErr));
    EXPECT_EQ(U8(sErr), "missing allocation.allocated field");
    EXPECT_FALSE(Read(R"({"allocation": {"allocated": 1}})", usage, NER::DropboxSpaceUsageReader, eErr, sErr));
    EXPECT_EQ(U8(sErr), "missing used field");

    CStringA id;
    ASSERT_TRUE(Read(R"({"session_id": "s-1"})", id, NER::DropboxUploadSessionReader, eErr, sErr));
    EXPECT_EQ(std::string(id.GetString()), "s-1");
    EXPECT_FALSE(Read(R"({"other": 1})", id, NER::DropboxUploadSessionReader, eErr, sErr));
    EXPECT_EQ(U8(sErr), "missing session_id");

    // Filled twice on purpose of the second check: the reply without summary and offset must leave
    // an empty summary and -1, not the text and the 8388608 of the reply before it.
    NER::DropboxErrorInfo info;
    ASSERT_TRUE(Read(R"({"error_summary": "lookup_failed/incorrect_offset/..", "error": {".tag": "lookup_failed",
        "lookup_failed": {".tag": "incorrect_offset", "correct_offset": 8388608}}})",
                     info, NER::DropboxErrorReader, eErr, sErr))
        << U8(sErr);
    EXPECT_EQ(U8(info.summary), "lookup_failed/incorrect_offset/..");
    // The offset is found one level down, inside the object named after the error's tag.
    EXPECT_EQ(info.correctOffset, 8388608);
    ASSERT_TRUE(Read(R"({"error": {".tag": "other"}})", info, NER::DropboxErrorReader, eErr, sErr));
    EXPECT_TRUE(info.summary.IsEmpty());
    EXPECT_EQ(info.correctOffset, -1);
}

TEST(DropboxReplies, ArgumentsAreWrittenAsTheServiceReadsThem) {
    struct Case {
        std::vector<std::pair<const char*, std::u16string>> members;
        const char* json;
    } cases[] = {
        {{}, "{  }"},
        {{{"path", u"/a b"}}, R"({ "path": "\/a b" })"},
        {{{"path", u"/\u00e9<"}}, "{ \"path\": \"\\/\xc3\xa9\\u003c\" }"},
        {{{"autorename", u"false"}}, R"({ "autorename": false })"},
        {{{"cursor", u"{ \"offset\": 3 }"}}, R"({ "cursor": { "offset": 3 } })"},
    };
    for (const Case& c : cases) {
        NER::DropboxParams params;
        for (const auto& [k, v] : c.members)
            params.SetAt(k, CStringW(v.c_str()));
        CStringA out;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::DropboxMakeParams(params, out, eErr, sErr)) << U8(sErr);
        EXPECT_EQ(std::string(out.GetString()), c.json);
    }
}

TEST(DropboxReplies, TheContentHashIsThePublishedScheme) {
    // The scheme hashes blocks of 4 MiB, so this content is one full block and a second one of 10
    // bytes. The byte pattern repeats every 251 bytes, which does not divide the block size: the
    // second block starts with the value 94, not 0.
    const size_t block = 4 * 1024 * 1024;
    std::string big(block + 10, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 251);
    // With pieces of 1000003 bytes the fifth starts at 4000012 and runs past 4194304, so a single
    // Update has to finish one block and begin the next. The empty content never reaches Update,
    // and FinalHex must still give a value.
    struct Case {
        std::string data;
        size_t piece;
        const char* hash;
    } cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"hello", 2, "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50"},
        {big, 1000003, "6faca9167a42713c588bf8e5919e373a24a52e72b99fe2a8763b90c81a924049"},
        {big, big.size(), "6faca9167a42713c588bf8e5919e373a24a52e72b99fe2a8763b90c81a924049"},
    };
    // One hasher serves all rows, so the Reset in the loop is needed after each FinalHex and is
    // tested along with the hash.
    NER::DropboxContentHasher hasher;
    for (const Case& c : cases) {
        hasher.Reset();
        for (size_t at = 0; at < c.data.size(); at += c.piece)
            hasher.Update(c.data.data() + at, std::min(c.piece, c.data.size() - at));
        EXPECT_EQ(std::string(hasher.FinalHex().GetString()), c.hash) << c.data.size() << " in " << c.piece;
    }
}

// The backend's prototype holds a hasher that most runs never feed: building one leaves OpenSSL
// unstarted, so the configuration named after it still rules the first digest (here refusing it).
TEST(DropboxFresh, DISABLED_TheContentHasherStartsTheLibraryOnFirstUse) {
    // Building and resetting must both happen before the configuration is named, since these are
    // the two steps that may not start OpenSSL.
    NER::DropboxContentHasher hasher;
    hasher.Reset();
    ASSERT_TRUE(crypttest::NameLateConfiguration());
    hasher.Update("hello", 5);
    // An empty text is the hasher's answer when the digest is refused. A real hash here would mean
    // the library was already running and never looked at the configuration.
    EXPECT_EQ(std::string(hasher.FinalHex().GetString()), "") << "OpenSSL had started before its configuration was named";
}

// OpenSSL starts once in a process and other tests here already compute digests, so the check
// needs a process of its own. The DISABLED_ prefix keeps its body out of an ordinary run.
TEST(DropboxReplies, TheContentHasherStartsTheLibraryOnFirstUse) {
    crypttest::RunInFreshProcess("DropboxFresh.DISABLED_TheContentHasherStartsTheLibraryOnFirstUse");
}

} // namespace
