// One session of the verb dispatcher in the test process, on a test folder: an administrator's
// file:// session rooted in the folder, or a home user's qhome:// session whose home is the
// folder's "alice". Run sends one verb and gives its answer.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "kr-server/core/context.h"
#include "kr-server/core/verbs-frame.h"
#include "kr-server/tests/support/file_systems.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace verbtest {

using Headers = std::map<std::string, std::string>;

// Tests call ConnectAdmin or ConnectHome first, then Run. m_state carries the session from one Run
// to the next, while m_txn holds just the latest exchange.
class VerbSession : public testing::Test {
protected:
    void SetUp() override {
        DWORD eErr = 0;
        CStringW sErr;
        // Rebuilds the file system list for each test, so nothing registered by an earlier test
        // carries over.
        ASSERT_TRUE(krservertest::InstallSessionFileSystems(eErr, sErr));
        std::filesystem::create_directories(m_tmp.Path("alice/sub"));
        m_admin.m_sUserID = u"boss";
        m_admin.m_bIsAdmin = true;
        m_alice.m_sUserID = u"alice";
        m_alice.m_sHomeFolder = NerUtf8ToWide(CStringA(m_tmp.Path("alice").c_str()));
    }
    void TearDown() override {
        // The session state is reset while the file systems are still registered; KrFileSysDone
        // then drops them.
        m_state.Reset();
        KrFileSysDone();
    }

    // The administrator's session on the folder, or alice's home session.
    void ConnectAdmin() { ConnectAs(m_admin, CStringA("file://") + m_tmp.Path().c_str()); }
    void ConnectHome(bool bImpersonate = false) {
        // Written on every call, so a plain ConnectHome() after ConnectHome(true) turns
        // impersonation off again.
        m_alice.m_bImpersonate = bImpersonate;
        ConnectAs(m_alice, "qhome://S0");
    }
    void ConnectAs(const NerFileServerAccount& account, const CStringA& url) {
        // Must precede Run, which hands m_account to the dispatcher.
        m_account = account;
        m_state.Reset();
        m_state.m_bHomeMode = false;
        Run("Connect", url.GetString());
        // A failed ASSERT leaves just this function; the calling test goes on unless it checks
        // HasFatalFailure().
        ASSERT_EQ(m_txn.m_nStatus, 200) << testutil::A(m_txn.m_sStatusText);
    }

    // The returned reference is to m_txn, which the next Run resets: copy what must outlast it.
    // The uri is given unescaped.
    NerServerTxn& Run(const char* verb, const std::string& uri, const Headers& headers = {},
                      const std::string& body = std::string()) {
        m_txn.Reset();
        m_txn.m_sMethod = verb;
        m_txn.m_sUri = NerUrlEscapeA(CStringA(uri.c_str()));
        m_txn.m_sPeerAddress = "127.0.0.1";
        for (const auto& [name, value] : headers)
            m_txn.m_headers.Add(name.c_str(), value.c_str());
        // The explicit length keeps NUL bytes in the body.
        m_txn.m_sBody = CStringA(body.data(), static_cast<int>(body.size()));
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(KrtpExecuteVerb(m_txn, m_account, m_state, KrServer(), nullptr, eErr, sErr));
        return m_txn;
    }
    // "<status> <text>" of the last answer.
    std::string Answer() const {
        return std::to_string(m_txn.m_nStatus) + " " + testutil::A(m_txn.m_sStatusText);
    }
    std::string Body() const {
        return std::string(m_txn.m_sRespBody.GetString(), m_txn.m_sRespBody.GetLength());
    }
    std::string Lines() const { return testutil::A(m_txn.m_sExtraHeaders); }

    std::string Path(const std::string& rel) { return m_tmp.Path(rel); }
    std::string Read(const std::string& rel) {
        std::ifstream in(m_tmp.Path(rel), std::ios::binary);
        // A missing file reads as an empty string, just like an empty one.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    mode_t Mode(const std::string& rel) {
        struct stat st {};
        // lstat reports a symbolic link itself, not its target. The mask drops the file type:
        // 0100644 gives 0644. A failed lstat gives 0, the same as a file without permission bits.
        return ::lstat(m_tmp.Path(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // Declared first, hence destroyed after the members below.
    testutil::TempFolder m_tmp{"kr-verbs"};
    NerFileServerAccount m_admin, m_alice, m_account;
    KrSessionFsState m_state;
    NerServerTxn m_txn;
};

} // namespace verbtest
