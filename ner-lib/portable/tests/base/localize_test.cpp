/*
 * Checks the string tables behind CLocalizedString, the reading of .pls language files and the
 * conversions between language names, LCIDs and short codes. A fixture test starts from one small
 * registered table, usually writes a language file into a temporary folder and loads it, then
 * compares texts by id, the exact error text or the main log. Asserts raised by the library go
 * through a hook into a shared vector, so a test installs the hook around the calls it watches and
 * removes it before checking. Tables, current language, code page and log level are process-wide,
 * which is why SetUp and TearDown put them into a known state. The language name tests need no
 * table and run without the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#pragma GCC diagnostic push
// The library's regex engine trips a false uninitialised-use warning at -O1 with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::U;

// Overload for expectations joined from narrow strings such as paths. It widens the UTF-8 text and
// passes it to testutil::U, so both sides of a comparison are std::u16string.
std::u16string U(const std::string& utf8) {
    return U(NerUtf8ToWide(utf8.c_str()));
}

// One call of the assert hook. The fields stand in the order of the braced list in RecordReport,
// which is not the hook's own parameter order: there expr comes before level.
struct Report {
    std::string file;
    int line, err, level;
    std::u16string expr;
};
// Shared by the tests because the hook is a plain function and can't capture a test's locals.
// SetUp empties it, so an index of 0 means the first report of the current test.
std::vector<Report> g_reports;
// Matches the signature NerSetAssertHook expects. The texts are copied into the Report, so the
// entry stays valid after the call, and a null expr is kept as an empty text.
int RecordReport(const char* file, int line, int err, const char16_t* expr, int level) {
    g_reports.push_back({file, line, err, level, expr ? expr : u""});
    return 1;
}

// The ids of the fixture table.
enum : int {
    // Must equal the first mark in kTable. The names below count up in the table's order, so
    // inserting a pair there means inserting a name here too; kLeftFolder, for example, comes out
    // as 103.
    kCodePage = 100,
    kLanguageEnglish,
    kLanguage,
    kLeftFolder,
    kOk,
    kCancel,
    kPercent,
    kCopy,
    kFive,
    // The second mark in kTable restarts the numbering at 200, so the ids between kFive and this
    // one stay unused.
    kPrintf = 200,
    kFaq,
    kQuote,
};

// Pairs of identifier and English text. A pair whose identifier is null or empty is a mark: its
// second string is the id given to the next entry, and later entries count up from it. An empty
// text is no mark, so PLS_LANGUAGE_ENGLISH is an ordinary entry with id 101.
const char16_t* const kTable[] = {
    nullptr,
    u"100",
    u"PLS_CODEPAGE",
    u"1252",
    u"PLS_LANGUAGE_ENGLISH",
    u"",
    u"PLS_LANGUAGE",
    u"Default",
    u"Str_LeftFolder",
    u"Left Folder",
    u"Btn_Ok",
    u"OK",
    u"Btn_Cancel",
    u"Cancel",
    u"Str_Percent",
    u"100%% of %1",
    u"Str_Copy",
    u"Copy %1 to %2",
    u"Str_Five",
    u"%1-%2-%3-%4-%5",
    u"",
    u"200",
    u"Str_Printf",
    u"Size %s",
    u"Cmd_AppFAQ",
    u"FAQ",
    u"Str_Quote",
    u"He said \"a\\b\"\t",
};

// Every test starts from the fixture table alone, in English, with the main log writing into
// its own folder: the tables and the log are process-wide, so no test may rely on another.
class Localize : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp. The six X characters at the end are
        // required by mkdtemp, which replaces them with a unique suffix.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kr-pls-XXXXXX";
        // mkdtemp writes the final name into its argument, so it needs a writable buffer with its
        // own terminating zero.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_folder = buf.data();
        // Both maps are emptied, since one leads from id to entry and the other from name to id;
        // entries left in either would still be found by a lookup.
        g_mStrings.RemoveAll();
        g_mStringIds.RemoveAll();
        CLocalizedString::AddStrings(kTable, static_cast<int>(std::size(kTable)));
        // Has to follow AddStrings, because a reset of an empty table raises an assert report.
        CLocalizedString::ResetToEnglish();
        m_savedLanguage = g_sCurrentLanguage;
        m_savedLevel = g_nLogLevel.load();
        // A fixed level keeps the LogText comparisons independent of whatever level was set before
        // the test. The saved level goes back in TearDown.
        g_nLogLevel.store(2);
        NerMainLog().SetFolder(Wide(m_folder));
        NerMainLog().SetFileName(u"main.log");
        g_reports.clear();
    }
    void TearDown() override {
        // Removed first, so that a test that left early through a failed ASSERT can't leave its
        // hook installed for the next one.
        NerSetAssertHook(nullptr);
        // The log is taken off main.log before the folder that holds the file is deleted.
        NerMainLog().SetFileName(CStringW());
        g_mStrings.RemoveAll();
        g_mStringIds.RemoveAll();
        // Set directly, as ResetToEnglish would report the table that was just emptied.
        g_nLocalizedCodePage = 1252;
        g_sCurrentLanguage = m_savedLanguage;
        g_nLogLevel.store(m_savedLevel);
        // With an error code argument, remove_all reports a failure there instead of throwing out
        // of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

    static CStringW Wide(const std::string& utf8) { return NerUtf8ToWide(utf8.c_str()); }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    CStringW Folder() const { return Wide(m_folder); }

    // Binary mode keeps CRLF and raw bytes exactly as given, and truncation lets a loop write the
    // same name again with new content. The stream closes on return, so the bytes are in the file
    // before a following Load opens it.
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // The main log's text since the test began, without time stamps and with LF line ends.
    std::string LogText() const {
        // A log file that doesn't exist reads as empty text, so tests can expect "" when nothing
        // was logged.
        std::ifstream in(Path("main.log"), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text =
            std::regex_replace(ss.str(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [0-9a-f]+ )"), "");
        return std::regex_replace(text, std::regex("\r\n"), "\n");
    }

    // Loads name.pls from the fixture folder.
    bool Load(const std::string& name, DWORD& eErr, CStringW& sErr, bool check = false) {
        return CLocalizedString::LoadLanguage(Wide(name), Folder(), check, eErr, sErr);
    }

    // The id has to be registered: an unknown one gives empty text, and it also raises an assert
    // report.
    static std::u16string Text(int id) { return U(CLocalizedString::LookupString(id)); }
    // Dereferences the result of Lookup without a check, so it may only be asked about ids that
    // are in the table.
    static bool Translated(int id) { return g_mStrings.Lookup(id)->m_value.m_bTranslated; }

    std::string m_folder;
    CStringW m_savedLanguage;
    int32_t m_savedLevel = 2;
};

// ---- registration and lookups ----

TEST_F(Localize, RegistrationNumbersTheEntries) {
    EXPECT_EQ(Text(kCodePage), u"1252");
    EXPECT_EQ(Text(kLanguage), u"Default");
    EXPECT_EQ(Text(kLeftFolder), u"Left Folder");
    EXPECT_EQ(Text(kFive), u"%1-%2-%3-%4-%5");
    EXPECT_EQ(Text(kPrintf), u"Size %s") << "an empty identifier is a numbering mark too";
    EXPECT_EQ(Text(kQuote), u"He said \"a\\b\"\t");
    const auto* entry = g_mStrings.Lookup(kLeftFolder);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(U(entry->m_value.m_sName), u"Str_LeftFolder");
    EXPECT_EQ(U(entry->m_value.m_sEnglish), u"Left Folder");
    EXPECT_FALSE(entry->m_value.m_bTranslated);
    int id = 0;
    ASSERT_TRUE(g_mStringIds.Lookup(CStringW(u"Btn_Cancel"), id));
    EXPECT_EQ(id, kCancel);
    EXPECT_FALSE(g_mStringIds.Lookup(CStringW(u"btn_cancel"), id)) << "names are compared exactly";
    // The array holds 28 strings, that is 14 pairs; two of them are marks, which leaves 12
    // entries.
    EXPECT_EQ(g_mStrings.GetCount(), std::size(kTable) / 2 - 2);

    // The same name registered again: the later id wins; the earlier entry keeps its text.
    const char16_t* const again[] = {nullptr, u"300", u"Str_LeftFolder", u"Other Left"};
    // The count passed is the number of strings, marks included, not the number of pairs. The name
    // now leads to id 300, while id 103 keeps its own entry.
    CLocalizedString::AddStrings(again, 4);
    EXPECT_EQ(U(CLocalizedString::LookupByName(CStringW(u"Str_LeftFolder"), CStringW())), u"Other Left");
    EXPECT_EQ(Text(kLeftFolder), u"Left Folder");
}

TEST_F(Localize, AnIdTakenByAnotherNameIsReported) {
    NerSetAssertHook(RecordReport);
    // Gives id 300 to a name that already has id 103. One name under two ids is accepted without a
    // report; what gets reported is one id under two names.
    const char16_t* const same[] = {nullptr, u"300", u"Str_LeftFolder", u"Left Folder"};
    CLocalizedString::AddStrings(same, 4);
    EXPECT_TRUE(g_reports.empty()) << "a table registered again claims nothing new";
    // Id 300 now belongs to Str_LeftFolder, so claiming it for a different name raises the report,
    // with the id in its err field.
    const char16_t* const other[] = {nullptr, u"300", u"Str_Elsewhere", u"Elsewhere"};
    CLocalizedString::AddStrings(other, 4);
    NerSetAssertHook(nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].line, 336);
    EXPECT_EQ(g_reports[0].err, 300);
    EXPECT_EQ(g_reports[0].expr, u"id taken by another text");
}

TEST_F(Localize, NegativeMarkEndsTheRegistration) {
    NerSetAssertHook(RecordReport);
    // The pair before the mark is still registered, the mark of -5 raises one report, and the pair
    // behind it is dropped.
    const char16_t* const bad[] = {u"Str_Before", u"before", nullptr, u"-5", u"Str_After", u"after"};
    CLocalizedString::AddStrings(bad, 6);
    NerSetAssertHook(nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].file, "ner-localize");
    EXPECT_EQ(g_reports[0].line, 335);
    EXPECT_EQ(g_reports[0].expr, u"nIDS>=0");
    EXPECT_EQ(g_reports[0].level, 1);
    int id = -1;
    EXPECT_TRUE(g_mStringIds.Lookup(CStringW(u"Str_Before"), id));
    EXPECT_EQ(id, 0) << "a table without a leading mark starts at id 0";
    EXPECT_FALSE(g_mStringIds.Lookup(CStringW(u"Str_After"), id));
}

TEST_F(Localize, UnknownIdIsReportedAndGivesEmptyText) {
    NerSetAssertHook(RecordReport);
    EXPECT_TRUE(CLocalizedString::LookupString(4242).IsEmpty());
    // The formatting lookups report an unknown id in the same way, and the text passed in doesn't
    // turn up in the result.
    EXPECT_TRUE(CLocalizedString::LookupFormat1(4243, CStringW(u"x")).IsEmpty());
    NerSetAssertHook(nullptr);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].file, "ner-localize");
    EXPECT_EQ(g_reports[0].line, 989);
    EXPECT_EQ(g_reports[0].err, 4242);
    EXPECT_EQ(g_reports[0].expr, u"CLocalizedString::LookupString: string not loaded");
    EXPECT_EQ(g_reports[0].level, 1);
    EXPECT_EQ(g_reports[1].err, 4243);
}

TEST_F(Localize, PercentAndPlaceholders) {
    EXPECT_EQ(U(CLocalizedString::LookupFormat1(kPercent, CStringW(u"x"))), u"100% of x");
    // LookupPlain fills nothing in: "%%" becomes "%" and the placeholder "%1" is removed, which
    // leaves the space before it at the end.
    EXPECT_EQ(U(CLocalizedString::LookupPlain(kPercent)), u"100% of ");
    // Here the second argument is an id as well, and the text stored under it takes the place of
    // "%1".
    EXPECT_EQ(U(CLocalizedString::LookupFormatId(kPercent, kLeftFolder)), u"100% of Left Folder");
    EXPECT_EQ(U(CLocalizedString::LookupFormat2(kCopy, CStringW(u"a"), CStringW(u"b"))), u"Copy a to b");
    EXPECT_EQ(U(CLocalizedString::LookupFormat5(kFive, CStringW(u"1"), CStringW(u"2"), CStringW(u"3"),
                                                CStringW(u"4"), CStringW(u"5"))),
              u"1-2-3-4-5");
    EXPECT_EQ(U(CLocalizedString::LookupFormat3(kFive, CStringW(u"a"), CStringW(u"b"), CStringW(u"c"))),
              u"a-b-c-%4-%5")
        << "placeholders beyond the texts given stay";
    // An empty text still counts as given: "%2" vanishes and leaves two hyphens side by side,
    // whereas "%5", for which nothing was passed, stays visible.
    EXPECT_EQ(
        U(CLocalizedString::LookupFormat4(kFive, CStringW(u"a"), CStringW(), CStringW(u"c"), CStringW(u"d"))),
        u"a--c-d-%5");
}

TEST_F(Localize, TextsPutInAreNeverSubstitutedAgain) {
    // A file name that holds "%2" stays as it is (it used to take the second text).
    EXPECT_EQ(U(CLocalizedString::LookupFormat2(kCopy, CStringW(u"C:/100%2done"), CStringW(u"D:/x"))),
              u"Copy C:/100%2done to D:/x");
    EXPECT_EQ(U(CLocalizedString::LookupFormat2(kCopy, CStringW(u"%1"), CStringW(u"%1%2"))),
              u"Copy %1 to %1%2");
    EXPECT_EQ(U(CLocalizedString::LookupFormat5(kFive, CStringW(u"%2"), CStringW(u"%3"), CStringW(u"%4"),
                                                CStringW(u"%5"), CStringW(u"%1"))),
              u"%2-%3-%4-%5-%1");
    EXPECT_EQ(U(CLocalizedString::LookupFormat1(kPercent, CStringW(u"%1%%"))), u"100% of %1%%");
    // A text that ends in "%" does not join the stored text behind it into a placeholder.
    const char16_t* const joined[] = {nullptr, u"5100", u"Str_Joined", u"%12"};
    // In "%12" the placeholder is "%1", followed by a literal "2". Filling in "50%" gives "50%2";
    // a second pass over the result would see "%2" there and produce "50b".
    CLocalizedString::AddStrings(joined, 4);
    EXPECT_EQ(U(CLocalizedString::LookupFormat2(5100, CStringW(u"50%"), CStringW(u"b"))), u"50%2");
}

// The earlier substitution, one placeholder after the other over the growing text.
CStringW SequentialFill(CStringW s, const std::vector<CStringW>& args) {
    // Comes before the placeholders, and that order shows in the result: "%%1" first turns into
    // "%1" and then takes the first text, so the lookups have to give "alpha" for it too.
    s.Replace(u"%%", u"%");
    const char16_t* marks[] = {u"%1", u"%2", u"%3", u"%4", u"%5"};
    for (size_t i = 0; i < args.size(); ++i)
        s.Replace(marks[i], args[i].GetString());
    return s;
}

TEST_F(Localize, ResultsForPlainTextsAreAsBefore) {
    const char16_t* const stored[] = {
        u"%1-%2-%3-%4-%5", u"%5%4%3%2%1", u"100%% of %1", u"%%1 and %%%2", u"%12 %21",
        u"%3 only",        u"%",          u"no marks",    u"%1%1%2%2",     u"trailing %",
    };
    // None of these holds a percent sign, the condition for comparing against SequentialFill. The
    // empty third text covers a placeholder that is replaced by nothing.
    const std::vector<CStringW> args = {CStringW(u"alpha"), CStringW(u"b"), CStringW(u""), CStringW(u"d"),
                                        CStringW(u"e")};
    int id = 5000;
    for (const char16_t* text : stored) {
        const char16_t* const one[] = {nullptr, u"5000", u"Str_Case", text};
        // Each round registers id 5000 again under the same name, so the new text replaces the one
        // before it without a clash of names.
        CLocalizedString::AddStrings(one, 4);
        const CStringW s(text);
        EXPECT_EQ(U(CLocalizedString::LookupFormat1(id, args[0])), U(SequentialFill(s, {args[0]})))
            << U(s).size();
        EXPECT_EQ(U(CLocalizedString::LookupFormat2(id, args[0], args[1])),
                  U(SequentialFill(s, {args[0], args[1]})));
        EXPECT_EQ(U(CLocalizedString::LookupFormat3(id, args[0], args[1], args[2])),
                  U(SequentialFill(s, {args[0], args[1], args[2]})));
        EXPECT_EQ(U(CLocalizedString::LookupFormat5(id, args[0], args[1], args[2], args[3], args[4])),
                  U(SequentialFill(s, {args[0], args[1], args[2], args[3], args[4]})));
    }
}

TEST_F(Localize, LookupByName) {
    const CStringW def(u"fallback");
    struct Case {
        const char16_t* name;
        std::u16string result;
    };
    // An exact "IDS_" prefix is dropped before the name is searched; in lower case it is no
    // prefix. A name made of digits is taken as an id, so "103" finds Str_LeftFolder, but
    // "IDS_103" does not, as digits behind the prefix count only as a name. When nothing fits, the
    // caller's default comes back.
    const Case cases[] = {
        {u"IDS_Str_LeftFolder", u"Left Folder"},
        {u"Str_LeftFolder", u"Left Folder"},
        {u"IDS_Str_Missing", u"fallback"},
        {u"IDS_103", u"fallback"},
        {u"103", u"Left Folder"},
        {u"0", u"fallback"},
        {u"Str_Missing", u"fallback"},
        {u"ids_Str_LeftFolder", u"fallback"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(CLocalizedString::LookupByName(CStringW(c.name), def)), c.result)
            << U(CStringW(c.name)).size();
}

TEST_F(Localize, ResetOfAnEmptyTableIsReported) {
    g_mStrings.RemoveAll();
    // A value other than the default, so that 1252 at the end proves the reset still sets the code
    // page after reporting the empty table.
    g_nLocalizedCodePage = 1251;
    NerSetAssertHook(RecordReport);
    CLocalizedString::ResetToEnglish();
    NerSetAssertHook(nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].line, 363);
    EXPECT_EQ(g_reports[0].expr, u"!g_mStrings.IsEmpty()");
    EXPECT_EQ(CLocalizedString::GetCodePage(), 1252);
}

// ---- language files ----

TEST_F(Localize, LoadsATranslationWithHeaderCommentsAndEscapes) {
    // Covers the line format: a byte order mark, CRLF ends, comments with "#" or "*" in the first
    // column, blank lines, spaces around the identifier and after the closing quote, and a tab or
    // a space as separator. The last quote on a line closes the text, which lets the inner ones
    // stand unescaped.
    WriteFile("de-german.pls", "\xEF\xBB\xBFPLS_CODEPAGE\t\"1251\"\r\n"
                               "PLS_LANGUAGE\t\"Deutsch\"\r\n"
                               "# a comment\r\n"
                               "* another comment\r\n"
                               "\r\n"
                               "   \t\r\n"
                               "Str_LeftFolder\t\"Linker \"Ordner\"\"\r\n"
                               "  Btn_Cancel  \t\"Ab\\tbrechen\\n\\\\ \\q\"   \r\n"
                               "Str_Copy \"Kopiere %1 nach %2\"");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Load("de-german", eErr, sErr)) << U(sErr).size();
    EXPECT_EQ(CLocalizedString::GetCodePage(), 1251);
    EXPECT_EQ(Text(kLanguage), u"Deutsch");
    EXPECT_EQ(Text(kLeftFolder), u"Linker \"Ordner\"") << "inner quotes need no escape";
    // "\t", "\n" and "\\" are decoded. For an unknown escape such as "\q" only the backslash is
    // dropped.
    EXPECT_EQ(Text(kCancel), u"Ab\tbrechen\n\\ q");
    EXPECT_EQ(Text(kCopy), u"Kopiere %1 nach %2") << "a last line without LF counts";
    EXPECT_TRUE(Translated(kLeftFolder));
    EXPECT_FALSE(Translated(kOk));
    EXPECT_EQ(Text(kOk), u"OK");
    EXPECT_EQ(Text(kCodePage), u"1252") << "the code page entry itself is not stored";
    EXPECT_FALSE(Translated(kCodePage));
    // Comments, blank lines and the code page line leave no trace in the log.
    EXPECT_EQ(LogText(), "");
}

TEST_F(Localize, ByteOrderMarkOnAnyLineAndUtf8Texts) {
    // The literal is split after \xBF because the next character is "B", a hex digit, which the
    // compiler would otherwise read as part of the escape.
    WriteFile("fr-french.pls", "Str_LeftFolder \"Dossier \xC3\xA0 gauche\"\n\xEF\xBB\xBF"
                               "Btn_Ok \"D'accord \xF0\x9F\x98\x80\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Load("fr-french", eErr, sErr));
    EXPECT_EQ(Text(kLeftFolder), u"Dossier \u00e0 gauche");
    EXPECT_EQ(Text(kOk), u"D'accord \xd83d\xde00");
}

TEST_F(Localize, LoneQuoteGivesAnEmptyTranslation) {
    // A single quote with nothing behind it is accepted as empty text and counts as translated.
    // With text behind it, an unclosed quote is a format error, as in kBadLines.
    WriteFile("xx.pls", "Btn_Cancel\t\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Load("xx", eErr, sErr));
    EXPECT_EQ(Text(kCancel), u"");
    EXPECT_TRUE(Translated(kCancel));
}

struct BadLineCase {
    const char* name;
    std::string line;
    std::string error; // after "<path>(2): error: wrong format - "
};

// GoogleTest finds this through the argument's namespace and prints the case name; without it the
// parameter would be shown as raw bytes.
void PrintTo(const BadLineCase& c, std::ostream* os) {
    *os << c.name;
}

// The text quoted in an error begins at the opening quote and is made printable: a tab appears as
// "\t", and other unprintable bytes as decimal codes, so 0xFF gives "&#255;" and 0x01 gives
// "&#1;".
const BadLineCase kBadLines[] = {
    {"identifier without quote", "Btn_Cancel Abbrechen", "string identifier expected\n"},
    {"indented hash is no comment", "  # not a comment", "string identifier expected\n"},
    {"quote without identifier", "   \"text\"", "string identifier expected\n"},
    {"unclosed text", "Btn_Cancel \"Ab\tbrechen", "bad string: \"Ab\\tbrechen\n"},
    {"text after the closing quote", "Btn_Cancel \"a\" # note", "bad string: \"a\" # note\n"},
    {"raw bytes in a bad text", "Btn_Cancel \"\xFF\x01", "bad string: \"&#255;&#1;\n"},
};

// Adds the parameter to the Localize fixture, so each bad line runs with its own folder and a
// freshly registered table.
class LocalizeBadLine : public Localize, public ::testing::WithParamInterface<BadLineCase> {};

TEST_P(LocalizeBadLine, EndsTheLoadAndKeepsWhatCameBefore) {
    const BadLineCase& c = GetParam();
    // The line under test is the second one in the file, which is where the "(2)" in the expected
    // error comes from. The valid lines around it show what is applied before the stop and what
    // isn't read after it.
    WriteFile("bad.pls", "Str_LeftFolder \"Links\"\n" + c.line + "\nBtn_Ok \"never read\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(Load("bad", eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    const std::string path = Path("bad.pls");
    EXPECT_EQ(U(sErr), U("Can not parse localization file '" + path + "': " + path +
                         "(2): error: wrong format - " + c.error));
    EXPECT_EQ(Text(kLeftFolder), u"Links") << "entries before the bad line stay applied";
    EXPECT_EQ(Text(kOk), u"OK");
}

INSTANTIATE_TEST_SUITE_P(Table, LocalizeBadLine, ::testing::ValuesIn(kBadLines),
                         [](const ::testing::TestParamInfo<BadLineCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite, so two case names that differ just in
                             // punctuation would clash here.
                             std::string n;
                             // The cast in the loop body matters because isalnum is undefined for
                             // negative values, which a plain char can have.
                             for (const char* p = info.param.name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST_F(Localize, LoggedLinesAndSkippedIdentifiers) {
    // One line for each way an entry can be passed over. Identifiers starting with "installer_",
    // in upper or lower case, and PLI_VERSION are skipped silently; PLI_INDEX, an unknown name and
    // invalid UTF-8 each leave a log line. None of them makes the load fail.
    WriteFile("log.pls", "Str_Missing \"x\"\n"
                         "installer_Welcome \"not ours\"\n"
                         "INSTALLER_Unknown_Too \"ignored\"\n"
                         "PLI_INDEX \"7\"\n"
                         "PLI_VERSION \"12\"\n"
                         "Btn_Cancel \"Ab\xFF\tc\"\n"
                         "Str_LeftFolder \"Links\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Load("log", eErr, sErr));
    const std::string path = Path("log.pls");
    EXPECT_EQ(LogText(), "Wrong translated string identifier 'Str_Missing' in file '" + path +
                             "' at line 1\n"
                             "Ignoring PLI_INDEX found in file '" +
                             path +
                             "' at line 4\n"
                             "Invalid chars in file '" +
                             path + "' at line 6: 'Btn_Cancel' Ab&#255;\\tc\n");
    EXPECT_EQ(Text(kCancel), u"Cancel") << "a text with invalid UTF-8 is skipped";
    EXPECT_FALSE(Translated(kCancel));
    EXPECT_EQ(Text(kLeftFolder), u"Links") << "loading goes on after a logged line";
}

TEST_F(Localize, CodePageRules) {
    struct Case {
        const char* value;
        int codePage;
    };
    // The pair is the value in the file and the code page in force after loading. 65001, 0 and a
    // value that is no number leave 1252 in place; 1251 and 932 are taken over.
    const Case cases[] = {{"65001", 1252}, {"1251", 1251}, {"0", 1252}, {"932", 932}, {"x", 1252}};
    for (const Case& c : cases) {
        WriteFile("cp.pls", std::string("PLS_CODEPAGE \"") + c.value + "\"\nBtn_Ok \"Ok\"\n");
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(Load("cp", eErr, sErr)) << c.value;
        EXPECT_EQ(CLocalizedString::GetCodePage(), c.codePage) << c.value;
        int filePage = -1;
        // LoadFile hands back the number the file names, before the rules for the active code page
        // apply: for "65001" it gives 65001, although GetCodePage says 1252. The -1 set before the
        // call shows that the value really is written.
        ASSERT_TRUE(CLocalizedString::LoadFile(Wide(Path("cp.pls")), filePage, eErr, sErr));
        EXPECT_EQ(filePage, std::atoi(c.value)) << "the file's own code page, 0 when it names none";
        CLocalizedString::ResetToEnglish();
        EXPECT_EQ(CLocalizedString::GetCodePage(), 1252);
    }
}

TEST_F(Localize, EnglishNamesReadNoFile) {
    // Files of those names exist, yet none is read.
    for (const char* name : {"default.pls", "DEFAULT", "en-english.pls", "EN-ENGLISH", ".pls"})
        WriteFile(name, "Btn_Ok \"read!\"\n");
    for (const char* name : {"default", "Default", "en-english", "EN-ENGLISH", ""}) {
        // A translation is loaded at the start of each round, so finding "Cancel" afterwards
        // proves that the English name restored the texts and didn't merely leave them alone.
        WriteFile("de-german.pls", "Btn_Cancel \"Abbrechen\"\n");
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(Load("de-german", eErr, sErr));
        ASSERT_TRUE(Translated(kCancel));
        ASSERT_TRUE(Load(name, eErr, sErr)) << name;
        EXPECT_EQ(Text(kCancel), u"Cancel") << name << ": the texts are English again";
        EXPECT_FALSE(Translated(kCancel)) << name;
        EXPECT_EQ(Text(kOk), u"OK") << name;
    }
    // The same holds for a path given to LoadLanguageFile.
    DWORD eErr = 0;
    // The name has no folder, and success without any such file in the fixture shows that nothing
    // is opened.
    CStringW sErr;
    EXPECT_TRUE(CLocalizedString::LoadLanguageFile(CStringW(u"Default"), false, eErr, sErr));
}

TEST_F(Localize, SwitchingLanguagesStartsFromEnglish) {
    WriteFile("a.pls", "PLS_CODEPAGE \"1251\"\nStr_LeftFolder \"A-left\"\n");
    WriteFile("b.pls", "Btn_Cancel \"B-cancel\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Load("a", eErr, sErr));
    // The second file names neither a code page nor Str_LeftFolder, so the English values found
    // below can only come from a reset at the start of the load.
    ASSERT_TRUE(Load("b", eErr, sErr));
    EXPECT_EQ(Text(kLeftFolder), u"Left Folder");
    EXPECT_EQ(Text(kCancel), u"B-cancel");
    EXPECT_EQ(CLocalizedString::GetCodePage(), 1252);
}

TEST_F(Localize, PathsAndMissingFiles) {
    std::filesystem::create_directories(Path("sub.d"));
    WriteFile("de-german.txt", "Btn_Ok \"txt\"\n");
    WriteFile("sub.d/nl-dutch.pls", "Btn_Ok \"pls\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    // ".pls" is added only when the part behind the last slash has no dot: "de-german.txt" is
    // opened as given, while "sub.d/nl-dutch" becomes "sub.d/nl-dutch.pls".
    ASSERT_TRUE(Load("de-german.txt", eErr, sErr)) << "a name with an extension is used as it is";
    EXPECT_EQ(Text(kOk), u"txt");
    ASSERT_TRUE(Load("sub.d/nl-dutch", eErr, sErr)) << "a dot before the last slash is no extension";
    EXPECT_EQ(Text(kOk), u"pls");

    EXPECT_FALSE(Load("xx-missing", eErr, sErr));
    const std::string path = Path("xx-missing.pls");
    EXPECT_EQ(U(sErr), U("Can not open file '" + path + "': cannot open file '" + path +
                         "' for read: No such file or directory (error 2)"));
    EXPECT_EQ(eErr, 17u);
    EXPECT_EQ(Text(kOk), u"OK") << "a failed load still began from English";

    // A directory can be opened for reading on POSIX systems, and only the read itself fails,
    // which reaches the separate "Can not read file" message.
    std::filesystem::create_directories(Path("folder.pls"));
    EXPECT_FALSE(Load("folder", eErr, sErr));
    EXPECT_EQ(U(sErr), U("Can not read file '" + Path("folder.pls") + "': reading file " +
                         Path("folder.pls") + ": Is a directory (error 5)"));
}

TEST_F(Localize, LongLines) {
    // Beyond the first room of 16,384 bytes the line grows.
    const std::string long20k(20000, 'z');
    WriteFile("long.pls", "Btn_Ok \"" + long20k + "\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Load("long", eErr, sErr));
    EXPECT_EQ(Text(kOk), std::u16string(long20k.begin(), long20k.end()));

    // A line longer than the largest room loses its end, and with it the closing quote.
    WriteFile("huge.pls", "Btn_Ok \"" + std::string(600000, 'h') + "\"\nBtn_Cancel \"never\"\n");
    // The cut line has lost its closing quote and so fails as a bad string. That ends the load,
    // and the Btn_Cancel line behind it is not applied.
    EXPECT_FALSE(Load("huge", eErr, sErr));
    const std::string head = "Can not parse localization file '" + Path("huge.pls") +
                             "': " + Path("huge.pls") + "(1): error: wrong format - bad string: \"hhh";
    const std::u16string e = U(sErr);
    // The message is far too long to spell out, so only its start and its last five characters are
    // compared.
    EXPECT_EQ(e.substr(0, U(head).size()), U(head));
    EXPECT_EQ(e.substr(e.size() - 5), u"h...\n") << "the printable form stops after 42,000 bytes";
    EXPECT_EQ(Text(kCancel), u"Cancel");
}

TEST_F(Localize, TranslationReport) {
    // Placeholders are compared as sets. "Copy %1 to %2" has the mask 3 and "Kopiere %1" the mask
    // 1, so that pair is reported; the reversed order in Str_Five gives 31 on both sides and
    // passes.
    WriteFile("check.pls",
              "PLS_CODEPAGE \"1250\"\n"
              "Str_Copy \"Kopiere %1\"\n" // a placeholder is missing
              "Str_Printf \"Gr\xC3\xB6\xC3\x9F"
              "e %s\"\n"                         // %s: always reported when changed
              "Str_Five \"%5-%4-%3-%2-%1\"\n"    // same placeholders, another order: fine
              "Btn_Ok \"OK\"\n"                  // same as English, but exempt
              "Cmd_AppFAQ \"FAQ\"\n"             // same as English, but exempt
              "Str_LeftFolder \"Left Folder\"\n" // same as English: listed
              "Str_Quote \"He said \\\"a\\\\b\\\"\\t\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Load("check", eErr, sErr, true));
    EXPECT_EQ(CLocalizedString::GetCodePage(), 1250);

    const std::string path = Path("check.pls");
    // The expected log has three parts: mismatches first, then texts equal to their English
    // originals, then untranslated entries.
    std::string mismatches, unchanged, untranslated;
    // The report follows the table's own walk order.
    for (POSITION pos = g_mStrings.GetStartPosition(); pos;) {
        const auto* pair = g_mStrings.GetNext(pos);
        const std::string name(NerWideToUtf8(pair->m_value.m_sName).GetString());
        const std::string english(NerWideToUtf8(pair->m_value.m_sEnglish).GetString());
        // Only the two lists show the English text escaped; the mismatch lines quote both texts as
        // they are.
        const std::string escaped(NerWideToUtf8(NerEscapeString(pair->m_value.m_sEnglish)).GetString());
        if (name == "Str_Copy")
            mismatches += "Parameters of the strings with ID 'Str_Copy' do not match in file '" + path +
                          "':\n\t  original is 'Copy %1 to %2'\n\ttranslated is 'Kopiere %1'\n";
        else if (name == "Str_Printf")
            mismatches += "Parameters of the strings with ID 'Str_Printf' do not match in file '" + path +
                          "':\n\t  original is 'Size %s'\n\ttranslated is 'Gr\xC3\xB6\xC3\x9F"
                          "e %s'\n";
        else if (name == "Str_LeftFolder" || name == "Str_Quote")
            unchanged += name + "\t\t\t\"" + escaped + "\"\n";
        else if (name != "Str_Five" && name != "Btn_Ok" && name != "Cmd_AppFAQ")
            untranslated += name + "\t\t\t\"" + escaped + "\"\n";
    }
    EXPECT_EQ(LogText(), mismatches + "These strings in file '" + path +
                             "' are the same as their English originals:\n" + unchanged +
                             "These strings are not translated in file '" + path + "':\n" + untranslated);
    // The expected lists were built with NerEscapeString itself, so this literal pins down what
    // the escaped form has to look like.
    EXPECT_NE(unchanged.find("Str_Quote\t\t\t\"He said \\\"a\\\\b\\\"\\t\"\n"), std::string::npos)
        << "the listed English text is escaped so that it can be pasted into a language file";
}

TEST_F(Localize, ReportWithoutCheckFlagWritesNothing) {
    // A placeholder is missing here as well, so without the check flag the mismatch must pass
    // unlogged.
    WriteFile("quiet.pls", "Str_Copy \"Kopiere %1\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Load("quiet", eErr, sErr, false));
    EXPECT_EQ(LogText(), "");
}

TEST_F(Localize, CountParameters) {
    struct Case {
        const char16_t* text;
        int mask;
    };
    // Placeholder n sets bit n-1: "%1 and %3" gives 1 + 4 = 5, "%9" gives 256, and a repeated "%2"
    // still gives 2. An ASCII letter after "%" makes the whole result -1, whatever else is found.
    // "%%" is consumed as a pair, so the "1" in "%%1" isn't a placeholder, and "%0", "%-" or a
    // lone "%" count for nothing.
    const Case cases[] = {
        {u"", 0},      {u"%1", 1},          {u"%1 and %3", 5}, {u"%9", 256},    {u"%s", -1},
        {u"%1%s", -1}, {u"100%% of %1", 1}, {u"%%1", 0},       {u"50%", 0},     {u"%0 %-5", 0},
        {u"%2%2", 2},  {u"%Z", -1},         {u"%%s", 0},       {u"%\u00e9", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLocalizedString::CountParameters(CStringW(c.text)), c.mask) << U(CStringW(c.text)).size();
}

// ---- header reading ----

TEST_F(Localize, ReadFileInfo) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        int codePage;
        std::u16string language, english;
        std::string error; // %P stands for the path
    };
    // The header ends at the first identifier that doesn't belong to it, and such a line must
    // exist: a file with header lines alone fails. Without a usable code page the result is 65001,
    // and a byte order mark overrides even a code page named before it. Names are returned with
    // their escapes undecoded. The position in the UTF-8 error counts bytes from 0, so "De" puts
    // the bad byte at 2.
    const Case cases[] = {
        {"full header",
         "\xEF\xBB\xBF# c\nPLS_CODEPAGE \"1251\"\nPLS_LANGUAGE \"\xD0\xA0\xD1\x83\xD1\x81\"\n"
         "PLS_LANGUAGE_ENGLISH \"Russian\"\nStr_LeftFolder \"x\"\n",
         true, 1251, u"\u0420\u0443\u0441", u"Russian", ""},
        {"no header", "Str_LeftFolder \"x\"\n", true, 65001, u"", u"", ""},
        {"escapes stay", "PLS_LANGUAGE \"A\\tB\"\nX \"y\"\n", true, 65001, u"A\\tB", u"", ""},
        {"mark after the code page", "PLS_CODEPAGE \"1251\"\n\xEF\xBB\xBF# c\nX \"y\"\n", true, 65001, u"",
         u"", ""},
        {"installer lines end the header", "INSTALLER_X \"y\"\nPLS_LANGUAGE \"late\"\n", true, 65001, u"",
         u"", ""},
        {"only a header", "PLS_LANGUAGE \"Deutsch\"\n# nothing else\n", false, 0, u"", u"",
         "Can not find information in file '%P': prior"},
        {"bad UTF-8 in a name", "PLS_LANGUAGE \"De\xFF\"\n", false, 0, u"", u"",
         "Can not parse localization file '%P': bad UTF-8 sequence at pos 2 in string De&#255;"},
        {"bad line", "PLS_CODEPAGE \"1\"\nno quote here\n", false, 0, u"", u"",
         "Can not parse localization file '%P': %P(2): error: wrong format - string identifier expected\n"},
    };
    for (const Case& c : cases) {
        WriteFile("info.pls", c.content);
        int codePage = -1;
        // Starting values that must not survive a success: a header that names no language has to
        // clear "old". The "prior" text shows that the message for missing information is put in
        // front of what sErr already held.
        CStringW language(u"old"), english(u"old"), sErr(u"prior");
        const bool ok =
            CLocalizedString::ReadFileInfo(Wide(Path("info.pls")), codePage, language, english, sErr);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(codePage, c.codePage) << c.name;
            EXPECT_EQ(U(language), c.language) << c.name;
            EXPECT_EQ(U(english), c.english) << c.name;
        } else {
            // Each "%P" is replaced by the real path, which occurs twice in the message for a
            // badly formed line.
            EXPECT_EQ(U(sErr), U(std::regex_replace(c.error, std::regex("%P"), Path("info.pls")))) << c.name;
        }
    }
    EXPECT_EQ(Text(kLanguage), u"Default") << "header reading touches no table";

    int codePage = 0;
    CStringW language, english, sErr;
    EXPECT_FALSE(CLocalizedString::ReadFileInfo(Wide(Path("none.pls")), codePage, language, english, sErr));
    EXPECT_EQ(U(sErr), U("Can not open localization file: " + Path("none.pls") + ": cannot open file '" +
                         Path("none.pls") + "' for read: No such file or directory (error 2)"));
}

// ---- language names and codes ----

TEST(LocalizeNames, LanguageNameToLcid) {
    struct Case {
        const char16_t* name;
        DWORD lcid;
    };
    // Names match regardless of case and with or without ".pls" at the end. Anything else,
    // including an empty name or a further extension such as ".pls.bak", falls back to 1033,
    // English (United States).
    const Case cases[] = {
        {u"de-german.pls", 1031},  {u"DE-German", 1031},  {u"is-icelandic", 15}, {u"va-valencian.pls", 33280},
        {u"zh-tradchinese", 1028}, {u"xx-unknown", 1033}, {u"", 1033},           {u"de-german.pls.bak", 1033},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerLanguageNameToLcid(CStringW(c.name)), c.lcid) << U(CStringW(c.name)).size();
}

TEST(LocalizeNames, LcidToLanguageCode) {
    struct Case {
        DWORD lcid;
        const char16_t* code;
    };
    // Some languages have a two-letter code in lower case, others a three-letter one in upper
    // case. An LCID without a code gives empty text, and 33280, the value for va-valencian above,
    // is one of them.
    const Case cases[] = {
        {1046, u"br"},  {2052, u"cn"}, {1029, u"cz"},  {1030, u"da"},  {1110, u"ga"},  {1057, u"id"},
        {2068, u"nn"},  {1058, u"ua"}, {2074, u"sb"},  {1028, u"zh"},  {1031, u"DEU"}, {1033, u"ENU"},
        {1044, u"NOR"}, {15, u"ISL"},  {1065, u"FAR"}, {3098, u"SRB"}, {33280, u""},   {4242, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(NerLcidToLanguageCode(c.lcid)), std::u16string(c.code)) << c.lcid;
}

TEST(LocalizeNames, EveryListedLanguageHasACode) {
    const char16_t* const names[] = {
        u"ar-arabic",           u"be-belarusian",   u"bg-bulgarian",   u"br-portuguesebr", u"ca-catalan",
        u"cn-simpchinese",      u"cz-czech",        u"da-danish",      u"de-german",       u"el-greek",
        u"en-english",          u"es-spanish",      u"fa-persian",     u"fr-french",       u"ga-galego",
        u"he-hebrew",           u"hi-hindi",        u"hu-hungarian",   u"hy-armenian",     u"id-indonesian",
        u"is-icelandic",        u"it-italian",      u"jp-japanese",    u"ko-korean",       u"nl-dutch",
        u"nn-norwegiannynorsk", u"no-norwegian",    u"pl-polish",      u"pt-portuguese",   u"ro-romanian",
        u"ru-russian",          u"sb-serbianlatin", u"sk-slovak",      u"sr-serbiancyril", u"sv-swedish",
        u"tr-turkish",          u"uk-ukrainian",    u"zh-tradchinese",
    };
    for (const char16_t* name : names) {
        const DWORD lcid = NerLanguageNameToLcid(CStringW(name));
        // 1033 is also the answer for an unknown name, so a listed language that gets it without
        // being English has dropped out of the name table.
        EXPECT_TRUE(lcid != 1033 || CStringW(name) == u"en-english") << lcid;
        EXPECT_FALSE(NerLcidToLanguageCode(lcid).IsEmpty()) << lcid;
    }
}

TEST(LocalizeNames, CurrentLanguageCode) {
    // This test runs without the fixture, so it saves and restores the process-wide language
    // itself.
    const CStringW saved = g_sCurrentLanguage;
    struct Case {
        const char16_t* language;
        const char16_t* code;
        const char16_t* restricted;
    };
    // The code is the two letters before the hyphen, in lower case, and something must follow the
    // hyphen: "de-", "d-german" and "Default" give none. The restricted form yields a code for
    // only some languages: French, Japanese and Turkish here, but not German.
    const Case cases[] = {
        {u"de-german", u"de", u""},
        {u"FR-french", u"fr", u"fr"},
        {u"jp-japanese", u"jp", u"jp"},
        {u"tr-turkish", u"tr", u"tr"},
        {u"de-", u"", u""},
        {u"d-german", u"", u""},
        {u"", u"", u""},
        {u"Default", u"", u""},
    };
    for (const Case& c : cases) {
        g_sCurrentLanguage = c.language;
        EXPECT_EQ(U(NerGetLanguageCode(false)), std::u16string(c.code)) << U(g_sCurrentLanguage).size();
        EXPECT_EQ(U(NerGetLanguageCode(true)), std::u16string(c.restricted));
        // With true the short code comes back, the same as from NerGetLanguageCode(false); with
        // false the stored name is returned unchanged, even when it has no valid code.
        EXPECT_EQ(U(NerGetCurrentLanguage(true)), std::u16string(c.code));
        EXPECT_EQ(U(NerGetCurrentLanguage(false)), std::u16string(c.language));
    }
    g_sCurrentLanguage = saved;
}

} // namespace
