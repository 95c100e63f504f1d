// The SharePoint readers, the path texts of the REST calls, the endpoint of a path and the levels
// above the sites, without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/sharepoint/SharePointFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/system/ner-textconv.h"

namespace {

using fstest::RecordingSink;
using fstest::U8;

// The conversion goes through c_str(), so a text ends at its first zero byte; bytes above 0x7F
// pass through unchanged, which is what the UTF-8 cases below need.
CStringA A(const std::string& s) {
    return CStringA(s.c_str());
}
// Takes UTF-8, so a path case may spell a letter as bytes: "\xc3\xa9" becomes one wide character
// before the code under test sees it.
CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(A(s));
}

// One bare item without the outer "d" object, so a test can wrap it as a single reply or place it
// in a list. The two times differ by one second (1700000000 and 1700000001), so a reader that took
// the creation time for the modification time would be noticed. The length is a quoted text, the
// form the reader turns into a number.
const std::string kFile = R"({"__metadata":{"type":"SP.File"},"Name":"a.txt","UniqueId":"u-1",)"
                          R"("TimeCreated":"2023-11-14T22:13:20Z","TimeLastModified":"2023-11-14T22:13:21Z","Length":"12"})";
// Has no Length, which is no failure for a folder.
const std::string kFolder = R"({"__metadata":{"type":"SP.Folder"},"Name":"Docs","UniqueId":"u-2",)"
                            R"("TimeCreated":"2023-11-14T22:13:20Z","TimeLastModified":"2023-11-14T22:13:20Z"})";

// Runs one reply at a time through the item reader. Kind 9 stands for a reply that ends too early;
// kind 6 for a complete reply whose content can't be used. The cut cases end right after a comma
// and inside a text, and both must give kind 9, not an item with fewer fields.
TEST(SharePointReplies, OneItem) {
    // The fields kind and text are compared for refused replies only, and folder, itemName, length
    // and modified for accepted ones; the unused half of a row is just filler.
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        DWORD kind;
        std::string text;
        bool folder;
        std::string itemName;
        int64_t length;
        uint32_t modified;
    };
    // Length is judged by the item's type and its JSON form. On a file "12" gives 12, "12a" fails
    // the item, and the bare number 12 counts as no length and gives 0. On a folder even "x" is
    // accepted and gives 0. Times are accepted as ISO text or as an HTTP date: "Tue, 14 Nov 2023
    // 22:13:25 GMT" is 1700000005, five seconds after the creation time.
    const std::vector<Case> cases = {
        {"a file", "{\"d\":" + kFile + "}", true, 0, "", false, "a.txt", 12, 1700000001},
        {"the type's case is not looked at",
         R"({"d":{"__metadata":{"type":"sp.folder"},"Name":"F","TimeCreated":"2023-11-14T22:13:20Z",)"
         R"("TimeLastModified":"Tue, 14 Nov 2023 22:13:25 GMT","Length":"x"}})",
         true, 0, "", true, "F", 0, 1700000005},
        {"a list item is no file", R"({"d":{"__metadata":{"type":"SP.ListItem"}}})", false, 6,
         "unexpected item type 'SP.ListItem'", false, "", 0, 0},
        {"d is null", R"({"d":null})", false, 6, "unexpected item type ''", false, "", 0, 0},
        {"no creation time", R"({"d":{"__metadata":{"type":"SP.File"},"Name":"a"}})", false, 6,
         "failed to parse TimeCreated: ", false, "", 0, 0},
        {"a modification time in neither form",
         R"({"d":{"__metadata":{"type":"SP.File"},"TimeCreated":"2023-11-14T22:13:20Z","TimeLastModified":"yesterday"}})",
         false, 6, "failed to parse TimeLastModified: yesterday", false, "", 0, 0},
        {"a length that is a bare number reads as 0",
         R"({"d":{"__metadata":{"type":"SP.File"},"Name":"n","TimeCreated":"2023-11-14T22:13:20Z",)"
         R"("TimeLastModified":"2023-11-14T22:13:20Z","Length":12}})",
         true, 0, "", false, "n", 0, 1700000000},
        {"a length with a letter",
         R"({"d":{"__metadata":{"type":"SP.File"},"TimeCreated":"2023-11-14T22:13:20Z",)"
         R"("TimeLastModified":"2023-11-14T22:13:20Z","Length":"12a"}})",
         false, 6, "failed to parse file length: 12a", false, "", 0, 0},
        {"a key in another case is skipped",
         R"({"d":{"__metadata":{"type":"SP.File"},"name":"n","TimeCreated":"2023-11-14T22:13:20Z",)"
         R"("TimeLastModified":"2023-11-14T22:13:20Z"}})",
         true, 0, "", false, "", 0, 1700000000},
        {"cut right after a comma", R"({"d":{"__metadata":{"type":"SP.File"},"Name":"a",)", false, 9,
         "truncated reply", false, "", 0, 0},
        {"cut inside a text", R"({"d":{"__metadata":{"type":"SP.Fi)", false, 9, "truncated reply", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        // A new item for each case, so an expected empty name or a length of 0 can't be confused
        // with a value left by the case before.
        SharePointItem item;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = NER::SharePointReadItemText(A(c.body), item, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << U8(sErr);
        if (!c.ok) {
            EXPECT_EQ(eErr, c.kind) << c.name;
            EXPECT_EQ(U8(sErr), c.text) << c.name;
            continue;
        }
        EXPECT_EQ(item.m_bFolder, c.folder) << c.name;
        EXPECT_EQ(U8(item.m_sName), c.itemName) << c.name;
        EXPECT_EQ(item.m_nLength, c.length) << c.name;
        EXPECT_EQ(item.m_tModified, c.modified) << c.name;
    }
}

