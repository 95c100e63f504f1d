// The gdocs3:// backend: the name mapping both ways, and against the Drive fake the listing of
// native documents as office files, exports, converting uploads, moves that keep the office
// name, and deletes that fail without losing the item.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/gdrive/GoogleDocsFileSys.h"
#include "krfilesys/tests/support/gdrive_fake.h"

namespace {

using fstest::U8;
using gdtest::Env;
using Docs = gdtest::BackendOf<NER::GoogleDocsFileSys>;

constexpr const char* kDoc = "application/vnd.google-apps.document";
// The type the download test expects in the export request: a native document shown as .docx is
// fetched in this form.
constexpr const char* kWord = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Takes the environment's connection record and replaces its URL, leaving the other settings as
// they were. The path is appended as it stands, so a caller that passes one gives it a leading
// slash.
KrConnectInfo DocsRecord(const Env& env, const std::string& path = "") {
    KrConnectInfo conn = env.Record();
    conn.m_sUrl = NerUtf8ToWide(CStringA(("gdocs3://127.0.0.1:" + std::to_string(env.fake.Port()) + path).c_str()));
    return conn;
}

// Calls the mapping functions directly, with no fake behind them. For each row it goes from the
// office name to the cache name, then from a cached item of that name back to the shown name and
// to the name sent to the service.
TEST(GDocsNames, OfficeNamesMapToCacheNamesAndBack) {
    struct Case {
        const char16_t* office; // the job's name
        const char16_t* cache;  // the name in the cache
        const char* mime;       // the cached item's type
        const char16_t* shown;  // what a listing shows for it; null: hidden
        const char16_t* service; // the name a move sends for it
        bool usable;
    };
    // The ending's case is not kept: Plan.DOCX is cached as Plan.gdoc and comes back as Plan.docx.
    // The last ending alone decides, so a.docx.txt counts as a text file and is hidden.
    const Case cases[] = {
        {u"Plan.docx", u"Plan.gdoc", kDoc, u"Plan.docx", u"Plan", true},
        {u"Plan.DOCX", u"Plan.gdoc", kDoc, u"Plan.docx", u"Plan", true},
        {u"Budget.xlsx", u"Budget.gsheet", "application/vnd.google-apps.spreadsheet", u"Budget.xlsx", u"Budget", true},
        {u"Deck.pptx", u"Deck.gslides", "application/vnd.google-apps.presentation", u"Deck.pptx", u"Deck", true},
        {u"Logo.svg", u"Logo.gdraw", "application/vnd.google-apps.drawing", u"Logo.svg", u"Logo", true},
        {u"Survey", u"Survey", "application/vnd.google-apps.form", u"Survey", u"Survey", false},
        {u"state._kr", u"state._kr", "application/octet-stream", u"state._kr", u"state._kr", true},
        {u"lock.KRL", u"lock.KRL", "application/octet-stream", u"lock.KRL", u"lock.KRL", true},
        {u"photo.jpg", u"photo.jpg", "image/jpeg", nullptr, u"photo.jpg", true},
        {u"a.docx.txt", u"a.docx.txt", "text/plain", nullptr, u"a.docx.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(CStringW(c.office)));
        EXPECT_EQ(U8(NER::GoogleDocsCacheName(c.office)), U8(CStringW(c.cache)));
        NER::GoogleDriveItem item;
        item.id = "id00001";
        item.mimeType = c.mime;
        item.size = 10;
        // A form is the one row whose cached name differs from what its office name maps to. The
        // item is named Survey.gform, while GoogleDocsCacheName leaves "Survey" without an ending,
        // so the table's cache column cannot supply the item's name.
        if (std::string(c.mime) == "application/vnd.google-apps.form")
            item.name = u"Survey.gform";
        else
            item.name = c.cache;
        CStringW shown;
        // Starts as true so that the form's false has to be set by the call itself.
        bool usable = true;
        const bool kept = NER::GoogleDocsShownName(item, shown, usable);
        // A null shown name means the call must return false; the name and the usable flag are
        // then not looked at.
        EXPECT_EQ(kept, c.shown != nullptr);
        if (kept) {
            EXPECT_EQ(U8(shown), U8(CStringW(c.shown)));
            EXPECT_EQ(usable, c.usable);
        }
        // Checked for hidden items too: Plan.gdoc is sent as Plan, while photo.jpg, which is no
        // native document, goes unchanged.
        EXPECT_EQ(U8(NER::GoogleServiceName(item.name, item)), U8(CStringW(c.service)));
    }
    // The type is decided before the ending: on a folder, .docx is part of the name and is not
    // mapped.
    NER::GoogleDriveItem folder;
    folder.name = u"Reports.docx";
    folder.mimeType = NER::kGDriveFolderMime;
    CStringW shown;
    bool usable = false;
    EXPECT_TRUE(NER::GoogleDocsShownName(folder, shown, usable));
    EXPECT_EQ(U8(shown), "Reports.docx") << "a folder keeps its name";
}

// Puts native documents, ordinary files and one of the engine's files side by side on the fake,
// then checks that listing, lookup and download agree on which of them exist and under what name.
TEST(GDocsBackend, DocumentsAreOfficeFilesAndOrdinaryFilesAreHidden) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Command(std::string("DNATIVE /Work Plan ") + kDoc);
    env.fake.Command("DNATIVE /Work Survey application/vnd.google-apps.form");
    env.fake.Command("DNATIVE /Work Logo application/vnd.google-apps.drawing");
    env.File("/Work", "photo.jpg", "jpeg bytes");
    // An ordinary file with an office ending. It must stay hidden, because the item's type and not
    // its name makes it a document; shown, it could not be told from a native one.
    env.File("/Work", "report.docx", "an office file stored as a file");
    env.File("/Work/_krdata_", "lock.krl", "lock");
    Docs b;
    ASSERT_TRUE(b.Connect(DocsRecord(env))) << U8(b.sErr);
    // Native documents are listed with size 0, and the folder is listed although its one file is
    // an engine file. photo.jpg and report.docx are absent.
    EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"D _krdata_", "F Logo.svg 0", "F Plan.docx 0", "F Survey 0"}));
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(b.fs.ListDir(u"/Work", items, b.eErr, b.sErr));
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& fi = items.GetNext(pos);
        // No entry carries a checksum, so a caller has nothing to compare an exported document
        // with.
        EXPECT_TRUE(fi.m_sCkSumA.IsEmpty()) << U8(fi.m_sName);
        // The form stays visible but is marked invalid with a reason, so it is reported as
        // something that cannot be transferred instead of vanishing from the listing.
        if (fi.m_sName == u"Survey") {
            EXPECT_FALSE(fi.m_bValid);
            EXPECT_EQ(U8(fi.m_sError), "Import/export not supported");
        }
    }
    struct Info {
        const char16_t* path;
        bool ok;
        DWORD kind;
        const char* text;
    };
    // The ending is matched in either case but the base name is not: Plan.DOCX is found and
    // PLAN.docx is not. photo.jpg and report.docx both fail with kind 17, and the message is
    // compared just for the first, since an empty text here means it is not checked.
    const Info infos[] = {
        {u"/Work/Plan.docx", true, 0, ""},
        {u"/Work/Plan.DOCX", true, 0, ""},
        {u"/Work/PLAN.docx", false, 17, ""},
        {u"/Work/photo.jpg", false, 17, "Not folder/native document"},
        {u"/Work/report.docx", false, 17, ""},
        {u"/Work/_krdata_/lock.krl", true, 0, ""},
    };
    for (const Info& c : infos) {
        SCOPED_TRACE(U8(CStringW(c.path)));
        NerFileInfo info;
        // Cleared for each row; otherwise the 17 of an earlier row could stand in for an error
        // that a later call failed to set.
        b.eErr = 0;
        b.sErr.Empty();
        EXPECT_EQ(b.fs.GetInfo(c.path, info, b.eErr, b.sErr), c.ok) << U8(b.sErr);
        if (!c.ok) {
            EXPECT_EQ(b.eErr, c.kind);
            if (*c.text) {
                EXPECT_EQ(U8(b.sErr), c.text);
            }
        }
    }

    // A download exports; an ordinary file the engine keeps reads as it is.
    const std::string planId = env.fake.Ask("FINDID /Work/Plan", "ID ");
    std::string data;
    // The size handed in is the listing's 0, yet the whole export must arrive: for a document the
    // listed size is no limit on the download.
    ASSERT_TRUE(b.Download("/Work/Plan.docx", 0, data)) << U8(b.sErr);
    EXPECT_EQ(data, std::string("export of Plan as ") + kWord);
    bool exported = false;
    // The prefix holds the document's id and the wanted type, so a request that exports another
    // item or another format does not count.
    for (const auto& r : env.fake.Take())
        exported |= r.target.rfind("/drive/v3/files/" + planId + "/export?mimeType=" + kWord, 0) == 0;
    EXPECT_TRUE(exported);
    ASSERT_TRUE(b.Download("/Work/_krdata_/lock.krl", 4, data)) << U8(b.sErr);
    EXPECT_EQ(data, "lock");
    // The form that the listing marks invalid has no export either, so its download fails.
    EXPECT_FALSE(b.Download("/Work/Survey", 0, data));
}

