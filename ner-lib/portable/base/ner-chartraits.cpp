// Character tables, traits and number functions of the base library.
#include "portable/base/ner-chartraits.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace NER {
namespace {

// The class tables are typed in as the library defines them; the alnum table and the upper
// case table are derived from them at compile time, so they can never drift apart.

// clang-format off
constexpr NerCharRange kSpaceRanges[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x2000, 0x200B}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}
};

// Besides the decimal digits of several scripts this class takes in the degree sign, the
// superscripts, the masculine ordinal, Thai letters, parenthesised and circled Latin letters,
// one box-drawing character, the postal mark and the Arabic presentation forms. Callers rely
// on exactly this set, odd members included.
constexpr NerCharRange kDigitRanges[] = {
    {0x0030, 0x0039}, {0x00B0, 0x00B0}, {0x00B2, 0x00B3}, {0x00B9, 0x00BA}, {0x0660, 0x0669}, {0x06F0, 0x06F9},
    {0x0966, 0x096F}, {0x09E6, 0x09F1}, {0x0A66, 0x0A6F}, {0x0AE6, 0x0AEF}, {0x0B66, 0x0B6F}, {0x0BE7, 0x0BF2},
    {0x0C66, 0x0C6F}, {0x0CE6, 0x0CEF}, {0x0D66, 0x0D6F}, {0x0E01, 0x0E4E}, {0x0E50, 0x0E59}, {0x0ED0, 0x0ED9},
    {0x0F20, 0x0F33}, {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089}, {0x249C, 0x24E9}, {0x2564, 0x2564},
    {0x3012, 0x3012}, {0xFE6B, 0xFE6B}, {0xFE80, 0xFEFC}, {0xFF10, 0xFF19}
};

// The letter class. It shares ranges with the digit class (U+0E01-U+0E2E, U+249C-U+24E9 and
// U+FE80-U+FEFC, for instance), so one code unit can be both letter and digit. No range covers the
// surrogates U+D800-U+DFFF, so neither half of a surrogate pair counts as a letter. FindRow
// searches this table by halving: a new range has to go in at its sorted place, and the asserts
// below stop the build if it does not.
constexpr NerCharRange kAlphaRanges[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x01F5}, {0x01FA, 0x0217},
    {0x0250, 0x02A8}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03CE},
    {0x03D0, 0x03D6}, {0x03DA, 0x03DA}, {0x03DC, 0x03DC}, {0x03DE, 0x03DE}, {0x03E0, 0x03E0}, {0x03E2, 0x03F3},
    {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x0481}, {0x0490, 0x04C4}, {0x04C7, 0x04C8},
    {0x04CB, 0x04CC}, {0x04D0, 0x04EB}, {0x04EE, 0x04F5}, {0x04F8, 0x04F9}, {0x0531, 0x0556}, {0x0561, 0x0587},
    {0x05D0, 0x05EA}, {0x05F0, 0x05F2}, {0x0621, 0x063A}, {0x0641, 0x064A}, {0x0671, 0x06B7}, {0x06BA, 0x06BE},
    {0x06C0, 0x06CE}, {0x06D0, 0x06D3}, {0x06D5, 0x06D5}, {0x0905, 0x0939}, {0x0958, 0x0961}, {0x0985, 0x098C},
    {0x098F, 0x0990}, {0x0993, 0x09A8}, {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09DC, 0x09DD},
    {0x09DF, 0x09E1}, {0x09F0, 0x09F1}, {0x0A05, 0x0A0A}, {0x0A0F, 0x0A10}, {0x0A13, 0x0A28}, {0x0A2A, 0x0A30},
    {0x0A32, 0x0A33}, {0x0A35, 0x0A36}, {0x0A38, 0x0A39}, {0x0A59, 0x0A5C}, {0x0A5E, 0x0A5E}, {0x0A85, 0x0A8B},
    {0x0A8D, 0x0A8D}, {0x0A8F, 0x0A91}, {0x0A93, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9},
    {0x0AE0, 0x0AE0}, {0x0B05, 0x0B0C}, {0x0B0F, 0x0B10}, {0x0B13, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33},
    {0x0B36, 0x0B39}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B61}, {0x0B85, 0x0B8A}, {0x0B8E, 0x0B90}, {0x0B92, 0x0B95},
    {0x0B99, 0x0B9A}, {0x0B9C, 0x0B9C}, {0x0B9E, 0x0B9F}, {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA}, {0x0BAE, 0x0BB5},
    {0x0BB7, 0x0BB9}, {0x0C05, 0x0C0C}, {0x0C0E, 0x0C10}, {0x0C12, 0x0C28}, {0x0C2A, 0x0C33}, {0x0C35, 0x0C39},
    {0x0C60, 0x0C61}, {0x0C85, 0x0C8C}, {0x0C8E, 0x0C90}, {0x0C92, 0x0CA8}, {0x0CAA, 0x0CB3}, {0x0CB5, 0x0CB9},
    {0x0CDE, 0x0CDE}, {0x0CE0, 0x0CE1}, {0x0D05, 0x0D0C}, {0x0D0E, 0x0D10}, {0x0D12, 0x0D28}, {0x0D2A, 0x0D39},
    {0x0D60, 0x0D61}, {0x0E01, 0x0E2E}, {0x0E30, 0x0E30}, {0x0E32, 0x0E33}, {0x0E40, 0x0E45}, {0x0E81, 0x0E82},
    {0x0E84, 0x0E84}, {0x0E87, 0x0E88}, {0x0E8A, 0x0E8A}, {0x0E8D, 0x0E8D}, {0x0E94, 0x0E97}, {0x0E99, 0x0E9F},
    {0x0EA1, 0x0EA3}, {0x0EA5, 0x0EA5}, {0x0EA7, 0x0EA7}, {0x0EAA, 0x0EAB}, {0x0EAD, 0x0EAE}, {0x0EDC, 0x0EDD},
    {0x0F40, 0x0F47}, {0x0F49, 0x0F69}, {0x0F90, 0x0F95}, {0x0F97, 0x0F97}, {0x0F99, 0x0FAD}, {0x0FB1, 0x0FB7},
    {0x0FB9, 0x0FB9}, {0x10A0, 0x10C5}, {0x10D0, 0x10F6}, {0x1100, 0x1159}, {0x115F, 0x11A2}, {0x11A8, 0x11F9},
    {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9}, {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D},
    {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FBC}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC},
    {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x249C, 0x24E9}, {0x3005, 0x3005}, {0x3041, 0x3094}, {0x309B, 0x309E},
    {0x30A1, 0x30FA}, {0x30FC, 0x30FE}, {0x3105, 0x312C}, {0x3131, 0x318E}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
    {0xF900, 0xFA2D}, {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1F, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E},
    {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBB1}, {0xFBD3, 0xFD3D}, {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7},
    {0xFDF0, 0xFDFB}, {0xFE80, 0xFEFC}, {0xFF20, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFF9F}, {0xFFA1, 0xFFBE},
    {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}, {0xFFFD, 0xFFFD}
};

