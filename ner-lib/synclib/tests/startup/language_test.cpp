// Language start-up: the list of language files and the language folder, the choice by the
// LocalizationFile setting or by the user's locale with the setting written back only when the
// locale decided, the web pages per language and the site host setting, the display names,
// the message boxes' texts from a translation, and the built-in tables: every id the window
// programs quote stands with its key and English text, and no table claims another's id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "platform/tests/platform_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/startup/language.h"
#include "windows/system/SafeRegKey.h"

namespace {

using testutil::TempFolder;

// The std::string copies the characters while the converted temporary is still alive. Returning
// the GetString() pointer itself would leave the caller with memory freed at the end of the
// statement.
std::string U8(const CStringW& s) {
    return std::string(NER::NerWideToUtf8(s).GetString());
}

// The way back from U8: it lets the case tables hold paths, codes and file names as narrow
// literals and hand them to functions that take wide strings.
CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(s.c_str());
}

// The count and the texts stand outside the fixture because the assert hook is a plain function
// pointer and cannot carry an object. SetUp clears both, so a test sees just its own reports.
int g_reports = 0;
std::vector<std::string> g_reportTexts;
// SetUp installs this as the assert hook, so a broken invariant is recorded and not fatal. Tests
// that break one on purpose need the call to go on afterwards: KrSetLanguage, for example, must
// still return false once its report has been counted. The text is kept because the test compares
// the failed condition itself.
int CountReport(const char*, int, int, const char16_t* expr, int) {
    ++g_reports;
    g_reportTexts.push_back(U8(CStringW(expr)));
    return 0;
}

// The locale variables of the test, put back afterwards.
class ScopedLocale {
public:
    // All three variables are cleared before LANG is set, since in POSIX LC_ALL outranks
    // LC_MESSAGES, which outranks LANG. An LC_ALL=en_US left by the shell that runs the tests
    // would otherwise beat the de_DE a test asks for.
    explicit ScopedLocale(const char* lang) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            // The pointer from getenv belongs to the environment and may become invalid at the
            // unsetenv below, so the value is copied into a string first.
            const char* v = std::getenv(name);
            // Whether the variable existed is stored apart from its value, because unset and set
            // to nothing are different states and both would be saved as an empty string. The null
            // check also keeps a null pointer out of the std::string.
            m_saved.push_back({name, v != nullptr, v != nullptr ? v : ""});
            ::unsetenv(name);
        }
        ::setenv("LANG", lang, 1);
    }
    // Puts back what the constructor saved. A variable that was absent is removed again, which
    // also takes away the LANG set for the test if there was none before. The environment belongs
    // to the whole process, so a value left behind would reach later tests.
    ~ScopedLocale() {
        for (const auto& s : m_saved) {
            if (s.had)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
    }

private:
    struct Saved {
        // Points at the string literals of the constructor's loop, which live as long as the
        // program, so no copy is needed.
        const char* name;
        bool had;
        std::string value;
    };
    // Filled in the order of the loop, one entry for a variable whether it was set or not, so the
    // destructor needs no list of names of its own.
    std::vector<Saved> m_saved;
};

// The language state these tests touch belongs to the process: the file list, the current
// language, the loaded translation and the program folder. The fixture therefore clears it on both
// sides of a test, and gives each test a program folder of its own to fill with language files.
class Language : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports = 0;
        g_reportTexts.clear();
        // Installed before the calls that follow, so a report raised during the rest of the set-up
        // is counted too and would show up in tests that expect none.
        NER::NerSetAssertHook(&CountReport);
        // Language files are looked for from this folder on, so a test sees just what it wrote
        // with Write and not the files lying beside the test program.
        KrSetLanguageProgramFolderForTesting(m_program.W());
        // The list is filled from the program's folder when it is needed and found empty. Entries
        // kept from an earlier test would name files of a folder that is gone, and would stop the
        // new folder from being read.
        KrLanguageFiles().RemoveAll();
        g_sCurrentLanguage.Empty();
    }
    // The loaded translation outlives the fixture, so it is dropped first: a "Ja" left for Btn_Yes
    // would fail the next test that expects "Yes". The folder override goes while m_program still
    // exists, since members are destroyed after TearDown. The hook is removed last, so reports
    // from the clean-up itself do not reach the default handling.
    void TearDown() override {
        CLocalizedString::ResetToEnglish();
        KrSetLanguageProgramFolderForTesting(CStringW());
        KrLanguageFiles().RemoveAll();
        g_sCurrentLanguage.Empty();
        NER::NerSetAssertHook(nullptr);
    }
    // Writes into the folder SetUp made the program's own, so the file can be found by the next
    // listing. Files must be written before the first call that fills the list, as a filled list
    // is what later lookups use.
    void Write(const std::string& name, const std::string& content) {
        testutil::WriteAll(m_program.Path(name), content);
    }
    // Reads through the program's own reader, whereas SetSetting writes the registry value by its
    // key and name. A test that uses both also checks that the two sides mean the same place.
    static CStringW Setting() {
        CStringW s;
        KrReadLanguageSetting(s);
        return s;
    }
    // Returns void because ASSERT_TRUE contains a bare return, which a function with a result
    // could not compile. A failed write marks the test as failed but leaves only this helper; the
    // test body goes on.
    static void SetSetting(const CStringW& s) {
        CStringW sErr;
        ASSERT_TRUE(NerRegWriteStringEx(s, HKEY_CURRENT_USER, kKrLanguageKey, kKrLanguageValue, 0, sErr))
            << U8(sErr);
    }

    // Made anew for each test and declared before m_program, so it is built first and destroyed
    // last. Some tests store a language setting and others count on finding none, so they must not
    // share a root.
    platformtest::PlatformRoot m_root{"kr-langroot"};
    TempFolder m_program{"kr-lang"};
};

