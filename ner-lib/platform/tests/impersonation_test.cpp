// Per-thread impersonation: one thread works as another uid while the others keep the
// process's rights, and every way out of a scope reverts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/spawn.h"
#include "platform/users.h"
#include "platform/tests/users_test_util.h"

namespace {

constexpr uint32_t kUid = 4242;
constexpr uint32_t kGid = 4343;

// krbad names a uid the kernel refuses to switch to: a switch to it always fails.
const char* kPasswd = "krimp:x:4242:4343:Impersonated:/nonexistent:/bin/sh\n"
                      "krbad:x:4294967295:4343:Unusable:/nonexistent:/bin/sh\n";
const char* kGroup = "krimp:x:4343:\nkrextra:x:4344:krimp\n";

// Makes a file and tells its owner, or -1 when it cannot be made.
struct Made {
    bool ok = false;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};
Made MakeFile(const std::string& path) {
    Made m;
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return m;
    struct stat st {};
    m.ok = ::fstat(fd, &st) == 0;
    m.uid = st.st_uid;
    m.gid = st.st_gid;
    ::close(fd);
    return m;
}

std::vector<gid_t> Groups() {
    std::vector<gid_t> groups(256);
    int n = ::getgroups(256, groups.data());
    groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return groups;
}

bool CanRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// A one-way step between two threads, awaited without sleeping.
class Step {
public:
    void Done() {
        std::lock_guard<std::mutex> lock(m_m);
        m_done = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_m);
        m_cv.wait(lock, [&] { return m_done; });
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_done = false;
};

class Impersonation : public ::testing::Test {
protected:
    void SetUp() override {
        USERTEST_REQUIRE_ROOT();
        m_files = std::make_unique<usertest::AccountFiles>(m_folder, kPasswd, kGroup);
        // Others must be able to make files in the folder and not read the secret.
        ASSERT_EQ(::chmod(m_folder.Path().c_str(), 0777), 0);
        usertest::WriteFile(m_folder.Path("secret"), "root only");
        ASSERT_EQ(::chmod(m_folder.Path("secret").c_str(), 0600), 0);
    }
    usertest::Folder m_folder;
    std::unique_ptr<usertest::AccountFiles> m_files;
};

TEST_F(Impersonation, OneThreadWorksAsAnotherUidWhileTheOthersKeepTheirRights) {
    CNerTokenHolder token(NerLogonAccount("krimp"));
    ASSERT_NE(token.Get(), nullptr);
    Step impersonating, otherDone;
    Made asUser, asOther, afterRevert;
    bool userReadsSecret = true, otherReadsSecret = false, revertedReadsSecret = false;
    bool scopeActive = false, wasImpersonating = false, stillImpersonating = true;
    bool userIsAdmin = true;
    const std::vector<gid_t> processGroups = Groups();
    std::vector<gid_t> otherGroups;

    std::thread user([&] {
        {
            CNerImpersonationScope scope(token.Get());
            scopeActive = scope.IsActive();
            wasImpersonating = NerIsThreadImpersonating();
            impersonating.Done();
            // The other thread works while this one is still impersonating.
            otherDone.Wait();
            asUser = MakeFile(m_folder.Path("as-user"));
            userReadsSecret = CanRead(m_folder.Path("secret"));
            userIsAdmin = NerIsCallerAdministrator();
        }
        stillImpersonating = NerIsThreadImpersonating();
        afterRevert = MakeFile(m_folder.Path("after-revert"));
        revertedReadsSecret = CanRead(m_folder.Path("secret"));
    });
    std::thread other([&] {
        impersonating.Wait();
        asOther = MakeFile(m_folder.Path("as-other"));
        otherReadsSecret = CanRead(m_folder.Path("secret"));
        otherGroups = Groups();
        otherDone.Done();
    });
    other.join();
    user.join();

    ASSERT_TRUE(scopeActive) << NerGetLastError();
    EXPECT_TRUE(wasImpersonating);
    ASSERT_TRUE(asUser.ok);
    EXPECT_EQ(asUser.uid, kUid);
    EXPECT_EQ(asUser.gid, kGid);
    EXPECT_FALSE(userReadsSecret);
    EXPECT_FALSE(userIsAdmin);

    ASSERT_TRUE(asOther.ok);
    EXPECT_EQ(asOther.uid, 0u);
    EXPECT_TRUE(otherReadsSecret);
    EXPECT_EQ(otherGroups, processGroups);

    EXPECT_FALSE(stillImpersonating);
    ASSERT_TRUE(afterRevert.ok);
    EXPECT_EQ(afterRevert.uid, 0u);
    EXPECT_EQ(afterRevert.gid, ::getegid());
    EXPECT_TRUE(revertedReadsSecret);
}

TEST_F(Impersonation, ThreadTokenAndIdentityFollowTheImpersonation) {
    CNerTokenHolder token(NerLogonAccount("krimp"));
    ASSERT_NE(token.Get(), nullptr);
    std::vector<gid_t> before(64);
    before.resize(static_cast<size_t>(::getgroups(64, before.data())));
    ASSERT_TRUE(NerImpersonateToken(token.Get()));
    NerTokenInfo info;
    NerGetThreadIdentity(info);
    EXPECT_EQ(info.uid, kUid);
    CNerTokenHolder threadToken(NerOpenThreadToken());
    ASSERT_NE(threadToken.Get(), nullptr);
    ASSERT_TRUE(NerGetTokenInfo(threadToken.Get(), info));
    EXPECT_EQ(info.groups, (std::vector<uint32_t>{kGid, 4344}));
    // The process's token stays the process's while a thread impersonates.
    CNerTokenHolder processToken(NerOpenProcessToken());
    ASSERT_TRUE(NerGetTokenInfo(processToken.Get(), info));
    EXPECT_EQ(info.uid, 0u);
    EXPECT_EQ(info.groups[0], ::getegid());

    // Impersonating again first ends the earlier identity; reverting once is enough.
    CNerTokenHolder self(NerOpenProcessToken());
    ASSERT_TRUE(NerImpersonateToken(self.Get()));
    EXPECT_TRUE(NerRevertToSelf());
    EXPECT_FALSE(NerIsThreadImpersonating());
    std::vector<gid_t> after(64);
    after.resize(static_cast<size_t>(::getgroups(64, after.data())));
    EXPECT_EQ(after, before);
    Made m = MakeFile(m_folder.Path("reverted"));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.uid, 0u);
}

