// Helpers of the JSON tests: parsing a text into a tree with the outcome kept, and writing a
// tree or a single value into a std::string.
#pragma once

#include <string>

#include "portable/formats/ner-json2.h"
#include "portable/tests/support/stream_test_util.h"

namespace json2_test {

using stream_test::A;
using stream_test::Bytes;
using stream_test::T;

// The outcome of reading one text with JsonParse.
struct Parsed {
    bool ok = false;
    DWORD err = 0;
    std::string errText;
    CNerAutoPtr<CNerJson2Value> tree;
    uint32_t position = 0; // of the stream after the call
};

inline Parsed Parse(const std::string& text) {
    stream_test::Reader r(text);
    Parsed p;
    p.ok = NER::JsonParse(p.tree, *r, 0, false, p.err, r.errText);
    p.errText = T(r.errText);
    p.position = r->GetPosition();
    return p;
}

// The compact form of a tree, or "ERR: text" when writing fails.
inline std::string Write(const CNerJson2Value* value, uint32_t flags = 0) {
    stream_test::Writer w;
    if (value == nullptr)
        return "<none>";
    if (!value->Write(*w.stream, flags, 0, w.err, w.errText))
        return "ERR: " + T(w.errText);
    return w.Text();
}

// A text read and written back compactly; "ERR: text" for a read failure.
inline std::string RoundTrip(const std::string& text, uint32_t flags = 0) {
    Parsed p = Parse(text);
    if (!p.ok)
        return "ERR: " + p.errText;
    return Write(p.tree, flags);
}

inline std::string Nested(int levels, const std::string& open, const std::string& inner,
                          const std::string& close) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += open;
    s += inner;
    for (int i = 0; i < levels; ++i)
        s += close;
    return s;
}

} // namespace json2_test
