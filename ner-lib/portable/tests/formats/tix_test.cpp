#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/stream_test_util.h"

using namespace NER;
using namespace stream_test;

namespace {

// Every token of a text: quoted ones in double quotes, unquoted ones as they are; a failure
// ends the list with "ERR", its kind and its text.
std::vector<std::string> Tokens(const std::string& text) {
    Reader r(text);
    std::vector<std::string> out;
    for (;;) {
        CStringA token;
        bool quoted = false;
        if (!r->GetTixToken(token, quoted, r.err, r.errText)) {
            if (r.err != 19)
                out.push_back("ERR " + std::to_string(r.err) + " " + T(r.errText));
            return out;
        }
        out.push_back(quoted ? "\"" + A(token) + "\"" : A(token));
    }
}

CNerList<CStringW> List(std::initializer_list<const char16_t*> items) {
    CNerList<CStringW> list;
    for (const char16_t* s : items)
        list.AddTail(CStringW(s));
    return list;
}

using WriteFn = std::function<bool(CNerStream&, DWORD&, CStringW&)>;

std::string Written(const WriteFn& write) {
    Writer w;
    EXPECT_TRUE(write(*w.stream, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

} // namespace

TEST(Tix, Tokenizer) {
    using V = std::vector<std::string>;
    struct Case {
        std::string input;
        V tokens;
    } cases[] = {
        {"  Key = 5\r\n# a comment \"x\n\tTab \"q\"", {"Key", "=", "5", "\tTab", "\"q\""}},
        {"Key=5", {"Key=5"}},
        {"a#b #c\nd", {"a#b", "d"}},
        {"x\r\ry z", {"xy", "z"}},
        {"\"a\\\"b\\\\c\\n\\9;\\300;\\\nz\"", {"\"a\"b\\c\n\t,\nz\""}},
        {"\"\"", {"\"\""}},
        {"\"abc\ndef\"", {"ERR 6 string terminated by newline: abc"}},
        {"\"ab\\x\"", {"ERR 6 bad seq after backslash: ab"}},
        {"\"ab\\12x;\"", {"ERR 6 bad num seq after backslash: ab"}},
        {"\"abc", {"ERR 6 end of string"}},
        {"a ", {"a"}},
        {"   # only a comment\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.input), c.tokens) << c.input;
}

TEST(Tix, TokenLimits) {
    EXPECT_EQ(Tokens("\"" + std::string(4094, 'q') + "\""),
              std::vector<std::string>{"\"" + std::string(4094, 'q') + "\""});
    EXPECT_EQ(Tokens("\"" + std::string(4095, 'q') + "\""),
              std::vector<std::string>{"ERR 6 string too long: " + std::string(4095, 'q')});
    EXPECT_EQ(Tokens(std::string(128, 'k') + " x"), (std::vector<std::string>{std::string(128, 'k'), "x"}));
    EXPECT_EQ(Tokens(std::string(129, 'k')),
              std::vector<std::string>{"ERR 6 token too long: " + std::string(128, 'k')});
}

// Between tokens the end of the data fails with the stream's kind; at the end of an unquoted
// token it ends the token.
TEST(Tix, EndOfDataBetweenAndAfterTokens) {
    Reader r("last");
    CStringA token;
    bool quoted;
    ASSERT_TRUE(r->GetTixToken(token, quoted, r.err, r.errText));
    EXPECT_EQ(A(token), "last");
    EXPECT_FALSE(r->GetTixToken(token, quoted, r.err, r.errText));
    EXPECT_EQ(r.err, 19u);

    const char* base = std::getenv("TMPDIR");
    const std::string path =
        std::string(base && *base ? base : "/tmp") + "/kr-tix-eof-" + std::to_string(::getpid());
    {
        std::ofstream out(path, std::ios::binary);
        out << "a = b";
    }
    CNerFileStream f(NerUtf8ToWide(path.c_str()));
    DWORD err = 0;
    CStringW errText;
    ASSERT_TRUE(f.Open(true, err, errText));
    for (const char* expected : {"a", "=", "b"}) {
        ASSERT_TRUE(f.GetTixToken(token, quoted, err, errText)) << T(errText);
        EXPECT_EQ(A(token), expected);
    }
    EXPECT_FALSE(f.GetTixToken(token, quoted, err, errText));
    EXPECT_EQ(err, 19u);
    f.Close(err, errText);
    std::filesystem::remove(path);
}

TEST(Tix, BoolReader) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"= Yes", "true"},
        {"= T", "true"},
        {"= No", "false"},
        {"= F", "false"},
        {"= yes", "ERR Name Flag = Bool: bad value yes"},
        {"= \"Yes\"", "ERR string where bool expected: Yes"},
        {"Yes", "ERR expecting '=', getting: Yes"},
        {"\"=\" Yes", "ERR expecting '=', getting: ="},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        bool v = false;
        if (r->GetTixBool("Flag", v, r.err, r.errText)) {
            EXPECT_EQ(v ? "true" : "false", c.expected) << c.input;
        } else {
            EXPECT_EQ("ERR " + T(r.errText), c.expected) << c.input;
            EXPECT_EQ(r.err, 6u) << c.input;
        }
    }
}

TEST(Tix, NumberReaders) {
    enum Kind { Int32, Int64, Octal };
    struct Case {
        Kind kind;
        std::string input;
        std::string expected;
    } cases[] = {
        {Int32, "= -12", "-12"},
        {Int32, "= +12", "ERR bad Tix Int32 number: +12"},
        {Int32, "= -", "0"},
        {Int32, "= 2147483647", "2147483647"},
        {Int32, "= -2147483648", "-2147483648"},
        {Int32, "= 2147483648", "ERR bad Tix Int32 number: 2147483648"},
        {Int32, "= 4294967296", "ERR bad Tix Int32 number: 4294967296"},
        {Int32, "= 1-2", "ERR bad Tix Int32 number: 1-2"},
        {Int32, "= \"5\"", "ERR string where number expected: 5"},
        {Int32, "5", "ERR expecting '=', getting: 5"},
        {Int64, "= -9223372036854775808", "-9223372036854775808"},
        {Int64, "= 9223372036854775807", "9223372036854775807"},
        {Int64, "= 9223372036854775808", "ERR bad Tix Int64 number: 9223372036854775808"},
        {Int64, "= 18446744073709551616", "ERR bad Tix Int64 number: 18446744073709551616"},
        {Octal, "= 0755", "493"},
        {Octal, "= 00", "0"},
        {Octal, "= 37777777777", "4294967295"},
        {Octal, "= 40000000000", "ERR bad Tix UInt32 octal number: 40000000000"},
        {Octal, "= 0789", "ERR bad Tix UInt32 octal number: 0789"},
        {Octal, "= -1", "ERR bad Tix UInt32 octal number: -1"},
        {Octal, "= \"7\"", "ERR string where number expected: 7"},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        bool ok = false;
        std::string value;
        if (c.kind == Int32) {
            int32_t v = 1;
            ok = r->GetTixInt32(v, r.err, r.errText);
            value = std::to_string(v);
        } else if (c.kind == Int64) {
            int64_t v = 1;
            ok = r->GetTixInt64(v, r.err, r.errText);
            value = std::to_string(v);
        } else {
            uint32_t v = 1;
            ok = r->GetTixUInt32Octal(v, r.err, r.errText);
            value = std::to_string(v);
        }
        if (ok) {
            EXPECT_EQ(value, c.expected) << c.input;
        } else {
            EXPECT_EQ("ERR " + T(r.errText), c.expected) << c.input;
            EXPECT_EQ(r.err, 6u) << c.input;
        }
    }
}

TEST(Tix, StringReaders) {
    Reader r("= \"abc\" \"def\" = \"\\195;\\169;\" \"\\255;\" = abc");
    CStringA a;
    ASSERT_TRUE(r->GetTixStringA(a, r.err, r.errText));
    EXPECT_EQ(A(a), "abc");
    ASSERT_TRUE(r->GetTixStringA(a, r.err, r.errText));
    EXPECT_EQ(A(a), "def");
    CStringW w;
    ASSERT_TRUE(r->GetTixStringW(w, r.err, r.errText));
    EXPECT_EQ(w, CStringW(u"\u00E9"));
    EXPECT_FALSE(r->GetTixStringW(w, r.err, r.errText));
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText).rfind("bad UTF-8 sequence", 0), 0u) << T(r.errText);
    EXPECT_FALSE(r->GetTixStringA(a, r.err, r.errText));
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText), "got non-string token where string expected: abc");
}

