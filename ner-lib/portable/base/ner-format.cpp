// The printf-style engine of both character widths. It walks the format once, renders text and
// character directives itself and hands each numeric directive, rebuilt as a well-typed glibc
// directive, to snprintf, then brings the result to the system's fixed renderings (upper-case
// 16-digit pointers, three-digit exponents). Everything lives on the stack.
#include "portable/base/ner-format.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "portable/base/ner-base.h"

namespace NER {

namespace {

// Widths and precisions saturate just above what glibc accepts, so a huge one is an error
// instead of an overflow.
constexpr int64_t kSaturated = int64_t{INT_MAX} + 1;

// Longest numeric directive, '%' to conversion character: what a per-directive copy of 1,024
// characters holds. Numeric directives are rebuilt rather than copied, but keep the limit so
// that stored formats fail and succeed as they always did.
constexpr int64_t kMaxDirectiveChars = 1022;

enum class DirKind : uint8_t { Integer, Floating, Pointer, Character, Text };

template <class T>
struct Directive {
    const T* start = nullptr;     // the '%'
    const T* conv = nullptr;      // the conversion character
    const T* widthStar = nullptr; // the '*' that asks for the width argument
    const T* precStar = nullptr;  // the '*' that asks for the precision argument
    char flags[6] = {};           // glibc flags in the order first seen, without repeats
    int nFlags = 0;
    bool left = false;
    bool zero = false;
    int64_t width = 0;
    bool hasPrec = false;
    int64_t prec = 0;
    bool is64 = false;     // "I64" or "ll"
    bool longMark = false; // "l" or "w": widens the integer estimate only
    int nH = 0;            // "h" count, passed on to glibc for short and char integers
    int textWidth = 0;     // 0: as the conversion says, 1: bytes ("h"), 2: UTF-16 ("l", "w")
    char c = 0;            // the conversion character
    DirKind kind = DirKind::Integer;

