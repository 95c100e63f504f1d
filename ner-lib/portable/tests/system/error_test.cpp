/*
 * Checks how a Win32 code, an HRESULT or a saved errno becomes a sentence with its number, and how
 * a code is reduced to one of a few error kinds. Tables drive the kind and text tests, and
 * expected system sentences are taken from strerror at run time. The last error belongs to each
 * thread, and tests that could be swayed by an old value clear it first. Later tests cover which
 * kinds end or repeat a copy, and the separate sentences for the 12xxx internet numbers.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "portable/system/ner-error.h"
#include "platform/errors.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::U;

// The kernel's sentence for an errno, widened (the sentences are ASCII: no locale is set).
std::u16string Kernel(int err) {
    // The text is copied at once because strerror may reuse its buffer on a later call.
    const std::string s = strerror(err);
    return std::u16string(s.begin(), s.end());
}

struct KindCase {
    DWORD code;
    DWORD kind;
};

// A code that gains a kind of its own needs its row moved out of the general group. The HRESULT
// rows show that kinds go by the whole number: 0x80070005 is 6 although plain 5 is 7, even though
// the text lookup gives both the same sentence.
const KindCase kKindCases[] = {
    {112, 10}, // disk full
    {53, 4},   // bad network path
    {55, 4},   // device does not exist
    {64, 4},   // network name deleted
    {121, 4},  // semaphore time-out
    {1231, 4}, // network unreachable
    {5, 7},    // access denied
    {1314, 7}, // privilege not held
    {1307, 7}, // invalid owner
    {32, 8},   // sharing violation
    {33, 8},   // lock violation
    {2, 17},   // file not found
    {3, 17},   // path not found
    {18, 17},  // no more files
    {21, 18},  // not ready
    {145, 21}, // folder not empty
    {183, 20}, // already exists
    // The table is closed: everything else is general.
    {0, 6},
    {19, 6}, // write protected
    {80, 6}, // file exists
    {1, 6},
    {4, 6},
    {17, 6},
    {87, 6},
    {1359, 6},
    {1460, 6},
    {10060, 6},
    {77777, 6},
    {0x80070005u, 6}, // access denied as an HRESULT
    {0x80070070u, 6}, // disk full as an HRESULT
    {0xFFFFFFFFu, 6},
};

class ErrorKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ErrorKind, TableGivesTheKindAndTheTextIsTheWin32One) {
    const KindCase& c = GetParam();
    // Cleared because a remembered errno can change the sentence for a code, as
    // UnmappedErrnoStillNamesTheKernelsSentence shows.
    NerSetLastError(0);
    EXPECT_EQ(NerWin32ErrorKind(c.code), c.kind);
    // No row has this kind, so a call that failed to set it would be noticed.
    DWORD eErr = 12345;
    CStringW text = NerGetErrorTextAndCode(c.code, eErr);
    EXPECT_EQ(eErr, c.kind);
    EXPECT_EQ(U(text), U(NerGetWin32ErrorText(c.code)));
}

INSTANTIATE_TEST_SUITE_P(AllCodes, ErrorKind, ::testing::ValuesIn(kKindCases));

struct TextCase {
    const char* name;
    DWORD code;
    std::u16string text;
};

// googletest finds this overload by argument type and prints the short name in place of the
// structure's raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorText, SentenceThenTheNumber) {
    const TextCase& c = GetParam();
    NerSetLastError(0);
    EXPECT_EQ(U(NerGetWin32ErrorText(c.code)), c.text);
}

// The number switches form at the top bit: 0x7FFFFFFF is still written as decimal 2147483647, and
// 0x80000000 is the first in hex.
INSTANTIATE_TEST_SUITE_P(
    Forms, ErrorText,
    ::testing::Values(TextCase{"success", 0, u"The operation completed successfully. (error 0)"},
                      TextCase{"access denied", 5, Kernel(EACCES) + u" (error 5)"},
                      TextCase{"not found", 2, Kernel(ENOENT) + u" (error 2)"},
                      TextCase{"disk full", 112, Kernel(ENOSPC) + u" (error 112)"},
                      TextCase{"hresult in hex, upper case", 0x80070005u,
                               Kernel(EACCES) + u" (error 0x80070005)"},
                      TextCase{"hresult hex digits", 0x8007000Eu, Kernel(ENOMEM) + u" (error 0x8007000E)"},
                      TextCase{"largest decimal", 0x7FFFFFFFu, u"Unknown Error (error 2147483647)"},
                      TextCase{"smallest hex", 0x80000000u, u"Unknown Error (error 0x80000000)"},
                      TextCase{"all bits", 0xFFFFFFFFu, u"Unknown Error (error 0xFFFFFFFF)"},
                      TextCase{"unknown", 77777, u"Unknown Error (error 77777)"}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
        // Test names may hold only letters, digits and underscores, so "disk full" becomes
        // "disk_full". Two rows whose names become equal this way would clash.
        std::string n;
        for (const char* p = info.param.name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST(ErrorText, GeneralHresultHasASentenceAndTheHexNumber) {
    NerSetLastError(0);
    const std::u16string text = U(NerGetWin32ErrorText(static_cast<DWORD>(E_FAIL)));
    const std::u16string tail = u" (error 0x80004005)";
    // Without this stop, a text shorter than the tail would make the subtraction wrap around and
    // substr throw.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find(u"Unknown"), std::u16string::npos) << "the system has a sentence for E_FAIL";
}

TEST(ErrorLastText, ReadsTheCallingThreadsLastErrorNow) {
    NerSetLastError(ERROR_DISK_FULL);
    EXPECT_EQ(U(NerGetLastErrorText()), Kernel(ENOSPC) + u" (error 112)");
    NerSetLastError(ERROR_SHARING_VIOLATION);
    EXPECT_EQ(U(NerGetLastErrorText()), Kernel(EBUSY) + u" (error 32)");

    std::u16string other;
    // Joining at once means the other thread has finished writing the string before it is read
    // below.
    std::thread([&] {
        NerSetLastError(ERROR_FILE_NOT_FOUND);
        other = U(NerGetLastErrorText());
    }).join();
    EXPECT_EQ(other, Kernel(ENOENT) + u" (error 2)");
    EXPECT_EQ(U(NerGetLastErrorText()), Kernel(EBUSY) + u" (error 32)")
        << "another thread's error is its own";
    // Leaves nothing behind for later tests on this thread.
    NerSetLastError(0);
}

// EPROTO has no code of its own and falls to 1359, yet its own sentence is kept. EISDIR shares
// code 5 with EACCES, so the sentence must come from the saved errno and not from the code.
TEST(ErrorLastText, UnmappedErrnoStillNamesTheKernelsSentence) {
    NerSetLastErrno(EPROTO);
    EXPECT_EQ(U(NerGetLastErrorText()), Kernel(EPROTO) + u" (error 1359)");
    NerSetLastErrno(EISDIR);
    EXPECT_EQ(U(NerGetLastErrorText()), Kernel(EISDIR) + u" (error 5)") << "the errno says more than 5";
    NerSetLastError(0);
}

} // namespace

// The numbers are kinds as in the table above, not Win32 codes: 10 is a full disk and ends the
// copy, while 7, access denied, does not.
TEST(ErrorKinds, FatalCopyErrors) {
    for (DWORD code = 0; code < 25; ++code)
        EXPECT_EQ(NerIsFatalCopyError(code),
                  code == 5 || code == 10 || code == 11 || code == 13 || code == 14)
            << code;
}

// Kind 4 covers the network failures of the table. Many kinds are in neither group, such as 8 for
// a sharing violation, so "not fatal" does not mean "retry".
TEST(ErrorKinds, RetryCopyErrorsAreNeverFatal) {
    for (DWORD code = 0; code < 25; ++code) {
        EXPECT_EQ(NerIsRetryCopyError(code), code == 4 || code == 12) << code;
        EXPECT_FALSE(NerIsRetryCopyError(code) && NerIsFatalCopyError(code)) << code;
    }
}

namespace {

// Every number of the HTTP client's second transport that the client names: a sentence of the
// program's own, in both lookups.
const DWORD kInternetNumbers[] = {12002, 12003, 12004, 12007, 12013, 12014, 12015, 12029,
                                  12030, 12031, 12032, 12037, 12038, 12041, 12044, 12045,
                                  12046, 12054, 12055, 12056, 12057, 12111, 12150};

TEST(InternetErrorText, EveryNumberHasItsSentenceAndTheNumber) {
    std::set<std::u16string> sentences;
    for (DWORD code : kInternetNumbers) {
        const std::u16string text = U(NerGetSysErrorText(code, u"wininet.dll"));
        const std::u16string tail = u" (error " + testutil::U(CStringW(std::to_string(code).c_str())) + u")";
        ASSERT_GT(text.size(), tail.size()) << code;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << code;
        EXPECT_EQ(text.find(u"Unknown"), std::u16string::npos) << code;
        EXPECT_EQ(text, U(NerGetWin32ErrorText(code))) << "one lookup serves both: " << code;
        // A set drops duplicates, so its final size equals the length of the list only if no two
        // numbers share a sentence.
        sentences.insert(text.substr(0, text.size() - tail.size()));
        EXPECT_EQ(NerWin32ErrorKind(code), 6u) << "the kinds of these numbers are the transport's: " << code;
    }
    EXPECT_EQ(sentences.size(), std::size(kInternetNumbers)) << "each number says something of its own";
}

TEST(InternetErrorText, KnownSentencesAndANumberWithout) {
    EXPECT_EQ(U(NerGetSysErrorText(12002, u"wininet.dll")), u"The operation timed out (error 12002)");
    EXPECT_EQ(U(NerGetSysErrorText(12029, nullptr)),
              u"A connection with the server could not be established (error 12029)");
    // A number without a sentence gets a fallback holding its decimal and its lower-case hex form:
    // 12999 is 0x32c7. This differs from the "Unknown Error" that NerGetWin32ErrorText gives.
    EXPECT_EQ(U(NerGetSysErrorText(12999, u"wininet.dll")), u"Error 12999 (32c7) (form err 317)");
    EXPECT_EQ(U(NerGetSysErrorText(5, u"wininet.dll")), Kernel(EACCES) + u" (error 5)")
        << "the system's numbers keep the system's sentences";
}

// The fallback, the system's sentence and the internet sentence must match those of
// NerGetSysErrorText, so a change in wording there has to show here too.
TEST(ErrorMessageText, TheUtilitiesNameGivesTheSameTexts) {
    EXPECT_EQ(U(NerGetErrorMessageText(1234, nullptr)), u"Error 1234 (4d2) (form err 317)")
        << "a number without a sentence anywhere";
    EXPECT_EQ(U(NerGetErrorMessageText(5, u"vsstrace.dll")), Kernel(EACCES) + u" (error 5)")
        << "a module that is not loaded leaves the system's sentence";
    EXPECT_EQ(U(NerGetErrorMessageText(12002, u"wininet.dll")), u"The operation timed out (error 12002)");
}

} // namespace