// Rows (delta, first, last), sorted by first.
constexpr NerCaseRow kLowerRows[] = {
    {32, 0x0041, 0x005A}, {32, 0x00C0, 0x00D6}, {32, 0x00D8, 0x00DE}, {1, 0x0100, 0x0100},
    {1, 0x0102, 0x0102}, {1, 0x0104, 0x0104}, {1, 0x0106, 0x0106}, {1, 0x0108, 0x0108},
    {1, 0x010A, 0x010A}, {1, 0x010C, 0x010C}, {1, 0x010E, 0x010E}, {1, 0x0110, 0x0110},
    {1, 0x0112, 0x0112}, {1, 0x0114, 0x0114}, {1, 0x0116, 0x0116}, {1, 0x0118, 0x0118},
    {1, 0x011A, 0x011A}, {1, 0x011C, 0x011C}, {1, 0x011E, 0x011E}, {1, 0x0120, 0x0120},
    {1, 0x0122, 0x0122}, {1, 0x0124, 0x0124}, {1, 0x0126, 0x0126}, {1, 0x0128, 0x0128},
    {1, 0x012A, 0x012A}, {1, 0x012C, 0x012C}, {1, 0x012E, 0x012E}, {1, 0x0132, 0x0132},
    {1, 0x0134, 0x0134}, {1, 0x0136, 0x0136}, {1, 0x0139, 0x0139}, {1, 0x013B, 0x013B},
    {1, 0x013D, 0x013D}, {1, 0x013F, 0x013F}, {1, 0x0141, 0x0141}, {1, 0x0143, 0x0143},
    {1, 0x0145, 0x0145}, {1, 0x0147, 0x0147}, {1, 0x014A, 0x014A}, {1, 0x014C, 0x014C},
    {1, 0x014E, 0x014E}, {1, 0x0150, 0x0150}, {1, 0x0152, 0x0152}, {1, 0x0154, 0x0154},
    {1, 0x0156, 0x0156}, {1, 0x0158, 0x0158}, {1, 0x015A, 0x015A}, {1, 0x015C, 0x015C},
    {1, 0x015E, 0x015E}, {1, 0x0160, 0x0160}, {1, 0x0162, 0x0162}, {1, 0x0164, 0x0164},
    {1, 0x0166, 0x0166}, {1, 0x0168, 0x0168}, {1, 0x016A, 0x016A}, {1, 0x016C, 0x016C},
    {1, 0x016E, 0x016E}, {1, 0x0170, 0x0170}, {1, 0x0172, 0x0172}, {1, 0x0174, 0x0174},
    {1, 0x0176, 0x0176}, {-121, 0x0178, 0x0178}, {1, 0x0179, 0x0179}, {1, 0x017B, 0x017B},
    {1, 0x017D, 0x017D}, {210, 0x0181, 0x0181}, {1, 0x0182, 0x0182}, {1, 0x0184, 0x0184},
    {206, 0x0186, 0x0186}, {1, 0x0187, 0x0187}, {205, 0x0189, 0x018A}, {1, 0x018B, 0x018B},
    {79, 0x018E, 0x018E}, {202, 0x018F, 0x018F}, {203, 0x0190, 0x0190}, {1, 0x0191, 0x0191},
    {205, 0x0193, 0x0193}, {207, 0x0194, 0x0194}, {211, 0x0196, 0x0196}, {209, 0x0197, 0x0197},
    {1, 0x0198, 0x0198}, {211, 0x019C, 0x019C}, {213, 0x019D, 0x019D}, {214, 0x019F, 0x019F},
    {1, 0x01A0, 0x01A0}, {1, 0x01A2, 0x01A2}, {1, 0x01A4, 0x01A4}, {1, 0x01A7, 0x01A7},
    {218, 0x01A9, 0x01A9}, {1, 0x01AC, 0x01AC}, {218, 0x01AE, 0x01AE}, {1, 0x01AF, 0x01AF},
    {217, 0x01B1, 0x01B2}, {1, 0x01B3, 0x01B3}, {1, 0x01B5, 0x01B5}, {219, 0x01B7, 0x01B7},
    {1, 0x01B8, 0x01B8}, {1, 0x01BC, 0x01BC}, {2, 0x01C4, 0x01C4}, {2, 0x01C7, 0x01C7},
    {2, 0x01CA, 0x01CA}, {1, 0x01CD, 0x01CD}, {1, 0x01CF, 0x01CF}, {1, 0x01D1, 0x01D1},
    {1, 0x01D3, 0x01D3}, {1, 0x01D5, 0x01D5}, {1, 0x01D7, 0x01D7}, {1, 0x01D9, 0x01D9},
    {1, 0x01DB, 0x01DB}, {1, 0x01DE, 0x01DE}, {1, 0x01E0, 0x01E0}, {1, 0x01E2, 0x01E2},
    {1, 0x01E4, 0x01E4}, {1, 0x01E6, 0x01E6}, {1, 0x01E8, 0x01E8}, {1, 0x01EA, 0x01EA},
    {1, 0x01EC, 0x01EC}, {1, 0x01EE, 0x01EE}, {2, 0x01F1, 0x01F1}, {1, 0x01F4, 0x01F4},
    {1, 0x01FA, 0x01FA}, {1, 0x01FC, 0x01FC}, {1, 0x01FE, 0x01FE}, {1, 0x0200, 0x0200},
    {1, 0x0202, 0x0202}, {1, 0x0204, 0x0204}, {1, 0x0206, 0x0206}, {1, 0x0208, 0x0208},
    {1, 0x020A, 0x020A}, {1, 0x020C, 0x020C}, {1, 0x020E, 0x020E}, {1, 0x0210, 0x0210},
    {1, 0x0212, 0x0212}, {1, 0x0214, 0x0214}, {1, 0x0216, 0x0216}, {38, 0x0386, 0x0386},
    {37, 0x0388, 0x038A}, {64, 0x038C, 0x038C}, {63, 0x038E, 0x038F}, {32, 0x0391, 0x03A1},
    {32, 0x03A3, 0x03AB}, {1, 0x03E2, 0x03E2}, {1, 0x03E4, 0x03E4}, {1, 0x03E6, 0x03E6},
    {1, 0x03E8, 0x03E8}, {1, 0x03EA, 0x03EA}, {1, 0x03EC, 0x03EC}, {1, 0x03EE, 0x03EE},
    {80, 0x0401, 0x040C}, {80, 0x040E, 0x040F}, {32, 0x0410, 0x042F}, {1, 0x0460, 0x0460},
    {1, 0x0462, 0x0462}, {1, 0x0464, 0x0464}, {1, 0x0466, 0x0466}, {1, 0x0468, 0x0468},
    {1, 0x046A, 0x046A}, {1, 0x046C, 0x046C}, {1, 0x046E, 0x046E}, {1, 0x0470, 0x0470},
    {1, 0x0472, 0x0472}, {1, 0x0474, 0x0474}, {1, 0x0476, 0x0476}, {1, 0x0478, 0x0478},
    {1, 0x047A, 0x047A}, {1, 0x047C, 0x047C}, {1, 0x047E, 0x047E}, {1, 0x0480, 0x0480},
    {1, 0x0490, 0x0490}, {1, 0x0492, 0x0492}, {1, 0x0494, 0x0494}, {1, 0x0496, 0x0496},
    {1, 0x0498, 0x0498}, {1, 0x049A, 0x049A}, {1, 0x049C, 0x049C}, {1, 0x049E, 0x049E},
    {1, 0x04A0, 0x04A0}, {1, 0x04A2, 0x04A2}, {1, 0x04A4, 0x04A4}, {1, 0x04A6, 0x04A6},
    {1, 0x04A8, 0x04A8}, {1, 0x04AA, 0x04AA}, {1, 0x04AC, 0x04AC}, {1, 0x04AE, 0x04AE},
    {1, 0x04B0, 0x04B0}, {1, 0x04B2, 0x04B2}, {1, 0x04B4, 0x04B4}, {1, 0x04B6, 0x04B6},
    {1, 0x04B8, 0x04B8}, {1, 0x04BA, 0x04BA}, {1, 0x04BC, 0x04BC}, {1, 0x04BE, 0x04BE},
    {1, 0x04C1, 0x04C1}, {1, 0x04C3, 0x04C3}, {1, 0x04C7, 0x04C7}, {1, 0x04CB, 0x04CB},
    {1, 0x04D0, 0x04D0}, {1, 0x04D2, 0x04D2}, {1, 0x04D4, 0x04D4}, {1, 0x04D6, 0x04D6},
    {1, 0x04D8, 0x04D8}, {1, 0x04DA, 0x04DA}, {1, 0x04DC, 0x04DC}, {1, 0x04DE, 0x04DE},
    {1, 0x04E0, 0x04E0}, {1, 0x04E2, 0x04E2}, {1, 0x04E4, 0x04E4}, {1, 0x04E6, 0x04E6},
    {1, 0x04E8, 0x04E8}, {1, 0x04EA, 0x04EA}, {1, 0x04EE, 0x04EE}, {1, 0x04F0, 0x04F0},
    {1, 0x04F2, 0x04F2}, {1, 0x04F4, 0x04F4}, {1, 0x04F8, 0x04F8}, {48, 0x0531, 0x0556},
    {48, 0x10A0, 0x10C5}, {1, 0x1E00, 0x1E00}, {1, 0x1E02, 0x1E02}, {1, 0x1E04, 0x1E04},
    {1, 0x1E06, 0x1E06}, {1, 0x1E08, 0x1E08}, {1, 0x1E0A, 0x1E0A}, {1, 0x1E0C, 0x1E0C},
    {1, 0x1E0E, 0x1E0E}, {1, 0x1E10, 0x1E10}, {1, 0x1E12, 0x1E12}, {1, 0x1E14, 0x1E14},
    {1, 0x1E16, 0x1E16}, {1, 0x1E18, 0x1E18}, {1, 0x1E1A, 0x1E1A}, {1, 0x1E1C, 0x1E1C},
    {1, 0x1E1E, 0x1E1E}, {1, 0x1E20, 0x1E20}, {1, 0x1E22, 0x1E22}, {1, 0x1E24, 0x1E24},
    {1, 0x1E26, 0x1E26}, {1, 0x1E28, 0x1E28}, {1, 0x1E2A, 0x1E2A}, {1, 0x1E2C, 0x1E2C},
    {1, 0x1E2E, 0x1E2E}, {1, 0x1E30, 0x1E30}, {1, 0x1E32, 0x1E32}, {1, 0x1E34, 0x1E34},
    {1, 0x1E36, 0x1E36}, {1, 0x1E38, 0x1E38}, {1, 0x1E3A, 0x1E3A}, {1, 0x1E3C, 0x1E3C},
    {1, 0x1E3E, 0x1E3E}, {1, 0x1E40, 0x1E40}, {1, 0x1E42, 0x1E42}, {1, 0x1E44, 0x1E44},
    {1, 0x1E46, 0x1E46}, {1, 0x1E48, 0x1E48}, {1, 0x1E4A, 0x1E4A}, {1, 0x1E4C, 0x1E4C},
    {1, 0x1E4E, 0x1E4E}, {1, 0x1E50, 0x1E50}, {1, 0x1E52, 0x1E52}, {1, 0x1E54, 0x1E54},
    {1, 0x1E56, 0x1E56}, {1, 0x1E58, 0x1E58}, {1, 0x1E5A, 0x1E5A}, {1, 0x1E5C, 0x1E5C},
    {1, 0x1E5E, 0x1E5E}, {1, 0x1E60, 0x1E60}, {1, 0x1E62, 0x1E62}, {1, 0x1E64, 0x1E64},
    {1, 0x1E66, 0x1E66}, {1, 0x1E68, 0x1E68}, {1, 0x1E6A, 0x1E6A}, {1, 0x1E6C, 0x1E6C},
    {1, 0x1E6E, 0x1E6E}, {1, 0x1E70, 0x1E70}, {1, 0x1E72, 0x1E72}, {1, 0x1E74, 0x1E74},
    {1, 0x1E76, 0x1E76}, {1, 0x1E78, 0x1E78}, {1, 0x1E7A, 0x1E7A}, {1, 0x1E7C, 0x1E7C},
    {1, 0x1E7E, 0x1E7E}, {1, 0x1E80, 0x1E80}, {1, 0x1E82, 0x1E82}, {1, 0x1E84, 0x1E84},
    {1, 0x1E86, 0x1E86}, {1, 0x1E88, 0x1E88}, {1, 0x1E8A, 0x1E8A}, {1, 0x1E8C, 0x1E8C},
    {1, 0x1E8E, 0x1E8E}, {1, 0x1E90, 0x1E90}, {1, 0x1E92, 0x1E92}, {1, 0x1E94, 0x1E94},
    {1, 0x1EA0, 0x1EA0}, {1, 0x1EA2, 0x1EA2}, {1, 0x1EA4, 0x1EA4}, {1, 0x1EA6, 0x1EA6},
    {1, 0x1EA8, 0x1EA8}, {1, 0x1EAA, 0x1EAA}, {1, 0x1EAC, 0x1EAC}, {1, 0x1EAE, 0x1EAE},
    {1, 0x1EB0, 0x1EB0}, {1, 0x1EB2, 0x1EB2}, {1, 0x1EB4, 0x1EB4}, {1, 0x1EB6, 0x1EB6},
    {1, 0x1EB8, 0x1EB8}, {1, 0x1EBA, 0x1EBA}, {1, 0x1EBC, 0x1EBC}, {1, 0x1EBE, 0x1EBE},
    {1, 0x1EC0, 0x1EC0}, {1, 0x1EC2, 0x1EC2}, {1, 0x1EC4, 0x1EC4}, {1, 0x1EC6, 0x1EC6},
    {1, 0x1EC8, 0x1EC8}, {1, 0x1ECA, 0x1ECA}, {1, 0x1ECC, 0x1ECC}, {1, 0x1ECE, 0x1ECE},
    {1, 0x1ED0, 0x1ED0}, {1, 0x1ED2, 0x1ED2}, {1, 0x1ED4, 0x1ED4}, {1, 0x1ED6, 0x1ED6},
    {1, 0x1ED8, 0x1ED8}, {1, 0x1EDA, 0x1EDA}, {1, 0x1EDC, 0x1EDC}, {1, 0x1EDE, 0x1EDE},
    {1, 0x1EE0, 0x1EE0}, {1, 0x1EE2, 0x1EE2}, {1, 0x1EE4, 0x1EE4}, {1, 0x1EE6, 0x1EE6},
    {1, 0x1EE8, 0x1EE8}, {1, 0x1EEA, 0x1EEA}, {1, 0x1EEC, 0x1EEC}, {1, 0x1EEE, 0x1EEE},
    {1, 0x1EF0, 0x1EF0}, {1, 0x1EF2, 0x1EF2}, {1, 0x1EF4, 0x1EF4}, {1, 0x1EF6, 0x1EF6},
    {1, 0x1EF8, 0x1EF8}, {-8, 0x1F08, 0x1F0F}, {-8, 0x1F18, 0x1F1D}, {-8, 0x1F28, 0x1F2F},
    {-8, 0x1F38, 0x1F3F}, {-8, 0x1F48, 0x1F4D}, {-8, 0x1F59, 0x1F59}, {-8, 0x1F5B, 0x1F5B},
    {-8, 0x1F5D, 0x1F5D}, {-8, 0x1F5F, 0x1F5F}, {-8, 0x1F68, 0x1F6F}, {-8, 0x1FB8, 0x1FB9},
    {-74, 0x1FBA, 0x1FBB}, {-86, 0x1FC8, 0x1FCB}, {-8, 0x1FD8, 0x1FD9}, {-100, 0x1FDA, 0x1FDB},
    {-8, 0x1FE8, 0x1FE9}, {-112, 0x1FEA, 0x1FEB}, {-7, 0x1FEC, 0x1FEC}, {-128, 0x1FF8, 0x1FF9},
    {-126, 0x1FFA, 0x1FFB}, {16, 0x2160, 0x216F}, {26, 0x24B6, 0x24CF}, {32, 0xFF21, 0xFF3A}
};
// clang-format on

