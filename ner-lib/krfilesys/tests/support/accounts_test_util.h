// The setting of the account-store tests: the test's own installation (secrets and profile),
// a registry of memory file systems standing for the backends whose URLs the tests use, an empty
// store of the process with its file in the profile, and a short lock wait. Everything is put
// back afterwards. Also the trace text of the test program, to look for the store's lines.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "krfilesys/tests/support/records_test_util.h"
#include "portable/tests/support/test_util.h"

namespace accountstest {

// The trace lines of the test program go to a file (KR_TRACE_FILE), named before the first line
// unless the program names one already; removed when the program ends.
inline const bool g_traceFileNamed = [] {
    if (std::getenv("KR_TRACE_FILE") == nullptr) {
        char tmpl[] = "/tmp/kr-accounts-trace-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd >= 0)
            ::close(fd);
        ::setenv("KR_TRACE_FILE", tmpl, 0);
        // The name made here, whatever a test has set the variable to by the end.
        static std::string made;
        made = tmpl;
        std::atexit([] { ::unlink(made.c_str()); });
    }
    return true;
}();

inline std::string TraceText() {
    const char* path = std::getenv("KR_TRACE_FILE");
    return path != nullptr ? testutil::ReadAll(path) : std::string();
}

inline fstest::MemConfig Backend(const char16_t* prefix, const char16_t* secure, const char* name) {
    fstest::MemConfig c;
    c.prefix = prefix;
    c.securePrefix = secure;
    c.displayName = NER::NerUtf8ToWide(CStringA(name));
    return c;
}

// The setting itself, for fixtures of other kinds (a window test's) to take on too.
class AccountsSetting {
protected:
    void SetUpAccounts() {
        NER::KrFileSysDone();
        fstest::MemFileSys::ResetStores();
        NER::KrFsPrototypeMakers makers;
        auto add = [&makers](NER::KrFsKind kind, fstest::MemConfig c) {
            makers.make[int(kind)] = [c] { return new fstest::MemFileSys(c); };
        };
        fstest::MemConfig local = Backend(u"file://", u"", "My Computer");
        local.fixedStore = u"computer";
        add(NER::KrFsKind::Local, local);
        add(NER::KrFsKind::Krtp, Backend(u"krtp://", u"krtps://", "Korvelan Server"));
        add(NER::KrFsKind::LocalNet, Backend(u"smb://", u"", "Network"));
        add(NER::KrFsKind::Ftp, Backend(u"ftp://", u"ftps://", "FTP"));
        add(NER::KrFsKind::OneDrive, Backend(u"msdrive://", u"", "OneDrive"));
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) << recordstest::T(sErr);
        NER::KrAccounts().Clear();
        m_store = m_install.Profile().Path("accounts-bookmarks.tic");
        NER::KrSetAccountsStorePath(m_install.Profile().W("accounts-bookmarks.tic"));
        NER::KrSetAccountsLockWait(300);
    }
    void TearDownAccounts() {
        NER::KrAccounts().Clear();
        NER::KrSetAccountsStorePath(CStringW());
        NER::KrSetAccountsLockWait(10000);
        NER::KrFileSysDone();
        fstest::MemFileSys::ResetStores();
    }

    std::string Path(const std::string& name) const { return m_install.Profile().Path(name); }

    secretstest::TestInstallation m_install;
    std::string m_store;
};

class AccountsTest : public ::testing::Test, protected AccountsSetting {
protected:
    void SetUp() override { SetUpAccounts(); }
    void TearDown() override { TearDownAccounts(); }
};

} // namespace accountstest
