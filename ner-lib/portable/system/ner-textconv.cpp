#include "portable/system/ner-textconv.h"

#include <algorithm>

#include "portable/system/ner-utf8.h"

namespace NER {

namespace {

// Decodes len bytes (already cut at any zero) into a new string; the buffer of one unit per
// byte plus one always suffices for UTF-8 to UTF-16.
CStringW Decode(const char* text, int len, unsigned flags) {
    CStringW out;
    if (len <= 0)
        return out;
    char16_t* buf = out.GetBuffer(len + 1);
    if (!buf)
        return out;
    int n = NerUtf8ToUtf16(text, len, buf, len + 1, nullptr, nullptr, flags);
    out.ReleaseBufferSetLength(n);
    return out;
}

CStringA Encode(const char16_t* text, int len) {
    CStringA out;
    if (len <= 0)
        return out;
    // Four bytes per unit and the terminator: more than any unit can need.
    const int room = len * 4 + 1;
    char* buf = out.GetBuffer(room);
    if (!buf)
        return out;
    int n = NerUtf16ToUtf8(text, len, buf, room, nullptr, nullptr);
    out.ReleaseBufferSetLength(n);
    return out;
}

int LengthOf(const char* text) {
    int n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

int LengthOf(const char16_t* text) {
    int n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// The printable escape of one unit, appended to out.
template <class S>
void AppendPrintable(S& out, unsigned value) {
    using T = typename S::XCHAR;
    if (value == '\n' || (value >= 32 && value <= 127)) {
        out.AppendChar(static_cast<T>(value));
    } else if (value == '\t') {
        out.AppendChar(static_cast<T>('\\'));
        out.AppendChar(static_cast<T>('t'));
    } else if (value == '\r') {
        out.AppendChar(static_cast<T>('\\'));
        out.AppendChar(static_cast<T>('r'));
    } else {
        T digits[8];
        int n = 0;
        do {
            digits[n++] = static_cast<T>('0' + value % 10);
            value /= 10;
        } while (value);
        out.AppendChar(static_cast<T>('&'));
        out.AppendChar(static_cast<T>('#'));
        while (n > 0)
            out.AppendChar(digits[--n]);
        out.AppendChar(static_cast<T>(';'));
    }
}

// The narrow forms: at most the limit of input bytes, then "...".
template <class S>
S EscapeBytes(const void* bytes, int length) {
    S out;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (!p || length <= 0)
        return out;
    const int n = std::min(length, kNerPrintableLimit);
    // Room for the usual case up front (most bytes stay one character); the string grows
    // for texts full of entities.
    out.GetBuffer(std::min(n + n / 4 + 8, kNerPrintableLimit));
    out.ReleaseBufferSetLength(0);
    for (int i = 0; i < n; ++i)
        AppendPrintable(out, p[i]);
    if (length > kNerPrintableLimit) {
        using T = typename S::XCHAR;
        for (int i = 0; i < 3; ++i)
            out.AppendChar(static_cast<T>('.'));
    }
    return out;
}

} // namespace

CStringA NerWideToUtf8(const CStringW& text) {
    return Encode(text.GetString(), text.GetLength());
}

CStringA NerWideToUtf8(const char16_t* text) {
    return Encode(text, LengthOf(text));
}

CStringA NerWideToUtf8ForLog(const CStringW& text) {
    const char16_t* p = text.GetString();
    const int n = text.GetLength();
    CStringA out;
    int from = 0; // start of the part not yet encoded
    for (int i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0xDC80 || u > 0xDCFF || (i > 0 && p[i - 1] >= 0xD800 && p[i - 1] <= 0xDBFF))
            continue;
        out += Encode(p + from, i - from);
        out.AppendFormat("\\x%02X", static_cast<unsigned>(u - 0xDC00));
        from = i + 1;
    }
    if (from == 0)
        return Encode(p, n);
    out += Encode(p + from, n - from);
    return out;
}

CStringW NerUtf8ToWide(const CStringA& text) {
    return Decode(text.GetString(), text.GetLength(), kNerUtf8SurrogateHalves);
}

CStringW NerUtf8ToWide(const char* text) {
    return Decode(text, LengthOf(text), kNerUtf8SurrogateHalves);
}

void NerUtf8BufToWide(const char* buffer, int maxLength, CStringW& text) {
    int n = 0;
    if (buffer)
        while (n < maxLength && buffer[n])
            ++n;
    text = Decode(buffer, n, 0);
}

bool NerUtf8ToWideChecked(const char* text, int length, CStringW& result, CStringW& sErr) {
    if (length < 0)
        length = LengthOf(text);
    result.Empty();
    if (length == 0 || !text)
        return true;
    char16_t* buf = result.GetBuffer(length + 1);
    if (!buf)
        return false;
    int status = kNerUtfDone, pos = -1;
    int n = NerUtf8ToUtf16(text, length, buf, length + 1, &status, &pos, 0);
    if (status == kNerUtfInvalid || status == kNerUtfCut) {
        result.ReleaseBufferSetLength(0);
        result.Empty();
        CStringA shown = NerEscapeNonPrintableBuf(text, length);
        sErr.Format(u"bad UTF-8 sequence at pos %d in string %S", pos, shown);
        return false;
    }
    result.ReleaseBufferSetLength(n);
    return true;
}

bool NerUtf8ToWideChecked(const CStringA& text, CStringW& result, CStringW& sErr) {
    return NerUtf8ToWideChecked(text.GetString(), text.GetLength(), result, sErr);
}

CStringW NerUtf8OrLatin1ToWide(const CStringA& text) {
    CStringW result, ignored;
    if (NerUtf8ToWideChecked(text, result, ignored))
        return result;
    result.Empty();
    const int len = text.GetLength();
    char16_t* buf = result.GetBuffer(len);
    if (!buf)
        return result;
    for (int i = 0; i < len; ++i)
        buf[i] = static_cast<unsigned char>(text.GetString()[i]);
    result.ReleaseBufferSetLength(len);
    return result;
}

CStringW NerEscapeNonPrintable(const CStringW& text) {
    CStringW out;
    const int len = text.GetLength();
    for (int i = 0; i < len; ++i)
        AppendPrintable(out, text.GetString()[i]);
    return out;
}

CStringA NerEscapeNonPrintableA(const CStringA& bytes) {
    return EscapeBytes<CStringA>(bytes.GetString(), bytes.GetLength());
}

CStringA NerEscapeNonPrintableBuf(const void* bytes, int length) {
    return EscapeBytes<CStringA>(bytes, length);
}

CStringW NerEscapeNonPrintableAW(const CStringA& bytes) {
    return EscapeBytes<CStringW>(bytes.GetString(), bytes.GetLength());
}

} // namespace NER
