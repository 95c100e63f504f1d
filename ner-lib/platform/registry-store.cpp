#include "platform/registry-store.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "platform/hexdigit.h"
#include "platform/pathcodec.h"
#include "platform/registry.h"

namespace nerreg {

namespace {

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendHex(std::u16string& out, unsigned value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i)
        out += static_cast<char16_t>(kDigits[(value >> (4 * i)) & 0xF]);
}

struct TypeWord {
    DWORD type;
    const char* word;
};
constexpr TypeWord kTypeWords[] = {
    {REG_NONE, "none"},     {REG_SZ, "sz"},       {REG_EXPAND_SZ, "expand_sz"},
    {REG_BINARY, "binary"}, {REG_DWORD, "dword"}, {REG_MULTI_SZ, "multi_sz"},
    {REG_QWORD, "qword"},
};

std::string TypeToWord(DWORD type) {
    for (const TypeWord& t : kTypeWords)
        if (t.type == type)
            return t.word;
    return std::to_string(type);
}

bool WordToType(std::string_view word, DWORD& type) {
    for (const TypeWord& t : kTypeWords)
        if (word == t.word) {
            type = t.type;
            return true;
        }
    if (word.empty() || word.size() > 10)
        return false;
    uint64_t n = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu)
        return false;
    type = static_cast<DWORD>(n);
    return true;
}

bool IsTextType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::u16string DataToUnits(const std::string& data) {
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                         (static_cast<unsigned char>(data[2 * i + 1]) << 8));
    return units;
}

std::string UnitsToData(const std::u16string& units) {
    std::string data;
    data.reserve(units.size() * 2);
    for (char16_t u : units) {
        data += static_cast<char>(u & 0xFF);
        data += static_cast<char>(u >> 8);
    }
    return data;
}

bool ParseNumber(std::string_view s, uint64_t limit, uint64_t& value) {
    if (s.empty())
        return false;
    uint64_t n = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        if (s.size() > 16)
            return false;
        for (char c : s) {
            int d = NerHexDigitValue(static_cast<char16_t>(c));
            if (d < 0)
                return false;
            n = (n << 4) | static_cast<uint64_t>(d);
        }
    } else {
        for (char c : s) {
            if (c < '0' || c > '9')
                return false;
            uint64_t d = static_cast<uint64_t>(c - '0');
            if (n > (UINT64_MAX - d) / 10)
                return false;
            n = n * 10 + d;
        }
    }
    if (n > limit)
        return false;
    value = n;
    return true;
}

} // namespace

std::u16string EscapeName(std::u16string_view name, bool forFolder) {
    std::u16string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (IsHigh(c) && i + 1 < name.size() && IsLow(name[i + 1])) {
            out += c;
            out += name[++i];
            continue;
        }
        if (IsHigh(c) || IsLow(c)) {
            out += u"%u";
            AppendHex(out, c, 4);
            continue;
        }
        bool escape = c == u'%' || c < 0x20 || c == 0x7F;
        if (forFolder)
            escape = escape || c == u'/' || (i == 0 && c == u'.');
        else
            escape = escape || c == u'=';
        if (escape) {
            out += u'%';
            AppendHex(out, c, 2);
        } else {
            out += c;
        }
    }
    return out;
}

bool UnescapeName(std::u16string_view escaped, std::u16string& name) {
    name.clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        char16_t c = escaped[i];
        if (c != u'%') {
            name += c;
            continue;
        }
        int digits = 2;
        if (i + 1 < escaped.size() && escaped[i + 1] == u'u') {
            digits = 4;
            ++i;
        }
        if (i + static_cast<size_t>(digits) >= escaped.size())
            return false;
        unsigned v = 0;
        for (int k = 1; k <= digits; ++k) {
            int d = NerHexDigitValue(escaped[i + static_cast<size_t>(k)]);
            if (d < 0)
                return false;
            v = (v << 4) | static_cast<unsigned>(d);
        }
        name += static_cast<char16_t>(v);
        i += static_cast<size_t>(digits);
    }
    return true;
}

