// The file-system base: the attempts of the checksum read, the reference holder, the connection
// state after construction and disconnection, the hard-stop test, and the helpers of the layer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrTransfer.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/tests/support/sync_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::MemFileSys;
using fstest::MemStore;
using testutil::U;

namespace {

// Gives each test an empty store named "s" and a way to connect to it. Tests prepare files through
// m_store and then look at them through a MemFileSys, both working on the same store.
class FileSysState : public ::testing::Test {
protected:
    void SetUp() override {
        // The stores belong to the class, not to an object, so files from an earlier test would
        // still be there. The reset has to come before the lookup, or m_store could refer to a
        // store that the reset has dropped.
        MemFileSys::ResetStores();
        m_store = MemFileSys::Store(u"s");
    }
    void TearDown() override { MemFileSys::ResetStores(); }

    // The host part of the URL has to match the store name used in SetUp. As the assertion only
    // leaves this helper, a test goes on after a failed connect.
    void Connect(MemFileSys& fs, ICopyProgress* pProgress = nullptr) {
        KrConnectInfo conn;
        conn.m_sUrl = u"mem://s";
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(fs.Connect(conn, pProgress, eErr, sErr));
    }

    std::shared_ptr<MemStore> m_store;
};

// A sink that records messages and can refuse to go on.
class RecordingSink : public ICopyProgress {
public:
    // The values are recorded before the refusal is decided, so a refused call shows up in
    // lastBytes too. ProgressContinue relies on this: 20 is recorded although that call is
    // refused.
    bool OnProgress(LONGLONG nBytes, int flags, DWORD& eErr, CStringW& sErr) override {
        lastBytes = nBytes;
        lastFlags = flags;
        if (refuse) {
            eErr = 13;
            sErr = u"refused";
        }
        return !refuse;
    }
    void Message(int level, const CStringW& sText) override {
        // Level and text are joined into one string, so "hello" at level 2 is stored as "2:hello"
        // and a single comparison covers both.
        messages.push_back(std::to_string(level) + ":" + testutil::A(NerWideToUtf8(sText)));
    }
    // Gives a test a public call that marks the source as changed.
    void FlagChange() { FlagSourceChanged(); }

    bool refuse = false;
    // No test passes -1, so this value means that the sink has not been asked yet.
    LONGLONG lastBytes = -1;
    int lastFlags = -1;
    std::vector<std::string> messages;
};

} // namespace

// --- the attempts of the checksum read -----------------------------------------------------------

