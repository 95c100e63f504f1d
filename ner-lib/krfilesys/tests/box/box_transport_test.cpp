// The Box backend's transport rules against the Box fake: TLS with the tests' CA, a refused
// token on a streamed upload, busy answers on calls other than listings, the transfer
// connection's reuse, the item cache's freshness and its busy mark between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/box/BoxFileSys.h"
#include "krfilesys/core/FsOIDCache.h"
#include "krfilesys/tests/support/box_fake.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/system/ner-time.h"
#include "portable/tests/support/test_ca.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

std::string U8(const CStringW& s) {
    return NER::NerWideToUtf8(s).GetString();
}

std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 253);
    return s;
}

class BoxTransport : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_fake.Start()); }

    bool Connect(NER::BoxFileSys& fs, const KrConnectInfo& conn) {
        fs.m_retry.m_pClock = &m_clock;
        if (!fs.Connect(conn, &m_sink, m_eErr, m_sErr)) {
            ADD_FAILURE() << U8(m_sErr);
            return false;
        }
        return true;
    }
    bool Upload(NER::BoxFileSys& fs, const CStringW& path, const std::string& data) {
        if (!fs.OpenUpload(path, data.size(), m_eErr, m_sErr))
            return false;
        for (size_t at = 0; at < data.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, data.size() - at);
            if (!fs.UploadBuf(data.data() + at, static_cast<DWORD>(n), m_eErr, m_sErr))
                return false;
        }
        return fs.CloseUpload(true, m_eErr, m_sErr);
    }
    bool Download(NER::BoxFileSys& fs, const CStringW& path, std::string& out) {
        out.clear();
        if (!fs.OpenDownload(path, 0, m_eErr, m_sErr))
            return false;
        std::string buf(65536, '\0');
        for (;;) {
            DWORD got = 0;
            if (!fs.DownloadBuf(buf.data(), static_cast<DWORD>(buf.size()), got, m_eErr, m_sErr))
                return false;
            if (got == 0)
                break;
            out.append(buf.data(), got);
        }
        return fs.CloseDownload(true, m_eErr, m_sErr);
    }
    // The requests since the last call whose "<method> <target>" holds the text.
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& r : m_fake.TakeRequests())
            n += r.find(text) != std::string::npos;
        return n;
    }
    static std::string HttpDate(time_t t) {
        CStringA out;
        CStringW err;
        NER::NerFormatHttpDate(static_cast<uint32_t>(t), out, err);
        return out.GetString();
    }

    boxtest::Installation m_install;
    boxtest::Fake m_fake;
    fstest::FakeClock m_clock;
    fstest::RecordingSink m_sink;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// The three hosts over TLS with a certificate of the tests' CA: the whole round trip goes
// through, the download host's redirect included. A host whose certificate no trusted CA
// issued is refused before any token goes to it.
TEST(BoxOverTls, TheRoundTripTrustsTheCaAndRefusesAStranger) {
    boxtest::Installation install;
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    testca::Issued leaf;
    std::string error;
    ASSERT_TRUE(
        tls.Ca().Issue("box", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .commonName = ""}, leaf, &error))
        << error;
    boxtest::Fake fake;
    ASSERT_TRUE(fake.Start({}, &leaf));
    fstest::RecordingSink sink;
    DWORD eErr = 0;
    CStringW sErr;
    NER::BoxFileSys fs;
    ASSERT_TRUE(fs.Connect(fake.Record(), &sink, eErr, sErr)) << U8(sErr);
    ASSERT_TRUE(fs.MakeFolder(u"/d", eErr, sErr)) << U8(sErr);
    const std::string data = Pattern(300000, 1);
    ASSERT_TRUE(fs.OpenUpload(u"/d/f.bin", data.size(), eErr, sErr)) << U8(sErr);
    ASSERT_TRUE(fs.UploadBuf(data.data(), static_cast<DWORD>(data.size()), eErr, sErr)) << U8(sErr);
    ASSERT_TRUE(fs.CloseUpload(true, eErr, sErr)) << U8(sErr);
    std::string back;
    ASSERT_TRUE(fs.OpenDownload(u"/d/f.bin", data.size(), eErr, sErr)) << U8(sErr);
    for (std::string buf(100000, '\0');;) {
        DWORD got = 0;
        ASSERT_TRUE(fs.DownloadBuf(buf.data(), static_cast<DWORD>(buf.size()), got, eErr, sErr)) << U8(sErr);
        if (got == 0)
            break;
        back.append(buf.data(), got);
    }
    ASSERT_TRUE(fs.CloseDownload(true, eErr, sErr)) << U8(sErr);
    EXPECT_TRUE(back == data) << back.size();
    fs.Disconnect();

    testutil::TempFolder otherFolder("kr-box-stranger");
    testca::TestCa stranger(otherFolder.Path("ca"));
    std::filesystem::create_directories(otherFolder.Path("ca"));
    ASSERT_TRUE(stranger.Init(&error)) << error;
    testca::Issued foreign;
    ASSERT_TRUE(stranger.Issue("box", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .commonName = ""}, foreign,
                               &error))
        << error;
    boxtest::Fake impostor;
    ASSERT_TRUE(impostor.Start({}, &foreign));
    NER::BoxFileSys other;
    EXPECT_FALSE(other.Connect(impostor.Record(), &sink, eErr, sErr));
    EXPECT_NE(eErr, 0u);
    EXPECT_TRUE(impostor.TakeRequests().empty()) << "no request reached the impostor";
}

