// Helpers of the stream, Tic and Tix tests: readable forms of the library's strings and a
// string stream opened over a text.
#pragma once

#include <string>

#include "portable/formats/ner-stream.h"

namespace stream_test {

inline std::string A(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// The error text as ASCII (the texts under test are ASCII; anything else shows as "?").
inline std::string T(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i)
        out += s[i] < 128 ? static_cast<char>(s[i]) : '?';
    return out;
}

inline CStringA Bytes(const std::string& s) {
    return CStringA(s.data(), static_cast<int>(s.size()));
}

// A string stream over its own copy of a text, opened for reading.
struct Reader {
    explicit Reader(const std::string& text) : data(Bytes(text)) {
        NER::NerOpenStringReadStream(&data, stream);
    }
    CNerStream& operator*() { return *stream; }
    CNerStream* operator->() { return stream.Get(); }

    CStringA data;
    CNerStreamPtr stream;
    DWORD err = 0;
    CStringW errText;
};

// A string stream appending to its own string.
struct Writer {
    Writer() { NER::NerOpenStringWriteStream(&data, stream); }
    CNerStream* operator->() { return stream.Get(); }
    std::string Text() const { return A(data); }

    CStringA data;
    CNerStreamPtr stream;
    DWORD err = 0;
    CStringW errText;
};

} // namespace stream_test