template <size_t N>
constexpr bool IsSortedDisjoint(const NerCharRange (&t)[N]) {
    for (size_t i = 0; i < N; ++i) {
        // A range typed with its ends swapped could never match in FindRow, so it is rejected
        // here.
        if (t[i].first > t[i].last)
            return false;
        // Ranges that merely touch, such as one ending at 0x5A and the next starting at 0x5B, pass
        // this test; only an overlap or a wrong order fails. The check of i + 1 keeps the last
        // range from looking past the table.
        if (i + 1 < N && t[i].last >= t[i + 1].first)
            return false;
    }
    return true;
}

// The same check for case rows. It takes the container type as a whole, because kLowerRows is a
// plain array while the derived kUpperRows is a std::array.
template <class Rows>
constexpr bool RowsSortedDisjoint(const Rows& t) {
    for (size_t i = 0; i < std::size(t); ++i) {
        if (t[i].first > t[i].last)
            return false;
        if (i + 1 < std::size(t) && t[i].last >= t[i + 1].first)
            return false;
    }
    return true;
}

// FindRow gives wrong answers on an unsorted or overlapping table, and MergeRanges relies on
// sorted input too, so both conditions are settled at compile time.
static_assert(IsSortedDisjoint(kSpaceRanges));
static_assert(IsSortedDisjoint(kDigitRanges));
static_assert(IsSortedDisjoint(kAlphaRanges));
static_assert(RowsSortedDisjoint(kLowerRows));
// The exact row counts catch a line lost or added while the tables are edited, which the order
// check alone would let through. A deliberate change to a table must update its count here, and
// perhaps the merged count further down.
static_assert(std::size(kSpaceRanges) == 6 && std::size(kDigitRanges) == 28 &&
              std::size(kAlphaRanges) == 185);
