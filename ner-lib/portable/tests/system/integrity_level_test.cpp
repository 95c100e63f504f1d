// The integrity level of processes and the privileges of a token copy.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "portable/system/ner-error.h"
#include "portable/system/ner-integrity-level.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "portable/tests/support/users_test_util.h"

using userstest::S;

// Two processes are asked: the test itself and process 1, which exists on a running system and
// under an ordinary account belongs to somebody else. The same medium level is expected of both,
// so the answer may not depend on who owns the process.
TEST(IntegrityLevel, EveryLiveProcessReadsAsMedium) {
    DWORD level = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetProcessIntegrityLevel(static_cast<DWORD>(::getpid()), &level, sErr)) << S(sErr);
    EXPECT_EQ(level, SECURITY_MANDATORY_MEDIUM_RID);
    ASSERT_TRUE(NerGetProcessIntegrityLevel(1, &level, sErr)) << S(sErr);
    EXPECT_EQ(level, SECURITY_MANDATORY_MEDIUM_RID);
}

TEST(IntegrityLevel, MissingArgumentOrProcessFails) {
    CStringW sErr;
    // The process id is valid here, which leaves the null output pointer as the one reason to
    // fail.
    EXPECT_FALSE(NerGetProcessIntegrityLevel(static_cast<DWORD>(::getpid()), nullptr, sErr));
    EXPECT_EQ(S(sErr), "NerGetProcessIntegrityLevel: bad arg");

    // A child that has ended and been reaped leaves an id that names no process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit so that it neither flushes stdio buffers copied from the parent
    // nor runs the parent's exit handlers.
    if (child == 0)
        ::_exit(0);
    int status = 0;
    // Until it is waited for, an ended child remains as a zombie and its id stays taken.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string expected = "NerGetProcessIntegrityLevel: cannot open process: " +
                                 S(NerGetWin32ErrorText(ERROR_INVALID_PARAMETER));
    // As a signed 32-bit pid_t, 0x80000000 becomes -2147483648, which can name no process.
    for (DWORD pid : {static_cast<DWORD>(child), DWORD{0}, DWORD{0x80000000u}}) {
        // The odd start value shows that a failing call itself sets the level to 0.
        DWORD level = 77;
        EXPECT_FALSE(NerGetProcessIntegrityLevel(pid, &level, sErr)) << pid;
        EXPECT_EQ(level, 0u);
        EXPECT_EQ(S(sErr), expected);
    }
}

TEST(PrivilegeAttributes, ResultIsZeroOrTheErrorAsHresult) {
    CNerTokenHolder token(NerOpenProcessToken());
    ASSERT_NE(token.Get(), nullptr);
    struct Case {
        HANDLE token;
        const char16_t* name;
        // A Win32 code becomes an HRESULT as 0x80070000 plus the code: 1313 is 0x521, giving
        // 0x80070521, and 6 gives 0x80070006.
        HRESULT hr;
    };
    const Case cases[] = {
        {token.Get(), u"SeDebugPrivilege", 0},
        {token.Get(), u"SeBackupPrivilege", 0},
        {token.Get(), u"SeNoSuchPrivilege", static_cast<HRESULT>(0x80070521u)}, // 1313
        {token.Get(), nullptr, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {INVALID_HANDLE_VALUE, u"SeDebugPrivilege", static_cast<HRESULT>(0x80070006u)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerSetTokenPrivilege(c.token, c.name, SE_PRIVILEGE_REMOVED), c.hr)
            << (c.name ? S(c.name) : "null");
    // Every one of the eighteen is a privilege the layer knows, so none of them fails.
    NerRemoveElevatedPrivileges(token.Get());
    // Each name is asked for singly, since an unknown one would show up as 0x80070521, like
    // SeNoSuchPrivilege above.
    for (const char16_t* name :
         {u"SeCreateGlobalPrivilege", u"SeCreatePagefilePrivilege", u"SeIncreaseQuotaPrivilege",
          u"SeLoadDriverPrivilege", u"SeManageVolumePrivilege", u"SeRemoteShutdownPrivilege",
          u"SeSystemEnvironmentPrivilege", u"SeSystemProfilePrivilege", u"SeSystemtimePrivilege",
          u"SeProfileSingleProcessPrivilege", u"SeIncreaseBasePriorityPrivilege"})
        EXPECT_EQ(NerSetTokenPrivilege(token.Get(), name, SE_PRIVILEGE_REMOVED), 0) << S(name);
}