// Covers the order of the items, what is skipped and what fails the whole listing. A listing must
// be complete or fail, because a caller can't tell a short list from a folder that really holds
// less.
TEST(SharePointReplies, FolderListings) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        DWORD kind;
        std::vector<std::string> items;
    };
    // A number or null among the results is passed over, but an object of a type that is neither
    // file nor folder fails everything, even with a good file before it. A comma before the
    // closing bracket is accepted, as in the case with folders first. The same comma at the end of
    // the body means the reply was cut: kind 9, against kind 6 for the stray "x".
    const std::vector<Case> cases = {
        {"empty", R"({"d":{"Files":{"results":[]},"Folders":{"results":[]}}})", true, 0, {}},
        {"no members", R"({"d":{}})", true, 0, {}},
        {"files, then folders, in reply order",
         "{\"d\":{\"Name\":\"x\",\"Files\":{\"results\":[" + kFile + "]},\"Folders\":{\"results\":[" + kFolder + "]}}}",
         true, 0, {"F a.txt 12", "D Docs"}},
        {"folders first when the reply says so",
         "{\"d\":{\"Folders\":{\"results\":[" + kFolder + "]},\"Files\":{\"results\":[" + kFile + ",]}}}", true, 0,
         {"D Docs", "F a.txt 12"}},
        {"an element that is no object is skipped", "{\"d\":{\"Files\":{\"results\":[7,null," + kFile + "]}}}", true,
         0, {"F a.txt 12"}},
        {"one bad item fails the listing",
         "{\"d\":{\"Files\":{\"results\":[" + kFile + R"(,{"__metadata":{"type":"SP.Web"}}]}}})", false, 6, {}},
        {"cut after a comma between items", "{\"d\":{\"Files\":{\"results\":[" + kFile + ",", false, 9, {}},
        {"cut after a comma between members", "{\"d\":{\"Files\":{\"results\":[" + kFile + "]},", false, 9, {}},
        {"cut after the outer comma", "{\"d\":{\"Files\":{\"results\":[]}},", false, 9, {}},
        {"a syntax error", "{\"d\":{\"Files\":{\"results\":[" + kFile + " x]}}}", false, 6, {}},
    };
    for (const Case& c : cases) {
        std::vector<SharePointItem> items;
        DWORD eErr = 0;
        CStringW sErr;
        // No sink is given here, so the reader has to work without one; the next test passes a
        // sink and counts what it is told.
        const bool ok = NER::SharePointReadFolderListText(A(c.body), items, nullptr, eErr, sErr);
        ASSERT_EQ(ok, c.ok) << c.name << ": " << U8(sErr);
        if (!c.ok) {
            EXPECT_EQ(eErr, c.kind) << c.name << ": " << U8(sErr);
            // Only the cut replies have one fixed text. For kind 6 the text depends on what was
            // wrong, so it is printed on a mismatch but not compared.
            if (c.kind == 9)
                EXPECT_EQ(U8(sErr), "truncated reply") << c.name;
            continue;
        }
        std::vector<std::string> got;
        // Each item is flattened to one text, "F a.txt 12" or "D Docs", so that a single
        // comparison covers type, name, size and order.
        for (const SharePointItem& i : items)
            got.push_back(std::string(i.m_bFolder ? "D " : "F ") + U8(i.m_sName) +
                          (i.m_bFolder ? "" : " " + std::to_string(i.m_nLength)));
        EXPECT_EQ(got, c.items) << c.name;
    }
}