    void AddFlag(char f) {
        if (!std::memchr(flags, f, static_cast<size_t>(nFlags)))
            flags[nFlags++] = f;
    }
};

template <class T>
bool IsDigit(T ch) {
    return ch >= T('0') && ch <= T('9');
}

template <class T>
const T* ReadNumber(const T* p, int64_t* value) {
    int64_t v = 0;
    for (; IsDigit(*p); ++p) {
        v = v * 10 + (*p - T('0'));
        if (v > kSaturated)
            v = kSaturated;
    }
    *value = v;
    return p;
}

// Reads one directive starting at its '%'. Returns null on success, else the format position
// of the error (a zero inside the directive or an unknown conversion character).
template <class T>
const T* ParseDirective(const T* p, Directive<T>& d) {
    d.start = p++;
    for (;; ++p) {
        T ch = *p;
        if (ch == T('-')) {
            d.left = true;
            d.AddFlag('-');
        } else if (ch == T('0')) {
            d.zero = true;
            d.AddFlag('0');
        } else if (ch == T('+') || ch == T(' ') || ch == T('#')) {
            d.AddFlag(static_cast<char>(ch));
        } else if (ch == T('*')) {
            if (!d.widthStar)
                d.widthStar = p;
        } else {
            break;
        }
    }
    if (!d.widthStar)
        p = ReadNumber(p, &d.width);
    if (*p == T('.')) {
        ++p;
        d.hasPrec = true;
        if (*p == T('*'))
            d.precStar = p++;
        else
            p = ReadNumber(p, &d.prec);
    }
    for (;;) {
        T ch = *p;
        if (ch == T('I') && p[1] == T('6') && p[2] == T('4')) {
            d.is64 = true;
            p += 3;
        } else if (ch == T('I') && p[1] == T('3') && p[2] == T('2')) {
            p += 3;
        } else if (ch == T('l') && p[1] == T('l')) {
            d.is64 = true;
            p += 2;
        } else if (ch == T('l') || ch == T('w')) {
            d.longMark = true;
            d.textWidth = 2;
            ++p;
        } else if (ch == T('h')) {
            ++d.nH;
            d.textWidth = 1;
            ++p;
        } else if (ch == T('L') || ch == T('F') || ch == T('N')) {
            ++p;
        } else {
            break;
        }
    }
    static const char kConversions[] = "diouxXeEfgGpcCsS";
    T ch = *p;
    if (ch == 0 || ch > 0x7F || !std::strchr(kConversions, static_cast<int>(ch)))
        return p;
    d.conv = p;
    d.c = static_cast<char>(ch);
    switch (d.c) {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        d.kind = DirKind::Floating;
        break;
    case 'p':
        d.kind = DirKind::Pointer;
        break;
    case 'c':
    case 'C':
        d.kind = DirKind::Character;
        break;
    case 's':
    case 'S':
        d.kind = DirKind::Text;
        break;
    default:
        d.kind = DirKind::Integer;
        break;
    }
    return nullptr;
}

bool IsIntegerSlot(NerArgType t) {
    return t == NerArgType::Int32 || t == NerArgType::UInt32 || t == NerArgType::Int64 ||
           t == NerArgType::UInt64;
}
bool IsCharSlot(NerArgType t) {
    return t == NerArgType::CharA || t == NerArgType::CharW;
}

const char* SlotTypeName(NerArgType t) {
    switch (t) {
    case NerArgType::Int32:
        return "a 32-bit integer";
    case NerArgType::UInt32:
        return "an unsigned 32-bit integer";
    case NerArgType::Int64:
        return "a 64-bit integer";
    case NerArgType::UInt64:
        return "an unsigned 64-bit integer";
    case NerArgType::Double:
        return "a double";
    case NerArgType::Pointer:
        return "a pointer";
    case NerArgType::CharA:
        return "a byte character";
    case NerArgType::CharW:
        return "a UTF-16 character";
    case NerArgType::StrA:
        return "a byte string";
    case NerArgType::StrW:
        return "a UTF-16 string";
    }
    return "an argument of unknown type";
}

// The expression text of a report, built on the stack because the report path allocates
// nothing.
class ReportText {
public:
    void Add(const char* s) {
        for (; *s; ++s)
            Unit(static_cast<unsigned char>(*s));
    }
    template <class T>
    void AddDirective(const Directive<T>& d) {
        constexpr int kShown = 48;
        const T* end = d.conv ? d.conv + 1 : d.start + 1;
        int n = 0;
        for (const T* p = d.start; p < end && *p; ++p, ++n) {
            if (n == kShown) {
                Add("...");
                break;
            }
            Unit(static_cast<char16_t>(static_cast<std::make_unsigned_t<T>>(*p)));
        }
    }
    const char16_t* Text() {
        m_text[m_n] = 0;
        return m_text;
    }

private:
    void Unit(char16_t u) {
        if (m_n < kCapacity)
            m_text[m_n++] = u;
    }
    static constexpr int kCapacity = 191;
    char16_t m_text[kCapacity + 1];
    int m_n = 0;
};

// A mismatch report may reach a hook that formats text itself; a fault there must not report
// again on the same thread without end.
thread_local bool t_reporting = false;

void Report(int line, const char16_t* text) {
    if (t_reporting)
        return;
    t_reporting = true;
    NerAssertReport("ner-format", line, 0, text, 1);
    t_reporting = false;
}

template <class T>
void ReportMismatch(const Directive<T>& d, NerArgType t, bool forStar) {
    ReportText r;
    r.Add("directive ");
    r.AddDirective(d);
    r.Add(" given ");
    r.Add(SlotTypeName(t));
    if (forStar)
        r.Add(" for its '*'");
    Report(kNerFormatReportMismatchLine, r.Text());
}

template <class T>
void ReportMissing(const Directive<T>& d) {
    ReportText r;
    r.Add("directive ");
    r.AddDirective(d);
    r.Add(" has no argument left");
    Report(kNerFormatReportNoArgumentLine, r.Text());
}

// What one directive puts out once its argument is known: the directive's own conversion or,
// for an argument of the wrong category, the argument's natural one.
struct Item {
    enum Kind : uint8_t { Number, Character, Text } kind = Number;
    // Number: the glibc conversion ('p' for the pointer rendering), 64-bit or not, h count.
    char conv = 'd';
    bool is64 = false;
    int nH = 0;
    int64_t estimateBase = 65;
    uint64_t bits = 0;
    double real = 0;
    // Character and Text: the width of the source ("wide" is UTF-16).
    bool srcWide = false;
    const void* text = nullptr;
};

// Renders one number into t, which has room + 1 bytes. Returns its length, or -1 when glibc
// fails or the rendering does not fit.
template <class T>
int RenderNumber(const Directive<T>& d, const Item& it, char* t, int64_t room) {
    if (d.width > room || d.prec > INT_MAX)
        return -1;
    char fmt[48];
    int n = 0;
    fmt[n++] = '%';
    bool floating = it.conv == 'e' || it.conv == 'E' || it.conv == 'f' || it.conv == 'g' || it.conv == 'G';
    bool exponentFix = floating && it.conv != 'f';
    if (it.conv == 'p') {
        // 16 upper-case digits with leading zeros, no prefix; a sign or '#' means nothing here.
        if (d.left)
            fmt[n++] = '-';
    } else {
        for (int i = 0; i < d.nFlags; ++i)
            fmt[n++] = d.flags[i];
    }
    // The exponent fix changes the length, so those directives are padded here, not by glibc.
    if (d.width > 0 && !exponentFix)
        n += std::snprintf(fmt + n, sizeof fmt - n, "%d", static_cast<int>(d.width));
    if (it.conv == 'p') {
        int64_t digits = d.hasPrec && d.prec > 16 ? d.prec : 16;
        n += std::snprintf(fmt + n, sizeof fmt - n, ".%dllX", static_cast<int>(digits));
    } else {
        if (d.hasPrec)
            n += std::snprintf(fmt + n, sizeof fmt - n, ".%d", static_cast<int>(d.prec));
        if (it.is64) {
            fmt[n++] = 'l';
            fmt[n++] = 'l';
        } else if (!floating) {
            for (int i = 0; i < it.nH && i < 2; ++i)
                fmt[n++] = 'h';
        }
        fmt[n++] = it.conv;
    }
    fmt[n] = 0;

    size_t size = static_cast<size_t>(room) + 1;
    int len;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (it.conv == 'p' || (it.is64 && !floating)) {
        if (it.conv == 'd' || it.conv == 'i')
            len = std::snprintf(t, size, fmt, static_cast<long long>(it.bits));
        else
            len = std::snprintf(t, size, fmt, static_cast<unsigned long long>(it.bits));
    } else if (floating) {
        len = std::snprintf(t, size, fmt, it.real);
    } else if (it.conv == 'd' || it.conv == 'i') {
        len = std::snprintf(t, size, fmt, static_cast<int>(static_cast<uint32_t>(it.bits)));
    } else {
        len = std::snprintf(t, size, fmt, static_cast<unsigned>(static_cast<uint32_t>(it.bits)));
    }
#pragma GCC diagnostic pop
    if (len < 0 || len > room)
        return -1;
    if (!exponentFix)
        return len;

    // glibc writes at least two exponent digits; the system's outputs carry at least three.
    for (int i = 0; i < len; ++i) {
        if (t[i] != 'e' && t[i] != 'E')
            continue;
        int digitsAt = i + 2; // behind 'e' and the exponent's sign
        int digits = len - digitsAt;
        if (digits < 3) {
            int add = 3 - digits;
            if (len + add > room)
                return -1;
            std::memmove(t + digitsAt + add, t + digitsAt, static_cast<size_t>(digits));
            std::memset(t + digitsAt, '0', static_cast<size_t>(add));
            len += add;
        }
        break;
    }
    if (d.width > len) {
        int pad = static_cast<int>(d.width) - len;
        if (d.left) {
            std::memset(t + len, ' ', static_cast<size_t>(pad));
        } else if (d.zero && std::isfinite(it.real)) {
            int sign = (t[0] == '-' || t[0] == '+' || t[0] == ' ') ? 1 : 0;
            std::memmove(t + sign + pad, t + sign, static_cast<size_t>(len - sign));
            std::memset(t + sign, '0', static_cast<size_t>(pad));
        } else {
            std::memmove(t + pad, t, static_cast<size_t>(len));
            std::memset(t, ' ', static_cast<size_t>(pad));
        }
        len = static_cast<int>(d.width);
    }
    return len;
}

template <class T>
class Engine {
public:
    Engine(T* buffer, int capacity, const T* format, const void** stop, NerArgList args)
        : m_buf(buffer), m_cap(capacity), m_format(format), m_stop(stop), m_args(args.args),
          m_nArgs(args.args && args.count > 0 ? args.count : 0) {}

