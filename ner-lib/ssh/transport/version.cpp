// The exchange of identification lines (RFC 4253 section 4.2, and section 5 for servers that
// also speak SSH-1), the choice of the protocol version, and the server work-arounds decided
// from the server's software version.
#include <cstdlib>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/net/ner-socket.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/base/wildcard.h"
#include "ssh/transport/ssh-hooks.h"
#include "ssh/transport/ssh-internal.h"

struct ssh_version_state {
    int state;
    char version[10]; // the protocol version, NUL-ended
    char* vstring;    // the line as collected, "SSH-" included
    int vslen;
    int vstrsize;
    int i; // position in version, -1 once its "-" was seen
    int proto1, proto2;
    int skipped_lines;
    int skipped_bytes;
};

namespace {

enum { AT_LINE_START, AFTER_S, AFTER_SS, AFTER_SSH, SKIPPING, COLLECTING };

ssh_version_state* State(ssh_conn* ssh) {
    if (!ssh->do_ssh_init_state)
        ssh->do_ssh_init_state = static_cast<ssh_version_state*>(ssh_alloc(1, sizeof(ssh_version_state)));
    return ssh->do_ssh_init_state;
}

// A copy of the line up to its first carriage return or line feed.
char* CutLine(const char* line) {
    const size_t n = std::strcspn(line, "\r\n");
    char* copy = ssh_alloc_array<char>(n + 1);
    std::memcpy(copy, line, n);
    return copy;
}

void Append(ssh_version_state* s, char c) {
    if (s->vslen >= s->vstrsize - 1) {
        s->vstrsize += 16;
        s->vstring = static_cast<char*>(ssh_realloc(s->vstring, static_cast<size_t>(s->vstrsize), 1));
    }
    s->vstring[s->vslen++] = c;
    s->vstring[s->vslen] = 0;
}

// A byte of what comes before the identification line: lines and bytes are bounded, so a
// server that never identifies itself cannot hold memory or the connection for ever.
void CountSkipped(ssh_conn* ssh, ssh_version_state* s, char c) {
    if (++s->skipped_bytes > kSshMaxPreVersionBytes)
        ssh_abort_with(ssh, "Server sent more than %d bytes before its version line", kSshMaxPreVersionBytes);
    if (c == '\n' && ++s->skipped_lines > kSshMaxPreVersionLines)
        ssh_abort_with(ssh, "Server sent more than %d lines before its version line", kSshMaxPreVersionLines);
}

void CompleteExchange(ssh_conn* ssh, ssh_version_state* s) {
    char* line = CutLine(s->vstring);
    ssh_note_event(ssh, "Server version: %s", line);
    if (sftp_ssh_link* link = ssh->owner) {
        if (!link->server_version_text)
            link->server_version_text = ssh_alloc_array<char>(256);
        std::strncpy(link->server_version_text, line, 255);
        link->server_version_text[255] = 0;
    }
    ssh_server_bug_flags(ssh, line);

    s->proto1 = ssh_version_compare(s->version, "2.0") < 0;
    s->proto2 = ssh_version_compare(s->version, "1.99") >= 0;
    const int pref = ssh->cfg.protocol_preference;
    if (pref == 0 && !s->proto1) {
        ssh_free(line);
        ssh_abort_with(ssh, "SSH protocol version 1 required by user but not provided by server");
    }
    if (pref == 3 && !s->proto2) {
        ssh_free(line);
        ssh_abort_with(ssh, "SSH protocol version 2 required by user but not provided by server");
    }
    const bool v2 = s->proto2 && (pref >= 2 || !s->proto1);

    char* ours;
    if (v2)
        ours = ssh_printf("SSH-2.0-%s\r\n", ssh_build_version_text());
    else
        ours = ssh_printf("SSH-%s-%s\n", ssh_version_compare(s->version, "1.5") <= 0 ? s->version : "1.5",
                          ssh_build_version_text());
    ssh_version_fixup(ours);
    ssh->proto_version = v2 ? 2 : 1;

    if (v2) {
        ssh->client_version = CutLine(ours);
        ssh->server_version = line;
        line = nullptr;
        ssh->protocol = ssh2_dispatch_packet;
        ssh->s_rdpkt = ssh2_receive_packet;
        ssh2_dispatch_init(ssh);
    } else {
        ssh->protocol = ssh1_dispatch_packet;
        ssh->s_rdpkt = ssh1_receive_packet;
        ssh1_dispatch_init(ssh);
    }
    ssh_free(line);

    const int oursLen = static_cast<int>(std::strcspn(ours, "\r\n"));
    ssh_note_event(ssh, "We claim version: %.*s", oursLen, ours);
    struct FreeOurs {
        char* p;
        ~FreeOurs() { ssh_free(p); }
    } freeOurs{ours};
    ssh_write_raw(ssh, ours, static_cast<int>(std::strlen(ours)));
    if (ssh->owner && ssh->owner->socket) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!ssh->owner->socket->Flush(eErr, sErr)) {
            SftpException e;
            e.code = static_cast<int>(eErr);
            e.message = sErr;
            throw e;
        }
    }
    ssh->conn_state = SSH_STATE_CONNECTED;
    if (v2)
        ssh2_transport_protocol(ssh, nullptr, 0, nullptr);
    ssh_note_event(ssh, "Using SSH protocol version %d", ssh->proto_version);
    ssh_connected_hook(ssh->front_handle);
    ssh_free(s->vstring);
    s->vstring = nullptr;
}