char16_t FoldUnit(char16_t c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    // Latin Extended-A pairs capitals on even units up to U+0137, on odd ones from U+0139 to
    // U+0148, and on even ones again from U+014A to U+0177.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return static_cast<char16_t>(c | 1);
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c == 0x178)
        return 0xFF;
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 80);
    return c;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = FoldUnit(a[i]), y = FoldUnit(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareNames(a, b) == 0;
}

std::string FormatValues(const std::vector<Value>& values) {
    std::string out = "# Korvelan registry values: <type>:<name>=<data>, one value a line\n";
    for (const Value& v : values) {
        out += TypeToWord(v.type);
        out += ':';
        out += NerPathToBytes(EscapeName(v.name, false));
        out += '=';
        char num[24];
        if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t x;
            std::memcpy(&x, v.data.data(), 4);
            std::snprintf(num, sizeof num, "0x%08X", static_cast<unsigned>(x));
            out += num;
        } else if (v.type == REG_QWORD && v.data.size() == 8) {
            uint64_t x;
            std::memcpy(&x, v.data.data(), 8);
            std::snprintf(num, sizeof num, "0x%016llX", static_cast<unsigned long long>(x));
            out += num;
        } else if (IsTextType(v.type) && v.data.size() >= 2 && v.data.size() % 2 == 0 &&
                   v.data[v.data.size() - 1] == 0 && v.data[v.data.size() - 2] == 0) {
            std::u16string units = DataToUnits(v.data);
            units.pop_back();
            out += '"';
            out += NerPathToBytes(EscapeName(units, false));
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "hex:";
            for (unsigned char b : v.data) {
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
        }
        out += '\n';
    }
    return out;
}

bool ParseValues(std::string_view text, std::vector<Value>& values, size_t* nameComparisons) {
    values.clear();
    size_t comparisons = 0;
    // The folded names seen so far; equal folded names are equal names.
    auto equal = [&comparisons](const std::u16string& a, const std::u16string& b) {
        ++comparisons;
        return a == b;
    };
    std::unordered_set<std::u16string, std::hash<std::u16string>, decltype(equal)> seen(0, {}, equal);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        size_t equal = colon == std::string_view::npos ? colon : line.find('=', colon + 1);
        if (equal == std::string_view::npos)
            return false;
        Value v;
        if (!WordToType(line.substr(0, colon), v.type))
            return false;
        if (!UnescapeName(NerPathFromBytes(line.substr(colon + 1, equal - colon - 1)), v.name))
            return false;
        std::string_view data = line.substr(equal + 1);
        uint64_t n = 0;
        if (!data.empty() && data[0] == '"') {
            std::u16string units;
            if (!UnescapeName(NerPathFromBytes(data.substr(1)), units))
                return false;
            units += u'\0';
            v.data = UnitsToData(units);
        } else if (data.substr(0, 4) == "hex:") {
            data.remove_prefix(4);
            if (data.size() % 2 != 0)
                return false;
            for (size_t i = 0; i < data.size(); i += 2) {
                int hi = NerHexDigitValue(static_cast<char16_t>(data[i]));
                int lo = NerHexDigitValue(static_cast<char16_t>(data[i + 1]));
                if (hi < 0 || lo < 0)
                    return false;
                v.data += static_cast<char>((hi << 4) | lo);
            }
        } else if (v.type == REG_DWORD && ParseNumber(data, 0xFFFFFFFFu, n)) {
            uint32_t x = static_cast<uint32_t>(n);
            v.data.assign(reinterpret_cast<const char*>(&x), 4);
        } else if (v.type == REG_QWORD && ParseNumber(data, UINT64_MAX, n)) {
            v.data.assign(reinterpret_cast<const char*>(&n), 8);
        } else {
            return false;
        }
        std::u16string folded = v.name;
        for (char16_t& c : folded)
            c = FoldUnit(c);
        if (seen.insert(std::move(folded)).second)
            values.push_back(std::move(v));
    }
    if (nameComparisons)
        *nameComparisons = comparisons;
    return true;
}

} // namespace nerreg