    int Run() {
        if (m_stop)
            *m_stop = nullptr;
        if (m_buf && m_cap < 1)
            return -1; // not even the terminator fits: nothing is touched
        if (!m_format)
            return Fail(nullptr);
        const T* p = m_format;
        for (;;) {
            T ch = *p;
            if (ch == 0)
                return Finish();
            if (ch != T('%')) {
                if (!Put(ch))
                    return Truncate(p);
                ++p;
                continue;
            }
            if (p[1] == 0)
                return Finish(); // a lone '%' at the end is dropped
            if (p[1] == T('%')) {
                if (!Put(T('%')))
                    return Truncate(p + 1);
                p += 2;
                continue;
            }
            Directive<T> d;
            if (const T* err = ParseDirective(p, d))
                return Fail(err);
            Outcome o = Convert(d);
            if (o == Outcome::Failed)
                return -1;
            if (o == Outcome::Truncated)
                return Truncate(d.conv);
            if (m_count > INT_MAX)
                return Fail(d.start); // an upper bound that no result could carry
            p = d.conv + 1;
        }
    }

private:
    enum class Outcome { Done, Truncated, Failed };
    static constexpr bool kWide = std::is_same_v<T, char16_t>;

    bool Measuring() const { return m_buf == nullptr; }

    bool Put(T ch) {
        if (Measuring()) {
            ++m_count;
            return true;
        }
        if (m_count >= m_cap - 1)
            return false;
        m_buf[m_count++] = ch;
        return true;
    }