TEST_F(FileSysState, CheckSumRetriesWhatMayBeRepeated) {
    // times says how often in a row op fails with code, and opens says how many OpenDownload calls
    // must follow from that. The end code and text are compared only in rows that fail, so their
    // values in the other rows have no effect.
    struct Case {
        const char* op;
        DWORD code;
        int times;
        bool copyLocked;
        bool ok;
        DWORD endCode;
        const char16_t* endText;
        int opens;
    };
    // Each attempt starts again at OpenDownload, whichever step failed. Two failed opens and a
    // good one make 3 opens; one failed read or commit makes 2. The last two rows mark the limit:
    // 18 failures leave the nineteenth attempt to succeed, while 19 use up all of them and append
    // the retry text to the last error.
    const Case cases[] = {
        {"OpenDownload", 4, 2, false, true, 0, u"", 3},
        {"DownloadBuf", 12, 1, false, true, 0, u"", 2},
        {"CloseDownload(commit)", 4, 1, false, true, 0, u"", 2},
        // The file is in use: one more try through a snapshot, when the connection asks for it.
        {"OpenDownload", 8, 1, true, true, 0, u"", 2},
        {"OpenDownload", 8, 2, true, false, 8, u"locked", 2},
        {"DownloadBuf", 8, 1, false, false, 8, u"locked", 1},
        // Codes that end a copy end it at once.
        {"DownloadBuf", 10, 1, false, false, 10, u"disk full", 1},
        {"OpenDownload", 17, 1, false, false, 17, u"gone", 1},
        {"CloseDownload(commit)", 6, 1, false, false, 6, u"bad", 1},
        // Nineteen attempts at most.
        {"OpenDownload", 4, 19, false, false, 4, u"net; GetFileCheckSum: too many retries", 19},
        {"OpenDownload", 4, 18, false, true, 0, u"", 19},
    };
    m_store->PutFile(u"/f", "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " code " + std::to_string(c.code) + " x" + std::to_string(c.times));
        MemFileSys fs;
        Connect(fs);
        // Set after Connect, on the record the connected file system holds. It matters only in the
        // rows with code 8: with it a locked file gets a second try, without it the first failure
        // is final.
        fs.m_Conn.m_RunOpts.m_bCopyLockedFiles = c.copyLocked;
        // Derived from the code so that the table need not repeat it; codes 4 and 12 share "net".
        const char16_t* text = c.code == 8    ? u"locked"
                               : c.code == 10 ? u"disk full"
                               : c.code == 17 ? u"gone"
                               : c.code == 6  ? u"bad"
                                              : u"net";
        fs.FailNext(c.op, c.code, text, c.times);
        CStringA sum;
        ULONGLONG length = 3;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(fs.GetFileCheckSum(u"/f", 0, sum, length, eErr, sErr), c.ok);
        EXPECT_EQ(fs.Calls("OpenDownload"), c.opens);
        if (c.ok) {
            // The well-known MD5 of "abc", in upper case. It also shows that bytes read in a
            // failed attempt do not get into the digest of the next one.
            EXPECT_EQ(testutil::A(sum), "900150983CD24FB0D6963F7D28E17F72");
        } else {
            EXPECT_EQ(eErr, c.endCode);
            EXPECT_EQ(U(sErr), c.endText);
        }
        // In this table the flag ends up set exactly in the rows that turned to a snapshot, and it
        // stays set whether or not the second try worked.
        EXPECT_EQ(fs.m_bReadSnapshot, c.copyLocked);
        // Every download that was opened was closed once: committed, or abandoned with its
        // attempt.
        const int failedOpens = std::string(c.op) == "OpenDownload" ? c.times : 0;
        // A failed open leaves nothing to close, so it is taken off. With two failed opens and 3
        // calls, one close remains; a failed commit counts as the close of its attempt, which
        // gives 2 closes for 2 opens.
        EXPECT_EQ(fs.Calls("CloseDownload(abandon)") + fs.Calls("CloseDownload(commit)"),
                  c.opens - failedOpens);
    }
}

// The first part uses a soft stop, which ends the retries; the second uses a hard stop or a lost
// connection, after which even the close is left out.
TEST_F(FileSysState, CheckSumStopsForAStopAndSkipsCloseOnAHardStop) {
    m_store->PutFile(u"/f", "abc");
    {
        ICopyProgress sink;
        MemFileSys fs;
        Connect(fs, &sink);
        sink.RequestStop(false, "user");
        // Code 4 would normally lead to another attempt. With the stop pending, the stop is
        // reported instead: code 13 and the name of who asked for it, after a single open.
        fs.FailNext("DownloadBuf", 4, u"net");
        CStringA sum;
        ULONGLONG length = 3;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(fs.GetFileCheckSum(u"/f", 0, sum, length, eErr, sErr));
        EXPECT_EQ(eErr, 13u);
        EXPECT_EQ(U(sErr), u"stopped by user");
        EXPECT_EQ(fs.Calls("OpenDownload"), 1);
    }
    for (bool lost : {false, true}) {
        ICopyProgress sink;
        MemFileSys fs;
        Connect(fs, &sink);
        if (lost)
            fs.m_bConnectionLost = true;
        else
            sink.RequestStop(true, "shutdown");
        CStringA sum;
        ULONGLONG length = 3;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(fs.GetFileCheckSum(u"/f", 0, sum, length, eErr, sErr));
        // The text is the same in both cases, so only the code tells a lost connection (4) from a
        // stop (13).
        EXPECT_EQ(eErr, lost ? 4u : 13u);
        EXPECT_EQ(U(sErr), u"Skip Close on Disconnected/Stopped file system");
        // No close of either kind reaches a file system whose work has ended.
        EXPECT_EQ(fs.Calls("CloseDownload(commit)") + fs.Calls("CloseDownload(abandon)"), 0);
    }
}

// --- the reference holder ---------------------------------------------------------------------------