// A name that can't be a single path component costs only its own entry, unlike an item of a wrong
// type, which fails the listing. The call still succeeds, so the sink's message is the only sign
// that something was left out.
TEST(SharePointReplies, HostileListedNamesAreLeftOutAndTold) {
    // The name is put between the quotes as it is, without JSON escaping, so a quote or backslash
    // in it would change the body itself.
    auto named = [](const std::string& n) {
        return R"({"__metadata":{"type":"SP.File"},"Name":")" + n +
               R"(","TimeCreated":"2023-11-14T22:13:20Z","TimeLastModified":"2023-11-14T22:13:20Z","Length":"1"})";
    };
    const std::string body = "{\"d\":{\"Files\":{\"results\":[" + named("../x") + "," + named("") + "," +
                             named("a/b") + "," + named("ok") + "]}}}";
    std::vector<SharePointItem> items;
    RecordingSink sink;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::SharePointReadFolderListText(A(body), items, &sink, eErr, sErr)) << U8(sErr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(U8(items[0].m_sName), "ok");
    int told = 0;
    for (const std::string& m : sink.m_messages)
        told += m.find("Skipping a listed name") != std::string::npos;
    EXPECT_EQ(told, 3);
}

// Cells are found by their key and not by position: the "Rank" cell is ignored, and "title" in
// lower case still fills m_sTitle, whereas the item reader above skips a key in another case. The
// bare 3 between the rows is passed over, so three elements give two rows.
TEST(SharePointReplies, SearchRowsAndTheSignedInUser) {
    const std::string rows =
        R"({"d":{"query":{"__metadata":{"type":"Microsoft.Office.Server.Search.REST.SearchResult"},)"
        R"("PrimaryQueryResult":{"RelevantResults":{"Table":{"Rows":{"results":[)"
        R"({"Cells":{"results":[{"Key":"Rank","Value":"1"},{"Key":"title","Value":"Team"},{"Key":"Path","Value":"https://h/sites/team"}]}},)"
        R"(3,{"Cells":{"results":[{"Key":"Path","Value":"https://h"}]}}]}}}}}}})";
    std::vector<SharePointSearchRow> got;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::SharePointReadSearchText(A(rows), got, eErr, sErr)) << U8(sErr);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(U8(got[0].m_sTitle), "Team");
    EXPECT_EQ(U8(got[0].m_sPath), "https://h/sites/team");
    EXPECT_EQ(U8(got[1].m_sPath), "https://h");
    EXPECT_FALSE(NER::SharePointReadSearchText(A(R"({"d":{"query":{}}})"), got, eErr, sErr));
    EXPECT_EQ(U8(sErr), "Unexpected search result type: ");
    // The first 200 characters end inside the first cell of the first row. The result type has
    // been read by then, so the failure must be the cut (kind 9) and not the type.
    EXPECT_FALSE(NER::SharePointReadSearchText(A(rows.substr(0, 200)), got, eErr, sErr));
    EXPECT_EQ(eErr, 9u);

    struct User {
        std::string body;
        bool ok;
        std::string text;
    };
    // The type is compared without regard to case. A null LoginName and an absent one give the
    // same error, and a group is refused by its type although it has a login name.
    const std::vector<User> users = {
        {R"({"d":{"__metadata":{"type":"sp.user"},"LoginName":"i:0#.f|membership|ann@x","Title":"Ann"}})", true, ""},
        {R"({"d":{"__metadata":{"type":"SP.User"},"LoginName":null,"Title":"Ann"}})", false, "empty SP.User.LoginName"},
        {R"({"d":{"__metadata":{"type":"SP.User"},"Title":"Ann"}})", false, "empty SP.User.LoginName"},
        {R"({"d":{"__metadata":{"type":"SP.Group"},"LoginName":"g"}})", false, "Unrecognized user object type: SP.Group"},
    };
    // eErr still holds 9 from the cut search reply, so the first refused user shows that the
    // reader sets the kind itself.
    for (const User& u : users) {
        CStringW login, title;
        EXPECT_EQ(NER::SharePointReadCurrentUserText(A(u.body), login, title, eErr, sErr), u.ok) << u.body;
        if (u.ok) {
            EXPECT_EQ(U8(login), "i:0#.f|membership|ann@x");
            EXPECT_EQ(U8(title), "Ann");
        } else {
            EXPECT_EQ(U8(sErr), u.text);
            EXPECT_EQ(eErr, 6u);
        }
    }
}

