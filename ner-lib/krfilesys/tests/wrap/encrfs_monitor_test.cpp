// Change records of an encrypted side under the local file system's monitor: paths read back
// component by component, ".DS_Store" kept as the target gives it, the target's own upload
// temporaries left out, and a record whose name does not read back failing the call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/EncrFileSys.h"

using namespace NER;
using wraptest::Err;
using wraptest::Ok;
using wraptest::PutFile;
using wraptest::S;
using wraptest::W;

namespace {

struct Rec {
    int kind;
    std::string path;
};

bool Has(const std::vector<Rec>& recs, const std::string& path) {
    for (const Rec& r : recs)
        if (r.path == path)
            return true;
    return false;
}

std::string Show(const std::vector<Rec>& recs) {
    std::string s;
    for (const Rec& r : recs)
        s += std::to_string(r.kind) + " " + r.path + "\n";
    return s;
}

// The stored form of a plain path under the password.
std::string Stored(const char16_t* path, const char* password = "pw") {
    CStringW stored;
    Err e;
    EXPECT_TRUE(Ok(KrEncrEncryptPath(path, password, stored, e.code, e.text), e));
    return S(stored);
}

class EncrMonitor : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_fs) {
            Err e;
            m_fs->StopMonitoring(e.code, e.text);
        }
    }
    // The wrapper over the tree, watching it.
    void Watch(bool files, bool paths) {
        m_fs = KrCreateFileSysForUrl(u"encr://");
        ASSERT_TRUE(m_fs);
        m_fs->SetOptionBool(kKrOptEncryptFiles, files);
        m_fs->SetOptionBool(kKrOptEncryptPaths, paths);
        m_fs->SetOptionStringA(kKrOptEncryptPassword, "pw");
        KrConnectInfo conn;
        conn.m_sUrl = W("file://" + m_tree.Path());
        Err e;
        ASSERT_TRUE(Ok(m_fs->Connect(conn, nullptr, e.code, e.text), e));
        ASSERT_TRUE(Ok(m_fs->StartMonitoring(CStringW(), e.code, e.text), e));
    }
    // Takes records until one names the path, for at most 20 seconds; false with the error when
    // GetChangedItems fails.
    bool TakeUntil(const std::string& path, Err& e) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Has(m_recs, path) && std::chrono::steady_clock::now() < deadline) {
            CNerList<ChangedItem> changes;
            if (!m_fs->GetChangedItems(changes, e.code, e.text))
                return false;
            for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;) {
                const ChangedItem& c = changes.GetNext(pos);
                m_recs.push_back({c.m_nKind, S(c.m_sPath)});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    wraptest::WrapRegistry m_list;
    localtest::Tree m_tree{"kr-encr-monitor"};
    KrFileSysPtr m_fs;
    std::vector<Rec> m_recs;
};

TEST_F(EncrMonitor, PathsAreReadBackComponentByComponent) {
    Watch(true, true);
    Err e;
    ASSERT_TRUE(Ok(m_fs->MakeFolder(u"/Docs", e.code, e.text), e));
    ASSERT_TRUE(Ok(m_fs->MakeFolder(u"/Docs/Ünïcødé", e.code, e.text), e));
    // The local upload writes a temporary beside its target and renames it into place.
    ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/Docs/Ünïcødé/b.txt", "body", {}, e), e));
    // Another program's ".DS_Store" in a stored folder.
    const std::string dsStore = Stored(u"/Docs") + "/.DS_Store";
    m_tree.File(dsStore.substr(1), "finder");
    ASSERT_TRUE(Ok(PutFile(m_fs.Get(), u"/mark", "", {}, e), e));
    ASSERT_TRUE(TakeUntil("/mark", e)) << e.Text() << "\n" << Show(m_recs);
    ASSERT_TRUE(Has(m_recs, "/mark")) << Show(m_recs);

    EXPECT_TRUE(Has(m_recs, "/Docs")) << Show(m_recs);
    EXPECT_TRUE(Has(m_recs, "/Docs/Ünïcødé")) << Show(m_recs);
    bool bodyRenamedIn = false;
    for (const Rec& r : m_recs) {
        if (r.path == dsStore)
            continue;
        // Every other record names a plain path: no stored name and no temporary of the target.
        EXPECT_TRUE(r.path == "/Docs" || r.path == "/Docs/Ünïcødé" || r.path == "/Docs/Ünïcødé/b.txt" ||
                    r.path == "/mark")
            << r.kind << " " << r.path;
        if (r.path == "/Docs/Ünïcødé/b.txt" && (r.kind == kKrChangeRenamedTo || r.kind == kKrChangeAdded))
            bodyRenamedIn = true;
    }
    EXPECT_TRUE(bodyRenamedIn) << Show(m_recs);
    EXPECT_TRUE(Has(m_recs, dsStore)) << "a path with .DS_Store stays as the target gave it\n"
                                      << Show(m_recs);
}

// A record whose name does not read back (a name another program wrote, or a stored name whose
// plain text no store may hand out) fails the whole call with the decryption's text.
TEST_F(EncrMonitor, ANameThatDoesNotReadBackFailsTheCall) {
    CStringW whyForeign;
    CStringW ignored;
    ASSERT_FALSE(KrEncrDecryptName(u"written-by-another-program", "pw", ignored, whyForeign));
    struct Case {
        std::string stored;
        std::string text;
    } cases[] = {
        {"/written-by-another-program", S(whyForeign)},
        {Stored(u"/a") + "/" + Stored(u"/..").substr(1), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        m_tree.Folder(Stored(u"/a").substr(1));
        Watch(false, true);
        m_tree.File(c.stored.substr(1), "x");
        Err e;
        EXPECT_FALSE(TakeUntil("-never-", e)) << Show(m_recs);
        EXPECT_EQ(e.code, 6u);
        EXPECT_FALSE(e.text.IsEmpty());
        if (!c.text.empty()) {
            EXPECT_EQ(e.Text(), c.text);
        }
        Err stop;
        m_fs->StopMonitoring(stop.code, stop.text);
        std::filesystem::remove_all(m_tree.Path(Stored(u"/a").substr(1)));
        std::filesystem::remove(m_tree.Path(c.stored.substr(1)));
        m_recs.clear();
    }
}

// Without name encryption the records are the target's as they are.
TEST_F(EncrMonitor, PlainNamesPassAsTheTargetGivesThem) {
    Watch(true, false);
    m_tree.File("written-by-another-program", "x");
    Err e;
    ASSERT_TRUE(TakeUntil("/written-by-another-program", e)) << e.Text();
    EXPECT_TRUE(Has(m_recs, "/written-by-another-program")) << Show(m_recs);
}

} // namespace
