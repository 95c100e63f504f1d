// The reader: text in memory to a tree of values.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "portable/base/ner-chartraits.h"
#include "portable/system/ner-error.h"
#include "portable/formats/ner-json-internal.h"
#include "portable/formats/ner-json.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Reads JSON-like text into a tree of values by recursive descent. CNerTextReader hands out one
// UTF-16 unit at a time and can step back, and its Json helpers build peeking, whitespace skipping
// and escapes on that. JsonReadValue picks a value class from the first character and lets that
// object's Parse consume its own text; array elements and object members come back to
// JsonReadValue one level deeper. Failure travels up as false, and the auto pointers on the way
// free what was half built. The entry points start at depth 0 and hand over a root only on
// success.
constexpr const char16_t* kEndOfData = u"Premature end of data";

// Only these four characters count as blanks. Any other Unicode space is left standing and then
// fails as an unexpected character.
bool IsJsonSpace(char16_t ch) {
    return ch == u'\t' || ch == u'\n' || ch == u'\r' || ch == u' ';
}

// Limited to ASCII on purpose of use: ReadDigits narrows what passes here to char, and the result
// goes to parsers that know only these ten digits.
bool IsAsciiDigit(char16_t ch) {
    return ch >= u'0' && ch <= u'9';
}

// Reads a run of ASCII digits into digits and stands on the first other character.
bool ReadDigits(CNerTextReader& r, std::string& digits, CStringW& errText) {
    for (;;) {
        char16_t ch;
        if (!r.GetChar(ch, errText))
            return false;
        if (!IsAsciiDigit(ch)) {
            // The character that ended the run belongs to the caller, which must still see it as
            // ".", "e", "," or a bracket. An empty run is a success here, so callers test for it
            // themselves.
            r.UngetChar();
            return true;
        }
        digits += static_cast<char>(ch);
    }
}

// The values whose depth is checked before they are made. A "new" expression is recognised later
// and has its own check in JsonReadValue.
bool IsContainerStart(char16_t ch) {
    return ch == u'[' || ch == u'{';
}

} // namespace

// ---- CNerTextReader -------------------------------------------------------------------------

CNerTextReader::CNerTextReader(const char16_t* text, int length)
    : m_pText(text), m_nLength(length >= 0 ? static_cast<uint32_t>(length)
                                           : static_cast<uint32_t>(NerSafeStringLength(text))) {
    // A null text becomes an empty one, so the first GetChar reports the end of data and never
    // touches the pointer. A negative length asks for the length to be measured instead.
    if (m_pText == nullptr)
        m_nLength = 0;
}

// The one place that advances the position. Running out of text is an error, not a quiet end, so
// callers that need one more character to finish an item fail there.
bool CNerTextReader::GetChar(char16_t& ch, CStringW& errText) {
    if (m_nReadPos >= m_nLength) {
        errText = kEndOfData;
        return false;
    }
    ch = m_pText[m_nReadPos++];
    // CR LF is handed out as a single LF and counted as one line, also inside quoted strings. A CR
    // without LF passes unchanged and counts no line.
    if (ch == u'\r' && m_nReadPos < m_nLength && m_pText[m_nReadPos] == u'\n') {
        ch = u'\n';
        ++m_nReadPos;
    }
    if (ch == u'\n')
        ++m_nLine;
    return true;
}

// Takes back the last character read. After a folded CR LF it steps back onto the LF alone, so for
// "a", CR, LF the position goes from 3 to 2 and the next GetChar returns the same LF again.
void CNerTextReader::UngetChar() {
    if (m_nReadPos == 0) {
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"m_nReadPos>0", 1);
        return;
    }
    --m_nReadPos;
    // The LF is read again, and counted again.
    if (m_pText[m_nReadPos] == u'\n')
        --m_nLine;
}

void CNerTextReader::GetSourceName(CStringW& out) const {
    // With an empty name JsonPositionError falls back to a character position; a name would make
    // it print name and line.
    out.Empty();
}

// Stands on the first character that is no blank without consuming it. False means the text ended
// first.
bool CNerTextReader::JsonSkipWhitespace(CStringW& errText) {
    for (;;) {
        char16_t ch;
        if (!GetChar(ch, errText))
            return false;
        if (!IsJsonSpace(ch)) {
            UngetChar();
            return true;
        }
    }
}

bool CNerTextReader::JsonNextNonSpace(char16_t& ch, CStringW& errText) {
    return JsonSkipWhitespace(errText) && GetChar(ch, errText);
}

