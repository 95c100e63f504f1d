// The JSON writer: members of CNerStream for single names and values, and the tree's Write.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-json2.h"
#include "portable/formats/ner-json2-internal.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-utf8.h"

namespace NER {

namespace {

using json2::Fail;
using json2::ReportFalse;

// The letter of the two-character escape of c, or 0 when c has none.
char EscapeLetter(uint32_t c) {
    switch (c) {
    case '"':
        return '"';
    case '/':
        return '/';
    case '\\':
        return '\\';
    case 8:
        return 'b';
    case 12:
        return 'f';
    case 10:
        return 'n';
    case 13:
        return 'r';
    case 9:
        return 't';
    default:
        return 0;
    }
}

bool IsIdentChar(BYTE c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The name check over counted bytes, so that a name holding a zero byte is judged whole.
bool NameNeedsQuotes(const char* name, int length, bool checkReserved) {
    if (name == nullptr || length <= 0)
        return true;
    if (name[0] >= '0' && name[0] <= '9')
        return true;
    for (int i = 0; i < length; ++i) {
        const BYTE c = static_cast<BYTE>(name[i]);
        if (EscapeLetter(c) != 0 || !IsIdentChar(c))
            return true;
    }
    return checkReserved && JsonIsReservedWord(CStringA(name, length));
}

const char* const kReservedWords[] = {
    "abstract", "arguments",  "await",        "boolean",   "break",    "byte",    "case",       "catch",
    "char",     "class",      "const",        "continue",  "debugger", "default", "delete",     "do",
    "double",   "else",       "enum",         "eval",      "export",   "extends", "false",      "final",
    "finally",  "float",      "for",          "function",  "goto",     "if",      "implements", "import",
    "in",       "instanceof", "int",          "interface", "let",      "long",    "native",     "new",
    "null",     "package",    "private",      "protected", "public",   "return",  "short",      "static",
    "super",    "switch",     "synchronized", "this",      "throw",    "throws",  "transient",  "true",
    "try",      "typeof",     "var",          "void",      "volatile", "while",   "with",       "yield",
};
static_assert(sizeof kReservedWords / sizeof kReservedWords[0] == 64);

bool PutText(CNerStream& s, const char* text, int n, DWORD& err, CStringW& errText) {
    for (int i = 0; i < n; ++i) {
        if (!s.PutChar(static_cast<BYTE>(text[i]), err, errText))
            return false;
    }
    return true;
}

// Plain digits: the number texts module writes integers grouped by the locale, which JSON is not.
bool PutInteger(CNerStream& s, const char* format, long long v, DWORD& err, CStringW& errText) {
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, format, v);
    if (n <= 0 || n >= static_cast<int>(sizeof buffer)) {
        ReportFalse(__LINE__);
        buffer[0] = '0';
        n = 1;
    }
    return PutText(s, buffer, n, err, errText);
}

// A member name of the tree, with its length, so that no byte of it is lost.
bool WriteMemberName(CNerStream& s, const CStringA& name, uint32_t flags, DWORD& err, CStringW& errText) {
    if ((flags & JsonFlagBareNames) &&
        !NameNeedsQuotes(name.GetString(), name.GetLength(), (flags & JsonFlagQuoteReserved) != 0))
        return s.JsonWriteIdentifier(name.GetString(), err, errText);
    return s.JsonWriteStringA(name.GetString(), name.GetLength(), '"', flags, err, errText);
}

} // namespace

bool JsonIsReservedWord(const CStringA& name) {
    for (const char* word : kReservedWords) {
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(name.GetLength()) == n && std::memcmp(name.GetString(), word, n) == 0)
            return true;
    }
    return false;
}

bool JsonNameNeedsQuotes(const char* name, bool checkReserved) {
    return NameNeedsQuotes(name, name != nullptr ? static_cast<int>(std::strlen(name)) : 0, checkReserved);
}

// ---- stream members --------------------------------------------------------------------------

bool CNerStream::JsonNewLine(int depth, DWORD& err, CStringW& errText) {
    return PutChar('\r', err, errText) && PutChar('\n', err, errText) &&
           PutCharRepeated(' ', 4 * depth, err, errText);
}

bool CNerStream::JsonWriteName(const char* name, uint32_t flags, DWORD& err, CStringW& errText) {
    if ((flags & JsonFlagBareNames) && !JsonNameNeedsQuotes(name, (flags & JsonFlagQuoteReserved) != 0))
        return JsonWriteIdentifier(name, err, errText);
    return JsonWriteStringA(name, -1, '"', flags, err, errText);
}

