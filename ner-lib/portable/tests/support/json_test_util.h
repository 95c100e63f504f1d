// Helpers of the JSON tree, reader, writer and path tests: a compact description of a tree for
// table-driven checks, an output that collects the writer's text (and can be told to fail),
// and a parse that keeps its error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "portable/formats/ner-json.h"
#include "portable/tests/support/test_util.h"

namespace jsontest {

// One line per value kind, so that a table can state a whole tree:
//   undefined U, empty slot _, quoted string "x" or 'x' (the text raw), bare word w:true,
//   other bare name b:abc, integer i:5, decimal d:0.5 (17 significant digits), array [a,b],
//   parenthesised list (a,b), object {name:value,...}, new-expression new <type><args>,
//   a value in parentheses P<value>.
inline std::string Describe(CNerJsonValue* v);

inline std::string Narrow(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) {
        const char16_t c = s[i];
        if (c < 128) {
            out += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "<%04X>", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

inline std::string DescribeBody(CNerJsonValue* v) {
    if (v == nullptr)
        return "_";
    switch (v->GetKind()) {
    case NER::kNerJsonUndefined:
        return "U";
    case NER::kNerJsonString: {
        auto* s = static_cast<CNerJsonString*>(v);
        if (s->IsQuoted()) {
            const char q = static_cast<char>(s->GetQuoteChar());
            return q + Narrow(s->GetText()) + q;
        }
        return (s->IsWord(s->GetText()) ? "w:" : "b:") + Narrow(s->GetText());
    }
    case NER::kNerJsonNumber: {
        if (v->IsDouble()) {
            double d = 0;
            v->GetDouble(d);
            char buf[64];
            std::snprintf(buf, sizeof buf, "d:%.17g", d);
            return buf;
        }
        int64_t n = 0;
        v->GetInt64(n);
        return "i:" + std::to_string(n);
    }
    case NER::kNerJsonArray: {
        auto* a = static_cast<CNerJsonArray*>(v);
        CNerJsonValueList* list = nullptr;
        a->GetArray(list);
        std::string out = a->IsParenthesizedList() ? "(" : "[";
        bool first = true;
        for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
            if (!first)
                out += ",";
            first = false;
            out += Describe(list->GetNext(pos));
        }
        return out + (a->IsParenthesizedList() ? ")" : "]");
    }
    case NER::kNerJsonObject: {
        CNerJsonMemberList* members = nullptr;
        v->GetPropList(members);
        std::string out = "{";
        bool first = true;
        for (POSITION pos = members->GetHeadPosition(); pos != nullptr;) {
            CNerJsonMember* m = members->GetNext(pos);
            if (!first)
                out += ",";
            first = false;
            out += Describe(m->GetName()) + ":" + Describe(m->GetValue());
        }
        return out + "}";
    }
    case NER::kNerJsonNew: {
        CNerJsonValueList* args = nullptr;
        v->GetNewArgs(args);
        std::string out = "new " + Describe(v->GetTypeValue()) + "(";
        bool first = true;
        for (POSITION pos = args->GetHeadPosition(); pos != nullptr;) {
            if (!first)
                out += ",";
            first = false;
            out += Describe(args->GetNext(pos));
        }
        return out + ")";
    }
    default:
        return "?";
    }
}

inline std::string Describe(CNerJsonValue* v) {
    if (v != nullptr && v->IsParenthesized())
        return "P" + DescribeBody(v);
    return DescribeBody(v);
}

// The result of one parse.
struct Parsed {
    bool ok = false;
    unsigned err = 0;
    CStringW errText;
    CNerAutoPtr<CNerJsonValue> root;

    std::string Error() const { return Narrow(errText); }
    std::string Tree() const { return root ? Describe(root.Get()) : std::string("(none)"); }
};

inline CStringW W(const std::string& ascii) {
    CStringW out;
    for (char c : ascii)
        out.AppendChar(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

inline Parsed ParseW(const CStringW& text) {
    Parsed p;
    p.ok = NerJsonParseW(text, p.root, p.err, p.errText);
    return p;
}

inline Parsed Parse(const std::string& ascii) {
    return ParseW(W(ascii));
}

// A value of its own, read from its text (an element of an array, so that the end of the
// text does not cut it). The caller owns it.
inline CNerJsonValue* Take(const std::string& text) {
    Parsed p = Parse("[" + text + "]");
    EXPECT_TRUE(p.ok) << p.Error();
    CNerJsonValueList* list = nullptr;
    if (!p.ok || !p.root->GetArray(list) || list->IsEmpty())
        return nullptr;
    CNerJsonValue* v = list->RemoveHead();
    if (v != nullptr)
        v->SetParent(nullptr);
    return v;
}

// Collects the writer's text; WriteLine ends a line with "\n". With failAfter >= 0 the
// operation after that many successful ones fails.
class StringOutput : public INerJsonOutput {
public:
    explicit StringOutput(int failAfter = -1) : m_nFailAfter(failAfter) {}

    bool Write(const CStringW& text, CStringW& errText) override { return Put(text, false, errText); }
    bool WriteLine(const CStringW& text, CStringW& errText) override { return Put(text, true, errText); }

    std::string Text() const { return m_text; }
    int Calls() const { return m_nCalls; }

private:
    bool Put(const CStringW& text, bool line, CStringW& errText) {
        if (m_nFailAfter >= 0 && m_nCalls >= m_nFailAfter) {
            errText = u"disk full";
            return false;
        }
        ++m_nCalls;
        m_text += Narrow(text);
        if (line)
            m_text += "\n";
        return true;
    }

    int m_nFailAfter;
    int m_nCalls = 0;
    std::string m_text;
};

inline std::string WriteOf(const CNerJsonValue& v) {
    StringOutput out;
    CStringW errText;
    EXPECT_TRUE(v.Write(out, 0, errText));
    return out.Text();
}

} // namespace jsontest