// Peeks: the character is read and put back, so position and line stay as they were. The answer
// comes through yes, while the return value tells only whether there was a character to look at.
bool CNerTextReader::JsonIsNameStart(bool& yes, CStringW& errText) {
    char16_t ch;
    if (!GetChar(ch, errText))
        return false;
    UngetChar();
    // Quotes count as a name start because names and string values are read by the same class,
    // CNerJsonString.
    yes = ch == u'"' || ch == u'\'' || ch == u'_' || NerIsAlpha(ch);
    return true;
}

bool CNerTextReader::JsonIsNumberStart(bool& yes, CStringW& errText) {
    char16_t ch;
    if (!GetChar(ch, errText))
        return false;
    UngetChar();
    // A leading "." is not accepted as a number start, so ".5" is no value, while "-.5" gets
    // through to CNerJsonNumber::Parse.
    yes = ch == u'+' || ch == u'-' || NerIsDigit(ch);
    return true;
}

// Expects the backslash to be consumed already and yields one UTF-16 unit. Pairing surrogates is
// left to CNerJsonString::Parse. Letters not listed are errors, a backslash before a single quote
// included.
bool CNerTextReader::JsonReadEscape(char16_t& ch, CStringW& errText) {
    char16_t letter;
    if (!GetChar(letter, errText))
        return false;
    switch (letter) {
    case u'"':
    case u'/':
    case u'\\':
        ch = letter;
        return true;
    case u'b':
        ch = 8;
        return true;
    case u'f':
        ch = 12;
        return true;
    case u'n':
        ch = 10;
        return true;
    case u'r':
        ch = 13;
        return true;
    case u't':
        ch = 9;
        return true;
    case u'u':
    case u'U':
        break;
    default:
        return JsonPositionError(*this, u"wrong format: wrong escape sequence", errText);
    }
    unsigned value = 0;
    int digits = 0;
    while (digits < 4) {
        char16_t hex;
        if (!GetChar(hex, errText))
            return false;
        const int v = NerHexDigitValue(hex);
        if (v < 0) {
            UngetChar();
            break;
        }
        value = value * 16 + static_cast<unsigned>(v);
        ++digits;
    }
    if (digits == 0)
        return JsonPositionError(*this, u"wrong format: expected hex char code", errText);
    ch = static_cast<char16_t>(value);
    return true;
}

// Reads one value starting at the current character; blanks before it must have been skipped.
// depth is 0 for the root and grows by one per nesting level. With store false the syntax is still
// checked, but arrays and objects keep no children.
bool CNerTextReader::JsonReadValue(CNerAutoPtr<CNerJsonValue>& out, bool store, int depth,
                                   CStringW& errText) {
    char16_t ch;
    if (!GetChar(ch, errText))
        return false;
    const bool parenthesized = ch == u'(';
    if (parenthesized && !GetChar(ch, errText))
        return false;
    // The first character goes back so that both probes and the Parse of the chosen class start on
    // it.
    UngetChar();

    bool nameStart = false;
    bool numberStart = false;
    if (!JsonIsNameStart(nameStart, errText) || !JsonIsNumberStart(numberStart, errText))
        return false;
    // Each container costs a level of the stack, so outside text must not choose how many.
    if (IsContainerStart(ch) && depth >= kNerJsonMaxDepth)
        return JsonPositionError(*this, u"wrong format: nesting deeper than 512 levels", errText);

    CNerAutoPtr<CNerJsonValue> value;
    if (ch == u'[')
        value.Attach(new CNerJsonArray(false));
    else if (ch == u'{')
        value.Attach(new CNerJsonObject());
    else if (nameStart)
        value.Attach(new CNerJsonString());
    else if (numberStart)
        value.Attach(new CNerJsonNumber());
    else
        return JsonPositionError(*this, u"wrong format: expected value", errText);
    if (!value->Parse(*this, store, depth, errText))
        return false;

    // A bare "new" first looks like any other word. It becomes a constructor call only if a name
    // follows: new Date(1) does, while "new" before a comma stays a string. A quoted "new" is
    // never taken for the keyword.
    if (value->IsString() && !value->IsQuoted()) {
        CStringW text;
        value->GetString(text);
        if (text == u"new") {
            bool typeFollows = false;
            if (!JsonSkipWhitespace(errText) || !JsonIsNameStart(typeFollows, errText))
                return false;
            if (typeFollows) {
                // The check above saw a letter, not a bracket, so the limit has to be applied
                // again before the argument list is entered.
                if (depth >= kNerJsonMaxDepth)
                    return JsonPositionError(*this, u"wrong format: nesting deeper than 512 levels", errText);
                value.Attach(new CNerJsonNew());
                if (!value->Parse(*this, store, depth, errText))
                    return false;
            }
        }
    }

    out = std::move(value);
    if (parenthesized) {
        out->SetParenthesized(true);
        if (!GetChar(ch, errText))
            return false;
        if (ch != u')')
            return false;
    }
    return true;
}