bool CNerStream::JsonWriteIdentifier(const char* name, DWORD& err, CStringW& errText) {
    if (name == nullptr || *name == 0) {
        ReportFalse(__LINE__);
        return Fail(u"JSON property name or identifier can not be empty", err, errText);
    }
    for (const char* p = name; *p != 0; ++p) {
        const BYTE c = static_cast<BYTE>(*p);
        if (p == name && c >= '0' && c <= '9') {
            ReportFalse(__LINE__);
            return Fail(u"JSON property name or identifier can not start with a digit", err, errText);
        }
        if (!IsIdentChar(c)) {
            ReportFalse(__LINE__);
            errText.Format(u"JSON property name or identifier can not start with char '%c' (%02x)",
                           static_cast<char16_t>(c), static_cast<unsigned>(c));
            err = kNerStreamErr;
            return false;
        }
        if (!PutChar(c, err, errText))
            return false;
    }
    return true;
}

bool CNerStream::JsonWriteUnicodeEscape(uint16_t unit, DWORD& err, CStringW& errText) {
    char buffer[8];
    const int n = std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
    return PutText(*this, buffer, n, err, errText);
}

bool CNerStream::JsonWriteStringA(const char* text, int length, char quote, uint32_t flags, DWORD& err,
                                  CStringW& errText) {
    if (length < 0)
        length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
    if (!PutChar(static_cast<BYTE>(quote), err, errText))
        return false;
    for (int i = 0; i < length; ++i) {
        const BYTE c = static_cast<BYTE>(text[i]);
        const char letter = EscapeLetter(c);
        if (letter != 0 && !(c == '/' && (flags & JsonFlagKeepSlash))) {
            if (!PutChar('\\', err, errText) || !PutChar(static_cast<BYTE>(letter), err, errText))
                return false;
            continue;
        }
        if ((flags & JsonFlagRaw) ||
            ((c >= 32 && c != '<' && c != '>') && ((flags & JsonFlagUtf8) || c < 128))) {
            if (!PutChar(c, err, errText))
                return false;
            continue;
        }
        if (c < 32 || c == '<' || c == '>') {
            if (!JsonWriteUnicodeEscape(c, err, errText))
                return false;
            continue;
        }
        const int need = json2::Utf8SequenceLength(c);
        if (need == 0) {
            if (!JsonWriteUnicodeEscape(c, err, errText))
                return false;
            continue;
        }
        char16_t units[3];
        int status = kNerUtfDone;
        int errorPosition = -1;
        const int n =
            i + need <= length ? NerUtf8ToUtf16(text + i, need, units, 3, &status, &errorPosition, 0) : 0;
        if (i + need > length || status != kNerUtfDone || n <= 0) {
            ReportFalse(__LINE__);
            return Fail(u"Bad UTF8 encoding in input value", err, errText);
        }
        for (int k = 0; k < n; ++k) {
            if (!JsonWriteUnicodeEscape(units[k], err, errText))
                return false;
        }
        i += need - 1;
    }
    return PutChar(static_cast<BYTE>(quote), err, errText);
}

bool CNerStream::JsonWriteStringW(const char16_t* text, int length, char quote, uint32_t flags, DWORD& err,
                                  CStringW& errText) {
    if (length < 0) {
        length = 0;
        if (text != nullptr) {
            while (text[length] != 0)
                ++length;
        }
    }
    if (!PutChar(static_cast<BYTE>(quote), err, errText))
        return false;
    for (int i = 0; i < length; ++i) {
        const char16_t w = text[i];
        const char letter = EscapeLetter(w);
        if (letter != 0) {
            const bool ok =
                (w == u'/' && (flags & JsonFlagKeepSlash))
                    ? PutChar('/', err, errText)
                    : PutChar('\\', err, errText) && PutChar(static_cast<BYTE>(letter), err, errText);
            if (!ok)
                return false;
            continue;
        }
        if (w >= 32 && w <= 127 && w != u'<' && w != u'>') {
            if (!PutChar(static_cast<BYTE>(w), err, errText))
                return false;
            continue;
        }
        if ((flags & JsonFlagUtf8) && w >= 128) {
            int count = 1;
            if (w >= 0xD800 && w <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF)
                count = 2;
            char bytes[8];
            int status = kNerUtfDone;
            int errorPosition = -1;
            const int n = NerUtf16ToUtf8(text + i, count, bytes, sizeof bytes, &status, &errorPosition);
            if (status == kNerUtfDone && n > 0) {
                if (!PutText(*this, bytes, n, err, errText))
                    return false;
                i += count - 1;
                continue;
            }
        }
        if (!JsonWriteUnicodeEscape(w, err, errText))
            return false;
    }
    return PutChar(static_cast<BYTE>(quote), err, errText);
}

