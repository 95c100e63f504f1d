// The localised texts of the programs: one process-wide table from numeric string id to text,
// filled from compiled-in English tables and overlaid by a language file (".pls": UTF-8 lines
// of an identifier and a quoted text). Lookups fill the placeholders "%1" to "%5"; "%%" stands
// for a percent sign. Switching languages always starts again from English, so a language file
// needs only the texts it translates. A checker compares a language file with the English texts
// and writes its findings into the main log. The table also keeps the code page that the
// language file names, and a few functions translate between language-file names, Windows
// language ids and two-letter language codes.
//
// Threads: the tables have no lock. They are filled at start-up (AddStrings, LoadLanguage),
// before other threads look texts up; lookups only read them, so any number of threads may look
// up at the same time once loading is over. ReadFileInfo touches no table and may run at any
// time.
#pragma once

#include <cstdint>

#include "portable/collections/ner-map.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CLocalizedString {
public:
    // The value of each string id.
    struct CEntry {
        CStringW m_sName;    // identifier, for example "Str_LeftFolder"
        CStringW m_sEnglish; // the compiled-in text
        CStringW m_sText;    // what lookups return
        bool m_bTranslated = false;
    };

    // Registers a compiled-in table of (identifier, English text) pointer pairs; the count is
    // the number of pointers. A pair with a null or empty identifier sets the id of the next
    // entry to its decimal text; every other pair takes the current id, which then grows by one.
    static void AddStrings(const char16_t* const* table, int pointerCount);

    // The current text of an id; an unknown id is reported and gives an empty text.
    static CStringW LookupString(int id);
    // Every "%1" removed, then "%%" made "%".
    static CStringW LookupPlain(int id);
    // "%%" made "%", then the placeholders "%1" to "%n" filled with the texts in one pass over
    // the stored text: a text put in is never searched for placeholders again.
    static CStringW LookupFormat1(int id, const CStringW& s1);
    static CStringW LookupFormat2(int id, const CStringW& s1, const CStringW& s2);
    static CStringW LookupFormat3(int id, const CStringW& s1, const CStringW& s2, const CStringW& s3);
    static CStringW LookupFormat4(int id, const CStringW& s1, const CStringW& s2, const CStringW& s3,
                                  const CStringW& s4);
    static CStringW LookupFormat5(int id, const CStringW& s1, const CStringW& s2, const CStringW& s3,
                                  const CStringW& s4, const CStringW& s5);
    // LookupFormat1 with the text of a second id.
    static CStringW LookupFormatId(int id, int idArg);
    // By identifier name ("IDS_" prefix optional) or, without the prefix, by decimal id.
    static CStringW LookupByName(const CStringW& name, const CStringW& defaultText);

    // Every text back to English, the code page back to 1252.
    static void ResetToEnglish();
    static int GetCodePage();

    // Loads the language of that name from the folder: folder + "/" + name, with ".pls" when
    // the name has no extension. An empty name, "en-english" and "default" mean English.
    static bool LoadLanguage(const CStringW& language, const CStringW& folder, bool check, DWORD& eErr,
                             CStringW& sErr);
    static bool LoadLanguageFile(const CStringW& path, bool check, DWORD& eErr, CStringW& sErr);
    // Loads the file over the English texts and takes its code page (65001 leaves the code page
    // as it is); with the check flag also writes the translation report into the main log.
    static bool CheckTranslation(const CStringW& path, bool check, DWORD& eErr, CStringW& sErr);
    // Reads a language file into the table. A malformed line ends the load; the entries read
    // before it stay applied. Unknown identifiers and invalid UTF-8 are logged and skipped.
    static bool LoadFile(const CStringW& path, int& codePage, DWORD& eErr, CStringW& sErr);
    // One line of a language file (trimmed in place). A parse error is appended to sErr.
    static bool ParseLine(CStringA& line, const CStringW& path, int lineNumber, bool& comment, CStringA& id,
                          bool& textPresent, CStringA& text, CStringW& sErr);
    // Only the header of a language file: its code page and the language's own and English names.
    static bool ReadFileInfo(const CStringW& path, int& codePage, CStringW& language,
                             CStringW& languageEnglish, CStringW& sErr);
    // Bit n-1 for each placeholder "%n" (n = 1 to 9) used; -1 when a "%" is followed by a letter.
    static int CountParameters(const CStringW& text);

private:
    static CStringW Fill(int id, const CStringW* args, int count);
    static void WriteTranslationReport(const CStringW& path);
};

// The tables. The keys of g_mStringIds are compared exactly (letter case counts).
extern CNerMap<int, CLocalizedString::CEntry> g_mStrings;
extern CNerMap<CStringW, int> g_mStringIds;
// The code page of the current language: 1252 at start and after every reset.
extern int g_nLocalizedCodePage;
// The current language-file name (such as "de-german"), set by the programs.
extern CStringW g_sCurrentLanguage;

// The Windows language id of a language-file name (extension and letter case do not matter);
// 1033 for a name that is not known.
DWORD NerLanguageNameToLcid(const CStringW& name);
// The short code of a Windows language id: the language's three-letter Windows abbreviation,
// or the two-letter code that replaces it; empty for an id that is not known.
CStringW NerLcidToLanguageCode(DWORD lcid);
// The two lower-case letters before the "-" of the current language name; with the restrict
// flag only the codes that have their own web pages, else empty.
CStringW NerGetLanguageCode(bool bRestrict);
CStringW NerGetCurrentLanguage(bool bCode);

} // namespace NER

using NER::CLocalizedString;
using NER::g_mStringIds;
using NER::g_mStrings;
using NER::g_nLocalizedCodePage;
using NER::g_sCurrentLanguage;
using NER::NerGetCurrentLanguage;
using NER::NerGetLanguageCode;
using NER::NerLanguageNameToLcid;
using NER::NerLcidToLanguageCode;
