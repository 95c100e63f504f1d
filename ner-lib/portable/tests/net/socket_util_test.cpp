// The socket error texts and kinds, the resolver's texts and the two text helpers.
#include <gtest/gtest.h>

#include <netdb.h>
#include <signal.h>

#include <cerrno>

#include "portable/net/ner-socket-util.h"
#include "portable/tests/support/test_util.h"
#include "platform/errors.h"

namespace {

using testutil::U;

// Checks the functions that turn socket, errno and resolver numbers into a message and an error
// kind, and the start-up and string helpers beside them. The text tests are tables: a row goes
// through one call that returns false, while the text and the kind come back through reference
// parameters. The errno and resolver numbers are mapped to the numbers of the Windows socket
// world, so their texts agree with the ones given for those numbers directly. The start-up test is
// the one that looks at process-wide state, the signal handling.
TEST(SocketErrorText, OperationWhereMessageAndKind) {
    struct Case {
        DWORD code;
        const char* op;
        const char16_t* where;
        const char16_t* text;
        DWORD kind;
    } const cases[] = {
        {10061, "connecting", u"server:21", u"[connecting server:21]: Connection refused", 4},
        {10024, "creating socket", u"h:1", u"[creating socket h:1]: No more file descriptors are available",
         10},
        {10009, "receiving data", u"h:1", u"[receiving data h:1]: Bad socket descriptor", 6},
        {10022, "setting blocking mode", u"", u"[setting blocking mode ]: Invalid argument", 6},
        {10060, "receiving data", u"h:2", u"[receiving data h:2]: Time out", 4},
        {10054, "sending data", u"h:3", u"[sending data h:3]: Connection was reset by remote machine", 4},
        // A resolver number is no socket number.
        {11001, "connecting", u"h:4", u"[connecting h:4]: Socket Error 11001", 4},
        {4711, "x", u"y", u"[x y]: Socket Error 4711", 4},
    };
    for (const auto& c : cases) {
        DWORD eErr = 0;
        CStringW sErr;
        // The text is "[operation where]: reason", so an empty place still leaves its space before
        // the bracket. A number without a reason of its own, such as 4711, gives "Socket Error
        // 4711" and kind 4.
        EXPECT_FALSE(NerSocketErrorText(c.code, -1, c.op, c.where, eErr, sErr));
        EXPECT_EQ(U(sErr), c.text);
        EXPECT_EQ(eErr, c.kind) << c.code;
    }
}

TEST(SocketErrorText, ErrnoOfASocketCallReadsAsTheSocketNumber) {
    struct Case {
        int err;
        const char16_t* text;
        DWORD kind;
    } const cases[] = {
        {ECONNREFUSED, u"[connecting h:1]: Connection refused", 4},
        {ETIMEDOUT, u"[connecting h:1]: Time out", 4},
        {EMFILE, u"[connecting h:1]: No more file descriptors are available", 10},
        {EPIPE, u"[connecting h:1]: Connection was reset by remote machine", 4},
        {EINVAL, u"[connecting h:1]: Invalid argument", 6},
        {EHOSTUNREACH, u"[connecting h:1]: Host unreachable", 4},
    };
    for (const auto& c : cases) {
        DWORD eErr = 0;
        CStringW sErr;
        // EMFILE must read exactly like 10024 above, kind 10 included, and EPIPE like the reset
        // 10054.
        EXPECT_FALSE(NerSocketErrnoText(c.err, "connecting", u"h:1", eErr, sErr));
        EXPECT_EQ(U(sErr), c.text);
        EXPECT_EQ(eErr, c.kind);
    }
}

TEST(SocketErrorText, NameResolutionFailureNamesHostAndPort) {
    struct Case {
        int eai;
        const char16_t* text;
    } const cases[] = {
        {EAI_NONAME,
         u"Host not found: Server name is incorrect or No connection to Internet; name=no.such; port=443"},
        {EAI_AGAIN, u"Name Server failed (Try Again); name=no.such; port=443"},
        {EAI_FAIL, u"A nonrecoverable failure in name resolution occurred; name=no.such; port=443"},
        {EAI_MEMORY, u"Memory allocation failure; name=no.such; port=443"},
    };
    for (const auto& c : cases) {
        DWORD eErr = 0;
        CStringW sErr;
        // Two steps run here: the resolver's code is mapped first, then worded with host and port
        // behind it.
        EXPECT_FALSE(NerGetAddrInfoErrorText(NerGaiErrorToWin32(c.eai, 0), "no.such", "443", eErr, sErr));
        EXPECT_EQ(U(sErr), c.text);
        EXPECT_EQ(eErr, 4u);
    }
    DWORD eErr = 0;
    CStringW sErr;
    // 777 skips the mapping and has no text, so the number itself is shown.
    NerGetAddrInfoErrorText(777, "h", "1", eErr, sErr);
    EXPECT_EQ(U(sErr), u"getaddrinfo error 777; name=h; port=1");
}

TEST(SocketStartup, KeepsItsFlagAndIgnoresSigpipe) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSocketsStartup(eErr, sErr));
    EXPECT_TRUE(NerSocketsStarted());
    // A write to a connection whose peer has gone must fail, never end the program.
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    // A null new action makes sigaction read the current handling without changing it. With the
    // signal ignored, such a write returns EPIPE, which has its text above.
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_TRUE(NerSocketsCleanup(sErr));
    EXPECT_FALSE(NerSocketsStarted());
    // A second clean-up without a start in between still succeeds, unlike NerSslCleanup.
    EXPECT_TRUE(NerSocketsCleanup(sErr));
}

TEST(SocketTextHelpers, TextBeforeLast) {
    // The cut is at the last separator, which goes too. Without one the text stays whole; one at
    // index 0 leaves nothing.
    EXPECT_EQ(U(NerTextBeforeLast(u"/a/b/c", u'/')), u"/a/b");
    EXPECT_EQ(U(NerTextBeforeLast(u"abc", u'/')), u"abc");
    EXPECT_EQ(U(NerTextBeforeLast(u"/x", u'/')), u"");
    EXPECT_EQ(U(NerTextBeforeLast(u"", u'/')), u"");
}

TEST(SocketTextHelpers, StripSuffixNoCase) {
    CStringA rest("untouched");
    EXPECT_TRUE(NerStripSuffixNoCase("Report.TXT", ".txt", rest));
    EXPECT_EQ(testutil::A(rest), "Report");
    rest = "untouched";
    // "txt" is one character shorter than the suffix. The value is set anew above because a failed
    // call must leave it alone, and the successful one had overwritten it.
    EXPECT_FALSE(NerStripSuffixNoCase("txt", ".txt", rest));
    EXPECT_FALSE(NerStripSuffixNoCase("Report.doc", ".txt", rest));
    EXPECT_EQ(testutil::A(rest), "untouched");
    // The suffix may be the whole text.
    EXPECT_TRUE(NerStripSuffixNoCase(".TXT", ".txt", rest));
    EXPECT_EQ(testutil::A(rest), "");
}

} // namespace