TEST(Tix, StringListReader) {
    CNerList<CStringW> list = List({u"old"});
    Reader r("= (\n  \"a\"\n  \"\\195;\\169;\"\n) Next");
    ASSERT_TRUE(r->GetTixStringList(list, r.err, r.errText)) << T(r.errText);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetHead(), CStringW(u"a"));
    EXPECT_EQ(list.GetTail(), CStringW(u"\u00E9"));

    struct Case {
        std::string input;
        std::string text;
    } cases[] = {
        {"= \"(\" )", "Bad start of string list, expecting '(': ("},
        {"= ( \"a\" x )", "expecting string in strlist, getting: x"},
        {"( \"a\" )", "expecting '=', getting: ("},
    };
    for (const Case& c : cases) {
        Reader bad(c.input);
        CNerList<CStringW> l = List({u"old"});
        EXPECT_FALSE(bad->GetTixStringList(l, bad.err, bad.errText));
        EXPECT_EQ(bad.err, 6u);
        EXPECT_EQ(T(bad.errText), c.text) << c.input;
    }
}

TEST(Tix, ObjectPrefix) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"<Connect>", "ok"},
        {"= <Connect>", "ok"},
        {"<Other>", "ERR Bad object prefix '<Other>', '<Connect>' expected"},
        {"\"<Connect>\"", "ERR Bad object prefix '<Connect>', '<Connect>' expected"},
        {"= = <Connect>", "ERR Bad object prefix '=', '<Connect>' expected"},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        if (r->GetTixObjectPrefix("Connect", r.err, r.errText)) {
            EXPECT_EQ("ok", c.expected) << c.input;
        } else {
            EXPECT_EQ("ERR " + T(r.errText), c.expected) << c.input;
            EXPECT_EQ(r.err, 6u);
        }
    }
}