// One listing covers the accepted names and the near misses together. Of the seven entries made in
// the folder two may appear, and with the fixed English entry in front the list holds three.
TEST_F(Language, TheListStartsWithEnglishAndHoldsOnlyFilesEndingInPls) {
    Write("de-deutsch.pls", "Btn_Yes \"Ja\"\n");
    // The extension counts in any letter case, and the name is listed as it is spelled on disk,
    // not lowered.
    Write("FR-FRANCAIS.PLS", "");
    // The same name as the fixed English entry in other letter case. A comparison that minded case
    // would list English twice.
    Write("EN-English.pls", "");
    Write("notes.txt", "");
    // Contains ".pls" without ending in it, so a search for the extension anywhere in the name
    // would wrongly take this file.
    Write("nl-dutch.plsx", "");
    // Nothing but the extension: it ends correctly but has no name in front, and must be left out.
    Write(".pls", "");
    // A folder whose name fits in every other way, so the listing has to look at the kind of entry
    // and not only at its name.
    std::filesystem::create_directories(m_program.Path("xx-folder.pls"));
    CNerArray<CStringW> list;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrListLanguageFiles(m_program.W(), list, eErr, sErr)) << U8(sErr);
    // Stops the test on an empty list, because the next line reads element 0.
    ASSERT_GE(static_cast<int>(list.GetCount()), 1);
    // The file on disk is spelled "EN-English.pls", yet the entry is in lower case: it is the
    // fixed one put in front, not the name found in the folder.
    EXPECT_EQ("en-english.pls", U8(list[0]));
    std::vector<std::string> rest;
    for (int i = 1; i < static_cast<int>(list.GetCount()); ++i)
        rest.push_back(U8(list[i]));
    // A folder is read in no promised order, so the rest is sorted before it is compared. The sort
    // goes by character code, where capitals come first, which puts "FR-FRANCAIS.PLS" before
    // "de-deutsch.pls".
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ((std::vector<std::string>{"FR-FRANCAIS.PLS", "de-deutsch.pls"}), rest)
        << "English once, no folder, no other extension, no bare extension";

    // The same list is passed again while it still holds three entries. The failed call must clear
    // them and keep one, so a caller that ignores the false result still has English to offer and
    // no stale names.
    EXPECT_FALSE(KrListLanguageFiles(W(m_program.Path("missing")), list, eErr, sErr));
    ASSERT_EQ(1, static_cast<int>(list.GetCount())) << "a folder that cannot be listed leaves English alone";
    EXPECT_EQ("en-english.pls", U8(list[0]));
}

// The last folder of the path is compared as a whole and without regard to case. "X86" is replaced
// by its parent's "pls"; "ax64" merely ends in the right letters and stays; in "/opt/x64/bin" the
// match is not the last part, so that path stays too. The folders need not exist, since the answer
// is worked out from the text alone.
TEST_F(Language, TheLanguageFolderOfAProgramInX64OrX86IsItsParentsPlsFolder) {
    struct Case {
        const char* program;
        const char* folder;
    };
    const Case cases[] = {
        {"/opt/korvelan/x64", "/opt/korvelan/pls"}, {"/opt/korvelan/X86", "/opt/korvelan/pls"},
        {"/opt/korvelan/bin", "/opt/korvelan/bin"}, {"/opt/korvelan/ax64", "/opt/korvelan/ax64"},
        {"/opt/x64/bin", "/opt/x64/bin"},
    };
    for (const Case& c : cases) {
        KrSetLanguageProgramFolderForTesting(W(c.program));
        EXPECT_EQ(c.folder, U8(KrGetLanguageFolder())) << c.program;
    }
}

// Both files are present and the French one is written first, so the German result comes from the
// locale and not from the order of the files. The choice is then stored, and a later start finds
// it as the setting.
TEST_F(Language, WithoutASettingTheLocalesFileIsChosenAndWrittenBack) {
    Write("fr-francais.pls", "Btn_Yes \"Oui\"\n");
    Write("de-deutsch.pls", "Btn_Yes \"Ja\"\nBtn_No \"Nein\"\n");
    ScopedLocale locale("de_DE.UTF-8");
    DWORD eErr = 0;
    CStringW sErr;
    // The empty first argument means that no language is asked for by name, which leaves the
    // choice to the setting and then to the locale.
    ASSERT_TRUE(KrLoadLanguage(CStringW(), false, eErr, sErr)) << U8(sErr);
    EXPECT_EQ("de-deutsch.pls", U8(g_sCurrentLanguage));
    EXPECT_EQ("de-deutsch.pls", U8(Setting()));
    // Checks the loaded text as well as the name: g_sCurrentLanguage could be right while the file
    // itself was never read.
    EXPECT_EQ("Ja", U8(CLocalizedString::LookupString(Btn_Yes))) << "the file is loaded";
    EXPECT_EQ("Cancel", U8(CLocalizedString::LookupString(Btn_Cancel))) << "what it lacks stays English";
}

// English comes from the built-in texts. The file with the English name holds a text that must not
// show up, so if it were opened the last check would get "Never read" in place of "Yes".
TEST_F(Language, ALocaleWithoutAFileChoosesEnglishAndReadsNoFile) {
    Write("en-english.pls", "Btn_Yes \"Never read\"\n");
    Write("de-deutsch.pls", "Btn_Yes \"Ja\"\n");
    ScopedLocale locale("pt_BR.UTF-8");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrLoadLanguage(CStringW(), false, eErr, sErr)) << U8(sErr);
    EXPECT_EQ("en-english.pls", U8(g_sCurrentLanguage));
    // English as the fallback is stored like any other choice made by the locale, so the setting
    // is no longer empty after this start.
    EXPECT_EQ("en-english.pls", U8(Setting()));
    EXPECT_EQ("Yes", U8(CLocalizedString::LookupString(Btn_Yes)));
}

// The locale points to German and the setting to French, so "Oui" shows that the setting was
// followed. The match ignores case, but the stored text is left exactly as the user has it;
// rewriting it would turn "FR-Francais.PLS" into the spelling of the list.
TEST_F(Language, ASettingFoundInOtherLetterCaseIsUsedAndNotRewritten) {
    Write("de-deutsch.pls", "Btn_Yes \"Ja\"\n");
    Write("fr-francais.pls", "Btn_Yes \"Oui\"\n");
    SetSetting(u"FR-Francais.PLS");
    ScopedLocale locale("de_DE.UTF-8");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrLoadLanguage(CStringW(), false, eErr, sErr)) << U8(sErr);
    EXPECT_EQ("fr-francais.pls", U8(g_sCurrentLanguage)) << "the list's entry becomes current";
    EXPECT_EQ("FR-Francais.PLS", U8(Setting()));
    EXPECT_EQ("Oui", U8(CLocalizedString::LookupString(Btn_Yes)));
}

// A stored name is good only while its file is in the list. When the file is gone the start
// neither fails nor drops to English at once: the locale is asked, and its answer replaces the old
// name, so "es-espanol.pls" becomes "de-deutsch.pls".
TEST_F(Language, ASettingNamingAGoneFileFallsBackToTheLocaleWhichIsWrittenBack) {
    Write("de-deutsch.pls", "Btn_Yes \"Ja\"\n");
    SetSetting(u"es-espanol.pls");
    // Another country and no encoding part, compared with the "de_DE.UTF-8" used above: the two
    // letters in front are what finds the file.
    ScopedLocale locale("de_AT");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrLoadLanguage(CStringW(), false, eErr, sErr)) << U8(sErr);
    EXPECT_EQ("de-deutsch.pls", U8(Setting()));
    EXPECT_EQ("Ja", U8(CLocalizedString::LookupString(Btn_Yes)));
}