static_assert(std::size(kLowerRows) == 360);

// Walks the union of two sorted, disjoint tables in order of first code unit, joining ranges
// that touch or overlap; emit is called once per merged range.
template <size_t NA, size_t NB, class Emit>
constexpr void MergeRanges(const NerCharRange (&a)[NA], const NerCharRange (&b)[NB], Emit emit) {
    // i and j are the next unread ranges of a and b; first and last hold the merged range still
    // being grown, which counts only while open is true.
    size_t i = 0, j = 0;
    bool open = false;
    int first = 0, last = 0;
    while (i < NA || j < NB) {
        // Takes whichever unread range starts first, a winning a tie. The tests of j == NB and i <
        // NA come before the element reads, so an exhausted table is never indexed.
        const NerCharRange& next = (j == NB || (i < NA && a[i].first <= b[j].first)) ? a[i++] : b[j++];
        // For example, the letters U+0E01-U+0E2E open a range, the digits U+0E01-U+0E4E stretch it
        // to U+0E4E, and the letter ranges U+0E30, U+0E32-U+0E33 and U+0E40-U+0E45 then fall
        // inside it: five ranges come out as one.
        if (open && next.first <= last + 1) {
            // The maximum is needed because the next range may lie wholly inside the open one;
            // taking its end as it stands would shrink the result.
            last = std::max(last, static_cast<int>(next.last));
            continue;
        }
        // A gap was found, so the open range is complete and goes out before the new one replaces
        // it.
        if (open)
            emit(first, last);
        open = true;
        first = next.first;
        last = next.last;
    }
    // The last range has no successor to push it out, so it is emitted here; two empty tables
    // would emit nothing.
    if (open)
        emit(first, last);
}

