#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/thread.h"
#include "platform/types.h"

TEST(PlatformTypes, HresultValuesAreTheWin32Ones) {
    EXPECT_EQ(E_FAIL, -2147467259);
    EXPECT_EQ(E_INVALIDARG, -2147024809);
    EXPECT_EQ(E_OUTOFMEMORY, -2147024882);
    EXPECT_EQ(E_POINTER, -2147467261);
    EXPECT_EQ(E_NOINTERFACE, -2147467262);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

struct ErrnoCase {
    int err;
    NerErrnoObject object;
    DWORD code;
};

TEST(PlatformErrors, ErrnoMapsToWin32Numbers) {
    const ErrnoCase cases[] = {
        {ENOENT, NerErrnoObject::Any, 2},
        {ENOENT, NerErrnoObject::Folder, 3},
        {EACCES, NerErrnoObject::Any, 5},
        {EPERM, NerErrnoObject::Any, 5},
        {EEXIST, NerErrnoObject::Any, 183},
        {EEXIST, NerErrnoObject::File, 80},
        {ENOTEMPTY, NerErrnoObject::Any, 145},
        {ENOSPC, NerErrnoObject::Any, 112},
        {EBUSY, NerErrnoObject::Any, 32},
        {ETXTBSY, NerErrnoObject::Any, 32},
        {EBADF, NerErrnoObject::Any, 6},
        {EINVAL, NerErrnoObject::Any, 87},
        {ENAMETOOLONG, NerErrnoObject::Any, 206},
        {ENOTDIR, NerErrnoObject::Any, 267},
        {EXDEV, NerErrnoObject::Any, 17},
        {ETIMEDOUT, NerErrnoObject::Any, 1460},
        {ECONNREFUSED, NerErrnoObject::Any, 10061},
        {ENOMEDIUM, NerErrnoObject::Any, 21},
        {ESTALE, NerErrnoObject::Any, 64},
        {EDQUOT, NerErrnoObject::Any, 1295},
        {EROFS, NerErrnoObject::Any, 19},
        {EIO, NerErrnoObject::Any, 1117},
        {0, NerErrnoObject::Any, 0},
        {EPROTO, NerErrnoObject::Any, 1359},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerErrnoToWin32(c.err, c.object), c.code) << "errno " << c.err;
}

TEST(PlatformErrors, SocketCallsSpeakTheSocketNumbers) {
    const ErrnoCase cases[] = {
        {ETIMEDOUT, NerErrnoObject::Socket, 10060},
        {EMFILE, NerErrnoObject::Socket, 10024},
        {ENFILE, NerErrnoObject::Socket, 10024},
        {EBADF, NerErrnoObject::Socket, 10009},
        {EINVAL, NerErrnoObject::Socket, 10022},
        {EACCES, NerErrnoObject::Socket, 10013},
        {EPIPE, NerErrnoObject::Socket, 10054},
        {ENOPROTOOPT, NerErrnoObject::Socket, 10042},
        {EISCONN, NerErrnoObject::Socket, 10056},
        // The numbers that are the same for every call.
        {ECONNREFUSED, NerErrnoObject::Socket, 10061},
        {ECONNRESET, NerErrnoObject::Socket, 10054},
        {EINPROGRESS, NerErrnoObject::Socket, 10036},
        {EAGAIN, NerErrnoObject::Socket, 10035},
        {EADDRINUSE, NerErrnoObject::Socket, 10048},
        {ENETUNREACH, NerErrnoObject::Socket, 10051},
        {EHOSTUNREACH, NerErrnoObject::Socket, 10065},
        {0, NerErrnoObject::Socket, 0},
        {EPROTO, NerErrnoObject::Socket, 1359},
        // A file call keeps its own numbers.
        {ETIMEDOUT, NerErrnoObject::Any, 1460},
        {EMFILE, NerErrnoObject::Any, 4},
        {EPIPE, NerErrnoObject::Any, 109},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerErrnoToWin32(c.err, c.object), c.code) << "errno " << c.err;
}

TEST(PlatformErrors, NameResolutionResultsMapToTheResolverNumbers) {
    struct Case {
        int eai;
        int err;
        DWORD code;
    } const cases[] = {
        {0, 0, 0},
        {EAI_NONAME, 0, 11001},
        {EAI_NODATA, 0, 11001},
        {EAI_ADDRFAMILY, 0, 11001},
        {EAI_AGAIN, 0, 11002},
        {EAI_FAIL, 0, 11003},
        {EAI_BADFLAGS, 0, 10022},
        {EAI_FAMILY, 0, 10047},
        {EAI_SOCKTYPE, 0, 10044},
        {EAI_SERVICE, 0, 10109},
        {EAI_MEMORY, 0, 8},
        {EAI_SYSTEM, EMFILE, 10024},
        {EAI_SYSTEM, ETIMEDOUT, 10060},
        {EAI_SYSTEM, 0, 11003},
        {EAI_OVERFLOW, 0, 11003},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerGaiErrorToWin32(c.eai, c.err), c.code) << "EAI " << c.eai << " errno " << c.err;
}

TEST(PlatformErrors, UnmappedErrorKeepsTheKernelText) {
    NerSetLastErrno(EPROTO);
    EXPECT_EQ(NerGetLastError(), ERROR_INTERNAL_ERROR);
    EXPECT_EQ(NerGetLastErrno(), EPROTO);
    std::string text = NerSystemErrorText(NerGetLastError());
    EXPECT_EQ(text, std::string(strerror(EPROTO)) + " (error 1359)");
}

TEST(PlatformErrors, TextOfAMappedNumber) {
    NerSetLastError(0);
    EXPECT_EQ(NerSystemErrorText(ERROR_FILE_NOT_FOUND), std::string(strerror(ENOENT)) + " (error 2)");
    EXPECT_EQ(NerSystemErrorText(ERROR_ACCESS_DENIED, EPERM), std::string(strerror(EPERM)) + " (error 5)");
    EXPECT_EQ(NerSystemErrorText(77777), "Unknown error (error 77777)");
}

TEST(PlatformErrors, LastErrorIsPerThread) {
    NerSetLastError(ERROR_DISK_FULL);
    DWORD other = 1;
    std::thread([&] { other = NerGetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(NerGetLastError(), ERROR_DISK_FULL);
}

TEST(PlatformThread, IdsDifferBetweenThreadsAndStayFixed) {
    DWORD mine = NerPlatformThreadId();
    EXPECT_EQ(mine, NerPlatformThreadId());
    DWORD other = 0;
    std::thread([&] { other = NerPlatformThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(NerPlatformProcessId(), static_cast<DWORD>(getpid()));
}

TEST(PlatformClock, LocalTimeMatchesTheCLibrary) {
    int64_t now = NerPlatformNow();
    struct tm a, b;
    ASSERT_TRUE(NerPlatformLocalTime(now, &a));
    time_t t = static_cast<time_t>(now);
    localtime_r(&t, &b);
    EXPECT_EQ(a.tm_year, b.tm_year);
    EXPECT_EQ(a.tm_hour, b.tm_hour);
    EXPECT_EQ(a.tm_sec, b.tm_sec);
    EXPECT_FALSE(NerPlatformLocalTime(now, nullptr));
    NerPlatformTimeOfDay tod{};
    ASSERT_TRUE(NerPlatformLocalTimeOfDay(&tod));
    EXPECT_GE(tod.millisecond, 0);
    EXPECT_LT(tod.millisecond, 1000);
    EXPECT_LT(tod.hour, 24);
}
