#include "portable/system/ner-utf8.h"

#include "portable/base/ner-base.h"

namespace NER {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The input ends at the given length or at the first zero unit, whichever comes first.
template <class Unit>
int EffectiveLength(const Unit* s, int length) {
    if (!s)
        return 0;
    int n = 0;
    if (length < 0) {
        while (s[n])
            ++n;
    } else {
        while (n < length && s[n])
            ++n;
    }
    return n;
}

// Output with the capacity rule: every check keeps one unit free for the terminator, so the
// terminator always fits. Without a buffer it only counts.
template <class Out>
class Writer {
public:
    Writer(Out* destination, int capacity)
        : m_dst(capacity > 0 ? destination : nullptr), m_capacity(m_dst ? capacity : 0) {}
    bool Room(int units) const { return !m_dst || m_capacity - m_count >= units + 1; }
    void Put(uint32_t value) {
        if (m_dst) {
            // Every caller checks Room first; a unit past the capacity is a bug of this file,
            // and it is dropped rather than written over the caller's memory.
            if (m_count + 1 >= m_capacity) {
                NerAssertReport("ner-utf", __LINE__, 0, u"nOutputLen<nOutputBufferLen", 1);
                return;
            }
            m_dst[m_count] = static_cast<Out>(value);
        }
        ++m_count;
    }
    int Finish() {
        if (m_dst)
            m_dst[m_count] = 0;
        return m_count;
    }

private:
    Out* m_dst;
    int m_capacity;
    int m_count = 0;
};

// Stops the conversion with a status; the error position marks where the unconverted input
// begins.
struct Outcome {
    int status = kNerUtfDone;
    int* errorPosition;
    void Stop(int code, int at) {
        status = code;
        if (errorPosition)
            *errorPosition = at;
    }
};

int NerUtf8Decode(const char* source, int sourceLength, char16_t* destination, int capacity, int* status,
                  int* errorPosition, unsigned flags) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
    const int len = EffectiveLength(s, sourceLength);
    const bool strict = errorPosition != nullptr;
    if (errorPosition)
        *errorPosition = -1;
    Outcome out{kNerUtfDone, errorPosition};
    Writer<char16_t> w(destination, capacity);

    int i = 0;
    while (i < len) {
        const unsigned lead = s[i];
        if (lead < 0x80) {
            if (!w.Room(1)) {
                out.Stop(kNerUtfNoRoom, i);
                break;
            }
            w.Put(lead);
            ++i;
            continue;
        }

        int need = 0;
        uint32_t cp = 0;
        unsigned low2 = 0x80, high2 = 0xBF; // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                low2 = 0xA0; // no overlong form
            if (lead == 0xED && !(flags & kNerUtf8SurrogateHalves))
                high2 = 0x9F; // no encoded surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 4;
            cp = lead & 0x07;
            if (lead == 0xF0)
                low2 = 0x90; // no overlong form
            if (lead == 0xF4)
                high2 = 0x8F; // nothing above U+10FFFF
        }

        int badLength = 1;
        if (need > 0) {
            if (len - i < need) {
                // Cut: only the lead byte is replaced; the continuation bytes left over are
                // each looked at as lead bytes and replaced in their turn.
                if (strict) {
                    out.Stop(kNerUtfCut, i);
                    break;
                }
                if (!w.Room(1)) {
                    out.Stop(kNerUtfNoRoom, i);
                    break;
                }
                w.Put(kReplacement);
                ++i;
                continue;
            }
            int k = 1;
            for (; k < need; ++k) {
                const unsigned c = s[i + k];
                const unsigned low = k == 1 ? low2 : 0x80;
                const unsigned high = k == 1 ? high2 : 0xBF;
                if (c < low || c > high)
                    break;
                cp = (cp << 6) | (c & 0x3F);
            }
            if (k == need) {
                const int units = cp >= 0x10000 ? 2 : 1;
                if (!w.Room(units)) {
                    out.Stop(kNerUtfNoRoom, i);
                    break;
                }
                if (units == 2) {
                    w.Put(0xD800 + ((cp - 0x10000) >> 10));
                    w.Put(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    w.Put(cp);
                }
                i += need;
                continue;
            }
            // The failing byte is examined again as a new lead byte.
            badLength = k;
        }

        if (strict) {
            out.Stop(kNerUtfInvalid, i);
            break;
        }
        if (!w.Room(1)) {
            out.Stop(kNerUtfNoRoom, i);
            break;
        }
        w.Put(kReplacement);
        i += badLength;
    }
    if (status)
        *status = out.status;
    return w.Finish();
}

