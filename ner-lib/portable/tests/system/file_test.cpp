/*
 * Checks the file classes and whole-file helpers against real files in a temporary folder, reading
 * results back by other means so that a class does not vouch for itself. Many tests compare the
 * full error text as well as the kind in eErr, which differs from the system number inside the
 * text. A write without append collects its content in a temporary file and puts it under the name
 * at a successful close, so the order of write, close and check matters throughout. Process-wide
 * settings such as the umask and the file size limit are put back by the tests that change them.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portable/system/ner-file.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/fileops_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::A;
using testutil::U;

// Widens byte by byte without decoding, so it fits only ASCII text such as the expected messages
// and the temporary paths in them.
std::u16string U(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

using testutil::ReadAll;
using testutil::WriteAll;

class TempFolder : public testutil::TempFolder {
public:
    TempFolder() : testutil::TempFolder("kr-file") {}
};

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so it
// only means something when compared with another call. It is 0 when the folder cannot be opened.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Caps the size of files this process may write, so that the kernel writes short or refuses;
// restores the limit and the signal on the way out.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit
        // returns an error that the test can look at, so this must come before setrlimit.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; the hard one stays, so that an unprivileged process can
        // raise the limit again.
        struct rlimit r = m_old;
        r.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~FileSizeLimit() { Lift(); }
    void Lift() {
        if (m_lifted)
            return;
        // The flag makes a second call do nothing, since the destructor calls this again after a
        // test has lifted the limit early. The limit goes back before the signal handler, so no
        // write meets the cap while the signal can end the process.
        m_lifted = true;
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Ok() const { return m_ok; }

private:
    struct rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
    bool m_lifted = false;
};

TEST(File, OpenMissingFileForRead) {
    TempFolder tmp;
    CNerFile f;
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW path = tmp.W("missing.txt");
    EXPECT_FALSE(f.OpenRead(path, eErr, sErr));
    EXPECT_EQ(U(sErr), U("cannot open file '" + tmp.Path("missing.txt") +
                         "' for read: No such file or directory (error 2)"));
    EXPECT_EQ(eErr, 17u) << "a missing file is the not-found kind";
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(U(f.GetPath()), U(path)) << "the object keeps the path of the failed open";
}

TEST(File, CloseOfANeverOpenedObjectSucceedsQuietly) {
    CNerFile f;
    // Both start with values that no success would produce, which shows that the close does not
    // touch them.
    DWORD eErr = 99;
    CStringW sErr(u"untouched");
    EXPECT_TRUE(f.Close(eErr, sErr));
    EXPECT_EQ(eErr, 99u);
    EXPECT_EQ(U(sErr), u"untouched");
}

TEST(File, OpenErrorsNameTheOperation) {
    TempFolder tmp;
    ::mkdir(tmp.Path("dir").c_str(), 0755);
    struct Case {
        const char* what;
        std::string text;
        DWORD kind;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*open)(CNerFile&, const CStringW&, DWORD&, CStringW&);
    };
    const Case cases[] = {
        {"read-write on a folder",
         "Cannot open for read/write local file " + tmp.Path("dir") + ": Is a directory (error 5)", 7,
         [](CNerFile& f, const CStringW& p, DWORD& e, CStringW& s) { return f.OpenReadWrite(p, e, s); }},
        {"write on a folder",
         "Cannot open for write local file " + tmp.Path("dir") + ": Is a directory (error 5)", 7,
         [](CNerFile& f, const CStringW& p, DWORD& e, CStringW& s) {
             return f.OpenWrite(p, false, kNerDefaultFileMode, e, s);
         }},
    };
    for (const Case& c : cases) {
        // A new object for each case keeps the path and state of one failed open out of the next.
        CNerFile f;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(c.open(f, tmp.W("dir"), eErr, sErr)) << c.what;
        EXPECT_EQ(U(sErr), U(c.text)) << c.what;
        EXPECT_EQ(eErr, c.kind) << c.what;
    }
    // A missing parent folder.
    CNerFile f;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(f.OpenWrite(tmp.W("no/such.txt"), true, kNerDefaultFileMode, eErr, sErr));
    EXPECT_EQ(U(sErr), U("Cannot open for write local file " + tmp.Path("no/such.txt") +
                         ": No such file or directory (error 2)"));
}

TEST(File, WriteReadPositionLengthAndTime) {
    TempFolder tmp;
    const CStringW path = tmp.W("data.bin");
    DWORD eErr = 0;
    CStringW sErr;
    {
        CNerFile f;
        ASSERT_TRUE(f.OpenWrite(path, false, kNerDefaultFileMode, eErr, sErr)) << U(sErr).size();
        ASSERT_TRUE(f.WriteStringA(CStringA("hello world"), eErr, sErr));
        ASSERT_TRUE(f.Close(eErr, sErr));
        EXPECT_FALSE(f.IsOpen());
    }
    // The time is set after the close, because only the close puts the file under its name, and
    // before the reopening that reads it back.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.Path("data.bin").c_str(), times, 0), 0);

    CNerFile f;
    ASSERT_TRUE(f.OpenReadWrite(path, eErr, sErr));
    ULONGLONG size = 0;
    ASSERT_TRUE(f.GetSize(size, eErr, sErr));
    EXPECT_EQ(size, 11u) << "read-write open keeps the content";
    DWORD modTime = 0;
    ASSERT_TRUE(f.GetModTime(modTime, eErr, sErr));
    EXPECT_EQ(modTime, 1000000000u);

    char buf[16] = {};
    DWORD got = 0;
    // Position 6 of "hello world" leaves 5 bytes, so a read of 16 gives got = 5 and the next one
    // 0. got, not the return value, tells the end of the file.
    ASSERT_TRUE(f.SetPosition(6, eErr, sErr));
    ASSERT_TRUE(f.Read(buf, sizeof buf, got, eErr, sErr));
    EXPECT_EQ(std::string(buf, got), "world") << "a short read is success";
    ASSERT_TRUE(f.Read(buf, sizeof buf, got, eErr, sErr));
    EXPECT_EQ(got, 0u) << "0 bytes at the end is success";

    ASSERT_TRUE(f.SetLength(5, eErr, sErr));
    ASSERT_TRUE(f.GetSize(size, eErr, sErr));
    EXPECT_EQ(size, 5u);
    // The last read left the position at the old end, 11, past the new length of 5, so reading
    // "hello" needs the rewind.
    ASSERT_TRUE(f.Rewind(eErr, sErr));
    ASSERT_TRUE(f.Read(buf, sizeof buf, got, eErr, sErr));
    EXPECT_EQ(std::string(buf, got), "hello");

    // The text carries system error 87 while eErr holds kind 6: the two numbers are separate
    // scales.
    EXPECT_FALSE(f.SetPosition(-1, eErr, sErr));
    EXPECT_EQ(U(sErr), U("Cannot set position of " + tmp.Path("data.bin") + ": Invalid argument (error 87)"));
    EXPECT_EQ(eErr, 6u);
}

TEST(File, AppendTruncateAndCreateMode) {
    TempFolder tmp;
    // A known mask makes the modes below predictable: 022 takes nothing from 0600 or 0644. The
    // mask belongs to the whole process and is restored at the end.
    const mode_t oldMask = ::umask(022);
    DWORD eErr = 0;
    CStringW sErr;
    {
        CNerFile f;
        ASSERT_TRUE(f.OpenWrite(tmp.W("a.txt"), true, kNerUnixModeMarker | 0600, eErr, sErr));
        ASSERT_TRUE(f.WriteStringA(CStringA("one"), eErr, sErr));
        // Reopening closes the first file: no descriptor is left behind.
        const int before = OpenDescriptors();
        // The file exists by now, so the default mode given here does not change its 0600, as the
        // stat below shows.
        ASSERT_TRUE(f.OpenWrite(tmp.W("a.txt"), true, kNerDefaultFileMode, eErr, sErr));
        EXPECT_EQ(OpenDescriptors(), before);
        // No close follows: appended bytes are in the file once the object is destroyed, while a
        // whole-file write left open would be given up.
        ASSERT_TRUE(f.WriteStringA(CStringA("two"), eErr, sErr));
    }
    EXPECT_EQ(ReadAll(tmp.Path("a.txt")), "onetwo");
    struct stat st;
    ASSERT_EQ(::stat(tmp.Path("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the mode word with the marker sets the new file's mode";
    {
        CNerFile f;
        ASSERT_TRUE(f.OpenWrite(tmp.W("a.txt"), false, kNerDefaultFileMode, eErr, sErr));
        ASSERT_TRUE(f.WriteStringA(CStringA("3"), eErr, sErr));
        // Opening b.txt on the same object completes the write of a.txt as a close would;
        // destroying the object instead would have dropped the "3".
        ASSERT_TRUE(f.OpenWrite(tmp.W("b.txt"), false, 0, eErr, sErr));
        ASSERT_TRUE(f.Close(eErr, sErr)); // a whole-file write is only made by its close
    }
    EXPECT_EQ(ReadAll(tmp.Path("a.txt")), "3") << "append false replaces; the new open closed it";
    ASSERT_EQ(::stat(tmp.Path("b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "a word without the marker gives 0644";
    ::umask(oldMask);
}

TEST(File, PathsReachTheKernelAsUtf8) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    // The same name in two encodings: the surrogate pair d83d de00 in the wide path must become
    // the one four-byte sequence F0 9F 98 80, not two sequences of three bytes.
    const std::string name = "\xC3\xA9t\xC3\xA9-\xF0\x9F\x98\x80.txt";
    CStringW path = tmp.W("");
    path += u"\u00e9t\u00e9-\xd83d\xde00.txt";
    ASSERT_TRUE(NerWriteFileFromStringA(path, CStringA("x"), eErr, sErr));
    EXPECT_EQ(ReadAll(tmp.Path(name)), "x");
}

TEST(File, FailuresOfReadAndWrite) {
    TempFolder tmp;
    WriteAll(tmp.Path("r.txt"), "abc");
    DWORD eErr = 0;
    CStringW sErr;
    CNerFile f;
    ASSERT_TRUE(f.OpenRead(tmp.W("r.txt"), eErr, sErr));
    // The file is open, but for reading only. The kernel answers with the same "Bad file
    // descriptor" that the read of the closed object gets further down.
    EXPECT_FALSE(f.WriteStringA(CStringA("x"), eErr, sErr));
    EXPECT_EQ(U(sErr), U("Cannot write local file " + tmp.Path("r.txt") + ": Bad file descriptor (error 6)"));
    ASSERT_TRUE(f.Close(eErr, sErr));
    char buf[4];
    // Starts at 7 so that the check for 0 shows that a failed read clears the count.
    DWORD got = 7;
    EXPECT_FALSE(f.Read(buf, sizeof buf, got, eErr, sErr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(U(sErr), U("reading file " + tmp.Path("r.txt") + ": Bad file descriptor (error 6)"));
    EXPECT_EQ(eErr, 6u);
}

TEST(File, ShortWriteIsAFailureOfKindSix) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    CNerFile f;
    ASSERT_TRUE(f.OpenWrite(tmp.W("short.txt"), false, kNerDefaultFileMode, eErr, sErr));
    // The limit comes after the open, so it only meets the write: of 10 bytes the kernel takes 4,
    // which gives "10 != 4" in the text.
    FileSizeLimit limit(4);
    ASSERT_TRUE(limit.Ok());
    EXPECT_FALSE(f.WriteStringA(CStringA("0123456789"), eErr, sErr));
    // Lifted before the checks, so that anything the process writes to a file from here on is not
    // capped.
    limit.Lift();
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(U(sErr), U("written less than requested for file " + tmp.Path("short.txt") + ": 10 != 4"));
}

// ---- buffered reading ----

struct LineCase {
    const char* name;
    std::string content;
    // The last entry has the flag set and an empty text. A final line without LF still comes with
    // the flag false; the end is told by the call after it.
    std::vector<std::pair<std::string, bool>> lines; // line, end flag
};

// Found by googletest through the type of its argument; it prints the name in place of the raw
// content with its control bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// The row of undecoded bytes gives its lengths, 7 with the LF and 6 without, because a string
// built from the bare literal would stop at the zero byte.
const LineCase kLineCases[] = {
    {"CR LF and a last line without LF", "a\r\nb", {{"a", false}, {"b", false}, {"", true}}},
    {"CR inside a line is dropped", "x\ry\n", {{"xy", false}, {"", true}}},
    {"empty file", "", {{"", true}}},
    {"empty lines", "\n\r\n\n", {{"", false}, {"", false}, {"", false}, {"", true}}},
    {"bytes pass undecoded",
     std::string("\xEF\xBB\xBF\xFF\x00z\n", 7),
     {{std::string("\xEF\xBB\xBF\xFF\x00z", 6), false}, {"", true}}},
};

class FileReadLine : public ::testing::TestWithParam<std::tuple<LineCase, DWORD>> {};

TEST_P(FileReadLine, LinesAndEnd) {
    const LineCase& c = std::get<0>(GetParam());
    TempFolder tmp;
    WriteAll(tmp.Path("lines.txt"), c.content);
    CNerBufferedFile file(std::get<1>(GetParam()));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(file.OpenRead(tmp.W("lines.txt"), eErr, sErr));
    CStringA line;
    for (const auto& [text, endFlag] : c.lines) {
        // Starts as the opposite of the expected flag, so a call that leaves it unset fails the
        // check.
        bool end = !endFlag;
        // The starting room of 2 is smaller than the six-byte line in the table, so that line also
        // tests the growing of the string.
        ASSERT_TRUE(file.ReadLine(line, 2, end, eErr, sErr));
        EXPECT_EQ(A(line), text);
        EXPECT_EQ(end, endFlag);
    }
    // Past the end every call answers the end again.
    bool end = false;
    ASSERT_TRUE(file.ReadLine(line, 2, end, eErr, sErr));
    EXPECT_TRUE(end);
    // The position counts the bytes taken from the file, including the CR and LF that are not part
    // of the lines.
    EXPECT_EQ(file.GetPosition(), c.content.size());
}

// A buffer of 1 is refilled for every byte, 3 puts refills inside lines and between CR and LF, and
// 32768 holds each content whole.
INSTANTIATE_TEST_SUITE_P(Table, FileReadLine,
                         ::testing::Combine(::testing::ValuesIn(kLineCases),
                                            ::testing::Values(1u, 3u, 32768u)),
                         [](const ::testing::TestParamInfo<std::tuple<LineCase, DWORD>>& info) {
                             // Test names may hold only letters, digits and underscores, so "empty
                             // file" with a buffer of 3 becomes "empty_file_buffer3". The buffer
                             // size keeps the names of one content apart.
                             std::string n;
                             for (const char* p = std::get<0>(info.param).name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n + "_buffer" + std::to_string(std::get<1>(info.param));
                         });

TEST(File, LongLinesAreCutAtTheLargestRoom) {
    // From 3 bytes the room doubles up to 786,432 (the next doubling would pass 1,000,000).
    struct Case {
        int initial;
        size_t length;
        size_t kept;
    };
    // From 16384 five doublings reach 524,288, and a sixth would give 1,048,576, over the limit.
    // So 600,000 bytes are cut there, while a line of exactly 524,288 still fits whole.
    const Case cases[] = {
        {3, 800000, 786432},
        {16384, 600000, 524288},
        {16384, 524288, 524288},
        {16384, 20000, 20000},
    };
    TempFolder tmp;
    for (const Case& c : cases) {
        WriteAll(tmp.Path("long.txt"), std::string(c.length, 'b') + "\nnext\n");
        CNerBufferedFile file(32768);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(file.OpenRead(tmp.W("long.txt"), eErr, sErr));
        CStringA line;
        bool end = true;
        ASSERT_TRUE(file.ReadLine(line, c.initial, end, eErr, sErr));
        EXPECT_EQ(static_cast<size_t>(line.GetLength()), c.kept) << c.length;
        EXPECT_EQ(A(line), std::string(c.kept, 'b'));
        // The bytes that found no room must be skipped up to the LF; otherwise this call would
        // return the rest of the long line.
        ASSERT_TRUE(file.ReadLine(line, c.initial, end, eErr, sErr));
        EXPECT_EQ(A(line), "next") << "the next call starts after the cut line's LF";
    }
}

TEST(File, ReadLineLeavesSharedCopiesAlone) {
    TempFolder tmp;
    WriteAll(tmp.Path("two.txt"), "first\nsecond\n");
    CNerBufferedFile file(4);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(file.OpenRead(tmp.W("two.txt"), eErr, sErr));
    CStringA line;
    bool end = false;
    ASSERT_TRUE(file.ReadLine(line, 16, end, eErr, sErr));
    // A copy of a CStringA can share its buffer with the original, so the next ReadLine must not
    // write "second" into the memory that kept still uses.
    const CStringA kept = line;
    ASSERT_TRUE(file.ReadLine(line, 16, end, eErr, sErr));
    EXPECT_EQ(A(kept), "first");
    EXPECT_EQ(A(line), "second");
}

TEST(File, BufferedReadOfAMissingFileAndGetByte) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    CNerBufferedFile file(2);
    EXPECT_FALSE(file.OpenRead(tmp.W("none"), eErr, sErr));
    EXPECT_EQ(U(sErr),
              U("cannot open file '" + tmp.Path("none") + "' for read: No such file or directory (error 2)"));

    WriteAll(tmp.Path("abc"), "abc");
    // The object is used again after its failed open, which must not leave it unusable.
    ASSERT_TRUE(file.OpenRead(tmp.W("abc"), eErr, sErr));
    std::string seen;
    // Five calls for three bytes: i = 0 to 2 give a byte each, 3 and 4 report the end. With a
    // buffer of 2 the third byte needs a second fill.
    for (int i = 0; i < 5; ++i) {
        BYTE b = 0;
        bool end = false;
        ASSERT_TRUE(file.GetByte(b, end, eErr, sErr));
        if (end) {
            EXPECT_GE(i, 3);
            continue;
        }
        seen += static_cast<char>(b);
        // The position follows the bytes handed out, not those read ahead: it is 1 after the first
        // byte even if the buffer was filled with two.
        EXPECT_EQ(file.GetPosition(), static_cast<ULONGLONG>(i + 1));
    }
    EXPECT_EQ(seen, "abc");
}

TEST(File, BufferedWritingFlushesOnClose) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    CNerBufferedFile file(4);
    ASSERT_TRUE(file.OpenWrite(tmp.W("w.txt"), false, kNerDefaultFileMode, eErr, sErr));
    const std::string text = "0123456789";
    for (char c : text)
        ASSERT_TRUE(file.PutByte(static_cast<BYTE>(c), eErr, sErr));
    // Until the close the bytes go to the temporary file that the handle holds.
    const std::string written = "/proc/self/fd/" + std::to_string(file.File().GetHandle());
    // A full buffer is written only when the next byte arrives: the fifth byte sends "0123", the
    // ninth "4567", and "89" is still waiting.
    EXPECT_EQ(ReadAll(written), "01234567") << "two full buffers are written, two bytes wait";
    ASSERT_TRUE(file.Flush(eErr, sErr));
    EXPECT_EQ(ReadAll(written), text);
    // Flush moves the bytes to the temporary file but does not give it the final name; that is
    // left to the close.
    EXPECT_FALSE(std::filesystem::exists(tmp.Path("w.txt")));
    ASSERT_TRUE(file.PutByte('!', eErr, sErr));
    ASSERT_TRUE(file.Close(eErr, sErr));
    EXPECT_EQ(ReadAll(tmp.Path("w.txt")), text + "!");
}

TEST(File, FailedWritesKeepTheBytesWaiting) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    CNerBufferedFile file(4);
    ASSERT_TRUE(file.OpenWrite(tmp.W("full.txt"), false, kNerDefaultFileMode, eErr, sErr));
    // Four bytes fill the buffer exactly and cause no write yet, so the first write falls under
    // the limit set below.
    for (char c : std::string("abcd"))
        ASSERT_TRUE(file.PutByte(static_cast<BYTE>(c), eErr, sErr));
    {
        // With a limit of 0 not even one byte can be written, so the buffer must stay as it is for
        // a later try.
        FileSizeLimit limit(0);
        ASSERT_TRUE(limit.Ok());
        EXPECT_FALSE(file.PutByte('e', eErr, sErr)) << "the full buffer cannot be written";
        EXPECT_EQ(U(sErr),
                  U("Cannot write local file " + tmp.Path("full.txt") + ": File too large (error 223)"));
        EXPECT_FALSE(file.Close(eErr, sErr)) << "a close that cannot write keeps the file open";
    }
    EXPECT_EQ(ReadAll(tmp.Path("full.txt")), "");
    // The limit is gone, so closing again writes the four bytes kept in the buffer. This only
    // works because the failed close left the file open.
    ASSERT_TRUE(file.Close(eErr, sErr));
    EXPECT_EQ(ReadAll(tmp.Path("full.txt")), "abcd") << "the buffer stayed full and the 'e' was not stored";
}

TEST(File, WholeFileHelpers) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerWriteFileFromStringA(tmp.W("whole.txt"), CStringA("0123456789"), eErr, sErr));
    // The second text is shorter than the first on purpose: writing over the old bytes without
    // replacing the file would leave "6789" at the end.
    ASSERT_TRUE(NerWriteFileFromStringA(tmp.W("whole.txt"), CStringA("abcdef"), eErr, sErr));
    EXPECT_EQ(ReadAll(tmp.Path("whole.txt")), "abcdef") << "the old content is replaced";
    CStringA text;
    ASSERT_TRUE(NerReadFileToStringA(tmp.W("whole.txt"), 4, text, eErr, sErr));
    EXPECT_EQ(A(text), "abcd") << "a longer file is cut without error";
    ASSERT_TRUE(NerReadFileToStringA(tmp.W("whole.txt"), 100, text, eErr, sErr));
    EXPECT_EQ(A(text), "abcdef");
    EXPECT_FALSE(NerReadFileToStringA(tmp.W("nothing"), 100, text, eErr, sErr));
    EXPECT_EQ(U(sErr), U("cannot open file '" + tmp.Path("nothing") +
                         "' for read: No such file or directory (error 2)"));
    ::mkdir(tmp.Path("folder").c_str(), 0755);
    // Linux lets a folder be opened for reading and refuses only the read, so the text starts with
    // "cannot read file" and not with "cannot open file".
    EXPECT_FALSE(NerReadFileToStringA(tmp.W("folder"), 100, text, eErr, sErr));
    EXPECT_EQ(U(sErr),
              U("cannot read file: reading file " + tmp.Path("folder") + ": Is a directory (error 5)"));
}

} // namespace

namespace {

// A name that is not UTF-8 reaches the kernel as its own bytes and comes back from a listing
// as a name that opens the same file again.
TEST(File, NamesThatAreNotUtf8) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    // Three ways to break UTF-8: FF occurs in no sequence, C3 is followed by "(" where a
    // continuation byte is due, and ED A0 80 encodes a surrogate.
    const std::string bytes = tmp.Path("bad-\xFF\xC3(-\xED\xA0\x80.txt");
    const CStringW path = NerPathFromNative(bytes.c_str());
    ASSERT_TRUE(NerWriteFileFromStringA(path, CStringA("payload"), eErr, sErr)) << U(sErr).size();
    EXPECT_EQ(ReadAll(bytes), "payload") << "the file has exactly the bytes of its name";

    // Reopened under the name a listing gives back.
    CStringW listed;
    if (DIR* d = ::opendir(tmp.Path("").c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("bad-", 0) == 0)
                listed = NerPathFromNative((tmp.Path("") + e->d_name).c_str());
        ::closedir(d);
    }
    // Converting the same bytes twice must give the same wide path, and the open below shows that
    // this path leads back to the file.
    ASSERT_EQ(U(listed), U(path));
    CNerFile f;
    ASSERT_TRUE(f.OpenRead(listed, eErr, sErr));
    char buf[16];
    DWORD got = 0;
    ASSERT_TRUE(f.Read(buf, sizeof buf, got, eErr, sErr));
    EXPECT_EQ(std::string(buf, got), "payload");
    EXPECT_EQ(U(f.GetPath()), U(path));
}

TEST(File, PathWithAZeroUnitIsRefused) {
    TempFolder tmp;
    WriteAll(tmp.Path("a"), "x");
    // A path cut at the zero unit would name "a", which exists. So a wrong open would succeed here
    // and be noticed, and a wrong write would destroy the "x" checked at the end.
    CStringW path = tmp.W("a");
    path += u'\0';
    path += u"b";
    CNerFile f;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(f.OpenRead(path, eErr, sErr)) << "the kernel would have opened another file";
    EXPECT_FALSE(f.IsOpen());
    EXPECT_NE(U(sErr).find(u"(error 123)"), std::u16string::npos);
    EXPECT_FALSE(f.OpenWrite(path, false, kNerDefaultFileMode, eErr, sErr));
    EXPECT_NE(U(sErr).find(u"(error 123)"), std::u16string::npos);
    EXPECT_EQ(ReadAll(tmp.Path("a")), "x");
}

// ---- whole-file writes ----

// The names in a folder other than the ones given: temporary files left behind.
std::vector<std::string> Others(const std::string& folder, const std::vector<std::string>& known) {
    std::vector<std::string> others;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end())
            others.push_back(name);
    }
    return others;
}

// Until its close a whole-file write leaves the old content under the name, and a write that is
// never closed, or given up, never replaces it.
TEST(File, AWholeFileWriteReplacesTheFileOnlyAtItsClose) {
    TempFolder tmp;
    const std::string path = tmp.Path("settings");
    WriteAll(path, "old content");
    DWORD eErr = 0;
    CStringW sErr;
    {
        CNerFile f;
        ASSERT_TRUE(f.OpenWrite(tmp.W("settings"), false, kNerDefaultFileMode, eErr, sErr))
            << A(NerWideToUtf8(sErr));
        ASSERT_TRUE(f.WriteStringA(CStringA("new"), eErr, sErr));
        // Read while the new bytes are already written but the object is still open, the moment at
        // which truncating in place would show.
        EXPECT_EQ(ReadAll(path), "old content") << "nothing is truncated in place";
    }
    EXPECT_EQ(ReadAll(path), "old content") << "a write never closed is given up";
    CNerFile f;
    ASSERT_TRUE(f.OpenWrite(tmp.W("settings"), false, kNerDefaultFileMode, eErr, sErr));
    ASSERT_TRUE(f.WriteStringA(CStringA("new"), eErr, sErr));
    f.Abandon();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(ReadAll(path), "old content");
    EXPECT_TRUE(Others(tmp.Path(), {"settings"}).empty());

    // The same object opens the same name again, so giving up a write must leave nothing behind
    // that blocks the next one.
    ASSERT_TRUE(f.OpenWrite(tmp.W("settings"), false, kNerDefaultFileMode, eErr, sErr));
    ASSERT_TRUE(f.WriteStringA(CStringA("new"), eErr, sErr));
    ASSERT_TRUE(f.Close(eErr, sErr));
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_TRUE(Others(tmp.Path(), {"settings"}).empty());
}

// A close that cannot put the new content in place fails and leaves the old content.
TEST(File, AFailedCloseKeepsTheOldContent) {
    // Both steps come after the content is written and before the new file has taken the name, so
    // the old content must survive either failure.
    for (NerFileOpCall failing : {NerFileOpCall::Sync, NerFileOpCall::Rename}) {
        TempFolder tmp;
        const std::string path = tmp.Path("state");
        WriteAll(path, "old");
        // The hook answers 0 to let a step go on, or an errno value to make it fail. It is told
        // the final path rather than the temporary name, hence the comparison with path.
        fileopstest::ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& at) {
            return call == failing && at == path ? EIO : 0;
        });
        DWORD eErr = 0;
        CStringW sErr;
        CNerFile f;
        ASSERT_TRUE(f.OpenWrite(tmp.W("state"), false, kNerDefaultFileMode, eErr, sErr));
        ASSERT_TRUE(f.WriteStringA(CStringA("new"), eErr, sErr));
        EXPECT_FALSE(f.Close(eErr, sErr));
        EXPECT_EQ(U(sErr), U("Cannot replace local file " + path + ": Input/output error (error 1117)"));
        // A failure at this stage ends the write and closes the object, unlike a close that cannot
        // write its buffer, which stays open for another try.
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(ReadAll(path), "old");
        EXPECT_TRUE(Others(tmp.Path(), {"state"}).empty());
    }
}

// The content is on the disk before the rename and the folder after it; a whole file written
// through the helper goes the same way.
TEST(File, AWholeFileWriteSyncsBeforeAndAfterItsRename) {
    TempFolder tmp;
    const std::string path = tmp.Path("jobs");
    std::string steps;
    fileopstest::ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& at) {
        // Only steps for the target path are noted, one letter each; a call of another kind would
        // show up as '?' and break the comparison.
        if (at == path)
            steps += call == NerFileOpCall::Write        ? 'W'
                     : call == NerFileOpCall::Sync       ? 'S'
                     : call == NerFileOpCall::Rename     ? 'R'
                     : call == NerFileOpCall::SyncFolder ? 'F'
                                                         : '?';
        return 0;
    });
    DWORD eErr = 0;
    CStringW sErr;
    CNerBufferedFile file(4);
    ASSERT_TRUE(file.OpenWrite(tmp.W("jobs"), false, kNerDefaultFileMode, eErr, sErr));
    for (char c : std::string("0123456789"))
        ASSERT_TRUE(file.PutByte(static_cast<BYTE>(c), eErr, sErr));
    ASSERT_TRUE(file.Close(eErr, sErr));
    // Ten bytes through a buffer of 4 make three writes: 4 and 4 while bytes are put, then the
    // last 2 at the close. Sync, rename and folder sync follow once each.
    EXPECT_EQ(steps, "WWWSRF");
    steps.clear();
    ASSERT_TRUE(NerWriteFileFromStringA(tmp.W("jobs"), CStringA("x"), eErr, sErr));
    EXPECT_EQ(steps, "WSRF");
    EXPECT_EQ(ReadAll(path), "x");
}

// A rewrite changes the content: the mode of the replaced file stays (without set-ID bits), a
// link at the name is replaced and not written through, and a device is written as it is.
TEST(File, AWholeFileWriteKeepsTheModeReplacesALinkAndWritesADeviceInPlace) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    for (mode_t mode : {0600, 0640, 04755}) {
        WriteAll(tmp.Path("m"), "old");
        // Set by chmod because the umask does not apply to it, so the old file has exactly the
        // mode under test, including the set-ID bit of 04755.
        ASSERT_EQ(::chmod(tmp.Path("m").c_str(), mode), 0);
        ASSERT_TRUE(NerWriteFileFromStringA(tmp.W("m"), CStringA("new"), eErr, sErr));
        struct stat st;
        ASSERT_EQ(::stat(tmp.Path("m").c_str(), &st), 0);
        // Comparing all of 07777 also catches a set-ID bit that was kept: 04755 must come out as
        // 0755.
        EXPECT_EQ(st.st_mode & 07777, mode & 0777) << std::oct << mode;
    }
    WriteAll(tmp.Path("elsewhere"), "keep");
    ASSERT_EQ(::symlink(tmp.Path("elsewhere").c_str(), tmp.Path("link").c_str()), 0);
    ASSERT_TRUE(NerWriteFileFromStringA(tmp.W("link"), CStringA("new"), eErr, sErr));
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.Path("link")));
    EXPECT_EQ(ReadAll(tmp.Path("link")), "new");
    // Writing through the link would have put "new" here.
    EXPECT_EQ(ReadAll(tmp.Path("elsewhere")), "keep");

    // Renaming a temporary file over the name would turn /dev/null into a regular file if the test
    // runs with enough rights, so a device has to be opened and written directly.
    ASSERT_TRUE(NerWriteFileFromStringA(u"/dev/null", CStringA("gone"), eErr, sErr))
        << A(NerWideToUtf8(sErr));
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null must stay a device";
    // A pipe that nobody reads fails at once instead of holding the writer.
    ASSERT_EQ(::mkfifo(tmp.Path("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(NerWriteFileFromStringA(tmp.W("pipe"), CStringA("x"), eErr, sErr));
    // The refused write must not have put a regular file in place of the pipe either.
    EXPECT_TRUE(std::filesystem::is_fifo(tmp.Path("pipe")));
}

TEST(LocalMem, HoldsAndFreesOneBlock) {
    CNerLocalMem m;
    EXPECT_FALSE(m);
    m.Release(); // nothing held: nothing happens
    ASSERT_TRUE(m.Allocate(64));
    const unsigned char* p = static_cast<const unsigned char*>(m.Get());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0) << "the block starts zeroed";
    ASSERT_TRUE(m.Allocate(8)) << "a second allocation frees the first (the leak checker watches)";
    void* mine = NerLocalAlloc(4);
    m.Attach(mine);
    EXPECT_EQ(m.Get(), mine);
    // Detach gives the block back to the caller: the object no longer frees it, so the test has to
    // call NerLocalFree itself.
    void* out = m.Detach();
    EXPECT_EQ(out, mine);
    EXPECT_FALSE(m);
    NerLocalFree(out);
    ASSERT_TRUE(m.Allocate(1));
    m.Release();
    EXPECT_EQ(m.Get(), nullptr);
}

TEST(StdioFile, ClosedObject) {
    CNerStdioFile f;
    CStringW sErr;
    char buf[4];
    // Starts at 5 to show that a read of a closed object still sets the count to 0.
    DWORD got = 5;
    EXPECT_FALSE(f.Read(buf, 4, got, sErr));
    EXPECT_EQ(U(sErr), u"File is not open");
    EXPECT_EQ(f.GetErrno(), 9);
    EXPECT_EQ(f.GetWinError(), 6u);
    EXPECT_EQ(got, 0u);
    sErr.Empty();
    EXPECT_FALSE(f.Write("x", 1, sErr));
    EXPECT_EQ(U(sErr), u"File is not open");
    EXPECT_FALSE(f.Seek64(0, CNerStdioFile::kBegin, sErr));
    // GetSize takes no error text, so a failure shows only as -1 and in the errno, here 9 for a
    // file that is not open.
    EXPECT_EQ(f.GetSize(), -1);
    EXPECT_EQ(f.GetErrno(), 9);
    EXPECT_TRUE(f.Close(sErr));
    EXPECT_EQ(f.GetErrno(), 0) << "a close clears the error pair";
}

TEST(StdioFile, ReadWriteAndTheEndOfTheFile) {
    TempFolder tmp;
    CNerStdioFile f;
    CStringW sErr;
    EXPECT_FALSE(f.Open(tmp.W("missing"), "rb", false, sErr));
    EXPECT_EQ(U(sErr),
              U("Can not open file '" + tmp.Path("missing") + "'\nReason: No such file or directory"));

    ASSERT_TRUE(f.Open(tmp.W("s.bin"), "w+b", false, sErr));
    ASSERT_TRUE(f.Write("abcdef", 6, sErr));
    EXPECT_EQ(f.GetSize(), 6) << "bytes in the stream's buffer count";
    // The seek puts the position at 1; reading 2 bytes moves it to 3, where the "Z" then replaces
    // the "d" of "abcdef".
    ASSERT_TRUE(f.Seek(1, CNerStdioFile::kBegin, sErr));
    char buf[8];
    DWORD got = 0;
    ASSERT_TRUE(f.Read(buf, 2, got, sErr));
    EXPECT_EQ(std::string(buf, got), "bc");
    // Turning from reading to writing without a seek of the caller's own.
    ASSERT_TRUE(f.Write("Z", 1, sErr));
    EXPECT_EQ(f.Tell(), 4);
    ASSERT_TRUE(f.Read(buf, 8, got, sErr)) << "a short read is success";
    EXPECT_EQ(std::string(buf, got), "ef");
    EXPECT_TRUE(f.IsEof());
    // The read before got 2 of 8 bytes and succeeded; one that gets no byte at all is a failure.
    // After it even a seek to the start is refused with the same text, while the close still
    // works.
    EXPECT_FALSE(f.Read(buf, 1, got, sErr));
    EXPECT_EQ(U(sErr), u"Premature end of file");
    EXPECT_FALSE(f.Seek64(0, CNerStdioFile::kBegin, sErr));
    EXPECT_EQ(U(sErr), u"Premature end of file");
    ASSERT_TRUE(f.Close(sErr));
    EXPECT_EQ(ReadAll(tmp.Path("s.bin")), "abcZef");

    ASSERT_TRUE(f.Open(tmp.W("s.bin"), "rb", false, sErr));
    EXPECT_FALSE(f.Write("x", 1, sErr));
    EXPECT_EQ(U(sErr), U("Can not write file '" + tmp.Path("s.bin") + "'\nReason: Bad file descriptor"));
    EXPECT_EQ(f.GetErrno(), EBADF);
}

TEST(StdioFile, AccessGrantAtCloseForCreatedFiles) {
    TempFolder tmp;
    // A new stream file asks for 0666, and this mask leaves 0400 of it. The owner's write
    // permission is missing, so the grant at the close shows as a change to 0600.
    const mode_t oldMask = ::umask(0277);
    CStringW sErr;
    struct stat st;
    {
        CNerStdioFile f;
        ASSERT_TRUE(f.Open(tmp.W("granted"), "wb", true, sErr));
        ASSERT_TRUE(f.Write("x", 1, sErr));
        ASSERT_TRUE(f.Close(sErr));
    }
    ASSERT_EQ(::stat(tmp.Path("granted").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        CNerStdioFile f; // destroyed open: the destructor closes
        ASSERT_TRUE(f.Open(tmp.W("plain"), "wb", false, sErr));
    }
    ASSERT_EQ(::stat(tmp.Path("plain").c_str(), &st), 0);
    // Without the grant the mode stays what the mask left, which shows that the 0600 above came
    // from the flag given to Open.
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    ::umask(oldMask);
}

} // namespace
