// The closing holders and the extended-attribute digest.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "krfilesys/core/KrTransfer.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/sync_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::MemFileSys;
using testutil::U;

namespace {

// The stores of MemFileSys are static and outlive a test, so they are emptied both before and
// after each one. Members are destroyed in reverse order, so m_fs goes before the sink whose
// address Connect was given.
class TransferHolders : public ::testing::Test {
protected:
    void SetUp() override {
        MemFileSys::ResetStores();
        MemFileSys::Store(u"s")->PutFile(u"/f", "abc");
        KrConnectInfo conn;
        conn.m_sUrl = u"mem://s";
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(m_fs.Connect(conn, &m_sink, eErr, sErr));
    }
    void TearDown() override { MemFileSys::ResetStores(); }

    // Puts the file system in the state of the case: 0 working, 1 connection lost, 2 hard stop,
    // 3 soft stop (which does not end its work).
    void Spoil(int how) {
        // Cases 1 and 2 are the ones in which the holders below must not call the file system any
        // more. Case 0 falls through all the branches and changes nothing.
        if (how == 1)
            m_fs.m_bConnectionLost = true;
        else if (how == 2)
            m_sink.RequestStop(true, "user");
        else if (how == 3)
            m_sink.RequestStop(false, "user");
    }

    ICopyProgress m_sink;
    MemFileSys m_fs;
};

} // namespace

TEST_F(TransferHolders, OpenFileHolderClosesOnceAndOnlyAWorkingFileSystem) {
    for (int how : {0, 1, 2, 3}) {
        // The store and both flags are put back at the start of a pass, because the pass before it
        // may have left the connection lost or the stop set.
        MemFileSys::Store(u"s")->PutFile(u"/f", "abc");
        m_fs.m_bConnectionLost = false;
        m_sink.ResetStop();
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(m_fs.OpenFile(5, u"/f", kKrOpenRead | kKrOpenExisting, eErr, sErr));
        // The call counters run on through the whole test, so a pass compares differences and not
        // totals.
        const int before = m_fs.Calls("CloseFile");
        {
            KrOpenFileHolder holder(&m_fs, 5);
            // The state changes between the opening and the close. Spoiled any earlier, the file
            // system might refuse the opening itself.
            Spoil(how);
            holder.Close();
            EXPECT_TRUE(holder.IsEmpty());
            EXPECT_EQ(holder.m_nDescr, kKrNoDescr);
            holder.Close(); // the second close does nothing
        }
        // Losing the connection or a hard stop makes the holder forget its number without a call,
        // while a soft stop still lets the close through.
        const bool closes = how == 0 || how == 3;
        EXPECT_EQ(m_fs.Calls("CloseFile") - before, closes ? 1 : 0) << how;
        // In cases 1 and 2 number 5 is still open in the file system although the holder is empty.
        // It is closed by hand after the repair, so that the next pass can open 5 again.
        if (!closes) {
            m_fs.m_bConnectionLost = false;
            m_sink.ResetStop();
            ASSERT_TRUE(m_fs.CloseFile(5, eErr, sErr));
        }
    }
}

TEST_F(TransferHolders, HolderDestructorClosesAndDropsTheFailure) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(m_fs.OpenFile(5, u"/f", kKrOpenRead, eErr, sErr));
    m_fs.FailNext("CloseFile", 4, u"close failed");
    // These values stand for an error that the caller already holds. The failed close in the
    // destructor has code 4 and its own text, and neither may replace 17 or the first text.
    eErr = 17;
    sErr = u"the first failure";
    {
        KrOpenFileHolder holder;
        holder.Attach(&m_fs, 5);
    }
    // One call was made even though it failed: the destructor does not try again.
    EXPECT_EQ(m_fs.Calls("CloseFile"), 1);
    EXPECT_EQ(eErr, 17u);
    EXPECT_EQ(U(sErr), u"the first failure");
    // An empty holder has nothing to close.
    KrOpenFileHolder empty;
    empty.Close();
    EXPECT_EQ(m_fs.Calls("CloseFile"), 1);
}

TEST_F(TransferHolders, OpenFileHolderCloseThatReports) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(m_fs.OpenFile(5, u"/f", kKrOpenRead, eErr, sErr));
    KrOpenFileHolder holder(&m_fs, 5);
    m_fs.FailNext("CloseFile", 4, u"close failed");
    EXPECT_FALSE(holder.CloseReport(eErr, sErr));
    EXPECT_EQ(eErr, 4u);
    EXPECT_EQ(U(sErr), u"close failed");
    EXPECT_TRUE(holder.IsEmpty());
    // The failed close has already emptied the holder, so this second call succeeds with nothing
    // to do and the count below stays at 1.
    EXPECT_TRUE(holder.CloseReport(eErr, sErr));
    EXPECT_EQ(m_fs.Calls("CloseFile"), 1);
}

TEST_F(TransferHolders, AttachToAFullHolderIsReported) {
    synctest::ReportRecorder reports;
    KrOpenFileHolder holder(&m_fs, 1);
    // The holder already has number 1. Attach reports that and still takes the new number, so 1 is
    // dropped without a close.
    holder.Attach(&m_fs, 2);
    EXPECT_EQ(holder.m_nDescr, 2u);
    const auto got = reports.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].expr, u"!m_pFS && m_nDescr==(DWORD64)(-1)");
    holder.m_pFS = nullptr; // nothing was opened under these numbers
}

