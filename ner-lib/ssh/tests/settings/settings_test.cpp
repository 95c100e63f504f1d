// The settings record's defaults and the preference lists with their WARN marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/settings/ssh-settings.h"

namespace {

// Checks the parser that turns a comma-separated preference text into a full order of ids, the
// default values, the name lookup and the fixed-size key path. Ciphers copies all kSshCipherMax
// slots out of an uninitialised array, so the parser has to fill each slot whatever the text says.
std::vector<int> Ciphers(const char* text) {
    int out[kSshCipherMax];
    ssh_settings_parse_prefs(text, ssh_cipher_names, kSshCipherMax, out);
    return std::vector<int>(out, out + kSshCipherMax);
}

TEST(SshSettings, PreferenceTextsGiveEveryIdOnceInTheirOrder) {
    struct Case {
        const char* text;
        std::vector<int> want;
    };
    // Names that match come first, once each; the remaining ids follow in the order the empty text
    // gives. In " aes,AES,3des" the leading blank and the capitals keep the first two from
    // matching, so only 3des (1) moves to the front. WARN is placed like a name, with id 0.
    const Case cases[] = {
        {"", {3, 2, 1, 0, 5, 4}},
        {"des,aes,des", {4, 3, 2, 1, 0, 5}},
        {" aes,AES,3des", {1, 3, 2, 0, 5, 4}},
        {"WARN", {0, 3, 2, 1, 5, 4}},
        {",,arcfour,,", {5, 3, 2, 1, 0, 4}},
        {"blowfish,unknown,WARN,aes,3des,arcfour,des,aes", {2, 0, 3, 1, 5, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ciphers(c.text), c.want) << c.text;
}

TEST(SshSettings, DefaultsAreTheDocumentedOnes) {
    ssh_settings s;
    ssh_settings_load_defaults(&s);
    EXPECT_EQ(std::vector<int>(s.kex_order, s.kex_order + kSshKexMax),
              (std::vector<int>{9, 2, 3, 4, 1, 0, 5, 6, 7, 8}));
    EXPECT_EQ(std::vector<int>(s.cipher_order, s.cipher_order + kSshCipherMax),
              (std::vector<int>{3, 2, 1, 0, 5, 4}));
    EXPECT_EQ(s.rekey_minutes, 60);
    EXPECT_STREQ(s.rekey_data, "1G");
    EXPECT_EQ(s.protocol_preference, 2);
    EXPECT_EQ(s.use_agent, 1);
    EXPECT_EQ(s.use_keyboard_interactive, 1);
    EXPECT_EQ(s.compress, 0);
    EXPECT_EQ(s.allow_single_des, 0);
    for (int w : {s.workaround_v1_ignore, s.workaround_v1_plain_password, s.workaround_v1_no_rsa,
                  s.workaround_v2_hmac, s.workaround_v2_key_derivation, s.workaround_v2_rsa_padding,
                  s.workaround_v2_pk_session_id, s.workaround_v2_no_rekey})
        EXPECT_EQ(w, 2);
    EXPECT_TRUE(ssh_key_path_is_empty(&s.key_file));
}

// The whole name is compared, case included: a known name without its ending gives -1, and so does
// a capital letter.
TEST(SshSettings, NamesAreLookedUpExactly) {
    EXPECT_EQ(ssh_settings_lookup_name(ssh_kex_names, kSshKexMax, "curve25519-sha256@libssh.org"),
              KEX_CURVE25519);
    EXPECT_EQ(ssh_settings_lookup_name(ssh_kex_names, kSshKexMax, "curve25519-sha256"), -1);
    EXPECT_EQ(ssh_settings_lookup_name(ssh_cipher_names, kSshCipherMax, "Aes"), -1);
}

TEST(SshSettings, KeyPathsAreCutAfter259Characters) {
    const std::string longName(400, 'k');
    // 400 characters go in and the first 259 come out; the rest is dropped without an error.
    ssh_key_path p = ssh_key_path_from_text(longName.c_str());
    EXPECT_EQ(std::string(ssh_key_path_text(&p)), longName.substr(0, 259));
    EXPECT_FALSE(ssh_key_path_is_empty(&p));
}

} // namespace
