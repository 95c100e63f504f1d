#include <gtest/gtest.h>

#include <string>

#include "portable/system/ner-logescape.h"
#include "portable/system/ner-textconv.h"

namespace {

std::string A(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

CStringA Bytes(const std::string& s) {
    return CStringA(s.data(), static_cast<int>(s.size()));
}

// Both forms of a peer's bytes made printable: a run of plain bytes, the escapes of tab and CR,
// every other byte (a control, DEL's neighbours, the halves of a UTF-8 letter, NUL) as its
// number, line feeds kept, and the cut past 42000 bytes.
TEST(LogEscape, BytesBecomePrintableTheSameInBothForms) {
    struct Case {
        std::string in;
        std::string out;
    } const cases[] = {
        {"", ""},
        {"plain text 0-9 ~", "plain text 0-9 ~"},
        {"a\tb\rc\nd", "a\\tb\\rc\nd"},
        {std::string("x\0y", 3), "x&#0;y"},
        {"\x01\x1f\x7f\x80", "&#1;&#31;\x7f&#128;"},
        {"caf\xc3\xa9!", "caf&#195;&#169;!"},
        {"\n\n", "\n\n"},
        {std::string(42000, 'z') + "tail", std::string(42000, 'z') + "..."},
        {std::string(41999, 'z') + "\t", std::string(41999, 'z') + "\\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 40));
        EXPECT_EQ(A(NerEscapeForLogAsciiA(Bytes(c.in))), c.out);
        EXPECT_EQ(A(NER::NerWideToUtf8(NerEscapeForLogA(Bytes(c.in)))), c.out);
    }
}

} // namespace
