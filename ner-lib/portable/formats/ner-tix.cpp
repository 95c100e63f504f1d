// Tix: the readable format of settings and records, a sequence of tokens with "Key = value"
// pairs and records between "<Name>" and "</Name>" tags.

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int kMaxUnquotedToken = 128;
constexpr int kMaxQuotedToken = 4094;

bool FormatError(DWORD& err) {
    err = kNerStreamErr;
    return false;
}

// A message followed by the bytes of a token, each byte as the character of the same value
// (zero bytes included, so the text shows what was read).
bool FailWith(const char16_t* message, const CStringA& token, DWORD& err, CStringW& errText) {
    CStringW text(message);
    const char* p = token.GetString();
    for (int i = 0; i < token.GetLength(); ++i)
        text.AppendChar(static_cast<char16_t>(static_cast<unsigned char>(p[i])));
    errText = text;
    return FormatError(err);
}

bool IsUnquoted(const CStringA& token, bool quoted, const char* text) {
    return !quoted && token == text;
}

} // namespace

// ---- tokens ---------------------------------------------------------------------------------

bool CNerStream::GetTixToken(CStringA& token, bool& quoted, DWORD& err, CStringW& errText) {
    quoted = false;
    token.Empty();
    BYTE c;
    for (;;) {
        if (!GetChar(c, err, errText))
            return false;
        if (c == ' ' || c == '\r' || c == '\n')
            continue;
        if (c == '#') {
            do {
                if (!GetChar(c, err, errText))
                    return false;
            } while (c != '\n');
            continue;
        }
        break;
    }

    if (c == '"') {
        quoted = true;
        for (;;) {
            if (!GetChar(c, err, errText))
                return FormatError(err);
            if (c == '"')
                return true;
            if (c == '\n')
                return FailWith(u"string terminated by newline: ", token, err, errText);
            if (c == '\\') {
                if (!GetChar(c, err, errText))
                    return FormatError(err);
                if (c == 'n') {
                    c = '\n';
                } else if (c >= '0' && c <= '9') {
                    // The value is taken modulo 256, as the escape always was.
                    BYTE value = 0;
                    while (c != ';') {
                        if (c < '0' || c > '9')
                            return FailWith(u"bad num seq after backslash: ", token, err, errText);
                        value = static_cast<BYTE>(value * 10 + (c - '0'));
                        if (!GetChar(c, err, errText))
                            return FormatError(err);
                    }
                    c = value;
                } else if (c != '"' && c != '\\' && c != '\n') {
                    return FailWith(u"bad seq after backslash: ", token, err, errText);
                }
            }
            token.AppendChar(static_cast<char>(c));
            if (token.GetLength() > kMaxQuotedToken)
                return FailWith(u"string too long: ", token, err, errText);
        }
    }

    token.AppendChar(static_cast<char>(c));
    for (;;) {
        if (!GetChar(c, err, errText)) {
            if (IsEof())
                return true;
            return FormatError(err);
        }
        if (c == ' ' || c == '\n')
            return true;
        if (c == '\r')
            continue;
        if (token.GetLength() >= kMaxUnquotedToken)
            return FailWith(u"token too long: ", token, err, errText);
        token.AppendChar(static_cast<char>(c));
    }
}

// ---- readers --------------------------------------------------------------------------------

bool CNerStream::GetTixEquals(DWORD& err, CStringW& errText) {
    CStringA token;
    bool quoted;
    if (!GetTixToken(token, quoted, err, errText))
        return false;
    if (!IsUnquoted(token, quoted, "="))
        return FailWith(u"expecting '=', getting: ", token, err, errText);
    return true;
}

// "=" and an unquoted value token, the common start of the number readers.
bool CNerStream::GetTixNumberToken(CStringA& token, DWORD& err, CStringW& errText) {
    bool quoted;
    if (!GetTixEquals(err, errText) || !GetTixToken(token, quoted, err, errText))
        return false;
    if (quoted)
        return FailWith(u"string where number expected: ", token, err, errText);
    return true;
}

bool CNerStream::GetTixBool(const char* key, bool& value, DWORD& err, CStringW& errText) {
    CStringA token;
    bool quoted;
    if (!GetTixEquals(err, errText) || !GetTixToken(token, quoted, err, errText))
        return false;
    if (quoted)
        return FailWith(u"string where bool expected: ", token, err, errText);
    if (token == "T" || token == "Yes") {
        value = true;
        return true;
    }
    if (token == "F" || token == "No") {
        value = false;
        return true;
    }
    errText.Format(u"Name %S = Bool: bad value %S", key != nullptr ? key : "", token.GetString());
    return FormatError(err);
}

