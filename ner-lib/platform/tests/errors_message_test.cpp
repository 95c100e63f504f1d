/*
 * Checks how error numbers become sentences: plain Win32 numbers, HRESULTs and numbers nobody
 * knows. The lookup takes a number and an errno (0 for none) and tells by its result whether it
 * has a sentence. It can also fall back on the errno kept with the last error, so each test first
 * sets that state and does not depend on the order of the tests.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace {

// The numbers the error kinds are chosen by: none of them may read as an unknown error.
const DWORD kKindTableCodes[] = {
    ERROR_SUCCESS,       ERROR_FILE_NOT_FOUND,     ERROR_PATH_NOT_FOUND,    ERROR_ACCESS_DENIED,
    ERROR_NO_MORE_FILES, ERROR_NOT_READY,          ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
    ERROR_BAD_NETPATH,   ERROR_DEV_NOT_EXIST,      ERROR_NETNAME_DELETED,   ERROR_DISK_FULL,
    ERROR_SEM_TIMEOUT,   ERROR_DIR_NOT_EMPTY,      ERROR_ALREADY_EXISTS,    ERROR_NETWORK_UNREACHABLE,
    ERROR_INVALID_OWNER, ERROR_PRIVILEGE_NOT_HELD,
};

TEST(PlatformErrorMessage, EveryNumberOfTheKindTableHasASentence) {
    NerSetLastError(0);
    for (DWORD code : kKindTableCodes) {
        std::string message;
        EXPECT_TRUE(NerSystemErrorMessage(code, 0, message)) << code;
        EXPECT_FALSE(message.empty()) << code;
        EXPECT_EQ(message.find("(error"), std::string::npos) << "the sentence comes without the number";
        EXPECT_EQ(message.find("Unknown"), std::string::npos) << code << ": " << message;
    }
}

// ERROR_DISK_FULL alone reads as ENOSPC. ERROR_ACCESS_DENIED would read as EACCES, but the EPERM
// passed with it wins.
TEST(PlatformErrorMessage, SentenceOfAMappedNumberIsTheKernels) {
    NerSetLastError(0);
    std::string message;
    ASSERT_TRUE(NerSystemErrorMessage(ERROR_DISK_FULL, 0, message));
    EXPECT_EQ(message, strerror(ENOSPC));
    ASSERT_TRUE(NerSystemErrorMessage(ERROR_ACCESS_DENIED, EPERM, message));
    EXPECT_EQ(message, strerror(EPERM)) << "a given errno names the cause";
}

TEST(PlatformErrorMessage, UnknownNumberHasNoSentence) {
    NerSetLastError(0);
    // The last value has the form of a Win32 HRESULT but carries the number 0, which must not come
    // out as the sentence for success.
    const DWORD unknown[] = {77777, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x80070000u};
    for (DWORD code : unknown) {
        std::string message = "untouched";
        EXPECT_FALSE(NerSystemErrorMessage(code, 0, message)) << code;
        EXPECT_EQ(message, "untouched");
    }
    EXPECT_EQ(NerSystemErrorText(77777), "Unknown error (error 77777)");
}

// Such an HRESULT holds the Win32 number in its low 16 bits: ERROR_DISK_FULL is 112 (0x70),
// wrapped as 0x80070070, and has to read as ENOSPC like the bare number.
TEST(PlatformErrorMessage, HresultOfTheWin32FacilityReadsAsItsNumber) {
    NerSetLastError(0);
    struct Case {
        HRESULT hr;
        int err;
    } const cases[] = {{E_ACCESSDENIED, EACCES},
                       {E_OUTOFMEMORY, ENOMEM},
                       {E_INVALIDARG, EINVAL},
                       {E_HANDLE, EBADF},
                       {HRESULT_FROM_WIN32(ERROR_DISK_FULL), ENOSPC}};
    for (const Case& c : cases) {
        std::string message;
        ASSERT_TRUE(NerSystemErrorMessage(static_cast<DWORD>(c.hr), 0, message)) << c.hr;
        EXPECT_EQ(message, strerror(c.err)) << c.hr;
    }
}

TEST(PlatformErrorMessage, GeneralHresultsHaveTheirOwnSentences) {
    NerSetLastError(0);
    const HRESULT codes[] = {E_NOTIMPL, E_NOINTERFACE, E_POINTER, E_ABORT, E_FAIL, E_UNEXPECTED};
    std::string seen;
    for (HRESULT hr : codes) {
        std::string message;
        ASSERT_TRUE(NerSystemErrorMessage(static_cast<DWORD>(hr), 0, message)) << hr;
        // An empty message fails here too, since an empty string is found in any string.
        EXPECT_EQ(seen.find(message), std::string::npos) << "each sentence is its own: " << message;
        seen += message + "|";
    }
}

// ERROR_INTERNAL_ERROR has no sentence by itself, so the kept EPROTO supplies it. Clearing the
// last error drops that errno, and the same lookup then fails.
TEST(PlatformErrorMessage, KeptErrnoOfTheLastErrorNamesAnUnmappedError) {
    NerSetLastErrno(EPROTO);
    std::string message;
    ASSERT_TRUE(NerSystemErrorMessage(ERROR_INTERNAL_ERROR, 0, message));
    EXPECT_EQ(message, strerror(EPROTO));
    NerSetLastError(0);
    EXPECT_FALSE(NerSystemErrorMessage(ERROR_INTERNAL_ERROR, 0, message)) << "no errno behind it any more";
}

} // namespace