TEST(Tix, SkipperPassesUnknownKeys) {
    struct Case {
        std::string value; // what follows "Unknown"
        std::string nextKey;
    } cases[] = {
        {"= <Other>\n  A = 1\n  <Inner>\n    B = \"</Other>\"\n  </Inner>\n</Other>\n", "Known"},
        {"= \"<Other> is only a string\"\n", "Known"},
        {"= 5\n", "Known"},
        {"= Yes\n", "Known"},
        // A nested record of the same name ends the skip early.
        {"= <R>\n <R>\n X = 1\n </R>\n </R>\n", "</R>"},
        // The elements of a string list are left for the caller.
        {"= (\n  \"a\"\n) ", "\"a\""},
    };
    for (const Case& c : cases) {
        Reader r("Unknown " + c.value + "Known = 1");
        CStringA key;
        bool quoted;
        ASSERT_TRUE(r->GetTixToken(key, quoted, r.err, r.errText));
        ASSERT_TRUE(r->SkipTixValue(key, r.err, r.errText)) << c.value << ": " << T(r.errText);
        ASSERT_TRUE(r->GetTixToken(key, quoted, r.err, r.errText));
        EXPECT_EQ(quoted ? "\"" + A(key) + "\"" : A(key), c.nextKey) << c.value;
    }
    Reader r("Key 5");
    CStringA key;
    bool quoted;
    ASSERT_TRUE(r->GetTixToken(key, quoted, r.err, r.errText));
    EXPECT_FALSE(r->SkipTixValue(key, r.err, r.errText));
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText), "expected '=' when skipping, got 5");
}

TEST(Tix, SkipperStopsAt256Levels) {
    auto nested = [](int depth) {
        std::string s = "= <A>\n";
        for (int i = 1; i < depth; ++i)
            s += "<B" + std::to_string(i) + ">\n";
        for (int i = depth - 1; i >= 1; --i)
            s += "</B" + std::to_string(i) + ">\n";
        return s + "</A>\nNext";
    };
    Reader ok(nested(256));
    ASSERT_TRUE(ok->SkipTixValue("K", ok.err, ok.errText)) << T(ok.errText);
    CStringA token;
    bool quoted;
    ASSERT_TRUE(ok->GetTixToken(token, quoted, ok.err, ok.errText));
    EXPECT_EQ(A(token), "Next");

    Reader deep(nested(257));
    EXPECT_FALSE(deep->SkipTixValue("K", deep.err, deep.errText));
    EXPECT_EQ(deep.err, 6u);
    EXPECT_NE(T(deep.errText).find("nested deeper than 256 levels"), std::string::npos) << T(deep.errText);

    // Siblings that close again do not add up.
    std::string siblings = "= <A>\n";
    for (int i = 0; i < 1000; ++i)
        siblings += "<B>\n</B>\n";
    Reader flat(siblings + "</A>\n");
    EXPECT_TRUE(flat->SkipTixValue("K", flat.err, flat.errText)) << T(flat.errText);
}