// These texts go between single quotes in a REST call. An apostrophe is doubled first, as OData
// asks, and then percent-encoded: "Bob's.txt" becomes "Bob%27%27s.txt". A leading "/RootSite" is
// dropped in any case of letters, because that name exists only on this side; alone it leaves an
// empty text.
TEST(SharePointPaths, TextsBetweenTheQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/sites/team/Shared Documents/Bob's.txt", "/sites/team/Shared%20Documents/Bob%27%27s.txt"},
        {"/RootSite/Shared Documents", "/Shared%20Documents"},
        {"/rootsite/a", "/a"},
        {"/RootSite", ""},
        {"/sites/t/a&b=c+d,e;f@g$h[i]\"j`k{l}", "/sites/t/a%26b%3Dc%2Bd%2Ce%3Bf%40g%24h%5Bi%5D%22j%60k%7Bl%7D"},
        {"/sites/t/keep!()*-._~", "/sites/t/keep!()*-._~"},
        {"/sites/t/\xc3\xa9t\xc3\xa9", "/sites/t/%C3%A9t%C3%A9"},
    };
    for (const auto& [path, want] : cases) {
        CStringA got;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::SharePointCheckName(W(path), got, eErr, sErr)) << path;
        EXPECT_EQ(std::string(got.GetString()), want) << path;
    }
    // These characters are refused rather than encoded. As "%" is among them, a path that is
    // already percent-encoded fails here instead of being encoded twice.
    for (const char* bad : {"a#b", "a%b", "a^b", "a:b", "a<b", "a>b", "a?b", "a|b"}) {
        CStringA got;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(NER::SharePointCheckName(W(bad), got, eErr, sErr)) << bad;
        EXPECT_EQ(eErr, 6u);
        EXPECT_EQ(U8(sErr), "file/folder names cannot contain any of the following characters: #%^:<>?|");
    }
}