// The order of choice is the requested name, then the setting, then the locale. The file named by
// the setting exists and would have given "Ja", so "Oui" can come from the request alone. No
// locale is set here because the choice never gets that far.
TEST_F(Language, ARequestedNameWinsOverTheSetting) {
    Write("de-deutsch.pls", "Btn_Yes \"Ja\"\n");
    Write("fr-francais.pls", "Btn_Yes \"Oui\"\n");
    SetSetting(u"de-deutsch.pls");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrLoadLanguage(u"fr-francais.pls", false, eErr, sErr)) << U8(sErr);
    EXPECT_EQ("Oui", U8(CLocalizedString::LookupString(Btn_Yes)));
    EXPECT_EQ("de-deutsch.pls", U8(Setting())) << "a request by name is not remembered";
}

// The first two letters of the code are compared without case, so "DE" and "deu" both find
// "de-deutsch.pls". "pt" has no file, while "d" and the empty code are too short to compare; these
// end at English, the same entry that "en" finds properly.
TEST_F(Language, TheLocalesFileIsTheFirstWithItsTwoLetters) {
    Write("de-deutsch.pls", "");
    struct Case {
        const char* code;
        const char* file;
    };
    const Case cases[] = {{"de", "de-deutsch.pls"}, {"DE", "de-deutsch.pls"}, {"deu", "de-deutsch.pls"},
                          {"en", "en-english.pls"}, {"pt", "en-english.pls"}, {"d", "en-english.pls"},
                          {"", "en-english.pls"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.file, U8(KrLanguageFileForLocale(W(c.code)))) << c.code;
    // Two are the fixed English entry and the one file written above. SetUp left the list empty,
    // so the first lookup in the loop must have filled it, and the later ones did not add the file
    // again.
    EXPECT_EQ(2, static_cast<int>(KrLanguageFiles().GetCount()))
        << "the list was filled from the program's folder";
}

// An empty name is a mistake of the caller, so it is both reported and refused.
TEST_F(Language, SettingAnEmptyLanguageIsRefused) {
    CStringW sErr;
    EXPECT_FALSE(KrSetLanguage(CStringW(), sErr));
    // An ASSERT, because the next line reads the first stored text and there would be none if
    // nothing had been reported.
    ASSERT_EQ(1, g_reports);
    // This is the source text of the failed condition, so rewording the check inside KrSetLanguage
    // means changing it here as well.
    EXPECT_EQ("!sLanguage.IsEmpty()", g_reportTexts[0]);
}

// A prefix needs two letters of a language that has its own pages, a dash, and at least one more
// character. So "fr-x" gets "/fr/", but "fr-" ends too early, "fr" has no dash and "frx.pls" has
// another letter in its place. "RU" is lowered for the address. German is a valid language without
// pages of its own and gets the plain address.
TEST_F(Language, WebPagesCarryThePrefixOfLanguagesWithPagesOfTheirOwn) {
    struct Case {
        const char* language;
        const char* address;
    };
    const Case cases[] = {
        {"fr-francais.pls", "https://www.korvelan.com/fr/manual.html"},
        {"RU-russian.pls", "https://www.korvelan.com/ru/manual.html"},
        {"de-deutsch.pls", "https://www.korvelan.com/manual.html"},
        {"en-english.pls", "https://www.korvelan.com/manual.html"},
        {"", "https://www.korvelan.com/manual.html"},
        {"fr-", "https://www.korvelan.com/manual.html"},
        {"fr-x", "https://www.korvelan.com/fr/manual.html"},
        {"fr", "https://www.korvelan.com/manual.html"},
        {"frx.pls", "https://www.korvelan.com/manual.html"},
    };
    for (const Case& c : cases) {
        // The current language is set directly, without a load, because the address depends on the
        // name alone. This allows names such as "fr-" that no file in the folder has.
        g_sCurrentLanguage = W(c.language);
        EXPECT_EQ(c.address, U8(KrGetLocalizedWebPage(u"manual.html"))) << c.language;
    }
    // Checked before the deliberate mistake below: an empty or badly formed language name is
    // ordinary input here and must not be reported.
    EXPECT_EQ(0, g_reports);
    g_sCurrentLanguage.Empty();
    // The returned address is not looked at, since only the report matters. The page name is
    // joined behind a slash already, so "/faq.html" would give a double one.
    KrGetLocalizedWebPage(u"/faq.html");
    EXPECT_EQ(1, g_reports) << "a page beginning with a slash is a broken invariant";
}

// The value has to be a bare host name. A slash or question mark would begin the path or query of
// the address, and in a URL the text before "@" is user information, so the host would be what
// follows it. Such values and the empty one give the standard host; the load does not fail.
TEST_F(Language, TheSiteHostIsASettingAndOnlyAHostIsTaken) {
    struct Case {
        const char16_t* value;
        const char* address;
    };
    const Case cases[] = {
        {u"docs.example.org", "https://docs.example.org/faq.html"},
        {u"evil.example/x?", "https://www.korvelan.com/faq.html"},
        {u"user@evil.example", "https://www.korvelan.com/faq.html"},
        {u"", "https://www.korvelan.com/faq.html"},
    };
    for (const Case& c : cases) {
        CStringW sErr;
        // Stored for the machine, under HKEY_LOCAL_MACHINE, while the language itself is stored
        // for the user, though both share the same key name.
        ASSERT_TRUE(NerRegWriteStringEx(CStringW(c.value), HKEY_LOCAL_MACHINE, kKrLanguageKey,
                                        kKrWebSiteHostValue, 0, sErr))
            << U8(sErr);
        // The value is read again at each call: the first case gives "docs.example.org" and the
        // next must already be back at the standard host, with nothing reset in between.
        EXPECT_EQ(c.address, U8(KrGetLocalizedWebPage(u"faq.html"))) << U8(CStringW(c.value));
    }
}

// Without a PLS_LANGUAGE line the name is made from the file name: the extension and the two
// letters with their dash are dropped and the first letter becomes a capital, so "it-italiano.pls"
// gives "Italiano". A file that is missing is treated the same way. A part is not dropped if
// nothing would remain, hence "Ab-" and ".pls".
TEST_F(Language, TheDisplayNameIsTheHeadersLanguageElseTheFileName) {
    Write("nl-nederlands.pls", "PLS_LANGUAGE \"Nederlands\"\nBtn_Yes \"Ja\"\n");
    Write("it-italiano.pls", "Btn_Yes \"Si\"\n");
    struct Case {
        const char* file;
        const char* name;
    };
    const Case cases[] = {
        {"nl-nederlands.pls", "Nederlands"},
        {"it-italiano.pls", "Italiano"},
        {"xx-missing.pls", "Missing"},
        {"abc", "Abc"},
        {"ab-", "Ab-"},
        {"zz-name", "Name"},
        {".pls", ".pls"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, U8(KrGetLanguageDisplayName(W(c.file)))) << c.file;
}

// The file translates one button, the countdown text and the check box, so the same run shows
// translated texts next to English ones for whatever the file lacks.
TEST_F(Language, TheBoxTextsComeFromTheCurrentTable) {
    Write("de-deutsch.pls", "Btn_Yes \"Ja\"\nStr_MsgBoxTimeout \"Schliesst in %1 Sekunden\"\n"
                            "Chk_DoNotAsk \"Nicht mehr fragen\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrLoadLanguage(u"de-deutsch.pls", false, eErr, sErr)) << U8(sErr);
    // Has to come after the load, because this call takes the box texts from the table that is
    // current at that moment.
    KrLocalizeMsgBoxTexts();
    const CNerArray<CStringW>& c = KrMsgBoxCaptions();
    // An ASSERT, so the loop below cannot read past the end of a shorter array.
    ASSERT_EQ(12, static_cast<int>(c.GetCount()));
    // The index is the Windows button id: 1 is IDOK, 2 IDCANCEL, 6 IDYES, and so on up to 11 for
    // IDCONTINUE. No button has id 0, so that place is empty. "Retry" stands twice because IDRETRY
    // is 4 and IDTRYAGAIN is 10. Moving an entry would put the wrong caption on a button.
    const std::vector<std::string> want = {"",   "OK", "Cancel", "Abort", "Retry", "Ignore",
                                           "Ja", "No", "Close",  "Help",  "Retry", "Continue"};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(want[static_cast<size_t>(i)], U8(c[i])) << i;
    // The number of seconds is put in later, so the stored text must still hold "%1".
    EXPECT_EQ("Schliesst in %1 Sekunden", U8(KrMsgBoxTimeoutText())) << "the placeholder stays";
    EXPECT_EQ("Nicht mehr fragen", U8(KrMsgBoxDontAskText()));
}

// Every string id the window programs' descriptions give, with its key and English text.
struct Quoted {
    // The number by which the programs ask for the text. It is written out here and not taken from
    // the tables, so a shift of ids in a table shows up as a difference.
    int id;
    // The name a language file uses for the text, as in the Btn_Yes lines written by the tests
    // above. Renaming a key would leave existing translations of it without effect.
    const char16_t* key;
    // Compared exactly, with line breaks, "%1" places, doubled "&&" and even misspellings. A text
    // corrected in the built-in table must be changed here in the same way.
    const char16_t* english;
};
const Quoted kQuoted[] = {
    {3, u"Menu_Job", u"Job"},
    {16, u"Btn_Pause", u"Pause"},
    {17, u"Btn_Resume", u"Resume"},
    {53, u"Menu_All", u"All"},
    {54, u"Cmd_AnalyzeAll", u"Analyze All"},
    {55, u"Cmd_SyncAll", u"Synchronize All"},
    {57, u"Cmd_StopAll", u"Stop All"},
    {75, u"Menu_View", u"View"},
    {105, u"Menu_Actions", u"Action"},
    {160, u"TreeToolbar_Directions", u"Directions"},
    {161, u"TreeToolbar_Filters", u"Filters"},
    {163, u"TreeToolbar_Directions_Explain",
     u"After you select any Folder or File in Sync Tree by clicking it, you will be able to change Direction "
     u"of sync for this Folder or File by selecting it from this menu"},
    {164, u"TreeToolbar_Filters_Explain",
     u"After you select any Folder or File in Sync Tree by clicking it, you will be able to change Filters "
     u"for this Folder or File by selecting filtering action from this menu"},
    {166, u"Menu_Tools", u"Tools"},
    {178, u"Menu_Help", u"Help"},
    {205, u"Chk_AutoScroll", u"Auto Scroll"},
    {206, u"Hint_Select_Paths", u"Please select paths"},
    {207, u"Hint_Click_Analyze", u"Click Analyze button to start"},
    {208, u"Hint_Job_under_Runner", u"Job is running in Unattended mode"},
    {209, u"Hint_No_Changes", u"No changes"},
    {210, u"Hint_Waiting_To_Run", u"Waiting to run"},
    {219, u"Str_TreeStatus", u"Status"},
    {225, u"Btn_Save", u"Save"},
    {227, u"Btn_Yes", u"Yes"},
    {228, u"Btn_No", u"No"},
    {229, u"Btn_Abort", u"Abort"},
    {230, u"Btn_Retry", u"Retry"},
    {231, u"Btn_Ignore", u"Ignore"},
    {233, u"Btn_Close", u"Close"},
    {234, u"Btn_Help", u"Help"},
    {235, u"Btn_Continue", u"Continue"},
    {255, u"Tip_Paused", u"Paused. Click here to resume"},
    {256, u"Tip_Pause", u"Temporarily suspend Analyze or Sync"},
    {289, u"Title_TaskName", u"Job Name"},
    {314, u"Title_About", u"About"},
    {318, u"Cmd_Test", u"Test"},
    {319, u"Help_SmtpTest",
     u"Test these SMTP settings by sending a test email to Korvelan Sender's email address."},
    {327, u"Str_UserInterface", u"User Interface"},
    {328, u"Str_Lang", u"Language (restart required)"},
    {329, u"Help_Lang",
     u"Change Korvelan interface language used for menus, options and messages. Korvelan restart is required "
     u"to make the language change effective."},
    {330, u"Str_TreeDisplayDensity", u"Tree Display Density (restart required)"},
    {331, u"Tip_TreeDisplayDensity",
     u"Line spacing in Sync Tree. Higher setting allows you to see more items per page."},
    {332, u"TreeDisplayDensity_Low", u"Low"},
    {333, u"TreeDisplayDensity_Med", u"Medium"},
    {334, u"TreeDisplayDensity_Hi", u"High"},
    {335, u"Str_NoAnimations", u"No animations on Analyze"},
    {336, u"Tip_NoAnimations", u"Turn off animations on Analyze."},
    {337, u"Chk_SortNamesByAlpha", u"Sort job names by alphabet (restart required)"},
    {338, u"Help_SortNamesByAlpha",
     u"Checked: Offer Sort Job and Group names by alphabet. Unchecked: Offer Sort Job and Group names by job "
     u"index, so that they can be reordered by dragging and dropping jobs in Job List view (More)"},
    {339, u"Chk_ShowSystemGroups", u"Show Backup / Sync Jobs groups (restart required)"},
    {340, u"Help_ShowSystemGroups",
     u"Show Backup / Sync Jobs groups automatically provided by Korvelan in Job Tree"},
    {341, u"Str_WindowsIntegration", u"Windows Integration"},
    {343, u"Chk_ShowSysTray", u"Show Korvelan icon in system tray."},
    {344, u"Help_ShowSysTray",
     u"ON: Show Korvelan icon in system tray when Korvelan runs. OFF: do not show Korvelan system tray icon "
     u"when it runs"},
    {345, u"Chk_TrayIcon", u"Hide to System Tray when Main Window is closed."},
    {346, u"Help_TrayIcon",
     u"ON: When you Close Korvelan, it will run in the background. To access Korvelan, use icon in System "
     u"Tray (desktop lower right corner).  OFF: when you close Korvelan, it unloads from memory."},
    {347, u"Chk_AutoStart", u"Start Korvelan when Windows starts."},
    {348, u"Help_AutoStart",
     u"Windows starts Korvelan automatically when you log in into your Windows account, Korvelan is started "
     u"in minimized state. Turn this option on if you run jobs automatically, that is, if you checked any "
     u"boxed in Job Options -> Auto tab. Not available in KorvelanZov."},
    {351, u"Chk_DesktopShortcuts", u"Add Korvelan shortcut to desktop"},
    {352, u"Help_DesktopShortcuts", u"Add Korvelan shortcut to deskop and QuickLaunch folder (if present)"},
    {353, u"Chk_Warn_TimeOutOfRange", u"Warn about Time Out Of Range."},
    {354, u"Help_Warn_TimeOutOfRange",
     u"Issue a warning if file modification time is out of [1980,2037] range"},
    {355, u"Str_CompareProg", u"Compare Program"},
    {356, u"Help_CompareProg",
     u"File comparison program called by Compare Files command from file/folder context menu. Its command "
     u"line arguments are paths of the files to be compared. Example: if you specify WinDiff.Exe here then "
     u"Korvelan will call it as: WinDiff file1 file2. If nothing is specified here, use the default compare "
     u"program which is UNIX diff"},
    {358, u"Str_Logs", u"Logs"},
    {359, u"Str_LogDetailLevel", u"Log Detail Level"},
    {360, u"Help_LogDetailLevel",
     u"Level of detail for logs shown in log window. Text log files are saved to: (1) _krdata_ folder in the "
     u"left and right sync folder of the job, (2) global log folder below"},
    {361, u"Str_LogCritical", u"Critical"},
    {362, u"Str_LogError", u"Errors"},
    {363, u"Str_LogInfo", u"Actions"},
    {364, u"Str_LogDetails", u"Details"},
    {365, u"Str_LogFolderGlobal", u"Log Folder Global"},
    {366, u"Help_LogFolderGlobal",
     u"Folder to which global logs are written. If empty, write logs to Korvelan folder in the user "
     u"application profile folder"},
    {367, u"Str_LogRetainDays", u"Log Retain Days"},
    {368, u"Help_LogRetainDays",
     u"Keep job and global logs for this many days. Delete older global log files."},
    {371, u"Chk_AutoHideMiniWin", u"Auto-hide Mini Window when there is no active jobs."},
    {372, u"Help_AutoHideMiniWin",
     u"ON: Auto-hide Mini Window when there is no active jobs. OFF: always show mini-window in mini mode"},
    {373, u"Str_ParallelAutoJobs", u"Auto Jobs to run in parallel max"},
    {374, u"Help_ParallelAutoJobs",
     u"Maximal number of auto jobs that can be run in parallel. 1 means that all jobs started automatically "
     u"are run sequentially"},
    {375, u"Str_AutoJobsQuant", u"Auto Jobs Quant"},
    {376, u"Help_AutoJobsQuant",
     u"All jobs get reviewed every this many seconds to determine which ones can be run automatically"},
    {377, u"Str_FileHistory", u"File History"},
    {378, u"Chk_CleanupOldGens", u"Keep file generation history for months:"},
    {379, u"Help_CleanupOldGens",
     u"Discard file history (generations) that is older than the specified number of months. So file history "
     u"goes into the past for this many months and Korvelan cannot propagate changes that are older. If "
     u"zero, then keep file history in the state file forever (not recommeded)."},
    {381, u"Str_Updates", u"Updates"},
    {382, u"Chk_AutoChkVer", u"Check for a new version daily"},
    {383, u"Help_AutoChkVer",
     u"Korvelan contacts its web site daily to check whether a new version is available for download"},
    {384, u"Chk_AutoInstallVer", u"Auto Install new version when found"},
    {385, u"Help_AutoInstallVer", u"If Korvelan finds new version, it will install it automatically."},
    {386, u"Title_Security", u"Security"},
    {387, u"Chk_SavePwdsEncrd", u"Save Connection Passwords Locally Encrypted"},
    {388, u"Tip_SavePwdsEncrd",
     u"If checked then passwords from all file system connections are saved after being encrypted with local "
     u"OS-produces master password not known to Korvelan, which makes them non-portable between computers. "
     u"If unchecked then file system passwords are encrypted with constant master password, which makes them "
     u"portable"},
    {389, u"Str_ControlCenter", u"Control Center Upload"},
    {390, u"Str_CC_UserID", u"Company Admin Email"},
    {391, u"Tip_CC_UserID", u"Company Administrator Email that identifies Company Admin to Control Center"},
    {392, u"Str_CC_Passwd", u"Company Admin Password"},
    {393, u"Tip_CC_Passwd",
     u"Company Administrator Password, to be used with Company Administrator Email for authentication to "
     u"Control Center"},
    {394, u"Str_CC_Accounts_Passwd", u"Accounts Encryption Password"},
    {395, u"Tip_CC_Accounts_Passwd",
     u"Accounts uploaded to Control Center are encrypted by this password, all CC Runners of this Company "
     u"must specify the same password to decrypt Accounts locally"},
    {396, u"SMTP_options", u"SMTP options"},
    {397, u"Str_SMTP_Enable", u"Use SMTP server to send emails (Off: use Default MAPI client)"},
    {398, u"Help_SMTP_Enable",
     u"Checked: use SMTP server specified below to send Post-Analyze and Post-Sync emails. Unchecked: use "
     u"Default MAPI client to send Post-Analyze and Post-Sync emails"},
    {399, u"Str_SMTP_Host", u"SMTP Server"},
    {400, u"Help_SMTP_Host",
     u"Enter SMTP server host name here, this server is used to send Post-Sync and Post-Analyze emails"},
    {401, u"Str_SMTP_Port", u"Port"},
    {402, u"Help_SMTP_Port", u"Enter SMTP port number, usually 587 or 25."},
    {403, u"Str_SMTP_UserID", u"SMTP UserID"},
    {404, u"Help_SMTP_UserID", u"Enter SMTP server UserID for servers that require authentication"},
    {405, u"Str_SMTP_Passwd", u"Password"},
    {406, u"Help_SMTP_Passwd", u"Enter SMTP server Password for servers that require authentication"},
    {407, u"Str_SMTP_SenderEmail", u"Sender Email"},
    {408, u"Help_SMTP_SenderEmail",
     u"Sender's email address and name shown in the From: line of the emails Korvelan sends. Either a "
     u"bare address, such as korvelan@example.com, or a name followed by the address in angle brackets, "
     u"such as Korvelan <korvelan@example.com>"},
    {409, u"Str_SMTP_Secure", u"Secure SMTP submit over SSL"},
    {410, u"Help_SMTP_Secure",
     u"If checked, encrypt SMTP communication using SSL on port 465. If not checked, use clear text "
     u"communication."},
    {411, u"Str_SMTP_StartTls", u"Secure SMTP submit using STARTTLS"},
    {412, u"Help_SMTP_StartTls",
     u"If checked, encrypt SMTP using STARTTLS on port 587. If not checked, use clear text communication."},
    {414, u"Title_JobGeneral", u"General"},
    {457, u"Title_Filters", u"Filters"},
    {460, u"Str_FilterExcludedFull", u"Exclude All after Include (no lines: no exclude)"},
    {461, u"Help_FilterExcluded",
     u"Files and folders that match any line on this list, will be excluded from synchronization. Wildcards "
     u"'*' and '?' can be used. Lines that start with / match complete folder paths relative to sync folder. "
     u"Examples: *.txt *~ /Fo?der/*.obj size>1000 size<=5k (size < 5 Kb) size>4m (size > 4 Mb) "
     u"time=2008/03/08 (Mar 8, 2008) time>=-6d (time >= 6 days ago)"},
    {463, u"Str_FilterIncludedFull", u"Include All of (no lines: include all)"},
    {464, u"Help_FilterIncluded",
     u"If not empty then only files whose names match one of the lines of this Include list and do not match "
     u"any lines of the Exclude list, are included in synchronization. Same match line rules as in Exclude "
     u"apply here"},
    {470, u"Chk_ExcludeEmptyFolders", u"Exclude empty folders"},
    {471, u"Help_ExcludeEmptyFolders",
     u"Exclude folders that are empty or contain only excluded files and folders"},
    {472, u"Chk_ExcludeHidden", u"Exclude Hidden files and folders"},
    {473, u"Help_ExcludeHidden", u"Exclude files and folders that have HIDDEN attribute set"},
    {474, u"Chk_ExcludeSystem", u"Exclude System files and folders"},
    {475, u"Help_ExcludeSystem", u"Exclude files and folders that have SYSTEM attribute set"},
    {477, u"Title_Auto", u"Auto"},
    {505, u"Str_ScheduleFor", u"Schedule for "},
    {506, u"Str_Schedule_Line1", u"It will run whenever time units match these values:"},
    {507, u"Str_Schedule_Minute", u"Minute"},
    {508, u"Str_Schedule_Hour", u"Hour"},
    {509, u"Str_Schedule_DOM", u"Day of Month"},
    {510, u"Str_Schedule_Month", u"Month"},
    {511, u"Str_Schedule_DOW", u"Day of Week"},
    {512, u"Str_Schedule_Explain",
     u"(Empty String) matches any value\nVal1, Val2, ..., ValN matches list of values\nn1-n2 matches range "
     u"of values from n1 to n2\nn1-n2/n3 matches range n1 to n2 with step n3\nExample: Minute=15 Hour=03 "
     u"Month=3-10/3 DayOfWeek=1,3,5\nwill run job at 03:15 AM every Mon, Wed, Fri in Mar, June, Sept"},
    {523, u"Msg_Override_Locks",
     u"Override Locks when I click Analyze, as I am sure that the other jobs has abnormally terminated"},
    {527, u"Str_DoNotCopy", u"Do Not Copy"},
    {528, u"Str_LeftSideWins", u"Left Side Wins"},
    {529, u"Str_RightSideWins", u"Right Side Wins"},
    {530, u"Str_NewerFileWins", u"Newer Files Win"},
    {656, u"Chk_DoNotAsk", u"Do not ask me again"},
    {657, u"Str_MsgBoxTimeout", u"Closing in %1 seconds"},
    {659, u"Str_StopJobsBeforeClose",
     u"One or more jobs are running now: %1.\nDo you want to stop all these jobs?\nClick OK to stop all jobs "
     u"and exit.\nClick Cancel to return to Korvelan."},
    {660, u"Str_Warn_HideToTray",
     u"Automated jobs cannot run if Korvelan is not running, so Korvelan hides into System Tray icon when "
     u"you close it.\nTo change this, uncheck option '%1' in Tools -> Programs Options"},
    {661, u"Str_SyncOnLogoffAsk",
     u"We cannot Sync on Logoff because Windows Automatically Ends Tasks on Logoff.\nDo you want to turn off "
     u"this option (will take effect after Windows restart)?"},
    {662, u"Str_SyncOnLogoffReason", u"Synchronizing on logoff"},
    {667, u"TT_SetLeftSyncFolder",
     u"Click Browse button to set the first (left) folder to synchronize or type folder path"},
    {668, u"TT_SetRightSyncFolder",
     u"Click Browse button to set the second (right) folder to synchronize or type folder path"},
    {669, u"TT_NewJob", u"New Job"},
    {670, u"TT_ClickToAnalyze",
     u"Click Analyze button to analyze the differences between folders and to propose sync operations"},
    {671, u"TT_ClickToSynchronize",
     u"Click Sync button to execute synchronization operations proposed by Analyze"},
    {679, u"Str_Update_Ask", u"Would you like to download updated version?"},
    {680, u"Str_Update_Err_1",
     u"Cannot get version info:\n%1\nWould you like to go to Web page with the latest Korvelan versions?"},
    {681, u"Str_Ver_YesNewVersion",
     u"Version %1 released on %2 is available for download.\nYou have version %3 installed."},
    {682, u"Str_Ver_NoNewVersion",
     u"You have version %1 installed.\nYour version is up to date. Do you want to reinstall the same "
     u"version?"},
    {720, u"Str_MiniDlgNoActiveJob", u"<No active jobs>"},
    {1311, u"Cmd_LeftSideOpts", u"Left Folder Options"},
    {1312, u"Cmd_RightSideOpts", u"Right Folder Options"},
    {8008, u"Str_Folder", u"folder"},
    {8010, u"Str_Deleted", u"deleted"},
    {8012, u"Str_NoSize", u"unknown"},
    {8013, u"Str_LeftToRight", u"Left to Right"},
    {8014, u"Str_RightToLeft", u"Right to Left"},
    {8041, u"Str_Status_ConnectingToFolder", u"Status Connecting To Folder"},
    {8047, u"Str_Status_PostProcessing", u"PostProcessing"},
    {8050, u"Str_Status_CompareLeftToRight", u"Comparing Left to Right"},
    {8303, u"Btn_Browse", u"Browse"},
    {8305, u"Btn_Ok", u"OK"},
    {8306, u"Btn_Cancel", u"Cancel"},
    {8307, u"Tip_Ok", u"Save values and close the dialog"},
    {8308, u"Tip_Cancel", u"Close the dialog without saving values"},
    {8452, u"KrRunnerSetup_WindowTitle", u"Runner Service Setup"},
    {8453, u"KrRunnerSetup_ThisWinUser", u"Korvelan Runner Service will run under this Linux account:"},
    {8454, u"KrRunnerSetup_WinNote",
     u"Korvelan Runner Service needs the password of this Linux account to run your jobs unattended.\nIf you "
     u"enter an incorrect password, Korvelan Runner Service cannot run."},
    {8456, u"KrConnSetup_WindowTitle", u"Korvelan Connect Setup"},
    {8458, u"KrConnSetup_ConfigureTitle", u"Configure Korvelan Connect"},
    {8459, u"KrConnSetup_WantConnectQuestion",
     u"Do you want your computers to sync with each other directly (P2P)?"},
    {8460, u"KrConnSetup_ConnectNo", u"&No, do not setup Korvelan Connect"},
    {8461, u"KrConnSetup_ConnectNoNotes",
     u"You still can use Korvelan to backup/sync drives, shares, Internet servers."},
    {8462, u"KrConnSetup_ConnectYes", u"&Yes, connect my computers using Korvelan Connect"},
    {8463, u"KrConnSetup_ConnectYesNotes", u"It is faster, more reliable, modern, it is true P2P."},
    {8465, u"KrConnSetup_StNoDiscoveryMode", u"No Discovery services on this computer (not recommended)"},
    {8466, u"KrConnSetup_StNoDiscoveryHelp",
     u"If checked then this Computer will not be reachable via Korvelan Connect, you will have to specify IP "
     u"name or address to reach this computer"},
    {8468, u"KrConnSetup_UseExistingAccount", u"Use my existing Korvelan Connect Account"},
    {8469, u"KrConnSetup_CreateNewAccount", u"Create a new Korvelan Connect Account"},
    {8471, u"KrConnSetup_RegisterThis", u"Register this computer with your Korvelan Connect Account:"},
    {8472, u"KrConnSetup_SameAccountNote",
     u"Computers registered to the same Korvelan Connect Account can sync with each other."},
    {8473, u"KrConnSetup_ComputerID", u"Computer ID"},
    {8474, u"KrConnSetup_UserID", u"UserId or Email"},
    {8475, u"KrConnSetup_Email", u"Email"},
    {8476, u"KrConnSetup_Password", u"Password"},
    {8477, u"KrConnSetup_Retype", u"Retype"},
    {8478, u"KrConnSetup_YourName", u"Your Name"},
    {8479, u"KrConnSetup_ConfigureWinUser", u"Configure the Linux account"},
    {8481, u"KrConnSetup_WinUser", u"Linux Account"},
    {8482, u"KrConnSetup_WinPassword", u"Account Password"},
    {8483, u"KrConnSetup_WinNote",
     u"Korvelan Server needs the password of your Linux account to act as you for Korvelan clients.\nIf you "
     u"do not want it to act as you, leave the Account Password field empty.  Without it Korvelan Server "
     u"cannot reach what only a session of your account can open, such as network shares or encrypted "
     u"folders that you mounted.\nWe strongly recommend that you give the password of your Linux account."},
    {8484, u"KrConnSetup_FinWillBeSetTo", u"Korvelan Connect will be set to"},
    {8487, u"KrConnSetup_StConnMediator", u"Connecting to Mediator..."},
    {8488, u"KrConnSetup_StLocalOnlyMode", u"Local Only mode"},
    {8489, u"KrConnSetup_StServerMode", u"Korvelan Connect: Server Mode"},
    {8490, u"KrConnSetup_ThisComputerAddr", u"This Computer address"},
    {8491, u"KrConnSetup_ErrSelectSomething", u"Please select something."},
    {8492, u"KrConnSetup_ErrNoUserID", u"Korvelan Connect User Id or Email is not specified"},
    {8493, u"KrConnSetup_ErrNoUserName", u"User Name is shorter than 5 characters"},
    {8494, u"KrConnSetup_ErrNoPassword", u"Korvelan Connect Password is not specified"},
    {8495, u"KrConnSetup_ErrPasswordShort", u"Password is too short"},
    {8496, u"KrConnSetup_ErrPasswordMatch", u"Passwords do not match"},
    {8497, u"KrConnSetup_ErrBadEmail", u"Email or UserId is invalid"},
    {8498, u"KrConnSetup_ErrNoWinAccount", u"The Linux account name cannot be empty"},
    {8499, u"Title_Connect", u"Connection"},
    {8500, u"Title_Proxy", u"Proxy Settings"},
    {8502, u"Str_UseProxy_Auto", u"Use Proxy server used by Internet Explorer for remote connections"},
    {8504, u"Help_UseProxy_Auto",
     u"Use Proxy server defined by Internet Explorer in Internet Properties -> Connections -> LAN Settings "
     u"for remote connections. This covers proxy servers defined by WinINet and proxy.pac. 'Connect via "
     u"Proxy' option must be checked in every Job that wants to use it, under Browse button on the side of "
     u"the job that needs proxy to connect"},
    {8506, u"Str_UseProxy_Manual", u"Use this Proxy server for remote connections"},
    {8507, u"Help_UseProxy_Manual",
     u"Use the Proxy server specified below for remote connections. Also 'Connect via Proxy' option must be "
     u"checked in every Job that wants to use it, under Browse button on the side of the job that needs "
     u"proxy to connect"},
    {8508, u"Str_ProxyHost", u"Proxy Server"},
    {8509, u"Help_ProxyHost", u"Enter Proxy host name here.\nUse SOCKS5:// prefix for SOCKS5 proxies."},
    {8510, u"Str_ProxyPort", u"Port"},
    {8511, u"Help_ProxyPort", u"Enter Proxy port number"},
    {8512, u"Str_ProxyUserID", u"Proxy UserID"},
    {8513, u"Str_ProxyPasswd", u"Password"},
    {8514, u"Help_ProxyAuth", u"Enter proxy UserID and Password for proxies that require authentication"},
    {32006, u"Cmd_CopyStateLeftToRight", u"Copy State L to R"},
    {32007, u"Cmd_CopyStateRightToLeft", u"Copy State R to \u004C"},
    {32009, u"Cmd_DoNotCopy", u"Do Not Copy"},
    {32401, u"Cmd_ItemCompare", u"Compare Files"},
    {32402, u"Str_LeftAndRight", u"Left and Right"},
    {32403, u"Cmd_ItemExcludeAllMulti1", u"Exclude Items with Names of %1 Selected Items"},
    {32404, u"Cmd_ItemExcludeAllMaskMulti1", u"Exclude Items with Extensions of %1 Selected Items"},
    {32405, u"Cmd_ItemExcludeMulti1", u"Exclude %1 Selected Items"},
    {32406, u"Cmd_ItemIncludeAllMaskMulti2", u"Include Only Items with Extensions of %1 Selected Items"},
    {32407, u"Cmd_ItemIncludeMulti1", u"Include Only %1 Selected Items"},
    {32408, u"Str_Left", u"\u004C"},
    {32410, u"Cmd_ItemProp", u"Properties"},
    {32411, u"Str_Right", u"R"},
    {32502, u"Cmd_JobCleanupRecycled", u"Cleanup Recycled && History Folders"},
    {32506, u"Cmd_JobDeleteKrData", u"Delete _krdata_ Folders"},
    {32507, u"Cmd_JobDeleteBackup", u"Delete Recycled && History Folders"},
    {32508, u"Cmd_JobResetState", u"Delete State Files"},
    {32514, u"Cmd_JobNew", u"New"},
    {32517, u"Cmd_JobOptions", u"Options..."},
    {32705, u"Cmd_Recommended", u"As Recommended"},
    {32801, u"Cmd_View_FullWindow", u"Full Mode"},
    {32803, u"Cmd_ViewJobFilter", u"Filters"},
    {32806, u"Cmd_ViewLog", u"Log"},
    {32807, u"Cmd_View_MiniWindow", u"Mini Mode"},
    {32810, u"Cmd_View_TrayIcon", u"Tray Icon"},
};

// Checks the registered result from both directions: from the id to its key and text, and from the
// key back to its id.
TEST_F(Language, EveryQuotedIdStandsWithItsKeyAndNoTableClaimsAnothersId) {
    KrRegisterBuiltInStrings();
    // A clash found while the tables are registered arrives as a report through the hook. The
    // first one is printed, and the empty case is tested because front() on an empty vector is
    // undefined.
    EXPECT_EQ(0, g_reports) << (g_reportTexts.empty() ? "" : g_reportTexts.front());
    for (const Quoted& q : kQuoted) {
        const auto* held = g_mStrings.Lookup(q.id);
        // Stops at the first id that is not registered, as the lines below read through the
        // pointer.
        ASSERT_NE(nullptr, held) << q.id;
        EXPECT_EQ(U8(CStringW(q.key)), U8(held->m_value.m_sName)) << q.id;
        EXPECT_EQ(U8(CStringW(q.english)), U8(held->m_value.m_sEnglish)) << q.id;
        // The way back finds what the first lookup cannot: Btn_Yes may stand correctly at 227 and
        // still be registered a second time under another number, in which case the key would lead
        // there.
        const auto* byName = g_mStringIds.Lookup(CStringW(q.key));
        ASSERT_NE(nullptr, byName) << U8(CStringW(q.key));
        EXPECT_EQ(q.id, byName->m_value) << "one id a key: " << U8(CStringW(q.key));
    }
}

// Walks the raw tables and not the registered maps, since a map holds one entry for a key and
// would hide a second one. It works out the ids on its own as it goes.
TEST_F(Language, TheTablesKeysAreUniqueAndAnUnquotedKeyHasAnIdOfOurOwnBlock) {
    KrRegisterBuiltInStrings();
    std::set<std::u16string> keys;
    std::set<int> quotedIds;
    for (const Quoted& q : kQuoted)
        quotedIds.insert(q.id);
    int pairs = 0;
    // The keys are collected across all the tables, so the same key in two different tables is
    // found as well as one repeated within a table.
    for (int t = 0; t < kKrBuiltInTableCount; ++t) {
        const KrStringTable table = KrBuiltInTable(t);
        ASSERT_NE(nullptr, table.m_pPairs);
        // Starts at 0, which is neither quoted nor in the 20000 block, so a pair placed before the
        // first id marker fails the check below.
        int id = 0;
        // The table is a flat row of pointers, key and text in turn, so the step is two. Testing i
        // + 1 keeps the read of the text inside the table even if the number of pointers is odd.
        for (int i = 0; i + 1 < table.m_nPointers; i += 2) {
            const std::u16string key = table.m_pPairs[i];
            // An empty key marks a pair that carries a number and no text: the id of the pair
            // after it. The following pairs count up from there. After a marker with "227", for
            // example, three pairs get 227, 228 and 229, so inserting a pair in the middle of such
            // a run shifts the ids behind it.
            if (key.empty()) {
                // Throws if the marker does not begin with a number, which the test framework
                // reports as a failure of this test.
                id = std::stoi(U8(CStringW(table.m_pPairs[i + 1])));
                continue;
            }
            // Counted after the markers have been skipped, so the total is the number of real
            // texts.
            ++pairs;
            EXPECT_TRUE(keys.insert(key).second) << "twice: " << U8(CStringW(key.c_str()));
            // A text not quoted by the window programs may have an id from 20000 to 20999 and no
            // other. So 20000 passes and 21000 fails, and an id such as 658, which is not in the
            // quoted list, is caught before it can be taken for one of theirs.
            EXPECT_TRUE(quotedIds.count(id) != 0 || (id >= 20000 && id < 21000))
                << U8(CStringW(key.c_str())) << " at " << id;
            // The sync tree's centre column has no title: its text is empty by design.
            if (quotedIds.count(id) == 0 && key != u"Str_TreeCenter")
                EXPECT_FALSE(CStringW(table.m_pPairs[i + 1]).IsEmpty()) << U8(CStringW(key.c_str()));
            // Raised only after the checks, so they see the pair's own id and not the next one's.
            ++id;
        }
    }
    // Strictly greater: the tables must hold the quoted texts and some from the separate block
    // too. It also fails if the walk above ended early or saw empty tables, when the checks inside
    // the loop would pass without having run.
    EXPECT_GT(pairs, static_cast<int>(std::size(kQuoted)));
    // The index just past the last table answers with a null pointer, so a caller can also walk
    // the tables until it meets one.
    EXPECT_EQ(nullptr, KrBuiltInTable(kKrBuiltInTableCount).m_pPairs);
}

// The fixture sets up no portable profile, so this covers the ordinary name alone.
TEST_F(Language, TheProductNameIsKorvelanOutsideThePortableProfile) {
    EXPECT_EQ("Korvelan", U8(KrGetProductName()));
}

} // namespace