    int Finish() {
        if (m_count > INT_MAX)
            return Fail(nullptr);
        if (!Measuring())
            m_buf[m_count] = 0;
        return static_cast<int>(m_count);
    }
    int Truncate(const T* at) {
        m_buf[m_count] = 0;
        if (m_stop)
            *m_stop = at;
        return static_cast<int>(m_count);
    }
    int Fail(const T* at) {
        if (!Measuring())
            m_buf[m_count] = 0;
        if (m_stop)
            *m_stop = at;
        return -1;
    }
    Outcome FailAt(const T* at) {
        Fail(at);
        return Outcome::Failed;
    }

    const NerFormatArg* Next() { return m_next < m_nArgs ? &m_args[m_next++] : nullptr; }

    // A '*' argument: a 32-bit integer from the low half of an integer or character slot.
    bool StarValue(const Directive<T>& d, const NerFormatArg& a, int32_t* v) {
        if (IsIntegerSlot(a.type) || IsCharSlot(a.type)) {
            *v = static_cast<int32_t>(static_cast<uint32_t>(a.u));
            return true;
        }
        if (!Measuring())
            ReportMismatch(d, a.type, true);
        return false;
    }

    Outcome Convert(Directive<T>& d) {
        bool numeric =
            d.kind == DirKind::Integer || d.kind == DirKind::Floating || d.kind == DirKind::Pointer;
        if (numeric && (d.widthStar || d.precStar))
            return FailAt(d.conv);
        if (numeric && !Measuring() && d.conv - d.start + 1 > kMaxDirectiveChars)
            return FailAt(d.start);
        if (d.widthStar) {
            const NerFormatArg* a = Next();
            if (!a) {
                ReportMissing(d);
                return FailAt(d.widthStar);
            }
            int32_t v;
            if (StarValue(d, *a, &v)) {
                if (v < 0)
                    d.left = true;
                d.width = v < 0 ? -int64_t{v} : v;
            }
        }
        if (d.precStar) {
            const NerFormatArg* a = Next();
            if (!a) {
                ReportMissing(d);
                return FailAt(d.precStar);
            }
            int32_t v;
            if (StarValue(d, *a, &v)) {
                if (v < 0)
                    return FailAt(d.precStar);
                d.prec = v;
            } else {
                d.hasPrec = false;
            }
        }
        const NerFormatArg* a = Next();
        if (!a) {
            ReportMissing(d);
            return FailAt(d.conv);
        }
        Item it = Classify(d, *a);
        switch (it.kind) {
        case Item::Number:
            return PutNumber(d, it);
        case Item::Character:
            return PutText(d, it, true);
        case Item::Text:
            break;
        }
        return PutText(d, it, false);
    }

    // The width of text the directive expects: "s" and "c" of the format's width, "S" and "C"
    // of the other, unless "h", "l" or "w" says which.
    bool ExpectsWide(const Directive<T>& d) const {
        if (d.textWidth)
            return d.textWidth == 2;
        bool other = d.c == 'C' || d.c == 'S';
        return other ? !kWide : kWide;
    }