TEST_F(FileSysState, LastReleaseDestroysOnce) {
    // The counter belongs to the class and runs on across tests, so the checks compare with its
    // value at the start.
    const int destroyed = MemFileSys::DestroyedCount();
    KrFileSys* p = new MemFileSys;
    // A new object starts with no references; the first holder brings the count to 1 and from then
    // on decides over its lifetime.
    EXPECT_EQ(p->GetRefCount(), 0);
    KrFileSysPtr first(p);
    EXPECT_EQ(p->GetRefCount(), 1);
    {
        KrFileSysPtr second = first;
        KrFileSysPtr third;
        third = second;
        EXPECT_EQ(p->GetRefCount(), 3);
        // Release returns the number of references left and empties the holder. That is why the
        // second call returns 0 while third still holds the object: an empty holder has nothing to
        // give back.
        EXPECT_EQ(second.Release(), 2);
        EXPECT_FALSE(second);
        EXPECT_EQ(second.Release(), 0);
    }
    // third went out of scope with the block and gave up its reference. Reading through p is still
    // valid here because first holds the object; after the next release it no longer is.
    EXPECT_EQ(p->GetRefCount(), 1);
    EXPECT_EQ(MemFileSys::DestroyedCount(), destroyed);
    EXPECT_EQ(first.Release(), 0);
    EXPECT_EQ(MemFileSys::DestroyedCount(), destroyed + 1);
    EXPECT_EQ(first.Release(), 0);
    EXPECT_EQ(MemFileSys::DestroyedCount(), destroyed + 1);
}

// A holder given the object it holds, its only reference, keeps it alive.
TEST_F(FileSysState, HolderTakesItsOwnObjectAgain) {
    const int destroyed = MemFileSys::DestroyedCount();
    KrFileSysPtr holder(new MemFileSys);
    // The assignment has to add the new reference before it drops the old one. In the other order
    // the count would go from 1 to 0 and the object would be destroyed while it is being assigned.
    holder = holder.Get();
    EXPECT_EQ(MemFileSys::DestroyedCount(), destroyed);
    EXPECT_EQ(holder->GetRefCount(), 1);
    holder = holder;
    EXPECT_EQ(holder->GetRefCount(), 1);
    holder = nullptr;
    EXPECT_EQ(MemFileSys::DestroyedCount(), destroyed + 1);
}

TEST_F(FileSysState, MisuseOfTheHolderIsReported) {
    // Collects failed assertions so that the test can examine them. Take also clears the list,
    // which is why each of the two misuses is expected to give exactly one report.
    synctest::ReportRecorder reports;
    KrFileSysPtr empty;
    EXPECT_EQ(empty.operator->(), nullptr);
    auto got = reports.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].expr, u"m_pT && m_pT->m_nRef>0");

    // An object whose count someone else brought to 0 is not destroyed again.
    MemFileSys fs;
    // The object lives on the stack, so the holder must never delete it. The count forced to 0
    // below is what Release has to notice.
    KrFileSysPtr holder(&fs);
    fs.m_nRef = 0;
    EXPECT_EQ(holder.Release(), 0);
    got = reports.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].expr, u"false");
}

