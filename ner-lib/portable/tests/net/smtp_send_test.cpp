// The mail sender: the reply reader and the MIME pieces on their own, then whole dialogues with
// aiosmtpd (tools/test-peers/smtp-server.py) on 127.0.0.1 — plain, STARTTLS with AUTH LOGIN,
// implicit TLS with the test CA — whose stored messages Python's email module parses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/net/ner-email.h"
#include "portable/net/ner-mime.h"
#include "portable/net/ner-reply-reader.h"
#include "portable/net/ner-smtp-send.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/smtp_peer_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::S;
using testutil::A;

// Pins the reader's rule for where a reply ends: a code followed by a blank closes it, while a
// code with a hyphen, or a line without a code, does not. The text is gathered with one line feed
// between lines. A line too short to hold a code leaves nothing behind, so "ab" before "220 ready"
// gives just "ready", but "no code here" before "354 go" is kept as text.
TEST(SmtpReply, NumberedLinesMakeOneReply) {
    // Builds n continuation lines, used to stand on both sides of the line limit: 999 of them plus
    // the closing line make 1000 and pass, 1000 plus the closing line make 1001 and fail.
    const auto many = [](int n) {
        std::string lines;
        for (int i = 0; i < n; ++i)
            lines += "211-feature\r\n";
        return lines;
    };
    // The length limit is 8192 characters without the line end: "250-" and 8188 more fit exactly,
    // one more fails with the code back at 0. A 421 fails even though its reply is complete, and a
    // connection that ends early still hands out the code and text read so far.
    const struct {
        std::string lines;
        bool ok;
        int code;
        const char* text;
        DWORD kind;
        const char* error;
    } cases[] = {
        {"250-first\r\n250-second\r\n250 third\r\n", true, 250, "first\nsecond\nthird", 0, ""},
        {"ab\r\n220 ready\r\n", true, 220, "ready", 0, ""},
        {"no code here\r\n354 go\r\n", true, 354, "no code here\ngo", 0, ""},
        {"421 closing down\r\n", false, 421, "closing down", 4, "FTP Server Says: closing down"},
        {"250-partial\r\n", false, 250, "partial", 4, "socket closed while reading reply"},
        {"250-" + std::string(8188, 'x') + "\r\n250 end\r\n", true, 250, nullptr, 0, ""},
        {"250-" + std::string(8189, 'x') + "\r\n250 end\r\n", false, 0, "", 9, "reply line too long"},
        {many(999) + "211 end\r\n", true, 211, nullptr, 0, ""},
        {many(1000) + "211 end\r\n", false, 211, nullptr, 9, "reply has too many lines"},
    };
    for (const auto& c : cases) {
        httptest::FedSocket fed(c.lines);
        // Starts at a value that no case expects, so the 0 of the overlong line proves that the
        // reader sets the code even when it fails.
        int code = -1;
        CStringA text;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerRecvReply(fed.Socket(), code, text, eErr, sErr), c.ok) << c.lines;
        EXPECT_EQ(code, c.code) << c.lines;
        // A null text marks the cases whose text is too long to spell out in the table; only their
        // code and result are checked.
        if (c.text != nullptr)
            EXPECT_EQ(A(text), c.text) << c.lines;
        // The error kind and text are compared only for a failing read.
        if (!c.ok) {
            EXPECT_EQ(eErr, c.kind) << c.lines;
            EXPECT_EQ(S(sErr), c.error);
        }
    }
}

// Encodes the bytes in pieces of the given size with one encoder, so whatever it has to remember
// between two Add calls is put to the test. The default size takes each input of the table below
// in a single call.
std::string Qp(const std::string& bytes, size_t piece = 1000000) {
    NerQpEncoder encoder;
    CStringA out;
    // Empty input makes no Add call at all, so the encoder must also cope with a bare Finish,
    // which then yields nothing.
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        encoder.Add(reinterpret_cast<const uint8_t*>(bytes.data() + at), n, out);
    }
    // Whether a blank stays as it is or becomes =20 depends on what follows it. For the last blank
    // of "of " that is known only here, when no more bytes can come.
    encoder.Finish(out);
    return A(out);
}