// The array size in BuildAlnumRanges must be a constant before the array exists, so the merge runs
// once just to count and a second time to fill.
constexpr size_t CountAlnumRanges() {
    size_t n = 0;
    MergeRanges(kAlphaRanges, kDigitRanges, [&n](int, int) { ++n; });
    return n;
}

constexpr auto BuildAlnumRanges() {
    std::array<NerCharRange, CountAlnumRanges()> out{};
    size_t n = 0;
    // Both passes must merge the same two tables in the same way, or the output would be overrun
    // or left with zeroed rows at its end. The ranges arrive in ascending order, so the result
    // needs no sort.
    MergeRanges(kAlphaRanges, kDigitRanges, [&](int first, int last) {
        out[n++] = {static_cast<char16_t>(first), static_cast<char16_t>(last)};
    });
    return out;
}

constexpr auto kAlnumRanges = BuildAlnumRanges();
// The 185 letter ranges and 28 digit ranges make 213, and seven of them are absorbed by a
// neighbour, which leaves 206.
static_assert(kAlnumRanges.size() == 206);

// The upper table maps every lower-case image back: row (d, f, l) becomes (-d, f + d, l + d).
constexpr auto BuildUpperRows() {
    std::array<NerCaseRow, std::size(kLowerRows)> out{};
    // Row (32, 0x0041, 0x005A) becomes (-32, 0x0061, 0x007A), and row (-121, 0x0178, 0x0178)
    // becomes (121, 0x00FF, 0x00FF).
    for (size_t i = 0; i < out.size(); ++i) {
        const NerCaseRow& r = kLowerRows[i];
        out[i] = {static_cast<int16_t>(-r.delta), static_cast<char16_t>(r.first + r.delta),
                  static_cast<char16_t>(r.last + r.delta)};
    }
    // The images do not come out in order, since the deltas differ in size and sign: U+0178 maps
    // down to U+00FF although its row follows those for U+0100-U+0176. Without the sort the binary
    // search in FindRow would miss rows.
    std::sort(out.begin(), out.end(),
              [](const NerCaseRow& x, const NerCaseRow& y) { return x.first < y.first; });
    return out;
}

constexpr auto kUpperRows = BuildUpperRows();

// The inverse is only a table if the images of the lower rows do not overlap.
static_assert(RowsSortedDisjoint(kUpperRows));

// Binary search over the half-open index range [low, high); returns the row whose first-last span
// holds c, or null when c falls in a gap or the table is empty. It works for class ranges and case
// rows alike, as it touches only first and last. The rows must be sorted and disjoint.
template <class Range>
constexpr const Range* FindRow(const Range* rows, size_t count, char16_t c) {
    size_t low = 0, high = count;
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (c < rows[middle].first)
            high = middle;
        else if (c <= rows[middle].last)
            return &rows[middle];
        else
            low = middle + 1;
    }
    return nullptr;
}

template <class Rows>
constexpr bool InTable(const Rows& rows, char16_t c) {
    return FindRow(std::data(rows), std::size(rows), c) != nullptr;
}

// A unit without a row maps to itself. For example, U+0130 has no row in kLowerRows and stays as
// it is, and so does U+01C5, which lies between U+01C4 and its lower-case image U+01C6.
template <class Rows>
constexpr char16_t MapCase(const Rows& rows, char16_t c) {
    const NerCaseRow* row = FindRow(std::data(rows), std::size(rows), c);
    return row ? static_cast<char16_t>(c + row->delta) : c;
}

// Latin-1 answers without a search: one bit per class for U+0000-U+00FF, taken from the same
// tables.
enum : uint8_t { kSpaceBit = 1, kDigitBit = 2, kAlphaBit = 4, kAlnumBit = 8 };

// Filled from the range tables themselves, so the short path and the search cannot disagree. '0'
// gets digit and alnum (2 + 8 = 10), 'A' gets alpha and alnum (4 + 8 = 12), and U+00A0 gets only
// the space bit.
constexpr auto BuildLatin1Classes() {
    std::array<uint8_t, 256> out{};
    for (int c = 0; c < 256; ++c) {
        char16_t u = static_cast<char16_t>(c);
        out[c] = static_cast<uint8_t>(
            (InTable(kSpaceRanges, u) ? kSpaceBit : 0) | (InTable(kDigitRanges, u) ? kDigitBit : 0) |
            (InTable(kAlphaRanges, u) ? kAlphaBit : 0) | (InTable(kAlnumRanges, u) ? kAlnumBit : 0));
    }
    return out;
}

// Computed at compile time, so it is ready before any static constructor runs and can be read from
// several threads without a lock.
constexpr auto kLatin1Classes = BuildLatin1Classes();

} // namespace