// A streamed upload cannot be sent again: a refused token there fails with kind 12 and drops
// the token, so that the next call refreshes it and the copy afresh goes through.
TEST_F(BoxTransport, ARefusedTokenOnAStreamedUploadIsKindTwelve) {
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    const std::string data = Pattern(20000, 2);
    m_fake.Fault(R"({"kind":"expire","path":"/api/2.0/files/content"})");
    const int refreshes = m_fake.Refreshes();
    EXPECT_FALSE(Upload(fs, u"/u.bin", data));
    EXPECT_EQ(m_eErr, 12u) << U8(m_sErr);
    ASSERT_TRUE(Upload(fs, u"/u.bin", data)) << U8(m_sErr);
    EXPECT_EQ(m_fake.Refreshes(), refreshes + 1);
    bool found = false;
    for (const std::string& item : m_fake.Items())
        found |= item.rfind("/u.bin file 20000 ", 0) == 0;
    EXPECT_TRUE(found);
}

// Busy answers to calls other than listings wait on the retry clock and repeat. (A 503 with
// Retry-After is repeated by the HTTP connection itself after a short pause.)
TEST_F(BoxTransport, BusyAnswersToOtherCallsWaitAndRepeat) {
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    m_fake.PutFile("/a.txt", "a");
    ASSERT_TRUE(fs.MakeFolder(u"/keep", m_eErr, m_sErr)) << U8(m_sErr);
    NerFileInfo info;
    ASSERT_TRUE(fs.GetInfo(u"/a.txt", info, m_eErr, m_sErr)) << U8(m_sErr);
    m_fake.TakeRequests();
    const struct {
        const char* name;
        const char* fault;
        const char* request; // the request that got the busy answers
        int waitedAtLeast;   // seconds on the clock
        std::function<bool(NER::BoxFileSys&, DWORD&, CStringW&)> call;
    } cases[] = {
        {"503 on a rename", R"({"kind":"status","status":503,"path":"/2.0/files/"})", "PUT /2.0/files/", 1,
         [](NER::BoxFileSys& f, DWORD& e, CStringW& t) { return f.MoveFile(u"/a.txt", u"/b.txt", e, t); }},
        {"502 twice on a new folder", R"({"kind":"status","status":502,"count":2,"path":"/2.0/folders"})",
         "POST /2.0/folders", 1,
         [](NER::BoxFileSys& f, DWORD& e, CStringW& t) { return f.MakeFolder(u"/new", e, t); }},
        {"500 on the account", R"({"kind":"status","status":500,"path":"/2.0/users/me"})",
         "GET /2.0/users/me", 1,
         [](NER::BoxFileSys& f, DWORD& e, CStringW& t) {
             LONGLONG a = 0, b = 0, c = 0;
             return f.GetFreeDiskSpace(u"/", a, b, c, e, t);
         }},
        {"504 on a delete", R"({"kind":"status","status":504,"path":"/2.0/folders/"})",
         "DELETE /2.0/folders/", 1,
         [](NER::BoxFileSys& f, DWORD& e, CStringW& t) { return f.DeleteFolder(u"/keep", e, t); }},
    };
    for (const auto& c : cases) {
        m_fake.Fault(c.fault);
        const int64_t before = m_clock.Now();
        EXPECT_TRUE(c.call(fs, m_eErr, m_sErr)) << c.name << ": " << U8(m_sErr);
        EXPECT_GE(m_clock.Now() - before, c.waitedAtLeast) << c.name;
        int tries = 0;
        for (const std::string& r : m_fake.TakeRequests())
            tries += r.rfind(c.request, 0) == 0;
        EXPECT_GE(tries, 2) << c.name << ": the call was repeated";
        m_fake.Command("CLEAR");
    }
    std::vector<std::string> items = m_fake.Items();
    std::sort(items.begin(), items.end());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].rfind("/b.txt file 1 ", 0), 0u) << items[0];
    EXPECT_EQ(items[1].rfind("/new folder", 0), 0u) << items[1];
}

