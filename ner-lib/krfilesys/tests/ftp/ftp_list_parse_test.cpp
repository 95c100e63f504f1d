// The LIST line parser: a table of lines of each layout, the lines it must refuse (dates out of
// range, fields that are no numbers, sizes past 64 bits), the year guess, the MLSD facts, and a
// bounded run of random and mutated lines that must never crash it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "krfilesys/ftp/FtpFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"

namespace ftptest {

namespace {

// Takes the month as 1 to 12, while FtpListDateSeconds counts from 0, hence the minus one. The
// clock time is added as seconds: 9:30 adds 34200. A date the function refuses fails the test
// right here, so a mistyped row does not pass as 0.
int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0) {
    int64_t s = 0;
    EXPECT_TRUE(NER::FtpListDateSeconds(y, mo - 1, d, s));
    return s + h * 3600 + mi * 60;
}

} // namespace

// Accepted rows give the expected name, kind, size and time; refused rows carry only placeholders,
// which the loop does not compare.
TEST(FtpListParse, LayoutsTable) {
    const struct {
        std::string line;
        bool ok;
        // The bare name: a link loses its "-> target" part, and in the layout with semicolons the
        // version goes, and for a folder .DIR as well, so NOTES.DIR;1 becomes NOTES and
        // NOTES.TXT;2 becomes NOTES.TXT.
        std::string name;
        // Two flags and not one kind, because a line can leave it open: a link may be a folder or
        // a file and sets both, a character device is neither and sets none.
        bool folder;
        bool file;
        // Stays 0 when the line gives no size in bytes, as with <DIR>. The 3 in the lines with a
        // version is not taken for a size either.
        int64_t size;
        // Seconds since 1970, or 0 when the line has no time. Two-digit years fall on both sides
        // of 2000 (99 is 1999, 21 is 2021), and on the 12-hour clock 12:30AM is 0:30 while 12:30PM
        // stays 12:30.
        int64_t time;
    } cases[] = {
        {"-rw-r--r--   1 owner group 1234 Mar  5  2019 a b.txt", true, "a b.txt", false, true, 1234,
         Utc(2019, 3, 5)},
        {"-rw-r--r--   1 owner 1234 Mar  5  2019 a b.txt", true, "a b.txt", false, true, 1234,
         Utc(2019, 3, 5)},
        {"drwxr-xr-x 2 u g 4096 Jan 10  2020 sub", true, "sub", true, false, 4096, Utc(2020, 1, 10)},
        {"lrwxrwxrwx 1 u g 7 Feb  1  2021 name -> target", true, "name", true, true, 7, Utc(2021, 2, 1)},
        {"-rw-r--r-- folder 77 Jun 3 2018 f", true, "f", false, true, 77, Utc(2018, 6, 3)},
        {"crw-rw---- 1 u g 5 Jun 3 2018 tty", true, "tty", false, false, 5, Utc(2018, 6, 3)},
        {"+i8388621.29609,m824255902,/,\tdocs", true, "docs", true, false, 0, 824255902},
        {"+r,s12,\tnote.txt", true, "note.txt", false, true, 12, 0},
        {"NOTES.DIR;1  3  14-JUL-2001 09:30 [SYSTEM]", true, "NOTES", true, false, 0,
         Utc(2001, 7, 14, 9, 30)},
        {"NOTES.TXT;2  3  14-JUL-2001 09:30 [SYSTEM]", true, "NOTES.TXT", false, true, 0,
         Utc(2001, 7, 14, 9, 30)},
        {"11-03-21  03:05PM       <DIR>          reports", true, "reports", true, false, 0,
         Utc(2021, 11, 3, 15, 5)},
        {"02-28-99  11:59AM                  512 old.log", true, "old.log", false, true, 512,
         Utc(1999, 2, 28, 11, 59)},
        {"02-28-99  12:30AM                  1 a", true, "a", false, true, 1, Utc(1999, 2, 28, 0, 30)},
        {"02-28-99  12:30PM                  1 a", true, "a", false, true, 1, Utc(1999, 2, 28, 12, 30)},
        {"x", false, "", false, false, 0, 0},
        {"total 12", false, "", false, false, 0, 0},
        {"+r,s12,note.txt", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 5 Mar 5 7 name", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 5 Mar 5 2019", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 5 5 2019 name", false, "", false, false, 0, 0},
        // Out of range or not numbers: refused, never read as another date or size.
        {"00-03-21  03:05PM  1 m0", false, "", false, false, 0, 0},
        {"13-03-21  03:05PM  1 m13", false, "", false, false, 0, 0},
        {"11-32-21  03:05PM  1 d32", false, "", false, false, 0, 0},
        {"11-03-21  13:05PM  1 h13", false, "", false, false, 0, 0},
        {"11-03-21  03:65PM  1 m65", false, "", false, false, 0, 0},
        {"1a-03-21  03:05PM  1 letters", false, "", false, false, 0, 0},
        {"11-03-21  03:05PM  12x4 badsize", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 5 Mar 32 2019 d32", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 5 Mar 0 2019 d0", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 5 Mar 5 24:00 h24", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 5 Mar 5 1:60 m60", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 99999999999999999999 Mar 5 2019 big", false, "", false, false, 0, 0},
        {"-rw-r--r-- 1 u g 9223372036854775807 Mar 5 2019 max", true, "max", false, true, INT64_MAX,
         Utc(2019, 3, 5)},
        {"+r,s99999999999999999999,\tbig", false, "", false, false, 0, 0},
        {"X.TXT;1  3  14-FOO-2001 09:30 [S]", false, "", false, false, 0, 0},
        {"X.TXT;1  3  14-JUL-2001 25:30 [S]", false, "", false, false, 0, 0},
        {"X.TXT;1  3  14-JUL-2001 09:30", false, "", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        FtpListResult r;
        // The parser gets a pointer and a length, so it must stop by the count and not look for a
        // terminating NUL.
        const bool ok = FtpParseListLine(r, c.line.data(), static_cast<int>(c.line.size()));
        EXPECT_EQ(ok, c.ok) << c.line;
        // The fields of r mean something only after an accepted line; a row where the two disagree
        // has already been reported.
        if (!ok || !c.ok)
            continue;
        // The name is a pointer into the line with a length and no terminator of its own, so it
        // has to be read while the line is still alive.
        EXPECT_EQ(std::string(r.name, r.nameLength), c.name) << c.line;
        EXPECT_EQ(r.mayBeFolder, c.folder) << c.line;
        EXPECT_EQ(r.mayBeFile, c.file) << c.line;
        EXPECT_EQ(r.size, c.size) << c.line;
        EXPECT_EQ(r.time, c.time) << c.line;
    }
}

// A date with a clock time and no year lies less than 350 days back, or a little ahead.
TEST(FtpListParse, YearOfAClockTimeLine) {
    // Seen from 10 January 2024, 25 December must be that of 2023, 16 days back. Seen from 20
    // December 2024 it is 5 days ahead and keeps the year 2024, since the one before would lie 361
    // days back, beyond the limit of 350.
    const struct {
        int64_t now;
        int64_t expected;
    } cases[] = {
        {Utc(2024, 1, 10), Utc(2023, 12, 25)},
        {Utc(2024, 12, 20), Utc(2024, 12, 25)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NER::FtpListGuessYear(11, 25, c.now), c.expected);
    // Month names match in any letter case and count from 0, so December is 11, as in the call
    // above. The length has to fit too: "Decem" begins like a month and still gives -1.
    EXPECT_EQ(NER::FtpListMonth("jAn", 3), 0);
    EXPECT_EQ(NER::FtpListMonth("DEC", 3), 11);
    EXPECT_EQ(NER::FtpListMonth("Decem", 5), -1);
    // Past 2038 the seconds still fit the 64-bit result.
    EXPECT_EQ(Utc(2100, 1, 1), 4102444800);
}

TEST(FtpListParse, MdtmTimes) {
    // The text is year, month, day, hour, minute and second run together in 14 digits; a fraction
    // after them is dropped. 13 digits, month 13 or a letter among the digits are refused. The
    // start of 1970 is a valid time of 0, so only the return value tells failure.
    const struct {
        const char* text;
        bool ok;
        DWORD time;
    } cases[] = {
        {"20200102030405", true, 1577934245u}, {"20200102030405.123", true, 1577934245u},
        {"19700101000000", true, 0u},          {"2020010203040", false, 0u},
        {"20201302030405", false, 0u},         {"2020x102030405", false, 0u},
    };
    for (const auto& c : cases) {
        DWORD t = 0;
        CStringW sErr;
        EXPECT_EQ(FtpParseTime(c.text, t, sErr), c.ok) << c.text;
        // After a refusal only the message is checked; the time is then not to be relied on.
        if (c.ok)
            EXPECT_EQ(t, c.time) << c.text;
        else
            EXPECT_NE(fstest::U8(sErr).find("cannot parse time: "), std::string::npos);
    }
}

// MLSD lines (names alone) and MLST answers (the item's path). A bad line is refused with a text,
// never by an internal check: a size of 20 digits overflows no multiplication.
TEST(FtpListParse, MlsdFacts) {
    // Never connected: the facts are parsed from the text alone, and one object serves all rows.
    FtpFileSysNerSock fs;
    const struct {
        const char* line;
        // With a path given, the name is what follows the last slash: /pub/sub gives sub. Without
        // it a slash in the name is refused. The check runs on the part that is left, so x/.. is
        // refused in both cases, once as "x/.." and once as "..".
        bool pathGiven;
        bool ok;
        // Set for lines that are well formed but give no item to list, such as the folder's own
        // entry (cdir) or a symlink; the parser then still returns true.
        bool skip;
        const char* name; // when refused: the start of the error text
        bool folder;
        // The largest size accepted is 9223372036854775807, the top of the signed 64-bit field.
        // One more is refused, although the message speaks of an unsigned number, and so is one
        // with a letter after its digits.
        int64_t size;
        DWORD time;
    } cases[] = {
        {"type=file;size=12;modify=20200102030405; a.txt", false, true, false, "a.txt", false, 12,
         1577934245u},
        {"type=dir;modify=20200102030405; /pub/sub", true, true, false, "sub", true, 0, 1577934245u},
        {"type=dir;modify=20200102030405; /pub/sub", false, false, false, "Refused item name \"/pub/sub\"",
         true, 0, 0},
        {"type=cdir; .", false, true, true, "", true, 0, 0},
        {"type=OS.unix=symlink;size=3; ln", false, true, true, "", false, 0, 0},
        {"type=file; x/..", false, false, false, "Refused item name \"x/..\"", false, 0, 0},
        {"type=file; x/..", true, false, false, "Refused item name \"..\"", false, 0, 0},
        {"type=file; a\\b", false, false, false, "Refused item name \"a\\b\"", false, 0, 0},
        {"type=file; ../x", false, false, false, "Refused item name \"../x\"", false, 0, 0},
        {"type=file;size=9223372036854775807; max", false, true, false, "max", false, INT64_MAX, 0},
        {"type=file;size=9223372036854775808; over", false, false, false, "bad UInt64(A) number in size",
         false, 0, 0},
        {"type=file;size=99999999999999999999; over", false, false, false, "bad UInt64(A) number in size",
         false, 0, 0},
        {"size=3; untyped", false, false, false, "item with no type", false, 0, 0},
        {"type=file;size=1x; bad", false, false, false, "bad UInt64(A) number in size", false, 0, 0},
        {"type=file;sizeless; bad", false, false, false, "bad fact", false, 0, 0},
        {"nospace", false, false, false, "FTP: bad MLST line (no space)", false, 0, 0},
    };
    for (const auto& c : cases) {
        NerFileInfo info;
        bool bSkip = false;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = fs.ParseMlstFacts(c.line, info, bSkip, eErr, sErr, c.pathGiven);
        EXPECT_EQ(ok, c.ok) << c.line << ": " << fstest::U8(sErr);
        if (!ok) {
            // The name column holds the expected start of the message here, and the remaining
            // columns of a refused row are not looked at.
            EXPECT_EQ(fstest::U8(sErr).rfind(c.name, 0), 0u) << c.line << ": " << fstest::U8(sErr);
            continue;
        }
        EXPECT_EQ(bSkip, c.skip) << c.line;
        // A skipped line promises nothing about the record, so its fields are not compared.
        if (c.skip)
            continue;
        EXPECT_EQ(fstest::U8(info.m_sName), c.name) << c.line;
        EXPECT_EQ(info.m_bFolder, c.folder) << c.line;
        EXPECT_EQ(info.m_nSize, c.size) << c.line;
        // A line without a modify fact is accepted and leaves the time at 0.
        EXPECT_EQ(info.m_nModTime, c.time) << c.line;
    }
}

// Random bytes and lines of each layout with bytes changed, cut or repeated: the parser may
// refuse them, never crash (the sanitizers watch), and an accepted name lies inside the line.
TEST(FtpListParse, FuzzedLinesNeverCrash) {
    // The link line carries a clock time and no year, so its changed copies also go through the
    // guessing of the year, which no accepted row of the layout table does.
    const std::string seeds[] = {
        "-rw-r--r--   1 owner group 1234 Mar  5  2019 a b.txt",
        "lrwxrwxrwx 1 u g 7 Feb  1 10:22 name -> target",
        "+i8388621.29609,m824255902,/,\tdocs",
        "NOTES.DIR;1  3  14-JUL-2001 09:30 [SYSTEM]",
        "11-03-21  03:05PM       <DIR>          reports",
    };
    // The fixed seed makes a failing round come back in the next run of the same build; the
    // failing line is printed as well.
    std::mt19937 rng(51);
    const char alphabet[] = " -+;:,\t<>/dlrs0123456789APMJanDIR.x";
    for (int round = 0; round < 200000; ++round) {
        std::string line;
        // One round in five is pure noise of 0 to 79 bytes, with NUL and bytes above 127 among
        // them; the empty line is a valid input here.
        if (round % 5 == 0) {
            const int n = static_cast<int>(rng() % 80);
            for (int i = 0; i < n; ++i)
                line += static_cast<char>(rng() % 256);
        } else {
            line = seeds[rng() % 5];
            const int edits = 1 + static_cast<int>(rng() % 4);
            // An erase can use up the whole line, and the position below is a remainder by its
            // size, so an empty line has to end the edits.
            for (int e = 0; e < edits && !line.empty(); ++e) {
                const size_t at = rng() % line.size();
                switch (rng() % 3) {
                case 0:
                    // sizeof counts the NUL that ends the literal; the minus one keeps it out of
                    // the choice.
                    line[at] = alphabet[rng() % (sizeof alphabet - 1)];
                    break;
                case 1:
                    // The count may reach past the end of the line; erase then stops at the end.
                    line.erase(at, 1 + rng() % 4);
                    break;
                default:
                    line.insert(at, std::string(1 + rng() % 3, alphabet[rng() % (sizeof alphabet - 1)]));
                    break;
                }
            }
            // One changed line in four is also cut, to any length from nothing up to its full
            // size, so fields end in the middle.
            if (rng() % 4 == 0)
                line.resize(rng() % (line.size() + 1));
        }
        // A copy of exactly the line's length, so a read past its end is seen.
        std::unique_ptr<char[]> bytes(new char[line.size()]);
        std::copy(line.begin(), line.end(), bytes.get());
        FtpListResult r;
        // A refusal is a good outcome for any of these lines, so only accepted ones are examined
        // further.
        if (FtpParseListLine(r, bytes.get(), static_cast<int>(line.size()))) {
            ASSERT_GE(r.name, bytes.get()) << line;
            // Equality is allowed, since a name may run up to the last byte of the line. These
            // checks stop the test at the first bad line, and the rest of the 200000 rounds are
            // not run.
            ASSERT_LE(r.name + r.nameLength, bytes.get() + line.size()) << line;
            ASSERT_GT(r.nameLength, 0) << line;
            // A size that wrapped around 64 bits could show up as a negative number, which no
            // listing line may give.
            ASSERT_GE(r.size, 0) << line;
        }
    }
}

} // namespace ftptest