// Reads one number of a version text, advancing over it.
unsigned long ReadNumber(const char*& p) {
    char* end;
    const unsigned long v = std::strtoul(p, &end, 10);
    p = end;
    return v;
}

} // namespace

const char* ssh_build_version_text() {
    static const char kText[] = "Korvelan-Local: " __DATE__ " " __TIME__;
    return kText;
}

int ssh_version_compare(const char* a, const char* b) {
    unsigned long x = ReadNumber(a), y = ReadNumber(b);
    if (x != y)
        return x < y ? -1 : 1;
    if (*a == '.')
        ++a;
    if (*b == '.')
        ++b;
    x = ReadNumber(a);
    y = ReadNumber(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

void ssh_version_fixup(char* line) {
    if (line[0] != 'S')
        NerAssertReport("SSH", __LINE__, 0, u"*str == 'S'", 1);
    if (line[1] != 'S')
        NerAssertReport("SSH", __LINE__, 0, u"*str == 'S'", 1);
    if (line[2] != 'H')
        NerAssertReport("SSH", __LINE__, 0, u"*str == 'H'", 1);
    if (line[3] != '-')
        NerAssertReport("SSH", __LINE__, 0, u"*str == '-'", 1);
    char* p = std::strchr(line + 4, '-');
    if (!p)
        return;
    for (++p; *p; ++p)
        if (*p == '-' || *p == ' ')
            *p = '_';
}

void ssh_server_bug_flags(ssh_conn* ssh, const char* line) {
    const char* software = "";
    if (const char* dash = std::strchr(line + (std::strncmp(line, "SSH-", 4) == 0 ? 4 : 0), '-'))
        software = dash + 1;
    auto matchesAny = [&](std::initializer_list<const char*> patterns) {
        for (const char* p : patterns)
            if (wildcard_match_pattern(p, software) == 1)
                return true;
        return false;
    };
    auto equalsAny = [&](std::initializer_list<const char*> texts) {
        for (const char* t : texts)
            if (std::strcmp(t, software) == 0)
                return true;
        return false;
    };
    const bool vshell = wildcard_match_pattern("* VShell", software) == 1;
    struct Rule {
        int setting;
        int bit;
        bool fromVersion;
        const char* event;
    };
    const ssh_settings& c = ssh->cfg;
    const Rule rules[] = {
        {c.workaround_v1_ignore, BUG_CHOKES_ON_SSH1_IGNORE,
         equalsAny({"1.2.18", "1.2.19", "1.2.20", "1.2.21", "1.2.22", "Cisco-1.25", "OSU_1.4alpha3",
                    "OSU_1.5alpha4"}),
         "We believe remote version has SSH-1 ignore bug"},
        {c.workaround_v1_plain_password, BUG_NEEDS_SSH1_PLAIN_PASSWORD,
         equalsAny({"Cisco-1.25", "OSU_1.4alpha3"}),
         "We believe remote version needs a plain SSH-1 password"},
        {c.workaround_v1_no_rsa, BUG_CHOKES_ON_RSA, equalsAny({"Cisco-1.25"}),
         "We believe remote version can't handle SSH-1 RSA authentication"},
        {c.workaround_v2_hmac, BUG_SSH2_HMAC,
         !vshell && matchesAny({"2.1.0*", "2.0.*", "2.2.0*", "2.3.0*", "2.1 *"}),
         "We believe remote version has SSH-2 HMAC bug"},
        {c.workaround_v2_key_derivation, BUG_SSH2_DERIVEKEY, !vshell && matchesAny({"2.0.0*", "2.0.10*"}),
         "We believe remote version has SSH-2 key-derivation bug"},
        {c.workaround_v2_rsa_padding, BUG_SSH2_RSA_PADDING,
         matchesAny({"OpenSSH_2.[5-9]*", "OpenSSH_3.[0-2]*"}),
         "We believe remote version has SSH-2 RSA padding bug"},
        {c.workaround_v2_pk_session_id, BUG_SSH2_PK_SESSIONID, matchesAny({"OpenSSH_2.[0-2]*"}),
         "We believe remote version has SSH-2 public-key-session-ID bug"},
        {c.workaround_v2_no_rekey, BUG_SSH2_REKEY,
         matchesAny({"DigiSSH_2.0", "OpenSSH_2.[0-4]*", "OpenSSH_2.5.[0-3]*", "Sun_SSH_1.0", "Sun_SSH_1.0.1",
                     "WeOnlyDo-*"}),
         "We believe remote version has SSH-2 rekey bug"},
    };
    ssh->server_workarounds = 0;
    for (const Rule& r : rules) {
        if (r.setting == 0 || (r.setting == 2 && r.fromVersion)) {
            ssh->server_workarounds |= r.bit;
            ssh_note_event(ssh, "%s", r.event);
        }
    }
}

int ssh_version_exchange(ssh_conn* ssh, const unsigned char* data, int len, int* used) {
    ssh_version_state* s = State(ssh);
    *used = 0;
    while (*used < len) {
        const char c = static_cast<char>(data[(*used)++]);
        switch (s->state) {
        case AT_LINE_START:
        case AFTER_S:
        case AFTER_SS:
        case AFTER_SSH: {
            static const char kStart[] = "SSH-";
            if (c == kStart[s->state]) {
                if (s->state < AFTER_SSH) {
                    ++s->state;
                } else {
                    s->vstrsize = 16;
                    s->vstring = ssh_alloc_array<char>(16);
                    std::memcpy(s->vstring, "SSH-", 5);
                    s->vslen = 4;
                    s->i = 0;
                    s->state = COLLECTING;
                }
                break;
            }
            // What came so far of this line was no "SSH-": the line is skipped whatever it holds.
            for (int k = 0; k < s->state; ++k)
                CountSkipped(ssh, s, kStart[k]);
            CountSkipped(ssh, s, c);
            s->state = c == '\n' ? AT_LINE_START : SKIPPING;
            break;
        }
        case SKIPPING:
            CountSkipped(ssh, s, c);
            if (c == '\n')
                s->state = AT_LINE_START;
            break;
        case COLLECTING:
            Append(s, c);
            if (s->vslen > kSshMaxVersionLine)
                ssh_abort_with(ssh, "Server's version line is longer than %d bytes", kSshMaxVersionLine);
            if (s->i >= 0) {
                if (c == '-') {
                    s->i = -1;
                } else if (s->i < 9) {
                    s->version[s->i++] = c;
                    s->version[s->i] = 0;
                }
            }
            if (c == '\n') {
                CompleteExchange(ssh, s);
                return 0;
            }
            break;
        }
    }
    return 1;
}

void ssh_version_state_free(ssh_conn* ssh) {
    if (ssh_version_state* s = ssh->do_ssh_init_state) {
        ssh_free(s->vstring);
        ssh_free(s);
        ssh->do_ssh_init_state = nullptr;
    }
}
