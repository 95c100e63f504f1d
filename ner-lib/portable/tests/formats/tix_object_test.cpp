#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/formats/ner-tix-object.h"
#include "portable/tests/support/stream_test_util.h"

using namespace NER;
using namespace stream_test;

namespace {

// A record of two known tags, 'a' (an integer) and 'f' (a handler that fails), read through the
// shared loop; what the loop saw and what is left of the stream come back.
struct RecordRead {
    bool ok = false;
    std::vector<char> tags;
    int32_t a = 0;
    std::string rest;
    std::string errText;
};

RecordRead ReadRecord(const std::string& text) {
    Reader r(text);
    RecordRead out;
    out.ok = NerReadTicRecord(*r, r.err, r.errText, [&](char tag) {
        out.tags.push_back(tag);
        if (tag == 'a')
            return NerTixRead(r->GetTicInt32(tag, out.a, r.err, r.errText));
        if (tag == 'f') {
            r.errText = u"the handler refused";
            return NerTixKey::Failed;
        }
        return NerTixKey::Unknown;
    });
    out.errText = T(r.errText);
    BYTE c = 0;
    DWORD e = 0;
    CStringW t;
    while (r->GetChar(c, e, t))
        out.rest += static_cast<char>(c);
    return out;
}

} // namespace

TEST(TicRecordLoop, KnownTagsReadUnknownOnesSkippedWholeAndTheRecordEndsAtItsBracket) {
    // A later writer's nested record and string under unknown tags, then a known one, and bytes
    // after the record that are the caller's.
    const RecordRead got = ReadRecord("[z[q=1|]s:3:]]]|a=42|]after");
    ASSERT_TRUE(got.ok) << got.errText;
    EXPECT_EQ(got.a, 42);
    EXPECT_EQ(got.tags, (std::vector<char>{'z', 's', 'a'}));
    EXPECT_EQ(got.rest, "after");
}

TEST(TicRecordLoop, FailuresEndTheRead) {
    struct Case {
        std::string input;
        std::string why;
        std::string errText; // empty: any text
    } cases[] = {
        {"a=1|]", "no opening bracket", ""},
        {"[a=1|", "the data ends before the closing bracket", "Truncated data"},
        {"[a=x|]", "a known tag's value is malformed", ""},
        {"[a=1|f=2|a=3|]", "the handler fails", "the handler refused"},
        {"[z", "an unknown tag without its value", ""},
    };
    for (const Case& c : cases) {
        const RecordRead got = ReadRecord(c.input);
        EXPECT_FALSE(got.ok) << c.why;
        if (!c.errText.empty()) {
            EXPECT_EQ(got.errText, c.errText) << c.why;
        }
    }
    // Members read before the failure keep their values; nothing after it is read.
    const RecordRead partial = ReadRecord("[a=7|f=0|a=9|]");
    EXPECT_EQ(partial.a, 7);
    EXPECT_EQ(partial.tags, (std::vector<char>{'a', 'f'}));
}

TEST(TicListLoop, ItemsUpToTheClosingBracketLineFeedsBeforeThemPassedOver) {
    struct Case {
        std::string input;
        char open, close;
        bool ok;
        std::vector<std::string> items;
    } cases[] = {
        {"<:1:a|:2:bc|>", '<', '>', true, {"a", "bc"}},
        {"(\n:1:a|\n:1:b|)", '(', ')', true, {"a", "b"}},
        {"()", '(', ')', true, {}},
        {"(\n)", '(', ')', true, {}},
        {"<:1:a|", '<', '>', false, {"a"}},  // the data ends inside the list
        {"(:1:a|>", '(', ')', false, {"a"}}, // the other list's bracket is no end
        {"<:1:a|)", '(', ')', false, {}},    // the wrong opener
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        std::vector<std::string> items;
        const bool ok = NerReadTicList(*r, c.open, c.close, r.err, r.errText, [&] {
            CStringA item;
            if (!r->GetTicStringA('l', item, r.err, r.errText))
                return false;
            items.push_back(A(item));
            return true;
        });
        EXPECT_EQ(ok, c.ok) << c.input << ": " << T(r.errText);
        EXPECT_EQ(items, c.items) << c.input;
    }
}
