// The stored password answering the login's questions, at most once a kind in a row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/login/credentials.h"

namespace {

// Runs prompt sets through get_userpass_input and checks what it answers, declines or throws,
// along with the texts for refused host keys. The fixture owns one link that each Ask goes
// through, so link.login_status carries the kind of the last question over to the next. Set builds
// the prompts, Ask answers and frees them, and the tests compare the result, the first answer and
// the status. A test whose cases must not influence each other sets login_status back to 0 itself.
class Credentials : public ::testing::Test {
protected:
    Credentials() { sftp_ssh_link_init(&link); }
    ~Credentials() override {
        sftp_ssh_link_reset(&link);
        sftp_ssh_link_release_texts(&link);
    }

    // A set with the name and prompts of 100-byte answers, as the login makes them.
    ssh_prompt_list* Set(const char* name, int prompts = 1) {
        ssh_prompt_list* p = ssh_prompt_list_new(&link);
        p->name = name ? ssh_strdup(name) : nullptr;
        for (int i = 0; i < prompts; ++i)
            ssh_prompt_add(p, ssh_strdup("Password: "), 0, 100);
        return p;
    }

    // Asks and answers: 1 or 0, and the first answer.
    int Ask(const char* name, std::string* answer = nullptr, int prompts = 1) {
        ssh_prompt_list* p = Set(name, prompts);
        // The guard frees the set even when get_userpass_input throws, as it does for a question
        // that is neither kind. The answer is copied into the caller's string while the prompts
        // still exist.
        struct Free {
            ssh_prompt_list* p;
            ~Free() { ssh_prompt_list_free(p); }
        } release{p};
        const int r = get_userpass_input(&link, p, nullptr, 0);
        if (answer)
            *answer = p->prompts[0]->result;
        for (int i = 1; i < prompts; ++i)
            EXPECT_STREQ(p->prompts[i]->result, "") << "only the first prompt is answered";
        return r;
    }