// The space class reaches beyond ASCII blanks: U+00A0, U+2000-U+200B, U+3000 and U+FEFF count as
// well. ParseInteger skips leading text by this test.
bool NerIsSpace(char16_t c) {
    return c < 0x100 ? (kLatin1Classes[c] & kSpaceBit) != 0 : InTable(kSpaceRanges, c);
}

// A true answer does not mean that the unit has a decimal value: U+00B0 and Thai letters pass as
// well. Code that needs a number from the unit must use something narrower, as DigitValue does for
// parsing.
bool NerIsDigit(char16_t c) {
    return c < 0x100 ? (kLatin1Classes[c] & kDigitBit) != 0 : InTable(kDigitRanges, c);
}

bool NerIsAlpha(char16_t c) {
    return c < 0x100 ? (kLatin1Classes[c] & kAlphaBit) != 0 : InTable(kAlphaRanges, c);
}

// True exactly when NerIsAlpha or NerIsDigit is true, because the table behind it is the union of
// theirs.
bool NerIsAlnum(char16_t c) {
    return c < 0x100 ? (kLatin1Classes[c] & kAlnumBit) != 0 : InTable(kAlnumRanges, c);
}

// Folds one code unit to one code unit by fixed tables, without regard to the locale. The
// case-blind comparisons below rest on it, so a change to its table changes which texts they call
// equal.
char16_t NerCharLower(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    // U+00C0 is the first row of the table after A-Z, so smaller units can skip the search.
    if (c < 0xC0)
        return c;
    return MapCase(kLowerRows, c);
}

char16_t NerCharUpper(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    // The smallest image outside ASCII is U+00C0 + 32 = U+00E0, so nothing below that has an
    // upper-case row. A new row in kLowerRows with a smaller image would have to lower this limit
    // too.
    if (c < 0xE0)
        return c;
    return MapCase(kUpperRows, c);
}

// This view and the five that follow point straight at the constant tables: nothing is copied, the
// spans stay valid for the whole run, and their rows are sorted by first and disjoint.
std::span<const NerCharRange> NerSpaceRanges() {
    return kSpaceRanges;
}

std::span<const NerCharRange> NerDigitRanges() {
    return kDigitRanges;
}

std::span<const NerCharRange> NerAlphaRanges() {
    return kAlphaRanges;
}

std::span<const NerCharRange> NerAlnumRanges() {
    return kAlnumRanges;
}

std::span<const NerCaseRow> NerLowerCaseRows() {
    return kLowerRows;
}

// Sorted by the lower-case unit, so row n here is in general not the inverse of row n in
// NerLowerCaseRows.
std::span<const NerCaseRow> NerUpperCaseRows() {
    return kUpperRows;
}

