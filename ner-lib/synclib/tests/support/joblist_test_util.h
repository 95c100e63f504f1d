// The job list file's tests: a temporary profile (platform root, secrets and account store of its
// own), memory file systems standing for the backends of the URLs the tests use, and small
// helpers to write and read the stored forms.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/accounts_test_util.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/formats/ner-secrets.h"
#include "portable/tests/support/stream_test_util.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace joblisttest {

using stream_test::T;

class JobListTest : public ::testing::Test {
protected:
    void SetUp() override {
        NER::KrFileSysDone();
        fstest::MemFileSys::ResetStores();
        NER::KrFsPrototypeMakers makers;
        auto add = [&makers](NER::KrFsKind kind, fstest::MemConfig c) {
            makers.make[int(kind)] = [c] { return new fstest::MemFileSys(c); };
        };
        fstest::MemConfig local = accountstest::Backend(u"file://", u"", "My Computer");
        local.fixedStore = u"computer";
        add(NER::KrFsKind::Local, local);
        add(NER::KrFsKind::Ftp, accountstest::Backend(u"ftp://", u"ftps://", "FTP"));
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) << T(sErr);
        m_sOldSecrets = NER::NerGetSecretsFolder();
        NER::NerSetSecretsFolder(NER::g_sProfileFolder);
        NER::KrAccounts().Clear();
        NER::KrSetAccountsStorePath(CStringW());
        NER::KrSetAccountsLockWait(300);
    }
    void TearDown() override {
        NER::KrAccounts().Clear();
        NER::KrSetAccountsStorePath(CStringW());
        NER::KrSetAccountsLockWait(10000);
        NER::NerSetSecretsFolder(m_sOldSecrets);
        NER::KrFileSysDone();
        fstest::MemFileSys::ResetStores();
    }

    std::string ProfilePath(const std::string& rel = "") const { return m_profile.ProfilePath(rel); }

    jobstest::Profile m_profile;
    CStringW m_sOldSecrets;
};

// The permission bits of a file, or -1 when it is not there.
inline int ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

} // namespace joblisttest