bool CNerStream::JsonWriteInt32(int32_t v, DWORD& err, CStringW& errText) {
    return PutInteger(*this, "%lld", v, err, errText);
}

bool CNerStream::JsonWriteInt64(int64_t v, DWORD& err, CStringW& errText) {
    return PutInteger(*this, "%lld", static_cast<long long>(v), err, errText);
}

bool CNerStream::JsonWriteDouble(double v, DWORD& err, CStringW& errText) {
    // JSON has no form for these; writing "inf" would hand a reader a body it cannot parse.
    if (!std::isfinite(v))
        return Fail(u"cannot write a number that is not finite", err, errText);
    const CStringA text = NerWideToUtf8(NerDoubleToText(v, 14));
    return PutText(*this, text.GetString(), text.GetLength(), err, errText);
}

// ---- the tree --------------------------------------------------------------------------------

bool CNerJson2Undefined::Write(CNerStream& s, uint32_t /*flags*/, int /*depth*/, DWORD& err,
                               CStringW& errText) const {
    return s.PutString("null", err, errText);
}

bool CNerJson2String::Write(CNerStream& s, uint32_t flags, int /*depth*/, DWORD& err,
                            CStringW& errText) const {
    if (m_bQuoted)
        return s.JsonWriteStringA(m_sText.GetString(), m_sText.GetLength(), '"', flags, err, errText);
    if (m_bWord)
        return s.PutStringA(m_sText, err, errText);
    return Fail(u"cannot write a string with unknown set of flags", err, errText);
}

bool CNerJson2Number::Write(CNerStream& s, uint32_t /*flags*/, int /*depth*/, DWORD& err,
                            CStringW& errText) const {
    if (m_bDouble)
        return s.JsonWriteDouble(m_dValue, err, errText);
    if (m_nInt64 != 0)
        return s.JsonWriteInt64(m_nInt64, err, errText);
    return s.JsonWriteInt32(m_nInt32, err, errText);
}

bool CNerJson2Array::Write(CNerStream& s, uint32_t flags, int depth, DWORD& err, CStringW& errText) const {
    const bool pretty = (flags & JsonFlagPretty) != 0;
    if (!s.PutChar('[', err, errText))
        return false;
    bool first = true;
    for (POSITION pos = m_elements.GetHeadPosition(); pos != nullptr;) {
        const CNerJson2Value* element = m_elements.GetNext(pos);
        if (!first && !s.PutChar(',', err, errText))
            return false;
        first = false;
        if (pretty && !s.JsonNewLine(depth + 1, err, errText))
            return false;
        // A slot left empty by SetAt holds nothing; null keeps the later elements in place.
        const bool ok = element != nullptr ? element->Write(s, flags, depth + 1, err, errText)
                                           : s.PutString("null", err, errText);
        if (!ok)
            return false;
    }
    if (pretty && !s.JsonNewLine(depth, err, errText))
        return false;
    return s.PutChar(']', err, errText);
}

bool CNerJson2Object::Write(CNerStream& s, uint32_t flags, int depth, DWORD& err, CStringW& errText) const {
    const bool pretty = (flags & JsonFlagPretty) != 0;
    if (!s.PutChar('{', err, errText))
        return false;
    bool first = true;
    for (POSITION pos = m_members.GetHeadPosition(); pos != nullptr;) {
        const CNerJson2Member* member = m_members.GetNext(pos);
        if (!first && !s.PutChar(',', err, errText))
            return false;
        first = false;
        if (pretty && !s.JsonNewLine(depth + 1, err, errText))
            return false;
        CStringA name;
        if (!member->GetName()->GetStringA(name))
            return Fail(u"cannot convert a name of property", err, errText);
        if (!WriteMemberName(s, name, flags, err, errText) || !s.PutChar(':', err, errText))
            return false;
        if (pretty && !s.PutChar(' ', err, errText))
            return false;
        const CNerJson2Value* value = member->GetValue();
        const bool ok = value != nullptr ? value->Write(s, flags, depth + 1, err, errText)
                                         : s.PutString("null", err, errText);
        if (!ok)
            return false;
    }
    if (pretty && !s.JsonNewLine(depth, err, errText))
        return false;
    return s.PutChar('}', err, errText);
}

} // namespace NER
