// The online account client against the mediator stand-in over HTTPS: the installation settings
// it needs, the exact requests of every call (what the stub got), the replies' handling, the
// one-time codes with the console prompt on a pseudo-terminal, the shared-folder records, and no
// secret in any log line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "krfilesys/krtp/KrMediator.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-headers.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "windows/system/SafeRegKey.h"

using mediatortest::MediatorPeer;
using mediatortest::Request;
using testutil::A;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

// Turns wide text into a std::string by way of UTF-8, so expectations can be plain literals and a
// failed check prints readable text.
std::string S(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

// The pass-hash as the mediator computes it.
std::string Hash(const std::string& user, const std::string& password) {
    // The digest covers user, realm and password joined by colons, as HTTP digest authentication
    // does: for bob it is the MD5 of "bob:Pelgrove Lanterns:bob-password-1". The same value is
    // expected in the pass-hash header of a create or update, so a change to the realm here breaks
    // both the logins and the header checks.
    return A(NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())));
}

// The device headers in the order the client sends them. Headers is a vector and its comparison
// goes by position, so the order here is part of what the tests check.
const Headers kDevice = {{"fr-device-id", "S-PC1-210305_070809"},
                         {"fr-computer", "pc1"},
                         {"fr-device-descr", "Korvelan on Linux on PC1"}};

// The head comes in by value, so appending changes a copy and a shared list such as addHead stays
// as it was. Nested calls build the list from left to right.
Headers Join(Headers head, const Headers& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// An account "bob" with the password "bob-password-1", and one with a one-time code.
std::string Accounts() {
    // Each raw string stops just after the JSON quote that opens a hash and the next one starts
    // with the quote that closes it, so the hash lands between quotes. The text must end in the
    // brace of the outermost object, because the server list test removes that last character to
    // add a member.
    return R"({"accounts": {
        "bob": {"hash": ")" +
           Hash("bob", "bob-password-1") + R"(", "email": "Bob@Example.org", "name": "Bob B"},
        "otto": {"hash": ")" +
           Hash("otto", "otto-password-1") +
           R"(", "email": "otto@example.org", "name": "Otto", "otp": "424242", "otp_prompt": "Code from your app"}}})";
}