// Also run under ThreadSanitizer.
TEST(RefFileSysPtr, ManyThreadsShareOneObject) {
    const int destroyed = MemFileSys::DestroyedCount();
    KrFileSysPtr holder(new MemFileSys);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&holder] {
            for (int i = 0; i < 5000; ++i) {
                // Each pass makes two references and drops both, 40000 over the four threads. The
                // threads only read the shared holder; what they compete for is the count in the
                // object.
                KrFileSysPtr copy(holder.Get());
                KrFileSysPtr other = copy;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Valid only after the joins. A lost increment or decrement would leave a count other than 1,
    // or would have destroyed the object early.
    EXPECT_EQ(holder->GetRefCount(), 1);
    holder.Release();
    EXPECT_EQ(MemFileSys::DestroyedCount(), destroyed + 1);
}

// --- connection state ------------------------------------------------------------------------------

TEST_F(FileSysState, DisconnectRestoresTheStateOfANewObject) {
    ICopyProgress sink;
    MemFileSys fs;
    EXPECT_TRUE(fs.m_bOwnProfileOnly);
    EXPECT_EQ(fs.m_TransferInfo.m_nSize, -1);
    Connect(fs, &sink);
    // From here each field gets a value that differs from that of a new object, so the checks
    // after Close can't pass by chance. A field added to the connection state belongs in both
    // lists.
    fs.m_Conn.m_sUrl = u"mem://s/changed";
    fs.m_sRootDir = u"/r";
    fs.m_sConnectRoot = u"x";
    fs.m_sRootText = u"x";
    fs.m_sConnDetails = u"x";
    fs.m_bSleeping = fs.m_bMonitorAttrs = fs.m_bMonitorSecurity = true;
    fs.m_nCloseness = 4;
    fs.m_bOwnProfileOnly = false;
    fs.m_bUnlockedRead = fs.m_bCreatedAlready = fs.m_bReadSnapshot = true;
    fs.m_TransferInfo.m_nSize = 9;
    fs.m_nTransferSize = 9;
    fs.m_nTransferDone = 9;
    fs.m_bConnectionLost = true;
    fs.m_Opts.bEncryptFiles = true;
    fs.SetSystemUserId(u"bob");
    fs.Close();
    EXPECT_FALSE(fs.IsConnected());
    EXPECT_EQ(U(fs.m_Conn.m_sUrl), u"");
    EXPECT_EQ(U(fs.m_sRootUrlPrefix), u"");
    EXPECT_EQ(U(fs.GetRootDir()), u"");
    EXPECT_EQ(U(fs.m_sConnectRoot), u"");
    EXPECT_EQ(U(fs.m_sRootText), u"");
    EXPECT_EQ(U(fs.m_sConnDetails), u"");
    EXPECT_FALSE(fs.m_bSleeping || fs.m_bMonitorAttrs || fs.m_bMonitorSecurity);
    EXPECT_EQ(fs.GetProgress(), nullptr);
    EXPECT_EQ(fs.m_nCloseness, 0);
    EXPECT_TRUE(fs.m_bOwnProfileOnly);
    EXPECT_FALSE(fs.m_bUnlockedRead || fs.m_bCreatedAlready || fs.m_bReadSnapshot);
    // An unknown size is -1 and not 0, as in the new object checked at the start.
    EXPECT_EQ(fs.m_TransferInfo.m_nSize, -1);
    EXPECT_EQ(fs.m_nTransferSize, 0u);
    EXPECT_EQ(fs.m_nTransferDone, 0);
    EXPECT_FALSE(fs.m_bConnectionLost);
    // The side's options and the owner account outlive the connection.
    EXPECT_TRUE(fs.m_Opts.bEncryptFiles);
    EXPECT_EQ(U(fs.m_sSystemUserId), u"bob");
    // Without a connection the function has no error output to use, so it returns this notice in
    // place of a URL.
    EXPECT_EQ(U(fs.MakeFullUrl(u"")), u"--file system not connected, report to support--");
}

TEST_F(FileSysState, SinkGetsMessagesAndIsReplaced) {
    RecordingSink first, second;
    MemFileSys fs;
    fs.Message(2, u"nobody hears this");
    // SetProgress returns the sink it replaces, here null, so a caller can put the earlier one
    // back.
    EXPECT_EQ(fs.SetProgress(&first), nullptr);
    fs.Message(2, u"hello");
    EXPECT_EQ(fs.SetProgress(&second), &first);
    fs.Message(1, u"again");
    EXPECT_EQ(first.messages, std::vector<std::string>{"2:hello"});
    EXPECT_EQ(second.messages, std::vector<std::string>{"1:again"});
}

TEST_F(FileSysState, HardStopTest) {
    struct Case {
        bool lost;
        int request; // 0 none, 1 soft, 2 hard
        bool inSection;
        bool stopped;
    };
    // A soft stop does not count as stopped here. A no-stop section holds off a hard stop, as the
    // fifth row shows, but not a lost connection, as the last one does.
    const Case cases[] = {{false, 0, false, false}, {true, 0, false, true},  {false, 1, false, false},
                          {false, 2, false, true},  {false, 2, true, false}, {true, 2, true, true}};
    for (const Case& c : cases) {
        ICopyProgress sink;
        MemFileSys fs;
        fs.SetProgress(&sink);
        fs.m_bConnectionLost = c.lost;
        if (c.request)
            sink.RequestStop(c.request == 2, "x");
        if (c.inSection)
            sink.BeginNoStop();
        EXPECT_EQ(fs.IsDisconnectedOrStopped(), c.stopped) << c.lost << c.request << c.inSection;
    }
    // With no sink there is nobody who could ask for a stop, and the test must cope with the null
    // pointer.
    MemFileSys alone;
    EXPECT_FALSE(alone.IsDisconnectedOrStopped());
}

// --- helpers ------------------------------------------------------------------------------------------

TEST_F(FileSysState, MoveByCopyDeletesOnlyAfterACopy) {
    m_store->PutFile(u"/a", "x");
    MemFileSys fs;
    Connect(fs);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.MoveByCopy(u"/a", u"/b", eErr, sErr));
    EXPECT_FALSE(m_store->Exists(u"/a"));
    EXPECT_EQ(m_store->nodes[u"/b"].data, "x");
    EXPECT_FALSE(fs.MoveByCopy(u"/none", u"/c", eErr, sErr));
    // The count of 1 comes from the first move. The second failed in its copy and so must not have
    // reached the delete, which would otherwise lose a source that was never copied.
    EXPECT_EQ(fs.Calls("DeleteFile"), 1);
    EXPECT_EQ(eErr, 17u);
}