    Item Classify(const Directive<T>& d, const NerFormatArg& a) {
        Item it;
        NerArgType t = a.type;
        switch (d.kind) {
        case DirKind::Integer:
            if (IsIntegerSlot(t) || IsCharSlot(t)) {
                it.conv = d.c;
                it.is64 = d.is64;
                it.nH = d.nH;
                it.bits = a.u;
                it.estimateBase = d.is64 || d.longMark ? 129 : 65;
                return it;
            }
            break;
        case DirKind::Floating:
            if (t == NerArgType::Double) {
                it.conv = d.c;
                it.real = a.d;
                return it;
            }
            break;
        case DirKind::Pointer:
            if (t == NerArgType::Pointer || t == NerArgType::StrA || t == NerArgType::StrW) {
                it.conv = 'p';
                it.bits = reinterpret_cast<uintptr_t>(a.p);
                return it;
            }
            break;
        case DirKind::Character:
            if (IsIntegerSlot(t) || IsCharSlot(t)) {
                it.kind = Item::Character;
                it.srcWide = ExpectsWide(d);
                it.bits = a.u & (it.srcWide ? 0xFFFFu : 0xFFu);
                return it;
            }
            break;
        case DirKind::Text: {
            bool wide = ExpectsWide(d);
            if (t == (wide ? NerArgType::StrW : NerArgType::StrA) || (t == NerArgType::Pointer && !a.p)) {
                it.kind = Item::Text;
                it.srcWide = wide;
                it.text = a.p;
                return it;
            }
            break;
        }
        }
        if (!Measuring())
            ReportMismatch(d, t, false);
        return Natural(a);
    }

    // The argument's own conversion, used when it does not suit the directive.
    static Item Natural(const NerFormatArg& a) {
        Item it;
        switch (a.type) {
        case NerArgType::Int32:
        case NerArgType::UInt32:
        case NerArgType::Int64:
        case NerArgType::UInt64:
            it.conv = (a.type == NerArgType::Int32 || a.type == NerArgType::Int64) ? 'd' : 'u';
            it.is64 = a.type == NerArgType::Int64 || a.type == NerArgType::UInt64;
            it.estimateBase = it.is64 ? 129 : 65;
            it.bits = a.u;
            return it;
        case NerArgType::Double:
            it.conv = 'g';
            it.real = a.d;
            return it;
        case NerArgType::CharA:
        case NerArgType::CharW:
            it.kind = Item::Character;
            it.srcWide = a.type == NerArgType::CharW;
            it.bits = a.u & (it.srcWide ? 0xFFFFu : 0xFFu);
            return it;
        case NerArgType::StrA:
        case NerArgType::StrW:
            it.kind = Item::Text;
            it.srcWide = a.type == NerArgType::StrW;
            it.text = a.p;
            return it;
        case NerArgType::Pointer:
            break;
        }
        it.conv = 'p';
        it.bits = a.u;
        return it;
    }

    Outcome PutNumber(const Directive<T>& d, const Item& it) {
        int64_t prec = d.hasPrec ? d.prec : 0;
        if (Measuring()) {
            int64_t estimate;
            if (it.conv == 'p')
                estimate = 32;
            else if (it.conv == 'e' || it.conv == 'E' || it.conv == 'f' || it.conv == 'g' || it.conv == 'G')
                estimate = prec + 318;
            else // a sign or "0x" comes on top of the precision's digits
                estimate = std::max(prec + 2, it.estimateBase);
            m_count += std::max(d.width + prec, estimate);
            return Outcome::Done;
        }
        int64_t room = m_cap - 1 - m_count;
        char* target;
        if constexpr (kWide)
            target = reinterpret_cast<char*>(m_buf + m_count); // holds 2 * (room + 1) bytes
        else
            target = m_buf + m_count;
        int len = RenderNumber(d, it, target, room);
        if (len < 0)
            return FailAt(d.start);
        if constexpr (kWide) {
            // Widen in place from the end: unit i lies at bytes 2i and 2i + 1, never below byte i.
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(target);
            for (int i = len - 1; i >= 0; --i) {
                char16_t u = bytes[i];
                m_buf[m_count + i] = u;
            }
        }
        m_count += len;
        return Outcome::Done;
    }