bool CNerStream::GetTixStringA(CStringA& value, DWORD& err, CStringW& errText) {
    CStringA token;
    bool quoted;
    if (!GetTixToken(token, quoted, err, errText))
        return false;
    if (IsUnquoted(token, quoted, "=") && !GetTixToken(token, quoted, err, errText))
        return false;
    if (!quoted)
        return FailWith(u"got non-string token where string expected: ", token, err, errText);
    value = token;
    return true;
}

bool CNerStream::GetTixStringW(CStringW& value, DWORD& err, CStringW& errText) {
    CStringA bytes;
    if (!GetTixStringA(bytes, err, errText))
        return false;
    CStringW decoded;
    if (!NerUtf8ToWideChecked(bytes, decoded, errText))
        return FormatError(err);
    value = decoded;
    return true;
}

namespace {

// One optional "-" and decimal digits whose value fits between -(maxNegative) and maxPositive.
bool ParseDecimal(const CStringA& token, uint64_t maxPositive, uint64_t maxNegative, uint64_t& magnitude,
                  bool& negative) {
    const char* p = token.GetString();
    const char* end = p + token.GetLength();
    negative = p < end && *p == '-';
    if (negative)
        ++p;
    const uint64_t limit = negative ? maxNegative : maxPositive;
    magnitude = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(*p - '0');
        if (magnitude > (limit - d) / 10)
            return false;
        magnitude = magnitude * 10 + d;
    }
    return true;
}

} // namespace

bool CNerStream::GetTixInt32(int32_t& value, DWORD& err, CStringW& errText) {
    CStringA token;
    if (!GetTixNumberToken(token, err, errText))
        return false;
    uint64_t magnitude;
    bool negative;
    if (!ParseDecimal(token, 0x7FFFFFFFu, 0x80000000u, magnitude, negative))
        return FailWith(u"bad Tix Int32 number: ", token, err, errText);
    const uint32_t bits = static_cast<uint32_t>(magnitude);
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
}