TEST_F(FileSysState, IsLinkOfAPath) {
    m_store->PutFile(u"/f", "x");
    m_store->PutLink(u"/l", u"/f");
    MemFileSys fs;
    Connect(fs);
    struct Case {
        const char16_t* path;
        bool ok;
        bool link;
    };
    // A path that does not exist is no error: the answer is "not a link" and the error outputs
    // stay untouched.
    for (const Case& c : {Case{u"/f", true, false}, Case{u"/l", true, true}, Case{u"/none", true, false}}) {
        // Starts as the opposite of the expected answer, so the check passes only if the function
        // writes it.
        bool link = !c.link;
        DWORD eErr = 99;
        CStringW sErr = u"untouched";
        EXPECT_EQ(KrIsLink(&fs, c.path, link, eErr, sErr), c.ok);
        EXPECT_EQ(link, c.link);
        EXPECT_EQ(eErr, 99u);
    }
    fs.FailNext("GetInfo", 4, u"lost");
    bool link = false;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrIsLink(&fs, u"/f", link, eErr, sErr));
    EXPECT_EQ(eErr, 4u);
}

TEST_F(FileSysState, ProgressContinue) {
    DWORD eErr = 99;
    CStringW sErr;
    // Without a sink nobody can object, so the transfer goes on.
    EXPECT_TRUE(KrProgressContinue(nullptr, 10, 1, eErr, sErr));
    RecordingSink sink;
    EXPECT_TRUE(KrProgressContinue(&sink, 10, 1, eErr, sErr));
    EXPECT_EQ(sink.lastBytes, 10);
    EXPECT_EQ(sink.lastFlags, 1);
    sink.refuse = true;
    EXPECT_FALSE(KrProgressContinue(&sink, 20, 1, eErr, sErr));
    EXPECT_EQ(U(sErr), u"refused");
    // A changed source ends the transfer before the sink is asked.
    sink.refuse = false;
    sink.FlagChange();
    EXPECT_FALSE(KrProgressContinue(&sink, 30, 1, eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(U(sErr), u"file upload interrupted by source file change");
    // Still the 20 of the call before: the sink was never asked about 30, so the error came from
    // the change flag alone.
    EXPECT_EQ(sink.lastBytes, 20);
}

TEST_F(FileSysState, ErrorKindsAndOpenModes) {
    for (DWORD code = 0; code < 25; ++code)
        EXPECT_EQ(KrIsRetryCode(code), code == 4 || code == 12) << code;
    struct Case {
        DWORD mode;
        bool reads, writes;
        DWORD creation;
    };
    // The lowest two bits choose the access: 0 reads, 1 writes, 2 and 3 do both. The creation part
    // is compared as a whole, not bit by bit: 2 | 4 creates a new file, but 12, which also
    // contains the 4, opens an existing one.
    const Case cases[] = {
        {8, true, false, kKrOpenExisting},
        {0x41, false, true, kKrOpenCreateAlways},
        {17, false, true, kKrOpenAlways},
        {2 | 4, true, true, kKrOpenCreateNew},
        {3 | 32, true, true, kKrOpenTruncateExisting},
        // Any other creation value opens an existing file.
        {0, true, false, kKrOpenExisting},
        {12 | 0x700, true, false, kKrOpenExisting},
        {128 | 1, false, true, kKrOpenExisting},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KrOpenModeReads(c.mode), c.reads) << c.mode;
        EXPECT_EQ(KrOpenModeWrites(c.mode), c.writes) << c.mode;
        EXPECT_EQ(KrOpenModeCreation(c.mode), c.creation) << c.mode;
    }
}

TEST_F(FileSysState, DigestText) {
    BYTE zero[16] = {};
    EXPECT_EQ(testutil::A(KrDigestText(zero)), "()");
    // Each byte gives two upper-case digits with its leading zero kept, so 0x01 becomes "01" and
    // the text is 32 characters long.
    BYTE bytes[16] = {0x00, 0x01, 0xAB, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    EXPECT_EQ(testutil::A(KrDigestText(bytes)), "0001ABFF000000000000000000000010");
}

// --- names handed out by a store ----------------------------------------------------------------------

TEST_F(FileSysState, ListedNamesAreChecked) {
    struct Case {
        // A string with its own length rather than a pointer, because one of the names contains a
        // zero character.
        std::u16string name;
        bool ok;
        const char16_t* shown;
    };
    const Case cases[] = {
        {u"file.txt", true, nullptr},
        {u"...", true, nullptr},
        {u".hidden", true, nullptr},
        {u"a b", true, nullptr},
        {u"", false, u""},
        {u".", false, u"."},
        {u"..", false, u".."},
        {u"a/b", false, u"a/b"},
        {u"..\\..\\etc", false, u"..\\..\\etc"},
        {std::u16string(u"a\0b", 3), false, u"a\\0b"},
    };
    for (const Case& c : cases) {
        DWORD eErr = 99;
        CStringW sErr = u"untouched";
        // The length is passed explicitly; otherwise the name would end at the zero character and
        // arrive as the valid name "a".
        const CStringW name(c.name.data(), static_cast<int>(c.name.size()));
        EXPECT_EQ(KrCheckListedName(name, eErr, sErr), c.ok);
        if (c.ok) {
            EXPECT_EQ(eErr, 99u);
            EXPECT_EQ(U(sErr), u"untouched");
        } else {
            EXPECT_EQ(eErr, 9u);
            EXPECT_EQ(U(sErr), std::u16string(u"Refused item name \"") + c.shown +
                                   u"\" from the file system: a name must not be empty, \".\" or \"..\", nor "
                                   u"hold \"/\", \"\\\" or a zero character");
        }
    }
}

// The file system in memory hands nothing on that fails the check: a listing with one bad name
// fails as a whole.
TEST_F(FileSysState, BackendRefusesABadListedName) {
    m_store->PutFolder(u"/d");
    m_store->PutFile(u"/d/good", "x");
    // The store accepts this entry without a check, which lets the test place a bad name beside a
    // good one. The refusal has to come from the listing.
    m_store->PutFile(u"/d/..", "evil");
    MemFileSys fs;
    Connect(fs);
    CNerList<NerFileInfo> items;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(fs.ListDir(u"/d", items, eErr, sErr));
    EXPECT_EQ(eErr, 9u);
    EXPECT_TRUE(U(sErr).find(u"\"..\"") != std::u16string::npos);
    m_store->nodes.erase(u"/d/..");
    m_store->PutFile(std::u16string(u"/d/a\\b"), "x");
    // Emptied between the calls so that the final count depends on the last listing alone,
    // whatever a failed one may have left behind.
    items.RemoveAll();
    EXPECT_FALSE(fs.ListDir(u"/d", items, eErr, sErr));
    EXPECT_EQ(eErr, 9u);
    m_store->nodes.erase(u"/d/a\\b");
    items.RemoveAll();
    // With both bad entries gone the same folder lists normally, so it was they alone that made
    // the earlier calls fail.
    ASSERT_TRUE(fs.ListDir(u"/d", items, eErr, sErr));
    ASSERT_EQ(items.GetCount(), 1u);
    EXPECT_EQ(U(items.GetHead().m_sName), u"good");
}