    sftp_ssh_link link{};
};

TEST_F(Credentials, EachKindIsAnsweredOnceInARow) {
    sftp_ssh_link_set_password(&link, "secret");
    std::string a;
    EXPECT_EQ(Ask("SSH key passphrase", &a), 1);
    EXPECT_EQ(a, "secret");
    EXPECT_EQ(link.login_status, SSH_LOGIN_PASSPHRASE_GIVEN);
    EXPECT_EQ(Ask("SSH password", &a), 1);
    EXPECT_EQ(link.login_status, SSH_LOGIN_PASSWORD_GIVEN);
    // Answered again because the password came in between: the status remembers the last question
    // only, so the kinds may alternate.
    EXPECT_EQ(Ask("SSH key passphrase", &a), 1);
    EXPECT_EQ(link.login_status, SSH_LOGIN_PASSPHRASE_GIVEN);
    EXPECT_EQ(Ask("SSH key passphrase"), 0) << "a repeated passphrase question is declined";
    EXPECT_EQ(link.login_status, SSH_LOGIN_PASSPHRASE_REFUSED);
    // A refused passphrase does not block the password. The set after it has another name but is
    // the same kind, so it meets SSH_LOGIN_PASSWORD_GIVEN and is declined.
    EXPECT_EQ(Ask("SSH password"), 1);
    EXPECT_EQ(Ask("SSH server authentication"), 0) << "keyboard-interactive right after the password";
    EXPECT_EQ(link.login_status, SSH_LOGIN_PASSWORD_REFUSED);
}

TEST_F(Credentials, SetNamesDecideTheKind) {
    struct Case {
        const char* name;
        int want; // 1 answered, 2 thrown
    };
    const Case cases[] = {
        {"SSH password", 1},           {"SSH server authentication", 1}, {"SSH server: Enter PASSWORD", 1},
        {"SSH TIS authentication", 1}, {"New SSH password", 1},          {"SSH server: one-time code", 2},
        {"SSH login name", 2},         {"ssh key passphrase", 2}, // the passphrase set is named exactly; this
                                                                  // is neither kind
    };
    for (const Case& c : cases) {
        // Without this the second password-like name would be declined as a repeat of the first,
        // and the table would test its row order instead of the names.
        link.login_status = 0;
        sftp_ssh_link_set_password(&link, "pw");
        if (c.want == 2) {
            try {
                Ask(c.name);
                ADD_FAILURE() << c.name << " was answered";
            } catch (const SftpException& e) {
                EXPECT_EQ(e.code, 2);
                std::string text;
                // The message is wide, but these names are plain ASCII, so narrowing each
                // character loses nothing.
                for (int i = 0; i < e.message.GetLength(); ++i)
                    text += static_cast<char>(e.message[i]);
                EXPECT_EQ(text, std::string("Server is asking for '") + c.name + "' and we do not have it");
            }
            continue;
        }
        EXPECT_EQ(Ask(c.name), 1) << c.name;
    }
}

TEST_F(Credentials, AnEmptyPasswordIsGivenOnceAndCounts) {
    sftp_ssh_link_set_password(&link, "");
    // Starts as something else, so that an empty answer can be told from none at all.
    std::string a = "x";
    EXPECT_EQ(Ask("SSH password", &a), 1);
    EXPECT_EQ(a, "");
    EXPECT_EQ(link.login_status, SSH_LOGIN_PASSWORD_GIVEN);
    EXPECT_EQ(Ask("SSH password"), 0);
}

TEST_F(Credentials, ThreePromptsGetThePasswordInTheFirstOnly) {
    sftp_ssh_link_set_password(&link, "pw");
    std::string a;
    EXPECT_EQ(Ask("SSH server authentication", &a, 3), 1);
    EXPECT_EQ(a, "pw");
}

// The answer buffer of the login is 100 bytes; a longer password used to be cut at 99 and so
// fail as a wrong one.
TEST_F(Credentials, APasswordLongerThanTheAnswerBufferIsGivenWhole) {
    // 99 characters and the terminator just fit the 100 bytes Set asks for; 100 characters are the
    // first length that needs more, at least 101.
    for (size_t n : {size_t{99}, size_t{100}, size_t{150}, size_t{5000}}) {
        const std::string password(n, 'q');
        sftp_ssh_link_set_password(&link, password.c_str());
        link.login_status = 0;
        // Ask would free the set before answer_size could be looked at, so it is built and freed
        // here.
        ssh_prompt_list* p = Set("SSH password");
        ASSERT_EQ(get_userpass_input(&link, p, nullptr, 0), 1);
        EXPECT_EQ(std::string(p->prompts[0]->result), password) << n;
        EXPECT_GE(p->prompts[0]->answer_size, n + 1);
        ssh_prompt_list_free(p);
    }
}

// The refusals of a host key name the fingerprints and the way to accept a key.
TEST_F(Credentials, HostKeyRefusalsNameBothKeys) {
    std::strcpy(link.stored_fingerprint, "SHA256:stored0");
    std::strcpy(link.shown_fingerprint, "SHA256:offered1");
    std::strcpy(link.pinned_fingerprint, "SHA256:pinned2");
    struct Case {
        // Built from the fingerprints above when the table is initialised; the loop has to free
        // it.
        char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {ssh_changed_key_text(&link),
         {"The host key of this SSH server has changed. Login to this server using SSH client to make sure "
          "that "
          "this is still the same server",
          "The key stored for it is SHA256:stored0, the server offers SHA256:offered1",
          "krcli job-update <job> /hostkey2=<fingerprint>", "krfstool /hostkey=<fingerprint> <url>"}},
        {ssh_pin_refusal_text(&link),
         {"the SSH server's host key SHA256:offered1 is not the pinned SHA256:pinned2",
          "/hostkey1= or /hostkey2=", "krfstool: /hostkey="}},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        ssh_free(c.text);
        for (const std::string& part : c.parts)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
    }
    link.stored_fingerprint[0] = 0;
    char* unreadable = ssh_changed_key_text(&link);
    EXPECT_NE(std::string(unreadable).find("The key stored for it is (unreadable)"), std::string::npos);
    ssh_free(unreadable);
}

// Covers a missing name, a name of 4 characters against a suffix of 8, and a mixed-case match at
// the end of a longer name. The short name matters because a comparison starting at length minus 8
// would begin before the string.
TEST(PromptAsksPassword, SuffixTestIgnoresCaseAndNeedsAName) {
    ssh_prompt_list* p = ssh_prompt_list_new(nullptr);
    EXPECT_FALSE(prompt_asks_password(p));
    p->name = ssh_strdup("word");
    EXPECT_FALSE(prompt_asks_password(p));
    ssh_free(p->name);
    p->name = ssh_strdup("Your PassWord");
    EXPECT_TRUE(prompt_asks_password(p));
    ssh_prompt_list_free(p);
}

} // namespace