class OnlineAccount : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on without its
    // certificates.
    void SetUp() override { ASSERT_TRUE(m_tls.Ready()) << m_tls.Error(); }

    // As a fixture member it is built before and destroyed after the MediatorPeer that a test body
    // makes from it.
    tlstest::TlsEnvironment m_tls;
    // The error kind and text that the calls fill in. Both keep the last call's values, so a test
    // sets the kind back to 0 where an old value could satisfy the next check.
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// The calls without a configuration have to come first: the port loop further down writes a host
// into the hive, and after that they would no longer fail for this reason.
TEST_F(OnlineAccount, WithoutAMediatorHostNothingIsSent) {
    // No value at all in the hive: every call fails with the same clear text.
    CStringA user;
    EXPECT_FALSE(NerOnlineAccountTranslateEmail(u"a@b.org", user, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr),
              "Mediator says: The mediator is not configured: the installation sets no KrMediatorHost");
    EXPECT_EQ(m_eErr, 6u);
    CStringW email;
    CStringA name, prompt;
    // The translation above left a 6 here, which would satisfy the check after the retrieve even
    // if that call set nothing.
    m_eErr = 0;
    EXPECT_FALSE(
        NerOnlineAccountGet(u"bob", u"bob-password-1", "", true, user, email, name, prompt, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_NE(S(m_sErr).find("sets no KrMediatorHost"), std::string::npos) << S(m_sErr);
    EXPECT_FALSE(NerOnlineAccountDelete(u"bob", u"bob-password-1", m_eErr, m_sErr));
    // Deletion hands the text on bare, while the e-mail translation above puts "Mediator says: "
    // before it.
    EXPECT_EQ(S(m_sErr), "The mediator is not configured: the installation sets no KrMediatorHost");

    // A report is skipped, which is no failure, and the log says so.
    testutil::MainLogFile log;
    NER::KrConnectionReport report;
    report.m_sToIpPortA = "10.1.2.3:33333";
    EXPECT_TRUE(KrReportConnectionToMediator(report, nullptr, m_eErr, m_sErr));
    EXPECT_NE(log.Text().find("KrReportConnection: report to 10.1.2.3:33333 skipped: The mediator is not "
                              "configured"),
              std::string::npos);

    // The port is 443 unless the installation sets one; the values read back as written.
    struct Case {
        // A written 0 must read back as 443, an explicit 443 stays the same, and 8443 shows that
        // another port is kept.
        int written;
        int read;
    } const ports[] = {{0, 443}, {443, 443}, {8443, 8443}};
    for (const Case& c : ports) {
        // Both records are new in each round, so a value read back cannot be one left from the
        // round before.
        KrMediatorSettings in, out;
        in.m_sHostA = "mediator.example";
        in.m_nPort = c.written;
        in.m_sCaFile = u"/etc/ca.pem";
        in.m_sCreateUser = u"maker";
        in.m_sCreatePassword = u"s3cret-value";
        ASSERT_TRUE(KrSetMediatorSettings(in, m_eErr, m_sErr)) << S(m_sErr);
        ASSERT_TRUE(KrGetMediatorSettings(out, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_EQ(out.m_nPort, c.read);
        EXPECT_EQ(A(out.m_sHostA), "mediator.example");
        EXPECT_EQ(S(out.m_sCaFile), "/etc/ca.pem");
        EXPECT_EQ(S(out.m_sCreatePassword), "s3cret-value");
    }
    // The request URL of a host name and of an address of either family.
    for (const auto& [host, url] : {std::pair{"mediator.example", "https://mediator.example:443/new-acct"},
                                    std::pair{"127.0.0.1", "https://127.0.0.1:443/new-acct"},
                                    std::pair{"::1", "https://[::1]:443/new-acct"}}) {
        // No port is set here and the URL still names 443. The IPv6 address has to gain brackets,
        // since the colons of "::1" would otherwise run into the one before the port.
        KrMediatorSettings settings;
        settings.m_sHostA = host;
        NerHttpConnParams params;
        KrMediatorConnParams(settings, "/new-acct", u"u", u"p", params);
        EXPECT_EQ(S(params.m_sUrl), url);
        EXPECT_TRUE(params.m_bHttps);
        // Certificate errors count even though these settings name no CA file.
        EXPECT_FALSE(params.m_bIgnoreCertErrors);
    }
    // The creation password is never in the hive in the clear.
    CStringW stored;
    // Reads the raw value that the last round of the port loop stored, not the one
    // KrGetMediatorSettings gives back in plain text. The check that it is not empty matters: a
    // search in an empty string finds nothing either, so a value never written would pass the
    // second check.
    NerRegReadString(stored, HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan",
                     u"KrMediatorCreatePassword");
    EXPECT_FALSE(stored.IsEmpty());
    EXPECT_EQ(S(stored).find("s3cret-value"), std::string::npos);
}

TEST_F(OnlineAccount, CreationNeedsTheConfiguredCredentials) {
    MediatorPeer mediator(m_tls);
    // With false as the second argument the installation has a host but no creation credentials.
    // Without the host the call would fail with the other text, the one about KrMediatorHost.
    ASSERT_TRUE(mediator.Start(Accounts(), false)) << mediator.Error();
    CStringA user;
    // The password has eleven characters, so the length rule cannot be what refuses the call.
    EXPECT_FALSE(NerOnlineAccountCreate(u"new@example.org", u"long-enough", u"New", user, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "Account creation is not configured: the installation sets no KrMediatorCreateUser "
                         "and KrMediatorCreatePassword");
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_TRUE(mediator.Requests().empty()) << mediator.Output();
}

TEST_F(OnlineAccount, ShortPasswordsSendNothing) {
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start(Accounts())) << mediator.Error();
    CStringA user;
    EXPECT_FALSE(NerOnlineAccountCreate(u"new@example.org", u"12345", u"New", user, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "Password cannot be shorter than 6 characters");
    // The short password is the new one, the third argument. The current one is long enough, so an
    // update is shown to check the password it is about to set.
    EXPECT_FALSE(NerOnlineAccountUpdate(u"bob", u"bob-password-1", u"12345", u"Bob", u"", m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "Password cannot be shorter than 6 characters");
    // Has to be checked before the creation below, which is the first call here that sends a
    // request.
    EXPECT_TRUE(mediator.Requests().empty()) << mediator.Output();
    // Six characters is the lowest length accepted: "12345" was refused above and "123456" goes
    // through, with exactly one request.
    EXPECT_TRUE(NerOnlineAccountCreate(u"new@example.org", u"123456", u"New", user, m_eErr, m_sErr))
        << S(m_sErr);
    EXPECT_EQ(mediator.Requests().size(), 1u);
}

TEST_F(OnlineAccount, CreateUpdateDeleteSendTheirHeaders) {
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start(Accounts())) << mediator.Error();
    CStringA user;
    ASSERT_TRUE(NerOnlineAccountCreate(u"  John.Smith@Example.ORG", u"john-pass-1", u"John Smith", user,
                                       m_eErr, m_sErr))
        << S(m_sErr);
    EXPECT_EQ(A(user), "john-smith-example-org");
    // The account gets another address here but keeps the user id made from the first one, and the
    // calls that follow still use that id.
    ASSERT_TRUE(NerOnlineAccountUpdate(u"john-smith-example-org", u"john-pass-1", u"john-pass-2", u"J. Smith",
                                       u"js@example.org", m_eErr, m_sErr))
        << S(m_sErr);
    // The update took: the new password answers the mediator, the old one no more.
    CStringW email;
    CStringA name, prompt, got;
    EXPECT_TRUE(NerOnlineAccountGet(u"john-smith-example-org", u"john-pass-2", "", false, got, email, name,
                                    prompt, m_eErr, m_sErr))
        << S(m_sErr);
    EXPECT_EQ(S(email), "js@example.org");
    EXPECT_EQ(A(name), "J. Smith");
    EXPECT_FALSE(NerOnlineAccountGet(u"john-smith-example-org", u"john-pass-1", "", false, got, email, name,
                                     prompt, m_eErr, m_sErr));
    // A blank device description leaves its line out.
    NER::g_sDeviceDescrA.Empty();
    ASSERT_TRUE(NerOnlineAccountDelete(u"john-smith-example-org", u"john-pass-2", m_eErr, m_sErr))
        << S(m_sErr);

    const std::vector<Request> got2 = mediator.Requests();
    // The retrieve with the old password never got past the challenge.
    ASSERT_EQ(got2.size(), 4u) << mediator.Output();
    EXPECT_EQ(got2[2].path, "/retrieve-acct");
    struct Expected {
        const char* path;
        // The name the request logged in with, which is not the same as the user header. A
        // creation logs in as the installation's "maker", while its header names the new account.
        const char* user;
        // For the update, the pass-hash belongs to the new password although the request itself
        // logs in with the old one.
        Headers own;
    } const expected[] = {
        {"/new-acct", "maker",
         Join({{"verb", "CREATE"},
               {"user", "john-smith-example-org"},
               {"pass-hash", Hash("john-smith-example-org", "john-pass-1")},
               {"name", "John Smith"},
               {"email", "John.Smith@Example.ORG"}},
              kDevice)},
        {"/update-acct", "john-smith-example-org",
         Join({{"verb", "UPDATE"},
               {"user", "john-smith-example-org"},
               {"pass-hash", Hash("john-smith-example-org", "john-pass-2")},
               {"name", "J. Smith"},
               {"email", "js@example.org"}},
              kDevice)},
        {"/delete-acct",
         "john-smith-example-org",
         {{"verb", "DELETE"},
          {"user", "john-smith-example-org"},
          {"fr-device-id", "S-PC1-210305_070809"},
          {"fr-computer", "pc1"}}},
    };
    // Leaves out the retrieve at index 2, so that the remaining requests line up with the rows of
    // expected.
    const std::vector<Request> all = {got2[0], got2[1], got2[3]};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(all[i].method, "POST");
        EXPECT_EQ(all[i].path, expected[i].path);
        EXPECT_EQ(all[i].user, expected[i].user);
        // Compares the complete list, so a header that is missing, added or moved fails the test.
        EXPECT_EQ(all[i].Own(), expected[i].own);
    }
}

TEST_F(OnlineAccount, RetrieveTranslatesAnEmailFirst) {
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start(Accounts())) << mediator.Error();
    CStringW email;
    CStringA user, name, prompt;
    ASSERT_TRUE(NerOnlineAccountGet(u"BOB@Example.org", u"bob-password-1", "", true, user, email, name,
                                    prompt, m_eErr, m_sErr))
        << S(m_sErr);
    EXPECT_EQ(A(user), "bob");
    EXPECT_EQ(S(email), "Bob@Example.org");
    EXPECT_EQ(A(name), "Bob B");
    EXPECT_TRUE(prompt.IsEmpty());
    // Without "@", or with a server name without a dot, the identifier is the user id as it is.
    for (const char16_t* id : {u"bob", u"bob@localhost"}) {
        // The password is wrong on purpose: the error text then names the id that was used, which
        // shows that "bob@localhost" was taken unchanged.
        EXPECT_FALSE(NerOnlineAccountGet(id, u"bob-password-1x", "", false, user, email, name, prompt, m_eErr,
                                         m_sErr));
        EXPECT_EQ(S(m_sErr), "KorvelanConnect user does not exist or password is wrong: " + S(CStringW(id)));
    }
    const std::vector<Request> got = mediator.Requests();
    // A lower bound is enough, since just the first two requests are read by index. The calls with
    // the wrong password come after them.
    ASSERT_GE(got.size(), 2u) << mediator.Output();
    EXPECT_EQ(got[0].path, "/translate-acct");
    // The translation runs before the user id is known and takes no password, so it has no account
    // to log in as.
    EXPECT_EQ(got[0].user, "-");
    EXPECT_EQ(got[0].Own(), (Headers{{"verb", "TRANSLATE"}, {"email", "bob@example.org"}}));
    EXPECT_EQ(got[1].path, "/retrieve-acct");
    EXPECT_EQ(got[1].user, "bob");
    EXPECT_EQ(got[1].Own(),
              Join(Join({{"verb", "RETRIEVE"}, {"user", "bob"}}, kDevice), {{"otp-cando", "1"}}));
    // Counts over the whole test, including both calls with an id that is no e-mail address.
    int translations = 0;
    for (const Request& r : got)
        translations += r.path == "/translate-acct" ? 1 : 0;
    EXPECT_EQ(translations, 1) << "only the e-mail address is translated";
}

TEST_F(OnlineAccount, FailuresCarryTheMediatorsReason) {
    MediatorPeer mediator(m_tls);
    // The fail rule answers /new-acct with status 503, a text and "10". That last value is what
    // arrives as the error kind, not the HTTP status. The state has no accounts, so the address in
    // the second case cannot be found.
    ASSERT_TRUE(mediator.Start(R"({"create": ["maker", "maker-secret-1"],
        "fail": {"/new-acct": [503, "Accounts are closed today", "10"]}})"))
        << mediator.Error();
    struct Case {
        const char* what;
        // The call is stored rather than made while the table is built, so the loop can reset the
        // kind right before it. Capturing by reference lets it write to the fixture's m_eErr and
        // m_sErr.
        std::function<bool()> call;
        const char* text;
        DWORD kind;
    } const cases[] = {
        {"new-acct without prefix",
         [&] {
             CStringA user;
             return NerOnlineAccountCreate(u"x@example.org", u"123456", u"X", user, m_eErr, m_sErr);
         },
         "server: Accounts are closed today", 10},
        {"translate-acct with the prefix",
         [&] {
             CStringA user;
             return NerOnlineAccountTranslateEmail(u"nobody@example.org", user, m_eErr, m_sErr);
         },
         "Mediator says: server: No account with this e-mail", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_eErr = 0;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(S(m_sErr), c.text);
        EXPECT_EQ(m_eErr, c.kind);
    }
}

// A pseudo-terminal standing for the user's console.
class Terminal {
public:
    Terminal() {
        // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process,
        // and O_CLOEXEC keeps the descriptor out of programs it starts.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_master, 0);
        EXPECT_EQ(::grantpt(m_master), 0);
        // The other side of the pair cannot be opened until it is unlocked, so this has to come
        // before its path is handed to the client.
        EXPECT_EQ(::unlockpt(m_master), 0);
        // ptsname may return a buffer that a later call overwrites, so the path goes into a string
        // at once. From here on the client's code prompt uses this terminal.
        KrSetOneTimeCodeTerminal(CStringA(::ptsname(m_master)));
    }
    ~Terminal() {
        // The path is a setting of the whole process. It goes back to the usual terminal before
        // the pair is closed, so that a later prompt does not look for one that is gone.
        KrSetOneTimeCodeTerminal("/dev/tty");
        ::close(m_master);
    }
    // The text waits in the terminal's input queue, so a test can type before the call that reads
    // it. Each "\n" ends one answer: "111111\n\n" is a code followed by an empty line.
    void Type(const std::string& text) {
        ASSERT_EQ(::write(m_master, text.data(), text.size()), (ssize_t)text.size());
    }
    // What the program wrote to the terminal (and the echo of what was typed).
    std::string Shown() {
        std::string out;
        for (;;) {
            pollfd p{m_master, POLLIN, 0};
            // Output counts as complete once 200 ms pass with nothing new. What has been read is
            // used up, so a second call returns just what came after the first.
            if (::poll(&p, 1, 200) <= 0)
                return out;
            char buffer[512];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            // On Linux, reading this side fails once the other side is closed and its output is
            // drained. That is the normal end here, not a test failure.
            if (n <= 0)
                return out;
            out.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int m_master = -1;
};

TEST_F(OnlineAccount, OneTimeCodes) {
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start(Accounts())) << mediator.Error();
    CStringW email;
    CStringA user, name, prompt;
    // First without a code: kind 3 and the mediator's prompt; the request says a code can come.
    EXPECT_FALSE(NerOnlineAccountGet(u"otto", u"otto-password-1", "", true, user, email, name, prompt, m_eErr,
                                     m_sErr));
    EXPECT_EQ(m_eErr, 3u);
    EXPECT_EQ(A(prompt), "Code from your app");
    EXPECT_EQ(S(m_sErr), "Mediator says: Code from your app") << "a code wanted is no wrong password";
    EXPECT_TRUE(NerOnlineAccountGet(u"otto", u"otto-password-1", "424242", true, user, email, name, prompt,
                                    m_eErr, m_sErr))
        << S(m_sErr);
    // The variable still held "Code from your app" from the call before, so this shows that a
    // successful call empties it.
    EXPECT_TRUE(prompt.IsEmpty());
    std::vector<Request> got = mediator.Requests();
    ASSERT_EQ(got.size(), 2u) << mediator.Output();
    EXPECT_EQ(got[0].Header("otp-cando"), "1");
    // An empty code argument leaves the header out altogether instead of sending it with an empty
    // value.
    EXPECT_FALSE(got[0].Has("otp-value"));
    EXPECT_EQ(got[1].Header("otp-value"), "424242");

    // The console prompt: the code typed on the terminal answers the mediator.
    {
        // The block ends this terminal's life before the next one is made. If the two overlapped,
        // the first destructor would take the prompt path away from the second.
        Terminal terminal;
        // Typed ahead because the call below reads the answer on this same thread, and nothing
        // could type while it waits.
        terminal.Type("424242\n");
        EXPECT_TRUE(NerOnlineAccountGetAsking(u"otto", u"otto-password-1", user, email, name, m_eErr, m_sErr))
            << S(m_sErr);
        EXPECT_EQ(A(user), "otto");
        EXPECT_NE(terminal.Shown().find("Code from your app: "), std::string::npos);
    }
    // A wrong code typed: the mediator asks again; an empty line gives up with its prompt.
    {
        Terminal terminal;
        terminal.Type("111111\n\n");
        EXPECT_FALSE(
            NerOnlineAccountGetAsking(u"otto", u"otto-password-1", user, email, name, m_eErr, m_sErr));
        EXPECT_EQ(m_eErr, 3u);
        // The text is the bare prompt, unlike the "Mediator says: " form that the direct call with
        // an empty code gave above.
        EXPECT_EQ(S(m_sErr), "Code from your app");
    }
    // No terminal at all: the prompt text, kind 3, and nothing more is sent.
    KrSetOneTimeCodeTerminal("/nonexistent/tty");
    // Earlier calls have already left requests, so the check below compares with this count. One
    // more is expected: the retrieve without a code, whose answer is how the client learns that a
    // code is wanted.
    const size_t before = mediator.Requests().size();
    EXPECT_FALSE(NerOnlineAccountGetAsking(u"otto", u"otto-password-1", user, email, name, m_eErr, m_sErr));
    // No Terminal object exists here to put the path back, so it is done by hand.
    KrSetOneTimeCodeTerminal("/dev/tty");
    EXPECT_EQ(m_eErr, 3u);
    EXPECT_EQ(S(m_sErr), "Code from your app");
    EXPECT_EQ(mediator.Requests().size(), before + 1);
    // An account without codes never asks.
    EXPECT_TRUE(NerOnlineAccountGetAsking(u"bob", u"bob-password-1", user, email, name, m_eErr, m_sErr))
        << S(m_sErr);
}

TEST_F(OnlineAccount, SharedFolders) {
    MediatorPeer mediator(m_tls);
    // In the raw replies a text field is name, length and value, as in "U:3:bob|", and a number is
    // "r=1|", with brackets around each record. Bob's reply has a full record with the unknown
    // field z, then one with nothing but an owner. Ann's has a line break after its record.
    ASSERT_TRUE(mediator.Start(R"({"accounts": {
        "bob": {"hash": ")" + Hash("bob", "bob-password-1") +
                               R"("}, "eve": {"hash": ")" + Hash("eve", "eve-password-1") +
                               R"("}, "ann": {"hash": ")" + Hash("ann", "ann-password-1") +
                               R"("}},
        "shared_raw": {
          "bob": "[U:3:bob|c:2:pc|z:3:zzz|p:5:/docs|T:3:ann|t:9:ann@x.org|f:1:x|n:4:Docs|r=1|][U:3:bob|]",
          "eve": "",
          "ann": "[U:3:ann|]\n"}})"))
        << mediator.Error();
    // The records are appended to what the list holds; a field of another name is skipped.
    KrSharedFolderList list;
    KrSharedFolder keep;
    keep.m_sOwnerUserA = "kept";
    list.AddTail(keep);
    ASSERT_TRUE(NerOnlineAccountGetShared(u"bob", u"bob-password-1", list, m_eErr, m_sErr)) << S(m_sErr);
    // One record from before the call plus the two of the reply.
    ASSERT_EQ(list.GetCount(), 3u);
    POSITION pos = list.GetHeadPosition();
    EXPECT_EQ(A(list.GetNext(pos).m_sOwnerUserA), "kept");
    const KrSharedFolder& first = list.GetNext(pos);
    EXPECT_EQ(A(first.m_sOwnerUserA), "bob");
    EXPECT_EQ(A(first.m_sComputerA), "pc");
    EXPECT_EQ(A(first.m_sFolderA), "/docs");
    EXPECT_EQ(A(first.m_sToUserA), "ann");
    EXPECT_EQ(A(first.m_sToEmailA), "ann@x.org");
    EXPECT_EQ(A(first.m_sExtraA), "x");
    EXPECT_EQ(A(first.m_sToFolderA), "Docs");
    EXPECT_TRUE(first.m_bReadOnly);
    const KrSharedFolder& second = list.GetNext(pos);
    EXPECT_EQ(A(second.m_sOwnerUserA), "bob");
    // The second record carries just its owner. The folder and the read-only flag of the first
    // must not carry over into it.
    EXPECT_TRUE(second.m_sFolderA.IsEmpty());
    EXPECT_FALSE(second.m_bReadOnly);

    // An empty reply leaves the list as it was; a line break after the last record is the
    // reader's "bad type", kind 6, with the records before it kept.
    KrSharedFolderList empty;
    EXPECT_TRUE(NerOnlineAccountGetShared(u"eve", u"eve-password-1", empty, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(empty.GetCount(), 0u);
    KrSharedFolderList ann;
    EXPECT_FALSE(NerOnlineAccountGetShared(u"ann", u"ann-password-1", ann, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_NE(S(m_sErr).find("bad type"), std::string::npos) << S(m_sErr);
    EXPECT_EQ(ann.GetCount(), 1u);

    KrSharedFolder folder;
    folder.m_sComputerA = "pc1";
    folder.m_sFolderA = "/home/bob/Docs";
    folder.m_sToEmailA = "ann@example.org";
    // The record holds both an e-mail address and a user id for the receiver. The add requests
    // send to-email, while the delete request sends to-user.
    folder.m_sToUserA = "ann";
    folder.m_sToFolderA = "Bob's docs";
    ASSERT_TRUE(NerOnlineAccountAddShared(u"bob", u"bob-password-1", folder, false, m_eErr, m_sErr))
        << S(m_sErr);
    // Two sources change together for the second add: read-only follows this field, and
    // force-create follows the bool argument of the call. Both headers therefore go from "0" to
    // "1".
    folder.m_bReadOnly = true;
    ASSERT_TRUE(NerOnlineAccountAddShared(u"bob", u"bob-password-1", folder, true, m_eErr, m_sErr))
        << S(m_sErr);
    ASSERT_TRUE(NerOnlineAccountDeleteShared(u"bob", u"bob-password-1", folder, m_eErr, m_sErr)) << S(m_sErr);
    const std::vector<Request> got = mediator.Requests();
    // Three reads at 0 to 2, two adds at 3 and 4, and the delete at 5. The read that failed for
    // ann counts too, because its request was answered and just the reply was bad.
    ASSERT_EQ(got.size(), 6u) << mediator.Output();
    // The shared-folder calls use their verb as the HTTP method as well, where creation, update
    // and deletion of an account go out as POST.
    EXPECT_EQ(got[0].method, "GETSHARED");
    EXPECT_EQ(got[0].Own(), Join({{"verb", "GETSHARED"}, {"user", "bob"}}, kDevice));
    const Headers addHead = {{"verb", "ADDSHARED"},
                             {"user", "bob"},
                             {"fr-comp", "pc1"},
                             {"fr-folder", "/home/bob/Docs"},
                             {"to-email", "ann@example.org"},
                             {"to-folder", "Bob's docs"}};
    EXPECT_EQ(got[3].method, "ADDSHARED");
    EXPECT_EQ(got[3].Own(), Join(Join(addHead, {{"read-only", "0"}, {"force-create", "0"}}), kDevice));
    EXPECT_EQ(got[4].Own(), Join(Join(addHead, {{"read-only", "1"}, {"force-create", "1"}}), kDevice));
    EXPECT_EQ(got[5].method, "DELETESHARED");
    EXPECT_EQ(got[5].Own(), Join({{"verb", "DELETESHARED"},
                                  {"user", "bob"},
                                  {"fr-comp", "pc1"},
                                  {"fr-folder", "/home/bob/Docs"},
                                  {"to-user", "ann"},
                                  {"to-folder", "Bob's docs"}},
                                 kDevice));
}

TEST_F(OnlineAccount, TheMediatorsOwnCaFileIsTheOnlyTrust) {
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start(Accounts())) << mediator.Error();
    // The certificate chains to the test root, which the process trusts; a CA file naming
    // another root makes the mediator's certificate fail all the same.
    KrMediatorSettings settings;
    // Starts from the settings already in place, so the CA file is the one thing that differs and
    // the host and port still lead to the stub.
    ASSERT_TRUE(KrGetMediatorSettings(settings, m_eErr, m_sErr)) << S(m_sErr);
    settings.m_sCaFile = NerUtf8ToWide(CStringA(m_tls.Ca().UntrustedRootCert().c_str()));
    ASSERT_TRUE(mediator.Configure(settings));
    CStringA user;
    EXPECT_FALSE(NerOnlineAccountTranslateEmail(u"bob@example.org", user, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 5u) << S(m_sErr);
    EXPECT_NE(S(m_sErr).find("does not verify"), std::string::npos) << S(m_sErr);
    // The certificate is refused during the TLS handshake, before any HTTP request goes out.
    EXPECT_TRUE(mediator.Requests().empty());
}

TEST_F(OnlineAccount, NoSecretReachesTheLog) {
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start(Accounts())) << mediator.Error();
    testutil::MainLogFile log;
    const int32_t oldLevel = g_nLogLevel.load();
    // Raises the log level so that detailed lines are searched as well. The checks up to the point
    // where it is put back are EXPECT ones, which do not leave the test early and so cannot leave
    // the level at 8.
    g_nLogLevel = 8;
    CStringA user, name, prompt;
    CStringW email;
    EXPECT_TRUE(NerOnlineAccountCreate(u"sam@example.org", u"sam-secret-1", u"Sam", user, m_eErr, m_sErr))
        << S(m_sErr);
    EXPECT_TRUE(NerOnlineAccountUpdate(u"sam-example-org", u"sam-secret-1", u"sam-secret-2", u"Sam", u"",
                                       m_eErr, m_sErr))
        << S(m_sErr);
    // A refused code and, below, an accepted one, so that neither outcome may write the code to
    // the log.
    EXPECT_FALSE(NerOnlineAccountGet(u"otto", u"otto-password-1", "987654", true, user, email, name, prompt,
                                     m_eErr, m_sErr));
    EXPECT_TRUE(NerOnlineAccountGet(u"otto", u"otto-password-1", "424242", true, user, email, name, prompt,
                                    m_eErr, m_sErr))
        << S(m_sErr);
    g_nLogLevel = oldLevel;
    const std::string text = log.Text() + testutil::ReadAll(testutil::TraceFile());
    // Shows that the calls really were logged. Without it, the searches below would pass on an
    // empty text.
    EXPECT_NE(text.find("NerOnlineAccountCreate: sUserEmail=sam@example.org"), std::string::npos) << text;
    // The pass-hashes of the creation and of the update are searched for along with the plain
    // passwords and codes.
    for (const std::string& secret :
         {std::string("sam-secret-1"), std::string("sam-secret-2"), std::string("otto-password-1"),
          std::string("987654"), std::string("424242"), std::string("maker-secret-1"),
          Hash("sam-example-org", "sam-secret-1"), Hash("sam-example-org", "sam-secret-2")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

} // namespace

namespace {

// The request line a sink receives shows the pass-hash only as its name: the hash logs a user in
// as well as the password does.
TEST(OnlineAccountLog, ThePassHashIsCutFromTheRequestLine) {
    const std::string hash = Hash("bob", "bob-password-1");
    CStringA headers = "verb: CREATE\r\nuser: bob\r\npass-hash: ";
    headers += hash.c_str();
    headers += "\r\nname: Bob\r\n";
    CStringA text, body;
    // Just the value is to be cut: the header's name stays with "..." after it, and the user line
    // beside it remains readable.
    NerHttpHeaderLogText(headers, NerHttpHeaderMap(), 0, text, body);
    EXPECT_EQ(A(text).find(hash), std::string::npos) << A(text);
    EXPECT_NE(A(text).find("pass-hash: ..."), std::string::npos) << A(text);
    EXPECT_NE(A(text).find("user: bob"), std::string::npos) << A(text);
}

} // namespace

// The computers of an online account: the record's e-mail id is translated first, the discovery
// list is asked for with the account's credentials, and each active entry becomes a record of its
// own with the account's ".korvelan" name; an entry without a user belongs to the account.
TEST_F(OnlineAccount, ListServersGivesTheAccountsActiveComputers) {
    secretstest::TestInstallation install; // the record's password is sealed with its key
    MediatorPeer mediator(m_tls);
    std::string state = Accounts();
    // Takes off the brace that closes the whole state, so that "disco" can be added beside
    // "accounts". The text appended below ends with the brace that closes it again.
    state.pop_back();
    state +=
        R"(, "disco": {"bob": "[u:3:bob|n:6:bob-pc|e:8:10.0.0.7|q=33333|U=33335|a=1|][n:3:old|e:4:host|q=1|a=0|][n:3:nas|e:8:10.0.0.9|q=33333|a=1|]"}})";
    ASSERT_TRUE(mediator.Start(state)) << mediator.Error();
    KrspFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl = u"krtps://account.example";
    conn.m_sUserID = u"bob@example.org";
    ASSERT_TRUE(conn.SetPasswordPlain(u"bob-password-1"));
    CNerList<KrConnectInfo> servers;
    ASSERT_TRUE(fs.ListServers(conn, servers, nullptr, m_eErr, m_sErr)) << S(m_sErr) << mediator.Output();
    std::vector<std::string> got;
    for (POSITION pos = servers.GetHeadPosition(); pos != nullptr;) {
        const KrConnectInfo& s = servers.GetNext(pos);
        got.push_back(S(s.m_sUrl) + " " + S(s.m_sDisplayName) + " " + S(s.m_sComment));
    }
    // The URL's host is the entry's name, the account's user id and "korvelan". In the comment, q
    // is the port after the address and U the udp port, so "nas", which has no U, shows udp 0. The
    // entry "old" has a=0 and is left out.
    EXPECT_EQ(got,
              (std::vector<std::string>{"krtps://bob-pc.bob.korvelan bob-pc 10.0.0.7:33333[:0] udp 33335",
                                        "krtps://nas.bob.korvelan nas 10.0.0.9:33333[:0] udp 0"}));
    const std::vector<Request> requests = mediator.Requests();
    ASSERT_EQ(requests.size(), 2u) << mediator.Output();
    EXPECT_EQ(requests[0].path, "/translate-acct");
    EXPECT_EQ(requests[1].path, "/disco");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].user, "bob") << "authenticated as the translated account";
    EXPECT_EQ(requests[1].Header("user"), "bob");

    // A password the account does not have gets nothing.
    KrConnectInfo wrong = conn;
    ASSERT_TRUE(wrong.SetPasswordPlain(u"not-bobs"));
    // The list still holds the two records of the call above, so finding it empty afterwards shows
    // that a failed call clears it instead of leaving old computers in place.
    EXPECT_FALSE(fs.ListServers(wrong, servers, nullptr, m_eErr, m_sErr));
    EXPECT_TRUE(servers.IsEmpty());
}

// The credentials prompt of a connecting client: the record's account (by its e-mail address or
// its user id) is asked for, a one-time code is asked on the console only when the mediator
// wants one, and the record then carries the account's user id. A prompt given up and any
// other failure end it; no password and no code reaches the log or the trace.
TEST_F(OnlineAccount, CredentialsFromUser) {
    secretstest::TestInstallation install;
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start(Accounts())) << mediator.Error();
    testutil::MainLogFile log;
    const int32_t oldLevel = g_nLogLevel.load();
    g_nLogLevel = 8;
    struct Case {
        const char* what;
        const char16_t* user;
        const char16_t* email;
        const char16_t* password;
        // An empty string still makes a terminal, one on which nothing is typed.
        const char* typed; // nullptr: no terminal at all
        bool asks;         // the console shows the mediator's prompt
        bool ok;
        // Checked after failures too, where the id must be as it was given. In the e-mail case it
        // starts empty and becomes "bob".
        const char* userAfter;
        const char* textStart;
        // The first retrieve goes out without a code and each code typed adds one more. A wrong
        // code followed by the right one therefore makes three.
        std::vector<std::string> paths;
    } const cases[] = {
        {"by e-mail, no code wanted",
         u"",
         u"bob@example.org",
         u"bob-password-1",
         "",
         false,
         true,
         "bob",
         "",
         {"/translate-acct", "/retrieve-acct"}},
        {"the code typed",
         u"otto",
         u"",
         u"otto-password-1",
         "424242\n",
         true,
         true,
         "otto",
         "",
         {"/retrieve-acct", "/retrieve-acct"}},
        {"a wrong code, then the right one",
         u"otto",
         u"",
         u"otto-password-1",
         "111111\n424242\n",
         true,
         true,
         "otto",
         "",
         {"/retrieve-acct", "/retrieve-acct", "/retrieve-acct"}},
        {"the prompt given up",
         u"otto",
         u"",
         u"otto-password-1",
         "\n",
         true,
         false,
         "otto",
         "Canceled by User: Mediator says: Code from your app",
         {"/retrieve-acct"}},
        {"no console",
         u"otto",
         u"",
         u"otto-password-1",
         nullptr,
         false,
         false,
         "otto",
         "Canceled by User: Mediator says: Code from your app",
         {"/retrieve-acct"}},
        {"a wrong password asks nothing",
         u"bob",
         u"",
         u"otto-password-1",
         "424242\n",
         false,
         false,
         "bob",
         "KorvelanConnect user does not exist or password is wrong: bob",
         {}}, // refused at the challenge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KrConnectInfo conn;
        conn.m_sUrl = u"krtp://pc1.bob.korvelan/";
        conn.m_sUserID = c.user;
        conn.m_sUserEmail = c.email;
        ASSERT_TRUE(conn.SetPasswordPlain(c.password));
        // Lives until the end of the round, so that what the console showed can still be read
        // after the call. Its destructor then puts the prompt path back.
        std::unique_ptr<Terminal> terminal;
        if (c.typed != nullptr) {
            terminal = std::make_unique<Terminal>();
            terminal->Type(c.typed);
        } else {
            KrSetOneTimeCodeTerminal("/nonexistent/tty");
        }
        // One mediator serves all the cases, so a case's own requests are those from this index
        // on.
        const size_t before = mediator.Requests().size();
        KrspFileSys fs;
        m_eErr = 0;
        m_sErr.Empty();
        const bool ok = fs.GetCredentialsFromUser(conn, nullptr, nullptr, m_eErr, m_sErr);
        KrSetOneTimeCodeTerminal("/dev/tty");
        EXPECT_EQ(ok, c.ok) << S(m_sErr);
        EXPECT_EQ(S(conn.m_sUserID), c.userAfter);
        if (!c.ok) {
            // A search from the end that may match at position 0 alone, which makes it a test of
            // how the text starts.
            EXPECT_EQ(S(m_sErr).rfind(c.textStart, 0), 0u) << S(m_sErr);
            // Kind 3 is expected just for a prompt given up or impossible to show. The wrong
            // password fails without one.
            if (std::string(c.textStart).rfind("Canceled by User: ", 0) == 0)
                EXPECT_EQ(m_eErr, 3u);
        }
        std::vector<std::string> paths;
        const std::vector<Request> got = mediator.Requests();
        for (size_t i = before; i < got.size(); ++i)
            paths.push_back(got[i].path);
        EXPECT_EQ(paths, c.paths) << mediator.Output();
        // The terminal also returns the echo of what was typed, so the check looks for the
        // prompt's text and not for any output at all. With the wrong password a code lies ready,
        // but the prompt must not appear.
        if (terminal != nullptr)
            EXPECT_EQ(terminal->Shown().find("Code from your app") != std::string::npos, c.asks);
    }
    g_nLogLevel = oldLevel;
    const std::string text = log.Text() + testutil::ReadAll(testutil::TraceFile());
    // Proves that the calls were logged at this level before the searches for secrets below, which
    // an empty log would pass.
    EXPECT_NE(text.find("KrspFileSys::GetCredentialsFromUser: conn.m_sUserID=otto conn.m_sUserEmail= "
                        "sUserNameA=Otto"),
              std::string::npos)
        << text;
    for (const std::string& secret :
         {std::string("bob-password-1"), std::string("otto-password-1"), std::string("424242"),
          std::string("111111"), Hash("otto", "otto-password-1"), Hash("bob", "bob-password-1")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}
