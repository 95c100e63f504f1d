#include "platform/pathcodec.h"

#include <cstdint>
#include <vector>

namespace {

constexpr char16_t kEscapeFirst = 0xDC80; // stands for the byte 0x80
constexpr char16_t kEscapeLast = 0xDCFF;  // stands for the byte 0xFF

bool IsHigh(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
bool IsCont(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

void PutThreeBytes(std::string& out, uint32_t cp) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// One decoded piece of the byte name.
enum class Kind : uint8_t {
    Char,     // a valid sequence of a code point that is not a surrogate
    HighForm, // the three-byte form of a high surrogate
    LowForm,  // the three-byte form of a low surrogate outside the escape range
    Escape,   // bytes kept as escapes, one unit each
};

struct Piece {
    size_t start;
    uint8_t length;
    Kind kind;
    uint32_t cp;
};

// The length of the well-formed sequence at p (1 to 4 bytes) with its code point, or 0. The
// three-byte forms of surrogates count as well-formed here; the caller sorts them out.
int ReadSequence(const unsigned char* p, size_t left, uint32_t* cp) {
    unsigned char b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        if (left < 2 || !IsCont(p[1]))
            return 0;
        *cp = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3 || !IsCont(p[1]) || !IsCont(p[2]) || (b == 0xE0 && p[1] < 0xA0))
            return 0;
        *cp = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4 || !IsCont(p[1]) || !IsCont(p[2]) || !IsCont(p[3]) || (b == 0xF0 && p[1] < 0x90) ||
            (b == 0xF4 && p[1] > 0x8F))
            return 0;
        *cp = ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        return 4;
    }
    return 0;
}

} // namespace

std::string NerPathToBytes(std::u16string_view name) {
    std::string out;
    out.reserve(name.size() * 3);
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t u = name[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (IsHigh(u) && i + 1 < name.size() && IsLow(name[i + 1])) {
            uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
            ++i;
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (u >= kEscapeFirst && u <= kEscapeLast) {
            out += static_cast<char>(u - kEscapeFirst + 0x80);
        } else {
            PutThreeBytes(out, u); // also a lone surrogate outside the escape range
        }
    }
    return out;
}

bool NerPathToKernel(std::u16string_view path, std::string& bytes) {
    bytes.clear();
    if (path.find(u'\0') != std::u16string_view::npos)
        return false;
    bytes = NerPathToBytes(path);
    return true;
}

std::u16string NerPathFromBytes(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::vector<Piece> pieces;
    pieces.reserve(n);
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        int len = ReadSequence(p + i, n - i, &cp);
        Kind kind = Kind::Char;
        if (len == 0) {
            len = 1;
            kind = Kind::Escape;
        } else if (IsHigh(cp)) {
            kind = Kind::HighForm;
        } else if (IsLow(cp)) {
            // The three-byte form of an escape unit must stay bytes, or it would come back as
            // the single byte the unit stands for.
            if (cp >= kEscapeFirst && cp <= kEscapeLast) {
                len = 1;
                kind = Kind::Escape;
            } else {
                kind = Kind::LowForm;
            }
        }
        pieces.push_back({i, static_cast<uint8_t>(len), kind, cp});
        i += static_cast<size_t>(len);
    }
    // A high surrogate right before a low one would be read back as a pair and encoded as one
    // four-byte sequence, so such a high form stays bytes. Whether the next piece begins with a
    // low unit may itself depend on this rule, hence the walk from the end.
    bool nextBeginsLow = false;
    for (size_t k = pieces.size(); k-- > 0;) {
        Piece& piece = pieces[k];
        if (piece.kind == Kind::HighForm && nextBeginsLow)
            piece.kind = Kind::Escape;
        nextBeginsLow = piece.kind == Kind::Escape || piece.kind == Kind::LowForm;
    }
    std::u16string out;
    out.reserve(n);
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
        case Kind::Escape:
            for (size_t j = 0; j < piece.length; ++j)
                out += static_cast<char16_t>(kEscapeFirst + (p[piece.start + j] - 0x80));
            break;
        case Kind::Char:
            if (piece.cp >= 0x10000) {
                out += static_cast<char16_t>(0xD800 + ((piece.cp - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((piece.cp - 0x10000) & 0x3FF));
                break;
            }
            [[fallthrough]];
        default:
            out += static_cast<char16_t>(piece.cp);
        }
    }
    return out;
}
