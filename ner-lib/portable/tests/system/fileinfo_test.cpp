/*
 * Checks how local files, folders and links are described, listed and changed, comparing the
 * library's answers with literal tables and with direct system calls such as lstat and statx.
 * Tests that need a real tree build it in their own TempFolder, call a function that returns
 * success and fills an eErr kind and an sErr text, then compare both the result and the error
 * outputs. The conversion tests need no disk: they run attribute words through tables of input and
 * expected output. Two of them use a fixture that routes assertion reports into one global list,
 * so a test can demand that a bad input is reported and a good one is not. Listing results are
 * sorted before comparison because the order in which a folder is read is not fixed.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::U;

// Turns library text into bytes that gtest can stream in a failure message. The length is passed
// along, so the std::string does not end at the first zero byte.
std::string A(const CStringW& s) {
    CStringA a = NerPathToNative(s);
    return std::string(a.GetString(), a.GetLength());
}

// Takes the place of the shared class of the same name within this namespace: it fixes the
// folder's name prefix and adds makers for files, folders and links. Names given to the makers are
// relative to the temporary folder.
class TempFolder : public testutil::TempFolder {
public:
    TempFolder() : testutil::TempFolder("kr-fileinfo") {}
    const std::string& Root() const { return Path(); }
    using testutil::TempFolder::Path;
    using testutil::TempFolder::W;
    // Truncates a file that already exists. Binary mode and the std::string overload write the
    // bytes as they are, zero bytes included; the default argument gives a file of size 0.
    void File(const std::string& name, const std::string& bytes = "") const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // The umask can take bits away from 0755, so a test that compares a folder's mode has to set
    // it with chmod afterwards.
    void Folder(const std::string& name) const { ::mkdir(Path(name).c_str(), 0755); }
    // The target is stored as given: a relative one is resolved from the link's own folder, and it
    // need not exist. A failing ASSERT_EQ here returns from this helper only; the calling test
    // goes on, marked as failed.
    void Link(const std::string& target, const std::string& name) const {
        ASSERT_EQ(::symlink(target.c_str(), Path(name).c_str()), 0);
    }
};

// Uses lstat, so a link gives its own mode and not its target's. The mask 07777 keeps the set-ID
// and sticky bits, and the failure value lies outside that mask, so it cannot be mistaken for a
// mode.
unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

// The count includes "." and ".." and the descriptor that opendir itself holds while reading, so
// the number alone means little. Compare two calls: the extra entries are the same in both and
// cancel out.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Sorts so that results can be compared with a fixed list. GetNext moves pos forward, which is why
// the loop has no step of its own. Duplicates are kept, and the test that lists a folder twice
// relies on that.
std::vector<std::u16string> Names(const CNerList<NerFileInfo>& list) {
    std::vector<std::u16string> names;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        names.push_back(U(list.GetNext(pos).m_sName));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::u16string> Texts(const CNerList<CStringW>& list) {
    std::vector<std::u16string> texts;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        texts.push_back(U(list.GetNext(pos)));
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Gives the address of the first item with this name, or null when there is none. The list has to
// stay alive while the result is in use.
const NerFileInfo* Find(const CNerList<NerFileInfo>& list, const char16_t* name) {
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const NerFileInfo& info = list.GetNext(pos);
        if (info.m_sName == name)
            return &info;
    }
    return nullptr;
}

// Holds its own copies of the strings, so a report can be looked at after the hook has returned.
struct Report {
    std::string file;
    std::u16string expr;
};
// Global because the hook is a plain function pointer and cannot carry state of its own. The
// fixture below empties it before each of its tests.
std::vector<Report> g_reports;

// Building a std::u16string from a null pointer is undefined, so a report without an expression is
// stored with an empty one.
int CatchReport(const char* file, int, int, const char16_t* expr, int) {
    g_reports.push_back({file, expr ? expr : u""});
    return 1;
}

// Clears the list before the hook goes in, so reports of an earlier test are not counted. gtest
// runs TearDown even when an ASSERT ends the test body early, so the hook does not stay installed
// for later tests.
class FileInfoReports : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NerSetAssertHook(&CatchReport);
    }
    void TearDown() override { NerSetAssertHook(nullptr); }
};

// The size check has to come first: with a longer tail the subtraction would wrap around to a huge
// position and compare would throw.
bool EndsWith(const std::u16string& s, const std::u16string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
// Needs no size check, because compare cuts the count down to the length of s: a text shorter than
// head simply compares as different.
bool StartsWith(const std::u16string& s, const std::u16string& head) {
    return s.compare(0, head.size(), head) == 0;
}

// --- the record ---------------------------------------------------------------------------------

TEST(FileInfoRecord, ClearGivesTheDefaultsAndCopiesCarryEveryField) {
    // The values set here differ from the defaults, so a field that a copy leaves out shows up as
    // a difference. The numbers 5 to 10 are distinct, so two swapped fields show as well.
    NerFileInfo info;
    info.m_sName = u"a";
    info.m_bFolder = info.m_bLink = info.m_bFile = true;
    info.m_bValid = false;
    info.m_nCkType = 3;
    info.m_nNodeKind = kNerNodeDevice;
    info.m_nAttrs = 0x21;
    info.m_nModTime = 5;
    info.m_nCreTime = 6;
    info.m_nVolFlags = 7;
    info.m_nSize = 8;
    info.m_nValue1 = 9;
    info.m_nValue2 = 10;
    info.m_sCkSumA = "ab";
    info.m_sDisplay = u"d";
    info.m_sComment = u"c";
    info.m_sError = u"e";

    NerFileInfo copy(info);
    EXPECT_TRUE(copy == info);
    NerFileInfo assigned;
    assigned = info;
    EXPECT_TRUE(assigned == info);

    info.Clear();
    // Ties Clear to the constructor. The lines after it pin the values themselves, because this
    // comparison would also pass if both shared the same wrong default.
    EXPECT_TRUE(info == NerFileInfo());
    EXPECT_TRUE(info.m_sName.IsEmpty() && info.m_sCkSumA.IsEmpty() && info.m_sError.IsEmpty());
    EXPECT_FALSE(info.m_bFolder || info.m_bLink || info.m_bFile);
    EXPECT_TRUE(info.m_bValid);
    // A cleared record has size -1 and not 0, which keeps it apart from the record of an empty
    // file.
    EXPECT_EQ(info.m_nSize, -1);
    EXPECT_EQ(info.m_nAttrs, 0u);
    EXPECT_EQ(info.m_nModTime + info.m_nCreTime + info.m_nVolFlags + info.m_nCkType, 0u);
    EXPECT_EQ(info.m_nNodeKind, kNerNodePlain);
    // Takes the filled copy and changes the node kind alone, so the inequality can only come from
    // that field taking part in the comparison.
    NerFileInfo otherKind(copy);
    otherKind.m_nNodeKind = kNerNodeMountRoot;
    EXPECT_FALSE(otherKind == copy);
    EXPECT_EQ(info.m_nValue1 + info.m_nValue2, 0u);
    EXPECT_FALSE(copy == info);
}

// A record can be folder and link at once, which is how a link to a folder is described;
// IsFolderNotLink is there to tell the two apart. SetIsFile has to drop both flags, or the record
// would claim several kinds.
TEST(FileInfoRecord, KindHelpers) {
    NerFileInfo info;
    info.m_bFolder = true;
    EXPECT_TRUE(info.IsFolderNotLink());
    info.m_bLink = true;
    EXPECT_FALSE(info.IsFolderNotLink());
    info.SetIsFile();
    EXPECT_FALSE(info.m_bFolder || info.m_bLink);
    EXPECT_TRUE(info.m_bFile);
    EXPECT_FALSE(info.IsFolderNotLink());
}

// --- attribute conversions --------------------------------------------------------------------

TEST_F(FileInfoReports, AttributesFromWindows) {
    // The conversion keeps the low bits within 0x20A7 and adds a high flag for each of the lowest
    // three: 0x1 gives 0x10000000, 0x2 gives 0x40000000 and 0x4 gives 0x20000000. So 0x27 keeps
    // all its bits and gains 0x70000000, while 0x20A0 passes unchanged.
    const struct {
        DWORD in, out;
    } cases[] = {
        {0x0, 0x0},
        {0x1, 0x1 | 0x10000000},
        {0x2, 0x2 | 0x40000000},
        {0x4, 0x4 | 0x20000000},
        {0x20 | 0x80 | 0x2000, 0x20A0},
        {0x10 | 0x400 | 0x800 | 0x40, 0x0}, // directory, reparse point, compressed, device dropped
        {0x27, 0x27 | 0x70000000},
    };
    for (const auto& c : cases) {
        // The function converts its argument in place, and the table is const, so each case works
        // on a copy.
        DWORD w = c.in;
        NerAttrsFromWindows(w);
        EXPECT_EQ(w, c.out) << std::hex << c.in;
    }
    EXPECT_TRUE(g_reports.empty());

    // A word that already has a high flag is not plain Windows input: it is still converted, but
    // reported once. Low bits 0x3 give the flags 0x10000000 and 0x40000000, together 0x50000000.
    DWORD high = 0x10000003;
    NerAttrsFromWindows(high);
    EXPECT_EQ(high, 0x3u | 0x50000000u);
    // ASSERT and not EXPECT, since the next line reads element 0 and an empty list must end the
    // test first.
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].file, "ner-file");
}

TEST(FileInfoAttributes, ToWindowsAndFromTheRecord) {
    // High flags turn back into their low bits, and other low bits pass through the mask 0x20A7.
    // The mode case shows that a Unix word skips the mask: 0644 is 0x1A4, which masked would leave
    // 0xA4, yet 0 is expected. In the last case 0x2 comes from the high flag 0x40000000, not from
    // the low 0x27.
    const struct {
        DWORD word, win;
    } cases[] = {
        {0x10000000, 0x1},
        {0x40000000, 0x2},
        {0x20000000, 0x4},
        {0x20A7, 0x20A7},
        {0x20A7 | 0x10000000, 0x20A7},
        {0x100 | 0x20, 0x20},                  // only the carried bits come back
        {0x80000000 | 0644, 0x0},              // a Unix mode has no Windows bits
        {0x80000000 | 0x40000000 | 0x27, 0x2}, // nor do its low bits count as Windows ones
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerAttrsToWindows(c.word), c.win) << std::hex << c.word;

    NerFileInfo info;
    // A record without any attribute gives 0x80, the Windows value for a normal file, instead of
    // 0.
    EXPECT_EQ(NerFileInfoToWindowsAttrs(info), 0x80u);
    // The mode word adds no Windows bits, so the results show the record's flags alone: a folder
    // gives 0x10, and being a link as well adds 0x400.
    info.m_nAttrs = 0x80000000 | 0755;
    info.m_bFolder = true;
    EXPECT_EQ(NerFileInfoToWindowsAttrs(info), 0x10u);
    info.m_bLink = true;
    EXPECT_EQ(NerFileInfoToWindowsAttrs(info), 0x410u);
    // Attributes and kind are combined: the read-only flag gives 0x1 and the link 0x400, together
    // 0x401.
    info.m_nAttrs = 0x10000000;
    info.m_bFolder = false;
    EXPECT_EQ(NerFileInfoToWindowsAttrs(info), 0x401u);
}

TEST_F(FileInfoReports, UnixModeForm) {
    // The set-user-ID bit survives, because the permission part kept is 07777 and not 0777. The
    // top bit marks the word as a Unix mode.
    DWORD w = 04755;
    NerAttrsMakeUnixMode(w);
    EXPECT_EQ(w, 0x80000000u | 04755u);
    w = 0100644; // a whole st_mode: the type bits go
    NerAttrsMakeUnixMode(w);
    EXPECT_EQ(w, 0x80000000u | 0644u);
    EXPECT_TRUE(g_reports.empty());
    // Converting a word that is already marked leaves it as it is but counts as a misuse, so
    // exactly one report is expected. The check above makes sure that the earlier conversions were
    // silent.
    w = 0x80000000u | 0600u;
    NerAttrsMakeUnixMode(w);
    EXPECT_EQ(w, 0x80000000u | 0600u);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].file, "ner-file");

    // Words without a mode fall back to 0644, or to 0444 when the high read-only flag is set. The
    // low bit 0x1 leaves the mode at 0644, though NerAttrsIsReadOnly answers true for it. For Unix
    // words the write bits decide: 04511 and 0444 have none and are read-only, 0640 has the
    // owner's and is not.
    const struct {
        DWORD word, mode;
        bool readOnly;
    } cases[] = {
        {0x0, 0644, false},
        {0x20, 0644, false},
        {0x10000000, 0444, true}, // readable by all, writable by nobody
        {0x1, 0644, true},
        {0x80000000 | 0640, 0640, false},
        {0x80000000 | 04511, 04511, true},
        {0x80000000 | 0444, 0444, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NerAttrsToUnixMode(c.word), c.mode) << std::hex << c.word;
        EXPECT_EQ(NerAttrsIsReadOnly(c.word), c.readOnly) << std::hex << c.word;
    }
}

TEST(FileInfoAttributes, Text) {
    // All ones must be recognised before anything else, as that word also has the top bit that
    // marks a mode. With all false only the three high flags are named and a mode gives no text.
    // The order of the names is fixed and not that of the bits: 0x2000 (NoIdx) comes before 0x1000
    // (Offline). Modes print in octal without a leading zero.
    const struct {
        DWORD word;
        bool all;
        const char16_t* text;
    } cases[] = {
        {0xFFFFFFFF, false, u"-(invalid)-"},
        {0xFFFFFFFF, true, u"-(invalid)-"},
        {0x0, true, u""},
        {0x10000000 | 0x40000000, false, u"ReadOnly,Hidden"},
        {0x70000000, false, u"ReadOnly,Hidden,System"},
        {0x20 | 0x800, true, u"Archive,Compr"},
        {0x20 | 0x800, false, u""},
        {0x20 | 0x40 | 0x100 | 0x200 | 0x800 | 0x4000 | 0x2000 | 0x1000, true,
         u"Archive,Dev,Temp,Sparse,Compr,Encr,NoIdx,Offline"},
        {0x10000000 | 0x20, true, u"ReadOnly,Archive"},
        {0x80000000 | 0644, true, u"644"},
        {0x80000000 | 0644, false, u""},
        {0x80000000 | 04755, true, u"4755"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U(NerAttributesToText(c.word, c.all)), std::u16string(c.text)) << std::hex << c.word;
}

TEST(FileInfoFill, FromWindowsData) {
    // File times count steps of 100 nanoseconds, so one second is 10000000 steps. Taking off the
    // epoch and dividing has to give back 1000000000 and 999999999 seconds; the two differ so that
    // swapped times would show.
    const uint64_t t1 = kNerFileTimeEpoch + 1000000000ull * 10000000ull;
    const uint64_t t2 = kNerFileTimeEpoch + 999999999ull * 10000000ull;
    // The size passed in is 42 each time, but a plain folder must come out with 0. A link keeps
    // the 42 even when it points to a folder, and a word with neither 0x10 nor 0x400 means a file.
    const struct {
        DWORD attrs;
        bool folder, link, file;
        LONGLONG size;
    } cases[] = {
        {0x400 | 0x10, true, true, false, 42}, {0x400, false, true, true, 42}, {0x10, true, false, false, 0},
        {0x20, false, false, true, 42},        {0x0, false, false, true, 42},
    };
    for (const auto& c : cases) {
        NerFileInfo info;
        // Set beforehand so that the check at the end of the loop can see whether the fill wiped
        // the checksum or left it alone.
        info.m_nCkType = 1;
        info.m_sCkSumA = "abc";
        NerFillFileInfo(c.attrs | 0x2, 42, t1, t2, false, info);
        EXPECT_EQ(info.m_bFolder, c.folder) << c.attrs;
        EXPECT_EQ(info.m_bLink, c.link) << c.attrs;
        EXPECT_EQ(info.m_bFile, c.file) << c.attrs;
        EXPECT_EQ(info.m_nSize, c.size) << c.attrs;
        // The extra 0x2 gives every case the hidden flag in both forms, hence 0x40000002. Folder
        // and link bits live on only as bools: 0x410 adds nothing here, while 0x20 gives
        // 0x40000022.
        EXPECT_EQ(info.m_nAttrs, 0x40000002u | (c.attrs & 0x20A7u)) << c.attrs;
        EXPECT_EQ(info.m_nModTime, 1000000000u);
        EXPECT_EQ(info.m_nCreTime, 999999999u);
        // Only a plain folder loses its checksum.
        const bool plainFolder = c.folder && !c.link;
        EXPECT_EQ(info.m_sCkSumA.IsEmpty(), plainFolder) << c.attrs;
    }
    NerFileInfo info;
    // The size needs more than 32 bits: 21474836487 would come back as 7 if the upper half were
    // lost. Times of 0 lie before the Unix epoch and must give 0 instead of wrapping around.
    NerFillFileInfo(0x20, (5ull << 32) + 7, 0, 0, false, info);
    EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>((5ull << 32) + 7));
    EXPECT_EQ(info.m_nModTime, 0u);
    EXPECT_EQ(info.m_nCreTime, 0u);
}

// --- information of local items -------------------------------------------------------------

// The birth time of a file as its file system's clock stamped it; 0 where it keeps none.
int64_t BirthOf(const std::string& path) {
    struct statx st;
    // statx can succeed without delivering a birth time, so the returned mask has to be checked
    // before the field is read. A link is not followed.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_BTIME) == 0)
        return 0;
    return st.stx_btime.tv_sec;
}

TEST(FileInfoLocal, FolderFileAndLinks) {
    TempFolder tmp;
    // Files made just before and just after the one looked at bound its birth time by the file
    // system's own clock, which can run a second ahead of time().
    tmp.File("made-before");
    tmp.Folder("dir");
    ::chmod(tmp.Path("dir").c_str(), 0750);
    tmp.File("file", "hello");
    ::chmod(tmp.Path("file").c_str(), 0640);
    // The first entry is the access time and the second the modification time. They differ, so
    // code that read the wrong one would return 1500000000.
    const struct timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.Path("file").c_str(), times, 0), 0);
    tmp.Link("file", "tofile");
    tmp.Link(tmp.Path("dir"), "todir");
    tmp.Link("missing", "dangling");
    tmp.File("made-after");

    NerFileInfo info;
    // The record is reused from here on. A successful call must reset what was in it, and it
    // leaves the name empty, as the caller already knows the path.
    info.m_sName = u"stale";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetFileInfo(tmp.W("dir"), info, eErr, sErr)) << A(sErr);
    EXPECT_TRUE(info.m_sName.IsEmpty());
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_FALSE(info.m_bLink || info.m_bFile);
    // A folder reports 0 whatever size its file system gives for the directory itself.
    EXPECT_EQ(info.m_nSize, 0);
    EXPECT_EQ(info.m_nAttrs, 0x80000000u | 0750u);
    EXPECT_NE(info.m_nModTime, 0u);

    ASSERT_TRUE(NerGetFileInfo(tmp.W("file"), info, eErr, sErr)) << A(sErr);
    EXPECT_TRUE(info.m_bFile);
    EXPECT_FALSE(info.m_bFolder || info.m_bLink);
    EXPECT_EQ(info.m_nSize, 5);
    EXPECT_EQ(info.m_nAttrs, 0x80000000u | 0640u);
    EXPECT_EQ(info.m_nModTime, 1600000000u);
    EXPECT_TRUE(info.m_bValid);
    // The birth time when the file system keeps one: the file was made by this test.
    if (info.m_nCreTime != 0) {
        EXPECT_GE(info.m_nCreTime, static_cast<DWORD>(BirthOf(tmp.Path("made-before"))));
        EXPECT_LE(info.m_nCreTime, static_cast<DWORD>(BirthOf(tmp.Path("made-after"))));
    }

    // The link flag describes the item itself, while folder or file describes its target. A
    // dangling link is still found, and with no folder behind it counts as a file.
    const struct {
        const char* name;
        bool folder;
    } links[] = {{"tofile", false}, {"todir", true}, {"dangling", false}};
    for (const auto& l : links) {
        ASSERT_TRUE(NerGetFileInfo(tmp.W(l.name), info, eErr, sErr)) << l.name;
        EXPECT_TRUE(info.m_bLink) << l.name;
        EXPECT_EQ(info.m_bFolder, l.folder) << l.name;
        EXPECT_EQ(info.m_bFile, !l.folder) << l.name;
        EXPECT_EQ(info.m_nAttrs & 0x80000000u, 0x80000000u) << l.name;
        // The link itself, not what it points to.
        EXPECT_NE(info.m_nModTime, 1600000000u) << l.name;
    }
}

// What a local item is beyond file, folder and link: a device, the top of a mounted file
// system, or neither; a link to either is a link like any other.
TEST(FileInfoLocal, NodeKinds) {
    TempFolder tmp;
    tmp.Folder("dir");
    tmp.File("file", "x");
    tmp.Link("/dev/null", "todevice");
    tmp.Link("/proc", "tomount");
    struct statfs proc {};
    // Some environments have a /proc folder without the real file system mounted on it. The type
    // check makes the test skip that case instead of failing there.
    const bool bProcMounted = ::statfs("/proc", &proc) == 0 && proc.f_type == PROC_SUPER_MAGIC;
    const struct {
        std::string path;
        BYTE kind;
    } cases[] = {
        {"/dev/null", kNerNodeDevice},         {"/proc", kNerNodeMountRoot},
        {tmp.Path("dir"), kNerNodePlain},      {tmp.Path("file"), kNerNodePlain},
        {tmp.Path("todevice"), kNerNodePlain}, {tmp.Path("tomount"), kNerNodePlain},
    };
    for (const auto& c : cases) {
        if (c.path == "/proc" && !bProcMounted)
            continue;
        NerFileInfo info;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerGetFileInfo(NerPathFromNative(c.path.c_str()), info, eErr, sErr)) << c.path;
        // Cast to int because a BYTE would be printed as a character in a failure message.
        EXPECT_EQ(static_cast<int>(info.m_nNodeKind), static_cast<int>(c.kind)) << c.path;
    }
    // A folder's listing says the same of its items.
    CNerList<NerFileInfo> items;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerReadFolder(CStringW(u"/dev"), items, eErr, sErr)) << A(sErr);
    // Without this flag the loop would pass without checking anything if the listing lacked the
    // item.
    bool bNull = false;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        if (item.m_sName == u"null") {
            bNull = true;
            EXPECT_EQ(static_cast<int>(item.m_nNodeKind), static_cast<int>(kNerNodeDevice));
        }
    }
    EXPECT_TRUE(bNull);
}

TEST(FileInfoLocal, Failures) {
    TempFolder tmp;
    tmp.File("file");
    NerFileInfo info;
    info.m_sName = u"stale";
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerGetFileInfo(tmp.W("missing"), info, eErr, sErr));
    EXPECT_TRUE(StartsWith(U(sErr), u"NerGetFileInfo: ")) << A(sErr);
    // The number in the text is the Win32 code, while eErr holds the library's own kind, here 17.
    // The two are separate numberings, so a test has to compare each with its own value.
    EXPECT_TRUE(EndsWith(U(sErr), u" (error 2)")) << A(sErr);
    EXPECT_EQ(eErr, 17u);
    // A failed call also resets the record, so the stale name set above must be gone.
    EXPECT_TRUE(info == NerFileInfo());

    // A relative path is turned down with its own text: no function name in front, no system error
    // number behind, and a different kind.
    EXPECT_FALSE(NerGetFileInfo(CStringW(u"relative/path"), info, eErr, sErr));
    EXPECT_EQ(U(sErr), u"not absolute file path: relative/path");
    EXPECT_EQ(eErr, 6u);

    // A file used as a folder.
    EXPECT_FALSE(NerGetFileInfo(tmp.W("file/x"), info, eErr, sErr));
    EXPECT_TRUE(StartsWith(U(sErr), u"NerGetFileInfo: ")) << A(sErr);
}

TEST(FileInfoLocal, Predicates) {
    TempFolder tmp;
    tmp.Folder("dir");
    tmp.File("file");
    tmp.Link("file", "tofile");
    tmp.Link("dir", "todir");
    // NerIsFile looks through a link, whereas NerIsFolderOrLink accepts a link whatever it points
    // to. A link to a file therefore answers yes to both, so the two are not opposites.
    const struct {
        const char* name;
        bool exists, isFile, isFolderOrLink;
    } cases[] = {
        {"dir", true, false, true},   {"file", true, true, false},      {"tofile", true, true, true},
        {"todir", true, false, true}, {"missing", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NerPathExists(tmp.W(c.name)), c.exists) << c.name;
        EXPECT_EQ(NerIsFile(tmp.W(c.name)), c.isFile) << c.name;
        EXPECT_EQ(NerIsFolderOrLink(tmp.W(c.name)), c.isFolderOrLink) << c.name;
    }
}

TEST(FileInfoLocal, ModTimeAndSize) {
    TempFolder tmp;
    tmp.File("file", std::string(70000, 'x'));
    tmp.Folder("dir");
    // UTIME_OMIT leaves the access time alone; only the modification time is set.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.Path("file").c_str(), times, 0), 0);
    // Opening a pipe for reading normally waits until someone opens it for writing, so a size
    // query that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(tmp.Path("fifo").c_str(), 0600), 0);

    DWORD eErr = 0;
    CStringW sErr;
    DWORD t = 7;
    ASSERT_TRUE(NerGetFileModTime(tmp.W("file"), t, eErr, sErr));
    EXPECT_EQ(t, 1234567890u);
    // Starts from a value other than 0, so that the check after the failure proves the output was
    // really written. The size checks below use the same trick.
    t = 7;
    EXPECT_FALSE(NerGetFileModTime(tmp.W("missing"), t, eErr, sErr));
    EXPECT_EQ(t, 0u);

    ULONGLONG size = 7;
    ASSERT_TRUE(NerGetFileSize(tmp.W("file"), size, eErr, sErr)) << A(sErr);
    EXPECT_EQ(size, 70000u);
    ASSERT_TRUE(NerGetFileSize(tmp.W("dir"), size, eErr, sErr)) << A(sErr);
    EXPECT_EQ(size, 0u);
    // A pipe without a writer answers at once.
    ASSERT_TRUE(NerGetFileSize(tmp.W("fifo"), size, eErr, sErr)) << A(sErr);
    EXPECT_EQ(size, 0u);

    size = 7;
    EXPECT_FALSE(NerGetFileSize(tmp.W("missing"), size, eErr, sErr));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(eErr, 17u);
    const std::u16string head = u"Cannot open size of " + U(tmp.W("missing")) + u": ";
    EXPECT_TRUE(StartsWith(U(sErr), head)) << A(sErr);
    EXPECT_TRUE(EndsWith(U(sErr), u" (error 2)")) << A(sErr);
}

// --- folder listings ----------------------------------------------------------------------------

TEST(FileInfoListing, ReadFolderDescribesEveryItem) {
    TempFolder tmp;
    tmp.Folder("dir");
    tmp.File("a.txt", "abc");
    tmp.File("noext");
    tmp.Link("a.txt", "link");
    tmp.Link("dir", "dirlink");
    // A name that is not UTF-8 comes back under a name that reopens it.
    tmp.File("bad\xff\xfe");

    CNerList<NerFileInfo> list;
    DWORD eErr = 0;
    CStringW sErr;
    // Compared with the count after the listing, to prove that the folder stream was closed again.
    const int before = OpenDescriptors();
    ASSERT_TRUE(NerReadFolder(tmp.W(), list, eErr, sErr)) << A(sErr);
    EXPECT_EQ(OpenDescriptors(), before);
    // The six are dir, a.txt, noext, link, dirlink and the name that is not UTF-8; "." and ".."
    // are left out.
    ASSERT_EQ(list.GetCount(), 6u);
    EXPECT_EQ(Find(list, u"."), nullptr);
    EXPECT_EQ(Find(list, u".."), nullptr);

    const NerFileInfo* a = Find(list, u"a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->m_bFile && !a->m_bLink && !a->m_bFolder);
    EXPECT_EQ(a->m_nSize, 3);
    const NerFileInfo* dir = Find(list, u"dir");
    ASSERT_NE(dir, nullptr);
    EXPECT_TRUE(dir->IsFolderNotLink());
    EXPECT_EQ(dir->m_nSize, 0);
    const NerFileInfo* link = Find(list, u"link");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->m_bLink && link->m_bFile && !link->m_bFolder);
    const NerFileInfo* dirlink = Find(list, u"dirlink");
    ASSERT_NE(dirlink, nullptr);
    EXPECT_TRUE(dirlink->m_bLink && dirlink->m_bFolder && !dirlink->m_bFile);

    // Each byte that is not valid UTF-8 becomes one lone low surrogate, 0xDC00 plus the byte: 0xFF
    // gives DCFF and 0xFE gives DCFE. The call below shows that the way back yields the same
    // bytes, since the file is found again.
    const NerFileInfo* bad = Find(list, u"bad\xDCFF\xDCFE");
    ASSERT_NE(bad, nullptr);
    NerFileInfo again;
    ASSERT_TRUE(NerGetFileInfo(tmp.W() + u"/" + bad->m_sName, again, eErr, sErr)) << A(sErr);
    EXPECT_TRUE(again.m_bFile);

    // The same folder with a trailing "/" lists the same items, and a list is appended to.
    ASSERT_TRUE(NerReadFolder(tmp.W() + u"/", list, eErr, sErr)) << A(sErr);
    ASSERT_EQ(list.GetCount(), 12u);
    // Six old items plus six new ones. Once sorted, equal names stand side by side, so a name
    // listed only once would break a pair.
    std::vector<std::u16string> names = Names(list);
    for (size_t i = 0; i < names.size(); i += 2)
        EXPECT_EQ(names[i], names[i + 1]);
}

TEST(FileInfoListing, EmptyFolderAndRoot) {
    TempFolder tmp;
    tmp.Folder("empty");
    CNerList<NerFileInfo> list;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerReadFolder(tmp.W("empty"), list, eErr, sErr)) << A(sErr);
    EXPECT_TRUE(list.IsEmpty());

    CNerList<NerFileInfo> root, empty;
    ASSERT_TRUE(NerReadFolder(CStringW(u"/"), root, eErr, sErr)) << A(sErr);
    // An empty path is read as the root folder, hence the same names as for "/".
    ASSERT_TRUE(NerReadFolder(CStringW(), empty, eErr, sErr)) << A(sErr);
    EXPECT_FALSE(root.IsEmpty());
    EXPECT_EQ(Names(root), Names(empty));
}

TEST(FileInfoListing, FailuresAreNotEmptyFolders) {
    TempFolder tmp;
    tmp.File("file");
    // A folder that is not there gives 3 at either depth, unlike NerGetFileInfo, whose text ends
    // in 2 for a missing item. A file in place of the folder gives 267.
    const struct {
        CStringW folder;
        DWORD win32;
    } cases[] = {
        {tmp.W("missing"), 3},
        {tmp.W("missing/deeper"), 3},
        {tmp.W("file"), 267},
    };
    for (const auto& c : cases) {
        const std::string digits = std::to_string(c.win32);
        // The digits are plain ASCII, so widening them one by one gives the right UTF-16 text.
        const std::u16string tail = u" (error " + std::u16string(digits.begin(), digits.end()) + u")";
        // Runs each case through both listing functions, so that they cannot drift apart in their
        // errors. Either one must leave the list empty on failure.
        for (int ex = 0; ex < 2; ++ex) {
            DWORD eErr = 0;
            CStringW sErr;
            bool ok;
            if (ex) {
                CNerList<CStringW> names;
                ok = NerReadFolderEx(c.folder, CStringW(), true, true, false, names, eErr, sErr);
                EXPECT_TRUE(names.IsEmpty());
            } else {
                CNerList<NerFileInfo> list;
                ok = NerReadFolder(c.folder, list, eErr, sErr);
                EXPECT_TRUE(list.IsEmpty());
            }
            EXPECT_FALSE(ok) << A(c.folder);
            EXPECT_EQ(eErr, NerWin32ErrorKind(c.win32)) << A(c.folder);
            EXPECT_TRUE(EndsWith(U(sErr), tail)) << A(sErr);
        }
    }
    CNerList<NerFileInfo> list;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerReadFolder(tmp.W("missing"), list, eErr, sErr));
    // Code 3 falls into the same kind, 17, as code 2 does for a missing file.
    EXPECT_EQ(eErr, 17u);
    EXPECT_FALSE(NerReadFolder(CStringW(u"relative"), list, eErr, sErr));
    EXPECT_EQ(U(sErr), u"not absolute file path: relative");
}

TEST(FileInfoListing, ReadFolderExMasksKindsAndFullPaths) {
    TempFolder tmp;
    tmp.Folder("sub");
    tmp.Folder("sub.d");
    tmp.File("a.txt");
    tmp.File("b.TXT");
    tmp.File("report");
    tmp.File("report.log");
    tmp.Link("sub", "sublink");
    tmp.Link("a.txt", "alink");

    // An empty mask and "*.*" both take every name, with or without a dot. Links are sorted by
    // what they point to, so alink appears with the files and sublink with the folders. Matching
    // respects case, which keeps b.TXT out of "*.txt". Asking for neither kind, or matching
    // nothing, is a success with an empty list.
    const struct {
        const char16_t* mask;
        bool files, folders;
        std::vector<std::u16string> names;
    } cases[] = {
        {u"",
         true,
         true,
         {u"a.txt", u"alink", u"b.TXT", u"report", u"report.log", u"sub", u"sub.d", u"sublink"}},
        {u"*.*",
         true,
         true,
         {u"a.txt", u"alink", u"b.TXT", u"report", u"report.log", u"sub", u"sub.d", u"sublink"}},
        {u"*", true, false, {u"a.txt", u"alink", u"b.TXT", u"report", u"report.log"}},
        {u"*", false, true, {u"sub", u"sub.d", u"sublink"}},
        {u"*", false, false, {}},
        {u"*.txt", true, true, {u"a.txt"}},
        {u"report.*", true, true, {u"report", u"report.log"}},
        {u"?.*", true, false, {u"a.txt", u"b.TXT"}},
        {u"sub*", true, true, {u"sub", u"sub.d", u"sublink"}},
        {u"*.none", true, true, {}},
    };
    for (const auto& c : cases) {
        CNerList<CStringW> list;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerReadFolderEx(tmp.W(), CStringW(c.mask), c.files, c.folders, false, list, eErr, sErr))
            << A(sErr);
        EXPECT_EQ(Texts(list), c.names) << A(CStringW(c.mask));
    }

    // Asks for full paths with and without a trailing "/" on the folder: both must give the same
    // path, with no doubled separator.
    for (const char* folder : {"", "/"}) {
        CNerList<CStringW> list;
        DWORD eErr = 0;
        CStringW sErr;
        const CStringW base = tmp.W() + CStringW(NerPathFromNative(folder));
        ASSERT_TRUE(NerReadFolderEx(base, CStringW(u"*.txt"), true, true, true, list, eErr, sErr));
        EXPECT_EQ(Texts(list), std::vector<std::u16string>{U(tmp.W("a.txt"))}) << folder;
    }
}

TEST(FileInfoListing, MaskMatching) {
    // A mask has to cover the whole name, so "*.b" fails on "a.b.c". A closing ".*" may match
    // nothing at all, but "abcd" still fails on "abc.*". A "?" takes a whole character, so a
    // surrogate pair counts as one. For "*sip*" the matcher has to go back: the first "si" in
    // "mississippi" is followed by "s", and only the second leads to "sip".
    const struct {
        const char16_t* name;
        const char16_t* mask;
        bool match;
    } cases[] = {
        {u"abc", u"", true},
        {u"abc", u"*", true},
        {u"abc", u"*.*", true},
        {u".hidden", u"*.*", true},
        {u"abc", u"a?c", true},
        {u"ac", u"a?c", false},
        {u"abc", u"ABC", false},
        {u"a.b.c", u"*.c", true},
        {u"a.b.c", u"*.b", false},
        {u"abc", u"abc.*", true},
        {u"abc.d", u"abc.*", true},
        {u"abcd", u"abc.*", false},
        {u"aXbXc", u"a*b*c", true},
        {u"aXbX", u"a*b*c", false},
        {u"\xD83D\xDE00", u"?", true},
        {u"x\xD83D\xDE00y", u"x?y", true},
        {u"", u"?", false},
        {u"", u"*", true},
        {u"mississippi", u"*sip*", true},
        {u"mississippi", u"*sis*ppi", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerMatchFolderMask(CStringW(c.name), CStringW(c.mask)), c.match)
            << A(CStringW(c.name)) << " " << A(CStringW(c.mask));
}

TEST(FileInfoListing, FileNameSuffix) {
    // The wanted name is made valid as a whole and then compared with the end of the item's name:
    // "dir/a:b" becomes "dir_a_b", which is longer than "a_b" and so cannot be its ending. An
    // empty name matches every item, and case counts.
    const struct {
        const char16_t* item;
        const char16_t* name;
        bool match;
    } cases[] = {
        {u"report.txt", u"report.txt", true},
        {u"old-report.txt", u"report.txt", true},
        {u"report.txt", u"old-report.txt", false},
        {u"a:b", u"a_b", true}, // both made valid the same way
        {u"a_b", u"dir/a:b", false},
        {u"dir_a_b", u"dir/a:b", true},
        {u"Report.txt", u"report.txt", false},
        {u"x", u"", true},
    };
    for (const auto& c : cases) {
        NerFileInfo item;
        item.m_sName = c.item;
        EXPECT_EQ(NerMatchFileNameSuffix(item, CStringW(c.name)), c.match) << A(CStringW(c.item));
    }
}

TEST(FileInfoListing, FindHandleClosesTheStream) {
    TempFolder tmp;
    const int before = OpenDescriptors();
    {
        CNerFindHandle find(::opendir(tmp.Root().c_str()));
        ASSERT_TRUE(find.IsValid());
        // The second stream is opened while the first is still held, so the count stays at one
        // extra only if Attach closes the old one.
        find.Attach(::opendir(tmp.Root().c_str()));
        EXPECT_EQ(OpenDescriptors(), before + 1);
        // Release closes the stream here; it does not hand it over to the caller.
        find.Release();
        EXPECT_FALSE(find.IsValid());
        EXPECT_EQ(OpenDescriptors(), before);
        // Attached once more and then left alone, so that the end of the block tests the
        // destructor.
        find.Attach(::opendir(tmp.Root().c_str()));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// --- changing attributes ------------------------------------------------------------------------

TEST(FileInfoAttributesOnDisk, SetFileAttributes) {
    TempFolder tmp;
    tmp.File("file");
    const std::string file = tmp.Path("file");
    // A Unix word sets the mode exactly as given. Read-only, as high flag or as 0x1, takes away
    // all write bits: 0664 becomes 0444. Any other word only makes sure that the owner can write:
    // 0464 gains 0200 and becomes 0664, while 0640 already has that bit and stays.
    const struct {
        unsigned before;
        DWORD word;
        unsigned after;
    } cases[] = {
        {0644, 0x80000000 | 0600, 0600},
        {0644, 0x80000000 | 04755, 04755},
        {0664, 0x10000000, 0444},
        {0664, 0x1, 0444},
        {0444, 0x20, 0644},
        {0640, 0x20, 0640},
        {0464, 0x20, 0664},
        {0444, 0x40000000, 0644},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NerSetFileAttributes(tmp.W("file"), c.word, eErr, sErr)) << A(sErr);
        EXPECT_EQ(ModeOf(file), c.after) << std::oct << c.before << " " << std::hex << c.word;
    }

    // A link has no mode of its own, and what it points to stays as it is.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    tmp.Link("file", "link");
    DWORD eErr = 0;
    CStringW sErr;
    // The call on a link succeeds without changing anything, so success does not mean that a mode
    // was set.
    EXPECT_TRUE(NerSetFileAttributes(tmp.W("link"), 0x80000000 | 0777, eErr, sErr)) << A(sErr);
    EXPECT_EQ(ModeOf(file), 0640u);

    EXPECT_FALSE(NerSetFileAttributes(tmp.W("missing"), 0x80000000 | 0600, eErr, sErr));
    EXPECT_EQ(eErr, 17u);
    EXPECT_TRUE(EndsWith(U(sErr), u" (error 2)")) << A(sErr);

    // A change the system refuses is a failure, not a success.
    EXPECT_FALSE(NerSetFileAttributes(CStringW(u"/proc/self/stat"), 0x80000000 | 0600, eErr, sErr));
    EXPECT_TRUE(StartsWith(U(sErr), u"Cannot set attributes of /proc/self/stat: ")) << A(sErr);
}

TEST(FileInfoAttributesOnDisk, MakeWritable) {
    TempFolder tmp;
    tmp.File("file");
    const std::string file = tmp.Path("file");
    // Only the owner's write bit, 0200, is added: 0444 becomes 0644, and 0000 becomes 0200 without
    // gaining read access. A file that already has the bit keeps its mode.
    const struct {
        unsigned before, after;
    } cases[] = {{0444, 0644}, {0400, 0600}, {0640, 0640}, {0000, 0200}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NerMakeWritable(tmp.W("file"), eErr, sErr)) << A(sErr);
        EXPECT_EQ(ModeOf(file), c.after) << std::oct << c.before;
    }
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerMakeWritable(tmp.W("missing"), eErr, sErr));
    // The attributes are read before they are set, so a missing file fails in that first step and
    // the text carries the name of the reading function.
    EXPECT_TRUE(StartsWith(U(sErr), u"NerGetFileInfo: ")) << A(sErr);

    // /proc/self/stat is read-only for its owner and refuses every change.
    EXPECT_FALSE(NerMakeWritable(CStringW(u"/proc/self/stat"), eErr, sErr));
    EXPECT_TRUE(StartsWith(U(sErr), u"making file writable: Cannot set attributes of ")) << A(sErr);
}

} // namespace
