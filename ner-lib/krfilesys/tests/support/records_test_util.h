// Helpers of the record tests of the file-system layer: a record written into a string in its
// Tic or Tix form, a record read from a text, the local-saving switch set for one test, and the
// master key and folder pass phrase of the test's installation.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "krfilesys/core/KrSecrets.h"
#include "portable/formats/ner-stream.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/stream_test_util.h"

namespace recordstest {

using stream_test::Reader;
using stream_test::T;
using stream_test::Writer;

// The text a writer produces; a failed write fails the test.
inline std::string Written(const std::function<bool(CNerStream&, DWORD&, CStringW&)>& write) {
    Writer w;
    EXPECT_TRUE(write(*w.stream, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

// Reads a text with a reader; the result, with the error kind and text for the test to check.
struct ReadResult {
    bool ok = false;
    DWORD err = 0;
    std::string text;
};
inline ReadResult ReadFrom(const std::string& input,
                           const std::function<bool(CNerStream&, DWORD&, CStringW&)>& read) {
    Reader r(input);
    ReadResult result;
    result.ok = read(*r.stream, r.err, r.errText);
    result.err = r.err;
    result.text = T(r.errText);
    return result;
}

// "SavePasswordsLocalEncrd" on or off for the life of the object.
class LocalSaving {
public:
    explicit LocalSaving(bool on) : m_old(NER::KrGetSavePasswordsLocalEncrd()) {
        NER::KrSetSavePasswordsLocalEncrd(on);
    }
    ~LocalSaving() { NER::KrSetSavePasswordsLocalEncrd(m_old); }

private:
    bool m_old;
};

inline CStringW MasterKey() {
    CStringW key;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NER::KrGetMasterKey(key, eErr, sErr)) << T(sErr);
    return key;
}

inline CStringW FolderPassPhrase() {
    CStringW phrase;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NER::KrGetFolderPassPhrase(phrase, eErr, sErr)) << T(sErr);
    return phrase;
}

// A Tic string value: ":" byte length ":" bytes "|".
inline std::string TicString(const std::string& bytes) {
    return ":" + std::to_string(bytes.size()) + ":" + bytes + "|";
}

} // namespace recordstest
