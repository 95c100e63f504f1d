// The conformance suite against file://: the local file system on a folder of the test's own,
// once as root and once as an ordinary user (uid 65534 in a child process when the tests run as
// root, the test's own user otherwise).
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/conformance/conformance_fixture.h"
#include "krfilesys/tests/support/local_test_util.h"

namespace conformance {

namespace {

// Prepare makes the folder, Connect opens it, and RunAs decides under which user the checks run.
// All three must agree on the user: the folder changes owner under the same condition that makes
// RunAs fork.
class LocalFixture : public KrFsBackendFixture {
public:
    explicit LocalFixture(bool bOrdinaryUser) : m_bOrdinaryUser(bOrdinaryUser) {}

    std::string SkipReason() const override {
        if (!m_bOrdinaryUser && ::geteuid() != 0)
            return "the root run of the suite needs root";
        return std::string();
    }

    bool Prepare(std::string& why) override {
        m_folder = std::make_unique<localtest::Tree>("kr-conformance");
        if (m_folder->Path().empty()) {
            why = "no temporary folder";
            return false;
        }
        // Ownership changes only when an ordinary-user run starts as root. With mode 0700 the
        // child's user can work in the folder although root created it. A run that is not root
        // already owns what it made.
        if (m_bOrdinaryUser && ::geteuid() == 0) {
            if (::chown(m_folder->Path().c_str(), localtest::kNobody, localtest::kNogroup) != 0 ||
                ::chmod(m_folder->Path().c_str(), 0700) != 0) {
                why = "cannot give the folder to the ordinary user";
                return false;
            }
        }
        return true;
    }

    bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) override {
        fs = new NER::WinFileSys();
        NER::KrConnectInfo conn;
        conn.m_sUrl = CStringW(u"file://") + localtest::W(m_folder->Path());
        return fs->Connect(conn, nullptr, eErr, sErr);
    }

    // Dropping root cannot be undone within a process, so the checks run in a forked child and the
    // test process stays root. What the checks change in memory is lost with the child; its exit
    // status alone tells the parent the outcome.
    void RunAs(const std::function<void()>& checks) override {
        if (!m_bOrdinaryUser || ::geteuid() != 0) {
            checks();
            return;
        }
        // Text still buffered at the fork would be copied into the child and printed twice.
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The order matters: after setuid the process may no longer change its groups. Status
            // 100 marks a failure here, apart from the 1 of failed checks.
            if (::setgroups(0, nullptr) != 0 || ::setgid(localtest::kNogroup) != 0 ||
                ::setuid(localtest::kNobody) != 0)
                ::_exit(100);
            checks();
            // _exit flushes no stdio buffers, so the child's messages would be lost without these
            // calls. It also runs no destructors, which leaves m_folder's clean-up to the parent.
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        EXPECT_EQ(platformtest::WaitChild(pid), 0) << "the checks as uid 65534 failed (see above)";
    }

    bool HasLinks() const override { return true; }
    bool HasUnixModes() const override { return true; }
    bool MovesOntoFreeNamesAtomically() const override { return true; }
    bool KeepsNonUtf8Names() const override { return true; }
    bool HasFileIdentifiers() const override { return true; }
    bool MovesLocalFilesIn() const override { return true; }

private:
    bool m_bOrdinaryUser;
    // Empty until Prepare, so Connect must not be called before it.
    std::unique_ptr<localtest::Tree> m_folder;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    File, KrFsConformance,
    ::testing::Values(KrFsBackend{"LocalAsRoot", [] { return std::make_unique<LocalFixture>(false); }},
                      KrFsBackend{"LocalAsUser", [] { return std::make_unique<LocalFixture>(true); }}),
    KrFsBackendName);

} // namespace conformance