// An encoded line holds at most 76 characters including the soft break's "=". Eighty letters split
// into 75 plus "=" and then 5. An escape is not cut in two: after 74 letters "=3D" would end at
// 77, so the break comes before it. Bare line feeds become CR LF, while a CR without a line feed
// is data and is escaped.
TEST(Mime, QuotedPrintableTable) {
    const std::string long80(80, 'x');
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a=b\tc\xe9", "a=3Db=09c=E9"},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"bare\nfeeds\n", "bare\r\nfeeds\r\n"},
        {"lone\rcr", "lone=0Dcr"},
        {"end \r\nof ", "end=20\r\nof=20"},
        {"in side", "in side"},
        {long80, std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
        {std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The whole input at once gives the reference result; the one-byte pieces after it must
        // give the same, even between a CR and its line feed.
        EXPECT_EQ(Qp(c.in), c.out) << c.in;
        // The pieces a file is read in may cut anywhere.
        EXPECT_EQ(Qp(c.in, 1), c.out) << c.in;
    }
}

TEST(Mime, PartTextsAndBoundaries) {
    CStringA head;
    // The returned length is that of the appended text, which a caller can add up for the size of
    // a body without looking at the string.
    const int headLength =
        NerMimeBinaryPartHead("B", "application/octet-stream", "form-data; name=\"f\"", head);
    EXPECT_EQ(
        A(head),
        "--B\r\ncontent-disposition: form-data; name=\"f\"\r\nContent-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n");
    EXPECT_EQ(headLength, head.GetLength());
    CStringA part;
    // An empty disposition leaves its header line out. The 40 is the whole part: 5 for the
    // boundary line, 26 for the content type line, 2 for the blank line and 7 for "hello" with its
    // line end.
    EXPECT_EQ(NerMimeTextPart("B", "text/plain", "", "hello", part), 40);
    EXPECT_EQ(A(part), "--B\r\nContent-Type: text/plain\r\n\r\nhello\r\n");
    CStringA one, two;
    // Two boundaries made one after the other must differ.
    ASSERT_TRUE(NerMakeMimeBoundary(one));
    ASSERT_TRUE(NerMakeMimeBoundary(two));
    EXPECT_EQ(one.GetLength(), 38);
    EXPECT_EQ(one[0], '{');
    EXPECT_NE(A(one), A(two));
}

// Without angle brackets the whole text is the address, and its blanks stay. With them the name is
// trimmed and the address is what stands between the brackets; a doubled closing bracket does not
// get into it.
TEST(Mime, SplitAddressesAndIdentifierCharacters) {
    const struct {
        const char16_t* text;
        const char16_t* name;
        const char16_t* address;
    } cases[] = {
        {u" bare@kr.test ", u"", u" bare@kr.test "},
        {u"  Job Runner  <runner@kr.test>  ", u"Job Runner", u"runner@kr.test"},
        {u"<only@kr.test>>", u"", u"only@kr.test"},
    };
    for (const auto& c : cases) {
        CStringW name, address;
        NerSplitEmailAddress(c.text, name, address);
        EXPECT_EQ(testutil::U(name), c.name) << testutil::A(NerWideToUtf8(c.text));
        EXPECT_EQ(testutil::U(address), c.address);
    }
    // The set is lower case only: capitals are refused by the loop after this one, together with
    // blanks, brackets, quotes and letters outside ASCII.
    for (char16_t c : std::u16string(u"az09+-.@_"))
        EXPECT_TRUE(NerIsEmailIdChar(c)) << char(c);
    for (char16_t c : std::u16string(u"AZ <>\"\u00e9"))
        EXPECT_FALSE(NerIsEmailIdChar(c)) << int(c);
}

// In SMTP a line holding just a period ends the message, so the writer doubles each period that
// begins a line and leaves one inside a line alone. It also turns a bare line feed into CR LF.
TEST(Mime, DataWriterDoublesLeadingPeriods) {
    httptest::FedSocket fed("", false);
    NerSmtpDataWriter data(fed.Socket());
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(data.Write(".first\r\nmid.dle\n.\r\n", eErr, sErr));
    // The writer remembers between calls that the last piece ended a line, so this period is at a
    // line start and is doubled as well.
    ASSERT_TRUE(data.Write(".split", eErr, sErr));
    // The last line was left open, so End first closes it with CR LF and then sends the
    // terminating period line. Without that the period would be read as part of ".split".
    ASSERT_TRUE(data.End(eErr, sErr));
    EXPECT_EQ(fed.Written(), "..first\r\nmid.dle\r\n..\r\n..split\r\n.\r\n");
}

// Holds one mail peer and one set of server settings for each test. A test calls Start, changes
// m_server as it needs, then calls Send and looks at m_eErr and m_sErr, or at what the peer said
// and stored.
class SmtpSend : public testing::Test {
protected:
    // Points the settings at the peer by numeric address and at the port it got. Changes to Host
    // have to come after this call, since it overwrites them.
    void Start(const std::vector<std::string>& args) {
        std::string error;
        ASSERT_TRUE(m_peer.Start(m_folder.Path(), args, &error)) << error;
        m_server.Host = u"127.0.0.1";
        m_server.Port = m_peer.Port();
        m_server.SenderEmail = u"Korvelan Notifier <notify@kr.test>";
    }
    // Sends with the current m_server, so a test can change one setting and send again. The result
    // is returned rather than asserted, because several tests expect a refusal.
    bool Send(const char* recipients, const char* body, const char* subject,
              const std::vector<std::string>& files = {}) {
        CNerArray<CStringW> attachments;
        for (const std::string& f : files)
            attachments.Add(NerUtf8ToWide(f.c_str()));
        return NerSmtpSendMail(m_server, recipients, body, subject, attachments, nullptr, m_eErr, m_sErr);
    }

    // Declared before the peer, so it is destroyed after it: the folder outlives the process that
    // was started with its path.
    testutil::TempFolder m_folder{"kr-smtp"};
    smtptest::SmtpPeer m_peer;
    CNerSmtpServer m_server;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(SmtpSend, ATestMailOverPlainText) {
    Start({});
    // Commas and semicolons both separate recipients, and blanks around them are dropped. The body
    // carries a line with a single period to go through the doubling on a real connection.
    ASSERT_TRUE(Send("a@x.test, b@x.test;c@x.test", "line one\n.\nline three\r\n", "Test\r\nmail"))
        << S(m_sErr) << "\n"
        << m_peer.Said();
    const std::string said = m_peer.Said();
    // The envelope gets the bare sender address without the display name, and one recipient for
    // each address of the list.
    EXPECT_NE(said.find("from=notify@kr.test rcpt=a@x.test,b@x.test,c@x.test"), std::string::npos) << said;
    EXPECT_NE(said.find("COMMAND RCPT TO: <b@x.test>"), std::string::npos) << said;
    // The send stores the server's greeting in the settings object it was given; finding the name
    // at position 0 means that the greeting begins with it.
    EXPECT_EQ(A(m_server.Greeting).find("smtp.test"), 0u) << A(m_server.Greeting);
    const std::vector<smtptest::Parsed> parsed = smtptest::ParseMessages(m_peer.Messages());
    ASSERT_EQ(parsed.size(), 1u);
    const smtptest::Parsed& p = parsed[0];
    EXPECT_EQ(p.from, "\"Korvelan Notifier\" <notify@kr.test>");
    EXPECT_EQ(p.to, "<a@x.test, b@x.test;c@x.test>");
    // CR and LF are taken out of the subject and nothing is put in their place, so "Test\r\nmail"
    // becomes "Testmail". Left in, they would start a new header line.
    EXPECT_EQ(p.subject, "Testmail");
    EXPECT_TRUE(p.date);
    EXPECT_EQ(p.contentType, "text/plain");
    // The period line was doubled on the wire and restored by the server.
    EXPECT_EQ(p.body, "line one\n.\nline three\n\n");
}

TEST_F(SmtpSend, StartTlsAndAuthLogin) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    // The certificate names only "localhost", so the client has to connect by that name for it to
    // match.
    const testca::Issued leaf = tls.Issue("smtp", {.dns = {"localhost"}});
    Start({"--cert", leaf.chain, "--key", leaf.key, "--require-starttls", "--user", "mailer", "--password",
           "mail secret"});
    // Replaces the numeric address set by Start, which the certificate does not cover.
    m_server.Host = u"localhost";
    m_server.StartTls = true;
    m_server.UserID = u"mailer";
    m_server.Password = u"mail secret";
    ASSERT_TRUE(Send("to@x.test", "over TLS", "secure")) << S(m_sErr) << "\n" << m_peer.Said();
    std::string said = m_peer.Said();
    EXPECT_NE(said.find("COMMAND STARTTLS"), std::string::npos) << said;
    EXPECT_NE(said.find("COMMAND AUTH LOGIN"), std::string::npos) << said;
    EXPECT_NE(said.find("AUTH mailer ok"), std::string::npos) << said;
    ASSERT_EQ(m_peer.Messages().size(), 1u);
    // The body went out without a line end; the closing sequence of the message adds one, and that
    // is the line feed seen here.
    EXPECT_EQ(smtptest::ParseMessages(m_peer.Messages())[0].body, "over TLS\n");

    // The second send goes to the same peer with nothing else of the settings changed, so the
    // password alone causes the refusal. The count of stored messages must stay at 1.
    m_server.Password = u"wrong";
    EXPECT_FALSE(Send("to@x.test", "again", "refused"));
    EXPECT_EQ(m_eErr, 2u);
    EXPECT_EQ(S(m_sErr).rfind("not authenticated: ", 0), 0u) << S(m_sErr);
    EXPECT_EQ(m_peer.Messages().size(), 1u);
}

// Sends a log whose lines are far longer than a mail line may be, and checks both that the file
// comes back byte for byte and that nothing on the way was longer than a folded line.
TEST_F(SmtpSend, ImplicitTlsWithAQuotedPrintableAttachmentOfLongLines) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("smtps", {.dns = {"localhost"}});
    Start({"--cert", leaf.chain, "--key", leaf.key, "--implicit-tls"});
    m_server.Host = u"localhost";
    m_server.SecureSSL = true;
    std::string log;
    // A single line of 3000 letters can travel only with soft breaks: at 75 letters a piece it
    // takes 40 lines.
    log += std::string(3000, 'L') + "\r\n";
    log += ".a line that begins with a period\r\n";
    // The tab, the equals sign, the two bytes of the accented letter and the blank before the line
    // end each need an escape, or decoding would not restore them exactly.
    log += "tabs\tand = signs and \xc3\xa9 and a blank at the end \r\n";
    // Each of these lines has 1226 or 1227 characters before its end and so folds into 17.
    // Together they add 61,440 bytes to the file.
    for (int i = 0; i < 50; ++i)
        log += "2026-12-28 10:00:" + std::to_string(i) + " copied " + std::string(1200, 'p') + "\r\n";
    testutil::WriteAll(m_folder.Path("job.log"), log);
    ASSERT_TRUE(Send("ops@x.test", "Job done\n", "Korvelan Job 'J' Sync Done", {m_folder.Path("job.log")}))
        << S(m_sErr) << "\n"
        << m_peer.Said();
    const std::vector<smtptest::Parsed> parsed = smtptest::ParseMessages(m_peer.Messages());
    ASSERT_EQ(parsed.size(), 1u);
    const smtptest::Parsed& p = parsed[0];
    EXPECT_EQ(p.contentType, "multipart/mixed");
    EXPECT_EQ(p.subject, "Korvelan Job 'J' Sync Done");
    EXPECT_EQ(p.body, "Job done\n");
    EXPECT_EQ(p.fileName, "job.log");
    // Compared as a truth value, so a mismatch does not print both texts in full.
    EXPECT_TRUE(p.file == log) << "the attachment decodes to the file";
    EXPECT_LE(p.longest, 76u) << "no line of the message is longer than a folded line";
}

