/*
 * Runs opens, reads, writes, uploads, downloads, copies and sleep against real files in a
 * temporary tree, and compares both the answers of the calls and what is then on the disk. A test
 * builds the tree first and connects to it afterwards, so that the connection is gone before the
 * tree is. Files are addressed by a number the caller picks at the open, while an upload or
 * download has no number, since a connection holds one transfer. The write-back test records
 * through a static hook, which it sets before its cases and takes away at the end. The two tests
 * for an ordinary user need root, to set up files of different owners.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "krfilesys/tests/support/winfs_test_util.h"
#include "portable/formats/ner-crypt.h"

using namespace NER;
using localtest::AsNobody;
using localtest::S;
using localtest::ToolOut;
using localtest::Tree;
using localtest::W;
using winfstest::Connected;
using winfstest::Err;
using winfstest::Ok;

namespace {

// Reads from the handle's present position to the end, which is a read that succeeds with 0 bytes.
// A failed read gives the error text in angle brackets, so the caller's comparison fails and shows
// the reason.
std::string ReadAll(WinFileSys& fs, DWORD64 h, Err& e) {
    std::string out;
    char buf[7]; // small, so that reads go on from the position
    for (;;) {
        DWORD got = 0;
        if (!fs.ReadBuf(h, buf, sizeof buf, got, e.code, e.text))
            return "<" + e.Text() + ">";
        if (got == 0)
            return out;
        out.append(buf, got);
    }
}

// Useful only as a difference between two calls, since the process holds other descriptors as
// well.
int OpenDescriptors() {
    return localtest::CountEntries("/proc/self/fd");
}

// The write-back starts the file system asks for: the file's inode, the first byte, the length.
struct WriteBacks {
    // Note is static, to serve as a plain function for the hook, and has no object of its own;
    // this one instance is where it and the test meet.
    static WriteBacks& Get() {
        static WriteBacks all;
        return all;
    }
    static void Note(int fd, off64_t nFrom, off64_t nLength) {
        // The inode still names the file when the descriptor's number is closed or used again, and
        // the test can get the same value from the path.
        struct stat st {};
        ::fstat(fd, &st);
        WriteBacks& all = Get();
        std::lock_guard<std::mutex> hold(all.m);
        all.seen.emplace_back(st.st_ino, nFrom, nLength);
    }
    std::mutex m;
    std::vector<std::tuple<ino_t, off64_t, off64_t>> seen;
};

} // namespace

// Each row starts in a fresh tree and writes nothing after the open, so the content at the end
// shows the work of the open alone. With a file holding "old", kKrOpenAlways leaves "old", while
// kKrOpenCreateAlways and kKrOpenTruncateExisting leave "". On a missing file the first two kinds
// differ from the last, which fails with 17 and creates nothing.
TEST(WinFileSysFiles, OpenModesAsATable) {
    struct Case {
        DWORD mode;
        bool exists;
        bool ok;
        // Compared only when the open fails; the 0 in the successful rows is not looked at.
        DWORD code;
        std::string after; // the file's content after the open, "-" for no file
    } cases[] = {
        {kKrOpenWrite | kKrOpenCreateNew, false, true, 0, ""},
        {kKrOpenWrite | kKrOpenCreateNew, true, false, 20, "old"},
        {kKrOpenRead | kKrOpenExisting, false, false, 17, "-"},
        {kKrOpenRead | kKrOpenExisting, true, true, 0, "old"},
        {kKrOpenRead, false, false, 17, "-"},
        {kKrOpenWrite | kKrOpenAlways, false, true, 0, ""},
        {kKrOpenWrite | kKrOpenAlways, true, true, 0, "old"},
        {kKrOpenWrite | kKrOpenTruncateExisting, true, true, 0, ""},
        {kKrOpenWrite | kKrOpenTruncateExisting, false, false, 17, "-"},
        {kKrOpenWrite | kKrOpenCreateAlways, true, true, 0, ""},
        {kKrOpenWrite | kKrOpenCreateAlways, false, true, 0, ""},
        {kKrOpenReadWrite | kKrOpenExisting | kKrOpenShareRead | kKrOpenShareWrite, true, true, 0, "old"},
    };
    for (const Case& k : cases) {
        Tree t;
        if (k.exists)
            t.File("f", "old");
        Connected c(t);
        const bool ok = c.fs.OpenFile(3, u"/f", k.mode, c.e.code, c.e.text);
        EXPECT_EQ(ok, k.ok) << "mode " << k.mode << ": " << c.e.Text();
        if (!ok) {
            EXPECT_EQ(c.e.code, k.code) << "mode " << k.mode;
            // rfind with start 0 matches only at the beginning, so this checks the prefix and
            // leaves the system's own reason after the colon open.
            EXPECT_EQ(c.e.Text().rfind("cannot open file '" + t.Path("f") + "': ", 0), 0u) << c.e.Text();
        }
        // Runs after a failed open too: closing a number that holds no file has to succeed.
        EXPECT_TRUE(Ok(c.fs.CloseFile(3, c.e.code, c.e.text), c.e));
        EXPECT_EQ(t.Exists("f") ? t.Read("f") : std::string("-"), k.after) << "mode " << k.mode;
    }
}

// The description OpenFileEx answers with is that of the file it holds open, as a look at the
// handle right after gives it: new, kept and cut files, in the root and in the job's state folder
// (whose opens look at what they opened), with the parent's description beside it.
TEST(WinFileSysFiles, OpenFileExDescribesTheFileItHoldsOpen) {
    // The size is the one after the open: 5 where "hello" is kept, 0 where the file is new or was
    // cut.
    struct Case {
        std::string name;
        DWORD mode;
        bool exists;
        LONGLONG size;
    } cases[] = {
        {"f", kKrOpenWrite | kKrOpenCreateAlways, false, 0},
        {"f", kKrOpenWrite | kKrOpenCreateAlways, true, 0},
        {"f", kKrOpenRead | kKrOpenExisting, true, 5},
        {"f", kKrOpenReadWrite | kKrOpenAlways, true, 5},
        {"_krdata_/t", kKrOpenWrite | kKrOpenCreateAlways, false, 0},
        {"_krdata_/t", kKrOpenWrite | kKrOpenCreateAlways, true, 0},
        {"_krdata_/t", kKrOpenReadWrite | kKrOpenAlways, true, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name + " mode " + std::to_string(k.mode) + (k.exists ? " existing" : " new"));
        Tree t;
        t.Folder("_krdata_", 0700);
        if (k.exists) {
            t.File(k.name, "hello");
            // An old time, so that a description taken before a cut or at another file shows.
            struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, t.Path(k.name).c_str(), old, 0), 0);
        }
        Connected c(t);
        NerFileInfo info, parent, again;
        // Asks for the file and its parent in the same call as the open, so both descriptions have
        // to be taken after the open has created or cut the file.
        ASSERT_TRUE(Ok(c.fs.OpenFileEx(2, W("/" + k.name), k.mode, kKrInfoItem | kKrInfoParent, info, parent,
                                       c.e.code, c.e.text),
                       c.e));
        ASSERT_TRUE(Ok(c.fs.GetInfoByHandle(2, again, c.e.code, c.e.text), c.e));
        EXPECT_EQ(info.m_nSize, k.size);
        EXPECT_TRUE(info.m_bValid && info.m_bFile && !info.m_bFolder && !info.m_bLink);
        EXPECT_EQ(info.m_nSize, again.m_nSize);
        EXPECT_EQ(info.m_nModTime, again.m_nModTime);
        EXPECT_EQ(info.m_nModTimeNs, again.m_nModTimeNs);
        EXPECT_EQ(info.m_nCreTime, again.m_nCreTime);
        EXPECT_EQ(info.m_nAttrs, again.m_nAttrs);
        EXPECT_EQ(S(info.m_sName), S(again.m_sName));
        // A look by path, independent of the handle: the two descriptions above could agree with
        // each other and still be of the wrong moment. A kept file has to show 1000000000 here, a
        // cut one the time of the cut.
        struct stat st {};
        ASSERT_EQ(::stat(t.Path(k.name).c_str(), &st), 0);
        EXPECT_EQ(info.m_nModTime, static_cast<DWORD>(st.st_mtim.tv_sec)) << "the file as the open left it";
        NerFileInfo folder;
        // Creating a file changes its folder's time, so a parent description taken before the open
        // would differ from this one in the rows with a new file.
        ASSERT_TRUE(Ok(c.fs.GetInfo(k.name.find('/') == std::string::npos ? u"/" : u"/_krdata_", folder, c.e.code,
                                    c.e.text),
                       c.e));
        EXPECT_TRUE(parent.m_bFolder);
        EXPECT_EQ(parent.m_nModTime, folder.m_nModTime);
        EXPECT_EQ(parent.m_nModTimeNs, folder.m_nModTimeNs);
        EXPECT_TRUE(Ok(c.fs.CloseFile(2, c.e.code, c.e.text), c.e));
    }
}

// A file system built on the local one whose own open does not go through the local open
// describes its handles itself, also where OpenFileEx answers.
TEST(WinFileSysFiles, OpenFileExOfAFileSystemWithItsOwnOpenAsksItsOwnHandle) {
    // The open touches no file, and the handle's description gives a size of 42 where the real
    // file has 5 bytes. A 42 from OpenFileEx can therefore only have come through the overridden
    // GetInfoByHandle.
    class OwnOpen : public WinFileSys {
    public:
        bool OpenFile(DWORD64, const CStringW& sPath, DWORD, DWORD&, CStringW&) override {
            opened = S(sPath);
            return true;
        }
        bool GetInfoByHandle(DWORD64, NerFileInfo& info, DWORD&, CStringW&) override {
            info = NerFileInfo();
            info.m_bValid = info.m_bFile = true;
            info.m_nSize = 42;
            return true;
        }
        std::string opened;
    };
    Tree t;
    t.File("f", "hello");
    OwnOpen fs;
    KrConnectInfo conn;
    // The derived class is connected by hand, with a sink and an error record of its own, and the
    // URL points at the root of the tree.
    conn.m_sUrl = CStringW(u"file://") + W(t.Path());
    fstest::RecordingSink sink;
    Err e;
    ASSERT_TRUE(Ok(fs.Connect(conn, &sink, e.code, e.text), e));
    NerFileInfo info, parent;
    ASSERT_TRUE(
        Ok(fs.OpenFileEx(2, u"/f", kKrOpenRead | kKrOpenExisting, kKrInfoItem, info, parent, e.code, e.text),
           e));
    // Shows that OpenFileEx went through the overridden open, with the path handed on unchanged.
    EXPECT_EQ(fs.opened, "/f");
    EXPECT_EQ(info.m_nSize, 42);
}

// A written file closed while a server notes what its request changed counts as large (its own
// sync) or small (the volume's flush) by its length at the close as the handle knows it: as it
// was opened, grown by the handle's writes or cut by it. Another program's growing of the file
// is not seen: the file goes with the volume's flush, which takes those bytes to the disk too.
TEST(WinFileSysFiles, AWrittenFileClosesAsLargeOrSmallByItsLengthAtTheClose) {
    constexpr size_t kLarge = WinFileSys::kKrLargeWrittenFile;
    // One byte over the limit, the shortest length that is surely past it; a file of exactly the
    // limit is not tried.
    const std::string big(kLarge + 1, 'b');
    struct Case {
        const char* what;
        bool exists;                                // a file of kLarge + 1 bytes is there
        DWORD mode;
        // What happens between open and close, on handle 1. An ASSERT in here leaves only the
        // lambda: the failure is recorded and the test still goes on to the close.
        std::function<void(WinFileSys&, Tree&, Err&)> work;
        bool large;
    } cases[] = {
        {"new, a few bytes", false, kKrOpenWrite | kKrOpenCreateAlways,
         [](WinFileSys& fs, Tree&, Err& e) { ASSERT_TRUE(Ok(fs.WriteBuf(1, "abc", 3, e.code, e.text), e)); },
         false},
        {"new, written past the limit", false, kKrOpenWrite | kKrOpenCreateAlways,
         [&](WinFileSys& fs, Tree&, Err& e) {
             ASSERT_TRUE(Ok(fs.WriteBuf(1, big.data(), static_cast<DWORD>(big.size()), e.code, e.text), e));
         },
         true},
        {"new, one byte written beyond the limit", false, kKrOpenReadWrite | kKrOpenCreateAlways,
         [](WinFileSys& fs, Tree&, Err& e) {
             // The file grows to kLarge + 1 bytes although a single byte is written, so it is the
             // length that counts and not the amount written.
             ASSERT_TRUE(Ok(fs.SetFilePosn(1, static_cast<LONGLONG>(kLarge), e.code, e.text), e));
             ASSERT_TRUE(Ok(fs.WriteBuf(1, "x", 1, e.code, e.text), e));
         },
         true},
        {"large, kept", true, kKrOpenReadWrite | kKrOpenAlways, [](WinFileSys&, Tree&, Err&) {}, true},
        {"large, a byte rewritten at its start", true, kKrOpenReadWrite | kKrOpenAlways,
         [](WinFileSys& fs, Tree&, Err& e) { ASSERT_TRUE(Ok(fs.WriteBuf(1, "x", 1, e.code, e.text), e)); },
         true},
        {"large, cut by the open", true, kKrOpenWrite | kKrOpenCreateAlways,
         [](WinFileSys& fs, Tree&, Err& e) { ASSERT_TRUE(Ok(fs.WriteBuf(1, "abc", 3, e.code, e.text), e)); },
         false},
        {"large, cut by the handle", true, kKrOpenReadWrite | kKrOpenAlways,
         [](WinFileSys& fs, Tree&, Err& e) { ASSERT_TRUE(Ok(fs.SetFileLength(1, 10, e.code, e.text), e)); },
         false},
        {"new, grown by another program", false, kKrOpenReadWrite | kKrOpenCreateAlways,
         [&](WinFileSys&, Tree& t, Err&) { t.File("f", big); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Tree t;
        if (k.exists)
            t.File("f", big);
        Connected c(t);
        WinFileSys::KrChangedItems changed;
        ASSERT_TRUE(Ok(c.fs.OpenFile(1, u"/f", k.mode, c.e.code, c.e.text), c.e));
        k.work(c.fs, t, c.e);
        // Set after the work, so that only the close below is counted.
        c.fs.m_pChanged = &changed;
        c.fs.m_bCloseUnsynced = true;
        EXPECT_TRUE(Ok(c.fs.CloseFile(1, c.e.code, c.e.text), c.e));
        // The list is declared after the connection and so is destroyed before it; the pointer
        // must be cleared while the list still lives.
        c.fs.m_pChanged = nullptr;
        c.fs.m_bCloseUnsynced = false;
        // The two counters together prove that the close was counted once, and on one side only.
        EXPECT_EQ(changed.nLargeCloses, k.large ? 1 : 0);
        EXPECT_EQ(changed.nSmallCloses, k.large ? 0 : 1);
    }
}

TEST(WinFileSysFiles, ReadWritePositionsAndLengths) {
    Tree t;
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.OpenFile(1, u"/f", kKrOpenReadWrite | kKrOpenCreateAlways, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.WriteBuf(1, "hello world", 11, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.WriteBuf(1, "", 0, c.e.code, c.e.text), c.e));
    LONGLONG pos = -1;
    ASSERT_TRUE(c.fs.GetFilePosn(1, pos, c.e.code, c.e.text));
    EXPECT_EQ(pos, 11) << "a write of 0 bytes leaves the position";
    ASSERT_TRUE(Ok(c.fs.SetFilePosn(1, 6, c.e.code, c.e.text), c.e));
    // Overwrites bytes 6 to 10 of the 11, so the length stays and only "world" changes.
    ASSERT_TRUE(Ok(c.fs.WriteBuf(1, "WORLD", 5, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.SetFilePosn(1, 0, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ReadAll(c.fs, 1, c.e), "hello WORLD");
    // Starts at 9 so that the 0 expected below has to be set by the call. ReadAll has left the
    // position at the end, where a read succeeds with nothing.
    DWORD got = 9;
    char b[4];
    ASSERT_TRUE(Ok(c.fs.ReadBuf(1, b, sizeof b, got, c.e.code, c.e.text), c.e));
    EXPECT_EQ(got, 0u) << "at the end of the file";
    // The position stands at 11 and the file is cut to 5 bytes; it must then be 5, not left beyond
    // the new end.
    ASSERT_TRUE(Ok(c.fs.SetFileLength(1, 5, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(c.fs.GetFilePosn(1, pos, c.e.code, c.e.text));
    EXPECT_EQ(pos, 5);
    ASSERT_TRUE(Ok(c.fs.SetFilePosn(1, 0, c.e.code, c.e.text), c.e));
    CStringA crc;
    // Asks for 100 bytes where 5 are left: the count says how many went into the checksum, which
    // is that of "hello" alone.
    ASSERT_TRUE(Ok(c.fs.ReadBufCrc(1, crc, 100, got, c.e.code, c.e.text), c.e));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(crc.GetString()), std::string(NerMd5Hex("hello", 5).GetString()));
    ASSERT_TRUE(Ok(c.fs.ReadBufCrc(1, crc, 100, got, c.e.code, c.e.text), c.e));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(std::string(crc.GetString()), "d41d8cd98f00b204e9800998ecf8427e")
        << "MD5 of nothing, lower case";
    NerFileInfo info;
    ASSERT_TRUE(Ok(c.fs.GetInfoByHandle(1, info, c.e.code, c.e.text), c.e));
    EXPECT_EQ(info.m_nSize, 5);
    ASSERT_TRUE(Ok(c.fs.CloseFile(1, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("f"), "hello");
    // Closing is the forgiving call; writing to the same unknown number, or asking about it, has
    // to fail.
    EXPECT_TRUE(Ok(c.fs.CloseFile(99, c.e.code, c.e.text), c.e)) << "a number never opened closes";
    EXPECT_FALSE(c.fs.WriteBuf(99, "x", 1, c.e.code, c.e.text));
    EXPECT_FALSE(c.fs.GetInfoByHandle(99, info, c.e.code, c.e.text));
    EXPECT_EQ(c.e.Text().rfind("Cannot get information by handle local file '", 0), 0u) << c.e.Text();
}

// A file written on in runs has the disk start on each megabyte as the run reaches it, so that
// the sync before its rename finds little left; a jump starts a run anew, a run shorter than a
// megabyte is left to the sync, and reading starts nothing. The bytes are those written.
TEST(WinFileSysFiles, WritesStartTheDiskOnEachMegabyteOfARun) {
    constexpr off64_t K = 1024, M = 1024 * 1024;
    struct Write {
        off64_t at; // -1: at the file's position
        off64_t length;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        // The write-backs expected, as start and length, in the order they are asked for. Nine
        // blocks of 256 KiB give one after the fourth and one after the eighth, and the ninth is
        // left over. In the jump case the 768 KiB at 0 start nothing; the run at 4 MiB reaches 768
        // + 512 = 1280 KiB and is started as one piece.
        std::vector<std::pair<off64_t, off64_t>> started;
    } cases[] = {
        {"blocks of 256 KiB", std::vector<Write>(9, {-1, 256 * K}), {{0, M}, {M, M}}},
        {"one large write", {{-1, 3 * M + 100}}, {{0, 3 * M + 100}}},
        {"less than a megabyte", {{-1, 900 * K}, {-1, 100 * K}}, {}},
        {"a jump starts a run", {{-1, 768 * K}, {4 * M, 768 * K}, {-1, 512 * K}}, {{4 * M, M + 256 * K}}},
        {"in place, backwards", {{M, M}, {0, M}}, {{M, M}, {0, M}}},
    };
    // Long enough for the farthest write, which ends at 4 MiB + 1280 KiB, that is 5 MiB + 256 KiB.
    std::string bytes(5 * M + 512 * K, '\0');
    // Each byte is one or two above the one before it, modulo 256, so a lost byte or a stretch
    // left as zeros shows in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) >> 7);
    WriteBacks& all = WriteBacks::Get();
    KrSetWriteBackHookForTesting(&WriteBacks::Note);
    for (const Case& k : cases) {
        // The list outlives the cases, so the notes of the case before have to go first.
        all.seen.clear();
        Tree t;
        Connected c(t);
        ASSERT_TRUE(
            Ok(c.fs.OpenFile(2, u"/big", kKrOpenWrite | kKrOpenCreateAlways, c.e.code, c.e.text), c.e));
        std::string expected;
        for (const Write& w : k.writes) {
            // Data for offset at is taken from the same offset of the pattern, which makes the
            // expected file a plain cut-out of it. For that the real position must be known also
            // where the row says -1.
            LONGLONG at = w.at;
            if (at < 0)
                ASSERT_TRUE(c.fs.GetFilePosn(2, at, c.e.code, c.e.text));
            else
                ASSERT_TRUE(Ok(c.fs.SetFilePosn(2, at, c.e.code, c.e.text), c.e));
            ASSERT_TRUE(Ok(
                c.fs.WriteBuf(2, bytes.data() + at, static_cast<DWORD>(w.length), c.e.code, c.e.text), c.e));
            // A write after a jump leaves a gap that reads as zeros, as between 768 KiB and 4 MiB
            // in the jump case; resize fills the expected text the same way.
            if (expected.size() < static_cast<size_t>(at + w.length))
                expected.resize(static_cast<size_t>(at + w.length), '\0');
            expected.replace(static_cast<size_t>(at), static_cast<size_t>(w.length), bytes,
                             static_cast<size_t>(at), static_cast<size_t>(w.length));
        }
        struct stat st {};
        ASSERT_EQ(::stat(t.Path("big").c_str(), &st), 0);
        ASSERT_TRUE(Ok(c.fs.CloseFile(2, c.e.code, c.e.text), c.e));
        std::vector<std::tuple<ino_t, off64_t, off64_t>> wanted;
        for (const auto& [from, length] : k.started)
            wanted.emplace_back(st.st_ino, from, length);
        // Compared after the close, so a write-back started by the close for the rest of a run
        // would show here as one too many.
        EXPECT_EQ(all.seen, wanted) << k.name;
        EXPECT_TRUE(t.Read("big") == expected) << k.name << ": the file holds other bytes";

        all.seen.clear();
        ASSERT_TRUE(Ok(c.fs.OpenFile(3, u"/big", kKrOpenRead | kKrOpenExisting, c.e.code, c.e.text), c.e));
        // One byte longer than the file, so that the count shows the read stopping at the file's
        // end and not at the buffer's.
        std::string back(expected.size() + 1, '\0');
        DWORD got = 0;
        ASSERT_TRUE(
            Ok(c.fs.ReadBuf(3, back.data(), static_cast<DWORD>(back.size()), got, c.e.code, c.e.text), c.e));
        EXPECT_EQ(got, expected.size()) << k.name;
        ASSERT_TRUE(Ok(c.fs.CloseFile(3, c.e.code, c.e.text), c.e));
        EXPECT_TRUE(all.seen.empty()) << k.name << ": a read started a write-back";
    }
    // Later tests in the same process must not go on adding to the list.
    KrSetWriteBackHookForTesting(nullptr);
}

TEST(WinFileSysFiles, OpeningTheSameNumberTwiceClosesTheFirst) {
    Tree t;
    t.File("a", "AAA");
    t.File("b", "BBB");
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.OpenFile(5, u"/a", kKrOpenRead, c.e.code, c.e.text), c.e));
    // Handle 5 is still open on "/a" here. After this, reads, mode and path under the number all
    // have to be those of "/b", with the position at its start.
    ASSERT_TRUE(Ok(c.fs.OpenFile(5, u"/b", kKrOpenRead, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ReadAll(c.fs, 5, c.e), "BBB");
    DWORD mode = 0;
    CStringW rel;
    ASSERT_TRUE(c.fs.GetFileModePath(5, mode, rel, c.e.code, c.e.text));
    EXPECT_EQ(mode, kKrOpenRead);
    EXPECT_EQ(S(rel), "/b");
    EXPECT_TRUE(Ok(c.fs.CloseFile(5, c.e.code, c.e.text), c.e));
}

TEST(WinFileSysFiles, APipeOrFolderUnderAFilesNameIsNoFileToOpen) {
    Tree t;
    ASSERT_EQ(::mkfifo(t.Path("pipe").c_str(), 0644), 0);
    t.Folder("dir");
    Connected c(t);
    // Without a writer an ordinary open of the pipe would wait for ever.
    EXPECT_FALSE(c.fs.OpenFile(1, u"/pipe", kKrOpenRead, c.e.code, c.e.text));
    EXPECT_EQ(c.e.Text(), "cannot open file '" + t.Path("pipe") + "': not a regular file");
    // A download opens the file by another call than OpenFile, and it too must refuse the pipe at
    // once instead of waiting for a writer.
    EXPECT_FALSE(c.fs.OpenDownload(u"/pipe", 0, c.e.code, c.e.text));
    EXPECT_FALSE(c.fs.OpenFile(1, u"/dir", kKrOpenRead, c.e.code, c.e.text));
}

TEST(WinFileSysFiles, UploadAndDownload) {
    Tree t;
    // 100003 bytes are 24 buffers of 4096 and 1699 more, so the loop below also has to carry a
    // last chunk that does not fill the buffer, and "end" shows that it arrived.
    t.File("src", std::string(100000, 'a') + "end");
    ::chmod(t.Path("src").c_str(), 0600);
    // A time well in the past, so that the one reported for the transfer can only be the file's
    // own.
    struct timespec times[2] = {{1300000000, 0}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.Path("src").c_str(), times, 0), 0);
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.OpenDownload(u"/src", 100003, c.e.code, c.e.text), c.e));
    EXPECT_EQ(c.fs.m_TransferInfo.m_nSize, 100003);
    EXPECT_EQ(c.fs.m_TransferInfo.m_nModTime, 1300000000u);
    // A file system serves one transfer at a time: the upload goes to a second one.
    Connected up(t);
    ASSERT_TRUE(Ok(up.fs.OpenUpload(u"/dst", 100003, up.e.code, up.e.text), up.e));
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        ASSERT_TRUE(Ok(c.fs.DownloadBuf(buffer, sizeof buffer, got, c.e.code, c.e.text), c.e));
        // Zero bytes from a successful call mark the end of the download; an error has already
        // ended the test in the line above.
        if (got == 0)
            break;
        ASSERT_TRUE(Ok(up.fs.UploadBuf(buffer, got, up.e.code, up.e.text), up.e));
    }
    // Both ends count for themselves, and both are read before the close.
    EXPECT_EQ(c.fs.m_nTransferDone, 100003);
    EXPECT_EQ(up.fs.m_nTransferDone, 100003);
    EXPECT_EQ(up.sink.m_progress.back(), 100003) << "the sink saw every byte";
    ASSERT_TRUE(Ok(c.fs.CloseDownload(true, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(up.fs.CloseUpload(true, up.e.code, up.e.text), up.e));
    EXPECT_EQ(t.Read("dst"), t.Read("src"));
    EXPECT_FALSE(c.fs.OpenDownload(u"/none", 0, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
    EXPECT_EQ(c.e.Text().rfind("Cannot open local file '" + t.Path("none") + "' for read: ", 0), 0u);
}

TEST(WinFileSysFiles, AnUploadIsWrittenBesideItsTargetAndPutInPlaceOnCommit) {
    Tree t;
    t.File("dst", "old content");
    ::chmod(t.Path("dst").c_str(), 0640);
    // An entry for a named user cannot be expressed in the mode, so keeping 640 alone would lose
    // it. Its right to read is no wider than the group's, so the mode shown by stat stays 640.
    ASSERT_EQ(localtest::Tool({"setfacl", "-m", "u:nobody:r", t.Path("dst")}).exitCode, 0);
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.OpenUpload(u"/dst", 3, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.UploadBuf("new", 3, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("dst"), "old content") << "the target keeps its content while the upload runs";
    const std::string listing = ToolOut({"ls", "-A", t.Path()});
    ASSERT_EQ(listing.rfind(".krtmp-", 0), 0u) << listing;
    // The check above makes sure that the first line of the listing is the temporary file; its
    // name runs up to the line break.
    const std::string temp = listing.substr(0, listing.find('\n'));
    EXPECT_EQ(ToolOut({"stat", "-c", "%a", t.Path(temp)}), "600") << "nobody else reads it half-written";
    // Only this call changes the target: the finished temporary takes its name, together with the
    // old file's mode and ACL.
    ASSERT_TRUE(Ok(c.fs.CloseUpload(true, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("dst"), "new");
    EXPECT_EQ(ToolOut({"ls", "-A", t.Path()}), "dst");
    EXPECT_EQ(ToolOut({"stat", "-c", "%a", t.Path("dst")}), "640") << "the replaced file's mode stays";
    EXPECT_NE(ToolOut({"getfacl", "-cp", t.Path("dst")}).find("user:nobody:r--"), std::string::npos)
        << "and so does its ACL";
}

TEST(WinFileSysFiles, AnUploadThatIsNotCommittedLeavesTheOldFileAndNoTemporary) {
    Tree t;
    t.File("dst", "old");
    t.File("other", "other");
    using End = std::function<void(WinFileSys&, Err&)>;
    // The ways an upload can end without a commit. The second opens another upload on the same
    // connection, which has to drop the first; that one is then dropped by the destructor in its
    // turn. The last does nothing itself and leaves all to the destructor.
    const std::pair<const char*, End> ends[] = {
        {"closed without commit",
         [](WinFileSys& fs, Err& e) { EXPECT_TRUE(fs.CloseUpload(false, e.code, e.text)); }},
        {"a new upload",
         [](WinFileSys& fs, Err& e) { EXPECT_TRUE(Ok(fs.OpenUpload(u"/other", 0, e.code, e.text), e)); }},
        {"disconnected", [](WinFileSys& fs, Err&) { fs.Disconnect(); }},
        {"destroyed", [](WinFileSys&, Err&) {}},
    };
    for (const auto& [what, end] : ends) {
        SCOPED_TRACE(what);
        {
            // Lives in an inner block, so that the connection is destroyed before the tree is
            // looked at.
            Connected c(t);
            // Announces 100 bytes, of which only 10 are sent before the end.
            ASSERT_TRUE(Ok(c.fs.OpenUpload(u"/dst", 100, c.e.code, c.e.text), c.e));
            ASSERT_TRUE(Ok(c.fs.UploadBuf("half of it", 10, c.e.code, c.e.text), c.e));
            end(c.fs, c.e);
        }
        EXPECT_EQ(t.Read("dst"), "old");
        EXPECT_EQ(t.Read("other"), "other") << "the new upload was never committed either";
        EXPECT_EQ(ToolOut({"ls", "-A", t.Path()}), "dst\nother") << "no temporary file is left";
    }
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.OpenUpload(u"/new", 5, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.UploadBuf("12345", 5, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(c.fs.CloseUpload(false, c.e.code, c.e.text));
    EXPECT_FALSE(t.Exists("new")) << "an abandoned new file never appears";
}

TEST(WinFileSysFiles, AnUploadGoesOnIntoItsTemporaryAfterSleepAndWake) {
    Tree t;
    t.File("dst", "old");
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.OpenUpload(u"/dst", 6, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.UploadBuf("abc", 3, c.e.code, c.e.text), c.e));
    // Sleep falls between the two halves of the data. On waking, the upload has to find its
    // temporary again and go on at byte 3; starting anew or cutting it would leave "def" in place
    // of "abcdef".
    ASSERT_TRUE(Ok(c.fs.SetSleepMode(true, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.SetSleepMode(false, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.UploadBuf("def", 3, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("dst"), "old") << "waking never reopens the target itself";
    ASSERT_TRUE(Ok(c.fs.CloseUpload(true, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("dst"), "abcdef");
}

TEST(WinFileSysFiles, AnUploadReplacesALinkAndNeverWritesThroughIt) {
    Tree t;
    t.File("target", "kept");
    t.Link("link", t.Path("target"));
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.OpenUpload(u"/link", 3, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.UploadBuf("new", 3, c.e.code, c.e.text), c.e));
    // The commit puts the new file under the link's own name, so the link disappears and the file
    // it pointed to is not touched.
    ASSERT_TRUE(Ok(c.fs.CloseUpload(true, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("target"), "kept");
    // stat does not follow links unless told to, so this proves that the link itself is gone;
    // reading through the name could not tell the difference.
    EXPECT_EQ(ToolOut({"stat", "-c", "%F", t.Path("link")}), "regular file");
    EXPECT_EQ(t.Read("link"), "new");
}

TEST(WinFileSysFiles, ANewUploadGetsTheFolderOptionsPermissions) {
    Tree t;
    Connected c(t);
    c.fs.m_Opts.nFilePerms = 0x80000000u | 0604;
    ASSERT_TRUE(Ok(c.fs.OpenUpload(u"/made", 1, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.UploadBuf("x", 1, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.CloseUpload(true, c.e.code, c.e.text), c.e));
    // umask can only be read by setting it, so it is set to some value and put back at once. The
    // expected mode depends on it: 0604 stays 604 under 022, but becomes 600 under 027.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    char expect[8];
    std::snprintf(expect, sizeof expect, "%o", 0604 & ~mask);
    EXPECT_EQ(ToolOut({"stat", "-c", "%a", t.Path("made")}), expect);
}

TEST(WinFileSysFiles, SetFileLengthByNameCreatesZeroFilledFiles) {
    Tree t;
    t.File("old", std::string(4096, 'z'));
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.SetFileLengthByName(u"/new", 10000, 0x01, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("new"), std::string(10000, '\0'));
    // stat counts blocks, here taken as 512 bytes each: 10000 bytes need at least 20 of them, and
    // a file with a hole would have fewer.
    EXPECT_GE(std::stoll(ToolOut({"stat", "-c", "%b", t.Path("new")})) * 512, 10000)
        << "the blocks are reserved, and hold zeros";
    ASSERT_TRUE(Ok(c.fs.SetFileLengthByName(u"/old", 100, 0, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("old"), std::string(100, 'z'));
    // Grows the file again right after the cut from 4096 to 100: bytes 100 to 199 once held 'z'
    // and must now read as zeros.
    ASSERT_TRUE(Ok(c.fs.SetFileLengthByName(u"/old", 200, 0x01, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("old"), std::string(100, 'z') + std::string(100, '\0'));
    // The folder is missing, not just the file; the call creates files but no folders, and answers
    // with 17 as for a missing file.
    EXPECT_FALSE(c.fs.SetFileLengthByName(u"/no/such", 1, 0, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
}

TEST(WinFileSysFiles, SleepAndWakeKeepEveryPosition) {
    Tree t;
    t.File("a", "0123456789");
    t.File("b", "abcdefghij");
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.OpenFile(1, u"/a", kKrOpenRead, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.OpenFile(2, u"/b", kKrOpenReadWrite | kKrOpenExisting, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.SetFilePosn(1, 3, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.SetFilePosn(2, 7, c.e.code, c.e.text), c.e));
    // Taken while both files are open and compared while asleep, which shows the descriptors
    // really given up and not just a flag set.
    const int before = OpenDescriptors();
    ASSERT_TRUE(Ok(c.fs.SetSleepMode(true, c.e.code, c.e.text), c.e));
    EXPECT_TRUE(c.fs.m_bSleeping);
    EXPECT_EQ(OpenDescriptors(), before - 2) << "both files are closed while asleep";
    ASSERT_TRUE(Ok(c.fs.SetSleepMode(false, c.e.code, c.e.text), c.e));
    EXPECT_FALSE(c.fs.m_bSleeping);
    // Goes on at position 3 without a new SetFilePosn, so the position must have been kept through
    // the sleep.
    EXPECT_EQ(ReadAll(c.fs, 1, c.e), "3456789");
    // Written at position 7, over "hij": the seven bytes before it stay and the length is still
    // 10.
    ASSERT_TRUE(Ok(c.fs.WriteBuf(2, "XYZ", 3, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.CloseFile(2, c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("b"), "abcdefgXYZ") << "the wake did not truncate or move the write";
    // A file deleted while the file system slept cannot be woken.
    ASSERT_TRUE(Ok(c.fs.SetSleepMode(true, c.e.code, c.e.text), c.e));
    ASSERT_EQ(::unlink(t.Path("a").c_str()), 0);
    // Handle 2 was closed above, so the deleted file of handle 1 is the only one the wake has to
    // reopen.
    EXPECT_FALSE(c.fs.SetSleepMode(false, c.e.code, c.e.text));
    EXPECT_EQ(c.e.Text().rfind("Cannot open file on wakeup " + t.Path("a") + ": ", 0), 0u) << c.e.Text();
    EXPECT_TRUE(c.fs.m_bSleeping) << "the sleep flag keeps its value";
}

TEST(WinFileSysFiles, UnlockedReadingOpensTheFileAnewForEveryRead) {
    Tree t;
    t.File("f", "first version");
    Connected c(t);
    c.fs.m_bUnlockedRead = true;
    ASSERT_TRUE(Ok(c.fs.OpenFile(1, u"/f", kKrOpenRead, c.e.code, c.e.text), c.e));
    char buf[6];
    DWORD got = 0;
    ASSERT_TRUE(Ok(c.fs.ReadBuf(1, buf, 6, got, c.e.code, c.e.text), c.e));
    EXPECT_EQ(std::string(buf, got), "first ");
    // Another program replaces the file between two reads: no descriptor held it.
    t.File("f.new", "other content!");
    // The rename gives the name to another file. A descriptor kept from the first read would still
    // deliver "versio" from the old one; opening by name delivers bytes 6 to 11 of the new one.
    ASSERT_EQ(::rename(t.Path("f.new").c_str(), t.Path("f").c_str()), 0);
    ASSERT_TRUE(Ok(c.fs.ReadBuf(1, buf, 6, got, c.e.code, c.e.text), c.e));
    EXPECT_EQ(std::string(buf, got), "conten") << "the new file at the remembered position";
    ASSERT_TRUE(Ok(c.fs.CloseFile(1, c.e.code, c.e.text), c.e));
    ::unlink(t.Path("f").c_str());
    // The flag for unlocked reading is still on here, so this shows that it does not get in the
    // way of a handle opened for writing.
    ASSERT_TRUE(Ok(c.fs.OpenFile(2, u"/g", kKrOpenWrite | kKrOpenCreateAlways, c.e.code, c.e.text), c.e))
        << "writes keep their descriptor";
    ASSERT_TRUE(Ok(c.fs.WriteBuf(2, "w", 1, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.CloseFile(2, c.e.code, c.e.text), c.e));
}

TEST(WinFileSysFiles, CopyInsideTheFileSystem) {
    Tree t;
    t.File("src", "data");
    ::chmod(t.Path("src").c_str(), 06755);
    t.File("dst", "old");
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.CopyFileFs(u"/src", u"/dst", c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("dst"), "data");
    EXPECT_EQ(t.Read("src"), "data");
    EXPECT_EQ(ToolOut({"stat", "-c", "%a", t.Path("dst")}), "755") << "a copy never carries the set-id bits";
    // The copy carries the source's modification time, compared here in whole seconds.
    EXPECT_EQ(ToolOut({"stat", "-c", "%Y", t.Path("dst")}), ToolOut({"stat", "-c", "%Y", t.Path("src")}));
    EXPECT_EQ(ToolOut({"ls", "-A", t.Path()}), "dst\nsrc") << "no temporary file is left";
    EXPECT_FALSE(c.fs.CopyFileFs(u"/none", u"/x", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
}

TEST(WinFileSysFiles, CopyInsideReportsProgressAndAStopKeepsTheOldFile) {
    Tree t;
    // Three MiB, so that a copy in steps of one MiB still has work left when the first report asks
    // it to stop.
    t.File("src", std::string(3 << 20, 'x'));
    t.File("dst", "old");
    Connected c(t);
    c.sink.m_stopAfterProgress = 0; // the first report of progress asks to stop
    EXPECT_FALSE(c.fs.CopyFileFs(u"/src", u"/dst", c.e.code, c.e.text));
    // A stop comes back as a failed call with a code of its own and the sink's text, and the
    // caller can tell it from a missing file, which gives 17.
    EXPECT_EQ(c.e.code, 13u);
    EXPECT_EQ(c.e.Text(), "stopped by test");
    EXPECT_EQ(t.Read("dst"), "old");
    EXPECT_EQ(ToolOut({"ls", "-A", t.Path()}), "dst\nsrc") << "the partial copy is gone";
    // Exactly one report: the copy asked nothing more of the sink once it was told to stop.
    ASSERT_EQ(c.sink.m_progress.size(), 1u);
    EXPECT_TRUE(c.sink.m_progress[0] == (1 << 20) || c.sink.m_progress[0] == (3 << 20))
        << "a step of one MiB, or the whole file where the volume clones it";
}

TEST(WinFileSysFiles, AsAnOrdinaryUserAReadOnlyFileIsRefused) {
    LOCALTEST_REQUIRE_ROOT("the ordinary user's view needs files owned by another user");
    Tree t;
    t.File("mine", "x");
    t.File("theirs", "y");
    ASSERT_EQ(::chown(t.Path("mine").c_str(), 65534, 65534), 0);
    ::chmod(t.Path("theirs").c_str(), 0600);
    // Inside, each failed step returns its own number and 0 stands for success, so the one check
    // after the call shows which step went wrong. Codes 1 and 2 also cover a refusal with another
    // error than 7.
    const int code = AsNobody([&] {
        Connected c(t);
        if (c.fs.OpenFile(1, u"/theirs", kKrOpenRead, c.e.code, c.e.text) || c.e.code != 7)
            return 1;
        if (c.fs.OpenFile(1, u"/new", kKrOpenWrite | kKrOpenCreateAlways, c.e.code, c.e.text) ||
            c.e.code != 7)
            return 2;
        // The counterpart to the refusals: a file the user owns opens for writing in the same
        // folder where creating a new one was just refused.
        if (!c.fs.OpenFile(1, u"/mine", kKrOpenWrite | kKrOpenExisting, c.e.code, c.e.text))
            return 3;
        return c.fs.CloseFile(1, c.e.code, c.e.text) ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
}

TEST(WinFileSysFiles, AsAnOrdinaryUserAnUploadOverAFileItCannotWriteIsRefused) {
    LOCALTEST_REQUIRE_ROOT("the ordinary user's view needs files owned by another user");
    Tree t;
    ::chmod(t.Path().c_str(), 0777); // the folder would let it rename over the file
    t.File("theirs", "theirs");
    ::chmod(t.Path("theirs").c_str(), 0644);
    // An upload writes a new file and renames it, for which the folder's permission is enough. The
    // target's own permission therefore has to be asked for separately, and already at OpenUpload,
    // before any data is sent. Here 1 means that the upload was let in or failed with another
    // code, 2 that the message was another.
    const int code = AsNobody([&] {
        Connected c(t);
        if (c.fs.OpenUpload(u"/theirs", 1, c.e.code, c.e.text) || c.e.code != 7)
            return 1;
        return c.e.Text().rfind("cannot open file '", 0) == 0 ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(t.Read("theirs"), "theirs");
    // The refusal must not leave a temporary file behind either.
    EXPECT_EQ(ToolOut({"ls", "-A", t.Path()}), "theirs");
}