    template <class S>
    static int64_t Length(const S* s, bool bounded, int64_t limit) {
        int64_t n = 0;
        while ((!bounded || n < limit) && s[n])
            ++n;
        return n;
    }

    template <class S>
    bool PutRun(const S* s, int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            // Widening is zero extension, narrowing keeps the low 8 bits: no code page.
            T ch = kWide ? T(static_cast<std::make_unsigned_t<S>>(s[i])) : T(s[i] & 0xFF);
            if (!Put(ch))
                return false;
        }
        return true;
    }

    bool PutPadding(int64_t n, T fill) {
        if (Measuring()) {
            m_count += n;
            return true;
        }
        for (int64_t i = 0; i < n; ++i) {
            if (!Put(fill))
                return false;
        }
        return true;
    }

    Outcome PutText(const Directive<T>& d, const Item& it, bool character) {
        static const char kNullA[] = "(null)";
        static const char16_t kNullW[] = u"(null)";
        const void* text = it.text;
        if (!character && !text)
            text = it.srcWide ? static_cast<const void*>(kNullW) : static_cast<const void*>(kNullA);
        int64_t len;
        if (character)
            len = 1;
        else if (it.srcWide)
            len = Length(static_cast<const char16_t*>(text), d.hasPrec, d.prec);
        else
            len = Length(static_cast<const char*>(text), d.hasPrec, d.prec);
        int64_t field = std::max(d.width, len);
        if (d.hasPrec && field > d.prec) {
            field = d.prec;
            len = std::min(len, d.prec);
        }
        int64_t pad = field - len;
        if (character)
            len = 1; // the one character is stored even when the precision left it no room

        if (Measuring()) {
            m_count += pad + len;
            return Outcome::Done;
        }
        if (!d.left && !PutPadding(pad, d.zero ? T('0') : T(' ')))
            return Outcome::Truncated;
        bool ok;
        if (character) {
            char16_t unit = static_cast<char16_t>(it.bits);
            ok = PutRun(&unit, 1);
        } else if (it.srcWide) {
            ok = PutRun(static_cast<const char16_t*>(text), len);
        } else {
            ok = PutRun(static_cast<const char*>(text), len);
        }
        if (!ok)
            return Outcome::Truncated;
        if (d.left && !PutPadding(pad, T(' ')))
            return Outcome::Truncated;
        return Outcome::Done;
    }

    T* m_buf;
    int m_cap;
    const T* m_format;
    const void** m_stop;
    const NerFormatArg* m_args;
    int m_nArgs;
    int m_next = 0;
    int64_t m_count = 0;
};

} // namespace

int NerFormatCore(void* buffer, int capacity, bool wide, const void* format, const void** stop,
                  NerArgList args) {
    if (wide) {
        Engine<char16_t> e(static_cast<char16_t*>(buffer), capacity, static_cast<const char16_t*>(format),
                           stop, args);
        return e.Run();
    }
    Engine<char> e(static_cast<char*>(buffer), capacity, static_cast<const char*>(format), stop, args);
    return e.Run();
}

// The stop position travels as a typed pointer: the engine's untyped one is copied out, never
// written through a pointer of another type.
int NerVsnprintfA(char* buffer, int capacity, const char* format, NerArgList args, const char** stop) {
    if (stop)
        *stop = nullptr;
    if (capacity < 0)
        return -1;
    const void* at = nullptr;
    int r = NerFormatCore(buffer, capacity, false, format, stop ? &at : nullptr, args);
    if (stop)
        *stop = static_cast<const char*>(at);
    return r;
}

int NerVsnprintfW(char16_t* buffer, int capacity, const char16_t* format, NerArgList args,
                  const char16_t** stop) {
    if (stop)
        *stop = nullptr;
    if (capacity < 0)
        return -1;
    const void* at = nullptr;
    int r = NerFormatCore(buffer, capacity, true, format, stop ? &at : nullptr, args);
    if (stop)
        *stop = static_cast<const char16_t*>(at);
    return r;
}

int NerFormatLengthA(const char* format, NerArgList args) {
    return NerFormatCore(nullptr, 0, false, format, nullptr, args);
}

int NerFormatLengthW(const char16_t* format, NerArgList args) {
    return NerFormatCore(nullptr, 0, true, format, nullptr, args);
}

} // namespace NER