// The longest site that holds the path must win, and it must end where a component of the path
// ends. "/sites/team/sub/Docs" lies below both "/sites/team" and "/sites/team/sub" and goes to the
// latter. Case is ignored in the match, but the endpoint is spelled as the site was recorded:
// "/sites/TEAM/Docs" gives "/sites/team/_api/web".
TEST(SharePointPaths, EndpointOfAPathEndsAtASlashOfIt) {
    struct Case {
        std::vector<std::string> sites;
        std::string path;
        std::string endpoint; // empty: no site holds it
    };
    const std::vector<std::string> both = {"/RootSite", "/sites/team", "/sites/teamX", "/sites/team/sub"};
    const std::vector<Case> cases = {
        {both, "/sites/team/Shared Documents/a.txt", "/sites/team/_api/web"},
        {both, "/sites/teamX/Shared Documents/a.txt", "/sites/teamX/_api/web"},
        {both, "/sites/team/sub/Docs", "/sites/team/sub/_api/web"},
        {both, "/sites/TEAM/Docs", "/sites/team/_api/web"},
        {both, "/sites/team", "/sites/team/_api/web"},
        {both, "/RootSite/Shared Documents", "/_api/web"},
        {both, "/RootSiteX/a", ""},
        {both, "/other/a", ""},
        // The shorter neighbour alone must not take the longer one's paths.
        {{"/RootSite", "/sites/team"}, "/sites/teamX/Shared Documents/a.txt", ""},
        {{"/sites/a b"}, "/sites/a b/Docs", "/sites/a%20b/_api/web"},
    };
    for (const Case& c : cases) {
        // The site list belongs to the object, so each case starts with a new one and sees only
        // its own sites.
        SharePointFileSys fs;
        for (const std::string& s : c.sites)
            fs.m_sites.emplace_back(W(s), W("t"));
        CStringA endpoint;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = fs.FindEndpoint(W(c.path), endpoint, eErr, sErr);
        EXPECT_EQ(ok, !c.endpoint.empty()) << c.path;
        if (ok) {
            EXPECT_EQ(std::string(endpoint.GetString()), c.endpoint) << c.path;
        } else {
            EXPECT_EQ(eErr, 6u);
            EXPECT_EQ(U8(sErr), "failed to locate endpoint URI for: " + c.path);
        }
    }
}

// Seven rows leave three sites. The host must match as a whole, ignoring case, so a host that
// merely begins with "sp.example" is dropped like any other. The scheme isn't compared: the http
// row is kept though the port is 443. A closing slash is cut off, the bare host becomes
// "/RootSite", and a second row for a known path replaces the title but keeps the place, hence
// "Team 2" in second position.
TEST(SharePointPaths, SearchRowsOfThisHostBecomeSites) {
    SharePointFileSys fs;
    fs.m_connParams.m_sHostA = "sp.example";
    fs.m_connParams.m_nPort = 443;
    std::vector<SharePointSearchRow> rows = {
        {W("Root"), W("https://sp.example")},          {W("Team"), W("https://SP.example/sites/team")},
        {W("Far"), W("https://other.example/sites/x")}, {W("Near"), W("https://sp.example.evil/sites/y")},
        {W("Hub"), W("http://sp.example/portals/hub/")}, {W("None"), W("")},
        {W("Team 2"), W("https://sp.example/sites/team")},
    };
    fs.AddSites(rows);
    std::vector<std::string> got;
    for (const auto& [path, title] : fs.m_sites)
        got.push_back(U8(path) + "=" + U8(title));
    EXPECT_EQ(got, (std::vector<std::string>{"/RootSite=Root", "/sites/team=Team 2", "/portals/hub=Hub"}));
}