int NerUtf8Encode(const char16_t* source, int sourceLength, char* destination, int capacity, int* status,
                  int* errorPosition) {
    const int len = EffectiveLength(source, sourceLength);
    const bool strict = errorPosition != nullptr;
    if (errorPosition)
        *errorPosition = -1;
    Outcome out{kNerUtfDone, errorPosition};
    Writer<char> w(destination, capacity);

    auto putBytes = [&](uint32_t cp, int bytes) {
        switch (bytes) {
        case 1:
            w.Put(cp);
            break;
        case 2:
            w.Put(0xC0 | (cp >> 6));
            w.Put(0x80 | (cp & 0x3F));
            break;
        case 3:
            w.Put(0xE0 | (cp >> 12));
            w.Put(0x80 | ((cp >> 6) & 0x3F));
            w.Put(0x80 | (cp & 0x3F));
            break;
        default:
            w.Put(0xF0 | (cp >> 18));
            w.Put(0x80 | ((cp >> 12) & 0x3F));
            w.Put(0x80 | ((cp >> 6) & 0x3F));
            w.Put(0x80 | (cp & 0x3F));
            break;
        }
    };

    int i = 0;
    while (i < len) {
        const uint32_t u = source[i];
        uint32_t cp = u;
        int bytes = 0, consumed = 1;
        int problem = kNerUtfDone;
        if (u < 0x80) {
            bytes = 1;
        } else if (u < 0x800) {
            bytes = 2;
        } else if (IsHighSurrogate(u)) {
            if (i + 1 >= len) {
                problem = kNerUtfCut;
            } else if (IsLowSurrogate(source[i + 1])) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(source[i + 1]) - 0xDC00);
                bytes = 4;
                consumed = 2;
            } else {
                problem = kNerUtfInvalid;
            }
        } else if (IsLowSurrogate(u)) {
            problem = kNerUtfInvalid;
        } else {
            bytes = 3;
        }

        if (problem != kNerUtfDone) {
            if (strict) {
                out.Stop(problem, i);
                break;
            }
            cp = kReplacement;
            bytes = 3;
        }
        if (!w.Room(bytes)) {
            out.Stop(kNerUtfNoRoom, i);
            break;
        }
        putBytes(cp, bytes);
        i += consumed;
    }
    if (status)
        *status = out.status;
    return w.Finish();
}

} // namespace

int NerUtf8ToUtf16(const char* source, int sourceLength, char16_t* destination, int capacity, int* status,
                   int* errorPosition, unsigned flags) {
    return NerUtf8Decode(source, sourceLength, destination, capacity, status, errorPosition, flags);
}

int NerUtf16ToUtf8(const char16_t* source, int sourceLength, char* destination, int capacity, int* status,
                   int* errorPosition) {
    return NerUtf8Encode(source, sourceLength, destination, capacity, status, errorPosition);
}

int NerUtf16Sanitize(const char16_t* source, int sourceLength, char16_t* destination, int capacity,
                     int* status, int* errorPosition) {
    const int len = EffectiveLength(source, sourceLength);
    const bool strict = errorPosition != nullptr;
    if (errorPosition)
        *errorPosition = -1;
    Outcome out{kNerUtfDone, errorPosition};
    Writer<char16_t> w(destination, capacity);

    int i = 0;
    while (i < len) {
        const uint32_t u = source[i];
        int problem = kNerUtfDone;
        if (IsHighSurrogate(u)) {
            if (i + 1 >= len) {
                problem = kNerUtfCut;
            } else if (IsLowSurrogate(source[i + 1])) {
                if (!w.Room(2)) {
                    out.Stop(kNerUtfNoRoom, i);
                    break;
                }
                w.Put(u);
                w.Put(source[i + 1]);
                i += 2;
                continue;
            } else {
                problem = kNerUtfInvalid;
            }
        } else if (IsLowSurrogate(u)) {
            problem = kNerUtfInvalid;
        }
        if (problem != kNerUtfDone && strict) {
            out.Stop(problem, i);
            break;
        }
        if (!w.Room(1)) {
            out.Stop(kNerUtfNoRoom, i);
            break;
        }
        w.Put(problem != kNerUtfDone ? kReplacement : u);
        ++i;
    }
    if (status)
        *status = out.status;
    return w.Finish();
}

} // namespace NER
