// Pieces of the copy and transfer tests: memory stores behind the fault-injecting wrapper,
// connected in one call, the error pair of a call, and contents that show where bytes went.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "krfilesys/tests/support/fault_filesys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/system/ner-textconv.h"

namespace copytest {

using FaultMem = fstest::CFaultInjectingFsT<fstest::MemFileSys>;

// One call's error pair, printable.
struct Err {
    DWORD code = 0;
    CStringW text;
    std::string Text() const { return NER::NerWideToUtf8(text).GetString(); }
};

inline ::testing::AssertionResult Ok(bool ok, const Err& e) {
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with " << e.code << ": " << e.Text();
}

// A memory file system on the store of that name.
inline void ConnectMem(fstest::MemFileSys& fs, const char16_t* store, ICopyProgress* sink = nullptr) {
    NER::KrConnectInfo conn;
    conn.m_sUrl = CStringW(u"mem://") + store;
    DWORD e = 0;
    CStringW s;
    ASSERT_TRUE(fs.Connect(conn, sink, e, s)) << NER::NerWideToUtf8(s).GetString();
}

// n bytes in which every position can be told from its neighbours (and the seed from another).
inline std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// The file's content in the store, or "<none>".
inline std::string Content(const std::u16string& store, const std::u16string& path) {
    auto s = fstest::MemFileSys::Store(store);
    auto it = s->nodes.find(path);
    return it == s->nodes.end() ? std::string("<none>") : it->second.data;
}

// The paths the store holds, as one text ("/a /b/c").
inline std::string Listing(const std::u16string& store) {
    std::string out;
    for (const auto& [path, node] : fstest::MemFileSys::Store(store)->nodes) {
        if (!out.empty())
            out += " ";
        out += NER::NerWideToUtf8(CStringW(path.data(), static_cast<int>(path.size()))).GetString();
    }
    return out;
}

} // namespace copytest