// These characters would change the SMTP dialogue or the headers: a line break adds a command or a
// header, a closing bracket ends the address early and lets parameters follow, and a quote ends
// the quoted display name. The send must refuse them before it connects.
TEST_F(SmtpSend, LineBreaksAndBracketsAreRefusedBeforeAnythingIsSent) {
    Start({});
    const struct {
        const char* recipients;
        const char16_t* sender;
        const char* error;
    } cases[] = {
        {"a@x.test\r\nRCPT TO: <evil@x.test>", u"n@kr.test",
         "Recipient Email address cannot contain CR, LF, NUL, '<' or '>': "},
        {"a@x.test> NOTIFY=NEVER", u"n@kr.test", "Recipient Email address cannot contain"},
        {"<a@x.test", u"n@kr.test", "Recipient Email address cannot contain"},
        {"a@x.test", u"Name\r\nBcc: evil@x.test <n@kr.test>", "Sender Email address cannot contain"},
        {"a@x.test", u"n@kr.test> SIZE=1", "Sender Email address cannot contain"},
        {"a@x.test", u"Na\"me <n@kr.test>", "Sender Email address cannot contain"},
    };
    for (const auto& c : cases) {
        m_server.SenderEmail = c.sender;
        EXPECT_FALSE(Send(c.recipients, "body", "subject")) << c.recipients;
        EXPECT_EQ(m_eErr, 6u) << c.recipients;
        // Only the beginning is compared, since the offending text follows the fixed part of the
        // message.
        EXPECT_EQ(S(m_sErr).rfind(c.error, 0), 0u) << S(m_sErr);
    }
    // The length is given because a string made from the literal alone would stop at the NUL. Send
    // takes plain C strings and would lose it too, so the sender is called directly.
    const std::string nul("a@x.test\0b", 10);
    EXPECT_FALSE(NerSmtpSendMail(m_server, CStringA(nul.data(), 10), "b", "s", CNerArray<CStringW>(), nullptr,
                                 m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    // Checked once after all the refusals: a single connection from any of them would show up
    // here.
    EXPECT_EQ(m_peer.Said().find("CONNECTION"), std::string::npos) << "nothing reached the server";
}

// Once the server has accepted the message, a failure of the closing QUIT must not turn the result
// into an error, or a caller that tries again would deliver the mail twice.
TEST_F(SmtpSend, AServerThatDropsAfterAcceptingCountsAsSent) {
    Start({"--drop-quit"});
    ASSERT_TRUE(Send("a@x.test", "accepted", "then dropped")) << S(m_sErr);
    EXPECT_NE(m_peer.Said().find("COMMAND QUIT (dropped)"), std::string::npos) << m_peer.Said();
    ASSERT_EQ(m_peer.Messages().size(), 1u);
}

TEST_F(SmtpSend, SettingsThatAreMissing) {
    Start({});
    // Each row breaks one setting and leaves the others valid, so the message names the setting at
    // fault. A port of 65536, one above the highest possible, is reported just like a missing
    // host.
    const struct {
        const char16_t* host;
        int port;
        const char* recipients;
        const char16_t* sender;
        const char* error;
    } cases[] = {
        {u"", 25, "a@x.test", u"n@kr.test",
         "SMTP server is not specified, set it up in Tools -> Program Options -> Connect"},
        {u"127.0.0.1", 65536, "a@x.test", u"n@kr.test",
         "SMTP server is not specified, set it up in Tools -> Program Options -> Connect"},
        {u"127.0.0.1", 25, "", u"n@kr.test", "Recipient Email address cannot be empty"},
        {u"127.0.0.1", 25, "a@x.test", u"", "Sender Email address cannot be empty"},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so nothing from the fixture's settings or the row before can
        // fill the gap.
        CNerSmtpServer server;
        server.Host = c.host;
        server.Port = c.port;
        server.SenderEmail = c.sender;
        EXPECT_FALSE(
            NerSmtpSendMail(server, c.recipients, "b", "s", CNerArray<CStringW>(), nullptr, m_eErr, m_sErr));
        EXPECT_EQ(m_eErr, 6u);
        EXPECT_EQ(S(m_sErr), c.error);
    }
}

} // namespace
