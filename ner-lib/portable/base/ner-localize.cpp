/*
 * Keeps the process-wide string tables, overlays them with a language file, and hands texts out
 * with their placeholders filled in. AddStrings has to run before a language is loaded, because
 * LoadFile accepts only identifiers that registration has put into g_mStringIds. A load by name
 * runs LoadLanguage, LoadLanguageFile (which resets to English), CheckTranslation and then
 * LoadFile, which reads lines through ParseLine and changes the entries in place. The lookups read
 * the resulting m_sText, so they need not know whether a language is loaded. The functions at the
 * end work on language names and ids, using constant tables and g_sCurrentLanguage.
 */
#include "portable/base/ner-localize.h"

#include <climits>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"

namespace NER {

// The two tables work as a pair: a name found in g_mStringIds gives the id under which g_mStrings
// holds the entry. AddStrings fills both together.
CNerMap<int, CLocalizedString::CEntry> g_mStrings;
CNerMap<CStringW, int> g_mStringIds;
// Has to equal kEnglishCodePage, the value that ResetToEnglish puts back.
int g_nLocalizedCodePage = 1252;
CStringW g_sCurrentLanguage;

namespace {

constexpr int kEnglishCodePage = 1252;
// Language files are decoded as UTF-8 whatever code page they name, so this value in a header does
// not replace g_nLocalizedCodePage.
constexpr int kUtf8CodePage = 65001;
constexpr DWORD kFileBuffer = 32768;
constexpr int kLineRoom = 16384;

// An empty name, "en-english" and "default" (any letter case) stand for the compiled-in English.
bool IsEnglishName(const CStringW& name) {
    return name.IsEmpty() || name.CompareNoCase(u"en-english") == 0 || name.CompareNoCase(u"default") == 0;
}

// A UTF-8 byte-order mark at the start of a line is dropped, on any line.
bool StripByteOrderMark(CStringA& line) {
    // The length is tested first so that memcmp does not read past the end of a shorter line.
    if (line.GetLength() >= 3 && std::memcmp(line.GetString(), "\xEF\xBB\xBF", 3) == 0) {
        line.Delete(0, 3);
        return true;
    }
    return false;
}

// Identifiers and header values are ASCII; the string class widens them byte by byte.
CStringW Widen(const CStringA& bytes) {
    return CStringW(bytes.GetString());
}

// Callers take a result of 0 as "no value given" and keep the code page they already have.
int DecimalOf(const CStringA& bytes) {
    return NerWcsToLong(Widen(bytes).GetString(), nullptr, 10);
}

// Builds messages by plain appending, so a percent sign in a path or in a reader's error text is
// not taken for a format directive.
CStringW Joined(const char16_t* a, const CStringW& b, const char16_t* c, const CStringW& d) {
    CStringW s(a);
    s += b;
    s += c;
    s += d;
    return s;
}

// Shared by two tables: name is a language-file name in kLanguages and a three-letter abbreviation
// in kAbbreviations.
struct LanguageRow {
    const char16_t* name;
    DWORD lcid;
};

// Names must be lower case here: NerLanguageNameToLcid lowers its key and then compares exactly.
const LanguageRow kLanguages[] = {
    {u"ar-arabic", 5121},      {u"be-belarusian", 1059},
    {u"bg-bulgarian", 1026},   {u"br-portuguesebr", 1046},
    {u"ca-catalan", 1027},     {u"cn-simpchinese", 2052},
    {u"cz-czech", 1029},       {u"da-danish", 1030},
    {u"de-german", 1031},      {u"el-greek", 1032},
    {u"en-english", 1033},     {u"es-spanish", 1034},
    {u"fa-persian", 1065},     {u"fr-french", 1036},
    {u"ga-galego", 1110},      {u"he-hebrew", 1037},
    {u"hi-hindi", 1081},       {u"hu-hungarian", 1038},
    {u"hy-armenian", 1067},    {u"id-indonesian", 1057},
    {u"is-icelandic", 15},     {u"it-italian", 1040},
    {u"jp-japanese", 1041},    {u"ko-korean", 1042},
    {u"nl-dutch", 1043},       {u"nn-norwegiannynorsk", 2068},
    {u"no-norwegian", 1044},   {u"pl-polish", 1045},
    {u"pt-portuguese", 2070},  {u"ro-romanian", 1048},
    {u"ru-russian", 1049},     {u"sb-serbianlatin", 2074},
    {u"sk-slovak", 1051},      {u"sr-serbiancyril", 3098},
    {u"sv-swedish", 1053},     {u"tr-turkish", 1055},
    {u"uk-ukrainian", 1058},   {u"va-valencian", 33280},
    {u"zh-tradchinese", 1028},
};

// The three-letter language abbreviations that Windows gives for the ids of the language
// table. 33280 is no Windows language id, so it has no abbreviation.
const LanguageRow kAbbreviations[] = {
    {u"ARG", 5121}, {u"BEL", 1059}, {u"BGR", 1026}, {u"PTB", 1046}, {u"CAT", 1027}, {u"CHS", 2052},
    {u"CSY", 1029}, {u"DAN", 1030}, {u"DEU", 1031}, {u"ELL", 1032}, {u"ENU", 1033}, {u"ESP", 1034},
    {u"FAR", 1065}, {u"FRA", 1036}, {u"GLC", 1110}, {u"HEB", 1037}, {u"HIN", 1081}, {u"HUN", 1038},
    {u"HYE", 1067}, {u"IND", 1057}, {u"ISL", 15},   {u"ITA", 1040}, {u"JPN", 1041}, {u"KOR", 1042},
    {u"NLD", 1043}, {u"NON", 2068}, {u"NOR", 1044}, {u"PLK", 1045}, {u"PTG", 2070}, {u"ROM", 1048},
    {u"RUS", 1049}, {u"SRL", 2074}, {u"SKY", 1051}, {u"SRB", 3098}, {u"SVE", 1053}, {u"TRK", 1055},
    {u"UKR", 1058}, {u"CHT", 1028},
};

// The abbreviation is matched as a prefix, ignoring letter case; the code is returned exactly as
// written here.
struct CodeRow {
    const char16_t* abbreviation;
    const char16_t* code;
};

// Abbreviations whose program code differs from them; the first matching row wins.
const CodeRow kCodes[] = {
    {u"ptb", u"br"}, {u"chs", u"cn"}, {u"csy", u"cz"}, {u"dan", u"da"}, {u"glc", u"ga"},
    {u"per", u"fa"}, {u"ind", u"id"}, {u"non", u"nn"}, {u"ukr", u"ua"}, {u"srl", u"sb"},
    {u"srs", u"sb"}, {u"slo", u"sk"}, {u"slk", u"sk"}, {u"tur", u"tr"}, {u"cht", u"zh"},
};

// The codes that have pages of their own on the product's web site.
const char16_t* const kSiteCodes[] = {u"cn", u"da", u"es", u"fr", u"jp", u"nl", u"ru", u"tr"};

} // namespace

// ---- registration and lookups --------------------------------------------------------------

void CLocalizedString::AddStrings(const char16_t* const* table, int pointerCount) {
    if (!table)
        return;
    // 64 bits wide so that counting past INT_MAX yields 2147483648, which the range check below
    // can see, instead of overflowing an int. A table that does not begin with a mark numbers its
    // entries from 0.
    int64_t id = 0;
    // Steps by pairs; a single pointer left over at the end of an odd count is ignored.
    for (int i = 0; i + 1 < pointerCount; i += 2) {
        const char16_t* name = table[i];
        const char16_t* text = table[i + 1];
        if (!name || !*name) {
            // A mark sets the id and stores nothing. For example, the pairs ("", "100"), ("A",
            // "x"), ("B", "y") give A the id 100 and B the id 101. A mark with a null text
            // restarts at 0.
            id = text ? NerWcsToLong(text, nullptr, 10) : 0;
            // A negative mark ends the registration of this table; entries stored before it stay.
            if (id < 0) {
                NerAssertReport("ner-localize", 335, 0, u"nIDS>=0", 1);
                return;
            }
            continue;
        }
        // An id past the largest one would wrap to a negative id: treated like a negative mark.
        if (id > INT_MAX) {
            NerAssertReport("ner-localize", 335, 0, u"nIDS>=0", 1);
            return;
        }
        // Two tables that claim one id would show one text where the other is meant.
        if (const auto* held = g_mStrings.Lookup(static_cast<int>(id));
            held != nullptr && !held->m_value.m_sName.IsEmpty() && held->m_value.m_sName != name)
            NerAssertReport("ner-localize", 336, static_cast<int>(id), u"id taken by another text", 1);
        // A reported collision does not end the loop, so the later registration overwrites the
        // entry that held the id.
        CEntry& entry = g_mStrings[static_cast<int>(id)];
        entry.m_sName = name;
        entry.m_sEnglish = text ? text : u"";
        // Registration starts an entry as untranslated English. Registering an id again after a
        // language load therefore drops its translation until the next load.
        entry.m_sText = entry.m_sEnglish;
        entry.m_bTranslated = false;
        g_mStringIds.SetAt(CStringW(name), static_cast<int>(id));
        ++id;
    }
}

CStringW CLocalizedString::LookupString(int id) {
    const auto* pair = g_mStrings.Lookup(id);
    if (!pair) {
        NerAssertReport("ner-localize", 989, id, u"CLocalizedString::LookupString: string not loaded", 1);
        return CStringW();
    }
    // No fallback to English is needed here: m_sText starts as the English text and a reset
    // restores it.
    return pair->m_value.m_sText;
}

CStringW CLocalizedString::LookupPlain(int id) {
    CStringW s = LookupString(id);
    if (s.Find(u"%1") >= 0)
        s.Replace(u"%1", u"");
    // Comes after the removal, and the order shows in the result: "a%%1" first loses "%1" and ends
    // as "a%", while undoing "%%" first would leave "a". Placeholders from "%2" up stay in the
    // text.
    s.Replace(u"%%", u"%");
    return s;
}

// "%%" is undone on the stored text first, so the placeholders read exactly as they always
// have in the stored texts. They are then filled in one walk over that text: a text put in (a
// file name that holds "%2", say) is copied as it is and never searched again.
CStringW CLocalizedString::Fill(int id, const CStringW* args, int count) {
    CStringW s = LookupString(id);
    // Since this runs before the walk, "%%1" in a stored text turns into "%1" and is then filled
    // like any other placeholder.
    s.Replace(u"%%", u"%");
    if (s.FindChar(u'%') < 0)
        return s;
    CStringW out;
    const char16_t* p = s.GetString();
    const int len = s.GetLength();
    // Start of the literal stretch that has not been copied to out yet.
    int run = 0;
    // Stops one short of the end because a placeholder needs two characters; a lone "%" at the end
    // is copied as text.
    for (int i = 0; i + 1 < len; ++i) {
        if (p[i] != u'%')
            continue;
        // Turns the digit into an index into args. With a count of 2, "%2" gives 1 and is filled,
        // while "%3" gives 2 and "%0" gives -1, so both stay as literal text.
        const int n = p[i + 1] - u'1';
        if (n < 0 || n >= count)
            continue;
        // For "Copy %1 to %2" the first match is at i = 5: "Copy " and the first argument go out
        // and run becomes 7. The second, at i = 11, sends out " to " and the second argument, and
        // run becomes 13.
        out.Append(p + run, i - run);
        out += args[n];
        ++i;
        run = i + 1;
    }
    // Copies what follows the last placeholder, or the whole text when none was filled, since run
    // is then still 0.
    out.Append(p + run, len - run);
    return out;
}

// Fill takes a pointer and a count, so a single string serves as an array of one.
CStringW CLocalizedString::LookupFormat1(int id, const CStringW& s1) {
    return Fill(id, &s1, 1);
}

CStringW CLocalizedString::LookupFormat2(int id, const CStringW& s1, const CStringW& s2) {
    const CStringW args[] = {s1, s2};
    return Fill(id, args, 2);
}

CStringW CLocalizedString::LookupFormat3(int id, const CStringW& s1, const CStringW& s2, const CStringW& s3) {
    const CStringW args[] = {s1, s2, s3};
    return Fill(id, args, 3);
}

CStringW CLocalizedString::LookupFormat4(int id, const CStringW& s1, const CStringW& s2, const CStringW& s3,
                                         const CStringW& s4) {
    const CStringW args[] = {s1, s2, s3, s4};
    return Fill(id, args, 4);
}

CStringW CLocalizedString::LookupFormat5(int id, const CStringW& s1, const CStringW& s2, const CStringW& s3,
                                         const CStringW& s4, const CStringW& s5) {
    const CStringW args[] = {s1, s2, s3, s4, s5};
    return Fill(id, args, 5);
}

CStringW CLocalizedString::LookupFormatId(int id, int idArg) {
    // The argument is the stored text as it stands: a "%%" inside it is not undone. An unknown
    // idArg is reported and fills the placeholder with an empty text.
    const CStringW arg = LookupString(idArg);
    return Fill(id, &arg, 1);
}

CStringW CLocalizedString::LookupByName(const CStringW& name, const CStringW& defaultText) {
    // The prefix is matched with its letter case, and so is the key in the table.
    const bool prefixed = name.StartsWith(u"IDS_");
    const CStringW key = prefixed ? name.Mid(4) : name;
    int id = 0;
    if (g_mStringIds.Lookup(key, id))
        return LookupString(id);
    // A prefixed name is a pure identifier, so it is not tried as a number.
    if (prefixed)
        return defaultText;
    // Zero means "not a number" here, so id 0 cannot be reached by its decimal text. Any other
    // number goes to LookupString, so an unregistered one is reported and gives an empty text, not
    // defaultText.
    id = NerWcsToLong(key.GetString(), nullptr, 10);
    if (id != 0)
        return LookupString(id);
    return defaultText;
}

void CLocalizedString::ResetToEnglish() {
    // An empty table means that nothing has been registered yet. The loop below then has nothing
    // to do, and the code page is still reset.
    if (g_mStrings.IsEmpty())
        NerAssertReport("ner-localize", 363, 0, u"!g_mStrings.IsEmpty()", 1);
    for (POSITION pos = g_mStrings.GetStartPosition(); pos;) {
        CEntry& entry = g_mStrings.GetNext(pos)->m_value;
        entry.m_sText = entry.m_sEnglish;
        entry.m_bTranslated = false;
    }
    g_nLocalizedCodePage = kEnglishCodePage;
}

int CLocalizedString::GetCodePage() {
    return g_nLocalizedCodePage;
}

// ---- language files ---------------------------------------------------------------------------

bool CLocalizedString::LoadLanguage(const CStringW& language, const CStringW& folder, bool check, DWORD& eErr,
                                    CStringW& sErr) {
    // For an English name the path stays the bare name, which LoadLanguageFile recognises again,
    // so no file is opened.
    CStringW path = language;
    if (!IsEnglishName(language)) {
        path = folder;
        path += u"/";
        path += language;
        // The dot is searched for in the last path component only. In "a.b/de-german" nameStart is
        // 4, so the dot of the folder does not count and ".pls" is added. Without a slash the
        // search starts at 0.
        const int nameStart = language.ReverseFind(u'/') + 1;
        if (language.Find(u".", nameStart) < 0)
            path += u".pls";
    }
    return LoadLanguageFile(path, check, eErr, sErr);
}

bool CLocalizedString::LoadLanguageFile(const CStringW& path, bool check, DWORD& eErr, CStringW& sErr) {
    // The reset comes before the file is opened, so a language that fails to load leaves English
    // behind, plus whatever entries were applied before the failure, and not texts of the previous
    // language.
    ResetToEnglish();
    if (IsEnglishName(path))
        return true;
    return CheckTranslation(path, check, eErr, sErr);
}

// Does not reset anything itself: called directly, it lays the file over whatever texts are
// current.
bool CLocalizedString::CheckTranslation(const CStringW& path, bool check, DWORD& eErr, CStringW& sErr) {
    int codePage = 0;
    if (!LoadFile(path, codePage, eErr, sErr))
        return false;
    // A value of 0 means that the file named no code page. The global changes only after the whole
    // file has loaded.
    if (codePage != 0 && codePage != kUtf8CodePage)
        g_nLocalizedCodePage = codePage;
    if (check)
        WriteTranslationReport(path);
    return true;
}

bool CLocalizedString::LoadFile(const CStringW& path, int& codePage, DWORD& eErr, CStringW& sErr) {
    codePage = 0;
    CNerBufferedFile file(kFileBuffer);
    CStringW readerErr;
    if (!file.OpenRead(path, eErr, readerErr)) {
        sErr = Joined(u"Can not open file '", path, u"': ", readerErr);
        return false;
    }
    CNerLog& log = NerMainLog();
    // ParseLine leaves id and text from an earlier line untouched when it finds a comment, so they
    // may be used only after the comment check.
    CStringA line, id, text;
    for (int lineNumber = 1;; ++lineNumber) {
        bool end = false;
        if (!file.ReadLine(line, kLineRoom, end, eErr, readerErr)) {
            sErr = Joined(u"Can not read file '", path, u"': ", readerErr);
            return false;
        }
        if (end)
            return true;
        // Must come before ParseLine, which would otherwise take the mark as part of the
        // identifier, and the lookup would fail.
        StripByteOrderMark(line);
        bool comment = false, textPresent = false;
        CStringW parseErr;
        if (!ParseLine(line, path, lineNumber, comment, id, textPresent, text, parseErr)) {
            // The reader has set no error code for a malformed line, so the general kind is given
            // along with the text.
            eErr = kNerErrKindGeneral;
            sErr = Joined(u"Can not parse localization file '", path, u"': ", parseErr);
            return false;
        }
        if (comment)
            continue;
        const CStringW name = Widen(id);
        // Identifiers with this prefix are passed over without a log entry, unlike unknown ones.
        if (name.StartsWithNoCase(u"INSTALLER_"))
            continue;
        if (name == u"PLS_CODEPAGE") {
            // A value of 0 leaves the earlier code page in force; among several usable lines the
            // last one counts.
            if (const int value = DecimalOf(text))
                codePage = value;
            continue;
        }
        if (name == u"PLI_INDEX") {
            log.Printf(u"Ignoring PLI_INDEX found in file '%s' at line %d\n", path, lineNumber);
            continue;
        }
        if (name == u"PLI_VERSION")
            continue;
        int stringId = 0;
        if (!g_mStringIds.Lookup(name, stringId)) {
            log.Printf(u"Wrong translated string identifier '%s' in file '%s' at line %d\n", name, path,
                       lineNumber);
            continue;
        }
        CStringW translated, decodeErr;
        // A text that fails to decode leaves the entry as it was, so lookups go on returning its
        // earlier text.
        if (!NerUtf8ToWideChecked(text, translated, decodeErr)) {
            log.Printf(u"Invalid chars in file '%s' at line %d: '%s' %s\n", path, lineNumber, name,
                       NerBytesToPrintable(text));
            continue;
        }
        // Escapes are resolved after decoding, on the wide text. WriteTranslationReport goes the
        // other way with NerEscapeString.
        NerUnescapeString(translated);
        // When an identifier occurs twice in a file, the later line wins.
        if (auto* pair = g_mStrings.Lookup(stringId)) {
            pair->m_value.m_sText = translated;
            pair->m_value.m_bTranslated = true;
        }
    }
}

bool CLocalizedString::ParseLine(CStringA& line, const CStringW& path, int lineNumber, bool& comment,
                                 CStringA& id, bool& textPresent, CStringA& text, CStringW& sErr) {
    comment = false;
    textPresent = false;
    line.TrimRight('\r');
    line.TrimRight();
    // The comment sign must be the very first character, because blanks are trimmed only on the
    // right. The empty test also guards the access to line[0].
    if (line.IsEmpty() || line[0] == '*' || line[0] == '#') {
        comment = true;
        return true;
    }
    const int quote = line.FindChar('"');
    // A line without a quote gets an empty identifier and so ends in the error below, which keeps
    // the -1 in quote from reaching Mid.
    id = quote < 0 ? CStringA() : line.Left(quote);
    id.Trim();
    if (id.IsEmpty()) {
        sErr.AppendFormat(u"%s(%d): error: wrong format - string identifier expected\n", path, lineNumber);
        return false;
    }
    CStringA rest = line.Mid(quote);
    rest.Trim();
    const int len = rest.GetLength();
    // Traced for the line Str_A "Say "hi"": rest is the 10 characters from the first quote on, and
    // Mid(1, 8) gives Say "hi". Anything but blanks after the last quote makes the line a bad
    // string.
    if (len >= 1 && rest[0] == '"' && rest[len - 1] == '"') {
        textPresent = true;
        // Everything between the first and the last quote: inner quotes need no escape.
        text = rest.Mid(1, len - 2);
        return true;
    }
    sErr.AppendFormat(u"%s(%d): error: wrong format - bad string: %s\n", path, lineNumber,
                      NerBytesToPrintable(rest));
    return false;
}

bool CLocalizedString::ReadFileInfo(const CStringW& path, int& codePage, CStringW& language,
                                    CStringW& languageEnglish, CStringW& sErr) {
    // UTF-8 is assumed until a PLS_CODEPAGE line says otherwise.
    codePage = kUtf8CodePage;
    language.Empty();
    languageEnglish.Empty();
    CNerBufferedFile file(kFileBuffer);
    DWORD eErr = 0;
    CStringW readerErr;
    if (!file.OpenRead(path, eErr, readerErr)) {
        sErr = Joined(u"Can not open localization file: ", path, u": ", readerErr);
        return false;
    }
    CStringA line, id, text;
    for (int lineNumber = 1;; ++lineNumber) {
        bool end = false;
        if (!file.ReadLine(line, kLineRoom, end, eErr, readerErr)) {
            sErr = Joined(u"Can not read localization file: ", path, u": ", readerErr);
            return false;
        }
        // The end of the file counts as failure, because success is reached only at the first
        // entry that is not a header. Any text the caller had in sErr is kept at the end of the
        // message.
        if (end) {
            const CStringW before = sErr;
            sErr = Joined(u"Can not find information in file '", path, u"': ", before);
            return false;
        }
        // A mark on a later line sets the code page back to UTF-8, even after a PLS_CODEPAGE line.
        if (StripByteOrderMark(line))
            codePage = kUtf8CodePage;
        bool comment = false, textPresent = false;
        CStringW parseErr;
        if (!ParseLine(line, path, lineNumber, comment, id, textPresent, text, parseErr)) {
            sErr = Joined(u"Can not parse localization file '", path, u"': ", parseErr);
            return false;
        }
        if (comment)
            continue;
        const CStringW name = Widen(id);
        if (name == u"PLS_CODEPAGE") {
            if (const int value = DecimalOf(text))
                codePage = value;
            continue;
        }
        // Both names are decoded alike; this flag picks the output that receives the result.
        const bool own = name == u"PLS_LANGUAGE";
        if (own || name == u"PLS_LANGUAGE_ENGLISH") {
            CStringW decoded, decodeErr;
            if (!NerUtf8ToWideChecked(text, decoded, decodeErr)) {
                sErr = Joined(u"Can not parse localization file '", path, u"': ", decodeErr);
                return false;
            }
            (own ? language : languageEnglish) = decoded;
            continue;
        }
        // Any other identifier ends the header, so header lines further down are not seen. A name
        // that the header lacked is returned empty.
        return true;
    }
}

int CLocalizedString::CountParameters(const CStringW& text) {
    // A set of the placeholders used, so neither order nor repetition matters: "%2 of %1, %2" sets
    // bits 1 and 0 and gives 3, the same as "%1 %2".
    int mask = 0;
    const char16_t* p = text.GetString();
    const int len = text.GetLength();
    for (int i = 0; i + 1 < len; ++i) {
        if (p[i] != u'%')
            continue;
        const char16_t c = p[i + 1];
        if (c >= u'1' && c <= u'9')
            mask |= 1 << (c - u'1');
        else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
            return -1;
        // Steps over the character just examined, so in "%%1" the second "%" does not begin a
        // placeholder and the mask stays 0.
        ++i;
    }
    return mask;
}

void CLocalizedString::WriteTranslationReport(const CStringW& path) {
    CNerLog& log = NerMainLog();
    // The two lists are collected and logged after the walk, while parameter mismatches are logged
    // as they are found and so come first.
    CStringW unchanged, untranslated;
    for (POSITION pos = g_mStrings.GetStartPosition(); pos;) {
        const CEntry& entry = g_mStrings.GetNext(pos)->m_value;
        if (entry.m_bTranslated && !(entry.m_sText == entry.m_sEnglish)) {
            // An English text with a letter after "%" cannot be compared by its mask, so its
            // changed translation is logged even if both sides give -1.
            const int original = CountParameters(entry.m_sEnglish);
            if (original == -1 || original != CountParameters(entry.m_sText))
                log.Printf(
                    u"Parameters of the strings with ID '%s' do not match in file '%s':\n\t  original is "
                    u"'%s'\n\ttranslated is '%s'\n",
                    entry.m_sName, path, entry.m_sEnglish, entry.m_sText);
        } else if (entry.m_bTranslated) {
            // Texts that read the same in every language.
            if (entry.m_sName == u"PLS_CODEPAGE" || entry.m_sName == u"Btn_Ok" ||
                entry.m_sName == u"Cmd_AppFAQ")
                continue;
            // Written as an identifier, tabs and a quoted text, the layout that ParseLine accepts.
            unchanged.AppendFormat(u"%s\t\t\t\"%s\"\n", entry.m_sName, NerEscapeString(entry.m_sEnglish));
        } else {
            untranslated.AppendFormat(u"%s\t\t\t\"%s\"\n", entry.m_sName, NerEscapeString(entry.m_sEnglish));
        }
    }
    if (!unchanged.IsEmpty())
        log.Printf(u"These strings in file '%s' are the same as their English originals:\n%s", path,
                   unchanged);
    if (!untranslated.IsEmpty())
        log.Printf(u"These strings are not translated in file '%s':\n%s", path, untranslated);
}

// ---- language names and codes -----------------------------------------------------------------

DWORD NerLanguageNameToLcid(const CStringW& name) {
    CStringW key = name;
    // Only the part after the last dot is cut off: "De-German.pls" becomes "de-german" and gives
    // 1031. A folder in front is not removed, so such a name matches no row and gives 1033.
    const int dot = key.ReverseFind(u'.');
    if (dot >= 0)
        key = key.Left(dot);
    key.MakeLower();
    for (const LanguageRow& row : kLanguages)
        if (key == row.name)
            return row.lcid;
    return 1033;
}

CStringW NerLcidToLanguageCode(DWORD lcid) {
    // Stays empty for an id without a row, such as 33280; no prefix below matches an empty text,
    // so the result is empty too.
    CStringW abbreviation;
    for (const LanguageRow& row : kAbbreviations)
        if (row.lcid == lcid) {
            abbreviation = row.name;
            break;
        }
    // Replaces the abbreviation where a program code exists: 2052 gives "CHS" and then "cn". 1031
    // has no row here and returns "DEU" in upper case.
    for (const CodeRow& row : kCodes)
        if (abbreviation.StartsWithNoCase(row.abbreviation))
            return CStringW(row.code);
    return abbreviation;
}

CStringW NerGetLanguageCode(bool bRestrict) {
    CStringW code;
    // Something must follow the hyphen: "de-german" gives "de", while "de-" with its length of 3
    // gives an empty code. The length test also guards the access to index 2.
    if (g_sCurrentLanguage.GetLength() > 3 && g_sCurrentLanguage[2] == u'-') {
        code = g_sCurrentLanguage.Left(2);
        code.MakeLower();
    }
    if (bRestrict && !code.IsEmpty()) {
        bool known = false;
        for (const char16_t* site : kSiteCodes)
            known = known || code == site;
        // With the restriction "fr-french" still gives "fr", but "de-german" gives an empty code
        // because "de" is not in kSiteCodes.
        if (!known)
            code.Empty();
    }
    return code;
}

CStringW NerGetCurrentLanguage(bool bCode) {
    // Asks for the unrestricted code, so the result is empty only when the current name does not
    // have the two-letter form.
    if (bCode)
        return NerGetLanguageCode(false);
    return g_sCurrentLanguage;
}

} // namespace NER
