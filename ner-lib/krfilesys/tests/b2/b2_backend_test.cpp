// The B2 backend against the cloud harness's B2 fake over TLS: connecting and its refusals, the
// tokens shared through the process's cache and renewed after a 401, the waits and kinds of the
// service's errors, buckets, folders and their markers, listings (hostile names left out),
// hidden files, downloads checked by SHA-1, and uploads in one request or as large files whose
// parts are retried, finished or cancelled.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/b2/BackblazeFileSys.h"
#include "krfilesys/tests/support/b2_fake.h"
#include "portable/tests/support/fileops_test_util.h"
#include "portable/system/ner-error.h"

using namespace NER;
using b2test::Backend;
using b2test::Harness;
using b2test::Record;
using fstest::U8;

namespace {

// Gives the digest as lower-case hex, the high half of each byte first, so a byte 0x3f becomes
// "3f" and a whole SHA-1 is 40 characters. The same form is compared with the upload's header,
// with the checksum in a file's information and with the lines of the fake's object list, so a
// change of case here would break all three.
std::string Sha1(const std::string& s) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_sha1(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

// Whether any message or the text holds the secret.
bool Leaks(const Backend& b, const std::string& secret) {
    // Searches each message the backend gave its sink, whatever its level, and then the error text
    // last left in sErr. A secret that is the empty string would be found in any text, so callers
    // must pass a real one.
    for (const std::string& m : b.sink.m_messages)
        if (m.find(secret) != std::string::npos)
            return true;
    return U8(b.sErr).find(secret) != std::string::npos;
}

} // namespace

TEST(B2Backend, ConnectsListsWritesReadsMovesAndHides) {
    Harness h;
    ASSERT_TRUE(h.Start());
    // The connection is rooted in the folder dir of the bucket photos1, so this object is listed
    // as plain "old.txt", and "/new.txt" below becomes "dir/new.txt" in the requests.
    h.fake.Put("photos1", "dir/old.txt", "old");
    Backend b;
    ASSERT_TRUE(b.Connect(Record(h.Url()))) << U8(b.sErr);
    // Each line of List is a kind letter, the name and the size, here the 3 bytes of "old".
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F old.txt 3"}));

    const std::string body = "a small file\n";
    b.fs.m_TransferInfo.m_nModTime = 1600000000;
    ASSERT_TRUE(b.Upload("/new.txt", body)) << U8(b.sErr);
    // Take hands over the requests gathered so far and empties the record, so every later count
    // covers just the steps since the last Take. That is why the empty result after GetInfo shows
    // that nothing was sent.
    std::vector<s3test::Request> rs = h.fake.Take();
    ASSERT_EQ(Harness::Count(rs, "b2_upload_file"), 1) << h.fake.Story(rs);
    for (const s3test::Request& r : rs) {
        if (r.target.find("b2_upload_file") == std::string::npos)
            continue;
        EXPECT_EQ(r.Header("X-Bz-Content-Sha1"), Sha1(body));
        EXPECT_EQ(r.Header("X-Bz-File-Name"), "dir/new.txt");
        // The time set on the transfer is in seconds and the header is in milliseconds: 1600000000
        // becomes 1600000000000.
        EXPECT_EQ(r.Header("X-Bz-Info-src_last_modified_millis"), "1600000000000");
    }
    // The information of a file just uploaded comes from the upload's reply, without a listing;
    // the next look lists.
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/new.txt", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(h.fake.Take().empty());
    EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(body.size()));
    EXPECT_EQ(std::string(info.m_sCkSumA), Sha1(body));
    EXPECT_EQ(info.m_nModTime, 1600000000u);
    NerFileInfo again;
    ASSERT_TRUE(b.fs.GetInfo(u"/new.txt", again, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(Harness::Count(h.fake.Take(), "b2_list_file_names"), 1);
    // This time has come back by way of the listing, where the milliseconds are divided down to
    // seconds again. It must agree with the first look, which took its value from the upload's
    // reply.
    EXPECT_EQ(again.m_nModTime, 1600000000u);
    EXPECT_FALSE(b.fs.GetInfo(u"/absent.txt", again, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, kNerErrKindNotFound);

    std::string back;
    ASSERT_TRUE(b.Download("/new.txt", body.size(), back)) << U8(b.sErr);
    EXPECT_EQ(back, body);
    rs = h.fake.Take();
    ASSERT_EQ(Harness::Count(rs, "/file/photos1/dir/new.txt"), 1) << h.fake.Story(rs);

    // A move is a copy and a hide of the source.
    ASSERT_TRUE(b.fs.MoveFile(u"/new.txt", u"/moved.txt", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F moved.txt 13", "F old.txt 3"}));
    ASSERT_TRUE(b.fs.DeleteFile(u"/old.txt", b.eErr, b.sErr)) << U8(b.sErr);
    rs = h.fake.Take();
    // No Take was made since the download, so the count holds both hides: one for the source of
    // the move and one for the deleted old.txt.
    EXPECT_EQ(Harness::Count(rs, "b2_hide_file"), 2) << h.fake.Story(rs);
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F moved.txt 13"}));
    // Reading the copy after its source was hidden shows that the move left a complete object
    // under the new name.
    ASSERT_TRUE(b.Download("/moved.txt", body.size(), back)) << U8(b.sErr);
    EXPECT_EQ(back, body);
}

TEST(B2Backend, ConnectRefusalsSayWhatIsWrong) {
    Harness h;
    ASSERT_TRUE(h.Start());
    const std::string port = std::to_string(h.fake.Port());
    // The text is only a part of what is expected, because the service's own words may follow it,
    // as after the colon in the row with the wrong key. The first three rows are refused by checks
    // made before any request, so only the last one reaches the service.
    const struct {
        const char* what;
        std::string url;
        const char* user;
        const char* key;
        DWORD kind;
        std::string text;
        bool asks; // the authorisation was asked for
    } rows[] = {
        {"a host outside the service", "backblaze://api.example.invalid:" + port + "/photos1", b2test::kAccount,
         b2test::kKey, kNerErrKindGeneral, "Backblaze B2 hostname must end with b2.localhost", false},
        {"no account id", h.Url(), "", b2test::kKey, 2,
         "Please enter your Backblaze Account ID.\nwww.b2.localhost->My Account->Show Account ID", false},
        {"no key", h.Url(), b2test::kAccount, "", 2, "Please enter your Backblaze Application Key.", false},
        {"a wrong key", h.Url(), b2test::kAccount, "K001-wrong", 2, "Bad Account ID or Application Key: ", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The cache belongs to the process. A token left there by an earlier test or row could
        // spare the connection its authorisation, and the count below would then say nothing about
        // this row.
        Harness::EmptyTokenCache();
        Backend b;
        EXPECT_FALSE(b.Connect(Record(row.url, row.user, row.key)));
        EXPECT_EQ(b.eErr, row.kind) << U8(b.sErr);
        EXPECT_NE(U8(b.sErr).find(row.text), std::string::npos) << U8(b.sErr);
        EXPECT_EQ(Harness::Count(h.fake.Take(), "b2_authorize_account"), row.asks ? 1 : 0);
        EXPECT_FALSE(Leaks(b, "K001-wrong"));
    }
}

// One authorisation serves every connection of the account in the process; a token the service
// no longer takes is renewed once and the request goes on; one renewal that does not help ends
// the request.
TEST(B2Backend, TokensAreSharedAndRenewedAfterA401) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.fake.Put("photos1", "dir/a", "1");
    // Two separate backends with the same record: the first asks for the token and the second
    // finds it in the cache, which gives one authorisation for two connections.
    Backend first, second;
    ASSERT_TRUE(first.Connect(Record(h.Url()))) << U8(first.sErr);
    ASSERT_TRUE(second.Connect(Record(h.Url()))) << U8(second.sErr);
    EXPECT_EQ(Harness::Count(h.fake.Take(), "b2_authorize_account"), 1);
    const CStringA before = Harness::CachedToken();
    ASSERT_FALSE(before.IsEmpty());

    // One refusal leads to the sequence listing, 401, authorisation, listing. That makes two
    // listings and one authorisation, and the caller sees an ordinary result.
    h.fake.Fault(R"({"kind":"expire","path":"b2_list_file_names"})");
    EXPECT_EQ(first.List(u""), std::vector<std::string>{"F a 1"});
    std::vector<s3test::Request> rs = h.fake.Take();
    EXPECT_EQ(Harness::Count(rs, "b2_authorize_account"), 1) << h.fake.Story(rs);
    EXPECT_EQ(Harness::Count(rs, "b2_list_file_names"), 2) << h.fake.Story(rs);
    EXPECT_NE(Harness::CachedToken(), before);
    EXPECT_TRUE(first.sink.HasMessage("3:Refresh AccessToken, after receiving Error 401"));
    // The other connection goes on with the renewed token.
    EXPECT_EQ(second.List(u""), std::vector<std::string>{"F a 1"});
    EXPECT_EQ(Harness::Count(h.fake.Take(), "b2_authorize_account"), 0);

    // Now the listing repeated with the renewed token is refused as well. The request must stop
    // there, after a single authorisation; without that limit a service that keeps answering 401
    // would be asked for ever.
    h.fake.Fault(R"({"kind":"expire","path":"b2_list_file_names","count":2})");
    const std::vector<std::string> failed = first.List(u"");
    // A failed List returns one line holding the error, so the size is asserted before the first
    // element is read.
    ASSERT_EQ(failed.size(), 1u);
    // The text joins the service's code and message with the request's own reason for giving up,
    // so the caller can tell a refused token from a single failed request.
    EXPECT_NE(failed[0].find("(expired_auth_token) Authorization token has expired; B2Request: too many auth "
                             "retries"),
              std::string::npos)
        << failed[0];
    EXPECT_EQ(Harness::Count(h.fake.Take(), "b2_authorize_account"), 1);
}

// What the service answers decides: wait and repeat, or fail at once with the kind it means.
TEST(B2Backend, ServiceErrorsAreWaitedOutOrFailWithTheirKind) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.fake.Put("photos1", "dir/a.txt", "abc");
    const struct {
        const char* fault;
        bool ok;
        DWORD kind;
        const char* text;
        int requests; // listings sent
        // The waits the backend asked of its clock, in order. Two 503 replies give 8 before the
        // second listing and 16 before the third, hence 3 requests. Where the HTTP client repeats
        // by itself, a request is counted but no wait appears, so two cuts make 3 requests and the
        // one wait of 8.
        std::vector<int> waits;
    } rows[] = {
        {R"({"kind":"status","status":503,"code":"service_unavailable","message":"busy","count":2})", true, 0, "", 3,
         {8, 16}},
        // The HTTP client itself waits out a Retry-After once.
        {R"({"kind":"status","status":503,"code":"service_unavailable","message":"busy","retry_after":1})", true, 0,
         "", 2, {}},
        {R"({"kind":"status","status":429,"code":"too_many_requests","message":"slow down"})", true, 0, "", 2, {8}},
        {R"({"kind":"status","status":408,"code":"request_timeout","message":"late"})", true, 0, "", 2, {8}},
        // The HTTP client reconnects once by itself; the next loss is waited for.
        {R"({"kind":"cut","count":2})", true, 0, "", 3, {8}},
        {R"({"kind":"status","status":403,"code":"cap_exceeded","message":"Cannot upload files, storage cap exceeded."})",
         false, kNerErrKindDiskFull, "(cap_exceeded) Cannot upload files, storage cap exceeded.", 1, {}},
        {R"({"kind":"status","status":400,"code":"bad_request","message":"no"})", false, kNerErrKindBadData,
         "(bad_request) no", 1, {}},
        {R"({"kind":"oversize"})", false, kNerErrKindBadData, "too large to be read", 1, {}},
        {R"({"kind":"truncated"})", false, kNerErrKindBadData, "truncated reply", 1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        Backend b;
        ASSERT_TRUE(b.Connect(Record(h.Url()))) << U8(b.sErr);
        // Requests and waits of the connection are dropped, so that the counts below belong to the
        // listing alone.
        h.fake.Take();
        b.clock.TakeWaits();
        // Puts the path right after the opening brace, so {"kind":"cut","count":2} becomes
        // {"path":"b2_list_file_names","kind":"cut","count":2}. The fault then strikes listings
        // only, and the rows need not repeat the path.
        h.fake.Fault(std::string(row.fault).insert(1, "\"path\":\"b2_list_file_names\","));
        CNerList<NerFileInfo> items;
        const bool ok = b.fs.ListDir(u"", items, b.eErr, b.sErr);
        EXPECT_EQ(ok, row.ok) << U8(b.sErr);
        // The kind and the text are compared only after a failure; the 0 and the empty text in the
        // rows that succeed are just fillers.
        if (ok)
            EXPECT_EQ(items.GetCount(), 1u);
        else {
            EXPECT_EQ(b.eErr, row.kind) << U8(b.sErr);
            EXPECT_NE(U8(b.sErr).find(row.text), std::string::npos) << U8(b.sErr);
        }
        const std::vector<s3test::Request> rs = h.fake.Take();
        EXPECT_EQ(Harness::Count(rs, "b2_list_file_names"), row.requests) << h.fake.Story(rs);
        EXPECT_EQ(b.clock.TakeWaits(), row.waits);
        // Every row begins with the fake cleared. The object put before the loop has to outlast
        // this, since later rows still expect one item.
        h.fake.Command("CLEAR");
    }
}

// Names that would leave their folder or name nothing are not listed; the others are.
TEST(B2Backend, HostileNamesInAListingAreLeftOut) {
    Harness h;
    ASSERT_TRUE(h.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(h.Url()))) << U8(b.sErr);
    h.fake.Fault(R"({"kind":"hostile","path":"b2_list_file_names"})");
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F ok 3"}));
    int warned = 0;
    // A message starts with its level and a colon. Searching backwards from position 0 can match
    // only at the very start, so a "2:" further inside a message does not count. Each name left
    // out has to leave such a warning, otherwise files would vanish from a listing without a word.
    for (const std::string& m : b.sink.m_messages)
        warned += m.rfind("2:", 0) == 0 && m.find("item left out") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warned, 2);
}

TEST(B2Backend, FoldersAreMarkersAndBucketsAreMadeAndRemoved) {
    Harness h;
    ASSERT_TRUE(h.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(h.Url()))) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MakeFolder(u"/sub", b.eErr, b.sErr)) << U8(b.sErr);
    const std::vector<std::string> objects = h.fake.Objects();
    // A line of the object list is the bucket, the full name, the size and the SHA-1. The marker
    // is thus an object of zero bytes whose checksum is that of empty content.
    EXPECT_NE(std::find(objects.begin(), objects.end(), "photos1 dir/sub/.bzEmpty 0 " + Sha1("")), objects.end());
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"D sub"}));
    EXPECT_EQ(b.List(u"/sub"), std::vector<std::string>{}) << "the marker is never listed";
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/sub", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);

    // The file is put straight into the fake, beside the marker. The steps that follow go through
    // the states of a folder: with marker and file it is refused for the items remaining, with the
    // file alone for the absent marker, with neither it succeeds, and with the marker alone it
    // succeeds by hiding the marker.
    h.fake.Put("photos1", "dir/sub/f.txt", "x");
    EXPECT_FALSE(b.fs.DeleteFolder(u"/sub", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, kNerErrKindNotEmpty);
    EXPECT_EQ(U8(b.sErr), "folder not empty (items remaining)");
    ASSERT_TRUE(b.fs.DeleteFile(u"/sub/.bzEmpty", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_FALSE(b.fs.DeleteFolder(u"/sub", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, kNerErrKindNotEmpty);
    EXPECT_EQ(U8(b.sErr), "folder not empty (no .bzEmpty)");
    ASSERT_TRUE(b.fs.DeleteFile(u"/sub/f.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.DeleteFolder(u"/sub", b.eErr, b.sErr)) << "an empty folder is no error";
    ASSERT_TRUE(b.fs.MakeFolder(u"/sub2", b.eErr, b.sErr)) << U8(b.sErr);
    // Forgets the requests that made the folder, so the single hide counted next is the one for
    // its marker.
    h.fake.Take();
    ASSERT_TRUE(b.fs.DeleteFolder(u"/sub2", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(Harness::Count(h.fake.Take(), "b2_hide_file"), 1);
    // With neither names nor marker a folder is gone.
    EXPECT_EQ(b.List(u""), std::vector<std::string>{"failed 17: folder not found"});

    // The account's top level: buckets.
    Backend top;
    // Connected at the account's root, the first part of a path is the bucket, so making and
    // deleting a folder there makes and deletes a bucket.
    ASSERT_TRUE(top.Connect(Record(h.Url("/")))) << U8(top.sErr);
    ASSERT_TRUE(top.fs.MakeFolder(u"/Second-1", top.eErr, top.sErr)) << U8(top.sErr);
    EXPECT_EQ(top.List(u""), (std::vector<std::string>{"D Second-1", "D photos1"}));
    // Bucket names are compared without regard to case, so "second-1" collides with "Second-1".
    // The refusal comes without a request, from the buckets the backend already knows.
    h.fake.Take();
    EXPECT_FALSE(top.fs.MakeFolder(u"/second-1", top.eErr, top.sErr));
    EXPECT_EQ(U8(top.sErr), "bucket named 'second-1' already exists in this account");
    EXPECT_TRUE(h.fake.Take().empty());
    ASSERT_TRUE(top.fs.DeleteFolder(u"/Second-1", top.eErr, top.sErr)) << U8(top.sErr);
    EXPECT_EQ(top.List(u""), (std::vector<std::string>{"D photos1"}));
    // A path that names just a bucket has no file part, so it is refused as a file and the bucket
    // stays.
    EXPECT_FALSE(top.fs.DeleteFile(u"/photos1", top.eErr, top.sErr));
    EXPECT_EQ(U8(top.sErr), "empty path in upload");
    CStringW why;
    // The limit for the last name lies between 250 characters, which pass, and 251, which do not.
    // A backslash or an empty part between two slashes is refused too.
    EXPECT_TRUE(top.fs.CheckNewPath(u"/photos1/a/" + CStringW(std::u16string(250, u'x').c_str()), false, why));
    EXPECT_FALSE(top.fs.CheckNewPath(u"/photos1/a/" + CStringW(std::u16string(251, u'x').c_str()), false, why));
    EXPECT_FALSE(top.fs.CheckNewPath(u"/photos1/a\\b", false, why));
    EXPECT_FALSE(top.fs.CheckNewPath(u"/photos1/a//b", false, why));
}

// The service sends the content's SHA-1 with a download: a body that differs fails as a transfer
// worth repeating, and a value it marks as unchecked is not compared.
TEST(B2Backend, DownloadsAreCheckedAgainstTheServicesSha1) {
    Harness h;
    ASSERT_TRUE(h.Start());
    const std::string body = b2test::Bytes(300000);
    h.fake.Put("photos1", "dir/f.bin", body);
    Backend b;
    ASSERT_TRUE(b.Connect(Record(h.Url()))) << U8(b.sErr);
    // The path limits the fault to downloads, and it strikes once: the same call made again on the
    // same backend then succeeds, so a failed check leaves the connection usable.
    h.fake.Fault(R"({"kind":"wrong_sha1","path":"/file/"})");
    std::string back;
    EXPECT_FALSE(b.Download("/f.bin", body.size(), back));
    EXPECT_EQ(b.eErr, kNerErrKindNetwork) << U8(b.sErr);
    EXPECT_NE(U8(b.sErr).find("SHA-1"), std::string::npos) << U8(b.sErr);
    ASSERT_TRUE(b.Download("/f.bin", body.size(), back)) << U8(b.sErr);
    EXPECT_EQ(back, body);
    // A reader that stops at the expected size still gets the check.
    h.fake.Fault(R"({"kind":"wrong_sha1","path":"/file/"})");
    ASSERT_TRUE(b.fs.OpenDownload(u"/f.bin", body.size(), b.eErr, b.sErr)) << U8(b.sErr);
    std::string whole(body.size(), '\0');
    DWORD got = 0;
    // The buffer takes exactly the expected size, so no further read would meet the end of the
    // body. The failure may come from the read or from the close, and either will do, but the two
    // together must not report success.
    const bool whole_ok = b.fs.DownloadBuf(whole.data(), static_cast<DWORD>(whole.size()), got, b.eErr, b.sErr) &&
                          b.fs.CloseDownload(true, b.eErr, b.sErr);
    EXPECT_FALSE(whole_ok);
    EXPECT_EQ(b.eErr, kNerErrKindNetwork) << U8(b.sErr);
}

// A file over 40 MiB goes up in parts of the size fixed at open whatever the caller's pieces; a
// part that fails is sent again in its thread or at close; one that never passes cancels the
// large file and is what the caller hears.
TEST(B2Backend, LargeFilesGoUpInPartsRetriedFinishedOrCancelled) {
    Harness h;
    ASSERT_TRUE(h.Start());
    // One full part and a rest of 70001 bytes, so the file always goes up as two parts.
    const std::string data = b2test::Bytes(static_cast<size_t>(kB2SmallUploadMax) + 70001, 3);
    const struct {
        const char* what;
        std::string fault;
        size_t piece;
        bool ok;
        // Without a fault there are 2 requests. A part that fails twice is sent three times, which
        // with the other part makes 1 + 3 = 4. Three failures also make 4, but use up the last
        // attempt, so the large file is cancelled instead of finished.
        int partRequests;
        int cancels;
    } rows[] = {
        {"pieces shorter than a part", "", 1 << 20, true, 2, 0},
        {"a part cut twice", R"({"kind":"cut","path":"b2_upload_part","part":1,"count":2})", 0, true, 4, 0},
        {"a part refused twice", R"({"kind":"status","status":400,"code":"bad_request","message":"no",)"
                                 R"("path":"b2_upload_part","part":2,"count":2})",
         0, true, 4, 0},
        {"a part refused for good", R"({"kind":"status","status":400,"code":"bad_request","message":"never",)"
                                    R"("path":"b2_upload_part","part":2,"count":3})",
         0, false, 4, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The position of the row goes into the name, so an object stored by an earlier row cannot
        // pass for this one's.
        const std::string name = std::string("big-") + std::to_string(&row - rows) + ".bin";
        if (!row.fault.empty())
            h.fake.Fault(row.fault);
        Backend b;
        ASSERT_TRUE(b.Connect(Record(h.Url()))) << U8(b.sErr);
        h.fake.Take();
        const bool ok = b.Upload("/" + name, data, row.piece);
        EXPECT_EQ(ok, row.ok) << U8(b.sErr);
        const std::vector<s3test::Request> rs = h.fake.Take();
        EXPECT_EQ(Harness::Count(rs, "b2_upload_part/"), row.partRequests) << h.fake.Story(rs);
        EXPECT_EQ(Harness::Count(rs, "b2_cancel_large_file"), row.cancels) << h.fake.Story(rs);
        EXPECT_EQ(Harness::Count(rs, "b2_finish_large_file"), row.ok ? 1 : 0);
        const std::vector<std::string> objects = h.fake.Objects();
        // The size and SHA-1 are those of the whole data, so parts joined in the wrong order, sent
        // twice into the file or lost would not match. After a cancel nothing may stand under the
        // name.
        const bool stored = std::find(objects.begin(), objects.end(),
                                      "photos1 dir/" + name + " " + std::to_string(data.size()) + " " + Sha1(data)) !=
                            objects.end();
        EXPECT_EQ(stored, row.ok);
        if (!row.ok) {
            // The caller must hear why the part was refused, not merely how the cancel went.
            EXPECT_NE(U8(b.sErr).find("(bad_request) never"), std::string::npos) << U8(b.sErr);
            EXPECT_TRUE(b.sink.HasMessage("did NOT upload"));
        }
        // Checks every part request, the refused ones included: no body may exceed the part size,
        // whatever pieces the caller handed in.
        for (const s3test::Request& r : rs)
            if (r.target.find("b2_upload_part/") != std::string::npos)
                EXPECT_LE(r.bodyLength, static_cast<size_t>(kB2SmallUploadMax));
        h.fake.Command("CLEAR");
    }
}

TEST(B2Backend, AnAbandonedLargeUploadIsCancelled) {
    Harness h;
    ASSERT_TRUE(h.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(h.Url()))) << U8(b.sErr);
    const std::string part = b2test::Bytes(static_cast<size_t>(kB2SmallUploadMax));
    // Twice the part size is announced but only half is delivered, so the large file has been
    // started when the caller gives up.
    ASSERT_TRUE(b.fs.OpenUpload(u"/gone.bin", part.size() * 2, b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.UploadBuf(part.data(), static_cast<DWORD>(part.size()), b.eErr, b.sErr)) << U8(b.sErr);
    // False means the caller abandons the upload. Closing still returns true, because giving up as
    // asked is no error, and the service must be left with neither an open large file nor an
    // object.
    ASSERT_TRUE(b.fs.CloseUpload(false, b.eErr, b.sErr)) << U8(b.sErr);
    const std::vector<s3test::Request> rs = h.fake.Take();
    EXPECT_EQ(Harness::Count(rs, "b2_cancel_large_file"), 1) << h.fake.Story(rs);
    EXPECT_TRUE(h.fake.Objects().empty());
    // A size below zero is refused before anything is sent.
    EXPECT_FALSE(b.fs.OpenUpload(u"/x.bin", static_cast<ULONGLONG>(-1), b.eErr, b.sErr));
    // The cast turns -1 into the largest unsigned value, and the backend takes that as a negative
    // or unknown size.
    EXPECT_EQ(U8(b.sErr), "Negative/unknown file size on upload not allowed");
}

// The application key and the tokens are in no message, no error text and no log line.
TEST(B2Backend, SecretsStayOutOfMessagesTextsAndLogs) {
    // Made before the harness and the connection, so that the log lines of the first authorisation
    // are caught too.
    fileopstest::MainLogCatcher log;
    Harness h;
    ASSERT_TRUE(h.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(Record(h.Url()))) << U8(b.sErr);
    // Copied now, because the expiry below replaces the token in the cache and both values are
    // searched for at the end.
    const std::string first(Harness::CachedToken());
    ASSERT_TRUE(b.Upload("/s.txt", "secret-free")) << U8(b.sErr);
    h.fake.Fault(R"({"kind":"expire","path":"b2_list_file_names"})");
    b.List(u"");
    const std::string second(Harness::CachedToken());
    // Drives the request into its final failure, the path that builds an error text about
    // authorisation. The results of these calls are ignored; only the texts they leave behind
    // matter.
    h.fake.Fault(R"({"kind":"expire","path":"b2_list_file_names","count":2})");
    b.List(u"");
    std::string back;
    h.fake.Fault(R"({"kind":"wrong_sha1","path":"/file/"})");
    b.Download("/s.txt", 11, back);
    const std::string text = log.Text();
    // Shows that the catcher really holds the backend's lines about the token. With an empty log
    // the searches for secrets would pass without proving anything.
    EXPECT_NE(text.find("GetAccessToken: apiUrl=https://api.b2.localhost:"), std::string::npos) << text;
    for (const std::string& secret : {std::string(b2test::kKey), first, second}) {
        // An empty string is found in every text, so a token that was never obtained is reported
        // here rather than as a leak.
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(Leaks(b, secret)) << secret;
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}
