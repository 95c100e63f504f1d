#include "ssh/settings/ssh-settings.h"

#include <cstdint>
#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"

const ssh_pref_name ssh_cipher_names[kSshCipherMax] = {
    {"aes", CIPHER_AES},   {"blowfish", CIPHER_BLOWFISH}, {"3des", CIPHER_3DES},
    {"WARN", CIPHER_WARN}, {"arcfour", CIPHER_ARCFOUR},   {"des", CIPHER_DES},
};

const ssh_pref_name ssh_kex_names[kSshKexMax] = {
    {"dh-gex-sha1", KEX_DHGEX},
    {"dh-group14-sha1", KEX_DHGROUP14},
    {"dh-group16-sha512", KEX_DHGROUP16},
    {"dh-group18-sha512", KEX_DHGROUP18},
    {"curve25519-sha256@libssh.org", KEX_CURVE25519},
    {"ecdh-sha2-nistp256", KEX_ECDH_P256},
    {"ecdh-sha2-nistp384", KEX_ECDH_P384},
    {"ecdh-sha2-nistp521", KEX_ECDH_P521},
    {"dh-group1-sha1", KEX_DHGROUP1},
    {"WARN", KEX_WARN},
};

const char* const kSshDefaultKexText =
    "dh-gex-sha1,dh-group14-sha1,dh-group16-sha512,dh-group18-sha512,dh-group1-sha1,WARN";

namespace {

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
    field[N - 1] = 0;
}

} // namespace

ssh_key_path ssh_key_path_from_text(const char* text) {
    ssh_key_path p{};
    if (text)
        CopyText(p.path, text);
    return p;
}

const char* ssh_key_path_text(const ssh_key_path* p) {
    return p->path;
}

bool ssh_key_path_is_empty(const ssh_key_path* p) {
    return p->path[0] == 0;
}

FILE* ssh_key_path_open(const ssh_key_path* p, const char* mode) {
    if (ssh_key_path_is_empty(p))
        return nullptr;
    return std::fopen(p->path, mode);
}

int ssh_settings_lookup_name(const ssh_pref_name* mapping, int count, const char* name) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(mapping[i].name, name) == 0)
            return mapping[i].v;
    return -1;
}

void ssh_settings_parse_prefs(const char* text, const ssh_pref_name* mapping, int count, int* out) {
    uint32_t seen = 0;
    int n = 0;
    char* copy = ssh_strdup(text ? text : "");
    for (char* piece = copy; *piece && n < count;) {
        char* comma = std::strchr(piece, ',');
        if (comma)
            *comma = 0;
        const int v = *piece ? ssh_settings_lookup_name(mapping, count, piece) : -1;
        if (v >= 0 && v < 32 && !(seen & (uint32_t{1} << v))) {
            out[n++] = v;
            seen |= uint32_t{1} << v;
        }
        if (!comma)
            break;
        piece = comma + 1;
    }
    ssh_free(copy);
    for (int i = 0; i < count && n < count; ++i) {
        const int v = mapping[i].v;
        if (v >= 32) {
            NerAssertReport("SSHSET", __LINE__, 0, u"mapping[i].v < 32", 1);
            continue;
        }
        if (!(seen & (uint32_t{1} << v))) {
            out[n++] = v;
            seen |= uint32_t{1} << v;
        }
    }
}

void ssh_settings_defaults(const void*, ssh_settings* s) {
    s->primary_command[0] = 0;
    s->primary_command_text = nullptr;
    s->fallback_command = nullptr;
    s->no_terminal = 0;
    s->compress = 0;
    s->use_agent = 1;
    s->reask_user_name = 0;
    ssh_settings_parse_prefs("", ssh_cipher_names, kSshCipherMax, s->cipher_order);
    ssh_settings_parse_prefs(kSshDefaultKexText, ssh_kex_names, kSshKexMax, s->kex_order);
    s->rekey_minutes = 60;
    CopyText(s->rekey_data, "1G");
    s->protocol_preference = 2;
    s->allow_single_des = 0;
    s->skip_userauth = 0;
    s->allow_ssh1_tis_cryptocard = 0;
    s->use_keyboard_interactive = 1;
    s->primary_is_subsystem = 0;
    s->no_session_channel = 0;
    s->key_file = ssh_key_path_from_text("");
    s->user_name[0] = 0;
    s->workaround_v1_ignore = 2;
    s->workaround_v1_plain_password = 2;
    s->workaround_v1_no_rsa = 2;
    s->workaround_v2_hmac = 2;
    s->workaround_v2_key_derivation = 2;
    s->workaround_v2_rsa_padding = 2;
    s->workaround_v2_pk_session_id = 2;
    s->workaround_v2_no_rekey = 2;
}

ssh_settings* ssh_settings_load_defaults(ssh_settings* s) {
    std::memset(s, 0, sizeof *s);
    ssh_settings_defaults(nullptr, s);
    return s;
}

ssh_settings* ssh_settings_load(const void* source, const char*, ssh_settings* s) {
    std::memset(s, 0, sizeof *s);
    ssh_settings_defaults(source, s);
    return s;
}