TEST_F(Impersonation, ProcessWithoutTheRightKeepsItsOwnIdentity) {
    CNerTokenHolder token(NerLogonAccount("krimp"));
    ASSERT_NE(token.Get(), nullptr);
    std::string path = m_folder.Path("from-child");
    // A child that gave up root cannot take another uid; it exits with what it saw.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        if (NerImpersonateToken(token.Get()))
            ::_exit(11);
        if (NerGetLastError() != ERROR_PRIVILEGE_NOT_HELD)
            ::_exit(12);
        if (NerIsThreadImpersonating())
            ::_exit(13);
        Made m = MakeFile(path);
        ::_exit(m.ok && m.uid == 65534 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The question "may I run it?" is answered for the impersonated user, not for the process's
// real uid: root may run any file with an execute bit, the user only what its modes allow.
TEST_F(Impersonation, ExecutableTestAnswersForTheImpersonatedUser) {
    CNerTokenHolder token(NerLogonAccount("krimp"));
    ASSERT_NE(token.Get(), nullptr);
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool forRoot;
        bool forUser;
    } cases[] = {
        {"root-only", 0700, 0, true, false},
        {"everyone", 0755, 0, true, true},
        {"users-own", 0700, kUid, true, true},
        {"no-execute-bit", 0644, 0, false, false},
    };
    for (const Case& c : cases) {
        std::string path = m_folder.Path(c.name);
        usertest::WriteFile(path, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    }
    std::vector<bool> asUser;
    std::thread t([&] {
        CNerImpersonationScope scope(token.Get());
        for (const Case& c : cases)
            asUser.push_back(scope.IsActive() && NerIsExecutableFile(m_folder.Path(c.name)));
    });
    t.join();
    ASSERT_EQ(asUser.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(NerIsExecutableFile(m_folder.Path(cases[i].name)), cases[i].forRoot) << cases[i].name;
        EXPECT_EQ(asUser[i], cases[i].forUser) << cases[i].name;
    }
}

// A thread that acts for one account and fails to switch to another goes on acting for the
// first: falling back to the process's own identity would hand it root's rights.
TEST_F(Impersonation, AFailedSwitchKeepsTheAccountTheThreadHad) {
    CNerTokenHolder token(NerLogonAccount("krimp"));
    CNerTokenHolder bad(NerLogonAccount("krbad"));
    ASSERT_NE(token.Get(), nullptr);
    ASSERT_NE(bad.Get(), nullptr);
    bool switched = true, still = false, readsSecret = true;
    DWORD error = 0;
    NerTokenInfo identity;
    Made made;
    std::thread t([&] {
        CNerImpersonationScope scope(token.Get());
        if (!scope.IsActive())
            return;
        switched = NerImpersonateToken(bad.Get());
        error = NerGetLastError();
        still = NerIsThreadImpersonating();
        NerGetThreadIdentity(identity);
        made = MakeFile(m_folder.Path("after-failed-switch"));
        readsSecret = CanRead(m_folder.Path("secret"));
    });
    t.join();
    EXPECT_FALSE(switched);
    EXPECT_EQ(error, ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_TRUE(still);
    EXPECT_EQ(identity.uid, kUid);
    ASSERT_TRUE(made.ok);
    EXPECT_EQ(made.uid, kUid);
    EXPECT_EQ(made.gid, kGid);
    EXPECT_FALSE(readsSecret);
    // The same failure on a thread that impersonated nobody leaves it as it was too.
    EXPECT_FALSE(NerImpersonateToken(bad.Get()));
    EXPECT_FALSE(NerIsThreadImpersonating());
    Made mine = MakeFile(m_folder.Path("process-own"));
    ASSERT_TRUE(mine.ok);
    EXPECT_EQ(mine.uid, 0u);
}

} // namespace

TEST_F(Impersonation, ATokenOfIdsActsWithExactlyTheIdsGiven) {
    // A group file that the ids give the right to read, and one that only the database's
    // membership (krextra, 4344) would give.
    const std::string byGroup = m_folder.Path("by-group"), byDatabase = m_folder.Path("by-database");
    usertest::WriteFile(byGroup, "g");
    usertest::WriteFile(byDatabase, "d");
    ASSERT_EQ(::chown(byGroup.c_str(), 0, 5151), 0);
    ASSERT_EQ(::chmod(byGroup.c_str(), 0640), 0);
    ASSERT_EQ(::chown(byDatabase.c_str(), 0, 4344), 0);
    ASSERT_EQ(::chmod(byDatabase.c_str(), 0640), 0);

    CNerTokenHolder token(NerTokenOfIds(kUid, kGid, {kGid, 5151}));
    ASSERT_NE(token.Get(), nullptr);
    NerTokenInfo info;
    ASSERT_TRUE(NerGetTokenInfo(token.Get(), info));
    EXPECT_EQ(info.uid, kUid);
    EXPECT_EQ(info.gid, kGid);
    EXPECT_EQ(info.groups, (std::vector<uint32_t>{kGid, 5151})) << "the groups given, not the database's";
    EXPECT_EQ(info.name, "krimp");

    Made made;
    bool readsByGroup = false, readsByDatabase = true, readsSecret = true;
    std::thread worker([&] {
        CNerImpersonationScope scope(token.Get());
        if (!scope.IsActive())
            return;
        made = MakeFile(m_folder.Path("made"));
        readsByGroup = CanRead(byGroup);
        readsByDatabase = CanRead(byDatabase);
        readsSecret = CanRead(m_folder.Path("secret"));
    });
    worker.join();
    ASSERT_TRUE(made.ok);
    EXPECT_EQ(made.uid, kUid);
    EXPECT_EQ(made.gid, kGid);
    EXPECT_TRUE(readsByGroup);
    EXPECT_FALSE(readsByDatabase);
    EXPECT_FALSE(readsSecret);

    // A uid nobody has still gets its token (the kernel vouched for it), with no name.
    CNerTokenHolder unnamed(NerTokenOfIds(5252, 5353, {}));
    ASSERT_TRUE(NerGetTokenInfo(unnamed.Get(), info));
    EXPECT_EQ(info.uid, 5252u);
    EXPECT_TRUE(info.name.empty());
    EXPECT_EQ(NerTokenOfIds(static_cast<uint32_t>(-1), 0, {}), nullptr);
    EXPECT_EQ(NerGetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