// Follows one document through upload, overwrite, move and copy, comparing what the backend lists
// under the office name with what the service holds under the bare name.
TEST(GDocsBackend, UploadsConvertMovesKeepTheOfficeNameAndDrawingsAreNotImported) {
    Env env;
    ASSERT_TRUE(env.Start());
    // Creates the folder that the move below goes into. The file itself never appears in a
    // listing, because it is neither a native document nor one of the engine's kinds.
    env.File("/Work/_krdata_", "keep", "x");
    Docs b;
    ASSERT_TRUE(b.Connect(DocsRecord(env))) << U8(b.sErr);
    ASSERT_TRUE(b.Upload("/Work/Plan.docx", "word bytes")) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"D _krdata_", "F Plan.docx 0"}));
    const std::string id = env.fake.Ask("FINDID /Work/Plan", "ID ");
    // The fake answers "-" when nothing has the asked path, so a document stored as "Plan.docx"
    // would be caught here.
    ASSERT_NE(id, "-") << "the service holds the document under its bare name";
    std::string data;
    ASSERT_TRUE(b.Download("/Work/Plan.docx", 0, data)) << U8(b.sErr);
    EXPECT_EQ(data, "word bytes");
    // Over the document: the bytes replace its content, still a document.
    ASSERT_TRUE(b.Upload("/Work/Plan.docx", "second version")) << U8(b.sErr);
    ASSERT_TRUE(b.Download("/Work/Plan.docx", 0, data)) << U8(b.sErr);
    EXPECT_EQ(data, "second version");
    // The same id means the overwrite changed the existing document. A delete followed by a new
    // upload would give the same bytes under another id.
    EXPECT_EQ(env.fake.Ask("FINDID /Work/Plan", "ID "), id);

    // Empties the request record, so that the Take after the refused upload returns just what that
    // upload sent. That Take in turn clears the record for the text file's check.
    env.fake.Take();
    b.eErr = 0;
    EXPECT_FALSE(b.Upload("/Work/Logo.svg", "<svg/>"));
    EXPECT_EQ(b.eErr, 6u);
    EXPECT_EQ(U8(b.sErr), "Google Docs cannot import SVG files");
    EXPECT_TRUE(env.fake.Take().empty()) << "nothing is sent for a drawing";
    // Nor for a file the backend would store and then never list.
    b.eErr = 0;
    EXPECT_FALSE(b.Upload("/Work/notes.txt", "text"));
    EXPECT_EQ(b.eErr, 6u);
    // The beginning alone is compared; the rest of the message is left open.
    EXPECT_EQ(U8(b.sErr).rfind("Google Docs keeps office documents", 0), 0u) << U8(b.sErr);
    EXPECT_TRUE(env.fake.Take().empty()) << "nothing is sent for a hidden kind";

    // A renamed and moved document keeps its office name in the next listing, here and in a
    // fresh process that reads it from the service.
    ASSERT_TRUE(b.fs.MoveFile(u"/Work/Plan.docx", u"/Work/_krdata_/Memo.docx", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/Work/_krdata_"), (std::vector<std::string>{"F Memo.docx 0"}));
    // The move changes name and folder together and keeps the id, and the service again gets the
    // name without its ending.
    EXPECT_EQ(env.fake.Ask("FINDID /Work/_krdata_/Memo", "ID "), id);
    ASSERT_TRUE(b.fs.CopyFileFs(u"/Work/_krdata_/Memo.docx", u"/Work/Copy.docx", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_NE(env.fake.Ask("FINDID /Work/Copy", "ID "), "-");
    // The copy is a document of its own, found under its office name at once, that exports
    // what its source held.
    ASSERT_TRUE(b.Download("/Work/Copy.docx", 0, data)) << U8(b.sErr);
    EXPECT_EQ(data, "second version");
    // Both steps are needed to imitate a new process on a new machine. With the stores still in
    // memory the next connection would reuse them, and with the saved files still on disk it would
    // load those instead of asking the service.
    NER::GoogleDriveDropCacheStores();
    std::filesystem::remove_all(env.Profile().Path("GoogleDriveCache"));
    Docs fresh;
    ASSERT_TRUE(fresh.Connect(DocsRecord(env))) << U8(fresh.sErr);
    // Plan.docx is gone from here after the move, and the copy, so far known from the local cache,
    // is now read from the service under the same office name.
    EXPECT_EQ(fresh.List(u"/Work"), (std::vector<std::string>{"D _krdata_", "F Copy.docx 0"}));
    EXPECT_EQ(fresh.List(u"/Work/_krdata_"), (std::vector<std::string>{"F Memo.docx 0"}));

    // The engine's own files go as they are.
    ASSERT_TRUE(fresh.Upload("/Work/_krdata_/state._kr", "state bytes")) << U8(fresh.sErr);
    ASSERT_TRUE(fresh.Download("/Work/_krdata_/state._kr", 11, data)) << U8(fresh.sErr);
    EXPECT_EQ(data, "state bytes");
}

// Takes three documents through the three outcomes of a DELETE: refused, not found, and not
// permitted to this user. The cache may drop an item only when the backend counts it as done.
TEST(GDocsBackend, AFailedDeleteLeavesTheItemAndOneAlreadyGoneCountsAsDone) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Command(std::string("DNATIVE /Work Keep ") + kDoc);
    env.fake.Command(std::string("DNATIVE /Work Gone ") + kDoc);
    env.fake.Command(std::string("DNATIVE /Work Shared ") + kDoc);
    Docs b;
    ASSERT_TRUE(b.Connect(DocsRecord(env))) << U8(b.sErr);
    ASSERT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F Gone.docx 0", "F Keep.docx 0", "F Shared.docx 0"}));

    env.fake.Fault(R"({"kind": "status", "status": 400, "code": "badRequest", "method": "DELETE"})");
    EXPECT_FALSE(b.fs.DeleteFile(u"/Work/Keep.docx", b.eErr, b.sErr));
    // The cache still lists Keep.docx. Dropping it before the answer came would hide a document
    // that still exists.
    EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F Gone.docx 0", "F Keep.docx 0", "F Shared.docx 0"}));

    // Deleted on the service behind the cache's back: the DELETE finds nothing, which is done.
    env.fake.Fault(R"({"kind": "status", "status": 404, "code": "notFound", "method": "DELETE"})");
    ASSERT_TRUE(b.fs.DeleteFile(u"/Work/Gone.docx", b.eErr, b.sErr)) << U8(b.sErr);

    // A document this user may not delete: its share is given up instead.
    env.fake.Command("DNODELETE " + env.fake.Ask("FINDID /Work/Shared", "ID "));
    ASSERT_TRUE(b.fs.DeleteFile(u"/Work/Shared.docx", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F Keep.docx 0"}));
}

// Office endings are mapped for documents but not for folders. Each of the names tried is an
// ending that would be rewritten on a file, one of them in capitals.
TEST(GDocsBackend, AFolderKeepsAnOfficeEndingInItsName) {
    Env env;
    ASSERT_TRUE(env.Start({"--no-recorder"}));
    env.fake.Command(std::string("DNATIVE /Work Plan ") + kDoc);
    Docs b;
    ASSERT_TRUE(b.Connect(DocsRecord(env))) << U8(b.sErr);
    const char* const names[] = {"Reports.docx", "Q1.XLSX", "Talk.pptx", "Logo.svg"};
    // The expected listing of /Work, collected while the folders are made. Both sides are sorted
    // before they are compared, so the order of the listing is not tested here.
    std::vector<std::string> top = {"F Plan.docx 0"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string folder = std::string("/Work/") + name;
        const CStringW wfolder = NerUtf8ToWide(CStringA(folder.c_str()));
        ASSERT_TRUE(b.fs.MakeFolder(wfolder, b.eErr, b.sErr)) << U8(b.sErr);
        EXPECT_NE(env.fake.Ask("FINDID " + folder, "ID "), "-")
            << "the service holds the folder under its name";
        // An engine file is used because the backend would refuse an ordinary one such as
        // notes.txt.
        ASSERT_TRUE(b.Upload(folder + "/state._kr", "state")) << U8(b.sErr);
        EXPECT_EQ(b.List(wfolder), (std::vector<std::string>{"F state._kr 5"}));
        NerFileInfo info;
        ASSERT_TRUE(b.fs.GetInfo(wfolder, info, b.eErr, b.sErr)) << U8(b.sErr);
        EXPECT_TRUE(info.m_bFolder);
        // Making a folder that is already there succeeds. The name must then be found as the
        // folder it is, not looked up as a document.
        EXPECT_TRUE(b.fs.MakeFolder(wfolder, b.eErr, b.sErr)) << "made again: " << U8(b.sErr);
        top.push_back(std::string("D ") + name);
    }
    std::sort(top.begin(), top.end());
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(b.List(u"/Work")), top);
    // A document shows the name already: no folder beside it.
    b.eErr = 0;
    // Unlike an existing folder, an existing document blocks the name. The service would see no
    // clash, since it holds the document as "Plan", but the listing would show two entries called
    // Plan.docx.
    EXPECT_FALSE(b.fs.MakeFolder(u"/Work/Plan.docx", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 20u) << U8(b.sErr);
    EXPECT_EQ(env.fake.Ask("FINDID /Work/Plan.docx", "ID "), "-");

    // Read back from the service by a fresh process, then deleted as folders.
    NER::GoogleDriveDropCacheStores();
    std::filesystem::remove_all(env.Profile().Path("GoogleDriveCache"));
    Docs fresh;
    ASSERT_TRUE(fresh.Connect(DocsRecord(env))) << U8(fresh.sErr);
    EXPECT_EQ(sorted(fresh.List(u"/Work")), top);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string folder = std::string("/Work/") + name;
        const CStringW wfolder = NerUtf8ToWide(CStringA(folder.c_str()));
        EXPECT_EQ(fresh.List(wfolder), (std::vector<std::string>{"F state._kr 5"}));
        fresh.eErr = 0;
        // A folder with content is refused with kind 21, so the file has to go before the second
        // DeleteFolder can succeed.
        EXPECT_FALSE(fresh.fs.DeleteFolder(wfolder, fresh.eErr, fresh.sErr)) << "it still holds a file";
        EXPECT_EQ(fresh.eErr, 21u) << U8(fresh.sErr);
        ASSERT_TRUE(fresh.fs.DeleteFile(NerUtf8ToWide(CStringA((folder + "/state._kr").c_str())), fresh.eErr,
                                        fresh.sErr))
            << U8(fresh.sErr);
        ASSERT_TRUE(fresh.fs.DeleteFolder(wfolder, fresh.eErr, fresh.sErr)) << U8(fresh.sErr);
    }
    EXPECT_EQ(fresh.List(u"/Work"), (std::vector<std::string>{"F Plan.docx 0"}));
}

} // namespace
