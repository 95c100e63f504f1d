/*
 * Checks how a mail request becomes one run of an external mail program. The fixture points
 * KR_MAIL_PROGRAM at a recorder in a temporary folder, NerSendMailViaMapi starts it, and the tests
 * compare the recorded arguments with an expected list. UseRecorder has to come before the send,
 * because the variable decides which program runs. Refusals and start failures are judged by the
 * error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "windows/system/NerMapi.h"
#include "windows/tests/support/shell_test_util.h"

using shelltest::ReadRecord;
using shelltest::ScopedEnv;
using shelltest::W;
using shelltest::WriteRecorder;
using testutil::U;

namespace {

// SMTP: is put in front when the text has no address type of its own. Text that already has a
// prefix before a colon, even mailto:, comes back unchanged, so this function does not decide what
// may be sent.
TEST(Mapi, RecipientAddressForm) {
    struct Case {
        const char16_t* to;
        const char16_t* address;
    };
    const Case cases[] = {
        {u"ann@example.com", u"SMTP:ann@example.com"},
        {u"SMTP:ann@example.com", u"SMTP:ann@example.com"},
        {u"X400:c=US;a=;p=Org", u"X400:c=US;a=;p=Org"},
        {u"mailto:ann@example.com", u"mailto:ann@example.com"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(NerMapiRecipientAddress(c.to)), c.address);
}

class MapiSend : public ::testing::Test {
protected:
    void UseRecorder(int exitCode) {
        WriteRecorder(m_tmp.Path("mailer"), m_tmp.Path("record"), exitCode);
        // m_program is declared after m_tmp, so it is destroyed first, while the folder it points
        // into still exists.
        m_program.emplace("KR_MAIL_PROGRAM", m_tmp.Path("mailer").c_str());
    }
    std::vector<std::string> Record() { return ReadRecord(m_tmp.Path("record")); }

    testutil::TempFolder m_tmp{"kr-mapi"};
    std::optional<ScopedEnv> m_program;
};

TEST_F(MapiSend, EveryPartIsOneArgument) {
    UseRecorder(0);
    NerMapiMail mail;
    mail.m_sTo = u"ann@example.com";
    // Quotes, $() and backticks mean something to a shell, so finding them unchanged in the record
    // shows that each text travels as one whole argument. The check mark U+2713 must arrive as the
    // UTF-8 bytes E2 9C 93.
    mail.m_sSubject = u"Job \"A\"; done $(rm -rf ~) ✓";
    mail.m_sBody = u"line one\nline two `id`";
    mail.m_attachments.Add(W(m_tmp.Path("job log.log")));
    mail.m_attachments.Add(u"/tmp/--attach");
    mail.m_bNoDialog = true;
    CStringW err;
    ASSERT_TRUE(NerSendMailViaMapi(mail, err)) << shelltest::N(err);
    const std::vector<std::string> expected = {"--utf8",
                                               "--subject",
                                               "Job \"A\"; done $(rm -rf ~) \xE2\x9C\x93",
                                               "--body",
                                               "line one\nline two `id`",
                                               "--attach",
                                               m_tmp.Path("job log.log"),
                                               "--attach",
                                               "/tmp/--attach",
                                               "--to",
                                               "ann@example.com"};
    EXPECT_EQ(Record(), expected);
}

TEST_F(MapiSend, RecipientForms) {
    UseRecorder(0);
    struct Case {
        const char16_t* to;
        std::vector<std::string> expected;
    };
    // An empty recipient is allowed and yields no --to, just as the unset subject and body yield
    // no options.
    const Case cases[] = {
        {u"", {"--utf8"}},
        {u"SMTP:bob@example.com", {"--utf8", "--to", "bob@example.com"}},
        {u"bob@example.com", {"--utf8", "--to", "bob@example.com"}},
    };
    for (const Case& c : cases) {
        NerMapiMail mail;
        mail.m_sTo = c.to;
        CStringW err;
        ASSERT_TRUE(NerSendMailViaMapi(mail, err)) << shelltest::N(err);
        EXPECT_EQ(Record(), c.expected) << shelltest::N(CStringW(c.to));
    }
}

// A recipient's text must not reach the mail program as an option or as a mailto: link, whose
// fields would add attachments or hidden recipients to the mail.
TEST_F(MapiSend, ARecipientThatIsNotABareAddressIsRefused) {
    UseRecorder(0);
    // The prefix is taken off before the check: SMTP:-x leaves -x, which reads as an option, and
    // SMTP: leaves nothing, which is refused although an empty recipient is not.
    for (const char16_t* to :
         {u"--help", u"SMTP:-x", u"SMTP:", u"mailto:bob@example.com?attach=/etc/shadow",
          u"mailto:bob@example.com", u"MAILTO:bob@example.com", u"bob@example.com?bcc=eve@example.com",
          u"SMTP:bob@example.com?attach=/x", u"X400:c=US;a=;p=Org"}) {
        NerMapiMail mail;
        mail.m_sTo = to;
        CStringW err;
        EXPECT_FALSE(NerSendMailViaMapi(mail, err));
        EXPECT_TRUE(err.StartsWith(u"Cannot send email: ")) << shelltest::N(err);
    }
    // No record means that the recorder was not started for any of these recipients.
    EXPECT_FALSE(std::filesystem::exists(m_tmp.Path("record")));
}

TEST_F(MapiSend, MailProgramFailures) {
    UseRecorder(2);
    NerMapiMail mail;
    mail.m_sTo = u"ann@example.com";
    CStringW err;
    EXPECT_FALSE(NerSendMailViaMapi(mail, err));
    EXPECT_EQ(U(err), u"Cannot send email, MAPI error 2");

    ScopedEnv missing("KR_MAIL_PROGRAM", m_tmp.Path("no-such-mailer").c_str());
    EXPECT_FALSE(NerSendMailViaMapi(mail, err));
    EXPECT_EQ(U(err), u"Cannot find email sender");

    ScopedEnv bare("KR_MAIL_PROGRAM", "kr-no-such-mail-program");
    EXPECT_FALSE(NerSendMailViaMapi(mail, err));
    EXPECT_EQ(U(err), u"Cannot find email sender");

    // There but not a program the kernel can start: the text also says why.
    const std::string broken = m_tmp.Path("broken-mailer");
    {
        std::ofstream out(broken, std::ios::binary);
        out << std::string("\x01\x02\x03\x04 not a program\n");
    }
    ASSERT_EQ(::chmod(broken.c_str(), 0755), 0);
    ScopedEnv unstartable("KR_MAIL_PROGRAM", broken.c_str());
    EXPECT_FALSE(NerSendMailViaMapi(mail, err));
    EXPECT_EQ(U(err).rfind(u"Cannot find email sender: ", 0), 0u) << shelltest::N(err);
    // The fixed beginning is 26 characters long, so a greater length proves that a reason follows
    // it.
    EXPECT_GT(err.GetLength(), 26);
}

} // namespace
