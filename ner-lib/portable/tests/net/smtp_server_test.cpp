/*
 * Checks how the mail server settings are written to and read from their two text forms, a compact
 * tagged record (Tic) and an indented named object (Tix). Small helpers run a Put or Get method on
 * a memory stream; the tests compare the exact text, then read it back and compare the fields. The
 * password is the delicate part: the record seals it for the current user and the object encrypts
 * it under the installation's pass phrase, so the tests need an installation with secrets in
 * place. Reading on another computer or installation shows where the two forms differ.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-smtp-server.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/stream_test_util.h"
#include "platform/tests/platform_test_util.h"

using namespace NER;
using namespace stream_test;
using testutil::U;

namespace {

// Gives each test an installation of its own, without which a password could not be written in the
// object form.
class SmtpServerTest : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
};

using Fn = std::function<bool(CNerStream&, DWORD&, CStringW&)>;

// Runs a Put method and returns the text it wrote. A failure is recorded as a test failure here,
// so callers that expect one use a Writer directly.
std::string Write(const Fn& fn) {
    Writer w;
    EXPECT_TRUE(fn(*w.stream, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

// The outcome of a read; the text is the error message, not anything that was read.
struct Result {
    bool ok;
    std::string text;
};

// Unlike Write, this does not insist on success, since many inputs below are meant to be refused.
// The message is converted before the reader goes out of scope.
Result Read(const std::string& input, const Fn& fn) {
    Reader r(input);
    const bool ok = fn(*r.stream, r.err, r.errText);
    return {ok, T(r.errText)};
}

std::string TicOf(const CNerSmtpServer& m) {
    return Write([&](CNerStream& s, DWORD& e, CStringW& t) { return m.PutTic(s, e, t); });
}
// With all set, empty, zero and false fields are written too. Each indent step puts two blanks
// before the field lines; the closing tag gets none.
std::string TixOf(const CNerSmtpServer& m, bool all, int indent) {
    return Write([&](CNerStream& s, DWORD& e, CStringW& t) { return m.PutTix(s, all, indent, e, t); });
}
Result FromTic(const std::string& text, CNerSmtpServer& m) {
    return Read(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return m.GetTic(s, e, t); });
}
Result FromTix(const std::string& text, CNerSmtpServer& m) {
    return Read(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return m.GetTix(s, e, t); });
}

// Every stored field differs from its default, so one that is lost in writing or reading shows up
// in ExpectSame. The password has a letter outside ASCII to cover the conversion as well.
CNerSmtpServer Full() {
    CNerSmtpServer m;
    m.Host = u"smtp.example.org";
    m.Port = 465;
    m.SecureSSL = true;
    m.StartTls = true;
    m.UserID = u"me";
    m.Password = u"p\u00e4ss";
    m.SenderEmail = u"Me <me@example.org>";
    m.ReturnPath = u"bounce@example.org";
    return m;
}

// Leaves Greeting out, because neither text form stores it.
void ExpectSame(const CNerSmtpServer& a, const CNerSmtpServer& b) {
    EXPECT_EQ(U(a.Host), U(b.Host));
    EXPECT_EQ(a.Port, b.Port);
    EXPECT_EQ(a.SecureSSL, b.SecureSSL);
    EXPECT_EQ(a.StartTls, b.StartTls);
    EXPECT_EQ(U(a.UserID), U(b.UserID));
    EXPECT_EQ(U(a.Password), U(b.Password));
    EXPECT_EQ(U(a.SenderEmail), U(b.SenderEmail));
    EXPECT_EQ(U(a.ReturnPath), U(b.ReturnPath));
}

// The bytes of the 'p' value of a written record.
std::string SealedOf(const std::string& tic) {
    // A value is stored as tag, length, bytes: in "[p:3:abc|" the tag is at 1 and the second colon
    // at 4, so 3 bytes are taken from 5. The first "p:" counts, so no earlier value may contain
    // one.
    const size_t at = tic.find("p:");
    const size_t colon = tic.find(':', at + 2);
    return tic.substr(colon + 1, std::stoul(tic.substr(at + 2, colon - at - 2)));
}

} // namespace

TEST_F(SmtpServerTest, Defaults) {
    const CNerSmtpServer m;
    EXPECT_EQ(m.Port, 587);
    EXPECT_FALSE(m.SecureSSL);
    EXPECT_FALSE(m.StartTls);
    EXPECT_TRUE(m.Host.IsEmpty());
    EXPECT_TRUE(m.Greeting.IsEmpty());
    // The record names every field even when it is empty, while the object form drops empty and
    // zero ones. The port is not zero and is therefore written, though it has its default.
    EXPECT_EQ(TicOf(m), "[a:0:|b=587|c=0|d:0:|p:0:|f:0:|g=0|h:0:|]");
    EXPECT_EQ(TixOf(m, false, 1), "<SmtpServer>\n  Port = 587\n</SmtpServer>\n");
}

TEST_F(SmtpServerTest, TicExactBytesAndRoundTrip) {
    const CNerSmtpServer m = Full();
    const std::string tic = TicOf(m);
    const std::string sealed = SealedOf(tic);
    EXPECT_EQ(tic, "[a:16:smtp.example.org|b=465|c=1|d:2:me|p:" + std::to_string(sealed.size()) + ":" +
                       sealed + "|f:19:Me <me@example.org>|g=1|h:18:bounce@example.org|]");
    // The sealed value is copied from the output into the expected text above, so this separate
    // check is needed to show that the password does not appear in the clear.
    EXPECT_EQ(tic.find("p\xc3\xa4ss"), std::string::npos);
    CStringW plain;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerUnprotectData(testutil::Bytes(sealed), plain, eErr, sErr)) << T(sErr);
    EXPECT_EQ(U(plain), u"p\u00e4ss");
    CStringA blob;
    ASSERT_TRUE(NerBase64Decode(testutil::Bytes(sealed), blob));
    EXPECT_EQ(static_cast<unsigned char>(blob[1]), 1u) << "sealed for the current user";

    CNerSmtpServer back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    ExpectSame(back, m);
}

TEST_F(SmtpServerTest, TicPlainPasswordUnknownTagsAndAnotherComputer) {
    const std::string sealed = SealedOf(TicOf(Full()));
    CNerSmtpServer m;
    // The unknown string "z" and the unknown nested object "y" have to be skipped whole for the
    // port after them to be read. The plain password comes first here, so the sealed one must not
    // replace it.
    ASSERT_TRUE(
        FromTic("[e:5:plain|p:" + std::to_string(sealed.size()) + ":" + sealed + "|z:3:new|y[q=1|]b=25|]", m)
            .ok);
    EXPECT_EQ(U(m.Password), u"plain") << "a plain 'e' wins over 'p'";
    EXPECT_EQ(m.Port, 25);

    // Switches to another platform root, where the sealed password cannot be opened. The read
    // still succeeds with the host filled in and the password empty.
    platformtest::PlatformRoot elsewhere("kr-other-computer");
    CNerSmtpServer away;
    const Result r = FromTic("[a:1:h|p:" + std::to_string(sealed.size()) + ":" + sealed + "|]", away);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(away.Password.IsEmpty());
    EXPECT_EQ(U(away.Host), u"h");

    CNerSmtpServer bad;
    // A record without its opening bracket is refused, and so is a port that is not a number.
    EXPECT_FALSE(FromTic("a:1:h|]", bad).ok);
    EXPECT_FALSE(FromTic("[b=x|]", bad).ok);
}

TEST_F(SmtpServerTest, TixExactTextAndRoundTrip) {
    const CNerSmtpServer m = Full();
    const std::string tix = TixOf(m, false, 2);
    // The 17 is the length of the searched text itself, which ends with the opening quote, so the
    // value starts right after it.
    const size_t at = tix.find("PasswordEncrd = \"") + 17;
    const std::string encrypted = tix.substr(at, tix.find('"', at) - at);
    EXPECT_EQ(tix, "<SmtpServer>\n"
                   "    Host = \"smtp.example.org\"\n"
                   "    Port = 465\n"
                   "    UserID = \"me\"\n"
                   "    PasswordEncrd = \"" +
                       encrypted +
                       "\"\n"
                       "    SecureSSL = Yes\n"
                       "    StartTls = Yes\n"
                       "    SenderEmail = \"Me <me@example.org>\"\n"
                       "    ReturnPath = \"bounce@example.org\"\n"
                       "</SmtpServer>\n");
    CStringW phrase;
    DWORD eErr = 0;
    CStringW sErr;
    // Decrypting with the installation's own pass phrase proves which secret the writer used,
    // which the round trip alone would not show.
    ASSERT_TRUE(NerGetInstallSecret(NerInstallSecret::SettingsPassPhrase, phrase, eErr, sErr));
    CStringW plain;
    ASSERT_TRUE(KrDecryptStringW(testutil::Bytes(encrypted), phrase, plain, sErr));
    EXPECT_EQ(U(plain), u"p\u00e4ss");

    CNerSmtpServer back;
    // The reader also takes the object with an equals sign in front, as it stands when it is the
    // value of a field in a larger object.
    const Result r = FromTix("= " + tix, back);
    ASSERT_TRUE(r.ok) << r.text;
    ExpectSame(back, m);

    // An empty password appears only with writeAll, as an empty string.
    CNerSmtpServer empty;
    empty.Port = 0;
    EXPECT_EQ(TixOf(empty, false, 0), "<SmtpServer>\n</SmtpServer>\n");
    EXPECT_EQ(TixOf(empty, true, 0),
              "<SmtpServer>\nHost = \"\"\nPort = 0\nUserID = \"\"\nPasswordEncrd = \"\"\n"
              "SecureSSL = No\nStartTls = No\nSenderEmail = \"\"\nReturnPath = \"\"\n"
              "</SmtpServer>\n");
    // A port of 0 is left out without writeAll, and a missing field keeps its default on reading,
    // so it comes back as 587 and not as 0.
    CNerSmtpServer fresh;
    ASSERT_TRUE(FromTix(TixOf(empty, false, 0), fresh).ok);
    EXPECT_EQ(fresh.Port, 587);
}

TEST_F(SmtpServerTest, TixPlainPasswordUnknownNamesAndErrors) {
    CNerSmtpServer m;
    // The unknown field holds an object of its own; it must be skipped up to its closing tag for
    // the host after it to be found.
    Result r = FromTix(
        "<SmtpServer>\n Password = \"pw\"\n Later = <X>\n a = 1\n</X>\n Host = \"h\"\n</SmtpServer>\n", m);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(U(m.Password), u"pw");
    EXPECT_EQ(U(m.Host), u"h");
    // Field names must be bare words; a quoted one is an error and is not treated as an unknown
    // name.
    r = FromTix("<SmtpServer>\n \"Host\" = \"h\"\n</SmtpServer>\n", m);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "string where token expected");
    r = FromTix("<Smtp>\n</Smtp>\n", m);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("Bad object prefix"), std::string::npos);
}

// The password in the object form is bound to the installation's pass phrase, and failing to
// decrypt it fails the whole read. The compact record, in contrast, loads without its password.
TEST(SmtpServerInstallations, TixOfAnotherInstallationFailsTheRead) {
    std::string tix;
    {
        // The first installation has to be gone before the second is set up, hence the inner
        // scope.
        secretstest::TestInstallation first;
        tix = TixOf(Full(), false, 1);
    }
    secretstest::TestInstallation second;
    CNerSmtpServer m;
    const Result r = FromTix(tix, m);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(m.Password.IsEmpty());
}

TEST(SmtpServerInstallations, NothingIsWrittenWithoutTheSecrets) {
    secretstest::TestInstallation inst;
    // Takes the secrets away after the setup. The password can then not be encrypted, and the
    // empty output checked below means that the writer finds this out before it sends its first
    // byte.
    NerSetSecretsFolder(CStringW());
    Writer w;
    EXPECT_FALSE(Full().PutTix(*w.stream, false, 1, w.err, w.errText));
    EXPECT_EQ(w.Text(), "");
    EXPECT_NE(T(w.errText).find("settings pass phrase"), std::string::npos) << T(w.errText);
}