TEST(Tix, WritersProduceTheExactBytes) {
    const CNerList<CStringW> masks = List({u"*.tix", u"a\"b"});
    const CNerList<CStringW> none;
    struct Case {
        WriteFn write;
        std::string bytes;
    } cases[] = {
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixBool("ActiveMode", 1, true, e, t); },
         "  ActiveMode = Yes"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixBool("Utf8", 0, false, e, t); },
         "Utf8 = No"},
        {[](CNerStream& s, DWORD& e, CStringW& t) {
             return s.PutTixStringA("Url", 1, CStringA("gdrive://"), e, t);
         },
         "  Url = \"gdrive://\"\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) {
             return s.PutTixStringA(nullptr, 2, CStringA("x"), e, t);
         },
         "    \"x\"\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) {
             return s.PutTixStringA(nullptr, 0, CStringA("a\"b\\c\n"), e, t);
         },
         "\"a\\\"b\\\\c\\n\"\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) {
             return s.PutTixStringA(nullptr, 0, CStringA("\t\x7F\x01 \xFF"), e, t);
         },
         "\"\\9;\x7F\\1; \\255;\"\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) {
             return s.PutTixStringA("Z", 0, CStringA("a\0b", 3), e, t);
         },
         "Z = \"a\"\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) {
             return s.PutTixStringW("Name", 0, CStringW(u"\u00E9"), e, t);
         },
         "Name = \"\\195;\\169;\"\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixInt32("Count", 1, -5, e, t); },
         "  Count = -5\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixInt32(nullptr, 3, -5, e, t); }, "-5 "},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixInt64("Size", 1, INT64_MIN, e, t); },
         "  Size = -9223372036854775808\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixUInt32Octal("Mode", 1, 0755, e, t); },
         "  Mode = 0755\n"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixUInt32Octal(nullptr, 1, 0, e, t); },
         "00 "},
        {[&](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixStringList("Matches", 1, masks, e, t); },
         "Matches = (\n  \"*.tix\"\n  \"a\\\"b\"\n) "},
        {[&](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTixStringList("Empty", 0, none, e, t); },
         "Empty = (\n) "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.write), c.bytes);
}

namespace {

// The records of a Tix file with every value kind, written and read as an owner would.
struct Account {
    CStringW name;
    CStringA url;
    bool active = false;
    int32_t port = 0;
    int64_t quota = 0;
    uint32_t mode = 0;
    CNerList<CStringW> masks;
    bool hasFilter = false;
    int32_t filterLevel = 0;

    bool Put(CNerStream& s, DWORD& e, CStringW& t) const {
        if (!s.PutString("<Account>\n", e, t) || !s.PutTixStringW("Name", 1, name, e, t) ||
            !s.PutTixStringA("Url", 1, url, e, t) || !s.PutTixBool("Active", 1, active, e, t) ||
            !s.PutChar('\n', e, t) || !s.PutTixInt32("Port", 1, port, e, t) ||
            !s.PutTixInt64("Quota", 1, quota, e, t) || !s.PutTixUInt32Octal("Mode", 1, mode, e, t) ||
            !s.PutCharRepeated(' ', 2, e, t) || !s.PutTixStringList("Masks", 2, masks, e, t) ||
            !s.PutChar('\n', e, t))
            return false;
        if (hasFilter &&
            (!s.PutString("  Filter = <Filter>\n", e, t) || !s.PutTixInt32("Level", 2, filterLevel, e, t) ||
             !s.PutString("  </Filter>\n", e, t)))
            return false;
        return s.PutString("</Account>\n", e, t);
    }