// Returns false in every case, so that a caller can set the text and fail in one return statement.
bool JsonPositionError(const CNerTextReader& r, const char16_t* message, CStringW& errText) {
    CStringW source;
    r.GetSourceName(source);
    if (source.IsEmpty())
        errText.Format(u"at pos %d: %s", static_cast<int>(r.GetPos()), message);
    else
        errText.Format(u"%s(%d): %s", source, r.GetLine(), message);
    return false;
}

// ---- parsing of each class ------------------------------------------------------------------

bool CNerJsonString::Parse(CNerTextReader& r, bool /*store*/, int /*depth*/, CStringW& errText) {
    // A value object is meant to be filled once. The report does not stop the parse.
    if (!IsUndefined())
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"IsUndefined()", 1);
    m_sText.Empty();
    char16_t ch;
    if (!r.GetChar(ch, errText))
        return false;
    if (ch == u'"' || ch == u'\'') {
        // The opening quote is remembered because only the same character closes the string:
        // "it's" in double quotes holds a plain apostrophe. The writer uses it again.
        m_chQuote = ch;
        for (;;) {
            if (!r.GetChar(ch, errText))
                return false;
            if (ch == m_chQuote)
                break;
            if (ch != u'\\') {
                m_sText.AppendChar(ch);
                continue;
            }
            char16_t unit;
            if (!r.JsonReadEscape(unit, errText))
                return false;
            m_sText.AppendChar(unit);
            // Only a high surrogate needs a partner. Every other unit is complete and the loop
            // goes on.
            if (unit < 0xD800 || unit > 0xDBFF)
                continue;
            if (!r.GetChar(ch, errText))
                return false;
            if (ch != u'\\')
                return JsonPositionError(r, u"wrong format: expecting '\\'", errText);
            if (!r.JsonReadEscape(unit, errText))
                return false;
            if (unit < 0xDC00 || unit > 0xDFFF)
                return JsonPositionError(r, u"wrong format: expecting second part of UTF16 surrogate pair",
                                         errText);
            m_sText.AppendChar(unit);
        }
        m_bQuoted = true;
        m_bWord = false;
    } else {
        // A bare word has no quote of its own, but the writer may have to add quotes later and
        // takes them from m_chQuote.
        m_chQuote = u'"';
        while (NerIsAlnum(ch) || ch == u'_') {
            m_sText.AppendChar(ch);
            if (!r.GetChar(ch, errText))
                return false;
        }
        r.UngetChar();
        m_bQuoted = false;
        // true, false and null are kept as text and marked as words. A quoted "true" has the mark
        // cleared and remains a string.
        m_bWord = m_sText == u"true" || m_sText == u"false" || m_sText == u"null";
    }
    // Set last, when the whole text has been accepted.
    m_nKind = kNerJsonString;
    return true;
}