bool CNerStream::GetTixInt64(int64_t& value, DWORD& err, CStringW& errText) {
    CStringA token;
    if (!GetTixNumberToken(token, err, errText))
        return false;
    uint64_t magnitude;
    bool negative;
    if (!ParseDecimal(token, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, magnitude, negative))
        return FailWith(u"bad Tix Int64 number: ", token, err, errText);
    value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

bool CNerStream::GetTixUInt32Octal(uint32_t& value, DWORD& err, CStringW& errText) {
    CStringA token;
    if (!GetTixNumberToken(token, err, errText))
        return false;
    uint64_t result = 0;
    const char* p = token.GetString();
    for (int i = 0; i < token.GetLength(); ++i) {
        if (p[i] < '0' || p[i] > '7')
            return FailWith(u"bad Tix UInt32 octal number: ", token, err, errText);
        result = result * 8 + static_cast<uint64_t>(p[i] - '0');
        if (result > 0xFFFFFFFFu)
            return FailWith(u"bad Tix UInt32 octal number: ", token, err, errText);
    }
    value = static_cast<uint32_t>(result);
    return true;
}

bool CNerStream::GetTixStringList(CNerList<CStringW>& list, DWORD& err, CStringW& errText) {
    list.RemoveAll();
    CStringA token;
    bool quoted;
    if (!GetTixEquals(err, errText) || !GetTixToken(token, quoted, err, errText))
        return false;
    if (!IsUnquoted(token, quoted, "("))
        return FailWith(u"Bad start of string list, expecting '(': ", token, err, errText);
    for (;;) {
        if (!GetTixToken(token, quoted, err, errText))
            return false;
        if (quoted) {
            CStringW decoded;
            if (!NerUtf8ToWideChecked(token, decoded, errText))
                return FormatError(err);
            list.AddTail(decoded);
            continue;
        }
        if (token == ")")
            return true;
        return FailWith(u"expecting string in strlist, getting: ", token, err, errText);
    }
}

bool CNerStream::GetTixObjectPrefix(const char* name, DWORD& err, CStringW& errText) {
    CStringA token;
    bool quoted;
    if (!GetTixToken(token, quoted, err, errText))
        return false;
    if (IsUnquoted(token, quoted, "=") && !GetTixToken(token, quoted, err, errText))
        return false;
    CStringA expected("<");
    expected += name != nullptr ? name : "";
    expected += ">";
    if (quoted || !(token == expected)) {
        errText.Format(u"Bad object prefix '%S', '%S' expected", token.GetString(), expected.GetString());
        return FormatError(err);
    }
    return true;
}

bool CNerStream::SkipTixValue(const char* /*key*/, DWORD& err, CStringW& errText) {
    CStringA token;
    bool quoted;
    if (!GetTixToken(token, quoted, err, errText))
        return false;
    if (!IsUnquoted(token, quoted, "="))
        return FailWith(u"expected '=' when skipping, got ", token, err, errText);
    if (!GetTixToken(token, quoted, err, errText))
        return false;
    if (quoted || token.GetLength() == 0 || token[0] != '<')
        return true;
    // A record: everything up to its closing tag goes. The tokens are read in a loop, but the
    // opening tags on the way are still counted, so that outside input cannot pile up records
    // without bound under one skipped key.
    CStringA closing("</");
    closing += token.Mid(1);
    int depth = 1;
    for (;;) {
        if (!GetTixToken(token, quoted, err, errText))
            return false;
        if (quoted || token.GetLength() == 0 || token[0] != '<')
            continue;
        if (token == closing)
            return true;
        if (token.GetLength() > 1 && token[1] == '/') {
            if (depth > 1)
                --depth;
        } else if (++depth > kNerMaxSkipDepth) {
            errText.Format(u"Cannot skip: Posn %d: records nested deeper than %d levels", m_nPos,
                           kNerMaxSkipDepth);
            return FormatError(err);
        }
    }
}

// ---- writers --------------------------------------------------------------------------------

bool CNerStream::PutTixIndent(int level, DWORD& err, CStringW& errText) {
    return PutCharRepeated(' ', 2 * level, err, errText);
}

bool CNerStream::PutTixBool(const char* key, int level, bool value, DWORD& err, CStringW& errText) {
    return PutTixIndent(level, err, errText) && PutString(key, err, errText) &&
           PutString(value ? " = Yes" : " = No", err, errText);
}

bool CNerStream::PutTixStringA(const char* key, int level, const CStringA& value, DWORD& err,
                               CStringW& errText) {
    CStringA text(' ', 2 * (level > 0 ? level : 0));
    if (key != nullptr) {
        text += key;
        text += " = ";
    }
    text.AppendChar('"');
    // The text ends at its first zero byte.
    for (const char* p = value.GetString(); *p != 0; ++p) {
        const BYTE b = static_cast<BYTE>(*p);
        if (b == '\\')
            text += "\\\\";
        else if (b == '"')
            text += "\\\"";
        else if (b == '\n')
            text += "\\n";
        else if (b >= 32 && b <= 127)
            text.AppendChar(static_cast<char>(b));
        else
            text.AppendFormat("\\%u;", static_cast<unsigned>(b));
    }
    text += "\"\n";
    return PutStringA(text, err, errText);
}

bool CNerStream::PutTixStringW(const char* key, int level, const CStringW& value, DWORD& err,
                               CStringW& errText) {
    return PutTixStringA(key, level, NerWideToUtf8(value), err, errText);
}

bool CNerStream::PutTixInt32(const char* key, int level, int32_t value, DWORD& err, CStringW& errText) {
    CStringA text;
    if (key != nullptr)
        text.Format("%s = %d\n", key, value);
    else
        text.Format("%d ", value);
    return (key == nullptr || PutTixIndent(level, err, errText)) && PutStringA(text, err, errText);
}

bool CNerStream::PutTixInt64(const char* key, int level, int64_t value, DWORD& err, CStringW& errText) {
    CStringA text;
    text.Format("%s = %lld\n", key != nullptr ? key : "", static_cast<long long>(value));
    return PutTixIndent(level, err, errText) && PutStringA(text, err, errText);
}

bool CNerStream::PutTixUInt32Octal(const char* key, int level, uint32_t value, DWORD& err,
                                   CStringW& errText) {
    CStringA text;
    if (key != nullptr)
        text.Format("%s = 0%o\n", key, value);
    else
        text.Format("0%o ", value);
    return (key == nullptr || PutTixIndent(level, err, errText)) && PutStringA(text, err, errText);
}

bool CNerStream::PutTixStringList(const char* key, int level, const CNerList<CStringW>& list, DWORD& err,
                                  CStringW& errText) {
    if (!PutString(key, err, errText) || !PutString(" = (\n", err, errText))
        return false;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        if (!PutTixStringW(nullptr, level, list.GetNext(pos), err, errText))
            return false;
    }
    return PutString(") ", err, errText);
}

} // namespace NER