    bool Get(CNerStream& s, DWORD& e, CStringW& t) {
        if (!s.GetTixObjectPrefix("Account", e, t))
            return false;
        for (;;) {
            CStringA key;
            bool quoted;
            if (!s.GetTixToken(key, quoted, e, t))
                return false;
            if (quoted)
                return false;
            bool ok;
            if (key == "</Account>")
                return true;
            if (key == "Name")
                ok = s.GetTixStringW(name, e, t);
            else if (key == "Url")
                ok = s.GetTixStringA(url, e, t);
            else if (key == "Active")
                ok = s.GetTixBool(key, active, e, t);
            else if (key == "Port")
                ok = s.GetTixInt32(port, e, t);
            else if (key == "Quota")
                ok = s.GetTixInt64(quota, e, t);
            else if (key == "Mode")
                ok = s.GetTixUInt32Octal(mode, e, t);
            else if (key == "Masks")
                ok = s.GetTixStringList(masks, e, t);
            else if (key == "Filter") {
                hasFilter = true;
                ok = s.GetTixObjectPrefix("Filter", e, t) && s.GetTixToken(key, quoted, e, t) &&
                     key == "Level" && s.GetTixInt32(filterLevel, e, t) && s.GetTixToken(key, quoted, e, t) &&
                     key == "</Filter>";
            } else
                ok = s.SkipTixValue(key, e, t);
            if (!ok)
                return false;
        }
    }

    bool operator==(const Account& o) const {
        return name == o.name && url == o.url && active == o.active && port == o.port && quota == o.quota &&
               mode == o.mode && masks.IsEqual(o.masks) && hasFilter == o.hasFilter &&
               filterLevel == o.filterLevel;
    }
};

} // namespace

TEST(Tix, FileOfSeveralRecordsRoundTrips) {
    std::vector<Account> accounts(3);
    accounts[0].name = u"Gr\u00FC\u00DFe \"quoted\" \\ back\nslash \U0001F600";
    accounts[0].url = "gdrive://user@host/a b";
    accounts[0].active = true;
    accounts[0].port = -2147483647 - 1;
    accounts[0].quota = 9223372036854775807ll;
    accounts[0].mode = 0755;
    accounts[0].masks = List({u"*.tix", u"\u00E9t\u00E9", u""});
    accounts[0].hasFilter = true;
    accounts[0].filterLevel = 3;
    accounts[1].name = u"";
    accounts[1].url = "\t\x01";
    accounts[1].port = 2147483647;
    accounts[1].quota = -1;
    accounts[1].mode = 037777777777u;
    accounts[2].name = u"last";
    accounts[2].masks = List({u"only"});

    const char* base = std::getenv("TMPDIR");
    const std::string path =
        std::string(base && *base ? base : "/tmp") + "/kr-tix-rt-" + std::to_string(::getpid());
    const CStringW wpath = NerUtf8ToWide(path.c_str());
    DWORD err = 0;
    CStringW errText;
    {
        CNerFileStream out(wpath);
        ASSERT_TRUE(out.Open(false, err, errText)) << T(errText);
        ASSERT_TRUE(out.PutString("# accounts\n", err, errText));
        for (const Account& a : accounts)
            ASSERT_TRUE(a.Put(out, err, errText)) << T(errText);
        ASSERT_TRUE(out.Close(err, errText)) << T(errText);
    }
    std::string fileText;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        fileText = ss.str();
    }
    EXPECT_NE(
        fileText.find("<Account>\n  Name = \"Gr\\195;\\188;\\195;\\159;e \\\"quoted\\\" \\\\ back\\nslash "
                      "\\240;\\159;\\152;\\128;\"\n  Url = \"gdrive://user@host/a b\"\n  Active = Yes\n"
                      "  Port = -2147483648\n  Quota = 9223372036854775807\n  Mode = 0755\n"
                      "  Masks = (\n    \"*.tix\"\n"),
        std::string::npos)
        << fileText;

    CNerFileStream in(wpath);
    ASSERT_TRUE(in.Open(true, err, errText));
    std::vector<Account> back(3);
    for (Account& a : back)
        ASSERT_TRUE(a.Get(in, err, errText)) << T(errText);
    for (size_t i = 0; i < accounts.size(); ++i)
        EXPECT_TRUE(back[i] == accounts[i]) << i;
    CStringA token;
    bool quoted;
    EXPECT_FALSE(in.GetTixToken(token, quoted, err, errText));
    EXPECT_EQ(err, 19u);
    EXPECT_GT(in.GetLine(), 20u);
    in.Close(err, errText);

    // What was read writes the same text again.
    Writer again;
    ASSERT_TRUE(again->PutString("# accounts\n", again.err, again.errText));
    for (const Account& a : back)
        ASSERT_TRUE(a.Put(*again.stream, again.err, again.errText));
    EXPECT_EQ(again.Text(), fileText);
    std::filesystem::remove(path);
}