// Collects the digits of each part as text and converts them once. For "-12.50e3" the parts are
// "12", "50" and "3"; the text "12.50e+3" gives 12500, and the sign makes it -12500.
bool CNerJsonNumber::Parse(CNerTextReader& r, bool /*store*/, int /*depth*/, CStringW& errText) {
    if (!IsUndefined())
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"IsUndefined()", 1);
    char16_t ch;
    if (!r.GetChar(ch, errText))
        return false;
    const bool negative = ch == u'-';
    // Without a sign the character is already the first digit and goes back.
    if (ch != u'+' && ch != u'-')
        r.UngetChar();

    std::string integer;
    std::string fraction;
    std::string exponent;
    bool hasFraction = false;
    bool hasExponent = false;
    bool negativeExponent = false;
    if (!ReadDigits(r, integer, errText) || !r.GetChar(ch, errText))
        return false;
    if (ch == u'.') {
        hasFraction = true;
        if (!ReadDigits(r, fraction, errText))
            return false;
        if (fraction.empty())
            return JsonPositionError(r, u"wrong format: expected fraction part of a floating point number",
                                     errText);
        if (!r.GetChar(ch, errText))
            return false;
    }
    if (ch == u'e' || ch == u'E') {
        hasExponent = true;
        if (!r.GetChar(ch, errText))
            return false;
        negativeExponent = ch == u'-';
        if (ch != u'+' && ch != u'-')
            r.UngetChar();
        if (!ReadDigits(r, exponent, errText))
            return false;
        if (exponent.empty())
            return JsonPositionError(r, u"wrong format: expected exponent", errText);
    } else {
        // The character behind the number, such as the "," of "7,", is not part of it.
        r.UngetChar();
    }

    // A fraction or an exponent decides for double, whatever the value: "1e3" is stored as the
    // double 1000, "1000" as an integer.
    if (hasFraction || hasExponent) {
        // Only the first 14 fraction digits count; the rest is converted with correct
        // rounding and no intermediate that could overflow.
        if (fraction.size() > 14)
            fraction.resize(14);
        // Missing parts are filled with "0", so "-.5" converts as "0.5".
        std::string text = integer.empty() ? "0" : integer;
        text += '.';
        text += fraction.empty() ? "0" : fraction;
        if (hasExponent) {
            text += negativeExponent ? "e-" : "e+";
            text += exponent;
        }
        double value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // Both tests are needed: the error code catches a value outside the range of double, such
        // as 1e999, and the end pointer proves that all of the text was used.
        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return JsonPositionError(r, u"wrong format: number out of range", errText);
        m_bDouble = true;
        m_dValue = negative ? -value : value;
    } else {
        if (integer.empty())
            return JsonPositionError(r, u"wrong format: expected number", errText);
        // The sign goes in front before converting, because 9223372036854775808 fits int64_t only
        // as a negative number.
        CStringA signedDigits(negative ? "-" : "");
        signedDigits += integer.c_str();
        int64_t value = 0;
        DWORD kind = 0;
        CStringW unused; // the position error below says more than the parser's text
        if (!KrParseInt64(signedDigits, "JSON", value, kind, unused))
            return JsonPositionError(r, u"wrong format: number out of range", errText);
        m_bDouble = false;
        m_nInt64 = value;
    }
    m_nKind = kNerJsonNumber;
    return true;
}

// Reads brackets, or parentheses when the object is an argument list, up to the closing character.
bool CNerJsonArray::Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) {
    char16_t ch;
    if (!r.GetChar(ch, errText))
        return false;
    const char16_t open = m_bParenthesizedList ? u'(' : u'[';
    const char16_t close = m_bParenthesizedList ? u')' : u']';
    if (ch != open)
        NerAssertReport(kNerJsonSource, __LINE__, 0, m_bParenthesizedList ? u"ch=='('" : u"ch=='['", 1);
    if (!r.JsonSkipWhitespace(errText))
        return false;
    // Tells a comma that ends an element from one that stands for an empty slot. "[1,,2]" gives 1,
    // an undefined value and 2; "[,1]" starts with an undefined value; the comma in "[1,]" adds
    // nothing.
    bool afterElement = false;
    for (;;) {
        if (!r.GetChar(ch, errText))
            return false;
        if (ch == close)
            return true;
        CNerAutoPtr<CNerJsonValue> element;
        if (ch == u',') {
            if (!r.JsonSkipWhitespace(errText))
                return false;
            if (afterElement) {
                afterElement = false;
                continue;
            }
            element.Attach(new CNerJsonValue());
        } else {
            r.UngetChar();
            if (!r.JsonReadValue(element, store, depth + 1, errText))
                return false;
            afterElement = true;
        }
        element->SetParent(this);
        // With store false the element is dropped here by its auto pointer.
        if (store) {
            // The list gets the pointer first and ownership is given up only after it was
            // accepted. Detaching earlier would leak the element when AddTail fails.
            if (m_list.AddTail(element.Get()) == nullptr)
                return JsonPositionError(r, u"out of memory for an array element", errText);
            (void)element.Detach();
        }
        if (afterElement && !r.JsonSkipWhitespace(errText))
            return false;
    }
}