// Nothing is connected, so these answers have to come from m_sites alone.
TEST(SharePointPaths, LevelsAboveTheSitesComeFromTheSiteMap) {
    SharePointFileSys fs;
    for (const char* s : {"/RootSite", "/sites/team", "/portals/hub", "/teams/x", "/sites/team/sub"})
        fs.m_sites.emplace_back(W(s), W(std::string("title of ") + s));
    // Gives each entry as "name|flags|comment". A site has flags 0 and its title as the comment; a
    // level that only groups sites has flags 3 and no comment.
    auto list = [&](const char16_t* path) {
        CNerList<NerFileInfo> items;
        DWORD eErr = 0;
        CStringW sErr;
        std::vector<std::string> out;
        EXPECT_TRUE(fs.ListDir(path, items, eErr, sErr)) << U8(sErr);
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& fi = items.GetNext(pos);
            EXPECT_TRUE(fi.m_bFolder);
            out.push_back(U8(fi.m_sName) + "|" + std::to_string(fi.m_nVolFlags) + "|" + U8(fi.m_sComment));
        }
        return out;
    };
    // "/teams/x" has no level of its own, so it appears at the top under the name "teams/x". The
    // two grouping levels follow after the sites.
    EXPECT_EQ(list(u""), (std::vector<std::string>{"RootSite|0|title of /RootSite", "teams/x|0|title of /teams/x",
                                                   "sites|3|", "portals|3|"}));
    // The nested site is listed beside its parent as "team/sub", with the rest of its path as the
    // name, rather than as a level below "team".
    EXPECT_EQ(list(u"/sites"),
              (std::vector<std::string>{"team|0|title of /sites/team", "team/sub|0|title of /sites/team/sub"}));
    EXPECT_EQ(list(u"/SITES"), list(u"/sites"));
    EXPECT_EQ(list(u"/portals"), (std::vector<std::string>{"hub|0|title of /portals/hub"}));
    for (const char16_t* level : {u"", u"/sites", u"/Portals"}) {
        NerFileInfo info;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(fs.GetInfo(level, info, eErr, sErr));
        EXPECT_TRUE(info.m_bFolder);
        EXPECT_EQ(info.m_nVolFlags, 3u);
        EXPECT_TRUE(info.m_sName.IsEmpty());
    }
}

TEST(SharePointPaths, HiddenFoldersAndChecksBeforeAnyRequest) {
    for (const char* n : {"_catalogs", "_CATALOGS", "_vti_pvt", "Lists", "forms", "StyleLibrary", "_themes"})
        EXPECT_TRUE(NER::SharePointHiddenFolderName(W(n))) << n;
    // Names are compared whole, so "List" and "_private2" stay visible although they resemble
    // hidden ones.
    for (const char* n : {"Shared Documents", "SitePages", "_private2", "List"})
        EXPECT_FALSE(NER::SharePointHiddenFolderName(W(n))) << n;

    // Nothing is connected: each of these must fail on its own check, not on a request.
    SharePointFileSys fs;
    // With this site known, the endpoint lookup can't be what stops the calls below it; only the
    // last call, for "/sites/far", is meant to fail there.
    fs.m_sites.emplace_back(W("/sites/team"), W("Team"));
    DWORD eErr = 0;
    CStringW sErr;
    // The limit itself is already refused: 2000000000 is the smallest size that fails, and
    // 1999999999 would pass this check.
    EXPECT_FALSE(fs.OpenUpload(u"/sites/team/Shared Documents/big", 2000000000ULL, eErr, sErr));
    EXPECT_EQ(U8(sErr), "Can't upload files larger than 2GB");
    // As an unsigned value -1 is the largest there is and also exceeds the size limit, so the
    // unknown length has to be tested first for this text to appear.
    EXPECT_FALSE(fs.OpenUpload(u"/sites/team/Shared Documents/x", static_cast<ULONGLONG>(-1), eErr, sErr));
    EXPECT_EQ(U8(sErr), "unknown file length on upload");
    EXPECT_FALSE(fs.MakeFolder(u"/sites/team/Shared Documents/a#b", eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(U8(sErr), "file/folder names cannot contain any of the following characters: #%^:<>?|");
    EXPECT_FALSE(fs.OpenDownload(u"/sites/far/x", 0, eErr, sErr));
    EXPECT_EQ(U8(sErr), "failed to locate endpoint URI for: /sites/far/x");
}

} // namespace
