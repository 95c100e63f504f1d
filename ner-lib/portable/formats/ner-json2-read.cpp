// The JSON reader: pull members of CNerStream and the tree builder over them.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/formats/ner-json2.h"
#include "portable/formats/ner-json2-internal.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-utf8.h"

namespace NER {

namespace {

using json2::Fail;

// Plain ASCII ranges, independent of the locale, so a byte of 0x80 or above is never a letter and
// cannot be part of a bare word or name.
bool IsLetter(BYTE c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(BYTE c) {
    return c >= '0' && c <= '9';
}

bool IsHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Reads one character where the end of the data may end a token: end is set then, and the
// caller's error is left alone. Any other failure of the stream is passed up.
bool GetCharOrEnd(CNerStream& s, BYTE& ch, bool& end, DWORD& err, CStringW& errText) {
    // The stream reports into locals, so reaching the end, which is normal after a number or a
    // word, leaves no stale error with the caller. When end is set, ch holds no character and must
    // not be looked at.
    DWORD e = 0;
    CStringW text;
    end = false;
    if (s.GetChar(ch, e, text))
        return true;
    if (e == kNerStreamEnd) {
        end = true;
        return true;
    }
    err = e;
    errText = text;
    return false;
}

// Escaped UTF-16 units as UTF-8 bytes; false when they do not form valid UTF-16.
bool UnitsToUtf8(const char16_t* units, int count, CStringA* out) {
    // Eight bytes are ample: the callers pass one unit or a surrogate pair, which needs at most
    // four bytes in UTF-8.
    char bytes[8];
    int status = kNerUtfDone;
    int errorPosition = -1;
    const int n = NerUtf16ToUtf8(units, count, bytes, sizeof bytes, &status, &errorPosition);
    if (status != kNerUtfDone || n <= 0)
        return false;
    // out is null while skipping. The conversion has run by then, so a skipped string with bad
    // UTF-16 escapes fails just like one that is kept.
    if (out != nullptr)
        out->Append(bytes, n);
    return true;
}

// A decimal from its text, independent of the process locale.
double TextToDouble(const CStringA& text) {
    // Created once, on the first call, and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would stop at the dot and read 1.5 as 1.
    static locale_t s_c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.GetString(), nullptr, s_c);
}

// The parts of one number as read.
struct NumberParts {
    bool isDouble = false;
    bool integerFits = true; // the integer part fits 64 bits
    int64_t integer = 0;
    double value = 0;
};

// Reads a number; without skip it converts it and checks that an integer fits 64 bits and a
// decimal a double. The integer part of a decimal may exceed 64 bits (integerFits tells).
bool ReadNumberParts(CNerStream& s, bool skip, NumberParts& parts, DWORD& err, CStringW& errText) {
    CStringA intDigits, fracDigits, expDigits;
    bool negative = false;
    bool expNegative = false;
    int ni = 0, nf = 0, ne = 0;
    bool dot = false;

    // The digits are collected as text and no int64_t is asked for, because the integer part of a
    // decimal may have more digits than 64 bits hold. When skipping, only the counts are kept.
    if (!s.JsonReadDigits(skip, true, nullptr, &negative, ni, skip ? nullptr : &intDigits, err, errText))
        return false;
    BYTE ch = 0;
    bool end = false;
    if (!GetCharOrEnd(s, ch, end, err, errText))
        return false;
    // A dot needs no digits before it: for .5 the first read returns zero digits and pushes the
    // dot back, and it is picked up here.
    if (!end && ch == '.') {
        dot = true;
        if (!s.JsonReadDigits(skip, false, nullptr, nullptr, nf, skip ? nullptr : &fracDigits, err, errText))
            return false;
        if (!GetCharOrEnd(s, ch, end, err, errText))
            return false;
    }
    // One character beyond the digits has been taken by now. It either opens the exponent or
    // belongs to the next token and goes back.
    if (!end) {
        if (ch == 'e' || ch == 'E') {
            if (!s.JsonReadDigits(skip, true, nullptr, &expNegative, ne, skip ? nullptr : &expDigits, err,
                                  errText))
                return false;
        } else if (!s.UngetChar(ch, err, errText)) {
            return false;
        }
    }

    // Reached with no digit at all, as for a lone sign or dot. JsonReadDigits reports success for
    // an empty run, so the absence has to be caught here.
    if (nf == 0 && ne == 0 && ni == 0) {
        // A sign or dot cut off by the end of the data is a truncation, not a malformed number.
        if (s.IsEof()) {
            BYTE none = 0;
            // Reading once more at the end lets the stream fill in its own end-of-data error,
            // which callers can tell from a format error by its code.
            if (!s.GetChar(none, err, errText))
                return false;
        }
        return s.JsonReadError(u"Wrong format: expected decimal number", err, errText);
    }
    // A dot alone makes the number a decimal, so 5. is a decimal and 5 an integer. This is set
    // before the skip exit, but the callers do not use the parts when skipping.
    parts.isDouble = nf != 0 || ne != 0 || dot;
    if (skip)
        return true;

    parts.integer = 0;
    parts.integerFits = true;
    if (ni > 0) {
        // The sign goes in with the digits instead of being applied afterwards, because the
        // magnitude of the lowest 64-bit integer, 9223372036854775808, has no positive int64_t to
        // negate.
        CStringA signedDigits = negative ? CStringA("-") : CStringA();
        signedDigits += intDigits;
        DWORD kind = 0;
        CStringW unused; // the reader's own texts name the position
        parts.integerFits = KrParseInt64(signedDigits, "JSON", parts.integer, kind, unused);
        // An integer part that does not fit is not yet an error, since the number may be a
        // decimal. It is zeroed, so callers must look at integerFits before they use it.
        if (!parts.integerFits)
            parts.integer = 0;
    }
    if (!parts.isDouble) {
        if (!parts.integerFits)
            return s.JsonReadError(u"Integer value out of range", err, errText);
        return true;
    }

    // Rebuilds a complete literal for the conversion, with 0 for a missing part: .5 becomes 0.5,
    // 5. becomes 5.0, and -2.5E-3 becomes -2.5e-3.
    CStringA text = negative ? CStringA("-") : CStringA();
    text += ni > 0 ? intDigits : CStringA("0");
    text += ".";
    text += nf > 0 ? fracDigits : CStringA("0");
    if (ne > 0) {
        text += expNegative ? "e-" : "e";
        text += expDigits;
    }
    parts.value = TextToDouble(text);
    // An exponent such as 1e999 converts to infinity, which is refused here. A number too small
    // for a double does not fail this test.
    if (!std::isfinite(parts.value))
        return s.JsonReadError(u"Decimal value out of range", err, errText);
    return true;
}

} // namespace

// ---- error builders --------------------------------------------------------------------------

bool CNerStream::JsonUnexpectedChar(char c, DWORD& err, CStringW& errText) {
    // The caller must have taken c from the stream already. It is put back so that the position
    // reported is that of the character itself; a caller that has only peeked at it has to read it
    // first.
    if (!UngetChar(static_cast<BYTE>(c), err, errText)) {
        NerAssertReport("ner-json2", __LINE__, 0, u"FALSE", 1);
        return Fail(u"cannot unget char", err, errText);
    }
    // The casts through BYTE stop sign extension: as a signed char, the byte C3 would print as
    // ffffffc3 where c3 is wanted.
    errText.Format(u"JSON syntax error: unexpected char '%c'(%02x) at position %u, line %u",
                   static_cast<char16_t>(static_cast<BYTE>(c)), static_cast<unsigned>(static_cast<BYTE>(c)),
                   m_nPos, m_nLine);
    err = kNerStreamErr;
    return false;
}

bool CNerStream::JsonReadError(const char16_t* message, DWORD& err, CStringW& errText) {
    // Nothing is pushed back here, so the position is wherever the reading stopped, usually just
    // behind the offending token.
    errText.Format(u"JSON read error: %s, at position %u, line %u", message, m_nPos, m_nLine);
    err = kNerStreamErr;
    return false;
}

// ---- white space and single tokens -----------------------------------------------------------

bool CNerStream::JsonSkipWhitespace(BYTE& ch, bool peek, DWORD& err, CStringW& errText) {
    for (;;) {
        // Every failure here, the end of the data included, is passed up. This is why the readers
        // call this member only where something must still follow, and not after the outermost
        // value.
        if (!GetCharSkipping(" \r\n\t", ch, err, errText))
            return false;
        // With peek the character stays in the stream for the next reader; without it the
        // character is consumed and only ch holds it.
        if (ch != '/')
            return !peek || UngetChar(ch, err, errText);
        BYTE second = 0;
        if (!GetChar(second, err, errText))
            return false;
        // Only comments that run from // to the end of the line are known, so a slash followed by
        // anything else is an error.
        if (second != '/')
            return JsonUnexpectedChar(static_cast<char>(second), err, errText);
        // The comment is dropped up to its line end and the loop starts over, so several comment
        // lines in a row are passed. A comment cut off by the end of the data fails.
        if (!GetCharUntil("\r\n", ch, err, errText))
            return false;
    }
}

bool CNerStream::JsonExpectChar(char c, BYTE& next, DWORD& err, CStringW& errText) {
    BYTE ch = 0;
    if (!JsonSkipWhitespace(ch, false, err, errText))
        return false;
    if (ch != static_cast<BYTE>(c))
        return JsonUnexpectedChar(static_cast<char>(ch), err, errText);
    // Leaves the stream on the next character that is not white space and tells it in next.
    // Callers use it to choose what follows without another read, so data that ends right behind c
    // is a failure.
    return JsonSkipWhitespace(next, true, err, errText);
}

bool CNerStream::JsonReadName(bool skip, CStringA& name, DWORD& err, CStringW& errText) {
    // Emptied here because the identifier reader only appends; without this, a name buffer reused
    // from member to member would grow by each name.
    name.Empty();
    BYTE ch = 0;
    if (!PeekChar(ch, err, errText))
        return false;
    // Names may be quoted either way or bare. A closing brace is neither, so a comma before the
    // end of an object fails in the identifier reader.
    if (ch == '"' || ch == '\'')
        return JsonReadStringA(skip, name, err, errText);
    return JsonReadIdentifier(skip, name, err, errText);
}

namespace {

// A run of characters: the first must pass first, the rest rest; the character after the run is
// pushed back for the next reader.
template <class First, class Rest>
bool ReadRun(CNerStream& s, bool skip, CStringA& text, First first, Rest rest, DWORD& err,
             CStringW& errText) {
    // The first character is mandatory, so the end of the data is an error here, while inside the
    // loop it simply ends the run.
    BYTE ch = 0;
    if (!s.GetChar(ch, err, errText))
        return false;
    if (!first(ch))
        return s.JsonUnexpectedChar(static_cast<char>(ch), err, errText);
    for (;;) {
        if (!skip)
            text.AppendChar(static_cast<char>(ch));
        bool end = false;
        if (!GetCharOrEnd(s, ch, end, err, errText))
            return false;
        if (end)
            return true;
        // Pushing back the character that ended the run keeps it for the caller: in true, the
        // comma is still there for the separator check.
        if (!rest(ch))
            return s.UngetChar(ch, err, errText);
    }
}

} // namespace

bool CNerStream::JsonReadIdentifier(bool skip, CStringA& text, DWORD& err, CStringW& errText) {
    // Digits may follow but not lead: a1 is a name, 1a is not.
    return ReadRun(
        *this, skip, text, [](BYTE c) { return IsLetter(c) || c == '_'; },
        [](BYTE c) { return IsLetter(c) || IsDigit(c) || c == '_'; }, err, errText);
}

bool CNerStream::JsonReadWord(bool skip, CStringA& text, DWORD& err, CStringW& errText) {
    return ReadRun(
        *this, skip, text, [](BYTE c) { return IsLetter(c); }, [](BYTE c) { return IsLetter(c); }, err,
        errText);
}

bool CNerStream::JsonReadBool(bool skip, bool& out, DWORD& err, CStringW& errText) {
    CStringA word;
    // Read with skip off even when the caller skips, because the text is needed to check that the
    // word is one of the two.
    if (!JsonReadWord(false, word, err, errText))
        return false;
    bool value = false;
    if (word == "true") {
        value = true;
    } else if (word != "false") {
        CStringW message(u"Expecting 'true' or 'false', got '");
        for (int i = 0; i < word.GetLength(); ++i)
            message.AppendChar(static_cast<char16_t>(static_cast<BYTE>(word[i])));
        message.AppendChar(u'\'');
        return JsonReadError(message.GetString(), err, errText);
    }
    // out is written only for a valid word that is not being skipped; in the other cases the
    // caller's value stands.
    if (!skip)
        out = value;
    return true;
}

// ---- strings ---------------------------------------------------------------------------------

bool CNerStream::JsonReadEscape(uint16_t& value, bool& isUnicode, DWORD& err, CStringW& errText) {
    // isUnicode tells the caller which way to take: clear means value is a single ASCII character
    // to append as it is, set means a UTF-16 unit that may need a partner and a conversion.
    isUnicode = false;
    BYTE e = 0;
    if (!GetChar(e, err, errText))
        return false;
    switch (e) {
    case '"':
    case '/':
    case '\\':
        value = e;
        return true;
    case 'b':
        value = 8;
        return true;
    case 'f':
        value = 12;
        return true;
    case 'n':
        value = 10;
        return true;
    case 'r':
        value = 13;
        return true;
    case 't':
        value = 9;
        return true;
    case 'u':
    case 'U':
        break;
    default:
        return JsonUnexpectedChar(static_cast<char>(e), err, errText);
    }
    uint32_t v = 0;
    int digits = 0;
    while (digits < 4) {
        BYTE h = 0;
        if (!GetChar(h, err, errText))
            return false;
        const int d = NerHexDigitValue(h);
        if (d < 0) {
            // Without a single digit there is no value to form, so the character is reported.
            if (digits == 0)
                return JsonUnexpectedChar(static_cast<char>(h), err, errText);
            if (!UngetChar(h, err, errText))
                return false;
            break;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
        ++digits;
    }
    // Four digits of four bits fill exactly 16 bits, so the cast drops nothing.
    value = static_cast<uint16_t>(v);
    isUnicode = v >= 127;
    return true;
}

namespace {

// The body of both string readers: wide selects the UTF-16 target. Exactly one of the two
// texts is given unless skipping, when neither is.
bool ReadQuoted(CNerStream& s, CStringA* narrow, CStringW* wide, bool asWide, DWORD& err, CStringW& errText) {
    // asWide is passed apart from the two targets because both are null when skipping, and the
    // checks still differ by target: bytes of 0x80 and above are verified only in the wide form.
    BYTE quote = 0;
    if (!s.GetChar(quote, err, errText))
        return false;
    if (quote != '"' && quote != '\'')
        return s.JsonUnexpectedChar(static_cast<char>(quote), err, errText);
    for (;;) {
        BYTE c = 0;
        if (!s.GetChar(c, err, errText))
            return false;
        // Only the kind of quote that opened the string closes it, so 'a"b' holds a double quote
        // as ordinary text. An escaped quote never gets here, since the escape branch consumes it.
        if (c == quote)
            return true;
        if (c == '\\') {
            uint16_t value = 0;
            bool isUnicode = false;
            if (!s.JsonReadEscape(value, isUnicode, err, errText))
                return false;
            if (!isUnicode) {
                if (narrow != nullptr)
                    narrow->AppendChar(static_cast<char>(value));
                if (wide != nullptr)
                    wide->AppendChar(static_cast<char16_t>(value));
                continue;
            }
            char16_t units[2] = {static_cast<char16_t>(value), 0};
            int count = 1;
            if (IsHighSurrogate(value)) {
                BYTE b = 0;
                if (!s.GetChar(b, err, errText))
                    return false;
                if (b != '\\')
                    return s.JsonUnexpectedChar(static_cast<char>(b), err, errText);
                uint16_t low = 0;
                bool lowUnicode = false;
                if (!s.JsonReadEscape(low, lowUnicode, err, errText))
                    return false;
                if (!lowUnicode || !IsLowSurrogate(low))
                    return s.JsonReadError(u"wrong format: expecting second part of UTF16 surrogate pair",
                                           err, errText);
                units[1] = static_cast<char16_t>(low);
                count = 2;
            }
            if (asWide) {
                if (wide != nullptr)
                    wide->Append(units, count);
            } else if (!UnitsToUtf8(units, count, narrow)) {
                return s.JsonReadError(u"wrong format: wrong UTF16 encoding", err, errText);
            }
            continue;
        }
        // The narrow target is UTF-8 like the input, so its bytes are copied one by one without a
        // check. In the wide form only ASCII can be copied this way.
        if (!asWide || c < 0x80) {
            if (narrow != nullptr)
                narrow->AppendChar(static_cast<char>(c));
            if (wide != nullptr)
                wide->AppendChar(static_cast<char16_t>(c));
            continue;
        }
        // The lead byte fixes how many bytes belong together: E2 announces three, as in E2 82 AC
        // for U+20AC. A stray continuation byte gives 0 and is refused.
        const int need = json2::Utf8SequenceLength(c);
        if (need == 0)
            return s.JsonUnexpectedChar(static_cast<char>(c), err, errText);
        char bytes[4] = {static_cast<char>(c), 0, 0, 0};
        // The following bytes are gathered without looking at them; whether they are proper
        // continuation bytes is left to the conversion below.
        for (int i = 1; i < need; ++i) {
            BYTE next = 0;
            if (!s.GetChar(next, err, errText))
                return false;
            bytes[i] = static_cast<char>(next);
        }
        // One sequence gives at most two units, a surrogate pair for a four-byte sequence.
        char16_t units[3];
        int status = kNerUtfDone;
        int errorPosition = -1;
        const int n = NerUtf8ToUtf16(bytes, need, units, 3, &status, &errorPosition, 0);
        // A peer's bytes: refused with the error text, which the caller logs; no internal check.
        if (status != kNerUtfDone || n <= 0)
            return Fail(u"Bad UTF8 encoding in input value", err, errText);
        if (wide != nullptr)
            wide->Append(units, n);
    }
}

} // namespace

bool CNerStream::JsonReadStringA(bool skip, CStringA& text, DWORD& err, CStringW& errText) {
    // When skipping, the caller's text is neither emptied nor written, yet the string is still
    // read to its closing quote with its escapes checked.
    if (!skip)
        text.Empty();
    return ReadQuoted(*this, skip ? nullptr : &text, nullptr, false, err, errText);
}

bool CNerStream::JsonReadStringW(bool skip, CStringW& text, DWORD& err, CStringW& errText) {
    if (!skip)
        text.Empty();
    // Wide is requested even when the target is null, so that a skipped string has its UTF-8
    // checked like one that is kept.
    return ReadQuoted(*this, nullptr, skip ? nullptr : &text, true, err, errText);
}

// ---- numbers ---------------------------------------------------------------------------------

bool CNerStream::JsonReadDigits(bool skip, bool allowSign, int64_t* value, bool* negative, int& count,
                                CStringA* digits, DWORD& err, CStringW& errText) {
    // value, negative and digits are each optional. The outputs that are given start from zero or
    // false, so an empty run leaves defined results; digits is only appended to.
    if (value != nullptr)
        *value = 0;
    if (negative != nullptr)
        *negative = false;
    count = 0;
    bool signSeen = false;
    for (;;) {
        BYTE ch = 0;
        bool end = false;
        // The end of the data ends the run successfully, even before any digit. Callers that need
        // a digit must look at count.
        if (!GetCharOrEnd(*this, ch, end, err, errText))
            return false;
        if (end)
            return true;
        if (IsDigit(ch)) {
            // Counted before the skip test, since ReadNumberParts judges by the counts whether
            // there was a number at all.
            ++count;
            if (skip)
                continue;
            // Checked as each digit comes, not by KrParseInt64: the stream is read once, so the
            // overflow must stop the read at the digit that causes it.
            if (value != nullptr) {
                const int64_t d = ch - '0';
                // Tests before multiplying, as signed overflow is undefined. With
                // 922337203685477580 read so far, a 7 gives a bound of 922337203685477580 and
                // passes, reaching INT64_MAX; an 8 gives a bound one lower and fails.
                if (*value > (INT64_MAX - d) / 10)
                    return JsonReadError(u"Integer value out of range", err, errText);
                *value = *value * 10 + d;
            }
            if (digits != nullptr)
                digits->AppendChar(static_cast<char>(ch));
            continue;
        }
        // A sign counts only ahead of the digits and only once: in 1-2 the minus ends the run and
        // is pushed back below, while --1 is an error.
        if ((ch == '-' || ch == '+') && count == 0) {
            if (!allowSign || signSeen)
                return JsonUnexpectedChar(static_cast<char>(ch), err, errText);
            signSeen = true;
            // The sign is only reported; value, when asked for, is the magnitude alone.
            if (negative != nullptr)
                *negative = ch == '-';
            continue;
        }
        return UngetChar(ch, err, errText);
    }
}

bool CNerStream::JsonReadNumber(bool skip, int64_t& integer, double& value, bool& isDouble, DWORD& err,
                                CStringW& errText) {
    NumberParts parts;
    if (!ReadNumberParts(*this, skip, parts, err, errText))
        return false;
    if (skip)
        return true;
    // Written together after success, so a failed read leaves all three as they were. isDouble
    // tells which one carries the number: value stays 0 for an integer, and integer holds at most
    // the integer part of a decimal.
    integer = parts.integer;
    value = parts.value;
    isDouble = parts.isDouble;
    return true;
}

bool CNerStream::JsonReadInt32(bool skip, int32_t& out, DWORD& err, CStringW& errText) {
    NumberParts parts;
    if (!ReadNumberParts(*this, skip, parts, err, errText))
        return false;
    if (skip)
        return true;
    // integerFits has to be tested too: the integer part of 99999999999999999999.5 does not fit
    // and was set to 0, which would pass the range check as a believable number.
    if (!parts.integerFits || parts.integer < INT32_MIN || parts.integer > INT32_MAX)
        return JsonReadError(u"Integer value out of range", err, errText);
    out = static_cast<int32_t>(parts.integer);
    return true;
}

bool CNerStream::JsonReadInt64(bool skip, int64_t& out, DWORD& err, CStringW& errText) {
    NumberParts parts;
    if (!ReadNumberParts(*this, skip, parts, err, errText))
        return false;
    if (skip)
        return true;
    // A plain integer that is too large has already failed in ReadNumberParts; this catches a
    // decimal whose integer part is beyond 64 bits.
    if (!parts.integerFits)
        return JsonReadError(u"Integer value out of range", err, errText);
    out = parts.integer;
    return true;
}

bool CNerStream::JsonReadDouble(bool skip, double& out, DWORD& err, CStringW& errText) {
    NumberParts parts;
    if (!ReadNumberParts(*this, skip, parts, err, errText))
        return false;
    if (!skip)
        out = parts.isDouble ? parts.value : static_cast<double>(parts.integer);
    return true;
}

// ---- values ----------------------------------------------------------------------------------

bool CNerStream::JsonValueTypeOf(char c, int& type, DWORD& err, CStringW& errText) {
    // Decides by the first character alone. The words true and false come back as kJson2TypeWord
    // like other bare words, never as kJson2TypeBool, which a caller has to ask for itself.
    const BYTE b = static_cast<BYTE>(c);
    if (b == '{')
        type = kJson2TypeObject;
    else if (b == '[')
        type = kJson2TypeArray;
    else if (b == '"' || b == '\'')
        type = kJson2TypeString;
    else if (b == '+' || b == '-' || b == '.' || IsDigit(b))
        type = kJson2TypeNumber;
    else if (IsLetter(b))
        type = kJson2TypeWord;
    else {
        // c is the stream's next character (peeked): take it so that the report points at it.
        BYTE taken = 0;
        if (!GetChar(taken, err, errText))
            return false;
        return JsonUnexpectedChar(c, err, errText);
    }
    return true;
}

namespace {

bool TooDeep(CNerStream& s, DWORD& err, CStringW& errText) {
    return s.JsonReadError(u"nesting deeper than 512 levels", err, errText);
}

// After a member or element: the separator or the end of the container. comma is set for ",";
// for the closing character it is clear. End of data fails with the stream's error.
bool ReadSeparator(CNerStream& s, BYTE close, bool& comma, DWORD& err, CStringW& errText) {
    // The separator is consumed, and so is the closing character, so when comma comes back clear
    // the container has been read completely.
    BYTE ch = 0;
    if (!s.JsonSkipWhitespace(ch, false, err, errText))
        return false;
    if (ch == ',') {
        comma = true;
        return true;
    }
    if (ch == close) {
        comma = false;
        return true;
    }
    return s.JsonUnexpectedChar(static_cast<char>(ch), err, errText);
}

} // namespace

bool CNerStream::JsonSkipValue(int depth, DWORD& err, CStringW& errText) {
    BYTE ch = 0;
    // Looks at the very next character without passing white space, so the caller has to stand on
    // the value's first character.
    if (!PeekChar(ch, err, errText))
        return false;
    CStringA none;
    if (ch == '"' || ch == '\'')
        return JsonReadStringA(true, none, err, errText);
    if (IsLetter(ch))
        return JsonReadWord(true, none, err, errText);
    if (ch == '+' || ch == '-' || ch == '.' || IsDigit(ch)) {
        // Passed over unchecked up to the character that can end it.
        for (;;) {
            bool end = false;
            if (!GetCharOrEnd(*this, ch, end, err, errText))
                return false;
            if (end)
                return true;
            // A line break is not among the ending characters, so it is passed over along with the
            // number: after 12, a line feed and ], the reader stops at the bracket.
            if (ch == ' ' || ch == ',' || ch == '}' || ch == ']')
                return UngetChar(ch, err, errText);
        }
    }
    if (ch != '[' && ch != '{') {
        // The character was only peeked at, and JsonUnexpectedChar pushes one back, so it has to
        // be taken first.
        BYTE taken = 0;
        if (!GetChar(taken, err, errText))
            return false;
        return JsonUnexpectedChar(static_cast<char>(ch), err, errText);
    }
    // depth counts the containers around this value, so a container at depth 512 would be the
    // 513th level. This also bounds the recursion and with it the use of the stack.
    if (depth >= kNerJson2MaxDepth)
        return TooDeep(*this, err, errText);

    if (ch == '[') {
        BYTE taken = 0;
        if (!GetChar(taken, err, errText) || !JsonSkipWhitespace(ch, true, err, errText))
            return false;
        // The empty array is settled before the loop, which demands a value on each turn; for the
        // same reason [1,] fails at the bracket.
        if (ch == ']')
            return GetChar(taken, err, errText);
        for (bool comma = true; comma;) {
            // The white space is skipped here because neither ReadSeparator, after a comma, nor
            // JsonSkipValue does it.
            if (!JsonSkipWhitespace(ch, true, err, errText) || !JsonSkipValue(depth + 1, err, errText) ||
                !ReadSeparator(*this, ']', comma, err, errText))
                return false;
        }
        return true;
    }

    BYTE c = 0;
    if (!JsonExpectChar('{', c, err, errText))
        return false;
    if (c == '}') {
        BYTE taken = 0;
        return GetChar(taken, err, errText);
    }
    for (bool comma = true; comma;) {
        // After the colon, JsonExpectChar leaves the stream on the first character of the value,
        // as JsonSkipValue requires.
        if (!JsonReadName(true, none, err, errText) || !JsonExpectChar(':', c, err, errText) ||
            !JsonSkipValue(depth + 1, err, errText) || !ReadSeparator(*this, '}', comma, err, errText))
            return false;
        // JsonReadName does not pass white space itself, so the stream is moved to the next name
        // here.
        if (comma && !JsonSkipWhitespace(c, true, err, errText))
            return false;
    }
    return true;
}

namespace {

bool ParseObject(CNerStream& s, int depth, bool skip, CNerAutoPtr<CNerJson2Value>& out, DWORD& err,
                 CStringW& errText) {
    // Here depth includes this object, since the callers pass one more than the containers around
    // it. So 512 is still allowed, which matches the test for 512 or more in JsonSkipValue, where
    // the value itself is not counted.
    if (depth > kNerJson2MaxDepth)
        return TooDeep(s, err, errText);
    // The object is held locally until its closing brace has been read, so a failure midway frees
    // the partial tree and leaves out alone. It is null when skipping.
    CNerAutoPtr<CNerJson2Value> object(skip ? nullptr : new CNerJson2Object());
    BYTE c = 0;
    if (!s.JsonExpectChar('{', c, err, errText))
        return false;
    if (c == '}') {
        BYTE taken = 0;
        if (!s.GetChar(taken, err, errText))
            return false;
        out = std::move(object);
        return true;
    }
    CStringA name;
    for (bool comma = true; comma;) {
        if (!s.JsonReadName(skip, name, err, errText) || !s.JsonExpectChar(':', c, err, errText))
            return false;
        if (skip) {
            // depth is passed unchanged because it already counts this object, and that is the
            // number of containers around the member's value.
            if (!s.JsonSkipValue(depth, err, errText))
                return false;
        } else {
            int type = 0;
            CNerAutoPtr<CNerJson2Value> value;
            // c is the first character of the value, peeked at by JsonExpectChar behind the colon;
            // it selects the type while the character stays in the stream.
            if (!s.JsonValueTypeOf(static_cast<char>(c), type, err, errText) ||
                !JsonParseValue(type, s, depth + 1, false, value, err, errText))
                return false;
            // Detach gives up the local ownership as the value goes to the object, so it is not
            // freed at the end of this turn.
            object->SetProperty(name, value.Detach());
        }
        if (!ReadSeparator(s, '}', comma, err, errText))
            return false;
        // A cut-off reply must not read as complete: the end of data after "," is a failure.
        if (comma && !s.JsonSkipWhitespace(c, true, err, errText))
            return false;
    }
    out = std::move(object);
    return true;
}

bool ParseArray(CNerStream& s, int depth, bool skip, CNerAutoPtr<CNerJson2Value>& out, DWORD& err,
                CStringW& errText) {
    // The same count as in ParseObject: this array is included in depth.
    if (depth > kNerJson2MaxDepth)
        return TooDeep(s, err, errText);
    CNerAutoPtr<CNerJson2Value> array(skip ? nullptr : new CNerJson2Array());
    BYTE c = 0;
    if (!s.GetChar(c, err, errText))
        return false;
    if (c != '[')
        return s.JsonUnexpectedChar(static_cast<char>(c), err, errText);
    if (!s.JsonSkipWhitespace(c, true, err, errText))
        return false;
    // Only an array without any element may close here. After a comma, the loop asks
    // JsonValueTypeOf for a type, and that refuses the bracket.
    if (c == ']') {
        BYTE taken = 0;
        if (!s.GetChar(taken, err, errText))
            return false;
        out = std::move(array);
        return true;
    }
    for (bool comma = true; comma;) {
        int type = 0;
        CNerAutoPtr<CNerJson2Value> value;
        if (!s.JsonSkipWhitespace(c, true, err, errText) ||
            !s.JsonValueTypeOf(static_cast<char>(c), type, err, errText) ||
            !JsonParseValue(type, s, depth + 1, skip, value, err, errText))
            return false;
        // When not skipping, the pointer is known to be the CNerJson2Array made above, which is
        // what makes the static_cast valid.
        if (!skip)
            static_cast<CNerJson2Array*>(array.Get())->Add(value.Detach());
        if (!ReadSeparator(s, ']', comma, err, errText))
            return false;
    }
    out = std::move(array);
    return true;
}

} // namespace

bool JsonParseValue(int type, CNerStream& s, int depth, bool skip, CNerAutoPtr<CNerJson2Value>& out,
                    DWORD& err, CStringW& errText) {
    // The stream has to stand on the first character of the value, and type has to match it; the
    // reader chosen here checks the character again and fails on a mismatch.
    switch (type) {
    case kJson2TypeObject:
        return ParseObject(s, depth, skip, out, err, errText);
    case kJson2TypeArray:
        return ParseArray(s, depth, skip, out, err, errText);
    case kJson2TypeString: {
        CStringA text;
        if (!s.JsonReadStringA(skip, text, err, errText))
            return false;
        // Quoted strings and bare words share one class and are told apart by the flag, so "true"
        // in quotes stays different from the word true.
        if (!skip)
            out.Attach(new CNerJson2String(text, kJson2Quoted));
        return true;
    }
    case kJson2TypeNumber: {
        int64_t integer = 0;
        double value = 0;
        bool isDouble = false;
        if (!s.JsonReadNumber(skip, integer, value, isDouble, err, errText))
            return false;
        if (!skip)
            out.Attach(isDouble ? new CNerJson2Number(value) : new CNerJson2Number(integer));
        return true;
    }
    case kJson2TypeBool: {
        bool value = false;
        if (!s.JsonReadBool(skip, value, err, errText))
            return false;
        // Reached only when a caller asks for this type. It differs from the word case in that any
        // word other than true and false is an error.
        if (!skip)
            out.Attach(new CNerJson2String(value ? CStringA("true") : CStringA("false"), kJson2Word));
        return true;
    }
    case kJson2TypeWord: {
        CStringA text;
        // The word is not compared with a list, so any run of letters becomes a word value, null
        // included.
        if (!s.JsonReadWord(skip, text, err, errText))
            return false;
        if (!skip)
            out.Attach(new CNerJson2String(text, kJson2Word));
        return true;
    }
    default:
        return s.JsonReadError(u"Unsupported value type", err, errText);
    }
}

bool CNerStream::JsonReadValue(int depth, bool skip, CNerAutoPtr<CNerJson2Value>& out, DWORD& err,
                               CStringW& errText) {
    // The caller passes the number of containers around the value, 0 for a root. One is added
    // because ParseObject and ParseArray count themselves. Text behind the value stays in the
    // stream unread.
    BYTE c = 0;
    int type = 0;
    return JsonSkipWhitespace(c, true, err, errText) &&
           JsonValueTypeOf(static_cast<char>(c), type, err, errText) &&
           JsonParseValue(type, *this, depth + 1, skip, out, err, errText);
}

bool JsonParse(CNerAutoPtr<CNerJson2Value>& out, CNerStream& s, int depth, bool skip, DWORD& err,
               CStringW& errText) {
    // Freed before reading, so after a failure out is empty and does not hold an older tree. It is
    // empty after a successful skip as well, since no value is built then.
    out.Free();
    CNerAutoPtr<CNerJson2Value> value;
    if (!s.JsonReadValue(depth, skip, value, err, errText))
        return false;
    out = std::move(value);
    return true;
}

} // namespace NER