bool CNerJsonObject::Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) {
    char16_t ch;
    if (!r.GetChar(ch, errText))
        return false;
    if (ch != u'{')
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"ch=='{'", 1);
    if (!r.JsonSkipWhitespace(errText))
        return false;
    for (;;) {
        if (!r.GetChar(ch, errText))
            return false;
        // Commas are skipped wherever a member could start, so {"a":1,,"b":2,} holds just a and b.
        // No empty members arise, unlike the slots of an array.
        if (ch == u',') {
            if (!r.JsonSkipWhitespace(errText))
                return false;
            continue;
        }
        if (ch == u'}')
            return true;
        r.UngetChar();
        bool nameStart = false;
        if (!r.JsonIsNameStart(nameStart, errText))
            return false;
        if (!nameStart)
            return JsonPositionError(r, u"wrong format: expected property name", errText);
        CNerAutoPtr<CNerJsonMember> member(new CNerJsonMember());
        if (!member->Parse(r, store, depth, errText))
            return false;
        // A member that parsed successfully has a value, so GetValue needs no test. The parent is
        // the object, not the member.
        member->GetValue()->SetParent(this);
        if (store) {
            // Same order as in the array: add, then detach. Members are appended without looking
            // for an equal name.
            if (m_members.AddTail(member.Get()) == nullptr)
                return JsonPositionError(r, u"out of memory for an object member", errText);
            (void)member.Detach();
        }
        if (!r.JsonSkipWhitespace(errText))
            return false;
    }
}

// Reads name, colon and value. The name may be quoted or bare, since the caller checked only for a
// name start.
bool CNerJsonMember::Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) {
    m_pName.Attach(new CNerJsonString());
    if (!m_pName->Parse(r, store, depth, errText))
        return false;
    char16_t ch;
    if (!r.JsonNextNonSpace(ch, errText))
        return false;
    if (ch != u':') {
        CStringW message;
        message.Format(u"wrong format: expected ':' got '%c'", ch);
        return JsonPositionError(r, message, errText);
    }
    if (!r.JsonSkipWhitespace(errText))
        return false;
    CNerAutoPtr<CNerJsonValue> value;
    // The value is one level deeper than its object; this step is what makes nested objects reach
    // the depth limit.
    if (!r.JsonReadValue(value, store, depth + 1, errText))
        return false;
    m_pValue = std::move(value);
    return true;
}

// Starts at the type name, as JsonReadValue has consumed "new" and the blanks behind it.
bool CNerJsonNew::Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) {
    bool nameStart = false;
    if (!r.JsonIsNameStart(nameStart, errText))
        return false;
    if (!nameStart)
        return JsonPositionError(r, u"wrong format: expected object name", errText);
    m_pType.Attach(new CNerJsonString());
    if (!m_pType->Parse(r, store, depth, errText))
        return false;
    m_pType->SetParent(this);
    if (!r.JsonSkipWhitespace(errText))
        return false;
    m_args.SetParent(this);
    // The arguments are parsed with the same depth; the array code adds one for each argument.
    return m_args.Parse(r, store, depth, errText);
}

// ---- entry points ---------------------------------------------------------------------------

bool NerJsonParse(CNerTextReader& r, CNerAutoPtr<CNerJsonValue>& root, unsigned& err, CStringW& errText) {
    CNerAutoPtr<CNerJsonValue> value;
    if (!r.JsonSkipWhitespace(errText) || !r.JsonReadValue(value, true, 0, errText)) {
        err = kNerErrKindGeneral;
        return false;
    }
    if (!value) {
        errText = u"empty root";
        err = kNerErrKindGeneral;
        return false;
    }
    root = std::move(value);
    return true;
}

bool NerJsonParseW(const CStringW& text, CNerAutoPtr<CNerJsonValue>& root, unsigned& err, CStringW& errText) {
    // The reader works on the caller's buffer and lives only for this call. The explicit length
    // lets a zero character inside the text be read as a character instead of ending it.
    CNerTextReader r(text.GetString(), text.GetLength());
    return NerJsonParse(r, root, err, errText);
}

// Converts everything before parsing, so text that fails the conversion never reaches the parser.
// The reader then counts UTF-16 units, not the bytes of utf8.
bool NerJsonParseA(const CStringA& utf8, CNerAutoPtr<CNerJsonValue>& root, unsigned& err, CStringW& errText) {
    CStringW text;
    if (!NerUtf8ToWideChecked(utf8, text, errText)) {
        err = kNerErrKindGeneral;
        return false;
    }
    return NerJsonParseW(text, root, err, errText);
}

} // namespace NER