TEST_F(TransferHolders, DownloadAndUploadHoldersAbandonTheirTransfer) {
    for (int how : {0, 1, 2, 3}) {
        m_fs.m_bConnectionLost = false;
        m_sink.ResetStop();
        // The recorded name includes how the transfer ended, which lets the test tell an abandoned
        // upload from a committed one.
        const int downBefore = m_fs.Calls("CloseDownload(abandon)");
        const int upBefore = m_fs.Calls("CloseUpload(abandon)");
        DWORD eErr = 0;
        CStringW sErr;
        {
            KrDownloadHolder download;
            KrUploadHolder upload;
            ASSERT_TRUE(m_fs.OpenDownloadEx(u"/f", 3, download, eErr, sErr));
            ASSERT_TRUE(m_fs.OpenUploadEx(u"/new", 3, upload, eErr, sErr));
            // Some data is sent before the scope ends, so that an upload committed by mistake
            // would show up as a file /new.
            ASSERT_TRUE(m_fs.UploadBuf("xyz", 3, eErr, sErr));
            Spoil(how);
        }
        // The holders are destroyed at the end of the scope above, after Spoil, so they meet the
        // same four states as the file holder and follow the same rule.
        const int expected = (how == 0 || how == 3) ? 1 : 0;
        EXPECT_EQ(m_fs.Calls("CloseDownload(abandon)") - downBefore, expected) << how;
        EXPECT_EQ(m_fs.Calls("CloseUpload(abandon)") - upBefore, expected) << how;
        EXPECT_EQ(m_fs.Calls("CloseUpload(commit)"), 0);
        // An abandoned upload leaves nothing behind.
        EXPECT_FALSE(MemFileSys::Store(u"s")->Exists(u"/new"));
        // Where the holders made no call, both transfers are still open. They are ended by hand
        // with false, or the next pass could not start from a file system without transfers. The
        // next pass reads the counters afresh, so these calls do not disturb it.
        if (!expected) {
            m_fs.m_bConnectionLost = false;
            m_sink.ResetStop();
            ASSERT_TRUE(m_fs.CloseDownload(false, eErr, sErr));
            ASSERT_TRUE(m_fs.CloseUpload(false, eErr, sErr));
        }
    }
}

// --- the attribute digest ---------------------------------------------------------------------------

namespace {

void Fill(KrExtAttrMap& map, const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& e : entries)
        map.SetAt(testutil::Bytes(e.first), testutil::Bytes(e.second));
}

// The entries go into the map in the order of the list, so two lists with the same entries in
// another order test that the digest does not depend on insertion order.
std::string Digest(const std::vector<std::pair<std::string, std::string>>& entries) {
    KrExtAttrMap map;
    Fill(map, entries);
    return testutil::A(KrExtAttrsDigest(map));
}

} // namespace

TEST(ExtAttrsDigest, OrderFreeAndSeparated) {
    EXPECT_EQ(Digest({}), "");
    const std::string one = Digest({{"user.a", "1"}, {"user.b", "2"}});
    EXPECT_EQ(one.size(), 32u);
    EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Digest({{"user.b", "2"}, {"user.a", "1"}}), one);
    // An entry with an empty value is not the empty map.
    EXPECT_NE(Digest({{"user.a", ""}}), "");
    // Name and value are kept apart, and so are the entries.
    const std::vector<std::vector<std::pair<std::string, std::string>>> distinct = {
        {{"ab", "c"}},
        {{"a", "bc"}},
        {{"a", "b"}, {"c", ""}},
        {{"a", "bc"}, {"d", ""}},
        {{"a", "1:b"}},
        {{"a", std::string("\0", 1)}},
        {{"a", ""}},
        {{"a", "b"}},
        {{"a", "B"}},
    };
    // Each digest is compared with all the earlier ones, which makes 36 pairs for the nine maps.
    // Joined without lengths, {"ab","c"} and {"a","bc"} would both read "abc"; with them they read
    // "2:ab1:c" and "1:a2:bc".
    std::vector<std::string> seen;
    for (const auto& entries : distinct) {
        const std::string d = Digest(entries);
        for (const std::string& other : seen)
            EXPECT_NE(d, other);
        seen.push_back(d);
    }
}

// The framing is fixed: a stored digest must be the same in every later version of the program.
TEST(ExtAttrsDigest, KnownValue) {
    // MD5 of "kr-xattrs/2\n" "6:user.a" "1:1".
    const char framed[] = "kr-xattrs/2\n6:user.a1:1";
    // The array holds 23 characters and a closing zero, and the subtraction keeps that zero out of
    // the hash. Each length counts the bytes that follow its colon: "user.a" has 6.
    EXPECT_EQ(Digest({{"user.a", "1"}}), testutil::A(NerMd5Hex(framed, sizeof framed - 1)));
}

TEST(ExtAttrsDigest, EqualMaps) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> first, second;
        bool equal;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, true},
        {{{"a", "1"}}, {{"a", "12"}}, false},
        {{{"a", "12"}}, {{"a", "1"}}, false},
        {{{"a", "1"}}, {{"b", "1"}}, false},
        {{{"a", "1"}}, {{"a", "1"}, {"b", "2"}}, false},
        {{{"a", std::string("x\0y", 3)}}, {{"a", std::string("x\0z", 3)}}, false},
    };
    // Both directions are needed because a comparison that only walks its first map would call {a}
    // equal to {a, b}. The last row differs after a zero byte, so a comparison that stops at the
    // zero would miss it.
    for (const Case& c : cases) {
        KrExtAttrMap first, second;
        Fill(first, c.first);
        Fill(second, c.second);
        EXPECT_EQ(KrExtAttrsEqual(first, second), c.equal);
        EXPECT_EQ(KrExtAttrsEqual(second, first), c.equal);
    }
}