// The transfer connection serves the next transfer within 40 s of its last use; later the
// next transfer connects afresh.
TEST_F(BoxTransport, TheTransferConnectionIsKeptForFortySeconds) {
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    const std::string data = Pattern(5000, 3);
    m_fake.PutFile("/t.bin", data);
    const time_t start = 1800000000;
    const struct {
        time_t at; // seconds after the first download
        int newConnections;
    } steps[] = {{0, 1}, {39, 0}, {78, 0}, {119, 1}, {120, 0}};
    int before = m_fake.Connections().at(2);
    for (const auto& s : steps) {
        fs.m_tFixedNow = start + s.at;
        std::string back;
        ASSERT_TRUE(Download(fs, u"/t.bin", back)) << s.at << ": " << U8(m_sErr);
        EXPECT_TRUE(back == data) << s.at;
        const int now = m_fake.Connections().at(2);
        EXPECT_EQ(now - before, s.newConnections) << "download at +" << s.at << " s";
        before = now;
    }
}

// The account's item cache is trusted for two minutes after it was last started; a connect
// later than that starts it again, and changes made elsewhere are seen.
TEST_F(BoxTransport, TheItemCacheIsTrustedForTwoMinutes) {
    const KrConnectInfo record = m_fake.Record();
    NER::BoxFileSys first;
    ASSERT_TRUE(Connect(first, record));
    NerFileInfo info;
    EXPECT_FALSE(first.GetInfo(u"/late.txt", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u) << U8(m_sErr);
    // Made elsewhere, after the root was listed.
    m_fake.PutFile("/late.txt", "late");
    const struct {
        int age; // seconds since the cache was started
        bool seen;
    } cases[] = {{60, false}, {115, false}, {125, true}};
    for (const auto& c : cases) {
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::FsOIDCacheSetValue(first.m_sCacheRoot, u"LastUpdateTime",
                                            CStringA(HttpDate(std::time(nullptr) - c.age).c_str()), e, t))
            << U8(t);
        m_fake.TakeRequests();
        NER::BoxFileSys later;
        ASSERT_TRUE(Connect(later, record));
        const bool found = later.GetInfo(u"/late.txt", info, m_eErr, m_sErr);
        EXPECT_EQ(found, c.seen) << c.age << " s: " << U8(m_sErr);
        EXPECT_EQ(Count("/2.0/folders/0/items") > 0, c.seen) << c.age << " s: the root was listed again";
    }
}

// Two instances of one account looking below the same folder at once: one lists it under the
// folder's busy mark, the other waits for the mark and finds the folder complete.
TEST_F(BoxTransport, AFolderIsListedOnceForTwoThreadsAtATime) {
    const KrConnectInfo record = m_fake.Record();
    NER::BoxFileSys a, b;
    ASSERT_TRUE(Connect(a, record));
    ASSERT_TRUE(Connect(b, record));
    m_fake.PutFile("/shared/x.txt", "x");
    m_fake.PutFile("/shared/y.txt", "yy");
    NerFileInfo info;
    ASSERT_TRUE(a.GetInfo(u"/shared", info, m_eErr, m_sErr)) << U8(m_sErr);
    m_fake.TakeRequests();
    // The folder's listing answers late, so that the second lookup comes while it is under way.
    m_fake.Fault(R"({"kind":"delay","seconds":1,"path":"/items"})");
    bool okA = false, okB = false;
    NerFileInfo infoA, infoB;
    std::thread first([&] {
        DWORD e = 0;
        CStringW t;
        okA = a.GetInfo(u"/shared/x.txt", infoA, e, t);
    });
    std::thread second([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        DWORD e = 0;
        CStringW t;
        okB = b.GetInfo(u"/shared/y.txt", infoB, e, t);
    });
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_EQ(infoA.m_nSize, 1);
    EXPECT_EQ(infoB.m_nSize, 2);
    EXPECT_EQ(Count("/items"), 1) << "the folder was listed once";
}

} // namespace