namespace {

// The code unit's value as the tables see it: bytes are U+0000-U+00FF.
constexpr int UnitValue(char16_t c) {
    return c;
}

// Plain char is signed on many platforms; without the cast, bytes 0x80-0xFF would turn negative
// and sort before ASCII.
constexpr int UnitValue(char c) {
    return static_cast<unsigned char>(c);
}

inline int FoldedValue(char16_t c) {
    return NerCharLower(c);
}

// The byte is widened through unsigned char first. A direct cast of a negative char would give
// U+FFE9 for "\xE9" instead of U+00E9, and the fold would look up the wrong unit.
inline int FoldedValue(char c) {
    return NerCharLower(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

// Lets the comparisons and the bounded copy treat null as the empty text, so null and "" compare
// equal and null sorts before any text that is not empty.
template <class T>
const T* OrEmpty(const T* s) {
    static constexpr T kEmpty[1] = {};
    return s ? s : kEmpty;
}

// Returns the difference of the first unequal units, not just -1, 0 or 1, so callers should test
// only the sign. A shorter text sorts before a longer one that starts with it, as its terminator 0
// is the smaller value: "ab" against "abc" gives 0 - 99 = -99.
template <class T>
int Compare(const T* a, const T* b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;; ++a, ++b) {
        if (*a != *b)
            return UnitValue(*a) - UnitValue(*b);
        // The units are equal at this point, so a terminator in a is one in b as well, and neither
        // text is read past its end.
        if (*a == 0)
            return 0;
    }
}

template <class T>
int CompareIgnore(const T* a, const T* b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;; ++a, ++b) {
        // Both sides are folded to lower case before the subtraction, which also settles the
        // order: '_' (95) sorts before 'A', taken as 'a' (97), although the plain comparison puts
        // it after.
        int fa = FoldedValue(*a), fb = FoldedValue(*b);
        if (fa != fb)
            return fa - fb;
        // No nonzero unit folds to 0, so equal folded values with a terminator in a mean that both
        // texts have ended.
        if (*a == 0)
            return 0;
    }
}

// Compares at most n units and stops early at a shared terminator; n = 0 makes any two texts
// equal. The value function affects only the sign of an unequal result, since equality is tested
// on the raw units.
template <class T, class Value>
int CompareN(const T* a, const T* b, size_t n, Value value) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return value(a[i]) - value(b[i]);
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

// The bounded form of CompareIgnore: "ABCx" and "abcy" are equal for n = 3 and differ for n = 4.
template <class T>
int CompareIgnoreN(const T* a, const T* b, size_t n) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (size_t i = 0; i < n; ++i) {
        int fa = FoldedValue(a[i]), fb = FoldedValue(b[i]);
        if (fa != fb)
            return fa - fb;
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

template <class T>
const T* FindCharIn(const T* s, T c) {
    if (!s)
        return nullptr;
    for (;; ++s) {
        // The match is tested before the end of the text, so a search for 0 returns the position
        // of the terminator rather than null.
        if (*s == c)
            return s;
        if (*s == 0)
            return nullptr;
    }
}

template <class T>
const T* FindCharReverseIn(const T* s, T c) {
    if (!s)
        return nullptr;
    // One forward pass that keeps the latest match, which avoids measuring the text first. The
    // terminator is outside the loop, so a search for 0 returns null here, unlike FindCharIn.
    const T* found = nullptr;
    for (; *s; ++s) {
        if (*s == c)
            found = s;
    }
    return found;
}

// Membership in a set text; the set's terminator is no member.
template <class T>
bool InSet(const T* set, T c) {
    // A null set has no members, and the terminator never counts as one, so callers need no check
    // of their own.
    if (!set || c == 0)
        return false;
    for (; *set; ++set) {
        if (*set == c)
            return true;
    }
    return false;
}

// Returns the first unit of s that occurs anywhere in set, or null if there is none; a null or
// empty set matches nothing.
template <class T>
const T* FindOneOfIn(const T* s, const T* set) {
    if (!s)
        return nullptr;
    for (; *s; ++s) {
        if (InSet(set, *s))
            return s;
    }
    return nullptr;
}

// Length of the leading run whose membership in set equals inSet. With set ",", the text "abc,d"
// gives 3 for false and ",,a" gives 2 for true. A null or empty set gives the full length for
// false and 0 for true.
template <class T>
int Span(const T* s, const T* set, bool inSet) {
    if (!s)
        return 0;
    int n = 0;
    // The test of s[n] has to come first: the terminator is never in the set, so with inSet false
    // the run would otherwise carry on past the end of the text.
    while (s[n] && InSet(set, s[n]) == inSet)
        ++n;
    return n;
}

template <class T>
const T* FindStringIn(const T* s, const T* pattern) {
    if (!s)
        return nullptr;
    // An empty or null pattern is found at the very start, even in an empty text; only a null text
    // gives null.
    if (!pattern || *pattern == 0)
        return s;
    for (; *s; ++s) {
        size_t i = 0;
        // The pattern unit is nonzero here, so the terminator of s always ends the match and s is
        // not read beyond it. After a partial match the search restarts one unit further on: "aab"
        // in "aaab" fails at offset 0 and is found at offset 1.
        while (pattern[i] && s[i] == pattern[i])
            ++i;
        if (pattern[i] == 0)
            return s;
    }
    return nullptr;
}

// Copies at most count units and always terminates the result when there is room for anything.
// With capacity 4 and count 10, "hello" becomes "hel"; with count 2 it becomes "he". The text is
// cut without notice, so a caller that must know has to compare lengths itself.
template <class T>
T* CopyBoundedTo(T* dst, size_t capacity, const T* src, size_t count) {
    // Without room for even a terminator, nothing is written.
    if (!dst || capacity == 0)
        return dst;
    src = OrEmpty(src);
    // One unit is held back for the terminator; the zero capacity ruled out above would make this
    // subtraction wrap to a huge value.
    size_t limit = std::min(capacity - 1, count);
    size_t i = 0;
    for (; i < limit; ++i) {
        dst[i] = src[i];
        // The terminator has just been copied, so the text is complete. The rest of dst is left as
        // it was, not filled with zeros. src is read only up to its terminator or the limit,
        // whichever comes first.
        if (src[i] == 0)
            return dst;
    }
    dst[i] = 0;
    return dst;
}

// Counts code units, not characters: a surrogate pair adds 2 to a wide text. Null has length 0.
template <class T>
int LengthOf(const T* s) {
    if (!s)
        return 0;
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

} // namespace

// Wide traits.

int ChTraitsSingle<char16_t>::StringCompare(const char16_t* a, const char16_t* b) {
    return Compare(a, b);
}

int ChTraitsSingle<char16_t>::StringCompareIgnore(const char16_t* a, const char16_t* b) {
    return CompareIgnore(a, b);
}

int ChTraitsSingle<char16_t>::StringCompareN(const char16_t* a, const char16_t* b, size_t n) {
    // The unit's plain value is used, so the wide bounded and unbounded comparisons order texts
    // alike.
    return CompareN(a, b, n, [](char16_t c) { return static_cast<int>(c); });
}

int ChTraitsSingle<char16_t>::StringCompareIgnoreN(const char16_t* a, const char16_t* b, size_t n) {
    return CompareIgnoreN(a, b, n);
}

const char16_t* ChTraitsSingle<char16_t>::FindChar(const char16_t* s, char16_t c) {
    return FindCharIn(s, c);
}

const char16_t* ChTraitsSingle<char16_t>::FindCharReverse(const char16_t* s, char16_t c) {
    return FindCharReverseIn(s, c);
}

const char16_t* ChTraitsSingle<char16_t>::FindOneOf(const char16_t* s, const char16_t* set) {
    return FindOneOfIn(s, set);
}

int ChTraitsSingle<char16_t>::SpanExcluding(const char16_t* s, const char16_t* set) {
    return Span(s, set, false);
}

int ChTraitsSingle<char16_t>::SpanIncluding(const char16_t* s, const char16_t* set) {
    return Span(s, set, true);
}

const char16_t* ChTraitsSingle<char16_t>::FindString(const char16_t* s, const char16_t* pattern) {
    return FindStringIn(s, pattern);
}

char16_t* ChTraitsSingle<char16_t>::CopyBounded(char16_t* dst, size_t capacity, const char16_t* src,
                                                size_t count) {
    return CopyBoundedTo(dst, capacity, src, count);
}

int ChTraitsSingle<char16_t>::GetLength(const char16_t* s) {
    return LengthOf(s);
}

// Narrow traits. The folding comparisons take each byte's value as the code unit
// U+0000-U+00FF and fold it with NerCharLower, so "\xC9" and "\xE9" compare equal.

int ChTraitsSingle<char>::StringCompare(const char* a, const char* b) {
    return Compare(a, b);
}

int ChTraitsSingle<char>::StringCompareIgnore(const char* a, const char* b) {
    return CompareIgnore(a, b);
}

// The bounded ordinal comparison of bytes orders them as signed values, unlike the unbounded
// one; code that sorts with it relies on 0x80-0xFF coming first.
int ChTraitsSingle<char>::StringCompareN(const char* a, const char* b, size_t n) {
    return CompareN(a, b, n, [](char c) { return static_cast<int>(static_cast<signed char>(c)); });
}

int ChTraitsSingle<char>::StringCompareIgnoreN(const char* a, const char* b, size_t n) {
    return CompareIgnoreN(a, b, n);
}

const char* ChTraitsSingle<char>::FindChar(const char* s, char c) {
    return FindCharIn(s, c);
}

const char* ChTraitsSingle<char>::FindCharReverse(const char* s, char c) {
    return FindCharReverseIn(s, c);
}

const char* ChTraitsSingle<char>::FindOneOf(const char* s, const char* set) {
    return FindOneOfIn(s, set);
}

int ChTraitsSingle<char>::SpanExcluding(const char* s, const char* set) {
    return Span(s, set, false);
}

int ChTraitsSingle<char>::SpanIncluding(const char* s, const char* set) {
    return Span(s, set, true);
}

const char* ChTraitsSingle<char>::FindString(const char* s, const char* pattern) {
    return FindStringIn(s, pattern);
}

char* ChTraitsSingle<char>::CopyBounded(char* dst, size_t capacity, const char* src, size_t count) {
    return CopyBoundedTo(dst, capacity, src, count);
}

int ChTraitsSingle<char>::GetLength(const char* s) {
    return LengthOf(s);
}

// Number functions.

namespace {

// Value of an ASCII digit or letter in radixes up to 36, so 'z' gives 35. Other units, full-width
// digits included, give 99, which is beyond any radix and therefore ends the number in
// ParseInteger.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

template <class I>
I ParseInteger(const char16_t* text, const char16_t** end, int radix) {
    // This path leaves *end unwritten, so a caller passing a radix it has not checked must not
    // read end afterwards.
    if (radix != 0 && (radix < 2 || radix > 36)) {
        errno = EINVAL;
        return 0;
    }
    if (!text) {
        if (end)
            *end = text;
        return 0;
    }
    const char16_t* p = text;
    while (NerIsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    // p[1] is read only after p[0] proved to be '0', so an empty text is not overrun. The sign has
    // already been taken, which makes "-0x1F" come out as -31.
    if ((radix == 0 || radix == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        p += 2;
        radix = 16;
    } else if (radix == 0) {
        // The leading 0 is not skipped, so a lone "0" still counts as a digit read. With radix 0,
        // "010" gives 8 and "10" gives 10.
        radix = *p == u'0' ? 8 : 10;
    }

    // Negative values are gathered downwards so that the lower bound itself is reachable.
    const I bound = negative ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    // These two allow the overflow test before the multiplication, as signed overflow is
    // undefined. For int32_t and radix 10 the upper bound splits into 214748364 and 7, the lower
    // one into -214748364 and 8. The remainder of a negative bound is negative, hence the sign
    // change.
    const I boundDiv = bound / radix;
    const int boundDigit = static_cast<int>(negative ? -(bound % radix) : bound % radix);
    I value = 0;
    bool any = false, saturated = false;
    for (;; ++p) {
        int digit = DigitValue(*p);
        if (digit >= radix)
            break;
        any = true;
        // Once the limit is reached the remaining digits are still consumed, so end points behind
        // the whole number and not into its middle.
        if (saturated)
            continue;
        if (negative) {
            // "-2147483648" reaches -214748364 with digit 8 left; 8 is not greater than 8, so the
            // step is allowed and lands exactly on the lower bound.
            if (value < boundDiv || (value == boundDiv && digit > boundDigit))
                saturated = true;
            else
                value = static_cast<I>(value * radix - digit);
        } else {
            // "2147483648" reaches 214748364 with digit 8 left; 8 is greater than 7, so the result
            // stays at 2147483647 and errno is set.
            if (value > boundDiv || (value == boundDiv && digit > boundDigit))
                saturated = true;
            else
                value = static_cast<I>(value * radix + digit);
        }
        if (saturated) {
            value = bound;
            errno = ERANGE;
        }
    }
    // Without a single digit, end goes back to the very start, before any space or sign. That lets
    // a caller tell "0" from text such as " +x", both of which return 0.
    if (end)
        *end = any ? p : text;
    return value;
}

// Writes value in the given radix with lower-case letters and a leading '-' for negative values in
// every radix, so -255 in radix 16 is "-ff", not a two's complement pattern. The digits are built
// backwards in a scratch buffer, as their number is not known beforehand.
template <class C>
C* IntToText(int32_t value, C* dst, int capacity, int radix) {
    if (!dst || capacity <= 0)
        return dst;
    if (radix == 0)
        radix = 10;
    // An unusable radix gives an empty text, the same answer as a buffer that is too small; errno
    // is not touched.
    if (radix < 2 || radix > 36) {
        dst[0] = 0;
        return dst;
    }
    // Binary needs 32 digits, the sign and the terminator.
    C scratch[34];
    int pos = static_cast<int>(std::size(scratch));
    // pos always indexes the first unit written so far, and the terminator goes in first because
    // filling runs from the end.
    scratch[--pos] = 0;
    auto digitChar = [](int d) { return static_cast<C>(d < 10 ? '0' + d : 'a' + d - 10); };
    if (value < 0) {
        // Dividing the negative value itself keeps the lowest value representable.
        int32_t v = value;
        do {
            // The remainder of a negative number is zero or negative in C++, so its sign is turned
            // for each digit: -255 % 16 is -15, giving 'f'.
            scratch[--pos] = digitChar(-(v % radix));
            v /= radix;
        } while (v != 0);
        scratch[--pos] = static_cast<C>('-');
    } else {
        uint32_t v = static_cast<uint32_t>(value);
        // The body runs at least once, so 0 is written as "0" and not as an empty text.
        do {
            scratch[--pos] = digitChar(static_cast<int>(v % static_cast<uint32_t>(radix)));
            v /= static_cast<uint32_t>(radix);
        } while (v != 0);
    }
    int length = static_cast<int>(std::size(scratch)) - pos; // with the terminator
    // The value 12345 needs 6 units with its terminator, so a capacity of 5 gives an empty text
    // and 6 is just enough.
    if (length > capacity) {
        // Writing only the low digits would be a different number.
        dst[0] = 0;
        return dst;
    }
    std::copy(scratch + pos, scratch + pos + length, dst);
    return dst;
}

} // namespace

// The result is 32 bits wide on every platform, whatever the size of long, so overflow sets in at
// the same values everywhere.
int32_t NerWcsToLong(const char16_t* text, const char16_t** end, int radix) {
    return ParseInteger<int32_t>(text, end, radix);
}

int64_t NerWcsToInt64(const char16_t* text, const char16_t** end, int radix) {
    return ParseInteger<int64_t>(text, end, radix);
}

char* NerIntToStrA(int32_t value, char* dst, int capacity, int radix) {
    return IntToText(value, dst, capacity, radix);
}

char16_t* NerIntToStrW(int32_t value, char16_t* dst, int capacity, int radix) {
    return IntToText(value, dst, capacity, radix);
}

} // namespace NER
